import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { attachDroppedData, attachmentFileName, attachPastedData, mimeTypeForName, referencesFromText, saveBrowserFile } from "../../src/chat/attachments";
import { installSqliteBridge, type SqliteBridge } from "../data/sqlite-bridge";

// The native commands the attachments use, answered on real files in the bridge's data folder.
let bridge: SqliteBridge;
let pathPluginWorks = true;
beforeAll(() => {
  bridge = installSqliteBridge({
    handlers: {
      "plugin:path|resolve_directory": () => {
        if (!pathPluginWorks) throw "path plug-in unavailable";
        return join(bridge.dataDir, "appdata");
      },
      "plugin:path|join": (args) => {
        if (!pathPluginWorks) throw "path plug-in unavailable";
        return join(...(args.paths as string[]));
      },
      file_write_bytes: (args) => {
        const target = String(args.path).replace(/^~(?=\/)/, join(bridge.dataDir, "home"));
        mkdirSync(dirname(target), { recursive: true });
        writeFileSync(target, Buffer.from(args.bytes as number[]));
        return `Wrote binary file ${args.path}`;
      },
      fs_metadata: (args) => {
        const p = String(args.path);
        if (p.includes("missing")) throw `metadata failed: ${p}`;
        return JSON.stringify({ path: p, is_dir: p.endsWith("/Folder"), is_file: !p.endsWith("/Folder") });
      },
    },
  });
});
afterAll(() => bridge.dispose());

function browserFile(name: string, type: string, bytes: number[], path?: string) {
  return { name, type, path, arrayBuffer: async () => new Uint8Array(bytes).buffer };
}

describe("attachmentFileName", () => {
  it.each([
    ["report.pdf", "report.pdf"],
    ['a<b>c:d"e/f\\g|h?i*j.txt', "a-b-c-d-e-f-g-h-i-j.txt"],
    ["tab\there\u0001x", "tab-here-x"],
    ["  many   blanks  ", "many blanks"],
    ["", "attachment"],
    ["   ", "attachment"],
    ["x".repeat(200), "x".repeat(96)],
  ])("%j → %j", (input, output) => {
    expect(attachmentFileName(input)).toBe(output);
  });
});

describe("referencesFromText", () => {
  it("reads file URLs, absolute paths and web addresses, and ignores the rest", () => {
    const refs = referencesFromText(
      ["file:///C:/Data/report.pdf", "https://example.org/a", "relative/path.txt", "word", "/srv/notes.md", "~/x.csv", "\\\\server\\share\\y.docx", "https://example.org/a"].join("\r\n"),
    );
    expect(refs.map((r) => [r.kind, r.path ?? r.url, r.label, r.mimeType])).toEqual([
      ["file", "C:/Data/report.pdf", "report.pdf", "application/pdf"],
      ["url", "https://example.org/a", "example.org/a", undefined],
      ["file", "/srv/notes.md", "notes.md", "text/markdown"],
      ["file", "~/x.csv", "x.csv", "text/csv"],
      ["file", "\\\\server\\share\\y.docx", "y.docx", mimeTypeForName("a.docx")],
    ]);
  });

  it("decodes an escaped file URL", () => {
    expect(referencesFromText("file:///home/anna/My%20File.txt")[0].path).toBe("/home/anna/My File.txt");
  });
});

describe("drop and paste", () => {
  it("saves a nameless pasted image under attachments/draft and attaches it by its new path", async () => {
    const now = 1_700_000_000_123;
    const refs = await attachPastedData({ items: [{ kind: "file", getAsFile: () => browserFile("", "image/png", [137, 80, 78, 71]) }], files: [] }, { now: () => now });
    expect(refs).toHaveLength(1);
    const expected = join(bridge.dataDir, "appdata", "attachments", "draft", `${now}-clipboard-${now}.png`);
    expect(refs[0]).toMatchObject({ kind: "file", label: `clipboard-${now}.png`, mimeType: "image/png", path: expected, source: "user_reference" });
    expect([...readFileSync(expected)]).toEqual([137, 80, 78, 71]);
  });

  it("names a saved file by the rule and the chat's folder, and falls back to a plain join", async () => {
    pathPluginWorks = false;
    try {
      const ref = await saveBrowserFile(browserFile("q: what?.txt", "", [104, 105]), { scopeId: "chat/1", now: () => 5 });
      expect(ref.path).toBe("~/VovedaZezav/attachments/chat-1/5-q- what-.txt");
      expect(ref.label).toBe("q- what-.txt");
      expect(ref.mimeType).toBe("text/plain");
      expect(readFileSync(join(bridge.dataDir, "home", "VovedaZezav/attachments/chat-1/5-q- what-.txt"), "utf8")).toBe("hi");
    } finally {
      pathPluginWorks = true;
    }
  });

  it("never lets the chat folder name climb out of the attachments folder", async () => {
    const ref = await saveBrowserFile(browserFile("a.txt", "text/plain", [1]), { scopeId: "..", now: () => 7 });
    expect(ref.path).toBe(join(bridge.dataDir, "appdata", "attachments", "draft", "7-a.txt"));
  });

  it("fails the whole paste when a file cannot be written", async () => {
    const failing = { writeBytes: async () => Promise.reject("file_write_bytes_failed:x: denied") };
    await expect(attachPastedData({ items: [{ kind: "file", getAsFile: () => browserFile("a.png", "image/png", [1]) }] }, failing)).rejects.toBe("file_write_bytes_failed:x: denied");
  });

  it("attaches dropped paths once each, folders without a MIME type, and text lines after the files", async () => {
    const refs = await attachDroppedData({
      files: [browserFile("report.pdf", "application/pdf", [], "/d/report.pdf"), browserFile("report.pdf", "application/pdf", [], "/d/report.pdf"), browserFile("Folder", "", [], "/d/Folder"), browserFile("missing.png", "", [], "/d/missing.png")],
      getData: (format) => (format === "text/plain" ? "https://example.org\n/d/report.pdf\nnot a path" : ""),
    });
    expect(refs.map((r) => [r.kind, r.path ?? r.url, r.mimeType])).toEqual([
      ["file", "/d/report.pdf", "application/pdf"],
      ["folder", "/d/Folder", undefined],
      ["file", "/d/missing.png", "image/png"],
      ["url", "https://example.org", undefined],
    ]);
  });
});
