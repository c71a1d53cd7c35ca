/** Which skills a run loads before its first turn, and how a skill's tool list stands in the way of an action. */
import type { ActiveSkillContext } from "../core/types";
import type { ActiveTaskState } from "../run/task-state";
import { asRecord } from "../tools/types";
import type { SkillGapResearch } from "./services";

interface SkillPick {
  name: string;
  confidence?: number;
  reason?: string;
  risk?: string;
}

function skillPick(value: unknown): SkillPick | undefined {
  if (typeof value === "string") return value ? { name: value } : undefined;
  const r = asRecord(value);
  if (!r) return undefined;
  const skill = asRecord(r.skill);
  const manifest = asRecord(r.manifest ?? skill?.manifest);
  const name = [r.name, skill?.name, manifest?.name, r.id].find((n): n is string => typeof n === "string" && n !== "");
  if (!name) return undefined;
  const risk = [manifest?.risk, r.risk, skill?.risk].find((x): x is string => typeof x === "string" && x !== "");
  return {
    name,
    ...(typeof r.confidence === "number" ? { confidence: r.confidence } : {}),
    ...(typeof r.reason === "string" ? { reason: r.reason } : {}),
    ...(risk ? { risk } : {}),
  };
}

const SKILL_GATE_REFUSAL_PREFIX = "blocked_by_active_skill_allowed_tools:";

/** The active skills whose tool lists refused an action, when that is why it failed. */
export function skillsRefusing(error: string | undefined, active: readonly ActiveSkillContext[]): string[] | undefined {
  if (!error?.startsWith(SKILL_GATE_REFUSAL_PREFIX)) return undefined;
  const names = active.filter((skill) => (skill.allowedTools?.length ?? 0) > 0).map((skill) => skill.name);
  return names.length > 0 ? names : undefined;
}

export function skillGateReason(action: string, skills: readonly string[]): string {
  const named = skills.map((name) => `"${name}"`).join(", ");
  const which = skills.length === 1 ? `The active skill ${named} does not list ${action} among its` : `The active skills ${named} do not list ${action} among their`;
  return `${which} allowed tools. Allow ${action} for this task anyway?`;
}

/** Skills loaded before the first turn, in order, without duplicates. */
export function preloadedSkills(state: Pick<ActiveTaskState, "intent">, mandatory: readonly string[], route: { selectedSkills?: unknown[]; selectedChain?: unknown[]; primarySkill?: unknown } | undefined): string[] {
  const out: string[] = [];
  const add = (name: string | undefined) => {
    if (name && name.trim() && !out.includes(name)) out.push(name);
  };
  mandatory.forEach(add);
  const primary = skillPick(route?.primarySkill);
  const confident = primary !== undefined && (primary.confidence ?? 0) >= 0.6;
  if (confident) {
    const chain = (route?.selectedChain ?? []).map(skillPick).filter((s): s is SkillPick => s !== undefined);
    if (chain.length) chain.forEach((s) => add(s.name));
    else add(primary.name);
  }
  for (const s of (route?.selectedSkills ?? []).map(skillPick)) if (s?.reason?.includes("explicit @skill mention")) add(s.name);
  if (confident && primary.risk && primary.risk !== "read_only") add("task-verification");
  void state;
  return out;
}

/** The prompt block that hands skill-gap research to the model as background. */
export function skillGapResearchBlock(research: SkillGapResearch, targetLabel: string): string {
  return [
    "## Skill-gap research",
    "Target: " + targetLabel,
    "Workflow hints: " + (research.workflowSteps.length ? research.workflowSteps.join("; ") : "none"),
    "API-first note: " + (research.apiFirstRecommendation || "none"),
    "Known blockers: " + (research.blockers.length ? research.blockers.join("; ") : "none"),
    "Use this as background only. Execute through normal tools, approval gates, and verification.",
  ].join("\n");
}

export function skillIdOf(skill: ActiveSkillContext): string {
  const id = skill.skillId ?? skill.id;
  return typeof id === "string" && id ? id : skill.name;
}
