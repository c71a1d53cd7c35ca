/**
 * Which kinds of document a request asks to have made. A document word ("word", "pdf", "deck", "slide",
 * "report", "proposal" and their Hungarian kin) counts only where the sentence asks for such a document:
 * as the object of a creating verb (a file name with its extension, "a Word document" too) or as a target
 * format ("as a PDF", "PDF-ben"); "with the word hello", "the pdf I sent" and "slide
 * the button" ask for nothing.
 */
import { foldText } from "../run/text";

export type DocumentKind = "pdf" | "word" | "deck" | "report" | "summary" | "proposal" | "invoice" | "contract" | "one_pager" | "download";

const L = "[\\p{L}\\p{N}_]";
const EN_VERB = "(?:create|generate|make|write|build|draft|produce|export|prepare|design|compose|render|put together)";
const HU_VERB = "(?:keszits\\w*|csinalj\\w*|generalj\\w*|allits\\w*\\s+ki|hozz\\w*\\s+letre|irj\\w*|irdd?\\s+meg|exportalj\\w*|szerkessz\\w*|rakj\\w*\\s+ossze)";
// Words between a verb and its object that end the object's phrase: what follows them is not the thing made.
const BREAKS = new Set(
  "with about containing contains that which who where from of for on to in into and or but using use called named says saying reads then while after before if amely amelyben amiben ami amit es vagy majd hogy".split(" "),
);
// "the word pdf", "a pdf szoval": the document word is only mentioned.
const MENTION_BEFORE = /^(word|words|term|szo)$/;
const MENTION_AFTER = /^szo\p{L}*$/u;
// "slide in", "deck out": the word is a verb of motion here.
const MOTION = new Set("in out up down over away across into onto off from along back".split(" "));
const FILLERS_MAX = 4;

// Kind words of English, each a regex on one folded token (a "10-slide" token holds a kind word too).
// A file name with a document extension, as one token ("q3-report.pdf", "jelentes.pdf-et").
const FILE_TOKEN = /^[\p{L}\p{N}_-][\p{L}\p{N}_.-]*\.(pdf|docx|doc|pptx)(?:-\p{L}+)?$/u;
const EN_KINDS: ReadonlyArray<[RegExp, DocumentKind]> = [
  [/^pdf$/, "pdf"],
  [/^docx$/, "word"],
  [/^(pptx|deck|slides?|slideshow|presentation|\d+-slides?)$/, "deck"],
  [/^reports?$/, "report"],
  [/^executive-summary$/, "summary"],
  [/^(proposals?|offers?)$/, "proposal"],
  [/^invoices?$/, "invoice"],
  [/^contracts?$/, "contract"],
  [/^one-pager$/, "one_pager"],
];
// Hungarian kind words as the object ("prezentaciot", "pdf-et", also the bare "egy 5 dias prezentacio" of
// quick typing), but not in a case that makes them a source or a place ("a pdf-bol", "a jelentesben").
const HU_PLACE_CASE = /(bol|rol|tol|ben|ban|ba|be|nak|nek|val|vel|hoz|hez|ra|re|on|en|ig)$/;
const HU_STEMS: ReadonlyArray<[RegExp, DocumentKind]> = [
  [/^pdf(-\p{L}+)?$/u, "pdf"],
  [/^docx(-\p{L}+)?$/u, "word"],
  [/^(pptx(-\p{L}+)?|prezentacio\p{L}*|diavetites\p{L}*|diak?(at|t)?|\d+-?dias)$/u, "deck"],
  [/^(riport\p{L}*|jelentes\p{L}*|beszamolo\p{L}*)$/u, "report"],
  [/^(ajanlat\p{L}*|arajanlat\p{L}*)$/u, "proposal"],
  [/^(szamla\p{L}*|szamlat|dijbekero\p{L}*)$/u, "invoice"],
  [/^osszefoglalo\p{L}*$/u, "summary"],
  [/^szerkesztheto\p{L}*$/u, "word"],
  [/^szerzodes\p{L}*$/u, "contract"],
];
type KindTest = readonly [(token: string) => boolean, DocumentKind];
const EN_TESTS: readonly KindTest[] = EN_KINDS.map(([re, kind]) => [(token) => re.test(token), kind]);
const HU_TESTS: readonly KindTest[] = HU_STEMS.map(([re, kind]) => [(token) => re.test(token) && !HU_PLACE_CASE.test(token), kind]);
const EXTENSIONS: Readonly<Record<string, DocumentKind>> = { pdf: "pdf", docx: "word", doc: "word", pptx: "deck" };
// "Word" names the kind only with a document noun: "Word document", "Word-dokumentumot", "word report".
const DOCUMENT_NOUN = /^(documents?|docs?|files?|formats?|reports?|dokumentum\p{L}*|fajl\p{L}*|formatum\p{L}*|riport\p{L}*)$/u;
// A target format: "as a PDF", "to pptx", "into Word", "PDF-ben", "PDF formatumban".
const FORMAT_EN = new RegExp(`(?<!${L})(?:as|into|to|in)\\s+(?:an?\\s+)?(pdf|docx|pptx|word|(?:a\\s+)?(?:slide\\s+)?deck)(?!${L}|-)`, "gu");
const FORMAT_HU = new RegExp(`(?<!${L})(pdf|docx|pptx|word)-(?:ben|ba)(?!${L})`, "gu");
const FORMAT_FILE = /(?<![\p{L}\p{N}_])(?:as|into|to|save)\s+([\p{L}\p{N}_-][\p{L}\p{N}_.-]*\.(?:pdf|docx|doc|pptx))(?![\p{L}\p{N}_])/gu;
const DOWNLOAD = /letoltheto fajl\w*|downloadable file/;

