/** Google Drive, Docs, Sheets and Slides read with the user's Google Workspace token: the references of a message and the Drive picker. */
import { errorText, invoke, path as shellPath } from "../../shell/ipc";
import { readDocument, summarizeReadResults } from "../../agent/tools/documents";
import type { DocumentReference } from "../../agent/tools/types";
import type { ToolResult } from "../../agent/core/types";
import type { DriveReadOptions, DriveReadResult } from "../../agent/run/referenced-documents";
import { getRunServices, type GoogleApiServices } from "../../agent/run/services";
import { randomBase36 } from "../../agent/run/text";
import { googleApiBase, googleDocsApiBase, InvalidPathIdError, pathId } from "./common";
import { serviceFetch } from "../../shell/service-fetch";

export const FOLDER_MIME = "application/vnd.google-apps.folder";
export const DOCUMENT_MIME = "application/vnd.google-apps.document";
export const SPREADSHEET_MIME = "application/vnd.google-apps.spreadsheet";
export const PRESENTATION_MIME = "application/vnd.google-apps.presentation";

export const MAX_DRIVE_DOWNLOAD_BYTES = 25_165_824;
export const SUMMARY_CHARS = 700;
const RECENT_PAGE = 30;
const FOLDER_PAGE = 50;
const SHEETS_READ = 4;
const LIST_FIELDS = "files(id,name,mimeType,webViewLink,modifiedTime,owners(displayName,emailAddress))";
const FILE_FIELDS = "id,name,mimeType,webViewLink,modifiedTime,size,owners(displayName,emailAddress)";

export const GOOGLE_NOT_CONNECTED = "A Google Workspace nincs bekotve. Nyisd meg a Connections oldalt, es kapcsold be a Google connectiont.";

export type DriveFilter = "all" | "docs" | "sheets" | "slides" | "pdf" | "image";

// ---- REST access ------------------------------------------------------------------------------------------

export interface GoogleApiBases {
  drive: string;
  sheets: string;
  docs: string;
  slides: string;
}

const DEFAULT_BASES: GoogleApiBases = {
  drive: "https://www.googleapis.com",
  sheets: "https://sheets.googleapis.com",
  docs: "https://docs.googleapis.com",
  slides: "https://slides.googleapis.com",
};
let overrides: Partial<GoogleApiBases> = {};
// Drive, Sheets and Docs follow the pack's configured bases (a stand-in, a proxy) unless a test overrides them.
const bases: GoogleApiBases = {
  get drive() {
    return overrides.drive ?? googleApiBase();
  },
  get sheets() {
    return overrides.sheets ?? googleApiBase();
  },
  get docs() {
    return overrides.docs ?? googleDocsApiBase();
  },
  get slides() {
    return overrides.slides ?? DEFAULT_BASES.slides;
  },
};

/** Points the readers at other hosts (a local stand-in in tests); no argument restores Google's. */
export function setGoogleApiBases(next?: Partial<GoogleApiBases>): void {
  overrides = { ...next };
}

export class GoogleApiError extends Error {
  constructor(
    readonly api: string,
    readonly status: number,
    readonly body: string,
  ) {
    super(`google_${api}_${status}`);
  }
}

async function checked(api: string, url: string, token: string, accept?: string): Promise<Response> {
  const res = await serviceFetch(url, { headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...(accept ? { Accept: accept } : {}) } });
  if (!res.ok) throw new GoogleApiError(api, res.status, await res.text().catch(() => ""));
  return res;
}

const HINTS: [(status: number) => boolean, string, string][] = [
  [(s) => s === 401, "expired_token", "A Google hozzáférés lejárt vagy érvénytelen. Kapcsold újra a Google connectiont."],
  [(s) => s === 403, "forbidden", "Nincs jogosultság, hiányzó scope vagy nincs engedélyezve az API. Ellenőrizd a megosztást és a Google connection jogosultságait."],
  [(s) => s === 404, "not_found", "A fájl nem található, vagy nincs hozzá hozzáférésed."],
  [(s) => s === 429, "rate_limited", "Túl sok kérés a Google felé. Várj egy kicsit, és próbáld újra."],
  [(s) => s >= 500, "temporary_error", "Átmeneti Google hiba. Próbáld újra később."],
];

