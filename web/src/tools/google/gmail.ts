/** The Gmail tools: search, read, labels, drafts, sends and attachments in the signed-in user's mailbox. */
import { isMockCall, newMockId, toolFail, toolOk, type ConnectionTool, type ToolResult, type ToolSecrets } from "../frame";
import {
  argList,
  argNumber,
  argText,
  googleApiBase,
  googleFetchJson,
  googleToken,
  jsonText,
  missingGoogleAuthResult,
  pathId,
  runGoogleCall,
  writeBytesViaHost,
  type ToolArgs,
} from "./common";
import { base64UrlDecodeBytes, base64UrlDecodeText, base64UrlEncode, buildMimeMessage, prepareMailBodies } from "./mail";

const API = "gmail";
export const GMAIL_DRAFTS_URL = "https://mail.google.com/mail/u/0/#drafts";
export const GMAIL_SENT_URL = "https://mail.google.com/mail/u/0/#sent";
export const SENT_RECHECK_MS = 800;
const MOCK_SENDER = "mock.sender@example.com";

const mailbox = () => `${googleApiBase()}/gmail/v1/users/me`;

// ---- Gmail records ---------------------------------------------------------------------------------------------

interface GmailHeader {
  name?: string;
  value?: string;
}

export interface GmailPart {
  mimeType?: string;
  filename?: string;
  headers?: GmailHeader[];
  body?: { data?: string; attachmentId?: string; size?: number };
  parts?: GmailPart[];
}

interface GmailMessage {
  id?: string;
  threadId?: string;
  labelIds?: string[];
  snippet?: string;
  payload?: GmailPart;
}

export interface MessageView {
  id: string;
  threadId: string;
  from: string;
  to: string;
  subject: string;
  date: string;
  body: string;
}

export function headerValue(headers: GmailHeader[] | undefined, name: string): string {
  const wanted = name.toLowerCase();
  return headers?.find((h) => (h.name ?? "").toLowerCase() === wanted)?.value ?? "";
}

function walkParts(payload: GmailPart | undefined, visit: (part: GmailPart) => void): void {
  if (!payload) return;
  visit(payload);
  for (const part of payload.parts ?? []) walkParts(part, visit);
}

export function messagePlainText(payload: GmailPart | undefined): string {
  const pieces: string[] = [];
  walkParts(payload, (part) => {
    if (part.mimeType === "text/plain" && part.body?.data) pieces.push(base64UrlDecodeText(part.body.data));
  });
  return pieces.join("\n").trim();
}

export interface AttachmentEntry {
  filename: string;
  mimeType: string;
  attachmentId: string;
  size: number | undefined;
}

export function listAttachmentParts(payload: GmailPart | undefined): AttachmentEntry[] {
  const out: AttachmentEntry[] = [];
  walkParts(payload, (part) => {
    if (part.filename && part.body?.attachmentId) {
      out.push({ filename: part.filename, mimeType: part.mimeType ?? "", attachmentId: part.body.attachmentId, size: part.body.size });
    }
  });
  return out;
}

function messageView(message: GmailMessage): MessageView {
  const headers = message.payload?.headers;
  return {
    id: message.id ?? "",
    threadId: message.threadId ?? "",
    from: headerValue(headers, "From"),
    to: headerValue(headers, "To"),
    subject: headerValue(headers, "Subject"),
    date: headerValue(headers, "Date"),
    body: messagePlainText(message.payload) || message.snippet || "",
  };
}

// ---- mock stores -----------------------------------------------------------------------------------------------

export interface MockMessage {
  id: string;
  threadId?: string;
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  body: string;
  labelIds?: string[];
}

interface MockAttachment {
  attachmentId: string;
  filename: string;
  mimeType?: string;
  data: string;
}

const mockDrafts = new Map<string, MockMessage>();
const mockSent = new Map<string, MockMessage>();
const mockLabels = new Map<string, { id: string; name: string }>();
const mockAttachments = new Map<string, MockAttachment[]>();

export function resetGmailMockStore(): void {
  mockDrafts.clear();
  mockSent.clear();
  mockLabels.clear();
  mockAttachments.clear();
  for (const id of ["INBOX", "SENT"]) mockLabels.set(id, { id, name: id });
}
resetGmailMockStore();

function mockMessageView(m: MockMessage) {
  return {
    id: m.id,
    threadId: m.threadId || m.id,
    to: m.to,
    cc: m.cc,
    bcc: m.bcc,
    from: MOCK_SENDER,
    subject: m.subject,
    body: m.body,
    labelIds: "labelIds" in m ? (m.labelIds ?? []) : ["DRAFT"],
  };
}

