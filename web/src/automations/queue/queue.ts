/**
 * The task queue: background agent tasks in the collection store, started under a global limit and one
 * running item per workspace key, by a replaceable processor.
 */
import { createNotification } from "../../agent/core/approvals";
import { setTaskRunStatus } from "../../agent/core/task-runs";
import { getCoworkerBackend, newRecordId } from "../../data/collections";
import { serialized } from "../serial";
import { recordAutomationRunResult, updateAutomationRun } from "../store";
import type { AutomationRunStatus } from "../types";

export const TASK_QUEUE = "task_queue";
export const DEFAULT_GLOBAL_MAX = 4;

export type QueuePriority = "high" | "normal" | "low";
export type QueueItemStatus = "queued" | "running" | "waiting_approval" | "waiting_user" | "completed" | "failed" | "cancelled";

export interface QueueItem {
  id: string;
  userId: string;
  workspaceId?: string;
  source: "automation" | "gateway" | string;
  prompt: string;
  priority: QueuePriority | string;
  status: QueueItemStatus;
  createdAt: string;
  metadata?: Record<string, unknown>;
  startedAt?: string;
  completedAt?: string;
  progress?: string;
  taskRunId?: string;
  error?: string;
}

export interface ProcessorResult {
  taskRunId?: string;
  summary?: string;
  cancelled?: boolean;
  waitingApproval?: boolean;
}

export type QueueProcessor = (item: QueueItem) => Promise<ProcessorResult>;

export const INTERRUPTED_MESSAGE = "Interrupted: the application stopped while this task was running.";

export function defaultProcessorMessage(source: string): string {
  return `A háttérfeladat-végrehajtó nincs bekötve (forrás: ${source}). Indítsd újra az alkalmazást, majd próbáld újra a feladatot.`;
}

const defaultProcessor: QueueProcessor = async (item) => {
  throw new Error(defaultProcessorMessage(item.source));
};

let processor: QueueProcessor = defaultProcessor;
let globalMax = DEFAULT_GLOBAL_MAX;
/** Items this process started: a "running" item outside it was left by an earlier process. */
const startedHere = new Set<string>();

export function configureTaskQueue(settings: { processor?: QueueProcessor; globalMax?: number }): void {
  if (settings.processor) processor = settings.processor;
  if (typeof settings.globalMax === "number" && settings.globalMax > 0) globalMax = settings.globalMax;
}

/** Back to the settings of a fresh start (tests). */
export function resetTaskQueue(): void {
  processor = defaultProcessor;
  globalMax = DEFAULT_GLOBAL_MAX;
  startedHere.clear();
}

const backend = () => getCoworkerBackend();
const itemKey = (id: string) => `queue-item:${id}`;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function getQueueItem(id: string): Promise<QueueItem | null> {
  return backend().get<QueueItem>(TASK_QUEUE, id);
}

export function updateQueueItem(id: string, patch: Partial<Omit<QueueItem, "id">>): Promise<QueueItem | null> {
  return serialized(itemKey(id), async () => {
    const current = await getQueueItem(id);
    if (!current) return null;
    const next = { ...current, ...patch, id: current.id } as QueueItem;
    await backend().put(TASK_QUEUE, next);
    return next;
  });
}

export async function listQueueItems(filter: { userId: string; workspaceId?: string; status?: string }): Promise<QueueItem[]> {
  const all = await backend().all<QueueItem>(TASK_QUEUE);
  return all
    .filter((i) => i.userId === filter.userId)
    .filter((i) => filter.workspaceId === undefined || i.workspaceId === filter.workspaceId)
    .filter((i) => filter.status === undefined || i.status === filter.status)
    .sort((a, b) => (b.createdAt ?? "").localeCompare(a.createdAt ?? ""));
}

