import { describe, expect, it } from "vitest";
import { buildSkillRuntimeContext, loadBuiltinSkills } from "../../skills/runtime";
import type { ActiveSkillContext, RecentAction } from "../core/types";
import { formatCompletionRejection, runCompletionChecks, type CompletionTaskState } from "./completion-checks";
import { artifactSkillForRequest, mandatorySkillsForIntent } from "./mandatory-skills";
import { conn, failed, ran } from "./testing";

const builtin = loadBuiltinSkills();

function activeSkill(name: string, missing: { kind: string; id: string }[] = []): ActiveSkillContext {
  const skill = builtin.find((s) => s.manifest.name === name);
  if (!skill) throw new Error(`no built-in skill ${name}`);
  return buildSkillRuntimeContext(skill, missing) as unknown as ActiveSkillContext;
}

const verified = (extra: Record<string, unknown> = {}) => JSON.stringify({ exists: true, readable: true, ...extra });
const lint = (status: string) => JSON.stringify({ status, checks: [] });
const deckGoal = "Készíts egy 5 diás prezentáció a Q3 eredményekről";
const deck: CompletionTaskState = { intent: "coding", originalUserGoal: deckGoal, currentGoal: deckGoal, activeSkills: [activeSkill("artifact-presentation")] };
const deckRender = [ran("skill.run", { skill: "artifact-presentation" }), ran("artifact.render_pptx"), ran("artifact.verify", {}, verified({ slideCount: 5 }))];
const screen = (verdict: Record<string, unknown>) => JSON.stringify(verdict);
const visual: CompletionTaskState = { intent: "browser_webapp", expectedOutcome: "Opening the page alone is not enough." };
const visualWork = [ran("browser.open"), ran("browser.type"), ran("browser.read", {}, "TITLE: Board")];

interface Row {
  name: string;
  state: CompletionTaskState;
  steps: RecentAction[];
  summary?: string;
  ok: boolean;
  reason: string;
  next?: string;
}

