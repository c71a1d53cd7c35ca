/** Reads the files, folders and Drive items attached to a message before the model sees the task. */
import { formatFolderScan, readDocument, readRelevantFolderFiles, summarizeReadResults, type DocumentIO, type DocumentReadResult, type FolderScanResult } from "../tools/documents";
import type { DocumentReference } from "../tools/types";
import type { ContentPart } from "../transport";

export const LOCAL_DOCUMENT_CHARS = 8_000;
export const LOCAL_BUDGET_CHARS = 48_000;
export const MAX_IMAGE_BLOCKS = 8;
export const DEFAULT_REFERENCES_HEADING = "Attached references — analyze these before acting. Do not invent their contents.";
export const DRIVE_NEEDS_USER = "Google Drive referencia feloldasahoz bejelentkezett felhasznalo szukseges.";
export const DRIVE_READER_MISSING = "Google Drive references cannot be read: the Google Drive reader is not installed.";

export interface ImageBlock {
  type: "image_url";
  image_url: { url: string };
}

export interface DriveReadResult {
  ref: DocumentReference;
  ok: boolean;
  output: string;
  textBlock?: string;
  imageBlocks?: ImageBlock[];
  error?: string;
  documentRead?: DocumentReadResult;
}

export interface DriveReadOptions {
  /** The document reader's IO for downloaded files. */
  io?: DocumentIO;
  /** The folder under which each download gets its own private folder. */
  tempRoot?: () => Promise<string>;
}

/** Reads one Drive, Docs, Sheets or Slides reference attached to a message; the Google pack installs it. */
export type DriveReader = (ref: DocumentReference, userId: string, options: DriveReadOptions) => Promise<DriveReadResult>;

let driveReader: DriveReader | undefined;

/** Installs the Drive reader; no argument removes it, and a Drive reference then fails the read. */
export function setDriveReader(reader?: DriveReader): void {
  driveReader = reader;
}

const DRIVE_KINDS = new Set(["google_drive_folder", "google_doc", "google_sheet", "google_slide", "google_drive_file"]);

export interface PerReferenceResult {
  ref: DocumentReference;
  kind: "file" | "folder";
  ok: boolean;
  output: string;
  error?: string;
  documentRead?: DocumentReadResult;
  folderScan?: FolderScanResult;
  documents?: DocumentReadResult[];
}

export interface ReferencedDocuments {
  textBlocks: string[];
  imageBlocks: ImageBlock[];
  perRef: PerReferenceResult[];
  filesRead: string[];
}

export interface ReferencedDocumentsOptions extends DriveReadOptions {
  userId?: string | null;
  io?: DocumentIO;
}

function imageBlocks(urls: readonly string[]): ImageBlock[] {
  return urls.slice(0, MAX_IMAGE_BLOCKS).map((url) => ({ type: "image_url", image_url: { url } }));
}

export async function readReferencedDocuments(references: readonly DocumentReference[], task: string, options: ReferencedDocumentsOptions = {}): Promise<ReferencedDocuments> {
  const out: ReferencedDocuments = { textBlocks: [], imageBlocks: [], perRef: [], filesRead: [] };
  const readOptions = options.io ? { io: options.io } : {};
  let taken = 0;

  const documentBlock = (read: DocumentReadResult) => {
    const place = read.ref.path || (typeof read.ref.url === "string" ? read.ref.url : "") || read.ref.label;
    const head = `### ${read.ref.label} (${place})`;
    const pages = read.imageDataUrls ?? [];
    if (pages.length > 0 || read.imageDataUrl) {
      out.imageBlocks.push(...imageBlocks(pages.length > 0 ? pages : [read.imageDataUrl as string]));
      out.textBlocks.push(
        pages.length > 0
          ? `### Scanned document: ${read.ref.label} (${place})\n${pages.length} page image(s) attached below — read them visually and extract the data.`
          : `### Image: ${read.ref.label} (${place})\nThe image is attached below — analyze its visual contents.`,
      );
      return;
    }
    if (!read.ok) {
      out.textBlocks.push(`${head}\nCould not read: ${read.error || "unknown error"}`);
      return;
    }
    const text = read.contentText || (read.structured !== undefined ? JSON.stringify(read.structured) : "");
    if (taken >= LOCAL_BUDGET_CHARS) {
      out.textBlocks.push(`${head}\n[omitted — injection budget reached; read with document.read if needed]`);
      return;
    }
    const room = Math.min(LOCAL_DOCUMENT_CHARS, LOCAL_BUDGET_CHARS - taken);
    const shown = text.slice(0, room);
    taken += shown.length;
    out.textBlocks.push(`${head}\n${shown || read.summary || "[empty]"}${text.length > room ? "\n[…truncated]" : ""}`);
  };

  for (const ref of references) {
    if (DRIVE_KINDS.has(ref.kind)) {
      if (!options.userId) {
        out.perRef.push({ ref, kind: ref.kind === "google_drive_folder" ? "folder" : "file", ok: false, output: DRIVE_NEEDS_USER, error: "missing_user_id_for_google_drive_reference" });
        out.textBlocks.push(`### ${ref.label}\n${DRIVE_NEEDS_USER}`);
        continue;
      }
      if (!driveReader) throw new Error(DRIVE_READER_MISSING);
      const read = await driveReader(ref, options.userId, options);
      out.perRef.push({
        ref: read.ref,
        kind: read.ref.kind === "google_drive_folder" ? "folder" : "file",
        ok: read.ok,
        output: read.output || read.error || "",
        ...(read.error ? { error: read.error } : {}),
        ...(read.documentRead ? { documentRead: read.documentRead } : {}),
      });
      if (read.textBlock) out.textBlocks.push(read.textBlock);
      out.imageBlocks.push(...(read.imageBlocks ?? []).slice(0, MAX_IMAGE_BLOCKS));
      continue;
    }
    if (ref.kind === "folder") {
      const { scan, documents } = await readRelevantFolderFiles(ref, task, readOptions);
      const scanText = formatFolderScan(scan);
      out.perRef.push({ ref, kind: "folder", ok: scan.ok, output: scanText, ...(scan.error ? { error: scan.error } : {}), folderScan: scan, documents });
      out.textBlocks.push(`## Folder: ${ref.label} (${ref.path ?? ""})\n${scanText}`);
      for (const doc of documents) {
        if (doc.ok && doc.ref.path) out.filesRead.push(doc.ref.path);
        documentBlock(doc);
      }
      continue;
    }
    if (ref.kind === "file") {
      const read = await readDocument(ref, readOptions);
      if (read.ok && ref.path) out.filesRead.push(ref.path);
      out.perRef.push({ ref, kind: "file", ok: read.ok, output: summarizeReadResults([read]), ...(read.error ? { error: read.error } : {}), documentRead: read });
      documentBlock(read);
    }
  }
  return out;
}

export function formatReferencedDocumentsMessage(result: ReferencedDocuments, heading: string = DEFAULT_REFERENCES_HEADING): string | ContentPart[] | undefined {
  if (result.textBlocks.length === 0 && result.imageBlocks.length === 0) return undefined;
  const text = [heading, ...result.textBlocks].join("\n\n");
  if (result.imageBlocks.length === 0) return text;
  return [{ type: "text", text }, ...result.imageBlocks.map((b): ContentPart => ({ type: b.type, image_url: b.image_url }))];
}
