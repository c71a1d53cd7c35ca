/** Pure helpers behind the message cards and visualisations. */

export type CardJson = Record<string, unknown>;

/** The card body as an object; anything that is not a JSON object counts as empty. */
export function parseCardJson(raw: string): CardJson {
  try {
    const value: unknown = JSON.parse(raw);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as CardJson) : {};
  } catch {
    return {};
  }
}

export function textField(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

export function recordField(value: unknown): CardJson {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as CardJson) : {};
}

/** Model-written image and link addresses are used only when they are https. */
export function httpsUrl(value: unknown): string | undefined {
  if (typeof value !== "string" || !value.trim()) return undefined;
  try {
    const url = new URL(value.trim());
    return url.protocol === "https:" ? url.href : undefined;
  } catch {
    return undefined;
  }
}

export function formatCompactCount(value: unknown): string {
  const n = typeof value === "number" ? value : value === undefined || value === null ? 0 : Number(value);
  if (!Number.isFinite(n) || n <= 0) return "0";
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

export function formatCellNumber(value: unknown): string {
  if (value === undefined || value === null) return "—";
  if (typeof value === "number" && Number.isFinite(value)) {
    if (Number.isInteger(value)) return value.toLocaleString("hu-HU");
    return value.toLocaleString("hu-HU", { maximumFractionDigits: 2 });
  }
  return String(value);
}

export function humanizeKey(key: string): string {
  return key.replace(/_/g, " ").replace(/(^|\s)(\S)/g, (_m, space: string, first: string) => space + first.toUpperCase());
}

export function formatLocalDateTime(value: unknown): string {
  const text = textField(value);
  if (!text) return "";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

export interface SheetQueryGroup {
  key: Record<string, unknown>;
  aggregates: Record<string, unknown>;
}

export interface SheetQueryResult {
  matched_rows?: number;
  total_rows?: number;
  aggregates?: Record<string, unknown>;
  groups?: SheetQueryGroup[];
  group_by?: string[];
  group_count?: number;
}

export function parseSheetQueryResult(text: string | null | undefined): SheetQueryResult | undefined {
  if (!text) return undefined;
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== "object" || Array.isArray(value)) return undefined;
    const record = value as Record<string, unknown>;
    return record.aggregates !== undefined || record.groups !== undefined ? (record as SheetQueryResult) : undefined;
  } catch {
    return undefined;
  }
}

export const SHEET_GROUPS_SHOWN = 50;

export const VISUALIZATION_MIN_HEIGHT = 220;
export const VISUALIZATION_MAX_HEIGHT = 820;

/** A finite height rounded and clamped; otherwise none, so the style sheet's default applies. */
export function visualizationHeight(height: unknown): number | undefined {
  if (typeof height !== "number" || !Number.isFinite(height)) return undefined;
  return Math.min(VISUALIZATION_MAX_HEIGHT, Math.max(VISUALIZATION_MIN_HEIGHT, Math.round(height)));
}

const MUTED = ".muted, .subtle, .caption, .note, .axis-label, .tick-label, [data-muted]";
const MUTED_IN_SVG = "svg .muted, svg .subtle, svg .caption, svg .note, svg .axis-label, svg .tick-label, svg [data-muted]";

export const VISUALIZATION_STYLE = [
  "html, body { margin: 0; background: #111; min-height: 100%; font-family: Inter, system-ui, sans-serif; color: #f4f0ea; }",
  "* { box-sizing: border-box; }",
  ":where(h1, h2, h3, h4, h5, h6, p, span, small, figcaption, li, dt, dd, label, strong, em, b, i, th, td) { color: #f4f0ea !important; }",
  `:where(${MUTED}) { color: #a6aeba !important; }`,
  "svg { color: #f4f0ea; }",
  "svg text, svg tspan { fill: #f4f0ea !important; stroke: none !important; }",
  `${MUTED_IN_SVG} { fill: #a6aeba !important; }`,
  'svg .axis, svg .domain, svg .grid, svg line[stroke="#333"], svg line[stroke="#444"], svg path[stroke="#333"], svg path[stroke="#444"] { stroke: #606977 !important; }',
].join("\n");

// The frame's own policy: nothing remote loads and nothing runs, even if the sanitiser missed something.
export const VISUALIZATION_CSP = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

export function visualizationDocument(sanitizedHtml: string): string {
  return (
    "<!doctype html>" +
    `<html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${VISUALIZATION_CSP}">` +
    `<style>${VISUALIZATION_STYLE}</style></head><body>${sanitizedHtml}</body></html>`
  );
}

export const X_WEB = "https://x.com";
