/**
 * Records and error lines as sentences a user reads: what failed, whether anything was done, what to try.
 * The raw text stays available as a detail for a toggle; no vendor or error code reaches the sentence.
 */
import { serviceFailureOf } from "../agent/service-failure";
import { modelNotConnected, modelUnreachable } from "./model-connection";

export type Lang = "en" | "hu";

export interface PlainText {
  sentence: string;
  /** The raw line, for a details toggle; absent when the sentence is the line itself. */
  detail?: string;
}

export interface FailureContext {
  /** What became of the work: "nothing" (nothing changed), "partial" (some steps ran), or unknown. */
  outcome?: "nothing" | "partial";
}

interface Parsed {
  status?: number;
  codes: string[];
  message?: string;
  /** The text after the codes when it was not JSON. */
  rest: string;
  fromModel: boolean;
}

const VENDOR = /\b(open ?router|openai|anthropic|supabase|gemini|claude|gpt-\d)\b/i;
const CODE = /^([a-z][a-z0-9]*(?:_[a-z0-9]+)+)(?:\s*:\s*|\s*$)/;
const HTTP_PREFIX = /^([A-Za-z][\w .-]{0,30} )?error (\d{3})\s*:?\s*/i;

function record(v: unknown): Record<string, unknown> | undefined {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
}

function messageOf(json: unknown): string | undefined {
  const top = record(json);
  const inner = record(top?.error);
  const found = [inner?.message, top?.error, top?.message, top?.detail, top?.error_description].find((v) => typeof v === "string" && v.trim());
  return typeof found === "string" ? found.trim() : undefined;
}

function parse(raw: string): Parsed {
  let text = raw;
  let status: number | undefined;
  let fromModel = false;
  const http = HTTP_PREFIX.exec(text);
  if (http) {
    status = Number(http[2]);
    fromModel = true;
    text = text.slice(http[0].length);
  }
  const codes: string[] = [];
  for (let m = CODE.exec(text); m; m = CODE.exec(text)) {
    codes.push(m[1]!);
    const code = /_(\d{3})$/.exec(m[1]!);
    if (code && status === undefined) status = Number(code[1]);
    text = text.slice(m[0].length);
  }
  text = text.trim();
  let message: string | undefined;
  if (text.startsWith("{") || text.startsWith("[")) {
    try {
      message = messageOf(JSON.parse(text));
    } catch {
      // A cut-off body: its message is searched for as text.
      message = /"message"\s*:\s*"((?:[^"\\]|\\.)*)"/.exec(text)?.[1];
    }
    text = "";
  }
  return { status, codes, message, rest: text, fromModel };
}

