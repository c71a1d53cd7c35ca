/** The proof each kind of task needs before it counts as done: sheets, documents, e-mail, files and pages. */
import type { CompletionVerdict, RecentAction } from "../core/types";
import type { ActiveTaskState } from "../run/task-state";
import { readPageState } from "./page-state";
import {
  anyCase,
  anySuccessful,
  asObject,
  CONTROL_ACTIONS,
  foldText,
  lastSuccessful,
  LOCAL_DOCUMENT_WRITES,
  onArgs,
  parseJson,
  SCREEN_CHANGING_BROWSER_ACTIONS,
  uregex,
} from "./patterns";
import { requestWords } from "../../text/request-words";

/** The task-state fields the checks read; absent ones count as empty. */
export type CompletionTaskState = Partial<
  Pick<
    ActiveTaskState,
    | "intent"
    | "originalUserGoal"
    | "currentGoal"
    | "expectedOutcome"
    | "targetSurface"
    | "targetDocument"
    | "expectedData"
    | "expectedArtifacts"
    | "expectedScope"
    | "activeSkills"
    | "mandatorySkills"
    | "userCorrections"
  >
>;

export const passVerdict = (reason: string): CompletionVerdict => ({ ok: true, reason, nextStepHint: "" });
export const rejectVerdict = (reason: string, nextStepHint: string): CompletionVerdict => ({ ok: false, reason, nextStepHint });

export const GOOGLE_NEW_SHEET_URL = "https://sheets.new";

const PAGE_READS = new Set(["browser.read", "browser.get_state", "browser.assert_text", "browser.assert_url", "browser.extract_table"]);
const FILE_CHANGES = new Set(["file.write", "file.edit", "file.mkdir", "file.copy", "file.move", "file.delete", "sheet.write", "sheet.update_cells", "cli.run"]);
const FILE_INSPECTIONS = new Set(["file.list", "file.exists", "file.tree", "file.metadata", "file.read", "sheet.read", "sheet.profile"]);
const DOCUMENT_READS = new Set(["document.read", "document.read_many", "folder.read_relevant", "doc.read"]);

// ---- shared tests -----------------------------------------------------------------------------------------

function cellText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value.trim();
  if (typeof value === "object") return JSON.stringify(value).trim();
  return String(value).trim();
}

function valuesOf(source: { values?: readonly unknown[]; rows?: readonly (readonly unknown[])[] } | undefined): unknown[] {
  if (!source) return [];
  if (Array.isArray(source.values) && source.values.length > 0) return [...source.values];
  if (Array.isArray(source.rows)) return source.rows.flatMap((row) => (Array.isArray(row) ? row : [row]));
  return Array.isArray(source.values) ? [...source.values] : [];
}

/** The expected data's values (or rows), then each expected artifact's, as trimmed non-empty texts. */
export function expectedValues(state: Pick<CompletionTaskState, "expectedData" | "expectedArtifacts">): string[] {
  const all = [...valuesOf(state.expectedData), ...(state.expectedArtifacts ?? []).flatMap((a) => valuesOf(a))];
  return all.map(cellText).filter((v) => v !== "");
}

/** Whether the text holds at least the smaller of `minimum` and the number of distinct expected values. */
export function containsExpectedValues(text: string | undefined, values: readonly string[], minimum = 2): boolean {
  if (!text || values.length === 0) return false;
  const distinct = [...new Set(values.map((v) => foldText(v.trim())).filter((v) => v !== ""))];
  if (distinct.length === 0) return false;
  const folded = foldText(text);
  const found = distinct.filter((v) => folded.includes(v)).length;
  return found >= Math.min(minimum, distinct.length);
}

/** Whether a read-back shows rows: a JSON row count or values, or a text that is more than a bare ok. */
export function readBackShowsRows(output: string | undefined): boolean {
  if (!output) return false;
  let parsed: unknown;
  let isJson = true;
  try {
    parsed = JSON.parse(output);
  } catch {
    isJson = false;
  }
  if (isJson) {
    const record = asObject(parsed);
    if (!record) return false;
    const count = record.rowCount ?? record.row_count;
    if (typeof count === "number" && count > 0) return true;
    return Array.isArray(record.values) && record.values.length > 0;
  }
  const trimmed = output.trim();
  return trimmed.length > 8 && !/^\s*(ok|true|success)\s*$/i.test(trimmed);
}

