/** The per-chat active task: what the agent works on, what counts as done and what the user corrected. */
import { getCoworkerBackend, newRecordId } from "../../data/collections";
import { listTaskEvidence, listTaskRuns } from "../core/task-runs";
import type { ActiveSkillContext, DocumentReference } from "../core/types";
import { getRunServices } from "./services";
import { foldText, hasAny, randomBase36, wordPattern } from "./text";
import { requestWords } from "../../text/request-words";

export const ACTIVE_TASKS = "active_tasks";

export type TaskIntent =
  | "email"
  | "spreadsheet_cloud"
  | "document_cloud"
  | "spreadsheet_local"
  | "document_local"
  | "web_lookup"
  | "browser_webapp"
  | "connection_workflow"
  | "file_ops"
  | "coding";

export type TaskStatus = "planning" | "running" | "waiting_user" | "blocked" | "complete";
export type TargetSurface = "connection" | "browser" | "local_files" | "cli";
export type TargetApp = "gmail" | "notion" | "slack" | "github" | "calendar";
export type TargetDocumentType = "google_sheet" | "local_sheet" | "google_doc" | "local_doc";

export interface ExpectedArtifact {
  type: "table" | "file" | "connection_record" | "browser_page" | "text";
  url?: string;
  description: string;
  rows?: string[][];
  values?: string[];
}

export interface ExpectedData {
  rows?: string[][];
  values: string[];
  source: string;
}

export interface ExpectedScope {
  kind: "spreadsheet_rows";
  sourcePath: string;
  sheet?: string;
  headerRow: 1;
  dataRows: number;
  requiredRows: number[];
  requiredColumns: string[];
  allowPartial: boolean;
}

export interface SuccessCriterion {
  id: string;
  text: string;
  method: "structured" | "visual";
  status: "pending" | "met" | "unmet";
}

export interface FailedAttempt {
  step: string;
  reason: string;
  evidence?: string;
  tool?: string;
}

export interface UserCorrection {
  message: string;
  interpretation: string;
  timestamp: number;
}

export interface VisualVerdict {
  done: boolean;
  progress: number;
  metCriteria: string[];
  unmetCriteria: string[];
  blockers: string[];
  nextStepHint?: string;
}

export interface ActiveTaskState {
  id: string;
  originalUserGoal: string;
  currentGoal: string;
  status: TaskStatus;
  intent: TaskIntent;
  targetSurface?: TargetSurface;
  targetApp?: TargetApp;
  targetUrl?: string;
  targetDocument?: { type: TargetDocumentType; url?: string };
  requiresAuth?: boolean;
  expectedOutcome: string;
  expectedArtifacts: ExpectedArtifact[];
  expectedData?: ExpectedData;
  expectedScope?: ExpectedScope;
  pendingChecks: string[];
  completedChecks: string[];
  successCriteria: SuccessCriterion[];
  failedAttempts: FailedAttempt[];
  userCorrections: UserCorrection[];
  forbiddenStrategies: string[];
  referencedInputs?: DocumentReference[];
  filesRead?: string[];
  lastKnownState?: string;
  lastVisualVerdict?: VisualVerdict;
  activeSkills?: ActiveSkillContext[];
  mandatorySkills?: string[];
  createdAt: number;
  updatedAt: number;
}

export interface TaskIntentProfile {
  intent: TaskIntent;
  targetSurface?: TargetSurface;
  targetApp?: TargetApp;
  targetUrl?: string;
  targetDocumentType?: TargetDocumentType;
  requiresAuth?: boolean;
  mutates: boolean;
  expectedOutcome: string;
  recommendedTools: string[];
  forbiddenTools: string[];
}

export const GOOGLE_NEW_SHEET_HOST = "sheets.new";
export const GOOGLE_NEW_DOC_HOST = "docs.new";
export const GOOGLE_DOCS_HOST = "docs.google.com";
export const GOOGLE_DRIVE_HOST = "drive.google.com";
export const GMAIL_HOST = "mail.google.com";
export const X_HOST = "x.com";

// ---- correction signals -----------------------------------------------------------------------------------

export type CorrectionTag =
  | "negation"
  | "not_good"
  | "empty"
  | "not_uploaded"
  | "not_what_asked"
  | "not_done"
  | "continue"
  | "use_open_target"
  | "forbid_local"
  | "still_wrong"
  | "fix";

