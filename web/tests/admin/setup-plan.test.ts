// @vitest-environment node
// The deterministic rules of automation drafting: word tests, paths, setup plans, steps and checks.
import { describe, expect, it } from "vitest";
import type { AutomationStep, ReferenceItem } from "../../src/automations/types";
import {
  addInferredChecks,
  bindingSpecsFromText,
  buildSetupPlan,
  dropInfrastructureSteps,
  infrastructureSteps,
  insertApprovalStep,
  normalizeDraftChecks,
  normalizeDraftSteps,
} from "../../src/admin/setup-plan";
import {
  docsMention,
  driveMention,
  hasApprovalWord,
  hasDestroyWord,
  hasSendWord,
  localOutput,
  outputPathsInText,
  pathIsFile,
  sheetsMention,
  webAddressesInText,
  windowsPathsInText,
} from "../../src/admin/text-rules";

const SHEET_LINK = "https://docs.google.com/spreadsheets/d/1AbC_d-9/edit#gid=0";

const ref = (kind: string, refId: string): ReferenceItem => ({
  id: `ref-${refId}`,
  kind,
  label: refId,
  refId,
  displayText: `@${refId}`,
  insertedAt: "2026-01-01T00:00:00.000Z",
  status: "available",
  resolvedAtSendTime: true,
});
const google = ref("connection", "google-workspace");

const step = (title: string, instruction = `${title} the work`): AutomationStep => ({ id: title, title, instruction, referencedContext: [], required: true, order: 0 });

describe("word tests", () => {
  it.each([
    [sheetsMention, "Read the Google Sheet of orders", true],
    [sheetsMention, "a googlesheets export", true],
    [sheetsMention, "töltsd ki a Google táblázatot", false],
    [sheetsMention, "a google tablazat frissül", true],
    [sheetsMention, "open sheets.new and fill it", true],
    [sheetsMention, `use ${SHEET_LINK}`, true],
    [sheetsMention, "a sheet from google", false],
    [docsMention, "write into a Google Doc", true],
    [docsMention, "egy google dokumentum", true],
    [docsMention, "the Google Docsy thing", false],
    [driveMention, "put it in a Drive folder", true],
    [driveMention, "a Google mappa", true],
    [driveMention, "drive to the folder", false],
    [localOutput, "Export the totals to a CSV", true],
    [localOutput, "készíts egy pdf riportot", true],
    [localOutput, "keszits egy riport", true],
    [localOutput, `save ${"x".repeat(81)} file`, false],
    [localOutput, `save ${"x".repeat(70)} file`, true],
    [localOutput, "read the pdf and summarise it", false],
    [hasSendWord, "then email the team", true],
    [hasSendWord, "check the emails", false],
    [hasApprovalWord, "archive old rows", true],
    [hasDestroyWord, "drop the table", true],
    [hasDestroyWord, "drop-off point", true],
    [hasDestroyWord, "a dropdown", false],
  ])("%o on %j is %s", (test, text, expected) => {
    expect(test(text)).toBe(expected);
  });

  it("reads Windows paths and web addresses, and tells output paths and files", () => {
    const text = [
      "Read C:\\In\\orders.xlsx.",
      "Then save the report to D:\\Out\\Reports\\.",
      "C:\\Reports\\out.pdf followed by more words",
      "See https://example.test/a?b=1). Also \\\\server\\share\\x.csv; done",
      "not a path: https://drive.google.com/x",
    ].join("\n");
    expect(windowsPathsInText(text)).toEqual(["C:\\In\\orders.xlsx", "D:\\Out\\Reports\\", "C:\\Reports\\out.pdf followed by more words", "\\\\server\\share\\x.csv; done"]);
    expect(webAddressesInText(text)).toEqual(["https://example.test/a?b=1", "https://drive.google.com/x"]);
    // The 100 characters before the third path still hold the second line's "save".
    expect(outputPathsInText(text)).toEqual(["D:\\Out\\Reports\\", "C:\\Reports\\out.pdf followed by more words"]);
    expect(["C:\\In\\orders.xlsx", "D:\\Out\\Reports\\", "C:\\Reports\\out.pdf followed by more words", "C:\\a.b\\c"].map(pathIsFile)).toEqual([true, false, false, false]);
  });
});

