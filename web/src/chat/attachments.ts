/** Files dropped or pasted into the composer: attached by path, or saved under the data folder first. */
import { invoke, path as shellPath } from "../shell/ipc";
import { dedupeReferences, extensionOf, fileReference, urlReference, type DocumentReference } from "./references";

const MIME_BY_EXTENSION: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  bmp: "image/bmp",
  pdf: "application/pdf",
  csv: "text/csv",
  txt: "text/plain",
  md: "text/markdown",
  json: "application/json",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  xls: "application/vnd.ms-excel",
  ods: "application/vnd.oasis.opendocument.spreadsheet",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  doc: "application/msword",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
};

export const FALLBACK_ATTACHMENT_ROOT = "~/VovedaZezav";

export interface AttachmentOptions {
  scopeId?: string | null;
  now?: () => number;
  metadata?: (path: string) => Promise<{ is_dir?: boolean } | null | undefined>;
  writeBytes?: (path: string, bytes: number[]) => Promise<unknown>;
  attachmentRoot?: () => Promise<string>;
}

/** A file as the web view hands it over; the desktop web view adds its path on disk when it has one. */
export type DroppedFile = Pick<File, "name" | "type" | "arrayBuffer"> & { path?: string };

export function mimeTypeForName(nameOrPath: string): string | undefined {
  return MIME_BY_EXTENSION[extensionOf(nameOrPath)];
}

export function attachmentFileName(text: string): string {
  const cleaned = text
    .trim()
    // eslint-disable-next-line no-control-regex
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, "-")
    .replace(/\s+/g, " ")
    .slice(0, 96);
  return cleaned || "attachment";
}

export function clipboardExtension(mimeType: string): string {
  const slash = mimeType.indexOf("/");
  const sub = slash < 0 ? "" : mimeType.slice(slash + 1);
  if (!sub) return "bin";
  if (sub === "jpeg") return "jpg";
  if (sub === "svg+xml") return "svg";
  return sub;
}

function isAbsolutePath(line: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(line) || line.startsWith("/") || line.startsWith("\\\\") || line.startsWith("~/");
}

function decodeLenient(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function fileUrlPath(line: string): string {
  let raw: string;
  try {
    raw = decodeLenient(new URL(line).pathname);
  } catch {
    raw = decodeLenient(line.slice("file://".length));
  }
  return raw.replace(/^\/([A-Za-z]:[\\/])/, "$1");
}

export function referencesFromText(text: string): DocumentReference[] {
  const out: DocumentReference[] = [];
  for (const rawLine of text.split(/\r?\n/)) {
    let line = rawLine.trim();
    if (!line) continue;
    if (/^file:\/\//i.test(line)) line = fileUrlPath(line);
    if (/^https?:\/\/\S+$/i.test(line)) {
      out.push(urlReference(line));
    } else if (isAbsolutePath(line)) {
      const ref = fileReference(line, "file");
      const mime = mimeTypeForName(line);
      if (mime) ref.mimeType = mime;
      out.push(ref);
    }
  }
  return dedupeReferences(out);
}

async function defaultMetadata(p: string): Promise<{ is_dir?: boolean } | null> {
  const answer = await invoke<string>("fs_metadata", { path: p });
  return typeof answer === "string" ? (JSON.parse(answer) as { is_dir?: boolean }) : (answer as { is_dir?: boolean });
}

export async function referenceForPath(p: string, options: AttachmentOptions = {}, mimeType?: string): Promise<DocumentReference> {
  let meta: { is_dir?: boolean } | null | undefined;
  try {
    meta = await (options.metadata ?? defaultMetadata)(p);
  } catch {
    meta = null;
  }
  const isDir = meta?.is_dir === true;
  const ref = fileReference(p, isDir ? "folder" : "file");
  if (!isDir) {
    const mime = mimeType || mimeTypeForName(p);
    if (mime) ref.mimeType = mime;
  }
  return ref;
}

async function defaultRoot(): Promise<string> {
  return shellPath.appDataDir();
}

async function joinParts(parts: string[]): Promise<string> {
  try {
    const joined = await shellPath.join(...parts);
    if (typeof joined === "string" && joined) return joined;
  } catch {
    // fall through to a plain join
  }
  return parts.join("/").replace(/\/+/g, "/");
}

export async function saveBrowserFile(file: DroppedFile, options: AttachmentOptions = {}): Promise<DocumentReference> {
  const now = (options.now ?? Date.now)();
  const name = attachmentFileName(file.name || `clipboard-${now}.${clipboardExtension(file.type || "")}`);
  let root: string;
  try {
    root = (await (options.attachmentRoot ?? defaultRoot)()) || FALLBACK_ATTACHMENT_ROOT;
  } catch {
    root = FALLBACK_ATTACHMENT_ROOT;
  }
  const named = attachmentFileName(options.scopeId || "draft");
  // A folder name of dots would climb out of the attachments folder.
  const scope = /^\.+$/.test(named) ? "draft" : named;
  const target = await joinParts([root, "attachments", scope, `${now}-${name}`]);
  const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
  await (options.writeBytes ?? ((p, b) => invoke("file_write_bytes", { path: p, bytes: b })))(target, bytes);
  const ref = fileReference(target, "file");
  ref.label = name;
  const mime = file.type || mimeTypeForName(name);
  if (mime) ref.mimeType = mime;
  return ref;
}

function filePath(file: DroppedFile): string | undefined {
  return typeof file.path === "string" && file.path ? file.path : undefined;
}

/** The parts of a drop event that matter here. */
export interface DropData {
  files?: ArrayLike<DroppedFile> | null;
  getData?: (format: string) => string;
}

export async function attachDroppedData(data: DropData | null | undefined, options: AttachmentOptions = {}): Promise<DocumentReference[]> {
  if (!data) return [];
  const out: DocumentReference[] = [];
  for (const file of Array.from(data.files ?? [])) {
    const p = filePath(file);
    out.push(p ? await referenceForPath(p, options, file.type) : await saveBrowserFile(file, options));
  }
  const text = (data.getData?.("text/plain") ?? "").trim();
  if (text) {
    for (const ref of referencesFromText(text)) {
      out.push(ref.path ? await referenceForPath(ref.path, options, ref.mimeType) : ref);
    }
  }
  return dedupeReferences(out);
}

export interface PasteData {
  items?: ArrayLike<{ kind: string; getAsFile(): DroppedFile | null }> | null;
  files?: ArrayLike<DroppedFile> | null;
}

export function pasteHasFiles(data: PasteData | null | undefined): boolean {
  if (!data) return false;
  return Array.from(data.items ?? []).some((i) => i.kind === "file") || (data.files?.length ?? 0) > 0;
}

export async function attachPastedData(data: PasteData | null | undefined, options: AttachmentOptions = {}): Promise<DocumentReference[]> {
  if (!data) return [];
  const out: DocumentReference[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== "file") continue;
    const file = item.getAsFile();
    if (!file) continue;
    const p = filePath(file);
    out.push(p ? await referenceForPath(p, options, file.type) : await saveBrowserFile(file, options));
  }
  for (const file of Array.from(data.files ?? [])) {
    const p = filePath(file);
    if (p) out.push(await referenceForPath(p, options, file.type));
  }
  return dedupeReferences(out);
}
