import { afterEach, describe, expect, it } from "vitest";
import { executeAction } from "../core/approvals";
import { FULL_POLICY } from "../core/risk";
import { installRecordingBridge, type RecordingBridge } from "../tools/testing/bridge";
import { columnLetters, dispatchAction, referenceFromAction } from "./index";
import { SEARCH_PAGE_REFUSAL } from "./browser";
import { testContext } from "./testing";
import type { ActionRequest } from "../core/protocol";
import type { ToolResult } from "../core/types";

let bridge: RecordingBridge | undefined;
afterEach(() => bridge?.uninstall());

function record(handler: (name: string, args: Record<string, unknown>) => unknown = () => "ok"): RecordingBridge {
  bridge = installRecordingBridge(handler);
  return bridge;
}

function run(action: ActionRequest, context = testContext()): Promise<ToolResult> {
  return dispatchAction(action, context);
}

describe("arguments sent to native commands", () => {
  const rows: { name: string; action: ActionRequest; command: string; args: Record<string, unknown> }[] = [
    { name: "file.tree depth 2", action: { action: "file.tree", path: "/d" }, command: "fs_tree", args: { path: "/d", depth: 2 } },
    { name: "file.mkdir recursive", action: { action: "file.mkdir", path: "/d" }, command: "fs_mkdir", args: { path: "/d", recursive: true } },
    { name: "file.delete not recursive", action: { action: "file.delete", path: "/f" }, command: "fs_delete", args: { path: "/f", recursive: false } },
    { name: "file.delete keeps true", action: { action: "file.delete", path: "/f", recursive: true }, command: "fs_delete", args: { path: "/f", recursive: true } },
    { name: "file.search glob null", action: { action: "file.search", path: "/d", query: "x" }, command: "fs_search", args: { path: "/d", query: "x", glob: null, detail: true } },
    {
      name: "process.start background",
      action: { action: "process.start", cmd: "sleep 1" },
      command: "process_start",
      args: { command: "sleep 1", workingDir: null, background: true },
    },
    { name: "process.kill", action: { action: "process.kill", process_id: "proc-1" }, command: "process_kill", args: { processId: "proc-1" } },
    { name: "cli.run", action: { action: "cli.run", cmd: "ls", working_dir: "/w" }, command: "shell_run", args: { command: "ls", workingDir: "/w" } },
    { name: "sheet.read", action: { action: "sheet.read", path: "/a.xlsx" }, command: "sheet_read", args: { path: "/a.xlsx", sheet: null, maxRows: null } },
    {
      name: "sheet.write",
      action: { action: "sheet.write", path: "/a.csv", rows: [["1"]], start_cell: "B2" },
      command: "sheet_write",
      args: { path: "/a.csv", sheet: null, rows: [["1"]], cells: null, startCell: "B2", mode: null },
    },
    {
      name: "sheet.write numbers, booleans and nulls as text",
      action: { action: "sheet.write", path: "/a.xlsx", rows: [["Item", "Qty", "Paid"], ["Pen", 120, true], ["Ink", 2.5, null]] },
      command: "sheet_write",
      args: { path: "/a.xlsx", sheet: null, rows: [["Item", "Qty", "Paid"], ["Pen", "120", "true"], ["Ink", "2.5", ""]], cells: null, startCell: null, mode: null },
    },
    {
      name: "sheet.append numbers as text",
      action: { action: "sheet.append", path: "/a.csv", rows: [[-3, 0]] },
      command: "sheet_write",
      args: { path: "/a.csv", sheet: null, rows: [["-3", "0"]], cells: null, startCell: null, mode: "append" },
    },
    {
      name: "sheet.append",
      action: { action: "sheet.append", path: "/a.csv", sheet: "S" },
      command: "sheet_write",
      args: { path: "/a.csv", sheet: "S", rows: null, cells: null, startCell: null, mode: "append" },
    },
    {
      name: "sheet.update_cells letters and numbers",
      action: { action: "sheet.update_cells", path: "/a.xlsx", cells: [{ column: "b", row: 3, value: null }, { column: 28, row: 1, value: 5 }] },
      command: "sheet_write",
      args: { path: "/a.xlsx", sheet: null, rows: null, cells: [{ ref: "B3", value: "" }, { ref: "AB1", value: "5" }], startCell: null, mode: "edit" },
    },
    {
      name: "sheet.query nested record",
      action: { action: "sheet.query", path: "/a.csv", group_by: ["x"], limit: 5 },
      command: "sheet_query",
      args: { path: "/a.csv", sheet: null, query: { filter: null, columns: null, aggregate: null, group_by: ["x"], limit: 5 } },
    },
    {
      name: "sheet.add_table nested record",
      action: { action: "sheet.add_table", path: "/a.xlsx", range: "A1:B3" },
      command: "sheet_add_table",
      args: { path: "/a.xlsx", sheet: null, table: { range: "A1:B3", name: null, style: null, totals_row: null } },
    },
    {
      name: "sheet.autofit_columns whole sheet",
      action: { action: "sheet.autofit_columns", path: "/a.xlsx" },
      command: "sheet_autofit_columns",
      args: { path: "/a.xlsx", sheet: null, range: null },
    },
    {
      name: "artifact.verify expected text",
      action: { action: "artifact.verify", path: "/r.pdf" },
      command: "artifact_verify",
      args: { path: "/r.pdf", expectedText: [], expectedKind: null },
    },
    {
      name: "artifact.render_pdf title from model",
      action: { action: "artifact.render_pdf", model: { title: "Report" } },
      command: "artifact_render_pdf",
      args: { title: "Report", model: { title: "Report" }, templateId: null, outputName: null, options: null },
    },
    { name: "artifact.open path only", action: { action: "artifact.open", path: "/r.pdf", artifact_id: "a1" }, command: "artifact_open", args: { path: "/r.pdf" } },
    { name: "app.open from uri", action: { action: "app.open", name: "", uri: "mailto:x@y.z" }, command: "desktop_open_app", args: { name: "mailto:x@y.z", appId: null } },
    { name: "app.open nothing", action: { action: "app.open", app_id: "calc" }, command: "desktop_open_app", args: { name: null, appId: "calc" } },
    { name: "browser.open default profile", action: { action: "browser.open", url: "https://example.com" }, command: "browser_open", args: { url: "https://example.com", browserProfile: null } },
    { name: "web.open_result", action: { action: "web.open_result", url: "https://example.com", browser_profile_id: "x" }, command: "browser_open", args: { url: "https://example.com", browserProfile: null } },
    { name: "browser.get_state", action: { action: "browser.get_state", selector: "#x" }, command: "browser_read", args: { selector: null } },
    { name: "browser.read goes on at an offset", action: { action: "browser.read", selector: "body", offset: 12000 }, command: "browser_read", args: { selector: "body", offset: 12000 } },
    { name: "browser.wait", action: { action: "browser.wait", seconds: 2 }, command: "browser_wait", args: { text: null, selector: null, seconds: 2 } },
    { name: "browser.download", action: { action: "browser.download", url: "https://e.x/f", save_as: "f.pdf" }, command: "browser_download", args: { url: "https://e.x/f", target: null, saveAs: "f.pdf" } },
    { name: "browser.switch_tab", action: { action: "browser.switch_tab", target_id: "T1" }, command: "browser_switch_tab", args: { targetId: "T1" } },
    { name: "doc.write_docx", action: { action: "doc.write_docx", path: "/d.docx", content: "c" }, command: "docx_write", args: { path: "/d.docx", content: "c", title: null, tables: null } },
  ];
  it.each(rows)("$name", async ({ action, command, args }) => {
    const b = record((name) => (name === "shell_run" ? { stdout: "", stderr: "", exit_code: 0, success: true } : name === "fs_search" ? { hits: [], text: "" } : "{}"));
    const result = await run(action);
    expect(result.success).toBe(true);
    expect(b.calls).toEqual([{ name: command, args }]);
  });
});

