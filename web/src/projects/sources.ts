/** Project Context: the shared brief, instructions and text sources of a cloud project, with their chunks and events. */
import type { SupabaseClient } from "@supabase/supabase-js";
import { getCloudClient } from "../frame/cloud";

export interface ProjectContext {
  id: string;
  projectId: string;
  brief: string;
  instructions: string;
  aiSummary: string;
  sourceSummary: string;
  contextVersion: number;
  lastCompiledAt: string | null;
  createdAt: string;
  updatedAt: string;
}

export type ProjectSourceType = "pasted_text" | "upload_text";

export interface ProjectSource {
  id: string;
  projectId: string;
  createdByUserId: string | null;
  title: string;
  sourceType: ProjectSourceType | string;
  fileName: string | null;
  mimeType: string | null;
  extension: string | null;
  contentText: string;
  contentSha256: string;
  charCount: number;
  byteSize: number;
  tokenEstimate: number;
  summary: string;
  status: "ready" | "disabled" | "failed" | string;
  errorMessage: string | null;
  isEnabled: boolean;
  metadataJson: Record<string, unknown>;
  lastIndexedAt: string | null;
  lastUsedAt: string | null;
  createdAt: string;
  updatedAt: string;
  chunkCount: number;
}

export interface ProjectSourceChunk {
  id: string;
  sourceId: string;
  projectId: string;
  chunkIndex: number;
  heading: string | null;
  content: string;
  charCount: number;
  tokenEstimate: number;
  metadataJson: Record<string, unknown>;
  createdAt: string;
}

export type ChunkDraft = Omit<ProjectSourceChunk, "id">;

export interface ProjectContextEvent {
  eventType: string;
  details: Record<string, unknown>;
  createdAt: string;
}

export type ProjectEventType = "source_added" | "source_deleted" | "source_disabled" | "source_reindexed" | "context_compiled" | "retrieval_used";

export const ProjectContextLimits = {
  maxSourcesPerProject: 15,
  maxUploadFilesAtOnce: 10,
  maxBytesPerTextFile: 1_000_000,
  maxCharsPerSource: 250_000,
  maxCharsPerProject: 1_500_000,
  maxChunksPerProject: 800,
  chunkTargetChars: 1800,
  chunkOverlapChars: 200,
  maxAlwaysInjectedContextChars: 12_000,
  maxRetrievedChunksPerMessage: 8,
} as const;

export const ProjectContextMessages = {
  fileTooLarge: "This file is too large for Project Context.",
  sourceLimit: "This project has reached the source limit.",
  totalTextLimit: "This project has reached the total text limit.",
  textOnly: "Only text-based files are supported.",
  duplicate: "This source already exists in the project.",
  binary: "This file looks like binary data. Only text-based files are supported.",
  chunkLimit: "This project has reached the chunk limit.",
} as const;

export const DOCUMENT_EXTRACTION_LATER = "Only text-based project sources are supported in this version. PDF/DOCX extraction will come later.";

export const textSourceExtensions: readonly string[] = ["txt", "md", "csv", "json", "yaml", "yml", "xml", "html", "log"];
export const documentSourceExtensions: readonly string[] = ["pdf", "doc", "docx", "ppt", "pptx", "xls", "xlsx"];
const ACCEPTED_APPLICATION_TYPES = new Set(["application/json", "application/xml", "application/yaml", "application/x-yaml"]);

// ---------------------------------------------------------------- text functions

export function normalizeSourceText(text: string): string {
  let out = text.startsWith("\uFEFF") ? text.slice(1) : text;
  out = out.replace(/\r\n/g, "\n").replace(/\r/g, "\n").replace(/\u0000/g, "");
  return out.trim();
}

export function looksBinary(text: string): boolean {
  if (text.length === 0) return false;
  const sample = text.slice(0, 4096);
  if (sample.includes("\u0000")) return true;
  let control = 0;
  for (let i = 0; i < sample.length; i++) {
    const c = sample.charCodeAt(i);
    if (c < 32 && c !== 9 && c !== 10 && c !== 13) control++;
  }
  return control / sample.length > 0.08;
}

