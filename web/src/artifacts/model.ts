/** The flat card model of artifact outputs and the native artifact commands the views call. */
import { dialog, invoke } from "../shell/ipc";
import { copyTextToClipboard } from "../chat/open-url";

export interface ArtifactFileEntry {
  id?: string;
  label?: string;
  path?: string;
  mimeType?: string;
  sizeBytes?: number;
  role?: string;
}

export interface ArtifactManifest {
  id: string;
  title?: string;
  kind?: string;
  status?: string;
  createdAt?: string;
  outputFiles?: ArtifactFileEntry[];
  previewFiles?: ArtifactFileEntry[];
  verification?: {
    exists?: boolean;
    readable?: boolean;
    pageCount?: number | null;
    slideCount?: number | null;
    containsExpectedText?: string[];
    warnings?: string[];
    errors?: string[];
  };
  [key: string]: unknown;
}

export type ArtifactStatus = "ready" | "failed" | "blocked" | "rendering";

export interface ArtifactCardVerification {
  exists?: boolean;
  readable?: boolean;
  expectedTextPassed?: true;
  warnings: string[];
  errors: string[];
}

export interface ArtifactCardModel {
  id: string;
  artifactId: string;
  title: string;
  kind: string;
  status: ArtifactStatus;
  mimeType: string;
  fileName: string;
  displayName: string;
  sizeBytes?: number;
  pageCount?: number;
  slideCount?: number;
  thumbnailUrl?: string;
  localPath?: string;
  fileId?: string;
  previewFileId?: string;
  createdAt?: string;
  verification: ArtifactCardVerification;
}

const KIND_COLORS: Record<string, string> = {
  pdf: "#F9734E",
  pptx: "#F59E0B",
  docx: "#4A9EFF",
  xlsx: "#45C483",
  csv: "#45C483",
};

export function artifactKindColor(kind: string): string {
  return KIND_COLORS[kind.toLowerCase()] ?? "var(--accent)";
}

/** A kind colour with a two-digit hex alpha; the accent variable is mixed instead. */
export function kindTint(color: string, alphaHex: string): string {
  if (color.startsWith("#")) return `${color}${alphaHex}`;
  const percent = Math.round((parseInt(alphaHex, 16) / 255) * 1000) / 10;
  return `color-mix(in srgb, ${color} ${percent}%, transparent)`;
}

export function fileNameFromPath(path: string | undefined): string {
  const parts = (path ?? "").split(/[\\/]/).filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : "artifact";
}

const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const strList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const firstEntry = (v: unknown): ArtifactFileEntry | undefined =>
  Array.isArray(v) && v.length > 0 && v[0] && typeof v[0] === "object" ? (v[0] as ArtifactFileEntry) : undefined;

export function normalizeArtifactManifest(manifest: ArtifactManifest): ArtifactCardModel {
  const output = firstEntry(manifest.outputFiles);
  const preview = firstEntry(manifest.previewFiles);
  const verification = (manifest.verification && typeof manifest.verification === "object" ? manifest.verification : {}) as NonNullable<
    ArtifactManifest["verification"]
  >;
  const fileName = fileNameFromPath(str(output?.path));
  const title = str(manifest.title) ?? "";
  const rawStatus = str(manifest.status);
  const status: ArtifactStatus = rawStatus === "ready" || rawStatus === "failed" || rawStatus === "blocked" ? rawStatus : "rendering";
  const expected = strList(verification.containsExpectedText);
  return {
    id: `${manifest.id}:${str(output?.id) ?? fileName}`,
    artifactId: manifest.id,
    title,
    kind: str(manifest.kind) ?? "",
    status,
    mimeType: str(output?.mimeType) ?? "application/octet-stream",
    fileName,
    displayName: title || fileName,
    sizeBytes: num(output?.sizeBytes),
    pageCount: num(verification.pageCount),
    slideCount: num(verification.slideCount),
    thumbnailUrl: str(preview?.path),
    localPath: str(output?.path),
    fileId: str(output?.id),
    previewFileId: str(preview?.id),
    createdAt: str(manifest.createdAt),
    verification: {
      exists: typeof verification.exists === "boolean" ? verification.exists : undefined,
      readable: typeof verification.readable === "boolean" ? verification.readable : undefined,
      ...(expected.length > 0 ? { expectedTextPassed: true as const } : {}),
      warnings: strList(verification.warnings),
      errors: strList(verification.errors),
    },
  };
}

