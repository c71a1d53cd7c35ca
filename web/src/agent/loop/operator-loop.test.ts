// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { delta, startSignedInBackend, type SignedInBackend } from "../testing/local-backend";
import { installRecordingBridge } from "../tools/testing/bridge";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../data/collections";
import { resetActiveTaskStates } from "../run/task-state";
import { runOperatorTask, type OperatorCallbacks, type RunControl } from "./operator-loop";
import type { AgentStep } from "../core/types";

const MODEL = "anthropic/claude-sonnet-5";
let local: SignedInBackend;

beforeAll(async () => {
  local = await startSignedInBackend();
});
afterAll(async () => {
  await local?.stop();
});
beforeEach(() => {
  local.signIn();
  setCoworkerBackend(new MemoryCoworkerBackend());
  resetActiveTaskStates();
});

function harness(answers: string[] = []) {
  const out = { steps: [] as AgentStep[], complete: [] as string[], errors: [] as string[], statuses: [] as string[] };
  const callbacks: OperatorCallbacks = {
    onStatus: (s) => out.statuses.push(s),
    onStep: (s) => out.steps.push(s),
    onAskUser: async () => answers.shift() ?? "no",
    onComplete: (t) => out.complete.push(t),
    onError: (m) => out.errors.push(m),
  };
  return { out, callbacks };
}

const turn = (action: object) => ({ sse: [delta(JSON.stringify(action))] });
const userMessages = () => {
  const reqs = local.backend.model.requests();
  const last = reqs[reqs.length - 1].body as { messages: { role: string; content: unknown }[] };
  return last.messages.filter((m) => m.role === "user").map((m) => String(m.content));
};

describe("runOperatorTask", () => {
  it("write, read back and complete", async () => {
    const bridge = installRecordingBridge((name) => (name === "read_file" || name.includes("read") ? "a,b\n1,2" : "ok"));
    try {
      local.backend.model.enqueue(turn({ action: "file.write", path: "/tmp/x.txt", content: "a,b\n1,2" }));
      local.backend.model.enqueue(turn({ action: "file.read", path: "/tmp/x.txt" }));
      local.backend.model.enqueue(turn({ action: "task.complete", summary: "Wrote /tmp/x.txt and read it back." }));
      const { out, callbacks } = harness();
      await runOperatorTask("Say hello", MODEL, "u1", callbacks, null, { autonomyMode: "full" });
      expect(out.errors).toEqual([]);
      expect(out.complete).toEqual(["Wrote /tmp/x.txt and read it back."]);
      const types = out.steps.map((s) => s.type);
      for (const t of ["tool_call", "tool_result", "verification", "complete"]) expect(types).toContain(t);
      expect(userMessages().some((m) => m.startsWith("Action result: "))).toBe(true);
    } finally {
      bridge.uninstall();
    }
  });

  it("unparseable turns end after 40", async () => {
    for (let i = 0; i < 40; i++) local.backend.model.enqueue({ sse: [delta("no json here")] });
    const { out, callbacks } = harness();
    await runOperatorTask("Do something", MODEL, "u1", callbacks, null, {});
    expect(out.errors).toEqual(["Reached maximum iterations (40)"]);
    expect(out.complete).toEqual([]);
  });

  it("a stop during the model call ends with Leállítva. and runs nothing", async () => {
    const bridge = installRecordingBridge(() => "ok");
    try {
      const control: RunControl = { aborted: false, steerMessage: null };
      const handle = local.backend.model.enqueue({ sse: [delta('{"action":"file.write","path":"/tmp/y","content":"x"}')], hold: true });
      const { out, callbacks } = harness();
      const run = runOperatorTask("Write a file", MODEL, "u1", callbacks, control, { autonomyMode: "full" });
      setTimeout(() => {
        control.aborted = true;
        setTimeout(() => handle.release(), 200);
      }, 300);
      await run;
      expect(out.complete).toEqual(["Leállítva."]);
      expect(out.errors).toEqual([]);
      expect(bridge.calls.filter((c) => c.name.includes("write"))).toEqual([]);
    } finally {
      bridge.uninstall();
    }
  });

  it("a steer appears once; a denied semi file.delete gives the rejection text", async () => {
    const bridge = installRecordingBridge(() => "ok");
    try {
      const control: RunControl = { aborted: false, steerMessage: "use the other folder" };
      local.backend.model.enqueue(turn({ action: "file.delete", path: "/tmp/z" }));
      for (let i = 0; i < 39; i++) local.backend.model.enqueue({ sse: [delta("nothing")] });
      const { out, callbacks } = harness(["no"]);
      await runOperatorTask("Clean up", MODEL, "u1", callbacks, control, { autonomyMode: "semi" });
      expect(control.steerMessage).toBeNull();
      const msgs = userMessages();
      expect(msgs.filter((m) => m.startsWith("USER STEERING (mid-task): use the other folder"))).toHaveLength(1);
      expect(msgs).toContain('I rejected the proposed "file.delete" action. Do not retry it; choose a safer alternative for the SAME task, or ask me what to do instead.');
      expect(out.steps.some((s) => s.type === "approval" && s.error === "approval_denied")).toBe(true);
    } finally {
      bridge.uninstall();
    }
  });

  it("an approved approval.request reaches the model as approval; a rejected completion is reported", async () => {
    local.backend.model.enqueue(turn({ action: "approval.request", reason: "Send the report?", proposed_action: { action: "email.send", to: "a@b.c" } }));
    local.backend.model.enqueue(turn({ action: "task.complete", summary: "done" }));
    for (let i = 0; i < 38; i++) local.backend.model.enqueue({ sse: [delta("nothing")] });
    const { out, callbacks } = harness(["yes"]);
    await runOperatorTask("Create a spreadsheet file report.xlsx with sales", MODEL, "u1", callbacks, null, { autonomyMode: "semi" });
    const msgs = userMessages();
    expect(msgs.some((m) => m.startsWith("Action result: User approved: Send the report?"))).toBe(true);
    expect(msgs.some((m) => m.startsWith("Completion rejected:"))).toBe(true);
    expect(out.errors).toEqual(["Reached maximum iterations (40)"]);
  });
});
