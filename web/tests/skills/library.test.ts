// @vitest-environment node
// The skill library over an in-memory collection store and no cloud.
import { beforeEach, describe, expect, it } from "vitest";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { createBuilderSkill, getBuilderSkill } from "../../src/skills/builder";
import {
  builderToLibraryItem,
  describeSkillForPrompt,
  listSkillLibrary,
  resolveSkillReference,
  setLibrarySkillEnabled,
  stepsFromBody,
  builtinToLibraryItem,
} from "../../src/skills/library";
import { loadSkill } from "../../src/skills/parser";
import { createSkillRunner, loadAvailableSkills } from "../../src/skills/runtime";
import { setSharedSkillCloudClient } from "../../src/skills/shared";

const OWNER = { userId: "user-1", workspaceId: "ws-a" };

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  setSharedSkillCloudClient(() => null);
});

describe("built-in items", () => {
  it("reads numbered and bulleted body lines as at most twelve steps", () => {
    const body = Array.from({ length: 20 }, (_, i) => (i % 2 ? `- Item ${i}` : `${i + 1}. Read sources: use document.read ${i}`)).join("\n");
    const steps = stepsFromBody(body);
    expect(steps).toHaveLength(12);
    expect(steps[0]).toMatchObject({ id: "step-0", title: "Read sources", instruction: "use document.read 0", required: true, preferredTools: [] });
    expect(steps[1]).toMatchObject({ id: "step-1", title: "Item 1", instruction: "Item 1" });
    expect(stepsFromBody("1.no blank\n-\n  2. Indented: yes")).toEqual([expect.objectContaining({ id: "step-2", title: "Indented" })]);
  });

  it.each([
    ["Read back that the output file exists", "file_exists"],
    ["Sheet values match", "sheet_values_match"],
    ["Google Doc content checked", "doc_read_back"],
    ["Approval recorded", "manual_review"],
    ["Result read-back done", "read_back"],
    ["Something else", "custom"],
  ])("gives the checklist title %s the kind %s", (title, kind) => {
    const text = `---\nname: x\ndescription: y\nverification_checklist: [${JSON.stringify(title)}]\n---\nbody`;
    expect(builtinToLibraryItem(loadSkill(text, "bundled")).verificationChecklist[0].kind).toBe(kind);
  });

  it("resolves a bare name to the built-in item", async () => {
    expect(await resolveSkillReference("seo-audit", OWNER)).toMatchObject({ id: "bundled:seo-audit", source: "built_in" });
    expect(await resolveSkillReference("no-such-skill", OWNER)).toBeNull();
  });
});

describe("one precedence for the page and the agent", () => {
  it("switching a built-in off makes a disabled workspace copy that the agent also obeys", async () => {
    const item = (await listSkillLibrary({ ...OWNER, includeSuggested: true })).find((i) => i.name === "seo-audit")!;
    await expect(setLibrarySkillEnabled(item, false, { userId: "user-1" })).rejects.toThrow("workspace_id_required_for_skill");
    const copy = await setLibrarySkillEnabled(item, false, OWNER);
    expect(copy).toMatchObject({ name: "seo-audit", source: "workspace", enabled: false, version: item.version });
    const shown = (await listSkillLibrary({ ...OWNER, includeSuggested: true })).filter((i) => i.name === "seo-audit");
    expect(shown.map((i) => [i.source, i.enabled])).toEqual([["workspace", false]]);
    expect((await loadAvailableSkills("user-1", "ws-a")).some((s) => s.manifest.name === "seo-audit")).toBe(false);
    expect((await loadAvailableSkills("user-1", "ws-b")).some((s) => s.manifest.name === "seo-audit")).toBe(true);
  });

  it("a name differing in letter case hides nothing, as for the agent", async () => {
    await createBuilderSkill({ name: "Email-Ops", description: "mine", userId: "user-1", workspaceId: "ws-a" });
    const names = (await listSkillLibrary(OWNER)).map((i) => i.name);
    expect(names).toContain("Email-Ops");
    expect(names).toContain("email-ops");
    const run = await createSkillRunner({ userId: "user-1", workspaceId: "ws-a" }).run("email-ops");
    expect(run.success).toBe(true);
  });

  it("an exact-name workspace skill replaces the built-in on the page and in the runner", async () => {
    await createBuilderSkill({ name: "email-ops", description: "team version", userId: "user-1", workspaceId: "ws-a", allowedTools: ["file.read"] });
    const shown = (await listSkillLibrary(OWNER)).filter((i) => i.name === "email-ops");
    expect(shown.map((i) => i.description)).toEqual(["team version"]);
    const run = await createSkillRunner({ userId: "user-1", workspaceId: "ws-a" }).run("email-ops");
    expect(run.output).toContain("Purpose: team version");
  });

  it("lists a skill the agent cannot load with its error, and suggestions only on request", async () => {
    await createBuilderSkill({ name: "Risky", description: "d", userId: "user-1", workspaceId: "ws-a", riskLevel: "high" });
    await createBuilderSkill({ name: "Proposal", description: "d", userId: "user-1", workspaceId: "ws-a", source: "suggested", enabled: false });
    const withSuggested = await listSkillLibrary({ ...OWNER, includeSuggested: true });
    expect(withSuggested.find((i) => i.name === "Risky")).toMatchObject({ loadError: "invalid_risk:high" });
    expect(withSuggested.some((i) => i.name === "Proposal")).toBe(true);
    expect((await listSkillLibrary(OWNER)).some((i) => i.name === "Proposal")).toBe(false);
  });
});

describe("items and prompt blocks", () => {
  it("converts a builder skill with a generated body, mapped kinds and examples", async () => {
    const made = await createBuilderSkill({
      name: "Close",
      description: "Month end.",
      userId: "user-1",
      workspaceId: "ws-a",
      steps: [{ id: "s", title: "Sum", instruction: "add up", preferredTools: ["sheet.read"], required: false }],
      verificationChecklist: [{ id: "v", title: "T", description: "D", kind: "assert_text", required: true }],
      examplePrompts: ["close May"],
    });
    const item = builderToLibraryItem((await getBuilderSkill(made.id))!);
    expect(item.instructionBody).toBe("# Close\nMonth end.\n\n## Process\n1. Sum: add up");
    expect(item.verificationChecklist[0].kind).toBe("contains_text");
    expect(item.examples).toEqual([{ id: "ex-0", title: "Example 1", userPrompt: "close May", expectedBehavior: "Follow the skill instructions and verify the output before completing." }]);
    expect(describeSkillForPrompt(item)).toBe(
      [
        "## Skill: Close",
        `id: ${made.id}`,
        "source: workspace",
        "version: 1.0.0",
        "risk: read_only",
        "required connections: none",
        "### When to use",
        "- When selected or explicitly mentioned.",
        "### When not to use",
        "- When the task target or available tools do not match.",
        "### Full instructions",
        "# Close\nMonth end.\n\n## Process\n1. Sum: add up",
        "### Steps",
        "1. [optional] Sum: add up (tools: sheet.read)",
        "### Verification checklist",
        "- [required] T (contains_text): D",
        "### Examples",
        '- Example 1: user says "close May" -> Follow the skill instructions and verify the output before completing.',
      ].join("\n"),
    );
  });
});
