// A few actions through the real native commands, on files in a temp folder.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ApprovalBroker, executeAction } from "../core/approvals";
import { policyForAutonomy } from "../core/risk";
import { hasNativeInvoke, installNativeBridge } from "../tools/testing/bridge";
import { dispatchAction } from "./index";
import { testContext } from "./testing";

describe.runIf(hasNativeInvoke())("actions on the real native commands", () => {
  let dir = "";
  let uninstall = () => {};

  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "varnok-dispatch-"));
    uninstall = installNativeBridge({ HOME: dir, XDG_DATA_HOME: join(dir, "data"), LOCALAPPDATA: join(dir, "local") });
  });
  afterAll(() => {
    uninstall();
    rmSync(dir, { recursive: true, force: true });
  });

  it("edits a file in place and reports a missing one as not existing", async () => {
    const path = join(dir, "notes.txt");
    writeFileSync(path, "red, green, red");
    expect(await dispatchAction({ action: "file.edit", path, find: "red", replace: "blue" }, testContext())).toEqual({ success: true, output: `Edited ${path}` });
    expect(readFileSync(path, "utf8")).toBe("blue, green, blue");
    expect(await dispatchAction({ action: "file.exists", path: join(dir, "nope.txt") }, testContext())).toEqual({ success: true, output: "false" });
    const failed = await dispatchAction({ action: "file.read", path: join(dir, "nope.txt") }, testContext());
    expect(failed.success).toBe(false);
    expect(failed.error).toMatch(/^Failed to read /);
  });

  it("exports a sheet to CSV with every cell quoted", async () => {
    const source = join(dir, "people.csv");
    writeFileSync(source, 'name,note\nAnna,"says ""hi"", twice"\n');
    const target = join(dir, "out", "people-export.csv");
    const result = await dispatchAction({ action: "sheet.export_csv", path: source, target_path: target }, testContext());
    expect(result).toEqual({ success: true, output: `Exported 2 rows to ${target}` });
    expect(readFileSync(target, "utf8")).toBe('"name","note"\n"Anna","says ""hi"", twice"');
  });

  it("writes numbers and booleans the model gives as JSON values into a sheet", async () => {
    const path = join(dir, "stock.csv");
    const result = await dispatchAction({ action: "sheet.write", path, rows: [["Item", "Qty", "Paid"], ["Pen", 120, true], ["Ink", 2.5, false]] }, testContext());
    expect(result.success).toBe(true);
    expect(readFileSync(path, "utf8").trim().split(/\r?\n/)).toEqual(["Item,Qty,Paid", "Pen,120,true", "Ink,2.5,false"]);
  });

  it("an approved write through the user's own link below home lands in the link's target", async () => {
    const share = join(dir, "share");
    mkdirSync(share);
    symlinkSync(share, join(dir, "Documents"));
    const approvals = new ApprovalBroker(async () => ({ decision: "allow_once" }));
    const write = { action: "file.write", path: "~/Documents/report.txt", content: "Q3 figures" };
    const result = await executeAction(write, testContext({ approvals, autonomyMode: "semi" }), policyForAutonomy("semi"));
    expect(result.success).toBe(true);
    expect(readFileSync(join(share, "report.txt"), "utf8")).toBe("Q3 figures");
    // The native alone refuses a write through a link in a folder below home.
    const direct = await dispatchAction(write, testContext());
    expect(direct.success).toBe(false);
  });

  it("a folder swapped for a link after the re-check still does not receive the approved write", async () => {
    const work = join(dir, "work");
    const elsewhere = join(dir, "elsewhere");
    mkdirSync(work);
    mkdirSync(elsewhere);
    const approvals = new ApprovalBroker(async () => ({ decision: "allow_once" }));
    const swapThenRun: typeof dispatchAction = async (action, context) => {
      renameSync(work, join(dir, "work-old"));
      symlinkSync(elsewhere, work);
      return dispatchAction(action, context);
    };
    const write = { action: "file.write", path: "~/work/notes.txt", content: "[Desktop Entry]", critical: true };
    const result = await executeAction(write, testContext({ approvals, autonomyMode: "semi" }), policyForAutonomy("semi"), swapThenRun);
    expect(result.success).toBe(false);
    expect(readdirSync(elsewhere)).toEqual([]);
    expect(existsSync(join(dir, "work-old", "notes.txt"))).toBe(false);
  });

  it("a shell command that fails with only standard error", async () => {
    const result = await dispatchAction({ action: "cli.run", cmd: "echo broken 1>&2 && exit 3", working_dir: dir }, testContext());
    expect(result.success).toBe(false);
    expect(result.output.trim()).toBe("broken");
    expect(result.error).toBe(result.output);
  });
});