const mockMessages = () => [...mockSent.values(), ...mockDrafts.values()];

// ---- the e-mail draft card record ------------------------------------------------------------------------------

interface Recipients {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
}

function emailDraftRecord(kind: "draft" | "sent", id: string, mail: Recipients, sentAt?: string): Record<string, unknown> {
  return {
    id: `email-${id || Date.now()}`,
    to: mail.to,
    ...(mail.cc ? { cc: mail.cc } : {}),
    ...(mail.bcc ? { bcc: mail.bcc } : {}),
    subject: mail.subject,
    body: mail.body,
    status: kind === "draft" ? "gmail_draft_created" : "sent",
    gmailConnected: true,
    ...(kind === "draft" ? { gmailDraftId: id } : { gmailMessageId: id, sentAt, sendCount: 1, sentMessageIds: [id] }),
    webUrl: kind === "draft" ? GMAIL_DRAFTS_URL : GMAIL_SENT_URL,
  };
}

function readMail(args: ToolArgs): Recipients & { threadId: string; html: unknown } {
  return {
    to: argText(args, ["to"]).trim(),
    cc: argText(args, ["cc"]).trim(),
    bcc: argText(args, ["bcc"]).trim(),
    subject: argText(args, ["subject"]),
    body: argText(args, ["body"]),
    threadId: argText(args, ["threadId", "thread_id"]),
    html: args.html,
  };
}

function rawMessage(mail: Recipients & { html: unknown }): string {
  const bodies = prepareMailBodies(mail.body, mail.html);
  return buildMimeMessage(mail.to, mail.subject, bodies.plain, {
    ...(mail.cc ? { cc: mail.cc } : {}),
    ...(mail.bcc ? { bcc: mail.bcc } : {}),
    ...(bodies.html ? { html: bodies.html } : {}),
  });
}

// ---- the tools -------------------------------------------------------------------------------------------------

type Body = (args: ToolArgs, token: string) => Promise<ToolResult>;

/** Mock first, then the token, then the real call under the guidance of the first failure. */
async function real(args: ToolArgs, secrets: ToolSecrets, mock: ((args: ToolArgs) => ToolResult | Promise<ToolResult>) | null, body: Body): Promise<ToolResult> {
  if (mock && isMockCall(args)) return mock(args);
  const token = googleToken(secrets);
  if (!token) return missingGoogleAuthResult();
  return runGoogleCall(() => body(args, token));
}

const get = <T = GmailMessage>(path: string, token: string) => googleFetchJson<T>(API, `${mailbox()}${path}`, token);
const send = <T = Record<string, unknown>>(method: string, path: string, token: string, payload: unknown) =>
  googleFetchJson<T>(API, `${mailbox()}${path}`, token, { method, body: JSON.stringify(payload) });

const search: ConnectionTool["run"] = (args, secrets) => {
  const query = argText(args, ["query", "q"]);
  const max = argNumber(args, ["max_results", "maxResults"], 10, 50);
  return real(
    args,
    secrets,
    () => {
      const q = query.toLowerCase();
      const messages = mockMessages()
        .filter((m) => `${m.subject} ${m.body} ${m.to}`.toLowerCase().includes(q))
        .slice(0, max)
        .map((m) => ({ id: m.id, subject: m.subject, to: m.to, snippet: m.body.slice(0, 80) }));
      return toolOk(jsonText({ messages, count: messages.length }), { messages });
    },
    async (_a, token) => {
      const list = await get<{ messages?: Array<{ id?: string }> }>(`/messages?q=${encodeURIComponent(query)}&maxResults=${max}`, token);
      const ids = (list.messages ?? []).map((m) => m.id ?? "").filter(Boolean);
      const metas = await Promise.all(ids.map((id) => get(`/messages/${pathId(id)}?format=metadata&metadataHeaders=From&metadataHeaders=Subject`, token)));
      const messages = metas.map((m, i) => ({
        id: m.id ?? ids[i]!,
        from: headerValue(m.payload?.headers, "From"),
        subject: headerValue(m.payload?.headers, "Subject"),
        snippet: m.snippet ?? "",
      }));
      return toolOk(jsonText({ messages, count: messages.length }), { messages });
    },
  );
};