export function hasMarkdownMarkers(text: string | undefined): boolean {
  if (!text) return false;
  return /(^|\n)\s{0,3}#{1,6}\s+\S/.test(text) || /\*\*[^*\n][\s\S]*?\*\*/.test(text) || /(^|\n)\s*[-*]\s+\S/.test(text);
}

const NO_SEND = uregex("\\b(ne kuldd|ne kuld|do not send|dont send|draft only|only draft|csak piszkozat|csak draft)\\b");
const SEND = uregex("\\b(kuldj|kuldd|kuld|elkuld|elkuldve|send|sent)\\b");

export function wantsEmailSent(state: Pick<CompletionTaskState, "originalUserGoal" | "currentGoal" | "expectedOutcome">): boolean {
  const text = foldText([requestWords(state.originalUserGoal ?? ""), requestWords(state.currentGoal ?? ""), state.expectedOutcome ?? ""].join(" "));
  if (NO_SEND.test(text)) return false;
  return SEND.test(text);
}

const PROVIDER_MESSAGE_ID = anyCase("(?:message id|messageId|gmailMessageId|üzenet-azonosító|uzenet-azonosito)\\s*[:=]\\s*[\\w.-]+");

export function hasProviderMessageId(output: string | undefined): boolean {
  return PROVIDER_MESSAGE_ID.test(output ?? "");
}

/** Whether the step's arguments or output name the path or its file name. */
export function mentionsPath(step: Pick<RecentAction, "argsSummary" | "output">, path: string | undefined): boolean {
  const wanted = (path ?? "").trim().toLowerCase();
  if (!wanted) return false;
  const text = `${step.argsSummary ?? ""}\n${step.output ?? ""}`.toLowerCase();
  const name = wanted.split(/[\\/]/).pop() ?? "";
  return text.includes(wanted) || (name !== "" && text.includes(name));
}

export interface SheetReadBack {
  rows: string[][];
  rowCount?: number;
  path?: string;
  sheet?: string;
}

export function parseSheetReadBack(output: string | undefined): SheetReadBack | undefined {
  const record = asObject(parseJson(output));
  if (!record) return undefined;
  const rows = Array.isArray(record.rows) ? record.rows.filter(Array.isArray).map((row: unknown[]) => row.map(cellText)) : [];
  const count = record.row_count ?? record.rowCount;
  return {
    rows,
    ...(typeof count === "number" ? { rowCount: count } : {}),
    ...(typeof record.path === "string" ? { path: record.path } : {}),
    ...(typeof record.sheet === "string" ? { sheet: record.sheet } : {}),
  };
}

/** An artifact.verify answer that found the file present and readable. */
export function verifiedReadable(output: string | undefined): boolean {
  return /"exists"\s*:\s*true/.test(output ?? "") && /"readable"\s*:\s*true/.test(output ?? "");
}

// ---- per-intent checks ------------------------------------------------------------------------------------

const CHANGE_EXPECTED = anyCase("opening the page alone is not enough|reflects the requested change");

export function expectsVisibleChange(expectedOutcome: string | undefined): boolean {
  return CHANGE_EXPECTED.test(expectedOutcome ?? "");
}

function pageOpenedCheck(steps: readonly RecentAction[]): CompletionVerdict {
  const opened = anySuccessful(steps, "browser.open");
  const r = lastSuccessful(steps, PAGE_READS);
  if (!opened) return rejectVerdict("Target page was never opened.", "browser.open the target URL.");
  if (r < 0) return rejectVerdict("Page opened but not verified.", "browser.read to confirm the URL/title.");
  const page = readPageState(steps[r].output);
  if (page.isManualBlocker) return rejectVerdict(`Page shows a ${page.kind}.`, "ask_user to resolve the blocker, then resume.");
  return passVerdict("Page opened and verified by read-back.");
}

