/** The two reference records of a message (attachments and "@" mentions), their conversions and storage. */
import { LOCAL_USER_ID } from "../connections/accounts";
import { connectionMentionCandidates } from "../connections/hub";
import { appProfileDomain, appProfileStatus, listAppProfiles } from "../agent/logins/app-profiles";
import { getBrowserProfile, listBrowserProfiles } from "../agent/logins/browser-profiles";
import { dialog } from "../shell/ipc";
import { listBuiltinSkillSummaries } from "../skills/runtime";
import { displayDomain, loadRecentSearchSources } from "../text/citations";

export type DocumentReferenceKind = "file" | "folder" | "url" | "google_drive_folder" | "google_doc" | "google_sheet" | "google_slide" | "google_drive_file";
export type ReferenceSource = "user_reference" | "connection" | "tool_result";

// A type alias (not an interface) so that it fits the agent's open-ended reference record.
export type DocumentReference = {
  id: string;
  kind: DocumentReferenceKind | string;
  label: string;
  path?: string;
  url?: string;
  driveFileId?: string;
  webViewLink?: string;
  mimeType?: string;
  lastModified?: string;
  owner?: string;
  source: ReferenceSource | string;
};

export const MENTION_KINDS = ["app", "skill", "connection", "mcp", "memory", "workflow", "web_source", "x_post", "x_user"] as const;
export type MentionKind = (typeof MENTION_KINDS)[number];
export const ATTACHMENT_MENTION_KINDS = ["file", "folder", "drive_file", "drive_folder"] as const;
export type ReferenceKind = MentionKind | (typeof ATTACHMENT_MENTION_KINDS)[number];

export type ReferenceItem = {
  id: string;
  kind: ReferenceKind | string;
  label: string;
  refId: string;
  displayText: string;
  metadata?: Record<string, unknown>;
  snapshot?: unknown;
  insertedAt: string;
  status: "available" | "needs_setup" | string;
  resolvedAtSendTime: boolean;
};

export interface MentionResource {
  kind: MentionKind;
  refId: string;
  label: string;
  detail: string;
  available: boolean;
  metadata: Record<string, unknown>;
}

export const KIND_COLORS: Record<string, string> = {
  app: "#22D3EE",
  skill: "#A78BFA",
  connection: "#4A9EFF",
  mcp: "#34BE78",
  memory: "#F5A524",
  workflow: "#FB923C",
  web_source: "#4A9EFF",
  x_post: "#111111",
  x_user: "#111111",
  file: "#9CA3AF",
  folder: "#9CA3AF",
  drive_file: "#34A853",
  drive_folder: "#34A853",
};

export const MENTION_GROUPS: readonly { kind: MentionKind; title: string }[] = [
  { kind: "app", title: "Apps" },
  { kind: "skill", title: "Skills" },
  { kind: "connection", title: "Connections" },
  { kind: "mcp", title: "MCP" },
  { kind: "memory", title: "Memory" },
  { kind: "workflow", title: "Workflows" },
  { kind: "web_source", title: "Sources" },
  { kind: "x_post", title: "X posts" },
  { kind: "x_user", title: "X users" },
];

