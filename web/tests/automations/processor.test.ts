// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { NOTIFICATIONS, type Notification } from "../../src/agent/core/approvals";
import { getTaskRun, listTaskEvidence } from "../../src/agent/core/task-runs";
import { resetActiveTaskStates } from "../../src/agent/run/task-state";
import { resetRunServices } from "../../src/agent/run/services";
import { delta, startSignedInBackend, type SignedInBackend } from "../../src/agent/testing/local-backend";
import { installRecordingBridge, type RecordingBridge } from "../../src/agent/tools/testing/bridge";
import { answerAutomationRun, cancelAutomationRun, getAutomationRunSnapshot, resolveAutomationApproval } from "../../src/automations/processor/controls";
import { enqueueTask, getQueueItem, resetTaskQueue, TASK_QUEUE, type QueueItem } from "../../src/automations/queue/queue";
import { runAutomationNow } from "../../src/automations/start";
import { createAutomation, getAutomation, getAutomationRun, updateAutomationRun } from "../../src/automations/store";
import type { AutomationSafetyPolicy, CreateAutomationInput, VerificationCheck } from "../../src/automations/types";
import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend, type RecordLike } from "../../src/data/collections";
import { ensureAutomationQueueProcessor } from "../../src/automations/processor/install";
import { liveRunOfQueueItem } from "../../src/automations/processor/live-runs";
import { installAgentRuntime } from "../../src/frame/agent-runtime";
import { installStepEvidence } from "../../src/skills/step-evidence";
import { installWorkspaces } from "../../src/workspaces/install";

/** Keeps every stored version of each queue item, so passing progress texts can be read back. */
class RecordingBackend extends MemoryCoworkerBackend {
  readonly history: QueueItem[] = [];
  override async put<T extends RecordLike>(collection: string, record: T): Promise<void> {
    if (collection === TASK_QUEUE) this.history.push(structuredClone(record) as unknown as QueueItem);
    return super.put(collection, record);
  }
  override async replaceIf<T extends RecordLike>(collection: string, expected: T | null, record: T): Promise<boolean> {
    const stored = await super.replaceIf(collection, expected, record);
    if (stored && collection === TASK_QUEUE) this.history.push(structuredClone(record) as unknown as QueueItem);
    return stored;
  }
}

let local: SignedInBackend;
let bridge: RecordingBridge;
let store: RecordingBackend;
beforeAll(async () => {
  local = await startSignedInBackend();
  bridge = installRecordingBridge((name) => (name.includes("read") ? "Report body: total 42" : "ok"));
});
afterAll(async () => {
  bridge?.uninstall();
  await local?.stop();
  resetRunServices();
});
beforeEach(() => {
  local.signIn();
  (local.backend.model as { clear?: () => number }).clear?.();
  store = new RecordingBackend();
  setCoworkerBackend(store);
  resetActiveTaskStates();
  resetTaskQueue();
  installAgentRuntime();
  installWorkspaces();
  installStepEvidence();
});

const turn = (action: object) => ({ sse: [delta(JSON.stringify(action))] });
const read = (n: number) => turn({ action: "file.read", path: `/tmp/auto-core-${n}.txt` });
const write = () => turn({ action: "file.write", path: "/tmp/auto-core-total.txt", content: "Report body: total 42" });
const readBack = () => turn({ action: "file.read", path: "/tmp/auto-core-total.txt" });
const complete = (summary: string) => turn({ action: "task.complete", summary });

