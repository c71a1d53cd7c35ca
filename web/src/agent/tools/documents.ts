/** Reads local documents into text that fits the model's context, and scans folders within limits. */
import { completeOnce } from "../transport";
import { MODEL_TIERS } from "../models";
import { errorText, invoke } from "../../shell/ipc";
import { isSecretPath } from "../core/sensitive-paths";
import { asRecord, type DocumentReference } from "./types";

export interface DocumentLimits {
  maxTextChars: number;
  maxRows: number;
  maxFolderEntries: number;
  maxDepth: number;
}

export const DEFAULT_DOCUMENT_LIMITS: DocumentLimits = { maxTextChars: 60_000, maxRows: 200, maxFolderEntries: 500, maxDepth: 4 };
/** The most a folder walk takes, whatever limits the model asks for. */
export const FOLDER_WALK_BOUNDS = { maxFolderEntries: 2_000, maxDepth: 8 };

const MAX_SECTIONS = 24;
const MIN_PART_CHARS = 2_000;
const PART_OVERLAP = 300;
const INTRO_AFTER = 2_000;
const EXTRACTIVE_SUMMARY_CHARS = 600;
const DISPLAY_CHARS = 900;
const SUMMARY_GROUP = 4;
const MAX_IMAGE_BYTES = 4_194_304;

export interface DocumentSection {
  index: number;
  label: string;
  range: [number, number];
  text: string;
  summary: string;
}

export interface DocumentMetadata {
  sizeBytes?: number;
  modifiedAt?: string;
  rowCount?: number;
  sheetNames?: string[];
  truncated?: boolean;
  summarized?: boolean;
  sectionCount?: number;
  pageCount?: number;
}

export interface DocumentReadResult {
  ref: DocumentReference;
  ok: boolean;
  contentText?: string;
  structured?: unknown;
  sections?: DocumentSection[];
  imageDataUrl?: string;
  imageDataUrls?: string[];
  metadata: DocumentMetadata;
  summary?: string;
  error?: string;
}

export interface FileMetadata {
  isDir?: boolean;
  isFile?: boolean;
  sizeBytes?: number;
  modifiedAt?: string;
}

export interface RichExtraction {
  method: string;
  text: string;
  pageCount: number;
  images: string[];
}

export interface DocumentIO {
  readText(path: string): Promise<string>;
  readSheet(path: string, maxRows: number): Promise<unknown>;
  extractText?(path: string): Promise<string>;
  extractRich?(path: string): Promise<RichExtraction>;
  listDir(path: string): Promise<string[]>;
  metadata(path: string): Promise<FileMetadata>;
  /** Each path as the file system resolves it (links followed), in order. */
  resolvePaths?(paths: readonly string[]): Promise<string[]>;
}

export type SectionSummarizer = (input: { text: string; hint: string }) => Promise<string>;

export interface ReadOptions {
  io?: DocumentIO;
  limits?: Partial<DocumentLimits>;
  summarizer?: SectionSummarizer;
}

function parseJsonText(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value);
  } catch {
    return value;
  }
}

let defaultIO: DocumentIO | undefined;

/** The document IO over the native commands; made once and shared. */
export function getDefaultDocumentIO(): DocumentIO {
  defaultIO ??= {
    readText: (path) => invoke<string>("file_read", { path }),
    readSheet: async (path, maxRows) => parseJsonText(await invoke("sheet_read", { path, sheet: null, maxRows })),
    extractText: (path) => invoke<string>("document_extract_text", { path }),
    extractRich: async (path) => {
      const answer = asRecord(parseJsonText(await invoke("document_extract_rich", { path }))) ?? {};
      return {
        method: typeof answer.method === "string" ? answer.method : "empty",
        text: typeof answer.text === "string" ? answer.text : "",
        pageCount: typeof answer.pageCount === "number" ? answer.pageCount : 0,
        images: Array.isArray(answer.images) ? answer.images.filter((x): x is string => typeof x === "string") : [],
      };
    },
    listDir: async (path) => {
      const answer = await invoke<unknown>("dir_list", { path });
      return Array.isArray(answer) ? answer.map(String) : [];
    },
    resolvePaths: async (paths) => {
      const answer = await invoke<unknown>("fs_resolve_paths", { paths, workingDir: null });
      if (!Array.isArray(answer)) throw new Error("fs_resolve_paths_answer");
      return answer.map((entry) => (typeof entry === "string" ? entry : ""));
    },
    metadata: async (path) => {
      const answer = asRecord(parseJsonText(await invoke("fs_metadata", { path })));
      if (!answer) return {};
      const out: FileMetadata = {};
      if (typeof answer.is_dir === "boolean") out.isDir = answer.is_dir;
      if (typeof answer.is_file === "boolean") out.isFile = answer.is_file;
      if (typeof answer.size === "number") out.sizeBytes = answer.size;
      if (typeof answer.modified_unix === "number" && answer.modified_unix !== 0) {
        out.modifiedAt = new Date(answer.modified_unix * 1000).toISOString();
      }
      return out;
    },
  };
  return defaultIO;
}

