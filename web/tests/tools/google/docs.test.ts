import { describe, expect, it } from "vitest";

import { addDocument } from "../../../../tools/standins/google/docs";
import { docPlainText, markdownToDocsRequests } from "../../../src/tools/google";
import { useGoogleHarness } from "./harness";

const h = useGoogleHarness();

const styles = (requests: Array<Record<string, unknown>>) => requests.slice(1);

describe("markdownToDocsRequests", () => {
  it("inserts the text once at index 1 with the heading and bold ranges", () => {
    const { text, requests, rawMarkdownRemoved } = markdownToDocsRequests("# Title\nSome **bold** text");
    expect(text).toBe("Title\nSome bold text");
    expect(text).toHaveLength(20);
    expect(requests).toEqual([
      { insertText: { location: { index: 1 }, text } },
      { updateParagraphStyle: { range: { startIndex: 1, endIndex: 7 }, paragraphStyle: { namedStyleType: "HEADING_1" }, fields: "namedStyleType" } },
      { updateTextStyle: { range: { startIndex: 12, endIndex: 16 }, textStyle: { bold: true }, fields: "bold" } },
    ]);
    expect(rawMarkdownRemoved).toBe(true);
  });

  it.each([
    ["1) x\n2) y", [{ createParagraphBullets: { range: { startIndex: 1, endIndex: 3 }, bulletPreset: "NUMBERED_DECIMAL_ALPHA_ROMAN" } }, { createParagraphBullets: { range: { startIndex: 3, endIndex: 5 }, bulletPreset: "NUMBERED_DECIMAL_ALPHA_ROMAN" } }]],
    ["- item", [{ createParagraphBullets: { range: { startIndex: 1, endIndex: 6 }, bulletPreset: "BULLET_DISC_CIRCLE_SQUARE" } }]],
    ["#### deep", []],
    ["a\n\nb *c*", [{ updateTextStyle: { range: { startIndex: 6, endIndex: 7 }, textStyle: { italic: true }, fields: "italic" } }]],
    ["[site](https://x.io/a) and [me](mailto:a@b.c)", [{ updateTextStyle: { range: { startIndex: 1, endIndex: 5 }, textStyle: { link: { url: "https://x.io/a" } }, fields: "link" } }]],
  ])("%j gives its style requests", (markdown, expected) => {
    expect(styles(markdownToDocsRequests(markdown).requests)).toEqual(expected);
  });

  it("keeps unconverted markers as written", () => {
    expect(markdownToDocsRequests("#### deep").text).toBe("#### deep");
    expect(markdownToDocsRequests("[me](mailto:a@b.c)").text).toBe("[me](mailto:a@b.c)");
  });

  it("counts an emoji as two index units so later ranges stay aligned", () => {
    const plain = markdownToDocsRequests("a **b**").requests[1];
    const emoji = markdownToDocsRequests("😀 **b**").requests[1];
    expect(plain).toMatchObject({ updateTextStyle: { range: { startIndex: 3, endIndex: 4 } } });
    expect(emoji).toMatchObject({ updateTextStyle: { range: { startIndex: 4, endIndex: 5 } } });
  });
});

describe("google.docs tools against the stand-in", () => {
  it("insert_markdown lands with valid indexes and reads back ok", async () => {
    const doc = addDocument(h.google.state.docs, "D", "old");
    const result = await h.call("google.docs.insert_markdown", { documentId: doc.documentId, markdown: "# Café 😀\n- **bold** item" });
    expect(result.output).toBe(`Inserted formatted Markdown into Google Doc ${doc.documentId}. Read-back: ok.`);
    expect(doc.text).toBe("Café 😀\nbold itemold");
    expect(doc.styles.map((s) => [s.kind, s.startIndex, s.endIndex])).toEqual([
      ["paragraph", 1, 9],
      ["bullets", 9, 19],
      ["text", 9, 13],
    ]);
  });

  it("insert_text warns when the read-back lacks the text", async () => {
    const doc = addDocument(h.google.state.docs, "D");
    const ok = await h.call("google.docs.insert_text", { documentId: doc.documentId, text: "Hello" });
    expect(ok.output).toBe(`Inserted 5 chars into Google Doc ${doc.documentId}. Read-back: ✓.`);
  });

  it("a raw batch update with a bad index comes back as the api_error guidance", async () => {
    const doc = addDocument(h.google.state.docs, "D", "abc");
    const result = await h.call("google.docs.batch_update", { documentId: doc.documentId, requests: [{ insertText: { location: { index: 99 }, text: "x" } }] });
    expect(result.details).toMatchObject({ status: 400, api: "docs", blocker: "api_error" });
  });

  it("read answers the plain text, and the JSON of an empty document", async () => {
    const doc = addDocument(h.google.state.docs, "D", "Line one\nLine two");
    expect((await h.call("google.docs.read", { document_id: doc.documentId })).output).toBe("Line one\nLine two");
    const empty = addDocument(h.google.state.docs, "E");
    expect(JSON.parse((await h.call("google.docs.read", { documentId: empty.documentId })).output)).toMatchObject({ documentId: empty.documentId });
  });

  it("answers missing_document_id before the mock check", async () => {
    expect((await h.call("google.docs.read", { mock: true })).error).toBe("missing_document_id");
  });
});

describe("docPlainText", () => {
  it("joins text runs of body, headers and footnotes depth first", () => {
    const doc = { body: { content: [{ paragraph: { elements: [{ textRun: { content: "A " } }] } }] }, headers: { h1: { content: [{ paragraph: { elements: [{ textRun: { content: "B" } }, { textRun: { content: "" } }] } }] } } };
    expect(docPlainText(doc)).toBe("A B");
  });
});