describe("answers shown to the model", () => {
  const rows: { name: string; action: ActionRequest; answer: unknown; output: string }[] = [
    { name: "file.exists false", action: { action: "file.exists", path: "/no" }, answer: false, output: "false" },
    { name: "file.exists true", action: { action: "file.exists", path: "/yes" }, answer: true, output: "true" },
    { name: "file.list joined", action: { action: "file.list", path: "/d" }, answer: ["a", "b"], output: "a\nb" },
    { name: "file.write", action: { action: "file.write", path: "/f", content: "x" }, answer: null, output: "Wrote /f" },
    { name: "window.list joined", action: { action: "window.list" }, answer: ["One", "Two"], output: "One\nTwo" },
    { name: "window.focus", action: { action: "window.focus", title: "One" }, answer: null, output: "Focused: One" },
    { name: "keyboard.press", action: { action: "keyboard.press", key: "Enter" }, answer: null, output: "Key: Enter" },
    { name: "keyboard.combo", action: { action: "keyboard.combo", keys: ["ctrl", "s"] }, answer: null, output: "Combo: ctrl+s" },
    { name: "clipboard.set", action: { action: "clipboard.set", text: "t" }, answer: null, output: "Clipboard set" },
    { name: "pdf page count", action: { action: "artifact.pdf_page_count", path: "/a.pdf" }, answer: 3, output: "3" },
    { name: "doc.write_txt", action: { action: "doc.write_txt", path: "/n.txt", content: "x" }, answer: null, output: "Wrote text document /n.txt" },
    { name: "list tabs pretty", action: { action: "browser.list_tabs" }, answer: [{ id: "1" }], output: '[\n  {\n    "id": "1"\n  }\n]' },
    { name: "paste with text", action: { action: "browser.paste", text: "a\tb" }, answer: "Pressed ctrl+v", output: "Pasted clipboard TSV: Pressed ctrl+v" },
  ];
  it.each(rows)("$name", async ({ action, answer, output }) => {
    record(() => answer);
    expect(await run(action)).toEqual({ success: true, output });
  });

  it("passes a failed command's error line on unchanged", async () => {
    record(() => {
      throw "metadata failed: No such file or directory (os error 2)";
    });
    expect(await run({ action: "file.metadata", path: "/nope" })).toEqual({
      success: false,
      output: "",
      error: "metadata failed: No such file or directory (os error 2)",
    });
  });

  it("cli.run that fails with only stderr gives that text as output and error", async () => {
    record(() => ({ stdout: "", stderr: "boom\n", exit_code: 1, success: false }));
    expect(await run({ action: "cli.run", cmd: "x" })).toEqual({ success: false, output: "boom\n", error: "boom\n" });
  });

  it("cli.run that succeeds shows stdout", async () => {
    record(() => ({ stdout: "hi\n", stderr: "warn", exit_code: 0, success: true }));
    expect(await run({ action: "cli.run", cmd: "echo hi" })).toEqual({ success: true, output: "hi\n" });
  });

  it("a render answer that is not JSON fails the action through executeAction", async () => {
    record(() => "not json");
    const result = await executeAction({ action: "artifact.render_docx", title: "T", model: {} }, testContext(), FULL_POLICY);
    expect(result.success).toBe(false);
    expect(result.error).toContain("not_json");
  });

  it("a render answer is parsed into the artifact detail", async () => {
    record(() => '{"id":"a1","outputFiles":[]}');
    const result = await run({ action: "artifact.render_pptx", title: "Deck", model: { slides: [] } });
    expect(result.details?.artifact).toEqual({ id: "a1", outputFiles: [] });
    expect(result.output).toBe('{"id":"a1","outputFiles":[]}');
  });

  it("a render without a title and without a model fails", async () => {
    record();
    await expect(run({ action: "artifact.render_pdf" })).rejects.toThrow();
    expect(bridge?.calls).toEqual([]);
  });
});