export async function enqueueTask(input: {
  userId: string;
  workspaceId?: string;
  source: string;
  prompt: string;
  priority?: QueuePriority | string;
  metadata?: Record<string, unknown>;
}): Promise<QueueItem> {
  const now = Date.now();
  const item: QueueItem = {
    id: newRecordId("queue", now),
    userId: input.userId,
    ...(input.workspaceId !== undefined ? { workspaceId: input.workspaceId } : {}),
    source: input.source,
    prompt: input.prompt,
    priority: input.priority ?? "normal",
    status: "queued",
    createdAt: new Date(now).toISOString(),
    ...(input.metadata !== undefined ? { metadata: input.metadata } : {}),
  };
  await backend().put(TASK_QUEUE, item);
  void pickNextQueueItem({ userId: input.userId }).catch(() => undefined);
  return item;
}

export function priorityRank(priority: string | undefined): number {
  return priority === "high" ? 3 : priority === "normal" ? 2 : 1;
}

export function workspaceKey(item: Pick<QueueItem, "workspaceId" | "userId">): string {
  return item.workspaceId ? item.workspaceId : `user:${item.userId}`;
}

/** The queued item to start next, or nothing when the limits or the workspace slots forbid it. */
export function chooseNextQueueItem(items: readonly QueueItem[], limit: number = globalMax): QueueItem | null {
  const running = items.filter((i) => i.status === "running");
  if (running.length >= limit) return null;
  const busy = new Set(running.map(workspaceKey));
  const candidates = items.filter((i) => i.status === "queued" && !busy.has(workspaceKey(i)));
  candidates.sort((a, b) => priorityRank(b.priority) - priorityRank(a.priority) || (a.createdAt ?? "").localeCompare(b.createdAt ?? ""));
  return candidates[0] ?? null;
}

/**
 * Starts at most one item of the user. Picks of one user run one at a time, and the chosen item is
 * re-read under its own lock, so no item starts twice and the limits hold however many picks overlap.
 */
export function pickNextQueueItem(input: { userId: string }): Promise<QueueItem | null> {
  return serialized(`queue-pick:${input.userId}`, async () => {
    for (;;) {
      const items = await listQueueItems({ userId: input.userId });
      const choice = chooseNextQueueItem(items);
      if (!choice) return null;
      const started = await serialized(itemKey(choice.id), async () => {
        const current = await getQueueItem(choice.id);
        if (!current || current.status !== "queued") return null;
        const next: QueueItem = { ...current, status: "running", startedAt: new Date().toISOString(), progress: "Running" };
        await backend().put(TASK_QUEUE, next);
        return next;
      });
      if (!started) continue;
      startedHere.add(started.id);
      void runQueueItem(started);
      return started;
    }
  });
}

