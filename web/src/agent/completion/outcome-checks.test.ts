import { describe, expect, it } from "vitest";
import type { RecentAction } from "../core/types";
import {
  readBackProvesWrite,
  checkOutcomeForIntent,
  containsExpectedValues,
  expectedValues,
  hasMarkdownMarkers,
  hasProviderMessageId,
  mentionsPath,
  parseSheetReadBack,
  readBackShowsRows,
  wantsEmailSent,
  type CompletionTaskState,
} from "./outcome-checks";
import { conn, failed, pageRead, ran } from "./testing";

interface Row {
  name: string;
  state: CompletionTaskState;
  steps: RecentAction[];
  ok: boolean;
  reason: string;
  next?: string;
}

function runRows(rows: Row[]) {
  it.each(rows)("$name", ({ state, steps, ok, reason, next }) => {
    const verdict = checkOutcomeForIntent(state, steps);
    expect(verdict.reason).toBe(reason);
    expect(verdict.ok).toBe(ok);
    if (ok) expect(verdict.nextStepHint).toBe("");
    if (next !== undefined) expect(verdict.nextStepHint).toBe(next);
  });
}

const twoValues: CompletionTaskState = { intent: "spreadsheet_cloud", expectedData: { values: ["Alpha Kft", "Béta Zrt"], source: "sheet.write" } };
const readValues = (cells: string[][]) => JSON.stringify({ range: "A1:B3", values: cells });

describe("the read-back of a spreadsheet write", () => {
  const rows = (sheet: string, count: number) => JSON.stringify({ sheet, rows: Array.from({ length: count }, () => ["x"]), rowCount: count });
  it.each([
    ["the written sheet with rows", { path: "/t/b.xlsx", sheet: "Budget" }, { path: "/t/b.xlsx", sheet: "Budget" }, rows("Budget", 2), true],
    ["no sheet named, answer names the written one", { path: "/t/b.xlsx", sheet: "Budget" }, { path: "/t/b.xlsx" }, rows("Budget", 2), true],
    ["0 rows of another sheet", { path: "/t/b.xlsx", sheet: "Budget" }, { path: "/t/b.xlsx" }, rows("Sheet1", 0), false],
    ["rows of another sheet", { path: "/t/b.xlsx", sheet: "Budget" }, { path: "/t/b.xlsx", sheet: "Sheet1" }, rows("Sheet1", 3), false],
    ["the written sheet, empty", { path: "/t/b.xlsx", sheet: "Budget" }, { path: "/t/b.xlsx", sheet: "Budget" }, rows("Budget", 0), false],
    ["another file", { path: "/t/b.xlsx" }, { path: "/t/other.xlsx" }, rows("Sheet1", 2), false],
    ["no sheet written or read, rows", { path: "/t/b.xlsx" }, { path: "/t/b.xlsx" }, rows("Sheet1", 1), true],
  ])("%s", (_name, write, read, output, proves) => {
    expect(readBackProvesWrite(ran("sheet.write", write), ran("sheet.read", read, output))).toBe(proves);
  });
});

describe("checkOutcomeForIntent: common", () => {
  runRows([
    {
      name: "only control actions",
      state: { intent: "coding" },
      steps: [ran("ask_user"), ran("task.complete")],
      ok: false,
      reason: "No tool action has run yet.",
      next: "Use a structured tool to actually do the work first.",
    },
    { name: "a failed tool only", state: { intent: "coding" }, steps: [failed("cli.run")], ok: false, reason: "No successful action proves the outcome." },
    { name: "any successful tool for coding", state: { intent: "coding" }, steps: [ran("cli.run")], ok: true, reason: "At least one verifying action succeeded." },
    {
      name: "accounting without reading the invoices",
      state: { intent: "spreadsheet_local", originalUserGoal: "Könyveld le a számlákat egy xlsx-be" },
      steps: [ran("sheet.write", { path: "/t/konyv.xlsx" }), ran("sheet.read", { path: "/t/konyv.xlsx" }, '{"rows":[["a","1"]],"rowCount":1}')],
      ok: false,
      reason: "The source documents were not read before accounting output was created.",
    },
    {
      name: "accounting with the invoices read",
      state: { intent: "spreadsheet_local", originalUserGoal: "Könyveld le a számlákat egy xlsx-be" },
      steps: [ran("document.read_many"), ran("sheet.write", { path: "/t/konyv.xlsx" }), ran("sheet.read", { path: "/t/konyv.xlsx" }, '{"rows":[["a","1"]],"rowCount":1}')],
      ok: true,
      reason: "Local spreadsheet written and confirmed by read-back.",
    },
  ]);
});

