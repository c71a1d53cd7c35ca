/**
 * Mail bodies from the agent's markdown-like text: a styled HTML document for mail clients, a plain-text
 * alternative, and the MIME message Gmail takes in its "raw" field.
 */

export type MailBlockType = "p" | "h1" | "h2" | "h3" | "hr" | "blockquote" | "ul" | "ol";

export interface MailBlock {
  type: MailBlockType;
  lines: string[];
}

export interface MailBodies {
  plain: string;
  html?: string;
}

export const EMAIL_FONT_STACK = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Arial, sans-serif";

export const EMAIL_STYLES = {
  container: `max-width:600px;margin:0 auto;padding:8px 4px;font-family:${EMAIL_FONT_STACK};font-size:15px;line-height:1.6;color:#1a1a1a;`,
  h1: "margin:0 0 14px;font-size:23px;line-height:1.25;font-weight:700;color:#0f1115;",
  h2: "margin:22px 0 10px;font-size:19px;line-height:1.3;font-weight:700;color:#0f1115;",
  h3: "margin:18px 0 8px;font-size:16px;line-height:1.35;font-weight:700;color:#0f1115;",
  p: "margin:0 0 14px;",
  ul: "margin:0 0 14px;padding-left:22px;",
  ol: "margin:0 0 14px;padding-left:22px;",
  li: "margin:0 0 6px;",
  blockquote: "margin:0 0 14px;padding:8px 14px;border-left:3px solid #d0d7de;color:#57606a;background:#f6f8fa;",
  hr: "border:none;border-top:1px solid #e1e4e8;margin:20px 0;",
  a: "color:#2563eb;text-decoration:underline;",
  code: "font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:13px;background:#f3f4f6;padding:1px 5px;border-radius:4px;",
  strong: "font-weight:700;",
  em: "font-style:italic;",
} as const;

const DOCUMENT_PREFIX =
  '<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"></head><body style="margin:0;padding:0;background:#ffffff;">';

// ---- Base64 ----------------------------------------------------------------------------------------------------

const utf8 = new TextEncoder();
const utf8Decoder = new TextDecoder();

function bytesOf(input: string | Uint8Array): Uint8Array {
  return typeof input === "string" ? utf8.encode(input) : input;
}

/** Standard Base64 with padding of the text's UTF-8 bytes (or of the bytes). */
export function base64Encode(input: string | Uint8Array): string {
  const bytes = bytesOf(input);
  let out = "";
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(out);
}