async function until<T>(check: () => Promise<T | undefined | null | false>, what: string): Promise<T> {
  // Bounded by time, not by a count of asks: a loaded machine answers each ask later. The bound stays
  // inside the case's own limit, so a stall fails here with the state it stalled in.
  for (const giveUp = Date.now() + 150_000; Date.now() < giveUp; ) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 10));
  }
  const items = await getCoworkerBackend().all<QueueItem>(TASK_QUEUE);
  const seen = items.map((i) => `${i.status} "${i.progress ?? ""}"${i.error ? ` (${i.error})` : ""}`).join("; ");
  throw new Error(`timed out waiting for ${what}; queue items: ${seen || "none"}; model answers still queued: ${local.backend.model.queued()}`);
}
const finalItem = (id: string) => until(async () => {
  const item = await getQueueItem(id);
  return item && ["completed", "failed", "cancelled"].includes(item.status) && item;
}, `item ${id} to end`);

const policy = (over: Partial<AutomationSafetyPolicy>): AutomationSafetyPolicy => ({ autonomyMode: "semi", externalWrite: "ask", externalSend: "ask", destructive: "ask_strong", processExec: "ask", ...over });
const automation = (over: Partial<CreateAutomationInput> = {}) =>
  createAutomation({ userId: "u1", name: "Report", chatMode: "none", trigger: { kind: "manual" }, autonomyMode: "full", taskTemplate: { prompt: "Write the weekly total into /tmp/auto-core-total.txt." }, ...over });
const start = async (over: Partial<CreateAutomationInput> = {}) => {
  const a = await automation(over);
  const ids = await runAutomationNow(a.id, { reason: "manual_run" });
  return { automation: a, runId: ids.automationRunId, itemId: ids.queueItemId! };
};

