/** Spreadsheet reads, writes, queries and XLSX formatting. */
import { invokeResult } from "../../shell/ipc";
import { arg, columnLetters, failResult, native, text, type ActionHandler } from "./common";

function pick(a: Record<string, unknown>, keys: readonly string[]): Record<string, unknown> {
  return Object.fromEntries(keys.map((key) => [key, arg(a, key)]));
}

function base(a: Record<string, unknown>): Record<string, unknown> {
  return { path: arg(a, "path"), sheet: arg(a, "sheet") };
}

const updateCells: ActionHandler = async (a) => {
  const cells = Array.isArray(a.cells) ? a.cells : [];
  if (cells.length === 0) return failResult("sheet.update_cells requires at least one cell");
  const edits = cells.map((entry) => {
    const cell = (entry ?? {}) as Record<string, unknown>;
    const value = cell.value === null || cell.value === undefined ? "" : text(cell.value);
    return { ref: `${columnLetters(cell.column)}${text(cell.row)}`, value };
  });
  return native("sheet_write", { ...base(a), rows: null, cells: edits, startCell: null, mode: "edit" });
};

function csvCell(value: unknown): string {
  return `"${text(value).replace(/"/g, '""')}"`;
}

const exportCsv: ActionHandler = async (a) => {
  const read = await invokeResult<unknown>("sheet_read", { ...base(a), maxRows: null });
  if (!read.ok) return failResult(read.error);
  let parsed: unknown;
  try {
    parsed = typeof read.value === "string" ? JSON.parse(read.value) : read.value;
  } catch {
    return failResult("sheet_export_csv_parse_failed");
  }
  const rows = parsed !== null && typeof parsed === "object" && Array.isArray((parsed as { rows?: unknown }).rows) ? ((parsed as { rows: unknown[] }).rows) : [];
  const csv = rows.map((row) => (Array.isArray(row) ? row.map(csvCell).join(",") : csvCell(row))).join("\n");
  const target = arg(a, "target_path");
  return native("file_write", { path: target, content: csv }, () => `Exported ${rows.length} rows to ${text(target)}`);
};

/** The native sheet writer takes rows of strings; the model writes numbers and booleans as JSON values. */
export function textRows(rows: unknown): unknown {
  if (!Array.isArray(rows)) return rows;
  const cell = (value: unknown) => (typeof value === "number" || typeof value === "boolean" || value === null ? text(value) : value);
  return rows.map((row) => (Array.isArray(row) ? row.map(cell) : cell(row)));
}

export const SHEET_HANDLERS: Record<string, ActionHandler> = {
  "sheet.read": (a) => native("sheet_read", { ...base(a), maxRows: arg(a, "max_rows") }),
  "sheet.to_json": (a) => native("sheet_read", { ...base(a), maxRows: arg(a, "max_rows") }),
  "sheet.write": (a) => native("sheet_write", { ...base(a), rows: textRows(arg(a, "rows")), cells: null, startCell: arg(a, "start_cell"), mode: arg(a, "mode") }),
  "sheet.update_cells": updateCells,
  "sheet.append": (a) => native("sheet_write", { ...base(a), rows: textRows(arg(a, "rows")), cells: null, startCell: null, mode: "append" }),
  "sheet.export_csv": exportCsv,
  "sheet.profile": (a) => native("sheet_profile", { ...base(a), sampleSize: arg(a, "sample_size") }),
  "sheet.query": (a) => native("sheet_query", { ...base(a), query: pick(a, ["filter", "columns", "aggregate", "group_by", "limit"]) }),
  "sheet.format_range": (a) =>
    native("sheet_format_range", {
      ...base(a),
      format: pick(a, ["range", "background", "font_color", "bold", "italic", "font_size", "border", "number_format", "column_width", "freeze_rows", "freeze_cols", "conditional"]),
    }),
  "sheet.add_chart": (a) =>
    native("sheet_add_chart", {
      ...base(a),
      chart: pick(a, ["chart_type", "series", "series_titles", "categories", "title", "x_axis_title", "y_axis_title", "from_cell", "to_cell"]),
    }),
  "sheet.add_table": (a) => native("sheet_add_table", { ...base(a), table: pick(a, ["range", "name", "style", "totals_row"]) }),
  "sheet.autofit_columns": (a) => native("sheet_autofit_columns", { ...base(a), range: arg(a, "range") }),
  "sheet.set_autofilter": (a) => native("sheet_set_autofilter", { ...base(a), range: arg(a, "range") }),
};
