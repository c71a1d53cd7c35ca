import { describe, expect, it } from "vitest";
import type { ToolResult } from "../core/types";
import { dispatchAction } from "./index";
import type { EmailDraft } from "./services";
import { testContext } from "./testing";

function registry(answer: ToolResult) {
  const calls: unknown[][] = [];
  return {
    calls,
    connections: {
      call: async (provider: string, tool: string, args: Record<string, unknown>) => {
        calls.push([provider, tool, args]);
        return answer;
      },
    },
  };
}

const compose = { action: "email.compose", to: "  anna@example.com ", subject: "Ajánlat", body: "Szia" };

function draftOf(result: ToolResult): EmailDraft {
  return result.details?.emailDraft as EmailDraft;
}

describe("email.compose", () => {
  it("fails with missing_recipient whatever the connection state", async () => {
    const { connections, calls } = registry({ success: true, output: "" });
    for (const context of [testContext(), testContext({ connections })]) {
      const result = await dispatchAction({ action: "email.compose", to: "  ", subject: "S" }, context);
      expect(result).toMatchObject({ success: false, output: "", error: "missing_recipient" });
      expect(draftOf(result)).toMatchObject({ status: "failed", error: "missing_recipient" });
    }
    expect(calls).toEqual([]);
  });

  it("without a registry gives a local draft with the run's references as sources", async () => {
    const context = testContext({ references: [{ id: "r", kind: "drive_file", label: "Brief", driveFileId: "F1", webViewLink: "https://docs/x" }] });
    const result = await dispatchAction(compose, context);
    expect(result.success).toBe(true);
    expect(result.output).toBe(
      'Email vázlat elkészült a chat composerben (címzett: anna@example.com – "Ajánlat"). A Gmail jelenleg NINCS csatlakoztatva, ezért Gmail piszkozat nem jött létre — csatlakoztasd a Gmailt a Connections oldalon a mentéshez/küldéshez. [local_draft]',
    );
    const draft = draftOf(result);
    expect(draft).toMatchObject({ to: "anna@example.com", subject: "Ajánlat", body: "Szia", status: "local_draft", gmailConnected: false });
    expect(draft.sources).toEqual([{ label: "Brief", kind: "drive_file", fileId: "F1", url: "https://docs/x" }]);
    expect(draft.id).toMatch(/^email-\d+-[0-9a-z]{6}$/);
  });

  const localRows: { name: string; answer: ToolResult }[] = [
    { name: "missing auth", answer: { success: false, output: "", error: "missing_auth: google-workspace" } },
    { name: "blocker detail", answer: { success: false, output: "Gmail", error: "x", details: { blocker: "needs_reconnect" } } },
    { name: "not connected", answer: { success: false, output: "Google Workspace is not connected", error: "" } },
    { name: "expired token", answer: { success: false, output: "", error: "token expired, reconnect" } },
  ];
  it.each(localRows)("turns $name into a local draft", async ({ answer }) => {
    const { connections } = registry(answer);
    const result = await dispatchAction(compose, testContext({ connections }));
    expect(result.success).toBe(true);
    expect(result.output.endsWith("[local_draft]")).toBe(true);
  });

  const errorRows: { name: string; answer: ToolResult; error: string }[] = [
    { name: "connection reset", answer: { success: false, output: "", error: "fetch failed: connection reset by peer" }, error: "fetch failed: connection reset by peer" },
    { name: "refused", answer: { success: false, output: "", error: "connect ECONNREFUSED 127.0.0.1:443" }, error: "connect ECONNREFUSED 127.0.0.1:443" },
    { name: "a bare failure", answer: { success: false, output: "quota exceeded" }, error: "gmail_draft_failed" },
  ];
  it.each(errorRows)("keeps $name an error", async ({ answer, error }) => {
    const { connections } = registry(answer);
    const result = await dispatchAction(compose, testContext({ connections }));
    expect(result).toMatchObject({ success: false, error, output: answer.output });
    expect(draftOf(result)).toMatchObject({ status: "failed", gmailConnected: true });
  });

  it("creates a Gmail draft when the pack answers", async () => {
    const { connections, calls } = registry({ success: true, output: "ok", details: { draftId: "d-9", verified: true } });
    const result = await dispatchAction({ ...compose, cc: "b@example.com" }, testContext({ connections }));
    expect(calls).toEqual([
      ["google-workspace", "google.gmail.create_draft", { to: "anna@example.com", cc: "b@example.com", bcc: null, subject: "Ajánlat", body: "Szia" }],
    ]);
    expect(result.output).toBe('Gmail piszkozat létrehozva (anna@example.com – "Ajánlat"). Gmail draft id: d-9. Read-back: megerősítve. [gmail_draft_created]');
    expect(result.details).toMatchObject({ draftId: "d-9", gmailDraftId: "d-9", status: "gmail_draft_created" });
    expect(draftOf(result)).toMatchObject({ status: "gmail_draft_created", gmailConnected: true, gmailDraftId: "d-9", webUrl: "https://mail.google.com/mail/u/0/#drafts" });
  });

  it("says the read-back could not be confirmed and leaves out an empty draft id", async () => {
    const { connections } = registry({ success: true, output: "ok" });
    const result = await dispatchAction(compose, testContext({ connections }));
    expect(result.output).toBe('Gmail piszkozat létrehozva (anna@example.com – "Ajánlat"). Read-back: nem megerősíthető. [gmail_draft_created]');
    expect(draftOf(result).webUrl).toBeUndefined();
  });
});
