// Document, folder and web-page actions over a scripted file tree and scripted HTTP answers.
import { afterEach, describe, expect, it } from "vitest";
import { clearDocumentReadCache } from "../tools/documents";
import { installRecordingBridge, type RecordingBridge } from "../tools/testing/bridge";
import { dispatchAction } from "./index";
import { testContext } from "./testing";

const TREE: Record<string, string[] | string> = {
  "/w": ["a.txt", "sub", "pic.bin"],
  "/w/sub": ["b.md"],
  "/w/a.txt": "alpha text",
  "/w/sub/b.md": "# beta",
  "/w/pic.bin": "xx",
};

let bridge: RecordingBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  clearDocumentReadCache();
});

function files(extra: (name: string, args: Record<string, unknown>) => unknown = () => undefined) {
  bridge = installRecordingBridge((name, args) => {
    const own = extra(name, args);
    if (own !== undefined) return own;
    // A tree without links: every path leads to itself.
    if (name === "fs_resolve_paths") return args.paths;
    const path = String(args.path);
    const entry = TREE[path];
    if (name === "dir_list" && Array.isArray(entry)) return entry;
    if (name === "fs_metadata" && entry !== undefined) return JSON.stringify({ path, is_dir: Array.isArray(entry), is_file: !Array.isArray(entry), size: 4, modified_unix: 100 });
    if (name === "file_read" && typeof entry === "string") return entry;
    throw `Failed to read ${path}: No such file or directory (os error 2)`;
  });
  return bridge;
}

describe("document actions", () => {
  it("document.read gives the whole read result and a failure its error", async () => {
    files();
    const ok = await dispatchAction({ action: "document.read", path: "/w/a.txt" }, testContext());
    expect(ok.success).toBe(true);
    expect(JSON.parse(ok.output)).toMatchObject({ ok: true, contentText: "alpha text" });
    expect(ok.details?.documentRead).toMatchObject({ ok: true });
    const missing = await dispatchAction({ action: "doc.read", path: "/w/none.txt" }, testContext());
    expect(missing.success).toBe(false);
    expect(missing.error).toBeTruthy();
  });

  it("document.read_many reads the run's non-folder references and names a failure", async () => {
    files();
    const references = [
      { id: "r1", kind: "file", label: "a", path: "/w/a.txt" },
      { id: "r2", kind: "folder", label: "w", path: "/w" },
      { id: "r3", kind: "file", label: "gone", path: "/w/gone.txt" },
    ];
    const result = await dispatchAction({ action: "document.read_many" }, testContext({ references }));
    expect(result.success).toBe(false);
    expect(result.error).toBe("one_or_more_documents_failed");
    expect((result.details?.documentReads as { ref: { id: string } }[]).map((r) => r.ref.id)).toEqual(["r1", "r3"]);
    expect(result.output.split("\n")[0]).toMatch(/^OK r1 \/w\/a\.txt/);
  });

  it("document.read_many uses listed refs by id or path", async () => {
    files();
    const references = [{ id: "r1", kind: "file", label: "a", path: "/w/a.txt" }];
    const result = await dispatchAction({ action: "document.read_many", refs: ["r1", "/w/sub/b.md"] }, testContext({ references }));
    expect(result.success).toBe(true);
    expect((result.details?.documentReads as { ref: { path: string } }[]).map((r) => r.ref.path)).toEqual(["/w/a.txt", "/w/sub/b.md"]);
  });

  it("folder.scan keeps to the entry limit", async () => {
    files();
    const result = await dispatchAction({ action: "folder.scan", path: "/w", max_entries: 2 }, testContext());
    expect(result.success).toBe(true);
    expect(result.output.split("\n")[0]).toBe("Folder scan OK. entries=2, truncated=true, groups=.txt:1, folder:1");
  });

  it("folder.read_relevant scans, then reads the readable files", async () => {
    files();
    const result = await dispatchAction({ action: "folder.read_relevant", path: "/w" }, testContext({ task: "summarise" }));
    expect(result.success).toBe(true);
    const [scan, reads] = result.output.split("\n\nRead documents:\n");
    expect(scan).toMatch(/^Folder scan OK\. entries=4/);
    expect(reads.split("\n")).toHaveLength(2);
    expect(result.details).toHaveProperty("folderScan");
  });
});

describe("web page actions", () => {
  function site(status: number, body: string) {
    return files((name) => (name === "http_request" ? { status, body } : undefined));
  }

  const page = "<html><head><title>Acme news</title></head><body><p>Acme raised 5 million EUR.</p><p>info@acme.example</p></body></html>";
  const rows: { name: string; action: Record<string, unknown>; verified: boolean; domainOk: boolean; claimOk: boolean }[] = [
    { name: "subdomain and claim", action: { url: "https://www.news.acme.example/a", expectedDomain: "www.acme.example", claim: "RAISED 5 million" }, verified: true, domainOk: true, claimOk: true },
    { name: "other domain", action: { url: "https://acme.example.evil.test/a", expectedDomain: "acme.example" }, verified: false, domainOk: false, claimOk: true },
    { name: "claim missing", action: { url: "https://acme.example/", claim: "10 million" }, verified: false, domainOk: true, claimOk: false },
  ];
  it.each(rows)("web.verify_source: $name", async ({ action, verified, domainOk, claimOk }) => {
    site(200, page);
    const result = await dispatchAction({ action: "web.verify_source", ...action }, testContext());
    expect(result.success).toBe(true);
    expect(JSON.parse(result.output)).toEqual({ url: action.url, verified, domainOk, claimOk, title: "Acme news" });
    expect(result.details).toEqual({ sourceVerification: { verified, domainOk, claimOk } });
  });

  it("a page that cannot be fetched fails the action with the adapter's message", async () => {
    site(404, "");
    expect(await dispatchAction({ action: "web.extract_page", url: "https://acme.example/x" }, testContext())).toEqual({ success: false, output: "", error: "http_404" });
  });

  it("web.extract_contact_info reads the page when no text is given", async () => {
    const b = site(200, page);
    const result = await dispatchAction({ action: "web.extract_contact_info", url: "https://acme.example/" }, testContext());
    expect((result.details?.contactInfo as { emails: string[] }).emails).toEqual(["info@acme.example"]);
    const given = await dispatchAction({ action: "web.extract_contact_info", url: "https://acme.example/", text: "mail sales@acme.example" }, testContext());
    expect((given.details?.contactInfo as { emails: string[] }).emails).toEqual(["sales@acme.example"]);
    expect(b.calls.filter((c) => c.name === "http_request")).toHaveLength(1);
  });
});