describe("checkOutcomeForIntent: Google Sheet", () => {
  runRows([
    {
      name: "read-back holds 1 of 2 expected values",
      state: twoValues,
      steps: [conn("google.sheets.write_values"), conn("google.sheets.read_values", readValues([["Név"], ["Alpha Kft"]]))],
      ok: false,
      reason: "Google Sheets read-back does not contain the expected written values.",
      next: "Read the sheet values again and compare them with the rows you wrote.",
    },
    {
      name: "read-back holds both values (accents folded)",
      state: twoValues,
      steps: [conn("google.sheets.append_values"), conn("google.sheets.read_values", readValues([["ALPHA KFT"], ["Beta Zrt"]]))],
      ok: true,
      reason: "Google Sheets connection wrote and read back matching values.",
    },
    {
      name: "read made before the write",
      state: twoValues,
      steps: [conn("google.sheets.read_values", readValues([["Alpha Kft"], ["Béta Zrt"]])), conn("google.sheets.write_values")],
      ok: false,
      reason: "Google Sheets was written through the connection but not read back.",
    },
    {
      name: "empty range without expected values",
      state: { intent: "spreadsheet_cloud" },
      steps: [conn("google.sheets.write_values"), conn("google.sheets.read_values", JSON.stringify({ range: "A1:Z9" }))],
      ok: false,
      reason: "Google Sheets read-back did not prove that rows are present.",
    },
    {
      name: "one expected value that is present",
      state: { intent: "spreadsheet_cloud", expectedData: { values: ["Alpha Kft"], source: "x" } },
      steps: [conn("google.sheets.write_values"), conn("google.sheets.read_values", readValues([["Alpha Kft"]]))],
      ok: true,
      reason: "Google Sheets connection wrote and read back matching values.",
    },
    {
      name: "a local file for a web sheet",
      state: { intent: "spreadsheet_cloud" },
      steps: [ran("sheet.write", { path: "/t/a.xlsx" }), ran("sheet.read", { path: "/t/a.xlsx" }, '{"rows":[["a","1"]],"rowCount":1}')],
      ok: false,
      reason: "A local spreadsheet file does not satisfy a Google Sheets (web) task.",
    },
    { name: "sheet never opened", state: { intent: "spreadsheet_cloud" }, steps: [ran("clipboard.set")], ok: false, reason: "The Google Sheet was never opened.", next: "browser.open https://sheets.new" },
    {
      name: "sheet behind a login page",
      state: { intent: "spreadsheet_cloud" },
      steps: [ran("browser.open"), ran("browser.read", {}, pageRead("Sign in - Google Accounts", ["input[email]: Email or phone"]))],
      ok: false,
      reason: "The sheet is behind a login_required.",
    },
    {
      name: "pasted and asserted",
      state: twoValues,
      steps: [ran("browser.open"), ran("browser.paste"), ran("browser.extract_table", {}, "Név\nAlpha Kft\nBéta Zrt")],
      ok: true,
      reason: "Online Google Sheet contents were verified with concrete cell evidence.",
    },
    {
      name: "asserted before the paste",
      state: twoValues,
      steps: [ran("browser.open"), ran("browser.extract_table", {}, "Alpha Kft Béta Zrt"), ran("browser.paste")],
      ok: false,
      reason: "Data was sent to the browser, but no reliable cell-content proof was captured.",
    },
    {
      name: "browser proof missing values",
      state: twoValues,
      steps: [ran("browser.open"), ran("browser.type"), ran("browser.assert_text", {}, 'assert_text ok: "Alpha Kft" present')],
      ok: false,
      reason: "Browser verification did not contain enough expected cell values.",
    },
    { name: "nothing pasted", state: { intent: "spreadsheet_cloud" }, steps: [ran("browser.open")], ok: false, reason: "The online sheet is still empty — no paste/type into the grid succeeded." },
  ]);
});