const readThread: ConnectionTool["run"] = async (args, secrets) => {
  const threadId = argText(args, ["threadId", "thread_id", "id"]);
  const messageId = argText(args, ["messageId", "message_id"]);
  if (!threadId && !messageId) return toolFail("missing_thread_or_message_id");
  return real(
    args,
    secrets,
    () => {
      const wanted = threadId || messageId;
      const messages = mockMessages()
        .filter((m) => m.threadId === wanted || m.id === wanted)
        .map(mockMessageView);
      return toolOk(jsonText({ threadId: wanted, messages, count: messages.length }), { threadId: wanted, messages });
    },
    async (_a, token) => {
      let thread = threadId;
      if (!thread) {
        thread = (await get(`/messages/${pathId(messageId)}?format=minimal`, token)).threadId ?? "";
        if (!thread) return toolFail("thread_not_found");
      }
      const reply = await get<{ id?: string; messages?: GmailMessage[] }>(`/threads/${pathId(thread)}?format=full`, token);
      const messages = (reply.messages ?? []).map(messageView);
      const id = reply.id ?? thread;
      return toolOk(jsonText({ threadId: id, messages, count: messages.length }), { threadId: id, messages });
    },
  );
};

const listLabels: ConnectionTool["run"] = (args, secrets) =>
  real(
    args,
    secrets,
    () => {
      const labels = [...mockLabels.values()];
      return toolOk(jsonText({ labels }), { labels });
    },
    async (_a, token) => {
      const reply = await get<Record<string, unknown>>("/labels", token);
      return toolOk(jsonText(reply), reply);
    },
  );

const createLabel: ConnectionTool["run"] = async (args, secrets) => {
  const name = argText(args, ["name", "label"]).trim();
  if (!name) return toolFail("missing_label_name");
  return real(
    args,
    secrets,
    () => {
      const id = `Label_${name.replace(/\W+/g, "_")}`;
      mockLabels.set(id, { id, name });
      return toolOk(`Mock Gmail label created: ${name}`, { id, name, verified: true });
    },
    async (_a, token) => {
      const reply = await send<{ id?: string; name?: string }>("POST", "/labels", token, { name, labelListVisibility: "labelShow", messageListVisibility: "show" });
      const listed = await get<{ labels?: Array<{ id?: string; name?: string }> }>("/labels", token);
      const verified = (listed.labels ?? []).some((l) => (reply.id && l.id === reply.id) || l.name === (reply.name ?? name));
      const shown = reply.name ?? name;
      return toolOk(`Gmail label created: ${shown}. Read-back: ${verified ? "verified" : "not verified"}.`, { ...reply, verified });
    },
  );
};

function messageIdsOf(args: ToolArgs): string[] {
  const list = argList(args, ["messageIds"]) ?? argList(args, ["message_ids"]);
  if (list) return list;
  const single = argText(args, ["messageId", "message_id", "id"]);
  return single ? [single] : [];
}

const modifyLabels: ConnectionTool["run"] = async (args, secrets) => {
  const messageIds = messageIdsOf(args);
  if (messageIds.length === 0) return toolFail("missing_message_ids");
  const addLabelIds = argList(args, ["addLabelIds", "add_label_ids"]) ?? [];
  const removeLabelIds = argList(args, ["removeLabelIds", "remove_label_ids"]) ?? [];
  return real(
    args,
    secrets,
    () => {
      for (const id of messageIds) {
        const m = mockSent.get(id);
        if (!m) continue;
        const labels = new Set(m.labelIds ?? []);
        for (const l of addLabelIds) labels.add(l);
        for (const l of removeLabelIds) labels.delete(l);
        m.labelIds = [...labels];
      }
      const result = { messageIds, addLabelIds, removeLabelIds, verified: true };
      return toolOk(jsonText(result), result);
    },
    async (_a, token) => {
      const paths = messageIds.map(pathId);
      await Promise.all(paths.map((id) => send("POST", `/messages/${id}/modify`, token, { addLabelIds, removeLabelIds })));
      const readBack = await Promise.all(paths.map((id) => get(`/messages/${id}?format=minimal`, token)));
      const verified = readBack.every((m) => {
        const labels = m.labelIds ?? [];
        return addLabelIds.every((l) => labels.includes(l)) && removeLabelIds.every((l) => !labels.includes(l));
      });
      const result = { messageIds, verified, readBack };
      return toolOk(jsonText(result), result);
    },
  );
};