// ---- read cache ------------------------------------------------------------------------------------------

/** Bounded, least recently used first out; keyed by path and modification time. */
const CACHE_MAX_ENTRIES = 64;
const CACHE_MAX_CHARS = 32 * 1024 * 1024;
const readCache = new Map<string, { result: DocumentReadResult; size: number }>();
let readCacheChars = 0;

function resultSize(result: DocumentReadResult): number {
  let size = (result.contentText?.length ?? 0) + (result.imageDataUrl?.length ?? 0);
  for (const url of result.imageDataUrls ?? []) size += url.length;
  for (const s of result.sections ?? []) size += s.text.length + s.summary.length;
  return size;
}

function cacheGet(key: string): DocumentReadResult | undefined {
  const hit = readCache.get(key);
  if (!hit) return undefined;
  readCache.delete(key);
  readCache.set(key, hit);
  return hit.result;
}

function cachePut(key: string, result: DocumentReadResult): void {
  const size = resultSize(result);
  if (size > CACHE_MAX_CHARS) return;
  const old = readCache.get(key);
  if (old) {
    readCache.delete(key);
    readCacheChars -= old.size;
  }
  readCache.set(key, { result, size });
  readCacheChars += size;
  for (const [k, v] of readCache) {
    if (readCache.size <= CACHE_MAX_ENTRIES && readCacheChars <= CACHE_MAX_CHARS) break;
    readCache.delete(k);
    readCacheChars -= v.size;
  }
}

/** Empties the read cache (tests, and a user who wants files read again). */
export function clearDocumentReadCache(): void {
  readCache.clear();
  readCacheChars = 0;
}

// ---- text helpers ----------------------------------------------------------------------------------------

/** White space collapsed and trimmed; longer than 900 characters gets cut with "...". */
export function collapseForDisplay(text: string): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > DISPLAY_CHARS ? `${flat.slice(0, DISPLAY_CHARS).trim()}...` : flat;
}

function extractiveSummary(text: string): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > EXTRACTIVE_SUMMARY_CHARS ? `${flat.slice(0, EXTRACTIVE_SUMMARY_CHARS).trim()}…` : flat;
}

/** Commas split fields, line breaks split rows, double quotes quote (two of them inside give one). */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  let any = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    any = true;
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else field += c;
    } else if (c === '"') {
      quoted = true;
    } else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
      any = false;
    } else field += c;
  }
  if (any) {
    row.push(field);
    rows.push(row);
  }
  return rows;
}

/** Overlapping part ranges of a text of the given length. */
export function chunkRanges(length: number): [number, number][] {
  const size = Math.max(MIN_PART_CHARS, Math.ceil(length / MAX_SECTIONS));
  const out: [number, number][] = [];
  let start = 0;
  for (;;) {
    const end = Math.min(length, start + size);
    out.push([start, end]);
    if (end >= length) return out;
    start = Math.max(0, end - PART_OVERLAP);
  }
}