const SECRET_PATTERNS: readonly [string, RegExp][] = [
  ["OpenAI-style key", /\bsk-[A-Za-z0-9_-]{12,}/],
  ["Slack token", /\bxoxb-[A-Za-z0-9-]{10,}/],
  ["GitHub token", /\bghp_[A-Za-z0-9_]{20,}/],
  ["Google API key", /\bAIza[A-Za-z0-9_-]{16,}/],
  ["Private key", /-----BEGIN PRIVATE KEY-----/],
  ["Password assignment", /\bpassword\s*=/i],
  ["API key assignment", /\bapi_key\s*=/i],
  ["Access token assignment", /\baccess_token\s*=/i],
];

export function detectSecrets(text: string): string[] {
  return SECRET_PATTERNS.filter(([, re]) => re.test(text)).map(([label]) => label);
}

function fnv1a(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return "fallback-" + (h >>> 0).toString(16).padStart(8, "0");
}

export async function hashSourceContent(text: string): Promise<string> {
  const subtle = typeof crypto !== "undefined" ? crypto.subtle : undefined;
  if (!subtle) return fnv1a(text);
  const digest = await subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

export function estimateSourceTokens(text: string): number {
  return Math.ceil(text.length / 4);
}

export function chunkHeading(chunk: string): string | null {
  const line = chunk.split("\n").find((l) => l.trim() !== "");
  if (line === undefined) return null;
  const heading = line.trim().replace(/^#{1,6}\s*/, "").trim();
  return heading.length > 90 ? heading.slice(0, 87) + "..." : heading;
}

export function chunkSourceText(projectId: string, sourceId: string, text: string, time?: string): ChunkDraft[] {
  const T = ProjectContextLimits.chunkTargetChars;
  const O = ProjectContextLimits.chunkOverlapChars;
  const minBreak = Math.floor(T * 0.55);
  const body = text.trim();
  const L = body.length;
  const createdAt = time ?? new Date().toISOString();
  const chunks: ChunkDraft[] = [];
  let s = 0;
  while (s < L) {
    let e = Math.min(L, s + T);
    if (e < L) {
      const lf = body.lastIndexOf("\n", e);
      const space = body.lastIndexOf(" ", e);
      if (lf > s + minBreak) e = lf;
      else if (space > s + minBreak) e = space;
    }
    const content = body.slice(s, e).trim();
    if (content) {
      chunks.push({
        sourceId,
        projectId,
        chunkIndex: chunks.length,
        heading: chunkHeading(content),
        content,
        charCount: content.length,
        tokenEstimate: estimateSourceTokens(content),
        metadataJson: {},
        createdAt,
      });
    }
    if (e >= L) break;
    s = Math.max(e - O, s + 1);
  }
  return chunks;
}

const KEY_HEADING = /^(#{1,6}\s|[A-Z0-9][^.!?]{4,80}:$)/;

export function summarizeSourceText(text: string, label = "Source", maximum = 1200): string {
  const normalized = normalizeSourceText(text);
  if (!normalized) return "";
  const lines = normalized
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
  const headings = lines.filter((l) => KEY_HEADING.test(l)).slice(0, 6);
  const body = lines.join(" ").replace(/\s+/g, " ").slice(0, maximum);
  let summary = `${label}: ${body}`;
  if (headings.length > 0) summary += "\nKey headings: " + headings.join("; ");
  return summary.length > maximum ? summary.slice(0, maximum - 3) + "..." : summary;
}

export function fileExtension(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? "" : fileName.slice(dot + 1).toLowerCase();
}

export type Check<T = object> = ({ ok: true } & T) | { ok: false; message: string };

export interface SourceFileInfo {
  name: string;
  size: number;
  type?: string;
}

export function checkSourceFile(file: SourceFileInfo): Check {
  const extension = fileExtension(file.name);
  if (documentSourceExtensions.includes(extension)) return { ok: false, message: DOCUMENT_EXTRACTION_LATER };
  if (!textSourceExtensions.includes(extension)) return { ok: false, message: ProjectContextMessages.textOnly };
  if (file.size > ProjectContextLimits.maxBytesPerTextFile) return { ok: false, message: ProjectContextMessages.fileTooLarge };
  const mime = file.type ?? "";
  if (mime === "" || mime.startsWith("text/") || ACCEPTED_APPLICATION_TYPES.has(mime)) return { ok: true };
  return { ok: false, message: ProjectContextMessages.textOnly };
}

export function checkSourceText(text: string): Check<{ secrets: string[] }> {
  if (looksBinary(text)) return { ok: false, message: ProjectContextMessages.binary };
  const normalized = normalizeSourceText(text);
  if (normalized.length > ProjectContextLimits.maxCharsPerSource) return { ok: false, message: ProjectContextMessages.fileTooLarge };
  return { ok: true, secrets: detectSecrets(normalized) };
}

export async function readSourceFile(file: SourceFileInfo & { arrayBuffer(): Promise<ArrayBuffer> }): Promise<string> {
  const fileCheck = checkSourceFile(file);
  if (!fileCheck.ok) throw new Error(fileCheck.message || ProjectContextMessages.textOnly);
  const raw = new TextDecoder("utf-8").decode(await file.arrayBuffer());
  const textCheck = checkSourceText(raw);
  if (!textCheck.ok) throw new Error(textCheck.message || ProjectContextMessages.textOnly);
  return normalizeSourceText(raw);
}

// ---------------------------------------------------------------- preparing a source

export interface CreateProjectSourceInput {
  projectId: string;
  createdByUserId: string;
  title: string;
  sourceType: ProjectSourceType;
  contentText: string;
  fileName?: string | null;
  mimeType?: string | null;
  extension?: string | null;
  metadataJson?: Record<string, unknown>;
}

const newId = (): string => crypto.randomUUID();

export async function prepareProjectSource(
  input: CreateProjectSourceInput,
  existing: readonly ProjectSource[],
): Promise<{ source: ProjectSource; chunks: ProjectSourceChunk[] }> {
  const L = ProjectContextLimits;
  const text = normalizeSourceText(input.contentText);
  if (text.length > L.maxCharsPerSource) throw new Error(ProjectContextMessages.fileTooLarge);
  if (existing.length >= L.maxSourcesPerProject) throw new Error(ProjectContextMessages.sourceLimit);
  const counted = existing.filter((s) => s.status !== "failed").reduce((n, s) => n + s.charCount, 0);
  if (counted + text.length > L.maxCharsPerProject) throw new Error(ProjectContextMessages.totalTextLimit);
  const hash = await hashSourceContent(text);
  if (existing.some((s) => s.contentSha256 === hash)) throw new Error(ProjectContextMessages.duplicate);
  const id = newId();
  const now = new Date().toISOString();
  const chunks = chunkSourceText(input.projectId, id, text, now).map((c) => ({ ...c, id: newId() }));
  const title = input.title.trim() || input.fileName || "Untitled source";
  const source: ProjectSource = {
    id,
    projectId: input.projectId,
    createdByUserId: input.createdByUserId,
    title,
    sourceType: input.sourceType,
    fileName: input.fileName ?? null,
    mimeType: input.mimeType ?? null,
    extension: input.extension ?? null,
    contentText: text,
    contentSha256: hash,
    charCount: text.length,
    byteSize: new TextEncoder().encode(text).length,
    tokenEstimate: estimateSourceTokens(text),
    summary: summarizeSourceText(text, input.title.trim() || input.fileName || "Source"),
    status: "ready",
    errorMessage: null,
    isEnabled: true,
    metadataJson: input.metadataJson ?? {},
    lastIndexedAt: now,
    lastUsedAt: null,
    createdAt: now,
    updatedAt: now,
    chunkCount: chunks.length,
  };
  return { source, chunks };
}

// ---------------------------------------------------------------- rows

type Row = Record<string, unknown>;
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const strOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

function contextFromRow(r: Row): ProjectContext {
  return {
    id: str(r.id),
    projectId: str(r.project_id),
    brief: str(r.brief),
    instructions: str(r.instructions),
    aiSummary: str(r.ai_summary),
    sourceSummary: str(r.source_summary),
    contextVersion: typeof r.context_version === "number" ? r.context_version : 1,
    lastCompiledAt: strOrNull(r.last_compiled_at),
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
  };
}

const CHUNK_COUNT_SELECT = "*, varnok_project_source_chunks(count)";

function sourceFromRow(r: Row): ProjectSource {
  const counted = r.varnok_project_source_chunks;
  const chunkCount = Array.isArray(counted) ? num((counted[0] as Row | undefined)?.count) : num(r.chunk_count);
  return {
    id: str(r.id),
    projectId: str(r.project_id),
    createdByUserId: strOrNull(r.created_by_user_id),
    title: str(r.title),
    sourceType: str(r.source_type),
    fileName: strOrNull(r.file_name),
    mimeType: strOrNull(r.mime_type),
    extension: strOrNull(r.extension),
    contentText: str(r.content_text),
    contentSha256: str(r.content_sha256),
    charCount: num(r.char_count),
    byteSize: num(r.byte_size),
    tokenEstimate: num(r.token_estimate),
    summary: str(r.summary),
    status: str(r.status),
    errorMessage: strOrNull(r.error_message),
    isEnabled: r.is_enabled !== false,
    metadataJson: obj(r.metadata_json),
    lastIndexedAt: strOrNull(r.last_indexed_at),
    lastUsedAt: strOrNull(r.last_used_at),
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
    chunkCount,
  };
}

function chunkFromRow(r: Row): ProjectSourceChunk {
  return {
    id: str(r.id),
    sourceId: str(r.source_id),
    projectId: str(r.project_id),
    chunkIndex: num(r.chunk_index),
    heading: strOrNull(r.heading),
    content: str(r.content),
    charCount: num(r.char_count),
    tokenEstimate: num(r.token_estimate),
    metadataJson: obj(r.metadata_json),
    createdAt: str(r.created_at),
  };
}

function sourceRow(s: ProjectSource): Row {
  return {
    id: s.id,
    project_id: s.projectId,
    created_by_user_id: s.createdByUserId,
    title: s.title,
    source_type: s.sourceType,
    file_name: s.fileName,
    mime_type: s.mimeType,
    extension: s.extension,
    content_text: s.contentText,
    content_sha256: s.contentSha256,
    char_count: s.charCount,
    byte_size: s.byteSize,
    token_estimate: s.tokenEstimate,
    summary: s.summary,
    status: s.status,
    error_message: s.errorMessage,
    is_enabled: s.isEnabled,
    metadata_json: s.metadataJson,
    chunk_count: s.chunkCount,
    last_indexed_at: s.lastIndexedAt,
    last_used_at: s.lastUsedAt,
    created_at: s.createdAt,
    updated_at: s.updatedAt,
  };
}

function chunkRow(c: ProjectSourceChunk): Row {
  return {
    id: c.id,
    source_id: c.sourceId,
    project_id: c.projectId,
    chunk_index: c.chunkIndex,
    heading: c.heading,
    content: c.content,
    char_count: c.charCount,
    token_estimate: c.tokenEstimate,
    metadata_json: c.metadataJson,
    created_at: c.createdAt,
  };
}

function fail(error: { message: string } | null): void {
  if (error) throw new Error(error.message);
}

const USERLESS_EVENTS = new Set(["retrieval_used", "source_deleted", "source_reindexed", "source_disabled", "context_compiled"]);

export interface UpsertContextFields {
  brief?: string;
  instructions?: string;
  aiSummary?: string;
  sourceSummary?: string;
}

/** The store operations; every call reads or writes the cloud, nothing is cached. */
export class ProjectContextStore {
  constructor(private readonly client: () => SupabaseClient = getCloudClient) {}

  async getProjectContext(projectId: string): Promise<ProjectContext | null> {
    const { data, error } = await this.client().from("varnok_project_context").select("*").eq("project_id", projectId).limit(1).maybeSingle();
    fail(error);
    return data ? contextFromRow(data as Row) : null;
  }

  async upsertProjectContext(projectId: string, fields: UpsertContextFields): Promise<ProjectContext> {
    const row: Row = { project_id: projectId };
    if (fields.brief !== undefined) row.brief = fields.brief;
    if (fields.instructions !== undefined) row.instructions = fields.instructions;
    if (fields.aiSummary !== undefined) row.ai_summary = fields.aiSummary;
    if (fields.sourceSummary !== undefined) row.source_summary = fields.sourceSummary;
    const { data, error } = await this.client().from("varnok_project_context").upsert(row, { onConflict: "project_id" }).select("*").single();
    fail(error);
    return contextFromRow(data as Row);
  }

  async listProjectSources(projectId: string): Promise<ProjectSource[]> {
    const { data, error } = await this.client()
      .from("varnok_project_sources")
      .select(CHUNK_COUNT_SELECT)
      .eq("project_id", projectId)
      .order("created_at", { ascending: false });
    fail(error);
    return ((data ?? []) as Row[]).map(sourceFromRow);
  }

  async getProjectSource(sourceId: string): Promise<ProjectSource | null> {
    const { data, error } = await this.client().from("varnok_project_sources").select("*").eq("id", sourceId).limit(1).maybeSingle();
    fail(error);
    return data ? sourceFromRow(data as Row) : null;
  }

  async createProjectSource(input: CreateProjectSourceInput): Promise<ProjectSource> {
    const existing = await this.listProjectSources(input.projectId);
    const chunkRows = await this.listProjectSourceChunks(input.projectId);
    const { source, chunks } = await prepareProjectSource(input, existing);
    if (chunkRows.length + chunks.length > ProjectContextLimits.maxChunksPerProject) throw new Error(ProjectContextMessages.chunkLimit);
    const inserted = await this.client().from("varnok_project_sources").insert(sourceRow(source));
    if (inserted.error) {
      const message = inserted.error.message;
      if (/duplicate|content_sha256/i.test(message)) throw new Error(ProjectContextMessages.duplicate);
      throw new Error(message);
    }
    if (chunks.length > 0) {
      const stored = await this.client().from("varnok_project_source_chunks").insert(chunks.map(chunkRow));
      if (stored.error) {
        const message = stored.error.message;
        await this.client().from("varnok_project_sources").update({ status: "failed", error_message: message }).eq("id", source.id);
        throw new Error(message);
      }
    }
    await this.recompileSourceSummary(input.projectId);
    await this.recordEvent(input.projectId, input.createdByUserId, "source_added", { sourceId: source.id, title: source.title });
    return source;
  }

  async deleteProjectSource(sourceId: string): Promise<void> {
    const source = await this.getProjectSource(sourceId);
    const { error } = await this.client().from("varnok_project_sources").delete().eq("id", sourceId);
    fail(error);
    if (!source) return;
    await this.recompileSourceSummary(source.projectId);
    await this.recordEvent(source.projectId, null, "source_deleted", { sourceId, title: source.title });
  }

  async setProjectSourceEnabled(sourceId: string, enabled: boolean): Promise<void> {
    const source = await this.getProjectSource(sourceId);
    const { error } = await this.client()
      .from("varnok_project_sources")
      .update({ is_enabled: enabled, status: enabled ? "ready" : "disabled" })
      .eq("id", sourceId);
    fail(error);
    if (source) await this.recordEvent(source.projectId, null, "source_disabled", { sourceId, enabled });
  }

  async reindexProjectSource(sourceId: string): Promise<ProjectSource> {
    const source = await this.getProjectSource(sourceId);
    if (!source) throw new Error("source not found");
    const now = new Date().toISOString();
    const chunks = chunkSourceText(source.projectId, source.id, source.contentText, now).map((c) => ({ ...c, id: newId() }));
    const all = await this.listProjectSourceChunks(source.projectId);
    const others = all.filter((c) => c.sourceId !== source.id).length;
    if (others + chunks.length > ProjectContextLimits.maxChunksPerProject) throw new Error(ProjectContextMessages.chunkLimit);
    await this.client().from("varnok_project_source_chunks").delete().eq("source_id", source.id);
    if (chunks.length > 0) {
      const stored = await this.client().from("varnok_project_source_chunks").insert(chunks.map(chunkRow));
      fail(stored.error);
    }
    const { data, error } = await this.client()
      .from("varnok_project_sources")
      .update({
        status: "ready",
        error_message: null,
        summary: summarizeSourceText(source.contentText, source.title),
        last_indexed_at: now,
        chunk_count: chunks.length,
      })
      .eq("id", source.id)
      .select("*")
      .single();
    fail(error);
    await this.recompileSourceSummary(source.projectId);
    await this.recordEvent(source.projectId, null, "source_reindexed", { sourceId: source.id });
    return { ...sourceFromRow(data as Row), chunkCount: chunks.length };
  }

  async listProjectSourceChunks(projectId: string, sourceIds: readonly string[] = []): Promise<ProjectSourceChunk[]> {
    let query = this.client().from("varnok_project_source_chunks").select("*").eq("project_id", projectId);
    if (sourceIds.length > 0) query = query.in("source_id", [...sourceIds]);
    const { data, error } = await query.order("chunk_index", { ascending: true });
    fail(error);
    return ((data ?? []) as Row[]).map(chunkFromRow);
  }

  async listChunksForSource(sourceId: string): Promise<ProjectSourceChunk[]> {
    const { data, error } = await this.client()
      .from("varnok_project_source_chunks")
      .select("*")
      .eq("source_id", sourceId)
      .order("chunk_index", { ascending: true });
    fail(error);
    return ((data ?? []) as Row[]).map(chunkFromRow);
  }

  async markSourcesUsed(sourceIds: readonly string[]): Promise<void> {
    const ids = [...new Set(sourceIds)];
    if (ids.length === 0) return;
    try {
      await this.client().from("varnok_project_sources").update({ last_used_at: new Date().toISOString() }).in("id", ids);
    } catch {
      // a stamp only
    }
  }

  async recordEvent(projectId: string, userId: string | null, eventType: ProjectEventType, details: Record<string, unknown> = {}): Promise<void> {
    if (!userId && !USERLESS_EVENTS.has(eventType)) return;
    try {
      await this.client()
        .from("varnok_project_context_events")
        .insert({ project_id: projectId, event_type: eventType, details_json: details, ...(userId ? { user_id: userId } : {}) });
    } catch {
      // events never fail an operation
    }
  }

  async listEvents(projectId: string, eventType: ProjectEventType, limit = 10): Promise<ProjectContextEvent[]> {
    const { data, error } = await this.client()
      .from("varnok_project_context_events")
      .select("event_type, details_json, created_at")
      .eq("project_id", projectId)
      .eq("event_type", eventType)
      .order("created_at", { ascending: false })
      .limit(limit);
    fail(error);
    return ((data ?? []) as Row[]).map((r) => ({ eventType: str(r.event_type), details: obj(r.details_json), createdAt: str(r.created_at) }));
  }

  async recompileSourceSummary(projectId: string): Promise<void> {
    const sources = await this.listProjectSources(projectId);
    const lines = sources
      .filter((s) => s.isEnabled && s.status === "ready")
      .slice(0, 8)
      .map((s) => `- ${s.title}: ${s.summary.slice(0, 260)}`);
    await this.upsertProjectContext(projectId, { sourceSummary: lines.join("\n") });
  }
}

export const projectContextStore = new ProjectContextStore();

export const getProjectContext = (projectId: string) => projectContextStore.getProjectContext(projectId);
export const upsertProjectContext = (projectId: string, fields: UpsertContextFields) => projectContextStore.upsertProjectContext(projectId, fields);
export const listProjectSources = (projectId: string) => projectContextStore.listProjectSources(projectId);
export const getProjectSource = (sourceId: string) => projectContextStore.getProjectSource(sourceId);
export const createProjectSource = (input: CreateProjectSourceInput) => projectContextStore.createProjectSource(input);
export const deleteProjectSource = (sourceId: string) => projectContextStore.deleteProjectSource(sourceId);
export const setProjectSourceEnabled = (sourceId: string, enabled: boolean) => projectContextStore.setProjectSourceEnabled(sourceId, enabled);
export const reindexProjectSource = (sourceId: string) => projectContextStore.reindexProjectSource(sourceId);
export const listProjectSourceChunks = (projectId: string, sourceIds?: readonly string[]) => projectContextStore.listProjectSourceChunks(projectId, sourceIds);
export const listChunksForSource = (sourceId: string) => projectContextStore.listChunksForSource(sourceId);
export const markSourcesUsed = (sourceIds: readonly string[]) => projectContextStore.markSourcesUsed(sourceIds);
export const recordEvent = (projectId: string, userId: string | null, eventType: ProjectEventType, details?: Record<string, unknown>) =>
  projectContextStore.recordEvent(projectId, userId, eventType, details);
export const listEvents = (projectId: string, eventType: ProjectEventType, limit = 10) => projectContextStore.listEvents(projectId, eventType, limit);
export const recompileSourceSummary = (projectId: string) => projectContextStore.recompileSourceSummary(projectId);
