/** Memory entries in the local collection "memory_entries": the record, its completion, the store operations. */
import { getCoworkerBackend } from "../data/collections";
import { newRecordId } from "../data/identity";
import { redactSecrets } from "./secrets";

export const MEMORY_COLLECTION = "memory_entries";

export const MEMORY_TYPES = [
  "preference",
  "correction",
  "procedural",
  "project",
  "client_profile",
  "workspace",
  "user_profile",
  "evidence",
  "episodic",
  "sensitive_reference",
] as const;
export type MemoryType = (typeof MEMORY_TYPES)[number];

export const MEMORY_STATUSES = ["active", "suggested", "needs_review", "archived", "rejected"] as const;
export type MemoryStatus = (typeof MEMORY_STATUSES)[number];

export const MEMORY_SOURCES = ["user", "agent", "task", "correction", "document", "system"] as const;
export type MemorySource = (typeof MEMORY_SOURCES)[number];

export const MEMORY_SCOPES = ["global", "workspace", "project", "skill"] as const;
export type MemoryScope = (typeof MEMORY_SCOPES)[number];

export type MemorySensitivity = "normal" | "secret_reference";
export type MemoryWritePolicy = "manual_only" | "suggest_then_confirm" | "auto_low_risk";

export interface MemoryEntry {
  id: string;
  userId: string;
  workspaceId?: string;
  projectId?: string;
  clientId?: string;
  skillId?: string;
  type: MemoryType;
  title: string;
  content: string;
  tags: string[];
  source: MemorySource;
  confidence: number;
  status: MemoryStatus;
  scope: MemoryScope;
  sensitivity: MemorySensitivity;
  writePolicy: MemoryWritePolicy;
  pinned: boolean;
  archived: boolean;
  sourceTaskRunId?: string;
  sourceEvidenceId?: string;
  supersedesId?: string;
  expiresAt?: string;
  createdAt: string;
  updatedAt: string;
  metadata?: Record<string, unknown>;
  lastUsedAt?: string;
  contradictsId?: string;
}

export type CreateMemoryInput = Pick<MemoryEntry, "userId" | "type" | "title" | "content"> &
  Partial<Omit<MemoryEntry, "id" | "archived" | "createdAt" | "updatedAt" | "lastUsedAt" | "contradictsId" | "userId" | "type" | "title" | "content">>;

export type MemoryPatch = Partial<Omit<MemoryEntry, "id" | "userId" | "createdAt">>;

export const MEMORY_STOP_WORDS: ReadonlySet<string> = new Set(
  "the and for with this that from into your you have has are was will a an of to in on is it be or as at by".split(" "),
);

// ---- text terms ---------------------------------------------------------------------------------------------

/** Lower case without diacritics: "Számla" → "szamla". */
export function normalizeSearchText(text: string): string {
  return text.toLowerCase().normalize("NFKD").replace(/\p{Diacritic}/gu, "");
}

/** The normalised words of at least three characters, in order, repeats kept. */
export function searchWords(text: string): string[] {
  return (normalizeSearchText(text).match(/[a-z0-9_]+/g) ?? []).filter((w) => w.length >= 3);
}

/** The distinct words of a text in first-occurrence order, without stop words. */
export function queryTerms(text: string): string[] {
  return [...new Set(searchWords(text).filter((w) => !MEMORY_STOP_WORDS.has(w)))];
}

export function memoryTermSet(entry: Pick<MemoryEntry, "title" | "content"> & { tags?: readonly string[] }): Set<string> {
  return new Set([...queryTerms(entry.title ?? ""), ...queryTerms(entry.content ?? ""), ...(entry.tags ?? []).map((t) => String(t).toLowerCase())]);
}

export function jaccardSimilarity(a: ReadonlySet<string>, b: ReadonlySet<string>): number {
  let shared = 0;
  for (const term of a) if (b.has(term)) shared++;
  const union = a.size + b.size - shared;
  return union === 0 ? 0 : shared / union;
}

/** Trimmed, lower-case, distinct tags in first-occurrence order. */
export function normalizeTags(tags: readonly unknown[] | null | undefined): string[] {
  const out: string[] = [];
  for (const tag of tags ?? []) {
    if (typeof tag !== "string") continue;
    const clean = tag.trim().toLowerCase();
    if (clean && !out.includes(clean)) out.push(clean);
  }
  return out;
}

