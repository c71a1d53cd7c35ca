// @vitest-environment node
import { describe, expect, it } from "vitest";
import { loadSkill, mergeSkillsByPrecedence, parseSkillMarkdown, type LoadedSkill } from "../../src/skills/parser";

const skill = (front: string, body = "Body text.") => `---\n${front}\n---\n\n${body}\n`;
const base = "name: demo\ndescription: A demo skill";

describe("parse errors", () => {
  it.each([
    { name: "a byte-order mark before the dashes", text: `\uFEFF${skill(base)}`, error: "missing_frontmatter" },
    { name: "a blank line before the dashes", text: `\n${skill(base)}`, error: "missing_frontmatter" },
    { name: "a space before the dashes", text: ` ${skill(base)}`, error: "missing_frontmatter" },
    { name: "no closing line", text: `---\n${base}\n`, error: "missing_frontmatter" },
    { name: "a closing line right after the opening", text: "---\n---\nbody", error: "missing_frontmatter" },
    { name: "one empty line between them", text: "---\n\n---\nbody", error: "missing_name" },
    { name: "no description", text: skill("name: demo"), error: "missing_description" },
    { name: "an empty quoted risk", text: skill(`${base}\nrisk: ""`), error: "invalid_risk:" },
    { name: "an unknown risk", text: skill(`${base}\nrisk: dangerous`), error: "invalid_risk:dangerous" },
    { name: "a pointer tool", text: skill(`${base}\nallowed_tools: [file.read, browser.screenshot, mouse.click]`), error: "forbidden_tool:browser.screenshot" },
    { name: "a visual click tool", text: skill(`${base}\nallowed_tools:\n  - desktop:visual-click`), error: "forbidden_tool:desktop:visual-click" },
    { name: "an archived status", text: skill(`${base}\nstatus: archived`), error: "invalid_status:archived" },
  ])("$name gives $error", ({ text, error }) => {
    const parsed = parseSkillMarkdown(text);
    expect(parsed.error).toBe(error);
    if (error === "missing_frontmatter") expect(parsed.body).toBe(text);
  });

  it("keeps the untrimmed body on a later error and loads a failed text as a disabled placeholder", () => {
    const loaded = loadSkill("---\nname: x\n---\n\n  body  \n", "user");
    expect(loaded).toMatchObject({ enabled: false, error: "missing_description", source: "user", body: "body  \n" });
    expect(loaded.manifest).toMatchObject({ name: "invalid", description: "", allowed_tools: [], risk: "read_only" });
  });
});

describe("front matter rules", () => {
  const manifestOf = (front: string) => {
    const parsed = parseSkillMarkdown(skill(`${base}\n${front}`));
    if (parsed.error) throw new Error(parsed.error);
    return parsed.manifest;
  };
  it.each([
    { front: "risk:", field: "risk", value: "read_only" },
    { front: "risk: local_write # careful", field: "risk", value: "local_write" },
    { front: "version: item#3", field: "version", value: "item#3" },
    { front: "version: a #1 pick", field: "version", value: "a" },
    { front: 'version: "quoted # still a comment"', field: "version", value: '"quoted' },
    { front: "version: 1", field: "version", value: "true" },
    { front: "allowed_tools: file.read, file.write", field: "allowed_tools", value: ["file.read", "file.write"] },
    { front: "allowed_tools: [screen.verify, keyboard.combo, 'a, b', \"c\"]", field: "allowed_tools", value: ["screen.verify", "keyboard.combo", "a, b", "c"] },
    { front: "tags:\n- one\n- two", field: "tags", value: [] },
    { front: "tags:\n - one\n\n\t- two", field: "tags", value: ["one", "two"] },
    { front: "tags:\n  - one\n  key: value\n  - lost", field: "tags", value: ["one"] },
    { front: 'trigger_phrases: ["send mail", "levél"]', field: "trigger", value: "send mail levél" },
    { front: 'trigger: exact\ntrigger_phrases: ["other"]', field: "trigger", value: "exact" },
    { front: "category: docs", field: "categories", value: ["docs"] },
    { front: "category: docs", field: "category", value: "docs" },
    { front: "required_connections: [github]", field: "requires_connections", value: ["github"] },
    { front: "origin:\n  repo: x\n  path: skills/a", field: "origin_repo", value: "x" },
    { front: "origin_repo: own\norigin:\n  repo: x", field: "origin_repo", value: "own" },
    { front: "metadata:\n  kind: app_profile\n  - item\n  target: web", field: "metadata", value: { target: "web" } },
    { front: "supports_automation: \"yes\"", field: "supports_automation", value: true },
    { front: "supports_automation: maybe", field: "supports_automation", value: false },
    { front: "supports_automation: [x]", field: "supports_automation", value: undefined },
    { front: "license: \"\"", field: "license", value: undefined },
    { front: "description: later wins", field: "description", value: "later wins" },
  ])("$front → $field", ({ front, field, value }) => {
    expect((manifestOf(front) as unknown as Record<string, unknown>)[field]).toEqual(value);
  });

  it("reads name: yes as the name true", () => {
    const parsed = parseSkillMarkdown(skill("name: yes\ndescription: d"));
    expect(parsed.manifest?.name).toBe("true");
  });

  it.each([
    { status: "deprecated", enabled: true },
    { status: "pending_review", enabled: true },
    { status: "disabled", enabled: false },
    { status: "blocked", enabled: false },
  ])("status $status loads with enabled $enabled", ({ status, enabled }) => {
    const loaded = loadSkill(skill(`${base}\nstatus: ${status}`), "bundled");
    expect(loaded.error).toBeUndefined();
    expect(loaded.enabled).toBe(enabled);
  });

  it("reads a Windows-line-break text exactly like its plain twin", () => {
    const plain = skill(`${base}\nallowed_tools:\n  - file.read\nrisk: local_write`, "# Title\n\nText");
    const windows = plain.replace(/\n/g, "\r\n");
    expect(parseSkillMarkdown(windows)).toEqual(parseSkillMarkdown(plain));
    expect(parseSkillMarkdown(windows).manifest?.risk).toBe("local_write");
  });

  it("starts the body with what follows the closing dashes", () => {
    expect(parseSkillMarkdown(`---\n${base}\n---   # Title\ntext`).body).toBe("# Title\ntext");
  });
});

describe("mergeSkillsByPrecedence", () => {
  const named = (name: string, source: string, note = ""): LoadedSkill => ({
    ...loadSkill(skill(`name: ${name}\ndescription: ${source}${note}`), source),
  });
  it("keeps the highest-ranked skill of each name at the place where the name first appeared", () => {
    const merged = mergeSkillsByPrecedence(
      [named("alpha", "bundled"), named("email-ops", "bundled"), named("zeta", "bundled")],
      [named("email-ops", "user")],
      [named("email-ops", "workspace"), named("beta", "project")],
    );
    expect(merged.map((s) => `${s.manifest.name}:${s.source}`)).toEqual(["alpha:bundled", "email-ops:workspace", "zeta:bundled", "beta:project"]);
  });

  it("lets the later of one rank win and ranks unknown sources below bundled", () => {
    const merged = mergeSkillsByPrecedence([named("a", "user", " first"), named("a", "user", " second"), named("b", "bundled"), named("b", "imported")]);
    expect(merged.map((s) => s.manifest.description)).toEqual(["bundled", "user second"]);
  });
});