const read: ConnectionTool["run"] = async (args, secrets) => {
  const id = argText(args, ["message_id", "messageId", "id"]);
  if (!id) return toolFail("missing_message_id");
  return real(
    args,
    secrets,
    () => {
      const m = mockSent.get(id) ?? mockDrafts.get(id) ?? null;
      return toolOk(m ? `${m.subject}\n\n${m.body}` : "", { message: m });
    },
    async (_a, token) => {
      const message = messageView(await get(`/messages/${pathId(id)}?format=full`, token));
      return toolOk(`${message.subject}\n\n${message.body}`, { message });
    },
  );
};

/** "Re: " in front unless the subject already starts with a reply prefix. */
export function replySubject(subject: string): string {
  return /^re:/i.test(subject) ? subject : `Re: ${subject}`;
}

async function draftVerified(id: string, token: string): Promise<boolean> {
  if (!id) return false;
  try {
    const back = await get<{ id?: string }>(`/drafts/${pathId(id)}?format=metadata`, token);
    return back.id === id;
  } catch {
    return false;
  }
}

const createReplyDraft: ConnectionTool["run"] = async (args, secrets) => {
  const messageId = argText(args, ["messageId", "message_id"]);
  const givenThread = argText(args, ["threadId", "thread_id"]);
  if (!messageId && !givenThread) return toolFail("missing_message_or_thread_id");
  const to = argText(args, ["to"]).trim();
  const subject = argText(args, ["subject"]);
  const body = argText(args, ["body"]);
  return real(
    args,
    secrets,
    () => {
      const found = mockMessages().find((m) => (messageId && m.id === messageId) || (givenThread && m.threadId === givenThread));
      const id = newMockId("draft");
      const threadId = givenThread || found?.threadId || messageId;
      const draftSubject = subject || (found && /^re:/i.test(found.subject) ? found.subject : `Re: ${found?.subject || "Reply"}`);
      mockDrafts.set(id, { id, threadId, to: to || MOCK_SENDER, subject: draftSubject, body });
      return toolOk(`Mock Gmail reply draft created: ${id}`, { draftId: id, threadId, verified: true });
    },
    async (_a, token) => {
      const original = messageId ? await get(`/messages/${pathId(messageId)}?format=metadata&metadataHeaders=From&metadataHeaders=Subject`, token) : undefined;
      const threadId = givenThread || original?.threadId || "";
      if (!threadId) return toolFail("thread_not_found");
      const replyTo = replySubject(subject || headerValue(original?.payload?.headers, "Subject") || "Reply");
      const recipient = to || headerValue(original?.payload?.headers, "From");
      if (!recipient) return toolFail("missing_reply_recipient");
      const raw = rawMessage({ to: recipient, cc: "", bcc: "", subject: replyTo, body, html: args.html });
      const reply = await send<{ id?: string; message?: { id?: string } }>("POST", "/drafts", token, { message: { raw, threadId } });
      const draftId = reply.id ?? "";
      const verified = await draftVerified(draftId, token);
      return toolOk(`Gmail reply draft created in thread ${threadId}. Read-back: ${verified ? "verified" : "not verified"}.`, {
        draftId,
        threadId,
        messageId: reply.message?.id,
        verified,
      });
    },
  );
};

const createDraft: ConnectionTool["run"] = async (args, secrets) => {
  const mail = readMail(args);
  if (!mail.to) return toolFail("missing_recipient");
  return real(
    args,
    secrets,
    () => {
      const id = newMockId("draft");
      mockDrafts.set(id, { id, to: mail.to, cc: mail.cc, bcc: mail.bcc, subject: mail.subject, body: mail.body, threadId: mail.threadId });
      return toolOk(`Mock draft created: ${id}`, { draftId: id, to: mail.to, subject: mail.subject });
    },
    async (_a, token) => {
      const raw = rawMessage(mail);
      const reply = await send<{ id?: string; message?: { id?: string } }>("POST", "/drafts", token, {
        message: { raw, ...(mail.threadId ? { threadId: mail.threadId } : {}) },
      });
      const draftId = reply.id ?? "";
      const verified = await draftVerified(draftId, token);
      return toolOk(`Gmail piszkozat létrehozva (${mail.to} – "${mail.subject}"). Read-back: ${verified ? "megerősítve" : "nem megerősíthető"}. [gmail_draft_created]`, {
        draftId,
        messageId: reply.message?.id,
        to: mail.to,
        subject: mail.subject,
        verified,
        emailDraft: emailDraftRecord("draft", draftId, mail),
      });
    },
  );
};

