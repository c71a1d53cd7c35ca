// @vitest-environment node
// Builder skills and packages over an in-memory collection store.
import { beforeEach, describe, expect, it } from "vitest";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import {
  bumpPatchVersion,
  checkSkillPlan,
  compileBuilderSkill,
  createBuilderSkill,
  listBuilderSkills,
  loadBuilderSkill,
  skillChecksum,
  updateBuilderSkill,
  validateBuilderSkill,
  type BuilderSkill,
} from "../../src/skills/builder";
import { exportSkillPackage, importSkillPackage, validateSkillPackage } from "../../src/skills/packages";

const USER = "user-1";
const WS = "ws-a";

beforeEach(() => setCoworkerBackend(new MemoryCoworkerBackend()));

const make = (name: string, extra: Partial<BuilderSkill> = {}, workspaceId: string | null = WS) =>
  createBuilderSkill({ name, description: `${name} work`, userId: USER, workspaceId, ...extra });

describe("creating and updating", () => {
  it("needs a workspace and leaves the store untouched without one", async () => {
    await expect(make("Invoice Export", {}, null)).rejects.toThrow(/^workspace_id_required_for_skill$/);
    expect(await listBuilderSkills({ userId: USER, workspaceId: WS, includeSuggested: true })).toEqual([]);
  });

  it("refuses a name whose slug is taken in the same workspace only", async () => {
    await make("invoice-export");
    await expect(make("Invoice Export")).rejects.toThrow(/^duplicate_skill_name:Invoice Export$/);
    await expect(make("Invoice Export", {}, "ws-b")).resolves.toMatchObject({ name: "Invoice Export", workspaceId: "ws-b" });
    await make("Weekly", { source: "suggested" });
    await expect(make("weekly")).resolves.toMatchObject({ name: "weekly" });
    await make("!!!");
    await expect(make("???")).rejects.toThrow("duplicate_skill_name:???");
  });

  it("renaming onto another skill's slug fails, keeping its own name does not", async () => {
    await make("Alpha");
    const beta = await make("Beta");
    await expect(updateBuilderSkill(beta.id, { name: "ALPHA" })).rejects.toThrow("duplicate_skill_name:ALPHA");
    await expect(updateBuilderSkill(beta.id, { name: "Beta" })).resolves.toMatchObject({ name: "Beta" });
    expect(await updateBuilderSkill("skill-missing", { name: "x" })).toBeNull();
  });

  it.each([
    ["1.0.0", "1.0.1"],
    ["1.2", "1.2.1"],
    ["2", "2.0.1"],
    ["x.y.9", "0.0.10"],
  ])("the patch version of %s rises to %s", (from, to) => expect(bumpPatchVersion(from)).toBe(to));

  it("raises the version only for steps, tools or checklist, even empty ones", async () => {
    const s = await make("Versioned");
    expect((await updateBuilderSkill(s.id, { description: "other", enabled: false }))!.version).toBe("1.0.0");
    expect((await updateBuilderSkill(s.id, { steps: [] }))!.version).toBe("1.0.1");
    const again = await updateBuilderSkill(s.id, { allowedTools: ["file.read"] });
    expect(again).toMatchObject({ version: "1.0.2", id: s.id, userId: USER, createdAt: s.createdAt });
  });
});