function pageChangeCheck(steps: readonly RecentAction[]): CompletionVerdict {
  if (!anySuccessful(steps, "browser.open")) return rejectVerdict("Target page was never opened.", "browser.open the target.");
  const r = lastSuccessful(steps, PAGE_READS);
  if (r >= 0) {
    const page = readPageState(steps[r].output);
    if (page.isManualBlocker) return rejectVerdict(`Page shows a ${page.kind}; the change cannot be confirmed.`, "ask_user to resolve the blocker, then resume.");
  }
  const change = lastSuccessful(steps, SCREEN_CHANGING_BROWSER_ACTIONS);
  // A read made before the last change says nothing about it.
  if (change >= 0 && r > change) return passVerdict("Change applied and confirmed by read-back.");
  if (change >= 0) return rejectVerdict("A change was attempted but never verified.", "browser.read / browser.assert_text to confirm the change landed.");
  return rejectVerdict("Opening the page is not enough — no state-changing action succeeded.", "Perform the change (type/click/paste/upload), then read back.");
}

const SHEETS_WRITE = onArgs(anyCase("google\\.sheets\\.(write_values|append_values)"));
const SHEETS_READ = onArgs(anyCase("google\\.sheets\\.read_values"));
const BROWSER_SHEET_INPUT = new Set(["browser.paste", "browser.shortcut", "browser.type"]);
const BROWSER_SHEET_PROOF = new Set(["browser.assert_text", "browser.extract_table", "browser.download", "sheet.read", "file.read"]);

function googleSheetCheck(state: CompletionTaskState, steps: readonly RecentAction[]): CompletionVerdict {
  const expected = expectedValues(state);
  if (anySuccessful(steps, "sheet.write") && !anySuccessful(steps, [...BROWSER_SHEET_INPUT, "connection.call"])) {
    return rejectVerdict(
      "A local spreadsheet file does not satisfy a Google Sheets (web) task.",
      "Write into the online sheet via the browser (clipboard TSV paste) or a Google connection, then verify.",
    );
  }
  const w = lastSuccessful(steps, "connection.call", SHEETS_WRITE);
  if (w >= 0) {
    const b = lastSuccessful(steps, "connection.call", SHEETS_READ);
    // The read-back must follow the last write it is to prove.
    if (b < w) return rejectVerdict("Google Sheets was written through the connection but not read back.", "Call google.sheets.read_values to verify rows/header presence.");
    const output = steps[b].output;
    if (expected.length > 0 && !containsExpectedValues(output, expected, 2)) {
      return rejectVerdict("Google Sheets read-back does not contain the expected written values.", "Read the sheet values again and compare them with the rows you wrote.");
    }
    if (expected.length === 0 && !readBackShowsRows(output)) {
      return rejectVerdict("Google Sheets read-back did not prove that rows are present.", "Read a populated range with google.sheets.read_values.");
    }
    return passVerdict("Google Sheets connection wrote and read back matching values.");
  }
  if (!anySuccessful(steps, "browser.open")) return rejectVerdict("The Google Sheet was never opened.", `browser.open ${GOOGLE_NEW_SHEET_URL}`);
  const g = lastSuccessful(steps, ["browser.read", "browser.get_state"]);
  if (g >= 0) {
    const page = readPageState(steps[g].output);
    if (page.isManualBlocker) return rejectVerdict(`The sheet is behind a ${page.kind}.`, "ask_user to log in, then resume populating the sheet.");
  }
  const p = lastSuccessful(steps, BROWSER_SHEET_INPUT);
  if (p < 0) return rejectVerdict("The online sheet is still empty — no paste/type into the grid succeeded.", "Set the clipboard to TSV and browser.paste into A1, then read back.");
  const a = lastSuccessful(steps, BROWSER_SHEET_PROOF);
  if (a < p) {
    return rejectVerdict(
      "Data was sent to the browser, but no reliable cell-content proof was captured.",
      "Use browser.assert_text for concrete cell values, browser.extract_table, export/read a file, or connect Google Workspace.",
    );
  }
  if (expected.length > 0 && !containsExpectedValues(steps[a].output, expected, 2)) {
    return rejectVerdict(
      "Browser verification did not contain enough expected cell values.",
      "Assert at least 2-3 concrete values from the rows you wrote, or use Google Sheets API read-back.",
    );
  }
  return passVerdict("Online Google Sheet contents were verified with concrete cell evidence.");
}

