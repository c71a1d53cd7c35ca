// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { delta, startSignedInBackend, type SignedInBackend } from "../../src/agent/testing/local-backend";
import { installRecordingBridge } from "../../src/agent/tools/testing/bridge";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { resetActiveTaskStates } from "../../src/agent/run/task-state";
import { resetRunServices } from "../../src/agent/run/services";
import { runOperatorTask, type OperatorCallbacks } from "../../src/agent/loop/operator-loop";
import { installAgentRuntime } from "../../src/frame/agent-runtime";
import { installSkillRouting } from "../../src/skills/routing-install";
import { getWorkflowRuntime } from "../../src/workflows/runtime";
import { installWorkflows } from "../../src/workflows/install";
import { installWorkspaces } from "../../src/workspaces/install";

const MODEL = "anthropic/claude-sonnet-5";
let local: SignedInBackend;

beforeAll(async () => {
  local = await startSignedInBackend();
});
afterAll(async () => {
  await local?.stop();
  resetRunServices();
});
beforeEach(() => {
  local.signIn();
  setCoworkerBackend(new MemoryCoworkerBackend());
  resetActiveTaskStates();
  installAgentRuntime();
  installWorkspaces();
  installSkillRouting();
  installWorkflows();
});

function harness(answers: string[] = []) {
  const out = { complete: [] as string[], errors: [] as string[], questions: [] as string[] };
  const callbacks: OperatorCallbacks = {
    onStatus: () => undefined,
    onStep: () => undefined,
    onAskUser: async (q) => {
      out.questions.push(q);
      return answers.shift() ?? "no";
    },
    onComplete: (t) => out.complete.push(t),
    onError: (m) => out.errors.push(m),
  };
  return { out, callbacks };
}

const turn = (action: object) => ({ sse: [delta(JSON.stringify(action))] });
const systemPrompt = () => {
  const first = local.backend.model.requests()[0]!.body as { messages: { role: string; content: unknown }[] };
  return first.messages.filter((m) => m.role === "system").map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content))).join("\n");
};
const newest = () => getWorkflowRuntime().list()[0]!;

describe("an agent run with a workflow", () => {
  it("carries the workspace, role, skill and workflow blocks and finishes the workflow it started", async () => {
    // Paths resolve to themselves: a path whose check cannot be made would ask.
    const bridge = installRecordingBridge((name, args) =>
      name === "fs_resolve_paths" ? (args.paths as string[]).map((p) => (p === "~" ? "/home/u1" : p)) : name.includes("read") ? "# Weekly report\nvisits 120" : "ok",
    );
    try {
      local.backend.model.enqueue(turn({ action: "workflow.start", workflow: "weekly-marketing-report", input: { week: 7 } }));
      local.backend.model.enqueue(turn({ action: "file.write", path: "/tmp/report.txt", content: "# Weekly report\nvisits 120" }));
      local.backend.model.enqueue(turn({ action: "file.read", path: "/tmp/report.txt" }));
      local.backend.model.enqueue(turn({ action: "task.complete", summary: "Wrote /tmp/report.txt and read it back." }));
      // The routed skills do not list workflow.start, so the start asks once.
      const { out, callbacks } = harness(["yes"]);
      await runOperatorTask("Write the marketing report into the tmp folder", MODEL, "u1", callbacks, null, {
        autonomyMode: "full",
        roleId: "marketing-strategist",
        workflowTemplateId: "weekly-marketing-report",
      });
      expect(out.errors).toEqual([]);
      expect(out.complete).toEqual(["Wrote /tmp/report.txt and read it back."]);
      const prompt = systemPrompt();
      for (const heading of ["## Workspace context\nName: Personal (personal)", "## Active role: Marketing Strategist", "## Relevant skills", "## Workflow: Weekly marketing report"])
        expect(prompt).toContain(heading);
      expect(newest()).toMatchObject({
        name: "weekly-marketing-report",
        ownerSessionId: "session",
        status: "finished",
        stateJson: { input: { week: 7 }, steps: [{ tool: "file.write", success: true, step: "s3" }, { tool: "file.read", success: true }] },
      });
    } finally {
      bridge.uninstall();
    }
  });

  it("the QA verifier asks before a write even in full autonomy, and a run that fails fails its workflow", async () => {
    const bridge = installRecordingBridge(() => "ok");
    try {
      local.backend.model.enqueue(turn({ action: "workflow.start", workflow: "check", input: {} }));
      local.backend.model.enqueue(turn({ action: "file.write", path: "/tmp/qa.txt", content: "x" }));
      for (let i = 0; i < 38; i++) local.backend.model.enqueue({ sse: [delta("nothing")] });
      // In manual mode the start asks too: allow it, then refuse the write.
      const { out, callbacks } = harness(["yes", "no"]);
      await runOperatorTask("Check the output", MODEL, "u1", callbacks, null, { autonomyMode: "full", roleId: "qa-verifier" });
      expect(out.questions.some((q) => q.startsWith("Approval needed for file.write"))).toBe(true);
      expect(bridge.calls.filter((c) => c.name.includes("write"))).toEqual([]);
      expect(out.errors).toEqual(["Reached maximum iterations (40)"]);
      expect(newest()).toMatchObject({ name: "check", status: "failed" });
    } finally {
      bridge.uninstall();
    }
  });
});
