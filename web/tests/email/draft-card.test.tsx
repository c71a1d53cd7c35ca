import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ToolResult } from "../../src/agent/core/types";

const calls: { tool: string; args: Record<string, unknown> }[] = [];
const answers: Record<string, ToolResult[]> = {};
let runtimeState = "connected";
const connect = vi.fn();

vi.mock("../../src/connections/registry", () => ({
  providerRuntimeState: () => runtimeState,
  createConnectionRegistry: () => ({
    call: async (_provider: string, tool: string, args: Record<string, unknown>) => {
      calls.push({ tool, args });
      return answers[tool]?.shift() ?? { success: true, output: "" };
    },
  }),
}));
vi.mock("../../src/connections/desktop-oauth", () => ({ connectOAuthProvider: (...a: unknown[]) => connect(...a) }));

const { EmailDraftCard, EMAIL_STATUS_VIEW } = await import("../../src/email/EmailDraftCard");
type EmailDraft = import("../../src/email").EmailDraft;

const base: EmailDraft = {
  id: "email-1-abcdef",
  to: "anna@pelda.hu",
  subject: "Ajánlat",
  body: "Szia",
  status: "local_draft",
  gmailConnected: false,
  sources: [{ label: "Árlista", kind: "google_sheet" }],
  updatedAt: "2026-01-01T00:00:00.000Z",
};

let latest: EmailDraft = base;
function Host({ initial, userId = "u1" }: { initial: EmailDraft; userId?: string }) {
  const [draft, setDraft] = useState(initial);
  return (
    <EmailDraftCard
      draft={draft}
      userId={userId}
      onChange={(d) => {
        latest = d;
        setDraft(d);
      }}
    />
  );
}

beforeEach(() => {
  calls.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  runtimeState = "connected";
  connect.mockReset();
  latest = base;
  localStorage.clear();
});
afterEach(cleanup);

const statusText = () => screen.getByTestId("email-draft-card").querySelector(".email-card__status")!.textContent;

