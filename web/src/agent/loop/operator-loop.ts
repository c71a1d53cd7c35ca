/** One agent task: preparation, up to 40 model turns of one action each, and the accepted completion. */
import "../dispatch";
import { isReadTimedOut, isSendStopped } from "../bounded-read";
import { AuditLog, type AuditEntry } from "../core/audit";
import { ApprovalBroker, type ApprovalDecision, type ApprovalPrompt } from "../core/approvals";
import { policyForAutonomy } from "../core/risk";
import { startTaskTracking } from "../core/task-runs";
import type { ActionContext, ActiveSkillContext, DocumentReference } from "../core/types";
import { supportsReasoning } from "../models";
import { getRunServices } from "../run/services";
import { buildRunContext, markMemoriesUsed, NOT_READY_PREFIX, resolveReferences } from "../run/run-context";
import { planPreamble, runPlanPass } from "../run/plan-pass";
import { beginActiveTask } from "../run/task-state";
import { approvalDecisionFromAnswer, approvalQuestion } from "./approvals";
import { buildSystemPrompt, openingMessages, preloadSkills, projectContextBlocks, readReferences } from "./preparation";
import { errorMessage, openRun, type OperatorCallbacks, type OperatorRunOptions, type RunControl } from "./run-state";
import { getOperatorServices, missingOperatorService } from "./services";
import { skillGapResearchBlock, skillIdOf } from "./skill-gates";
import { offerLearnedSkill, researchSkillGap } from "./skill-learning";
import { runTurn } from "./turn";

export { approvalDecisionFromAnswer, approvalQuestion, blockerRunStatus } from "./approvals";
export { emitOverlayUpdate, OVERLAY_EVENT, type OverlayUpdate } from "./overlay";
export {
  cancelOperatorRun,
  newStepId,
  RECENT_ACTIONS_LIMIT,
  STOPPED_TEXT,
  type OperatorApprovalRequest,
  type OperatorCallbacks,
  type OperatorRunOptions,
  type OperatorStatus,
  type RunControl,
} from "./run-state";
export { preloadedSkills, skillGapResearchBlock, skillGateReason, skillsRefusing } from "./skill-gates";
export { STOP_POLL_MS } from "./turn";

export const MAX_OPERATOR_ITERATIONS = 40;

