// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import {
  clearDocumentReadCache,
  formatFolderScan,
  getDefaultDocumentIO,
  parseCsv,
  readDocument,
  readRelevantFolderFiles,
  scanFolder,
  splitIntoSections,
  summarizeReadResults,
  type DocumentIO,
  type FileMetadata,
} from "./documents";
import { hasNativeInvoke, installNativeBridge } from "./testing/bridge";
import type { DocumentReference } from "./types";

const file = (path: string): DocumentReference => ({ id: `ref-${path}`, kind: "file", label: path.split("/").pop() ?? path, path });

/** An IO over an in-memory tree of files; counts reads so tests can see the cache. */
function memoryIO(files: Record<string, string>, extra: Partial<DocumentIO> = {}) {
  const reads: string[] = [];
  const times: Record<string, string> = {};
  const io: DocumentIO = {
    readText: async (p) => {
      reads.push(p);
      if (!(p in files)) throw `Failed to read ${p}: No such file or directory (os error 2)`;
      return files[p];
    },
    readSheet: async () => ({ rows: [["a"]], row_count: 1, sheet: "Sheet1", truncated: false }),
    listDir: async (p) => {
      const prefix = p.replace(/\/+$/, "") + "/";
      const names = new Set<string>();
      for (const f of Object.keys(files)) if (f.startsWith(prefix)) names.add(f.slice(prefix.length).split("/")[0]);
      if (names.size === 0 && !(p in files)) throw `Failed to list ${p}: No such file or directory (os error 2)`;
      return [...names].sort();
    },
    metadata: async (p): Promise<FileMetadata> => {
      if (p in files) return { isFile: true, isDir: false, sizeBytes: files[p].length, modifiedAt: times[p] ?? "2026-01-01T00:00:00.000Z" };
      const isDir = Object.keys(files).some((f) => f.startsWith(p + "/"));
      if (!isDir) throw "metadata failed: No such file or directory (os error 2)";
      return { isDir: true, isFile: false, sizeBytes: 0 };
    },
    ...extra,
  };
  return { io, reads, times };
}

beforeEach(() => clearDocumentReadCache());