const L = "[\\p{L}\\p{N}_]";
const B = `(?<!${L})`;
const E = `(?!${L})`;
const re = (source: string) => new RegExp(source, "iu");

/** Tested on the folded message, in order; each tag is reported once. */
export const CORRECTION_SIGNALS: readonly { pattern: RegExp; tag: CorrectionTag }[] = [
  { pattern: re(`^\\s*(?:nem|no|nope)${E}`), tag: "negation" },
  { pattern: re(`${B}ez\\s+(?:nem|sem)\\s+(?:jo|az|stimmel|eleg)${E}`), tag: "not_good" },
  { pattern: re(`${B}not\\s+(?:good|right|correct|what)${E}`), tag: "not_good" },
  // "üres" folds to "ures", which ends many English words (measures, failures): match it at a word start.
  { pattern: re(`${B}ures`), tag: "empty" },
  { pattern: re(`${B}empty${E}`), tag: "empty" },
  { pattern: re(`${B}nem\\s+toltott(?:ed|e)\\s+fel${E}`), tag: "not_uploaded" },
  { pattern: re(`${B}(?:didn't|didnt|did\\s+n't|not)\\s+(?:upload|fill|populate|create)`), tag: "not_uploaded" },
  { pattern: re(`${B}nem\\s+(?:ezt|igy|ugy)\\s+(?:kertem|kerem)${E}`), tag: "not_what_asked" },
  { pattern: re(`${B}nem\\s+ezt?\\s+(?:akartam|kertem)${E}`), tag: "not_what_asked" },
  { pattern: re(`${B}(?:meg\\s+)?nincs\\s+kesz${E}`), tag: "not_done" },
  { pattern: re(`${B}not\\s+(?:done|finished|complete)${E}`), tag: "not_done" },
  { pattern: re(`${B}folytasd${E}`), tag: "continue" },
  { pattern: re(`${B}(?:continue|keep\\s+going|carry\\s+on)${E}`), tag: "continue" },
  { pattern: re(`${B}a\\s+megnyitott`), tag: "use_open_target" },
  { pattern: re(`${B}the\\s+(?:currently\\s+|already\\s+)?open${E}`), tag: "use_open_target" },
  { pattern: re(`${B}ne\\s+(?:lokalis|helyi|local)`), tag: "forbid_local" },
  { pattern: re(`${B}(?:not|don't|dont)${E}.*${B}local${E}`), tag: "forbid_local" },
  { pattern: re(`${B}meg\\s+mindig${E}`), tag: "still_wrong" },
  { pattern: re(`${B}still${E}.*${B}(?:empty|wrong|not)${E}`), tag: "still_wrong" },
  { pattern: re(`${B}javitsd${E}`), tag: "fix" },
  { pattern: re(`${B}(?:fix|redo|try\\s+again|probald\\s+ujra)${E}`), tag: "fix" },
];

export interface CorrectionDetection {
  isCorrection: boolean;
  signals: CorrectionTag[];
  interpretation: string;
}

export function detectCorrection(message: string): CorrectionDetection {
  const folded = foldText(message);
  const signals: CorrectionTag[] = [];
  for (const { pattern, tag } of CORRECTION_SIGNALS) {
    if (!signals.includes(tag) && pattern.test(folded)) signals.push(tag);
  }
  const parts = ["Continuation of the active task (not a new task)."];
  if (signals.includes("empty") || signals.includes("not_uploaded")) parts.push("Previous attempt did not actually write the data; the target is still empty.");
  if (signals.includes("use_open_target")) parts.push("Operate on the already-open target (page/document), do not create a new one.");
  if (signals.includes("forbid_local")) parts.push("Do not satisfy this with a local file; use the web/cloud target.");
  if (signals.includes("not_what_asked")) parts.push("The chosen approach was wrong; reinterpret the original goal.");
  return { isCorrection: signals.length > 0, signals, interpretation: parts.join(" ") };
}

// ---- classification ---------------------------------------------------------------------------------------

