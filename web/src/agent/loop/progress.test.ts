// @vitest-environment node
import { describe, expect, it } from "vitest";
import { progressLabel } from "./progress";
import { collectVisibleThinking, collectVisualizations } from "./run-summary";
import type { AgentStep } from "../core/types";

const step = (type: AgentStep["type"], extra: Partial<AgentStep> = {}): AgentStep => ({ id: "s1", type, timestamp: "t", ...extra });

describe("progressLabel", () => {
  const rows: { name: string; status: string; last?: AgentStep; expected: string }[] = [
    { name: "complete", status: "complete", expected: "Kész" },
    { name: "planning", status: "planning", last: step("tool_call", { tool: "web.search" }), expected: "Gondolkodom…" },
    { name: "no step", status: "executing", expected: "Dolgozom a feladaton…" },
    { name: "chart", status: "executing", last: step("tool_call", { tool: "sheet.add_chart" }), expected: "Táblázat formázása…" },
    { name: "sheet prefix", status: "executing", last: step("tool_call", { tool: "sheet.write" }), expected: "Táblázat készítése…" },
    { name: "unknown", status: "executing", last: step("tool_call", { tool: "mail.send" }), expected: "Eszköz futtatása: mail.send…" },
    { name: "skill named", status: "executing", last: step("tool_call", { tool: "skill.run", input: '{ "skill" : "x-y" }' }), expected: "Skill betöltése: x-y" },
    { name: "skill unnamed", status: "executing", last: step("tool_call", { tool: "skill.run", input: "{}" }), expected: "Skill betöltése…" },
    { name: "pdf lint", status: "executing", last: step("tool_call", { tool: "artifact.pdf_check" }), expected: "Ellenőrzöm az eredményt…" },
    { name: "error step", status: "executing", last: step("error"), expected: "Újratervezés…" },
  ];
  it.each(rows)("$name", ({ status, last, expected }) => expect(progressLabel(status, last)).toBe(expected));
});

describe("collectors", () => {
  it("visualizations repeat only on the same title and html", () => {
    const viz = (title: string, html: string) => step("tool_result", { tool: "visualization.render", details: { visualization: { title, html } } });
    expect(collectVisualizations([viz("A", "<b>1</b>"), viz("A", "<b>1</b>"), viz("B", "<b>1</b>"), viz("C", " ")]).map((v) => v.title)).toEqual(["A", "B"]);
  });
  it("visible thinking drops bookkeeping only at the start", () => {
    const got = collectVisibleThinking([step("thinking", { output: "Verification passed: ok" }), step("plan", { output: "Plan  first\n then Verification passed: x" })]);
    expect(got).toEqual({ content: "Plan first then Verification passed: x" });
    expect(collectVisibleThinking([step("tool_result", { output: "x" })])).toBeUndefined();
  });
});

describe("collectGoogleArtifacts", () => {
  it("merges a create and a read of one spreadsheet; an unmatched result yields nothing", async () => {
    const { collectGoogleArtifacts } = await import("./run-summary");
    const call = (id: string, tool: string) => step("tool_call", { id, tool: "connection.call", input: JSON.stringify({ action: "connection.call", connection: "google-workspace", tool, args: {} }) });
    const steps = [
      call("a", "google.sheets.create"),
      step("tool_result", { id: "a-result", tool: "connection.call", output: "created", details: { spreadsheetId: "S1", title: "Budget" } }),
      call("b", "google.sheets.read_values"),
      step("tool_result", { id: "b-result", tool: "connection.call", output: "{}", details: { spreadsheetId: "S1", values: [["h1", "h2"], [1, null]] } }),
      step("tool_result", { id: "zzz", tool: "connection.call", output: "x", details: { documentId: "D1" } }),
    ];
    expect(collectGoogleArtifacts(steps)).toEqual([
      { kind: "google_sheet", providerId: "S1", title: "Budget", url: "https://docs.google.com/spreadsheets/d/S1/edit", verified: true, rowCount: 2, rowsPreview: [["h1", "h2"], ["1", ""]] },
    ]);
  });
});
