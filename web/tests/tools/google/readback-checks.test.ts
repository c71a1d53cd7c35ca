// The agent's completion checks fed with what the Sheets and Docs tools really answer.
import { describe, expect, it } from "vitest";

import { checkWorkflowEvidence, recentActionOf } from "../../../src/agent/completion/completion-checks";
import { checkOutcomeForIntent, type CompletionTaskState } from "../../../src/agent/completion/outcome-checks";
import { conn } from "../../../src/agent/completion/testing";
import { addSpreadsheet } from "../../../../tools/standins/google/sheets";
import { useGoogleHarness } from "./harness";

const h = useGoogleHarness();

async function step(name: string, args: Record<string, unknown>) {
  const result = await h.call(name, args);
  return conn(name, result.output, result.success, result.error);
}

/** The step the operator loop keeps of a connection call that ran this tool. */
async function loopStep(tool: string, args: Record<string, unknown>) {
  return recentActionOf({ action: "connection.call", connection: "google-workspace", tool, args }, await h.call(tool, args));
}

describe("completion checks over real Google tool results", () => {
  const sheetTask: CompletionTaskState = { intent: "spreadsheet_cloud", expectedData: { values: ["Alpha Kft", "Béta Zrt"], source: "sheet.write" } };

  it("a written and read-back sheet passes; one whose read-back lost the values does not", async () => {
    h.google.state.sheets.alterRead = undefined;
    const id = addSpreadsheet(h.google.state.sheets, "Clients").spreadsheetId;
    const write = await step("google.sheets.write_values", { spreadsheetId: id, range: "A1:B2", values: [["Alpha Kft", 1], ["Béta Zrt", 2]] });
    const read = await step("google.sheets.read_values", { spreadsheetId: id, range: "A1:B2" });
    expect(checkOutcomeForIntent(sheetTask, [write, read]).ok).toBe(true);

    h.google.state.sheets.alterRead = (rows) => rows.map((row) => row.map(() => "?"));
    try {
      const badRead = await step("google.sheets.read_values", { spreadsheetId: id, range: "A1:B2" });
      expect(checkOutcomeForIntent(sheetTask, [write, badRead]).ok).toBe(false);
    } finally {
      h.google.state.sheets.alterRead = undefined;
    }
  });

  it("a Google Doc made with insert_markdown and read back passes", async () => {
    const docTask: CompletionTaskState = { intent: "document_cloud", expectedData: { values: ["Negyedéves terv", "Költségvetés"], source: "x" } };
    const created = await h.call("google.docs.create", { title: "Terv" });
    const documentId = String(created.details!.documentId);
    const steps = [
      conn("google.docs.create", created.output),
      await step("google.docs.insert_markdown", { documentId, markdown: "# Negyedéves terv\n- **Költségvetés**: 4 M Ft" }),
      await step("google.docs.read", { documentId }),
    ];
    expect(checkOutcomeForIntent(docTask, steps)).toMatchObject({ ok: true });
  });

  // A transfer's last write counts as read back when the tool's own read-back verified it.
  const transfer = (goal: string): CompletionTaskState => ({ intent: "connection_workflow", originalUserGoal: goal });
  const source = conn("google.gmail.search", "[]");
  const NOT_READ_BACK = "A system-to-system data transfer changed the target but did not read target rows/records back.";

  it.each([
    ["write_values", "rows that read back as written", undefined, undefined],
    ["append_values", "rows that read back as written", undefined, undefined],
    ["write_values", "rows whose read-back lost the values", (rows: string[][]) => rows.map((row) => row.map(() => "?")), NOT_READ_BACK],
  ])("a Sheets %s of %s", async (tool, _name, alterRead, reason) => {
    const id = addSpreadsheet(h.google.state.sheets, "Invoices").spreadsheetId;
    h.google.state.sheets.alterRead = alterRead;
    try {
      const write = await loopStep(`google.sheets.${tool}`, { spreadsheetId: id, range: "A1:B2", values: [["INV-1", "1200"], ["INV-2", "800"]] });
      expect(checkWorkflowEvidence(transfer("Copy the Gmail invoice totals into the sheets tracker"), [source, write], undefined)?.reason).toBe(reason);
    } finally {
      h.google.state.sheets.alterRead = undefined;
    }
  });
});
