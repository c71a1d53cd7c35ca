// What the skills page shows for a set of library items, and the hand-over to the chat.
import { beforeEach, describe, expect, it } from "vitest";
import type { SkillLibraryItem } from "../../src/skills/library";
import { INITIAL_FILTERS, sourceLabel, viewCounts, visibleSkills, type SkillFilters } from "../../src/skills/page/filters";
import { handOverDryRun, handOverToChat, takePendingChatSkill } from "../../src/skills/page/handover";

const item = (name: string, source: string, over: Partial<SkillLibraryItem> = {}): SkillLibraryItem => ({
  id: source === "built_in" ? `bundled:${name}` : `skill-${name}`,
  name,
  version: "1.0.0",
  description: `${name} description`,
  source,
  kind: "workflow",
  categories: [],
  triggerPhrases: [],
  whenToUse: [],
  whenNotToUse: [],
  requiredConnections: [],
  requiredMcpServers: [],
  allowedTools: [],
  riskLevel: "read_only",
  instructionBody: "",
  steps: [],
  verificationChecklist: [],
  examples: [],
  assets: [],
  enabled: true,
  createdAt: "t",
  updatedAt: "t",
  ...over,
});

const LIBRARY = [
  item("docs-helper", "built_in", { categories: ["productivity"] }),
  item("git-tool", "built_in", { categories: ["development"], requiredConnections: ["github"], riskLevel: "process_exec" }),
  item("mine", "user", { triggerPhrases: ["monthly close"] }),
  item("team", "workspace"),
  item("learned", "self_learned"),
  item("pack", "imported"),
  item("proposal", "suggested"),
];

const names = (f: Partial<SkillFilters>) => visibleSkills(LIBRARY, { ...INITIAL_FILTERS, ...f }).map((i) => i.name);

describe("the page's filters", () => {
  it("counts the views over the whole library", () => {
    expect(viewCounts(LIBRARY)).toEqual({ built_in: 2, learned: 4, suggested: 1 });
  });

  it.each([
    [{}, ["docs-helper", "git-tool"]],
    [{ category: "Documents" }, ["docs-helper"]],
    [{ category: "Marketing" }, []],
    [{ category: "Development" }, ["git-tool"]],
    [{ connection: "requires" }, ["git-tool"]],
    [{ connection: "none" }, ["docs-helper"]],
    [{ risk: "process_exec" }, ["git-tool"]],
    [{ view: "learned" }, ["mine", "team", "learned", "pack"]],
    [{ view: "learned", source: "user_workspace" }, ["mine", "team"]],
    [{ view: "learned", source: "imported_suggested" }, ["pack"]],
    [{ view: "learned", search: "  MONTHLY " }, ["mine"]],
    [{ view: "suggested", source: "imported_suggested" }, ["proposal"]],
  ] as [Partial<SkillFilters>, string[]][])("%j shows %j", (filters, expected) => expect(names(filters)).toEqual(expected));

  it.each([
    ["built_in", "Built-in"],
    ["user", "Created by you"],
    ["self_learned", "Self_learned"],
  ])("labels the source %s as %s", (source, label) => expect(sourceLabel(source)).toBe(label));
});

describe("the hand-over to the chat", () => {
  beforeEach(() => localStorage.clear());

  it("gives the chat the skill once", () => {
    handOverToChat(item("mine", "user"));
    expect(localStorage.getItem("pending_chat_skill_mention")).toBe("@mine");
    expect(takePendingChatSkill()).toEqual({ skillId: "skill-mine", label: "mine" });
    expect(takePendingChatSkill()).toBeNull();
  });

  it("starts a dry run with a draft and the stored record", () => {
    handOverDryRun(item("mine", "user", { verificationChecklist: [{ id: "v", title: "Read back", kind: "read_back", required: true }] }));
    expect(JSON.parse(localStorage.getItem("pending_skill_dry_run")!)).toMatchObject({ skillId: "skill-mine", name: "mine", verificationChecklist: ["Read back"] });
    expect(takePendingChatSkill()!.draft).toMatch(/^Test this skill without executing external actions/);
  });
});