const S = "/work/cegek.xlsx";
const scope: CompletionTaskState = {
  intent: "spreadsheet_local",
  expectedScope: { kind: "spreadsheet_rows", sourcePath: S, headerRow: 1, dataRows: 2, requiredRows: [2, 3], requiredColumns: ["Cég", "Weboldal linkje"], allowPartial: false },
};
const sheet = (rows: string[][], extra: Record<string, unknown> = {}) => JSON.stringify({ path: S, sheet: "Munka1", rows, row_count: rows.length, ...extra });
const fullRows = [
  ["Cég", "Weboldal linkje"],
  ["Alpha", "https://alpha.hu"],
  ["Béta", "https://beta.hu"],
];

describe("checkOutcomeForIntent: local spreadsheet and scope", () => {
  runRows([
    {
      name: "scope covered",
      state: scope,
      steps: [ran("sheet.read", { path: S }), ran("sheet.update_cells", { path: S }), ran("sheet.read", { path: S }, sheet(fullRows))],
      ok: true,
      reason: "Spreadsheet read-back covers the expected row scope and required columns.",
    },
    {
      name: "scope read made before the write",
      state: scope,
      steps: [ran("sheet.read", { path: S }, sheet(fullRows)), ran("sheet.update_cells", { path: S })],
      ok: false,
      reason: "The original spreadsheet was not read back after writing.",
    },
    {
      name: "a sibling file written",
      state: scope,
      steps: [ran("sheet.write", { path: "/work/cegek_kesz.xlsx" }), ran("sheet.read", { path: "/work/cegek_kesz.xlsx" }, sheet(fullRows))],
      ok: false,
      reason: `The original spreadsheet target was not written: ${S}.`,
    },
    {
      name: "read-back without rows",
      state: scope,
      steps: [ran("sheet.write", { path: S }), ran("sheet.read", { path: S }, "done reading")],
      ok: false,
      reason: "Spreadsheet read-back did not contain rows.",
    },
    {
      name: "rows dropped",
      state: scope,
      steps: [ran("sheet.write", { path: S }), ran("sheet.read", { path: S }, sheet(fullRows.slice(0, 2)))],
      ok: false,
      reason: "Spreadsheet read-back has fewer rows than the original scope.",
    },
    {
      name: "a required column missing",
      state: scope,
      steps: [ran("sheet.write", { path: S }), ran("sheet.read", { path: S }, sheet([["CEG"], ["Alpha"], ["Béta"]]))],
      ok: false,
      reason: "Spreadsheet read-back is missing required columns: Weboldal linkje.",
    },
    {
      name: "a scoped row left blank",
      state: scope,
      steps: [ran("sheet.write", { path: S }), ran("sheet.read", { path: S }, sheet([fullRows[0], fullRows[1], ["", " "]]))],
      ok: false,
      reason: "Spreadsheet coverage is incomplete: 1/2 scoped rows are present in read-back.",
    },
    {
      name: "no file written",
      state: { intent: "spreadsheet_local" },
      steps: [ran("sheet.read", { path: S })],
      ok: false,
      reason: "No spreadsheet file was written.",
    },
    {
      name: "local read before the write",
      state: { intent: "spreadsheet_local" },
      steps: [ran("sheet.read", { path: "/t/x.xlsx" }), ran("sheet.write", { path: "/t/x.xlsx" })],
      ok: false,
      reason: "The written file was not read back / confirmed.",
      next: "sheet.read or file.exists to confirm the rows.",
    },
    {
      name: "local read after the write",
      state: { intent: "spreadsheet_local" },
      steps: [ran("sheet.write", { path: "/t/x.xlsx" }), ran("file.list"), ran("sheet.read", { path: "/t/x.xlsx" }, '{"rows":[["a","1"]],"rowCount":1}')],
      ok: true,
      reason: "Local spreadsheet written and confirmed by read-back.",
    },
    {
      name: "local file only found on disk after the write",
      state: { intent: "spreadsheet_local" },
      steps: [ran("file.write", { path: "/t/x.csv" }), ran("file.exists", { path: "/t/x.csv" })],
      ok: true,
      reason: "Local spreadsheet written and found on disk.",
    },
    {
      name: "a CSV and a PDF of it, both confirmed",
      state: { intent: "spreadsheet_local", originalUserGoal: "Írd ki CSV-be és készíts belőle PDF-et" },
      steps: [
        ran("file.write", { path: "/t/x.csv" }),
        ran("sheet.read", { path: "/t/x.csv" }, '{"rows":[["a","1"]],"rowCount":1}'),
        ran("artifact.render_pdf"),
        ran("artifact.verify", {}, JSON.stringify({ exists: true, readable: true })),
      ],
      ok: true,
      reason: "Local spreadsheet written and confirmed by read-back. PDF written and verified as readable.",
    },
  ]);
});