describe("file.edit", () => {
  const rows: { name: string; action: Record<string, unknown>; written?: string; error?: string }[] = [
    { name: "replaces every occurrence", action: { find: "a", replace: "b" }, written: "b-b-c" },
    { name: "missing replace deletes", action: { find: "a" }, written: "--c" },
    { name: "empty find uses the patch", action: { find: "", patch: "new" }, written: "new" },
    { name: "empty find without patch", action: { find: "" }, error: "file.edit requires find/replace or patch" },
    { name: "find text absent", action: { find: "zz", replace: "y" }, error: "find text not present in /f.txt" },
  ];
  it.each(rows)("$name", async ({ action, written, error }) => {
    const b = record((name) => (name === "file_read" ? "a-a-c" : null));
    const result = await run({ action: "file.edit", path: "/f.txt", ...action });
    if (error !== undefined) {
      expect(result).toEqual({ success: false, output: "", error });
      expect(b.calls.map((c) => c.name)).toEqual(["file_read"]);
    } else {
      expect(result).toEqual({ success: true, output: "Edited /f.txt" });
      expect(b.calls[1]).toEqual({ name: "file_write", args: { path: "/f.txt", content: written } });
    }
  });

  it("a failed read ends the edit with its error", async () => {
    record(() => {
      throw "Failed to read /f.txt: No such file or directory (os error 2)";
    });
    expect((await run({ action: "file.edit", path: "/f.txt", find: "a" })).error).toBe("Failed to read /f.txt: No such file or directory (os error 2)");
  });
});

