/** The Sheets tools: create, read, write, append, batch and upsert rows, each write read back and compared. */
import { newMockId, toolFail, toolOk, type ConnectionTool, type ToolResult, type ToolSecrets } from "../frame";
import { argText, googleApiBase, googleFetchJson, jsonText, pathId, mockOrGoogleCall, writeBytesViaHost, type ToolArgs } from "./common";
import { driveExportBytes, XLSX_TYPE } from "./drive";

const API = "sheets";
type Rows = unknown[][];

const sheetsRoot = () => `${googleApiBase()}/v4/spreadsheets`;
/** A range as one URL component; "!" and the other marks encodeURIComponent leaves are encoded too. */
export const encodeRange = (range: string) => encodeURIComponent(range).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
const enc = encodeRange;

const mockStore = new Map<string, string[][]>();
export function resetSheetsMockStore(): void {
  mockStore.clear();
}

/** Rows as texts: list rows cell by cell, any other row as a one-cell row; a non-list is no rows. */
export function normaliseRows(value: unknown): string[][] {
  if (!Array.isArray(value)) return [];
  return value.map((row) => (Array.isArray(row) ? row.map((cell) => (cell === undefined || cell === null ? "" : String(cell))) : [row === undefined || row === null ? "" : String(row)]));
}

const cellText = (cell: unknown) => (cell === undefined || cell === null ? "" : typeof cell === "object" ? JSON.stringify(cell) : String(cell));

/**
 * Written rows against the rows read back: enough rows, and each written cell shows up as written.
 * A formula reads back as its result, so formula cells are not compared.
 */
export function rowsMatch(written: unknown, readBack: unknown): boolean {
  const w = Array.isArray(written) ? written : [];
  const r = Array.isArray(readBack) ? readBack : [];
  if (w.length === 0 || r.length < w.length) return false;
  return w.every((row, i) => {
    const wrow = Array.isArray(row) ? row : [row];
    const rrow = Array.isArray(r[i]) ? (r[i] as unknown[]) : [r[i]];
    return wrow.every((cell, j) => {
      const text = cellText(cell);
      if (text.startsWith("=")) return true;
      return text === cellText(rrow[j]);
    });
  });
}

const rowsOf = (reply: { values?: unknown }) => (Array.isArray(reply.values) ? (reply.values as Rows) : []);
const idOf = (args: ToolArgs, withFileId = false) => argText(args, withFileId ? ["spreadsheetId", "spreadsheet_id", "fileId"] : ["spreadsheetId", "spreadsheet_id"]).trim();
const valuesArg = (args: ToolArgs): unknown[] => (Array.isArray(args.values) ? args.values : Array.isArray(args.rows) ? args.rows : []);
const sheetUrl = (id: string) => `https://docs.google.com/spreadsheets/d/${id}/edit`;

function readRange(token: string, id: string, range: string) {
  return googleFetchJson<{ values?: unknown }>(API, `${sheetsRoot()}/${pathId(id)}/values/${enc(range)}`, token);
}

function sheetsTool(
  name: string,
  description: string,
  risk: ConnectionTool["risk"],
  spec: { needsId?: boolean; idWithFileId?: boolean; check?: (args: ToolArgs) => string | null; mock: (args: ToolArgs, id: string) => ToolResult | Promise<ToolResult>; run: (args: ToolArgs, id: string, token: string) => Promise<ToolResult> },
): ConnectionTool {
  return {
    name,
    description,
    risk,
    async run(args: ToolArgs, secrets: ToolSecrets) {
      args = args ?? {};
      const id = spec.needsId === false ? "" : idOf(args, spec.idWithFileId);
      if (spec.needsId !== false && !id) return toolFail("missing_spreadsheet_id");
      const missing = spec.check?.(args);
      if (missing) return toolFail(missing);
      return mockOrGoogleCall(args, secrets, () => spec.mock(args, id), (token) => spec.run(args, id, token));
    },
  };
}

const verdict = (ok: boolean) => (ok ? "✓ verified" : "⚠ mismatch");

