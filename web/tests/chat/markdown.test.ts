// @vitest-environment node
import { describe, expect, it } from "vitest";

import { buildBulletTree, highlightCode, parseMarkdownBlocks, splitTableRow, tokenizeInline, type Block } from "../../src/chat/markdown";

const blockCases: { name: string; text: string; blocks: Block[] }[] = [
  { name: "five hashes are a paragraph", text: "##### x", blocks: [{ type: "paragraph", text: "##### x" }] },
  {
    name: "a heading line right under a paragraph line starts a heading",
    text: "intro\n#### Title\nmore",
    blocks: [
      { type: "paragraph", text: "intro" },
      { type: "heading", level: 4, text: "Title" },
      { type: "paragraph", text: "more" },
    ],
  },
  {
    name: "heading levels",
    text: "# a\n## b\n### c",
    blocks: [
      { type: "heading", level: 1, text: "a" },
      { type: "heading", level: 2, text: "b" },
      { type: "heading", level: 3, text: "c" },
    ],
  },
  { name: "two table lines are a paragraph", text: "| a | b |\n|---|---|", blocks: [{ type: "paragraph", text: "| a | b |\n|---|---|" }] },
  {
    name: "a table drops its separator; a row without a closing pipe loses its last cell",
    text: "| a | b |\n| --- | :-: |\n| 1 | 2 |\n| 3 | 4",
    blocks: [{ type: "table", headers: ["a", "b"], rows: [["1", "2"], ["3"]] }],
  },
  {
    name: "pipe lines without a separator are a paragraph",
    text: "| a |\n| b |\n| c |",
    blocks: [{ type: "paragraph", text: "| a |\n| b |\n| c |" }],
  },
  {
    name: "fenced code keeps its language and lines; the closing fence is skipped",
    text: "```  Python \nx = 1\n\ny = 2\n```\nafter",
    blocks: [
      { type: "code", lang: "Python", code: "x = 1\n\ny = 2" },
      { type: "paragraph", text: "after" },
    ],
  },
  { name: "an unclosed fence takes the rest", text: "```js\na\nb", blocks: [{ type: "code", lang: "js", code: "a\nb" }] },
  {
    name: "blockquote lines lose their marker",
    text: "> one\n>two\nafter",
    blocks: [
      { type: "blockquote", text: "one\ntwo" },
      { type: "paragraph", text: "after" },
    ],
  },
  { name: "dividers and blank lines", text: "a\n\n ---- \nb", blocks: [{ type: "paragraph", text: "a" }, { type: "divider" }, { type: "paragraph", text: "b" }] },
  {
    name: "bullet and numbered runs end where the pattern stops",
    text: "- a\n  * b\n• c\n3. x\n7. y\ntext",
    blocks: [
      { type: "bullets", items: ["- a", "  * b", "• c"] },
      { type: "numbered", items: ["3. x", "7. y"] },
      { type: "paragraph", text: "text" },
    ],
  },
  {
    name: "a paragraph runs until a line that opens a block",
    text: "one\ntwo\n- item\nthree\n| t |",
    blocks: [
      { type: "paragraph", text: "one\ntwo" },
      { type: "bullets", items: ["- item"] },
      { type: "paragraph", text: "three" },
      { type: "paragraph", text: "| t |" },
    ],
  },
  { name: "empty text", text: "", blocks: [] },
  { name: "a dash without a blank is text", text: "-x\n1.x", blocks: [{ type: "paragraph", text: "-x\n1.x" }] },
];

describe("parseMarkdownBlocks", () => {
  it.each(blockCases)("$name", ({ text, blocks }) => {
    expect(parseMarkdownBlocks(text)).toEqual(blocks);
  });
});

describe("buildBulletTree", () => {
  it("nests an item under the nearest earlier item of smaller depth", () => {
    const tree = buildBulletTree(["- a", "      - deep", "  - b", "- c"]);
    expect(tree).toEqual([
      {
        text: "a",
        depth: 0,
        children: [
          { text: "deep", depth: 3, children: [] },
          { text: "b", depth: 1, children: [] },
        ],
      },
      { text: "c", depth: 0, children: [] },
    ]);
  });

  it("a line indented by six after one indented by two nests one level under it", () => {
    const [top] = buildBulletTree(["  - two", "      - six"]);
    expect(top.text).toBe("two");
    expect(top.children.map((c) => c.text)).toEqual(["six"]);
  });
});

describe("splitTableRow", () => {
  it("drops the outer pieces and trims cells", () => {
    expect(splitTableRow("| a |  b  |")).toEqual(["a", "b"]);
    expect(splitTableRow("| a | b")).toEqual(["a"]);
  });
});

const inlineCases: { name: string; text: string; tokens: ReturnType<typeof tokenizeInline> }[] = [
  { name: "plain", text: "hello", tokens: [{ kind: "text", text: "hello" }] },
  {
    name: "highlight, bold, italic and code",
    text: "==hi== **b** __u__ *i_ `c`",
    tokens: [
      { kind: "highlight", text: "hi" },
      { kind: "text", text: " " },
      { kind: "bold", text: "b" },
      { kind: "text", text: " " },
      { kind: "bold", text: "u" },
      { kind: "text", text: " " },
      { kind: "italic", text: "i" },
      { kind: "text", text: " " },
      { kind: "code", text: "c" },
    ],
  },
  { name: "bold content is not parsed again", text: "**a `b` c**", tokens: [{ kind: "bold", text: "a `b` c" }] },
  {
    name: "an identifier with two underscores shows its middle in italics",
    text: "my_var_name",
    tokens: [
      { kind: "text", text: "my" },
      { kind: "italic", text: "var" },
      { kind: "text", text: "name" },
    ],
  },
  { name: "a stray asterisk disappears", text: "5 * 3", tokens: [{ kind: "text", text: "5  3" }] },
  {
    name: "a bracketed number with a URL is a link",
    text: "[1](http://x)",
    tokens: [{ kind: "link", text: "1", url: "http://x" }],
  },
  { name: "four digits stay text", text: "[1234]", tokens: [{ kind: "text", text: "[1234]" }] },
  {
    name: "citation forms",
    text: "a[1, 2] b[^3,4]",
    tokens: [
      { kind: "text", text: "a" },
      { kind: "citation", numbers: "1, 2", form: "bare" },
      { kind: "text", text: " b" },
      { kind: "citation", numbers: "3,4", form: "footnote" },
    ],
  },
  {
    name: "project citation marker",
    text: "[forras:  Brief#2 ]",
    tokens: [{ kind: "projectCitation", label: "Brief#2" }],
  },
];

describe("tokenizeInline", () => {
  it.each(inlineCases)("$name", ({ text, tokens }) => {
    expect(tokenizeInline(text)).toEqual(tokens);
  });
});

describe("highlightCode", () => {
  it.each([
    ["known language in capitals", "PY", "def f(): pass", "hljs-keyword"],
    ["alias", "tsx", "const a: number = 1", "hljs-keyword"],
    ["detected", "", '{"a": 1}', "hljs-"],
  ])("%s", (_name, lang, code, marker) => {
    expect(highlightCode(lang, code)).toContain(marker);
  });

  it("escapes markup in code", () => {
    const html = highlightCode("nosuchlang", "<img src=x onerror=alert(1)>");
    expect(html).not.toContain("<img");
    expect(html).toContain("&lt;");
  });
});
