/** The automations list's plain logic: list status, filters, search, counters, export and duplicate. */
import { normalizeSetupPlan } from "../records";
import type { Automation, AutomationRun, CreateAutomationInput, NormalizedAutomation, SetupPlan } from "../types";

export type ListStatus = "active" | "paused" | "draft" | "failed";

export function listStatus(a: Pick<Automation, "status" | "enabled">): ListStatus {
  if (a.status === "error") return "failed";
  if (a.status === "disabled") return "draft";
  if (!a.enabled || a.status === "paused") return "paused";
  return "active";
}

export const isDraft = (a: Pick<Automation, "status" | "enabled">): boolean => listStatus(a) === "draft";

/** Only an active or failed-but-enabled automation has a next run; a draft or a paused one never runs on its own. */
export const willRun = (a: Pick<Automation, "status" | "enabled">): boolean => a.enabled && a.status !== "disabled" && a.status !== "paused";

export const LIST_FILTERS = ["All", "Active", "Paused", "Failed", "Manual", "Scheduled", "Event-triggered"] as const;
export type ListFilter = (typeof LIST_FILTERS)[number];

type Judged = Pick<Automation, "id" | "status" | "enabled" | "setupPlan">;
/** The latest run of each automation by its id, as the list loads them. */
export type LatestRuns = ReadonlyMap<string, Pick<AutomationRun, "status">>;

/**
 * Whether the automation's last run failed, whatever kind of run it was: a failed recurring run (status
 * "error"), a failed one-time setup, or a latest run that failed (a draft's Run now or test run leaves the
 * draft a draft). The counter, the Failed filter and the card all ask this one question.
 */
export function failedLastRun(a: Judged, latest?: LatestRuns): boolean {
  return listStatus(a) === "failed" || normalizeSetupPlan(a.setupPlan).status === "failed" || latest?.get(a.id)?.status === "failed";
}

export function keepsAutomation(a: Judged & Pick<Automation, "trigger">, filter: ListFilter, latest?: LatestRuns): boolean {
  const status = listStatus(a);
  switch (filter) {
    case "All":
      return true;
    case "Active":
      return status === "active";
    case "Paused":
      return status === "paused" || status === "draft";
    case "Failed":
      return failedLastRun(a, latest);
    case "Manual":
      return a.trigger.kind === "manual";
    case "Scheduled":
      return a.trigger.kind === "schedule";
    case "Event-triggered":
      return a.trigger.kind === "folder_watch" || a.trigger.kind === "webhook" || a.trigger.kind === "connection_event";
  }
}

export function goalOf(a: Pick<Automation, "prompt" | "taskTemplate">): string {
  return a.prompt || a.taskTemplate?.prompt || "";
}

export function filterAutomations<T extends Automation>(list: readonly T[], filter: ListFilter, search: string, latest?: LatestRuns): T[] {
  const needle = search.trim().toLowerCase();
  return list.filter((a) => keepsAutomation(a, filter, latest) && (needle === "" || a.name.toLowerCase().includes(needle) || goalOf(a).toLowerCase().includes(needle)));
}

export interface Counters {
  active: number;
  waiting: number;
  failed: number;
}

/** "Failed last run" counts exactly what the Failed filter keeps. */
export function counters(list: readonly Judged[], latest?: LatestRuns): Counters {
  return {
    active: list.filter((a) => listStatus(a) === "active").length,
    waiting: list.filter((a) => a.status === "paused").length,
    failed: list.filter((a) => failedLastRun(a, latest)).length,
  };
}

/**
 * The latest runs' ids and states as one text: when it changes, a run started, ended or changed state, and
 * the list is read again, since a run's end rewrites the automation's status, setup and last run time.
 */
export function runsFingerprint(latest: ReadonlyMap<string, Pick<AutomationRun, "id" | "status">>): string {
  return [...latest.entries()]
    .map(([automationId, run]) => `${automationId}=${run.id}:${run.status}`)
    .sort()
    .join("\n");
}

/** Every run of characters other than letters, digits and underscore becomes "-". */
export function exportFileName(name: string): string {
  return `${name.replace(/[^\p{L}\p{N}_]+/gu, "-")}.automation.json`;
}

export function exportText(a: NormalizedAutomation): string {
  return JSON.stringify(a, null, 2);
}

function copiedSetupPlan(plan: NormalizedAutomation["setupPlan"]): SetupPlan {
  const hasWork = plan.status !== "not_required" || plan.steps.length > 0 || plan.bindingSpecs.length > 0;
  if (!hasWork) return plan;
  const { bindings: _b, lastRunId: _l, taskRunId: _t, error: _e, completedAt: _c, ...rest } = plan;
  return { ...rest, status: "pending", bindings: [] };
}

/** The copy made by Duplicate: not enabled, the same work; chat mode and metadata are not carried over. */
export function duplicateInput(a: NormalizedAutomation): CreateAutomationInput {
  return {
    userId: a.userId,
    ...(a.workspaceId ? { workspaceId: a.workspaceId } : {}),
    name: `${a.name} (copy)`,
    enabled: false,
    trigger: a.trigger,
    taskTemplate: a.taskTemplate,
    prompt: a.prompt,
    referencedContext: a.referencedContext,
    steps: a.steps,
    verificationChecklist: a.verificationChecklist,
    safetyPolicy: a.safetyPolicy,
    setupPlan: copiedSetupPlan(a.setupPlan),
  };
}

export function safetyLine(policy: NormalizedAutomation["safetyPolicy"]): string {
  let line = `Autonomy: ${policy.autonomyMode} / External write: ${policy.externalWrite} / External send: ${policy.externalSend} / Destructive: ${policy.destructive}`;
  if (policy.maxRuntimeMinutes) line += ` / Max ${policy.maxRuntimeMinutes}min`;
  if (policy.maxToolCalls) line += ` / Max ${policy.maxToolCalls} calls`;
  return line;
}

export function setupPillColour(status: string): string {
  if (status === "ready") return "var(--success)";
  if (status === "failed") return "var(--danger)";
  return "var(--warning)";
}

export function localDateTime(iso: string | undefined): string {
  if (!iso) return "—";
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString();
}
