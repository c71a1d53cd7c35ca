/** The merged skill set of a run, the records routing scores, and the runner behind `skill.run`. */
import type { ToolResult } from "../agent/core/types";
import { loadBuilderSkill, listBuilderSkills } from "./builder";
import { BUILTIN_SKILL_TEXTS } from "./builtin";
import { loadSkill, mergeSkillsByPrecedence, type LoadedSkill, type RiskClass, type SkillStatus } from "./parser";
import { listApprovedSharedSkills } from "./shared";

export type RuntimeSource = "bundled" | "user" | "workspace";

export interface RuntimeSkill {
  id: string;
  name: string;
  version: string;
  description: string;
  trigger: string[];
  categories: string[];
  allowedTools: string[];
  requiredConnections: string[];
  requiredMcpServers: string[];
  risk: RiskClass;
  verificationChecklist: string[];
  whenToUse: string[];
  whenNotToUse: string[];
  enabledByDefault: boolean;
  source: RuntimeSource;
  status?: SkillStatus;
  originRepo?: string;
  originPath?: string;
  tags: string[];
  supportsAutomation: boolean;
  supportsManualRun: boolean;
  kind: "app_profile" | "workflow";
  target?: unknown;
  learning?: unknown;
}

export interface SkillChecklistItem {
  id: string;
  title: string;
  required: boolean;
}

export interface SkillRuntimeContext {
  skillId: string;
  name: string;
  version: string;
  body: string;
  allowedTools: string[];
  requiredConnections: string[];
  requiredMcpServers: string[];
  risk: RiskClass;
  verificationChecklist: SkillChecklistItem[];
  references: unknown[];
  templates: unknown[];
  missingRequirements: { kind: string; id: string }[];
}

export interface SkillSummary {
  name: string;
  description: string;
  source: string;
  enabled: boolean;
}

/**
 * Where the user's builder skills and the approved shared skills come from, already compiled and loaded:
 * builder skills in creation order, shared skills most recently updated first.
 */
export interface ExtraSkillSources {
  builderSkills(userId: string, workspaceId?: string): Promise<LoadedSkill[]>;
  sharedSkills(userId: string, workspaceId?: string): Promise<LoadedSkill[]>;
}

const STORED_SKILLS: ExtraSkillSources = {
  builderSkills: async (userId, workspaceId) => (await listBuilderSkills({ userId, workspaceId })).map(loadBuilderSkill),
  sharedSkills: async (userId, workspaceId) => {
    try {
      const shared = await listApprovedSharedSkills({ userId, workspaceId });
      return shared
        .filter((s) => s.manifestJson.enabled !== false && s.status !== "blocked" && s.status !== "deprecated")
        .map((s) => loadBuilderSkill({ ...s.manifestJson, source: "workspace" }));
    } catch {
      return [];
    }
  },
};
let extraSources: ExtraSkillSources = STORED_SKILLS;

export function setExtraSkillSources(sources: ExtraSkillSources | null): void {
  extraSources = sources ?? STORED_SKILLS;
}

let builtinCache: LoadedSkill[] | undefined;

export function loadBuiltinSkills(): LoadedSkill[] {
  builtinCache ??= mergeSkillsByPrecedence(BUILTIN_SKILL_TEXTS.map((text) => loadSkill(text, "bundled"))).filter((s) => s.enabled);
  return builtinCache;
}

export async function loadAvailableSkills(userId?: string | null, workspaceId?: string): Promise<LoadedSkill[]> {
  const builtins = BUILTIN_SKILL_TEXTS.map((text) => loadSkill(text, "bundled"));
  let builder: LoadedSkill[] = [];
  let shared: LoadedSkill[] = [];
  if (userId) {
    try {
      builder = (await extraSources.builderSkills(userId, workspaceId)).filter((s) => s.error === undefined);
      shared = (await extraSources.sharedSkills(userId, workspaceId)).filter((s) => s.error === undefined);
    } catch {
      builder = [];
      shared = [];
    }
  }
  return mergeSkillsByPrecedence(builtins, builder, shared).filter((s) => s.enabled);
}

function runtimeSource(source: string): RuntimeSource {
  if (source === "project" || source === "workspace") return "workspace";
  return source === "user" ? "user" : "bundled";
}

const CATEGORY_RULES: readonly [string, readonly string[]][] = [
  ["development", ["git", "github", "code", "vscode", "test", "build", "repo", "pull request"]],
  ["marketing", ["market", "campaign", "analytics", "report", "content"]],
  ["data", ["sheet", "csv", "excel", "data", "table", "invoice", "accounting"]],
  ["productivity", ["doc", "notion", "drive", "workspace", "gmail", "calendar", "office"]],
  ["browser", ["browser", "web", "website", "form"]],
  ["files", ["file", "folder", "organize"]],
];

export function inferSkillCategories(name: string, trigger: string, description: string): string[] {
  const text = `${name} ${trigger} ${description}`.toLowerCase();
  const found = CATEGORY_RULES.filter(([, words]) => words.some((w) => text.includes(w))).map(([c]) => c);
  return found.length > 0 ? found : ["general"];
}

