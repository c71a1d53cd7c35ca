import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startGoogleStandin, type GoogleStandin } from "../../../../tools/standins/google/index";
import { addRawMessage } from "../../../../tools/standins/google/gmail";
import { setBuildSettingsSource } from "../../../src/data/secrets";
import { GOOGLE_WORKSPACE_MANIFEST, replySubject, resetGmailMockStore } from "../../../src/tools/google";
import { ALL_MANIFESTS, connectionToolDeclaredRisk } from "../../../src/tools";
import { readMessage } from "./mime-reader";

const TOKEN = "tok-gmail-1";
const secrets = { GOOGLE_WORKSPACE_ACCESS_TOKEN: TOKEN };
let google: GoogleStandin;
const written: Array<{ path: string; bytes: number[] }> = [];

const tool = (name: string) => {
  const found = GOOGLE_WORKSPACE_MANIFEST.tools.find((t) => t.name === name);
  if (!found) throw new Error(`no tool ${name}`);
  return found;
};
const call = (name: string, args: Record<string, unknown>, s: Record<string, string> = secrets) => tool(name).run(args, s);
const sent = (method: string, fragment: string) => google.requests.filter((r) => r.method === method && r.url.includes(fragment));
const rawOf = (request: { body: string }) => {
  const body = JSON.parse(request.body) as { raw?: string; message?: { raw: string } };
  return body.raw ?? body.message!.raw;
};

function simpleRaw(subject: string, body: string, from = "sender@example.test"): string {
  return Buffer.from(`From: ${from}\r\nTo: standin.user@example.test\r\nSubject: ${subject}\r\nContent-Type: text/plain; charset="UTF-8"\r\n\r\n${body}`).toString("base64url");
}

beforeAll(async () => {
  google = await startGoogleStandin({ tokens: [TOKEN] });
  setBuildSettingsSource(() => google.settings());
  window.__VARNOK__ = {
    label: "main",
    transport: "harness",
    invoke: async (name: string, args?: Record<string, unknown>) => {
      if (name !== "file_write_bytes") throw `Command ${name} not found`;
      written.push({ path: String(args!.path), bytes: args!.bytes as number[] });
      return `Wrote binary file ${String(args!.path)}`;
    },
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  } as never;
});

afterAll(async () => {
  delete window.__VARNOK__;
  await google.stop();
});

beforeEach(() => {
  google.requests.length = 0;
  google.state.gmail.sentLabel = "immediate";
  google.state.disabled.clear();
  resetGmailMockStore();
});

describe("the pack manifest", () => {
  it("stands third in the pack list with the check first and the Gmail tools in order", () => {
    expect(ALL_MANIFESTS.map((m) => m.id).indexOf("google-workspace")).toBe(2);
    expect(GOOGLE_WORKSPACE_MANIFEST.tools.map((t) => t.name.replace("google.", ""))).toEqual([
      "test_connection",
      ...["create", "batch_get_values", "write_values", "batch_update_values", "append_values", "append_or_update_rows", "read_values", "get_metadata", "export_xlsx"].map((n) => `sheets.${n}`),
      ...["create", "insert_text", "insert_markdown", "batch_update", "read", "get_metadata", "export_docx", "export_pdf"].map((n) => `docs.${n}`),
      ...["search", "get_file", "resolve_reference", "search_and_read", "ensure_folder", "create_folder", "copy_file", "upload", "download_export", "move_file"].map((n) => `drive.${n}`),
      ...["search", "read_thread", "list_labels", "create_label", "modify_labels", "read", "create_reply_draft", "create_draft", "update_draft", "list_attachments", "download_attachment", "send"].map((n) => `gmail.${n}`),
      ...["list_calendars", "list_events", "search_events", "find_free_slots", "create_event", "update_event", "delete_event"].map((n) => `calendar.${n}`),
    ]);
    expect(connectionToolDeclaredRisk("gmail.send")).toBe("external_send");
    expect(connectionToolDeclaredRisk("google.gmail.create_draft")).toBe("external_write");
  });
});

