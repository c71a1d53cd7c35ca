/** The chain that decides whether a `task.complete` is backed by steps that really ran. */
import type { ActionRequest } from "../core/protocol";
import { asksForDocumentFile, requestedDocumentKinds } from "./document-request";
import { redactArgs } from "../core/redaction";
import type { CompletionVerdict, RecentAction, ToolResult } from "../core/types";
import { parseVisualVerdict } from "../tools/artifacts";
import { searchEvidenceFromSteps } from "../tools/web-search";
import { checkOutcomeForIntent, expectsVisibleChange, rejectVerdict, verifiedReadable, type CompletionTaskState } from "./outcome-checks";
import {
  anyCase,
  anySuccessful,
  CONTROL_ACTIONS,
  foldText,
  goalPair,
  goalText,
  lastSuccessful,
  LOCAL_DOCUMENT_WRITES,
  onArgs,
  onArgsAndOutput,
  SCREEN_CHANGING_BROWSER_ACTIONS,
  uregex,
} from "./patterns";

export type { CompletionTaskState };

export const CONTINUE_LINE = "Continue using structured tools; do not claim success until verified.";

export function formatCompletionRejection(verdict: CompletionVerdict): string {
  return [`Completion rejected: ${verdict.reason}`, `Required next step: ${verdict.nextStepHint}`, CONTINUE_LINE].join("\n");
}

export const READ_BACK_ACTIONS: ReadonlySet<string> = new Set([
  "file.exists",
  "file.list",
  "file.tree",
  "file.read",
  "file.metadata",
  "sheet.read",
  "sheet.to_json",
  "sheet.profile",
  "document.read",
  "document.read_many",
  "folder.scan",
  "folder.read_relevant",
  "doc.read",
  "artifact.verify",
  "artifact.design_lint",
  "presentation.quality_lint",
  "artifact.preview",
  "artifact.list",
  "artifact.pdf_extract_text",
  "artifact.pdf_metadata",
  "artifact.pdf_page_count",
  "browser.read",
  "browser.get_state",
  "browser.assert_text",
  "browser.assert_url",
  "browser.extract_table",
  "web.search",
  "web.batch_search",
  "web.extract_page",
  "web.extract_contact_info",
  "web.verify_source",
  "connection.call",
  "email.compose",
  "screen.verify",
]);

/** What the checks keep of an action that ran: its redacted arguments, its result, and the tool's own read-back verdict. */
export function recentActionOf(action: ActionRequest, result: ToolResult): RecentAction {
  const verified = result.details?.verified;
  return {
    action: action.action,
    argsSummary: redactArgs(action),
    success: result.success,
    output: result.output,
    error: result.error,
    ...(typeof verified === "boolean" ? { verified } : {}),
  };
}

type Check = (state: CompletionTaskState, steps: readonly RecentAction[], summary: string | undefined) => CompletionVerdict | undefined;

const didWork = (steps: readonly RecentAction[], alsoControl: readonly string[] = []) =>
  steps.some((s) => s.success && !CONTROL_ACTIONS.has(s.action) && !alsoControl.includes(s.action));

function skillField(skill: Record<string, unknown>, key: string): unknown {
  return skill[key];
}

// ---- 1. mandatory skills -----------------------------------------------------------------------------------

export const checkMandatorySkills: Check = (state, steps) => {
  const active = state.activeSkills ?? [];
  for (const name of state.mandatorySkills ?? []) {
    const loaded = active.some((s) => s.name === name || skillField(s, "skillId") === name);
    const ran = anySuccessful(steps, "skill.run", (s) => (s.argsSummary ?? "").includes(name));
    if (!loaded && !ran) {
      return rejectVerdict(
        `The mandatory skill "${name}" for this task type was never loaded with skill.run.`,
        `Run {"action":"skill.run","skill":"${name}","input":{}} first, follow its DESIGN STANDARD, then finish and verify the work before task.complete.`,
      );
    }
  }
  return undefined;
};

// ---- 2. active skills --------------------------------------------------------------------------------------

function missingRequirements(skill: Record<string, unknown>): string[] {
  const list = skillField(skill, "missingRequirements");
  if (!Array.isArray(list)) return [];
  return list.map((r) => {
    const req = (r ?? {}) as { kind?: unknown; id?: unknown };
    return `${String(req.kind ?? "")}:${String(req.id ?? "")}`;
  });
}

