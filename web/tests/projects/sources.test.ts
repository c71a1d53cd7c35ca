// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  checkSourceFile,
  checkSourceText,
  chunkHeading,
  chunkSourceText,
  detectSecrets,
  DOCUMENT_EXTRACTION_LATER,
  hashSourceContent,
  looksBinary,
  normalizeSourceText,
  prepareProjectSource,
  ProjectContextMessages as M,
  readSourceFile,
  summarizeSourceText,
  type ProjectSource,
} from "../../src/projects/sources";

const noBreaks = (n: number) => "x".repeat(n);
const withLfAt = (pos: number, total: number) => noBreaks(pos) + "\n" + noBreaks(total - pos - 1);

describe("chunker", () => {
  const cases: { name: string; text: string; starts?: number[]; lengths: number[] }[] = [
    { name: "1,800 characters make one chunk", text: noBreaks(1800), lengths: [1800] },
    { name: "1,801 without breaks: hard cut, second chunk starts at 1,600", text: noBreaks(1801), lengths: [1800, 201] },
    { name: "only LF at 990 is not taken", text: withLfAt(990, 2500), lengths: [1800] },
    { name: "only LF at 991 ends the chunk there", text: withLfAt(991, 2500), lengths: [991] },
    { name: "a space after 990 is a break", text: noBreaks(1200) + " " + noBreaks(1000), lengths: [1200] },
    { name: "empty after trimming", text: "  \n\t ", lengths: [] },
  ];
  it.each(cases)("$name", ({ text, lengths }) => {
    const chunks = chunkSourceText("p", "s", text, "2025-01-01T00:00:00.000Z");
    expect(chunks.slice(0, lengths.length).map((c) => c.content.length)).toEqual(lengths);
    chunks.forEach((c, i) => expect(c.chunkIndex).toBe(i));
  });

  it("the second chunk of 1,801 characters starts at position 1,600", () => {
    const text = Array.from({ length: 1801 }, (_, i) => String.fromCharCode(65 + (i % 26))).join("");
    const [, second] = chunkSourceText("p", "s", text);
    expect(second.content).toBe(text.slice(1600));
  });

  it("neighbouring chunks overlap by 200 characters after a line break", () => {
    const text = noBreaks(1500) + "\n" + noBreaks(1500);
    const [first, second] = chunkSourceText("p", "s", text);
    expect(first.content).toBe(noBreaks(1500));
    expect(text.indexOf(second.content)).toBe(1300);
    expect(second).toMatchObject({ heading: second.content.slice(0, 87) + "...", tokenEstimate: Math.ceil(second.content.length / 4), metadataJson: {} });
  });
});

describe("chunk heading", () => {
  it.each([
    ["\n\n## Pricing plan \nbody", "Pricing plan"],
    ["#Tight\nx", "Tight"],
    ["x".repeat(100), "x".repeat(87) + "..."],
    ["y".repeat(90), "y".repeat(90)],
    [" \n \n", null],
  ])("%j → %j", (text, heading) => expect(chunkHeading(text)).toBe(heading));
});

describe("binary and text checks", () => {
  const withControls = (n: number) => "\u0001".repeat(n) + "a".repeat(1000 - n);
  it.each([
    ["NUL in the first 4,096", "abc\u0000def", true],
    ["NUL after 4,096", "a".repeat(5000) + "\u0000", false],
    ["81 of 1,000 control characters", withControls(81), true],
    ["80 of 1,000 control characters", withControls(80), false],
    ["tabs, LF and CR do not count", "\t\n\r".repeat(300), false],
    ["empty", "", false],
  ])("%s", (_n, text, binary) => expect(looksBinary(text)).toBe(binary));

  it("refuses binary text with the binary message and keeps secret labels of an accepted one", () => {
    expect(checkSourceText("head\u0000tail")).toEqual({ ok: false, message: M.binary });
    expect(checkSourceText("x".repeat(250_001))).toEqual({ ok: false, message: M.fileTooLarge });
    expect(checkSourceText("  PassWord   = hunter2 \n")).toEqual({ ok: true, secrets: ["Password assignment"] });
  });

  it("normalises BOM, line ends, NUL and surrounding white space", () => {
    expect(normalizeSourceText("\uFEFF  a\r\nb\rc\u0000d  \n")).toBe("a\nb\ncd");
  });
});