describe("drafts", () => {
  it("creates a draft whose message an independent reader takes apart", async () => {
    const body = "**Szia Anna**,\n\n- első\n- második";
    const result = await call("google.gmail.create_draft", { to: "anna@example.test", cc: "b@example.test", subject: "Őszi ajánlat", body });
    expect(result.success).toBe(true);
    expect(result.output).toBe('Gmail piszkozat létrehozva (anna@example.test – "Őszi ajánlat"). Read-back: megerősítve. [gmail_draft_created]');
    const draftId = result.details!.draftId as string;
    expect(google.state.gmail.drafts.has(draftId)).toBe(true);
    expect(result.details).toMatchObject({ verified: true, to: "anna@example.test", subject: "Őszi ajánlat" });
    expect(result.details!.emailDraft).toEqual({
      id: `email-${draftId}`,
      to: "anna@example.test",
      cc: "b@example.test",
      subject: "Őszi ajánlat",
      body,
      status: "gmail_draft_created",
      gmailConnected: true,
      gmailDraftId: draftId,
      webUrl: "https://mail.google.com/mail/u/0/#drafts",
    });
    const [post] = sent("POST", "/gmail/v1/users/me/drafts");
    expect(post!.authorization).toBe(`Bearer ${TOKEN}`);
    const { parsed } = await readMessage(rawOf(post!));
    expect(parsed.subject).toBe("Őszi ajánlat");
    expect(parsed.text?.trim()).toBe("Szia Anna,\n\n• első\n• második");
    expect(parsed.html).toContain('<strong style="font-weight:700;">Szia Anna</strong>');
    expect(sent("GET", `/drafts/${draftId}?format=metadata`)).toHaveLength(1);
  });

  it.each([
    ["real", {}],
    ["mock", { mock: true }],
  ])("answers missing_recipient before any request (%s)", async (_mode, extra) => {
    const result = await call("google.gmail.create_draft", { subject: "x", body: "y", ...extra });
    expect(result).toEqual({ success: false, output: "", error: "missing_recipient" });
    expect(google.requests).toHaveLength(0);
  });

  it("answers the missing-authorisation result without a token", async () => {
    const result = await call("google.gmail.create_draft", { to: "a@x.test" }, {});
    expect(result.error).toBe("missing_google_workspace_auth");
    expect(google.requests).toHaveLength(0);
  });

  it("never fills a real draft update from the mock store", async () => {
    const mock = await call("google.gmail.create_draft", { to: "mock@x.test", subject: "m", body: "b", mock: true });
    const id = mock.details!.draftId as string;
    const result = await call("google.gmail.update_draft", { draftId: id, body: "new body" });
    expect(result).toEqual({ success: false, output: "", error: "missing_recipient" });
    expect(google.requests).toHaveLength(0);
    const mocked = await call("google.gmail.update_draft", { draftId: id, body: "new body", mock: true });
    expect(mocked.details!.draft).toMatchObject({ to: "mock@x.test", subject: "m", body: "new body" });
  });

  it("replaces a real draft's message and reads it back", async () => {
    const created = await call("google.gmail.create_draft", { to: "a@x.test", subject: "one", body: "first" });
    const id = created.details!.draftId as string;
    const result = await call("google.gmail.update_draft", { draft_id: id, to: "a@x.test", subject: "two", body: "second" });
    expect(result.output).toBe(`Gmail draft updated: ${id}. Read-back: verified.`);
    const { parsed } = await readMessage(rawOf(sent("PUT", `/drafts/${id}`)[0]!));
    expect(parsed.subject).toBe("two");
  });

  it("puts a reply draft into the thread with one reply prefix", async () => {
    const original = await addRawMessage(google.state.gmail, simpleRaw("RE: Számla", "szia", "Péter <peter@example.test>"), undefined, ["INBOX"]);
    const messageId = (original as { id: string }).id;
    const result = await call("google.gmail.create_reply_draft", { messageId, body: "Köszönöm!" });
    expect(result.output).toMatch(/^Gmail reply draft created in thread [0-9a-f]+\. Read-back: verified\.$/);
    const { parsed } = await readMessage(rawOf(sent("POST", "/drafts")[0]!));
    expect(parsed.subject).toBe("RE: Számla");
    expect(parsed.to?.text).toBe('"Péter" <peter@example.test>');
    const draft = google.state.gmail.drafts.get(result.details!.draftId as string)!;
    expect(google.state.gmail.messages.get(draft.messageId)!.threadId).toBe(result.details!.threadId);
  });

  it.each([
    ["Számla", "Re: Számla"],
    ["Re: Számla", "Re: Számla"],
    ["RE: Számla", "RE: Számla"],
    ["re:x", "re:x"],
    ["Reply", "Re: Reply"],
  ])("reply subject of %j is %j", (subject, expected) => {
    expect(replySubject(subject)).toBe(expected);
  });
});