describe("compiling", () => {
  const record = (over: Partial<BuilderSkill>): BuilderSkill => ({
    id: "skill-1",
    userId: USER,
    workspaceId: WS,
    name: "Invoice Export",
    version: "1.0.0",
    description: "Export invoices.",
    source: "workspace",
    kind: "workflow",
    triggerPhrases: ["export", "invoices"],
    categories: ["data"],
    whenToUse: ["Monthly"],
    whenNotToUse: [],
    requiredConnections: ["billingo"],
    requiredMcpServers: [],
    allowedTools: ["file.read", "sheet.write"],
    riskLevel: "local_write",
    steps: [],
    verificationChecklist: [],
    fallbackStrategy: "Ask.",
    examplePrompts: [],
    exampleRuns: [],
    enabled: true,
    createdAt: "t",
    updatedAt: "t",
    ...over,
  });

  it("writes the exact text", () => {
    const text = compileBuilderSkill(
      record({
        instructionBody: "  Be careful.  ",
        steps: [
          { id: "s1", title: "Read", instruction: "read the list", preferredTools: ["file.read", "sheet.read"], required: true, verificationHint: "rows seen" },
          { id: "s2", title: "Tidy", instruction: "tidy up", preferredTools: [], required: false },
        ],
        verificationChecklist: [{ id: "v1", title: "Sheet read back", description: "Read it.", kind: "read_back", required: true }],
      }),
    );
    expect(text).toBe(
      [
        "---",
        'name: "Invoice Export"',
        'description: "Export invoices."',
        'version: "1.0.0"',
        'allowed_tools: ["file.read", "sheet.write"]',
        'requires_connections: ["billingo"]',
        "required_mcp_servers: []",
        'risk: "local_write"',
        'categories: ["data"]',
        'trigger: "export invoices"',
        'when_to_use: ["Monthly"]',
        "when_not_to_use: []",
        'verification_checklist: ["Sheet read back"]',
        "enabled_by_default: true",
        "---",
        "",
        "# Invoice Export",
        "Export invoices.",
        "",
        "## Instructions",
        "Be careful.",
        "",
        "## Steps",
        "1. Read: read the list (tools: file.read, sheet.read) — verify: rows seen",
        "2. Tidy [optional]: tidy up",
        "",
        "## Verification (all required checks must pass before task.complete)",
        "- [required] Sheet read back (read_back): Read it.",
        "",
        "## Fallback",
        "Ask.",
      ].join("\n"),
    );
  });

  it("falls back to the default step and check lines", () => {
    const text = compileBuilderSkill(record({}));
    expect(text).toContain("## Steps\n1. Plan the work, then execute with the allowed tools and verify before completing.\n");
    expect(text).toContain("\n- Read back the produced result with an appropriate tool before task.complete.\n");
    expect(text).not.toContain("## Instructions");
  });

  it("loads as the parser reads it, with the builder metadata and the record's switch", () => {
    const loaded = loadBuilderSkill(record({ enabled: false, source: "imported", kind: "app_profile", target: { domain: "example.test" } }));
    expect(loaded.error).toBeUndefined();
    expect(loaded).toMatchObject({ source: "user", enabled: false });
    expect(loaded.manifest).toMatchObject({ name: "Invoice Export", risk: "local_write", allowed_tools: ["file.read", "sheet.write"], trigger: "export invoices" });
    expect(loaded.manifest.metadata).toMatchObject({ kind: "app_profile", target: { domain: "example.test" }, builderSkillId: "skill-1", workspaceId: WS });
    expect(loadBuilderSkill(record({ source: "self_learned" })).source).toBe("workspace");
  });

  it.each([
    ["browser.mouse_move", ["Mouse/visual tools are not allowed: browser.mouse_move", "Compile error: forbidden_tool:browser.mouse_move"]],
    ["ocr.read", ["Compile error: forbidden_tool:ocr.read"]],
    ["screen.verify", []],
  ])("validates the tool %s", (tool, errors) => {
    const result = validateBuilderSkill(record({ allowedTools: [tool] }));
    expect(result.errors).toEqual(errors);
    expect(result.ok).toBe(errors.length === 0);
  });

  it("names every validation error and warning in order", () => {
    const result = validateBuilderSkill(record({ name: " ", description: "", riskLevel: "high", allowedTools: ["made.up"] }));
    expect(result.errors).toEqual(["Name is required.", "Description is required.", "Invalid risk level: high", "Compile error: missing_description"]);
    expect(result.warnings).toEqual([
      "Unknown tools (ignored at runtime): made.up",
      "No steps defined — the agent will improvise within allowed tools.",
      "No verification checklist — relying on the global completion guard.",
    ]);
  });

  it("checks a plan without running it", () => {
    const plan = checkSkillPlan(record({}), { availableConnectionIds: [], prompt: "do it" });
    expect(plan.missingConnections).toEqual(["billingo"]);
    expect(plan.warnings.at(-1)).toBe('Required connections not configured: billingo. The agent will hit a clear "missing auth" blocker.');
    expect(plan.renderedPlan.startsWith('Plan for: "do it"\n\n---\n')).toBe(true);
    expect(plan.requiresApprovalToExecute).toBe(true);
  });
});