export function clampConfidence(value: unknown, fallback = 0): number {
  const n = typeof value === "number" ? value : Number.NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(1, Math.max(0, n));
}

// ---- completion ---------------------------------------------------------------------------------------------

/** A stored record completed with the defaults of the fields it may lack. */
export function normalizeMemoryEntry(record: Record<string, unknown>): MemoryEntry {
  const entry = { ...record } as unknown as MemoryEntry;
  if (!entry.status) entry.status = record.archived === true ? "archived" : "active";
  if (!entry.scope) entry.scope = entry.workspaceId ? "workspace" : "global";
  if (!entry.sensitivity) entry.sensitivity = "normal";
  if (!entry.writePolicy) entry.writePolicy = "manual_only";
  if (entry.pinned === undefined || entry.pinned === null) entry.pinned = false;
  if (!Array.isArray(entry.tags)) entry.tags = [];
  entry.archived = entry.status === "archived";
  return entry;
}

function defaultScope(input: { skillId?: string; projectId?: string; workspaceId?: string }): MemoryScope {
  if (input.skillId) return "skill";
  if (input.projectId) return "project";
  if (input.workspaceId) return "workspace";
  return "global";
}

// Secrets are kept out of memory whoever writes it: entries go into model prompts and exports.
function cleanText(text: unknown): string {
  return redactSecrets(String(text ?? "").trim());
}

/** The record in its declared field order, without the optional fields that are unset. */
function ordered(entry: MemoryEntry): MemoryEntry {
  const keys: (keyof MemoryEntry)[] = [
    "id",
    "userId",
    "workspaceId",
    "projectId",
    "clientId",
    "skillId",
    "type",
    "title",
    "content",
    "tags",
    "source",
    "confidence",
    "status",
    "scope",
    "sensitivity",
    "writePolicy",
    "pinned",
    "archived",
    "sourceTaskRunId",
    "sourceEvidenceId",
    "supersedesId",
    "expiresAt",
    "createdAt",
    "updatedAt",
    "metadata",
    "lastUsedAt",
    "contradictsId",
  ];
  const out: Record<string, unknown> = {};
  for (const key of keys) if (entry[key] !== undefined) out[key] = entry[key];
  for (const [key, value] of Object.entries(entry)) if (!(key in out) && value !== undefined) out[key] = value;
  return out as unknown as MemoryEntry;
}

// ---- store operations ---------------------------------------------------------------------------------------

export async function createMemoryEntry(input: CreateMemoryInput): Promise<MemoryEntry> {
  const now = new Date().toISOString();
  const source = input.source ?? "user";
  const status = input.status ?? "active";
  const entry: MemoryEntry = {
    ...input,
    id: newRecordId("mem"),
    title: cleanText(input.title),
    content: cleanText(input.content),
    tags: normalizeTags(input.tags),
    source,
    confidence: clampConfidence(input.confidence, !input.source || input.source === "user" ? 0.9 : 0.6),
    status,
    scope: input.scope ?? defaultScope(input),
    sensitivity: input.sensitivity ?? "normal",
    writePolicy: input.writePolicy ?? "manual_only",
    pinned: input.pinned ?? false,
    archived: status === "archived",
    createdAt: now,
    updatedAt: now,
  };
  const record = ordered(entry);
  await getCoworkerBackend().put(MEMORY_COLLECTION, record);
  return record;
}

export async function createSuggestedMemory(input: CreateMemoryInput): Promise<MemoryEntry> {
  return createMemoryEntry({ ...input, status: "suggested", source: input.source ?? "task" });
}

export async function getMemoryEntry(id: string): Promise<MemoryEntry | null> {
  const record = await getCoworkerBackend().get(MEMORY_COLLECTION, id);
  return record ? normalizeMemoryEntry(record) : null;
}

