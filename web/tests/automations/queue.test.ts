// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { NOTIFICATIONS, type Notification } from "../../src/agent/core/approvals";
import {
  configureTaskQueue,
  defaultProcessorMessage,
  enqueueTask,
  getQueueItem,
  HEARTBEAT_MS,
  INTERRUPTED_MESSAGE,
  isAbandonedRun,
  LEASE_MS,
  pickNextQueueItem,
  listQueueItems,
  releaseInterruptedQueueItems,
  resetTaskQueue,
  TASK_QUEUE,
  type ProcessorResult,
  type QueueItem,
  type QueueLease,
} from "../../src/automations/queue/queue";
import { setRunnerIdentity } from "../../src/automations/queue/runner";
import { createAutomation, createAutomationRun, getAutomation, getAutomationRun } from "../../src/automations/store";
import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend, type RecordLike } from "../../src/data/collections";

/** A processor whose runs the test ends one by one. */
function controlledProcessor() {
  const started: QueueItem[] = [];
  const pending = new Map<string, { resolve: (r: ProcessorResult) => void; reject: (e: Error) => void }>();
  configureTaskQueue({
    processor: (item) =>
      new Promise<ProcessorResult>((resolve, reject) => {
        started.push(item);
        pending.set(item.id, { resolve, reject });
      }),
  });
  return {
    started,
    finish: (id: string, result: ProcessorResult = {}) => pending.get(id)!.resolve(result),
    fail: (id: string, message: string) => pending.get(id)!.reject(new Error(message)),
  };
}

async function until(check: () => boolean | Promise<boolean>, what = "condition"): Promise<void> {
  // Bounded by time, not by a count of asks: a loaded machine answers each ask later.
  for (const giveUp = Date.now() + 60_000; Date.now() < giveUp; ) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}
const settle = () => new Promise((r) => setTimeout(r, 60));
const notifications = () => getCoworkerBackend().all<Notification>(NOTIFICATIONS);
const statuses = async () => Object.fromEntries((await listQueueItems({ userId: "u1" })).map((i) => [i.prompt, i.status]));

const MACHINE_A = { machineId: "machine-a", processId: "process-a1" };
const MACHINE_B = { machineId: "machine-b", processId: "process-b2" };

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  resetTaskQueue();
  setRunnerIdentity(MACHINE_B);
});
afterEach(() => {
  setRunnerIdentity(null);
  vi.useRealTimers();
});

const enqueue = (prompt: string, over: Partial<Parameters<typeof enqueueTask>[0]> = {}) => enqueueTask({ userId: "u1", source: "automation", prompt, ...over });

describe("picking", () => {
  it("runs four at once across workspaces; the fifth starts when one finishes", async () => {
    const p = controlledProcessor();
    const items: QueueItem[] = [];
    for (let i = 1; i <= 5; i++) items.push(await enqueue(`t${i}`, { workspaceId: `ws-${i}` }));
    await until(() => p.started.length === 4, "four starts");
    await settle();
    expect(p.started.map((i) => i.prompt)).toEqual(["t1", "t2", "t3", "t4"]);
    expect(p.started[0]).toMatchObject({ status: "running", progress: "Running" });
    expect((await statuses()).t5).toBe("queued");
    p.finish(items[1].id, { summary: "done 2" });
    await until(() => p.started.length === 5, "the fifth start");
    expect(await getQueueItem(items[1].id)).toMatchObject({ status: "completed", progress: "done 2" });
  });

  it("many enqueues at once never start an item twice nor pass the limit", async () => {
    const p = controlledProcessor();
    await Promise.all(Array.from({ length: 12 }, (_, i) => enqueue(`m${i}`, { workspaceId: `ws-${i}` })));
    await until(() => p.started.length === 4, "four starts");
    await settle();
    expect(p.started.length).toBe(4);
    expect(new Set(p.started.map((i) => i.id)).size).toBe(4);
    expect((await listQueueItems({ userId: "u1", status: "running" })).length).toBe(4);
  });

  it.each<{ name: string; first: Partial<Parameters<typeof enqueueTask>[0]>; second: Partial<Parameters<typeof enqueueTask>[0]>; free: "finish" | "wait_user" }>([
    { name: "one workspace runs serially", first: { workspaceId: "ws-a" }, second: { workspaceId: "ws-a" }, free: "finish" },
    { name: "no workspace shares the user's key across sources", first: { source: "gateway" }, second: { source: "automation" }, free: "finish" },
    { name: "an item waiting for the user frees its slot", first: { workspaceId: "ws-a" }, second: { workspaceId: "ws-a" }, free: "wait_user" },
  ])("$name", async ({ first, second, free }) => {
    const p = controlledProcessor();
    const a = await enqueue("first", first);
    await until(() => p.started.length === 1);
    await enqueue("second", second);
    await settle();
    expect(p.started.map((i) => i.prompt)).toEqual(["first"]);
    if (free === "finish") p.finish(a.id);
    else {
      const { updateQueueItem, pickNextQueueItem } = await import("../../src/automations/queue/queue");
      await updateQueueItem(a.id, { status: "waiting_user" });
      await pickNextQueueItem({ userId: "u1" });
    }
    await until(() => p.started.length === 2, "the second start");
  });

  it("starts high before normal before low (unknown ranks with low), equal ranks oldest first", async () => {
    const p = controlledProcessor();
    configureTaskQueue({ globalMax: 1 });
    const blocker = await enqueue("blocker", { workspaceId: "ws-0" });
    await until(() => p.started.length === 1);
    for (const [prompt, priority] of [["low", "low"], ["odd", "urgent"], ["normal", "normal"], ["high1", "high"], ["high2", "high"]]) {
      await enqueue(prompt, { priority, workspaceId: `ws-${prompt}` });
      await new Promise((r) => setTimeout(r, 3));
    }
    p.finish(blocker.id);
    for (let n = 2; n <= 6; n++) {
      await until(() => p.started.length === n, `start ${n}`);
      p.finish(p.started[n - 1].id);
    }
    expect(p.started.map((i) => i.prompt)).toEqual(["blocker", "high1", "high2", "normal", "low", "odd"]);
  });
});