describe("the processor through the real agent loop", () => {
  it("completes a run whose checklist has evidence, recording it everywhere", async () => {
    local.backend.model.enqueue(write());
    local.backend.model.enqueue(readBack());
    local.backend.model.enqueue(complete("Read the report: total 42."));
    const { automation: a, runId, itemId } = await start();
    const item = await finalItem(itemId);
    expect(item).toMatchObject({ status: "completed", progress: "Read the report: total 42." });
    const run = await getAutomationRun(runId);
    expect(run).toMatchObject({ status: "completed", taskRunId: item.taskRunId });
    expect(await getTaskRun(item.taskRunId!)).toMatchObject({ sessionId: `automation:${runId}`, status: "completed" });
    expect(await getAutomation(a.id)).toMatchObject({ status: "active", metadata: { lastTaskRunId: item.taskRunId, lastQueueItemId: itemId } });
    // the loop ran on the Core tier
    expect((local.backend.model.requests()[0]!.body as { model: string }).model).toBe("anthropic/claude-sonnet-5");
    expect((await getAutomationRunSnapshot(runId)).live).toBeUndefined();
  });

  it("reads the task's kind from the goal, not from the run prompt's rules that name the browser", async () => {
    local.backend.model.enqueue(read(1));
    local.backend.model.enqueue(complete("This week's total is 42."));
    const { itemId } = await start({ taskTemplate: { prompt: "Summarise this week's numbers for the team." }, verificationChecklist: [] });
    const item = await finalItem(itemId);
    expect(item).toMatchObject({ status: "completed", progress: "This week's total is 42." });
  });

  it("the fourth tool call crosses maxToolCalls 3 and the run ends cancelled", async () => {
    for (let n = 1; n <= 6; n++) local.backend.model.enqueue(read(n));
    local.backend.model.enqueue(complete("never"));
    const { runId, itemId } = await start({ safetyPolicy: policy({ maxToolCalls: 3 }) });
    const item = await finalItem(itemId);
    expect(item).toMatchObject({ status: "cancelled", progress: "Cancelled" });
    expect(store.history.some((v) => v.id === itemId && v.progress === "Automation cancelled.")).toBe(true);
    expect(await getAutomationRun(runId)).toMatchObject({ status: "cancelled" });
    expect(await getTaskRun(item.taskRunId!)).toMatchObject({ status: "cancelled" });
    const calls = (await listTaskEvidence(item.taskRunId!)).filter((e) => e.kind === "tool_call");
    expect(calls.length).toBeGreaterThanOrEqual(4);
    expect(calls.slice(0, 3).every((e) => !e.content.includes("max_tool_calls_exceeded"))).toBe(true);
    expect(calls[3]!.content + (calls[3] as { error?: string }).error).toContain("max_tool_calls_exceeded:3");
  });

  it("the runtime limit stops a run that is still waiting for the model", async () => {
    // Answered by its own words, not from the queue: a request the stopped run had already sent may
    // arrive after this case and must not take a later case's turn.
    const marker = "Runtime-limited report:";
    const held = local.backend.model.answerAlways(marker, { sse: [delta('{"action":"file.read",'), delta('"path":"/tmp/x"}')], hold: true });
    try {
      const { runId, itemId } = await start({
        taskTemplate: { prompt: `${marker} write the weekly total into /tmp/auto-core-total.txt.` },
        safetyPolicy: policy({ maxRuntimeMinutes: 0.005 }),
      });
      const item = await finalItem(itemId);
      expect(item).toMatchObject({ status: "cancelled", progress: "Runtime limit reached." });
      expect(store.history.some((v) => v.id === itemId && v.progress === "Automation runtime limit reached.")).toBe(true);
      expect(await getAutomationRun(runId)).toMatchObject({ status: "cancelled" });
    } finally {
      held.release();
    }
  });

  const review: VerificationCheck[] = [{ id: "v-1", title: "Reviewed by a person", kind: "manual_review", required: true }];
  it.each([
    { answer: "ok", status: "completed", error: undefined },
    { answer: "yesterday", status: "failed", error: "Missing verification evidence for: Reviewed by a person" },
    { answer: "no", status: "failed", error: "Missing verification evidence for: Reviewed by a person" },
  ])("a manual review answered $answer ends $status", async ({ answer, status, error }) => {
    local.backend.model.enqueue(write());
    local.backend.model.enqueue(readBack());
    local.backend.model.enqueue(complete("Summary written."));
    const { runId, itemId } = await start({ verificationChecklist: review });
    const snapshot = await until(async () => {
      const s = await getAutomationRunSnapshot(runId);
      return s.live?.ask && s;
    }, "the verification question");
    expect(snapshot.live!.ask!.question).toBe("Missing verification evidence for: Reviewed by a person\nConfirm the result manually to complete this automation.");
    expect(snapshot.queueItem).toMatchObject({ status: "waiting_user", progress: "Missing verification evidence for: Reviewed by a person" });
    expect(snapshot.run!.status).toBe("waiting_user");
    expect(snapshot.taskRun).toMatchObject({ status: "needs_input" });
    const notes = await getCoworkerBackend().all<Notification>(NOTIFICATIONS);
    expect(notes.find((n) => n.kind === "approval_needed")).toMatchObject({ title: "Automation verification needed", metadata: { automationRunId: runId, queueItemId: itemId } });
    expect(resolveAutomationApproval(runId, "allow_once")).toBe(false);
    expect(answerAutomationRun(runId, answer)).toBe(true);
    const item = await finalItem(itemId);
    expect(item.status).toBe(status);
    expect(item.error).toBe(error);
    expect((await getTaskRun(item.taskRunId!))!.status).toBe(status);
    if (error) expect(await getAutomationRun(runId)).toMatchObject({ status: "failed", error });
  });

  it("stopping a run that waits for its verification answer cancels it", async () => {
    local.backend.model.enqueue(write());
    local.backend.model.enqueue(readBack());
    local.backend.model.enqueue(complete("Summary written."));
    const { runId, itemId } = await start({ verificationChecklist: review });
    await until(async () => (await getAutomationRunSnapshot(runId)).live?.ask, "the verification question");
    expect(await cancelAutomationRun(runId)).toBe(true);
    const item = await finalItem(itemId);
    expect(item).toMatchObject({ status: "cancelled" });
    expect(await getAutomationRun(runId)).toMatchObject({ status: "cancelled" });
    // a final run is left alone
    expect(await cancelAutomationRun(runId)).toBe(true);
    expect(await cancelAutomationRun("auto-run-unknown")).toBe(false);
  });

  it("a gateway item runs with the loop's own policy, no checklist, and completes with its summary", async () => {
    ensureAutomationQueueProcessor();
    local.backend.model.enqueue(write());
    local.backend.model.enqueue(readBack());
    local.backend.model.enqueue(complete("Wrote the total."));
    const item = await enqueueTask({ userId: "u1", source: "gateway", prompt: "Write the weekly total into /tmp/auto-core-total.txt." });
    const done = await finalItem(item.id);
    expect(done).toMatchObject({ status: "completed", progress: "Wrote the total." });
    expect(await getTaskRun(done.taskRunId!)).toMatchObject({ sessionId: `queue:${item.id}` });
    expect(liveRunOfQueueItem(item.id)).toBeUndefined();
  });

  it("a manual automation waits for its approval and goes on when it is given", async () => {
    local.backend.model.enqueue(write());
    local.backend.model.enqueue(readBack());
    local.backend.model.enqueue(complete("Wrote the total."));
    const { runId, itemId } = await start({ autonomyMode: "manual" });
    const asked: string[] = [];
    for (;;) {
      const snapshot = await until(async () => {
        const s = await getAutomationRunSnapshot(runId);
        return (s.live?.approval || s.queueItem?.status === "completed") && s;
      }, "an approval wait or the end");
      if (!snapshot.live?.approval) break;
      asked.push(snapshot.live.approval.action);
      expect(snapshot.queueItem).toMatchObject({ status: "waiting_approval", progress: `Approval needed: ${snapshot.live.approval.action}` });
      expect(snapshot.run!.status).toBe("waiting_approval");
      expect(answerAutomationRun(runId, "yes")).toBe(false);
      expect(resolveAutomationApproval(runId, "allow_once")).toBe(true);
      await until(async () => !(await getAutomationRunSnapshot(runId)).live?.approval, "the approval to clear");
    }
    expect(asked).toContain("file.write");
    expect(await getQueueItem(itemId)).toMatchObject({ status: "completed" });
  });

  it("a block in the automation's safety policy refuses the action in full autonomy", async () => {
    local.backend.model.enqueue(turn({ action: "file.delete", path: "/tmp/auto-core-old.txt" }));
    local.backend.model.enqueue(write());
    local.backend.model.enqueue(readBack());
    local.backend.model.enqueue(complete("Wrote the total."));
    const before = bridge.calls.length;
    const { itemId } = await start({ safetyPolicy: policy({ destructive: "block" }) });
    const item = await finalItem(itemId);
    expect(item.status).toBe("completed");
    expect(bridge.calls.slice(before).filter((c) => c.name.includes("delete"))).toEqual([]);
    const evidence = await listTaskEvidence(item.taskRunId!);
    expect(evidence.some((e) => e.tool === "file.delete" && e.success === false)).toBe(true);
  });

  it("a stored run that is not live is cancelled with its queue item", async () => {
    const a = await automation();
    const { createAutomationRun } = await import("../../src/automations/store");
    const run = await createAutomationRun({ automationId: a.id, status: "waiting_user" });
    await getCoworkerBackend().put(TASK_QUEUE, { id: "queue-left", userId: "u1", source: "automation", prompt: "p", priority: "normal", status: "waiting_user", createdAt: "2026-01-01T00:00:00Z" });
    await updateAutomationRun(run.id, { queueItemId: "queue-left" });
    expect((await getAutomationRunSnapshot(run.id)).live).toBeUndefined();
    expect(answerAutomationRun(run.id, "yes")).toBe(false);
    expect(await cancelAutomationRun(run.id)).toBe(true);
    expect(await getAutomationRun(run.id)).toMatchObject({ status: "cancelled" });
    expect(await getQueueItem("queue-left")).toMatchObject({ status: "cancelled", progress: "Cancelled" });
  });
});
