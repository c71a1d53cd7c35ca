/** Due times and one-line labels of automation triggers. */
import { Cron } from "croner";

import type { AutomationTrigger } from "./types";

const MINUTE_MS = 60_000;

function usableZone(zone: string | undefined): string | undefined {
  if (!zone || !zone.trim()) return undefined;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return zone;
  } catch {
    return undefined;
  }
}

function restricts(field: string): boolean {
  return field !== "*" && field !== "?";
}

/**
 * The next moment after `reference` that the five-field cron text names, read in the IANA `timeZone`
 * (the machine's own when missing or unknown). Every field counts, the month included; when both the
 * day of month and the weekday restrict, the weekday decides. Nothing for a text cron cannot read.
 */
export function calculateSimpleCronNext(cron: string, reference: Date = new Date(), timeZone?: string): Date | null {
  const fields = cron.trim().split(/\s+/);
  if (fields.length < 5 || fields[0] === "") return null;
  const [minute, hour, dayOfMonth, month, weekday] = fields;
  const pattern = [minute, hour, restricts(weekday) ? "*" : dayOfMonth, month, weekday].join(" ");
  const zone = usableZone(timeZone);
  try {
    const job = new Cron(pattern, { paused: true, ...(zone ? { timezone: zone } : {}) });
    const next = job.nextRun(reference);
    job.stop();
    return next && !Number.isNaN(next.getTime()) ? next : null;
  } catch {
    return null;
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