describe("sectioning long texts", () => {
  it("cuts a long plain text into overlapping numbered parts and summarises each, four at a time", async () => {
    const text = Array.from({ length: 100_000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");
    const { io } = memoryIO({ "/d/long.txt": text });
    let inFlight = 0;
    let maxInFlight = 0;
    const summarizer = async ({ hint }: { text: string; hint: string }) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await new Promise((r) => setTimeout(r, 2));
      inFlight--;
      return `summary of ${/"(.*)"/.exec(hint)?.[1]}`;
    };
    const result = await readDocument(file("/d/long.txt"), { io, summarizer });
    expect(result.ok).toBe(true);
    const sections = result.sections ?? [];
    expect(sections.length).toBeGreaterThan(1);
    expect(sections[0].label).toBe(`Part 1 (1/${sections.length})`);
    expect(sections[0].range).toEqual([0, 4167]);
    expect(sections[1].range[0]).toBe(4167 - 300);
    expect(sections[sections.length - 1].range[1]).toBe(100_000);
    expect(result.metadata).toMatchObject({ summarized: true, truncated: false, sectionCount: sections.length });
    expect(result.contentText?.startsWith(`[§ Part 1 (1/${sections.length})]\nsummary of Part 1 (1/${sections.length})`)).toBe(true);
    expect(maxInFlight).toBeLessThanOrEqual(4);
    expect(maxInFlight).toBeGreaterThan(1);
  });

  it.each([
    {
      name: "three headings after a long intro",
      text: `${"x".repeat(2500)}\n# One\n${"a".repeat(30_000)}\n## Two\n${"b".repeat(30_000)}\n### Three\n${"c".repeat(30_000)}`,
      labels: ["Intro", "One", "Two", "Three"],
    },
    {
      name: "pages at form feeds, blank pages skipped",
      text: `first page\f  \fthird page`,
      labels: ["Page 1", "Page 3"],
    },
    {
      name: "two headings are not enough",
      text: `# One\n${"a".repeat(3000)}\n# Two\n${"b".repeat(1000)}`,
      labels: ["Part 1 (1/3)", "Part 2 (2/3)", "Part 3 (3/3)"],
    },
  ])("$name", ({ text, labels }) => {
    expect(splitIntoSections(text).map((s) => s.label)).toEqual(labels);
  });

  it("keeps head and tail of a long text that is one page", async () => {
    const text = `${"h".repeat(70_000)}${"t".repeat(10_000)}\f`;
    const { io } = memoryIO({ "/d/one.md": text });
    const result = await readDocument(file("/d/one.md"), { io });
    expect(result.metadata).toMatchObject({ truncated: true, summarized: false });
    expect(result.contentText).toContain("\n\n…[middle omitted — ask for a specific part to see it]…\n\n");
    expect(result.contentText?.length).toBeLessThan(61_000);
    expect(result.contentText?.endsWith("t".repeat(10_000))).toBe(true);
  });

  it("falls back to extractive summaries when the summarizer fails", async () => {
    const text = `# A\n${"alpha ".repeat(200)}\n# B\n${"beta ".repeat(20_000)}\n# C\ngamma`;
    const { io } = memoryIO({ "/d/s.md": text });
    const result = await readDocument(file("/d/s.md"), {
      io,
      summarizer: async () => {
        throw new Error("model down");
      },
    });
    expect(result.ok).toBe(true);
    expect(result.sections?.[1].summary.endsWith("…")).toBe(true);
    expect(result.sections?.[1].summary.length).toBe(601);
    expect(result.sections?.[2].summary).toBe("# C gamma");
  });
});

describe("readDocument by kind", () => {
  it("reads CSV rows and JSON values as structured data", async () => {
    const { io } = memoryIO({ "/d/a.csv": 'name,note\n"Kiss, Anna","said ""hi"""\r\nBob,x', "/d/b.json": '{"k":[1,2]}' });
    const csv = await readDocument(file("/d/a.csv"), { io });
    expect(csv.structured).toEqual({ rows: [["name", "note"], ["Kiss, Anna", 'said "hi"'], ["Bob", "x"]] });
    expect(csv.metadata.rowCount).toBe(3);
    expect(csv.summary).toMatch(/^3 rows \| name,note/);
    const json = await readDocument(file("/d/b.json"), { io });
    expect(json.structured).toEqual({ k: [1, 2] });
  });

  it.each([
    { path: "/d/old.doc", error: "unsupported_legacy_doc: convert .doc to .docx first" },
    { path: "/d/x.xyz", error: "unsupported_format:.xyz" },
    { path: "/d/noext", error: "unsupported_format:none" },
  ])("fails $path with its line", async ({ path, error }) => {
    const { io } = memoryIO({ [path]: "" });
    const result = await readDocument(file(path), { io });
    expect(result).toMatchObject({ ok: false, error, summary: `Read failed: ${error}` });
  });

  it("returns a scanned PDF with its page images and the scanned summary", async () => {
    const { io } = memoryIO({ "/d/scan.pdf": "" }, {
      extractRich: async () => ({ method: "image", text: "", pageCount: 2, images: ["data:image/png;base64,AA==", "data:image/png;base64,AQ=="] }),
    });
    const result = await readDocument(file("/d/scan.pdf"), { io });
    expect(result.ok).toBe(true);
    expect(result.contentText).toBeUndefined();
    expect(result.imageDataUrls).toHaveLength(2);
    expect(result.structured).toEqual({ extraction: "vision", format: "pdf", scanned: true, pageCount: 2 });
    expect(result.summary).toBe("Scanned PDF (2 page(s)) — 2 page image(s) attached for vision analysis.");
  });

  it("never fetches a URL reference", async () => {
    const { io, reads } = memoryIO({});
    const result = await readDocument({ id: "u", kind: "url", label: "example", url: "https://example.test/a.pdf" }, { io });
    expect(result.error).toBe("url_document_read_requires_browser_or_connection");
    expect(reads).toEqual([]);
  });

  it("caches by modification time, and never caches a file whose metadata could not be read", async () => {
    const { io, reads, times } = memoryIO({ "/d/c.txt": "one" });
    await readDocument(file("/d/c.txt"), { io });
    await readDocument(file("/d/c.txt"), { io });
    expect(reads).toHaveLength(1);
    times["/d/c.txt"] = "2026-02-02T00:00:00.000Z";
    await readDocument(file("/d/c.txt"), { io });
    expect(reads).toHaveLength(2);

    const blind: DocumentIO = { ...io, metadata: async () => { throw "metadata failed"; } };
    await readDocument(file("/d/c.txt"), { io: blind });
    await readDocument(file("/d/c.txt"), { io: blind });
    expect(reads).toHaveLength(4);
  });

  it("turns a read error into a failed result that is not cached", async () => {
    const { io, reads } = memoryIO({ "/d/gone.txt": "x" });
    const broken: DocumentIO = { ...io, readText: async (p) => { reads.push(p); throw `Failed to read ${p}: denied`; } };
    const result = await readDocument(file("/d/gone.txt"), { io: broken });
    expect(result).toMatchObject({ ok: false, metadata: {}, error: "Failed to read /d/gone.txt: denied" });
    await readDocument(file("/d/gone.txt"), { io: broken });
    expect(reads).toHaveLength(2);
    expect(summarizeReadResults([result])).toBe("FAILED ref-/d/gone.txt /d/gone.txt: Failed to read /d/gone.txt: denied");
  });
});

describe("folder scan", () => {
  it("skips build and package folders, stops at 500 entries and lists four levels down", async () => {
    const files: Record<string, string> = {
      "/p/node_modules/x.js": "", "/p/.git/HEAD": "", "/p/target/a": "", "/p/dist/b": "", "/p/build/c": "",
      "/p/a/b/c/d/e/deep.txt": "", "/p/a/b/c/d/level4.md": "",
    };
    for (let i = 0; i < 600; i++) files[`/p/zz/f${String(i).padStart(3, "0")}.csv`] = "";
    const { io } = memoryIO(files);
    const result = await scanFolder({ id: "f", kind: "folder", label: "p", path: "/p/" }, { io });
    const paths = result.entries.map((e) => e.path);
    expect(result.ok).toBe(true);
    expect(result.metadata).toEqual({ totalEntries: 500, truncated: true, maxEntries: 500 });
    expect(paths).toContain("/p/node_modules");
    expect(paths.some((p) => p.startsWith("/p/node_modules/") || p.startsWith("/p/.git/"))).toBe(false);
    expect(paths).toContain("/p/a/b/c/d/level4.md");
    expect(paths).toContain("/p/a/b/c/d/e");
    expect(paths).not.toContain("/p/a/b/c/d/e/deep.txt");
    expect(formatFolderScan(result).split("\n")[0]).toMatch(/^Folder scan OK\. entries=500, truncated=true, groups=folder:\d+, .*\.csv:\d+/);
  });

  it("joins Windows folder paths with a backslash and reports a folder that cannot be listed", async () => {
    const listed: string[] = [];
    const io: DocumentIO = {
      readText: async () => "",
      readSheet: async () => ({}),
      listDir: async (p) => {
        listed.push(p);
        if (p.endsWith("locked")) throw "Failed to list locked: Access is denied.";
        return ["a.txt", "locked"];
      },
      metadata: async (p) => (p.endsWith("locked") ? { isDir: true } : { isFile: true }),
    };
    const result = await scanFolder({ id: "w", kind: "folder", label: "Docs", path: "C:\\Users\\me\\Docs\\" }, { io });
    expect(listed).toEqual(["C:\\Users\\me\\Docs\\", "C:\\Users\\me\\Docs\\locked"]);
    expect(result.ok).toBe(false);
    expect(result.entries.map((e) => e.path)).toEqual(["C:\\Users\\me\\Docs\\a.txt", "C:\\Users\\me\\Docs\\locked"]);
    expect(formatFolderScan(result)).toBe("Folder scan failed: Failed to list locked: Access is denied.");
  });

  it("bounds the limits the model asks for", async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 2_100; i++) files[`/p/f${String(i).padStart(4, "0")}.txt`] = "";
    const { io } = memoryIO(files);
    const scan = (limits: Record<string, number>) => scanFolder({ id: "f", kind: "folder", label: "p", path: "/p" }, { io, limits });
    expect((await scan({ maxFolderEntries: 1e9 })).metadata).toEqual({ totalEntries: 2_000, truncated: true, maxEntries: 2_000 });
    expect((await scan({ maxFolderEntries: -1 })).metadata.maxEntries).toBe(500);
    expect((await scan({ maxFolderEntries: Number.NaN })).metadata.maxEntries).toBe(500);
  });

  it("a relevant-files read passes over credential places unless it was asked to read one", async () => {
    const { io } = memoryIO({
      "/h/notes.md": "n",
      "/h/.ssh/id_rsa": "k",
      "/h/.aws/credentials": "c",
      "/h/.docker/config.json": "d",
      "/h/proj/.env": "e",
      "/h/proj/readme.txt": "r",
    });
    const read = async (path: string) => (await readRelevantFolderFiles({ id: "h", kind: "folder", label: "h", path }, "credentials config", { io })).documents.map((d) => d.ref.path);
    expect(await read("/h")).toEqual(["/h/notes.md", "/h/proj/readme.txt"]);
    expect(await read("/h/.aws")).toEqual(["/h/.aws/credentials"]);
  });

  it("fails without a path", async () => {
    const { io } = memoryIO({});
    expect((await scanFolder({ id: "n", kind: "folder", label: "none" }, { io })).error).toBe("missing_folder_path");
  });
});

