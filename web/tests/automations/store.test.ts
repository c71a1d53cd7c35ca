import { beforeEach, describe, expect, it, vi } from "vitest";

import { createAutomationRun, createAutomation, deleteAutomation, getAutomation, getAutomationRun, latestAutomationRuns, listAutomationRuns, listAutomations, pauseAutomation, recordAutomationRunResult, resumeAutomation, updateAutomation, updateAutomationRun } from "../../src/automations/store";
import { setAutomationSchedulerSync } from "../../src/automations/scheduler-sync";
import { normalizeAutomation, requiredConnectionIdsOf, skillIdsOf, mcpServerIdsOf, hasSetupWork, isSetupReady } from "../../src/automations/records";
import type { Automation, CreateAutomationInput, ReferenceItem } from "../../src/automations/types";
import { getChatSession } from "../../src/data/chats";
import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { freshDatabasePerTest } from "../data/fresh-database";

const db = freshDatabasePerTest("asto");

const armed: string[] = [];
const stopped: string[] = [];
beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  armed.length = 0;
  stopped.length = 0;
  setAutomationSchedulerSync({
    restoreAutomation: (a) => void armed.push(a.id),
    stopAutomationTimer: (id) => void stopped.push(id),
  });
});

const base = (over: Partial<CreateAutomationInput> = {}): CreateAutomationInput => ({
  userId: "u1",
  name: "Weekly report",
  trigger: { kind: "schedule", intervalMinutes: 60 },
  taskTemplate: { prompt: "Write the weekly report" },
  ...over,
});

describe("creating an automation", () => {
  it.each<{ name: string; input: Partial<CreateAutomationInput>; expected: Partial<Automation>; armedNow: boolean; chat: "linked" | "none" }>([
    { name: "blank name", input: { name: "   " }, expected: { name: "Untitled automation", status: "active", enabled: true }, armedNow: true, chat: "linked" },
    { name: "draft", input: { enabled: false }, expected: { status: "disabled", enabled: false }, armedNow: false, chat: "linked" },
    { name: "no chat", input: { chatMode: "none" }, expected: { chatMode: "none" }, armedNow: true, chat: "none" },
    { name: "given chat", input: { linkedChatSessionId: "chat-own" }, expected: { linkedChatSessionId: "chat-own" }, armedNow: true, chat: "none" },
  ])("$name", async ({ input, expected, armedNow, chat }) => {
    const a = await createAutomation(base(input));
    expect(a).toMatchObject({ ...expected, autonomyMode: "semi", chatVisibility: "private_local", prompt: "Write the weekly report", referencedContext: [], steps: [] });
    expect(a.approvalPolicy).toEqual({ externalSendRequiresApproval: true, destructiveRequiresApproval: true });
    expect(a.id).toMatch(/^auto-\d+-[0-9a-z]{6}$/);
    expect(a.createdAt).toBe(a.updatedAt);
    expect(Date.parse(a.nextRunAt!) - Date.parse(a.createdAt)).toBe(3_600_000);
    expect(armed).toEqual(armedNow ? [a.id] : []);
    expect(stopped).toEqual(armedNow ? [] : [a.id]);
    if (chat === "linked") {
      expect(a.linkedChatSessionId).toMatch(/^auto-chat-\d+-[0-9a-z]{6}$/);
      expect((await getChatSession(a.linkedChatSessionId!))?.title).toBe(a.name);
    } else if (!input.linkedChatSessionId) expect(a.linkedChatSessionId).toBeUndefined();
    expect(await getAutomation(a.id)).toEqual(a);
  });

  it("stores the automation without a chat when the chat cannot be made", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    db.bridge.openFile(`varnok_${db.user}.db`).exec("DROP TABLE messages; DROP TABLE sessions;");
    const a = await createAutomation(base());
    expect(a.linkedChatSessionId).toBeUndefined();
    expect(await getAutomation(a.id)).not.toBeNull();
    expect(warn.mock.calls.some((c) => c[0] === "[automations] could not create linked chat session:")).toBe(true);
    warn.mockRestore();
  });
});

