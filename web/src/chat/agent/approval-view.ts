/**
 * What an approval card says: the action as a sentence with its target, the few values that decide whether to
 * allow it, and the raw arguments for a "Details" toggle. Internal texts (a document model, an automation's run
 * prompt given to a skill) are never part of the sentence or the values.
 */
import { shortenMiddle } from "../../agent/core/redaction";
import { shownLabel } from "../../ui/labels";
import type { Lang } from "../../ui/plain-text";
import { revealHiddenCharacters } from "../../text/hidden-characters";

export interface ApprovalFact {
  label: string;
  value: string;
}

export interface ApprovalView {
  sentence: string;
  facts: ApprovalFact[];
  /** The risk class as words. */
  risk: string;
}

/**
 * A value as the card shows it. Every value that comes from the action passes through here: a bidi override
 * or zero-width character is shown by its code, so a path cannot read as another one.
 */
export function shownValue(value: string): string {
  return revealHiddenCharacters(value).text;
}

/** Values on the card are cut in the middle beyond this many characters; Details has them whole. */
export const FACT_LIMIT = 90;

type Args = Record<string, unknown>;

function parseArgs(argsSummary: string): Args {
  try {
    const parsed: unknown = JSON.parse(argsSummary);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Args) : {};
  } catch {
    return {};
  }
}

function textOf(value: unknown): string | undefined {
  if (typeof value === "string") return value.trim() || undefined;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  if (Array.isArray(value) && value.length > 0 && value.every((v) => typeof v === "string" || typeof v === "number")) return value.join(", ");
  return undefined;
}

function first(args: Args, keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const found = textOf(args[key]);
    if (found) return found;
  }
  return undefined;
}

const value = (text: string) => shownValue(shortenMiddle(text.replace(/\s+/g, " "), FACT_LIMIT));
const quoted = (text: string, lang: Lang) => (lang === "hu" ? `„${value(text)}”` : `“${value(text)}”`);