describe("setup plans", () => {
  it.each([
    ["a sheet link", `Append rows to the Google Sheet ${SHEET_LINK}`, ["Validate Google Sheet"]],
    ["a sheet named only", "Append rows to the Google Sheet of orders", ["Create Google Sheet infrastructure"]],
    ["a doc and a drive folder", "Fill a Google Doc and keep it in a Drive folder", ["Create Google Doc infrastructure", "Create Drive folder infrastructure"]],
    ["a drive folder link", "Store it in the Drive folder https://drive.google.com/drive/folders/abc_D-1", ["Validate Drive folder"]],
    ["a sheet and a local pdf", "Export new orders from the Google Sheet into a PDF report in a local folder", ["Create Google Sheet infrastructure", "Prepare local output infrastructure"]],
  ])("%s gives the infrastructure steps %j", (_name, prompt, titles) => {
    const plan = buildSetupPlan({}, prompt, [google]);
    expect(plan.status).toBe("pending");
    expect(plan.steps.map((s) => s.title)).toEqual(titles);
    expect(plan.steps.map((s) => s.order)).toEqual(titles.map((_, i) => i));
    expect(plan.steps.every((s) => s.required && s.instruction.length > 50)).toBe(true);
  });

  it("gives Google steps the Google connection and the local step the other references", () => {
    const folder = ref("folder", "C:\\In");
    const steps = infrastructureSteps("Read the Google Sheet and export a csv file", [google, folder, ref("connection", "github")]);
    expect(steps.map((s) => s.referencedContext.map((r) => r.refId))).toEqual([["google-workspace"], ["C:\\In"]]);
  });

  it("binds what the text names and keeps the architect's own specs first", () => {
    const specs = bindingSpecsFromText(`Update ${SHEET_LINK}`, [ref("folder", "C:\\In")]);
    expect(specs.map((s) => [s.key, s.kind, s.required])).toEqual([
      ["target_sheet", "google_sheet", true],
      ["local_output", "local_file", false],
    ]);
    const plan = buildSetupPlan(
      { setupPlan: { bindingSpecs: [{ id: "sheet", label: "Target Google Sheet", type: "google_sheet" }, { key: "bad", label: "x", kind: "nope" }, "x"] } },
      "Update the Google Sheet",
      [],
    );
    expect(plan.bindingSpecs.map((s) => s.key)).toEqual(["sheet"]);
  });

  it("is not required when the text names nothing to provision", () => {
    expect(buildSetupPlan({}, "Summarise the news every day", [])).toEqual({ status: "not_required", steps: [], verificationChecklist: [], bindingSpecs: [], bindings: [] });
  });

  it("is pending without steps or checks when the architect requires it", () => {
    expect(buildSetupPlan({ setupPlan: { required: true } }, "Summarise the news", [])).toEqual({ status: "pending", steps: [], verificationChecklist: [], bindingSpecs: [], bindings: [] });
  });

  it("takes the architect's setup steps, with the default and inferred checks", () => {
    const plan = buildSetupPlan({ setupPlan: { steps: [{ title: "Make the sheet", instruction: "google.sheets.create" }] } }, "Fill a Google Sheet", [google]);
    expect(plan.steps.map((s) => s.title)).toEqual(["Make the sheet"]);
    expect(plan.verificationChecklist.map((c) => c.kind)).toEqual(["file_read_back", "connection_read_back", "sheet_values_match"]);
  });

  it("infers only the Workspace check for a Drive folder, the kind already covering it", () => {
    const checks = addInferredChecks(normalizeDraftChecks([]), "Upload it to a Google Drive folder", []);
    expect(checks.map((c) => c.title)).toEqual(["Output was read back", "Google Workspace connection call succeeded"]);
  });
});

describe("steps and checks", () => {
  it("keeps objects with an instruction and gives references only to the first element", () => {
    const refs = [google];
    const steps = normalizeDraftSteps([{ title: "A", prompt: "Do a", verify: "seen" }, "x", { description: "  do\n c  ", required: false }, { title: "none" }], refs);
    expect(steps.map((s) => [s.title, s.instruction, s.order, s.required, s.referencedContext.length, s.verificationHint])).toEqual([
      ["A", "Do a", 0, true, 1, "seen"],
      ["Step 3", "do c", 1, false, 0, undefined],
    ]);
    expect(normalizeDraftSteps([{ title: "no instruction" }, { instruction: "second" }], refs)[0].referencedContext).toEqual([]);
  });

  it("appends the default read-back check unless a check reads back, verifies or confirms", () => {
    expect(normalizeDraftChecks([{ title: "Verify totals", kind: "weird" }]).map((c) => [c.title, c.kind])).toEqual([["Verify totals", "file_read_back"]]);
    expect(normalizeDraftChecks([{ title: "Totals ok", kind: "contains_text", config: { text: "x" } }]).map((c) => c.id)).toEqual([expect.stringMatching(/^v-\d+-[0-9a-z]+$/), "v-readback"]);
    expect(normalizeDraftChecks([{ title: "Sheet re-read", kind: "sheet_values_match" }, { title: "Readback done", kind: "custom" }]).map((c) => c.title)).toEqual(["Sheet re-read", "Readback done"]);
  });

  it("drops infrastructure steps from a run, unless nothing would be left", () => {
    const run = [step("Validate Google Sheet"), step("Copy", "call google.sheets.create"), step("Send report")];
    expect(dropInfrastructureSteps(run).map((s) => [s.title, s.order])).toEqual([["Send report", 0]]);
    const only = [step("Create Google Sheet infrastructure"), step("Prepare local output infrastructure")];
    expect(dropInfrastructureSteps(only).map((s) => s.title)).toEqual(["Create Google Sheet infrastructure", "Prepare local output infrastructure"]);
  });

  it.each([
    ["publish with three steps", "Publish the post", ["A", "B", "C"], ["A", "B", "Request approval", "C"]],
    ["publish without steps", "Publish the post", [], ["Request approval"]],
    ["a step that asks to confirm", "Publish the post", ["A", "Confirm with the admin"], ["A", "Confirm with the admin"]],
    ["no approval word", "Summarise the posts", ["A", "B"], ["A", "B"]],
  ])("%s", (_name, prompt, titles, expected) => {
    const steps = insertApprovalStep(titles.map((t) => step(t)), prompt);
    expect(steps.map((s) => s.title)).toEqual(expected);
    expect(steps.map((s) => s.order)).toEqual(expected.map((_, i) => i));
  });
});
