// Google Sheets API v4 (/v4/spreadsheets): spreadsheets by id.
import { notFound, segmentsAfter, type StandinReply, type StandinRequest } from "./http.js";

export interface SheetsState {
  spreadsheets: Map<string, Record<string, unknown>>;
}

export const newSheetsState = (): SheetsState => ({ spreadsheets: new Map() });

export function handleSheets(req: StandinRequest, state: SheetsState): StandinReply | null {
  const seg = segmentsAfter(req.path, "/v4/spreadsheets");
  if (!seg) return null;
  const sheet = seg[0] ? state.spreadsheets.get(seg[0]) : undefined;
  if (req.method === "GET" && seg.length === 1 && sheet) return { status: 200, body: sheet };
  return notFound();
}
