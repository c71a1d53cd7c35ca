// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { delta, startSignedInBackend, type SignedInBackend } from "../testing/local-backend";
import { installRecordingBridge } from "../tools/testing/bridge";
import { MemoryCoworkerBackend, setCoworkerBackend, type RecordLike } from "../../data/collections";
import { resetActiveTaskStates } from "../run/task-state";
import { runOperatorTask, type OperatorCallbacks, type RunControl } from "./operator-loop";
import type { AgentStep } from "../core/types";
import { listTaskRuns, TASK_RUNS } from "../core/task-runs";
import { manualBlockerPrompt } from "../completion/blockers";
import type { ApprovalDecision } from "../core/approvals";

const MODEL = "anthropic/claude-sonnet-5";
let local: SignedInBackend;

beforeAll(async () => {
  local = await startSignedInBackend();
});
afterAll(async () => {
  await local?.stop();
});
beforeEach(() => {
  // A case that ends early leaves answers queued; they must not become the next case's turns.
  local.backend.model.clear();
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

const finalRun = async () => {
  const runs = await listTaskRuns({ userId: "u1" });
  expect(runs).toHaveLength(1);
  return runs[0];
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
      const overlays = bridge.calls
        .filter((c) => c.name === "plugin:event|emit" && c.args.event === "agent-overlay-update")
        .map((c) => c.args.payload as { active: boolean; status?: string; steps?: AgentStep[] });
      expect(overlays[0]).toMatchObject({ active: true, status: "planning", task: "Say hello" });
      const last = overlays[overlays.length - 1];
      expect(last).toMatchObject({ active: false, status: "complete" });
      expect(last.steps?.map((s) => s.id)).toEqual(out.steps.map((s) => s.id));
      // Every action's result is broadcast as soon as it is recorded.
      for (const result of out.steps.filter((s) => s.type === "tool_result" && s.tool?.startsWith("file.")))
        expect(overlays.some((o) => o.status === "executing" && o.steps?.[o.steps.length - 1]?.id === result.id)).toBe(true);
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
    expect(await finalRun()).toMatchObject({ status: "failed", error: "Reached maximum iterations (40)" });
  });

  it("a stop during the model call ends with Leállítva. and runs nothing", async () => {
    const bridge = installRecordingBridge(() => "ok");
    try {
      const control: RunControl = { aborted: false, steerMessage: null };
      const handle = local.backend.model.enqueue({ sse: [delta('{"action":"file.write","path":"/tmp/y","content":"x"}')], hold: true });
      const { out, callbacks } = harness();
      const run = runOperatorTask("Write a file", MODEL, "u1", callbacks, control, { autonomyMode: "full" });
      // The stop comes while the model call is open: once the request has taken the held answer.
      while (local.backend.model.queued() > 0) await new Promise((r) => setTimeout(r, 10));
      control.aborted = true;
      setTimeout(() => handle.release(), 200);
      await run;
      expect(out.complete).toEqual(["Leállítva."]);
      expect(out.errors).toEqual([]);
      expect((await finalRun()).status).toBe("cancelled");
      expect(bridge.calls.filter((c) => c.name.includes("write"))).toEqual([]);
    } finally {
      bridge.uninstall();
    }
  });

  it("a run stopped while it prepares asks the model nothing", async () => {
    const control: RunControl = { aborted: true, steerMessage: null };
    const before = local.backend.model.requests().length;
    const { out, callbacks } = harness();
    await runOperatorTask("Write a report about the weather", "openai/gpt-4.1-mini", "u1", callbacks, control, { autonomyMode: "full" });
    expect(out.complete).toEqual(["Leállítva."]);
    expect(out.errors).toEqual([]);
    expect(local.backend.model.requests().length).toBe(before);
  });

  describe("a back end that never answers the task runs' reads and writes", () => {
    /** Every call on the task runs hangs; `reached` settles at the first one. */
    function hangTaskRuns() {
      let reach!: () => void;
      const reached = new Promise<void>((resolve) => (reach = resolve));
      class Hanging extends MemoryCoworkerBackend {
        private hang<T>(collection: string, pass: () => Promise<T>): Promise<T> {
          if (collection !== TASK_RUNS) return pass();
          reach();
          return new Promise<T>(() => undefined);
        }
        override all<T extends RecordLike>(collection: string) {
          return this.hang(collection, () => super.all<T>(collection));
        }
        override get<T extends RecordLike>(collection: string, id: string) {
          return this.hang(collection, () => super.get<T>(collection, id));
        }
        override put<T extends RecordLike>(collection: string, record: T) {
          return this.hang(collection, () => super.put(collection, record));
        }
      }
      setCoworkerBackend(new Hanging());
      return reached;
    }

    it("ends the run with the time-out line at its read limit, before any model call", async () => {
      hangTaskRuns();
      const before = local.backend.model.requests().length;
      const { out, callbacks } = harness();
      const control: RunControl = { aborted: false, steerMessage: null };
      await runOperatorTask("Write a report about the weather", "openai/gpt-4.1-mini", "u1", callbacks, control, { autonomyMode: "full", readLimitMs: 200 });
      expect(out.complete).toEqual([]);
      expect(out.errors).toHaveLength(1);
      expect(out.errors[0]).toMatch(/^backend_timeout: .+ did not answer within 0\.2 s$/);
      expect(local.backend.model.requests().length).toBe(before);
    });

    it("a stop ends the hung read at once and the run ends stopped", async () => {
      const reached = hangTaskRuns();
      const stop = new AbortController();
      const { out, callbacks } = harness();
      const control: RunControl = { aborted: false, steerMessage: null };
      const running = runOperatorTask("Write a report about the weather", "openai/gpt-4.1-mini", "u1", callbacks, control, {
        autonomyMode: "full",
        signal: stop.signal,
        readLimitMs: 600_000,
      });
      await reached;
      control.aborted = true;
      stop.abort();
      await running;
      expect(out.complete).toEqual(["Leállítva."]);
      expect(out.errors).toEqual([]);
    });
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

  it.each([
    { name: "three identical rejected completions", turns: ["complete", "complete", "complete"], used: 3 },
    { name: "another step between rejections starts the count again", turns: ["complete", "exists", "complete", "complete", "complete"], used: 5 },
  ])("$name end the run as failed with the reason", async ({ turns, used }) => {
    const bridge = installRecordingBridge(() => "true");
    try {
      for (const t of turns) local.backend.model.enqueue(turn(t === "complete" ? { action: "task.complete", summary: "done" } : { action: "file.exists", path: "/tmp/report.xlsx" }));
      for (let i = 0; i < 5; i++) local.backend.model.enqueue({ sse: [delta("nothing")] });
      const { out, callbacks } = harness();
      await runOperatorTask("Create a spreadsheet file report.xlsx with sales", MODEL, "u1", callbacks, null, { autonomyMode: "full" });
      expect(local.backend.model.queued()).toBe(turns.length + 5 - used);
      expect(out.complete).toEqual([]);
      expect(out.errors).toHaveLength(1);
      const reason = out.steps.filter((s) => s.type === "error" && s.error === "completion_rejected").at(-1)?.output ?? "";
      expect(reason).not.toBe("");
      expect(out.errors[0]).toBe(`Stopped: the task.complete step was refused 3 times in a row for the same reason: ${reason}`);
      expect(await finalRun()).toMatchObject({ status: "failed", error: out.errors[0] });
    } finally {
      bridge.uninstall();
    }
  });

  it("deleting a file whose name holds a skill word asks once, runs and completes", async () => {
    const bridge = installRecordingBridge((name) => (name.includes("list") ? "[]" : "ok"));
    try {
      local.backend.model.enqueue(turn({ action: "file.delete", path: "/tmp/varnok-gate/ui-walk-draft.csv" }));
      local.backend.model.enqueue(turn({ action: "file.list", path: "/tmp/varnok-gate" }));
      local.backend.model.enqueue(turn({ action: "task.complete", summary: "Deleted /tmp/varnok-gate/ui-walk-draft.csv." }));
      const asked: string[] = [];
      const { out, callbacks } = harness();
      callbacks.onApproval = async (request) => {
        asked.push(request.action);
        return { decision: "allow_once" };
      };
      await runOperatorTask("Delete the old /tmp/varnok-gate/ui-walk-draft.csv", MODEL, "u1", callbacks, null, { autonomyMode: "semi" });
      expect(asked).toEqual(["file.delete"]);
      expect(bridge.calls.filter((c) => c.name === "fs_delete")).toHaveLength(1);
      expect(out.steps.filter((s) => s.tool === "skill.run" && s.type === "tool_call")).toEqual([]);
      expect(out.errors).toEqual([]);
      expect(out.complete).toEqual(["Deleted /tmp/varnok-gate/ui-walk-draft.csv."]);
    } finally {
      bridge.uninstall();
    }
  });

  it("an action outside the active skill's tools is asked about once, naming the skill, and runs once approved", async () => {
    const bridge = installRecordingBridge(() => "ok");
    try {
      local.backend.model.enqueue(turn({ action: "file.delete", path: "/tmp/varnok-gate/sales-backup.csv" }));
      for (let i = 0; i < 39; i++) local.backend.model.enqueue({ sse: [delta("nothing")] });
      const asked: { action: string; reason: string }[] = [];
      const { out, callbacks } = harness();
      callbacks.onApproval = async (request) => {
        asked.push({ action: request.action, reason: request.reason });
        return { decision: "allow_once" };
      };
      await runOperatorTask("Fill the empty cells of /tmp/varnok-gate/sales.xlsx", MODEL, "u1", callbacks, null, { autonomyMode: "semi" });
      expect(out.steps.some((s) => s.type === "tool_result" && s.tool === "skill.run" && (s.output ?? "").includes("Name: local-office"))).toBe(true);
      expect(asked).toEqual([
        { action: "file.delete", reason: 'The active skill "local-office" does not list file.delete among its allowed tools. Allow file.delete for this task anyway?' },
      ]);
      expect(bridge.calls.filter((c) => c.name === "fs_delete")).toHaveLength(1);
      expect(out.steps.some((s) => s.error?.startsWith("blocked_by_active_skill_allowed_tools"))).toBe(false);
    } finally {
      bridge.uninstall();
    }
  });

  it("a denied skill exception reaches the model as a rejection", async () => {
    const bridge = installRecordingBridge(() => "ok");
    try {
      local.backend.model.enqueue(turn({ action: "file.delete", path: "/tmp/varnok-gate/old.csv" }));
      for (let i = 0; i < 39; i++) local.backend.model.enqueue({ sse: [delta("nothing")] });
      const { out, callbacks } = harness();
      callbacks.onApproval = async () => ({ decision: "deny" });
      await runOperatorTask("Fill the empty cells of /tmp/varnok-gate/old.csv", MODEL, "u1", callbacks, null, { autonomyMode: "semi" });
      expect(bridge.calls.filter((c) => c.name === "fs_delete")).toEqual([]);
      expect(userMessages()).toContain('I rejected the proposed "file.delete" action. Do not retry it; choose a safer alternative for the SAME task, or ask me what to do instead.');
      expect(out.steps.some((s) => s.type === "approval" && s.error === "approval_denied")).toBe(true);
    } finally {
      bridge.uninstall();
    }
  });

  type Ending = {
    name: string;
    script: () => void;
    control?: RunControl;
    options?: Parameters<typeof runOperatorTask>[5];
    onAskUser?: (control: RunControl) => Promise<string>;
    breakStatus?: boolean;
    complete?: string;
    error?: RegExp;
    runStatus: string;
  };
  const endings: Ending[] = [
    {
      name: "an accepted completion",
      script: () => {
        local.backend.model.enqueue(turn({ action: "file.read", path: "/tmp/notes.txt" }));
        local.backend.model.enqueue(turn({ action: "task.complete", summary: "Read /tmp/notes.txt." }));
      },
      complete: "Read /tmp/notes.txt.",
      runStatus: "completed",
    },
    {
      name: "a model error",
      script: () => local.backend.model.enqueue({ status: 500, body: '{"error":{"message":"down"}}' }),
      error: /^OpenRouter error 500: /,
      runStatus: "failed",
    },
    {
      name: "a reference that is not ready",
      script: () => {},
      options: { references: [{ id: "r1", kind: "skill", label: "invoicer", refId: "invoicer" }] },
      error: /^Referenced context is not ready:\n- Referenced skill "invoicer" was not found\.$/,
      runStatus: "blocked",
    },
    {
      name: "a stop while a question is open",
      script: () => local.backend.model.enqueue(turn({ action: "ask_user", question: "Which folder?" })),
      control: { aborted: false, steerMessage: null },
      onAskUser: async (control) => {
        control.aborted = true;
        return "Stopped by user.";
      },
      complete: "Leállítva.",
      runStatus: "cancelled",
    },
    {
      name: "a status callback that throws",
      script: () => {
        local.backend.model.enqueue(turn({ action: "file.read", path: "/tmp/notes.txt" }));
        local.backend.model.enqueue(turn({ action: "task.complete", summary: "Read /tmp/notes.txt." }));
      },
      breakStatus: true,
      complete: "Read /tmp/notes.txt.",
      runStatus: "completed",
    },
  ];
  it.each(endings)("$name calls one ending and leaves the run $runStatus", async (row) => {
    const bridge = installRecordingBridge(() => "hello");
    try {
      row.script();
      const { out, callbacks } = harness();
      const control = row.control;
      if (row.onAskUser && control) callbacks.onAskUser = () => row.onAskUser!(control);
      if (row.breakStatus)
        callbacks.onStatus = () => {
          throw new Error("display gone");
        };
      await runOperatorTask("Look at my notes", MODEL, "u1", callbacks, control, { autonomyMode: "full", ...row.options });
      expect(out.complete.length + out.errors.length).toBe(1);
      if (row.complete !== undefined) expect(out.complete).toEqual([row.complete]);
      if (row.error) expect(out.errors[0]).toMatch(row.error);
      const run = await finalRun();
      expect(run.status).toBe(row.runStatus);
      if (row.error) expect(run.error).toBe(out.errors[0]);
      if (row.runStatus === "completed") expect(run.summary).toBe(row.complete);
    } finally {
      bridge.uninstall();
    }
  });

  const REJECTED = 'I rejected the proposed "file.delete" action. Do not retry it; choose a safer alternative for the SAME task, or ask me what to do instead.';
  const STEERED =
    'I did NOT approve the proposed "file.delete" action. Instead, do this: move it to the archive folder\nRe-plan your next actions accordingly and continue the SAME task.';
  const gates: { name: string; answer?: string; decision?: ApprovalDecision; message: string; step: Partial<AgentStep> }[] = [
    { name: "typed no", answer: "no", message: REJECTED, step: { error: "approval_denied", output: 'User rejected the "file.delete" action.' } },
    { name: "empty answer", answer: "  ", message: REJECTED, step: { error: "approval_denied" } },
    { name: "typed instruction", answer: " move it to the archive folder ", message: STEERED, step: { output: "User redirected instead of approving: move it to the archive folder" } },
    { name: "approval card deny", decision: { decision: "deny" }, message: REJECTED, step: { error: "approval_denied" } },
    {
      name: "approval card steer",
      decision: { decision: "steer", feedback: "move it to the archive folder" },
      message: STEERED,
      step: { output: "User redirected instead of approving: move it to the archive folder" },
    },
  ];
  it.each(gates)("a semi file.delete answered by $name is not run and tells the model", async ({ answer, decision, message, step }) => {
    const bridge = installRecordingBridge(() => "ok");
    try {
      local.backend.model.enqueue(turn({ action: "file.delete", path: "/tmp/old-report.txt" }));
      local.backend.model.enqueue(turn({ action: "task.complete", summary: "stopped" }));
      const { out, callbacks } = harness(answer === undefined ? [] : [answer]);
      if (decision) callbacks.onApproval = async () => decision;
      await runOperatorTask("Tidy my reports", MODEL, "u1", callbacks, null, { autonomyMode: "semi" });
      // The policy's look-ups of where the path leads and where home is are the only native calls; nothing is deleted.
      expect(bridge.calls.filter((c) => !c.name.startsWith("plugin:")).map((c) => c.name)).toEqual(["fs_resolve_paths", "fs_resolve_paths"]);
      expect(userMessages()).toContain(message);
      const gate = out.steps.filter((s) => s.type === "approval" && s.id.endsWith(step.error ? "-rejected" : "-steer"));
      expect(gate).toHaveLength(1);
      expect(gate[0]).toMatchObject({ tool: "file.delete", ...step });
    } finally {
      bridge.uninstall();
    }
  });

  const RESULT_TAIL = "\nComplete with task.complete only when the result is verified by a read-back and proves the requested outcome.";
  const verdict = (v: object) => ({ json: { choices: [{ message: { content: JSON.stringify({ observation: "", confidence: 0.8, metCriteria: [], unmetCriteria: [], blockers: [], nextStepHint: "", ...v }) } }] } });
  const checks: { name: string; verdict: object; suffix: string }[] = [
    { name: "done", verdict: { done: true, progress: 100 }, suffix: "\nVisual check: DONE (100%). The screen confirms the outcome." },
    {
      name: "not done",
      verdict: { done: false, progress: 40, unmetCriteria: ["chart visible", "title set"], nextStepHint: "add the chart" },
      suffix: "\nVisual check: NOT done (40%). Unmet: chart visible; title set. Next: add the chart.",
    },
    { name: "not done without hints", verdict: { done: false, progress: 10 }, suffix: "\nVisual check: NOT done (10%). Unmet: —. Next: continue with structured tools and re-verify." },
    {
      name: "blocked",
      verdict: { done: false, progress: 20, blockers: ["a captcha covers the page"] },
      suffix: "\nVISUAL BLOCKER: a captcha covers the page. Do NOT complete — ask_user to resolve it, then resume the same task.",
    },
  ];
  it.each(checks)("a visual check that is $name is told to the model with the screenshot", async ({ verdict: v, suffix }) => {
    const bridge = installRecordingBridge((name) => (name === "browser_screenshot" ? { base64: "QUJD", width: 2, height: 2 } : null));
    try {
      local.backend.model.enqueue(turn({ action: "screen.verify", surface: "browser", criteria: ["chart visible"] }));
      local.backend.model.enqueue(verdict(v));
      const { out, callbacks } = harness();
      await runOperatorTask("Add a chart to the open sheet", MODEL, "u1", callbacks, null, { autonomyMode: "full" });
      expect(out.errors[0]).toMatch(/^OpenRouter error 500/);
      const reqs = local.backend.model.requests();
      const messages = (reqs[reqs.length - 1].body as { messages: { role: string; content: unknown }[] }).messages;
      const at = messages.findIndex((m) => typeof m.content === "string" && m.content.startsWith("Action result: "));
      const result = String(messages[at].content);
      expect(result.startsWith("Action result: {")).toBe(true);
      expect(result.endsWith(suffix + RESULT_TAIL)).toBe(true);
      expect(messages[at + 1]).toEqual({
        role: "user",
        content: [
          { type: "text", text: expect.stringContaining("Screenshot(s) from the visual self-check just performed") },
          { type: "image_url", image_url: { url: "data:image/jpeg;base64,QUJD" } },
        ],
      });
    } finally {
      bridge.uninstall();
    }
  });

  const walls: { name: string; page: string; kind: string; runStatus: string }[] = [
    { name: "a login wall", page: "URL: https://acme.test/login\nTITLE: Log in to Acme\nINPUTS:\ninput[password]: ", kind: "login_required", runStatus: "needs_login" },
    { name: "a captcha", page: "URL: https://acme.test/check\nTITLE: Check\nSTATE_HINTS: captcha\nPlease solve the captcha. Access denied until the captcha is solved.", kind: "captcha", runStatus: "blocked" },
  ];
  it.each(walls)("a browser read that meets $name marks the run and tells the model not to complete", async ({ page, kind, runStatus }) => {
    const bridge = installRecordingBridge((name) => (name === "browser_read" ? page : null));
    try {
      local.backend.model.enqueue(turn({ action: "browser.read" }));
      const { out, callbacks } = harness();
      const seen: Promise<string>[] = [];
      callbacks.onStatus = (s) => {
        if (s === "executing") seen.push(listTaskRuns({ userId: "u1" }).then((runs) => runs[0].status));
      };
      await runOperatorTask("Download the invoices from acme.test", MODEL, "u1", callbacks, null, { autonomyMode: "full" });
      expect(await Promise.all(seen)).toEqual(["running", runStatus]);
      expect(out.errors[0]).toMatch(/^OpenRouter error 500/);
      const result = userMessages().find((m) => m.startsWith("Action result: "));
      expect(result).toContain(`\nMANUAL BLOCKER (${kind}). Do NOT complete. ask_user: "${manualBlockerPrompt(kind)}" Then resume the same task.\n`);
    } finally {
      bridge.uninstall();
    }
  });
});
