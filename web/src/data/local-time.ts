/**
 * Wall-clock readings and calendar days in an IANA time zone. A wall-clock reading is kept as the
 * milliseconds of the same reading taken as UTC, so readings compare and step like instants; the zone's
 * offsets turn them into real instants, of which a reading has none (clock skipped) or two (clock repeated)
 * around daylight-saving changes.
 */

const HOUR_MS = 3_600_000;
const formatters = new Map<string, Intl.DateTimeFormat>();

export function machineTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/** The zone when Intl knows it; nothing for a blank or unknown one (callers then use the machine's). */
export function usableTimeZone(zone: string | undefined | null): string | undefined {
  if (!zone || !zone.trim()) return undefined;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return zone;
  } catch {
    return undefined;
  }
}

function formatter(zone: string | undefined): Intl.DateTimeFormat {
  const key = zone ?? "";
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      ...(zone ? { timeZone: zone } : {}),
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    formatters.set(key, f);
  }
  return f;
}

/** The wall clock at `instant` in the zone (the machine's when none), as UTC-read milliseconds. */
export function wallClockMs(instant: number, zone?: string): number {
  const parts: Record<string, number> = {};
  for (const p of formatter(zone).formatToParts(new Date(instant))) if (p.type !== "literal") parts[p.type] = Number(p.value);
  const wholeSecond = Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour % 24, parts.minute, parts.second);
  return wholeSecond + (((instant % 1000) + 1000) % 1000);
}

/** The zone's offset from UTC at `instant`, in milliseconds (east positive). */
export function zoneOffsetMs(instant: number, zone?: string): number {
  return wallClockMs(instant, zone) - instant;
}

/** Every instant whose wall clock reads `wall`, oldest first: none in a skipped stretch, two in a repeated one. */
export function instantsAtWallClock(wall: number, zone?: string): number[] {
  const offsets = new Set([zoneOffsetMs(wall - 12 * HOUR_MS, zone), zoneOffsetMs(wall, zone), zoneOffsetMs(wall + 12 * HOUR_MS, zone)]);
  const found = new Set<number>();
  for (const offset of offsets) {
    const instant = wall - offset;
    if (wallClockMs(instant, zone) === wall) found.add(instant);
  }
  return [...found].sort((a, b) => a - b);
}

/** The first instant whose wall clock reads `wall` or later: `wall` itself, or the end of the skip it falls in. */
export function firstInstantFromWallClock(wall: number, zone?: string): number {
  const exact = instantsAtWallClock(wall, zone);
  if (exact.length) return exact[0];
  const offsets = [zoneOffsetMs(wall - 12 * HOUR_MS, zone), zoneOffsetMs(wall + 12 * HOUR_MS, zone)];
  let low = wall - Math.max(...offsets);
  let high = wall - Math.min(...offsets);
  // The clock reads before `wall` at `low` and after it at `high`; the jump lies between.
  while (high - low > 1) {
    const middle = Math.floor((low + high) / 2);
    if (wallClockMs(middle, zone) >= wall) high = middle;
    else low = middle;
  }
  return high;
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** The calendar date at `instant` in the zone, "YYYY-MM-DD". */
export function dateKeyInZone(instant: number, zone?: string): string {
  const wall = new Date(wallClockMs(instant, zone));
  return `${pad(wall.getUTCFullYear(), 4)}-${pad(wall.getUTCMonth() + 1)}-${pad(wall.getUTCDate())}`;
}

/** The minutes since local midnight at `instant` in the zone. */
export function minuteOfDayInZone(instant: number, zone?: string): number {
  const wall = new Date(wallClockMs(instant, zone));
  return wall.getUTCHours() * 60 + wall.getUTCMinutes();
}

/** The real instants [start, end) of a calendar day "YYYY-MM-DD" in the zone; nothing for another text. */
export function dayBoundsInZone(dateKey: string, zone?: string): { start: number; end: number } | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(dateKey);
  if (!match) return null;
  const midnight = Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  if (Number.isNaN(midnight)) return null;
  return { start: firstInstantFromWallClock(midnight, zone), end: firstInstantFromWallClock(midnight + 24 * HOUR_MS, zone) };
}

/**
 * A stored timestamp as an instant: ISO text with its zone, or the database's "YYYY-MM-DD HH:MM:SS", which is
 * UTC without saying so. Nothing for anything else.
 */
export function storedInstant(stamp: unknown): number | null {
  if (typeof stamp !== "string" || stamp.trim() === "") return null;
  const text = stamp.trim();
  const bare = /^\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2}(\.\d+)?)?)?$/.test(text);
  const parsed = Date.parse(bare ? `${text.replace(" ", "T")}${text.length > 10 ? "Z" : "T00:00:00Z"}` : text);
  return Number.isNaN(parsed) ? null : parsed;
}

/** "UTC+02:00" style text of an offset in milliseconds. */
export function offsetLabel(offsetMs: number): string {
  const minutes = Math.round(offsetMs / 60_000);
  const sign = minutes < 0 ? "-" : "+";
  const abs = Math.abs(minutes);
  return `UTC${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}