/** Used until the Google tool pack installs its own. */
export const defaultGoogleApi: GoogleApiServices = {
  async googleFetchJson(api, url, token) {
    const text = await (await checked(api, url, token)).text();
    return text.trim() ? JSON.parse(text) : {};
  },
  async googleFetchBytes(api, url, token) {
    return new Uint8Array(await (await checked(api, url, token)).arrayBuffer());
  },
  googleErrorResult(error): ToolResult {
    if (!(error instanceof GoogleApiError)) return { success: false, output: "", error: `google_unexpected_error: ${errorText(error)}` };
    const hint = HINTS.find(([test]) => test(error.status));
    const blocker = hint?.[1] ?? "api_error";
    const suggestedAction = hint?.[2] ?? "Ellenőrizd a kérést és a Google connectiont.";
    return {
      success: false,
      output: "",
      error: `A Google ${error.api} API hibát adott (${error.status}). ${suggestedAction}`,
      details: { status: error.status, api: error.api, blocker, suggestedAction, raw: error.body },
    };
  },
};

/** An id as one percent-encoded path segment; an empty id, "." and ".." would name another path and are refused. */
function segment(id: string): string {
  if (id === "") throw new InvalidPathIdError(id);
  return pathId(id);
}

function google(): GoogleApiServices {
  return getRunServices().google ?? defaultGoogleApi;
}

// ---- token ------------------------------------------------------------------------------------------------

export async function tryGetGoogleAccessToken(userId: string): Promise<{ ok: true; token: string } | { ok: false; message: string }> {
  const connections = getRunServices().connections;
  if (!connections) return { ok: false, message: GOOGLE_NOT_CONNECTED };
  const resolution = await connections.resolveConnectionCredentials("google-workspace", { userId });
  const token = resolution.secrets?.GOOGLE_WORKSPACE_ACCESS_TOKEN;
  if (resolution.ok && token) return { ok: true, token };
  return { ok: false, message: resolution.message || GOOGLE_NOT_CONNECTED };
}

export async function getGoogleAccessToken(userId: string): Promise<string> {
  const result = await tryGetGoogleAccessToken(userId);
  if (!result.ok) throw new Error(result.message);
  return result.token;
}

// ---- Drive listings ---------------------------------------------------------------------------------------

export function quoteDriveValue(value: string): string {
  return `'${value.replace(/[\\']/g, (c) => `\\${c}`)}'`;
}

function filterTerm(filter: DriveFilter): string | undefined {
  switch (filter) {
    case "docs":
      return `mimeType=${quoteDriveValue(DOCUMENT_MIME)}`;
    case "sheets":
      return `mimeType=${quoteDriveValue(SPREADSHEET_MIME)}`;
    case "slides":
      return `mimeType=${quoteDriveValue(PRESENTATION_MIME)}`;
    case "pdf":
      return `mimeType=${quoteDriveValue("application/pdf")}`;
    case "image":
      return `mimeType contains ${quoteDriveValue("image/")}`;
    default:
      return undefined;
  }
}

interface DriveFile {
  id: string;
  name?: string;
  mimeType?: string;
  webViewLink?: string;
  modifiedTime?: string;
  size?: string;
  owners?: { displayName?: string; emailAddress?: string }[];
}

export function kindForMime(mimeType: string | undefined): string {
  switch (mimeType) {
    case FOLDER_MIME:
      return "google_drive_folder";
    case DOCUMENT_MIME:
      return "google_doc";
    case SPREADSHEET_MIME:
      return "google_sheet";
    case PRESENTATION_MIME:
      return "google_slide";
    default:
      return "google_drive_file";
  }
}

export function driveFileToReference(file: DriveFile): DocumentReference {
  const owner = file.owners?.[0];
  const ref: DocumentReference = { id: `drive-${file.id}`, kind: kindForMime(file.mimeType), label: file.name ?? file.id, driveFileId: file.id, source: "connection" };
  if (file.webViewLink) {
    ref.url = file.webViewLink;
    ref.webViewLink = file.webViewLink;
  }
  if (file.mimeType) ref.mimeType = file.mimeType;
  if (file.modifiedTime) ref.lastModified = file.modifiedTime;
  const ownerName = owner?.displayName || owner?.emailAddress;
  if (ownerName) ref.owner = ownerName;
  return ref;
}

