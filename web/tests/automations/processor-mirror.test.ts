// The processor's mirror into the linked chat and its setup runs, with a stand-in agent loop that reports
// what a run did; the real loop is exercised in processor.test.ts.
import { beforeEach, describe, expect, it, vi } from "vitest";

import { addTaskEvidence, createTaskRun } from "../../src/agent/core/task-runs";
import type { OperatorCallbacks, OperatorRunOptions } from "../../src/agent/loop/operator-loop";

const script = vi.hoisted(() => ({
  run: async (_callbacks: OperatorCallbacks, _options: OperatorRunOptions, _userId: string): Promise<void> => undefined,
  seen: [] as { prompt: string; model: string; options: OperatorRunOptions }[],
}));
vi.mock("../../src/agent/loop/operator-loop", () => ({
  runOperatorTask: async (prompt: string, model: string, userId: string, callbacks: OperatorCallbacks, _control: unknown, options: OperatorRunOptions) => {
    script.seen.push({ prompt, model, options });
    await script.run(callbacks, options, userId);
  },
}));

import { cancelAutomationRun, resolveAutomationApproval } from "../../src/automations/processor/controls";
import { liveRunOfAutomationRun } from "../../src/automations/processor/live-runs";
import { getQueueItem, resetTaskQueue, TASK_QUEUE } from "../../src/automations/queue/queue";
import { runAutomationNow, runAutomationSetup } from "../../src/automations/start";
import { createAutomation, getAutomation, getAutomationRun } from "../../src/automations/store";
import { AUTOMATION_RUNS, type CreateAutomationInput } from "../../src/automations/types";
import { listMessages } from "../../src/data/chats";
import { MemoryCoworkerBackend, setCoworkerBackend, type RecordLike } from "../../src/data/collections";
import { freshDatabasePerTest } from "../data/fresh-database";

freshDatabasePerTest("apmi");
beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  resetTaskQueue();
  script.seen.length = 0;
});

/** A loop that opens its task run under the session key, records evidence and ends as told. */
function loopThat(end: { complete?: string; error?: string }, evidence: { tool: string; content: string }[] = []) {
  return async (callbacks: OperatorCallbacks, options: OperatorRunOptions, userId: string) => {
    const run = await createTaskRun({ userId, sessionId: options.sessionId!, originalPrompt: "p", modelId: "m", autonomyMode: "semi" });
    callbacks.onStatus("planning");
    for (const item of evidence) {
      callbacks.onStep({ id: `c-${item.tool}`, type: "tool_call", tool: item.tool, timestamp: "t" });
      await addTaskEvidence({ taskRunId: run.id, userId, kind: "tool_result", title: item.tool, content: item.content, tool: item.tool, success: true });
      callbacks.onStep({ id: `r-${item.tool}`, type: "tool_result", tool: item.tool, output: item.content, timestamp: "t" });
    }
    if (end.error) callbacks.onError(end.error);
    else callbacks.onComplete(end.complete ?? "");
  };
}

async function until<T>(check: () => Promise<T | null | undefined | false>, what: string): Promise<T> {
  // Bounded by time, not by a count of asks: a loaded machine answers each ask later.
  for (const giveUp = Date.now() + 60_000; Date.now() < giveUp; ) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}
const ended = (id: string) => until(async () => {
  const item = await getQueueItem(id);
  return item && ["completed", "failed", "cancelled"].includes(item.status) && item;
}, "the item to end");
const make = (over: Partial<CreateAutomationInput> = {}) =>
  createAutomation({ userId: "u1", name: "Digest", autonomyMode: "full", trigger: { kind: "manual" }, taskTemplate: { prompt: "Write the digest." }, ...over });

