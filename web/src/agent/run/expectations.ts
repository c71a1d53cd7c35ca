/** What a fill-a-table task must cover, and the data an action writes, kept on the active task state. */
import type { ActionRequest } from "../core/protocol";
import type { ToolResult } from "../core/types";
import type { DocumentReadResult } from "../tools/documents";
import type { ActiveTaskState, ExpectedScope } from "./task-state";
import { foldText, hasAny } from "./text";

export const MAX_PAGE_IMAGES = 8;

const FILL_VERBS = ["fill", "populate", "update", "edit", "write into", "write", "enrich", "process", "keresd", "tölts", "írj", "írd", "elemezd", "adat"];
const TABLE_WORDS = ["table", "sheet", "spreadsheet", "excel", "csv", "ods", "táblázat", "sor", "cég", "company"];

export function isFillTableTask(task: string): boolean {
  const t = foldText(task);
  return hasAny(t, FILL_VERBS) && hasAny(t, TABLE_WORDS);
}

const EXTRA_COLUMNS: [string, string[]][] = [
  ["Weboldal linkje", ["weboldal", "website", "honlap", "link"]],
  ["Email cime", ["email", "e-mail", "mail"]],
  ["Telefon szam", ["telefon", "phone"]],
  ["Iparag", ["iparág", "iparag", "industry"]],
  ["Forras URL", ["forrás", "forras", "source", "keresd", "internet", "web"]],
  ["Bizonyossag", ["bizonyosság", "bizonyossag", "confidence", "biztos"]],
];

export function requiredColumnsFor(header: readonly string[], task: string): string[] {
  const columns: string[] = [];
  for (const cell of header) {
    const name = cell.trim();
    if (name && !columns.includes(name)) columns.push(name);
  }
  const lower = task.toLowerCase();
  for (const [column, words] of EXTRA_COLUMNS) {
    if (!columns.includes(column) && words.some((w) => lower.includes(w))) columns.push(column);
  }
  return columns;
}

function allowsPartial(task: string): boolean {
  const t = foldText(task);
  return hasAny(t, ["sample", "allow partial", "reszleges"]) || /(?<![\p{L}\p{N}_])(?:first|elso)\s+\d+/u.test(t);
}

const SHEET_PATH = /\.(?:xlsx|xlsm|xls|csv|ods)$/i;

function cellText(value: unknown): string {
  if (value === null || value === undefined) return "";
  return (typeof value === "string" ? value : typeof value === "object" ? JSON.stringify(value) : String(value)).trim();
}

function structuredRows(structured: unknown): { rows: string[][]; sheet?: string } | undefined {
  if (!structured || typeof structured !== "object") return undefined;
  const record = structured as { rows?: unknown; sheet?: unknown };
  if (!Array.isArray(record.rows)) return undefined;
  const rows = record.rows.map((row) => (Array.isArray(row) ? row : row && typeof row === "object" ? Object.values(row) : [row]).map(cellText));
  return { rows, ...(typeof record.sheet === "string" ? { sheet: record.sheet } : {}) };
}

/** The per-reference reads of the referenced documents, folders contributing each file they read. */
export interface ScopeSource {
  perRef: { ref: { path?: string }; documentRead?: DocumentReadResult; documents?: DocumentReadResult[] }[];
}

export function deriveExpectedScope(state: ActiveTaskState, read: ScopeSource, task: string): void {
  if (state.expectedScope || !isFillTableTask(task)) return;
  // A file's own reference names its path (a Drive download's read points at a deleted temporary copy).
  const reads: { path: string; doc: DocumentReadResult }[] = [];
  for (const entry of read.perRef) {
    if (entry.documentRead) reads.push({ path: entry.ref.path ?? "", doc: entry.documentRead });
    for (const doc of entry.documents ?? []) reads.push({ path: doc.ref.path ?? "", doc });
  }
  for (const { path, doc } of reads) {
    if (!SHEET_PATH.test(path)) continue;
    const table = structuredRows(doc.structured);
    if (!table || table.rows.length < 2) continue;
    const [header, ...rest] = table.rows;
    const dataRows = rest.filter((row) => row.some((cell) => cell !== "")).length;
    if (dataRows === 0) continue;
    const scope: ExpectedScope = {
      kind: "spreadsheet_rows",
      sourcePath: path,
      ...(table.sheet ? { sheet: table.sheet } : {}),
      headerRow: 1,
      dataRows,
      requiredRows: Array.from({ length: dataRows }, (_, i) => i + 2),
      requiredColumns: requiredColumnsFor(header, task),
      allowPartial: allowsPartial(task),
    };
    state.expectedScope = scope;
    for (const check of [`Process all ${dataRows} spreadsheet data rows`, "Write back to the original spreadsheet target", "Read back row/header coverage"]) {
      if (!state.pendingChecks.includes(check)) state.pendingChecks.push(check);
    }
    return;
  }
}

