// The agent's completion checks fed with what the Sheets and Docs tools really answer.
import { describe, expect, it } from "vitest";

import { checkOutcomeForIntent, type CompletionTaskState } from "../../../src/agent/completion/outcome-checks";
import { conn } from "../../../src/agent/completion/testing";
import { addSpreadsheet } from "../../../../tools/standins/google/sheets";
import { useGoogleHarness } from "./harness";

const h = useGoogleHarness();

async function step(name: string, args: Record<string, unknown>) {
  const result = await h.call(name, args);
  return conn(name, result.output, result.success, result.error);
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
});
