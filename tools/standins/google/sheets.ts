// Google Sheets API v4 (/v4/spreadsheets): spreadsheets with value grids, A1 ranges, writes, appends and batches.
import { badRequest, newId, notFound, segmentsAfter, type StandinReply, type StandinRequest } from "./http.js";

export interface Spreadsheet {
  spreadsheetId: string;
  title: string;
  /** Sheet title → rows of cell texts. */
  grids: Map<string, string[][]>;
}

export interface SheetsState {
  spreadsheets: Map<string, Spreadsheet>;
  /** Lets a test change what reads answer (a sheet that reformats or drops values). */
  alterRead?: (rows: string[][]) => string[][];
}

export const newSheetsState = (): SheetsState => ({ spreadsheets: new Map() });

export function addSpreadsheet(state: SheetsState, title = "Untitled spreadsheet", sheets = ["Sheet1"], id = newId()): Spreadsheet {
  const sheet: Spreadsheet = { spreadsheetId: id, title, grids: new Map(sheets.map((s) => [s, []])) };
  state.spreadsheets.set(id, sheet);
  return sheet;
}

interface GridRange {
  sheet: string;
  top: number;
  left: number;
  bottom: number;
  right: number;
  /** A lone cell: writes start there and grow as far as the values reach. */
  anchor?: boolean;
}

const colNumber = (letters: string) => [...letters.toUpperCase()].reduce((n, c) => n * 26 + c.charCodeAt(0) - 64, 0) - 1;
const colLetters = (n: number): string => (n < 0 ? "" : colLetters(Math.floor(n / 26) - 1) + String.fromCharCode(65 + (n % 26)));
const a1 = (r: GridRange) => `${/^[A-Za-z0-9_]+$/.test(r.sheet) ? r.sheet : `'${r.sheet}'`}!${colLetters(r.left)}${r.top + 1}:${colLetters(r.right)}${r.bottom + 1}`;

function parseRange(sheet: Spreadsheet, text: string): GridRange | null {
  const bang = text.lastIndexOf("!");
  const name = bang >= 0 ? text.slice(0, bang).replace(/^'(.*)'$/, "$1") : [...sheet.grids.keys()][0];
  if (!sheet.grids.has(name)) return null;
  const cells = bang >= 0 ? text.slice(bang + 1) : text;
  const m = /^([A-Za-z]+)(\d+)(?::([A-Za-z]+)(\d+)?)?$/.exec(cells);
  if (!m) return null;
  const top = Number(m[2]) - 1;
  const left = colNumber(m[1]);
  const right = m[3] ? colNumber(m[3]) : left;
  const bottom = m[4] ? Number(m[4]) - 1 : m[3] ? 999_999 : top;
  return { sheet: name, top, left, bottom, right, anchor: !m[3] };
}

function readGrid(state: SheetsState, sheet: Spreadsheet, r: GridRange): { range: string; majorDimension: string; values?: string[][] } {
  const grid = sheet.grids.get(r.sheet)!;
  let rows = grid.slice(r.top, r.bottom + 1).map((row) => (row ?? []).slice(r.left, r.right + 1));
  rows = rows.map((row) => {
    const out = [...row].map((c) => c ?? "");
    while (out.length && out[out.length - 1] === "") out.pop();
    return out;
  });
  while (rows.length && rows[rows.length - 1].length === 0) rows.pop();
  if (state.alterRead) rows = state.alterRead(rows);
  return { range: a1(r), majorDimension: "ROWS", ...(rows.length ? { values: rows } : {}) };
}

function writeGrid(sheet: Spreadsheet, r: GridRange, values: unknown): GridRange | string {
  if (!Array.isArray(values)) return "Invalid values";
  const grid = sheet.grids.get(r.sheet)!;
  const height = values.length;
  const width = Math.max(0, ...values.map((row) => (Array.isArray(row) ? row.length : 0)));
  if (!r.anchor && (r.top + height - 1 > r.bottom || r.left + width - 1 > r.right)) return `Requested writing within range [${a1(r)}], but tried writing beyond it.`;
  values.forEach((row, i) => {
    if (!Array.isArray(row)) return;
    const target = (grid[r.top + i] ??= []);
    row.forEach((cell, j) => {
      target[r.left + j] = cell === null || cell === undefined ? "" : String(cell);
    });
  });
  for (let i = 0; i < grid.length; i++) grid[i] ??= [];
  return { ...r, anchor: false, bottom: r.top + Math.max(height, 1) - 1, right: r.left + Math.max(width, 1) - 1 };
}