const CHANGING_VERBS = [
  "keszits", "hozz letre", "tolts", "irj", "adj hozza", "modosits", "szerkeszt", "rendezd", "rendszerezd", "mozgasd", "masold", "torold",
  "create", "make", "build", "fill", "populate", "upload", "write", "add", "edit", "modify", "move", "organise", "organize", "rename",
  "delete", "register", "sign up", "post", "submit", "send",
];
const OPENING_VERBS = ["nyisd meg", "nyiss", "open", "launch", "inditsd", "navigalj", "go to", "show me", "form", "urlap"];
const EMAIL_NOUNS = ["e-mail", "email", "emailt", "emailek", "levelet", "level", "piszkozat", "draftot", "draft", "gmail"];
const EMAIL_VERBS = ["kuldj", "kuldd", "kuld", "elkuld", "irj", "ird", "megirj", "fogalmazz", "valaszolj", "valasz", "forward", "tovabbit", "send", "compose", "reply", "draft", "write a", "write an"];
const NO_SEND = ["ne kuldd", "ne kuld", "do not send", "dont send", "don't send", "draft only", "only draft", "csak piszkozat", "csak draft"];
const SEND = ["kuldj", "kuldd", "kuld", "elkuld", "send", "sent"];
const CODE_TOOLS = ["npm", "npx", "pnpm", "yarn", "pip", "pip3", "cargo", "gcc", "g++", "clang", "cmake", "gradle", "mvn", "dotnet", "tsc", "rustc", "javac"];

const EMAIL_ADDRESS = /[\w.+-]+@[\w-]+(?:\.[\w-]+)+/u;