export const checkActiveSkills: Check = (state, steps) => {
  const active = state.activeSkills ?? [];
  if (active.length === 0) return undefined;
  const missing = active.flatMap(missingRequirements);
  if (missing.length > 0) {
    return rejectVerdict(`Active skill requirements are missing: ${missing.join(", ")}.`, "Resolve the missing requirement or ask the user before changing target surface.");
  }
  if (!didWork(steps, ["skill.run"])) {
    return rejectVerdict("A skill was loaded, but no task work has run yet.", "Follow the active skill workflow with structured tools, then verify.");
  }
  const needsReadBack = active.some((s) => {
    const checklist = skillField(s, "verificationChecklist");
    return skillField(s, "risk") !== "read_only" || (Array.isArray(checklist) && checklist.length > 0);
  });
  if (needsReadBack && !anySuccessful(steps, READ_BACK_ACTIONS)) {
    return rejectVerdict("The active skill verification checklist has no read-back evidence.", "Run the appropriate read-back/assertion tool from the active skill before task.complete.");
  }
  return undefined;
};

// ---- 3. e-mail composer ------------------------------------------------------------------------------------

const EMAIL_NOUNS = anyCase("\\b(e-?mail|emailt|emailek|email|levelet|levél|level|piszkozat|draftot|draft|gmail)\\b");
const EMAIL_VERBS = anyCase("\\b(küldj|küldd|küld|elküld|írj|írd|fogalmazz|válaszolj|forward|továbbít|send|compose|reply|draft|piszkozat)\\b");
const GMAIL_COMPOSE = onArgs(anyCase("google\\.gmail\\.(create_draft|send|update_draft)"));

export const checkEmailComposer: Check = (state, steps) => {
  const goal = goalText(state);
  if (!EMAIL_NOUNS.test(goal) || !EMAIL_VERBS.test(goal)) return undefined;
  if (anySuccessful(steps, "email.compose") || anySuccessful(steps, "connection.call", GMAIL_COMPOSE)) return undefined;
  const reason = anySuccessful(steps, LOCAL_DOCUMENT_WRITES)
    ? "An email request was answered with only a local TXT/DOCX file — that is not an email and the composer card was never surfaced."
    : "An email request has no email composer card yet.";
  return rejectVerdict(
    reason,
    "Call email.compose {to, subject, body} to surface the editable, formatted email card. If Gmail is not connected the card has a one-click Connect button — never finish an email task with a local file.",
  );
};

// ---- 4. generated document ---------------------------------------------------------------------------------

const SLIDE_COUNT = anyCase("\\b(\\d+)\\s*(di[aá]s|slides?|slide|dia)\\b");
const RENDERS = new Set(["artifact.render_pdf", "artifact.render_docx", "artifact.render_pptx", "artifact.convert"]);
const VERIFIED_READABLE = (s: RecentAction) => verifiedReadable(s.output);
const STATUS_FAIL = (s: RecentAction) => /"status"\s*:\s*"fail"/.test(s.output ?? "");
const STATUS_PASS = (s: RecentAction) => /"status"\s*:\s*"(pass|warn)"/.test(s.output ?? "");

