// Google Drive API v3 (/drive/v3): the file list.
import { segmentsAfter, type StandinReply, type StandinRequest } from "./http.js";

export interface DriveFile {
  id: string;
  name: string;
  mimeType: string;
}

export interface DriveState {
  files: Map<string, DriveFile>;
}

export const newDriveState = (): DriveState => ({ files: new Map() });

export function handleDrive(req: StandinRequest, state: DriveState): StandinReply | null {
  const seg = segmentsAfter(req.path, "/drive/v3");
  if (!seg) return null;
  if (req.method === "GET" && seg.length === 1 && seg[0] === "files") {
    const size = Number(req.query.get("pageSize") ?? 100) || 100;
    const files = [...state.files.values()].slice(0, size).map((f) => ({ kind: "drive#file", ...f }));
    return { status: 200, body: { kind: "drive#fileList", incompleteSearch: false, files } };
  }
  return null;
}