function defaultRuntimeChecklist(risk: RiskClass): string[] {
  const first = "Confirm the exact target surface the user requested was changed.";
  return risk === "read_only"
    ? [first, "Confirm the read returned the expected content."]
    : [first, "Read the result back with an appropriate tool before completing.", "If a login/manual blocker occurred, hand off to the user instead of claiming success."];
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function toRuntimeSkill(skill: LoadedSkill): RuntimeSkill {
  const m = skill.manifest;
  const source = runtimeSource(skill.source);
  const meta = (m.metadata ?? {}) as Record<string, unknown>;
  const out: RuntimeSkill = {
    id: `${source}:${m.name}`,
    name: m.name,
    version: m.version ?? "1.0.0",
    description: m.description,
    // "uzleti riport üzleti riport" names riport once.
    trigger: [...new Set((m.trigger ?? "").split(/[\s,]+/).filter((w) => w !== ""))],
    categories: m.categories.length > 0 ? m.categories : inferSkillCategories(m.name, m.trigger ?? "", m.description),
    allowedTools: m.allowed_tools,
    requiredConnections: m.requires_connections,
    requiredMcpServers: m.required_mcp_servers,
    risk: m.risk,
    verificationChecklist: m.verification_checklist.length > 0 ? m.verification_checklist : defaultRuntimeChecklist(m.risk),
    whenToUse: m.when_to_use,
    whenNotToUse: m.when_not_to_use,
    enabledByDefault: m.enabled_by_default ?? true,
    source,
    ...(m.status !== undefined ? { status: m.status } : {}),
    ...(m.origin_repo !== undefined ? { originRepo: m.origin_repo } : {}),
    ...(m.origin_path !== undefined ? { originPath: m.origin_path } : {}),
    tags: m.tags,
    supportsAutomation: m.supports_automation ?? true,
    supportsManualRun: m.supports_manual_run ?? true,
    kind: meta.kind === "app_profile" ? "app_profile" : "workflow",
    ...(isObject(meta.target) ? { target: meta.target } : {}),
    ...(isObject(meta.learning) ? { learning: meta.learning } : {}),
  };
  return out;
}

export function listBuiltinRuntimeSkills(): RuntimeSkill[] {
  return loadBuiltinSkills().map(toRuntimeSkill);
}

export async function listAvailableRuntimeSkills(userId: string, workspaceId?: string): Promise<RuntimeSkill[]> {
  return (await loadAvailableSkills(userId, workspaceId)).map(toRuntimeSkill);
}

export function listBuiltinSkillSummaries(): SkillSummary[] {
  return loadBuiltinSkills().map((s) => ({ name: s.manifest.name, description: s.manifest.description, source: s.source, enabled: s.enabled }));
}

export function buildSkillRuntimeContext(skill: LoadedSkill, missingRequirements: { kind: string; id: string }[] = []): SkillRuntimeContext {
  const m = skill.manifest;
  const titles =
    m.verification_checklist.length > 0
      ? m.verification_checklist
      : [
          m.risk === "read_only"
            ? "Read the requested source and cite or summarize the observed result."
            : "Read back the created or modified result with the matching structured tool.",
          "Do not call task.complete until the evidence proves the requested outcome.",
        ];
  return {
    skillId: `${skill.source === "project" ? "workspace" : skill.source}:${m.name}`,
    name: m.name,
    version: m.version ?? "1.0.0",
    body: skill.body,
    allowedTools: m.allowed_tools,
    requiredConnections: m.requires_connections,
    requiredMcpServers: m.required_mcp_servers,
    risk: m.risk,
    verificationChecklist: titles.map((title, i) => ({ id: `${m.name}:v${i}`, title, required: true })),
    references: [],
    templates: [],
    missingRequirements,
  };
}

export function activeSkillText(context: SkillRuntimeContext, description: string): string {
  const orNone = (items: string[], none: string) => (items.length > 0 ? items.join(", ") : none);
  return [
    "## Active Skill",
    `Name: ${context.name}`,
    `Version: ${context.version}`,
    `Purpose: ${description}`,
    `Allowed tools: ${orNone(context.allowedTools, "none declared")}`,
    `Required connections: ${orNone(context.requiredConnections, "none")}`,
    `Required MCP servers: ${orNone(context.requiredMcpServers, "none")}`,
    `Risk: ${context.risk}`,
    "",
    "Workflow:",
    context.body,
    "",
    "Verification checklist:",
    ...context.verificationChecklist.map((item) => `- ${item.title}`),
    "",
    "Fallback rules:",
    "- If a required connection/tool is missing, report a blocker or ask the user before changing target surface.",
    "- Never use mouse, cursor, screenshot, OCR-click, coordinates, or pixel fallback.",
  ].join("\n");
}

export interface SkillRunner {
  run(name: string, input?: unknown): Promise<ToolResult>;
}

export function createSkillRunner(options: { userId?: string | null; workspaceId?: string } = {}): SkillRunner {
  return {
    async run(name: string): Promise<ToolResult> {
      const skills = options.userId ? await loadAvailableSkills(options.userId, options.workspaceId) : loadBuiltinSkills();
      const skill = skills.find((s) => s.manifest.name === name);
      if (!skill) return { success: false, output: "", error: `unknown_skill:${name}` };
      const runtimeContext = buildSkillRuntimeContext(skill);
      return {
        success: true,
        output: activeSkillText(runtimeContext, skill.manifest.description),
        details: {
          skill: name,
          allowed_tools: skill.manifest.allowed_tools,
          requires_connections: skill.manifest.requires_connections,
          runtimeContext,
        },
      };
    },
  };
}
