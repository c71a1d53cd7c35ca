import { beforeEach, describe, expect, it, vi } from "vitest";

import {
  appendAutomationAgentStepMessage,
  appendAutomationApprovalMessage,
  appendAutomationCompletedMessage,
  appendAutomationFailedMessage,
  appendAutomationRunStartedMessage,
  ensureAutomationChatSession,
  getLinkedChatTitle,
} from "../../src/automations/chat-bridge";
import { createAutomation, createAutomationRun, getAutomation, getAutomationRun } from "../../src/automations/store";
import type { Automation, CreateAutomationInput, TriggerPayload } from "../../src/automations/types";
import type { AgentStep } from "../../src/agent/core/types";
import { deleteChatSession, getChatSession, listMessages } from "../../src/data/chats";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { freshDatabasePerTest } from "../data/fresh-database";

const db = freshDatabasePerTest("acbr");
beforeEach(() => setCoworkerBackend(new MemoryCoworkerBackend()));

const make = (over: Partial<CreateAutomationInput> = {}) =>
  createAutomation({ userId: "u1", name: "Invoices", trigger: { kind: "schedule", cron: "0 9 * * 5", timezone: "Europe/Budapest" }, taskTemplate: { prompt: "p" }, ...over });

describe("the linked chat", () => {
  it("create_new replaces a deleted chat and stores the new id; append_to_existing does not", async () => {
    const a = await make({ name: "  " + "x".repeat(90) });
    expect(await getLinkedChatTitle(a.linkedChatSessionId)).toBe("x".repeat(80));
    await deleteChatSession(a.linkedChatSessionId!);
    expect(await getLinkedChatTitle(a.linkedChatSessionId)).toBeNull();
    const fresh = await ensureAutomationChatSession(a);
    expect(fresh).toMatch(/^auto-chat-/);
    expect(fresh).not.toBe(a.linkedChatSessionId);
    expect((await getAutomation(a.id))!.linkedChatSessionId).toBe(fresh);

    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const appended = await make({ chatMode: "append_to_existing", linkedChatSessionId: "auto-chat-gone" });
    expect(await ensureAutomationChatSession(appended)).toBeNull();
    expect(warn).toHaveBeenCalledWith("[automations] linked chat auto-chat-gone no longer exists; not auto-creating for append_to_existing.");
    expect((await getAutomation(appended.id))!.linkedChatSessionId).toBe("auto-chat-gone");
    warn.mockRestore();
    expect(await ensureAutomationChatSession(await make({ chatMode: "none" }))).toBeNull();
  });
});