describe("runCompletionChecks", () => {
  const rows: Row[] = [
    {
      name: "coding with only control actions reaches the outcome check",
      state: { intent: "coding", originalUserGoal: "Fix the build" },
      steps: [ran("ask_user"), ran("approval.request"), ran("task.complete")],
      ok: false,
      reason: "No tool action has run yet.",
    },
    {
      name: "deck skill never loaded",
      state: { ...deck, activeSkills: [], mandatorySkills: ["artifact-presentation"] },
      steps: [ran("artifact.render_pptx")],
      ok: false,
      reason: 'The mandatory skill "artifact-presentation" for this task type was never loaded with skill.run.',
      next: 'Run {"action":"skill.run","skill":"artifact-presentation","input":{}} first, follow its DESIGN STANDARD, then finish and verify the work before task.complete.',
    },
    {
      name: "mandatory skill satisfied through the active skills alone",
      state: { intent: "coding", originalUserGoal: "Fix the build", mandatorySkills: ["local-office"], activeSkills: [activeSkill("local-office")] },
      steps: [ran("cli.run"), ran("file.read")],
      ok: true,
      reason: "At least one verifying action succeeded.",
    },
    {
      name: "mandatory skill named in a failed skill.run only",
      state: { intent: "coding", mandatorySkills: ["local-office"] },
      steps: [failed("skill.run", { skill: "local-office" }), ran("cli.run")],
      ok: false,
      reason: 'The mandatory skill "local-office" for this task type was never loaded with skill.run.',
    },
    {
      name: "active skill requirements missing",
      state: { intent: "coding", activeSkills: [activeSkill("google-sheets", [{ kind: "connection", id: "google-workspace" }, { kind: "mcp", id: "sheets" }])] },
      steps: [ran("cli.run")],
      ok: false,
      reason: "Active skill requirements are missing: connection:google-workspace, mcp:sheets.",
    },
    {
      name: "skill loaded but no work",
      state: { intent: "coding", activeSkills: [activeSkill("local-office")] },
      steps: [ran("skill.run", { skill: "local-office" }), ran("ask_user")],
      ok: false,
      reason: "A skill was loaded, but no task work has run yet.",
    },
    {
      name: "skill checklist without read-back",
      state: { intent: "coding", activeSkills: [activeSkill("local-office")] },
      steps: [ran("skill.run", { skill: "local-office" }), ran("sheet.write")],
      ok: false,
      reason: "The active skill verification checklist has no read-back evidence.",
    },
    {
      name: "email answered with a local file",
      state: { intent: "document_local", originalUserGoal: "Írj egy emailt Péternek a határidőről" },
      steps: [ran("doc.write_txt"), ran("doc.read")],
      ok: false,
      reason: "An email request was answered with only a local TXT/DOCX file — that is not an email and the composer card was never surfaced.",
    },
    {
      name: "email request without a composer",
      state: { intent: "coding", originalUserGoal: "Draft a reply email to Anna" },
      steps: [ran("document.read")],
      ok: false,
      reason: "An email request has no email composer card yet.",
    },
    {
      name: "email surfaced through Gmail draft",
      state: { intent: "coding", originalUserGoal: "Írj levelet Annának" },
      steps: [conn("google.gmail.create_draft", "draft r-1")],
      ok: true,
      reason: "At least one verifying action succeeded.",
    },
    {
      name: "document request without a render",
      state: { intent: "coding", originalUserGoal: "Make a one-pager" },
      steps: [ran("file.write"), failed("artifact.render_pdf")],
      ok: false,
      reason: "The user asked for a generated document/artifact, but no artifact render action succeeded.",
    },
    {
      name: "docx made with doc.write_docx and no artifact tried",
      state: { intent: "coding", originalUserGoal: "Write a docx memo" },
      steps: [ran("doc.write_docx")],
      ok: true,
      reason: "At least one verifying action succeeded.",
    },
    {
      name: "render not verified as readable",
      state: deck,
      steps: [ran("skill.run", { skill: "artifact-presentation" }), ran("artifact.render_pptx"), ran("artifact.verify", {}, JSON.stringify({ exists: true, readable: false }))],
      ok: false,
      reason: "An artifact was rendered, but there is no successful artifact.verify evidence with exists/readable true.",
    },
    {
      name: "lint failure followed by a later pass",
      state: deck,
      steps: [...deckRender, ran("presentation.quality_lint", {}, lint("fail")), ran("artifact.render_pptx"), ran("presentation.quality_lint", {}, lint("pass"))],
      ok: true,
      reason: "At least one verifying action succeeded.",
    },
    {
      name: "lint pass followed by a later failure",
      state: deck,
      steps: [...deckRender, ran("presentation.quality_lint", {}, lint("warn")), ran("presentation.quality_lint", {}, lint("fail"))],
      ok: false,
      reason:
        'presentation.quality_lint reported status "fail" — the artifact has design/content defects (e.g. broken accents, skeleton/empty layout, wrong slide count, missing totals).',
    },
    {
      name: "no lint for a PDF report",
      state: { intent: "coding", originalUserGoal: "Készíts PDF riportot" },
      steps: [ran("artifact.render_pdf"), ran("artifact.verify", {}, verified())],
      ok: false,
      reason: "The artifact was rendered and verified, but no passing artifact.design_lint quality gate is recorded.",
      next: "Run artifact.design_lint on the output file (pass the document model) and ensure status is pass or warn before task.complete.",
    },
    {
      name: "five slides asked, fifty verified",
      state: deck,
      steps: [ran("skill.run", { skill: "artifact-presentation" }), ran("artifact.render_pptx"), ran("artifact.verify", {}, verified({ slideCount: 50 })), ran("presentation.quality_lint", {}, lint("pass"))],
      ok: false,
      reason: "The presentation request expected 5 slides, but verification does not prove that slide count.",
      next: "Regenerate or verify the PPTX so artifact.verify reports slideCount = 5.",
    },
    {
      name: "web lookup through the browser only",
      state: { intent: "web_lookup", originalUserGoal: "Keresd ki a legfrissebb híreket" },
      steps: [ran("browser.open", { url: "https://example.com" })],
      ok: false,
      reason: "The user asked for internet search, but no provider-native or server-side web search evidence succeeded.",
    },
    {
      name: "web search without sources",
      state: { intent: "web_lookup", originalUserGoal: "Look up the latest release" },
      steps: [ran("web.search", { query: "release" }, JSON.stringify({ query: "release", results: [] }))],
      ok: false,
      reason: "The web search action did not return any clickable source URLs.",
    },
    {
      name: "web search with sources",
      state: { intent: "web_lookup", originalUserGoal: "Look up the latest release" },
      steps: [ran("web.search", { query: "release" }, JSON.stringify({ query: "release", results: [{ title: "R", url: "https://r.test/1" }] }))],
      summary: "Release 2.0 came out on 3 March.",
      ok: true,
      reason: "At least one verifying action succeeded.",
    },
    {
      name: "CRM write checked only by a search made before it",
      state: { intent: "connection_workflow", originalUserGoal: "Create a HubSpot contact for Anna" },
      steps: [ran("connection.call", { tool: "hubspot.search_contacts" }), ran("connection.call", { tool: "hubspot.create_contact" }, "created 42")],
      ok: false,
      reason: "A CRM write ran, but no HubSpot read-back evidence confirms the changed record.",
    },
    {
      name: "CRM write with its own read-back",
      state: { intent: "connection_workflow", originalUserGoal: "Create a HubSpot contact for Anna" },
      steps: [ran("connection.call", { tool: "hubspot.create_contact" }, "created 42; Read-back: verified")],
      ok: true,
      reason: "At least one verifying action succeeded.",
    },
    {
      name: "CRM write whose tool verified it without saying so in its output",
      state: { intent: "connection_workflow", originalUserGoal: "Link Anna's contact to the deal in HubSpot" },
      steps: [{ ...ran("connection.call", { tool: "hubspot.associate_records" }, "Associated contacts:42 -> deals:7."), verified: true }],
      ok: true,
      reason: "At least one verifying action succeeded.",
    },
    {
      name: "transfer without a source read",
      state: { intent: "spreadsheet_local", originalUserGoal: "Másold át a HubSpot kontaktokat egy táblázatba" },
      steps: [ran("sheet.write"), ran("file.exists")],
      ok: false,
      reason: "A system-to-system data transfer wrote target data without source read/schema evidence.",
    },
    {
      name: "transfer read back only before the last write",
      state: { intent: "connection_workflow", originalUserGoal: "Sync Notion tasks to sheets" },
      steps: [ran("connection.call", { tool: "notion.query_database" }), ran("sheet.write"), ran("sheet.read", {}, '{"rows":[["a","1"]],"rowCount":1}'), ran("sheet.append")],
      ok: false,
      reason: "A system-to-system data transfer changed the target but did not read target rows/records back.",
    },
    {
      name: "meeting notes never read",
      state: { intent: "coding", originalUserGoal: "Make a follow-up task list from the meeting" },
      steps: [ran("file.write", {}, "owner: Anna")],
      ok: false,
      reason: "The meeting workflow has no evidence that the meeting notes/transcript were read.",
    },
    {
      name: "meeting without action content",
      state: { intent: "coding", originalUserGoal: "Make a follow-up task list from the meeting" },
      steps: [ran("document.read"), ran("file.write", {}, "saved")],
      ok: false,
      reason: "The meeting workflow has no evidence of action items with owner/due-date/next-step content.",
    },
    {
      name: "maintenance change without inventory",
      state: { intent: "file_ops", activeSkills: [activeSkill("workspace-maintenance")] },
      steps: [ran("file.move"), ran("file.exists")],
      ok: false,
      reason: "Workspace maintenance made a change without a preceding read-only inventory/audit.",
    },
    {
      name: "visual task without a check",
      state: visual,
      steps: visualWork,
      ok: false,
      reason: "This is a visual (browser/app) task, but no screen.verify visual confirmation was captured.",
    },
    {
      name: "click after the last visual check",
      state: visual,
      steps: [...visualWork, ran("screen.verify", {}, screen({ done: true, progress: 100 })), ran("browser.click")],
      ok: false,
      reason: "The screen changed after the last visual check, so the confirmation is stale.",
    },
    {
      name: "visual check shows a blocker",
      state: visual,
      steps: [ran("browser.open"), ran("browser.type"), ran("screen.verify", {}, screen({ done: false, blockers: ["login wall", "captcha"] }))],
      ok: false,
      reason: "The last visual check shows a blocker: login wall; captcha.",
    },
    {
      name: "visual check not done",
      state: visual,
      steps: [ran("browser.open"), ran("browser.type"), ran("screen.verify", {}, screen({ done: false, progress: 40, unmetCriteria: ["row saved"], nextStepHint: "Press Save." }))],
      ok: false,
      reason: "The last visual check did not confirm completion (progress 40%). Unmet: row saved.",
      next: "Press Save.",
    },
    {
      name: "unparseable visual check",
      state: visual,
      steps: [ran("browser.open"), ran("browser.type"), ran("screen.verify", {}, "no json here")],
      ok: false,
      reason: "The last visual check did not confirm completion (progress 0%). Unmet: unspecified.",
      next: "Re-capture the screen and verify again, or fall back to a structured read-back.",
    },
    {
      name: "visual check not done, without its own hint",
      state: visual,
      steps: [ran("browser.open"), ran("browser.type"), ran("screen.verify", {}, screen({ done: false, progress: 70 }))],
      ok: false,
      reason: "The last visual check did not confirm completion (progress 70%). Unmet: unspecified.",
      next: "Finish the remaining work and re-run screen.verify until the verdict is done:true.",
    },
    {
      name: "visual task confirmed",
      state: visual,
      steps: [...visualWork, ran("screen.verify", {}, screen({ done: true, progress: 100 }))],
      ok: true,
      reason: "Change applied and confirmed by read-back.",
    },
    {
      name: "corrected but nothing redone",
      state: { intent: "coding", userCorrections: [{ message: "nem jó", interpretation: "wrong file", timestamp: 1 }] },
      steps: [failed("file.write"), ran("ask_user")],
      ok: false,
      reason: "You were corrected; the previous completion was wrong. Redo the work — do not just re-complete.",
    },
    {
      name: "Excel report without styling",
      state: { intent: "spreadsheet_local", originalUserGoal: "Készíts részletes Excel riportot az eladásokról" },
      steps: [ran("sheet.write"), ran("sheet.add_chart"), ran("sheet.read", {}, '{"rows":[["a","1"]],"rowCount":1}')],
      ok: false,
      reason: "The user asked for a professional Excel report, but the workbook is missing visible report styling/actions: sheet.format_range, sheet.add_table.",
    },
    {
      name: "raw CSV export is no report",
      state: { intent: "spreadsheet_local", originalUserGoal: "Export the performance data to csv" },
      steps: [ran("sheet.write"), ran("sheet.read", {}, '{"rows":[["a","1"]],"rowCount":1}')],
      ok: true,
      reason: "Local spreadsheet written and confirmed by read-back.",
    },
    {
      name: "status line instead of the summary",
      state: { intent: "web_lookup", originalUserGoal: "Mi újság a piacon?" },
      steps: [ran("web.extract_page")],
      summary: "Sikeresen összefoglaltam a tartalmat a felhasználónak.",
      ok: false,
      reason: "This is an informational task (summary/answer/list), but task.complete.summary is a status line instead of the actual requested content.",
    },
    {
      name: "the same status line followed by a list",
      state: { intent: "web_lookup", originalUserGoal: "Mi újság a piacon?" },
      steps: [ran("web.extract_page")],
      summary: "Sikeresen összefoglaltam a tartalmat a felhasználónak. - Árak nőttek - Kereslet csökkent",
      ok: true,
      reason: "At least one verifying action succeeded.",
    },
  ];
  it.each(rows)("$name", ({ state, steps, summary, ok, reason, next }) => {
    const verdict = runCompletionChecks(state, steps, summary);
    expect(verdict.reason).toBe(reason);
    expect(verdict.ok).toBe(ok);
    expect(verdict.nextStepHint).toBe(ok ? "" : (next ?? verdict.nextStepHint));
  });

  it("treats a missing task state as empty", () => {
    expect(runCompletionChecks(undefined, []).reason).toBe("No tool action has run yet.");
  });
});

