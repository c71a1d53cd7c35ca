// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { BUILTIN_SKILL_TEXTS, GENERATED_SKILL_ROWS, GENERATED_SKILL_TEXTS, generateSkillText, WRITTEN_SKILL_TEXTS } from "../../src/skills/builtin";
import { loadSkill, type LoadedSkill } from "../../src/skills/parser";
import { createSkillRunner, inferSkillCategories, listBuiltinRuntimeSkills, listBuiltinSkillSummaries, setExtraSkillSources, toRuntimeSkill } from "../../src/skills/runtime";

const loaded = BUILTIN_SKILL_TEXTS.map((text) => loadSkill(text, "bundled"));
const names = loaded.map((s) => s.manifest.name);

describe("built-in skills", () => {
  it("are 33 written and 68 generated texts that all parse and are enabled", () => {
    expect(WRITTEN_SKILL_TEXTS).toHaveLength(33);
    expect(GENERATED_SKILL_TEXTS).toHaveLength(68);
    expect(BUILTIN_SKILL_TEXTS).toHaveLength(101);
    expect(loaded.filter((s) => s.error !== undefined).map((s) => `${s.manifest.name}: ${s.error}`)).toEqual([]);
    expect(loaded.every((s) => s.enabled && s.source === "bundled")).toBe(true);
    expect(new Set(names).size).toBe(101);
    expect(names.slice(0, 33)).toEqual([...names.slice(0, 33)].sort());
    expect(names.filter((n) => n === "gmail-draft-and-send")).toHaveLength(1);
    expect(names.indexOf("gmail-draft-and-send")).toBeLessThan(33);
  });

  it("count the generated rows by risk class as listed", () => {
    const counts: Record<string, number> = {};
    for (const row of GENERATED_SKILL_ROWS) counts[row.risk] = (counts[row.risk] ?? 0) + 1;
    expect(GENERATED_SKILL_ROWS).toHaveLength(69);
    expect(counts).toEqual({ read_only: 10, local_write: 41, external_read: 5, external_write: 5, external_send: 3, credential_access: 2, process_exec: 3 });
  });

  it("keep the vocabulary the agent loop relies on", () => {
    for (const mandatory of ["local-office", "google-sheets", "google-docs", "gmail-draft-and-send", "web-research-standard", "artifact-presentation", "artifact-invoice", "artifact-proposal", "artifact-word-document", "artifact-business-report", "artifact-pdf-document", "artifact-verification"]) {
      expect(names).toContain(mandatory);
    }
    const bodies = loaded.filter((s) => s.manifest.name.startsWith("artifact-") && s.manifest.name !== "artifact-verification").map((s) => s.body);
    for (const body of bodies) expect(body).toContain("## DESIGN STANDARD — mandatory, even when the user did not ask for it");
    const email = loaded.find((s) => s.manifest.name === "email-ops")!;
    expect(email.manifest).toMatchObject({ risk: "external_send", requires_connections: ["google-workspace"], version: "1.0.0", supports_automation: true });
    expect(email.manifest.verification_checklist).toHaveLength(4);
  });

  it("generate the exact line layout, tools de-duplicated", () => {
    const vendor = GENERATED_SKILL_ROWS.find((r) => r.name === "vendor-management")!;
    expect(generateSkillText(vendor)).toBe(
      [
        "---",
        'name: "vendor-management"',
        'description: "Track vendors, renewals, contacts, documents, and decision notes."',
        'version: "1.0.0"',
        'source: "bundled"',
        'categories: ["ops", "business"]',
        'trigger: "vendor supplier beszallito"',
        'trigger_phrases: ["vendor", "supplier", "beszallito"]',
        'when_to_use: ["Use for vendor tracking and summaries."]',
        "when_not_to_use: []",
        'allowed_tools: ["file.read", "file.write", "sheet.read", "sheet.write"]',
        "requires_connections: []",
        "required_mcp_servers: []",
        'risk: "local_write"',
        'verification_checklist: ["Read source contract/invoice data.", "Read updated tracker back."]',
        "supports_automation: true",
        "supports_manual_run: true",
        'status: "enabled"',
        "---",
        "",
        "# vendor-management",
        "Track vendors, renewals, contacts, documents, and decision notes.",
        "",
        "## When to use",
        "- Use for vendor tracking and summaries.",
        "",
        "## When not to use",
        "- Do not use when another skill exactly matches the requested surface or connection.",
        "- Do not use mouse, cursor, screenshot, OCR-click, coordinates, or pixel fallback.",
        "",
        "## Workflow",
        "1. Confirm the requested target surface, input references, and output format.",
        "2. Load/read the real source data with the allowed tools before transforming it.",
        "3. Perform the smallest sufficient action using only allowed Varnok tools.",
        "4. If a required connection is missing, stop with a blocker or ask before changing target surface.",
        "5. Verify the final result with read-back evidence before task.complete.",
        "",
        "## Verification checklist",
        "- Read source contract/invoice data.",
        "- Read updated tracker back.",
      ].join("\n"),
    );
  });

  it("carry spreadsheet-builder's own when-not-to-use sentence in front matter and body", () => {
    const builder = loaded.find((s) => s.manifest.name === "spreadsheet-builder")!;
    expect(builder.manifest.when_not_to_use).toEqual(["Do not use for cloud Google Sheets requests."]);
    expect(builder.body).toContain("## When not to use\n- Do not use for cloud Google Sheets requests.\n- Do not use mouse");
    const others = loaded.slice(33).filter((s) => s.manifest.name !== "spreadsheet-builder");
    expect(others.every((s) => s.manifest.when_not_to_use.length === 0)).toBe(true);
    expect(loaded.slice(33).every((s) => s.body.includes("- Do not use mouse, cursor, screenshot, OCR-click, coordinates, or pixel fallback."))).toBe(true);
  });
});