function scopeCheck(state: CompletionTaskState, steps: readonly RecentAction[]): CompletionVerdict | undefined {
  const scope = state.expectedScope;
  if (!scope || scope.kind !== "spreadsheet_rows") return undefined;
  const source = scope.sourcePath;
  const mentions = (s: RecentAction) => mentionsPath(s, source);
  const write = lastSuccessful(steps, ["sheet.write", "sheet.update_cells"], mentions);
  if (write < 0) {
    return rejectVerdict(
      `The original spreadsheet target was not written: ${source}.`,
      "Update the original spreadsheet with sheet.update_cells or a safe source-preserving round-trip; do not finish with a different sibling file.",
    );
  }
  const read = lastSuccessful(steps, "sheet.read", mentions);
  if (read < write) return rejectVerdict("The original spreadsheet was not read back after writing.", "Run sheet.read on the original target file and verify row/header coverage.");
  const back = parseSheetReadBack(steps[read].output);
  if (!back || back.rows.length === 0) return rejectVerdict("Spreadsheet read-back did not contain rows.", "Read the edited target sheet again and inspect its rows.");
  const headerRow = scope.headerRow ?? 1;
  const rowCount = back.rowCount ?? back.rows.length;
  if (rowCount < (scope.dataRows ?? 0) + headerRow) {
    return rejectVerdict("Spreadsheet read-back has fewer rows than the original scope.", "Restore from backup if needed, then update only target cells without dropping rows.");
  }
  const header = new Set((back.rows[headerRow - 1] ?? []).map((c) => foldText(c)));
  const missing = (scope.requiredColumns ?? []).filter((c) => !header.has(foldText(c.trim())));
  if (missing.length > 0) {
    return rejectVerdict(
      `Spreadsheet read-back is missing required columns: ${missing.join(", ")}.`,
      "Add missing source/confidence/result columns without deleting existing columns, then read back again.",
    );
  }
  const required = scope.requiredRows ?? [];
  if (required.length > 0) {
    const present = required.filter((n) => (back.rows[n - 1] ?? []).some((c) => c.trim() !== "")).length;
    if (present < required.length) {
      return rejectVerdict(
        `Spreadsheet coverage is incomplete: ${present}/${required.length} scoped rows are present in read-back.`,
        "Continue processing all original data rows or document unresolved rows before completing.",
      );
    }
  }
  return passVerdict("Spreadsheet read-back covers the expected row scope and required columns.");
}

/**
 * Whether a later step confirms a spreadsheet write: it names the file written, and a sheet read read the
 * sheet written (by its argument or its answer) and found rows there. Zero rows of another sheet prove nothing.
 */
export function readBackProvesWrite(write: RecentAction, confirm: RecentAction): boolean {
  const written = asObject(parseJson(write.argsSummary)) ?? {};
  const path = typeof written.path === "string" ? written.path : undefined;
  if (path && !mentionsPath(confirm, path)) return false;
  if (confirm.action !== "sheet.read") return true;
  const asked = asObject(parseJson(confirm.argsSummary)) ?? {};
  const back = parseSheetReadBack(confirm.output);
  const sheetWritten = typeof written.sheet === "string" ? written.sheet : undefined;
  const sheetRead = typeof asked.sheet === "string" ? asked.sheet : back?.sheet;
  if (sheetWritten && (sheetRead === undefined || foldText(sheetRead.trim()) !== foldText(sheetWritten.trim()))) return false;
  return readBackShowsRows(confirm.output) || (back?.rows.length ?? 0) > 0;
}

