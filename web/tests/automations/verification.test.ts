// @vitest-environment node
import { beforeEach, describe, expect, it } from "vitest";

import { evidenceText, extractSetupBindings, finishSetupFromEvidence } from "../../src/automations/processor/setup-bindings";
import { checkVerificationEvidence, confirmsManualVerification } from "../../src/automations/processor/verification";
import { createAutomation, getAutomation } from "../../src/automations/store";
import type { SetupBindingSpec, VerificationCheck } from "../../src/automations/types";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";

const check = (kind: string, config?: Record<string, unknown>, title = kind): VerificationCheck => ({ id: kind, title, kind, required: true, ...(config ? { config } : {}) });
const ev = (fields: { kind?: string; tool?: string; content?: string; success?: boolean }) => ({ kind: "tool_result", content: "", ...fields });

describe("checklist against evidence", () => {
  it.each<{ name: string; check: VerificationCheck; evidence: ReturnType<typeof ev>[]; ok: boolean }>([
    { name: "manual review is never met", check: check("manual_review"), evidence: [ev({ kind: "verification", tool: "file.read" })], ok: false },
    { name: "contains text, any case", check: check("contains_text", { contains: " Total 42 " }), evidence: [ev({ content: "the TOTAL 42 rows" })], ok: true },
    { name: "contains text missing", check: check("contains_text", { expectedText: "total 43" }), evidence: [ev({ content: "total 42" })], ok: false },
    { name: "contains text without a text needs content", check: check("contains_text"), evidence: [ev({ content: "  " })], ok: false },
    { name: "file exists", check: check("file_exists"), evidence: [ev({ tool: "file.exists" })], ok: true },
    { name: "read back by kind", check: check("file_read_back"), evidence: [ev({ kind: "read_back", tool: "x" })], ok: true },
    { name: "read back by tool", check: check("file_read_back"), evidence: [ev({ tool: "Document.Read" })], ok: true },
    { name: "a failed read counts for nothing", check: check("file_read_back"), evidence: [ev({ tool: "file.read", success: false })], ok: false },
    { name: "doc read back", check: check("doc_read_back"), evidence: [ev({ tool: "doc.read_docx" })], ok: true },
    { name: "sheet values by a connection call", check: check("sheet_values_match"), evidence: [ev({ tool: "connection.call" })], ok: true },
    { name: "connection read back by kind", check: check("connection_read_back"), evidence: [ev({ kind: "connection_output", tool: "y" })], ok: true },
    { name: "an unknown kind needs verification evidence", check: check("screenshot_matches"), evidence: [ev({ tool: "file.read" })], ok: false },
    { name: "an unknown kind with verification evidence", check: check("screenshot_matches"), evidence: [ev({ kind: "verification" })], ok: true },
  ])("$name", ({ check: c, evidence, ok }) => {
    expect(checkVerificationEvidence(evidence, [c]).ok).toBe(ok);
  });

  it("names every unmet required check and ignores optional ones", () => {
    const list = [check("manual_review", undefined, "Reviewed"), check("file_exists", undefined, "Exists"), { ...check("doc_read_back", undefined, "Optional"), required: false }];
    expect(checkVerificationEvidence([], list)).toEqual({ ok: false, reason: "Missing verification evidence for: Reviewed, Exists" });
    expect(checkVerificationEvidence([], [{ ...check("file_exists"), required: false }])).toEqual({ ok: true, reason: "No required automation checks." });
    expect(checkVerificationEvidence([ev({ tool: "file.exists" })], [check("file_exists")])).toEqual({ ok: true, reason: "Required automation checks have supporting evidence." });
  });

  it.each([
    ["y", true],
    ["Yes", true],
    ["  yes, looks right", true],
    ["igen", true],
    ["OK.", true],
    ["yeah", true],
    ["Yep", true],
    ["okay then", true],
    ["DONE", true],
    ["confirmed.", true],
    ["approve", true],
    ["Approved!", true],
    ["confirm", true],
    ["Rendben, mehet", true],
    ["yesterday it was wrong", false],
    ["not ok", false],
    ["you decide", false],
    ["oklahoma", false],
    ["no", false],
    ["", false],
  ])("manual confirmation %j → %s", (answer, confirms) => {
    expect(confirmsManualVerification(answer as string)).toBe(confirms);
  });
});