describe("changing an automation", () => {
  it("pause disarms, resume re-arms and recomputes the next run, update of a trigger recomputes it", async () => {
    const a = await createAutomation(base({ trigger: { kind: "manual" } }));
    expect(a.nextRunAt).toBeUndefined();
    const paused = await pauseAutomation(a.id);
    expect(paused).toMatchObject({ enabled: false, status: "paused" });
    expect(stopped).toEqual([a.id]);
    const updated = await updateAutomation(a.id, { trigger: { kind: "schedule", intervalMinutes: 30 } });
    expect(Date.parse(updated!.nextRunAt!) - Date.parse(updated!.updatedAt)).toBe(1_800_000);
    expect(stopped).toEqual([a.id, a.id]);
    const resumed = await resumeAutomation(a.id);
    expect(resumed).toMatchObject({ enabled: true, status: "active" });
    expect(armed).toEqual([a.id, a.id]);
    // an update without a trigger keeps the stored next run
    const renamed = await updateAutomation(a.id, { name: "Renamed" });
    expect(renamed).toMatchObject({ name: "Renamed", nextRunAt: resumed!.nextRunAt });
  });

  it("unknown ids give nothing and write nothing", async () => {
    for (const op of [() => updateAutomation("auto-x", { name: "n" }), () => pauseAutomation("auto-x"), () => resumeAutomation("auto-x"), () => recordAutomationRunResult("auto-x", "completed"), () => updateAutomationRun("auto-run-x", { status: "failed" })])
      expect(await op()).toBeNull();
    expect(await listAutomations({ userId: "u1", includeDisabled: true })).toEqual([]);
    expect(armed).toEqual([]);
  });

  it("overlapping updates of one automation keep every change", async () => {
    const a = await createAutomation(base());
    await Promise.all([updateAutomation(a.id, { description: "d" }), recordAutomationRunResult(a.id, "failed", { error: "boom" }), updateAutomation(a.id, { name: "N" })]);
    expect(await getAutomation(a.id)).toMatchObject({ description: "d", name: "N", status: "error", metadata: { lastError: "boom" } });
  });
});

describe("recording run results", () => {
  it.each<{ name: string; before?: "paused" | "disabled"; results: [string, object][]; status: string; metadata: object; gone: string[] }>([
    { name: "failed then completed", results: [["failed", { error: "boom", taskRunId: "t1" }], ["completed", { taskRunId: "t2", queueItemId: "q2" }]], status: "active", metadata: { lastTaskRunId: "t2", lastQueueItemId: "q2" }, gone: ["lastError"] },
    { name: "failed", results: [["failed", { error: "boom", queueItemId: "q1" }]], status: "error", metadata: { lastError: "boom", lastQueueItemId: "q1" }, gone: ["lastTaskRunId"] },
    { name: "a draft stays a draft", before: "disabled", results: [["completed", {}]], status: "disabled", metadata: {}, gone: ["lastError"] },
    { name: "a draft whose run failed stays a draft", before: "disabled", results: [["failed", { error: "boom" }]], status: "disabled", metadata: { lastError: "boom" }, gone: [] },
    { name: "a paused one run by hand reads active", before: "paused", results: [["completed", {}]], status: "active", metadata: {}, gone: [] },
  ])("$name", async ({ before, results, status, metadata, gone }) => {
    const a = await createAutomation(base({ enabled: before !== "disabled", metadata: { isBuiltIn: true } }));
    if (before === "paused") await pauseAutomation(a.id);
    let last: Automation | null = null;
    for (const [s, r] of results) last = await recordAutomationRunResult(a.id, s as "failed", r);
    expect(last).toMatchObject({ status, metadata: { isBuiltIn: true, ...metadata } });
    for (const key of gone) expect(last!.metadata).not.toHaveProperty(key);
    expect(last!.lastRunAt).toBe(last!.updatedAt);
    expect(Date.parse(last!.nextRunAt!) - Date.parse(last!.lastRunAt!)).toBe(3_600_000);
    if (before === "paused") expect(last!.enabled).toBe(false);
  });
});

