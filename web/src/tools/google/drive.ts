/** The Drive tools: search, resolve, folders, copy, move, upload and export, each write read back. */
import { errorText, invoke } from "../../shell/ipc";
import { toolFail, toolOk, type ConnectionTool, type ToolResult, type ToolSecrets } from "../frame";
import {
  argNumber,
  argText,
  GoogleApiError,
  googleApiBase,
  googleFetchBytes,
  googleFetchJson,
  googleToken,
  jsonText,
  missingGoogleAuthResult,
  pathId,
  runGoogleCall,
  writeBytesViaHost,
  type ToolArgs,
} from "./common";
import { serviceFetch } from "../../shell/service-fetch";

const API = "drive";
export const DRIVE_FOLDER_TYPE = "application/vnd.google-apps.folder";
export const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const PLACEHOLDER_LINK = "https://drive.google.com/file/d/mock-file/view";

const files = () => `${googleApiBase()}/drive/v3/files`;
const q = encodeURIComponent;

interface DriveFile {
  id?: string;
  name?: string;
  mimeType?: string;
  webViewLink?: string;
  parents?: string[];
  [key: string]: unknown;
}

/** Drive's query syntax takes backslash and quote escapes inside a quoted name. */
export function driveQuoted(text: string): string {
  return text.replace(/\\/g, "\\\\").replace(/'/g, "\\'");
}

const PARENT_ID = /^[A-Za-z0-9_-]+$/;

class InvalidParentError extends Error {
  constructor(id: string) {
    super(`invalid_parent_id: "${id}" is not a Drive folder id`);
  }
}

function checkedParent(parentId: string): string {
  if (parentId && !PARENT_ID.test(parentId)) throw new InvalidParentError(parentId);
  return parentId;
}

export function driveNameQuery(text: string, parentId = ""): string {
  return `name contains '${driveQuoted(text)}' and trashed=false${parentId ? ` and '${checkedParent(parentId)}' in parents` : ""}`;
}

export function driveFolderQuery(name: string, parentId = ""): string {
  return `name='${driveQuoted(name)}' and mimeType='${DRIVE_FOLDER_TYPE}' and trashed=false${parentId ? ` and '${checkedParent(parentId)}' in parents` : ""}`;
}

/** The file id of a Drive or Docs link: the segment after /d/, else an id= query value. */
export function driveIdFromUrl(url: string): string {
  const path = /\/d\/([^/?#]+)/.exec(url);
  if (path) return path[1];
  const query = /[?&]id=([^&#]*)/.exec(url);
  return query ? query[1] : "";
}

/** The export request shared by Drive, Sheets and Docs. */
export function driveExportBytes(token: string, fileId: string, mimeType: string): Promise<Uint8Array> {
  return googleFetchBytes(API, `${files()}/${pathId(fileId)}/export?mimeType=${q(mimeType)}`, token);
}

async function readBackOk(token: string, id: string, fields: string): Promise<DriveFile | null> {
  try {
    return await googleFetchJson<DriveFile>(API, `${files()}/${pathId(id)}?fields=${fields}`, token);
  } catch {
    return null;
  }
}

async function readLocalBytes(path: string): Promise<Uint8Array<ArrayBuffer>> {
  try {
    return new Uint8Array(await invoke<number[]>("file_read_bytes", { path }));
  } catch (error) {
    throw new Error(errorText(error));
  }
}

/** A multipart/form-data body built by hand, so the bytes go out unchanged whatever fetch and Blob the page has. */
export function multipartForm(metadata: unknown, fileName: string, bytes: Uint8Array): { contentType: string; body: Uint8Array<ArrayBuffer> } {
  let boundary = "varnok-";
  while (boundary.length < 40) boundary += Math.random().toString(36).slice(2);
  const safeName = fileName.replace(/["\r\n\\]/g, "_");
  const enc = new TextEncoder();
  const head = enc.encode(
    `--${boundary}\r\nContent-Disposition: form-data; name="metadata"\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n${JSON.stringify(metadata)}\r\n` +
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${safeName}"\r\nContent-Type: application/octet-stream\r\n\r\n`,
  );
  const tail = enc.encode(`\r\n--${boundary}--\r\n`);
  const body = new Uint8Array(head.length + bytes.length + tail.length);
  body.set(head, 0);
  body.set(bytes, head.length);
  body.set(tail, head.length + bytes.length);
  return { contentType: `multipart/form-data; boundary=${boundary}`, body };
}

const mockOn = (args: ToolArgs) => args.mock === true;

type Run = (args: ToolArgs, token: string) => Promise<ToolResult>;

/** The pattern of a Drive tool: required checks, mock, token, then the guarded run. */
function driveTool(
  name: string,
  description: string,
  risk: ConnectionTool["risk"],
  spec: { check?: (args: ToolArgs) => string | null; checkAfterToken?: (args: ToolArgs) => string | null; mock: (args: ToolArgs) => ToolResult | Promise<ToolResult>; run: Run },
): ConnectionTool {
  return {
    name,
    description,
    risk,
    async run(args: ToolArgs, secrets: ToolSecrets) {
      args = args ?? {};
      const missing = spec.check?.(args);
      if (missing) return toolFail(missing);
      if (mockOn(args)) return spec.mock(args);
      const token = googleToken(secrets);
      if (!token) return missingGoogleAuthResult();
      const late = spec.checkAfterToken?.(args);
      if (late) return toolFail(late);
      return runGoogleCall(async () => {
        try {
          return await spec.run(args, token);
        } catch (error) {
          if (error instanceof InvalidParentError) return toolFail(error.message);
          throw error;
        }
      });
    },
  };
}

const fileIdOf = (args: ToolArgs) => argText(args, ["fileId", "file_id"]).trim();
const parentOf = (args: ToolArgs, extra: string[] = []) => argText(args, ["parentId", "parent_id", ...extra]).trim();
const queryOf = (args: ToolArgs) => argText(args, ["q", "query"]) || "trashed=false";

const folderBody = (name: string, parentId: string) =>
  JSON.stringify({ name, mimeType: DRIVE_FOLDER_TYPE, ...(parentId ? { parents: [checkedParent(parentId)] } : {}) });

export const GOOGLE_DRIVE_TOOLS: ConnectionTool[] = [
  driveTool("google.drive.search", "Search Drive files.", "external_read", {
    mock: () => toolOk(jsonText({ files: [] })),
    async run(args, token) {
      const reply = await googleFetchJson(API, `${files()}?q=${q(queryOf(args))}&fields=${q("files(id,name,mimeType,webViewLink)")}`, token);
      return toolOk(jsonText(reply), reply);
    },
  }),
  driveTool("google.drive.get_file", "Get Drive file metadata.", "external_read", {
    check: (args) => (fileIdOf(args) ? null : "missing_file_id"),
    mock: (args) => toolOk(jsonText({ id: fileIdOf(args), name: "Mock file" })),
    async run(args, token) {
      const reply = await googleFetchJson(API, `${files()}/${pathId(fileIdOf(args))}?fields=id,name,mimeType,webViewLink,size,modifiedTime`, token);
      return toolOk(jsonText(reply), reply);
    },
  }),
  driveTool("google.drive.resolve_reference", "Resolve a Drive file by id, URL, name or query into metadata.", "external_read", {
    mock(args) {
      const url = argText(args, ["url"]).trim();
      const id = fileIdOf(args) || driveIdFromUrl(url) || "mock-file";
      const name = argText(args, ["q", "query", "name"]).trim() || "Mock file";
      return toolOk(jsonText({ id, name, mimeType: "text/plain", webViewLink: url || PLACEHOLDER_LINK }), { id, name });
    },
    async run(args, token) {
      const id = fileIdOf(args) || driveIdFromUrl(argText(args, ["url"]).trim());
      let reply: unknown;
      if (id) {
        reply = await googleFetchJson(API, `${files()}/${pathId(id)}?fields=id,name,mimeType,webViewLink,size,modifiedTime,parents`, token);
      } else {
        const text = argText(args, ["q", "query", "name"]).trim();
        const query = text ? driveNameQuery(text) : "trashed=false";
        reply = await googleFetchJson(API, `${files()}?q=${q(query)}&pageSize=10&fields=${q("files(id,name,mimeType,webViewLink,size,modifiedTime)")}`, token);
      }
      return toolOk(jsonText(reply), reply as Record<string, unknown>);
    },
  }),
  driveTool("google.drive.search_and_read", "Search Drive files and return compact readable metadata for matching items.", "external_read", {
    mock(args) {
      const fileList = [{ id: "mock-file-1", name: argText(args, ["q", "query"]) || "Mock file", mimeType: "application/vnd.google-apps.document", webViewLink: PLACEHOLDER_LINK }];
      return toolOk(jsonText({ files: fileList, count: 1 }), { files: fileList });
    },
    async run(args, token) {
      const n = argNumber(args, ["maxResults", "max_results"], 10, 25);
      const reply = await googleFetchJson<{ files?: DriveFile[] }>(
        API,
        `${files()}?q=${q(queryOf(args))}&pageSize=${n}&fields=${q("files(id,name,mimeType,webViewLink,size,modifiedTime)")}`,
        token,
      );
      const found = reply.files ?? [];
      const result = { files: found, count: found.length };
      return toolOk(jsonText(result), result);
    },
  }),
  driveTool("google.drive.ensure_folder", "Find or create a Drive folder by name, then read it back.", "external_write", {
    check: (args) => (argText(args, ["name"]).trim() ? null : "missing_folder_name"),
    mock(args) {
      const name = argText(args, ["name"]).trim();
      return toolOk(`Mock ensured Drive folder: ${name}`, { folderId: `folder-${name.replace(/\W+/g, "-")}`, name, verified: true, created: false });
    },
    async run(args, token) {
      const name = argText(args, ["name"]).trim();
      const parentId = parentOf(args);
      const search = await googleFetchJson<{ files?: DriveFile[] }>(
        API,
        `${files()}?q=${q(driveFolderQuery(name, parentId))}&pageSize=1&fields=${q("files(id,name,webViewLink)")}`,
        token,
      );
      const hit = search.files?.[0];
      if (hit) return toolOk(`Drive folder exists: ${name}. Read-back: verified.`, { ...hit, folderId: hit.id, verified: true, created: false });
      const made = await googleFetchJson<DriveFile>(API, `${files()}?fields=id,name,webViewLink`, token, { method: "POST", body: folderBody(name, parentId) });
      const verified = made.id ? (await readBackOk(token, made.id, "id,mimeType")) !== null : false;
      return toolOk(`Drive folder created: ${name}. Read-back: ${verified ? "verified" : "not verified"}.`, { ...made, folderId: made.id, verified, created: true });
    },
  }),
  driveTool("google.drive.create_folder", "Create a Drive folder.", "external_write", {
    mock: () => toolOk("Mock Drive folder created", { folderId: `folder-${Date.now()}`, verified: true }),
    async run(args, token) {
      const name = argText(args, ["name"]) || "Varnok Folder";
      const made = await googleFetchJson<DriveFile>(API, `${files()}?fields=id,name,webViewLink`, token, { method: "POST", body: folderBody(name, parentOf(args)) });
      const verified = made.id ? (await readBackOk(token, made.id, "id,mimeType")) !== null : false;
      return toolOk(`Drive mappa létrehozva: ${name}. Read-back: ${verified ? "✓" : "⚠"}.`, { ...made, folderId: made.id, verified });
    },
  }),
  driveTool("google.drive.copy_file", "Copy a Drive file, optionally into a target folder, then read copied metadata back.", "external_write", {
    check: (args) => (fileIdOf(args) ? null : "missing_file_id"),
    mock(args) {
      const fileId = fileIdOf(args);
      return toolOk(`Mock copied Drive file ${fileId}`, { fileId: `copy-${fileId}`, sourceFileId: fileId, name: argText(args, ["name"]) || "Mock copy", verified: true });
    },
    async run(args, token) {
      const source = fileIdOf(args);
      const name = argText(args, ["name"]);
      const folder = parentOf(args, ["folderId", "folder_id"]);
      const body = JSON.stringify({ ...(name ? { name } : {}), ...(folder ? { parents: [checkedParent(folder)] } : {}) });
      const copy = await googleFetchJson<DriveFile>(API, `${files()}/${pathId(source)}/copy?fields=id,name,webViewLink,mimeType`, token, { method: "POST", body });
      const verified = copy.id ? (await readBackOk(token, copy.id, "id,name,webViewLink,mimeType")) !== null : false;
      return toolOk(`Drive file copied: ${copy.name ?? name}. Read-back: ${verified ? "verified" : "not verified"}.`, { ...copy, fileId: copy.id, sourceFileId: source, verified });
    },
  }),
  driveTool("google.drive.upload", "Upload a local file to Drive.", "external_write", {
    checkAfterToken: (args) => (argText(args, ["path"]).trim() ? null : "missing_upload_path"),
    mock: () => toolOk("Mock Drive upload complete", { fileId: `file-${Date.now()}`, verified: true }),
    async run(args, token) {
      const path = argText(args, ["path"]).trim();
      const name = argText(args, ["name"]) || path.split(/[/\\]/).pop() || path;
      const parentId = parentOf(args);
      const metadata = { name, ...(parentId ? { parents: [checkedParent(parentId)] } : {}) };
      const bytes = await readLocalBytes(path);
      const form = multipartForm(metadata, name, bytes);
      const res = await serviceFetch(`${googleApiBase()}/upload/drive/v3/files?uploadType=multipart&fields=id,name,webViewLink`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": form.contentType },
        body: form.body,
      });
      const text = await res.text();
      if (!res.ok) throw new GoogleApiError(API, res.status, text);
      const reply = (text ? JSON.parse(text) : {}) as DriveFile;
      let verified = false;
      if (reply.id) {
        const back = await googleFetchJson<DriveFile>(API, `${files()}/${pathId(reply.id)}?fields=id,name,size`, token);
        verified = Boolean(back.id);
      }
      return toolOk(`Feltöltve a Drive-ra: ${name}. Read-back: ${verified ? "✓" : "⚠"}.`, { ...reply, fileId: reply.id, verified });
    },
  }),
  driveTool("google.drive.download_export", "Export/download a Drive file.", "external_read", {
    check: (args) => (fileIdOf(args) ? null : "missing_file_id"),
    async mock(args) {
      const fileId = fileIdOf(args);
      const targetPath = argText(args, ["targetPath", "target_path"]);
      if (targetPath) await writeBytesViaHost(targetPath, new TextEncoder().encode("mock google export"));
      return toolOk(targetPath ? `Mock exported ${fileId} to ${targetPath}` : `Mock exported ${fileId}`, { fileId, targetPath });
    },
    async run(args, token) {
      const fileId = fileIdOf(args);
      const targetPath = argText(args, ["targetPath", "target_path"]);
      const bytes = await driveExportBytes(token, fileId, argText(args, ["mimeType", "mime_type"]) || XLSX_TYPE);
      if (targetPath) return toolOk(await writeBytesViaHost(targetPath, bytes), { fileId, targetPath, bytes: bytes.length });
      return toolOk(`Downloaded ${bytes.length} bytes from Drive export`, { fileId, bytes: bytes.length });
    },
  }),
  driveTool("google.drive.move_file", "Move a Drive file.", "external_write", {
    check: (args) => (fileIdOf(args) && argText(args, ["folderId", "folder_id", "parentId"]).trim() ? null : "missing_file_or_folder_id"),
    mock: (args) => {
      const fileId = fileIdOf(args);
      const folderId = argText(args, ["folderId", "folder_id", "parentId"]).trim();
      return toolOk(`Mock moved ${fileId} to ${folderId}`, { fileId, folderId });
    },
    async run(args, token) {
      const id = pathId(fileIdOf(args));
      const folderId = argText(args, ["folderId", "folder_id", "parentId"]).trim();
      const current = await googleFetchJson<DriveFile>(API, `${files()}/${id}?fields=parents`, token);
      const reply = await googleFetchJson(
        API,
        `${files()}/${id}?addParents=${q(folderId)}&removeParents=${q((current.parents ?? []).join(","))}&fields=${q("id,parents,webViewLink")}`,
        token,
        { method: "PATCH" },
      );
      return toolOk(jsonText(reply), reply);
    },
  }),
];
