// Google Drive API v3 (/drive/v3 and /upload/drive/v3): files, folders, copies, moves, multipart uploads and exports.
import { badRequest, googleError, newId, notFound, segmentsAfter, type StandinReply, type StandinRequest } from "./http.js";

export const FOLDER_TYPE = "application/vnd.google-apps.folder";

export interface DriveFile {
  id: string;
  name: string;
  mimeType: string;
  parents?: string[];
  trashed?: boolean;
  modifiedTime?: string;
  /** The file's bytes, and what an export of a Google file answers. */
  content?: Uint8Array;
}

export interface DriveState {
  files: Map<string, DriveFile>;
}

export const newDriveState = (): DriveState => ({ files: new Map() });

export function addDriveFile(state: DriveState, file: Omit<DriveFile, "id"> & { id?: string }): DriveFile {
  const stored: DriveFile = { modifiedTime: new Date().toISOString(), ...file, id: file.id ?? newId() };
  state.files.set(stored.id, stored);
  return stored;
}

function view(file: DriveFile, fields: string | null): Record<string, unknown> {
  const full: Record<string, unknown> = {
    kind: "drive#file",
    id: file.id,
    name: file.name,
    mimeType: file.mimeType,
    parents: file.parents ?? ["root"],
    webViewLink: `https://drive.google.com/file/d/${file.id}/view`,
    modifiedTime: file.modifiedTime,
    ...(file.content && !file.mimeType.startsWith("application/vnd.google-apps.") ? { size: String(file.content.length) } : {}),
  };
  if (!fields) return { kind: full.kind, id: full.id, name: full.name, mimeType: full.mimeType };
  const wanted = fields.replace(/^files\((.*)\)$/, "$1").split(",").map((f) => f.trim());
  return Object.fromEntries(Object.entries(full).filter(([k]) => wanted.includes(k)));
}

type Term = (file: DriveFile) => boolean;

/** A small reading of Drive's query language: the terms joined by "and" that the tools send. */
export function parseDriveQuery(q: string): Term[] | string {
  const terms: Term[] = [];
  let rest = q.trim();
  const quoted = (): string | null => {
    if (!rest.startsWith("'")) return null;
    let out = "";
    let i = 1;
    for (; i < rest.length; i++) {
      const c = rest[i];
      if (c === "\\") {
        const next = rest[i + 1];
        if (next !== "'" && next !== "\\") return null;
        out += next;
        i++;
      } else if (c === "'") break;
      else out += c;
    }
    if (i >= rest.length) return null;
    rest = rest.slice(i + 1).trim();
    return out;
  };
  while (rest) {
    let m: RegExpExecArray | null;
    if ((m = /^trashed\s*=\s*(true|false)/.exec(rest))) {
      const want = m[1] === "true";
      rest = rest.slice(m[0].length).trim();
      terms.push((f) => Boolean(f.trashed) === want);
    } else if ((m = /^(name|mimeType)\s*(=|contains)\s*/.exec(rest))) {
      const [field, op] = [m[1] as "name" | "mimeType", m[2]];
      rest = rest.slice(m[0].length);
      const value = quoted();
      if (value === null) return `Invalid Value: ${q}`;
      terms.push(op === "=" ? (f) => f[field] === value : (f) => f[field].toLowerCase().includes(value.toLowerCase()));
    } else if (rest.startsWith("'")) {
      const value = quoted();
      if (value === null || !/^in\s+parents/.test(rest)) return `Invalid Value: ${q}`;
      rest = rest.replace(/^in\s+parents/, "").trim();
      terms.push((f) => (f.parents ?? ["root"]).includes(value));
    } else return `Invalid Value: ${q}`;
    if (rest.startsWith("and ")) rest = rest.slice(4).trim();
    else if (rest) return `Invalid Value: ${q}`;
  }
  return terms;
}

