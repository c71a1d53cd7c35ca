import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  APPROVAL_REQUESTS,
  ApprovalBroker,
  AutoApproveBroker,
  createApprovalRequest,
  createNotification,
  executeAction,
  getApprovalRequest,
  listApprovalRequests,
  NOTIFICATIONS,
  resolveApprovalRequest,
  type ApprovalDecision,
  type ApprovalPrompt,
  type ApprovalRequest,
} from "./approvals";
import { AuditLog } from "./audit";
import type { ActionRequest } from "./protocol";
import { policyForAutonomy } from "./risk";
import { installSlowBackend, type SlowBackend } from "./testing/store-fixture";
import type { ActionContext, ApprovalGate, ToolResult } from "./types";

let store: SlowBackend;
beforeEach(() => {
  store = installSlowBackend();
});

const act = (action: string, args: Record<string, unknown> = {}): ActionRequest => ({ action, ...args });

function context(approvals: ApprovalGate, extra: Partial<ActionContext> = {}): ActionContext {
  return {
    userId: "u1",
    sessionId: "chat-1",
    workspaceRoot: "~",
    task: "t",
    references: [],
    audit: new AuditLog(),
    approvals,
    activeSkills: [],
    autonomyMode: "semi",
    ...extra,
  };
}

/** A prompt function that answers from a script and remembers what it was shown. */
function scriptedPrompt(...answers: ApprovalDecision[]) {
  const shown: ApprovalPrompt[] = [];
  const fn = async (prompt: ApprovalPrompt) => {
    shown.push(prompt);
    const answer = answers.shift();
    if (!answer) throw new Error("unexpected prompt");
    return answer;
  };
  return { fn, shown };
}

function recordingDispatch(result: ToolResult = { success: true, output: "ok" }) {
  const calls: ActionRequest[] = [];
  const fn = async (action: ActionRequest) => {
    calls.push(action);
    return result;
  };
  return { fn, calls };
}