function asObject(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

function randomBase36(n: number): string {
  let out = "";
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

function localReferenceId(kind: string, now = Date.now()): string {
  return `${kind}-${now}-${randomBase36(6)}`;
}

let mentionCounter = 0;

export function newMentionId(now = Date.now()): string {
  return `ref-${now}-${(mentionCounter++).toString(36)}`;
}

/** The last segment of a path, split at both separators; the whole path when it has none. */
export function pathLabel(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function fileReference(path: string, kind: "file" | "folder" = "file"): DocumentReference {
  return { id: localReferenceId(kind), kind, label: pathLabel(path), path, source: "user_reference" };
}

export function urlReference(address: string): DocumentReference {
  return { id: localReferenceId("url"), kind: "url", label: address.replace(/^https?:\/\//i, "").slice(0, 64), url: address, source: "user_reference" };
}

export function referenceKey(ref: DocumentReference): string {
  return `${ref.kind}:${ref.path || ref.url || ref.driveFileId || ref.id}`.toLowerCase();
}

export function dedupeReferences(refs: readonly DocumentReference[]): DocumentReference[] {
  const seen = new Set<string>();
  return refs.filter((r) => {
    const key = referenceKey(r);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function mergeReferences(old: readonly DocumentReference[], added: readonly DocumentReference[]): DocumentReference[] {
  return dedupeReferences([...old, ...added]);
}

export function toMentionReference(ref: DocumentReference): ReferenceItem {
  let kind: ReferenceKind;
  if (ref.kind === "folder") kind = "folder";
  else if (ref.kind === "google_drive_folder") kind = "drive_folder";
  else if (ref.kind === "google_drive_file" || ref.kind === "google_doc" || ref.kind === "google_sheet" || ref.kind === "google_slide") kind = "drive_file";
  else kind = "file";
  return {
    id: ref.id,
    kind,
    label: ref.label,
    refId: ref.driveFileId || ref.path || ref.url || ref.id,
    displayText: `@${ref.label}`,
    metadata: { documentReference: ref },
    insertedAt: new Date().toISOString(),
    status: "available",
    resolvedAtSendTime: true,
  };
}

export function documentReferenceOf(item: ReferenceItem): DocumentReference | undefined {
  const stored = asObject(item.metadata?.documentReference);
  if (stored) return stored as unknown as DocumentReference;
  const drive = item.kind === "drive_file" || item.kind === "drive_folder";
  if (item.kind !== "file" && item.kind !== "folder" && !drive) return undefined;
  const ref: DocumentReference = {
    id: item.id,
    kind: item.kind === "drive_file" ? "google_drive_file" : item.kind === "drive_folder" ? "google_drive_folder" : item.kind,
    label: item.label,
    source: drive ? "connection" : "user_reference",
  };
  if (drive) ref.driveFileId = item.refId;
  else ref.path = item.refId;
  return ref;
}

function itemKey(item: ReferenceItem): string {
  const doc = documentReferenceOf(item);
  return doc ? referenceKey(doc) : `${item.kind}:${item.refId}`.toLowerCase();
}

/** What a message carries: the mentions, then the attachments, one of each key (the first kept). */
export function messageReferences(mentions: readonly ReferenceItem[], attachments: readonly DocumentReference[]): ReferenceItem[] {
  const seen = new Set<string>();
  return [...mentions, ...attachments.map(toMentionReference)].filter((item) => {
    const key = itemKey(item);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function serializeReferences(refs: readonly ReferenceItem[]): string {
  return JSON.stringify(refs);
}

const ITEM_KINDS = new Set<string>([...MENTION_KINDS, ...ATTACHMENT_MENTION_KINDS]);
const SOURCES = new Set<string>(["user_reference", "connection", "tool_result"]);

export function parseReferences(stored: string | null | undefined): (ReferenceItem | DocumentReference)[] {
  if (!stored) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: (ReferenceItem | DocumentReference)[] = [];
  for (const entry of parsed) {
    const r = asObject(entry);
    if (!r) continue;
    if (typeof r.kind === "string" && ITEM_KINDS.has(r.kind) && typeof r.id === "string" && typeof r.label === "string" && typeof r.refId === "string") {
      const item: ReferenceItem = {
        id: r.id,
        kind: r.kind,
        label: r.label,
        refId: r.refId,
        displayText: typeof r.displayText === "string" ? r.displayText : `@${r.label}`,
        insertedAt: typeof r.insertedAt === "string" ? r.insertedAt : new Date().toISOString(),
        status: typeof r.status === "string" ? r.status : "available",
        resolvedAtSendTime: typeof r.resolvedAtSendTime === "boolean" ? r.resolvedAtSendTime : true,
      };
      const metadata = asObject(r.metadata);
      if (metadata) item.metadata = metadata;
      if (r.snapshot !== undefined) item.snapshot = r.snapshot;
      out.push(item);
    } else if (typeof r.id === "string" && typeof r.kind === "string" && typeof r.label === "string" && typeof r.source === "string" && SOURCES.has(r.source)) {
      out.push(r as unknown as DocumentReference);
    }
  }
  return out;
}

export function isReferenceItem(value: ReferenceItem | DocumentReference): value is ReferenceItem {
  return typeof (value as ReferenceItem).refId === "string" && typeof (value as DocumentReference).source !== "string";
}

/** The stored references of a message, every one in its mention-shaped form. */
export function storedReferenceItems(stored: string | null | undefined): ReferenceItem[] {
  return parseReferences(stored).map((r) => (isReferenceItem(r) ? r : toMentionReference(r)));
}

export function mentionReference(candidate: MentionResource): ReferenceItem {
  return {
    id: newMentionId(),
    kind: candidate.kind,
    label: candidate.label,
    refId: candidate.refId,
    displayText: `@${candidate.label}`,
    metadata: { ...candidate.metadata, detail: candidate.detail },
    insertedAt: new Date().toISOString(),
    status: candidate.available ? "available" : "needs_setup",
    resolvedAtSendTime: true,
  };
}

// ---- mention candidates -------------------------------------------------------------------------------------

const APP_STATUS_TEXT: Record<string, string> = { ready: "ready", needs_password: "needs password", needs_setup: "needs setup" };

function appCandidates(): MentionResource[] {
  const profiles = listBrowserProfiles();
  const fallback = profiles.find((p) => p.isDefault) ?? profiles[0];
  return listAppProfiles().map((app) => {
    const domain = appProfileDomain(app);
    const status = appProfileStatus(app);
    const browser = getBrowserProfile(app.preferredBrowserId) ?? fallback;
    return {
      kind: "app",
      refId: app.id,
      label: app.label,
      detail: [domain || "no domain", browser?.label, APP_STATUS_TEXT[status]].filter(Boolean).join(" · "),
      available: status === "ready",
      metadata: { domain, status, preferredBrowserId: app.preferredBrowserId },
    };
  });
}

function skillCandidates(): MentionResource[] {
  return listBuiltinSkillSummaries()
    .filter((s) => s.enabled)
    .map((s) => ({
      kind: "skill",
      refId: s.name,
      label: s.name,
      detail: s.source === "bundled" || s.source === "built_in" ? "Built-in skill" : "Created by you",
      available: true,
      metadata: { source: s.source },
    }));
}

function webSourceCandidates(userId: string | null | undefined): MentionResource[] {
  return loadRecentSearchSources(userId).map((source) => {
    const domain = source.domain || displayDomain(source.url);
    return {
      kind: "web_source",
      refId: source.url,
      label: source.title || domain,
      detail: domain,
      available: true,
      metadata: { source: { url: source.url, domain, snippet: source.snippet } },
    };
  });
}

/** Mention candidates of the kinds asked for; a source that fails or is not installed gives none. */
export async function searchMentionResources(input: { userId?: string | null; workspaceId?: string | null; kinds?: readonly string[] }): Promise<MentionResource[]> {
  const allowed = (kind: MentionKind) => !input.kinds || input.kinds.includes(kind);
  const sources: [MentionKind, () => MentionResource[] | Promise<MentionResource[]>][] = [
    ["app", appCandidates],
    ["skill", skillCandidates],
    ["web_source", () => webSourceCandidates(input.userId)],
    ["connection", () => connectionMentionCandidates({ userId: input.userId || LOCAL_USER_ID, ...(input.workspaceId ? { workspaceId: input.workspaceId } : {}) })],
  ];
  const out: MentionResource[] = [];
  for (const [kind, load] of sources) {
    if (!allowed(kind)) continue;
    try {
      out.push(...(await load()));
    } catch {
      // One failing source leaves the others.
    }
  }
  return out;
}

// ---- pickers ------------------------------------------------------------------------------------------------

function promptLines(question: string): string[] {
  const answer = typeof window !== "undefined" && typeof window.prompt === "function" ? window.prompt(question) : null;
  return (answer ?? "")
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);
}

async function pickPaths(directory: boolean, question: string): Promise<string[]> {
  let picked: string | string[] | null;
  try {
    picked = await dialog.open({ directory, multiple: !directory });
  } catch {
    return directory ? promptLines(question).slice(0, 1) : promptLines(question);
  }
  if (!picked) return [];
  return Array.isArray(picked) ? picked : [picked];
}

export async function pickFileReferences(): Promise<DocumentReference[]> {
  return (await pickPaths(false, "Paste file path(s), one per line")).map((p) => fileReference(p, "file"));
}

export async function pickFolderReferences(): Promise<DocumentReference[]> {
  return (await pickPaths(true, "Paste folder path")).map((p) => fileReference(p, "folder"));
}

export function promptUrlReference(): DocumentReference | undefined {
  const answer = typeof window !== "undefined" && typeof window.prompt === "function" ? window.prompt("Paste URL") : null;
  return answer && answer.trim() ? urlReference(answer.trim()) : undefined;
}

// ---- looks ----------------------------------------------------------------------------------------------

export interface ChipStyle {
  icon: string;
  color: string;
  background: string;
  border: string;
}

export function documentChipStyle(ref: DocumentReference): ChipStyle {
  const mime = ref.mimeType ?? "";
  const s = (icon: string, color: string, rgb: string, bg: number, border: number) => ({ icon, color, background: `rgba(${rgb},${bg})`, border: `rgba(${rgb},${border})` });
  if (mime === "application/pdf") return s("fileText", "#EA4335", "234,67,53", 0.13, 0.42);
  if (mime.startsWith("image/")) return s("image", "#A142F4", "161,66,244", 0.13, 0.42);
  switch (ref.kind) {
    case "google_drive_folder":
      return s("folder", "#34A853", "52,168,83", 0.13, 0.42);
    case "google_doc":
      return s("fileText", "#4285F4", "66,133,244", 0.13, 0.42);
    case "google_sheet":
      return s("fileSpreadsheet", "#34A853", "52,168,83", 0.13, 0.42);
    case "google_slide":
      return s("presentation", "#F9AB00", "249,171,0", 0.15, 0.45);
    case "google_drive_file":
      return s("externalLink", "#34A853", "52,168,83", 0.13, 0.42);
    case "folder":
      return s("folder", "#e0a84e", "224,168,78", 0.13, 0.4);
    case "url":
      return s("link", "#b48cff", "180,140,255", 0.13, 0.4);
    default:
      return { icon: "fileText", color: "var(--accent)", background: "rgba(var(--accent-rgb),0.13)", border: "rgba(var(--accent-rgb),0.4)" };
  }
}

export function extensionOf(pathOrName: string): string {
  const last = pathLabel(pathOrName);
  const dot = last.lastIndexOf(".");
  return dot < 0 ? "" : last.slice(dot + 1).toLowerCase();
}

export function attachmentBadge(ref: DocumentReference): { label: string; icon: string } {
  if (ref.kind === "folder" || ref.kind === "google_drive_folder") return { label: "FOLDER", icon: "folder" };
  if (ref.kind === "google_sheet") return { label: "SHEET", icon: "fileSpreadsheet" };
  if (ref.kind === "google_doc") return { label: "DOC", icon: "fileText" };
  if (ref.kind === "google_slide") return { label: "DECK", icon: "presentation" };
  if (ref.kind === "google_drive_file") return { label: "DRIVE", icon: "externalLink" };
  const ext = extensionOf(ref.path || ref.label || "");
  const up = (fallback: string) => (ext ? ext.toUpperCase() : fallback);
  if ((ref.mimeType ?? "").startsWith("image/") || ["png", "jpg", "jpeg", "webp", "gif", "bmp"].includes(ext)) return { label: up("IMAGE"), icon: "image" };
  if (["xlsx", "xls", "ods", "csv"].includes(ext)) return { label: up("SHEET"), icon: "fileSpreadsheet" };
  if (ext === "pdf") return { label: "PDF", icon: "fileText" };
  if (["doc", "docx", "md", "txt"].includes(ext)) return { label: up("DOC"), icon: "fileText" };
  if (["ppt", "pptx"].includes(ext)) return { label: up("DECK"), icon: "presentation" };
  if (ref.kind === "url") return { label: "URL", icon: "link" };
  return { label: up("FILE"), icon: "fileText" };
}

export function isImageReference(ref: DocumentReference): boolean {
  if ((ref.mimeType ?? "").startsWith("image/")) return true;
  return /\.(png|jpe?g|webp|gif|bmp)$/i.test(ref.path || ref.label || "");
}

/** "web_source" → "Web source". */
export function kindWord(kind: string): string {
  const text = kind.replace(/_/g, " ");
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The "@" query before the caret: "@" at the start or after white space, then no blank and no "@". */
export function mentionQueryBefore(textBeforeCaret: string): string | undefined {
  const m = /(?:^|\s)@([^\s@]*)$/.exec(textBeforeCaret);
  return m ? m[1] : undefined;
}

/** Candidates the menu shows for a query, in group order. */
export function filterMentionCandidates(candidates: readonly MentionResource[], query: string, kinds?: readonly string[]): { kind: MentionKind; title: string; items: MentionResource[] }[] {
  const q = query.trim().toLowerCase();
  const kept = candidates.filter((c) => (!kinds || kinds.includes(c.kind)) && (!q || `${c.label} ${c.detail} ${c.kind}`.toLowerCase().includes(q)));
  return MENTION_GROUPS.map((g) => ({ ...g, items: kept.filter((c) => c.kind === g.kind) })).filter((g) => g.items.length > 0);
}
