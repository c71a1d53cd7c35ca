// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { DocumentReadResult } from "../tools/documents";
import { collectPageImages, deriveExpectedScope, isFillTableTask, recordExpectedData, requiredColumnsFor } from "./expectations";
import { classifyTaskIntent, createActiveTaskState } from "./task-state";

const stateFor = (task: string) => createActiveTaskState(task, classifyTaskIntent(task));
const sheetRead = (path: string, rows: unknown[][], sheet?: string): { ref: { path: string }; documentRead: DocumentReadResult } => ({
  ref: { path },
  documentRead: { ref: { id: "r", kind: "file", label: path, path }, ok: true, structured: { rows, ...(sheet ? { sheet } : {}) }, metadata: {} },
});

describe("deriveExpectedScope", () => {
  const header = ["Cég", "Város", "", "Cég"];
  const rows = Array.from({ length: 12 }, (_, i) => [`Company ${i + 1}`, "Budapest", ""]);

  it("a header and 12 data rows: rows 2 to 13, the header columns plus the requested ones", () => {
    const task = "Fill in the websites for every company in the sheet";
    const state = stateFor(task);
    const before = [...state.pendingChecks];
    deriveExpectedScope(state, { perRef: [sheetRead("/d/notes.txt", [["x"], ["y"]]), sheetRead("/d/Cegek.XLSX", [header, ["", " ", ""], ...rows], "Lista")] }, task);
    expect(state.expectedScope).toEqual({
      kind: "spreadsheet_rows",
      sourcePath: "/d/Cegek.XLSX",
      sheet: "Lista",
      headerRow: 1,
      dataRows: 12,
      requiredRows: Array.from({ length: 12 }, (_, i) => i + 2),
      requiredColumns: ["Cég", "Város", "Weboldal linkje", "Forras URL"],
      allowPartial: false,
    });
    expect(state.pendingChecks).toEqual([...before, "Process all 12 spreadsheet data rows", "Write back to the original spreadsheet target", "Read back row/header coverage"]);
    const again = stateFor(task);
    again.expectedScope = state.expectedScope;
    deriveExpectedScope(again, { perRef: [sheetRead("/d/b.csv", [["a"], ["1"]])] }, task);
    expect(again.expectedScope?.sourcePath).toBe("/d/Cegek.XLSX");
  });

  it.each([
    ["only a header row", "Fill the table", [["Name", "Web"]]],
    ["a header and blank rows", "Fill the table", [["Name"], ["  "], [""]]],
    ["not a fill-a-table task", "Summarize this", [["Name"], ["A"]]],
  ])("%s sets no scope", (_name, task, table) => {
    const state = stateFor(task);
    deriveExpectedScope(state, { perRef: [sheetRead("/d/a.csv", table)] }, task);
    expect(state.expectedScope).toBeUndefined();
  });

  it("takes a folder's spreadsheet by its own path and skips a read whose reference has no path", () => {
    const task = "Fill the table";
    const state = stateFor(task);
    const drive = { ref: {}, documentRead: sheetRead("/tmp/drive-x.xlsx", [["N"], ["A"]]).documentRead };
    const folder = { ref: { path: "/d" }, documents: [sheetRead("/d/list.csv", [["N"], ["A"], ["B"]]).documentRead] };
    deriveExpectedScope(state, { perRef: [drive, folder] }, task);
    expect(state.expectedScope).toMatchObject({ sourcePath: "/d/list.csv", dataRows: 2, requiredRows: [2, 3] });
  });

  it.each([
    ["first 5 rows of the table: fill them", true],
    ["csak az első 3 sor kitöltése, tölts adat", true],
    ["fill the whole table", false],
  ])("partial: %s", (task, partial) => {
    const state = stateFor(task);
    deriveExpectedScope(state, { perRef: [sheetRead("/d/a.csv", [["N"], ["A"]])] }, task);
    expect(state.expectedScope?.allowPartial).toBe(partial);
  });

  it("recognises fill-a-table tasks and extra columns", () => {
    expect(isFillTableTask("Töltsd ki a táblázat hiányzó adat mezőit")).toBe(true);
    expect(isFillTableTask("Write a poem")).toBe(false);
    expect(requiredColumnsFor([" Name ", "Phone"], "find email, telefon, iparág and confidence")).toEqual(["Name", "Phone", "Email cime", "Telefon szam", "Iparag", "Bizonyossag"]);
  });
});

describe("recordExpectedData", () => {
  it("captures Sheets writes into the expected data and the table artifact", () => {
    const state = stateFor("Fill the google sheet");
    recordExpectedData(state, { action: "connection.call", connection: "google-workspace", tool: "google.sheets.write_values", args: { values: [["Név", 42], "junk", [" Ági ", null]] } });
    expect(state.expectedData).toEqual({ rows: [["Név", "42"], [" Ági ", ""]], values: ["Név", "42", "Ági"], source: "google.sheets.write_values" });
    expect(state.expectedArtifacts[0]).toMatchObject({ type: "table", rows: [["Név", "42"], [" Ági ", ""]], values: ["Név", "42", "Ági"] });
  });

  it("a clipboard capture of two tab-separated lines gives two rows; a later text file replaces it", () => {
    const state = stateFor("Fill the google sheet");
    recordExpectedData(state, { action: "clipboard.set", text: "Name\tCity\r\n\t\nAnna\tPécs\n" });
    expect(state.expectedData).toEqual({ rows: [["Name", "City"], ["Anna", "Pécs"]], values: ["Name", "City", "Anna", "Pécs"], source: "clipboard.set" });
    recordExpectedData(state, { action: "doc.write_txt", path: "/d/a.txt", content: "Title\n\n\nok\nSecond line\n" });
    expect(state.expectedData).toEqual({ values: ["Title", "Second line"], source: "doc.write_txt" });
  });

  it("captures Docs inserts from text, markdown and requests", () => {
    const state = stateFor("Write it into a google doc");
    recordExpectedData(state, {
      action: "connection.call",
      tool: "google.docs.insert_markdown",
      args: { markdown: "# Heading\n- **bold** item\n1. [link text](https://x)\nab\n", requests: [{ insertText: { text: " Inserted " } }, { other: 1 }] },
    });
    expect(state.expectedData).toEqual({ values: ["Heading", "bold item", "link text", "Inserted"], source: "google.docs.insert_markdown" });
  });

  it.each([
    ["a Sheets write without rows", { action: "connection.call", tool: "google.sheets.append_values", args: { values: "nope" } }],
    ["a paste without text", { action: "browser.paste" }],
    ["an unrelated action", { action: "file.write", content: "hello world" }],
  ])("%s captures nothing", (_name, action) => {
    const state = stateFor("Fill the google sheet");
    recordExpectedData(state, action);
    expect(state.expectedData).toBeUndefined();
  });
});

describe("collectPageImages", () => {
  it("takes the document read's images, then each of the reads', at most eight", () => {
    const ten = Array.from({ length: 10 }, (_, i) => `data:image/png;base64,${i}`);
    expect(collectPageImages({ details: { documentRead: { imageDataUrls: ten } } })).toEqual(ten.slice(0, 8));
    expect(collectPageImages({ details: { documentRead: { imageDataUrl: "one" }, documentReads: [{ imageDataUrls: ["two", 3] }, { imageDataUrl: "four" }] } })).toEqual(["one", "two", "four"]);
    expect(collectPageImages({})).toEqual([]);
  });
});