// Parsed by hand: the stand-in also runs inside test environments whose FormData is not Node's.
function multipart(req: StandinRequest): { metadata: Record<string, unknown>; content: Uint8Array } | string {
  const boundary = /^multipart\/[a-z-]+;\s*boundary="?([^";]+)"?/i.exec(req.contentType)?.[1];
  if (!boundary) return "Bad content type. Please use multipart.";
  const raw = req.raw;
  const delimiter = Buffer.from(`--${boundary}`);
  const parts: Array<{ headers: string; body: Buffer }> = [];
  let at = raw.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (raw.subarray(start, start + 2).toString() === "--") break;
    const next = raw.indexOf(delimiter, start);
    if (next < 0) return "Multipart body is not closed.";
    const chunk = raw.subarray(start + 2, next - 2);
    const split = chunk.indexOf("\r\n\r\n");
    if (split < 0) return "Multipart part without headers.";
    parts.push({ headers: chunk.subarray(0, split).toString("utf8"), body: chunk.subarray(split + 4) });
    at = next;
  }
  const named = (name: string) => parts.find((p) => new RegExp(`name="${name}"`).test(p.headers));
  const meta = named("metadata") ?? parts[0];
  const file = named("file") ?? parts[1];
  if (!meta || !file) return "Multipart upload needs a metadata part and a file part.";
  return { metadata: JSON.parse(meta.body.toString("utf8")) as Record<string, unknown>, content: new Uint8Array(file.body) };
}

export async function handleDrive(req: StandinRequest, state: DriveState): Promise<StandinReply | null> {
  const upload = segmentsAfter(req.path, "/upload/drive/v3");
  if (upload) {
    if (req.method !== "POST" || upload.join("/") !== "files" || req.query.get("uploadType") !== "multipart") return badRequest("Unsupported upload.");
    const parts = multipart(req);
    if (typeof parts === "string") return badRequest(parts);
    const file = addDriveFile(state, {
      name: String(parts.metadata.name ?? "Untitled"),
      mimeType: "application/octet-stream",
      parents: Array.isArray(parts.metadata.parents) ? parts.metadata.parents.map(String) : undefined,
      content: parts.content,
    });
    return { status: 200, body: view(file, req.query.get("fields")) };
  }
  const seg = segmentsAfter(req.path, "/drive/v3");
  if (!seg) return null;
  if (seg[0] !== "files") return notFound();
  const fields = req.query.get("fields");
  if (seg.length === 1 && req.method === "GET") {
    const terms = parseDriveQuery(req.query.get("q") ?? "trashed=false");
    if (typeof terms === "string") return badRequest(terms);
    const size = Number(req.query.get("pageSize") ?? 100) || 100;
    if (size > 1000) return badRequest("Invalid pageSize");
    const found = [...state.files.values()].filter((f) => terms.every((t) => t(f))).slice(0, size);
    return { status: 200, body: { files: found.map((f) => view(f, fields)) } };
  }
  if (seg.length === 1 && req.method === "POST") {
    const body = req.json();
    const file = addDriveFile(state, {
      name: String(body.name ?? "Untitled"),
      mimeType: String(body.mimeType ?? "application/octet-stream"),
      parents: Array.isArray(body.parents) ? body.parents.map(String) : undefined,
    });
    return { status: 200, body: view(file, fields) };
  }
  const file = state.files.get(seg[1]);
  if (!file) return notFound(`File not found: ${seg[1]}.`);
  if (seg.length === 2 && req.method === "GET") return { status: 200, body: view(file, fields) };
  if (seg.length === 2 && req.method === "PATCH") {
    const remove = (req.query.get("removeParents") ?? "").split(",").filter(Boolean);
    const add = (req.query.get("addParents") ?? "").split(",").filter(Boolean);
    file.parents = [...(file.parents ?? ["root"]).filter((p) => !remove.includes(p)), ...add];
    return { status: 200, body: view(file, fields) };
  }
  if (seg.length === 3 && seg[2] === "copy" && req.method === "POST") {
    const body = req.json();
    const copy = addDriveFile(state, {
      name: String(body.name ?? `Copy of ${file.name}`),
      mimeType: file.mimeType,
      parents: Array.isArray(body.parents) ? body.parents.map(String) : file.parents,
      content: file.content,
    });
    return { status: 200, body: view(copy, fields) };
  }
  if (seg.length === 3 && seg[2] === "export" && req.method === "GET") {
    const mimeType = req.query.get("mimeType");
    if (!mimeType) return badRequest("Required parameter: mimeType");
    if (!file.mimeType.startsWith("application/vnd.google-apps.")) return googleError(403, "Export only supports Docs Editors files.", { errors: [{ reason: "fileNotExportable" }] });
    // A Google file made through the API has no bytes of its own; its export is a fixed text plus a few binary bytes.
    const data = file.content ?? new Uint8Array([...Buffer.from(`${file.name} exported as ${mimeType}\n`), 0, 0xff, 0x80, 0x0a]);
    return { status: 200, bytes: { data, contentType: mimeType } };
  }
  return notFound();
}