function kindOfFile(token: string): DocumentKind | undefined {
  const m = FILE_TOKEN.exec(token);
  return m ? EXTENSIONS[m[1]] : undefined;
}

function kindOfFormat(word: string): DocumentKind {
  if (word === "pdf") return "pdf";
  if (word === "docx" || word === "word") return "word";
  return "deck";
}

// Objects of a creating verb: the first kind word among the next few tokens (English, after the verb) or the
// tokens on either side (Hungarian, whose object may stand before its verb), stopping at a breaking word.
function objectsOfVerbs(folded: string, into: Set<DocumentKind>): void {
  const tokens = folded
    .replace(/executive\s+summary/g, "executive-summary")
    .split(/[^\p{L}\p{N}_.-]+/u)
    .map((t) => t.replace(/\.+$/, ""))
    .filter(Boolean);
  const joined = tokens.join(" ");
  // Every kind word among the next few tokens, up to a word that ends the object's phrase.
  const scan = (start: number, step: 1 | -1, kinds: readonly KindTest[]) => {
    for (let i = start, seen = 0; i >= 0 && i < tokens.length && seen <= FILLERS_MAX; i += step, seen++) {
      const token = tokens[i];
      if (BREAKS.has(token)) return;
      const next = tokens[i + 1] ?? "";
      const named = token === "word" && DOCUMENT_NOUN.test(next) ? "word" : undefined;
      const kind = named ?? kinds.find(([test]) => test(token))?.[1] ?? kindOfFile(token);
      if (!kind) continue;
      if (MENTION_BEFORE.test(tokens[i - 1] ?? "") || MENTION_AFTER.test(next)) return;
      if (kind === "deck" && /^(slide|deck)$/.test(token) && MOTION.has(next)) return;
      into.add(kind);
    }
  };
  for (const [verbs, kinds, both] of [
    [EN_VERB, EN_TESTS, false],
    [HU_VERB, HU_TESTS, true],
  ] as const) {
    const re = new RegExp(`(?<!${L})${verbs}(?!${L})`, "gu");
    for (const m of joined.matchAll(re)) {
      // the token index just after the verb phrase
      const before = joined.slice(0, m.index).split(" ").filter(Boolean).length;
      const after = before + m[0].split(/\s+/).length;
      scan(after, 1, kinds);
      if (both) scan(before - 1, -1, kinds);
    }
  }
}

/** The kinds of document the request asks to have made (empty when it asks for none). */
export function requestedDocumentKinds(text: string): Set<DocumentKind> {
  const folded = foldText(text);
  const kinds = new Set<DocumentKind>();
  objectsOfVerbs(folded, kinds);
  for (const m of folded.matchAll(FORMAT_EN)) kinds.add(kindOfFormat(m[1].replace(/^a\s+/, "")));
  for (const m of folded.matchAll(FORMAT_HU)) kinds.add(kindOfFormat(m[1]));
  for (const m of folded.matchAll(FORMAT_FILE)) kinds.add(kindOfFile(m[1])!);
  if (DOWNLOAD.test(folded)) kinds.add("download");
  return kinds;
}

/** The request asks for a document in a format of its own (a report or a summary alone may be a chat answer). */
export function asksForDocumentFile(kinds: ReadonlySet<DocumentKind>): boolean {
  return [...kinds].some((kind) => kind !== "report" && kind !== "summary");
}
