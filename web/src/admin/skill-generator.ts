/** Reusable skill drafts proposed for an automation the administrator just built; nothing is stored here. */
import { UTILITY_MODEL } from "../agent/models";
import { isRiskClass, TOOL_REGISTRY } from "../agent/core/registry";
import { completeOnce, type ChatMessage } from "../agent/transport";
import type { Automation } from "../automations/types";
import { newRecordId } from "../data/identity";
import { checkSkillPlan, listBuilderSkills, skillChecksum, type BuilderSkill, type BuilderSkillStep, type BuilderVerificationItem, type SkillPlanCheck } from "../skills/builder";
import { listSharedSkills } from "../skills/shared";
import { cleanText, cleanTextList, isObject } from "./text-rules";

export interface SkillDraft {
  skill: BuilderSkill;
  proposedScope: "workspace" | "global";
  warnings: string[];
  dryRun: SkillPlanCheck;
}

export interface SkillDraftsResult {
  drafts: SkillDraft[];
  warnings: string[];
}

export interface GenerateSkillDraftsInput {
  userId: string;
  workspaceId?: string | null;
  adminText: string;
  automation: Automation;
  availableConnectionIds: readonly string[];
}

export type CompleteFn = (messages: ChatMessage[], modelId: string) => Promise<{ content: string }>;

export const SKILL_VERIFICATION_KINDS = ["read_back", "assert_text", "file_exists", "connection_read", "test_run", "manual_review", "custom"];

export const NO_SKILL_DRAFTS_WARNING = "AI skill builder returned no reusable skill drafts.";

/** Lower case, every run of other characters than a-z and 0-9 one "-", no "-" at either end; "skill" when empty. */
export function skillNameKey(name: string): string {
  return (
    name
      .toLowerCase()
      .trim()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || "skill"
  );
}

export function shortAutomationName(name: string): string {
  const words = name.replace(/[^A-Za-z0-9]+/g, " ").trim().split(" ").filter(Boolean);
  return words.length > 0 ? words.slice(0, 4).join(" ") : "automation";
}

// "skill.run" holds "kill" without killing anything; only other occurrences count.
const RISK_RULES: [test: (tool: string) => boolean, risk: string][] = [
  [(t) => ["delete", "kill", "remove"].some((w) => t.replace(/skill/g, "").includes(w)), "destructive"],
  [(t) => t.includes("email.compose"), "external_send"],
  [(t) => t.startsWith("connection.") || ["browser.type", "browser.click", "browser.paste", "browser.upload", "browser.key", "browser.shortcut"].some((w) => t.includes(w)), "external_write"],
  [(t) => ["write", "mkdir", "move", "copy", "append", "download", "upload", "render", "format", "chart", "table"].some((w) => t.includes(w)), "local_write"],
  [(t) => ["cli.run", "process.", "code."].some((w) => t.includes(w)), "process_exec"],
  [(t) => t.startsWith("browser.") || t.startsWith("web.") || t.startsWith("connection."), "external_read"],
];

/** A stated risk class is kept; otherwise the first rule any tool matches decides. */
export function deriveSkillRisk(stated: unknown, allowedTools: readonly string[]): string {
  if (isRiskClass(stated)) return stated;
  for (const [test, risk] of RISK_RULES) if (allowedTools.some(test)) return risk;
  return "read_only";
}

export function skillGeneratorSystemPrompt(): string {
  return [
    "You generate reusable Varnok SkillBuilderSkill drafts for an admin-created automation.",
    'Return ONLY minified JSON: {"skills":[...],"warnings":[...]}.',
    "Each skill must include name, description, triggerPhrases, categories, allowedTools, requiredConnections, requiredMcpServers, riskLevel, steps, verificationChecklist, fallbackStrategy, examplePrompts, proposedScope.",
    `allowedTools must only use these known tools: ${TOOL_REGISTRY.map((e) => e.name).join(", ")}.`,
    "Never include secrets, passwords, API keys, user tokens, or credential values.",
    "A skill is instruction only. It must never claim to bypass approval, risk policy, login, captcha, or manual review.",
    "Prefer one reusable workflow skill. Add a second app_profile skill only when there is a clearly reusable target app/site profile.",
  ].join(" ");
}