describe("outcomes", () => {
  it("completes with a notification, mirrors into the automation run and records the result", async () => {
    const p = controlledProcessor();
    const auto = await createAutomation({ userId: "u1", name: "A", chatMode: "none", trigger: { kind: "manual" }, taskTemplate: { prompt: "p" } });
    const run = await createAutomationRun({ automationId: auto.id });
    const prompt = "x".repeat(200);
    const item = await enqueue(prompt, { workspaceId: "ws-a", metadata: { automationId: auto.id, automationRunId: run.id } });
    await until(() => p.started.length === 1);
    p.finish(item.id, { taskRunId: "tr-1" });
    await until(async () => (await getQueueItem(item.id))?.status === "completed");
    expect(await getQueueItem(item.id)).toMatchObject({ progress: "Completed", taskRunId: "tr-1" });
    await until(async () => (await notifications()).length === 1);
    expect((await notifications())[0]).toMatchObject({
      userId: "u1",
      workspaceId: "ws-a",
      kind: "task_completed",
      title: "Feladat elkészült",
      body: "x".repeat(140),
      actionUrl: "task:tr-1",
      metadata: { queueItemId: item.id, taskRunId: "tr-1", source: "automation" },
    });
    expect(await getAutomationRun(run.id)).toMatchObject({ status: "completed", taskRunId: "tr-1" });
    expect(await getAutomation(auto.id)).toMatchObject({ status: "active", metadata: { lastTaskRunId: "tr-1", lastQueueItemId: item.id } });
  });

  it.each<{ name: string; act: (p: ReturnType<typeof controlledProcessor>, id: string) => void; item: Partial<QueueItem>; run: string; note?: Partial<Notification> }>([
    { name: "a failure", act: (p, id) => p.fail(id, "boom"), item: { status: "failed", error: "boom", progress: "Failed" }, run: "failed", note: { kind: "task_failed", title: "Feladat sikertelen", body: "boom" } },
    { name: "a cancel", act: (p, id) => p.finish(id, { cancelled: true, taskRunId: "tr-2" }), item: { status: "cancelled", progress: "Cancelled", taskRunId: "tr-2" }, run: "cancelled" },
    { name: "an approval wait", act: (p, id) => p.finish(id, { waitingApproval: true, taskRunId: "tr-3" }), item: { status: "waiting_approval", progress: "Waiting for approval" }, run: "running" },
  ])("$name", async ({ act, item: expected, run: runStatus, note }) => {
    const p = controlledProcessor();
    const auto = await createAutomation({ userId: "u1", name: "A", chatMode: "none", trigger: { kind: "manual" }, taskTemplate: { prompt: "p" } });
    const run = await createAutomationRun({ automationId: auto.id, status: "running" });
    const item = await enqueue("task", { metadata: { automationId: auto.id, automationRunId: run.id } });
    await until(() => p.started.length === 1);
    act(p, item.id);
    await until(async () => (await getQueueItem(item.id))?.status === expected.status);
    // The run and the notification are written after the item, in that order.
    await until(async () => (await getAutomationRun(run.id))?.status === runStatus && (await notifications()).length === (note ? 1 : 0), "the run's status and the notification");
    await settle();
    expect(await getQueueItem(item.id)).toMatchObject(expected);
    expect((await getAutomationRun(run.id))!.status).toBe(runStatus);
    const notes = await notifications();
    // The notification names what failed: the automation and the task it was given.
    if (note) expect(notes).toEqual([expect.objectContaining({ ...note, metadata: { queueItemId: item.id, source: "automation", automationId: auto.id, task: "task" } })]);
    else expect(notes).toEqual([]);
    if (runStatus === "failed") expect(await getAutomation(auto.id)).toMatchObject({ status: "error", metadata: { lastError: "boom" } });
  });

  it("without a processor an item fails with the default message", async () => {
    const item = await enqueue("task", { source: "gateway" });
    await until(async () => (await getQueueItem(item.id))?.status === "failed");
    expect((await getQueueItem(item.id))!.error).toBe(defaultProcessorMessage("gateway"));
    expect(defaultProcessorMessage("gateway")).toBe(
      "A háttérfeladat-végrehajtó nincs bekötve (forrás: gateway). Indítsd újra az alkalmazást, majd próbáld újra a feladatot.",
    );
  });
});