/** Plain when a person wrote it as a sentence: no record, no code word, no bare status line. */
export function isPlainText(text: string): boolean {
  const t = text.trim();
  if (t === "") return true;
  if (/[{[]\s*"/.test(t)) return false;
  if (HTTP_PREFIX.test(t)) return false;
  return !CODE.test(t);
}

/** A short message fit to quote: no braces, no code words, no vendor, not too long. */
function quotable(text: string | undefined): string | undefined {
  const t = text?.replace(/\s+/g, " ").trim().replace(/[.\s]+$/, "");
  if (!t || t.length > 160 || VENDOR.test(t) || /[{}]|\b[a-z0-9]+_[a-z0-9_]+\b/.test(t)) return undefined;
  return t;
}

type Texts = Record<Lang, string>;
interface Known {
  what: Texts;
  tryText?: Texts;
}

const RETRY: Texts = { en: "Try again in a minute.", hu: "Próbáld újra egy perc múlva." };
const ASK_ADMIN: Texts = {
  en: "Try again; if it keeps failing, open Details and show them to your administrator.",
  hu: "Próbáld újra; ha továbbra sem megy, nyisd meg a részleteket, és mutasd meg a rendszergazdának.",
};

const KNOWN_CODES: Readonly<Record<string, Known>> = {
  web_search_unavailable: { what: { en: "Web search is not available right now.", hu: "A webes keresés most nem érhető el." }, tryText: RETRY },
  approval_denied: { what: { en: "You denied this step, so it was not carried out.", hu: "Elutasítottad ezt a lépést, ezért nem hajtottam végre." } },
  approval_steer: { what: { en: "You redirected this step instead of allowing it.", hu: "Jóváhagyás helyett más irányt adtál ennek a lépésnek." } },
  workspace_id_required_for_skill: {
    what: { en: "Skills are saved into a project, and no project is active.", hu: "A skillek egy projektbe kerülnek, és most nincs aktív projekt." },
    tryText: { en: "Choose or create a project in the sidebar, then save again.", hu: "Válassz vagy hozz létre projektet az oldalsávon, majd mentsd újra." },
  },
  duplicate_skill_name: {
    what: { en: "A skill with this name already exists.", hu: "Már van ilyen nevű skill." },
    tryText: { en: "Choose another name.", hu: "Válassz másik nevet." },
  },
  invalid_risk: {
    what: { en: "The risk level is not one of the known levels.", hu: "A kockázati szint nem az ismert szintek egyike." },
    tryText: { en: "Choose a risk level from the list.", hu: "Válassz kockázati szintet a listából." },
  },
};

function byStatus(status: number | undefined): Known {
  const service: Texts = { en: "The AI service", hu: "Az AI-szolgáltatás" };
  const s = (en: string, hu: string): Texts => ({ en: `${service.en} ${en}`, hu: `${service.hu} ${hu}` });
  if (status === 401 || status === 403)
    return {
      what: s("refused the request: the sign-in or access was not accepted.", "elutasította a kérést: a bejelentkezést vagy a hozzáférést nem fogadta el."),
      tryText: { en: "Sign out and in again; if it keeps happening, ask your administrator.", hu: "Jelentkezz ki és be újra; ha így marad, szólj a rendszergazdának." },
    };
  if (status === 402) return { what: s("refused the request: the account has no credit left.", "elutasította a kérést: elfogyott a keret."), tryText: { en: "Ask your administrator to top up the account.", hu: "Kérd meg a rendszergazdát, hogy töltse fel a keretet." } };
  if (status === 408 || status === 504) return { what: s("did not answer in time.", "nem válaszolt időben."), tryText: RETRY };
  if (status === 429) return { what: s("is busy with too many requests.", "túl sok kérést kapott egyszerre."), tryText: { en: "Wait a minute, then try again.", hu: "Várj egy percet, aztán próbáld újra." } };
  if (status !== undefined && status >= 500) return { what: s("had a problem on its side and could not answer.", "hibát jelzett a saját oldalán, és nem tudott válaszolni."), tryText: RETRY };
  if (status !== undefined) return { what: s("refused the request.", "elutasította a kérést."), tryText: ASK_ADMIN };
  return { what: { en: "Something went wrong.", hu: "Valami hiba történt." }, tryText: ASK_ADMIN };
}

const OUTCOME: Record<NonNullable<FailureContext["outcome"]>, Texts> = {
  nothing: { en: "Nothing was changed.", hu: "Semmi nem változott." },
  partial: { en: "The steps finished before the failure are listed with the run.", hu: "A hiba előtt elvégzett lépések a futásnál láthatók." },
};

/** A failure line (a model error, a code chain, a JSON body) as one or two sentences, the raw line as detail. */
export function describeFailure(text: string, lang: Lang = "en", context: FailureContext = {}): PlainText {
  const raw = text.trim();
  const outcome = context.outcome ? ` ${OUTCOME[context.outcome][lang]}` : "";
  // No model behind the proxy is an answer of the back end, not a failure of it.
  const notConnected = modelNotConnected(raw, lang);
  if (notConnected) return notConnected;
  const unreachable = modelUnreachable(raw, lang);
  if (unreachable) return unreachable;
  const service = serviceFailureOf(raw);
  if (service) return { sentence: `${service.what[lang]}${outcome}${service.tryText ? ` ${service.tryText[lang]}` : ""}`, detail: raw };
  if (isPlainText(raw)) return { sentence: raw };
  const parsed = parse(raw);
  const knownCode = parsed.codes.find((c) => Object.hasOwn(KNOWN_CODES, c));
  const known = knownCode ? KNOWN_CODES[knownCode]! : byStatus(parsed.status);
  const said = quotable(parsed.message) ?? (knownCode === "duplicate_skill_name" ? quotable(parsed.rest) : undefined) ?? (parsed.codes.length === 0 ? quotable(parsed.rest) : undefined);
  const quote = said ? (lang === "hu" ? ` Üzenet: „${said}”.` : ` It said: “${said}”.`) : "";
  const name = knownCode === "duplicate_skill_name" && said ? (lang === "hu" ? ` (${said})` : ` (${said})`) : "";
  const what = name ? known.what[lang].replace(/\.$/, `${name}.`) : `${known.what[lang]}${quote}`;
  const tryText = known.tryText ? ` ${known.tryText[lang]}` : "";
  return { sentence: `${what}${outcome}${tryText}`, detail: raw };
}

/** The note under an answer that broke off after it had started: what arrived stays above the note. */
export function describeCutOff(text: string, lang: Lang = "en"): PlainText {
  const lead = lang === "hu" ? "A válasz itt megszakadt; ami megérkezett, fent olvasható." : "The answer was cut off here; what arrived is kept above.";
  const failure = describeFailure(text, lang);
  return { sentence: `${lead} ${failure.sentence}`, detail: failure.detail ?? text.trim() };
}

/** An error value as a sentence (an Error's message or the value's text). */
export function describeError(error: unknown, lang: Lang = "en", context: FailureContext = {}): PlainText {
  return describeFailure(error instanceof Error ? error.message : String(error), lang, context);
}

function parseArgs(input: string | undefined): Record<string, unknown> {
  if (!input) return {};
  try {
    return record(JSON.parse(input)) ?? {};
  } catch {
    return {};
  }
}

const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

function firstText(args: Record<string, unknown>, keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const v = args[key];
    if (typeof v === "string" && v.trim()) return v.trim();
  }
  return undefined;
}

const short = (text: string, max = 80) => (text.length > max ? `${text.slice(0, max - 1)}…` : text);

/** What an action did, as the timeline shows it: "Ran the skill x", "Read report.xlsx". */
export function describeAction(tool: string | undefined, input?: string): string {
  const args = parseArgs(input);
  const name = tool || (typeof args.action === "string" ? args.action : "");
  const path = firstText(args, ["path", "target_path", "output_path", "file", "filename", "file_path"]);
  const file = path ? baseName(path) : undefined;
  const on = (verb: string, fallback: string) => (file ? `${verb} ${file}` : fallback);
  if (name === "skill.run") {
    const skill = firstText(args, ["skill", "name"]);
    return skill ? `Ran the skill ${skill}` : "Ran a skill";
  }
  if (name === "task.complete") return "Finished the task";
  if (name === "ask_user") return "Asked you a question";
  if (name === "approval.request") return "Asked for approval";
  if (name === "web.search" || name === "web.batch_search") {
    const query = firstText(args, ["query", "q"]);
    return query ? `Searched the web for “${short(query, 60)}”` : "Searched the web";
  }
  if (name === "web.extract_page" || name === "web.open_result" || name === "browser.open") {
    const url = firstText(args, ["url"]);
    return url ? `Opened ${short(url.replace(/^https?:\/\//, ""), 60)}` : "Opened a web page";
  }
  if (name.startsWith("browser.")) return "Worked in the browser";
  if (name === "cli.run" || name.startsWith("process.")) {
    const cmd = firstText(args, ["cmd", "command"]);
    return cmd ? `Ran the command ${short(cmd, 60)}` : "Ran a command";
  }
  if (name === "code.execute") return "Ran code";
  if (name === "connection.call") {
    const connection = firstText(args, ["connection", "provider", "app"]);
    return connection ? `Used the ${connection} connection` : "Used a connection";
  }
  if (name === "file.list" || name === "folder.scan" || name === "file.tree") return path ? `Listed ${file}` : "Listed a folder";
  if (name === "file.exists") return on("Checked", "Checked a file");
  if (/^(file|doc|document|sheet|artifact)\.(read|extract|pdf_extract_text|read_many|summarize|query)/.test(name)) return on("Read", "Read a file");
  if (/^(file|doc|sheet)\.(write|edit|append|write_txt|write_docx|create)/.test(name)) return on("Wrote", "Wrote a file");
  if (name.startsWith("artifact.render") || name === "artifact.plan") {
    const title = firstText(args, ["title"]);
    return title ? `Made the document “${short(title, 60)}”` : "Made a document";
  }
  if (name.startsWith("artifact.verify") || name.startsWith("artifact.design_lint") || name === "screen.verify") return "Checked the result";
  if (name.startsWith("email.")) return "Worked on an e-mail";
  if (name.startsWith("sheet.")) return on("Worked on", "Worked on a spreadsheet");
  if (name.startsWith("file.")) return on("Worked on", "Worked on files");
  if (name.startsWith("google.")) return "Used the Google connection";
  return name ? `Used the ${name.split(".")[0]} tool` : "Took a step";
}

/** The skill a skill.run result loaded, from its details or else its text; none when it loaded no skill. */
export function loadedSkill(step: { output?: string; details?: Record<string, unknown> }): { name?: string; version?: string } | undefined {
  const context = record(step.details?.runtimeContext);
  const output = step.output ?? "";
  // Its text is the skill's instructions for the model; anything else under skill.run loaded nothing.
  if (!context && !output.startsWith("## Active Skill")) return undefined;
  const line = (key: string) => new RegExp(`^${key}: (.+)$`, "m").exec(output)?.[1]?.trim();
  const given = (key: string) => (typeof context?.[key] === "string" && context[key] ? (context[key] as string) : undefined);
  return { name: given("name") ?? line("Name"), version: given("version") ?? line("Version") };
}

export const LOADED_SKILL = "Loaded skill";

/** A loaded skill as a sentence: its text is instructions for the model, not something for the user to read. */
export function skillResultText(skill: { name?: string; version?: string }): string {
  if (!skill.name) return "Skill loaded; its instructions guide the next steps.";
  return `Skill “${skill.name}”${skill.version ? ` (version ${skill.version})` : ""} loaded; its instructions guide the next steps.`;
}

/** An evidence item or step content as readable text: a JSON action becomes its description, else the text. */
export function readableContent(content: string | undefined, tool?: string, succeeded = false): PlainText {
  const text = (content ?? "").trim();
  if (text === "") return { sentence: "" };
  if (text.startsWith("{") && record(parseArgs(text)) && Object.keys(parseArgs(text)).length > 0) {
    return { sentence: `${describeAction(tool, text)}.`, detail: text };
  }
  // What a step that worked gave back is data, never a failure, however it is written.
  if (!isPlainText(text)) return succeeded ? { sentence: "The step gave back data; it is shown under Details.", detail: text } : describeFailure(text);
  return { sentence: text };
}

/** "1 chunk", "2 chunks" in English; Hungarian keeps the noun singular after a number ("2 részlet"). */
export function countText(count: number, one: string, lang: Lang = "en", many?: string): string {
  if (lang === "hu") return `${count} ${one}`;
  return `${count} ${count === 1 ? one : (many ?? `${one}s`)}`;
}