/** Pages at form feeds, else Markdown headings, else overlapping parts. */
export function splitIntoSections(text: string): DocumentSection[] {
  if (!text) return [];
  let found: { label: string; range: [number, number] }[] = [];
  if (text.includes("\f")) {
    let start = 0;
    text.split("\f").forEach((page, i) => {
      if (page.trim()) found.push({ label: `Page ${i + 1}`, range: [start, start + page.length] });
      start += page.length + 1;
    });
  } else {
    const headings = [...text.matchAll(/^#{1,4}[ \t]+(.+)$/gm)];
    if (headings.length >= 3) {
      headings.forEach((m, i) => {
        const start = m.index ?? 0;
        const end = i + 1 < headings.length ? (headings[i + 1].index ?? text.length) : text.length;
        const title = m[0].replace(/^#+\s*/, "").slice(0, 80).trim();
        found.push({ label: title || `Section ${i + 1}`, range: [start, end] });
      });
      const first = headings[0].index ?? 0;
      if (first > INTRO_AFTER) found.unshift({ label: "Intro", range: [0, first] });
    }
  }
  if (found.length === 0 || found.length > MAX_SECTIONS) {
    found = chunkRanges(text.length).map((range, i) => ({ label: `Part ${i + 1}`, range }));
  }
  const count = found.length;
  return found.map((s, index) => ({
    index,
    label: count > 1 && /^(Part|Section)/.test(s.label) ? `${s.label} (${index + 1}/${count})` : s.label,
    range: s.range,
    text: text.slice(s.range[0], s.range[1]).trim(),
    summary: "",
  }));
}

export interface ReducedText {
  contentText: string;
  sections?: DocumentSection[];
  truncated: boolean;
  summarized: boolean;
}

/** A text within the limit stays whole; a longer one becomes section summaries, or head and tail. */
export async function reduceLongText(text: string, limit: number, summarizer?: SectionSummarizer): Promise<ReducedText> {
  if (text.length <= limit) return { contentText: text, truncated: false, summarized: false };
  const sections = splitIntoSections(text);
  if (sections.length <= 1) {
    const half = Math.floor(limit / 2);
    const head = text.slice(0, half).trim();
    const tail = text.slice(text.length - half).trim();
    return {
      contentText: `${head}\n\n…[middle omitted — ask for a specific part to see it]…\n\n${tail}`,
      truncated: true,
      summarized: false,
    };
  }
  for (let i = 0; i < sections.length; i += SUMMARY_GROUP) {
    await Promise.all(sections.slice(i, i + SUMMARY_GROUP).map(async (section) => {
      section.summary = await summarizeSection(section, summarizer);
    }));
  }
  return {
    contentText: sections.map((s) => `[§ ${s.label}]\n${s.summary}`).join("\n\n"),
    sections,
    truncated: false,
    summarized: true,
  };
}

async function summarizeSection(section: DocumentSection, summarizer?: SectionSummarizer): Promise<string> {
  if (summarizer) {
    const hint = `This is "${section.label}" of a longer document. Summarize its key facts, figures, names, and decisions in 2-4 sentences. Preserve concrete numbers.`;
    try {
      const answer = (await summarizer({ text: section.text, hint })).trim();
      if (answer) return answer;
    } catch {
      // a failed summary falls back to the extractive one
    }
  }
  return extractiveSummary(section.text);
}

/** A summarizer on the first model tier, or none when the action has no signed-in user. */
export function makeSectionSummarizer(_runContext: unknown, actionContext: { userId?: string | null } | undefined): SectionSummarizer | undefined {
  if (!actionContext?.userId) return undefined;
  return async ({ text, hint }) => {
    const { content } = await completeOnce(
      [
        { role: "system", content: "You condense one section of a long document. Reply with only the summary — no preamble. Keep concrete numbers, names, dates." },
        { role: "user", content: `${hint}\n\n---\n${text}` },
      ],
      MODEL_TIERS[0].openrouter_id,
    );
    return content;
  };
}

// ---- reading ---------------------------------------------------------------------------------------------

function lastPathPart(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot).toLowerCase();
}

export function describeReadResult(result: DocumentReadResult): string {
  if (!result.ok) return `Read failed: ${result.error ?? "unknown error"}`;
  const parts: string[] = [];
  const m = result.metadata;
  if (m.rowCount !== undefined) parts.push(`${m.rowCount} rows`);
  if (m.sheetNames && m.sheetNames.length > 0) parts.push(`sheets: ${m.sheetNames.join(", ")}`);
  if (m.truncated) parts.push("truncated");
  if (result.contentText) parts.push(collapseForDisplay(result.contentText));
  return parts.length > 0 ? parts.join(" | ") : "Document read successfully.";
}

const TEXT_KINDS = new Set([".txt", ".md", ".csv", ".json", ".xml", ".html", ".htm", ".log"]);
const SHEET_KINDS = new Set([".xlsx", ".xls", ".xlsm", ".ods"]);
const IMAGE_KINDS = new Set([".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp"]);

function sizeAndTime(meta: FileMetadata): DocumentMetadata {
  const out: DocumentMetadata = {};
  if (meta.sizeBytes !== undefined) out.sizeBytes = meta.sizeBytes;
  if (meta.modifiedAt !== undefined) out.modifiedAt = meta.modifiedAt;
  return out;
}

export function readImageAsDataUrl(path: string, maxBytes = MAX_IMAGE_BYTES): Promise<string> {
  return invoke<string>("file_read_base64", { path, maxBytes });
}

async function extractTextVia(io: DocumentIO, path: string): Promise<string> {
  return io.extractText ? io.extractText(path) : invoke<string>("document_extract_text", { path });
}

async function readByExtension(ref: DocumentReference, path: string, ext: string, meta: FileMetadata, io: DocumentIO, limits: DocumentLimits, summarizer?: SectionSummarizer): Promise<DocumentReadResult> {
  const base = sizeAndTime(meta);
  const format = ext.replace(/^\./, "");
  if (TEXT_KINDS.has(ext)) {
    const text = await io.readText(path);
    if (ext === ".csv" || ext === ".json") {
      const truncated = text.length > limits.maxTextChars;
      const cut = truncated ? text.slice(0, limits.maxTextChars) : text;
      let structured: unknown;
      const metadata: DocumentMetadata = { ...base };
      if (ext === ".csv") {
        const rows = parseCsv(cut);
        structured = { rows };
        metadata.rowCount = rows.length;
      } else {
        try {
          structured = JSON.parse(cut);
        } catch {
          structured = undefined;
        }
      }
      metadata.truncated = truncated;
      return { ref, ok: true, contentText: cut, ...(structured !== undefined ? { structured } : {}), metadata };
    }
    const reduced = await reduceLongText(text, limits.maxTextChars, summarizer);
    return {
      ref,
      ok: true,
      contentText: reduced.contentText,
      ...(reduced.sections ? { sections: reduced.sections } : {}),
      metadata: { ...base, truncated: reduced.truncated, summarized: reduced.summarized, sectionCount: reduced.sections?.length ?? 0 },
    };
  }
  if (SHEET_KINDS.has(ext)) {
    const answer = await io.readSheet(path, limits.maxRows);
    const record = asRecord(answer);
    const rows = Array.isArray(record?.rows) ? (record.rows as unknown[]) : undefined;
    const shown = rows ? rows.slice(0, 20) : answer;
    const contentText = typeof shown === "string" ? shown : JSON.stringify(shown);
    const metadata: DocumentMetadata = { ...base };
    if (typeof record?.row_count === "number") metadata.rowCount = record.row_count;
    else if (rows) metadata.rowCount = rows.length;
    if (typeof record?.sheet === "string") metadata.sheetNames = [record.sheet];
    else if (Array.isArray(record?.sheetNames)) metadata.sheetNames = record.sheetNames.map(String);
    if (typeof record?.truncated === "boolean") metadata.truncated = record.truncated;
    return { ref, ok: true, contentText, structured: answer, metadata };
  }
  if (ext === ".doc") {
    return { ref, ok: false, structured: { extraction: "unsupported", format: "doc" }, metadata: base, error: "unsupported_legacy_doc: convert .doc to .docx first" };
  }
  if (ext === ".pdf") {
    const rich: RichExtraction = io.extractRich
      ? await io.extractRich(path)
      : { method: "text", text: await extractTextVia(io, path), pageCount: 0, images: [] };
    const truncated = rich.text.length > limits.maxTextChars;
    const cut = truncated ? rich.text.slice(0, limits.maxTextChars) : rich.text;
    if (rich.method === "image" && rich.images.length > 0) {
      return {
        ref,
        ok: true,
        ...(cut ? { contentText: cut } : {}),
        imageDataUrls: rich.images,
        structured: { extraction: "vision", format: "pdf", scanned: true, pageCount: rich.pageCount },
        metadata: { ...base, pageCount: rich.pageCount, truncated },
        summary: `Scanned PDF (${rich.pageCount} page(s)) — ${rich.images.length} page image(s) attached for vision analysis.`,
      };
    }
    if (rich.text.trim()) {
      const reduced = await reduceLongText(rich.text, limits.maxTextChars, summarizer);
      return {
        ref,
        ok: true,
        contentText: reduced.contentText,
        ...(reduced.sections ? { sections: reduced.sections } : {}),
        structured: { extraction: "text", format: "pdf", pageCount: rich.pageCount },
        metadata: { ...base, pageCount: rich.pageCount, truncated: reduced.truncated, summarized: reduced.summarized, sectionCount: reduced.sections?.length ?? 0 },
      };
    }
    return {
      ref,
      ok: false,
      structured: { extraction: "empty", format: "pdf", pageCount: rich.pageCount },
      metadata: { ...base, pageCount: rich.pageCount },
      error: "pdf_no_text_or_images: no extractable text and no embedded page images (the PDF may be empty or an unsupported scan format).",
    };
  }
  if (ext === ".docx" || ext === ".pptx") {
    const text = await extractTextVia(io, path);
    const reduced = await reduceLongText(text, limits.maxTextChars, summarizer);
    return {
      ref,
      ok: true,
      contentText: reduced.contentText,
      ...(reduced.sections ? { sections: reduced.sections } : {}),
      structured: { extraction: "text", format },
      metadata: { ...base, truncated: reduced.truncated, summarized: reduced.summarized, sectionCount: reduced.sections?.length ?? 0 },
    };
  }
  if (IMAGE_KINDS.has(ext)) {
    try {
      const dataUrl = await readImageAsDataUrl(path, MAX_IMAGE_BYTES);
      return { ref, ok: true, imageDataUrl: dataUrl, structured: { extraction: "vision", format }, metadata: base, summary: `Image loaded for vision analysis (${format}).` };
    } catch (error) {
      return {
        ref,
        ok: false,
        structured: { extraction: "vision_failed", format },
        metadata: base,
        error: errorText(error),
        summary: "Image could not be loaded for vision (too large or unreadable).",
      };
    }
  }
  return { ref, ok: false, metadata: base, error: `unsupported_format:${ext || "none"}` };
}

/** One reference read into a result; failures are results, never exceptions. */
export async function readDocument(ref: DocumentReference, options: ReadOptions = {}): Promise<DocumentReadResult> {
  const limits: DocumentLimits = { ...DEFAULT_DOCUMENT_LIMITS, ...definedOnly(options.limits) };
  const path = ref.path || ref.url || "";
  const ext = extensionOf(lastPathPart(ref.path ? ref.path : (ref.label ?? "")));
  if (!path) return { ref, ok: false, metadata: {}, error: "missing_path_or_url" };
  if (ref.kind === "url") {
    return {
      ref,
      ok: false,
      metadata: {},
      error: "url_document_read_requires_browser_or_connection",
      summary: "URL references are tracked, but must be read through browser/connection tools.",
    };
  }
  const io = options.io ?? getDefaultDocumentIO();
  let meta: FileMetadata | undefined;
  try {
    meta = await io.metadata(path);
  } catch {
    meta = undefined;
  }
  // Without metadata a changed file could not be told from the cached one.
  const key = meta ? `${path}::${meta.modifiedAt ?? ""}` : undefined;
  if (key) {
    const cached = cacheGet(key);
    if (cached) return cached;
  }
  try {
    const result = await readByExtension(ref, path, ext, meta ?? {}, io, limits, options.summarizer);
    if (result.summary === undefined) result.summary = describeReadResult(result);
    if (key) cachePut(key, result);
    return result;
  } catch (error) {
    return { ref, ok: false, metadata: {}, error: errorText(error) };
  }
}

function definedOnly<T extends object>(value: Partial<T> | undefined): Partial<T> {
  const out: Partial<T> = {};
  if (!value) return out;
  for (const [k, v] of Object.entries(value)) if (v !== undefined && v !== null) (out as Record<string, unknown>)[k] = v;
  return out;
}

/** Reads the references one after another; results keep their order. */
export async function readManyDocuments(refs: readonly DocumentReference[], options: ReadOptions = {}): Promise<DocumentReadResult[]> {
  const out: DocumentReadResult[] = [];
  for (const ref of refs) out.push(await readDocument(ref, options));
  return out;
}

export function summarizeReadResults(results: readonly DocumentReadResult[]): string {
  return results
    .map((r) => {
      const where = r.ref.path || r.ref.url || r.ref.label;
      const what = r.summary ?? r.error ?? collapseForDisplay(r.contentText ?? "");
      return `${r.ok ? "OK" : "FAILED"} ${r.ref.id} ${where}: ${what}`;
    })
    .join("\n");
}

// ---- folders ---------------------------------------------------------------------------------------------

export interface FolderEntry {
  path: string;
  label: string;
  kind: "folder" | "file";
  extension?: string;
  sizeBytes?: number;
  modifiedAt?: string;
}

export interface FolderScanResult {
  ref: DocumentReference;
  ok: boolean;
  entries: FolderEntry[];
  groups: Record<string, number>;
  metadata: { totalEntries: number; truncated: boolean; maxEntries: number };
  error?: string;
}

const SKIPPED_FOLDERS = new Set(["node_modules", ".git", "target", "dist", "build"]);

function isAbsolutePath(text: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(text) || /^[\\/]/.test(text);
}

function joinPath(folder: string, name: string): string {
  const sep = folder.includes("\\") ? "\\" : "/";
  return `${folder.replace(/[\\/]+$/, "")}${sep}${name}`;
}

function bounded(value: number, fallback: number, most: number): number {
  return Number.isFinite(value) && value >= 0 ? Math.min(Math.floor(value), most) : fallback;
}

/**
 * Depth-first walk within the entry and depth limits (each bounded), skipping build and package folders
 * and whatever `skip` names.
 */
export async function scanFolder(ref: DocumentReference, options: ReadOptions & { skip?: (path: string) => boolean } = {}): Promise<FolderScanResult> {
  const asked: DocumentLimits = { ...DEFAULT_DOCUMENT_LIMITS, ...definedOnly(options.limits) };
  const limits: DocumentLimits = {
    ...asked,
    maxFolderEntries: bounded(asked.maxFolderEntries, DEFAULT_DOCUMENT_LIMITS.maxFolderEntries, FOLDER_WALK_BOUNDS.maxFolderEntries),
    maxDepth: bounded(asked.maxDepth, DEFAULT_DOCUMENT_LIMITS.maxDepth, FOLDER_WALK_BOUNDS.maxDepth),
  };
  const io = options.io ?? getDefaultDocumentIO();
  const entries: FolderEntry[] = [];
  let truncated = false;
  const metadata = () => ({ totalEntries: entries.length, truncated, maxEntries: limits.maxFolderEntries });
  if (!ref.path) return { ref, ok: false, entries: [], groups: {}, metadata: metadata(), error: "missing_folder_path" };

  const visit = async (folder: string, depth: number): Promise<boolean> => {
    if (entries.length >= limits.maxFolderEntries) {
      truncated = true;
      return false;
    }
    if (depth > limits.maxDepth) return true;
    const names = await io.listDir(folder);
    for (const name of names) {
      if (entries.length >= limits.maxFolderEntries) {
        truncated = true;
        return false;
      }
      const path = isAbsolutePath(name) ? name : joinPath(folder, name);
      if (options.skip?.(path)) continue;
      let meta: FileMetadata = {};
      try {
        meta = await io.metadata(path);
      } catch {
        meta = {};
      }
      const label = lastPathPart(path.replace(/[\\/]+$/, ""));
      const extra = sizeAndTime(meta);
      if (meta.isDir) {
        entries.push({ path, label, kind: "folder", ...extra });
        if (!SKIPPED_FOLDERS.has(label) && !(await visit(path, depth + 1))) return false;
      } else {
        entries.push({ path, label, kind: "file", extension: extensionOf(label), ...extra });
      }
    }
    return true;
  };

  try {
    await visit(ref.path, 0);
  } catch (error) {
    return { ref, ok: false, entries, groups: {}, metadata: metadata(), error: errorText(error) };
  }
  const groups: Record<string, number> = {};
  for (const e of entries) {
    const key = e.kind === "folder" ? "folder" : e.extension || "no_ext";
    groups[key] = (groups[key] ?? 0) + 1;
  }
  return { ref, ok: true, entries, groups, metadata: metadata() };
}

const RELEVANT_KINDS = new Set([".txt", ".md", ".csv", ".json", ".xlsx", ".xls", ".ods", ".docx", ".doc", ".pdf"]);

/**
 * The readable or query-matching files of a folder (at most 20), read in scan order. Keys, credential
 * files and browser profiles are passed over: a folder read is not asked about, what it reads goes to the model.
 */
export async function readRelevantFolderFiles(ref: DocumentReference, query: string, options: ReadOptions = {}): Promise<{ scan: FolderScanResult; documents: DocumentReadResult[] }> {
  // A folder that is itself such a place was asked about before the read: its files are what was allowed.
  const inside = ref.path !== undefined && isSecretPath(ref.path);
  const scan = await scanFolder(ref, { ...options, skip: (path) => !inside && isSecretPath(path) });
  const words = query.toLowerCase().split(/\s+/).filter((w) => w.length > 2);
  const picked = scan.entries
    .filter((e) => e.kind === "file")
    .filter((e) => RELEVANT_KINDS.has(e.extension ?? "") || words.some((w) => e.label.toLowerCase().includes(w)))
    .slice(0, 20)
    .map((e): DocumentReference => ({ id: `folder-file-${e.path}`, kind: "file", label: e.label, path: e.path, source: "tool_result" }));
  const readable = await withoutLinksToSecrets(picked, ref.path, inside, options.io ?? getDefaultDocumentIO());
  return { scan, documents: await readManyDocuments(readable, options) };
}

function isUnder(path: string, folder: string): boolean {
  const base = folder.replace(/[\\/]+$/, "");
  return path === base || path.startsWith(`${base}/`) || path.startsWith(`${base}\\`);
}

/**
 * The files whose link (anywhere on their way) does not lead into a credential place: a cloned repository
 * or an unpacked archive may carry links to keys. Inside a credential folder that was allowed, links out of
 * it to another such place are passed over too. A file whose target cannot be told is not read.
 */
async function withoutLinksToSecrets(files: DocumentReference[], folder: string | undefined, inside: boolean, io: DocumentIO): Promise<DocumentReference[]> {
  const resolve = io.resolvePaths?.bind(io);
  if (!resolve || files.length === 0) return files;
  const paths = files.map((file) => file.path ?? "");
  const ask = folder !== undefined && inside ? [folder, ...paths] : paths;
  let answer: string[];
  try {
    answer = await resolve(ask);
  } catch {
    // One odd name spoils a batch; ask for each file on its own.
    answer = await Promise.all(ask.map((path) => resolve([path]).then((one) => one[0] ?? "", () => "")));
  }
  const allowed = folder !== undefined && inside ? answer[0] : undefined;
  const targets = folder !== undefined && inside ? answer.slice(1) : answer;
  return files.filter((_file, i) => {
    const target = targets[i];
    if (!target) return false;
    if (!isSecretPath(target)) return true;
    return allowed !== undefined && allowed !== "" && isUnder(target, allowed);
  });
}

export function formatFolderScan(result: FolderScanResult): string {
  if (!result.ok) return `Folder scan failed: ${result.error ?? "unknown error"}`;
  const groups = Object.entries(result.groups).map(([k, n]) => `${k}:${n}`).join(", ");
  const head = `Folder scan OK. entries=${result.metadata.totalEntries}, truncated=${result.metadata.truncated}, groups=${groups}`;
  const lines = result.entries.slice(0, 30).map((e) => `${e.kind === "folder" ? "[dir]" : "[file]"} ${e.path}`);
  return [head, ...lines].join("\n");
}