/** How a confirming step confirmed a written file, for the verdict the user reads. */
function confirmedBy(action: string): string {
  if (action === "file.exists") return "found on disk";
  if (action === "artifact.verify") return "verified as readable";
  return "confirmed by read-back";
}

function localSpreadsheetCheck(state: CompletionTaskState, steps: readonly RecentAction[]): CompletionVerdict {
  const scoped = scopeCheck(state, steps);
  if (scoped && !scoped.ok) return scoped;
  const write = lastSuccessful(steps, ["sheet.write", "sheet.update_cells", "file.write"]);
  if (write < 0) return rejectVerdict("No spreadsheet file was written.", "sheet.write the .xlsx/.csv file.");
  const confirm = lastSuccessful(steps, ["sheet.read", "file.exists", "file.read"], (s) => readBackProvesWrite(steps[write], s));
  if (confirm < write) {
    return rejectVerdict("The written file was not read back / confirmed.", "sheet.read or file.exists to confirm the rows.");
  }
  if (scoped) return scoped;
  const sheet = `Local spreadsheet written and ${confirmedBy(steps[confirm].action)}.`;
  // A spreadsheet task that also made a document (a PDF of the table, say) names the document too when it was
  // confirmed, so the verdict says what was checked.
  const rendered = steps.some((s) => s.success && (ARTIFACT_RENDERS.has(s.action) || (LOCAL_DOCUMENT_WRITES.has(s.action) && s.action !== "file.write")));
  if (rendered) {
    const document = localDocumentCheck(state, steps.filter((s) => s.action !== "file.write"));
    if (document.ok) return passVerdict(`${sheet} ${document.reason}`);
  }
  return passVerdict(sheet);
}

const DOCS_WRITE = onArgs(anyCase("google\\.docs\\.(create|insert_text|batch_update)"));
const DOCS_READ = onArgs(anyCase("google\\.docs\\.read"));
const DOCS_EXPORT = onArgs(anyCase("google\\.docs\\.export_(docx|pdf)"));

function googleDocCheck(state: CompletionTaskState, steps: readonly RecentAction[]): CompletionVerdict {
  const expected = expectedValues(state);
  const write = lastSuccessful(steps, "connection.call", DOCS_WRITE);
  if (write < 0) {
    return rejectVerdict("No Google Docs create/update action succeeded.", "Use google.docs.create and google.docs.insert_text/batch_update through the Google Workspace connection.");
  }
  const d = lastSuccessful(steps, "connection.call", DOCS_READ);
  if (d > write) {
    const output = steps[d].output;
    if (hasMarkdownMarkers(output)) {
      return rejectVerdict(
        "Google Docs read-back still contains raw Markdown markers instead of native document formatting.",
        "Use google.docs.insert_markdown or google.docs.batch_update styles, then read the Google Doc again.",
      );
    }
    if (expected.length > 0 && !containsExpectedValues(output, expected, 2)) {
      return rejectVerdict("Google Docs read-back does not contain enough expected content.", "Read the Google Doc again and compare it with the text you inserted.");
    }
    if (expected.length === 0 && (output ?? "").trim().length < 8) {
      return rejectVerdict("Google Docs read-back was empty or too small to prove the document content.", "Call google.docs.read after inserting the requested content.");
    }
    return passVerdict("Google Doc content was confirmed by google.docs.read.");
  }
  const exported = lastSuccessful(steps, "connection.call", DOCS_EXPORT);
  if (exported > write && lastSuccessful(steps, ["document.read", "doc.read", "file.exists", "file.read"]) > exported) {
    return passVerdict("Google Doc was exported and the exported file was confirmed locally.");
  }
  return rejectVerdict(
    "Google Doc was created/updated but not read back or export-verified.",
    "Call google.docs.read, or export the doc and confirm the exported file exists/readable.",
  );
}

// A rendered artifact is a local document too: the artifact skills that document requests must load produce
// their files this way, so counting only the plain writers would reject every such task.
const ARTIFACT_RENDERS = new Set(["artifact.render_pdf", "artifact.render_docx", "artifact.render_pptx", "artifact.convert"]);