describe("runtime skills and the runner", () => {
  afterEach(() => setExtraSkillSources(null));
  const text = (name: string, extra = "") => `---\nname: ${name}\ndescription: Workspace version of ${name}\nallowed_tools: [file.read]\n${extra}---\nDo the thing.`;
  const as = (source: string, name: string, extra = ""): LoadedSkill => loadSkill(text(name, extra), source);

  it("returns the active-skill text of a built-in skill and fails an unknown or differently cased name", async () => {
    const runner = createSkillRunner();
    const result = await runner.run("email-ops", {});
    expect(result.success).toBe(true);
    const lines = result.output.split("\n");
    expect(lines.slice(0, 8)).toEqual([
      "## Active Skill",
      "Name: email-ops",
      "Version: 1.0.0",
      "Purpose: Review, organize, label, draft replies, and optionally send Gmail messages with draft-first approval.",
      "Allowed tools: connection.call, email.compose, document.read, document.read_many, approval.request, ask_user",
      "Required connections: google-workspace",
      "Required MCP servers: none",
      "Risk: external_send",
    ]);
    expect(result.output.endsWith("- Never use mouse, cursor, screenshot, OCR-click, coordinates, or pixel fallback.")).toBe(true);
    expect(result.details).toMatchObject({ skill: "email-ops", requires_connections: ["google-workspace"], runtimeContext: { skillId: "bundled:email-ops" } });
    expect(await runner.run("no-such-skill", {})).toEqual({ success: false, output: "", error: "unknown_skill:no-such-skill" });
    expect((await runner.run("EMAIL-OPS", {})).error).toBe("unknown_skill:EMAIL-OPS");
  });

  it("gives a skill without a checklist two required default items", async () => {
    const result = await createSkillRunner().run("artifact-invoice", {});
    const context = result.details?.runtimeContext as { verificationChecklist: unknown[] };
    expect(context.verificationChecklist).toEqual([
      { id: "artifact-invoice:v0", title: "Read back the created or modified result with the matching structured tool.", required: true },
      { id: "artifact-invoice:v1", title: "Do not call task.complete until the evidence proves the requested outcome.", required: true },
    ]);
  });

  it.each([
    { name: "a workspace builder skill replaces the built-in", builder: [as("workspace", "email-ops")], shared: [], expected: "Workspace version of email-ops" },
    { name: "a disabled one leaves no skill of that name", builder: [as("workspace", "email-ops", "status: disabled\n")], shared: [], expected: undefined },
    { name: "a shared skill beats a workspace builder skill", builder: [as("workspace", "email-ops")], shared: [loadSkill(text("email-ops").replace("Workspace", "Shared"), "workspace")], expected: "Shared version of email-ops" },
    { name: "a builder skill with a pointer tool is invisible", builder: [loadSkill(text("email-ops").replace("[file.read]", "[mouse.move]"), "workspace")], shared: [], expected: "Review, organize, label, draft replies, and optionally send Gmail messages with draft-first approval." },
  ])("$name", async ({ builder, shared, expected }) => {
    setExtraSkillSources({ builderSkills: async () => builder, sharedSkills: async () => shared });
    const result = await createSkillRunner({ userId: "u1", workspaceId: "w1" }).run("email-ops", {});
    if (expected === undefined) expect(result.error).toBe("unknown_skill:email-ops");
    else expect(result.output.split("\n")[3]).toBe(`Purpose: ${expected}`);
  });

  it("falls back to the built-ins when the extra sources fail", async () => {
    setExtraSkillSources({ builderSkills: async () => { throw new Error("store down"); }, sharedSkills: async () => [] });
    expect((await createSkillRunner({ userId: "u1" }).run("email-ops", {})).success).toBe(true);
  });

  it("builds runtime records with inferred categories and default checklists", () => {
    const runtime = listBuiltinRuntimeSkills();
    expect(runtime).toHaveLength(101);
    const invoice = runtime.find((s) => s.name === "artifact-invoice")!;
    expect(invoice).toMatchObject({ id: "bundled:artifact-invoice", source: "bundled", version: "1.0.0", kind: "workflow", enabledByDefault: true, supportsAutomation: true });
    expect(invoice.verificationChecklist).toHaveLength(3);
    expect(invoice.trigger).toContain("számla");
    const plain = toRuntimeSkill(loadSkill("---\nname: inbox-helper\ndescription: Tidy the Gmail labels\n---\nx", "project"));
    expect(plain).toMatchObject({ id: "workspace:inbox-helper", categories: ["productivity"], trigger: [] });
    expect(inferSkillCategories("repo-report", "", "")).toEqual(["development", "marketing"]);
    expect(inferSkillCategories("x", "", "nothing")).toEqual(["general"]);
    expect(listBuiltinSkillSummaries()[0]).toEqual({ name: "artifact-business-report", description: expect.any(String), source: "bundled", enabled: true });
  });
});