describe("after a restart", () => {
  it("items left running by an earlier process are released as interrupted and the queued ones start", async () => {
    const auto = await createAutomation({ userId: "u1", name: "A", chatMode: "none", trigger: { kind: "manual" }, taskTemplate: { prompt: "p" } });
    const run = await createAutomationRun({ automationId: auto.id, status: "running" });
    const store = getCoworkerBackend();
    const left = (id: string, status: string, extra: object = {}): QueueItem =>
      ({ id, userId: "u1", workspaceId: "ws-a", source: "automation", prompt: id, priority: "normal", status, createdAt: `2026-01-01T00:00:0${id.length % 10}Z`, ...extra }) as QueueItem;
    await store.put(TASK_QUEUE, left("old-running", "running", { metadata: { automationId: auto.id, automationRunId: run.id } }));
    await store.put(TASK_QUEUE, left("old-waiting", "waiting_user"));
    await store.put(TASK_QUEUE, left("old-queued-1", "queued"));
    const p = controlledProcessor();
    const released = await releaseInterruptedQueueItems("u1");
    expect(released.map((i) => i.id)).toEqual(["old-running"]);
    expect(await getQueueItem("old-running")).toMatchObject({ status: "failed", error: INTERRUPTED_MESSAGE, progress: "Interrupted" });
    expect(await getQueueItem("old-waiting")).toMatchObject({ status: "waiting_user" });
    expect(await getAutomationRun(run.id)).toMatchObject({ status: "failed", error: INTERRUPTED_MESSAGE });
    await until(() => p.started.length === 1, "the kept item to start");
    expect(p.started[0].id).toBe("old-queued-1");
    // an item this process runs is never taken for an interrupted one
    expect(await releaseInterruptedQueueItems("u1")).toEqual([]);
    expect((await getQueueItem("old-queued-1"))!.status).toBe("running");
  });
});