describe("EmailDraftCard", () => {
  it.each(Object.entries(EMAIL_STATUS_VIEW))("status %s reads %s", (status, view) => {
    render(<Host initial={{ ...base, status: status as EmailDraft["status"] }} />);
    expect(statusText()).toBe(view.label);
  });

  it("asks approval before sending; refusing changes nothing", async () => {
    render(<Host initial={base} />);
    fireEvent.click(screen.getByText("Küldés"));
    const approval = await screen.findByTestId("email-send-approval");
    expect(approval.textContent).toContain("Biztosan elküldöd ezt az emailt?");
    expect(approval.textContent).toContain("Címzett: anna@pelda.hu");
    fireEvent.click(screen.getByText("Mégse"));
    await waitFor(() => expect(screen.queryByTestId("email-send-approval")).toBeNull());
    expect(calls).toEqual([]);
    expect(statusText()).toBe("Helyi vázlat (Gmail nincs csatlakoztatva)");
  });

  it("saves first when sending a draft without a Gmail id, then counts resends", async () => {
    answers["google.gmail.create_draft"] = [{ success: true, output: "", details: { draftId: "d1" } }];
    answers["google.gmail.send"] = [
      { success: true, output: "", details: { messageId: "m1" } },
      { success: true, output: "", details: { messageId: "m2" } },
      { success: true, output: "", details: { messageId: "m3" } },
    ];
    render(<Host initial={base} />);
    fireEvent.click(screen.getByText("Küldés"));
    fireEvent.click(await screen.findByText("Jóváhagyás"));
    expect(await screen.findByText("Email elküldve.")).toBeTruthy();
    expect(calls.map((c) => c.tool)).toEqual(["google.gmail.create_draft", "google.gmail.send"]);
    expect(calls[1]!.args).toEqual({ draftId: "d1" });
    expect(screen.getByText("Gmail message id: m1")).toBeTruthy();
    expect((screen.getByDisplayValue("anna@pelda.hu") as HTMLInputElement).disabled).toBe(true);

    for (const _ of [1, 2]) {
      // The button reads as busy until the previous send has ended.
      fireEvent.click(await screen.findByText("Újraküldés másolatként"));
      expect((await screen.findByTestId("email-send-approval")).textContent).toContain("Ezt az emailt már elküldtük.");
      fireEvent.click(screen.getByText("Jóváhagyás"));
      await waitFor(() => expect(screen.queryByTestId("email-send-approval")).toBeNull());
    }
    expect(await screen.findByText("Összesen 3 alkalommal elküldve.")).toBeTruthy();
    // A resend is a new message, never the already sent Gmail draft.
    expect(calls.slice(2).map((c) => c.args.draftId)).toEqual([undefined, undefined]);
    expect(latest.id).toBe(base.id);
    expect(latest.sentMessageIds).toEqual(["m1", "m2", "m3"]);
  });

  it("an edit after the save reaches the Gmail draft before it is sent", async () => {
    answers["google.gmail.update_draft"] = [{ success: true, output: "", details: { draftId: "d1" } }];
    answers["google.gmail.send"] = [{ success: true, output: "", details: { messageId: "m1" } }];
    render(<Host initial={{ ...base, status: "gmail_draft_created", gmailConnected: true, gmailDraftId: "d1" }} />);
    fireEvent.change(screen.getByDisplayValue("Ajánlat"), { target: { value: "Új ajánlat" } });
    fireEvent.click(screen.getByText("Küldés"));
    fireEvent.click(await screen.findByText("Jóváhagyás"));
    expect(await screen.findByText("Email elküldve.")).toBeTruthy();
    expect(calls.map((c) => c.tool)).toEqual(["google.gmail.update_draft", "google.gmail.send"]);
    expect(calls[0]!.args).toMatchObject({ draftId: "d1", subject: "Új ajánlat", body: "Szia" });
    expect(calls[1]!.args).toEqual({ draftId: "d1" });
  });

  it("a failed save stops the send", async () => {
    answers["google.gmail.create_draft"] = [{ success: false, output: "", error: "quota_exceeded" }];
    render(<Host initial={base} />);
    fireEvent.click(screen.getByText("Küldés"));
    fireEvent.click(await screen.findByText("Jóváhagyás"));
    expect(await screen.findByText("quota_exceeded")).toBeTruthy();
    expect(statusText()).toBe("Hiba");
    expect(calls.map((c) => c.tool)).toEqual(["google.gmail.create_draft"]);
  });

  it("a failed resend keeps the record sent and shows the error", async () => {
    answers["google.gmail.send"] = [{ success: false, output: "" }];
    render(<Host initial={{ ...base, status: "sent", gmailConnected: true, sendCount: 1 }} />);
    fireEvent.click(screen.getByText("Újraküldés másolatként"));
    fireEvent.click(await screen.findByText("Jóváhagyás"));
    expect(await screen.findByText("Az újraküldés nem sikerült: gmail_send_failed")).toBeTruthy();
    expect(latest.status).toBe("sent");
  });

  it("without Gmail shows the note and connects, then saves at once", async () => {
    runtimeState = "ready_to_connect";
    connect.mockResolvedValue({ id: "acc" });
    answers["google.gmail.create_draft"] = [{ success: true, output: "", details: { draftId: "d9" } }];
    render(<Host initial={base} />);
    expect(screen.getByText(/A Gmail még nincs csatlakoztatva/)).toBeTruthy();
    expect(screen.queryByText("Küldés")).toBeNull();
    fireEvent.click(screen.getByText("Gmail csatlakoztatása"));
    await waitFor(() => expect(statusText()).toBe("Gmail piszkozat létrehozva"));
    expect(connect).toHaveBeenCalledWith("google-workspace", { userId: "u1" }, { signal: expect.objectContaining({ aborted: false }) });
    expect(screen.getByText("Megnyitás Gmailben").getAttribute("href")).toBe("https://mail.google.com/mail/u/0/#drafts");
  });

  it.each([
    ["oauth_cancelled", "A bejelentkezés megszakadt vagy lejárt."],
    ["developer_setup_missing: google", "A Google OAuth alkalmazás nincs beállítva ezen a gépen (hiányzó Client ID)."],
    ["boom", "A csatlakozás nem sikerült: boom"],
  ])("a connect failure %s reads as one line", async (error, shown) => {
    runtimeState = "ready_to_connect";
    connect.mockRejectedValue(new Error(error));
    render(<Host initial={base} />);
    fireEvent.click(screen.getByText("Gmail csatlakoztatása"));
    expect(await screen.findByText(shown)).toBeTruthy();
  });

  it("loads a built-in template into the draft with its placeholders", async () => {
    render(<Host initial={{ ...base, status: "gmail_draft_created", gmailConnected: true }} />);
    fireEvent.click(screen.getByText("📋 Sablon"));
    fireEvent.click(screen.getByText("⭐ Ajánlat"));
    expect(latest.subject).toBe("Ajánlat — {{cég}}");
    expect(latest.body).toContain("{{szolgáltatás}}");
    expect(screen.getByText("Piszkozat frissítése")).toBeTruthy();
  });

  it("shows the test output and the source pill", async () => {
    answers["google.test_connection"] = [{ success: false, output: "", error: "token_expired" }];
    render(<Host initial={base} />);
    expect(screen.getByText("📊 Árlista")).toBeTruthy();
    fireEvent.click(screen.getByText("Kapcsolat tesztelése"));
    expect(await screen.findByText("token_expired")).toBeTruthy();
  });
});