describe("formatCompletionRejection", () => {
  it("gives exactly three lines", () => {
    const text = formatCompletionRejection({ ok: false, reason: "No tool action has run yet.", nextStepHint: "Use a structured tool to actually do the work first." });
    expect(text.split("\n")).toEqual([
      "Completion rejected: No tool action has run yet.",
      "Required next step: Use a structured tool to actually do the work first.",
      "Continue using structured tools; do not claim success until verified.",
    ]);
  });
});

describe("mandatory skills", () => {
  it.each([
    { intent: "document_local", text: "Készíts egy 5 diás prezentációt", want: ["artifact-presentation"] },
    { intent: "spreadsheet_local", text: "Készíts egy 5 diás prezentációt", want: ["artifact-presentation", "local-office"] },
    { intent: "document_local", text: "Foglald össze a jegyzetet", want: ["local-office"] },
    { intent: "spreadsheet_cloud", text: "Töltsd ki a táblát", want: ["google-sheets"] },
    { intent: "document_cloud", text: "Write a proposal for Acme", want: ["artifact-proposal", "google-docs"] },
    { intent: "email", text: "Írj választ", want: ["gmail-draft-and-send"] },
    { intent: "web_lookup", text: "Keresd ki", want: ["web-research-standard"] },
    { intent: "coding", text: "Fix the build", want: [] },
    { intent: "constructor", text: "x", want: [] },
  ])("$intent: $text", ({ intent, text, want }) => {
    expect(mandatorySkillsForIntent(intent, text)).toEqual(want);
  });

  it.each([
    ["Állíts ki egy „új” számlát Kovácsnak", "artifact-invoice"],
    ["Készíts számlát és könyveld le a mappába", undefined],
    ["Generate an invoice", "artifact-invoice"],
    ["Make the slides", "artifact-presentation"],
    ["Készíts árajánlatot", "artifact-proposal"],
    ["Írj szerkeszthető beszámolót", "artifact-word-document"],
    ["Create an executive summary as PDF", "artifact-business-report"],
    ["Export it to Word", "artifact-word-document"],
    ["Generate a pdf", "artifact-pdf-document"],
    ["Read the pdf report", undefined],
    ["Create a folder", undefined],
  ])("artifactSkillForRequest(%j)", (text, want) => {
    expect(artifactSkillForRequest(text)).toBe(want);
  });

  it("names only skills that are built in", () => {
    const names = new Set(builtin.map((s) => s.manifest.name));
    const named = [
      ...["document_local", "spreadsheet_local", "spreadsheet_cloud", "document_cloud", "email", "web_lookup"].flatMap((i) => mandatorySkillsForIntent(i, "")),
      ...["make slides", "make an invoice", "make an offer", "make a word report", "make a pdf report", "make a docx", "make a pdf"].map(artifactSkillForRequest),
      "data-transfer-ops",
      "meeting-to-actions",
      "workspace-maintenance",
    ];
    expect(named.filter((n) => !n || !names.has(n))).toEqual([]);
  });
});