describe("sheet.export_csv", () => {
  it("quotes every cell, doubles quotes and keeps commas in one field", async () => {
    const b = record((name) =>
      name === "sheet_read" ? JSON.stringify({ rows: [["name", "note"], ['say "hi"', "a,b"], [1, null]], row_count: 3 }) : null,
    );
    const result = await run({ action: "sheet.export_csv", path: "/in.xlsx", target_path: "/out.csv" });
    expect(result).toEqual({ success: true, output: "Exported 3 rows to /out.csv" });
    expect(b.calls[0]).toEqual({ name: "sheet_read", args: { path: "/in.xlsx", sheet: null, maxRows: null } });
    expect(b.calls[1].args).toEqual({ path: "/out.csv", content: '"name","note"\n"say ""hi""","a,b"\n"1",""' });
  });

  it("an answer that is not JSON fails without writing", async () => {
    const b = record(() => "garbage");
    expect((await run({ action: "sheet.export_csv", path: "/in.csv", target_path: "/o.csv" })).error).toBe("sheet_export_csv_parse_failed");
    expect(b.calls).toHaveLength(1);
  });

  it("sheet.update_cells without cells sends nothing", async () => {
    const b = record();
    expect((await run({ action: "sheet.update_cells", path: "/a.xlsx", cells: [] })).error).toBe("sheet.update_cells requires at least one cell");
    expect(b.calls).toEqual([]);
  });
});

describe("columnLetters and referenceFromAction", () => {
  it.each([
    ["b", "B"],
    [" aa ", "AA"],
    [1, "A"],
    [26, "Z"],
    [27, "AA"],
    [28, "AB"],
    [702, "ZZ"],
    [703, "AAA"],
    ["28", "AB"],
    [0, "A"],
    ["b2", "B2"],
  ])("%s gives %s", (column, letters) => {
    expect(columnLetters(column)).toBe(letters);
  });

  it("uses a run reference by id, else builds an inline one", () => {
    const known = { id: "r1", kind: "file", label: "Known", path: "/k.txt" };
    const context = testContext({ references: [known] });
    expect(referenceFromAction(context, { ref_id: "r1" })).toBe(known);
    const inline = referenceFromAction(context, { path: "C:\\docs\\plan.docx" });
    expect(inline).toMatchObject({ kind: "file", label: "plan.docx", path: "C:\\docs\\plan.docx", source: "user_reference" });
    expect(inline.id).toMatch(/^inline-\d+-[0-9a-z]{6}$/);
    expect(referenceFromAction(context, { url: "https://e.x/a/b/" })).toMatchObject({ kind: "url", label: "b" });
    expect(referenceFromAction(context, { path: "/d/" }, "folder")).toMatchObject({ kind: "folder", label: "d" });
  });
});