/** RFC 4648 base64url without padding. */
export function base64UrlEncode(input: string | Uint8Array): string {
  return base64Encode(input).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** Standard alphabet, no padding. */
export function base64NoPad(text: string): string {
  return base64UrlEncode(text).replace(/-/g, "+").replace(/_/g, "/");
}

export function base64UrlDecodeBytes(text: string): Uint8Array {
  let s = text.replace(/-/g, "+").replace(/_/g, "/").replace(/\s+/g, "");
  while (s.length % 4 !== 0) s += "=";
  const binary = atob(s);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function base64UrlDecodeText(text: string): string {
  return utf8Decoder.decode(base64UrlDecodeBytes(text));
}

// Body parts are MIME Base64: padded, in lines of at most 76 characters, so every client decodes the tail.
function mimeBase64(text: string): string[] {
  const encoded = base64Encode(text);
  const lines: string[] = [];
  for (let i = 0; i < encoded.length; i += 76) lines.push(encoded.slice(i, i + 76));
  return lines.length > 0 ? lines : [""];
}

// ---- headers ---------------------------------------------------------------------------------------------------

const MAX_ENCODED_WORD = 75;
const WORD_OVERHEAD = "=?UTF-8?B??=".length;

/**
 * Seven-bit text unchanged; any other as RFC 2047 encoded words. A text too long for one 75-character
 * word is split between characters into several words, folded onto continuation lines.
 */
export function encodeHeaderWord(text: string, always = false): string {
  if (!always && /^[\x00-\x7f]*$/.test(text)) return text;
  const words: string[] = [];
  let chunk = "";
  // 3 bytes of text give 4 Base64 characters; keep each word's payload within the limit.
  const maxBytes = Math.floor((MAX_ENCODED_WORD - WORD_OVERHEAD) / 4) * 3;
  for (const ch of text) {
    if (utf8.encode(chunk + ch).length > maxBytes && chunk) {
      words.push(chunk);
      chunk = "";
    }
    chunk += ch;
  }
  if (chunk) words.push(chunk);
  return words.map((w) => `=?UTF-8?B?${base64Encode(w)}?=`).join("\r\n ");
}

// A line break inside a header value would start a header of its own.
function oneLine(value: string): string {
  return value.replace(/\r\n|[\r\n]/g, " ");
}

const FOLD_AT = 78;
const MAX_LINE = 998;

/**
 * A header value as lines a mail reader takes: a seven-bit value folded before blanks so that lines stay
 * near 78 and never pass 998 octets (a run with no blank that long becomes encoded words); any other text
 * as encoded words.
 */
export function foldedHeaderValue(name: string, value: string): string {
  if (!/^[\x00-\x7f]*$/.test(value)) return encodeHeaderWord(value);
  if (name.length + 2 + value.length <= FOLD_AT) return value;
  if (value.split(" ").some((word) => word.length > MAX_LINE - 2 - name.length)) return encodeHeaderWord(value, true);
  const lines: string[] = [];
  let line = "";
  let room = FOLD_AT - name.length - 2;
  for (const [i, word] of value.split(" ").entries()) {
    const piece = i === 0 ? word : ` ${word}`;
    if (line !== "" && line.length + piece.length > room) {
      lines.push(line);
      line = piece;
      room = FOLD_AT;
    } else line += piece;
  }
  lines.push(line);
  return lines.join("\r\n");
}

/** Splits an address list at the commas that are not inside quotes or angle brackets. */
export function splitAddressList(list: string): string[] {
  const out: string[] = [];
  let current = "";
  let quoted = false;
  let angle = false;
  for (let i = 0; i < list.length; i++) {
    const ch = list[i]!;
    if (ch === "\\" && quoted && i + 1 < list.length) {
      current += ch + list[++i];
      continue;
    }
    if (ch === '"') quoted = !quoted;
    else if (!quoted && ch === "<") angle = true;
    else if (!quoted && ch === ">") angle = false;
    if (ch === "," && !quoted && !angle) {
      if (current.trim()) out.push(current.trim());
      current = "";
    } else current += ch;
  }
  if (current.trim()) out.push(current.trim());
  return out;
}

/** One mailbox with a non-ASCII display name written as encoded words; the address itself is left as given. */
function encodeMailbox(mailbox: string): string {
  const match = /^(.*?)\s*<([^<>]*)>$/.exec(mailbox);
  if (!match) return mailbox;
  let name = match[1]!.trim();
  if (/^[\x00-\x7f]*$/.test(name)) return mailbox;
  if (name.startsWith('"') && name.endsWith('"') && name.length >= 2) name = name.slice(1, -1).replace(/\\(.)/g, "$1");
  return `${encodeHeaderWord(name)} <${match[2]}>`;
}

/** An address header's value: display names encoded, one mailbox per folded line when the list is long. */
export function addressHeaderValue(name: string, list: string): string {
  const mailboxes = splitAddressList(oneLine(list)).map(encodeMailbox);
  const joined = mailboxes.join(", ");
  if (name.length + 2 + joined.length <= FOLD_AT && !joined.includes("\r\n")) return joined;
  return mailboxes.join(",\r\n ");
}

export interface MimeOptions {
  cc?: string;
  bcc?: string;
  html?: string;
}

function boundaryText(): string {
  let tail = "";
  while (tail.length < 8) tail += Math.random().toString(36).slice(2);
  return `varnok_${Date.now().toString(36)}_${tail.slice(0, 8)}`;
}

/** The whole message, Base64url-encoded for Gmail's "raw" field. */
export function buildMimeMessage(to: string, subject: string, plain: string, options: MimeOptions = {}): string {
  const lines = [`To: ${addressHeaderValue("To", to)}`];
  if (options.cc) lines.push(`Cc: ${addressHeaderValue("Cc", options.cc)}`);
  if (options.bcc) lines.push(`Bcc: ${addressHeaderValue("Bcc", options.bcc)}`);
  lines.push(`Subject: ${foldedHeaderValue("Subject", oneLine(subject))}`, "MIME-Version: 1.0");
  if (options.html) {
    const boundary = boundaryText();
    lines.push(
      `Content-Type: multipart/alternative; boundary="${boundary}"`,
      "",
      `--${boundary}`,
      'Content-Type: text/plain; charset="UTF-8"',
      "Content-Transfer-Encoding: base64",
      "",
      ...mimeBase64(plain),
      "",
      `--${boundary}`,
      'Content-Type: text/html; charset="UTF-8"',
      "Content-Transfer-Encoding: base64",
      "",
      ...mimeBase64(options.html),
      "",
      `--${boundary}--`,
    );
  } else {
    lines.push('Content-Type: text/plain; charset="UTF-8"', "Content-Transfer-Encoding: base64", "", ...mimeBase64(plain));
  }
  return base64UrlEncode(lines.join("\r\n"));
}

// ---- markdown-like text ----------------------------------------------------------------------------------------

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

export function safeHref(address: string): string {
  const trimmed = address.trim();
  return /^(https?:\/\/|mailto:)/i.test(trimmed) ? escapeHtml(trimmed) : "#";
}

const RULE = /^(?:-{3,}|\*{3,}|_{3,})$/;
const HEADING = /^(#{1,3})(?:\s+(.*))?$/;
const QUOTE = /^>\s?/;
const BULLET = /^[-*+]\s+/;
const NUMBERED = /^\d+[.)]\s+/;

export function parseMailBlocks(text: string): MailBlock[] {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const blocks: MailBlock[] = [];
  let paragraph: string[] = [];
  const close = () => {
    if (paragraph.length > 0) blocks.push({ type: "p", lines: [paragraph.join(" ")] });
    paragraph = [];
  };
  const run = (start: number, marker: RegExp): [string[], number] => {
    const items: string[] = [];
    let i = start;
    while (i < lines.length && marker.test(lines[i]!.trim())) {
      items.push(lines[i]!.trim().replace(marker, ""));
      i++;
    }
    return [items, i - 1];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!.trim();
    if (!line) {
      close();
      continue;
    }
    if (RULE.test(line)) {
      close();
      blocks.push({ type: "hr", lines: [] });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      close();
      blocks.push({ type: `h${heading[1]!.length}` as MailBlockType, lines: [heading[2] ?? ""] });
      continue;
    }
    const listed: Array<[RegExp, MailBlockType]> = [
      [QUOTE, "blockquote"],
      [BULLET, "ul"],
      [NUMBERED, "ol"],
    ];
    const kind = listed.find(([marker]) => marker.test(line));
    if (kind) {
      close();
      const [items, last] = run(i, kind[0]);
      blocks.push({ type: kind[1], lines: items });
      i = last;
      continue;
    }
    paragraph.push(line);
  }
  close();
  return blocks;
}

// Leftmost match wins; at one position code, then bold, then italic, then a link.
const INLINE = /`([^`]+)`|\*\*([^*]+)\*\*|__([^_]+)__|\*([^*\n]+)\*|_([^_\n]+)_|\[([^\]]+)\]\(([^)]+)\)/g;

export function renderInlineMarkdown(line: string): string {
  let out = "";
  let last = 0;
  for (const m of line.matchAll(INLINE)) {
    out += escapeHtml(line.slice(last, m.index));
    if (m[1] !== undefined) out += `<code style="${EMAIL_STYLES.code}">${escapeHtml(m[1])}</code>`;
    else if (m[2] !== undefined || m[3] !== undefined) out += `<strong style="${EMAIL_STYLES.strong}">${escapeHtml(m[2] ?? m[3]!)}</strong>`;
    else if (m[4] !== undefined || m[5] !== undefined) out += `<em style="${EMAIL_STYLES.em}">${escapeHtml(m[4] ?? m[5]!)}</em>`;
    else out += `<a href="${safeHref(m[7]!)}" style="${EMAIL_STYLES.a}">${escapeHtml(m[6]!)}</a>`;
    last = m.index + m[0].length;
  }
  return out + escapeHtml(line.slice(last));
}

export function renderMailBlock(block: MailBlock): string {
  const rendered = block.lines.map(renderInlineMarkdown);
  switch (block.type) {
    case "hr":
      return `<hr style="${EMAIL_STYLES.hr}" />`;
    case "blockquote":
      return `<blockquote style="${EMAIL_STYLES.blockquote}">${rendered.join("<br />")}</blockquote>`;
    case "ul":
    case "ol":
      return `<${block.type} style="${EMAIL_STYLES[block.type]}">${rendered.map((l) => `<li style="${EMAIL_STYLES.li}">${l}</li>`).join("")}</${block.type}>`;
    default:
      return `<${block.type} style="${EMAIL_STYLES[block.type]}">${rendered[0] ?? ""}</${block.type}>`;
  }
}

export function markdownToEmailHtml(text?: string | null): string {
  const blocks = parseMailBlocks(text ?? "").map(renderMailBlock);
  return `<div style="${EMAIL_STYLES.container}">${blocks.join("\n")}</div>`;
}

export function emailHtmlDocument(text?: string | null): string {
  return `${DOCUMENT_PREFIX}${markdownToEmailHtml(text)}</body></html>`;
}

function stripInline(line: string): string {
  return line
    .replace(/`([^`]+)`/g, "$1")
    .replace(/\*\*([^*]+)\*\*/g, "$1")
    .replace(/__([^_]+)__/g, "$1")
    .replace(/\*([^*\n]+)\*/g, "$1")
    .replace(/_([^_\n]+)_/g, "$1")
    .replace(/\[([^\]]+)\]\(([^)]+)\)/g, "$1 ($2)");
}

export function markdownToPlainText(text?: string | null): string {
  const parts = parseMailBlocks(text ?? "").map((block) => {
    const lines = block.lines.map(stripInline);
    switch (block.type) {
      case "hr":
        return "----------";
      case "ul":
        return lines.map((l) => `• ${l}`).join("\n");
      case "ol":
        return lines.map((l, i) => `${i + 1}. ${l}`).join("\n");
      case "blockquote":
        return lines.map((l) => `> ${l}`).join("\n");
      default:
        return lines[0] ?? "";
    }
  });
  return parts.join("\n\n").trim();
}

export function prepareMailBodies(body: string, html?: unknown): MailBodies {
  if (!body.trim()) return { plain: body };
  return {
    plain: markdownToPlainText(body),
    html: typeof html === "string" && html.trim() ? html : emailHtmlDocument(body),
  };
}