export async function updateMemoryEntry(id: string, patch: MemoryPatch): Promise<MemoryEntry | null> {
  const stored = await getMemoryEntry(id);
  if (!stored) return null;
  const merged: MemoryEntry = { ...stored, ...patch, id: stored.id, userId: stored.userId, createdAt: stored.createdAt };
  merged.tags = patch.tags !== undefined ? normalizeTags(patch.tags) : stored.tags;
  if (patch.title !== undefined) merged.title = cleanText(patch.title);
  if (patch.content !== undefined) merged.content = cleanText(patch.content);
  if (patch.confidence !== undefined) merged.confidence = clampConfidence(patch.confidence, stored.confidence);
  merged.archived = merged.status === "archived";
  merged.updatedAt = new Date().toISOString();
  const record = ordered(merged);
  await getCoworkerBackend().put(MEMORY_COLLECTION, record);
  return record;
}

export function archiveMemoryEntry(id: string): Promise<MemoryEntry | null> {
  return updateMemoryEntry(id, { status: "archived" });
}

export async function deleteMemoryEntry(id: string): Promise<void> {
  await getCoworkerBackend().delete(MEMORY_COLLECTION, id);
}

export function approveMemory(id: string, edits: MemoryPatch = {}): Promise<MemoryEntry | null> {
  return updateMemoryEntry(id, { ...edits, status: "active" });
}

export async function rejectMemory(id: string, hardDelete = false): Promise<MemoryEntry | null> {
  if (hardDelete) {
    await deleteMemoryEntry(id);
    return null;
  }
  return updateMemoryEntry(id, { status: "rejected" });
}

export function pinMemory(id: string, pinned: boolean): Promise<MemoryEntry | null> {
  return updateMemoryEntry(id, { pinned });
}

export async function supersedeMemory(oldId: string, newId: string): Promise<void> {
  await archiveMemoryEntry(oldId);
  await updateMemoryEntry(newId, { supersedesId: oldId });
}

/** Folds the others into the keeper; each other entry is archived with the keeper's id as `mergedIntoId`. */
export async function mergeMemories(keepId: string, otherIds: readonly string[]): Promise<MemoryEntry | null> {
  const keeper = await getMemoryEntry(keepId);
  if (!keeper) return null;
  const others: MemoryEntry[] = [];
  for (const id of otherIds) {
    if (id === keepId || others.some((o) => o.id === id)) continue;
    const other = await getMemoryEntry(id);
    if (other) others.push(other);
  }
  const contents: string[] = [];
  for (const entry of [keeper, ...others]) {
    const text = (entry.content ?? "").trim();
    if (text && !contents.includes(text)) contents.push(text);
  }
  const all = [keeper, ...others];
  const updated = await updateMemoryEntry(keepId, {
    content: contents.join("\n"),
    tags: all.flatMap((e) => e.tags),
    confidence: Math.min(1, Math.max(...all.map((e) => clampConfidence(e.confidence)))),
  });
  for (const other of others) {
    await updateMemoryEntry(other.id, { status: "archived", metadata: { ...(other.metadata ?? {}), mergedIntoId: keepId } });
  }
  return updated;
}

export async function markMemoryUsed(id: string): Promise<void> {
  const backend = getCoworkerBackend();
  const record = await backend.get(MEMORY_COLLECTION, id);
  if (!record) return;
  await backend.put(MEMORY_COLLECTION, { ...record, lastUsedAt: new Date().toISOString() });
}

// ---- listing ------------------------------------------------------------------------------------------------

export interface MemoryFilter {
  userId: string;
  status?: MemoryStatus | readonly MemoryStatus[];
  includeArchived?: boolean;
  workspaceId?: string;
  type?: MemoryType;
  types?: readonly MemoryType[];
  source?: MemorySource;
  clientId?: string;
  scope?: MemoryScope;
  tags?: readonly string[];
  query?: string;
}

export function inWorkspace(entry: Pick<MemoryEntry, "workspaceId">, workspaceId: string | undefined): boolean {
  return !workspaceId || !entry.workspaceId || entry.workspaceId === workspaceId;
}

