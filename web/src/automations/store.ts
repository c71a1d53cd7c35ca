/** The automations and automation runs in the collection store. */
import { getCoworkerBackend, newRecordId } from "../data/collections";
import { createAutomationLinkedChat } from "./linked-chats";
import { defaultApprovalPolicy, UNTITLED_AUTOMATION } from "./records";
import { disarmAutomation, syncAutomationScheduler } from "./scheduler-sync";
import { serialized } from "./serial";
import { nextRunIso } from "./triggers";
import {
  AUTOMATION_RUNS,
  AUTOMATIONS,
  FINAL_RUN_STATUSES,
  type Automation,
  type AutomationRun,
  type AutomationRunStatus,
  type CreateAutomationInput,
  type TriggerPayload,
} from "./types";

const backend = () => getCoworkerBackend();
const automationKey = (id: string) => `automation:${id}`;
const runKey = (id: string) => `automation-run:${id}`;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function createAutomation(input: CreateAutomationInput): Promise<Automation> {
  const now = new Date();
  const createdAt = now.toISOString();
  const enabled = input.enabled ?? true;
  const chatMode = input.chatMode ?? "create_new";
  const record: Automation = {
    id: newRecordId("auto", now.getTime()),
    userId: input.userId,
    ...(input.workspaceId !== undefined ? { workspaceId: input.workspaceId } : {}),
    name: (input.name ?? "").trim() || UNTITLED_AUTOMATION,
    ...(input.description !== undefined ? { description: input.description } : {}),
    enabled,
    trigger: input.trigger,
    taskTemplate: input.taskTemplate,
    autonomyMode: input.autonomyMode ?? "semi",
    approvalPolicy: input.approvalPolicy ?? defaultApprovalPolicy(),
    status: enabled ? "active" : "disabled",
    chatMode,
    chatVisibility: input.chatVisibility ?? "private_local",
    ...(input.linkedChatSessionId ? { linkedChatSessionId: input.linkedChatSessionId } : {}),
    prompt: input.prompt ?? input.taskTemplate?.prompt ?? "",
    referencedContext: input.referencedContext ?? [],
    steps: input.steps ?? [],
    ...(input.verificationChecklist !== undefined ? { verificationChecklist: input.verificationChecklist } : {}),
    ...(input.safetyPolicy !== undefined ? { safetyPolicy: input.safetyPolicy } : {}),
    ...(input.setupPlan !== undefined ? { setupPlan: input.setupPlan } : {}),
    createdAt,
    updatedAt: createdAt,
    ...(input.metadata !== undefined ? { metadata: input.metadata } : {}),
  };
  const nextRunAt = nextRunIso(record.trigger, now);
  if (nextRunAt) record.nextRunAt = nextRunAt;
  if (input.lastRunAt) record.lastRunAt = input.lastRunAt;
  if (chatMode === "create_new" && !record.linkedChatSessionId) {
    try {
      const chat = await createAutomationLinkedChat({ automationName: record.name, projectId: record.workspaceId });
      if (chat) record.linkedChatSessionId = chat.sessionId;
    } catch (error) {
      console.warn("[automations] could not create linked chat session:", errorText(error));
    }
  }
  await backend().put(AUTOMATIONS, record);
  await syncAutomationScheduler(record);
  return record;
}

export async function getAutomation(id: string): Promise<Automation | null> {
  return backend().get<Automation>(AUTOMATIONS, id);
}

const byNewestCreated = (a: { createdAt?: string }, b: { createdAt?: string }) => (b.createdAt ?? "").localeCompare(a.createdAt ?? "");

export async function listAutomations(filter: { userId: string; workspaceId?: string; includeDisabled?: boolean }): Promise<Automation[]> {
  const all = await backend().all<Automation>(AUTOMATIONS);
  return all
    .filter((a) => a.userId === filter.userId)
    .filter((a) => filter.workspaceId === undefined || a.workspaceId === filter.workspaceId)
    .filter((a) => filter.includeDisabled === true || a.status !== "disabled")
    .sort(byNewestCreated);
}

// Competing writers make a compare-and-set fail; each retry reads the automation again.
const SWAP_TRIES = 8;