export const checkArtifactOutput: Check = (state, steps) => {
  const goal = goalText(state);
  // Only a request that asks for a document needs one rendered: "with the word hello" asks for none.
  const kinds = requestedDocumentKinds(goal);
  if (state.intent === "email" || !asksForDocumentFile(kinds)) return undefined;
  const madeOtherwise =
    anySuccessful(steps, ["doc.write_docx", "doc.write_txt"]) ||
    (state.intent === "document_cloud" && anySuccessful(steps, "connection.call", (s) => (s.argsSummary ?? "").includes("google.docs.")));
  if (madeOtherwise && !steps.some((s) => s.action.startsWith("artifact."))) return undefined;
  if (!anySuccessful(steps, RENDERS)) {
    return rejectVerdict(
      "The user asked for a generated document/artifact, but no artifact render action succeeded.",
      "Build a structured artifact model, render it with artifact.render_pdf/docx/pptx, then verify the output.",
    );
  }
  if (!anySuccessful(steps, "artifact.verify", VERIFIED_READABLE)) {
    return rejectVerdict(
      "An artifact was rendered, but there is no successful artifact.verify evidence with exists/readable true.",
      "Run artifact.verify on the generated output file, including expected text or slide/page expectations when relevant.",
    );
  }
  const deck = kinds.has("deck");
  const gate = deck ? "presentation.quality_lint" : "artifact.design_lint";
  const lastFail = lastSuccessful(steps, gate, STATUS_FAIL);
  const lastPass = lastSuccessful(steps, gate, STATUS_PASS);
  if (lastFail >= 0 && lastPass < lastFail) {
    return rejectVerdict(
      `${gate} reported status "fail" — the artifact has design/content defects (e.g. broken accents, skeleton/empty layout, wrong slide count, missing totals).`,
      deck
        ? "Fix the failing checks (real title/closing slides, visual variety, correct slide count, accents) and regenerate, then re-run presentation.quality_lint until status is pass/warn."
        : "Fix the failing checks (template, embedded-font PDF, correct accents, totals/footer) and regenerate, then re-run artifact.design_lint until status is pass/warn.",
    );
  }
  if (lastPass < 0) {
    return rejectVerdict(
      `The artifact was rendered and verified, but no passing ${gate} quality gate is recorded.`,
      deck
        ? "Run presentation.quality_lint on the deck model and ensure status is pass or warn before task.complete."
        : "Run artifact.design_lint on the output file (pass the document model) and ensure status is pass or warn before task.complete.",
    );
  }
  const count = SLIDE_COUNT.exec(goalPair(state));
  if (count) {
    const n = Number(count[1]);
    const proved = new RegExp(`"slideCount"\\s*:\\s*0*${n}(?![\\d.])`);
    if (!anySuccessful(steps, "artifact.verify", (s) => proved.test(s.output ?? ""))) {
      return rejectVerdict(
        `The presentation request expected ${n} slides, but verification does not prove that slide count.`,
        `Regenerate or verify the PPTX so artifact.verify reports slideCount = ${n}.`,
      );
    }
  }
  return undefined;
};

// ---- 5. web search evidence --------------------------------------------------------------------------------

const SEARCH_WORDS = anyCase(
  "\\b(keresd ki|keress|n[eé]zz ut[aá]na|interneten|legfrissebb|friss h[ií]r|current|latest|news|look up|search the web|find on the internet)\\b",
);

export const checkWebSearchEvidence: Check = (state, steps) => {
  if (state.intent !== "web_lookup" || !SEARCH_WORDS.test(goalText(state))) return undefined;
  const evidence = searchEvidenceFromSteps(steps);
  if (evidence.mode !== "server_side" && evidence.mode !== "provider_native") {
    return rejectVerdict(
      "The user asked for internet search, but no provider-native or server-side web search evidence succeeded.",
      "Use web.search or web.batch_search. Do not fall back to browser.open for ordinary search; if no search provider is configured, report blocked_missing_web_search_capability.",
    );
  }
  if (evidence.usedSearchEnginePage) {
    return rejectVerdict("A browser search-engine result page was used as search evidence.", "Use the programmatic web.search/web.batch_search adapter instead of Google/Bing/DuckDuckGo pages.");
  }
  if (evidence.sources.length === 0) {
    return rejectVerdict("The web search action did not return any clickable source URLs.", "Run web.search again with a better query or configure a search provider; do not complete without sources.");
  }
  return undefined;
};

// ---- 6. workflow evidence ----------------------------------------------------------------------------------

const CRM_WRITE = onArgsAndOutput(anyCase("hubspot\\.(create_|update_|batch_upsert|associate_records)"));
const CRM_READ = onArgs(anyCase("hubspot\\.(get_|search_|list_)"));
const SELF_CHECK = anyCase("read-back:\\s*(verified|meger|✓)");

/** The step's own read-back: the tool's `verified` verdict when it gave one, else what its output says. */
function carriesSelfCheck(step: RecentAction): boolean {
  if (step.verified !== undefined) return step.verified;
  const text = step.output ?? "";
  return SELF_CHECK.test(text) || /"verified"\s*:\s*true/.test(text);
}