describe("listing and deleting", () => {
  it("lists the user's automations newest first, drafts only on request, by workspace when given", async () => {
    const one = await createAutomation(base({ workspaceId: "ws-a" }));
    await new Promise((r) => setTimeout(r, 5));
    const draft = await createAutomation(base({ enabled: false, workspaceId: "ws-b" }));
    await new Promise((r) => setTimeout(r, 5));
    const paused = await createAutomation(base({ workspaceId: "ws-a" }));
    await pauseAutomation(paused.id);
    await createAutomation(base({ userId: "u2" }));
    const ids = (list: Automation[]) => list.map((a) => a.id);
    expect(ids(await listAutomations({ userId: "u1" }))).toEqual([paused.id, one.id]);
    expect(ids(await listAutomations({ userId: "u1", includeDisabled: true }))).toEqual([paused.id, draft.id, one.id]);
    expect(ids(await listAutomations({ userId: "u1", workspaceId: "ws-b", includeDisabled: true }))).toEqual([draft.id]);
  });

  it("delete disarms, removes every run of the automation and keeps the others'", async () => {
    const a = await createAutomation(base());
    const b = await createAutomation(base());
    const r1 = await createAutomationRun({ automationId: a.id });
    await createAutomationRun({ automationId: a.id, status: "skipped" });
    const other = await createAutomationRun({ automationId: b.id });
    stopped.length = 0;
    await deleteAutomation(a.id);
    expect(stopped).toEqual([a.id]);
    expect(await getAutomation(a.id)).toBeNull();
    expect(await getAutomationRun(r1.id)).toBeNull();
    expect(await listAutomationRuns(b.id)).toEqual([other]);
  });
});

describe("runs", () => {
  it("copy the workspace, stamp times and complete final statuses once", async () => {
    const a = await createAutomation(base({ workspaceId: "ws-a" }));
    const queued = await createAutomationRun({ automationId: a.id, triggerPayload: { reason: "manual_run" } });
    expect(queued).toMatchObject({ status: "queued", workspaceId: "ws-a", triggerPayload: { reason: "manual_run" } });
    expect(queued.id).toMatch(/^auto-run-\d+-[0-9a-z]{6}$/);
    expect(queued.startedAt).toBeDefined();
    expect(queued.completedAt).toBeUndefined();
    await new Promise((r) => setTimeout(r, 5));
    const skipped = await createAutomationRun({ automationId: a.id, status: "skipped" });
    expect(skipped.startedAt).toBeUndefined();
    expect(skipped.completedAt).toBeDefined();
    const done = await updateAutomationRun(queued.id, { status: "skipped" });
    expect(done!.completedAt).toBeDefined();
    const kept = await updateAutomationRun(queued.id, { status: "failed", error: "e" });
    expect(kept!.completedAt).toBe(done!.completedAt);
    await new Promise((r) => setTimeout(r, 5));
    const newest = await createAutomationRun({ automationId: a.id });
    expect((await listAutomationRuns(a.id)).map((r) => r.id)).toEqual([newest.id, skipped.id, queued.id]);
  });

  it("the newest run of many automations comes from one read and agrees with each one's list", async () => {
    const a = await createAutomation(base());
    const b = await createAutomation(base({ name: "Daily digest" }));
    const idle = await createAutomation(base({ name: "Never run" }));
    for (const id of [a.id, b.id, a.id]) {
      await createAutomationRun({ automationId: id });
      await new Promise((r) => setTimeout(r, 3));
    }
    await createAutomationRun({ automationId: b.id, status: "skipped" });
    const reads = vi.spyOn(getCoworkerBackend(), "all");
    const latest = await latestAutomationRuns([a.id, b.id, idle.id]);
    expect(reads).toHaveBeenCalledTimes(1);
    for (const id of [a.id, b.id, idle.id]) expect(latest.get(id)).toEqual((await listAutomationRuns(id))[0]);
    expect(latest.has(idle.id)).toBe(false);
  });
});

