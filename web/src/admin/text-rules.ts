/** Text tests shared by the automation builder's rules: cleaned texts, word tests, paths and addresses. */

/** Runs of white space become one blank; trimmed; at most n characters. Not a text, or empty: undefined. */
export function cleanText(value: unknown, n: number): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = value.replace(/\s+/g, " ").trim().slice(0, n);
  return text === "" ? undefined : text;
}

/** A list of texts cleaned to 240 characters; an empty result counts as missing. */
export function cleanTextList(value: unknown, n = 240): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const kept = value.map((v) => cleanText(v, n)).filter((v): v is string => v !== undefined);
  return kept.length > 0 ? kept : undefined;
}

export const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

let localCounter = 0;

/** "step", "v" or "ref", the time in milliseconds and a counter in base 36 for the life of the application. */
export function localId(prefix: "step" | "v" | "ref", now = Date.now()): string {
  return `${prefix}-${now}-${(localCounter++).toString(36)}`;
}

// Letters of any script count as word characters, so "táblázat" is one word.
const B = "(?<![\\p{L}\\p{N}_])";
const E = "(?![\\p{L}\\p{N}_])";
const word = (body: string) => new RegExp(`${B}(?:${body})${E}`, "iu");

const SHEETS_WORD = word("google\\s*(?:sheets?|spreadsheet|t[aá]bl[aá]zat)");
const SHEETS_LINK = /docs\.google\.com\/spreadsheets|(?<![\w.])sheets\.new\b/i;
const DOCS_WORD = word("google\\s*(?:docs?|document|dokumentum)");
const DOCS_LINK = /docs\.google\.com\/document/i;
const DRIVE_WORD = word("google\\s*drive|drive\\s*folder|drive\\s*mappa|google\\s*folder|google\\s*mappa");
const DRIVE_LINK = /drive\.google\.com/i;

export const sheetsMention = (text: string): boolean => SHEETS_WORD.test(text) || SHEETS_LINK.test(text);
export const docsMention = (text: string): boolean => DOCS_WORD.test(text) || DOCS_LINK.test(text);
export const driveMention = (text: string): boolean => DRIVE_WORD.test(text) || DRIVE_LINK.test(text);
export const googleMention = (text: string): boolean => sheetsMention(text) || docsMention(text) || driveMention(text);

const OUTPUT_VERBS = "save|write|export|output|produce|create|ment|mentsd|k[eé]sz[ií]ts|hozz\\s+l[eé]tre";
const OUTPUT_VERB = word(OUTPUT_VERBS);
const LOCAL_OUTPUT = new RegExp(`${B}(?:${OUTPUT_VERBS})${E}[\\s\\S]{0,80}?${B}(?:file|folder|f[aá]jl|mappa|xlsx|csv|pdf|docx|txt|report|riport)${E}`, "iu");
const SEND = "send|email|post|publish|tweet|message|notify|share|submit";
const SEND_WORDS = word(SEND);
const APPROVAL_WORDS = word(`${SEND}|delete|remove|overwrite|archive|destructive|deploy`);
const DESTROY_WORDS = word("delete|remove|overwrite|destroy|drop|truncate");

export const hasOutputVerb = (text: string): boolean => OUTPUT_VERB.test(text);
export const localOutput = (text: string): boolean => LOCAL_OUTPUT.test(text);
export const hasSendWord = (text: string): boolean => SEND_WORDS.test(text);
export const hasApprovalWord = (text: string): boolean => APPROVAL_WORDS.test(text);
export const hasDestroyWord = (text: string): boolean => DESTROY_WORDS.test(text);

const SHEET_ID = /spreadsheets\/d\/[A-Za-z0-9_-]+/;
const DOC_ID = /document\/d\/[A-Za-z0-9_-]+/;
const DRIVE_FOLDER_LINK = /https?:\/\/drive\.google\.com\/drive\/(?:u\/\d+\/)?folders\/[A-Za-z0-9_-]+/i;

interface RefLike {
  kind?: string;
  refId?: string;
}

export const concreteSheet = (text: string, refs: readonly RefLike[]): boolean => SHEET_ID.test(text) || refs.some((r) => SHEET_ID.test(r.refId ?? ""));
export const concreteDoc = (text: string, refs: readonly RefLike[]): boolean => DOC_ID.test(text) || refs.some((r) => DOC_ID.test(r.refId ?? ""));
export const concreteDriveFolder = (text: string, refs: readonly RefLike[]): boolean =>
  DRIVE_FOLDER_LINK.test(text) || refs.some((r) => r.kind === "drive_folder" || DRIVE_FOLDER_LINK.test(r.refId ?? ""));

const stripTrailing = (s: string) => s.replace(/\s+$/, "").replace(/[),.;]+$/, "");

/** Drive-letter and UNC paths; a path runs, blanks included, to the end of its line or a quote, "<", ">" or "|". */
export function windowsPathsInText(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/(?:(?<![A-Za-z])[A-Za-z]:[\\/]|\\\\)[^\r\n"'<>|]*/g)) {
    const path = stripTrailing(m[0]);
    if (path !== "" && !out.includes(path)) out.push(path);
  }
  return out;
}

export function webAddressesInText(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/https?:\/\/[^\s"'<>]+/gi)) {
    const address = stripTrailing(m[0]);
    if (address !== "" && !out.includes(address)) out.push(address);
  }
  return out;
}

/** Paths that an output verb precedes within 100 characters: places to write to, not inputs. */
export function outputPathsInText(text: string): string[] {
  return windowsPathsInText(text).filter((path) => {
    const at = text.indexOf(path);
    return at >= 0 && hasOutputVerb(text.slice(Math.max(0, at - 100), at));
  });
}

/** A path names a file when its last segment ends in a dot and 1 to 12 letters or digits. */
export function pathIsFile(path: string): boolean {
  if (/[\\/]$/.test(path)) return false;
  const last = path.split(/[\\/]/).pop() ?? "";
  return /\.[A-Za-z0-9]{1,12}$/.test(last);
}