const TRANSFER_WORDS = uregex("\\b(copy|transfer|sync|migrate|masol|masold|atmasol|atmasold|adatmasolas)\\b");
const TRANSFER_LINE = uregex("\\b(hubspot|notion|gmail|drive|sheets|crm)\\b.*\\b(to|into|sheet|crm|notion|hubspot)\\b");
const CONNECTION_TARGET_WRITE = onArgsAndOutput(anyCase("\\.(write|append|update|create|upsert|batch_upsert|modify|copy|move|associate)"));
const CONNECTION_SOURCE_READ = onArgs(anyCase("\\.(search|read|query|get|list|batch_get)"));
const CONNECTION_TARGET_READ = onArgs(anyCase("\\.(read|get|query|search|batch_get)"));
const MEETING_WORDS = uregex("\\b(meeting|call|megbeszeles|jegyzet|follow-up|crm update)\\b");
const ACTION_ITEM_WORDS = uregex("\\b(action item|task|follow-up|crm|hatarido|deadline|owner)\\b");
const MEETING_OUTPUT = anyCase("(owner|due|deadline|hatarido|action|task|next step|kovetkezo)");
const MEETING_WRITE = onArgsAndOutput(anyCase("hubspot\\.(create_task|create_note|update_)"));
const MAINTENANCE_CHANGE = onArgsAndOutput(anyCase("\\.(modify|update|create|move|copy|delete|associate)"));
const INVENTORY = onArgs(anyCase("\\.(search|read|query|get|list)"));

function isTargetWrite(s: RecentAction): boolean {
  if (["sheet.write", "sheet.append", "sheet.update_cells"].includes(s.action)) return true;
  return s.action === "connection.call" && CONNECTION_TARGET_WRITE(s);
}

function hasActiveSkill(state: CompletionTaskState, name: string): boolean {
  return (state.activeSkills ?? []).some((s) => s.name === name);
}

export const checkWorkflowEvidence: Check = (state, steps) => {
  const text = foldText(goalText(state));
  const crm = steps.findIndex((s) => s.success && s.action === "connection.call" && CRM_WRITE(s));
  // Only a read made after the write can confirm the changed record.
  if (crm >= 0 && !carriesSelfCheck(steps[crm]) && lastSuccessful(steps, "connection.call", CRM_READ) < crm) {
    return rejectVerdict("A CRM write ran, but no HubSpot read-back evidence confirms the changed record.", "Read the contact/deal/task/note back with HubSpot get/search before completing.");
  }

  const transfer = hasActiveSkill(state, "data-transfer-ops") || TRANSFER_WORDS.test(text) || text.split("\n").some((line) => TRANSFER_LINE.test(line));
  const lastWrite = lastSuccessful(steps, () => true, isTargetWrite);
  if (transfer && lastWrite >= 0) {
    const sourceRead =
      anySuccessful(steps, ["sheet.read", "sheet.profile", "sheet.to_json", "document.read", "document.read_many", "folder.scan", "folder.read_relevant"]) ||
      anySuccessful(steps, "connection.call", CONNECTION_SOURCE_READ);
    if (!sourceRead) {
      return rejectVerdict(
        "A system-to-system data transfer wrote target data without source read/schema evidence.",
        "Read the source rows/records and source schema first, then compare the target read-back before completing.",
      );
    }
    const readAfter =
      lastSuccessful(steps, ["sheet.read", "sheet.to_json"]) > lastWrite || lastSuccessful(steps, "connection.call", CONNECTION_TARGET_READ) > lastWrite;
    if (!carriesSelfCheck(steps[lastWrite]) && !readAfter) {
      return rejectVerdict(
        "A system-to-system data transfer changed the target but did not read target rows/records back.",
        "Read the affected target range/records and compare row count plus key fields before task.complete.",
      );
    }
  }

  if ((hasActiveSkill(state, "meeting-to-actions") || MEETING_WORDS.test(text)) && ACTION_ITEM_WORDS.test(text)) {
    if (!anySuccessful(steps, ["document.read", "document.read_many", "file.read"])) {
      return rejectVerdict("The meeting workflow has no evidence that the meeting notes/transcript were read.", "Read the meeting notes first, then extract decisions, action items, owners and due dates.");
    }
    const actionList = anySuccessful(
      steps,
      (name) => name === "connection.call" || name === "email.compose" || LOCAL_DOCUMENT_WRITES.has(name),
      (s) => (s.action !== "connection.call" || MEETING_WRITE(s)) && MEETING_OUTPUT.test(s.output ?? ""),
    );
    if (!actionList) {
      return rejectVerdict(
        "The meeting workflow has no evidence of action items with owner/due-date/next-step content.",
        'Create or write the action list and make owner/due date explicit, using "unknown" when missing.',
      );
    }
  }

  if (hasActiveSkill(state, "workspace-maintenance")) {
    const changed = anySuccessful(steps, "connection.call", MAINTENANCE_CHANGE) || anySuccessful(steps, ["file.move", "file.copy", "file.delete"]);
    const inventoried = anySuccessful(steps, "connection.call", INVENTORY) || anySuccessful(steps, ["file.list", "file.tree", "folder.scan"]);
    if (changed && !inventoried) {
      return rejectVerdict("Workspace maintenance made a change without a preceding read-only inventory/audit.", "Run a read-only inventory first, then apply approved changes and read them back.");
    }
  }
  return undefined;
};