const doc: CompletionTaskState = { intent: "document_cloud", expectedData: { values: ["Negyedéves terv", "Költségvetés"], source: "x" } };

describe("checkOutcomeForIntent: documents", () => {
  runRows([
    { name: "no Google Docs write", state: doc, steps: [conn("google.docs.read", "x")], ok: false, reason: "No Google Docs create/update action succeeded." },
    {
      name: "raw Markdown in the Google Doc",
      state: doc,
      steps: [conn("google.docs.create"), conn("google.docs.read", "# Negyedéves terv\nKöltségvetés")],
      ok: false,
      reason: "Google Docs read-back still contains raw Markdown markers instead of native document formatting.",
    },
    {
      name: "Google Doc read back with the content",
      state: doc,
      steps: [conn("google.docs.create"), conn("google.docs.insert_text"), conn("google.docs.read", "Negyedéves terv\nKöltségvetés: 4 M Ft")],
      ok: true,
      reason: "Google Doc content was confirmed by google.docs.read.",
    },
    {
      name: "Google Doc read before the last insert",
      state: doc,
      steps: [conn("google.docs.create"), conn("google.docs.read", "Negyedéves terv Költségvetés"), conn("google.docs.batch_update")],
      ok: false,
      reason: "Google Doc was created/updated but not read back or export-verified.",
    },
    {
      name: "Google Doc read-back too small",
      state: { intent: "document_cloud" },
      steps: [conn("google.docs.create"), conn("google.docs.read", "  ok  ")],
      ok: false,
      reason: "Google Docs read-back was empty or too small to prove the document content.",
    },
    {
      name: "Google Doc exported and confirmed",
      state: { intent: "document_cloud" },
      steps: [conn("google.docs.create"), conn("google.docs.export_pdf"), ran("file.exists")],
      ok: true,
      reason: "Google Doc was exported and the exported file was confirmed locally.",
    },
    { name: "no local document", state: { intent: "document_local" }, steps: [ran("file.list")], ok: false, reason: "No local document file was written." },
    {
      name: "local document read before the write",
      state: { intent: "document_local" },
      steps: [ran("document.read"), ran("doc.write_docx")],
      ok: false,
      reason: "The local document was not confirmed after writing.",
    },
    {
      name: "local document without the expected content",
      state: { intent: "document_local", expectedData: { values: ["Ajánlat", "Határidő"], source: "x" } },
      steps: [ran("doc.write_docx"), ran("document.read", {}, "Üres sablon")],
      ok: false,
      reason: "Local document read-back does not contain enough expected content.",
    },
    {
      name: "local document confirmed",
      state: { intent: "document_local", expectedData: { values: ["Ajánlat", "Határidő"], source: "x" } },
      steps: [ran("doc.write_txt"), ran("doc.read", {}, "Ajánlat ... Határidő: május")],
      ok: true,
      reason: "Local document written and confirmed by read-back.",
    },
    {
      name: "rendered artifact verified as readable",
      state: { intent: "document_local" },
      steps: [ran("artifact.render_pdf"), ran("artifact.verify", {}, JSON.stringify({ exists: true, readable: true }))],
      ok: true,
      reason: "PDF written and verified as readable.",
    },
    {
      name: "rendered artifact whose verify found nothing",
      state: { intent: "document_local" },
      steps: [ran("artifact.render_pdf"), ran("artifact.verify", {}, JSON.stringify({ exists: false, readable: false }))],
      ok: false,
      reason: "The local document was not confirmed after writing.",
    },
  ]);
});

const send: CompletionTaskState = { intent: "email", originalUserGoal: "Küldd el Péternek a jelentést" };