describe("the linked chat of a run", () => {
  it("gets the start message, the steps and the completed answer", async () => {
    script.run = loopThat({ complete: "Digest written." }, [{ tool: "file.read", content: "digest body" }]);
    const a = await make();
    const { automationRunId, queueItemId } = await runAutomationNow(a.id, { reason: "manual_run" });
    await ended(queueItemId!);
    expect(script.seen[0]).toMatchObject({ model: "anthropic/claude-sonnet-5", options: { sessionId: `automation:${automationRunId}`, autonomyMode: "semi", restrictions: { external_write: "ask", destructive: "ask" } } });
    // the stored "full" of the automation is not the run's mode: without settings the user's mode is the default
    expect(script.seen[0].options.policy).toBeUndefined();
    const run = await getAutomationRun(automationRunId);
    expect(run).toMatchObject({ status: "completed", chatSessionId: a.linkedChatSessionId });
    const [start, agent] = await listMessages(a.linkedChatSessionId!);
    expect(start.content).toBe("**Automation started: Digest**\nTrigger: run now (manual)");
    expect(agent).toMatchObject({ id: run!.chatMessageId, content: "Digest written.", agent_status: "complete" });
    expect(JSON.parse(agent.agent_steps_json as string).map((s: { tool: string }) => s.tool)).toEqual(["file.read", "file.read"]);
  });

  it("gets the failure when the loop fails, and the run, item and automation read failed", async () => {
    script.run = loopThat({ error: "The model gave up." });
    const a = await make();
    const { automationRunId, queueItemId } = await runAutomationNow(a.id, { reason: "manual_run" });
    expect(await ended(queueItemId!)).toMatchObject({ status: "failed", error: "The model gave up." });
    expect(await getAutomationRun(automationRunId)).toMatchObject({ status: "failed", error: "The model gave up." });
    expect(await getAutomation(a.id)).toMatchObject({ status: "error", metadata: { lastError: "The model gave up." } });
    const agent = (await listMessages(a.linkedChatSessionId!))[1];
    expect(agent).toMatchObject({ content: "Automation failed: The model gave up.", agent_status: "error" });
  });
});

/** A store whose queue writes can be held, as a slow or loaded store holds them; it keeps each new progress it was given. */
class HeldQueueWrites extends MemoryCoworkerBackend {
  progress: string[] = [];
  held: Promise<void> | null = null;
  override async replaceIf<T extends RecordLike>(collection: string, expected: T | null, record: T): Promise<boolean> {
    const progress = (record as { progress?: unknown }).progress;
    if (collection === TASK_QUEUE && typeof progress === "string" && progress !== (expected as { progress?: unknown } | null)?.progress) {
      this.progress.push(progress);
      await this.held;
    }
    return super.replaceIf(collection, expected, record);
  }
}

describe("a run on a slow store", () => {
  it("steps reported while a write waits are one write of the newest steps, so the approval is not held back by one write per step", async () => {
    const store = new HeldQueueWrites();
    setCoworkerBackend(store);
    let release = () => undefined as void;
    let reported = false;
    let decided = "";
    script.run = async (callbacks, options, userId) => {
      const run = await createTaskRun({ userId, sessionId: options.sessionId!, originalPrompt: "p", modelId: "m", autonomyMode: "manual" });
      store.held = new Promise<void>((resume) => (release = resume));
      callbacks.onStatus("executing");
      for (let i = 0; i < 30; i++) {
        callbacks.onStep({ id: `call-${i}`, type: "tool_call", tool: `tool.n${i}`, timestamp: "t" });
        await new Promise((r) => setTimeout(r, 1));
      }
      reported = true;
      decided = (await callbacks.onApproval!({ action: "file.write", risk: "external_write", reason: "writes a file", argsSummary: "" })).decision;
      await addTaskEvidence({ taskRunId: run.id, userId, kind: "tool_result", title: "file.read", content: "written", tool: "file.read", success: true });
      callbacks.onComplete("Written.");
    };
    const a = await make();
    const { automationRunId, queueItemId } = await runAutomationNow(a.id, { reason: "manual_run" });
    await until(async () => reported, "the steps");
    const before = store.progress.indexOf("Executing");
    expect(before).toBeGreaterThan(0);
    store.held = null;
    release();
    await until(async () => liveRunOfAutomationRun(automationRunId)?.approval, "the approval");
    // The held "Executing", then a single write for all thirty steps, then the approval.
    expect(store.progress.slice(before)).toEqual(["Executing", "Calling tool.n29", "Approval needed: file.write"]);
    expect(resolveAutomationApproval(automationRunId, "allow_once")).toBe(true);
    expect(await ended(queueItemId!)).toMatchObject({ status: "completed" });
    expect(decided).toBe("allow_once");
    const agent = (await listMessages(a.linkedChatSessionId!))[1];
    expect(JSON.parse(agent.agent_steps_json as string).map((s: { tool: string }) => s.tool)).toEqual(Array.from({ length: 30 }, (_, i) => `tool.n${i}`));
  });
});