describe("checksum and packages", () => {
  it("hashes the canonical text, whatever the key order", () => {
    expect(skillChecksum({})).toBe("5465b825");
    expect(skillChecksum({ b: 1, a: [true, null, "x"], c: undefined })).toBe(skillChecksum({ a: [true, null, "x"], b: 1 }));
    expect(skillChecksum({ a: "1" })).not.toBe(skillChecksum({ a: 1 }));
  });

  it("reports all six errors for a value that is not an object, without throwing", () => {
    for (const value of [null, 3, "pkg", []]) {
      expect(validateSkillPackage(value)).toMatchObject({
        ok: false,
        errors: [
          "package must be an object",
          "unsupported manifestVersion",
          "missing required package metadata",
          "skills must be an array",
          "requestedPermissions must be an array",
          "checksum mismatch",
        ],
        dangerousPermissions: [],
        signatureVerified: false,
      });
    }
  });

  it("exports, detects a changed character and imports disabled copies", async () => {
    await make("Read A", { riskLevel: "read_only" });
    await make("Read B", { riskLevel: "read_only" });
    await make("Runner", { riskLevel: "process_exec", requiredConnections: ["github"] });
    const pkg = await exportSkillPackage({ userId: USER, workspaceId: WS, name: "Team pack!", description: "d", skillIds: [] });
    expect(pkg.packageId).toMatch(/^pkg-team-pack-\d+$/);
    expect(pkg.requestedPermissions).toEqual(["read_only", "process_exec"]);
    expect(pkg.requiredConnections).toEqual(["github"]);
    const valid = validateSkillPackage(JSON.parse(JSON.stringify(pkg)));
    expect(valid).toMatchObject({ ok: true, errors: [], dangerousPermissions: ["process_exec"], checksum: pkg.checksum });
    expect(validateSkillPackage({ ...pkg, signature: "sig" }).ok).toBe(true);

    const tampered = JSON.parse(JSON.stringify(pkg));
    tampered.skills[1].description = tampered.skills[1].description.replace("w", "W");
    expect(validateSkillPackage(tampered).errors).toEqual(["checksum mismatch"]);
    await expect(importSkillPackage({ userId: USER, workspaceId: "ws-b", pkg: tampered })).rejects.toThrow("invalid_skill_package:checksum mismatch");
    expect(await listBuilderSkills({ userId: USER, workspaceId: "ws-b" })).toEqual([]);

    const imported = await importSkillPackage({ userId: USER, workspaceId: "ws-b", pkg });
    expect(imported.map((s) => [s.name, s.source, s.enabled, s.version])).toEqual([
      ["Read A", "imported", false, "1.0.0"],
      ["Read B", "imported", false, "1.0.0"],
      ["Runner", "imported", false, "1.0.0"],
    ]);
    expect(imported[0].id).not.toBe(pkg.skills[0].id);
  });

  it("stops an import at a taken name and keeps the skills made before it", async () => {
    await make("First");
    await make("Second");
    const pkg = await exportSkillPackage({ userId: USER, workspaceId: WS, name: "p", description: "d" });
    await make("second", {}, "ws-c");
    await expect(importSkillPackage({ userId: USER, workspaceId: "ws-c", pkg })).rejects.toThrow("duplicate_skill_name:Second");
    expect((await listBuilderSkills({ userId: USER, workspaceId: "ws-c" })).map((s) => s.name)).toEqual(["second", "First"]);
  });
});
