import { describe, expect, it } from "vitest";
import { OPERATOR_SYSTEM_PROMPT, ACTION_SHAPE_LINES, GOOGLE_WORKSPACE_TOOLS_TEXT } from "./operator-prompt";
import {
  ALLOWED_ACTIONS,
  autonomyModeBlock,
  extractNarration,
  findNamedAction,
  isRetiredDesktopAction,
  isSubstantialNarration,
  parseActionRequest,
  retiredActionRejection,
} from "./protocol";
import { categoryOfAction, TOOL_REGISTRY, toolCatalogText } from "./registry";
import { ASSISTANT_IDENTITY } from "../chat-prompts";

describe("parseActionRequest", () => {
  const cases: { name: string; text: string; expected: Record<string, unknown> | undefined }[] = [
    {
      name: "narration then object",
      text: 'Sure, let me read the file.\n{"action":"file.read","path":"/tmp/a.txt"}',
      expected: { action: "file.read", path: "/tmp/a.txt" },
    },
    {
      name: "fenced json block",
      text: 'Reading it now.\n```json\n{"action":"file.read","path":"x"}\n```',
      expected: { action: "file.read", path: "x" },
    },
    { name: "tool instead of action", text: '{"tool":"file.list","path":"~"}', expected: { tool: "file.list", action: "file.list", path: "~" } },
    {
      name: "extra keys stay",
      text: '{"action":"file.write","path":"a","content":"b","critical":true,"confirm_reason":"overwrites","zzz":1}',
      expected: { action: "file.write", path: "a", content: "b", critical: true, confirm_reason: "overwrites", zzz: 1 },
    },
    { name: "two objects", text: '{"action":"file.read","path":"a"}\n{"action":"file.read","path":"b"}', expected: undefined },
    { name: "brace in the narration", text: 'Looking at {the} file.\n{"action":"file.read","path":"a"}', expected: undefined },
    { name: "no braces", text: "I am done.", expected: undefined },
    { name: "closing brace before opening", text: '} then {', expected: undefined },
    { name: "broken json", text: '{"action":"file.read",}', expected: undefined },
    { name: "tab listing is allowed", text: '{"action":"browser.list_tabs"}', expected: { action: "browser.list_tabs" } },
    { name: "retired name", text: '{"action":"mouse.click","x":1,"y":2}', expected: undefined },
    { name: "empty name", text: '{"action":"","tool":"file.read"}', expected: undefined },
    { name: "name not a string", text: '{"action":7}', expected: undefined },
  ];
  it.each(cases)("$name", ({ text, expected }) => {
    expect(parseActionRequest(text)).toEqual(expected);
  });

  it("the raw name check finds a retired action inside malformed JSON", () => {
    const turn = 'Clicking.\n{"action": "mouse.click", "x": 10,,}';
    expect(parseActionRequest(turn)).toBeUndefined();
    const name = findNamedAction(turn);
    expect(name).toBe("mouse.click");
    expect(isRetiredDesktopAction(name!)).toBe(true);
    expect(retiredActionRejection(name!)).toBe(
      'Rejected "mouse.click": that retired desktop-control action is unavailable. Use structured tools such as CLI, files, browser DOM, connections, skills, visualization.render, or ask_user for a manual handoff.',
    );
  });
});

describe("isRetiredDesktopAction", () => {
  const rows: [string, boolean][] = [
    ["mouse.click", true],
    ["Mouse_Move", true],
    ["soc.visual", true],
    ["visual.find", true],
    ["cursor_move", true],
    ["desktop_click_point", true],
    ["app.mouse_double_click", true],
    ["desktop.click_target", true],
    ["screen.tapcoordinate", true],
    ["ground_bbox", true],
    ["vision.bbox", true],
    ["screen.grid_click", true],
    ["ocr click", true],
    ["ocrclick", true],
    ["browser.click", false],
    ["keyboard.press", false],
    ["mousetrap", false],
    ["visualization.render", false],
    ["screen.verify", false],
  ];
  it.each(rows)("%s → %s", (name, retired) => {
    expect(isRetiredDesktopAction(name)).toBe(retired);
  });

  it("no allowed action is retired", () => {
    expect([...ALLOWED_ACTIONS].filter(isRetiredDesktopAction)).toEqual([]);
  });
});

describe("extractNarration", () => {
  const long = "Word ".repeat(70).trim(); // 349 characters
  const rows: { name: string; text: string; expected: string }[] = [
    { name: "fillers stripped and capitalised", text: 'sure, let me open the report.\n{"action":"file.read","path":"r"}', expected: "Open the report." },
    { name: "three fillers at most", text: "ok ok ok ok fine then {}", expected: "Ok fine then" },
    { name: "filler must be a whole word", text: "nowhere to be found {}", expected: "Nowhere to be found" },
    { name: "okay with a colon", text: "Okay: checking the inbox now. {}", expected: "Checking the inbox now." },
    { name: "nested object is the final one", text: 'Writing it {"action":"file.write","args":{"a":{"b":1}}}', expected: "Writing it" },
    { name: "fences removed", text: 'Reading the sheet.\n```JSON\n{"action":"sheet.read"}\n```', expected: "Reading the sheet." },
    { name: "only JSON", text: '{"action":"file.read","path":"x"}', expected: "" },
    { name: "unbalanced keeps all", text: "a } b", expected: "A } b" },
    { name: "starts with a quote", text: '"action": "x" {}', expected: "" },
    { name: "accented first letter", text: "ó, ez az {}", expected: "Ó, ez az" },
    { name: "screenshot sentence dropped", text: "I will take a screenshot first. {}", expected: "" },
    {
      name: "only the sentence about pixels goes",
      text: "Found 2 invoices. No mouse needed here! Checking pixels? Creating folders next. {}",
      expected: "Found 2 invoices. Creating folders next.",
    },
    { name: "long text cut to 279 + ellipsis", text: long + " {}", expected: long.slice(0, 279) + "…" },
    { name: "empty", text: "", expected: "" },
  ];
  it.each(rows)("$name", ({ text, expected }) => {
    expect(extractNarration(text)).toBe(expected);
  });

  it("a step needs 12 characters and a blank", () => {
    expect([isSubstantialNarration("Checking it."), isSubstantialNarration("Short one"), isSubstantialNarration("Abcdefghijklmnop")]).toEqual([
      true,
      false,
      false,
    ]);
  });
});

