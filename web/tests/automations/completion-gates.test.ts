// @vitest-environment node
// The same request run from the chat and as an automation loads the same skills and meets the same
// completion checks, through the real agent loop and the real queue processor.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { runOperatorTask, type OperatorCallbacks } from "../../src/agent/loop/operator-loop";
import { policyForAutonomy } from "../../src/agent/core/risk";
import { getActiveTaskState, resetActiveTaskStates, type ActiveTaskState } from "../../src/agent/run/task-state";
import { resetRunServices } from "../../src/agent/run/services";
import { delta, startSignedInBackend, type SignedInBackend } from "../../src/agent/testing/local-backend";
import { installRecordingBridge, type RecordingBridge } from "../../src/agent/tools/testing/bridge";
import { getQueueItem, resetTaskQueue } from "../../src/automations/queue/queue";
import { runAutomationNow } from "../../src/automations/start";
import { createAutomation } from "../../src/automations/store";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { installAgentRuntime } from "../../src/frame/agent-runtime";
import { installStepEvidence } from "../../src/skills/step-evidence";
import { installWorkspaces } from "../../src/workspaces/install";

const PDF = "/tmp/gates-report.pdf";
const answers: Record<string, unknown> = {
  artifact_render_pdf: { path: PDF, kind: "pdf" },
  artifact_verify: { path: PDF, exists: true, readable: true },
  artifact_design_lint: { path: PDF, status: "pass" },
};

let local: SignedInBackend;
let bridge: RecordingBridge;
beforeAll(async () => {
  local = await startSignedInBackend();
  bridge = installRecordingBridge((name) => JSON.stringify(answers[name] ?? "Report body: total 42"));
});
afterAll(async () => {
  bridge?.uninstall();
  await local?.stop();
  resetRunServices();
});
beforeEach(() => {
  local.signIn();
  (local.backend.model as { clear?: () => number }).clear?.();
  setCoworkerBackend(new MemoryCoworkerBackend());
  resetActiveTaskStates();
  resetTaskQueue();
  installAgentRuntime();
  installWorkspaces();
  installStepEvidence();
});

const turn = (action: object) => ({ sse: [delta(JSON.stringify(action))] });
// Renders and verifies, claims completion before the quality gate, then lints and completes again.
const script = [
  { action: "artifact.render_pdf", title: "Weekly sales", model: { title: "Weekly sales", sections: [{ heading: "Total", body: "42" }] } },
  { action: "artifact.verify", path: PDF },
  { action: "task.complete", summary: "The PDF is ready." },
  { action: "artifact.design_lint", path: PDF },
  { action: "task.complete", summary: "The PDF is ready." },
];

async function until<T>(check: () => Promise<T | undefined | null | false>, what: string): Promise<T> {
  // A bound for a hang only; each pass waits for the state it needs.
  for (const giveUp = Date.now() + 150_000; Date.now() < giveUp; ) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`timed out waiting for ${what}; model answers still queued: ${local.backend.model.queued()}`);
}

/** What the checks demanded of a run: the skills it had to load, the skills it loaded, the rejections. */
function gates(state: ActiveTaskState | undefined) {
  return {
    mandatory: state?.mandatorySkills ?? [],
    loaded: (state?.activeSkills ?? []).map((s) => s.name),
    rejected: (state?.failedAttempts ?? []).filter((f) => f.step === "task.complete").map((f) => f.reason),
  };
}

async function viaChat(request: string) {
  for (const action of script) local.backend.model.enqueue(turn(action));
  let ended = "";
  const callbacks: OperatorCallbacks = {
    onStatus: () => undefined,
    onStep: () => undefined,
    onAskUser: async () => "",
    onComplete: (summary) => (ended = `complete: ${summary}`),
    onError: (message) => (ended = `error: ${message}`),
  };
  // The options the chat page's agent turn gives the loop.
  await runOperatorTask(request, "anthropic/claude-sonnet-5", "u1", callbacks, { aborted: false, steerMessage: null }, { sessionId: "chat-gates", autonomyMode: "full", policy: policyForAutonomy("full") });
  return { ended, ...gates(getActiveTaskState("chat-gates")) };
}

async function viaAutomation(request: string) {
  for (const action of script) local.backend.model.enqueue(turn(action));
  const automation = await createAutomation({
    userId: "u1",
    name: "Weekly sales",
    chatMode: "none",
    trigger: { kind: "manual" },
    autonomyMode: "full",
    prompt: request,
    taskTemplate: { prompt: request },
    steps: [{ id: "s1", order: 0, title: "Build the document", instruction: request, required: true, referencedContext: [] }],
    verificationChecklist: [],
  });
  const { automationRunId, queueItemId } = await runAutomationNow(automation.id, { reason: "manual_run" });
  const item = await until(async () => {
    const found = await getQueueItem(queueItemId!);
    return found && ["completed", "failed", "cancelled"].includes(found.status) && found;
  }, "the automation run to end");
  return { ended: item.status === "completed" ? `complete: ${item.progress}` : `${item.status}: ${item.error ?? item.progress}`, ...gates(getActiveTaskState(`automation:${automationRunId}`)) };
}

describe("one set of completion checks for the same deliverable", () => {
  it.each([
    { name: "a PDF of figures", request: "Create a PDF of last week's sales figures." },
    { name: "a PDF asked for in Hungarian", request: "Készíts PDF-et a heti eladásokról." },
    { name: "a PDF asked for without a verb", request: "Weekly sales figures as a PDF." },
  ])("$name: chat and automation demand the same gates, the design lint among them", async ({ request }) => {
    const chat = await viaChat(request);
    resetActiveTaskStates();
    const automation = await viaAutomation(request);
    expect(chat.rejected).toEqual([expect.stringContaining("no passing artifact.design_lint quality gate")]);
    expect(chat.ended).toBe("complete: The PDF is ready.");
    expect(automation).toEqual(chat);
  }, 300_000);
});
