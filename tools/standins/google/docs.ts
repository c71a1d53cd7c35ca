// Google Docs API v1 (/v1/documents): documents as one body text, batch updates with UTF-16 indexes.
import { badRequest, newId, notFound, segmentsAfter, type StandinReply, type StandinRequest } from "./http.js";

export interface StyleApplied {
  kind: "paragraph" | "bullets" | "text";
  startIndex: number;
  endIndex: number;
  value: unknown;
}

export interface StandinDocument {
  documentId: string;
  title: string;
  revision: number;
  /** The body text without the final newline Docs always keeps. */
  text: string;
  styles: StyleApplied[];
}

export interface DocsState {
  documents: Map<string, StandinDocument>;
}

export const newDocsState = (): DocsState => ({ documents: new Map() });

export function addDocument(state: DocsState, title = "Untitled document", text = "", id = newId()): StandinDocument {
  const doc: StandinDocument = { documentId: id, title, revision: 1, text, styles: [] };
  state.documents.set(id, doc);
  return doc;
}

function documentBody(doc: StandinDocument): Record<string, unknown> {
  const paragraphs = `${doc.text}\n`.split(/(?<=\n)/);
  let index = 1;
  const content = paragraphs.map((p) => {
    const element = { startIndex: index, endIndex: index + p.length, paragraph: { elements: [{ startIndex: index, endIndex: index + p.length, textRun: { content: p, textStyle: {} } }] } };
    index += p.length;
    return element;
  });
  return { documentId: doc.documentId, title: doc.title, revisionId: `rev-${doc.revision}`, body: { content } };
}

type Range = { startIndex?: unknown; endIndex?: unknown };

// Indexes count UTF-16 code units, as JavaScript strings do; the body ends at length + 1 (the last newline).
function checkRange(doc: StandinDocument, range: Range | undefined): string | null {
  const start = Number(range?.startIndex);
  const end = Number(range?.endIndex);
  if (!Number.isInteger(start) || !Number.isInteger(end) || start < 1 || end <= start || end > doc.text.length + 2) {
    return `Invalid requests: index ${range?.startIndex}..${range?.endIndex} must lie within the segment (1..${doc.text.length + 2}).`;
  }
  return null;
}

function applyRequests(doc: StandinDocument, requests: unknown[]): string | null {
  for (const request of requests as Array<Record<string, Record<string, unknown>>>) {
    if (request.insertText) {
      const index = Number((request.insertText.location as { index?: unknown } | undefined)?.index);
      const text = String(request.insertText.text ?? "");
      if (!Number.isInteger(index) || index < 1 || index > doc.text.length + 1) return `Invalid requests: insertion index ${index} must lie within the segment.`;
      doc.text = doc.text.slice(0, index - 1) + text + doc.text.slice(index - 1);
    } else if (request.updateParagraphStyle || request.createParagraphBullets || request.updateTextStyle) {
      const [kind, body] = request.updateParagraphStyle
        ? (["paragraph", request.updateParagraphStyle] as const)
        : request.createParagraphBullets
          ? (["bullets", request.createParagraphBullets] as const)
          : (["text", request.updateTextStyle] as const);
      const problem = checkRange(doc, body.range as Range);
      if (problem) return problem;
      const range = body.range as { startIndex: number; endIndex: number };
      doc.styles.push({ kind, startIndex: range.startIndex, endIndex: range.endIndex, value: body.paragraphStyle ?? body.bulletPreset ?? body.textStyle });
    } else return `Invalid requests: unknown request ${Object.keys(request).join(",")}`;
  }
  return null;
}

export function handleDocs(req: StandinRequest, state: DocsState): StandinReply | null {
  const seg = segmentsAfter(req.path, "/v1/documents");
  if (!seg) return null;
  if (seg.length === 0 && req.method === "POST") {
    const doc = addDocument(state, String(req.json().title ?? "Untitled document"));
    return { status: 200, body: documentBody(doc) };
  }
  if (seg.length !== 1) return notFound();
  const update = seg[0].endsWith(":batchUpdate");
  const doc = state.documents.get(update ? seg[0].slice(0, -":batchUpdate".length) : seg[0]);
  if (!doc) return notFound();
  if (!update && req.method === "GET") return { status: 200, body: documentBody(doc) };
  if (update && req.method === "POST") {
    const requests = req.json().requests;
    if (!Array.isArray(requests)) return badRequest("Invalid requests");
    const before = { text: doc.text, styles: doc.styles.length };
    const problem = applyRequests(doc, requests);
    if (problem) {
      doc.text = before.text;
      doc.styles.length = before.styles;
      return badRequest(problem);
    }
    doc.revision += 1;
    return { status: 200, body: { documentId: doc.documentId, replies: requests.map(() => ({})), writeControl: { requiredRevisionId: `rev-${doc.revision}` } } };
  }
  return notFound();
}