describe("browser actions", () => {
  it("refuses a search results page without any native call", async () => {
    const b = record();
    expect(await run({ action: "browser.open", url: "https://www.google.com/search?q=x" })).toEqual({ success: false, output: "", error: SEARCH_PAGE_REFUSAL });
    expect(b.calls).toEqual([]);
  });

  const page = "Title: Demo\nURL: https://Example.com/Account?tab=1\nText: Welcome BACK, user\n" + "x".repeat(600);

  it("assert_text ignores case; a failure shows at most 400 characters", async () => {
    record(() => page);
    expect(await run({ action: "browser.assert_text", text: "welcome back" })).toEqual({ success: true, output: 'assert_text ok: "welcome back" present' });
    const failed = await run({ action: "browser.assert_text", text: "missing" });
    expect(failed.success).toBe(false);
    expect(failed.output).toHaveLength(400);
    expect(failed.error).toBe('assert_text failed: "missing" not found on page');
  });

  it("assert_url compares the URL line case-insensitively", async () => {
    record(() => page);
    expect(await run({ action: "browser.assert_url", url: "example.com/account" })).toEqual({
      success: true,
      output: "assert_url ok: https://Example.com/Account?tab=1",
    });
    expect(await run({ action: "browser.assert_url", url: "other.org" })).toEqual({
      success: false,
      output: "https://Example.com/Account?tab=1",
      error: 'assert_url failed: current "https://Example.com/Account?tab=1" does not match "other.org"',
    });
  });

  it("extract_table falls back to reading the page, and reports the first error when both fail", async () => {
    record((name) => {
      if (name === "browser_extract_table") throw "no table found";
      return "page text";
    });
    expect(await run({ action: "browser.extract_table", selector: "#t" })).toEqual({ success: true, output: "page text" });
    bridge?.uninstall();
    record((name) => {
      throw name === "browser_extract_table" ? "no table found" : "CDP connection closed";
    });
    expect((await run({ action: "browser.extract_table" })).error).toBe("no table found");
  });

  it("paste stops when the clipboard cannot be set", async () => {
    const b = record(() => {
      throw "powershell missing";
    });
    expect((await run({ action: "browser.paste", text: "x" })).error).toBe("powershell missing");
    expect(b.calls.map((c) => c.name)).toEqual(["clipboard_set"]);
  });
});

describe("visualization.render", () => {
  const rows: { height: unknown; expected: number | undefined }[] = [
    { height: 100, expected: 220 },
    { height: 5000, expected: 820 },
    { height: 400.6, expected: 401 },
    { height: "300", expected: undefined },
    { height: undefined, expected: undefined },
  ];
  it.each(rows)("height $height gives $expected", async ({ height, expected }) => {
    const result = await run({ action: "visualization.render", html: "<svg></svg>", height });
    expect((result.details?.visualization as { height?: number }).height).toBe(expected);
  });

  it("strips scripts and handlers and names the visualisation", async () => {
    const result = await run({ action: "visualization.render", html: ' <div onclick="x()">A</div><script>alert(1)</script> ', title: "  " });
    const vis = result.details?.visualization as { html: string; title: string };
    expect(result.output).toBe("Visualization rendered: Visualization");
    expect(vis.html).not.toMatch(/script|onclick/);
    expect(vis.html).toContain("A");
  });

  it("empty html fails", async () => {
    expect((await run({ action: "visualization.render", html: "   " })).error).toBe("visualization.render requires html");
  });
});

