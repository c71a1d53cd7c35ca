/** A run's part in skill learning: research of a learnable gap before the first turn, and what it offers after completion. */
import type { ActionContext, DocumentReference } from "../core/types";
import type { RunContext } from "../run/run-context";
import type { ActiveTaskState } from "../run/task-state";
import { asRecord } from "../tools/types";
import { errorMessage, type OperatorRun } from "./run-state";
import type { SkillGapResearch, SkillLearningServices } from "./services";
import { skillIdOf } from "./skill-gates";

const SAVE_SKILL = /^\s*(?:y|yes|ok|save|igen)(?![\p{L}\p{N}_])/iu;

export interface GapResearch {
  found: SkillGapResearch;
  label: string;
}

/** Researches the skill gap the route shows, when it is one worth learning; the run goes on without it on any failure. */
export async function researchSkillGap(
  run: OperatorRun,
  learning: SkillLearningServices,
  context: RunContext,
  taskState: ActiveTaskState,
  workspaceId: string | undefined,
  references: readonly DocumentReference[],
): Promise<GapResearch | undefined> {
  if (!context.skillRoute) return undefined;
  const { task, record, remember } = run;
  let research: GapResearch | undefined;
  try {
    const surface = taskState.targetSurface === "local_files" || taskState.targetSurface === "browser" ? taskState.targetSurface : "unknown";
    const gap = learning.detectSkillGap(context.skillRoute, {
      task,
      userMessage: task,
      activeWorkspaceId: workspaceId,
      references,
      currentSurface: surface,
    });
    if (gap.kind === "learnable") {
      const label = gap.target?.label?.trim() ?? "";
      record("thinking", "skill-gap", { output: `Potential reusable skill gap detected for ${label || "this workflow"}: ${gap.reason ?? ""}` });
      const query = `${label} ${task}`.trim();
      record("tool_call", "skill-research-call", { tool: "web.search", input: JSON.stringify({ query, reason: "skill_gap_research" }) });
      try {
        const found = await learning.researchSkillGap(gap, { userId: run.userId });
        const target = found.targetLabel || label;
        const output = JSON.stringify(
          {
            target,
            query: found.query,
            sources: found.sources.map((x) => ({ title: x.title, url: x.url })),
            workflowSteps: found.workflowSteps,
            apiFirstRecommendation: found.apiFirstRecommendation,
            blockers: found.blockers,
          },
          null,
          2,
        );
        record("tool_result", "skill-research-result", { tool: "web.search", output, details: { skillResearch: found } });
        remember({ action: "web.search", argsSummary: query, success: true, output });
        research = { found, label: target };
      } catch (error) {
        const message = errorMessage(error);
        record("error", "skill-research-error", { tool: "web.search", output: message, error: message });
        remember({ action: "web.search", argsSummary: query, success: false, output: "", error: message });
      }
    }
  } catch {
    // The run goes on without skill-gap research.
  }
  return research;
}

/** After an accepted completion: a reusable pattern the research found is offered as a skill draft, and the run is learned from. */
export async function offerLearnedSkill(
  run: OperatorRun,
  learning: SkillLearningServices,
  context: RunContext,
  taskState: ActiveTaskState,
  actionContext: ActionContext,
  workspaceId: string | undefined,
  research: GapResearch | undefined,
  summary: string,
): Promise<void> {
  const { userId, task, recent, record, tracker, callbacks } = run;
  const taskRunId = tracker.taskRunId;
  if (research && taskRunId && workspaceId) {
    let learned: Awaited<ReturnType<typeof learning.synthesizeLearnedSkill>>;
    try {
      learned = await learning.synthesizeLearnedSkill({ userId, workspaceId, taskRunId, task, evidence: [...recent], research: research.found });
    } catch (error) {
      console.warn("Self-learned skill synthesis failed:", error);
    }
    if (learned?.dryRun.ok) {
      const name = learned.skill.name;
      record("handoff", "self-skill-review", { tool: "ask_user", output: "Learned skill draft ready: " + name });
      await tracker.setStatus("needs_input");
      const answer = await callbacks.onAskUser(`I found a reusable pattern for "${name}". Save it as a private workspace skill draft for review? Reply yes or no.`);
      await tracker.setStatus("completed", { summary });
      if (SAVE_SKILL.test(answer)) {
        await learning.publishSharedSkill({ skill: learned.skill, source: "self_learned", userId, workspaceId, status: "pending_review", originTaskRunId: taskRunId });
        record("tool_result", "self-skill-saved", { tool: "skill.run", output: "Saved self-learned skill draft for review: " + name });
      }
    }
  }
  const config = asRecord(context.workspace?.skillLearningConfig);
  const input = {
    userId,
    workspaceId,
    taskRunId,
    title: taskState.currentGoal,
    prompt: task,
    activeSkillIds: actionContext.activeSkills.map(skillIdOf),
    recentActions: [...recent],
    autoLearnLowRisk: typeof config?.autoLearnLowRisk === "boolean" ? config.autoLearnLowRisk : true,
  };
  void Promise.resolve()
    .then(() => learning.learnFromTaskRun(input))
    .catch((error) => console.warn("Skill learning failed:", error));
}