async function listFiles(token: string, terms: (string | undefined)[], pageSize: number): Promise<DriveFile[]> {
  const q = terms.filter((t): t is string => !!t).join(" and ");
  const url = `${bases.drive}/drive/v3/files?q=${encodeURIComponent(q)}&pageSize=${pageSize}&orderBy=${encodeURIComponent("modifiedTime desc")}&fields=${encodeURIComponent(LIST_FIELDS)}`;
  const answer = (await google().googleFetchJson("drive", url, token)) as { files?: DriveFile[] };
  return Array.isArray(answer?.files) ? answer.files : [];
}

export async function listRecentDriveFiles(userId: string, filter: DriveFilter = "all"): Promise<DocumentReference[]> {
  const token = await getGoogleAccessToken(userId);
  return (await listFiles(token, ["trashed=false", filterTerm(filter)], RECENT_PAGE)).map(driveFileToReference);
}

export async function listDriveFolder(userId: string, folderId = "root", filter: DriveFilter = "all"): Promise<DocumentReference[]> {
  const token = await getGoogleAccessToken(userId);
  return (await listFiles(token, [`${quoteDriveValue(folderId)} in parents`, "trashed=false", filterTerm(filter)], FOLDER_PAGE)).map(driveFileToReference);
}

export async function searchDriveFiles(userId: string, text: string, filter: DriveFilter = "all"): Promise<DocumentReference[]> {
  const token = await getGoogleAccessToken(userId);
  const trimmed = text.trim();
  const q = quoteDriveValue(trimmed);
  const terms = ["trashed=false", trimmed ? `(name contains ${q} or fullText contains ${q})` : undefined, filterTerm(filter)];
  return (await listFiles(token, terms, RECENT_PAGE)).map(driveFileToReference);
}

// ---- reading one Drive item -------------------------------------------------------------------------------

interface DocsParagraph {
  paragraph?: { elements?: { textRun?: { content?: string } }[]; paragraphStyle?: { namedStyleType?: string } };
}

function summarize(ref: DocumentReference, text: string): void {
  ref.resolvedContentSummary = text.slice(0, SUMMARY_CHARS);
}

async function readDoc(ref: DocumentReference, id: string, token: string): Promise<DriveReadResult> {
  const doc = (await google().googleFetchJson("docs", `${bases.docs}/v1/documents/${segment(id)}`, token)) as { body?: { content?: DocsParagraph[] } };
  const lines: string[] = [];
  for (const item of doc?.body?.content ?? []) {
    if (!item.paragraph) continue;
    const line = (item.paragraph.elements ?? []).map((e) => e.textRun?.content ?? "").join("").trimEnd();
    if (!line.trim()) continue;
    const style = item.paragraph.paragraphStyle?.namedStyleType ?? "";
    const prefix = style.includes("HEADING_1") ? "# " : style.includes("HEADING_2") ? "## " : style.includes("HEADING_3") ? "### " : "";
    lines.push(prefix + line);
  }
  const text = lines.join("\n").trim();
  summarize(ref, text);
  return { ref, ok: true, output: `OK ${ref.label}: Google Doc read via Docs API`, textBlock: `### Google Docs: ${ref.label}\n${text || "[empty document]"}` };
}

async function readSheet(ref: DocumentReference, id: string, token: string): Promise<DriveReadResult> {
  const base = `${bases.sheets}/v4/spreadsheets/${segment(id)}`;
  const meta = (await google().googleFetchJson("sheets", `${base}?includeGridData=false`, token)) as {
    sheets?: { properties?: { title?: string; gridProperties?: { rowCount?: number; columnCount?: number } } }[];
  };
  const blocks: string[] = [];
  for (const sheet of (meta?.sheets ?? []).slice(0, SHEETS_READ)) {
    const title = sheet.properties?.title || "Sheet";
    const range = `${title}!A1:Z50`;
    const values = (await google().googleFetchJson("sheets", `${base}/values/${encodeURIComponent(range)}`, token)) as { values?: unknown };
    const grid = sheet.properties?.gridProperties;
    blocks.push(
      [`#### ${title}`, `rows: ${grid?.rowCount ?? "unknown"}, columns: ${grid?.columnCount ?? "unknown"}, shown: first 50 rows / A-Z`, JSON.stringify(values?.values ?? [])].join("\n"),
    );
  }
  const text = blocks.length ? blocks.join("\n\n") : "[empty spreadsheet]";
  summarize(ref, text);
  return { ref, ok: true, output: `OK ${ref.label}: Google Sheet read via Sheets API`, textBlock: `### Google Sheet: ${ref.label}\n${text}` };
}