// ---- captured data ----------------------------------------------------------------------------------------

function asRecord(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

function valuesOf(rows: string[][]): string[] {
  return rows.flat().map((c) => c.trim()).filter((c) => c !== "");
}

function tabRows(text: string): string[][] {
  return text
    .split(/\r?\n/)
    .map((line) => line.split("\t").map((c) => c.trim()))
    .filter((row) => row.some((c) => c !== ""));
}

function markdownValues(markdown: string): string[] {
  return markdown
    .split("\n")
    .map((line) =>
      line
        .replace(/^\s*#{1,6}\s+/, "")
        .replace(/^\s*(?:[-*]|\d+[.)])\s+/, "")
        .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
        .replace(/\*+/g, "")
        .trim(),
    )
    .filter((line) => line.length > 2)
    .slice(0, 8);
}

export function recordExpectedData(state: ActiveTaskState, action: ActionRequest): void {
  const name = action.action;
  const tool = typeof action.tool === "string" ? action.tool : "";
  const lowerTool = tool.toLowerCase();
  if (name === "connection.call" && (lowerTool.includes("google.sheets.write_values") || lowerTool.includes("google.sheets.append_values"))) {
    const args = asRecord(action.args) ?? {};
    const source = Array.isArray(args.values) ? args.values : Array.isArray(args.rows) ? args.rows : [];
    const rows = source.filter((row): row is unknown[] => Array.isArray(row)).map((row) => row.map((c) => (c === null || c === undefined ? "" : String(c))));
    if (rows.length === 0) return;
    const values = valuesOf(rows);
    state.expectedData = { rows, values, source: tool };
    const table = state.expectedArtifacts.find((a) => a.type === "table");
    if (table) {
      table.rows = rows;
      table.values = values;
    }
    return;
  }
  if ((name === "browser.paste" || name === "clipboard.set") && typeof action.text === "string") {
    const rows = tabRows(action.text);
    if (rows.length) state.expectedData = { rows, values: valuesOf(rows), source: name };
    return;
  }
  if (name === "connection.call" && ["google.docs.insert_text", "google.docs.insert_markdown", "google.docs.batch_update"].some((t) => lowerTool.includes(t))) {
    const args = asRecord(action.args) ?? {};
    const values: string[] = [];
    if (typeof args.text === "string") values.push(args.text);
    if (typeof args.markdown === "string") values.push(...markdownValues(args.markdown));
    if (Array.isArray(args.requests)) {
      for (const request of args.requests) {
        const text = asRecord(asRecord(request)?.insertText)?.text;
        if (typeof text === "string") values.push(text);
      }
    }
    const kept = values.map((v) => v.trim()).filter((v) => v !== "");
    if (kept.length) state.expectedData = { values: kept, source: tool };
    return;
  }
  if ((name === "doc.write_docx" || name === "doc.write_txt") && typeof action.content === "string") {
    const values = action.content
      .split(/[\r\n]+/)
      .map((line) => line.trim())
      .filter((line) => line.length > 2)
      .slice(0, 8);
    if (values.length) state.expectedData = { values, source: name };
  }
}

// ---- page images ------------------------------------------------------------------------------------------

function imagesOf(entry: unknown): string[] {
  const record = asRecord(entry);
  if (!record) return [];
  if (Array.isArray(record.imageDataUrls)) return record.imageDataUrls.filter((u): u is string => typeof u === "string");
  return typeof record.imageDataUrl === "string" ? [record.imageDataUrl] : [];
}

export function collectPageImages(result: Pick<ToolResult, "details"> | undefined): string[] {
  const details = result?.details;
  if (!details) return [];
  const out = [...imagesOf(details.documentRead)];
  if (Array.isArray(details.documentReads)) for (const entry of details.documentReads) out.push(...imagesOf(entry));
  return out.slice(0, MAX_PAGE_IMAGES);
}