describe("checkOutcomeForIntent: e-mail", () => {
  runRows([
    { name: "a local file instead of an email", state: send, steps: [ran("doc.write_txt")], ok: false, reason: "A local TXT/DOCX file is not an email. The email composer card was never surfaced." },
    { name: "nothing composed", state: send, steps: [ran("document.read")], ok: false, reason: "No email was composed yet." },
    {
      name: "send blocked by a missing connection",
      state: send,
      steps: [ran("email.compose", {}, "[local_draft]"), conn("google.gmail.send", "", false, "missing_auth: Google Workspace is not connected")],
      ok: false,
      reason: "Gmail send is blocked: missing_auth: Google Workspace is not connected.",
    },
    {
      name: "only a local draft",
      state: send,
      steps: [ran("email.compose", {}, "[LOCAL_DRAFT] card shown")],
      ok: false,
      reason: "The email is only a local draft because Gmail is not connected; the requested send did not happen.",
    },
    {
      name: "drafted but not sent",
      state: send,
      steps: [conn("google.gmail.create_draft", "draft id: r-1")],
      ok: false,
      reason: "The user asked to send an email, but no Gmail send with a provider message id is confirmed.",
      next: "Use the Gmail draft id from the email.compose/create_draft result, then call google.gmail.send after approval. Do not finish a send request with only a draft/composer card.",
    },
    { name: "a send without a message id proves nothing", state: send, steps: [conn("google.gmail.send", "sent")], ok: false, reason: "No email was composed yet." },
    { name: "sent with a message id", state: send, steps: [conn("google.gmail.send", "messageId: 18c2f.a-1")], ok: true, reason: "Email sent via the Gmail API and confirmed by a provider message id." },
    {
      name: "send and draft only together",
      state: { intent: "email", originalUserGoal: "Írj levelet, küldd majd el, de most csak piszkozat" },
      steps: [ran("email.compose", {}, "[gmail_draft_created]")],
      ok: true,
      reason: "The editable email card was surfaced (the user can connect Gmail and send from it).",
    },
    {
      name: "draft read-back unconfirmed",
      state: { intent: "email", originalUserGoal: "Írj egy piszkozatot" },
      steps: [conn("google.gmail.create_draft", "Draft created, read-back nem megerősíthető")],
      ok: false,
      reason: "A Gmail draft request was sent but the draft read-back could not be confirmed.",
    },
    { name: "draft confirmed", state: { intent: "email", originalUserGoal: "Írj egy piszkozatot" }, steps: [conn("google.gmail.create_draft", "draft r-1")], ok: true, reason: "Gmail draft created via the Gmail API and confirmed by read-back." },
  ]);
});

describe("checkOutcomeForIntent: files and pages", () => {
  const visible: CompletionTaskState = { intent: "browser_webapp", expectedOutcome: "The page reflects the requested change." };
  runRows([
    { name: "no file change", state: { intent: "file_ops" }, steps: [ran("file.list")], ok: false, reason: "No file operation was performed." },
    {
      name: "listing before the last move",
      state: { intent: "file_ops" },
      steps: [ran("file.move"), ran("file.list"), ran("file.delete")],
      ok: false,
      reason: "Final file state was not verified after the last change.",
    },
    {
      name: "listing after the last change",
      state: { intent: "file_ops" },
      steps: [ran("file.copy"), ran("file.write"), ran("web.search"), ran("file.exists")],
      ok: true,
      reason: "File operations performed and final state confirmed.",
    },
    { name: "page never opened", state: { intent: "browser_webapp" }, steps: [ran("browser.read")], ok: false, reason: "Target page was never opened." },
    { name: "page opened, not read", state: { intent: "browser_webapp" }, steps: [ran("browser.open")], ok: false, reason: "Page opened but not verified." },
    {
      name: "page with a Sign in link is verified",
      state: { intent: "browser_webapp" },
      steps: [ran("browser.open"), ran("browser.read", {}, pageRead("Daily News", ["input[search]: Search"], ["Home", "Sign in"]))],
      ok: true,
      reason: "Page opened and verified by read-back.",
    },
    {
      name: "page read shows a login form",
      state: { intent: "browser_webapp" },
      steps: [ran("browser.open"), ran("browser.read", {}, pageRead("Acme", ["input[text]: Username", "input[password]: Password"], [], "https://example.com/", "login_required"))],
      ok: false,
      reason: "Page shows a login_required.",
    },
    {
      name: "change confirmed by a later read",
      state: visible,
      steps: [ran("browser.open"), ran("browser.click"), ran("browser.assert_text", {}, "assert_text ok")],
      ok: true,
      reason: "Change applied and confirmed by read-back.",
    },
    {
      name: "read before the change",
      state: visible,
      steps: [ran("browser.open"), ran("browser.read", {}, pageRead("Board")), ran("browser.type")],
      ok: false,
      reason: "A change was attempted but never verified.",
    },
    {
      name: "change behind a captcha",
      state: visible,
      steps: [ran("browser.open"), ran("browser.click"), ran("browser.read", {}, pageRead("One moment", [], [], "https://example.com/", "captcha"))],
      ok: false,
      reason: "Page shows a captcha; the change cannot be confirmed.",
    },
    {
      name: "opening alone",
      state: visible,
      steps: [ran("browser.open"), ran("browser.read", {}, pageRead("Board"))],
      ok: false,
      reason: "Opening the page is not enough — no state-changing action succeeded.",
    },
  ]);
});