// ---- 7. visual confirmation --------------------------------------------------------------------------------

export const checkVisualConfirmation: Check = (state, steps) => {
  const visual = (state.intent === "browser_webapp" && expectsVisibleChange(state.expectedOutcome)) || (state.targetSurface as string | undefined) === "app";
  if (!visual) return undefined;
  const v = lastSuccessful(steps, "screen.verify");
  if (v < 0) {
    return rejectVerdict(
      "This is a visual (browser/app) task, but no screen.verify visual confirmation was captured.",
      'Call screen.verify (surface "browser" or "desktop") and confirm the screen visibly shows the requested outcome before completing.',
    );
  }
  if (lastSuccessful(steps, SCREEN_CHANGING_BROWSER_ACTIONS) > v) {
    return rejectVerdict("The screen changed after the last visual check, so the confirmation is stale.", "Run screen.verify again to confirm the latest screen state before completing.");
  }
  const verdict = parseVisualVerdict(steps[v].output ?? "");
  if (verdict.blockers.length > 0) {
    return rejectVerdict(`The last visual check shows a blocker: ${verdict.blockers.join("; ")}.`, "Resolve the blocker (ask_user for login/CAPTCHA/permission), then re-run screen.verify.");
  }
  if (!verdict.done) {
    const unmet = verdict.unmetCriteria.length > 0 ? verdict.unmetCriteria.join("; ") : "unspecified";
    return rejectVerdict(
      `The last visual check did not confirm completion (progress ${verdict.progress}%). Unmet: ${unmet}.`,
      verdict.nextStepHint || "Finish the remaining work and re-run screen.verify until the verdict is done:true.",
    );
  }
  return undefined;
};

// ---- 8. corrections ----------------------------------------------------------------------------------------

export const checkCorrections: Check = (state, steps) => {
  if ((state.userCorrections ?? []).length === 0 || didWork(steps)) return undefined;
  return rejectVerdict("You were corrected; the previous completion was wrong. Redo the work — do not just re-complete.", "Take the corrective action on the real target, then verify.");
};

// ---- 10. Excel report styling ------------------------------------------------------------------------------

const REPORT_WORDS = uregex("riport\\w*|jelentes\\w*|teljesitmeny\\w*|performance|dashboard|osszesito\\w*|minimum\\s+\\d+|legalabb\\s+\\d+|meg minden|kitart\\w*|reszletes\\w*|kpi");
const SPREADSHEET_WORDS = uregex("\\b(excel|xlsx|spreadsheet)\\b|munkafuzet\\w*|tablazat\\w*");
const RAW_DATA_WORDS = uregex("\\b(csv|nyers adat|raw data only|plain export|egyszeru)\\b");
const GOOGLE_SHEET_WORDS = uregex("google\\s*(sheet|sheets)|google\\s*tablazat\\w*");
const REPORT_STYLING = ["sheet.format_range", "sheet.add_table", "sheet.add_chart"];

