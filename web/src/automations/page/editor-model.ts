/** The automation editor's plain logic: the trigger built from the form, and the draft record it saves. */
import type { AutomationSafetyPolicy, AutomationTrigger, FolderWatchEvent } from "../types";

export const TRIGGER_CHOICES = ["manual", "interval", "daily", "weekly", "monthly", "cron", "folder", "webhook"] as const;
export type TriggerChoice = (typeof TRIGGER_CHOICES)[number];
export type IntervalUnit = "minutes" | "hours" | "days";

export interface TriggerForm {
  choice: TriggerChoice;
  intervalAmount: number;
  intervalUnit: IntervalUnit;
  time: string;
  weekday: number;
  dayOfMonth: number;
  cron: string;
  folderPath: string;
  pattern: string;
  event: FolderWatchEvent;
  debounceMs: number | string;
  stableForMs: number | string;
  includeSubfolders: boolean;
}

export const DEFAULT_TRIGGER_FORM: TriggerForm = {
  choice: "manual",
  intervalAmount: 1,
  intervalUnit: "hours",
  time: "08:00",
  weekday: 1,
  dayOfMonth: 1,
  cron: "0 9 * * *",
  folderPath: "",
  pattern: "*.pdf",
  event: "file_created",
  debounceMs: 750,
  stableForMs: 1000,
  includeSubfolders: false,
};

export function machineTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

const UNIT_MINUTES: Record<IntervalUnit, number> = { minutes: 1, hours: 60, days: 1440 };

function timeParts(time: string): { hour: number; minute: number } {
  const [h, m] = time.split(":");
  const num = (text: string | undefined) => {
    const n = Number.parseInt(text ?? "", 10);
    return Number.isFinite(n) ? n : 0;
  };
  return { hour: num(h), minute: num(m) };
}

const nonNegative = (value: number | string): number => {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? Math.max(0, n) : 0;
};

export function buildTrigger(form: TriggerForm, timezone: string = machineTimeZone()): AutomationTrigger {
  const { hour, minute } = timeParts(form.time);
  switch (form.choice) {
    case "manual":
    case "webhook":
      return { kind: "manual" };
    case "interval":
      return { kind: "schedule", intervalMinutes: form.intervalAmount * UNIT_MINUTES[form.intervalUnit], timezone };
    case "daily":
      return { kind: "schedule", cron: `${minute} ${hour} * * *`, timezone };
    case "weekly":
      return { kind: "schedule", cron: `${minute} ${hour} * * ${form.weekday}`, timezone };
    case "monthly":
      return { kind: "schedule", cron: `${minute} ${hour} ${form.dayOfMonth} * *`, timezone };
    case "cron":
      return { kind: "schedule", cron: form.cron, timezone };
    case "folder": {
      const pattern = form.pattern.trim();
      return {
        kind: "folder_watch",
        path: form.folderPath.trim(),
        ...(pattern ? { pattern } : {}),
        event: form.event,
        debounceMs: nonNegative(form.debounceMs),
        stableForMs: nonNegative(form.stableForMs),
        includeSubfolders: form.includeSubfolders,
      };
    }
  }
}

/** The form an existing trigger opens with; a webhook or connection-event trigger opens as manual. */
export function triggerForm(trigger: AutomationTrigger | undefined): TriggerForm {
  if (trigger?.kind === "folder_watch") {
    return {
      ...DEFAULT_TRIGGER_FORM,
      choice: "folder",
      folderPath: trigger.path ?? "",
      pattern: trigger.pattern ?? "",
      event: trigger.event ?? "file_created",
      debounceMs: trigger.debounceMs ?? 750,
      stableForMs: trigger.stableForMs ?? 1000,
      includeSubfolders: trigger.includeSubfolders ?? false,
    };
  }
  if (trigger?.kind === "schedule") {
    return trigger.intervalMinutes ? { ...DEFAULT_TRIGGER_FORM, choice: "interval" } : { ...DEFAULT_TRIGGER_FORM, choice: "cron", cron: trigger.cron ?? DEFAULT_TRIGGER_FORM.cron };
  }
  return { ...DEFAULT_TRIGGER_FORM };
}

export const SHOWN_MAX_RUNTIME_MINUTES = 15;
export const SHOWN_MAX_TOOL_CALLS = 40;

/** The policy as saved: the limits the fields show are stored too, so what the user saw is what runs. */
export function savedSafetyPolicy(policy: AutomationSafetyPolicy): AutomationSafetyPolicy {
  return {
    ...policy,
    maxRuntimeMinutes: policy.maxRuntimeMinutes ?? SHOWN_MAX_RUNTIME_MINUTES,
    maxToolCalls: policy.maxToolCalls ?? SHOWN_MAX_TOOL_CALLS,
  };
}