export function handleSheets(req: StandinRequest, state: SheetsState): StandinReply | null {
  const seg = segmentsAfter(req.path, "/v4/spreadsheets");
  if (!seg) return null;
  if (seg.length === 0 && req.method === "POST") {
    const properties = (req.json().properties ?? {}) as { title?: string };
    const sheet = addSpreadsheet(state, properties.title ?? "Untitled spreadsheet");
    return { status: 200, body: { spreadsheetId: sheet.spreadsheetId, properties: { title: sheet.title }, spreadsheetUrl: `https://docs.google.com/spreadsheets/d/${sheet.spreadsheetId}/edit` } };
  }
  const sheet = seg[0] ? state.spreadsheets.get(seg[0]) : undefined;
  if (!sheet) return notFound();
  if (seg.length === 1 && req.method === "GET") {
    return { status: 200, body: { spreadsheetId: sheet.spreadsheetId, properties: { title: sheet.title }, sheets: [...sheet.grids.keys()].map((title, i) => ({ properties: { sheetId: i, title, index: i } })) } };
  }
  if (seg.length === 2 && seg[1] === "values:batchGet" && req.method === "GET") {
    const ranges = req.query.getAll("ranges").map((r) => parseRange(sheet, r));
    if (ranges.some((r) => !r)) return badRequest("Unable to parse range");
    return { status: 200, body: { spreadsheetId: sheet.spreadsheetId, valueRanges: ranges.map((r) => readGrid(state, sheet, r!)) } };
  }
  if (seg.length === 2 && seg[1] === "values:batchUpdate" && req.method === "POST") {
    const data = req.json().data;
    if (!Array.isArray(data)) return badRequest("Invalid data");
    const updated: string[] = [];
    for (const entry of data as Array<{ range?: string; values?: unknown }>) {
      const r = parseRange(sheet, String(entry.range ?? ""));
      if (!r) return badRequest(`Unable to parse range: ${entry.range}`);
      const done = writeGrid(sheet, r, entry.values ?? []);
      if (typeof done === "string") return badRequest(done);
      updated.push(a1(done));
    }
    return { status: 200, body: { spreadsheetId: sheet.spreadsheetId, totalUpdatedRows: data.length, responses: updated.map((u) => ({ updatedRange: u })) } };
  }
  if (seg.length === 3 && seg[1] === "values") {
    const append = seg[2].endsWith(":append");
    const rangeText = append ? seg[2].slice(0, -":append".length) : seg[2];
    const r = parseRange(sheet, rangeText);
    if (!r) return badRequest(`Unable to parse range: ${rangeText}`);
    if (req.method === "GET" && !append) return { status: 200, body: readGrid(state, sheet, r) };
    if (req.query.get("valueInputOption") !== "USER_ENTERED" && req.query.get("valueInputOption") !== "RAW") return badRequest("Invalid valueInputOption");
    const values = req.json().values;
    if (req.method === "PUT" && !append) {
      const done = writeGrid(sheet, r, values);
      if (typeof done === "string") return badRequest(done);
      return { status: 200, body: { spreadsheetId: sheet.spreadsheetId, updatedRange: a1(done), updatedRows: Array.isArray(values) ? values.length : 0 } };
    }
    if (req.method === "POST" && append) {
      const grid = sheet.grids.get(r.sheet)!;
      let last = grid.length - 1;
      while (last >= 0 && !(grid[last] ?? []).some((c) => c)) last--;
      const top = Math.max(r.top, last + 1);
      const done = writeGrid(sheet, { ...r, top, bottom: 999_999, right: r.left + 999 }, values);
      if (typeof done === "string") return badRequest(done);
      return { status: 200, body: { spreadsheetId: sheet.spreadsheetId, tableRange: a1(r), updates: { updatedRange: a1(done), updatedRows: Array.isArray(values) ? values.length : 0 } } };
    }
  }
  return notFound();
}
