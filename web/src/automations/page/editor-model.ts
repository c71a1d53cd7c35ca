/** The automation editor's plain logic: the trigger built from the form, and the draft record it saves. */
import { normalizeProviderId } from "../../connections/credentials";
import { describeFailure } from "../../ui/plain-text";
import { FINAL_RUN_STATUSES } from "../types";
import type {
  Automation,
  AutomationRun,
  AutomationSafetyPolicy,
  AutomationStep,
  AutomationTrigger,
  ChatMode,
  FolderWatchEvent,
  NormalizedSetupPlan,
  SetupPlan,
  ReferenceItem,
  TaskTemplate,
  VerificationCheck,
  VerificationCheckKind,
} from "../types";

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

/** What the editor holds when it saves or checks readiness. */
export interface EditorContent {
  userId: string;
  workspaceId?: string;
  savedId?: string;
  name: string;
  description: string;
  goal: string;
  references: ReferenceItem[];
  chatMode: ChatMode;
  linkedChatId?: string;
  trigger: AutomationTrigger;
  steps: AutomationStep[];
  setupPlan: NormalizedSetupPlan;
  checklist: VerificationCheck[];
  safety: AutomationSafetyPolicy;
}

export const UNTITLED = "Untitled automation";

const unique = (ids: string[]) => [...new Set(ids)];

export function taskTemplateOf(content: EditorContent): TaskTemplate {
  return {
    prompt: content.goal,
    requiredConnectionIds: unique(content.references.filter((r) => r.kind === "connection").map((r) => normalizeProviderId(r.refId))),
    skillIds: unique(content.references.filter((r) => r.kind === "skill").map((r) => r.refId)),
  };
}

/** The fields a save writes, for a new automation and an edited one alike. */
export function savedFields(content: EditorContent, enabled: boolean) {
  return {
    name: content.name.trim() || UNTITLED,
    description: content.description,
    enabled,
    trigger: content.trigger,
    prompt: content.goal,
    referencedContext: content.references,
    steps: content.steps,
    verificationChecklist: content.checklist,
    safetyPolicy: savedSafetyPolicy(content.safety),
    setupPlan: content.setupPlan,
    taskTemplate: taskTemplateOf(content),
    chatMode: content.chatMode,
    ...(content.linkedChatId && content.chatMode !== "none" ? { linkedChatSessionId: content.linkedChatId } : {}),
    chatVisibility: "private_local",
  };
}

/** The unsaved automation the readiness check and the test run look at. */
export function draftAutomation(content: EditorContent, now: string = new Date().toISOString()): Automation {
  const fields = savedFields(content, false);
  return {
    id: content.savedId ?? "draft",
    userId: content.userId,
    ...(content.workspaceId ? { workspaceId: content.workspaceId } : {}),
    ...fields,
    autonomyMode: content.safety.autonomyMode === "manual" ? "manual" : "semi",
    approvalPolicy: { externalSendRequiresApproval: content.safety.externalSend === "ask", destructiveRequiresApproval: content.safety.destructive === "ask_strong" },
    status: "disabled",
    createdAt: now,
    updatedAt: now,
  };
}

export function newStep(prefix: "step" | "setup", order: number, now: number = Date.now()): AutomationStep {
  return { id: `${prefix}-${now}`, title: prefix === "setup" ? "New setup step" : "New step", instruction: "", referencedContext: [], required: true, order };
}

export const renumbered = (steps: readonly AutomationStep[]): AutomationStep[] => steps.map((s, i) => ({ ...s, order: i }));

export function moveStep(steps: readonly AutomationStep[], index: number, by: -1 | 1): AutomationStep[] {
  const target = index + by;
  if (target < 0 || target >= steps.length) return [...steps];
  const next = [...steps];
  [next[index], next[target]] = [next[target]!, next[index]!];
  return renumbered(next);
}