function localDocumentCheck(state: CompletionTaskState, steps: readonly RecentAction[]): CompletionVerdict {
  const write = lastSuccessful(steps, (name) => LOCAL_DOCUMENT_WRITES.has(name) || ARTIFACT_RENDERS.has(name));
  if (write < 0) return rejectVerdict("No local document file was written.", "Use doc.write_docx/doc.write_txt or file.write, then read it back.");
  const confirm = lastSuccessful(
    steps,
    () => true,
    (s) => DOCUMENT_READS.has(s.action) || s.action === "file.exists" || s.action === "file.read" || (s.action === "artifact.verify" && verifiedReadable(s.output)),
  );
  if (confirm < write) return rejectVerdict("The local document was not confirmed after writing.", "Use document.read/doc.read or file.exists after writing the document.");
  const expected = expectedValues(state);
  const read = lastSuccessful(steps, (name) => DOCUMENT_READS.has(name) || name === "file.read");
  if (expected.length > 0 && read >= 0 && !containsExpectedValues(steps[read].output, expected, 2)) {
    return rejectVerdict("Local document read-back does not contain enough expected content.", "Read the generated document and ensure it contains the requested text.");
  }
  return passVerdict(`${documentKind(steps[write].action)} written and ${confirmedBy(steps[confirm].action)}.`);
}

function documentKind(action: string): string {
  if (action === "artifact.render_pdf") return "PDF";
  if (action === "artifact.render_docx" || action === "doc.write_docx") return "Word document";
  if (action === "artifact.render_pptx") return "Presentation";
  return "Local document";
}

const GMAIL_DRAFT = onArgs(anyCase("google\\.gmail\\.create_draft"));
const GMAIL_SEND = onArgs(anyCase("google\\.gmail\\.send"));
const SEND_BLOCKER = anyCase("(missing_auth|not connected|reconnect|expired|insufficient_scope|api_not_enabled|developer_setup_missing|missing_google_workspace_auth)");

function emailCheck(state: CompletionTaskState, steps: readonly RecentAction[]): CompletionVerdict {
  const composed = anySuccessful(steps, "email.compose");
  const drafted =
    anySuccessful(steps, "connection.call", GMAIL_DRAFT) || anySuccessful(steps, "email.compose", (s) => /\[(gmail_draft_created|sent)\]/i.test(s.output ?? ""));
  const sent =
    anySuccessful(steps, "connection.call", (s) => GMAIL_SEND(s) && hasProviderMessageId(s.output)) ||
    anySuccessful(steps, "email.compose", (s) => /\[sent\]/i.test(s.output ?? "") && hasProviderMessageId(s.output));
  if (!composed && !drafted && !sent) {
    if (anySuccessful(steps, LOCAL_DOCUMENT_WRITES)) {
      return rejectVerdict(
        "A local TXT/DOCX file is not an email. The email composer card was never surfaced.",
        "Call email.compose {to, subject, body} to surface the editable email card. Never finish an email task with a local file.",
      );
    }
    return rejectVerdict("No email was composed yet.", "Call email.compose {to, subject, body} to surface the editable, formatted email card.");
  }
  if (wantsEmailSent(state) && !sent) {
    const failedSend = [...steps]
      .reverse()
      .find((s) => s.action === "connection.call" && !s.success && GMAIL_SEND(s) && SEND_BLOCKER.test(`${s.error ?? ""} ${s.output ?? ""}`));
    if (failedSend) {
      return rejectVerdict(
        `Gmail send is blocked: ${failedSend.error || failedSend.output || "connection unavailable"}.`,
        "Do not retry the same send call until the blocker is resolved. Ask the user to reconnect/enable the missing Google capability, then resume with google.gmail.send.",
      );
    }
    if (anySuccessful(steps, "email.compose", (s) => (s.output ?? "").toLowerCase().includes("[local_draft]"))) {
      return rejectVerdict(
        "The email is only a local draft because Gmail is not connected; the requested send did not happen.",
        "Ask the user to connect Google Workspace from the email card or Connections page, then resume with google.gmail.send. Do not loop on send without a connected account.",
      );
    }
    const hint =
      composed || drafted
        ? "Use the Gmail draft id from the email.compose/create_draft result, then call google.gmail.send after approval."
        : "Create the draft first with email.compose, then send it after approval.";
    return rejectVerdict(
      "The user asked to send an email, but no Gmail send with a provider message id is confirmed.",
      `${hint} Do not finish a send request with only a draft/composer card.`,
    );
  }
  if (sent) return passVerdict("Email sent via the Gmail API and confirmed by a provider message id.");
  if (composed) return passVerdict("The editable email card was surfaced (the user can connect Gmail and send from it).");
  const draft = lastSuccessful(steps, "connection.call", GMAIL_DRAFT);
  if (draft >= 0 && (steps[draft].output ?? "").toLowerCase().includes("nem megerősíthető")) {
    return rejectVerdict(
      "A Gmail draft request was sent but the draft read-back could not be confirmed.",
      "Re-create the draft (or get_draft to confirm the draft id) before completing.",
    );
  }
  return passVerdict("Gmail draft created via the Gmail API and confirmed by read-back.");
}