function metadataText(item: QueueItem, key: string): string | undefined {
  const value = item.metadata?.[key];
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** Mirrors a queue outcome into the automation run the item carries; a failure is ignored. */
export async function syncAutomationRunFromQueue(item: QueueItem, status: AutomationRunStatus, fields: { taskRunId?: string; error?: string } = {}): Promise<void> {
  const runId = metadataText(item, "automationRunId");
  if (!runId) return;
  try {
    await updateAutomationRun(runId, {
      status,
      ...(fields.taskRunId !== undefined ? { taskRunId: fields.taskRunId } : {}),
      ...(fields.error !== undefined ? { error: fields.error } : {}),
    });
    const automationId = metadataText(item, "automationId");
    if (automationId) await recordAutomationRunResult(automationId, status, { taskRunId: fields.taskRunId, queueItemId: item.id, error: fields.error });
  } catch (error) {
    console.warn("[queue] automation run mirror failed:", errorText(error));
  }
}

async function notify(item: QueueItem, fields: { kind: string; title: string; body: string; actionUrl?: string; metadata: Record<string, unknown> }): Promise<void> {
  try {
    await createNotification({ userId: item.userId, ...(item.workspaceId !== undefined ? { workspaceId: item.workspaceId } : {}), ...fields });
  } catch (error) {
    console.warn("[queue] notification failed:", errorText(error));
  }
}

async function recordOutcome(item: QueueItem, result: ProcessorResult): Promise<void> {
  const now = new Date().toISOString();
  const taskRunId = result.taskRunId;
  if (result.cancelled) {
    await updateQueueItem(item.id, { status: "cancelled", taskRunId, completedAt: now, progress: result.summary || "Cancelled" });
    await syncAutomationRunFromQueue(item, "cancelled", { taskRunId });
    return;
  }
  if (result.waitingApproval) {
    await updateQueueItem(item.id, { status: "waiting_approval", taskRunId, progress: "Waiting for approval" });
    return;
  }
  await updateQueueItem(item.id, { status: "completed", taskRunId, completedAt: now, progress: result.summary || "Completed" });
  await syncAutomationRunFromQueue(item, "completed", { taskRunId });
  await notify(item, {
    kind: "task_completed",
    title: "Feladat elkészült",
    body: result.summary || item.prompt.slice(0, 140),
    ...(taskRunId ? { actionUrl: `task:${taskRunId}` } : {}),
    metadata: { queueItemId: item.id, taskRunId, source: item.source },
  });
}

async function recordFailure(item: QueueItem, message: string): Promise<void> {
  await updateQueueItem(item.id, { status: "failed", completedAt: new Date().toISOString(), error: message, progress: "Failed" });
  await syncAutomationRunFromQueue(item, "failed", { error: message });
  await notify(item, { kind: "task_failed", title: "Feladat sikertelen", body: message, metadata: { queueItemId: item.id, source: item.source } });
}

/** Runs one started item through the processor and writes its outcome; then picks again. */
export async function runQueueItem(item: QueueItem): Promise<void> {
  try {
    let result: ProcessorResult | undefined;
    let failure: string | undefined;
    try {
      result = await processor(item);
    } catch (error) {
      failure = errorText(error);
    }
    try {
      if (failure !== undefined) await recordFailure(item, failure);
      else await recordOutcome(item, result ?? {});
    } catch (error) {
      console.warn("[queue] recording the outcome failed:", errorText(error));
    }
  } finally {
    startedHere.delete(item.id);
    void pickNextQueueItem({ userId: item.userId }).catch(() => undefined);
  }
}

/**
 * Items that an earlier process left "running" are worked on by nobody: they are marked failed as
 * interrupted, their automation run and task run with them, which frees their slots; then a pick starts
 * what is still queued. Answers the released items.
 */
export async function releaseInterruptedQueueItems(userId: string): Promise<QueueItem[]> {
  const released: QueueItem[] = [];
  await serialized(`queue-pick:${userId}`, async () => {
    const items = await listQueueItems({ userId, status: "running" });
    for (const candidate of items) {
      if (startedHere.has(candidate.id)) continue;
      const item = await serialized(itemKey(candidate.id), async () => {
        const current = await getQueueItem(candidate.id);
        if (!current || current.status !== "running" || startedHere.has(current.id)) return null;
        const next: QueueItem = { ...current, status: "failed", completedAt: new Date().toISOString(), error: INTERRUPTED_MESSAGE, progress: "Interrupted" };
        await backend().put(TASK_QUEUE, next);
        return next;
      });
      if (item) released.push(item);
    }
  });
  for (const item of released) {
    await syncAutomationRunFromQueue(item, "failed", { taskRunId: item.taskRunId, error: INTERRUPTED_MESSAGE });
    if (item.taskRunId) await setTaskRunStatus(item.taskRunId, "failed", { error: INTERRUPTED_MESSAGE }).catch(() => undefined);
    await notify(item, { kind: "task_failed", title: "Feladat sikertelen", body: INTERRUPTED_MESSAGE, metadata: { queueItemId: item.id, source: item.source } });
  }
  void pickNextQueueItem({ userId }).catch(() => undefined);
  return released;
}
