// @vitest-environment node
// Skill drafts for a just-built automation: the model's answer is scripted, the skill lists come from an
// in-memory collection store (the cloud is out of reach, so shared skills come from the local cache).
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import type { Automation } from "../../src/automations/types";
import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { createBuilderSkill } from "../../src/skills/builder";
import { setSharedSkillCloudClient, SHARED_SKILL_CACHE } from "../../src/skills/shared";
import { deriveSkillRisk, generateSkillDrafts, NO_SKILL_DRAFTS_WARNING, shortAutomationName, skillNameKey, type CompleteFn } from "../../src/admin/skill-generator";
import type { ChatMessage } from "../../src/agent/transport";

const USER = "admin-1";
const WS = "ws-a";

const automation: Automation = {
  id: "auto-1-abc",
  userId: USER,
  workspaceId: WS,
  name: "Weekly sales: Sheet -> PDF!",
  enabled: false,
  trigger: { kind: "manual" },
  taskTemplate: { prompt: "Export weekly sales", requiredConnectionIds: ["google-workspace"] },
  autonomyMode: "semi",
  approvalPolicy: { externalSendRequiresApproval: true, destructiveRequiresApproval: true },
  status: "disabled",
  chatVisibility: "private_local",
  prompt: "Export weekly sales",
  referencedContext: [],
  steps: [],
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
};

let sent: ChatMessage[][] = [];
const answering =
  (answer: unknown): CompleteFn =>
  async (messages) => {
    sent.push(messages);
    return { content: typeof answer === "string" ? answer : `Here: ${JSON.stringify(answer)} done` };
  };
const failing: CompleteFn = async () => {
  throw new Error("OpenRouter error 500: boom");
};

const run = (complete: CompleteFn) => generateSkillDrafts({ userId: USER, workspaceId: WS, adminText: "Every week export sales", automation, availableConnectionIds: [] }, complete);

beforeEach(() => {
  sent = [];
  setCoworkerBackend(new MemoryCoworkerBackend());
  setSharedSkillCloudClient(() => null);
});
afterAll(() => setSharedSkillCloudClient(null));

