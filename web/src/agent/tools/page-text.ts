/** The text a reader sees on a fetched page: its main text (the article), or all of it, through the DOM's own parser. */
import { Readability } from "@mozilla/readability";
import { repairMojibake } from "../../text/citations";

/** "main": the article, without menus, headers, footers and forms; "whole": everything a visitor can read. */
export type PageScope = "main" | "whole";

export interface PageText {
  title?: string;
  text: string;
}

// Never read as text: code, styling, the content for browsers without scripts, embedded documents and fields.
const NEVER_TEXT = "script,style,noscript,template,iframe,object,embed,svg,canvas,select,textarea,input,button";
// Around the main text rather than in it.
const PAGE_FRAME = "nav,header,footer,aside,form,dialog,[role=navigation],[role=banner],[role=contentinfo],[role=search]";
const HIDDEN = "[hidden],[aria-hidden=true],[aria-hidden=TRUE]";

const BLOCK = new Set([
  "ADDRESS", "ARTICLE", "ASIDE", "BLOCKQUOTE", "BR", "DD", "DETAILS", "DIV", "DL", "DT", "FIELDSET", "FIGCAPTION", "FIGURE",
  "FOOTER", "H1", "H2", "H3", "H4", "H5", "H6", "HEADER", "HR", "LI", "MAIN", "NAV", "OL", "P", "PRE", "SECTION", "SUMMARY",
  "TABLE", "TR", "UL", "CAPTION", "TBODY", "THEAD", "TFOOT",
]);
const CELL = new Set(["TD", "TH"]);

function hiddenByStyle(el: Element): boolean {
  const style = (el.getAttribute("style") ?? "").toLowerCase().replace(/\s+/g, "");
  return style.includes("display:none") || style.includes("visibility:hidden");
}

function removeAll(root: ParentNode, selector: string): void {
  for (const el of Array.from(root.querySelectorAll(selector))) el.remove();
}

/** Removes the page's frame around `root`'s text; an element that holds most of the text (a form around the whole page) stays. */
function removeFrame(root: Element): void {
  const whole = (root.textContent ?? "").length;
  for (const el of Array.from(root.querySelectorAll(PAGE_FRAME))) {
    if (!el.isConnected) continue;
    if ((el.textContent ?? "").length * 2 > whole) continue;
    el.remove();
  }
}

/** The document without what no reader sees: code, styles, hidden elements (comments are not text anyway). */
function dropUnseen(doc: Document): void {
  removeAll(doc, NEVER_TEXT);
  removeAll(doc, HIDDEN);
  for (const el of Array.from(doc.querySelectorAll("[style]"))) if (hiddenByStyle(el)) el.remove();
}

/** Text with a line per block, runs of white space (no-break spaces included) made one blank. */
function blockText(root: Node): string {
  const parts: string[] = [];
  const walk = (node: Node) => {
    if (node.nodeType === 3) {
      parts.push(node.nodeValue ?? "");
      return;
    }
    if (node.nodeType !== 1 && node.nodeType !== 9 && node.nodeType !== 11) return;
    const tag = node.nodeType === 1 ? (node as Element).tagName.toUpperCase() : "";
    const block = BLOCK.has(tag);
    if (block) parts.push("\n");
    else if (CELL.has(tag)) parts.push(" ");
    for (let child = node.firstChild; child; child = child.nextSibling) walk(child);
    if (block) parts.push("\n");
  };
  walk(root);
  return parts
    .join("")
    .split("\n")
    .map((line) => line.replace(/\s+/g, " ").trim())
    .filter((line) => line !== "")
    .join("\n");
}

function oneLine(text: string | null | undefined): string {
  return (text ?? "").replace(/\s+/g, " ").trim();
}

// Readability's own floor for an article is 500 characters; below a short paragraph it has found no article.
const ARTICLE_FLOOR = 140;

function articleText(doc: Document, parser: DOMParser): string | undefined {
  let article: ReturnType<Readability["parse"]>;
  try {
    article = new Readability(doc.cloneNode(true) as Document).parse();
  } catch {
    return undefined;
  }
  if (!article?.content) return undefined;
  const text = blockText(parser.parseFromString(article.content, "text/html").body);
  return text.length >= ARTICLE_FLOOR ? text : undefined;
}

/** The page's main element, or its body without the navigation, header, footer, side bars and forms. */
function frameless(doc: Document): string {
  const main = doc.querySelector("main,[role=main],article");
  if (main) {
    removeFrame(main);
    const text = blockText(main);
    if (text.length >= ARTICLE_FLOOR) return text;
  }
  const body = doc.body ?? doc.documentElement;
  removeFrame(body);
  return blockText(body);
}

/** Drops a first line that only repeats the title (or its part before the site name). */
function withoutTitleLine(text: string, title: string | undefined): string {
  if (!title) return text;
  const newline = text.indexOf("\n");
  const first = (newline < 0 ? text : text.slice(0, newline)).trim();
  const fold = (s: string) => s.toLowerCase();
  const repeats = first !== "" && (fold(first) === fold(title) || (first.length >= 8 && fold(title).startsWith(fold(first))));
  return repeats ? (newline < 0 ? "" : text.slice(newline + 1)) : text;
}

export function pageText(html: string, scope: PageScope = "main"): PageText {
  const Parser = (globalThis as { DOMParser?: typeof DOMParser }).DOMParser;
  if (!Parser) throw new Error("page reading needs the web view's DOMParser");
  const parser = new Parser();
  const doc = parser.parseFromString(html, "text/html");
  const title = oneLine(doc.title) || undefined;
  dropUnseen(doc);
  const raw = scope === "whole" ? blockText(doc.body ?? doc.documentElement) : (articleText(doc, parser) ?? frameless(doc));
  const text = repairMojibake(withoutTitleLine(raw, title));
  return { ...(title ? { title: repairMojibake(title) } : {}), text };
}

/** Characters [offset, offset + max) of the text by code point, with a line that says what is left and how to read it. */
export function cutText(text: string, maxChars: number, offset = 0): string {
  const chars = Array.from(text);
  const total = chars.length;
  const max = Math.max(1, Math.floor(maxChars));
  const from = Math.max(0, Math.floor(offset));
  if (from === 0 && total <= max) return text;
  if (from >= total) return `[offset ${from} is past the end: the text has ${total} characters]`;
  const to = Math.min(total, from + max);
  const part = chars.slice(from, to).join("");
  if (to >= total) return `${part}\n[characters ${from}-${to} of ${total}: end of the text]`;
  return `${part}\n[characters ${from}-${to} of ${total} shown; ${total - to} more: read again with offset ${to}]`;
}