describe("services, skills, workflows and control actions", () => {
  const rows: { action: ActionRequest; error: string }[] = [
    { action: { action: "connection.call", connection: "github", tool: "x" }, error: "connections_unavailable" },
    { action: { action: "skill.run", skill: "s" }, error: "skills_unavailable" },
    { action: { action: "workflow.start", workflow: "w" }, error: "workflows_unavailable" },
    { action: { action: "workflow.status", workflow_id: "w1" }, error: "workflows_unavailable" },
    { action: { action: "workflow.cancel", workflow_id: "w1" }, error: "workflows_unavailable" },
    { action: { action: "mouse.click" }, error: "unknown_control_action" },
    { action: { action: "toString" }, error: "unknown_control_action" },
  ];
  it.each(rows)("$action.action without its service gives $error", async ({ action, error }) => {
    expect(await run(action)).toEqual({ success: false, output: "", error });
  });

  it("connection.call passes the registry's result through with an empty record for absent args", async () => {
    const seen: unknown[] = [];
    const connections = {
      call: async (provider: string, tool: string, args: Record<string, unknown>) => {
        seen.push([provider, tool, args]);
        return { success: true, output: "done", details: { id: 1 }, approvalRequired: true };
      },
    };
    const result = await run({ action: "connection.call", connection: "github", tool: "github.list" }, testContext({ connections }));
    expect(result).toEqual({ success: true, output: "done", details: { id: 1 } });
    expect(seen).toEqual([["github", "github.list", {}]]);
  });

  it("skill.run hands back the runner's result unchanged", async () => {
    const answer = { success: true, output: "ran", details: { runtimeContext: { name: "s" } } };
    const skills = { run: async () => answer };
    expect(await run({ action: "skill.run", skill: "s", input: {} }, testContext({ skills }))).toBe(answer);
  });

  it("approval.request, task.complete and ask_user echo", async () => {
    expect(await run({ action: "approval.request", reason: "send?", proposed_action: { action: "x" } })).toEqual({
      success: true,
      output: "send?",
      approvalRequired: true,
      details: { proposed_action: { action: "x" } },
    });
    expect(await run({ action: "task.complete", summary: "done" })).toEqual({ success: true, output: "done" });
    expect(await run({ action: "ask_user", question: "which?" })).toEqual({ success: true, output: "which?" });
  });

  it("document.read_many without refs and without run references reads nothing", async () => {
    const b = record();
    expect(await run({ action: "document.read_many" })).toMatchObject({ success: true, output: "", details: { documentReads: [] } });
    expect(b.calls).toEqual([]);
  });

  it("executeAction reaches this dispatcher once it is imported", async () => {
    const b = record(() => true);
    expect(await executeAction({ action: "file.exists", path: "/x" }, testContext(), FULL_POLICY)).toEqual({ success: true, output: "true" });
    expect(b.calls).toHaveLength(1);
  });
});

describe("screen.verify", () => {
  it("reads at most four preview images of an artifact", async () => {
    const b = record((name, args) => {
      if (name === "artifact_preview") return JSON.stringify(["/p1.png", "/p2.png", "/p3.png", "/p4.png", "/p5.png"]);
      if (name === "fs_metadata") return JSON.stringify({ path: args.path, is_dir: false, is_file: true, size: 10, modified_unix: 1 });
      if (name === "file_read_base64") return `data:image/png;base64,${String(args.path).slice(1, 3)}`;
      throw `unexpected ${name}`;
    });
    const result = await run({ action: "screen.verify", surface: "artifact", path: "/deck.pptx" });
    expect(result.success).toBe(true);
    expect(result.details?.imageDataUrls).toEqual(["data:image/png;base64,p1", "data:image/png;base64,p2", "data:image/png;base64,p3", "data:image/png;base64,p4"]);
    expect(b.calls.filter((c) => c.name === "file_read_base64")).toHaveLength(4);
  });

  const failures: { name: string; action: ActionRequest; handler: (name: string) => unknown; error: string }[] = [
    {
      name: "browser capture fails",
      action: { action: "screen.verify" },
      handler: () => {
        throw "CDP connection closed";
      },
      error: "screen_capture_failed (browser): CDP connection closed",
    },
    {
      name: "desktop capture without image",
      action: { action: "screen.verify", surface: "desktop" },
      handler: () => ({ base64: "", width: 0, height: 0 }),
      error: "screen.verify captured no usable image.",
    },
    { name: "artifact without path", action: { action: "screen.verify", surface: "artifact" }, handler: () => "[]", error: 'screen.verify surface "artifact" requires a path.' },
    {
      name: "preview fails",
      action: { action: "screen.verify", surface: "artifact", path: "/a.pdf" },
      handler: () => {
        throw "preview_parent_missing";
      },
      error: "artifact_preview_failed: preview_parent_missing",
    },
  ];
  it.each(failures)("$name", async ({ action, handler, error }) => {
    record(handler);
    expect(await run(action)).toEqual({ success: false, output: "", error });
  });
});
