/**
 * The task queue: background agent tasks in the collection store, started under a global limit and one
 * running item per workspace key, by a replaceable processor.
 */
import { createNotification } from "../../agent/core/approvals";
import { setTaskRunStatus } from "../../agent/core/task-runs";
import { getCoworkerBackend, newRecordId } from "../../data/collections";
import { serialized } from "../serial";
import { runnerIdentity, type RunnerIdentity } from "./runner";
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
  /** Who works on the item while its processor runs; renewed by that runner until it ends. */
  lease?: QueueLease;
}

export interface QueueLease {
  machineId: string;
  processId: string;
  renewedAt: string;
  expiresAt: string;
}

export interface ProcessorResult {
  taskRunId?: string;
  summary?: string;
  cancelled?: boolean;
  waitingApproval?: boolean;
}

export type QueueProcessor = (item: QueueItem) => Promise<ProcessorResult>;

/** A runner renews its lease every HEARTBEAT_MS; a lease not renewed for LEASE_MS has run out. */
export const LEASE_MS = 90_000;
export const HEARTBEAT_MS = 20_000;
// Competing writers make a compare-and-set fail; each retry reads the item again.
const SWAP_TRIES = 8;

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

/**
 * One read-change-write of a stored item, written with a compare-and-set so that a write of another
 * machine in between is never lost: the change is worked out again from the newer copy. `change` answers
 * null to leave the item as it is; the answer is the written item, or null when nothing was written.
 */
function swapQueueItem(id: string, change: (current: QueueItem) => QueueItem | null): Promise<QueueItem | null> {
  return serialized(itemKey(id), async () => {
    for (let attempt = 0; attempt < SWAP_TRIES; attempt++) {
      const current = await getQueueItem(id);
      if (!current) return null;
      const next = change(current);
      if (!next) return null;
      if (await backend().replaceIf(TASK_QUEUE, current, { ...next, id: current.id })) return { ...next, id: current.id };
    }
    throw new Error(`queue item ${id} kept changing while it was written`);
  });
}

export function updateQueueItem(id: string, patch: Partial<Omit<QueueItem, "id">>): Promise<QueueItem | null> {
  return swapQueueItem(id, (current) => ({ ...current, ...patch, id: current.id }) as QueueItem);
}

function withoutLease(item: QueueItem): QueueItem {
  const { lease: _lease, ...rest } = item;
  void _lease;
  return rest;
}

function freshLease(me: RunnerIdentity, now: number): QueueLease {
  return { machineId: me.machineId, processId: me.processId, renewedAt: new Date(now).toISOString(), expiresAt: new Date(now + LEASE_MS).toISOString() };
}

const heldBy = (item: QueueItem, me: RunnerIdentity) => item.lease?.machineId === me.machineId && item.lease?.processId === me.processId;
const OPEN_STATUSES: ReadonlySet<string> = new Set(["running", "waiting_user", "waiting_approval"]);

/** Renews this runner's lease on an item it still holds; answers whether it does. */
export async function renewQueueLease(id: string, now: () => number = Date.now): Promise<boolean> {
  const me = await runnerIdentity();
  const renewed = await swapQueueItem(id, (current) => (OPEN_STATUSES.has(current.status) && heldBy(current, me) ? { ...current, lease: freshLease(me, now()) } : null));
  return renewed !== null;
}

/**
 * Whether an item left "running" is worked on by nobody: it has no lease (written before leases), its
 * lease ran out, or an earlier start of the program on this machine held it.
 */