describe("the normalised view and its collectors", () => {
  const ref = (kind: string, refId: string): ReferenceItem => ({ id: `r-${refId}`, kind, label: refId, refId, displayText: refId, insertedAt: "", status: "available", resolvedAtSendTime: false });
  const step = (refs: ReferenceItem[], order = 0) => ({ id: `s${order}`, title: "t", instruction: "i", referencedContext: refs, required: true, order });

  it("fills the defaults and collects ids from every place without repeats", () => {
    const a = {
      ...({} as Automation),
      autonomyMode: "full",
      prompt: "",
      taskTemplate: { prompt: "from template", requiredConnectionIds: ["Gmail", "github"], skillIds: ["s1"] },
      referencedContext: [ref("connection", "google-sheets"), ref("skill", "s1"), ref("mcp", "m1")],
      steps: [step([ref("connection", "notion"), ref("skill", "s2")])],
      setupPlan: { steps: [step([ref("mcp", "m2"), ref("connection", "GITHUB")])] },
    } as unknown as Automation;
    const n = normalizeAutomation(a);
    expect(n.prompt).toBe("from template");
    expect(n.verificationChecklist).toEqual([{ id: "v-readback", title: "Output was read back", description: "Varnok re-reads its produced output before completing.", kind: "file_read_back", required: true }]);
    expect(n.safetyPolicy).toEqual({ autonomyMode: "semi", externalWrite: "ask", externalSend: "ask", destructive: "ask_strong", processExec: "ask" });
    expect(n.setupPlan).toMatchObject({ status: "not_required", verificationChecklist: [], bindingSpecs: [], bindings: [] });
    expect(requiredConnectionIdsOf(n)).toEqual(["google-workspace", "github", "notion"]);
    expect(skillIdsOf(n)).toEqual(["s1", "s2"]);
    expect(mcpServerIdsOf(n)).toEqual(["m1", "m2"]);
    expect(normalizeAutomation({ ...a, autonomyMode: "manual" }).safetyPolicy.autonomyMode).toBe("manual");
    expect(normalizeAutomation({ ...a, autonomyMode: "semi" }).safetyPolicy.autonomyMode).toBe("safe_reads");
  });

  it.each([
    { plan: undefined, work: false, ready: true },
    { plan: { status: "ready" as const }, work: true, ready: true },
    { plan: { status: "pending" as const }, work: true, ready: false },
    { plan: { bindingSpecs: [{ key: "k", label: "l", kind: "other" as const, description: "" }] }, work: true, ready: true },
    { plan: { status: "failed" as const }, work: true, ready: false },
  ])("setup work and readiness of $plan", ({ plan, work, ready }) => {
    expect(hasSetupWork(plan)).toBe(work);
    expect(isSetupReady(plan)).toBe(ready);
  });
});

describe("which automations stay armed", () => {
  it.each([
    { enabled: true, status: "active", armed: true },
    { enabled: true, status: "error", armed: true },
    { enabled: false, status: "active", armed: false },
    { enabled: false, status: "paused", armed: false },
    { enabled: true, status: "disabled", armed: false },
  ] as const)("$enabled $status", async ({ enabled, status, armed: expected }) => {
    const { isAutomationArmed } = await import("../../src/automations/records");
    expect(isAutomationArmed({ enabled, status })).toBe(expected);
  });

  it("a failing scheduler does not fail the store, and without one nothing is synced", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    setAutomationSchedulerSync({ restoreAutomation: () => Promise.reject(new Error("timer broke")), stopAutomationTimer: () => undefined });
    const a = await createAutomation(base());
    expect(await getAutomation(a.id)).not.toBeNull();
    expect(warn).toHaveBeenCalledWith("[automations] scheduler sync failed:", expect.any(Error));
    setAutomationSchedulerSync(null);
    expect(await pauseAutomation(a.id)).toMatchObject({ status: "paused" });
    warn.mockRestore();
  });
});
