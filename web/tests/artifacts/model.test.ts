import { afterEach, describe, expect, it } from "vitest";

import {
  artifactCountLabel,
  bytesToObjectUrl,
  dedupeArtifactCards,
  fileNameFromPath,
  formatCreatedAt,
  formatFileSize,
  loadArtifactFileUrl,
  loadArtifactPreviewUrl,
  normalizeArtifactManifest,
  parseArtifactManifest,
  saveArtifactCopy,
  toBytes,
} from "../../src/artifacts/model";
import { installBridge, manifest, objectUrls, readBlob } from "./fixtures";



afterEach(() => {
  delete window.__VARNOK__;
});

describe("normalizeArtifactManifest", () => {
  it("flattens the first output and preview", () => {
    const card = normalizeArtifactManifest(manifest());
    expect(card).toMatchObject({
      id: "artifact-1:file-1",
      artifactId: "artifact-1",
      fileName: "Report.pdf",
      displayName: "Report",
      mimeType: "application/pdf",
      sizeBytes: 2048,
      pageCount: 3,
      localPath: "C:\\Users\\me\\out\\Report.pdf",
      thumbnailUrl: "/store/preview/thumbnail.png",
      fileId: "file-1",
      previewFileId: "file-2",
      status: "ready",
    });
    expect(card.slideCount).toBeUndefined();
    expect(card.verification.expectedTextPassed).toBe(true);
  });

  it.each([
    ["no output files", { outputFiles: [] }, { id: "artifact-1:artifact", fileName: "artifact", mimeType: "application/octet-stream" }],
    ["an output without id", { outputFiles: [{ path: "/a/b/deck.pptx" }] }, { id: "artifact-1:deck.pptx", fileName: "deck.pptx" }],
    ["an empty title", { title: "" }, { displayName: "Report.pdf" }],
    ["status rendering", { status: "rendering" }, { status: "rendering" }],
    ["an unknown status", { status: "queued" }, { status: "rendering" }],
    ["status blocked", { status: "blocked" }, { status: "blocked" }],
  ])("%s", (_name, extra, expected) => {
    expect(normalizeArtifactManifest(manifest(extra as Parameters<typeof manifest>[0]))).toMatchObject(expected);
  });

  it("leaves expectedTextPassed out when no text was expected", () => {
    const card = normalizeArtifactManifest(manifest({ verification: { exists: true, containsExpectedText: [] } }));
    expect("expectedTextPassed" in card.verification).toBe(false);
  });
});

describe("small helpers", () => {
  it.each([
    [undefined, ""],
    [0, ""],
    [-5, ""],
    [512, "512 B"],
    [2048, "2 KB"],
    [1572864, "1.5 MB"],
  ])("formatFileSize(%s)", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each([
    [{ pageCount: 1, kind: "pdf" }, "1 page"],
    [{ pageCount: 4, kind: "pdf" }, "4 pages"],
    [{ slideCount: 12, pageCount: 3, kind: "pptx" }, "12 slides"],
    [{ slideCount: 1, kind: "pptx" }, "1 slide"],
    [{ kind: "xlsx" }, "XLSX"],
  ])("artifactCountLabel(%o)", (card, text) => {
    expect(artifactCountLabel(card)).toBe(text);
  });

  it.each([
    ["C:\\dir\\file.docx", "file.docx"],
    ["/tmp/x/", "x"],
    ["", "artifact"],
    [undefined, "artifact"],
  ])("fileNameFromPath(%s)", (path, name) => {
    expect(fileNameFromPath(path)).toBe(name);
  });

  it("shows a creation time in seconds as that local time", () => {
    const text = formatCreatedAt("1700000000");
    expect(text).toBe(new Date(Date.UTC(2023, 10, 14, 22, 13, 20)).toLocaleString());
    expect(formatCreatedAt("not a time")).toBe("");
  });

  it("parses only manifests with outputs and a verification", () => {
    expect(parseArtifactManifest(JSON.stringify(manifest()))?.id).toBe("artifact-1");
    expect(parseArtifactManifest("{not json")).toBeUndefined();
    expect(parseArtifactManifest(JSON.stringify({ id: "a", verification: {} }))).toBeUndefined();
    expect(parseArtifactManifest(JSON.stringify({ id: "a", outputFiles: [] }))).toBeUndefined();
    expect(parseArtifactManifest("null")).toBeUndefined();
  });

  it("keeps one card per id, the later one in the earlier place", () => {
    const a = normalizeArtifactManifest(manifest());
    const b = normalizeArtifactManifest(manifest({ id: "artifact-2" }));
    const a2 = normalizeArtifactManifest(manifest({ title: "Report v2" }));
    const out = dedupeArtifactCards([a, b, a2]);
    expect(out.map((c) => c.displayName)).toEqual(["Report v2", "Report"]);
    expect(out.map((c) => c.artifactId)).toEqual(["artifact-1", "artifact-2"]);
  });

  it.each([
    ["a list", [1, 2, 255]],
    ["a typed array", new Uint8Array([1, 2, 255])],
    ["an index-keyed object", { 2: 255, 0: 1, 1: 2 }],
  ])("reads %s of bytes", async (_name, bytes) => {
    expect([...toBytes(bytes)]).toEqual([1, 2, 255]);
    const blob = objectUrls.get(bytesToObjectUrl(bytes, "application/pdf"))!;
    expect(blob.type).toBe("application/pdf");
    expect(await readBlob(blob)).toEqual([1, 2, 255]);
  });
});

describe("command wrappers", () => {
  const card = normalizeArtifactManifest(manifest());

  it("asks for the card's output file and types the URL with its MIME type", async () => {
    const calls = installBridge(() => [37, 80, 68, 70]);
    const url = await loadArtifactFileUrl(card);
    expect(calls).toEqual([{ name: "artifact_get_file_bytes", args: { artifactId: "artifact-1", fileId: "file-1" } }]);
    expect(objectUrls.get(url)?.type).toBe("application/pdf");
    const noFile = normalizeArtifactManifest(manifest({ outputFiles: [] }));
    await loadArtifactFileUrl(noFile);
    expect(calls[1].args.fileId).toBeNull();
  });

  it("gives nothing for a preview that fails to load", async () => {
    installBridge(() => {
      throw "artifact_preview_read_failed:/x: gone";
    });
    await expect(loadArtifactPreviewUrl(card)).resolves.toBeUndefined();
  });

  it("saves a copy only after the dialog gives a path", async () => {
    let chosen: string | null = null;
    const calls = installBridge((name) => (name === "plugin:dialog|save" ? chosen : "/home/me/Report.pdf"));
    await expect(saveArtifactCopy(card)).resolves.toBeUndefined();
    expect(calls.map((c) => c.name)).toEqual(["plugin:dialog|save"]);
    expect(calls[0].args.options).toEqual({ defaultPath: "Report.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] });
    chosen = "/home/me/Report.pdf";
    await expect(saveArtifactCopy(card)).resolves.toBe("/home/me/Report.pdf");
    expect(calls[2]).toEqual({ name: "artifact_save_copy", args: { artifactId: "artifact-1", targetPath: "/home/me/Report.pdf" } });
  });
});