describe("a stopped run", () => {
  it("asks nothing more: the stored run stays cancelled and its chat says so instead of asking", async () => {
    const statuses: string[] = [];
    class Recording extends MemoryCoworkerBackend {
      override async put<T extends RecordLike>(collection: string, record: T): Promise<void> {
        if (collection === AUTOMATION_RUNS) statuses.push((record as { status?: string }).status ?? "");
        return super.put(collection, record);
      }
    }
    setCoworkerBackend(new Recording());
    const asked: string[] = [];
    script.run = async (callbacks, options, userId) => {
      await createTaskRun({ userId, sessionId: options.sessionId!, originalPrompt: "p", modelId: "m", autonomyMode: "manual" });
      // The loop asks again after the stop's denial, as it does for a denied skill load.
      for (const action of ["skill.run", "skill.run"]) asked.push((await callbacks.onApproval!({ action, risk: "read_only", reason: "loads a skill", argsSummary: "" })).decision);
      asked.push(await callbacks.onAskUser("Which folder?"));
      callbacks.onComplete("");
    };
    const a = await make();
    const { automationRunId, queueItemId } = await runAutomationNow(a.id, { reason: "manual_run" });
    await until(async () => liveRunOfAutomationRun(automationRunId)?.approval, "the approval");
    expect((await listMessages(a.linkedChatSessionId!))[1].agent_ask_question).toMatch(/\S/);
    expect(await cancelAutomationRun(automationRunId)).toBe(true);
    await until(async () => !liveRunOfAutomationRun(automationRunId), "the processor to end");
    expect(await ended(queueItemId!)).toMatchObject({ status: "cancelled" });
    expect(asked).toEqual(["deny", "deny", "Stopped by user."]);
    expect(statuses.slice(statuses.indexOf("cancelled"))).not.toContain("waiting_approval");
    expect(statuses.slice(statuses.indexOf("cancelled"))).not.toContain("waiting_user");
    expect(await getAutomationRun(automationRunId)).toMatchObject({ status: "cancelled" });
    expect((await listMessages(a.linkedChatSessionId!))[1]).toMatchObject({ content: "Automation cancelled.", agent_status: "complete", agent_ask_question: "" });
  });
});

describe("a setup run", () => {
  const setupPlan = {
    status: "pending" as const,
    bindingSpecs: [{ key: "ledger", label: "Ledger sheet", kind: "google_sheet" as const, description: "" }],
    verificationChecklist: [{ id: "v1", title: "Ledger read back", kind: "sheet_values_match", required: true }],
  };

  // The address is long enough for the evidence redaction to mask it in the stored evidence.
  it("binds what its evidence produced and leaves the plan ready", async () => {
    script.run = loopThat({ complete: "Ledger ready." }, [{ tool: "connection.call", content: "Created https://docs.google.com/spreadsheets/d/LEDGER1/edit" }]);
    const a = await make({ chatMode: "none", setupPlan });
    const started = await runAutomationSetup(a.id);
    await ended(started.queueItemId!);
    const plan = (await getAutomation(a.id))!.setupPlan!;
    expect(plan).toMatchObject({ status: "ready", lastRunId: started.automationRunId, bindings: [{ key: "ledger", url: "https://docs.google.com/spreadsheets/d/LEDGER1/edit" }] });
    // the setup ran under the forced setup policy
    expect(script.seen[0].options.restrictions).toMatchObject({ external_write: "auto", external_send: "ask", destructive: "ask" });
    // and a regular run may start now, with the binding in its prompt
    script.run = loopThat({ complete: "done" }, [{ tool: "file.read", content: "x" }]);
    const next = await runAutomationNow(a.id, { reason: "manual_run" });
    await ended(next.queueItemId!);
    expect(script.seen[1].prompt).toContain("Provisioned infrastructure:\n- ledger (google_sheet) Ledger sheet -> https://docs.google.com/spreadsheets/d/LEDGER1/edit");
  });

  it("fails the plan when a required binding is missing", async () => {
    script.run = loopThat({ complete: "Done." }, [{ tool: "connection.call", content: "no address here" }]);
    const a = await make({ chatMode: "none", setupPlan });
    const started = await runAutomationSetup(a.id);
    const item = await ended(started.queueItemId!);
    expect(item).toMatchObject({ status: "failed", error: "Setup did not produce required binding(s): Ledger sheet" });
    expect((await getAutomation(a.id))!.setupPlan).toMatchObject({ status: "failed", error: "Setup did not produce required binding(s): Ledger sheet" });
    await expect(runAutomationNow(a.id, { reason: "manual_run" })).rejects.toThrow("Automation setup is not ready (failed).");
  });
});
