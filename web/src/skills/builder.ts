/** Builder skills: structured skill records, compiled to SKILL.md text before the agent may use them. */
import { isRiskClass, TOOL_REGISTRY } from "../agent/core/registry";
import { getCoworkerBackend, newRecordId } from "../data/collections";
import { loadSkill, type LoadedSkill, type Scalar } from "./parser";

export const BUILDER_SKILLS = "builder_skills";

export type BuilderSkillSource = "workspace" | "user" | "imported" | "suggested" | "admin_authored" | "self_learned";
export type BuilderSkillKind = "workflow" | "app_profile";
export type BuilderVerificationKind = "read_back" | "assert_text" | "file_exists" | "connection_read" | "test_run" | "manual_review" | "custom";

export interface SkillTarget {
  domain?: string;
  appName?: string;
  urlPatterns?: string[];
  windowTitlePatterns?: string[];
}

export interface SkillLearning {
  originTaskRunIds: string[];
  autoLearned: boolean;
  confidence: number;
  promotedAt?: string;
  lastUsedAt: string;
  usageCount: number;
  successCount: number;
  failureCount: number;
}

export interface BuilderSkillStep {
  id: string;
  title: string;
  instruction: string;
  preferredTools: string[];
  required: boolean;
  verificationHint?: string;
}

export interface BuilderVerificationItem {
  id: string;
  title: string;
  description: string;
  kind: BuilderVerificationKind | (string & {});
  required: boolean;
  config?: Record<string, unknown>;
}

export interface BuilderSkill {
  id: string;
  userId: string;
  workspaceId: string;
  name: string;
  version: string;
  description: string;
  source: BuilderSkillSource | (string & {});
  status?: string;
  checksum?: string;
  approvedAt?: string;
  approvedBy?: string;
  originTaskRunId?: string;
  originAutomationId?: string;
  kind: BuilderSkillKind;
  target?: SkillTarget;
  learning?: SkillLearning;
  instructionBody?: string;
  triggerPhrases: string[];
  categories: string[];
  whenToUse: string[];
  whenNotToUse: string[];
  requiredConnections: string[];
  requiredMcpServers: string[];
  allowedTools: string[];
  riskLevel: string;
  steps: BuilderSkillStep[];
  verificationChecklist: BuilderVerificationItem[];
  fallbackStrategy: string;
  examplePrompts: string[];
  exampleRuns: string[];
  enabled: boolean;
  createdAt: string;
  updatedAt: string;
}

export type BuilderSkillInput = Partial<Omit<BuilderSkill, "learning" | "workspaceId">> & {
  name: string;
  description: string;
  userId: string;
  workspaceId?: string | null;
  learning?: Partial<SkillLearning>;
};

export type BuilderSkillPatch = Partial<Omit<BuilderSkill, "id" | "userId" | "createdAt">>;

export const DEFAULT_FALLBACK_STRATEGY = "If blocked, ask_user for a manual step or an alternative path; never use a mouse.";
export const WORKSPACE_ID_REQUIRED = "workspace_id_required_for_skill";

/** The slug two skill names are compared by. */
export function skillSlug(name: string, empty = "skill"): string {
  return (
    String(name ?? "")
      .trim()
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || empty
  );
}

// ---- checksum -----------------------------------------------------------------------------------------------

const collator = new Intl.Collator();

