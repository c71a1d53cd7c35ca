// Gmail API v1 for the signed-in user (/gmail/v1/users/me): messages, threads, labels, drafts, attachments.
import { simpleParser, type ParsedMail } from "mailparser";
import { badRequest, googleError, newId, notFound, segmentsAfter, type StandinReply, type StandinRequest } from "./http.js";

export interface GmailLabel {
  id: string;
  name: string;
  type: "system" | "user";
  labelListVisibility?: string;
  messageListVisibility?: string;
}

interface Part {
  partId: string;
  mimeType: string;
  filename: string;
  headers: Array<{ name: string; value: string }>;
  body: { size: number; data?: string; attachmentId?: string };
  parts?: Part[];
}

export interface GmailMessage {
  id: string;
  threadId: string;
  labelIds: string[];
  snippet: string;
  internalDate: string;
  /** The RFC 822 text as the client sent it. */
  raw: string;
  payload: Part;
  attachments: Map<string, Buffer>;
  /** Reads that still leave out the SENT label (the delay Gmail sometimes shows). */
  hiddenSentReads: number;
}

export interface GmailDraft {
  id: string;
  messageId: string;
}

/** When the SENT label shows on a sent message: at once, from the second read on, or never. */
export type SentLabelTiming = "immediate" | "second_read" | "never";

export interface GmailState {
  emailAddress: string;
  messages: Map<string, GmailMessage>;
  drafts: Map<string, GmailDraft>;
  labels: Map<string, GmailLabel>;
  sentLabel: SentLabelTiming;
}

const SYSTEM_LABELS = ["INBOX", "SENT", "DRAFT", "SPAM", "TRASH", "UNREAD", "STARRED", "IMPORTANT"];

export function newGmailState(emailAddress: string): GmailState {
  const labels = new Map<string, GmailLabel>();
  for (const id of SYSTEM_LABELS) labels.set(id, { id, name: id, type: "system" });
  return { emailAddress, messages: new Map(), drafts: new Map(), labels, sentLabel: "immediate" };
}

const b64url = (data: Buffer | string) => Buffer.from(data).toString("base64url");

// Gmail shows header values decoded: UTF-8 bytes as text, RFC 2047 words (UTF-8, B or Q) as their text.
function decodeWords(value: string): string {
  return value.replace(/=\?utf-8\?([bq])\?([^?]*)\?=(?:\s+(?==\?))?/gi, (_m, kind: string, data: string) =>
    kind.toLowerCase() === "b"
      ? Buffer.from(data, "base64").toString("utf8")
      : Buffer.from(data.replace(/_/g, " ").replace(/=([0-9a-f]{2})/gi, (_h, hex: string) => String.fromCharCode(parseInt(hex, 16))), "binary").toString("utf8"),
  );
}

function headerList(mail: ParsedMail): Array<{ name: string; value: string }> {
  return mail.headerLines.map((line) => {
    const text = Buffer.from(line.line, "binary").toString("utf8");
    const colon = text.indexOf(":");
    const name = colon < 0 ? line.key : text.slice(0, colon);
    return { name, value: decodeWords(text.slice(colon + 1).replace(/\r?\n[ \t]+/g, " ").trim()) };
  });
}

/** Gmail's payload tree for a message, from the parsed MIME text. */
async function toMessage(rawText: string, threadId: string | undefined, labelIds: string[]): Promise<GmailMessage> {
  const mail = await simpleParser(Buffer.from(rawText, "utf8"));
  const id = newId();
  const parts: Part[] = [];
  let n = 0;
  if (mail.text !== undefined) {
    const data = Buffer.from(mail.text);
    parts.push({ partId: String(n++), mimeType: "text/plain", filename: "", headers: [{ name: "Content-Type", value: 'text/plain; charset="UTF-8"' }], body: { size: data.length, data: b64url(data) } });
  }
  if (typeof mail.html === "string") {
    const data = Buffer.from(mail.html);
    parts.push({ partId: String(n++), mimeType: "text/html", filename: "", headers: [{ name: "Content-Type", value: 'text/html; charset="UTF-8"' }], body: { size: data.length, data: b64url(data) } });
  }
  const attachments = new Map<string, Buffer>();
  for (const a of mail.attachments) {
    const attachmentId = `ANGjdJ${newId()}`;
    attachments.set(attachmentId, a.content);
    parts.push({
      partId: String(n++),
      mimeType: a.contentType,
      filename: a.filename ?? "attachment",
      headers: [{ name: "Content-Type", value: a.contentType }],
      body: { size: a.size, attachmentId },
    });
  }
  const headers = headerList(mail);
  const payload: Part =
    parts.length === 1 && attachments.size === 0
      ? { ...parts[0]!, partId: "", headers }
      : { partId: "", mimeType: attachments.size > 0 ? "multipart/mixed" : "multipart/alternative", filename: "", headers, body: { size: 0 }, parts };
  return {
    id,
    threadId: threadId || id,
    labelIds,
    snippet: (mail.text ?? "").replace(/\s+/g, " ").trim().slice(0, 100),
    internalDate: String(Date.now()),
    raw: rawText,
    payload,
    attachments,
    hiddenSentReads: 0,
  };
}