/**
 * One read-merge-write of a stored automation; nothing, and nothing written, for an unknown id. It is
 * written with a compare-and-set, so a write of another machine in between is merged, never lost.
 */
function rewriteAutomation(id: string, change: (current: Automation, now: Date) => Automation | null): Promise<Automation | null> {
  return serialized(automationKey(id), async () => {
    for (let attempt = 0; attempt < SWAP_TRIES; attempt++) {
      const current = await getAutomation(id);
      if (!current) return null;
      const now = new Date();
      const changed = change(current, now);
      if (!changed) return null;
      const next = { ...changed, id: current.id, updatedAt: now.toISOString() };
      if (await backend().replaceIf(AUTOMATIONS, current, next)) return next;
    }
    throw new Error(`automation ${id} kept changing while it was written`);
  });
}

/**
 * Claims a schedule's due time: moves the stored `nextRunAt` from `dueAt` (undefined: none stored) on to
 * `nextRunAt`, only while it still reads `dueAt`. However many machines try, one gets the stored
 * automation back and starts the run; the others get nothing and arm for what is stored.
 */
export function claimAutomationDueTime(id: string, dueAt: string | undefined, nextRunAt: string | undefined): Promise<Automation | null> {
  return rewriteAutomation(id, (current) => {
    if (current.nextRunAt !== dueAt) return null;
    const { nextRunAt: _old, ...rest } = current;
    void _old;
    return nextRunAt ? { ...rest, nextRunAt } : rest;
  });
}

async function rewriteAndSync(id: string, change: (current: Automation, now: Date) => Automation): Promise<Automation | null> {
  const stored = await rewriteAutomation(id, change);
  if (stored) await syncAutomationScheduler(stored);
  return stored;
}

export type AutomationPatch = Partial<Omit<Automation, "id" | "createdAt">>;

function withNextRun(record: Automation, now: Date): Automation {
  const nextRunAt = nextRunIso(record.trigger, now);
  const { nextRunAt: _old, ...rest } = record;
  void _old;
  return nextRunAt ? { ...rest, nextRunAt } : rest;
}

export function updateAutomation(id: string, patch: AutomationPatch): Promise<Automation | null> {
  return rewriteAndSync(id, (current, now) => {
    const merged = { ...current, ...patch } as Automation;
    return patch.trigger ? withNextRun(merged, now) : merged;
  });
}

/** `updateAutomation` with a patch computed from the stored record inside the same read-merge-write. */
export function updateAutomationWith(id: string, change: (current: Automation) => AutomationPatch): Promise<Automation | null> {
  return rewriteAndSync(id, (current, now) => {
    const patch = change(current);
    const merged = { ...current, ...patch } as Automation;
    return patch.trigger ? withNextRun(merged, now) : merged;
  });
}

export function pauseAutomation(id: string): Promise<Automation | null> {
  return rewriteAndSync(id, (current) => ({ ...current, enabled: false, status: "paused" }));
}

export function resumeAutomation(id: string): Promise<Automation | null> {
  return rewriteAndSync(id, (current, now) => withNextRun({ ...current, enabled: true, status: "active" }, now));
}

/** Disarms the automation and deletes its runs, then the automation; queue items, task runs and chats stay. */
export async function deleteAutomation(id: string): Promise<void> {
  await disarmAutomation(id);
  const runs = await listAutomationRuns(id);
  for (const run of runs) await backend().delete(AUTOMATION_RUNS, run.id);
  await serialized(automationKey(id), () => backend().delete(AUTOMATIONS, id));
}

/**
 * Records a run's outcome on its automation: "error" after a failure, else "active"; a draft stays
 * "disabled" either way; `lastError`, `lastTaskRunId` and `lastQueueItemId` take the given values or go.
 */
