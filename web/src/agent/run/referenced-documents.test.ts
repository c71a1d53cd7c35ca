// @vitest-environment node
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { clearDocumentReadCache, type DocumentIO, type FileMetadata } from "../tools/documents";
import { hasNativeInvoke, installNativeBridge, installRecordingBridge, type RecordingBridge } from "../tools/testing/bridge";
import type { DocumentReference } from "../tools/types";
import { GOOGLE_NOT_CONNECTED, readGoogleDriveReference, searchDriveFiles, setGoogleApiBases } from "../../tools/google/drive-readers";
import { formatReferencedDocumentsMessage, readReferencedDocuments } from "./referenced-documents";
import { resetRunServices, setRunServices } from "./services";

// ---- a stand-in for the Google REST APIs -----------------------------------------------------------------

type Route = { status?: number; json?: unknown; bytes?: Buffer; type?: string };
let routes: Record<string, Route> = {};
let requests: { path: string; raw: string; auth?: string }[] = [];
let server: Server;
let base = "";

beforeAll(async () => {
  server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    requests.push({ path: decodeURIComponent(url.pathname) + decodeURIComponent(url.search), raw: req.url ?? "", auth: req.headers.authorization });
    const key = Object.keys(routes).find((k) => decodeURIComponent(url.pathname + url.search).startsWith(k));
    const route = key ? routes[key] : { status: 404, json: { error: "nope" } };
    res.statusCode = route.status ?? 200;
    // A fresh connection per request: a kept-alive socket closed under load would fail the next fetch.
    res.setHeader("Connection", "close");
    if (route.bytes) {
      res.setHeader("Content-Type", route.type ?? "application/octet-stream");
      res.end(route.bytes);
    } else {
      res.setHeader("Content-Type", "application/json");
      res.end(JSON.stringify(route.json ?? {}));
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

// ---- real files for downloads, through a bridge that runs the file commands with node ---------------------

let tmp: string;
let bridge: RecordingBridge;
const diskIO: DocumentIO = {
  readText: async (p) => readFileSync(p, "utf8"),
  readSheet: async () => ({ rows: [] }),
  listDir: async (p) => readdirSync(p),
  metadata: async (p): Promise<FileMetadata> => ({ isFile: true, sizeBytes: readFileSync(p).length, modifiedAt: "2026-01-01T00:00:00.000Z" }),
};

function connected(token: string | undefined) {
  setRunServices({
    connections: {
      listConnectorHubEntries: () => [],
      getMcpServer: async () => null,
      listMcpTools: async () => [],
      resolveConnectionCredentials: async () => (token ? { ok: true, secrets: { GOOGLE_WORKSPACE_ACCESS_TOKEN: token } } : { ok: false, message: "" }),
    },
  });
}

beforeEach(() => {
  clearDocumentReadCache();
  resetRunServices();
  setGoogleApiBases({ drive: base, sheets: base, docs: base, slides: base });
  routes = {};
  requests = [];
  tmp = mkdtempSync(join(tmpdir(), "drive-read-"));
  bridge = installRecordingBridge((name, args) => {
    const p = String(args.path);
    if (name === "fs_mkdir") {
      mkdirSync(p, { recursive: args.recursive !== false });
      return `Created ${p}`;
    }
    if (name === "file_write_bytes") {
      writeFileSync(p, Buffer.from(args.bytes as number[]));
      return "ok";
    }
    if (name === "fs_delete") {
      rmSync(p, { recursive: args.recursive === true });
      return "ok";
    }
    throw `unexpected command ${name}`;
  });
});
afterEach(() => {
  bridge.uninstall();
  rmSync(tmp, { recursive: true, force: true });
  setGoogleApiBases();
  resetRunServices();
});

const meta = (id: string, name: string, mimeType: string) => ({ json: { id, name, mimeType, webViewLink: `https://drive.test/${id}`, modifiedTime: "2026-02-01T00:00:00Z", owners: [{ emailAddress: "o@x.test" }] } });

// ---- local documents --------------------------------------------------------------------------------------

function memoryIO(files: Record<string, string>, extra: Partial<DocumentIO> = {}): DocumentIO {
  return {
    readText: async (p) => {
      if (!(p in files)) throw `Failed to read ${p}: No such file or directory (os error 2)`;
      return files[p];
    },
    readSheet: async () => ({ rows: [] }),
    listDir: async () => [],
    metadata: async (p) => (p in files ? { isFile: true, sizeBytes: files[p].length, modifiedAt: "t" } : {}),
    ...extra,
  };
}

const local = (path: string): DocumentReference => ({ id: `ref-${path}`, kind: "file", label: path.split("/").pop() ?? path, path, source: "user_reference" });

describe("local references", () => {
  it("seven documents of 8,000 characters: six whole, the seventh omitted by the budget", async () => {
    const files: Record<string, string> = {};
    for (let i = 1; i <= 7; i++) files[`/d/doc${i}.txt`] = String(i).repeat(8_000);
    const result = await readReferencedDocuments(Object.keys(files).map(local), "summarize", { io: memoryIO(files) });
    expect(result.textBlocks.slice(0, 6)).toEqual([1, 2, 3, 4, 5, 6].map((i) => `### doc${i}.txt (/d/doc${i}.txt)\n${String(i).repeat(8_000)}`));
    expect(result.textBlocks[6]).toBe("### doc7.txt (/d/doc7.txt)\n[omitted — injection budget reached; read with document.read if needed]");
    expect(result.filesRead).toHaveLength(7);
  });

  it("cuts a long document at 8,000 characters and marks it; a failed read becomes a block", async () => {
    const io = memoryIO({ "/d/long.txt": "a".repeat(9_000) });
    const result = await readReferencedDocuments([local("/d/long.txt"), local("/d/missing.txt")], "", { io });
    expect(result.textBlocks[0]).toBe(`### long.txt (/d/long.txt)\n${"a".repeat(8_000)}\n[…truncated]`);
    expect(result.textBlocks[1]).toBe("### missing.txt (/d/missing.txt)\nCould not read: Failed to read /d/missing.txt: No such file or directory (os error 2)");
    expect(result.perRef.map((r) => r.ok)).toEqual([true, false]);
    expect(result.filesRead).toEqual(["/d/long.txt"]);
  });

  it("a scanned PDF with twelve page images gives eight image blocks", async () => {
    const images = Array.from({ length: 12 }, (_, i) => `data:image/jpeg;base64,${i}`);
    const io = memoryIO({ "/d/scan.pdf": "" }, { extractRich: async () => ({ method: "image", text: "", pageCount: 12, images }) });
    const result = await readReferencedDocuments([local("/d/scan.pdf")], "", { io });
    expect(result.imageBlocks).toEqual(images.slice(0, 8).map((url) => ({ type: "image_url", image_url: { url } })));
    expect(result.textBlocks).toEqual(["### Scanned document: scan.pdf (/d/scan.pdf)\n12 page image(s) attached below — read them visually and extract the data."]);
    const message = formatReferencedDocumentsMessage(result);
    expect(Array.isArray(message)).toBe(true);
    const parts = message as { type: string; text?: string }[];
    expect(parts[0]).toEqual({ type: "text", text: `Attached references — analyze these before acting. Do not invent their contents.\n\n${result.textBlocks[0]}` });
    expect(parts).toHaveLength(9);
  });

  it("nothing read gives no message", () => {
    expect(formatReferencedDocumentsMessage({ textBlocks: [], imageBlocks: [], perRef: [], filesRead: [] })).toBeUndefined();
  });
});

// ---- Drive ------------------------------------------------------------------------------------------------

describe("Drive references", () => {
  it("without a user id each Drive item says so; without a token the whole read fails", async () => {
    const ref: DocumentReference = { id: "drive-F", kind: "google_drive_folder", label: "Team" };
    const anonymous = await readReferencedDocuments([ref], "", {});
    expect(anonymous.perRef[0]).toMatchObject({ kind: "folder", ok: false, error: "missing_user_id_for_google_drive_reference" });
    expect(anonymous.textBlocks).toEqual(["### Team\nGoogle Drive referencia feloldasahoz bejelentkezett felhasznalo szukseges."]);
    await expect(readReferencedDocuments([ref], "", { userId: "u1" })).rejects.toThrow(GOOGLE_NOT_CONNECTED);
    expect(requests).toEqual([]);
  });

  it("resolves an id given only as drive-<id> and reads a Doc with its headings", async () => {
    connected("tok-1");
    routes["/drive/v3/files/DOC1?fields="] = meta("DOC1", "Plan", "application/vnd.google-apps.document");
    routes["/v1/documents/DOC1"] = {
      json: {
        body: {
          content: [
            { paragraph: { elements: [{ textRun: { content: "Goals\n" } }], paragraphStyle: { namedStyleType: "HEADING_1" } } },
            { paragraph: { elements: [{ textRun: { content: "   \n" } }] } },
            { paragraph: { elements: [{ textRun: { content: "Ship " } }, { textRun: { content: "it\n" } }] } },
            { table: {} },
            { paragraph: { elements: [{ textRun: { content: "Risks" } }], paragraphStyle: { namedStyleType: "HEADING_3" } } },
          ],
        },
      },
    };
    const result = await readReferencedDocuments([{ id: "drive-DOC1", kind: "google_doc", label: "" }], "", { userId: "u1" });
    expect(result.textBlocks).toEqual(["### Google Docs: Plan\n# Goals\nShip it\n### Risks"]);
    expect(result.perRef[0]).toMatchObject({ ok: true, output: "OK Plan: Google Doc read via Docs API", kind: "file" });
    expect(result.perRef[0].ref).toMatchObject({ id: "drive-DOC1", driveFileId: "DOC1", owner: "o@x.test", resolvedContentSummary: "# Goals\nShip it\n### Risks" });
    expect(requests.every((r) => r.auth === "Bearer tok-1")).toBe(true);
  });

  it("reads the first four sheets of a spreadsheet", async () => {
    connected("tok");
    routes["/drive/v3/files/S1?fields="] = meta("S1", "Budget", "application/vnd.google-apps.spreadsheet");
    routes["/v4/spreadsheets/S1?includeGridData=false"] = {
      json: { sheets: Array.from({ length: 6 }, (_, i) => ({ properties: { title: `T${i + 1}`, gridProperties: { rowCount: 10 * (i + 1), columnCount: 3 } } })) },
    };
    routes["/v4/spreadsheets/S1/values/"] = { json: { values: [["a", "b"]] } };
    const read = await readGoogleDriveReference({ id: "r", kind: "google_sheet", label: "Budget", driveFileId: "S1" }, "u1");
    expect(read.textBlock?.split("\n\n")).toEqual([
      '### Google Sheet: Budget\n#### T1\nrows: 10, columns: 3, shown: first 50 rows / A-Z\n[["a","b"]]',
      '#### T2\nrows: 20, columns: 3, shown: first 50 rows / A-Z\n[["a","b"]]',
      '#### T3\nrows: 30, columns: 3, shown: first 50 rows / A-Z\n[["a","b"]]',
      '#### T4\nrows: 40, columns: 3, shown: first 50 rows / A-Z\n[["a","b"]]',
    ]);
    expect(requests.filter((r) => r.path.includes("/values/")).map((r) => r.path)).toEqual(["T1!A1:Z50", "T2!A1:Z50", "T3!A1:Z50", "T4!A1:Z50"].map((range) => `/v4/spreadsheets/S1/values/${range}`));
  });

  it("reads slides and lists a folder", async () => {
    connected("tok");
    routes["/drive/v3/files/P1?fields="] = meta("P1", "Deck", "application/vnd.google-apps.presentation");
    routes["/v1/presentations/P1"] = {
      json: { slides: [{ pageElements: [{ shape: { text: { textElements: [{ textRun: { content: " Hello " } }, { textRun: { content: "world\n" } }] } } }] }, { pageElements: [] }] },
    };
    routes["/drive/v3/files/F1?fields="] = meta("F1", "Team", "application/vnd.google-apps.folder");
    routes["/drive/v3/files?q="] = { json: { files: [{ id: "a", name: "notes", mimeType: "text/plain", modifiedTime: "2026-01-02" }, { id: "b", name: "x", mimeType: "image/png" }] } };
    const slides = await readGoogleDriveReference({ id: "drive-P1", kind: "google_slide", label: "Deck" }, "u1");
    expect(slides.textBlock).toBe("### Google Slides: Deck\nSlide 1: Hello world\nSlide 2: [no text]");
    const folder = await readGoogleDriveReference({ id: "drive-F1", kind: "google_drive_folder", label: "Team" }, "u1");
    expect(folder).toMatchObject({ ok: true, output: "OK Team: listed 2 Drive folder item(s)", textBlock: "### Google Drive folder: Team\n- notes (text/plain), modified 2026-01-02\n- x (image/png)" });
    expect(requests.at(-1)?.path).toContain("q='F1' in parents and trashed=false&pageSize=50&orderBy=modifiedTime desc");
  });

  it("downloads another file into a private folder, reads it and removes the folder", async () => {
    connected("tok");
    routes["/drive/v3/files/T1?fields="] = meta("T1", "notes.txt", "text/plain");
    routes["/drive/v3/files/T1?alt=media"] = { bytes: Buffer.from("hello from drive"), type: "text/plain" };
    const root = join(tmp, "app-data", "tmp");
    const read = await readGoogleDriveReference({ id: "drive-T1", kind: "google_drive_file", label: "notes.txt" }, "u1", { io: diskIO, tempRoot: async () => root });
    expect(read).toMatchObject({ ok: true, textBlock: "### Google Drive file: notes.txt\nhello from drive" });
    const written = bridge.calls.find((c) => c.name === "file_write_bytes")?.args.path as string;
    expect(written).toMatch(new RegExp(`^${root}/drive-\\d+-[0-9a-z]{12}/drive-T1-\\d+\\.txt$`));
    expect(readdirSync(root)).toEqual([]);
    expect(existsSync(written)).toBe(false);
  });

  it("turns a Drive image into an image block and refuses an oversized download before writing", async () => {
    connected("tok");
    routes["/drive/v3/files/I1?fields="] = meta("I1", "photo", "image/png");
    routes["/drive/v3/files/I1?alt=media"] = { bytes: Buffer.from([1, 2, 3]), type: "image/png" };
    routes["/drive/v3/files/BIG?fields="] = meta("BIG", "huge.zip", "application/zip");
    routes["/drive/v3/files/BIG?alt=media"] = { bytes: Buffer.alloc(25_165_825) };
    const result = await readReferencedDocuments(
      [{ id: "drive-I1", kind: "google_drive_file", label: "photo" }, { id: "drive-BIG", kind: "google_drive_file", label: "huge.zip" }],
      "",
      { userId: "u1" },
    );
    expect(result.imageBlocks).toEqual([{ type: "image_url", image_url: { url: "data:image/png;base64,AQID" } }]);
    expect(result.perRef[1]).toMatchObject({ ok: false, error: "A Drive fajl tul nagy az azonnali feldolgozashoz (25165825 byte). Toltsd le vagy valassz kisebb fajlt." });
    expect(bridge.calls.some((c) => c.name === "file_write_bytes")).toBe(false);
  });

  it("a Google error fails only that item, with the Hungarian guidance", async () => {
    connected("tok");
    routes["/drive/v3/files/GONE?fields="] = { status: 404, json: { error: { code: 404 } } };
    const io = memoryIO({ "/d/a.txt": "local text" });
    const result = await readReferencedDocuments([{ id: "drive-GONE", kind: "google_doc", label: "Gone" }, local("/d/a.txt")], "", { userId: "u1", io });
    expect(result.perRef[0].ok).toBe(false);
    expect(result.perRef[0]).toMatchObject({ ok: false, error: expect.stringContaining("(404)") });
    expect(result.textBlocks).toEqual(["### a.txt (/d/a.txt)\nlocal text"]);
  });

  it.each([
    ["a bare dot", { driveFileId: "." }, '"."'],
    ["two dots", { driveFileId: ".." }, '".."'],
    ["a dot-dot id after the prefix", { id: "drive-.." }, '".."'],
    ["nothing after the prefix", { id: "drive-" }, '""'],
  ])("refuses %s as a Drive id before any request", async (_name, ids, shown) => {
    connected("tok");
    const read = await readGoogleDriveReference({ id: "", kind: "google_doc", label: "X", ...ids }, "u1");
    expect(read).toMatchObject({ ok: false, error: `invalid_id: ${shown} cannot be used as an id` });
    expect(requests).toEqual([]);
  });

  it.each([
    ["a Doc", "application/vnd.google-apps.document", "/v1/documents/"],
    ["a Sheet", "application/vnd.google-apps.spreadsheet", "/v4/spreadsheets/"],
    ["a deck", "application/vnd.google-apps.presentation", "/v1/presentations/"],
    ["a file", "text/plain", "/drive/v3/files/"],
  ])("puts the id of %s into every path as one encoded segment", async (_name, mimeType, path) => {
    connected("tok");
    const id = "x/../y?z";
    routes[`/drive/v3/files/${id}?fields=`] = meta(id, "odd", mimeType);
    routes[`/drive/v3/files/${id}?alt=media`] = { bytes: Buffer.from("text"), type: "text/plain" };
    await readGoogleDriveReference({ id: "r", kind: "google_drive_file", label: "odd.txt", driveFileId: id }, "u1", { io: diskIO, tempRoot: async () => tmp });
    const segment = encodeURIComponent(id);
    expect(requests[0].raw).toBe(`/drive/v3/files/${segment}?fields=${encodeURIComponent("id,name,mimeType,webViewLink,modifiedTime,size,owners(displayName,emailAddress)")}`);
    expect(requests.slice(1).map((r) => r.raw.startsWith(`${path}${segment}`))).toEqual(requests.slice(1).map(() => true));
    expect(requests.length).toBeGreaterThan(1);
  });

  it("escapes a single quote in a search text", async () => {
    connected("tok");
    routes["/drive/v3/files?q="] = { json: { files: [{ id: "z", name: "O'Brien", mimeType: "application/vnd.google-apps.document", webViewLink: "https://d/z" }] } };
    const refs = await searchDriveFiles("u1", " O'Brien ", "docs");
    expect(requests[0].path).toContain("q=trashed=false and (name contains 'O\\'Brien' or fullText contains 'O\\'Brien') and mimeType='application/vnd.google-apps.document'&pageSize=30");
    expect(refs).toEqual([{ id: "drive-z", kind: "google_doc", label: "O'Brien", driveFileId: "z", url: "https://d/z", webViewLink: "https://d/z", mimeType: "application/vnd.google-apps.document", source: "connection" }]);
  });
});

describe.skipIf(!hasNativeInvoke())("Drive download through the real file commands", () => {
  it("writes, reads and removes the download with the native commands", async () => {
    bridge.uninstall();
    const uninstall = installNativeBridge({ HOME: tmp });
    try {
      connected("tok");
      routes["/drive/v3/files/C1?fields="] = meta("C1", "list", "text/csv");
      routes["/drive/v3/files/C1?alt=media"] = { bytes: Buffer.from("Name,City\nAnna,Pécs\n"), type: "text/csv" };
      const root = join(tmp, "app-data", "tmp");
      const read = await readGoogleDriveReference({ id: "drive-C1", kind: "google_drive_file", label: "list" }, "u1", { tempRoot: async () => root });
      expect(read.ok).toBe(true);
      expect(read.textBlock).toBe("### Google Drive file: list\nName,City\nAnna,Pécs\n");
      expect(read.documentRead?.structured).toEqual({ rows: [["Name", "City"], ["Anna", "Pécs"]] });
      expect(readdirSync(root)).toEqual([]);
    } finally {
      uninstall();
    }
  });
});