export const checkExcelReportStyling: Check = (state, steps) => {
  const pair = foldText(goalPair(state));
  if (state.intent === "spreadsheet_cloud" || GOOGLE_SHEET_WORDS.test(pair)) return undefined;
  const isSpreadsheet = (t: string) => state.intent === "spreadsheet_local" || SPREADSHEET_WORDS.test(t);
  const wantsReport = (t: string) => isSpreadsheet(t) && REPORT_WORDS.test(t) && !RAW_DATA_WORDS.test(t);
  if (!wantsReport(pair)) {
    const text = foldText(goalText(state));
    if (GOOGLE_SHEET_WORDS.test(text) || !wantsReport(text)) return undefined;
  }
  if (!anySuccessful(steps, ["sheet.write", "sheet.append"])) return undefined;
  const missing = REPORT_STYLING.filter((name) => !anySuccessful(steps, name));
  if (missing.length === 0) return undefined;
  return rejectVerdict(
    `The user asked for a professional Excel report, but the workbook is missing visible report styling/actions: ${missing.join(", ")}.`,
    "Continue the workbook: apply visible header/body styling with sheet.format_range, add a native styled table with sheet.add_table, add a relevant chart with sheet.add_chart, then read it back before task.complete.",
  );
};

// ---- 11. informational summary -----------------------------------------------------------------------------

const INFORMATIONAL = uregex(
  "\\b(foglald ossze|osszefoglal|osszegezd|foglalj ossze|summari[sz]e|summary|list |listazd|mutasd|mennyi|mik |melyik|what |which |how many|olvasd|nezd meg|keresd ki)\\b",
);
const GOOGLE_PRODUCING = onArgs(anyCase("google\\.(docs|sheets)\\.(create|insert|write|append|batch_update)"));
const PRODUCING = new Set(["doc.write_docx", "doc.write_txt", "file.write", "sheet.write", "sheet.append", "sheet.update_cells", "email.compose"]);
const STATUS_LINE = uregex(
  "a felhasznalo(nak| szamara)|for the user\\b|sikeresen.*(ossze)?foglal|successfully (summari[sz]ed|retrieved|fetched|completed)|(ossze)?foglaltam.*(neked|szamodra|felhasznal)|lekerdezve es osszefoglalva",
);
const LIST_MARKER = /(^|\s)([-*•]|\d+[.)])(?=\s)/u;

export const checkInformationalSummary: Check = (state, steps, summary) => {
  if (!summary || summary.trim() === "") return undefined;
  const informational =
    state.intent === "connection_workflow" || state.intent === "web_lookup" || INFORMATIONAL.test(foldText(goalPair(state)));
  if (!informational) return undefined;
  const produced = anySuccessful(
    steps,
    (name) => name.startsWith("artifact.") || PRODUCING.has(name) || name === "connection.call",
    (s) => s.action !== "connection.call" || GOOGLE_PRODUCING(s),
  );
  if (produced) return undefined;
  const folded = foldText(summary);
  const words = summary.trim().split(/\s+/).length;
  if (!STATUS_LINE.test(folded) || words > 25 || /[\r\n]/.test(summary) || LIST_MARKER.test(summary)) return undefined;
  return rejectVerdict(
    "This is an informational task (summary/answer/list), but task.complete.summary is a status line instead of the actual requested content.",
    "Put the actual requested information — the full summary/answer/data, written directly to the user and formatted (headings/bullets/numbers) — into task.complete.summary. Do not describe that you did it; deliver it.",
  );
};

// ---- the chain ---------------------------------------------------------------------------------------------

const BEFORE_OUTCOME: readonly Check[] = [
  checkMandatorySkills,
  checkActiveSkills,
  checkEmailComposer,
  checkArtifactOutput,
  checkWebSearchEvidence,
  checkWorkflowEvidence,
  checkVisualConfirmation,
  checkCorrections,
];
const AFTER_OUTCOME: readonly Check[] = [checkExcelReportStyling, checkInformationalSummary];

export function runCompletionChecks(state: CompletionTaskState | undefined, steps: readonly RecentAction[], summary?: string): CompletionVerdict {
  const task = state ?? {};
  for (const check of BEFORE_OUTCOME) {
    const objection = check(task, steps, summary);
    if (objection) return objection;
  }
  const outcome = checkOutcomeForIntent(task, steps);
  if (!outcome.ok) return outcome;
  for (const check of AFTER_OUTCOME) {
    const objection = check(task, steps, summary);
    if (objection) return objection;
  }
  return outcome;
}