describe("generateSkillDrafts", () => {
  it("keeps at most three drafts and fills the safe defaults", async () => {
    const skills = [1, 2, 3, 4, 5].map((n) => ({ name: `Skill ${n}` }));
    const { drafts, warnings } = await run(answering({ skills }));
    expect(drafts.map((d) => d.skill.name)).toEqual(["Skill 1", "Skill 2", "Skill 3"]);
    expect(warnings).toEqual([]);
    const skill = drafts[0].skill;
    expect(skill).toMatchObject({
      source: "admin_authored",
      status: "pending_review",
      enabled: false,
      kind: "workflow",
      allowedTools: ["skill.run"],
      riskLevel: "read_only",
      requiredConnections: ["google-workspace"],
      triggerPhrases: [automation.name],
      examplePrompts: ["Export weekly sales"],
      originAutomationId: automation.id,
      verificationChecklist: [{ id: "v-read-back", title: "Result was read back", kind: "read_back", required: true }],
      workspaceId: WS,
      userId: USER,
    });
    expect(skill.id).toMatch(/^admin-skill-\d+-[0-9a-z]{6}$/);
    expect(skill.checksum).toMatch(/^[0-9a-f]{8}$/);
    expect(drafts[0].proposedScope).toBe("workspace");
    expect(drafts[0].dryRun.ok).toBe(true);
    expect(drafts[0].warnings.some((w) => w.includes("Required connections not configured: google-workspace"))).toBe(true);
    // The model is told the registry's tool names and what it may not do.
    const system = String(sent[0][0].content);
    expect(system).toContain("allowedTools must only use these known tools: cli.run, process.start,");
    expect(JSON.parse(String(sent[0][1].content))).toMatchObject({ adminText: "Every week export sales", automation: { id: automation.id, requiredConnectionIds: ["google-workspace"] } });
  });

  it("cleans steps, checks, lists and the instruction body, and warns about unknown tools", async () => {
    const steps = [{ title: "A" }, "not a step", { title: "B", instruction: "x".repeat(1000), tools: ["file.read", 7, " "] }, {}, { required: false }, { preferredTools: [] }];
    const answer = {
      skills: [
        {
          name: "  Export   sales  ",
          instructionBody: "line one\n\n  line two\tend",
          steps,
          verificationChecklist: [{ kind: "sheet_values_match", title: "Values" }, { kind: "assert_text", required: false, config: { text: "ok" } }],
          allowedTools: ["file.read", "made.up"],
          proposedScope: "global",
          kind: "app_profile",
          target: { domain: "example.test" },
          warnings: ["ignored here"],
        },
      ],
      warnings: ["  check   the sheet  ", 5],
    };
    const { drafts, warnings } = await run(answering(answer));
    expect(warnings).toEqual(["AI skill builder warning: check the sheet"]);
    const [draft] = drafts;
    expect(draft.skill.name).toBe("Export sales");
    expect(draft.skill.instructionBody).toBe("line one line two end");
    expect(draft.skill.steps.map((s) => s.id)).toEqual(["step-1", "step-2", "step-3", "step-4", "step-5"]);
    expect(draft.skill.steps[1]).toMatchObject({ title: "B", preferredTools: ["file.read"], required: true });
    expect(draft.skill.steps[1].instruction).toHaveLength(900);
    expect(draft.skill.steps[0].instruction).toBe("Follow the reusable workflow step and verify before continuing.");
    expect(draft.skill.steps[3].required).toBe(false);
    expect(draft.skill.verificationChecklist).toEqual([
      { id: "v-1", title: "Values", description: "Values", kind: "read_back", required: true },
      { id: "v-2", title: "Verification 2", description: "Verification 2", kind: "assert_text", required: false, config: { text: "ok" } },
    ]);
    expect(draft.skill).toMatchObject({ kind: "app_profile", target: { domain: "example.test" } });
    expect(draft.proposedScope).toBe("global");
    expect(draft.warnings[0]).toBe("Unknown tools from model: made.up");
    expect(draft.dryRun.unknownTools).toEqual(["made.up"]);
  });

  it("adjusts a taken name once, and a second draft of that name gets the same adjusted name", async () => {
    await createBuilderSkill({ name: "weekly-report", description: "old", userId: USER, workspaceId: WS });
    const { drafts } = await run(answering({ skills: [{ name: "Weekly report" }, { name: "Weekly Report" }, { name: "Monthly" }] }));
    expect(drafts.map((d) => d.skill.name)).toEqual(["Weekly report (Weekly sales Sheet PDF)", "Weekly Report (Weekly sales Sheet PDF)", "Monthly"]);
    expect(drafts[0].warnings).toContain('Duplicate skill name adjusted from "Weekly report" to "Weekly report (Weekly sales Sheet PDF)".');
    expect(drafts[2].warnings.some((w) => w.startsWith("Duplicate"))).toBe(false);
  });

  it("counts pending shared skills as taken names", async () => {
    await getCoworkerBackend().put(SHARED_SKILL_CACHE, { id: "shared-1", name: "invoice-run", status: "pending_review", workspaceId: WS, manifestJson: {}, createdAt: "x", updatedAt: "x" });
    const { drafts } = await run(answering({ skills: [{ name: "Invoice run" }] }));
    expect(drafts[0].skill.name).toBe("Invoice run (Weekly sales Sheet PDF)");
  });

  it.each([
    ["a failed request", failing, ["AI skill draft unavailable: OpenRouter error 500: boom"]],
    ["an answer without JSON", answering("no braces here"), [NO_SKILL_DRAFTS_WARNING]],
    ["skills that are not objects", answering({ skills: ["a", 3] }), [NO_SKILL_DRAFTS_WARNING]],
  ])("%s gives no drafts and one warning", async (_name, complete, expected) => {
    expect(await run(complete)).toEqual({ drafts: [], warnings: expected });
  });
});

describe("deriveSkillRisk", () => {
  it.each([
    [undefined, [], "read_only"],
    ["high", ["file.write", "email.compose"], "external_send"],
    [undefined, ["file.delete"], "destructive"],
    ["external_read", ["file.delete"], "external_read"],
    [undefined, ["connection.call"], "external_write"],
    [undefined, ["browser.click"], "external_write"],
    [undefined, ["sheet.chart"], "local_write"],
    [undefined, ["cli.run"], "process_exec"],
    [undefined, ["browser.read_page"], "external_read"],
    [undefined, ["skill.run"], "read_only"],
    [undefined, ["process.kill", "skill.run"], "destructive"],
  ])("stated %s with %j gives %s", (stated, tools, risk) => {
    expect(deriveSkillRisk(stated, tools)).toBe(risk);
  });
});

describe("names", () => {
  it.each([
    ["  Weekly Report! ", "weekly-report"],
    ["Ünnepi riport", "nnepi-riport"],
    ["???", "skill"],
  ])("skillNameKey(%j) is %j", (name, key) => expect(skillNameKey(name)).toBe(key));

  it.each([
    ["Weekly sales: Sheet -> PDF export now", "Weekly sales Sheet PDF"],
    ["--", "automation"],
  ])("shortAutomationName(%j) is %j", (name, short) => expect(shortAutomationName(name)).toBe(short));
});