describe("executeAction", () => {
  it("runs an auto action once and audits it with its category", async () => {
    const dispatch = recordingDispatch({ success: true, output: "Wrote a" });
    const ctx = context(new ApprovalBroker());
    const result = await executeAction(act("file.write", { path: "a", content: "x" }), ctx, policyForAutonomy("semi"), dispatch.fn);
    expect(result).toEqual({ success: true, output: "Wrote a" });
    expect(dispatch.calls).toHaveLength(1);
    const [entry] = ctx.audit.list();
    expect(entry).toMatchObject({ action: "file.write", risk: "local_write", category: "files", success: true, outputSummary: "Wrote a", sessionId: "chat-1" });
    expect(entry.argsSummary).toBe('{"action":"file.write","path":"a","content":"x"}');
    expect(entry.id).toMatch(/^audit-\d+-\d+$/);
  });

  it("refusals are audited and never prompt", async () => {
    const prompt = scriptedPrompt();
    const dispatch = recordingDispatch();
    const skillCtx = context(new ApprovalBroker(prompt.fn), { activeSkills: [{ name: "browse", allowedTools: ["browser.open"] }] });
    const gated = await executeAction(act("cli.run", { cmd: "ls" }), skillCtx, undefined, dispatch.fn);
    expect(gated.error).toMatch(/^blocked_by_active_skill_allowed_tools:cli\.run; active=browse; allowed=browser\.open, file\.read/);

    const blockCtx = context(new ApprovalBroker(prompt.fn), { autonomyMode: "full" });
    const blocked = await executeAction(act("process.start", { cmd: "x" }), blockCtx, { ...policyForAutonomy("full"), process_exec: "block" }, dispatch.fn);
    expect(blocked).toEqual({ success: false, output: "", error: "blocked_by_policy: process_exec" });

    expect(prompt.shown).toEqual([]);
    expect(dispatch.calls).toEqual([]);
    expect([...skillCtx.audit.list(), ...blockCtx.audit.list()].map((e) => [e.action, e.success])).toEqual([
      ["cli.run", false],
      ["process.start", false],
    ]);
  });

  it("deny and steer give their errors; the stored requests end denied", async () => {
    const prompt = scriptedPrompt({ decision: "deny" }, { decision: "steer", feedback: "Move it to the archive instead" });
    const broker = new ApprovalBroker(prompt.fn, "deny", { userId: "u1", workspaceId: "w1", taskRunId: "task-1" });
    const dispatch = recordingDispatch();
    const ctx = context(broker);
    const denied = await executeAction(act("file.delete", { path: "/tmp/x" }), ctx, undefined, dispatch.fn);
    const steered = await executeAction(act("file.delete", { path: "/tmp/x" }), ctx, undefined, dispatch.fn);
    expect(denied).toEqual({ success: false, output: "", error: "approval_denied", approvalRequired: true });
    expect(steered).toEqual({
      success: false,
      output: "",
      error: "approval_steer",
      approvalRequired: true,
      approvalFeedback: "Move it to the archive instead",
    });
    expect(dispatch.calls).toEqual([]);
    expect(prompt.shown[0]).toMatchObject({ risk: "destructive", reason: "Action file.delete is classified destructive and needs approval." });
    expect(prompt.shown[0].id).toMatch(/^appr-\d+-\d+$/);
    const stored = await listApprovalRequests({ userId: "u1" });
    expect(stored.map((r) => r.status)).toEqual(["denied", "denied"]);
    expect(stored.every((r) => r.taskRunId === "task-1" && r.actionName === "file.delete")).toBe(true);
    expect(stored.map((r) => r.metadata.inlineApprovalId).sort()).toEqual(prompt.shown.map((p) => p.id).sort());
    expect(ctx.audit.list().map((e) => e.error)).toEqual(["approval_denied", "approval_steer"]);
  });

  it("allow always covers the same name at the same or a lower risk, for this run only", async () => {
    const prompt = scriptedPrompt({ decision: "allow_always" }, { decision: "allow_once" }, { decision: "allow_once" });
    const broker = new ApprovalBroker(prompt.fn, "deny", { userId: "u1" });
    const dispatch = recordingDispatch();
    const ctx = context(broker);
    const critical = { critical: true };
    await executeAction(act("file.write", { path: "a", ...critical }), ctx, undefined, dispatch.fn);
    await executeAction(act("file.write", { path: "b", ...critical }), ctx, undefined, dispatch.fn);
    await executeAction(act("file.move", { from: "a", to: "b", ...critical }), ctx, undefined, dispatch.fn);
    expect(prompt.shown.map((p) => p.action.action)).toEqual(["file.write", "file.move"]);
    const stored = await listApprovalRequests({ userId: "u1" });
    expect(stored.map((r) => r.status).sort()).toEqual(["approved_always", "approved_once"]);

    // A grant taken at process_exec does not reach a destructive command of the same action.
    broker.grantAlways(act("cli.run", { cmd: "python x.py" }), "process_exec");
    await executeAction(act("cli.run", { cmd: "python x.py" }), ctx, undefined, dispatch.fn);
    expect(prompt.shown).toHaveLength(2);
    await executeAction(act("cli.run", { cmd: "rm -rf build" }), ctx, undefined, dispatch.fn);
    expect(prompt.shown.map((p) => p.risk)).toEqual(["local_write", "local_write", "destructive"]);
    expect(dispatch.calls).toHaveLength(5);
  });

  it("allow always for a command line covers that exact command only", async () => {
    const prompt = scriptedPrompt({ decision: "allow_always" }, { decision: "deny" }, { decision: "deny" }, { decision: "deny" });
    const dispatch = recordingDispatch();
    const ctx = context(new ApprovalBroker(prompt.fn));
    const run = (cmd: string, extra: Record<string, unknown> = {}) => executeAction(act("cli.run", { cmd, ...extra }), ctx, undefined, dispatch.fn);
    expect((await run("python report.py")).success).toBe(true);
    expect((await run("  python report.py ")).success).toBe(true);
    expect((await run("python other.py")).error).toBe("approval_denied");
    expect((await run("python report.py", { working_dir: "/elsewhere" })).error).toBe("approval_denied");
    expect((await run("python report.py; rm -fr ~/x")).error).toBe("approval_denied");
    expect(prompt.shown.map((p) => p.risk)).toEqual(["process_exec", "process_exec", "process_exec", "destructive"]);
    expect(dispatch.calls.map((a) => a.cmd)).toEqual(["python report.py", "  python report.py "]);
  });

  it("allow always is never remembered for destructive, sending or credential actions", async () => {
    const prompt = scriptedPrompt({ decision: "allow_always" }, { decision: "deny" }, { decision: "allow_always" }, { decision: "deny" });
    const ctx = context(new ApprovalBroker(prompt.fn));
    const dispatch = recordingDispatch();
    expect((await executeAction(act("file.delete", { path: "a" }), ctx, undefined, dispatch.fn)).success).toBe(true);
    expect((await executeAction(act("file.delete", { path: "b" }), ctx, undefined, dispatch.fn)).error).toBe("approval_denied");
    expect((await executeAction(act("connection.call", { tool: "google.gmail.send" }), ctx, undefined, dispatch.fn)).success).toBe(true);
    expect((await executeAction(act("connection.call", { tool: "google.gmail.send" }), ctx, undefined, dispatch.fn)).error).toBe("approval_denied");
    expect(dispatch.calls.map((a) => a.path ?? a.tool)).toEqual(["a", "google.gmail.send"]);
  });

  it("a broker without a prompt function denies; the stored request ends denied", async () => {
    const broker = new ApprovalBroker(undefined, undefined, { userId: "u1" });
    const answer = await broker.request({ action: act("browser.login"), risk: "credential_access", reason: "r", argsSummary: "a" });
    expect(answer).toEqual({ approved: false });
    expect((await listApprovalRequests({ userId: "u1" })).map((r) => r.status)).toEqual(["denied"]);
    expect(await new AutoApproveBroker().request()).toEqual({ approved: true });
  });

  it("a failure inside the dispatch becomes a failed, audited result", async () => {
    const ctx = context(new AutoApproveBroker());
    const result = await executeAction(act("file.read", { path: "a" }), ctx, undefined, async () => {
      throw new Error("Cannot read properties of undefined (reading 'length')");
    });
    expect(result).toEqual({ success: false, output: "", error: "Cannot read properties of undefined (reading 'length')" });
    expect(ctx.audit.list()).toHaveLength(1);
    expect(ctx.audit.list()[0].success).toBe(false);
  });

  it("an approval that cannot be asked does not run the action", async () => {
    const ctx = context(
      new ApprovalBroker(async () => {
        throw new Error("card closed");
      }),
    );
    const dispatch = recordingDispatch();
    const result = await executeAction(act("file.delete", { path: "a" }), ctx, undefined, dispatch.fn);
    expect(result).toMatchObject({ success: false, error: "card closed", approvalRequired: true });
    expect(dispatch.calls).toEqual([]);
  });

  it("storage failures do not stop the user being asked", async () => {
    store.failPutsTo.add(APPROVAL_REQUESTS);
    const prompt = scriptedPrompt({ decision: "allow_once" });
    const broker = new ApprovalBroker(prompt.fn, "deny", { userId: "u1" });
    expect(await broker.request({ action: act("file.delete"), risk: "destructive", reason: "r", argsSummary: "a" })).toEqual({ approved: true });
    expect(prompt.shown).toHaveLength(1);
  });

  it("without a dispatcher the action fails plainly", async () => {
    const result = await executeAction(act("file.read"), context(new AutoApproveBroker()), undefined, undefined);
    expect(result).toEqual({ success: false, output: "", error: "dispatcher_unavailable" });
  });
});