describe("sending", () => {
  it.each([
    ["at once", "immediate", "verified", 1],
    ["on the re-check", "second_read", "verified", 2],
    ["never", "never", "accepted_sent_label_pending", 2],
  ] as const)("reports the SENT label shown %s", async (_when, timing, status, checks) => {
    google.state.gmail.sentLabel = timing;
    const result = await call("google.gmail.send", { to: "anna@example.test", subject: "Hello", body: "Szia" });
    const id = result.details!.messageId as string;
    expect(result.success).toBe(true);
    const tail = status === "verified" ? "Read-back: a SENT mappában megerősítve." : "A SENT-megerősítés késik, de a küldés sikeres.";
    expect(result.output).toBe(`Email elküldve (anna@example.test). Message id: ${id}. ${tail} [sent]`);
    expect(result.details).toMatchObject({ gmailMessageId: id, verifiedInSent: status === "verified", verificationStatus: status, status: "sent" });
    expect(result.details!.emailDraft).toMatchObject({ id: `email-${id}`, status: "sent", gmailMessageId: id, sendCount: 1, sentMessageIds: [id] });
    expect(sent("GET", `/messages/${id}?format=minimal`)).toHaveLength(checks);
    const { parsed } = await readMessage(rawOf(sent("POST", "/messages/send")[0]!));
    expect(parsed.subject).toBe("Hello");
  });

  it("sends a draft by id and leaves the recipient out of the line", async () => {
    const created = await call("google.gmail.create_draft", { to: "a@x.test", subject: "s", body: "b" });
    const draftId = created.details!.draftId as string;
    const result = await call("google.gmail.send", { draftId });
    expect(result.output).toBe(`Email elküldve. Message id: ${result.details!.messageId as string}. Read-back: a SENT mappában megerősítve. [sent]`);
    expect(google.state.gmail.drafts.has(draftId)).toBe(false);
    expect(JSON.parse(sent("POST", "/drafts/send")[0]!.body)).toEqual({ id: draftId });
  });

  it("needs a draft id or a recipient", async () => {
    expect((await call("google.gmail.send", { subject: "x" })).error).toBe("missing_draft_or_recipient");
  });
});