export function isAbandonedRun(item: QueueItem, me: RunnerIdentity, now: number): boolean {
  if (item.status !== "running") return false;
  const lease = item.lease;
  if (!lease) return true;
  if (lease.machineId === me.machineId) return lease.processId !== me.processId;
  const expires = Date.parse(lease.expiresAt);
  return !Number.isFinite(expires) || expires <= now;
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
      const me = await runnerIdentity();
      // The compare-and-set is what keeps two machines from starting the same item.
      const started = await swapQueueItem(choice.id, (current) => {
        if (current.status !== "queued") return null;
        const now = Date.now();
        return { ...current, status: "running", startedAt: new Date(now).toISOString(), progress: "Running", lease: freshLease(me, now) };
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

/** What the item is, for a notification to name: its automation, else the task it was asked to do. */
function subjectOf(item: QueueItem): Record<string, unknown> {
  const meta = item.metadata ?? {};
  const name = typeof meta.automationName === "string" && meta.automationName ? meta.automationName : undefined;
  const goal = typeof meta.goal === "string" && meta.goal.trim() ? meta.goal : item.prompt;
  return {
    ...(typeof meta.automationId === "string" ? { automationId: meta.automationId } : {}),
    ...(name ? { automationName: name } : {}),
    ...(meta.automationPhase === "setup" ? { automationPhase: "setup" } : {}),
    task: goal.trim().slice(0, 200),
  };
}

async function notify(item: QueueItem, fields: { kind: string; title: string; body: string; actionUrl?: string; metadata: Record<string, unknown> }): Promise<void> {
  try {
    await createNotification({ userId: item.userId, ...(item.workspaceId !== undefined ? { workspaceId: item.workspaceId } : {}), ...fields, metadata: { ...subjectOf(item), ...fields.metadata } });
  } catch (error) {
    console.warn("[queue] notification failed:", errorText(error));
  }
}

/**
 * Writes the outcome over the item and gives up its lease. An outcome that arrives after the item was
 * released as interrupted (its lease ran out while this machine slept) replaces that verdict, since the
 * work did happen.
 */
function finishQueueItem(id: string, patch: Partial<QueueItem>): Promise<QueueItem | null> {
  return swapQueueItem(id, (current) => {
    const next = withoutLease({ ...current, ...patch, id: current.id } as QueueItem);
    if (patch.error === undefined && next.error === INTERRUPTED_MESSAGE) delete next.error;
    return next;
  });
}

async function recordOutcome(item: QueueItem, result: ProcessorResult): Promise<void> {
  const now = new Date().toISOString();
  const taskRunId = result.taskRunId;
  if (result.cancelled) {
    await finishQueueItem(item.id, { status: "cancelled", taskRunId, completedAt: now, progress: result.summary || "Cancelled" });
    await syncAutomationRunFromQueue(item, "cancelled", { taskRunId });
    return;
  }
  if (result.waitingApproval) {
    await finishQueueItem(item.id, { status: "waiting_approval", taskRunId, progress: "Waiting for approval" });
    return;
  }
  await finishQueueItem(item.id, { status: "completed", taskRunId, completedAt: now, progress: result.summary || "Completed" });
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
  await finishQueueItem(item.id, { status: "failed", completedAt: new Date().toISOString(), error: message, progress: "Failed" });
  await syncAutomationRunFromQueue(item, "failed", { error: message });
  await notify(item, { kind: "task_failed", title: "Feladat sikertelen", body: message, metadata: { queueItemId: item.id, source: item.source } });
}

/** Runs one started item through the processor and writes its outcome; then picks again. */
export async function runQueueItem(item: QueueItem): Promise<void> {
  const heartbeat = setInterval(() => {
    void renewQueueLease(item.id).catch((error) => console.warn("[queue] lease renewal failed:", errorText(error)));
  }, HEARTBEAT_MS);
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
    clearInterval(heartbeat);
    startedHere.delete(item.id);
    void pickNextQueueItem({ userId: item.userId }).catch(() => undefined);
  }
}

/**
 * Items left "running" that nobody works on any more (see `isAbandonedRun`) are marked failed as
 * interrupted, their automation run and task run with them, which frees their slots; then a pick starts
 * what is still queued. A run another machine is carrying out keeps its lease and is left alone. Answers
 * the released items.
 */
export async function releaseInterruptedQueueItems(userId: string, now: () => number = Date.now): Promise<QueueItem[]> {
  const released: QueueItem[] = [];
  const me = await runnerIdentity();
  await serialized(`queue-pick:${userId}`, async () => {
    const items = await listQueueItems({ userId, status: "running" });
    for (const candidate of items) {
      if (startedHere.has(candidate.id) || !isAbandonedRun(candidate, me, now())) continue;
      // A renewal that lands first makes the compare-and-set fail, and the item is judged again.
      const item = await swapQueueItem(candidate.id, (current) => {
        if (startedHere.has(current.id) || !isAbandonedRun(current, me, now())) return null;
        return withoutLease({ ...current, status: "failed", completedAt: new Date(now()).toISOString(), error: INTERRUPTED_MESSAGE, progress: "Interrupted" });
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