/** Runs one task; every ending calls exactly one of onComplete or onError and leaves the task run final. */
export async function runOperatorTask(
  task: string,
  modelId: string,
  userId: string,
  callbacks: OperatorCallbacks,
  control: RunControl | null | undefined,
  options: OperatorRunOptions = {},
): Promise<void> {
  // Skills, their learning and workflows are installed by their subsystems at start; a run without them
  // would silently behave differently, so it ends before it begins.
  const missing = missingOperatorService(options);
  if (missing) {
    callbacks.onError(missing);
    return;
  }
  const runtimes = getOperatorServices();
  const sessionId = options.sessionId ?? `sess-${Date.now()}`;
  const workflows = options.workflows ?? runtimes.workflowRuntime!.createWorkflowRunner();
  const run = openRun({ task, modelId, userId, sessionId, callbacks, control, options, workflows });
  const { record } = run;

  try {
    // 1. context and the run's settings
    // Each back-end read of the setup has the run's limit: a hung back end ends the run before any model call.
    const context = await run.read("the run context", () =>
      buildRunContext({ userId, sessionId, task, goal: options.goal, workspaceId: options.workspaceId, roleId: options.roleId, workflowTemplateId: options.workflowTemplateId }),
    );
    const workspaceId = context.workspace?.id ?? options.workspaceId;
    const roleOverride = context.roleId ? getRunServices().roles?.getRole(context.roleId)?.riskPolicyOverride : undefined;
    const autonomyMode =
      roleOverride === "manual" ? "manual" : (options.autonomyMode ?? (context.workspace?.autonomyMode as OperatorRunOptions["autonomyMode"]) ?? "semi");
    const policy = options.policy ?? policyForAutonomy(autonomyMode);
    const workspaceRoot = options.workspaceRoot ?? context.workspaceRoot ?? "~";

    // 2-4. tracking, audit, approvals, runners
    try {
      run.tracker = await run.read("task tracking", () =>
        startTaskTracking({
          userId,
          workspaceId,
          sessionId,
          task,
          modelId,
          autonomyMode: context.workspace?.autonomyMode ?? "semi",
          roleId: options.roleId,
          workflowTemplateId: options.workflowTemplateId,
        }),
      );
    } catch (error) {
      // The run goes on untracked, unless the back end did not answer or the run was stopped.
      if (isReadTimedOut(error) || isSendStopped(error)) throw error;
    }
    const audit = new AuditLog((entry: AuditEntry) => callbacks.onAudit?.(entry));
    const prompt = async (p: ApprovalPrompt): Promise<ApprovalDecision> => {
      if (callbacks.onApproval) return callbacks.onApproval({ action: p.action.action, risk: p.risk, reason: p.reason, argsSummary: p.argsSummary });
      record("approval", "approval", { tool: p.action.action, risk: p.risk, output: p.reason });
      return approvalDecisionFromAnswer(await callbacks.onAskUser(approvalQuestion(p.action.action, p.risk, p.reason, p.argsSummary)));
    };
    const broker = new ApprovalBroker(prompt, "deny", { userId, workspaceId, taskRunId: run.tracker.taskRunId });
    const skills = options.skills ?? runtimes.skillRuntime!.createSkillRunner({ userId, workspaceId });

    // 5-7. planning
    run.status("planning");
    run.overlay({ active: true, status: "planning", withTask: true });
    const begun = await run.read("the active task", () => beginActiveTask(sessionId, options.goal?.trim() || task));
    const taskState = begun.state;
    run.state = taskState;
    taskState.status = "running";
    // A stop during the reads above: the planning and research passes ask the model, so nothing more runs.
    if (run.stopped()) return void (await run.cancel());
    let plan: string | undefined;
    if (!supportsReasoning(modelId)) plan = await runPlanPass(task, taskState, userId, options.reasoningEffort).catch(() => undefined);
    record("plan", "task-plan", { output: plan ?? planPreamble(taskState), ...(plan ? { details: { planPass: true } } : {}) });

    // 8-9. references
    let resolved = { promptBlock: "", blockers: [] as string[], documentReferences: [] as DocumentReference[] };
    if (options.references?.length) resolved = await run.read("the references", () => resolveReferences({ references: options.references!, userId, workspaceId }));
    if (resolved.blockers.length) {
      const message = [NOT_READY_PREFIX, ...resolved.blockers.map((b) => `- ${b}`)].join("\n");
      record("blocked", "reference-blocker", { output: message });
      await run.fail(message, "blocked", { active: false, status: "error" });
      return;
    }
    taskState.referencedInputs = resolved.documentReferences;

    // 10. the action context
    let costTotal = 0;
    const actionContext: ActionContext = {
      userId,
      sessionId,
      workspaceRoot,
      task,
      references: resolved.documentReferences,
      audit,
      approvals: broker,
      ...(options.connections ? { connections: options.connections } : {}),
      skills,
      workflows,
      onAskUser: callbacks.onAskUser,
      activeSkills: [...(taskState.activeSkills ?? [])],
      autonomyMode,
      ...(options.restrictions ? { restrictions: options.restrictions } : {}),
      addCost: (usd: number) => {
        if (Number.isFinite(usd)) costTotal += usd;
      },
    };
    const addActiveSkill = (ctx: ActiveSkillContext) => {
      const id = skillIdOf(ctx);
      if (actionContext.activeSkills.some((s) => skillIdOf(s) === id)) return;
      actionContext.activeSkills.push(ctx);
      taskState.activeSkills = [...(taskState.activeSkills ?? []).filter((s) => skillIdOf(s) !== id), ctx];
    };

    // 11. correction
    if (begun.isCorrection) record("thinking", "correction", { output: "Correction detected — continuing the active task: " + taskState.currentGoal });

    // 12. skill gap
    if (run.stopped()) return void (await run.cancel());
    const learning = runtimes.skillLearning!;
    const research = await researchSkillGap(run, learning, context, taskState, workspaceId, resolved.documentReferences);

    // 13-15. skills before the first turn, referenced documents, project context of a cloud project
    const skillTexts = await preloadSkills(run, taskState, actionContext, policy, context.skillRoute, addActiveSkill);
    const documents = await readReferences(run, taskState, resolved.documentReferences);
    const projectBlocks = await projectContextBlocks(run);

    // 16. the system prompt
    const systemPrompt = buildSystemPrompt(task, {
      autonomyMode,
      workspaceRoot,
      workspaceBlocks: [context.promptBlock, resolved.promptBlock, projectBlocks, ...skillTexts, research ? skillGapResearchBlock(research.found, research.label) : ""],
      taskState,
    });

    // 17-19. memories, history, messages
    if (context.usedMemoryIds.length) void markMemoriesUsed(context.usedMemoryIds).catch(() => undefined);
    const messages = await openingMessages(run, systemPrompt, documents);

    const prepared = {
      run,
      taskState,
      actionContext,
      policy,
      broker,
      messages,
      addActiveSkill,
      // After an accepted completion: a reusable pattern the research found is offered as a skill draft.
      afterCompletion: (summary: string) => offerLearnedSkill(run, learning, context, taskState, actionContext, workspaceId, research, summary),
    };
    for (let iteration = 1; iteration <= MAX_OPERATOR_ITERATIONS; iteration++) {
      if ((await runTurn(prepared, iteration)) === "ended") return;
    }

    await run.fail(`Reached maximum iterations (${MAX_OPERATOR_ITERATIONS})`);
  } catch (error) {
    // A read ended by the stop: the run ends as a stopped one, not as a failure.
    if (isSendStopped(error)) await run.cancel();
    else await run.fail(errorMessage(error));
  }
}
