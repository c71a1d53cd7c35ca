/**
 * What the operator loop needs of the skill, workflow and cloud-project subsystems. Each group is
 * installed by its subsystem at start. Without project context the loop simply runs without it; the
 * skill runtime, skill learning and the workflow runtime are part of every run, so a run started
 * without them ends at once with the line of `missingOperatorService`.
 */
import type { DocumentReference, RecentAction, SkillRunner, WorkflowRunner } from "../core/types";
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

export interface SkillRuntimeServices {
  createSkillRunner(owner: { userId: string; workspaceId?: string }): SkillRunner;
}

export interface WorkflowRuntimeServices {
  createWorkflowRunner(): WorkflowRunner;
}

export interface OperatorServices {
  skillRuntime?: SkillRuntimeServices;
  skillLearning?: SkillLearningServices;
  workflowRuntime?: WorkflowRuntimeServices;
  projectContext?: ProjectContextServices;
}

/** The error line of a run whose start-up left out a service every run needs; undefined when all are there. */
export function missingOperatorService(given: { skills?: SkillRunner; workflows?: WorkflowRunner }): string | undefined {
  const missing = [
    !given.skills && !services.skillRuntime ? "skill runtime" : undefined,
    !services.skillLearning ? "skill learning" : undefined,
    !given.workflows && !services.workflowRuntime ? "workflow runtime" : undefined,
  ].filter((name): name is string => name !== undefined);
  if (missing.length === 0) return undefined;
  const names = missing.length > 1 ? `${missing.slice(0, -1).join(", ")} and ${missing[missing.length - 1]}` : missing[0];
  return `The agent cannot start: the ${names} ${missing.length > 1 ? "are" : "is"} not installed.`;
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