describe("autonomyModeBlock", () => {
  it.each([
    ["manual", "## Autonomy mode: MANUAL"],
    ["full", "## Autonomy mode: FULL AUTONOMOUS"],
    ["semi", "## Autonomy mode: SEMI-AUTONOMOUS"],
    ["weird", "## Autonomy mode: SEMI-AUTONOMOUS"],
    [undefined, "## Autonomy mode: SEMI-AUTONOMOUS"],
  ])("%s", (mode, heading) => {
    expect(autonomyModeBlock(mode).split("\n")[0]).toBe(heading);
  });
  it("full mode ends with the critical line; semi asks for the flag", () => {
    expect(autonomyModeBlock("full").split("\n").at(-1)).toBe("`critical` flag is not needed in this mode.");
    expect(autonomyModeBlock("semi")).toContain('If it is, add `"critical": true` and a short `"confirm_reason"` to that action;');
  });
});

describe("registry and catalogue", () => {
  it("the registry and the allowed set hold the same 98 names", () => {
    const names = TOOL_REGISTRY.map((entry) => entry.name);
    expect(new Set(names).size).toBe(98);
    expect(ALLOWED_ACTIONS.size).toBe(98);
    expect([...names].sort()).toEqual([...ALLOWED_ACTIONS].sort());
  });

  it("catalogue lines by category in first-occurrence order", () => {
    const lines = toolCatalogText().split("\n");
    const counts = lines.map((line) => {
      const [category, names] = line.slice(2).split(": ");
      return [category, names.split(", ").length];
    });
    expect(counts).toEqual([
      ["runtime", 10],
      ["files", 12],
      ["documents", 8],
      ["data", 13],
      ["artifacts", 18],
      ["clipboard", 2],
      ["apps", 5],
      ["browser", 17],
      ["web", 6],
      ["connections", 2],
      ["skills", 1],
      ["workflows", 3],
      ["approvals", 1],
    ]);
    expect(lines[0]).toMatch(/^- runtime: cli\.run, .*visualization\.render, screen\.verify, task\.complete, ask_user$/);
    expect(lines[4]).toContain("artifact.design_lint, presentation.quality_lint, artifact.list");
    expect(lines[12]).toBe("- approvals: approval.request");
  });

  it.each([
    ["artifact.design_lint", "artifacts"],
    ["presentation.quality_lint", "artifacts"],
    ["screen.verify", "runtime"],
    ["browser.list_tabs", "browser"],
    ["browser.no_such_action", "runtime"],
    ["email.compose", "connections"],
  ])("category of %s is %s", (name, category) => {
    expect(categoryOfAction(name)).toBe(category);
  });
});

describe("operator prompt", () => {
  it("opens with the identity and holds its sections in order", () => {
    expect(OPERATOR_SYSTEM_PROMPT.startsWith(ASSISTANT_IDENTITY + "\n\nRight now you are in OPERATOR mode")).toBe(true);
    const headings = [
      "TALK LIKE A COWORKER",
      "ABSOLUTE RULES",
      "FINAL ANSWER STYLE",
      "CHAT VISUALIZATION",
      "FULL-SCOPE WORK",
      "ORIGINAL TARGET FILE",
      "WEB SEARCH",
      "BATCH EXECUTION",
      "CONFIDENCE AND SOURCES",
      "PERSISTENT TASK & CONTEXT",
      "RESILIENCE — DO NOT GIVE UP",
      "TOOL-SPECIFIC WORKFLOWS — USE SKILLS",
      "GOOGLE WORKSPACE CONNECTION TOOLS",
      "OUTPUT FORMAT",
      "ALLOWED ACTIONS",
      "COMPLETION CHECKLIST — verify ALL before task.complete:",
    ];
    const lines = OPERATOR_SYSTEM_PROMPT.split("\n");
    const positions = headings.map((heading) => lines.indexOf(heading));
    expect(positions.every((position) => position > 0)).toBe(true);
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
    expect(OPERATOR_SYSTEM_PROMPT).toContain(GOOGLE_WORKSPACE_TOOLS_TEXT);
    expect(lines.at(-1)).toBe("The runtime independently re-checks this. If it rejects your completion, keep going.");
  });

  it("each shape line is one allowed action object with action first", () => {
    expect(ACTION_SHAPE_LINES).toHaveLength(64);
    for (const line of ACTION_SHAPE_LINES) {
      const parsed = JSON.parse(line) as Record<string, unknown>;
      expect(Object.keys(parsed)[0]).toBe("action");
      expect(parseActionRequest(line)?.action).toBe(parsed.action);
      expect(OPERATOR_SYSTEM_PROMPT.split("\n")).toContain(line);
    }
  });
});