/** Adds references that are not there yet (by kind and id). */
export function withReferences(current: readonly ReferenceItem[], added: readonly ReferenceItem[]): ReferenceItem[] {
  const seen = new Set(current.map((r) => `${r.kind}\u0000${r.refId}`));
  const next = [...current];
  for (const ref of added) {
    const key = `${ref.kind}\u0000${ref.refId}`;
    if (seen.has(key)) continue;
    seen.add(key);
    next.push(ref);
  }
  return next;
}

export const VERIFY_OPTIONS: ReadonlyArray<{ title: string; kind: VerificationCheckKind }> = [
  { title: "Output file exists", kind: "file_exists" },
  { title: "Output was read back", kind: "file_read_back" },
  { title: "Google Sheet values were read back", kind: "sheet_values_match" },
  { title: "Google Doc exists and can be read", kind: "doc_read_back" },
  { title: "Connection call succeeded", kind: "connection_read_back" },
  { title: "Summary contains required sections", kind: "contains_text" },
  { title: "Manual approval required before completion", kind: "manual_review" },
];

export function toggleCheck(list: readonly VerificationCheck[], option: { title: string; kind: string }, on: boolean, now: number = Date.now()): VerificationCheck[] {
  const matches = (c: VerificationCheck) => c.kind === option.kind && c.title === option.title;
  if (!on) return list.filter((c) => !matches(c));
  if (list.some(matches)) return [...list];
  return [...list, { id: `v-${option.kind}-${now}`, title: option.title, kind: option.kind, required: true }];
}

/** What the setup step says when it lists no setup steps: true whether or not the steps are planned yet. */
export function setupStepNote(plan: NormalizedSetupPlan, runSteps: readonly AutomationStep[]): string {
  if (plan.bindingSpecs.length > 0) return `A one-time setup runs before the first run to find: ${plan.bindingSpecs.map((b) => b.label || b.key).join(", ")}.`;
  if (plan.status !== "not_required") return `A one-time setup is ${plan.status.replace(/_/g, " ")}; add its steps here, or plan the steps next.`;
  if (runSteps.length === 0) return "No setup steps yet. Planning the steps next adds any one-time setup the goal needs here; you can also add one yourself.";
  return "No one-time setup required.";
}

/**
 * The setup plan to store over what is stored now: when the editor's setup steps are the stored ones, the stored
 * plan's outcome (a setup run finished since the editor opened) is kept; changed steps start over.
 */
export function keptSetupPlan(stored: SetupPlan | undefined, edited: NormalizedSetupPlan): SetupPlan {
  if (!stored) return edited;
  const same = JSON.stringify(stored.steps ?? []) === JSON.stringify(edited.steps) && JSON.stringify(stored.bindingSpecs ?? []) === JSON.stringify(edited.bindingSpecs);
  if (!same) return edited;
  return { ...stored, steps: edited.steps, verificationChecklist: edited.verificationChecklist };
}

/** A test or setup run the editor started and follows until it ends. */
export interface WatchedRun {
  runId: string;
  kind: "test" | "setup";
}

/** The editor's line once a watched run has ended; none while it is still going. */
export function runOutcomeLine(kind: WatchedRun["kind"], run: Pick<AutomationRun, "status" | "error"> | null): { line: string; failed: boolean } | undefined {
  if (!run || !FINAL_RUN_STATUSES.has(run.status)) return undefined;
  const what = kind === "setup" ? "Setup run" : "Test run";
  if (run.status === "completed") {
    return { line: kind === "setup" ? "Setup run completed. Run the test now to check the recurring work." : "Test run completed. You can enable the automation now.", failed: false };
  }
  if (run.status === "failed") {
    const why = run.error ? describeFailure(run.error, "en").sentence : "No reason was recorded; open the run view for its steps.";
    return { line: `${what} failed: ${why} Fix the automation and run the test again before enabling it.`, failed: true };
  }
  return { line: `${what} ${run.status === "skipped" ? "was skipped" : "was stopped"} before it finished. Run the test again before enabling it.`, failed: true };
}