describe("shared tests", () => {
  it.each([
    { text: "alpha", values: ["Alpha", "Beta"], want: false },
    { text: "ALPHA, béta", values: ["Alpha", "Beta", "Gamma"], want: true },
    { text: "Árvíztűrő", values: ["arvizturo"], want: true },
    { text: "", values: ["a"], want: false },
    { text: "anything", values: [], want: false },
    { text: "alpha", values: ["alpha", "Alpha", " "], want: true },
  ])("containsExpectedValues($text, $values)", ({ text, values, want }) => {
    expect(containsExpectedValues(text, values, 2)).toBe(want);
  });

  it.each([
    { output: "", want: false },
    { output: JSON.stringify({ row_count: 3 }), want: true },
    { output: JSON.stringify({ rowCount: 0, values: [] }), want: false },
    { output: JSON.stringify({ values: [["a"]] }), want: true },
    { output: JSON.stringify({ range: "A1:B2" }), want: false },
    { output: "  Success ", want: false },
    { output: "A1: Név | B1: Város", want: true },
    { output: "short", want: false },
  ])("readBackShowsRows($output)", ({ output, want }) => {
    expect(readBackShowsRows(output)).toBe(want);
  });

  it.each([
    ["## Heading", true],
    ["text\n   # Title", true],
    ["#hashtag", false],
    ["some **bold** text", true],
    ["a ** b", false],
    ["- item", true],
    ["2-3 items", false],
  ])("hasMarkdownMarkers(%j)", (text, want) => {
    expect(hasMarkdownMarkers(text)).toBe(want);
  });

  it.each([
    [{ originalUserGoal: "Küldd el a levelet" }, true],
    [{ originalUserGoal: "Send it", currentGoal: "but do not send yet" }, false],
    [{ originalUserGoal: "Írj egy levelet" }, false],
    [{ expectedOutcome: "The email is sent" }, true],
  ])("wantsEmailSent(%j)", (state, want) => {
    expect(wantsEmailSent(state)).toBe(want);
  });

  it.each([
    ["messageId: 18c2f", true],
    ["Üzenet-azonosító = abc.1", true],
    ["message id:", false],
    ["sent", false],
  ])("hasProviderMessageId(%j)", (output, want) => {
    expect(hasProviderMessageId(output)).toBe(want);
  });

  it("mentionsPath matches the path or its file name, in any case", () => {
    expect(mentionsPath({ argsSummary: '{"path":"C:\\\\Work\\\\Cegek.XLSX"}', output: "" }, "D:\\other\\cegek.xlsx")).toBe(true);
    expect(mentionsPath({ argsSummary: "{}", output: "saved /tmp/a/b.csv" }, "/tmp/a/b.csv")).toBe(true);
    expect(mentionsPath({ argsSummary: "{}", output: "saved /tmp/a/c.csv" }, "/tmp/a/b.csv")).toBe(false);
    expect(mentionsPath({ argsSummary: "anything", output: "" }, "")).toBe(false);
  });

  it("parseSheetReadBack keeps list rows as trimmed texts", () => {
    expect(parseSheetReadBack(JSON.stringify({ path: "/a.xlsx", sheet: "S", rows: [[" a ", 1, null], "junk", [true]], row_count: 2 }))).toEqual({
      rows: [["a", "1", ""], ["true"]],
      rowCount: 2,
      path: "/a.xlsx",
      sheet: "S",
    });
    expect(parseSheetReadBack("not json")).toBeUndefined();
  });

  it("expectedValues prefers values, else rows, for data and artifacts", () => {
    expect(
      expectedValues({
        expectedData: { values: [], rows: [["a", " b "]], source: "x" },
        expectedArtifacts: [
          { type: "table", description: "t", values: ["c", ""] },
          { type: "table", description: "t", rows: [["d"]] },
        ],
      }),
    ).toEqual(["a", "b", "c", "d"]);
  });
});
