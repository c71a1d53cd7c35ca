// Google Docs API v1 (/v1/documents): documents by id.
import { notFound, segmentsAfter, type StandinReply, type StandinRequest } from "./http.js";

export interface DocsState {
  documents: Map<string, Record<string, unknown>>;
}

export const newDocsState = (): DocsState => ({ documents: new Map() });

export function handleDocs(req: StandinRequest, state: DocsState): StandinReply | null {
  const seg = segmentsAfter(req.path, "/v1/documents");
  if (!seg) return null;
  const doc = seg[0] ? state.documents.get(seg[0]) : undefined;
  if (req.method === "GET" && seg.length === 1 && doc) return { status: 200, body: doc };
  return notFound();
}