const updateDraft: ConnectionTool["run"] = async (args, secrets) => {
  const id = argText(args, ["draftId", "draft_id", "id"]);
  if (!id) return toolFail("missing_draft_id");
  const given = readMail(args);
  if (isMockCall(args)) {
    const stored = mockDrafts.get(id);
    const pick = (key: "to" | "cc" | "bcc" | "subject" | "body" | "threadId") => (args[key] !== undefined && args[key] !== null ? given[key] : (stored?.[key] ?? ""));
    const draft: MockMessage = { id, to: pick("to"), cc: pick("cc"), bcc: pick("bcc"), subject: pick("subject"), body: pick("body"), threadId: pick("threadId") };
    mockDrafts.set(id, draft);
    return toolOk(`Mock Gmail draft updated: ${id}`, { draftId: id, verified: true, draft });
  }
  // The real draft's whole message is replaced: only what this call gives goes into it.
  if (!given.to) return toolFail("missing_recipient");
  return real(args, secrets, null, async (_a, token) => {
    const raw = rawMessage(given);
    const reply = await send<{ id?: string; message?: { id?: string } }>("PUT", `/drafts/${pathId(id)}`, token, {
      id,
      message: { raw, ...(given.threadId ? { threadId: given.threadId } : {}) },
    });
    const draftId = reply.id ?? id;
    const verified = await draftVerified(draftId, token);
    return toolOk(`Gmail draft updated: ${draftId}. Read-back: ${verified ? "verified" : "not verified"}.`, { draftId, messageId: reply.message?.id, verified });
  });
};

const MOCK_ATTACHMENT_TEXT = "mock attachment";

const listAttachments: ConnectionTool["run"] = async (args, secrets) => {
  const messageId = argText(args, ["messageId", "message_id", "id"]);
  if (!messageId) return toolFail("missing_message_id");
  return real(
    args,
    secrets,
    () => {
      let attachments = mockAttachments.get(messageId);
      if (!attachments) {
        attachments = [{ attachmentId: "att-1", filename: "invoice.pdf", mimeType: "application/pdf", data: base64UrlEncode(MOCK_ATTACHMENT_TEXT) }];
        mockAttachments.set(messageId, attachments);
      }
      const result = { messageId, attachments };
      return toolOk(jsonText(result), result);
    },
    async (_a, token) => {
      const message = await get(`/messages/${pathId(messageId)}?format=full`, token);
      const result = { messageId, attachments: listAttachmentParts(message.payload) };
      return toolOk(jsonText(result), result);
    },
  );
};

const downloadAttachment: ConnectionTool["run"] = async (args, secrets) => {
  const messageId = argText(args, ["messageId", "message_id"]);
  const attachmentId = argText(args, ["attachmentId", "attachment_id"]);
  if (!messageId || !attachmentId) return toolFail("missing_message_or_attachment_id");
  const targetPath = argText(args, ["targetPath", "target_path"]);
  return real(
    args,
    secrets,
    async () => {
      const entry = mockAttachments.get(messageId)?.find((a) => a.attachmentId === attachmentId) ?? {
        filename: "attachment.txt",
        data: base64UrlEncode(MOCK_ATTACHMENT_TEXT),
      };
      const bytes = base64UrlDecodeBytes(entry.data);
      if (targetPath) await writeBytesViaHost(targetPath, bytes);
      return toolOk(targetPath ? `Mock Gmail attachment saved to ${targetPath}` : `Mock Gmail attachment downloaded (${bytes.length} bytes)`, {
        messageId,
        attachmentId,
        filename: entry.filename,
        targetPath,
        bytes: bytes.length,
      });
    },
    async (_a, token) => {
      const reply = await get<{ data?: string; size?: number }>(`/messages/${pathId(messageId)}/attachments/${pathId(attachmentId)}`, token);
      const bytes = reply.data ? base64UrlDecodeBytes(reply.data) : new Uint8Array();
      if (targetPath) await writeBytesViaHost(targetPath, bytes);
      return toolOk(targetPath ? `Gmail attachment saved to ${targetPath}` : `Gmail attachment downloaded (${bytes.length} bytes)`, {
        messageId,
        attachmentId,
        ...(targetPath ? { targetPath } : {}),
        bytes: bytes.length,
        size: reply.size,
      });
    },
  );
};

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function carriesSent(id: string, token: string): Promise<boolean> {
  try {
    const m = await get(`/messages/${pathId(id)}?format=minimal`, token);
    return (m.labelIds ?? []).includes("SENT");
  } catch {
    return false;
  }
}