describe("leases across machines", () => {
  const NOW = Date.parse("2026-06-01T12:00:00Z");
  const lease = (who: { machineId: string; processId: string }, expiresInMs: number): QueueLease => ({
    ...who,
    renewedAt: new Date(NOW - 10_000).toISOString(),
    expiresAt: new Date(NOW + expiresInMs).toISOString(),
  });
  const item = (id: string, status: string, held?: QueueLease): QueueItem =>
    ({ id, userId: "u1", workspaceId: `ws-${id}`, source: "automation", prompt: id, priority: "normal", status, createdAt: "2026-06-01T11:00:00Z", ...(held ? { lease: held } : {}) }) as QueueItem;

  it.each([
    { name: "a live run of another machine", item: item("x", "running", lease(MACHINE_A, 30_000)), abandoned: false },
    { name: "another machine's lease that ran out", item: item("x", "running", lease(MACHINE_A, -1)), abandoned: true },
    { name: "an earlier start of the program on this machine", item: item("x", "running", lease({ machineId: "machine-b", processId: "process-b1" }, 60_000)), abandoned: true },
    { name: "this very process", item: item("x", "running", lease(MACHINE_B, 60_000)), abandoned: false },
    { name: "a run written before leases", item: item("x", "running"), abandoned: true },
    { name: "an unreadable expiry", item: item("x", "running", { ...lease(MACHINE_A, 0), expiresAt: "soon" }), abandoned: true },
    { name: "an item waiting for the user", item: item("x", "waiting_user", lease(MACHINE_A, -1)), abandoned: false },
  ])("$name", ({ item: it_, abandoned }) => {
    expect(isAbandonedRun(it_, MACHINE_B, NOW)).toBe(abandoned);
  });

  it("a sign-in on a second machine leaves the first machine's live run running and releases the dead ones", async () => {
    const store = getCoworkerBackend();
    await store.put(TASK_QUEUE, item("live", "running", lease(MACHINE_A, 30_000)));
    await store.put(TASK_QUEUE, item("expired", "running", lease(MACHINE_A, -5_000)));
    await store.put(TASK_QUEUE, item("mine-before", "running", lease({ machineId: "machine-b", processId: "process-b1" }, 60_000)));
    controlledProcessor();
    const released = await releaseInterruptedQueueItems("u1", () => NOW);
    expect(released.map((i) => i.id).sort()).toEqual(["expired", "mine-before"]);
    const live = await getQueueItem("live");
    expect(live).toMatchObject({ status: "running", lease: lease(MACHINE_A, 30_000) });
    expect(live!.error).toBeUndefined();
    expect(await getQueueItem("expired")).toMatchObject({ status: "failed", error: INTERRUPTED_MESSAGE, progress: "Interrupted" });
    expect((await getQueueItem("expired"))!.lease).toBeUndefined();
    expect((await notifications()).map((n) => n.metadata?.queueItemId).sort()).toEqual(["expired", "mine-before"]);
  });

  it("a runner renews its lease while it works and gives it up when it ends", async () => {
    vi.useFakeTimers({ now: NOW, toFake: ["setInterval", "clearInterval", "Date"] });
    const p = controlledProcessor();
    const queued = await enqueue("long");
    await until(() => p.started.length === 1, "the start");
    const started = (await getQueueItem(queued.id))!;
    expect(started.lease).toEqual({ ...MACHINE_B, renewedAt: new Date(NOW).toISOString(), expiresAt: new Date(NOW + LEASE_MS).toISOString() });
    vi.advanceTimersByTime(HEARTBEAT_MS);
    await until(async () => (await getQueueItem(queued.id))!.lease?.renewedAt === new Date(NOW + HEARTBEAT_MS).toISOString(), "the renewal");
    expect((await getQueueItem(queued.id))!.lease!.expiresAt).toBe(new Date(NOW + HEARTBEAT_MS + LEASE_MS).toISOString());
    p.finish(queued.id, { summary: "done" });
    await until(async () => (await getQueueItem(queued.id))!.status === "completed", "the outcome");
    expect((await getQueueItem(queued.id))!.lease).toBeUndefined();
  });

  it("an item another machine starts between this pick's read and write is not started here", async () => {
    /** Another machine takes the item just before this process writes its own start. */
    class RacingBackend extends MemoryCoworkerBackend {
      raced = false;
      override async replaceIf<T extends RecordLike>(collection: string, expected: T | null, record: T): Promise<boolean> {
        if (!this.raced && collection === TASK_QUEUE && (record as unknown as QueueItem).status === "running") {
          this.raced = true;
          await super.put(collection, { ...(expected as unknown as QueueItem), status: "running", lease: lease(MACHINE_A, 60_000) });
        }
        return super.replaceIf(collection, expected, record);
      }
    }
    setCoworkerBackend(new RacingBackend());
    const p = controlledProcessor();
    await getCoworkerBackend().put(TASK_QUEUE, item("contested", "queued"));
    expect(await pickNextQueueItem({ userId: "u1" })).toBeNull();
    expect(p.started).toEqual([]);
    expect((await getQueueItem("contested"))!.lease).toEqual(lease(MACHINE_A, 60_000));
  });

  it("an outcome that lands after a release replaces the interrupted verdict", async () => {
    const p = controlledProcessor();
    const queued = await enqueue("slept");
    await until(() => p.started.length === 1, "the start");
    // another machine found the lease run out (this one was asleep) and released the item
    const current = (await getQueueItem(queued.id))!;
    await getCoworkerBackend().put(TASK_QUEUE, { ...current, status: "failed", error: INTERRUPTED_MESSAGE, progress: "Interrupted", lease: undefined });
    p.finish(queued.id, { summary: "done after all" });
    await until(async () => (await getQueueItem(queued.id))!.status === "completed", "the outcome");
    const done = (await getQueueItem(queued.id))!;
    expect(done).toMatchObject({ status: "completed", progress: "done after all" });
    expect(done.error).toBeUndefined();
  });
});