export function filterMemoryEntries(entries: readonly MemoryEntry[], filter: MemoryFilter): MemoryEntry[] {
  const statuses = filter.status === undefined ? null : new Set<string>(typeof filter.status === "string" ? [filter.status] : filter.status);
  const tags = filter.tags?.length ? new Set(filter.tags.map((t) => t.toLowerCase())) : null;
  const terms = filter.query ? queryTerms(filter.query) : [];
  const kept = entries.filter((e) => {
    if (e.userId !== filter.userId) return false;
    if (statuses ? !statuses.has(e.status) : !filter.includeArchived && (e.status === "archived" || e.status === "rejected")) return false;
    if (!inWorkspace(e, filter.workspaceId)) return false;
    if (filter.type && e.type !== filter.type) return false;
    if (filter.types?.length && !filter.types.includes(e.type)) return false;
    if (filter.source && e.source !== filter.source) return false;
    if (filter.clientId && e.clientId !== filter.clientId) return false;
    if (filter.scope && e.scope !== filter.scope) return false;
    if (tags && !e.tags.some((t) => tags.has(String(t).toLowerCase()))) return false;
    if (terms.length) {
      const haystack = normalizeSearchText([e.title, e.content, ...e.tags].join(" "));
      if (!terms.some((t) => haystack.includes(t))) return false;
    }
    return true;
  });
  return kept.sort((a, b) => {
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    const ua = a.updatedAt ?? "";
    const ub = b.updatedAt ?? "";
    return ua === ub ? 0 : ua < ub ? 1 : -1;
  });
}

export async function listMemoryEntries(filter: MemoryFilter): Promise<MemoryEntry[]> {
  const records = await getCoworkerBackend().all(MEMORY_COLLECTION);
  return filterMemoryEntries(records.map(normalizeMemoryEntry), filter);
}

export function listPendingMemories(userId: string, workspaceId?: string): Promise<MemoryEntry[]> {
  return listMemoryEntries({ userId, workspaceId, status: ["suggested", "needs_review"] });
}

export interface MemoryProbe {
  type: MemoryType;
  workspaceId?: string;
  title: string;
  content: string;
  tags?: readonly string[];
}

export async function findSimilarMemory(userId: string, probe: MemoryProbe, threshold = 0.6): Promise<MemoryEntry | null> {
  const entries = await listMemoryEntries({ userId, status: "active", type: probe.type, workspaceId: probe.workspaceId });
  const probeTerms = memoryTermSet(probe);
  let best: MemoryEntry | null = null;
  let bestScore = -1;
  for (const entry of entries) {
    const score = jaccardSimilarity(probeTerms, memoryTermSet(entry));
    if (score >= threshold && score > bestScore) {
      best = entry;
      bestScore = score;
    }
  }
  return best;
}

/** Groups of active entries similar to the group's first member, in list order. */
export function groupDuplicateMemories(entries: readonly MemoryEntry[], threshold = 0.6): MemoryEntry[][] {
  const terms = entries.map((e) => memoryTermSet(e));
  const placed = new Set<number>();
  const groups: MemoryEntry[][] = [];
  for (let i = 0; i < entries.length; i++) {
    if (placed.has(i)) continue;
    const group = [entries[i]];
    for (let j = i + 1; j < entries.length; j++) {
      if (placed.has(j)) continue;
      if (jaccardSimilarity(terms[i], terms[j]) >= threshold) {
        group.push(entries[j]);
        placed.add(j);
      }
    }
    if (group.length >= 2) {
      placed.add(i);
      groups.push(group);
    }
  }
  return groups;
}

export async function findDuplicateMemoryGroups(userId: string, options: { workspaceId?: string; threshold?: number } = {}): Promise<MemoryEntry[][]> {
  const entries = await listMemoryEntries({ userId, status: "active", workspaceId: options.workspaceId });
  return groupDuplicateMemories(entries, options.threshold ?? 0.6);
}

/** Every entry of the user in every status, as the export file's JSON text. */
export async function exportMemories(userId: string, workspaceId?: string): Promise<string> {
  const entries = await listMemoryEntries({ userId, workspaceId, status: MEMORY_STATUSES });
  return JSON.stringify({ version: 2, exportedAt: new Date().toISOString(), entries }, null, 2);
}

/** Archives every active entry of the user, of every scope and workspace; answers how many. */
export async function clearAllMemories(userId: string): Promise<number> {
  const entries = await listMemoryEntries({ userId, status: "active" });
  for (const entry of entries) await archiveMemoryEntry(entry.id);
  return entries.length;
}