function sentDetails(id: string, verified: boolean, mail: Recipients, sentAt: string): Record<string, unknown> {
  return {
    messageId: id,
    gmailMessageId: id,
    verifiedInSent: verified,
    verificationStatus: verified ? "verified" : "accepted_sent_label_pending",
    status: "sent",
    emailDraft: emailDraftRecord("sent", id, mail, sentAt),
  };
}

const sendMail: ConnectionTool["run"] = async (args, secrets) => {
  const sentAt = new Date().toISOString();
  const draftId = argText(args, ["draftId", "draft_id"]);
  const mail = readMail(args);
  if (!draftId && !mail.to) return toolFail("missing_draft_or_recipient");
  return real(
    args,
    secrets,
    () => {
      if (draftId) {
        const draft = mockDrafts.get(draftId);
        if (!draft) return toolFail("mock_draft_not_found");
        mockDrafts.delete(draftId);
        mockSent.set(draft.id, { ...draft, labelIds: ["SENT"] });
        const stored = { to: draft.to, cc: draft.cc ?? "", bcc: draft.bcc ?? "", subject: draft.subject, body: draft.body };
        return toolOk(`Mock sent draft ${draftId}. Message id: ${draft.id}. [sent]`, sentDetails(draft.id, true, stored, sentAt));
      }
      const id = newMockId("sent");
      mockSent.set(id, { id, to: mail.to, cc: mail.cc, bcc: mail.bcc, subject: mail.subject, body: mail.body, threadId: mail.threadId, labelIds: ["SENT"] });
      return toolOk(`Mock sent message. Message id: ${id}. [sent]`, sentDetails(id, true, mail, sentAt));
    },
    async (_a, token) => {
      const reply = draftId
        ? await send<{ id?: string }>("POST", "/drafts/send", token, { id: draftId })
        : await send<{ id?: string }>("POST", "/messages/send", token, { raw: rawMessage(mail), ...(mail.threadId ? { threadId: mail.threadId } : {}) });
      const id = reply.id ?? "";
      if (!id) return { success: false, output: "", error: "send_no_message_id", details: { verifiedInSent: false, verificationStatus: "missing_message_id" } };
      let verified = await carriesSent(id, token);
      if (!verified) {
        await wait(SENT_RECHECK_MS);
        verified = await carriesSent(id, token);
      }
      const who = mail.to ? ` (${mail.to})` : "";
      const tail = verified ? "Read-back: a SENT mappában megerősítve." : "A SENT-megerősítés késik, de a küldés sikeres.";
      return toolOk(`Email elküldve${who}. Message id: ${id}. ${tail} [sent]`, sentDetails(id, verified, mail, sentAt));
    },
  );
};

export const GMAIL_TOOLS: ConnectionTool[] = [
  { name: "google.gmail.search", description: "Search Gmail messages (Gmail query syntax). Returns id, from, subject, snippet.", risk: "external_read", run: search },
  { name: "google.gmail.read_thread", description: "Read a Gmail thread (threadId) or infer the thread from a message id.", risk: "external_read", run: readThread },
  { name: "google.gmail.list_labels", description: "List Gmail labels.", risk: "external_read", run: listLabels },
  { name: "google.gmail.create_label", description: "Create a Gmail label and verify it is listed.", risk: "external_write", run: createLabel },
  {
    name: "google.gmail.modify_labels",
    description: "Add/remove labels on one or more Gmail messages, then read back label ids.",
    risk: "external_write",
    run: modifyLabels,
  },
  { name: "google.gmail.read", description: "Read a full Gmail message (headers + plain-text body).", risk: "external_read", run: read },
  { name: "google.gmail.create_reply_draft", description: "Create a Gmail reply draft in an existing thread.", risk: "external_write", run: createReplyDraft },
  { name: "google.gmail.create_draft", description: "Create a Gmail draft (does NOT send).", risk: "external_write", run: createDraft },
  { name: "google.gmail.update_draft", description: "Update an existing Gmail draft with a new message body/subject.", risk: "external_write", run: updateDraft },
  { name: "google.gmail.list_attachments", description: "List attachments on a Gmail message.", risk: "external_read", run: listAttachments },
  {
    name: "google.gmail.download_attachment",
    description: "Download a Gmail attachment and optionally write it to targetPath.",
    risk: "external_read",
    run: downloadAttachment,
  },
  {
    name: "google.gmail.send",
    description: "Send a Gmail message — either an existing draft (draftId) or a new message (to/subject/body). External send: approval-gated.",
    risk: "external_send",
    run: sendMail,
  },
];
