/** What the agent answer box draws out of a run's steps. */
import type { AgentStep } from "../core/types";

export interface VisualizationItem {
  id: string;
  title: string;
  html: string;
  height?: number;
}

export interface VisibleThinking {
  content: string;
}

export function contentHash36(a: string, b: string): string {
  const text = `${a}\n${b}`;
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h).toString(36);
}

export function collectVisualizations(steps: readonly AgentStep[]): VisualizationItem[] {
  const out: VisualizationItem[] = [];
  const seen = new Set<string>();
  for (const step of steps) {
    if (step.type !== "tool_result" || step.tool !== "visualization.render") continue;
    const v = step.details?.visualization as Record<string, unknown> | undefined;
    if (!v || typeof v !== "object" || typeof v.html !== "string" || !v.html.trim()) continue;
    const title = typeof v.title === "string" && v.title.trim() ? v.title.trim() : "Visualization";
    const key = `${title}\n${v.html}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ id: `${step.id}:${contentHash36(title, v.html)}`, title, html: v.html, ...(typeof v.height === "number" && Number.isFinite(v.height) ? { height: v.height } : {}) });
  }
  return out;
}

export const THINKING_NOISE_PATTERNS: readonly RegExp[] = [
  /^structured execution is ready\b/i,
  /^preparing the task target\b/i,
  /^verification (?:failed|passed):/i,
  /^no google docs create\/update action succeeded/i,
  /^google doc content was confirmed/i,
  /^google sheets? .*read-back/i,
];

export function collectVisibleThinking(steps: readonly AgentStep[]): VisibleThinking | undefined {
  const texts = steps
    .filter((s) => s.type === "thinking" || s.type === "plan" || s.type === "checklist")
    .map((s) => (s.output ?? "").replace(/\s+/g, " ").trim())
    .filter((t) => t && !THINKING_NOISE_PATTERNS.some((p) => p.test(t)));
  return texts.length ? { content: texts.join("\n\n") } : undefined;
}

export interface GoogleArtifact {
  kind: "google_doc" | "google_sheet";
  providerId: string;
  title: string;
  url: string;
  verified: boolean;
  textPreview?: string;
  rowsPreview?: string[][];
  rowCount?: number;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | undefined => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : undefined);
const txt = (v: unknown): string | undefined => (typeof v === "string" && v.trim() ? v.trim() : undefined);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const parse = (t: string | undefined): Obj | undefined => {
  try {
    return obj(JSON.parse(t ?? ""));
  } catch {
    return undefined;
  }
};
const DOCS_HOST = "https://docs.google.com";
const DEFAULT_TITLES = new Set(["Google Document", "Google Sheet"]);

function docArtifact(tool: string, args: Obj, d: Obj, output: string): GoogleArtifact | undefined {
  const id = txt(d.documentId) ?? txt(d.document_id) ?? txt(args.documentId) ?? txt(args.document_id);
  if (!id) return undefined;
  const a: GoogleArtifact = {
    kind: "google_doc",
    providerId: id,
    url: txt(d.url) ?? txt(d.webViewLink) ?? `${DOCS_HOST}/document/d/${id}/edit`,
    title: txt(d.title) ?? txt(args.title) ?? "Google Document",
    verified: d.verified === true || tool === "google.docs.read" || /read-back:\s*(?:✓|meger|verified)/i.test(output),
  };
  if (tool === "google.docs.read") {
    const text = txt(d.text) ?? txt(parse(output)?.text) ?? (output.startsWith("{") ? undefined : output);
    if (text !== undefined) a.textPreview = text.slice(0, 700);
  }
  return a;
}

function sheetArtifact(tool: string, args: Obj, d: Obj, output: string): GoogleArtifact | undefined {
  const id = txt(d.spreadsheetId) ?? txt(d.spreadsheet_id) ?? txt(args.spreadsheetId) ?? txt(args.spreadsheet_id);
  if (!id) return undefined;
  const isRows = (v: unknown): v is unknown[] => Array.isArray(v) && v.some(Array.isArray);
  const values = [d.values, d.readBack, parse(output)?.values].find(isRows);
  const rows = values?.filter(Array.isArray).map((r) => (r as unknown[]).map((c) => (c === undefined || c === null ? "" : String(c))));
  const a: GoogleArtifact = {
    kind: "google_sheet",
    providerId: id,
    url: txt(d.spreadsheetUrl) ?? txt(d.url) ?? `${DOCS_HOST}/spreadsheets/d/${id}/edit`,
    title: txt(d.title) ?? txt(obj(d.properties)?.title) ?? txt(args.title) ?? "Google Sheet",
    verified: d.verified === true || tool === "google.sheets.read_values" || /read-back:\s*\d+\s*rows.*verified/is.test(output),
  };
  const count = num(d.rowCount) ?? num(d.readRows) ?? rows?.length;
  if (count !== undefined) a.rowCount = count;
  if (rows) a.rowsPreview = rows.slice(0, 5).map((r) => r.slice(0, 6));
  return a;
}

export function collectGoogleArtifacts(steps: readonly AgentStep[]): GoogleArtifact[] {
  const calls = new Map<string, Obj>();
  for (const s of steps) {
    if (s.type !== "tool_call" || s.tool !== "connection.call") continue;
    const call = parse(s.input);
    if (call?.connection === "google-workspace") calls.set(`${s.id}-result`, call);
  }
  const found = new Map<string, GoogleArtifact>();
  for (const s of steps) {
    if (s.type !== "tool_result" || s.tool !== "connection.call") continue;
    const call = calls.get(s.id);
    const tool = txt(call?.tool);
    if (!call || !tool) continue;
    const args = obj(call.args) ?? {};
    const details = obj(s.details) ?? {};
    const output = s.output ?? "";
    const next = tool.startsWith("google.docs.") ? docArtifact(tool, args, details, output) : tool.startsWith("google.sheets.") ? sheetArtifact(tool, args, details, output) : undefined;
    if (!next) continue;
    const key = `${next.kind}:${next.providerId}`;
    const old = found.get(key);
    if (!old) {
      found.set(key, next);
      continue;
    }
    found.set(key, {
      ...old,
      ...next,
      verified: old.verified || next.verified,
      title: DEFAULT_TITLES.has(next.title) ? old.title : next.title || old.title,
      url: next.url || old.url,
      ...(next.textPreview === undefined && old.textPreview !== undefined ? { textPreview: old.textPreview } : {}),
      ...(next.rowsPreview === undefined && old.rowsPreview !== undefined ? { rowsPreview: old.rowsPreview } : {}),
      ...(next.rowCount === undefined && old.rowCount !== undefined ? { rowCount: old.rowCount } : {}),
    });
  }
  return [...found.values()];
}