describe("a mirrored run", () => {
  it.each<{ name: string; payload: TriggerPayload; text: string[] }>([
    { name: "folder file", payload: { kind: "folder_watch", fileName: "a.pdf", filePath: "/in/a.pdf", watchedPath: "/in", pattern: "*.pdf" }, text: ["Trigger: new file detected — a.pdf", "File: /in/a.pdf", "Folder: /in", "Pattern: *.pdf"] },
    { name: "manual", payload: { reason: "manual_run" }, text: ["Trigger: run now (manual)"] },
    { name: "test", payload: { reason: "test_run" }, text: ["Trigger: test run"] },
    { name: "schedule by the trigger", payload: { reason: "schedule" }, text: ["Trigger: scheduled run"] },
  ])("start text: $name", async ({ payload, text }) => {
    const a = await make();
    const run = await createAutomationRun({ automationId: a.id, triggerPayload: payload });
    const ids = await appendAutomationRunStartedMessage({ automation: a, run, triggerPayload: payload });
    expect(ids!.sessionId).toBe(a.linkedChatSessionId);
    const [user, agent] = await listMessages(a.linkedChatSessionId!);
    expect(user).toMatchObject({ role: "user", message_type: "automation_trigger", content: ["**Automation started: Invoices**", ...text].join("\n") });
    expect(agent).toMatchObject({ id: ids!.messageId, role: "assistant", content: "", message_type: "agent", agent_status: "planning", agent_steps_json: "[]", artifacts_json: "[]" });
    expect(await getAutomationRun(run.id)).toMatchObject({ chatSessionId: ids!.sessionId, chatMessageId: ids!.messageId });
  });

  it("rewrites the agent message through steps, approval, completion and failure", async () => {
    const a = await make();
    const run = await createAutomationRun({ automationId: a.id });
    const ids = (await appendAutomationRunStartedMessage({ automation: a, run, triggerPayload: {} }))!;
    const manifest = { id: "art-1", kind: "report", title: "R", outputFiles: [{ path: "/o/r.pdf", format: "pdf" }], verification: { status: "passed" } };
    const steps: AgentStep[] = [
      { id: "s1", type: "tool_call", tool: "artifact.render_pdf", timestamp: "t" },
      { id: "s2", type: "tool_result", tool: "artifact.render_pdf", output: JSON.stringify(manifest), timestamp: "t" },
      { id: "s3", type: "tool_result", tool: "artifact.render_pdf", output: JSON.stringify(manifest), timestamp: "t" },
    ];
    const agent = async () => (await listMessages(ids.sessionId)).find((m) => m.id === ids.messageId)!;
    await appendAutomationAgentStepMessage({ ...ids, steps: steps.slice(0, 1) });
    expect(await agent()).toMatchObject({ agent_status: "running", agent_steps_json: JSON.stringify(steps.slice(0, 1)), artifacts_json: "[]" });
    await appendAutomationAgentStepMessage({ ...ids, steps, status: "executing" });
    const withCards = await agent();
    expect(withCards.agent_status).toBe("executing");
    expect(JSON.parse(withCards.artifacts_json as string).map((c: { id: string }) => c.id)).toEqual(["art-1:r.pdf"]);
    const argsSummary = JSON.stringify({ action: "gmail.send", to: "a@b", subject: "Hi", body: "The whole letter." });
    await appendAutomationApprovalMessage({ ...ids, approval: { action: "gmail.send", risk: "external_send", reason: "Sends mail.", argsSummary }, steps });
    // The chat asks in the window's language (Hungarian until English is chosen), without the raw arguments.
    expect(await agent()).toMatchObject({
      agent_status: "waiting_user",
      agent_ask_question: "Jóváhagyás szükséges — A Varnok e-mailt szeretne küldeni ide: a@b. (Küld vagy közzétesz)\nCímzett: a@b\nTárgy: Hi",
    });
    await appendAutomationCompletedMessage({ ...ids, summary: "Done.", steps });
    expect(await agent()).toMatchObject({ content: "Done.", agent_status: "complete", agent_ask_question: "" });
    await appendAutomationFailedMessage({ ...ids, error: "boom", steps: [] });
    expect(await agent()).toMatchObject({ content: "Automation failed: boom", agent_status: "error", agent_steps_json: "[]" });
  });

  it("mode none writes nothing, and a failing chat write never reaches the caller", async () => {
    const none = await make({ chatMode: "none" });
    const run = await createAutomationRun({ automationId: none.id });
    expect(await appendAutomationRunStartedMessage({ automation: none, run, triggerPayload: {} })).toBeNull();
    const a = await make();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    db.bridge.openFile(`varnok_${db.user}.db`).exec("DROP TABLE messages;");
    const run2 = await createAutomationRun({ automationId: a.id });
    expect(await appendAutomationRunStartedMessage({ automation: a as Automation, run: run2, triggerPayload: {} })).toBeNull();
    await expect(appendAutomationFailedMessage({ sessionId: a.linkedChatSessionId, messageId: "msg-x", error: "e", steps: [] })).resolves.toBeUndefined();
    expect(warn.mock.calls.filter((c) => c[0] === "[automation chat-bridge] skipped:").length).toBe(2);
    expect(await getChatSession(a.linkedChatSessionId!)).not.toBeNull();
    warn.mockRestore();
  });
});