export const GOOGLE_SHEETS_TOOLS: ConnectionTool[] = [
  sheetsTool("google.sheets.create", "Create a Google Sheet through the Sheets API.", "external_write", {
    needsId: false,
    mock() {
      const id = newMockId("sheet");
      mockStore.set(id, []);
      return toolOk(`Mock Google Sheet created: ${id}`, { spreadsheetId: id, url: sheetUrl(id) });
    },
    async run(args, _id, token) {
      const title = argText(args, ["title"]) || "Varnok Sheet";
      const reply = await googleFetchJson<{ spreadsheetUrl?: string; spreadsheetId?: string }>(API, sheetsRoot(), token, { method: "POST", body: JSON.stringify({ properties: { title } }) });
      return toolOk(`Google Sheet created: ${reply.spreadsheetUrl ?? reply.spreadsheetId ?? ""}`, reply as Record<string, unknown>);
    },
  }),
  sheetsTool("google.sheets.batch_get_values", "Read multiple ranges from a Google Sheet.", "external_read", {
    mock(args, id) {
      const result = { spreadsheetId: id, valueRanges: rangesOf(args).map((range) => ({ range, values: mockStore.get(id) ?? [] })) };
      return toolOk(jsonText(result), result);
    },
    async run(args, id, token) {
      const query = rangesOf(args).map((r) => `ranges=${enc(r)}`).join("&");
      const reply = await googleFetchJson(API, `${sheetsRoot()}/${pathId(id)}/values:batchGet?${query}`, token);
      return toolOk(jsonText(reply), reply);
    },
  }),
  sheetsTool("google.sheets.write_values", "Write values to a Google Sheet range.", "external_write", {
    mock(args, id) {
      const rows = normaliseRows(valuesArg(args));
      mockStore.set(id, rows);
      const range = argText(args, ["range"]) || "A1";
      return toolOk(`Mock wrote ${rows.length} rows to ${id}!${range}`, { spreadsheetId: id, range, rowCount: rows.length });
    },
    async run(args, id, token) {
      const range = argText(args, ["range"]) || "A1";
      const values = valuesArg(args);
      await googleFetchJson(API, `${sheetsRoot()}/${pathId(id)}/values/${enc(range)}?valueInputOption=USER_ENTERED`, token, { method: "PUT", body: JSON.stringify({ values }) });
      const readBack = rowsOf(await readRange(token, id, range));
      const verified = rowsMatch(values, readBack);
      return toolOk(`Wrote ${values.length} rows to Google Sheet ${id}. Read-back: ${readBack.length} rows ${verdict(verified)}.`, {
        spreadsheetId: id,
        range,
        wroteRows: values.length,
        readRows: readBack.length,
        verified,
        readBack,
      });
    },
  }),
  sheetsTool("google.sheets.batch_update_values", "Write multiple value ranges to a Google Sheet and read them back.", "external_write", {
    check: (args) => (batchData(args).length ? null : "missing_batch_data"),
    mock(args, id) {
      const data = batchData(args);
      mockStore.set(id, data[0].values);
      return toolOk(`Mock batch updated ${data.length} ranges`, { spreadsheetId: id, updatedRanges: data.map((d) => d.range), verified: true, readBack: data });
    },
    async run(args, id, token) {
      const data = batchData(args);
      await googleFetchJson(API, `${sheetsRoot()}/${pathId(id)}/values:batchUpdate`, token, { method: "POST", body: JSON.stringify({ valueInputOption: "USER_ENTERED", data }) });
      const query = data.map((d) => `ranges=${enc(d.range)}`).join("&");
      const reply = await googleFetchJson<{ valueRanges?: Array<{ values?: unknown }> }>(API, `${sheetsRoot()}/${pathId(id)}/values:batchGet?${query}`, token);
      const ranges = reply.valueRanges ?? [];
      const verified = ranges.length === data.length && data.every((d, i) => d.values.length === 0 || rowsMatch(d.values, rowsOf(ranges[i])));
      return toolOk(`Batch updated ${data.length} ranges. Read-back: ${verified ? "verified" : "not verified"}.`, {
        spreadsheetId: id,
        updatedRanges: data.map((d) => d.range),
        verified,
        readBack: ranges,
      });
    },
  }),
  sheetsTool("google.sheets.append_values", "Append values to a Google Sheet range.", "external_write", {
    mock(args, id) {
      const rows = [...(mockStore.get(id) ?? []), ...normaliseRows(valuesArg(args))];
      mockStore.set(id, rows);
      return toolOk(`Mock appended ${normaliseRows(valuesArg(args)).length} rows to ${id}`, { spreadsheetId: id, rowCount: rows.length });
    },
    async run(args, id, token) {
      const range = argText(args, ["range"]) || "A1";
      const values = valuesArg(args);
      const updatedRange = await appendRows(token, id, range, values);
      const readBack = rowsOf(await readRange(token, id, updatedRange));
      const verified = rowsMatch(values, readBack);
      return toolOk(`Appended ${values.length} rows to Google Sheet ${id}. Read-back: ${readBack.length} rows ${verdict(verified)}.`, {
        spreadsheetId: id,
        updatedRange,
        wroteRows: values.length,
        readRows: readBack.length,
        verified,
        readBack,
      });
    },
  }),
  sheetsTool("google.sheets.append_or_update_rows", "Append rows or update a range when an updateRange is provided; always read back the affected range.", "external_write", {
    check: (args) => (normaliseRows(valuesArg(args)).length ? null : "missing_rows"),
    mock(args, id) {
      const rows = normaliseRows(valuesArg(args));
      const updateRange = argText(args, ["updateRange", "update_range"]);
      const stored = updateRange ? rows : [...(mockStore.get(id) ?? []), ...rows];
      mockStore.set(id, stored);
      return toolOk(`Mock ${updateRange ? "updated" : "appended"} ${rows.length} rows`, {
        spreadsheetId: id,
        range: updateRange || argText(args, ["range"]) || "A1",
        wroteRows: rows.length,
        readRows: stored.length,
        verified: true,
        readBack: stored,
      });
    },
    async run(args, id, token) {
      const rows = normaliseRows(valuesArg(args));
      const updateRange = argText(args, ["updateRange", "update_range"]);
      let affected: string;
      if (updateRange) {
        await googleFetchJson(API, `${sheetsRoot()}/${pathId(id)}/values/${enc(updateRange)}?valueInputOption=USER_ENTERED`, token, { method: "PUT", body: JSON.stringify({ values: rows }) });
        affected = updateRange;
      } else {
        affected = await appendRows(token, id, argText(args, ["range"]) || "A1", rows);
      }
      const readBack = rowsOf(await readRange(token, id, affected));
      const verified = rowsMatch(rows, readBack);
      return toolOk(`${updateRange ? "Updated" : "Appended"} ${rows.length} rows. Read-back: ${verified ? "verified" : "mismatch"}.`, {
        spreadsheetId: id,
        range: affected,
        wroteRows: rows.length,
        readRows: readBack.length,
        verified,
        readBack,
      });
    },
  }),
  sheetsTool("google.sheets.read_values", "Read values from a Google Sheet range.", "external_read", {
    mock(args, id) {
      const values = mockStore.get(id) ?? [];
      const result = { spreadsheetId: id, range: argText(args, ["range"]) || "A1:Z1000", values, rowCount: values.length };
      return toolOk(jsonText(result), result);
    },
    async run(args, id, token) {
      const reply = await readRange(token, id, argText(args, ["range"]) || "A1:Z1000");
      return toolOk(jsonText(reply), reply as Record<string, unknown>);
    },
  }),
  sheetsTool("google.sheets.get_metadata", "Read Google Sheet metadata.", "external_read", {
    mock: (_args, id) => toolOk(jsonText({ spreadsheetId: id, sheets: [{ properties: { title: "Sheet1" } }] })),
    async run(_args, id, token) {
      const reply = await googleFetchJson(API, `${sheetsRoot()}/${pathId(id)}?includeGridData=false`, token);
      return toolOk(jsonText(reply), reply);
    },
  }),
  sheetsTool("google.sheets.export_xlsx", "Export a Google Sheet as xlsx through Drive export.", "external_read", {
    idWithFileId: true,
    async mock(args, id) {
      const targetPath = argText(args, ["targetPath", "target_path"]);
      if (targetPath) await writeBytesViaHost(targetPath, new TextEncoder().encode("mock xlsx export"));
      return toolOk(targetPath ? `Mock exported sheet to ${targetPath}` : "Mock exported sheet", { spreadsheetId: id, targetPath });
    },
    async run(args, id, token) {
      const targetPath = argText(args, ["targetPath", "target_path"]);
      const bytes = await driveExportBytes(token, id, XLSX_TYPE);
      if (targetPath) return toolOk(await writeBytesViaHost(targetPath, bytes), { spreadsheetId: id, targetPath, bytes: bytes.length });
      return toolOk(`Exported Google Sheet ${id} (${bytes.length} bytes)`, { spreadsheetId: id, bytes: bytes.length });
    },
  }),
];

function rangesOf(args: ToolArgs): string[] {
  if (Array.isArray(args.ranges)) return args.ranges.map((r) => String(r));
  return [argText(args, ["range"]) || "A1:Z1000"];
}

function batchData(args: ToolArgs): Array<{ range: string; values: string[][] }> {
  if (!Array.isArray(args.data)) return [];
  return args.data.map((entry) => {
    const e = (entry && typeof entry === "object" ? entry : {}) as ToolArgs;
    return { range: argText(e, ["range"]) || "A1", values: normaliseRows(e.values) };
  });
}

async function appendRows(token: string, id: string, range: string, values: unknown[]): Promise<string> {
  const reply = await googleFetchJson<{ updates?: { updatedRange?: string } }>(
    API,
    `${sheetsRoot()}/${pathId(id)}/values/${enc(range)}:append?valueInputOption=USER_ENTERED`,
    token,
    { method: "POST", body: JSON.stringify({ values }) },
  );
  return reply.updates?.updatedRange || range;
}