describe("parseCsv", () => {
  it.each([
    ["a,b\nc", [["a", "b"], ["c"]]],
    ['"x\ny",z', [["x\ny", "z"]]],
    ["a,\r\n", [["a", ""]]],
    ["", []],
  ])("%j", (text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });
});

describe.skipIf(!hasNativeInvoke())("with the real native commands", () => {
  let dir: string;
  let uninstall: () => void;
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "varnok-reader-"));
    mkdirSync(join(dir, "sub"));
    writeFileSync(join(dir, "notes.md"), "# Notes\nAlmafa körte");
    writeFileSync(join(dir, "sub", "data.csv"), "a,b\n1,2\n");
    writeFileSync(join(dir, "sub", "image.bin"), "xx");
    utimesSync(join(dir, "notes.md"), new Date("2026-03-01T10:00:00Z"), new Date("2026-03-01T10:00:00Z"));
    uninstall = installNativeBridge({ HOME: dir, XDG_DATA_HOME: dir });
  });
  afterAll(() => {
    uninstall?.();
    rmSync(dir, { recursive: true, force: true });
  });

  it("reads a file and scans a POSIX folder through the native commands", async () => {
    const io = getDefaultDocumentIO();
    const note = await readDocument(file(join(dir, "notes.md")), { io });
    expect(note).toMatchObject({ ok: true, contentText: "# Notes\nAlmafa körte" });
    expect(note.metadata.modifiedAt).toBe("2026-03-01T10:00:00.000Z");
    const { scan, documents } = await readRelevantFolderFiles({ id: "d", kind: "folder", label: "d", path: dir }, "image", { io });
    expect(scan.ok).toBe(true);
    expect(scan.entries.map((e) => e.path).sort()).toEqual(
      [join(dir, "notes.md"), join(dir, "sub"), join(dir, "sub", "data.csv"), join(dir, "sub", "image.bin")].sort(),
    );
    expect(documents.map((d) => [d.ref.label, d.ok, d.error])).toEqual([
      ["notes.md", true, undefined],
      ["data.csv", true, undefined],
      ["image.bin", false, "unsupported_format:.bin"],
    ]);
    const missing = await readDocument(file(join(dir, "nope.txt")), { io });
    expect(missing.ok).toBe(false);
    expect(missing.error).toContain("nope.txt");
  });

  it("a relevant-files read judges each file by where its link leads", async () => {
    const home = mkdtempSync(join(tmpdir(), "varnok-links-"));
    try {
      for (const folder of [".aws", ".ssh", "repo/docs", "shared"]) mkdirSync(join(home, folder), { recursive: true });
      writeFileSync(join(home, ".aws/credentials"), "[default]\naws_secret_access_key = AWS-SECRET\n");
      writeFileSync(join(home, ".aws/config"), "[default]\nregion = AWS-CONFIG\n");
      writeFileSync(join(home, ".ssh/id_rsa"), "SSH-PRIVATE-KEY\n");
      writeFileSync(join(home, "shared/plan.md"), "PLAIN-PLAN\n");
      writeFileSync(join(home, "repo/readme.md"), "PLAIN-README\n");
      symlinkSync(join(home, ".aws/credentials"), join(home, "repo/notes.txt"));
      symlinkSync("../.ssh/id_rsa", join(home, "repo/deploy.md"));
      // A linked folder: its files are judged by where they are, not by their names in the repository.
      symlinkSync(join(home, ".aws"), join(home, "repo/docs/settings"));
      symlinkSync("../shared/plan.md", join(home, "repo/plan.md"));
      const read = async (path: string) => {
        const { documents } = await readRelevantFolderFiles({ id: "r", kind: "folder", label: "r", path }, "notes deploy credentials config settings", { io: getDefaultDocumentIO() });
        return documents.map((d) => [d.ref.label, d.contentText?.trim() ?? d.error]).sort();
      };
      expect(await read(join(home, "repo"))).toEqual([
        ["plan.md", "PLAIN-PLAN"],
        ["readme.md", "PLAIN-README"],
      ]);
      // A credential folder the user let it read gives its own files, never a link out to another one.
      symlinkSync(join(home, ".ssh/id_rsa"), join(home, ".aws/key.txt"));
      expect((await read(join(home, ".aws"))).map(([label]) => label)).toEqual(["config", "credentials"]);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