/** Stores a message given by Gmail's raw field (base64url); the caller's threadId joins its thread. */
export async function addRawMessage(state: GmailState, raw: unknown, threadId: unknown, labelIds: string[]): Promise<GmailMessage | StandinReply> {
  if (typeof raw !== "string" || !raw) return badRequest("Invalid value for ByteString: raw");
  const text = Buffer.from(raw, "base64url").toString("utf8");
  if (!/^[\x21-\x39\x3b-\x7e]+:/m.test(text)) return badRequest("Invalid raw message: no headers");
  const known = typeof threadId === "string" && [...state.messages.values()].some((m) => m.threadId === threadId) ? threadId : undefined;
  if (typeof threadId === "string" && threadId && !known) return notFound();
  const message = await toMessage(text, known, labelIds);
  state.messages.set(message.id, message);
  return message;
}

function visibleLabels(m: GmailMessage): string[] {
  if (m.hiddenSentReads > 0) {
    m.hiddenSentReads -= 1;
    return m.labelIds.filter((l) => l !== "SENT");
  }
  return [...m.labelIds];
}

function messageResource(m: GmailMessage, format: string, metadataHeaders: string[]): Record<string, unknown> {
  const base = { id: m.id, threadId: m.threadId, labelIds: visibleLabels(m), snippet: m.snippet, sizeEstimate: m.raw.length, historyId: "1000", internalDate: m.internalDate };
  if (format === "minimal") return base;
  if (format === "raw") return { ...base, raw: b64url(m.raw) };
  if (format === "metadata") {
    const wanted = metadataHeaders.map((h) => h.toLowerCase());
    const headers = wanted.length > 0 ? m.payload.headers.filter((h) => wanted.includes(h.name.toLowerCase())) : m.payload.headers;
    return { ...base, payload: { partId: "", mimeType: m.payload.mimeType, filename: "", headers, body: { size: 0 } } };
  }
  return { ...base, payload: m.payload };
}

function header(m: GmailMessage, name: string): string {
  return m.payload.headers.find((h) => h.name.toLowerCase() === name)?.value ?? "";
}