export function parseArtifactManifest(text: string): ArtifactManifest | undefined {
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== "object") return undefined;
    const m = value as Record<string, unknown>;
    if (!Array.isArray(m.outputFiles) || !m.verification || typeof m.verification !== "object" || Array.isArray(m.verification)) return undefined;
    return m as ArtifactManifest;
  } catch {
    return undefined;
  }
}

export function dedupeArtifactCards(cards: ArtifactCardModel[]): ArtifactCardModel[] {
  const out: ArtifactCardModel[] = [];
  const at = new Map<string, number>();
  for (const card of cards) {
    const i = at.get(card.id);
    if (i === undefined) {
      at.set(card.id, out.length);
      out.push(card);
    } else {
      out[i] = card;
    }
  }
  return out;
}

export function artifactCountLabel(card: Pick<ArtifactCardModel, "slideCount" | "pageCount" | "kind">): string {
  if (card.slideCount !== undefined) return `${card.slideCount} ${card.slideCount === 1 ? "slide" : "slides"}`;
  if (card.pageCount !== undefined) return `${card.pageCount} ${card.pageCount === 1 ? "page" : "pages"}`;
  return card.kind.toUpperCase();
}

export function formatFileSize(bytes: number | undefined): string {
  if (bytes === undefined || !Number.isFinite(bytes) || bytes <= 0) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The creation time (Unix seconds as text) as a local date and time; empty when it is not a number. */
export function formatCreatedAt(createdAt: string | undefined): string {
  const seconds = Number(createdAt);
  if (!createdAt || !Number.isFinite(seconds)) return "";
  return new Date(seconds * 1000).toLocaleString();
}

/** Byte answers arrive as arrays, typed arrays or index-keyed objects. */
export function bytesToObjectUrl(bytes: unknown, type: string): string {
  return URL.createObjectURL(new Blob([toBytes(bytes)], { type }));
}

export function toBytes(bytes: unknown): Uint8Array<ArrayBuffer> {
  if (bytes instanceof Uint8Array) return new Uint8Array(bytes);
  if (Array.isArray(bytes)) return Uint8Array.from(bytes as number[]);
  if (bytes && typeof bytes === "object") {
    const entries = Object.entries(bytes as Record<string, number>)
      .filter(([k]) => /^\d+$/.test(k))
      .sort((a, b) => Number(a[0]) - Number(b[0]));
    return Uint8Array.from(entries.map(([, v]) => v));
  }
  return new Uint8Array(0);
}

export async function loadArtifactFileUrl(card: ArtifactCardModel): Promise<string> {
  const bytes = await invoke("artifact_get_file_bytes", { artifactId: card.artifactId, fileId: card.fileId ?? null });
  return bytesToObjectUrl(bytes, card.mimeType);
}

export async function loadArtifactPreviewUrl(card: ArtifactCardModel): Promise<string | undefined> {
  try {
    const bytes = await invoke("artifact_get_preview_bytes", { artifactId: card.artifactId });
    return bytesToObjectUrl(bytes, "image/png");
  } catch {
    return undefined;
  }
}

export async function loadArtifactText(card: ArtifactCardModel): Promise<string> {
  return String(await invoke("artifact_get_text", { artifactId: card.artifactId }));
}

export async function loadArtifactSourceModel(artifactId: string): Promise<unknown> {
  return JSON.parse(String(await invoke("artifact_get_source_model", { artifactId })));
}

export function openArtifact(card: ArtifactCardModel): Promise<unknown> {
  return invoke("artifact_open", { artifactId: card.artifactId, path: null });
}

export function showArtifactInFolder(card: ArtifactCardModel): Promise<unknown> {
  return invoke("artifact_show_in_folder", { artifactId: card.artifactId });
}

export async function saveArtifactCopy(card: ArtifactCardModel): Promise<unknown> {
  const target = await dialog.save({
    defaultPath: card.fileName,
    filters: [{ name: card.kind.toUpperCase(), extensions: [card.kind] }],
  });
  if (!target) return undefined;
  return invoke("artifact_save_copy", { artifactId: card.artifactId, targetPath: target });
}

export async function copyArtifactPath(card: ArtifactCardModel): Promise<void> {
  if (card.localPath) await copyTextToClipboard(card.localPath);
}

export async function listArtifacts(): Promise<ArtifactManifest[]> {
  const answer = await invoke("artifact_list", { workspaceId: null, taskId: null });
  const value: unknown = typeof answer === "string" ? JSON.parse(answer) : answer;
  return Array.isArray(value) ? (value as ArtifactManifest[]) : [];
}
