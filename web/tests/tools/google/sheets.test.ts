import { describe, expect, it } from "vitest";

import { addSpreadsheet } from "../../../../tools/standins/google/sheets";
import { useGoogleHarness } from "./harness";

const h = useGoogleHarness();

function sheet(titles = ["Sheet1"]) {
  h.google.state.sheets.alterRead = undefined;
  return addSpreadsheet(h.google.state.sheets, "S", titles).spreadsheetId;
}

describe("google.sheets writes and their read-back", () => {
  it("write_values reports the rows read back as verified", async () => {
    const id = sheet();
    const result = await h.call("google.sheets.write_values", { spreadsheetId: id, range: "Sheet1!A1:B2", values: [["a", 1], ["b", 2]] });
    expect(result.output).toBe(`Wrote 2 rows to Google Sheet ${id}. Read-back: 2 rows ✓ verified.`);
    expect(result.details).toMatchObject({ wroteRows: 2, readRows: 2, verified: true, readBack: [["a", "1"], ["b", "2"]] });
  });

  it("a read-back with the same row count but other values is a mismatch", async () => {
    const id = sheet();
    h.google.state.sheets.alterRead = (rows) => rows.map((row) => row.map((cell) => `${cell}x`));
    const result = await h.call("google.sheets.write_values", { spreadsheetId: id, range: "Sheet1!A1:B2", values: [["a", 1], ["b", 2]] });
    expect(result.output).toBe(`Wrote 2 rows to Google Sheet ${id}. Read-back: 2 rows ⚠ mismatch.`);
    expect(result.details!.verified).toBe(false);
  });

  it("an empty write sends the empty list and is a mismatch", async () => {
    const id = sheet();
    const result = await h.call("google.sheets.write_values", { spreadsheetId: id, range: "A1:B2", values: [] });
    expect(JSON.parse(h.sent("PUT", "/values/")[0].body)).toEqual({ values: [] });
    expect(result.output).toBe(`Wrote 0 rows to Google Sheet ${id}. Read-back: 0 rows ⚠ mismatch.`);
  });

  it("sends a sheet name with a blank and the exclamation mark percent-encoded", async () => {
    const id = sheet(["My Sheet"]);
    await h.call("google.sheets.write_values", { spreadsheetId: id, range: "My Sheet!A1", values: [["x"]] });
    expect(h.sent("PUT", "/values/")[0].url).toContain("/values/My%20Sheet%21A1?valueInputOption=USER_ENTERED");
  });

  it("append_or_update_rows sends numbers as texts and reads the appended range back", async () => {
    const id = sheet();
    await h.call("google.sheets.write_values", { spreadsheetId: id, range: "A1:B1", values: [["name", "qty"]] });
    const result = await h.call("google.sheets.append_or_update_rows", { spreadsheetId: id, range: "A1:B1", rows: [["pen", 12], [7]] });
    expect(JSON.parse(h.sent("POST", ":append")[0].body)).toEqual({ values: [["pen", "12"], ["7"]] });
    expect(result.output).toBe("Appended 2 rows. Read-back: verified.");
    expect(result.details).toMatchObject({ range: "Sheet1!A2:B3", verified: true });
  });

  it("append_or_update_rows with an update range replaces that range", async () => {
    const id = sheet();
    const result = await h.call("google.sheets.append_or_update_rows", { spreadsheetId: id, updateRange: "Sheet1!A5:B5", values: [["k", 3]] });
    expect(result.output).toBe("Updated 1 rows. Read-back: verified.");
    expect(h.sent("PUT", "/values/Sheet1%21A5%3AB5")).toHaveLength(1);
  });

  it("append_values without an updated range in the reply reads the given range back", async () => {
    const id = sheet();
    const result = await h.call("google.sheets.append_values", { spreadsheetId: id, range: "A1:B9", values: [["x", "y"]] });
    expect(result.output).toBe(`Appended 1 rows to Google Sheet ${id}. Read-back: 1 rows ✓ verified.`);
  });

  it("batch_update_values compares every range it wrote", async () => {
    const id = sheet();
    const data = [
      { range: "A1:A1", values: [["one"]] },
      { range: "C1:C2", values: [[1], [2]] },
    ];
    const ok = await h.call("google.sheets.batch_update_values", { spreadsheetId: id, data });
    expect(ok.output).toBe("Batch updated 2 ranges. Read-back: verified.");
    h.google.state.sheets.alterRead = (rows) => rows.slice(0, 1);
    const short = await h.call("google.sheets.batch_update_values", { spreadsheetId: id, data });
    expect(short.output).toBe("Batch updated 2 ranges. Read-back: not verified.");
  });

  it.each([
    ["google.sheets.append_or_update_rows", { spreadsheetId: "s1", rows: [] }, "missing_rows"],
    ["google.sheets.batch_update_values", { spreadsheetId: "s1", data: [] }, "missing_batch_data"],
    ["google.sheets.read_values", {}, "missing_spreadsheet_id"],
  ])("%s answers its missing-argument code without a request", async (name, args, code) => {
    expect((await h.call(name, args)).error).toBe(code);
    expect(h.google.requests).toHaveLength(0);
  });

  it("a failed read-back fails the tool with its guidance", async () => {
    const result = await h.call("google.sheets.read_values", { spreadsheetId: "no-such-sheet" });
    expect(result.details).toMatchObject({ status: 404, api: "sheets", blocker: "not_found" });
  });
});

describe("google.sheets mock store", () => {
  it("keeps written rows and reads them back", async () => {
    await h.call("google.sheets.write_values", { mock: true, spreadsheetId: "m1", values: [["a", 1]] });
    const read = await h.call("google.sheets.read_values", { __mock: true, spreadsheetId: "m1" });
    expect(JSON.parse(read.output)).toMatchObject({ values: [["a", "1"]], rowCount: 1 });
    expect(h.google.requests).toHaveLength(0);
  });
});