/** The terms of a query: [key, value], where a value in double quotes may hold blanks and \-escaped quotes. */
function queryTerms(query: string): Array<[string, string]> {
  const terms: Array<[string, string]> = [];
  for (const m of query.matchAll(/(?:([^\s:"]+):)?(?:"((?:[^"\\]|\\.)*)"|(\S+))/g)) {
    const value = m[2] !== undefined ? m[2].replace(/\\(.)/g, "$1") : m[3]!;
    terms.push([(m[1] ?? "").toLowerCase(), value.toLowerCase()]);
  }
  return terms;
}

/** A small part of Gmail's query language: words, "label:x" / "in:x" / "is:x", "to:x", "from:x", "subject:x"; values may be quoted. */
function matches(m: GmailMessage, query: string, state: GmailState): boolean {
  const text = `${header(m, "subject")} ${header(m, "from")} ${header(m, "to")} ${m.snippet}`.toLowerCase();
  for (const [key, value] of queryTerms(query)) {
    const term = key ? `${key}:${value}` : value;
    if (key === "label" || key === "in" || key === "is") {
      const ids = m.labelIds.map((l) => l.toLowerCase());
      const named = [...state.labels.values()].find((l) => l.name.toLowerCase() === value)?.id.toLowerCase();
      if (!ids.includes(value) && !(named && ids.includes(named))) return false;
    } else if (key === "to" || key === "from" || key === "subject") {
      if (!header(m, key).toLowerCase().includes(value)) return false;
    } else if (!text.includes(term)) return false;
  }
  return true;
}

function draftResource(state: GmailState, d: GmailDraft, format: string): Record<string, unknown> {
  const m = state.messages.get(d.messageId);
  return { id: d.id, message: m ? messageResource(m, format, []) : { id: d.messageId } };
}

function markSent(state: GmailState, m: GmailMessage): void {
  m.labelIds = [...m.labelIds.filter((l) => l !== "DRAFT"), "SENT"];
  m.hiddenSentReads = state.sentLabel === "immediate" ? 0 : state.sentLabel === "second_read" ? 1 : Number.POSITIVE_INFINITY;
}

export async function handleGmail(req: StandinRequest, state: GmailState): Promise<StandinReply | null> {
  const seg = segmentsAfter(req.path, "/gmail/v1/users/me");
  if (!seg) return null;
  const [collection, id, sub, subId] = seg;
  const format = req.query.get("format") ?? "full";
  const get = req.method === "GET";
  const post = req.method === "POST";

  if (collection === "profile" && get) {
    return { status: 200, body: { emailAddress: state.emailAddress, messagesTotal: state.messages.size, threadsTotal: new Set([...state.messages.values()].map((m) => m.threadId)).size, historyId: "1000" } };
  }

  if (collection === "messages") {
    if (!id && get) {
      const max = Math.min(Number(req.query.get("maxResults") ?? 100) || 100, 500);
      const found = [...state.messages.values()].filter((m) => !m.labelIds.includes("DRAFT") && matches(m, req.query.get("q") ?? "", state)).reverse();
      const page = found.slice(0, max).map((m) => ({ id: m.id, threadId: m.threadId }));
      return { status: 200, body: { ...(page.length > 0 ? { messages: page } : {}), resultSizeEstimate: found.length } };
    }
    if (id === "send" && post) {
      const body = req.json();
      const added = await addRawMessage(state, body.raw, body.threadId, []);
      if (!("id" in added)) return added;
      markSent(state, added);
      return { status: 200, body: { id: added.id, threadId: added.threadId, labelIds: ["SENT"] } };
    }
    const m = id ? state.messages.get(id) : undefined;
    if (!m) return notFound();
    if (!sub && get) return { status: 200, body: messageResource(m, format, req.query.getAll("metadataHeaders")) };
    if (sub === "modify" && post) {
      const body = req.json();
      const add = Array.isArray(body.addLabelIds) ? body.addLabelIds.map(String) : [];
      const remove = Array.isArray(body.removeLabelIds) ? body.removeLabelIds.map(String) : [];
      const unknown = [...add, ...remove].find((l) => !state.labels.has(l));
      if (unknown) return badRequest(`Invalid label: ${unknown}`);
      m.labelIds = [...new Set([...m.labelIds.filter((l) => !remove.includes(l)), ...add])];
      return { status: 200, body: { id: m.id, threadId: m.threadId, labelIds: [...m.labelIds] } };
    }
    if (sub === "attachments" && subId && get) {
      const data = m.attachments.get(subId);
      if (!data) return notFound();
      return { status: 200, body: { attachmentId: subId, size: data.length, data: b64url(data) } };
    }
    return notFound();
  }

  if (collection === "threads" && id && get) {
    const list = [...state.messages.values()].filter((m) => m.threadId === id);
    if (list.length === 0) return notFound();
    return { status: 200, body: { id, historyId: "1000", messages: list.map((m) => messageResource(m, format, req.query.getAll("metadataHeaders"))) } };
  }

  if (collection === "labels") {
    if (!id && get) return { status: 200, body: { labels: [...state.labels.values()] } };
    if (!id && post) {
      const body = req.json();
      const name = typeof body.name === "string" ? body.name.trim() : "";
      if (!name) return badRequest("Invalid label name");
      if ([...state.labels.values()].some((l) => l.name.toLowerCase() === name.toLowerCase())) return googleError(409, "Label name exists or conflicts");
      const label: GmailLabel = {
        id: `Label_${state.labels.size}`,
        name,
        type: "user",
        ...(typeof body.labelListVisibility === "string" ? { labelListVisibility: body.labelListVisibility } : {}),
        ...(typeof body.messageListVisibility === "string" ? { messageListVisibility: body.messageListVisibility } : {}),
      };
      state.labels.set(label.id, label);
      return { status: 200, body: label };
    }
    const label = id ? state.labels.get(id) : undefined;
    if (label && get) return { status: 200, body: label };
    return notFound();
  }

  if (collection === "drafts") {
    if (!id && get) return { status: 200, body: { drafts: [...state.drafts.values()].map((d) => ({ id: d.id, message: { id: d.messageId } })), resultSizeEstimate: state.drafts.size } };
    if (!id && post) {
      const message = (req.json().message ?? {}) as Record<string, unknown>;
      const added = await addRawMessage(state, message.raw, message.threadId, ["DRAFT"]);
      if (!("id" in added)) return added;
      const draft = { id: `r${newId()}`, messageId: added.id };
      state.drafts.set(draft.id, draft);
      return { status: 200, body: draftResource(state, draft, "minimal") };
    }
    if (id === "send" && post) {
      const draftId = req.json().id;
      const draft = typeof draftId === "string" ? state.drafts.get(draftId) : undefined;
      if (!draft) return notFound();
      const m = state.messages.get(draft.messageId)!;
      state.drafts.delete(draft.id);
      markSent(state, m);
      return { status: 200, body: { id: m.id, threadId: m.threadId, labelIds: ["SENT"] } };
    }
    const draft = id ? state.drafts.get(id) : undefined;
    if (!draft) return notFound();
    if (get) return { status: 200, body: draftResource(state, draft, format) };
    if (req.method === "PUT") {
      const message = (req.json().message ?? {}) as Record<string, unknown>;
      const added = await addRawMessage(state, message.raw, message.threadId, ["DRAFT"]);
      if (!("id" in added)) return added;
      state.messages.delete(draft.messageId);
      draft.messageId = added.id;
      return { status: 200, body: draftResource(state, draft, "minimal") };
    }
    if (req.method === "DELETE") {
      state.drafts.delete(draft.id);
      state.messages.delete(draft.messageId);
      return { status: 204 };
    }
  }
  return notFound();
}
