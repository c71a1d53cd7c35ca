// @vitest-environment node
import { describe, expect, it } from "vitest";

import { blockerRunStatus } from "../../src/agent/loop/operator-loop";
import { TOOL_REGISTRY } from "../../src/agent/core/registry";
import { formatSkillRouteBlock, missingSkillRequirements, routeSkills, scoreSkillForTask, type SkillRoutingContext } from "../../src/skills/routing";
import { listBuiltinRuntimeSkills, type RuntimeSkill } from "../../src/skills/runtime";

const skill = (name: string, fields: Partial<RuntimeSkill> = {}): RuntimeSkill => ({
  id: `bundled:${name}`,
  name,
  version: "1",
  description: `About ${name}`,
  trigger: [],
  categories: [],
  allowedTools: [],
  requiredConnections: [],
  requiredMcpServers: [],
  risk: "read_only",
  verificationChecklist: [],
  whenToUse: [],
  whenNotToUse: [],
  enabledByDefault: true,
  source: "bundled",
  tags: [],
  supportsAutomation: false,
  supportsManualRun: true,
  kind: "workflow",
  ...fields,
});

const ctx = (task: string, fields: Partial<SkillRoutingContext> = {}): SkillRoutingContext => ({
  task,
  userMessage: task,
  availableConnections: [],
  availableTools: TOOL_REGISTRY.map((t) => t.name),
  enabledSkillIds: [],
  currentSurface: "unknown",
  preflightIntent: "general",
  ...fields,
});

describe("scoring", () => {
  it("puts an @mentioned skill at 100 points or more and caps its confidence", () => {
    const route = routeSkills(listBuiltinRuntimeSkills(), ctx("Fill this in with @google-sheets please", { availableConnections: ["google-workspace"] }));
    const found = route.selectedSkills.find((c) => c.name === "google-sheets")!;
    expect(found.score).toBeGreaterThanOrEqual(100);
    expect(found.reason.split(", ")[0]).toBe("explicit @skill mention");
    expect(found.confidence).toBe(1);
    expect(route.primarySkill?.name).toBe("google-sheets");
  });

  it.each([
    ["trigger words, each listed item counted", skill("alpha", { trigger: ["ledger", "ledger", "ab"] }), "the ledger", 10 + 1.2, ['trigger "ledger"', 'trigger "ledger"']],
    ["the skill name", skill("zeta-tool"), "use zeta-tool now", 12 + 2 * 1.2, ["skill name match"]],
    ["a when-to-use phrase", skill("q", { whenToUse: ["monthly close"] }), "the monthly close", 4 + 2 * 1.2, []],
    ["a when-not-to-use phrase", skill("q", { whenNotToUse: ["monthly close"] }), "the monthly close", -10, ["negative when-not-to-use match"]],
    ["a synonym in a trigger word", skill("q", { trigger: ["accounting"] }), "számla", 8 + 1.2, ["language/domain synonym match"]],
    ["folded accents", skill("q", { trigger: ["szamla"] }), "Számla", 5 + 1.2, ['trigger "szamla"']],
    [
      "words that say nothing about a task, neither as triggers nor as shared words",
      skill("q", { trigger: ["the", "open", "and", "egy", "és", "add", "ledger"] }),
      "Open the ledger and add egy sor és http://x.example/a.html",
      5 + 1.2,
      ['trigger "ledger"'],
    ],
    ["a workspace skill", skill("q", { source: "workspace" }), "nothing here", 10, []],
    ["an external-send risk", skill("q", { source: "user", risk: "external_send" }), "nothing", 10 - 0.2, []],
    ["a google sheet for google-workspace", skill("google-workspace"), "google sheet", -10 + 2 * 1.2 + 8, ["language/domain synonym match"]],
    ["folder-watch-processor without watch wording", skill("folder-watch-processor", { source: "user" }), "sort files", -20, []],
    [
      "an app profile target",
      skill("q", { kind: "app_profile", target: { appName: "Billingo", domain: "billingo.hu" } }),
      "open billingo.hu",
      18 + 1.2,
      ["app/site profile target match"],
    ],
  ])("scores %s", (_name, s, task, score, reasons) => {
    const result = scoreSkillForTask(s, ctx(task));
    expect(result.score).toBeCloseTo(score, 6);
    expect(result.reasons).toEqual(reasons);
  });

  it("keeps 72% of the score of a skill whose connection is missing and asks the user", () => {
    const s = skill("sheet-sync", { trigger: ["ledger"], requiredConnections: ["notion"], allowedTools: ["no.such_tool"] });
    const missing = routeSkills([s], ctx("update the ledger"));
    const present = routeSkills([s], ctx("update the ledger", { availableConnections: ["notion"] }));
    expect(missing.selectedSkills[0]!.score).toBeCloseTo(present.selectedSkills[0]!.score * 0.72, 6);
    expect(missing.shouldAskUser).toBe(true);
    expect(present.shouldAskUser).toBe(false);
    expect(missing.missingRequirements).toEqual([
      { kind: "tool", id: "no.such_tool", reason: "sheet-sync requires unavailable tool no.such_tool." },
      { kind: "connection", id: "notion", reason: "sheet-sync requires notion." },
    ]);
  });

  it("lowers a skill that failed in a recent run", () => {
    const s = skill("q", { trigger: ["ledger"] });
    expect(scoreSkillForTask(s, ctx("ledger", { recentTaskHistory: [{ outcome: "failed", failedSkillIds: [s.id] }] })).score).toBeCloseTo(5 + 1.2 - 6, 6);
  });
});

