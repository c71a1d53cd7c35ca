/**
 * What the operator loop needs of the skill-learning and cloud-project subsystems. Each group is
 * installed by its subsystem; while it is absent the loop runs without skill-gap research, learned
 * skills and project context.
 */
import type { DocumentReference, RecentAction } from "../core/types";
import type { SkillRoute } from "../run/services";

export interface SkillGapTarget {
  label?: string;
  [key: string]: unknown;
}

export interface SkillGap {
  kind: "learnable" | "one_off" | "none" | string;
  confidence?: number;
  reason?: string;
  target?: SkillGapTarget;
  task?: string;
  [key: string]: unknown;
}

export interface SkillGapResearch {
  targetLabel?: string;
  query: string;
  sources: { title?: string; url?: string; [key: string]: unknown }[];
  workflowSteps: string[];
  apiFirstRecommendation?: string;
  blockers: string[];
}

export interface LearnedSkill {
  skill: { name: string; [key: string]: unknown };
  dryRun: { ok: boolean; [key: string]: unknown };
}

export interface SkillLearningServices {
  detectSkillGap(
    route: SkillRoute,
    input: { task: string; userMessage: string; activeWorkspaceId?: string; references: readonly DocumentReference[]; currentSurface: string },
  ): SkillGap;
  researchSkillGap(gap: SkillGap, input: { userId: string }): Promise<SkillGapResearch>;
  synthesizeLearnedSkill(input: {
    userId: string;
    workspaceId: string;
    taskRunId: string;
    task: string;
    evidence: readonly RecentAction[];
    research: SkillGapResearch;
  }): Promise<LearnedSkill | null | undefined>;
  publishSharedSkill(input: {
    skill: LearnedSkill["skill"];
    source: string;
    userId: string;
    workspaceId?: string;
    status: string;
    originTaskRunId?: string;
  }): Promise<unknown>;
  learnFromTaskRun(input: {
    userId: string;
    workspaceId?: string;
    taskRunId?: string;
    title: string;
    prompt: string;
    activeSkillIds: string[];
    recentActions: readonly RecentAction[];
    autoLearnLowRisk: boolean;
  }): Promise<unknown>;
}

export interface ProjectContextServices {
  compileProjectContext(projectId: string): Promise<unknown>;
  retrieveProjectSources(input: { projectId: string; query: string }): Promise<unknown[]>;
  formatProjectContextBlock(context: unknown): string;
  formatRetrievedSourcesBlock(chunks: unknown[]): string;
}

export interface OperatorServices {
  skillLearning?: SkillLearningServices;
  projectContext?: ProjectContextServices;
}

let services: OperatorServices = {};

export function getOperatorServices(): OperatorServices {
  return services;
}

/** Installs or replaces the given groups; a group set to undefined is removed. */
export function setOperatorServices(groups: OperatorServices): void {
  services = { ...services, ...groups };
}

export function resetOperatorServices(): void {
  services = {};
}