/** JSON text with object keys in collation order, absent values left out and no blanks. */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map((v) => (v === undefined ? "null" : canonicalJson(v))).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const entries = Object.entries(value as Record<string, unknown>)
      .filter(([, v]) => v !== undefined)
      .sort(([a], [b]) => collator.compare(a, b));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonicalJson(v)}`).join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

/** Eight hex digits of the 32-bit FNV-1a hash over the UTF-16 units of the canonical JSON text. */
export function skillChecksum(value: unknown): string {
  const text = canonicalJson(value);
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
  return hash.toString(16).padStart(8, "0");
}

// ---- store ----------------------------------------------------------------------------------------------------

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function optionalText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

export function completeLearning(learning: Partial<SkillLearning>, now: string): SkillLearning {
  return {
    originTaskRunIds: stringList(learning.originTaskRunIds),
    autoLearned: learning.autoLearned ?? false,
    confidence: typeof learning.confidence === "number" ? Math.min(1, Math.max(0, learning.confidence)) : 0,
    ...(learning.promotedAt !== undefined ? { promotedAt: learning.promotedAt } : {}),
    lastUsedAt: learning.lastUsedAt ?? now,
    usageCount: learning.usageCount ?? 0,
    successCount: learning.successCount ?? 0,
    failureCount: learning.failureCount ?? 0,
  };
}

export async function listBuilderSkills(filter: { userId: string; workspaceId?: string | null; includeSuggested?: boolean }): Promise<BuilderSkill[]> {
  const all = await getCoworkerBackend().all<BuilderSkill>(BUILDER_SKILLS);
  return all
    .filter((s) => s.userId === filter.userId)
    .filter((s) => (filter.workspaceId ? s.workspaceId === filter.workspaceId : !s.workspaceId))
    .filter((s) => filter.includeSuggested || s.source !== "suggested")
    .sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
}

async function nameClashes(userId: string, workspaceId: string, name: string, ownId?: string): Promise<boolean> {
  const slug = skillSlug(name);
  const others = await listBuilderSkills({ userId, workspaceId });
  return others.some((s) => s.id !== ownId && skillSlug(s.name) === slug);
}

export async function createBuilderSkill(input: BuilderSkillInput): Promise<BuilderSkill> {
  const workspaceId = input.workspaceId;
  if (!workspaceId) throw new Error(WORKSPACE_ID_REQUIRED);
  if (await nameClashes(input.userId, workspaceId, input.name)) throw new Error(`duplicate_skill_name:${input.name}`);
  const now = new Date().toISOString();
  const instructionBody = typeof input.instructionBody === "string" ? input.instructionBody.trim() : "";
  const record: BuilderSkill = {
    id: newRecordId("skill"),
    userId: input.userId,
    workspaceId,
    name: String(input.name ?? "").trim(),
    version: "1.0.0",
    description: String(input.description ?? "").trim(),
    source: input.source ?? "workspace",
    ...(optionalText(input.status) ? { status: input.status } : {}),
    ...(optionalText(input.checksum) ? { checksum: input.checksum } : {}),
    ...(optionalText(input.approvedAt) ? { approvedAt: input.approvedAt } : {}),
    ...(optionalText(input.approvedBy) ? { approvedBy: input.approvedBy } : {}),
    ...(optionalText(input.originTaskRunId) ? { originTaskRunId: input.originTaskRunId } : {}),
    ...(optionalText(input.originAutomationId) ? { originAutomationId: input.originAutomationId } : {}),
    kind: input.kind === "app_profile" ? "app_profile" : "workflow",
    ...(input.target ? { target: input.target } : {}),
    ...(input.learning ? { learning: completeLearning(input.learning, now) } : {}),
    ...(instructionBody !== "" ? { instructionBody } : {}),
    triggerPhrases: stringList(input.triggerPhrases),
    categories: input.categories ? stringList(input.categories) : ["general"],
    whenToUse: stringList(input.whenToUse),
    whenNotToUse: stringList(input.whenNotToUse),
    requiredConnections: stringList(input.requiredConnections),
    requiredMcpServers: stringList(input.requiredMcpServers),
    allowedTools: stringList(input.allowedTools),
    riskLevel: input.riskLevel ?? "read_only",
    steps: Array.isArray(input.steps) ? input.steps : [],
    verificationChecklist: Array.isArray(input.verificationChecklist) ? input.verificationChecklist : [],
    fallbackStrategy: input.fallbackStrategy ?? DEFAULT_FALLBACK_STRATEGY,
    examplePrompts: stringList(input.examplePrompts),
    exampleRuns: [],
    enabled: input.enabled ?? true,
    createdAt: now,
    updatedAt: now,
  };
  await getCoworkerBackend().put(BUILDER_SKILLS, record);
  return record;
}

export async function getBuilderSkill(id: string): Promise<BuilderSkill | null> {
  return getCoworkerBackend().get<BuilderSkill>(BUILDER_SKILLS, id);
}

/** "1.0.0" → "1.0.1", "1.2" → "1.2.1", "2" → "2.0.1". */
export function bumpPatchVersion(version: unknown): string {
  const pieces = String(version ?? "")
    .split(".")
    .map((p) => (/^\d+$/.test(p.trim()) ? Number(p.trim()) : 0));
  while (pieces.length < 3) pieces.push(0);
  pieces[2] += 1;
  return pieces.join(".");
}

export async function updateBuilderSkill(id: string, patch: BuilderSkillPatch): Promise<BuilderSkill | null> {
  const old = await getBuilderSkill(id);
  if (!old) return null;
  if (typeof patch.name === "string" && patch.name !== old.name && (await nameClashes(old.userId, patch.workspaceId ?? old.workspaceId, patch.name, id))) {
    throw new Error(`duplicate_skill_name:${patch.name}`);
  }
  const next: BuilderSkill = { ...old, ...patch, id: old.id, userId: old.userId, createdAt: old.createdAt, updatedAt: new Date().toISOString() };
  if (patch.steps !== undefined || patch.allowedTools !== undefined || patch.verificationChecklist !== undefined) {
    next.version = bumpPatchVersion(next.version);
  }
  await getCoworkerBackend().put(BUILDER_SKILLS, next);
  return next;
}

export async function setBuilderSkillEnabled(id: string, enabled: boolean): Promise<BuilderSkill | null> {
  return updateBuilderSkill(id, { enabled });
}

export async function deleteBuilderSkill(id: string): Promise<void> {
  await getCoworkerBackend().delete(BUILDER_SKILLS, id);
}

// ---- compiling and loading --------------------------------------------------------------------------------

const list = (items: readonly string[] | undefined) => `[${(items ?? []).map((i) => JSON.stringify(i)).join(", ")}]`;

export function compileBuilderSkill(skill: BuilderSkill): string {
  const front = [
    "---",
    `name: ${JSON.stringify(skill.name ?? "")}`,
    `description: ${JSON.stringify(skill.description ?? "")}`,
    `version: ${JSON.stringify(skill.version ?? "1.0.0")}`,
    `allowed_tools: ${list(skill.allowedTools)}`,
    `requires_connections: ${list(skill.requiredConnections)}`,
    `required_mcp_servers: ${list(skill.requiredMcpServers)}`,
    `risk: ${JSON.stringify(skill.riskLevel ?? "read_only")}`,
    `categories: ${list(skill.categories)}`,
    `trigger: ${JSON.stringify((skill.triggerPhrases ?? []).join(" "))}`,
    `when_to_use: ${list(skill.whenToUse)}`,
    `when_not_to_use: ${list(skill.whenNotToUse)}`,
    `verification_checklist: ${list((skill.verificationChecklist ?? []).map((i) => i.title))}`,
    `enabled_by_default: ${skill.enabled === false ? "false" : "true"}`,
    "---",
  ];
  const body: string[] = [`# ${skill.name}`, skill.description, ""];
  const instructions = (skill.instructionBody ?? "").trim();
  if (instructions !== "") body.push("## Instructions", instructions, "");
  body.push("## Steps");
  const steps = skill.steps ?? [];
  if (steps.length === 0) body.push("1. Plan the work, then execute with the allowed tools and verify before completing.");
  steps.forEach((step, i) => {
    const tools = step.preferredTools?.length ? ` (tools: ${step.preferredTools.join(", ")})` : "";
    const hint = step.verificationHint ? ` — verify: ${step.verificationHint}` : "";
    body.push(`${i + 1}. ${step.title}${step.required === false ? " [optional]" : ""}: ${step.instruction}${tools}${hint}`);
  });
  body.push("", "## Verification (all required checks must pass before task.complete)");
  const checks = skill.verificationChecklist ?? [];
  if (checks.length === 0) body.push("- Read back the produced result with an appropriate tool before task.complete.");
  for (const item of checks) body.push(`- [${item.required === false ? "optional" : "required"}] ${item.title} (${item.kind}): ${item.description}`);
  body.push("", "## Fallback", skill.fallbackStrategy ?? DEFAULT_FALLBACK_STRATEGY);
  return `${front.join("\n")}\n\n${body.join("\n")}`;
}

