/**
 * The small line-based markdown dialect of assistant answers: blocks, bullet trees, inline tokens and code
 * highlighting. Nothing here builds HTML from the message text except the highlighter, which escapes.
 */
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import css from "highlight.js/lib/languages/css";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import python from "highlight.js/lib/languages/python";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";

export type Block =
  | { type: "code"; lang: string; code: string }
  | { type: "blockquote"; text: string }
  | { type: "heading"; level: 1 | 2 | 3 | 4; text: string }
  | { type: "divider" }
  | { type: "table"; headers: string[]; rows: string[][] }
  | { type: "bullets"; items: string[] }
  | { type: "numbered"; items: string[] }
  | { type: "paragraph"; text: string };

export interface BulletNode {
  text: string;
  depth: number;
  children: BulletNode[];
}

const FENCE = "```";
const BULLET = /^\s*[-*•]\s/;
const NUMBERED = /^\d+\.\s/;
const HEADINGS: [string, 1 | 2 | 3 | 4][] = [["#### ", 4], ["### ", 3], ["## ", 2], ["# ", 1]];
const DIVIDER = /^-{3,}$/;
const TABLE_SEPARATOR = /^\|[\s\-:|]+\|$/;

function headingOf(line: string): { level: 1 | 2 | 3 | 4; text: string } | undefined {
  for (const [prefix, level] of HEADINGS) if (line.startsWith(prefix)) return { level, text: line.slice(prefix.length) };
  return undefined;
}

function opensBlock(line: string): boolean {
  const trimmed = line.trim();
  return (
    line.startsWith(FENCE) ||
    line.startsWith(">") ||
    headingOf(line) !== undefined ||
    DIVIDER.test(trimmed) ||
    trimmed.startsWith("|") ||
    BULLET.test(line) ||
    NUMBERED.test(line)
  );
}

/** Cells between the pipes; a row without a closing pipe loses its last cell. */
export function splitTableRow(line: string): string[] {
  return line.split("|").slice(1, -1).map((cell) => cell.trim());
}

export function parseMarkdownBlocks(text: string): Block[] {
  const lines = text.split("\n");
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const trimmed = line.trim();
    if (line.startsWith(FENCE)) {
      const lang = line.slice(3).trim();
      const code: string[] = [];
      i++;
      while (i < lines.length && !lines[i].startsWith(FENCE)) code.push(lines[i++]);
      i++;
      blocks.push({ type: "code", lang, code: code.join("\n") });
      continue;
    }
    if (line.startsWith(">")) {
      const quoted: string[] = [];
      while (i < lines.length && lines[i].startsWith(">")) quoted.push(lines[i++].replace(/^>\s?/, ""));
      blocks.push({ type: "blockquote", text: quoted.join("\n") });
      continue;
    }
    const heading = headingOf(line);
    if (heading) {
      blocks.push({ type: "heading", ...heading });
      i++;
      continue;
    }
    if (DIVIDER.test(trimmed)) {
      blocks.push({ type: "divider" });
      i++;
      continue;
    }
    if (!trimmed) {
      i++;
      continue;
    }
    if (trimmed.startsWith("|")) {
      const rows: string[] = [];
      while (i < lines.length && lines[i].trim().startsWith("|")) rows.push(lines[i++]);
      if (rows.length >= 3 && TABLE_SEPARATOR.test(rows[1].trim())) {
        blocks.push({ type: "table", headers: splitTableRow(rows[0]), rows: rows.slice(2).map(splitTableRow) });
      } else {
        blocks.push({ type: "paragraph", text: rows.join("\n") });
      }
      continue;
    }
    if (BULLET.test(line) || NUMBERED.test(line)) {
      const pattern = BULLET.test(line) ? BULLET : NUMBERED;
      const items: string[] = [];
      while (i < lines.length && pattern.test(lines[i])) items.push(lines[i++]);
      blocks.push(pattern === BULLET ? { type: "bullets", items } : { type: "numbered", items });
      continue;
    }
    const paragraph = [line];
    i++;
    while (i < lines.length && lines[i].trim() && !opensBlock(lines[i])) paragraph.push(lines[i++]);
    blocks.push({ type: "paragraph", text: paragraph.join("\n") });
  }
  return blocks;
}