/** The text from the first "{" to the last "}" as an object; anything else is an empty object. */
export function parseJsonObject(content: string): Record<string, unknown> {
  const start = content.indexOf("{");
  const end = content.lastIndexOf("}");
  if (start < 0 || end <= start) return {};
  try {
    const value: unknown = JSON.parse(content.slice(start, end + 1));
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

const unique = (items: readonly string[]) => [...new Set(items)];

function buildSteps(list: unknown): BuilderSkillStep[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter(isObject)
    .slice(0, 10)
    .map((item, i) => {
      const n = i + 1;
      const hint = cleanText(item.verificationHint, 240);
      return {
        id: cleanText(item.id, 80) ?? `step-${n}`,
        title: cleanText(item.title, 100) ?? `Step ${n}`,
        instruction: cleanText(item.instruction, 900) ?? cleanText(item.description, 900) ?? "Follow the reusable workflow step and verify before continuing.",
        preferredTools: cleanTextList(item.preferredTools) ?? cleanTextList(item.tools) ?? [],
        required: item.required !== false,
        ...(hint !== undefined ? { verificationHint: hint } : {}),
      };
    });
}

const DEFAULT_SKILL_CHECK: BuilderVerificationItem = {
  id: "v-read-back",
  title: "Result was read back",
  description: "Read back the output or target state before completion.",
  kind: "read_back",
  required: true,
};

function buildChecks(list: unknown): BuilderVerificationItem[] {
  const checks = Array.isArray(list)
    ? list
        .filter(isObject)
        .slice(0, 8)
        .map((item, i) => {
          const n = i + 1;
          const title = cleanText(item.title, 140) ?? `Verification ${n}`;
          return {
            id: cleanText(item.id, 80) ?? `v-${n}`,
            title,
            description: cleanText(item.description, 400) ?? title,
            kind: typeof item.kind === "string" && SKILL_VERIFICATION_KINDS.includes(item.kind) ? item.kind : "read_back",
            required: item.required !== false,
            ...(isObject(item.config) ? { config: item.config } : {}),
          };
        })
    : [];
  return checks.length > 0 ? checks : [{ ...DEFAULT_SKILL_CHECK }];
}

export interface BuildContext {
  userId: string;
  workspaceId?: string | null;
  automation: Automation;
  now?: Date;
}

export function draftChecksum(skill: BuilderSkill): string {
  return skillChecksum({
    name: skill.name,
    version: skill.version,
    description: skill.description,
    allowedTools: skill.allowedTools,
    requiredConnections: skill.requiredConnections,
    requiredMcpServers: skill.requiredMcpServers,
    steps: skill.steps,
    verificationChecklist: skill.verificationChecklist,
    fallbackStrategy: skill.fallbackStrategy,
    instructionBody: skill.instructionBody,
  });
}

/** The skill record of one model draft with the safe defaults; names are not made unique here. */
export function buildDraftSkill(draft: Record<string, unknown>, ctx: BuildContext): BuilderSkill {
  const automation = ctx.automation;
  const now = (ctx.now ?? new Date()).toISOString();
  const allowedTools = cleanTextList(draft.allowedTools) ?? ["skill.run"];
  const instructionBody = cleanText(draft.instructionBody, 5000);
  const skill: BuilderSkill = {
    id: newRecordId("admin-skill"),
    name: cleanText(draft.name, 80) ?? `${automation.name} workflow`,
    version: cleanText(draft.version, 30) ?? "1.0.0",
    description: cleanText(draft.description, 300) ?? `Reusable skill generated from automation: ${automation.name}`,
    userId: ctx.userId,
    workspaceId: ctx.workspaceId ?? "",
    source: "admin_authored",
    status: "pending_review",
    kind: draft.kind === "app_profile" ? "app_profile" : "workflow",
    ...(isObject(draft.target) ? { target: draft.target } : {}),
    ...(instructionBody !== undefined ? { instructionBody } : {}),
    triggerPhrases: cleanTextList(draft.triggerPhrases) ?? [automation.name],
    categories: cleanTextList(draft.categories) ?? ["automation", "admin-authored"],
    whenToUse: cleanTextList(draft.whenToUse) ?? [`Use when the user asks for the reusable workflow behind ${automation.name}.`],
    whenNotToUse: cleanTextList(draft.whenNotToUse) ?? ["Do not use if the target app, source data, or requested output differs materially from this automation."],
    requiredConnections: unique([...(cleanTextList(draft.requiredConnections) ?? []), ...(automation.taskTemplate.requiredConnectionIds ?? [])]),
    requiredMcpServers: cleanTextList(draft.requiredMcpServers) ?? [],
    allowedTools,
    riskLevel: deriveSkillRisk(draft.riskLevel, allowedTools),
    steps: buildSteps(draft.steps),
    verificationChecklist: buildChecks(draft.verificationChecklist),
    fallbackStrategy: cleanText(draft.fallbackStrategy, 1000) ?? "If blocked, ask_user for clarification or a manual step; never bypass approval or use mouse/pixel automation.",
    examplePrompts: cleanTextList(draft.examplePrompts) ?? [automation.prompt || automation.name],
    exampleRuns: [],
    enabled: false,
    createdAt: now,
    updatedAt: now,
    originAutomationId: automation.id,
  };
  if (!ctx.workspaceId) delete (skill as Partial<BuilderSkill>).workspaceId;
  skill.checksum = draftChecksum(skill);
  return skill;
}

async function takenNameKeys(userId: string, workspaceId: string | null | undefined): Promise<Set<string>> {
  const keys = new Set<string>();
  const [own, shared] = await Promise.all([
    listBuilderSkills({ userId, workspaceId, includeSuggested: true }).catch(() => []),
    listSharedSkills({ userId, ...(workspaceId ? { workspaceId } : {}), includePending: true }).catch(() => []),
  ]);
  for (const s of [...own, ...shared]) keys.add(skillNameKey(String(s.name ?? "")));
  return keys;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function generateSkillDrafts(input: GenerateSkillDraftsInput, complete: CompleteFn = completeOnce): Promise<SkillDraftsResult> {
  const { automation } = input;
  try {
    const taken = await takenNameKeys(input.userId, input.workspaceId);
    const user = JSON.stringify({
      adminText: input.adminText,
      automation: {
        id: automation.id,
        name: automation.name,
        description: automation.description,
        prompt: automation.prompt,
        steps: automation.steps,
        verificationChecklist: automation.verificationChecklist,
        requiredConnectionIds: automation.taskTemplate.requiredConnectionIds,
        referencedContext: (automation.referencedContext ?? []).map((r) => ({ kind: r.kind, label: r.label, refId: r.refId })),
      },
    });
    let answer: Record<string, unknown>;
    try {
      const { content } = await complete(
        [
          { role: "system", content: skillGeneratorSystemPrompt() },
          { role: "user", content: user },
        ],
        UTILITY_MODEL,
      );
      answer = parseJsonObject(content);
    } catch (error) {
      return { drafts: [], warnings: [`AI skill draft unavailable: ${errorMessage(error)}`] };
    }
    const warnings = (Array.isArray(answer.warnings) ? answer.warnings : [])
      .map((w) => cleanText(w, 240))
      .filter((w): w is string => w !== undefined)
      .map((w) => `AI skill builder warning: ${w}`);
    const known = new Set(TOOL_REGISTRY.map((e) => e.name));
    const drafts: SkillDraft[] = [];
    for (const raw of (Array.isArray(answer.skills) ? answer.skills : []).filter(isObject).slice(0, 3)) {
      const skill = buildDraftSkill(raw, { userId: input.userId, workspaceId: input.workspaceId, automation });
      const building: string[] = [];
      const unknown = skill.allowedTools.filter((t) => !known.has(t));
      if (unknown.length > 0) building.push(`Unknown tools from model: ${unknown.join(", ")}`);
      if (taken.has(skillNameKey(skill.name))) {
        const adjusted = `${skill.name} (${shortAutomationName(automation.name)})`;
        building.push(`Duplicate skill name adjusted from "${skill.name}" to "${adjusted}".`);
        skill.name = adjusted;
        skill.checksum = draftChecksum(skill);
      }
      taken.add(skillNameKey(skill.name));
      const dryRun = checkSkillPlan(skill, { availableConnectionIds: input.availableConnectionIds, prompt: automation.prompt });
      drafts.push({ skill, proposedScope: raw.proposedScope === "global" ? "global" : "workspace", warnings: [...building, ...dryRun.warnings], dryRun });
    }
    if (drafts.length === 0) warnings.push(NO_SKILL_DRAFTS_WARNING);
    return { drafts, warnings };
  } catch (error) {
    return { drafts: [], warnings: [`AI skill draft unavailable: ${errorMessage(error)}`] };
  }
}