const WORKSPACE_RANKED = new Set(["admin_authored", "self_learned", "workspace"]);

export function loadBuilderSkill(skill: BuilderSkill): LoadedSkill {
  const loaded = loadSkill(compileBuilderSkill(skill), WORKSPACE_RANKED.has(skill.source) ? "workspace" : "user");
  const metadata: Record<string, unknown> = { ...(loaded.manifest.metadata ?? {}), kind: skill.kind ?? "workflow" };
  if (skill.target !== undefined) metadata.target = skill.target;
  if (skill.learning !== undefined) metadata.learning = skill.learning;
  metadata.builderSkillId = skill.id;
  if (skill.workspaceId !== undefined) metadata.workspaceId = skill.workspaceId;
  // Builder metadata carries objects (target, learning) that the text format cannot express.
  loaded.manifest.metadata = metadata as Record<string, Scalar>;
  if (skill.enabled === false) loaded.enabled = false;
  return loaded;
}

// ---- validation and plan check ----------------------------------------------------------------------------

export interface SkillValidation {
  ok: boolean;
  errors: string[];
  warnings: string[];
}

const POINTER_WORDS = ["mouse", "cursor", "click_visual", "pixel", "screenshot"];

export function knownActionNames(): string[] {
  return TOOL_REGISTRY.map((entry) => entry.name);
}