describe("stored approval requests", () => {
  it("creation stores a pending request and its notification", async () => {
    const request = await createApprovalRequest({
      userId: "u1",
      workspaceId: "w1",
      taskRunId: "task-9",
      actionName: "browser.login",
      risk: "credential_access",
      reason: "Sign in",
      argsSummary: "{}",
    });
    expect(request).toMatchObject({ status: "pending", metadata: {} });
    expect(request.id).toMatch(/^approval-\d+-[0-9a-z]{6}$/);
    expect(Date.parse(request.expiresAt) - Date.parse(request.createdAt)).toBe(86_400_000);
    const notes = await store.inner.all(NOTIFICATIONS);
    expect(notes).toHaveLength(1);
    expect(notes[0]).toMatchObject({
      read: false,
      userId: "u1",
      workspaceId: "w1",
      kind: "approval_needed",
      title: "Approval needed: browser.login",
      body: "credential_access: Sign in",
      actionUrl: `approval:${request.id}`,
      metadata: { approvalId: request.id, taskRunId: "task-9" },
    });
    expect(notes[0].id).toMatch(/^note-\d+-[0-9a-z]{6}$/);
  });

  it("overdue pending requests list as expired and are stored so", async () => {
    const hour = 3_600_000;
    const at = (hoursAgo: number) => new Date(Date.now() - hoursAgo * hour).toISOString();
    const put = (id: string, hoursAgo: number, status: ApprovalRequest["status"], userId = "u1") =>
      store.inner.put(APPROVAL_REQUESTS, {
        id,
        status,
        createdAt: at(hoursAgo),
        expiresAt: at(hoursAgo - 24),
        userId,
        actionName: "file.delete",
        risk: "destructive",
        reason: "r",
        argsSummary: "a",
        metadata: {},
      });
    await put("old", 25, "pending");
    await put("fresh", 1, "pending");
    await put("done", 30, "denied");
    await put("someone-else", 26, "pending", "u2");
    expect((await listApprovalRequests({ userId: "u1", status: "pending" })).map((r) => r.id)).toEqual(["fresh"]);
    expect((await listApprovalRequests({ userId: "u1" })).map((r) => [r.id, r.status])).toEqual([
      ["fresh", "pending"],
      ["old", "expired"],
      ["done", "denied"],
    ]);
    expect((await store.inner.get<ApprovalRequest>(APPROVAL_REQUESTS, "old"))?.status).toBe("expired");
    expect((await store.inner.get<ApprovalRequest>(APPROVAL_REQUESTS, "someone-else"))?.status).toBe("pending");
  });

  it("resolving sets the status and time; a missing id stores nothing", async () => {
    const request = await createApprovalRequest({ userId: "u1", actionName: "a", risk: "destructive", reason: "r", argsSummary: "s" });
    const resolved = await resolveApprovalRequest(request.id, "approved_once");
    expect(resolved).toMatchObject({ id: request.id, status: "approved_once" });
    expect(resolved?.resolvedAt).toBeDefined();
    expect(await getApprovalRequest(request.id)).toEqual(resolved);
    const put = vi.spyOn(store, "put");
    expect(await resolveApprovalRequest("approval-missing", "denied")).toBeNull();
    expect(put).not.toHaveBeenCalled();
  });

  it.each([
    ["approved_once", true],
    ["denied", false],
  ] as const)("a stored request resolved elsewhere as %s answers the run that waits on it", async (status, approved) => {
    const never = () => new Promise<ApprovalDecision>(() => undefined);
    const broker = new ApprovalBroker(never, "deny", { userId: "u1", taskRunId: "task-1" });
    const answer = broker.request({ action: act("file.delete", { path: "~/a" }), risk: "destructive", reason: "r", argsSummary: "s" });
    let pending: ApprovalRequest[] = [];
    for (const giveUp = Date.now() + 60_000; Date.now() < giveUp && pending.length === 0; ) {
      pending = await listApprovalRequests({ userId: "u1", status: "pending" });
      if (pending.length === 0) await new Promise((r) => setTimeout(r, 5));
    }
    expect(pending).toHaveLength(1);
    await resolveApprovalRequest(pending[0].id, status);
    expect(await answer).toEqual({ approved });
    expect((await getApprovalRequest(pending[0].id))?.status).toBe(status);
  });

  it("a request answered in the run keeps the run's decision in the store", async () => {
    const broker = new ApprovalBroker(scriptedPrompt({ decision: "allow_once" }).fn, "deny", { userId: "u1" });
    expect(await broker.request({ action: act("file.delete"), risk: "destructive", reason: "r", argsSummary: "s" })).toEqual({ approved: true });
    const [stored] = await listApprovalRequests({ userId: "u1" });
    expect(stored.status).toBe("approved_once");
    await resolveApprovalRequest(stored.id, "denied");
    expect((await getApprovalRequest(stored.id))?.status).toBe("denied");
  });

  it("a notification's given fields win over the defaults", async () => {
    const note = await createNotification({ userId: "u1", kind: "task_completed", title: "Kész", body: "b", read: true });
    expect(note).toMatchObject({ read: true, kind: "task_completed" });
    expect(Object.keys(note).slice(0, 3)).toEqual(["id", "read", "createdAt"]);
    expect(await store.inner.get(NOTIFICATIONS, note.id)).toEqual(note);
  });
});