describe("setup bindings from evidence", () => {
  const spec = (key: string, kind: SetupBindingSpec["kind"], required?: boolean): SetupBindingSpec => ({ key, label: `${key} label`, kind, description: "", ...(required === false ? { required } : {}) });
  const NOW = new Date("2026-02-01T00:00:00Z");

  it.each<{ name: string; specs: SetupBindingSpec[]; text: string; values: Record<string, string>[] }>([
    { name: "sheet address", specs: [spec("s", "google_sheet")], text: "Created https://docs.google.com/spreadsheets/d/abc_1-x/edit#gid=0).", values: [{ url: "https://docs.google.com/spreadsheets/d/abc_1-x/edit#gid=0" }] },
    { name: "sheet id word", specs: [spec("s", "google_sheet")], text: '{"spreadsheetId": "sheet123"}', values: [{ refId: "sheet123" }] },
    { name: "doc address", specs: [spec("d", "google_doc")], text: "see https://docs.google.com/document/d/doc9/edit,", values: [{ url: "https://docs.google.com/document/d/doc9/edit" }] },
    { name: "drive folder", specs: [spec("f", "drive_folder")], text: "folderId: fold42", values: [{ refId: "fold42" }] },
    { name: "local folder", specs: [spec("p", "local_folder")], text: "file.write\n\nWrote /home/u/Varnok - Inv - out;\n", values: [{ path: "/home/u/Varnok - Inv - out" }] },
    { name: "windows path", specs: [spec("p", "local_file")], text: 'saved "C:\\Data\\ledger.xlsx"', values: [{ path: "C:\\Data\\ledger.xlsx" }] },
    { name: "other kind takes an address", specs: [spec("o", "other")], text: "posted at http://example.test/page>", values: [{ url: "http://example.test/page" }] },
    {
      name: "a value taken by an earlier spec is not reused",
      specs: [spec("a", "other"), spec("b", "other")],
      text: "https://one.test/a then https://two.test/b",
      values: [{ url: "https://one.test/a" }, { url: "https://two.test/b" }],
    },
  ])("$name", ({ specs, text, values }) => {
    const bindings = extractSetupBindings(specs, text, NOW);
    expect(bindings.map(({ url, path, refId }) => ({ ...(url ? { url } : {}), ...(path ? { path } : {}), ...(refId ? { refId } : {}) }))).toEqual(values);
    expect(bindings.every((b) => b.verifiedAt === NOW.toISOString())).toBe(true);
  });

  it("joins tool, artifact address and content of each item", () => {
    expect(evidenceText([{ tool: "t", artifactUri: "u", content: "c" }, { content: "d" }])).toBe("t\nu\nc\n\n\nd");
  });

  describe("finishing the plan", () => {
    beforeEach(() => setCoworkerBackend(new MemoryCoworkerBackend()));
    const withPlan = (bindingSpecs: SetupBindingSpec[]) =>
      createAutomation({ userId: "u1", name: "S", chatMode: "none", trigger: { kind: "manual" }, taskTemplate: { prompt: "p" }, setupPlan: { status: "running", bindingSpecs, error: "old" } });

    it("a required binding that was not produced fails the plan", async () => {
      const a = await withPlan([spec("ledger", "google_sheet"), spec("extra", "other", false)]);
      await expect(finishSetupFromEvidence(a.id, [{ content: "nothing useful" }], "tr-1")).rejects.toThrow("Setup did not produce required binding(s): ledger label");
      expect((await getAutomation(a.id))!.setupPlan).toMatchObject({ status: "failed", taskRunId: "tr-1", error: "Setup did not produce required binding(s): ledger label" });
    });

    it("found bindings make the plan ready and clear its error", async () => {
      const a = await withPlan([spec("ledger", "google_sheet"), spec("extra", "other", false)]);
      await finishSetupFromEvidence(a.id, [{ tool: "connection.call", content: "https://docs.google.com/spreadsheets/d/L1" }], "tr-2");
      const plan = (await getAutomation(a.id))!.setupPlan!;
      expect(plan).toMatchObject({ status: "ready", taskRunId: "tr-2" });
      expect(plan.error).toBeUndefined();
      expect(plan.completedAt).toBeDefined();
      // the optional spec takes no value another one already took
      expect(plan.bindings!.map((b) => [b.key, b.url])).toEqual([["ledger", "https://docs.google.com/spreadsheets/d/L1"]]);
    });
  });
});