/** An item nests under the nearest earlier item of smaller depth. */
export function buildBulletTree(items: readonly string[]): BulletNode[] {
  const root: BulletNode = { text: "", depth: -1, children: [] };
  const stack: BulletNode[] = [root];
  for (const line of items) {
    const indent = line.match(/^\s*/)![0].length;
    const node: BulletNode = { text: line.replace(BULLET, ""), depth: Math.floor(indent / 2), children: [] };
    while (stack.length > 1 && stack[stack.length - 1].depth >= node.depth) stack.pop();
    stack[stack.length - 1].children.push(node);
    stack.push(node);
  }
  return root.children;
}

export type InlineToken =
  | { kind: "text"; text: string }
  | { kind: "highlight" | "bold" | "italic" | "code"; text: string }
  | { kind: "projectCitation"; label: string }
  | { kind: "link"; text: string; url: string }
  | { kind: "citation"; numbers: string; form: "footnote" | "bare" };

const INLINE =
  /==(.+?)==|\*\*(.+?)\*\*|__(.+?)__|[*_]([^*_\n]+?)[*_]|`([^`\n]+?)`|\[forr[áa]s:\s*([^\]]{1,140})\]|\[([^\]]+)\]\(([^)\n]+)\)|\[\^(\d+(?:\s*,\s*\d+)*)\]|\[(\d{1,3}(?:\s*,\s*\d{1,3})*)\](?!\()/g;

function pushText(tokens: InlineToken[], text: string) {
  const plain = text.replace(/[*_]+/g, "");
  if (plain) tokens.push({ kind: "text", text: plain });
}

/** One left-to-right scan; the earliest match wins, ties go to the earlier alternative. */
export function tokenizeInline(text: string): InlineToken[] {
  const tokens: InlineToken[] = [];
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    pushText(tokens, text.slice(last, m.index));
    last = m.index + m[0].length;
    if (m[1] !== undefined) tokens.push({ kind: "highlight", text: m[1] });
    else if (m[2] !== undefined) tokens.push({ kind: "bold", text: m[2] });
    else if (m[3] !== undefined) tokens.push({ kind: "bold", text: m[3] });
    else if (m[4] !== undefined) tokens.push({ kind: "italic", text: m[4] });
    else if (m[5] !== undefined) tokens.push({ kind: "code", text: m[5] });
    else if (m[6] !== undefined) tokens.push({ kind: "projectCitation", label: m[6].trim() });
    else if (m[7] !== undefined) tokens.push({ kind: "link", text: m[7], url: m[8] });
    else if (m[9] !== undefined) tokens.push({ kind: "citation", numbers: m[9], form: "footnote" });
    else tokens.push({ kind: "citation", numbers: m[10], form: "bare" });
  }
  pushText(tokens, text.slice(last));
  return tokens;
}

hljs.registerLanguage("bash", bash);
hljs.registerLanguage("css", css);
hljs.registerLanguage("xml", xml);
hljs.registerLanguage("html", xml);
hljs.registerLanguage("javascript", javascript);
hljs.registerAliases(["js"], { languageName: "javascript" });
hljs.registerLanguage("json", json);
hljs.registerLanguage("python", python);
hljs.registerAliases(["py"], { languageName: "python" });
hljs.registerLanguage("typescript", typescript);
hljs.registerAliases(["ts", "tsx"], { languageName: "typescript" });

const DETECTABLE = ["bash", "css", "html", "javascript", "json", "python", "typescript", "xml"];

function escapeHtml(code: string): string {
  return code.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** Highlighted HTML (the highlighter escapes the code); plain escaped code when highlighting fails. */
export function highlightCode(lang: string, code: string): string {
  try {
    const name = lang.trim();
    if (name && hljs.getLanguage(name)) return hljs.highlight(code, { language: name, ignoreIllegals: true }).value;
    return hljs.highlightAuto(code, DETECTABLE).value;
  } catch {
    return escapeHtml(code);
  }
}