describe("reads, labels and attachments", () => {
  it.each([
    [200, 50],
    [0, 10],
  ])("search with maxResults %i lists %i messages", async (max, listed) => {
    for (let i = 0; i < 55; i++) await addRawMessage(google.state.gmail, simpleRaw(`Report ${i}`, `body ${i}`), undefined, ["INBOX"]);
    const result = await call("google.gmail.search", { query: "report", maxResults: max });
    expect(result.details!.messages).toHaveLength(listed);
    expect(sent("GET", `/messages?q=report&maxResults=${listed}`)).toHaveLength(1);
    expect((result.details!.messages as Array<{ subject: string }>)[0]!.subject).toMatch(/^Report \d+$/);
    google.state.gmail.messages.clear();
  });

  it("answers missing_message_ids for a single text under messageIds", async () => {
    const result = await call("google.gmail.modify_labels", { messageIds: "abc", addLabelIds: ["STARRED"] });
    expect(result.error).toBe("missing_message_ids");
    expect(google.requests).toHaveLength(0);
  });

  it("changes labels on several messages and reads them back", async () => {
    const ids = [];
    for (const s of ["a", "b"]) ids.push(((await addRawMessage(google.state.gmail, simpleRaw(s, s), undefined, ["INBOX", "UNREAD"])) as { id: string }).id);
    const result = await call("google.gmail.modify_labels", { message_ids: ids, add_label_ids: ["STARRED"], removeLabelIds: ["UNREAD"] });
    expect(result.details).toMatchObject({ messageIds: ids, verified: true });
    expect(sent("POST", "/modify")).toHaveLength(2);
  });

  it("reads a message's plain text, else its snippet", async () => {
    const htmlOnly = Buffer.from('Subject: Csak HTML\r\nContent-Type: text/html; charset="UTF-8"\r\n\r\n<p>Hello there</p>').toString("base64url");
    const m = (await addRawMessage(google.state.gmail, htmlOnly, undefined, ["INBOX"])) as { id: string; payload: { parts?: unknown } };
    google.state.gmail.messages.get(m.id)!.payload = { partId: "", mimeType: "text/html", filename: "", headers: [{ name: "Subject", value: "Csak HTML" }], body: { size: 5, data: Buffer.from("<p>Hello there</p>").toString("base64url") } };
    google.state.gmail.messages.get(m.id)!.snippet = "Hello there";
    expect((await call("google.gmail.read", { id: m.id })).output).toBe("Csak HTML\n\nHello there");
  });

  it("creates a label and finds it in the list", async () => {
    const result = await call("google.gmail.create_label", { label: "  Ügyfelek " });
    expect(result.output).toBe("Gmail label created: Ügyfelek. Read-back: verified.");
    expect(JSON.parse(sent("POST", "/labels")[0]!.body)).toEqual({ name: "Ügyfelek", labelListVisibility: "labelShow", messageListVisibility: "show" });
  });

  it("lists and saves an attachment", async () => {
    const raw = Buffer.from(
      [
        "Subject: Számla",
        'Content-Type: multipart/mixed; boundary="b1"',
        "",
        "--b1",
        "Content-Type: text/plain",
        "",
        "see attached",
        "--b1",
        'Content-Type: application/pdf; name="szamla.pdf"',
        'Content-Disposition: attachment; filename="szamla.pdf"',
        "Content-Transfer-Encoding: base64",
        "",
        Buffer.from("%PDF-1.4 tiny").toString("base64"),
        "--b1--",
        "",
      ].join("\r\n"),
    ).toString("base64url");
    const m = (await addRawMessage(google.state.gmail, raw, undefined, ["INBOX"])) as { id: string };
    const listed = await call("google.gmail.list_attachments", { messageId: m.id });
    const [entry] = listed.details!.attachments as Array<{ filename: string; attachmentId: string; mimeType: string }>;
    expect(entry).toMatchObject({ filename: "szamla.pdf", mimeType: "application/pdf" });
    const saved = await call("google.gmail.download_attachment", { messageId: m.id, attachment_id: entry!.attachmentId, targetPath: "/tmp/x/szamla.pdf" });
    expect(saved.output).toBe("Gmail attachment saved to /tmp/x/szamla.pdf");
    expect(Buffer.from(written.at(-1)!.bytes).toString()).toBe("%PDF-1.4 tiny");
  });

  it.each([
    ["an unknown message", () => call("google.gmail.read", { id: "nope" }), "not_found"],
    ["a switched-off Gmail API", () => (google.state.disabled.add("gmail"), call("google.gmail.list_labels", {})), "api_not_enabled"],
    ["a refused token", () => call("google.gmail.list_labels", {}, { GOOGLE_WORKSPACE_ACCESS_TOKEN: "other" }), "expired"],
  ])("turns %s into guidance", async (_name, run, blocker) => {
    const result = await run();
    expect(result.success).toBe(false);
    expect(result.details).toMatchObject({ api: "gmail", blocker });
  });

  it("refuses path-walking ids before any request and encodes the rest", async () => {
    expect((await call("google.gmail.read", { id: ".." })).error).toBe('invalid_id: ".." cannot be used as an id');
    expect(google.requests).toHaveLength(0);
    await call("google.gmail.read", { id: "a/../b?x" });
    expect(google.requests[0]!.url).toBe("/gmail/v1/users/me/messages/a%2F..%2Fb%3Fx?format=full");
  });
});