describe("secret detector", () => {
  it.each([
    ["sk-" + "a".repeat(12), ["OpenAI-style key"]],
    ["sk-" + "a".repeat(11), []],
    ["token xoxb-1234567890", ["Slack token"]],
    ["ghp_" + "A".repeat(20), ["GitHub token"]],
    ["AIza" + "b".repeat(16), ["Google API key"]],
    ["-----BEGIN PRIVATE KEY-----", ["Private key"]],
    ["-----BEGIN RSA PRIVATE KEY-----", []],
    ["API_KEY=1\naccess_token =2\npassword= 3 sk-" + "z".repeat(20), ["OpenAI-style key", "Password assignment", "API key assignment", "Access token assignment"]],
    ["mypassword=1", []],
  ])("%j", (text, labels) => expect(detectSecrets(text)).toEqual(labels));
});

describe("file checks", () => {
  it.each([
    [{ name: "Report.PDF", size: 10, type: "application/pdf" }, DOCUMENT_EXTRACTION_LATER],
    [{ name: "table.tsv", size: 10, type: "text/tab-separated-values" }, M.textOnly],
    [{ name: "big.txt", size: 1_000_001, type: "text/plain" }, M.fileTooLarge],
    [{ name: "data.json", size: 10, type: "application/octet-stream" }, M.textOnly],
    [{ name: "sheet.csv", size: 10, type: "application/vnd.ms-excel" }, M.textOnly],
    [{ name: "noext", size: 10, type: "" }, M.textOnly],
  ])("%j is refused", (file, message) => expect(checkSourceFile(file)).toEqual({ ok: false, message }));

  it.each([
    { name: "a.md", size: 1_000_000, type: "" },
    { name: "b.yaml", size: 1, type: "application/x-yaml" },
    { name: "c.csv", size: 1, type: "text/csv" },
  ])("$name is accepted", (file) => expect(checkSourceFile(file)).toEqual({ ok: true }));

  const file = (name: string, bytes: Uint8Array, type = "text/plain") => ({ name, size: bytes.length, type, arrayBuffer: async () => bytes.slice().buffer });
  it("reads UTF-8, refuses a NUL in the head as binary", async () => {
    expect(await readSourceFile(file("a.txt", new TextEncoder().encode("\uFEFFÁrvíztűrő\r\n")))).toBe("Árvíztűrő");
    await expect(readSourceFile(file("b.txt", new Uint8Array([65, 0, 66])))).rejects.toThrow(M.binary);
  });
});

describe("summary and hash", () => {
  it("collects key headings and cuts the summary", () => {
    const text = "# Intro\nSome body text here.\nBudget plan:\nNot a heading.\nshort:\n";
    expect(summarizeSourceText(text, "Plan")).toBe("Plan: # Intro Some body text here. Budget plan: Not a heading. short:\nKey headings: # Intro; Budget plan:");
    const long = summarizeSourceText("w ".repeat(2000), "L");
    expect(long.length).toBe(1200);
    expect(long.endsWith("...")).toBe(true);
    expect(summarizeSourceText(" \n ")).toBe("");
  });

  it("hashes the UTF-8 bytes with SHA-256", async () => {
    expect(await hashSourceContent("abc")).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });
});

describe("preparing a source", () => {
  const existing = (n: number, over: Partial<ProjectSource> = {}): ProjectSource[] =>
    Array.from({ length: n }, (_, i) => ({ id: `s${i}`, status: "ready", charCount: 10, contentSha256: `h${i}`, ...over }) as ProjectSource);
  const input = { projectId: "p", createdByUserId: "u", title: "  ", sourceType: "pasted_text" as const, contentText: "Hello there", fileName: "n.txt" };

  it.each([
    ["15 sources of any status", existing(15, { status: "failed" }), M.sourceLimit],
    ["total text over 1,500,000", existing(1, { charCount: 1_499_990 }), M.totalTextLimit],
  ])("refuses: %s", async (_n, sources, message) => {
    await expect(prepareProjectSource(input, sources)).rejects.toThrow(message);
  });

  it("does not count failed sources' characters, refuses the same hash", async () => {
    const ok = await prepareProjectSource(input, existing(1, { charCount: 1_499_990, status: "failed" }));
    expect(ok.source).toMatchObject({ title: "n.txt", charCount: 11, byteSize: 11, tokenEstimate: 3, status: "ready", isEnabled: true, chunkCount: 1, lastUsedAt: null });
    expect(ok.chunks[0]).toMatchObject({ sourceId: ok.source.id, projectId: "p", chunkIndex: 0 });
    const same = existing(1, { contentSha256: ok.source.contentSha256, status: "failed" });
    await expect(prepareProjectSource(input, same)).rejects.toThrow(M.duplicate);
  });
});