/** The first http(s) address of the task, as written (paths and ids keep their case). */
function firstAddress(task: string): string | undefined {
  return /https?:\/\/[^\s"'<>]+/i.exec(task)?.[0];
}

function profile(intent: TaskIntent, fields: Omit<TaskIntentProfile, "intent" | "forbiddenTools"> & { forbiddenTools?: string[] }): TaskIntentProfile {
  return { intent, ...fields, forbiddenTools: fields.forbiddenTools ?? [] };
}

const has = hasAny;
const test = (folded: string, source: string) => re(source).test(folded);

export function classifyTaskIntent(task: string): TaskIntentProfile {
  const t = foldText(requestWords(task));
  const address = firstAddress(task);
  const mutates = has(t, CHANGING_VERBS) || test(t, `${B}tolt(?:s|sd)?\\s?fel${E}`) || !has(t, OPENING_VERBS);

  const emailNoun = has(t, EMAIL_NOUNS);
  const emailVerb = has(t, EMAIL_VERBS, "end");
  if ((emailNoun && emailVerb) || (EMAIL_ADDRESS.test(t) && (emailNoun || emailVerb))) {
    const send = !NO_SEND.some((p) => t.includes(p)) && has(t, SEND);
    return profile("email", {
      targetSurface: "connection",
      targetApp: "gmail",
      requiresAuth: true,
      mutates: true,
      expectedOutcome: send
        ? "An email was SENT via the Gmail API (a sent message id), confirmed by a SENT read-back. A local file does NOT satisfy this; sending requires approval first."
        : "A Gmail draft exists via the Gmail API (a draft id), confirmed by read-back. A local file does NOT satisfy this.",
      recommendedTools: ["connection.call", "document.read", "approval.request", "ask_user"],
      forbiddenTools: ["doc.write_txt", "doc.write_docx", "file.write"],
    });
  }

  if (
    test(t, `google\\s*(?:tabla|sheet|spreadsheet)`) ||
    t.includes(GOOGLE_NEW_SHEET_HOST) ||
    t.includes(`${GOOGLE_DOCS_HOST}/spreadsheets`) ||
    test(t, `${B}google${E}\\s*tablazat`) ||
    test(t, `(?:megnyitott|online)\\s*(?:google\\s+)?tablazat`)
  ) {
    return profile("spreadsheet_cloud", {
      targetSurface: "connection",
      targetUrl: address ?? `https://${GOOGLE_NEW_SHEET_HOST}`,
      targetDocumentType: "google_sheet",
      requiresAuth: true,
      mutates: true,
      expectedOutcome: "A Google Sheet exists in Google Workspace with the requested data, confirmed by google.sheets.read_values. A browser grid is only a fallback. A local file does NOT satisfy this.",
      recommendedTools: ["connection.call", "ask_user", "browser.open", "browser.read", "browser.wait", "browser.paste", "browser.shortcut", "clipboard.set"],
      forbiddenTools: ["sheet.write"],
    });
  }

  const documentCloud =
    test(t, `google\\s*(?:doc|document|doksi|dokumentum)`) ||
    t.includes(GOOGLE_NEW_DOC_HOST) ||
    t.includes(`${GOOGLE_DOCS_HOST}/document`) ||
    has(t, ["googleben", "google-be", "driveba", "drive-ba"]);
  if (documentCloud) {
    return profile("document_cloud", {
      targetSurface: "connection",
      targetUrl: address ?? `https://${GOOGLE_NEW_DOC_HOST}`,
      targetDocumentType: "google_doc",
      requiresAuth: true,
      mutates: true,
      expectedOutcome: "A Google Doc exists in the cloud with the requested content, confirmed by google.docs.read or an exported file read-back.",
      recommendedTools: ["connection.call", "ask_user", "browser.open", "browser.read"],
      forbiddenTools: ["doc.write_txt", "doc.write_docx"],
    });
  }

  // Deleting, moving or renaming a spreadsheet file is file work, not spreadsheet work.
  const sheetContent = has(t, ["row", "rows", "column", "columns", "cell", "cells", "sor", "sorok", "sort", "oszlop", "cella", "adat", "adatok", "data", "table", "tabla"]);
  const fileOperation = has(t, ["delete", "torold", "torolj", "torles", "move", "mozgasd", "rename", "atnevezd", "nevezd at"]) && !sheetContent;
  if (
    !fileOperation &&
    (has(t, ["excel", "csv", "xlsx", "xls", "ods"]) ||
    test(t, `\\.(?:xlsx|xls|csv|ods)${E}`) ||
    test(t, `${B}(?:lokalis|helyi|local)\\s+(?:tabla|spreadsheet|excel|csv)`))
  ) {
    return profile("spreadsheet_local", {
      targetSurface: "local_files",
      targetDocumentType: "local_sheet",
      mutates: true,
      expectedOutcome: "A local spreadsheet file (.xlsx/.csv) exists with the requested rows, confirmed by reading it back.",
      recommendedTools: ["sheet.write", "sheet.read", "file.exists"],
    });
  }

  const documentLocal =
    test(t, `${B}(?:pdf|docx|word)(?:ben|be|et|ot|kent)?${E}`) ||
    test(t, `\\.(?:docx|doc|txt|pdf)${E}`) ||
    has(t, ["word", "docx", "document", "dokumentum", "szoveg", "txt"]) ||
    test(t, `${B}(?:lokalis|helyi|local)\\s+(?:word|document|dokumentum|docx|txt)`);
  const organising = has(t, ["mozgasd", "move", "rendezd", "organise", "organize", "copy", "delete", "folder"]) || has(t, ["mapp"], "stem");
  if (documentLocal && !organising) {
    return profile("document_local", {
      targetSurface: "local_files",
      targetDocumentType: "local_doc",
      mutates,
      expectedOutcome: "A local document file exists with the requested content, confirmed by document/doc read-back.",
      recommendedTools: ["doc.write_docx", "doc.write_txt", "document.read", "doc.read", "file.exists"],
    });
  }

  const lookup = has(t, ["keress", "keresd", "nezz utana", "jarj utana", "find", "look up", "lookup", "search", "weboldal", "website", "honlap", "internet", "forras", "source"]);
  const acting = has(t, ["open", "nyisd", "login", "sign in", "form", "urlap", "submit", "post", "upload", "checkout"]) || has(t, ["regisztr"], "stem");
  if (lookup && !acting) {
    return profile("web_lookup", {
      targetSurface: "connection",
      mutates: false,
      expectedOutcome: "Programmatic web search returned source URLs/snippets for the full requested scope. Browser search-result pages do NOT satisfy this.",
      recommendedTools: ["web.batch_search", "web.search", "web.extract_page", "web.extract_contact_info", "web.verify_source"],
      forbiddenTools: ["browser.open www.google.com/search", "browser.open www.bing.com/search"],
    });
  }

  if (
    address ||
    has(t, ["youtube", "google", "browser", "weboldal", "website", "web app", "webapp", "web form", "webform", "urlap", "form", "shopify", "facebook", "twitter", "amazon", "wikipedia", X_HOST, GMAIL_HOST]) ||
    has(t, ["bongesz"], "stem")
  ) {
    const auth = has(t, ["login", "sign in", "account", "fiok", "regisztral", "sign up"]) || has(t, ["bejelentkez"], "stem");
    return profile("browser_webapp", {
      targetSurface: "browser",
      ...(address ? { targetUrl: address } : {}),
      ...(auth ? { requiresAuth: true } : {}),
      mutates,
      expectedOutcome: mutates
        ? "The web app reflects the requested change, confirmed by reading the page after acting. Opening the page alone is not enough."
        : "The requested page is open and confirmed by its URL/title.",
      recommendedTools: ["browser.open", "browser.read", "browser.wait", "browser.click", "browser.type", "browser.assert_url"],
    });
  }

  const apps: [TargetApp, RegExp][] = [
    ["gmail", re(`${B}(?:gmail|e-?mail(?:t|eket|ek)?|inbox)${E}`)],
    ["notion", wordPattern(["notion"])],
    ["slack", wordPattern(["slack"])],
    ["github", wordPattern(["github", "pull request", "issue"])],
    ["calendar", wordPattern(["calendar", "naptar"])],
  ];
  const app = apps.find(([, pattern]) => pattern.test(t))?.[0];
  if (app) {
    return profile("connection_workflow", {
      targetSurface: "connection",
      targetApp: app,
      requiresAuth: true,
      mutates,
      expectedOutcome: `The ${app} action completed and was confirmed by a read-back or tool result.`,
      recommendedTools: ["connection.call", "browser.open", "browser.read", "ask_user"],
    });
  }

  if (
    has(t, ["mappa", "folder", "konyvtar", "fajl", "fajlok", "file", "files", "asztal", "desktop", "directory"]) ||
    has(t, ["mappa"], "stem") ||
    test(t, `\\.(?:txt|pdf|png|jpg|zip|csv|xlsx|xls|ods|docx)${E}`)
  ) {
    return profile("file_ops", {
      targetSurface: "local_files",
      mutates,
      expectedOutcome: "The files/folders are in the requested final state, confirmed with file.list / file.exists / file.tree.",
      recommendedTools: ["file.list", "file.mkdir", "file.move", "file.copy", "file.exists", "file.tree"],
    });
  }

  const coding = has(t, ["kod", "code", "repo", "repository", "git", "commit", "fuggveny", "function", "bug", "fordit", "compile", "build the"]) || CODE_TOOLS.some((tool) => re(`${B}${tool.replace(/\+/g, "\\+")}(?![\\p{L}\\p{N}_+])`).test(t));
  return profile("coding", {
    targetSurface: "cli",
    mutates,
    expectedOutcome: coding ? "The code change was made and verified (build/test/read-back succeeded)." : "The requested outcome was achieved and verified by a tool result.",
    recommendedTools: coding ? ["cli.run", "file.read", "file.write", "file.edit", "file.search"] : ["cli.run", "file.read", "browser.read"],
  });
}

// ---- creation ---------------------------------------------------------------------------------------------

function expectedArtifactsFor(p: TaskIntentProfile): ExpectedArtifact[] {
  switch (p.intent) {
    case "spreadsheet_cloud":
      return [{ type: "table", url: p.targetUrl, description: "Online Google Sheet populated with the requested rows" }];
    case "spreadsheet_local":
      return [{ type: "file", description: "Local .xlsx/.csv file with the requested rows" }];
    case "document_cloud":
      return [{ type: "connection_record", url: p.targetUrl, description: "Cloud Google Doc with requested content" }];
    case "document_local":
      return [{ type: "file", description: "Local document file with requested content" }];
    case "browser_webapp":
      return [{ type: "browser_page", ...(p.targetUrl ? { url: p.targetUrl } : {}), description: p.expectedOutcome }];
    case "file_ops":
      return [{ type: "file", description: "Files/folders in the requested final state" }];
    case "connection_workflow":
    case "email":
      return [{ type: "connection_record", description: p.expectedOutcome }];
    default:
      return [{ type: "text", description: p.expectedOutcome }];
  }
}

export function pendingChecksFor(p: Pick<TaskIntentProfile, "intent" | "mutates" | "expectedOutcome">): string[] {
  switch (p.intent) {
    case "spreadsheet_cloud":
      return ["Sheet is open and not on a login page", "Data was written into the grid (paste/type/connection)", "Read-back confirms rows are present in the online sheet"];
    case "spreadsheet_local":
      return ["File written", "File read back and rows confirmed"];
    case "document_cloud":
      return ["Google Doc created/updated", "google.docs.read confirms content", "Export/read-back confirmed if requested"];
    case "document_local":
      return ["Document file written", "document.read/doc.read confirms content"];
    case "browser_webapp":
      return p.mutates ? ["Page open and verified", "Change applied", "Read-back confirms the change"] : ["Page open and URL/title verified"];
    case "file_ops":
      return ["Mutating operations succeeded", "file.list/exists confirms final state"];
    case "email":
      return p.expectedOutcome.includes("SENT")
        ? ["Email composed from real source content", "Approval obtained before sending", "google.gmail.send confirmed the message in SENT"]
        : ["Email composed from real source content", "google.gmail.create_draft created a draft", "Draft read-back confirmed the draft id"];
    default:
      return ["Action performed", "Result verified by read-back"];
  }
}

function criterion(text: string, method: SuccessCriterion["method"]): SuccessCriterion {
  return { id: `crit-${randomBase36(6)}`, text, method, status: "pending" };
}

export function successCriteriaFor(p: TaskIntentProfile, checks: readonly string[]): SuccessCriterion[] {
  const out = checks.map((check) => criterion(check, "structured"));
  if (p.intent === "browser_webapp") {
    out.push(
      criterion(
        p.mutates
          ? `The requested change is visibly reflected on the page/app screen: ${p.expectedOutcome}`
          : `The requested page/app is visibly open and shows: ${p.expectedOutcome}`,
        "visual",
      ),
      criterion("No login wall, CAPTCHA, permission prompt or error dialog is visible", "visual"),
    );
  }
  return out;
}

export function createActiveTaskState(goal: string, p: TaskIntentProfile, now: number = Date.now()): ActiveTaskState {
  const pendingChecks = pendingChecksFor(p);
  const state: ActiveTaskState = {
    id: newRecordId("task", now),
    originalUserGoal: goal,
    currentGoal: goal,
    status: "planning",
    intent: p.intent,
    expectedOutcome: p.expectedOutcome,
    expectedArtifacts: expectedArtifactsFor(p),
    pendingChecks,
    completedChecks: [],
    successCriteria: successCriteriaFor(p, pendingChecks),
    failedAttempts: [],
    userCorrections: [],
    forbiddenStrategies: p.forbiddenTools.map((tool) => `Do not rely on ${tool} to satisfy this task.`),
    createdAt: now,
    updatedAt: now,
  };
  if (p.targetSurface) state.targetSurface = p.targetSurface;
  if (p.targetApp) state.targetApp = p.targetApp;
  if (p.targetUrl) state.targetUrl = p.targetUrl;
  if (p.targetDocumentType === "google_sheet" || p.targetDocumentType === "google_doc") {
    state.targetDocument = { type: p.targetDocumentType, ...(p.targetUrl ? { url: p.targetUrl } : {}) };
  } else if (p.targetDocumentType) {
    state.targetDocument = { type: p.targetDocumentType };
  }
  if (p.requiresAuth) state.requiresAuth = true;
  return state;
}

// ---- recording --------------------------------------------------------------------------------------------

const LOCAL_ONLY_STRATEGY = "Creating only a local CSV/XLSX file (the user wants the cloud/web target).";

export function recordFailedAttempt(state: ActiveTaskState, attempt: FailedAttempt): void {
  state.failedAttempts.push(attempt);
  state.updatedAt = Date.now();
}

export function addForbiddenStrategy(state: ActiveTaskState, text: string): void {
  if (!state.forbiddenStrategies.includes(text)) state.forbiddenStrategies.push(text);
  state.updatedAt = Date.now();
}

export function recordUserCorrection(state: ActiveTaskState, message: string, interpretation: string, signals: readonly string[] = []): void {
  state.userCorrections.push({ message, interpretation, timestamp: Date.now() });
  state.currentGoal = `${state.originalUserGoal} — correction: ${message}`;
  state.status = "running";
  state.updatedAt = Date.now();
  if (signals.includes("forbid_local") || state.intent === "spreadsheet_cloud") {
    addForbiddenStrategy(state, LOCAL_ONLY_STRATEGY);
    recordFailedAttempt(state, { step: "previous completion", reason: "Previous completion was wrong — the requested target was not actually populated.", evidence: message });
  }
  if (signals.includes("empty") || signals.includes("not_uploaded")) {
    recordFailedAttempt(state, { step: "data write", reason: "Target reported empty by the user; data was never actually written.", evidence: message });
  }
}

// ---- prompt block -----------------------------------------------------------------------------------------

export function formatActiveTaskStateBlock(state: ActiveTaskState): string {
  const lines = ["## Active Task State", `Original goal: ${state.originalUserGoal}`];
  if (state.currentGoal && state.currentGoal !== state.originalUserGoal) lines.push(`Current goal: ${state.currentGoal}`);
  lines.push(`Status: ${state.status}`, `Intent: ${state.intent}`);
  if (state.targetSurface) lines.push(`Target surface: ${state.targetSurface}`);
  if (state.targetDocument) lines.push(`Target document: ${state.targetDocument.type}${state.targetDocument.url ? ` (${state.targetDocument.url})` : ""}`);
  if (state.targetUrl && !state.targetDocument?.url) lines.push(`Target URL: ${state.targetUrl}`);
  if (state.expectedOutcome) lines.push(`Expected outcome: ${state.expectedOutcome}`);
  if (state.referencedInputs?.length) {
    lines.push("Referenced inputs:");
    for (const ref of state.referencedInputs) {
      const where = ref.path ?? (typeof ref.url === "string" ? ref.url : "");
      lines.push(`  - ${ref.id}: ${ref.kind} "${ref.label}" ${where}`.trimEnd());
    }
    lines.push("Rule: inspect/read these references before using their contents. Do not invent contents.");
  }
  if (state.filesRead?.length) lines.push(`Files read: ${state.filesRead.join("; ")}`);
  if (state.lastKnownState) lines.push(`Last known state: ${state.lastKnownState}`);
  const correction = state.userCorrections[state.userCorrections.length - 1];
  if (correction) lines.push(`User correction: "${correction.message}" → ${correction.interpretation}`);
  if (state.failedAttempts.length) {
    lines.push("Failed attempts (do not repeat):");
    for (const a of state.failedAttempts.slice(-4)) lines.push(`  - ${a.step}: ${a.reason}`);
  }
  if (state.forbiddenStrategies.length) {
    lines.push("Do not:");
    for (const s of state.forbiddenStrategies) lines.push(`  - ${s}`);
  }
  if (state.pendingChecks.length) lines.push(`Pending verification: ${state.pendingChecks.join("; ")}`);
  const visual = state.successCriteria.filter((c) => c.method === "visual");
  if (visual.length) {
    lines.push("Visual success criteria (confirm with screen.verify before task.complete):");
    for (const c of visual) lines.push(`  - [${c.status}] ${c.text}`);
  }
  const v = state.lastVisualVerdict;
  if (v) {
    let line = `Last visual check: done=${v.done ? "true" : "false"}, progress=${v.progress}%`;
    if (v.unmetCriteria?.length) line += `, still unmet: ${v.unmetCriteria.join("; ")}`;
    if (v.blockers?.length) line += `, blockers: ${v.blockers.join("; ")}`;
    lines.push(line);
  }
  return lines.join("\n");
}

// ---- storage ----------------------------------------------------------------------------------------------

export const SAVE_DEBOUNCE_MS = 1_000;
const EXPECTED_DATA_STORE_LIMIT = 50_000;

const states = new Map<string, ActiveTaskState>();
const pendingWrites = new Map<string, ReturnType<typeof setTimeout>>();

/** The stored copy: oversized captured rows are dropped there, never in memory. */
export function compactTaskStateForStorage(state: ActiveTaskState): ActiveTaskState {
  if (state.expectedData === undefined) return state;
  let json: string | undefined;
  try {
    json = JSON.stringify(state.expectedData);
  } catch {
    json = undefined;
  }
  if (json === undefined) {
    const { expectedData: _dropped, ...rest } = state;
    return rest;
  }
  if (json.length <= EXPECTED_DATA_STORE_LIMIT) return state;
  const { rows: _rows, ...kept } = state.expectedData;
  return { ...state, expectedData: kept };
}

async function writeStored(sessionId: string): Promise<void> {
  const state = states.get(sessionId);
  if (!state) return;
  try {
    const copy = JSON.parse(JSON.stringify(compactTaskStateForStorage(state))) as ActiveTaskState;
    await getCoworkerBackend().put(ACTIVE_TASKS, { id: sessionId, state: copy, updatedAt: new Date().toISOString() });
  } catch {
    // Storage is a convenience across restarts; the in-memory state stays authoritative.
  }
}

export function saveActiveTaskState(sessionId: string, state: ActiveTaskState): void {
  states.set(sessionId, state);
  const pending = pendingWrites.get(sessionId);
  if (pending) clearTimeout(pending);
  pendingWrites.set(
    sessionId,
    setTimeout(() => {
      pendingWrites.delete(sessionId);
      void writeStored(sessionId);
    }, SAVE_DEBOUNCE_MS),
  );
}

/** Forgets the in-memory states and cancels pending writes (tests, sign-out). */
export function resetActiveTaskStates(): void {
  for (const timer of pendingWrites.values()) clearTimeout(timer);
  pendingWrites.clear();
  states.clear();
}

export function getActiveTaskState(sessionId: string): ActiveTaskState | undefined {
  return states.get(sessionId);
}

export async function loadActiveTaskState(sessionId: string): Promise<ActiveTaskState | undefined> {
  const inMemory = states.get(sessionId);
  if (inMemory) return inMemory;
  try {
    const record = await getCoworkerBackend().get<{ id: string; state?: ActiveTaskState }>(ACTIVE_TASKS, sessionId);
    const state = record?.state;
    if (!state || typeof state.currentGoal !== "string" || state.status === "complete") return undefined;
    states.set(sessionId, state);
    return state;
  } catch {
    return undefined;
  }
}

export interface BeginResult {
  state: ActiveTaskState;
  isCorrection: boolean;
  signals: CorrectionTag[];
}

export async function beginActiveTask(sessionId: string, message: string): Promise<BeginResult> {
  const existing = await loadActiveTaskState(sessionId);
  const detection = detectCorrection(message);
  if (existing && detection.isCorrection) {
    if (existing.status === "complete") {
      existing.status = "running";
      recordFailedAttempt(existing, { step: "previous task.complete", reason: "User correction indicates the previous completion was false.", evidence: message });
      existing.completedChecks = [];
    }
    recordUserCorrection(existing, message, detection.interpretation, detection.signals);
    saveActiveTaskState(sessionId, existing);
    return { state: existing, isCorrection: true, signals: detection.signals };
  }
  const state = createActiveTaskState(message, classifyTaskIntent(message));
  saveActiveTaskState(sessionId, state);
  return { state, isCorrection: false, signals: detection.signals };
}

// ---- memory suggestions -----------------------------------------------------------------------------------

export const MEMORY_SUGGESTION_WARNING = "Agent memory suggestion pipeline failed:";

export async function suggestAgentMemories(input: { userId: string; sessionId: string; workspaceId?: string; task: string; summary?: string }): Promise<number> {
  try {
    const memory = getRunServices().memory;
    if (!memory) return 0;
    const settings = await memory.loadMemorySettings();
    if (!settings.enabled || !settings.suggestions) return 0;
    const [run] = await listTaskRuns({ userId: input.userId, sessionId: input.sessionId });
    if (!run) return 0;
    const evidence = (await listTaskEvidence(run.id)).map((e) => ({ id: e.id, kind: e.kind, title: e.title, content: e.content, tool: e.tool, success: e.success }));
    const corrections = (states.get(input.sessionId)?.userCorrections ?? []).map((c) => c.message);
    const candidates = await memory.learnMemoriesFromTask(
      {
        taskRunId: run.id,
        userId: input.userId,
        workspaceId: input.workspaceId,
        title: run.title,
        originalPrompt: run.originalPrompt,
        summary: input.summary || run.summary || "",
        status: run.status,
        corrections,
        userText: input.task,
      },
      evidence,
    );
    let stored = 0;
    for (const candidate of candidates) {
      await memory.createSuggestedMemory(candidate);
      stored++;
    }
    return stored;
  } catch (error) {
    console.warn(MEMORY_SUGGESTION_WARNING, error);
    return 0;
  }
}