/** The Hungarian article for a word: "az" before a vowel sound, else "a". */
function article(word: string): string {
  return /^[„“"'(]?[aeiouáéíóöőúüű]/i.test(word) ? "az" : "a";
}

const FACT_LABELS: Record<string, { en: string; hu: string }> = {
  title: { en: "Title", hu: "Cím" },
  output_name: { en: "File name", hu: "Fájlnév" },
  template_id: { en: "Template", hu: "Sablon" },
  path: { en: "Path", hu: "Útvonal" },
  target_path: { en: "Target", hu: "Cél" },
  from_path: { en: "From", hu: "Forrás" },
  source: { en: "From", hu: "Forrás" },
  destination: { en: "To", hu: "Cél" },
  to: { en: "To", hu: "Címzett" },
  cc: { en: "Cc", hu: "Másolat" },
  subject: { en: "Subject", hu: "Tárgy" },
  cmd: { en: "Command", hu: "Parancs" },
  command: { en: "Command", hu: "Parancs" },
  cwd: { en: "Folder", hu: "Mappa" },
  url: { en: "Address", hu: "Cím" },
  connection: { en: "Connection", hu: "Kapcsolat" },
  tool: { en: "Tool", hu: "Eszköz" },
  operation: { en: "Operation", hu: "Művelet" },
  server: { en: "Server", hu: "Szerver" },
  skill: { en: "Skill", hu: "Skill" },
  sheet: { en: "Sheet", hu: "Munkalap" },
  range: { en: "Range", hu: "Tartomány" },
  package: { en: "Package", hu: "Csomag" },
  query: { en: "Search", hu: "Keresés" },
  name: { en: "Name", hu: "Név" },
  app_id: { en: "App", hu: "Alkalmazás" },
  pages: { en: "Pages", hu: "Oldalak" },
  slides: { en: "Slides", hu: "Diák" },
  sections: { en: "Sections", hu: "Szakaszok" },
  refs: { en: "Files", hu: "Fájlok" },
  paths: { en: "Files", hu: "Fájlok" },
  format: { en: "Format", hu: "Formátum" },
};

/** Argument keys whose values matter to the decision, in the order the card lists them. */
const FACT_KEYS = [
  "to",
  "cc",
  "subject",
  "title",
  "output_name",
  "template_id",
  "path",
  "target_path",
  "from_path",
  "refs",
  "paths",
  "source",
  "destination",
  "cmd",
  "command",
  "cwd",
  "url",
  "connection",
  "server",
  "tool",
  "operation",
  "skill",
  "sheet",
  "range",
  "package",
  "query",
  "app_id",
] as const;

/** Keys of a connection call's own arguments that say where it writes or whom it reaches, and their label. */
const NESTED_FACTS: readonly (readonly [string, string])[] = [
  ["targetPath", "target_path"],
  ["target_path", "target_path"],
  ["outputPath", "target_path"],
  ["path", "path"],
  ["filePath", "path"],
  ["to", "to"],
  ["recipient", "to"],
  ["subject", "subject"],
  ["url", "url"],
];

const READS = new Set(["file.read", "document.read", "document.read_many", "document.summarize", "doc.read", "sheet.read", "artifact.pdf_extract_text"]);
const FOLDER_READS = new Set(["folder.read_relevant", "folder.scan", "file.list", "file.tree", "file.search"]);

const RENDER_KINDS: Record<string, { en: string; hu: string }> = {
  "artifact.render_pdf": { en: "PDF document", hu: "PDF-dokumentumot" },
  "artifact.render_docx": { en: "Word document", hu: "Word-dokumentumot" },
  "artifact.render_pptx": { en: "presentation", hu: "prezentációt" },
};

function modelCounts(model: unknown): ApprovalFact[] {
  if (!model || typeof model !== "object" || Array.isArray(model)) return [];
  const m = model as Args;
  return (["slides", "pages", "sections"] as const).filter((key) => Array.isArray(m[key]) && (m[key] as unknown[]).length > 0).map((key) => ({ label: key, value: String((m[key] as unknown[]).length) }));
}

/** "Key: value" lines of an approval text that is not JSON (a code run, a package install). */
function lineFacts(argsSummary: string): ApprovalFact[] {
  return argsSummary
    .split("\n")
    .map((line) => /^([A-Z][\w ]{1,30}):\s*(.+)$/.exec(line.trim()))
    .filter((m): m is RegExpExecArray => m !== null)
    .map((m) => ({ label: m[1]!, value: m[2]! }));
}

/** The phrase after "Varnok wants to" / "A Varnok": what the action does to what. */
function phrase(action: string, args: Args, lang: Lang): string {
  const hu = lang === "hu";
  const q = (text: string) => quoted(text, lang);
  const path = first(args, ["path", "target_path", "output_path", "file_path"]);
  const render = RENDER_KINDS[action];
  if (render) {
    const model = args.model && typeof args.model === "object" ? (args.model as Args) : {};
    const title = first(args, ["title"]) ?? first(model, ["title"]);
    if (!title) return hu ? `${render.hu} szeretne készíteni` : `make a ${render.en}`;
    return hu ? `el szeretné készíteni ${article(title)} ${q(title)} ${render.hu}` : `make the ${render.en} ${q(title)}`;
  }
  if (action === "artifact.convert") {
    const from = first(args, ["from_path"]) ?? "";
    const to = (first(args, ["to"]) ?? "").toUpperCase();
    return hu ? `át szeretné alakítani ${article(from)} ${q(from)} fájlt ${to} formátumba` : `convert ${q(from)} to ${to}`;
  }
  if (action === "skill.run") {
    const skill = first(args, ["skill", "name"]) ?? "";
    return hu ? `be szeretné tölteni ${article(skill)} ${q(skill)} skillt` : `load the skill ${q(skill)}`;
  }
  if (action === "code.execute") return hu ? "Python-kódot szeretne futtatni az elkülönített munkaterületen" : "run Python code in the isolated workspace";
  if (action === "code.install_package") return hu ? "egy Python-csomagot szeretne telepíteni" : "install a Python package";
  if (action === "cli.run" || action === "process.start") {
    const cmd = first(args, ["cmd", "command"]) ?? "";
    return hu ? `futtatni szeretné ezt a parancsot: ${q(cmd)}` : `run the command ${q(cmd)}`;
  }
  if (/^(email|gmail)\.|\.send_email$|\.send$/.test(action) && first(args, ["to"])) {
    const to = first(args, ["to"])!;
    return hu ? `e-mailt szeretne küldeni ide: ${value(to)}` : `send an e-mail to ${value(to)}`;
  }
  const files = first(args, ["refs", "paths", "path", "file_path"]);
  if (READS.has(action) && files) return hu ? `el szeretné olvasni ezt: ${q(files)}` : `read ${q(files)}`;
  if (FOLDER_READS.has(action) && path) return hu ? `át szeretné nézni ezt a mappát: ${q(path)}` : `look through the folder ${q(path)}`;
  if (action === "file.delete" && path) return hu ? `törölni szeretné ezt: ${q(path)}` : `delete ${q(path)}`;
  if ((action === "file.move" || action === "file.copy") && first(args, ["from", "source", "from_path", "path"])) {
    const from = first(args, ["from", "source", "from_path", "path"])!;
    const to = first(args, ["to", "destination", "target_path"]) ?? "";
    const verb = action === "file.move" ? (hu ? "át szeretné helyezni" : "move") : hu ? "át szeretné másolni" : "copy";
    return hu ? `${verb} ${article(from)} ${q(from)} fájlt ide: ${q(to)}` : `${verb} ${q(from)} to ${q(to)}`;
  }
  if ((action === "file.write" || action === "doc.write_txt" || action === "doc.write_docx" || action === "file.edit") && path) {
    const edit = action === "file.edit";
    return hu ? `${edit ? "módosítani" : "írni"} szeretné ${article(path)} ${q(path)} fájlt` : `${edit ? "change" : "write"} the file ${q(path)}`;
  }
  if (action === "sheet.export_csv" && first(args, ["target_path"])) {
    const from = path ?? "";
    const to = first(args, ["target_path"])!;
    return hu ? `ki szeretné írni ${article(from)} ${q(from)} táblázatot CSV-be ide: ${q(to)}` : `export ${q(from)} as CSV to ${q(to)}`;
  }
  if (action.startsWith("sheet.") && path) return hu ? `módosítani szeretné ${article(path)} ${q(path)} táblázatot` : `change the spreadsheet ${q(path)}`;
  const url = first(args, ["url"]);
  if (url && (action.startsWith("browser.") || action.startsWith("web."))) return hu ? `meg szeretné nyitni ezt a címet: ${value(url)}` : `open ${value(url)}`;
  if (action === "connection.call") {
    const connection = first(args, ["connection", "provider", "app"]) ?? "";
    const tool = first(args, ["tool", "operation", "method"]);
    const what = tool ? ` (${value(tool)})` : "";
    return hu ? `használni szeretné ${article(connection)} ${q(connection)} kapcsolatot${what}` : `use the ${q(connection)} connection${what}`;
  }
  const label = shownLabel(action, lang);
  return hu ? `végre szeretné hajtani ezt a lépést: ${q(label)}` : `take the step ${q(label)}`;
}

/** What the card shows for a request; `argsSummary` is the action's JSON text, or lines for a code run. */
export function approvalView(request: { action: string; risk: string; argsSummary: string }, lang: Lang): ApprovalView {
  const args = parseArgs(request.argsSummary);
  const sentence = lang === "hu" ? `A Varnok ${phrase(request.action, args, lang)}.` : `Varnok wants to ${phrase(request.action, args, lang)}.`;
  const facts: ApprovalFact[] = [];
  const fact = (key: string, text: string) => facts.push({ label: FACT_LABELS[key]?.[lang] ?? shownLabel(key, lang), value: value(text) });
  if (Object.keys(args).length === 0) {
    for (const line of lineFacts(request.argsSummary)) facts.push({ label: line.label, value: value(line.value) });
  } else {
    for (const key of FACT_KEYS) {
      const found = textOf(args[key]);
      if (found) fact(key, found);
    }
    for (const count of modelCounts(args.model)) fact(count.label, count.value);
    // A connection's or tool's own arguments may name where it writes or whom it reaches: those are shown too.
    const inner = args.args && typeof args.args === "object" && !Array.isArray(args.args) ? (args.args as Args) : {};
    for (const [key, as] of NESTED_FACTS) {
      const found = textOf(inner[key]);
      if (found && !facts.some((f) => f.value === value(found))) fact(as, found);
    }
  }
  return { sentence, facts, risk: shownLabel(request.risk, lang) };
}

const GENERIC_REASON = /^Action \S+ is classified (\S+) and needs approval\.$/;

/** Why the card asks: the policy's own line names codes, so it is said again in words; other reasons stay. */
export function approvalReason(reason: string, lang: Lang): string {
  const generic = GENERIC_REASON.exec(reason.trim());
  if (!generic) return reason;
  const risk = shownLabel(generic[1]!, lang).toLowerCase();
  return lang === "hu" ? `A Varnok az ilyen lépések előtt megkérdez (${risk}).` : `Varnok asks before steps of this kind (${risk}).`;
}

export const APPROVAL_TEXTS = {
  en: { title: "Approval needed", details: "Details", hide: "Hide details", approve: "Approve", deny: "Deny", other: "Other", send: "Send", cancel: "Cancel", steer: "What should it do instead? Write it, and the AI re-plans the next steps…", full: "Full text", shorter: "Shorter", reason: "Why it asks" },
  hu: { title: "Jóváhagyás szükséges", details: "Részletek", hide: "Részletek elrejtése", approve: "Jóváhagyás", deny: "Elutasítás", other: "Egyéb", send: "Küldés", cancel: "Mégse", steer: "Mit csináljon helyette? Írd le, és az AI újratervezi a következő lépéseket…", full: "Teljes szöveg", shorter: "Rövidebben", reason: "Miért kérdez" },
} as const;