function collectTextRuns(value: unknown, out: string[]): void {
  if (Array.isArray(value)) {
    for (const v of value) collectTextRuns(v, out);
    return;
  }
  if (!value || typeof value !== "object") return;
  const record = value as Record<string, unknown>;
  const run = record.textRun as { content?: unknown } | undefined;
  if (run && typeof run.content === "string") {
    const t = run.content.trim();
    if (t) out.push(t);
  }
  for (const [key, v] of Object.entries(record)) if (key !== "textRun") collectTextRuns(v, out);
}

async function readSlides(ref: DocumentReference, id: string, token: string): Promise<DriveReadResult> {
  const deck = (await google().googleFetchJson("slides", `${bases.slides}/v1/presentations/${segment(id)}`, token)) as { slides?: unknown[] };
  const lines = (deck?.slides ?? []).map((slide, i) => {
    const texts: string[] = [];
    collectTextRuns(slide, texts);
    return `Slide ${i + 1}: ${texts.length ? texts.join(" ") : "[no text]"}`;
  });
  const text = lines.join("\n");
  summarize(ref, text);
  return { ref, ok: true, output: `OK ${ref.label}: Google Slides read via Slides API`, textBlock: `### Google Slides: ${ref.label}\n${text}` };
}

async function readFolder(ref: DocumentReference, id: string, token: string): Promise<DriveReadResult> {
  const files = await listFiles(token, [`${quoteDriveValue(id)} in parents`, "trashed=false"], FOLDER_PAGE);
  const lines = files.map((f) => `- ${f.name ?? f.id} (${f.mimeType ?? "unknown"})${f.modifiedTime ? `, modified ${f.modifiedTime}` : ""}`);
  const text = lines.length ? lines.join("\n") : "[empty folder]";
  summarize(ref, text);
  return { ref, ok: true, output: `OK ${ref.label}: listed ${files.length} Drive folder item(s)`, textBlock: `### Google Drive folder: ${ref.label}\n${text}` };
}

const EXTENSIONS: [(mime: string) => boolean, string][] = [
  [(m) => m === "application/pdf", ".pdf"],
  [(m) => m.includes("wordprocessingml"), ".docx"],
  [(m) => m.includes("spreadsheetml"), ".xlsx"],
  [(m) => m.includes("presentationml"), ".pptx"],
  [(m) => m === "text/plain", ".txt"],
  [(m) => m === "text/csv", ".csv"],
  [(m) => m === "image/png", ".png"],
  [(m) => m === "image/jpeg", ".jpg"],
  [(m) => m === "image/webp", ".webp"],
];