export function recordAutomationRunResult(
  id: string,
  status: AutomationRunStatus,
  result: { error?: string; taskRunId?: string; queueItemId?: string } = {},
): Promise<Automation | null> {
  return rewriteAutomation(id, (current, now) => {
    const metadata: Record<string, unknown> = { ...(current.metadata ?? {}) };
    const set = (key: string, value: string | undefined) => {
      if (value === undefined || value === null || value === "") delete metadata[key];
      else metadata[key] = value;
    };
    set("lastError", result.error);
    set("lastTaskRunId", result.taskRunId);
    set("lastQueueItemId", result.queueItemId);
    // A draft stays a draft whatever its run did: only the editor enables it, after its checks.
    const nextStatus = current.status === "disabled" ? "disabled" : status === "failed" ? "error" : "active";
    return withNextRun({ ...current, status: nextStatus, lastRunAt: now.toISOString(), metadata }, now);
  });
}

// ---- runs -----------------------------------------------------------------------------------------------

export async function createAutomationRun(input: { automationId: string; status?: AutomationRunStatus; triggerPayload?: TriggerPayload }): Promise<AutomationRun> {
  const now = new Date();
  const at = now.toISOString();
  const status = input.status ?? "queued";
  const automation = await getAutomation(input.automationId);
  const run: AutomationRun = {
    id: newRecordId("auto-run", now.getTime()),
    automationId: input.automationId,
    ...(automation?.workspaceId !== undefined ? { workspaceId: automation.workspaceId } : {}),
    status,
    ...(status === "skipped" ? { completedAt: at } : { startedAt: at }),
    triggerPayload: input.triggerPayload ?? {},
  };
  if (status !== "skipped" && FINAL_RUN_STATUSES.has(status)) run.completedAt = at;
  await backend().put(AUTOMATION_RUNS, run);
  return run;
}

export async function getAutomationRun(id: string): Promise<AutomationRun | null> {
  return backend().get<AutomationRun>(AUTOMATION_RUNS, id);
}

export type AutomationRunPatch = Partial<Omit<AutomationRun, "id" | "automationId">>;

/** Merges the patch; a final status without `completedAt` gets it now. */
export function updateAutomationRun(id: string, patch: AutomationRunPatch): Promise<AutomationRun | null> {
  return serialized(runKey(id), async () => {
    const current = await getAutomationRun(id);
    if (!current) return null;
    const next: AutomationRun = { ...current, ...patch, id: current.id, automationId: current.automationId };
    if (FINAL_RUN_STATUSES.has(next.status) && !next.completedAt) next.completedAt = new Date().toISOString();
    await backend().put(AUTOMATION_RUNS, next);
    return next;
  });
}

/** `updateAutomationRun` with a patch computed from the stored run (nothing to change: null patch). */
export function updateAutomationRunWith(id: string, change: (current: AutomationRun) => AutomationRunPatch | null): Promise<AutomationRun | null> {
  return serialized(runKey(id), async () => {
    const current = await getAutomationRun(id);
    if (!current) return null;
    const patch = change(current);
    if (!patch) return current;
    const next: AutomationRun = { ...current, ...patch, id: current.id, automationId: current.automationId };
    if (FINAL_RUN_STATUSES.has(next.status) && !next.completedAt) next.completedAt = new Date().toISOString();
    await backend().put(AUTOMATION_RUNS, next);
    return next;
  });
}

const runTime = (run: AutomationRun) => run.startedAt ?? run.completedAt ?? "";

export async function listAutomationRuns(automationId: string): Promise<AutomationRun[]> {
  const all = await backend().all<AutomationRun>(AUTOMATION_RUNS);
  return all.filter((r) => r.automationId === automationId).sort((a, b) => runTime(b).localeCompare(runTime(a)));
}

/** The newest run of each of the given automations (the first of `listAutomationRuns`), from one read of the runs. */
export async function latestAutomationRuns(automationIds: readonly string[]): Promise<Map<string, AutomationRun>> {
  const wanted = new Set(automationIds);
  const latest = new Map<string, AutomationRun>();
  if (!wanted.size) return latest;
  for (const run of await backend().all<AutomationRun>(AUTOMATION_RUNS)) {
    if (!wanted.has(run.automationId)) continue;
    const seen = latest.get(run.automationId);
    if (!seen || runTime(run) > runTime(seen)) latest.set(run.automationId, run);
  }
  return latest;
}
