/** The Docs tools and the converter from markdown-like text to native Docs requests (UTF-16 indexes). */
import { newMockId, toolFail, toolOk, type ConnectionTool, type ToolResult, type ToolSecrets } from "../frame";
import { argText, googleDocsApiBase, googleFetchJson, jsonText, pathId, mockOrGoogleCall, writeBytesViaHost, type ToolArgs } from "./common";
import { driveExportBytes } from "./drive";

const API = "docs";
const DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

export type DocsRequest = Record<string, unknown>;

export interface DocsSpan {
  start: number;
  end: number;
  bold?: true;
  italic?: true;
  link?: string;
}

export interface ConvertedLine {
  text: string;
  start: number;
  end: number;
  paragraphEnd: number;
  heading?: number;
  bullet?: "ordered" | "unordered";
  spans: DocsSpan[];
}

export interface DocsConversion {
  text: string;
  requests: DocsRequest[];
  rawMarkdownRemoved: boolean;
}

// Link, bold or italic at the scan position; JS string lengths are UTF-16 code units, as Docs counts.
const INLINE = /\[([^\]]*)\]\((https?:\/\/[^\s)]+)\)|\*\*([^*]*)\*\*|\*([^*\n]*)\*/g;

export function parseInlineMarks(content: string): { text: string; spans: DocsSpan[] } {
  let text = "";
  let last = 0;
  const spans: DocsSpan[] = [];
  for (const m of content.matchAll(INLINE)) {
    text += content.slice(last, m.index);
    const start = text.length;
    if (m[1] !== undefined) {
      text += m[1];
      spans.push({ start, end: text.length, link: m[2] });
    } else if (m[3] !== undefined) {
      text += m[3];
      spans.push({ start, end: text.length, bold: true });
    } else {
      text += m[4];
      spans.push({ start, end: text.length, italic: true });
    }
    last = m.index + m[0].length;
  }
  text += content.slice(last);
  return { text, spans };
}

interface ParsedLine {
  text: string;
  heading?: number;
  bullet?: "ordered" | "unordered";
  spans: DocsSpan[];
  marked: boolean;
}