export function downloadExtension(label: string, mimeType: string): string {
  const dot = label.lastIndexOf(".");
  if (dot >= 0 && dot < label.length - 1) return label.slice(dot).replace(/[^A-Za-z0-9.]/g, "");
  return EXTENSIONS.find(([test]) => test(mimeType))?.[1] ?? ".bin";
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function defaultTempRoot(): Promise<string> {
  return shellPath.join(await shellPath.appDataDir(), "tmp");
}

function joinPath(folder: string, name: string): string {
  return `${folder.replace(/[\\/]+$/, "")}/${name}`;
}

/** A new folder that only this download uses; creation fails rather than reusing an existing one. */
async function privateFolder(root: string): Promise<string> {
  await invoke("fs_mkdir", { path: root, recursive: true });
  const folder = joinPath(root, `drive-${Date.now()}-${randomBase36(12)}`);
  await invoke("fs_mkdir", { path: folder, recursive: false });
  return folder;
}

async function readDownloaded(ref: DocumentReference, id: string, mimeType: string, token: string, options: DriveReadOptions): Promise<DriveReadResult> {
  const bytes = await google().googleFetchBytes("drive", `${bases.drive}/drive/v3/files/${segment(id)}?alt=media`, token);
  if (bytes.length > MAX_DRIVE_DOWNLOAD_BYTES) {
    return { ref, ok: false, output: "", error: `A Drive fajl tul nagy az azonnali feldolgozashoz (${bytes.length} byte). Toltsd le vagy valassz kisebb fajlt.` };
  }
  if (mimeType.startsWith("image/")) {
    summarize(ref, "");
    return {
      ref,
      ok: true,
      output: `OK ${ref.label}: image downloaded for vision`,
      textBlock: `### Google Drive image: ${ref.label}\nThe image is attached below - analyze its visual contents.`,
      imageBlocks: [{ type: "image_url", image_url: { url: `data:${mimeType};base64,${toBase64(bytes)}` } }],
    };
  }
  const folder = await privateFolder(await (options.tempRoot ?? defaultTempRoot)());
  const safeId = id.replace(/[^A-Za-z0-9_-]/g, "");
  const file = joinPath(folder, `drive-${safeId}-${Date.now()}${downloadExtension(ref.label, mimeType)}`);
  try {
    await invoke("file_write_bytes", { path: file, bytes: Array.from(bytes) });
    const read = await readDocument({ id: `${id}-download`, kind: "file", label: ref.label, path: file, source: "connection" }, options.io ? { io: options.io } : {});
    const text = read.contentText || (read.structured !== undefined ? JSON.stringify(read.structured) : "");
    summarize(ref, text);
    return {
      ref,
      ok: read.ok,
      output: summarizeReadResults([read]),
      textBlock: `### Google Drive file: ${ref.label}\n${text || read.error || "[empty]"}`,
      ...(read.ok ? {} : { error: read.error }),
      documentRead: read,
    };
  } finally {
    await invoke("fs_delete", { path: folder, recursive: true }).catch(() => undefined);
  }
}

export async function readGoogleDriveReference(ref: DocumentReference, userId: string, options: DriveReadOptions = {}): Promise<DriveReadResult> {
  const token = await getGoogleAccessToken(userId);
  const id = ref.driveFileId || ref.path || ref.id.replace(/^drive-/, "");
  try {
    const meta = (await google().googleFetchJson("drive", `${bases.drive}/drive/v3/files/${segment(id)}?fields=${encodeURIComponent(FILE_FIELDS)}`, token)) as DriveFile;
    const fromDrive = driveFileToReference({ ...meta, id: meta?.id || id });
    const resolved: DocumentReference = { ...ref, ...fromDrive, id: ref.id || fromDrive.id, label: ref.label || fromDrive.label, source: "connection" };
    const mime = meta?.mimeType ?? "";
    if (mime === FOLDER_MIME) return await readFolder(resolved, id, token);
    if (mime === DOCUMENT_MIME) return await readDoc(resolved, id, token);
    if (mime === SPREADSHEET_MIME) return await readSheet(resolved, id, token);
    if (mime === PRESENTATION_MIME) return await readSlides(resolved, id, token);
    return await readDownloaded(resolved, id, mime, token, options);
  } catch (error) {
    if (error instanceof InvalidPathIdError) return { ref, ok: false, output: "", error: error.message };
    const failed = google().googleErrorResult(error);
    return { ref, ok: false, output: "", error: failed.error || errorText(error) };
  }
}

// ---- the chat page's Drive picker -----------------------------------------------------------------------------

const pickerRefs = (refs: DocumentReference[]) => refs.map((ref) => ({ ...ref, source: ref.source ?? "connection" }));

/** The picker's Drive source: the user's connected Google account, listed through the readers above. */
export const GOOGLE_DRIVE_SOURCE = {
  async accessToken(userId: string | null | undefined): Promise<string | null> {
    if (!userId) return null;
    const result = await tryGetGoogleAccessToken(userId);
    return result.ok ? result.token : null;
  },
  recent: async (userId: string | null | undefined, filter: DriveFilter) => pickerRefs(await listRecentDriveFiles(userId ?? "", filter)),
  folder: async (userId: string | null | undefined, folderId: string, filter: DriveFilter) => pickerRefs(await listDriveFolder(userId ?? "", folderId, filter)),
  search: async (userId: string | null | undefined, query: string, filter: DriveFilter) => pickerRefs(await searchDriveFiles(userId ?? "", query, filter)),
};