function fileOperationsCheck(steps: readonly RecentAction[]): CompletionVerdict {
  const change = lastSuccessful(steps, FILE_CHANGES);
  if (change < 0) return rejectVerdict("No file operation was performed.", "Perform the requested file operations.");
  if (lastSuccessful(steps, FILE_INSPECTIONS) < change) return rejectVerdict("Final file state was not verified after the last change.", "file.list / file.exists / file.tree to confirm the final state.");
  return passVerdict("File operations performed and final state confirmed.");
}

const ACCOUNTING = anyCase("invoice|sz[áa]mla|accounting|k[oö]nyvel");

function sourceCheck(steps: readonly RecentAction[]): CompletionVerdict | undefined {
  if (anySuccessful(steps, (name) => DOCUMENT_READS.has(name) || name === "file.read")) return undefined;
  return rejectVerdict("The source documents were not read before accounting output was created.", "Use document.read/read_many or folder.read_relevant on the referenced invoices first.");
}

/** Whether any step at all, successful or not, did more than talk to the user or finish. */
export function anyToolActionRan(steps: readonly RecentAction[]): boolean {
  return steps.some((s) => !CONTROL_ACTIONS.has(s.action));
}

export function checkOutcomeForIntent(state: CompletionTaskState, steps: readonly RecentAction[]): CompletionVerdict {
  if (!anyToolActionRan(steps)) return rejectVerdict("No tool action has run yet.", "Use a structured tool to actually do the work first.");
  const intent = state.intent;
  if (ACCOUNTING.test(requestWords(`${state.originalUserGoal ?? ""} ${state.currentGoal ?? ""}`))) {
    if (intent === "spreadsheet_cloud" || state.targetDocument?.type === "google_sheet") return sourceCheck(steps) ?? googleSheetCheck(state, steps);
    if (intent === "spreadsheet_local" || /xlsx|excel|csv/i.test(state.originalUserGoal ?? "")) return sourceCheck(steps) ?? localSpreadsheetCheck(state, steps);
  }
  switch (intent) {
    case "spreadsheet_cloud":
      return googleSheetCheck(state, steps);
    case "spreadsheet_local":
      return localSpreadsheetCheck(state, steps);
    case "document_cloud":
      return googleDocCheck(state, steps);
    case "document_local":
      return localDocumentCheck(state, steps);
    case "file_ops":
      return fileOperationsCheck(steps);
    case "email":
      return emailCheck(state, steps);
    case "browser_webapp":
      return expectsVisibleChange(state.expectedOutcome) ? pageChangeCheck(steps) : pageOpenedCheck(steps);
    default:
      if (steps.some((s) => s.success && !CONTROL_ACTIONS.has(s.action))) return passVerdict("At least one verifying action succeeded.");
      return rejectVerdict("No successful action proves the outcome.", "Perform and verify the requested work.");
  }
}