export function parseMarkdownLine(line: string): ParsedLine {
  const trimmed = line.trim();
  let content = line;
  let heading: number | undefined;
  let bullet: ParsedLine["bullet"];
  let h: RegExpExecArray | null;
  if ((h = /^(#{1,3})\s+(.+)$/.exec(trimmed))) {
    heading = h[1].length;
    content = h[2];
  } else if ((h = /^[-*]\s+(.*)$/.exec(trimmed))) {
    bullet = "unordered";
    content = h[1];
  } else if ((h = /^\d+[.)]\s+(.*)$/.exec(trimmed))) {
    bullet = "ordered";
    content = h[1];
  }
  const { text, spans } = parseInlineMarks(content);
  return { text, heading, bullet, spans, marked: heading !== undefined || bullet !== undefined || spans.length > 0 };
}

export function markdownToDocsRequests(markdown: string): DocsConversion {
  const lines: ConvertedLine[] = [];
  let position = 1;
  let removed = false;
  for (const raw of markdown.replace(/\r\n/g, "\n").split("\n")) {
    const parsed = parseMarkdownLine(raw);
    removed ||= parsed.marked;
    const start = position;
    const end = start + parsed.text.length;
    lines.push({
      text: parsed.text,
      start,
      end,
      paragraphEnd: end + 1,
      ...(parsed.heading ? { heading: parsed.heading } : {}),
      ...(parsed.bullet ? { bullet: parsed.bullet } : {}),
      spans: parsed.spans.map((s) => ({ ...s, start: s.start + start, end: s.end + start })),
    });
    position = end + 1;
  }
  const text = lines.map((l) => l.text).join("\n");
  const requests: DocsRequest[] = [{ insertText: { location: { index: 1 }, text } }];
  for (const line of lines) {
    if (!line.text.trim()) continue;
    const range = { startIndex: line.start, endIndex: line.paragraphEnd };
    if (line.heading) requests.push({ updateParagraphStyle: { range, paragraphStyle: { namedStyleType: `HEADING_${line.heading}` }, fields: "namedStyleType" } });
    if (line.bullet) requests.push({ createParagraphBullets: { range, bulletPreset: line.bullet === "ordered" ? "NUMBERED_DECIMAL_ALPHA_ROMAN" : "BULLET_DISC_CIRCLE_SQUARE" } });
    for (const span of line.spans) {
      if (span.end <= span.start) continue;
      const spanRange = { startIndex: span.start, endIndex: span.end };
      if (span.bold) requests.push({ updateTextStyle: { range: spanRange, textStyle: { bold: true }, fields: "bold" } });
      else if (span.italic) requests.push({ updateTextStyle: { range: spanRange, textStyle: { italic: true }, fields: "italic" } });
      else if (span.link) requests.push({ updateTextStyle: { range: spanRange, textStyle: { link: { url: span.link } }, fields: "link" } });
    }
  }
  return { text, requests, rawMarkdownRemoved: removed };
}

/** Every non-empty textRun content of the document, depth first in key order, joined and trimmed. */
export function docPlainText(document: unknown): string {
  const pieces: string[] = [];
  const walk = (value: unknown) => {
    if (Array.isArray(value)) {
      for (const item of value) walk(item);
      return;
    }
    if (!value || typeof value !== "object") return;
    const run = (value as { textRun?: { content?: unknown } }).textRun;
    if (run && typeof run.content === "string" && run.content) pieces.push(run.content);
    for (const child of Object.values(value)) walk(child);
  };
  walk(document);
  return pieces.join("").trim();
}

const mockStore = new Map<string, string>();
export function resetDocsMockStore(): void {
  mockStore.clear();
}

const documents = () => `${googleDocsApiBase()}/v1/documents`;
const docUrl = (id: string) => `https://docs.google.com/document/d/${id}/edit`;

function docsTool(
  name: string,
  description: string,
  risk: ConnectionTool["risk"],
  spec: { needsId?: boolean; exportId?: boolean; mock: (args: ToolArgs, id: string) => ToolResult | Promise<ToolResult>; run: (args: ToolArgs, id: string, token: string) => Promise<ToolResult> },
): ConnectionTool {
  return {
    name,
    description,
    risk,
    async run(args: ToolArgs, secrets: ToolSecrets) {
      args = args ?? {};
      const id = spec.needsId === false ? "" : argText(args, spec.exportId ? ["documentId", "document_id", "fileId"] : ["documentId", "document_id"]).trim();
      if (spec.needsId !== false && !id) return toolFail("missing_document_id");
      return mockOrGoogleCall(args, secrets, () => spec.mock(args, id), (token) => spec.run(args, id, token));
    },
  };
}

async function batchUpdate(token: string, id: string, requests: unknown[]) {
  return googleFetchJson(API, `${documents()}/${pathId(id)}:batchUpdate`, token, { method: "POST", body: JSON.stringify({ requests }) });
}

const readDoc = (token: string, id: string) => googleFetchJson(API, `${documents()}/${pathId(id)}`, token);

function exportTool(kind: "docx" | "pdf"): ConnectionTool {
  const label = kind === "docx" ? "DOCX" : "PDF";
  return docsTool(
    `google.docs.export_${kind}`,
    kind === "docx" ? "Export a Google Doc to docx through Drive." : "Export a Google Doc to PDF through Drive.",
    "external_read",
    {
      exportId: true,
      async mock(args, id) {
        const targetPath = argText(args, ["targetPath", "target_path"]);
        if (targetPath) await writeBytesViaHost(targetPath, new TextEncoder().encode(`mock ${kind} export`));
        return toolOk(targetPath ? `Mock exported ${kind} to ${targetPath}` : `Mock exported ${kind}`, { documentId: id, targetPath });
      },
      async run(args, id, token) {
        const targetPath = argText(args, ["targetPath", "target_path"]);
        const bytes = await driveExportBytes(token, id, kind === "docx" ? DOCX_TYPE : "application/pdf");
        if (targetPath) return toolOk(await writeBytesViaHost(targetPath, bytes), { documentId: id, targetPath, bytes: bytes.length });
        return toolOk(`Exported Google Doc ${id} as ${label} (${bytes.length} bytes)`, { documentId: id, bytes: bytes.length });
      },
    },
  );
}

export const GOOGLE_DOCS_TOOLS: ConnectionTool[] = [
  docsTool("google.docs.create", "Create a Google Doc.", "external_write", {
    needsId: false,
    mock() {
      const id = newMockId("doc");
      mockStore.set(id, "");
      return toolOk(`Mock Google Doc created: ${id}`, { documentId: id, url: docUrl(id) });
    },
    async run(args, _id, token) {
      const reply = await googleFetchJson(API, documents(), token, { method: "POST", body: JSON.stringify({ title: argText(args, ["title"]) || "Varnok Doc" }) });
      return toolOk(jsonText(reply), reply);
    },
  }),
  docsTool("google.docs.insert_text", "Insert text into a Google Doc.", "external_write", {
    mock(args, id) {
      const text = argText(args, ["text"]);
      mockStore.set(id, (mockStore.get(id) ?? "") + text);
      return toolOk(`Mock inserted ${text.length} chars into ${id}`, { documentId: id, charCount: text.length });
    },
    async run(args, id, token) {
      const text = argText(args, ["text"]);
      await batchUpdate(token, id, [{ insertText: { location: { index: 1 }, text } }]);
      const verified = docPlainText(await readDoc(token, id)).includes(text.trim().slice(0, 40));
      return toolOk(`Inserted ${text.length} chars into Google Doc ${id}. Read-back: ${verified ? "✓" : "⚠"}.`, { documentId: id, charCount: text.length, verified });
    },
  }),
  docsTool("google.docs.insert_markdown", "Insert Markdown into a Google Doc using native Docs formatting (headings, bold/italic, links and lists).", "external_write", {
    mock(args, id) {
      const { text, requests, rawMarkdownRemoved } = markdownToDocsRequests(argText(args, ["markdown", "text"]));
      mockStore.set(id, (mockStore.get(id) ?? "") + text);
      return toolOk(`Mock inserted formatted markdown into ${id} (${text.length} chars, ${requests.length} requests).`, {
        documentId: id,
        charCount: text.length,
        requestCount: requests.length,
        rawMarkdownRemoved,
        text,
        requests,
        verified: true,
      });
    },
    async run(args, id, token) {
      const { text, requests, rawMarkdownRemoved } = markdownToDocsRequests(argText(args, ["markdown", "text"]));
      await batchUpdate(token, id, requests);
      const prefix = text.trim().slice(0, 40);
      const verified = !prefix || docPlainText(await readDoc(token, id)).includes(prefix);
      return toolOk(`Inserted formatted Markdown into Google Doc ${id}. Read-back: ${verified ? "ok" : "warning"}.`, {
        documentId: id,
        charCount: text.length,
        requestCount: requests.length,
        rawMarkdownRemoved,
        text,
        verified,
      });
    },
  }),
  docsTool("google.docs.batch_update", "Run a Google Docs batchUpdate request.", "external_write", {
    mock(args, id) {
      const requests = Array.isArray(args.requests) ? args.requests : [];
      const inserted = requests
        .map((r) => (r && typeof r === "object" ? (r as { insertText?: { text?: unknown } }).insertText?.text : undefined))
        .filter((t): t is string => typeof t === "string")
        .join("");
      mockStore.set(id, (mockStore.get(id) ?? "") + inserted);
      return toolOk(`Mock batch_update for ${id}`, { documentId: id, insertedChars: inserted.length });
    },
    async run(args, id, token) {
      const reply = await batchUpdate(token, id, Array.isArray(args.requests) ? args.requests : []);
      const back = await readDoc(token, id);
      const revisionId = back.revisionId;
      return toolOk(jsonText(reply), { ...reply, verified: Boolean(revisionId), revisionId });
    },
  }),
  docsTool("google.docs.read", "Read a Google Doc.", "external_read", {
    mock: (_args, id) => toolOk(mockStore.get(id) ?? "", { documentId: id }),
    async run(_args, id, token) {
      const document = await readDoc(token, id);
      const text = docPlainText(document);
      return toolOk(text || jsonText(document), { ...document, text });
    },
  }),
  docsTool("google.docs.get_metadata", "Read Google Doc metadata.", "external_read", {
    mock: (_args, id) => toolOk(jsonText({ documentId: id, title: "Mock Google Doc" }), { documentId: id }),
    async run(_args, id, token) {
      const document = await readDoc(token, id);
      const result = { documentId: document.documentId ?? id, title: document.title, revisionId: document.revisionId };
      return toolOk(jsonText(result), result);
    },
  }),
  exportTool("docx"),
  exportTool("pdf"),
];