describe("routing", () => {
  it("keeps the enabled skills: the default set, or only those the workspace lists", () => {
    const skills = [skill("one", { trigger: ["ledger"] }), skill("two", { trigger: ["ledger"], enabledByDefault: false }), skill("three", { trigger: ["ledger"], status: "blocked" })];
    expect(routeSkills(skills, ctx("ledger")).selectedSkills.map((c) => c.name)).toEqual(["one"]);
    expect(routeSkills(skills, ctx("ledger", { enabledSkillIds: ["two", "bundled:three"] })).selectedSkills.map((c) => c.name)).toEqual(["two", "three"]);
  });

  it("keeps five positive candidates, best first, ties in the skills' order", () => {
    const skills = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot"].map((n, i) => skill(n, { trigger: i === 5 ? ["ledger", "books"] : ["ledger"] })).concat(skill("none"));
    expect(routeSkills(skills, ctx("ledger books")).selectedSkills.map((c) => c.name)).toEqual(["foxtrot", "alpha", "bravo", "charlie", "delta"]);
    expect(routeSkills([skill("none")], ctx("ledger"))).toMatchObject({ selectedSkills: [], selectedChain: [], confidence: 0, reason: "No confident skill match." });
  });

  it.each([
    ["a writing main skill gets task-verification from all skills", "local_write", ["main", "task-verification"]],
    ["a read-only one does not", "read_only", ["main"]],
  ] as const)("%s", (_name, risk, chain) => {
    const skills = [skill("main", { trigger: ["ledger"], risk }), skill("task-verification")];
    const route = routeSkills(skills, ctx("ledger"));
    expect(route.selectedChain.map((c) => c.name)).toEqual(chain);
    if (chain.length === 2) expect(route.selectedChain[1]).toMatchObject({ score: 0, confidence: 1, reason: "verification required for active workflow", missingRequirements: [] });
  });

  it("puts a selected app profile before the main skill", () => {
    const skills = [skill("main", { trigger: ["ledger"] }), skill("site", { kind: "app_profile", target: { domain: "books.example" } })];
    expect(routeSkills(skills, ctx("ledger on books.example")).selectedChain.map((c) => c.name)).toEqual(["site", "main"]);
  });
});

describe("routes of the built-in skills", () => {
  const builtin = (task: string) =>
    routeSkills(listBuiltinRuntimeSkills(), ctx(task, { availableConnections: ["google-workspace", "github"] }));

  it.each([
    ["Create a Google Sheet with the monthly sales and fill in the totals", "google-sheets"],
    ["Fill in the sign-up form on the website with my details", "browser-automation"],
    ["Write a blog article about our new product for SEO", "content-production"],
    ["Review the pull request in our github repo", "github-maintainer"],
    ["Sort the files in my Downloads folder into subfolders", "file-organizer"],
    ["Készíts egy számlát a Kovács Kft részére", "artifact-invoice"],
    ["Analyse this CSV with python and draw a chart of the trend", "data-analysis-and-code"],
    ["Search the web for the latest news about electric cars", "web-research-standard"],
    ["Draft an email to the team about the meeting", "email-ops"],
    ["Read the PDF document and summarise it", "document-reader"],
    ["Keress rá az interneten a legfrissebb hírekre", "web-research-standard"],
  ])("%s goes to %s", (task, primary) => {
    expect(builtin(task).primarySkill?.name).toBe(primary);
  });

  it("a shop task loads no unrelated skill", () => {
    const route = builtin("Open http://127.0.0.1:8080/shop.html and add the Marlow Desk Lamp to the cart");
    expect(route.selectedSkills.map((c) => `${c.name} (${c.reason})`)).toEqual([]);
  });

  it("browser-automation misses no tool of the registry", () => {
    const skill = listBuiltinRuntimeSkills().find((s) => s.name === "browser-automation")!;
    expect(missingSkillRequirements(skill, { availableTools: TOOL_REGISTRY.map((t) => t.name), availableConnections: [] })).toEqual([]);
  });
});

describe("the block", () => {
  it("shows a score of 9 as 50%, with missing requirements", () => {
    // "a-b" and "x-y" hold no word of three letters: only the trigger (+5) and the when-to-use phrase (+4) count.
    const nine = skill("nine", { trigger: ["a-b"], whenToUse: ["x-y"], description: "Does nine things", allowedTools: ["gone.tool"] });
    const route = routeSkills([nine], ctx("do a-b x-y"));
    expect(route.selectedSkills[0]).toMatchObject({ score: 9, confidence: 0.5 });
    expect(formatSkillRouteBlock(route).split("\n")).toEqual([
      "## Relevant skills",
      "Runtime rule: if the primary skill confidence is at least 60%, skill.run must happen before improvising. Explicit @skill mentions must be loaded unless disabled/blocked.",
      "Primary: nine (50%)",
      "Skill chain: nine",
      'Reason: nine: trigger "a-b"',
      "- nine (50%): Does nine things. Missing: tool:gone.tool.",
    ]);
  });

  it("shows the chain with task-verification and nothing without a selected skill", () => {
    const route = routeSkills([skill("writer", { trigger: ["ledger"], risk: "local_write" }), skill("task-verification", { enabledByDefault: false })], ctx("ledger"));
    expect(formatSkillRouteBlock(route)).toContain("\nSkill chain: writer -> task-verification\n");
    expect(formatSkillRouteBlock(routeSkills([], ctx("x")))).toBe("");
  });
});

describe("blocker run status", () => {
  it.each([
    ["login", "needs_login"],
    ["input", "needs_input"],
    ["captcha", "blocked"],
    ["permission", "blocked"],
  ])("%s gives %s", (kind, want) => {
    expect(blockerRunStatus(kind)).toBe(want);
  });
});