describe("per-call mock mode", () => {
  it("keeps drafts and sends in memory without any request or token", async () => {
    const draft = await call("google.gmail.create_draft", { to: "m@x.test", subject: "Havi riport", body: "A riport kész.", mock: true }, {});
    const draftId = draft.details!.draftId as string;
    expect(draftId).toMatch(/^draft-\d+-[0-9a-z]{6}$/);
    expect(draft.output).toBe(`Mock draft created: ${draftId}`);
    const found = await call("google.gmail.search", { q: "RIPORT", __mock: true }, {});
    expect(found.details!.messages).toEqual([{ id: draftId, subject: "Havi riport", to: "m@x.test", snippet: "A riport kész." }]);
    const sentDraft = await call("google.gmail.send", { draftId, mock: true }, {});
    expect(sentDraft.output).toBe(`Mock sent draft ${draftId}. Message id: ${draftId}. [sent]`);
    expect(sentDraft.details!.emailDraft).toMatchObject({ to: "m@x.test", subject: "Havi riport", body: "A riport kész.", status: "sent" });
    expect((await call("google.gmail.send", { draftId, mock: true }, {})).error).toBe("mock_draft_not_found");
    const viewed = await call("google.gmail.read_thread", { messageId: draftId, mock: true }, {});
    expect((viewed.details!.messages as Array<{ labelIds: string[] }>)[0]!.labelIds).toEqual(["SENT"]);
    const listed = await call("google.gmail.list_attachments", { id: "m1", mock: true }, {});
    expect(listed.details!.attachments).toEqual([{ attachmentId: "att-1", filename: "invoice.pdf", mimeType: "application/pdf", data: "bW9jayBhdHRhY2htZW50" }]);
    const labels = await call("google.gmail.create_label", { name: "Ügyfél lista", mock: true }, {});
    expect(labels.details).toEqual({ id: "Label__gyf_l_lista", name: "Ügyfél lista", verified: true });
    expect(google.requests).toHaveLength(0);
  });
});

describe("google.test_connection", () => {
  it("reports five probes, a 404 Sheets probe counted as enabled", async () => {
    const result = await call("google.test_connection", {});
    expect(result.output).toBe(
      ["Google Workspace (standin.user@example.test)", "🟢 Gmail: elérhető", "🟢 Calendar: elérhető", "🟢 Drive: elérhető", "🟢 Sheets: API engedélyezve", "🟢 Docs: API engedélyezve"].join("\n"),
    );
    expect(result.success).toBe(true);
    expect(result.details).toMatchObject({ account: "standin.user@example.test", allOk: true });
    expect(google.requests.map((r) => r.url)).toEqual(
      expect.arrayContaining(["/oauth2/v3/userinfo", "/v4/spreadsheets/varnok-probe-invalid", "/v1/documents/varnok-probe-invalid", "/calendar/v3/users/me/calendarList?maxResults=1"]),
    );
  });

  it("shows a switched-off Sheets API in its line while the others still report", async () => {
    google.state.disabled.add("sheets");
    const result = await call("google.test_connection", {});
    expect(result.success).toBe(false);
    expect(result.output.split("\n")[4]).toBe("🔴 Sheets: API nincs engedélyezve a Google Cloud projektben");
    expect(result.output.split("\n")).toHaveLength(6);
  });

  it("answers the expired failure when the account is refused", async () => {
    const result = await call("google.test_connection", {}, { GOOGLE_WORKSPACE_ACCESS_TOKEN: "bad" });
    expect(result).toEqual({ success: false, output: "", error: "A Google bejelentkezés nem érvényes — kösd be újra a connectiont.", details: { blocker: "expired" } });
  });
});
