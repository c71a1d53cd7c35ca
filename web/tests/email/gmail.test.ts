// @vitest-environment node
import { describe, expect, it, vi } from "vitest";

import type { ToolResult } from "../../src/agent/core/types";
import { saveGmailDraft, sendGmailDraft, type EmailDraft } from "../../src/email";

const draft = (over: Partial<EmailDraft> = {}): EmailDraft => ({
  id: "email-1-abcdef",
  to: "anna@pelda.hu",
  cc: "",
  subject: "Szia",
  body: "**Hello**",
  status: "local_draft",
  gmailConnected: false,
  sources: [],
  updatedAt: "2026-01-01T00:00:00.000Z",
  ...over,
});

function registry(result: ToolResult) {
  const call = vi.fn(async (_provider: string, _tool: string, _args: Record<string, unknown>) => result);
  return { call };
}

describe("saveGmailDraft", () => {
  it("records the Gmail draft and drops an earlier error", async () => {
    const r = registry({ success: true, output: "ok", details: { draftId: 77 } });
    const saved = await saveGmailDraft("u1", draft({ error: "old" }), r);
    expect(r.call).toHaveBeenCalledWith("google-workspace", "google.gmail.create_draft", { to: "anna@pelda.hu", subject: "Szia", body: "**Hello**" });
    expect(saved).toMatchObject({ status: "gmail_draft_created", gmailConnected: true, gmailDraftId: "77", webUrl: "https://mail.google.com/mail/u/0/#drafts" });
    expect(saved.error).toBeUndefined();
  });

  it.each([
    [{ success: false, output: "", error: "missing_auth" }, "missing_auth"],
    [{ success: false, output: "quota" }, "quota"],
    [{ success: false, output: "" }, "gmail_draft_failed"],
  ])("a failure keeps the fields: %j", async (result, error) => {
    const failed = await saveGmailDraft("u1", draft(), registry(result));
    expect(failed).toMatchObject({ status: "failed", error, to: "anna@pelda.hu", body: "**Hello**" });
  });

  it("a thrown call is a failure, not a crash", async () => {
    const failed = await saveGmailDraft("u1", draft(), { call: async () => Promise.reject(new Error("boom")) });
    expect(failed).toMatchObject({ status: "failed", error: "boom" });
  });
});

describe("sendGmailDraft", () => {
  it("sends a saved draft by id and counts the send", async () => {
    const r = registry({ success: true, output: "sent", details: { messageId: "m1" } });
    const sent = await sendGmailDraft("u1", draft({ gmailDraftId: "d1" }), r);
    expect(r.call).toHaveBeenCalledWith("google-workspace", "google.gmail.send", { draftId: "d1" });
    expect(sent).toMatchObject({ status: "sent", gmailMessageId: "m1", sentMessageIds: ["m1"], sendCount: 1, webUrl: "https://mail.google.com/mail/u/0/#sent" });
    expect(sent.sentAt).toBeTruthy();
  });

  it("sends the fields when there is no draft id, and counts an earlier send without a count as one", async () => {
    const r = registry({ success: true, output: "", details: { messageId: "m2" } });
    const sent = await sendGmailDraft("u1", draft({ status: "sent", bcc: "x@y.hu", sentMessageIds: ["m1", ""] }), r);
    expect(r.call.mock.calls[0]![2]).toEqual({ to: "anna@pelda.hu", bcc: "x@y.hu", subject: "Szia", body: "**Hello**" });
    expect(sent.sendCount).toBe(2);
    expect(sent.sentMessageIds).toEqual(["m1", "m2"]);
  });

  it("a failure falls back to gmail_send_failed", async () => {
    expect(await sendGmailDraft("u1", draft(), registry({ success: false, output: "" }))).toMatchObject({ status: "failed", error: "gmail_send_failed" });
  });
});
