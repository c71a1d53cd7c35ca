/** Due times and one-line labels of automation triggers. */
import { Cron } from "croner";

import { instantsAtWallClock, firstInstantFromWallClock, offsetLabel, usableTimeZone, wallClockMs, zoneOffsetMs } from "../data/local-time";
import type { AutomationTrigger } from "./types";

const MINUTE_MS = 60_000;

function restricts(field: string): boolean {
  return field !== "*" && field !== "?";
}

/** A wildcard or stepped hour names every real hour; a fixed hour names a time of day. */
function hourIsFixed(field: string): boolean {
  return !/[*?/]/.test(field);
}

// Bounds the walk over wall-clock matches; a real pattern finds its answer in a few steps.
const MAX_CRON_STEPS = 5_000;
const CLOCK_SHIFT_WINDOW_MS = 3 * 3_600_000;

/**
 * The next moment after `reference` that the five-field cron text names, read in the IANA `timeZone`
 * (the machine's own when missing or unknown). Every field counts, the month included; when both the
 * day of month and the weekday restrict, the weekday decides. Nothing for a text cron cannot read.
 *
 * Around daylight-saving changes: a wildcard or stepped hour runs at every real instant its wall-clock
 * times occur, the repeated hour twice; a fixed hour runs once on a day that repeats it (the first time)
 * and, when the clock skips it, once at the instant the clock jumps past it.
 */
export function calculateSimpleCronNext(cron: string, reference: Date = new Date(), timeZone?: string): Date | null {
  const fields = cron.trim().split(/\s+/);
  if (fields.length < 5 || fields[0] === "") return null;
  const [minute, hour, dayOfMonth, month, weekday] = fields;
  const pattern = [minute, hour, restricts(weekday) ? "*" : dayOfMonth, month, weekday].join(" ");
  const zone = usableTimeZone(timeZone);
  let job: Cron;
  try {
    // Matches are found on the wall clock itself (read as UTC) and then placed on real instants.
    job = new Cron(pattern, { paused: true, timezone: "Etc/UTC" });
  } catch {
    return null;
  }
  try {
    const fixed = hourIsFixed(hour);
    const ref = reference.getTime();
    if (Number.isNaN(ref)) return null;
    // When the clock goes back soon after the reference, later instants read earlier wall-clock times.
    const goesBack = Math.max(0, zoneOffsetMs(ref, zone) - zoneOffsetMs(ref + CLOCK_SHIFT_WINDOW_MS, zone));
    let cursor = wallClockMs(ref, zone) - goesBack;
    let best: number | null = null;
    for (let step = 0; step < MAX_CRON_STEPS; step++) {
      const match = job.nextRun(new Date(cursor));
      if (!match || Number.isNaN(match.getTime())) break;
      const wall = match.getTime();
      if (best !== null && wall - Math.max(zoneOffsetMs(best, zone), zoneOffsetMs(best - CLOCK_SHIFT_WINDOW_MS, zone)) > best) break;
      const instants = instantsAtWallClock(wall, zone);
      const candidates = instants.length === 0 ? (fixed ? [firstInstantFromWallClock(wall, zone)] : []) : fixed ? [instants[0]] : instants;
      for (const instant of candidates) if (instant > ref && (best === null || instant < best)) best = instant;
      cursor = wall;
    }
    return best === null ? null : new Date(best);
  } catch {
    return null;
  } finally {
    job.stop();
  }
}

/** The trigger's next due time after `reference`; nothing for a trigger that has none. */
export function calculateNextRun(trigger: AutomationTrigger | undefined | null, reference: Date = new Date()): Date | null {
  if (!trigger || trigger.kind !== "schedule") return null;
  const interval = trigger.intervalMinutes;
  if (typeof interval === "number" && Number.isFinite(interval) && interval > 0) return new Date(reference.getTime() + interval * MINUTE_MS);
  if (typeof trigger.cron === "string" && trigger.cron.trim()) return calculateSimpleCronNext(trigger.cron, reference, trigger.timezone);
  return null;
}

/** `calculateNextRun` as ISO text, or undefined. */
export function nextRunIso(trigger: AutomationTrigger | undefined | null, reference: Date = new Date()): string | undefined {
  return calculateNextRun(trigger, reference)?.toISOString();
}

/**
 * A due time as the trigger's zone reads it (the machine's for a trigger without one), with the offset
 * added when that reading happens twice on the day (the hour the clock repeats).
 */
export function nextRunLabel(iso: string | undefined, trigger?: AutomationTrigger | null): string {
  if (!iso) return "—";
  const instant = Date.parse(iso);
  if (Number.isNaN(instant)) return iso;
  const zone = usableTimeZone(trigger && trigger.kind === "schedule" ? trigger.timezone : undefined);
  const text = new Date(instant).toLocaleString(undefined, zone ? { timeZone: zone } : {});
  const ambiguous = instantsAtWallClock(wallClockMs(instant, zone), zone).length > 1;
  return ambiguous ? `${text} (${offsetLabel(zoneOffsetMs(instant, zone))})` : text;
}

const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const DIGITS = /^\d+$/;

export function describeCron(cron: string): string {
  const text = cron.trim();
  const fields = text.split(/\s+/);
  if (fields.length !== 5) return `Cron: ${text}`;
  const [minute, hour, dayOfMonth, month, weekday] = fields;
  // A label that named only the day would hide a month restriction or a repeating minute or hour.
  if (month !== "*" || !DIGITS.test(minute) || !DIGITS.test(hour)) return `Cron: ${text}`;
  const time = `${hour.padStart(2, "0")}:${minute.padStart(2, "0")}`;
  if (/^[0-6]$/.test(weekday)) return `Weekly on ${WEEKDAYS[Number(weekday)]} at ${time}`;
  if (DIGITS.test(dayOfMonth)) return `Monthly on day ${Number(dayOfMonth)} at ${time}`;
  if (dayOfMonth === "*" && weekday === "*") return `Daily at ${time}`;
  return `Cron: ${text}`;
}

export function describeTrigger(trigger: AutomationTrigger): string {
  switch (trigger.kind) {
    case "manual":
      return "Runs manually";
    case "webhook":
      return "Runs on webhook";
    case "connection_event":
      return `Runs on ${trigger.providerId} ${trigger.eventType}`;
    case "folder_watch":
      return `Watches ${trigger.path?.trim() ? trigger.path : "a folder"} (${trigger.pattern ?? "*"})`;
    case "schedule": {
      const n = trigger.intervalMinutes;
      if (typeof n === "number" && Number.isFinite(n) && n > 0) {
        if (n % 1440 === 0) return `Every ${n / 1440} day(s)`;
        if (n % 60 === 0) return `Every ${n / 60} hour(s)`;
        return `Every ${n} minute(s)`;
      }
      if (typeof trigger.cron === "string" && trigger.cron.trim()) return describeCron(trigger.cron);
      return "Scheduled";
    }
    default:
      return "Runs manually";
  }
}