export function validateBuilderSkill(skill: BuilderSkill, knownTools: readonly string[] = knownActionNames()): SkillValidation {
  const errors: string[] = [];
  if (String(skill.name ?? "").trim() === "") errors.push("Name is required.");
  if (String(skill.description ?? "").trim() === "") errors.push("Description is required.");
  if (!isRiskClass(skill.riskLevel)) errors.push(`Invalid risk level: ${skill.riskLevel}`);
  const tools = skill.allowedTools ?? [];
  const pointer = tools.filter((t) => POINTER_WORDS.some((w) => t.toLowerCase().includes(w)));
  if (pointer.length > 0) errors.push(`Mouse/visual tools are not allowed: ${pointer.join(", ")}`);
  const loaded = loadSkill(compileBuilderSkill(skill), "workspace");
  if (loaded.error !== undefined) errors.push(`Compile error: ${loaded.error}`);
  const known = new Set(knownTools);
  const warnings: string[] = [];
  const unknown = tools.filter((t) => !known.has(t));
  if (unknown.length > 0) warnings.push(`Unknown tools (ignored at runtime): ${unknown.join(", ")}`);
  if ((skill.steps ?? []).length === 0) warnings.push("No steps defined — the agent will improvise within allowed tools.");
  if ((skill.verificationChecklist ?? []).length === 0) warnings.push("No verification checklist — relying on the global completion guard.");
  return { ok: errors.length === 0, errors, warnings };
}

export interface SkillPlanCheck extends SkillValidation {
  missingConnections: string[];
  unknownTools: string[];
  renderedPlan: string;
  requiresApprovalToExecute: true;
}

export function checkSkillPlan(skill: BuilderSkill, options: { availableConnectionIds?: readonly string[]; prompt?: string } = {}): SkillPlanCheck {
  const known = knownActionNames();
  const validation = validateBuilderSkill(skill, known);
  const available = new Set(options.availableConnectionIds ?? []);
  const missingConnections = (skill.requiredConnections ?? []).filter((c) => !available.has(c));
  const warnings = [...validation.warnings];
  if (missingConnections.length > 0) {
    warnings.push(`Required connections not configured: ${missingConnections.join(", ")}. The agent will hit a clear "missing auth" blocker.`);
  }
  const knownSet = new Set(known);
  const compiled = compileBuilderSkill(skill);
  return {
    ok: validation.ok,
    errors: validation.errors,
    warnings,
    missingConnections,
    unknownTools: (skill.allowedTools ?? []).filter((t) => !knownSet.has(t)),
    renderedPlan: options.prompt ? `Plan for: "${options.prompt}"\n\n${compiled}` : compiled,
    requiresApprovalToExecute: true,
  };
}
