/** One agent task: preparation, up to 40 model turns of one action each, and the accepted completion. */
import "../dispatch";
import { AuditLog, type AuditEntry } from "../core/audit";
import { ApprovalBroker, AutoApproveBroker, executeAction, type ApprovalDecision, type ApprovalPrompt } from "../core/approvals";
import { OPERATOR_SYSTEM_PROMPT } from "../core/operator-prompt";
import {
  INVALID_ACTION_ERROR,
  INVALID_ACTION_MESSAGE,
  autonomyModeBlock,
  extractNarration,
  findNamedAction,
  isRetiredDesktopAction,
  isSubstantialNarration,
  parseActionRequest,
  retiredActionRejection,
  RETIRED_ACTION_ERROR,
  type ActionRequest,
} from "../core/protocol";
import { redactArgs } from "../core/redaction";
import { toolCatalogText, type RiskClass } from "../core/registry";
import { classifyActionRisk, decideApproval, policyForAutonomy, type PolicyTable } from "../core/risk";
import { startTaskTracking, type TaskTracker } from "../core/task-runs";
import type { ActionContext, ActiveSkillContext, ApprovalAnswer, AgentStep, AgentStepType, ConnectionRegistry, DocumentReference, RecentAction, SkillRunner, ToolResult, WorkflowRunner } from "../core/types";
import { formatCompletionRejection, recentActionOf, runCompletionChecks } from "../completion/completion-checks";
import { mandatorySkillsForIntent } from "../completion/mandatory-skills";
import { manualBlockerPrompt } from "../completion/blockers";
import { readPageState } from "../completion/page-state";
import { buildTrimmedHistory, type HistoryTurn } from "../history";
import { modelLimits, supportsReasoning } from "../models";
import { estimateTokens, streamAgentCompletion, type ChatMessage, type ContentPart, type ReasoningEffort } from "../transport";
import { asRecord } from "../tools/types";
import { getRunServices } from "../run/services";
import { buildRunContext, markMemoriesUsed, NOT_READY_PREFIX, resolveReferences, type ReferenceItem } from "../run/run-context";
import { formatReferencedDocumentsMessage, readReferencedDocuments, type ReferencedDocuments } from "../run/referenced-documents";
import { connectionFirstGuard, planPreamble, runPlanPass } from "../run/plan-pass";
import { collectPageImages, deriveExpectedScope, recordExpectedData } from "../run/expectations";
import { beginActiveTask, formatActiveTaskStateBlock, recordFailedAttempt, recordUserCorrection, saveActiveTaskState, type ActiveTaskState, type VisualVerdict } from "../run/task-state";
import { requestWords } from "../../text/request-words";
import { emit } from "../../shell/ipc";
import { isUuid } from "../../data/identity";
import { getOperatorServices, missingOperatorService, type SkillGapResearch } from "./services";

export const MAX_OPERATOR_ITERATIONS = 40;
export const STOP_POLL_MS = 60;
export const STOPPED_TEXT = "Leállítva.";
export const RECENT_ACTIONS_LIMIT = 40;
export const OVERLAY_EVENT = "agent-overlay-update";

export type OperatorStatus = "planning" | "executing" | "waiting_user" | "complete";

export interface OperatorApprovalRequest {
  action: string;
  risk: RiskClass;
  reason: string;
  argsSummary: string;
}

export interface OperatorCallbacks {
  onStatus(status: OperatorStatus): void;
  onStep(step: AgentStep): void;
  onAskUser(question: string): Promise<string>;
  onComplete(answer: string): void;
  onError(message: string): void;
  onApproval?(request: OperatorApprovalRequest): Promise<ApprovalDecision>;
  onAudit?(entry: AuditEntry): void;
  onThinkingDelta?(iteration: number, text: string): void;
}

export interface RunControl {
  aborted: boolean;
  steerMessage: string | null;
}

export interface OperatorRunOptions {
  sessionId?: string;
  history?: readonly HistoryTurn[];
  references?: readonly ReferenceItem[];
  workspaceId?: string;
  roleId?: string;
  workflowTemplateId?: string;
  autonomyMode?: "manual" | "semi" | "full";
  policy?: PolicyTable;
  /** Limits of the run itself (an automation's safety settings); they can only make the mode stricter. */
  restrictions?: PolicyTable;
  reasoningEffort?: ReasoningEffort;
  workspaceRoot?: string;
  connections?: ConnectionRegistry;
  skills?: SkillRunner;
  workflows?: WorkflowRunner;
  /** What the task is for when the task text frames it (an automation's run prompt): its kind and checks come from this. */
  goal?: string;
}

export interface OverlayUpdate {
  active: boolean;
  status?: "planning" | "executing" | "complete" | "error";
  task?: string;
  steps?: AgentStep[];
  progress?: number;
}

export function emitOverlayUpdate(payload: OverlayUpdate): void {
  try {
    void emit(OVERLAY_EVENT, payload).catch(() => undefined);
  } catch {
    // No window needs the overlay to run a task.
  }
}

export function newStepId(label: string): string {
  return `step-${Date.now()}-${label}`;
}

const RESULT_TAIL = "Complete with task.complete only when the result is verified by a read-back and proves the requested outcome.";
const ERROR_TAIL = "Pick a different structured tool. If only a manual GUI path exists, ask_user for a manual step or an API/export alternative.";
const CONNECTION_FIRST_TAIL =
  'Use connection.call with connection "google-workspace" first. Only use browser.open for Google Workspace after the connection is missing, unavailable, unsupported, or blocked by auth.';
const SCREENSHOT_TEXT =
  "Screenshot(s) from the visual self-check just performed — look at the actual rendered screen and judge whether the task outcome is really present. Do not invent contents.";
const PAGE_STATE_ACTIONS = new Set(["browser.read", "browser.get_state", "browser.open"]);

const YES = /^\s*(?:y|yes|allow|ok)(?![\p{L}\p{N}_])/iu;
const SAVE_SKILL = /^\s*(?:y|yes|ok|save|igen)(?![\p{L}\p{N}_])/iu;
const NO = /^\s*(?:n|no|deny|reject|stop)(?![\p{L}\p{N}_])/iu;

/** The broker's answer for a typed reply to the approval question. */
export function approvalDecisionFromAnswer(answer: string): ApprovalDecision {
  if (!answer.trim() || NO.test(answer)) return { decision: "deny" };
  if (YES.test(answer)) return { decision: "allow_once" };
  return { decision: "steer", feedback: answer.trim() };
}

export function approvalQuestion(name: string, risk: string, reason: string, argsSummary: string): string {
  return [`Approval needed for ${name} (${risk}). ${reason}`, `Args: ${argsSummary}`, 'Reply "yes" to allow, "no" to reject, or type a different instruction.'].join("\n");
}

/** The task run status of a blocker kind: a login wall and an open question have their own. */
export function blockerRunStatus(kind: string): string {
  if (kind === "login") return "needs_login";
  if (kind === "input") return "needs_input";
  return "blocked";
}

const BLOCKER_REASON: Record<string, string> = { login_required: "login", captcha: "captcha", permission_required: "permission" };

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function visualVerdictOf(details: Record<string, unknown> | undefined): VisualVerdict | undefined {
  const v = asRecord(details?.visualVerdict);
  if (!v || typeof v.done !== "boolean") return undefined;
  return {
    done: v.done,
    progress: typeof v.progress === "number" && Number.isFinite(v.progress) ? v.progress : 0,
    metCriteria: textList(v.metCriteria),
    unmetCriteria: textList(v.unmetCriteria),
    blockers: textList(v.blockers),
    ...(typeof v.nextStepHint === "string" && v.nextStepHint ? { nextStepHint: v.nextStepHint } : {}),
  } as VisualVerdict;
}

function screenshotsOf(details: Record<string, unknown> | undefined): string[] {
  return textList(details?.imageDataUrls).filter((u) => u.startsWith("data:"));
}

function imageMessage(text: string, urls: readonly string[]): ChatMessage {
  const content: ContentPart[] = [{ type: "text", text }, ...urls.map((url) => ({ type: "image_url", image_url: { url } }))];
  return { role: "user", content };
}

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

function skillIdOf(skill: ActiveSkillContext): string {
  const id = skill.skillId ?? skill.id;
  return typeof id === "string" && id ? id : skill.name;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Runs one task; every ending calls exactly one of onComplete or onError and leaves the task run final. */
export async function runOperatorTask(
  task: string,
  modelId: string,
  userId: string,
  callbacks: OperatorCallbacks,
  control: RunControl | null | undefined,
  options: OperatorRunOptions = {},
): Promise<void> {
  const steps: AgentStep[] = [];
  let tracker: TaskTracker = { recordStep: async () => {}, setStatus: async () => {} };
  let ended = false;
  let state: ActiveTaskState | undefined;
  const sessionId = options.sessionId ?? `sess-${Date.now()}`;
  const stopped = () => control?.aborted === true;
  // Skills, their learning and workflows are installed by their subsystems at start; a run without them
  // would silently behave differently, so it ends before it begins.
  const missing = missingOperatorService(options);
  if (missing) {
    callbacks.onError(missing);
    return;
  }
  const runtimes = getOperatorServices();
  const workflows = options.workflows ?? runtimes.workflowRuntime!.createWorkflowRunner();
  const endWorkflows = (outcome: "completed" | "failed" | "cancelled") => {
    try {
      workflows.endRun?.(outcome);
    } catch {
      // The run's own ending does not depend on its workflows.
    }
  };

  const record = (type: AgentStepType, label: string, fields: Partial<Omit<AgentStep, "type" | "timestamp">> = {}): AgentStep => {
    const step: AgentStep = { id: fields.id ?? newStepId(label), type, timestamp: new Date().toISOString(), ...fields } as AgentStep;
    steps.push(step);
    try {
      callbacks.onStep(step);
    } catch {
      // A caller's display failure does not stop the task.
    }
    void tracker.recordStep(step).catch(() => undefined);
    try {
      workflows.onStep?.(step);
    } catch {
      // As above.
    }
    return step;
  };
  const status = (value: OperatorStatus) => {
    try {
      callbacks.onStatus(value);
    } catch {
      // As above: the run still has to reach its single ending.
    }
  };
  const overlay = (payload: Omit<OverlayUpdate, "task" | "steps"> & { withTask?: boolean }) => {
    const { withTask, ...rest } = payload;
    emitOverlayUpdate(withTask ? { ...rest, task, steps: [...steps] } : rest);
  };
  const save = () => {
    if (!state) return;
    try {
      saveActiveTaskState(sessionId, state);
    } catch {
      // As above.
    }
  };
  const fail = async (message: string, runStatus = "failed", payload: OverlayUpdate = { active: false }) => {
    if (ended) return;
    ended = true;
    endWorkflows("failed");
    await tracker.setStatus(runStatus, { error: message });
    emitOverlayUpdate(payload);
    callbacks.onError(message);
  };
  const cancel = async () => {
    if (ended) return;
    ended = true;
    endWorkflows("cancelled");
    await cancelOperatorRun(tracker, callbacks);
  };

  try {
    // 1. context and the run's settings
    const context = await buildRunContext({ userId, sessionId, task, goal: options.goal, workspaceId: options.workspaceId, roleId: options.roleId, workflowTemplateId: options.workflowTemplateId });
    const workspaceId = context.workspace?.id ?? options.workspaceId;
    const roleOverride = context.roleId ? getRunServices().roles?.getRole(context.roleId)?.riskPolicyOverride : undefined;
    const autonomyMode =
      roleOverride === "manual" ? "manual" : (options.autonomyMode ?? (context.workspace?.autonomyMode as OperatorRunOptions["autonomyMode"]) ?? "semi");
    const policy = options.policy ?? policyForAutonomy(autonomyMode);
    const workspaceRoot = options.workspaceRoot ?? context.workspaceRoot ?? "~";

    // 2-4. tracking, audit, approvals, runners
    try {
      tracker = await startTaskTracking({
        userId,
        workspaceId,
        sessionId,
        task,
        modelId,
        autonomyMode: context.workspace?.autonomyMode ?? "semi",
        roleId: options.roleId,
        workflowTemplateId: options.workflowTemplateId,
      });
    } catch {
      // The run goes on untracked.
    }
    const audit = new AuditLog((entry: AuditEntry) => callbacks.onAudit?.(entry));
    const prompt = async (p: ApprovalPrompt): Promise<ApprovalDecision> => {
      if (callbacks.onApproval) return callbacks.onApproval({ action: p.action.action, risk: p.risk, reason: p.reason, argsSummary: p.argsSummary });
      record("approval", "approval", { tool: p.action.action, risk: p.risk, output: p.reason });
      return approvalDecisionFromAnswer(await callbacks.onAskUser(approvalQuestion(p.action.action, p.risk, p.reason, p.argsSummary)));
    };
    const broker = new ApprovalBroker(prompt, "deny", { userId, workspaceId, taskRunId: tracker.taskRunId });
    const skills = options.skills ?? runtimes.skillRuntime!.createSkillRunner({ userId, workspaceId });

    // 5-7. planning
    status("planning");
    overlay({ active: true, status: "planning", withTask: true });
    const begun = await beginActiveTask(sessionId, options.goal?.trim() || task);
    const taskState = begun.state;
    state = taskState;
    taskState.status = "running";
    let plan: string | undefined;
    if (!supportsReasoning(modelId)) plan = await runPlanPass(task, taskState, userId, options.reasoningEffort).catch(() => undefined);
    record("plan", "task-plan", { output: plan ?? planPreamble(taskState), ...(plan ? { details: { planPass: true } } : {}) });

    // 8-9. references
    let resolved = { promptBlock: "", blockers: [] as string[], documentReferences: [] as DocumentReference[] };
    if (options.references?.length) resolved = await resolveReferences({ references: options.references, userId, workspaceId });
    if (resolved.blockers.length) {
      const message = [NOT_READY_PREFIX, ...resolved.blockers.map((b) => `- ${b}`)].join("\n");
      record("blocked", "reference-blocker", { output: message });
      await fail(message, "blocked", { active: false, status: "error" });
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
    const recent: RecentAction[] = [];
    const remember = (entry: RecentAction) => {
      recent.push(entry);
      if (recent.length > RECENT_ACTIONS_LIMIT) recent.shift();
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
    const learning = runtimes.skillLearning!;
    let research: { found: SkillGapResearch; label: string } | undefined;
    if (context.skillRoute) {
      try {
        const surface = taskState.targetSurface === "local_files" || taskState.targetSurface === "browser" ? taskState.targetSurface : "unknown";
        const gap = learning.detectSkillGap(context.skillRoute, {
          task,
          userMessage: task,
          activeWorkspaceId: workspaceId,
          references: resolved.documentReferences,
          currentSurface: surface,
        });
        if (gap.kind === "learnable") {
          const label = gap.target?.label?.trim() ?? "";
          record("thinking", "skill-gap", { output: `Potential reusable skill gap detected for ${label || "this workflow"}: ${gap.reason ?? ""}` });
          const query = `${label} ${task}`.trim();
          record("tool_call", "skill-research-call", { tool: "web.search", input: JSON.stringify({ query, reason: "skill_gap_research" }) });
          try {
            const found = await learning.researchSkillGap(gap, { userId });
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
    }

    // After an accepted completion: a reusable pattern the research found is offered as a skill draft.
    const offerLearnedSkill = async (summary: string) => {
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
    };

    // 13. skills before the first turn
    const mandatory = mandatorySkillsForIntent(taskState.intent, requestWords(`${taskState.originalUserGoal}\n${task}`));
    taskState.mandatorySkills = mandatory;
    const skillTexts: string[] = [];
    for (const name of preloadedSkills(taskState, mandatory, context.skillRoute)) {
      const action: ActionRequest = { action: "skill.run", skill: name, input: { task, autoSelected: true } };
      const call = record("tool_call", "skill-run", { tool: "skill.run", input: JSON.stringify(action) });
      const result = await executeAction(action, actionContext, policy);
      record(result.success ? "tool_result" : "error", "skill-result", { id: `${call.id}-result`, tool: "skill.run", output: result.output, error: result.error, details: result.details });
      remember({ action: "skill.run", argsSummary: name, success: result.success, output: result.output, error: result.error });
      const runtime = asRecord(result.details?.runtimeContext);
      if (result.success && runtime) {
        addActiveSkill({ name, ...runtime } as ActiveSkillContext);
        if (result.output) skillTexts.push(result.output);
        save();
      }
    }

    // 14. referenced documents
    let documents: ReferencedDocuments | undefined;
    if (resolved.documentReferences.length) {
      documents = await readReferencedDocuments(resolved.documentReferences, task, { userId });
      record("checklist", "refs-plan", {
        output: "Referenced inputs: " + resolved.documentReferences.map((r) => r.label).join(", ") + ". I will inspect them before using their contents.",
      });
      for (const r of documents.perRef) {
        const folder = r.kind === "folder";
        const tool = folder ? "folder.scan" : "document.read";
        record(r.ok ? "verification" : "error", folder ? "folder-scan" : "document-read", {
          tool,
          input: JSON.stringify(r.ref),
          output: r.output,
          error: r.error,
          details: folder ? { folderScan: r.folderScan } : { documentRead: r.documentRead },
        });
        remember({ action: tool, argsSummary: r.ref.label, success: r.ok, output: r.output, error: r.error });
      }
      taskState.filesRead = [...(taskState.filesRead ?? []), ...documents.filesRead];
      for (const r of documents.perRef) {
        const read = r.documentRead as unknown as Parameters<typeof deriveExpectedScope>[1] | undefined;
        if (r.ok && read) deriveExpectedScope(taskState, read, task);
      }
      save();
    }

    // 15. project context of a cloud project
    let projectBlocks = "";
    const projects = getOperatorServices().projectContext;
    if (projects && isUuid(options.workspaceId)) {
      try {
        const compiled = await projects.compileProjectContext(options.workspaceId);
        const chunks = await projects.retrieveProjectSources({ projectId: options.workspaceId, query: task });
        projectBlocks = [projects.formatProjectContextBlock(compiled), projects.formatRetrievedSourcesBlock(chunks)].filter((b) => b && b.trim()).join("\n\n");
      } catch (error) {
        console.warn("Project Context unavailable for agent run:", error);
      }
    }

    // 16. the system prompt
    const workspaceSection = [
      "## Workspace\n" + workspaceRoot,
      context.promptBlock,
      resolved.promptBlock,
      projectBlocks,
      ...skillTexts,
      research ? skillGapResearchBlock(research.found, research.label) : "",
    ].filter((p) => p && p.trim()).join("\n\n");
    const systemPrompt = [
      OPERATOR_SYSTEM_PROMPT,
      autonomyModeBlock(autonomyMode),
      "## Tool catalog\n" + toolCatalogText(),
      workspaceSection,
      formatActiveTaskStateBlock(taskState),
      "## Current message\n" + task,
    ]
      .filter((p) => p && p.trim())
      .join("\n\n");

    // 17-19. memories, history, messages
    if (context.usedMemoryIds.length) void markMemoriesUsed(context.usedMemoryIds).catch(() => undefined);
    const history = await buildTrimmedHistory({
      sessionId,
      modelId,
      turns: options.history ?? [],
      reservedTokens: { systemPrompt: estimateTokens(systemPrompt), output: modelLimits(modelId).maxOutputTokens, newMessage: estimateTokens(task) },
    });
    const messages: ChatMessage[] = [{ role: "system", content: systemPrompt }, ...history, { role: "user", content: task }];
    if (documents) {
      const extra = formatReferencedDocumentsMessage(documents);
      if (extra && (typeof extra !== "string" || extra.trim())) messages.push({ role: "user", content: extra });
    }

    for (let iteration = 1; iteration <= MAX_OPERATOR_ITERATIONS; iteration++) {
      if (stopped()) return await cancel();

      const steer = control?.steerMessage;
      if (control && typeof steer === "string" && steer.trim()) {
        control.steerMessage = null;
        recordUserCorrection(taskState, steer, "User steered the running task");
        save();
        record("plan", "steer", { output: "Felhasználói iránymutatás menet közben: " + steer });
        messages.push({ role: "user", content: "USER STEERING (mid-task): " + steer + "\nAdjust your plan accordingly and continue the SAME task — do not restart it." });
      }

      status("executing");
      overlay({ active: true, status: "executing", withTask: true });

      // One model call, aborted within a poll interval of a stop.
      let text = "";
      let reasoningText = "";
      const reasoningDetails: unknown[] = [];
      let modelError: string | undefined;
      const abort = new AbortController();
      const poll = setInterval(() => {
        if (stopped()) abort.abort();
      }, STOP_POLL_MS);
      try {
        await streamAgentCompletion(
          messages,
          modelId,
          (d) => {
            text += d;
          },
          (usage) => actionContext.addCost?.(usage.costUsd),
          (message) => {
            modelError = message;
          },
          abort.signal,
          {
            ...(options.reasoningEffort ? { reasoning: { effort: options.reasoningEffort } } : {}),
            onReasoning: (piece) => {
              reasoningText += piece;
              callbacks.onThinkingDelta?.(iteration, piece);
            },
            onReasoningDetail: (details) => {
              reasoningDetails.push(...details);
            },
          },
        );
      } finally {
        clearInterval(poll);
      }
      if (stopped()) return await cancel();
      if (modelError !== undefined) return await fail(modelError);

      const keepTurn = () => {
        const message: ChatMessage & { reasoning_details?: unknown[] } = { role: "assistant", content: text };
        if (reasoningDetails.length) message.reasoning_details = reasoningDetails;
        messages.push(message);
      };
      const reply = (content: ChatMessage["content"]) => messages.push({ role: "user", content });
      if (reasoningText) record("thinking", "native-thinking", { output: reasoningText.slice(0, 4000), details: { nativeReasoning: true, iteration } });

      const named = findNamedAction(text);
      if (named && isRetiredDesktopAction(named)) {
        keepTurn();
        reply(retiredActionRejection(named));
        record("error", "legacy-blocked", { tool: named, error: RETIRED_ACTION_ERROR, output: retiredActionRejection(named) });
        continue;
      }
      const action = parseActionRequest(text);
      if (!action) {
        keepTurn();
        reply(INVALID_ACTION_MESSAGE);
        record("error", "parse-error", { error: INVALID_ACTION_ERROR, output: text.slice(0, 500) });
        continue;
      }

      const narration = extractNarration(text);
      if (isSubstantialNarration(narration)) record("narration", "narration", { output: narration });

      const refusal = connectionFirstGuard(action, taskState, recent, actionContext.connections);
      if (refusal) {
        keepTurn();
        reply(refusal + "\n" + CONNECTION_FIRST_TAIL);
        record("error", "connection-first-blocked", { tool: action.action, error: "connection_first_required", output: refusal });
        continue;
      }

      const input = JSON.stringify(action, null, 2);
      const call = record("tool_call", "action", { tool: action.action, input });

      if (action.action === "ask_user") {
        status("waiting_user");
        taskState.status = "waiting_user";
        save();
        await tracker.setStatus("needs_input");
        const answer = await callbacks.onAskUser(typeof action.question === "string" ? action.question : "");
        if (stopped()) return await cancel();
        taskState.status = "running";
        save();
        await tracker.setStatus("running");
        keepTurn();
        reply("User answered: " + answer + "\nResume the SAME active task with the same goal.");
        continue;
      }

      if (action.action === "task.complete") {
        const summary = typeof action.summary === "string" ? action.summary : "";
        const verdict = runCompletionChecks(taskState, recent, summary);
        record("verification", "verification", {
          tool: "task.complete",
          output: (verdict.ok ? "Verification passed: " : "Verification failed: ") + verdict.reason,
          ...(verdict.ok ? {} : { error: "completion_rejected" }),
        });
        if (!verdict.ok) {
          recordFailedAttempt(taskState, { step: "task.complete", reason: verdict.reason, tool: "task.complete" });
          save();
          record("error", "complete-rejected", { tool: "task.complete", error: "completion_rejected", output: verdict.reason });
          keepTurn();
          reply(formatCompletionRejection(verdict));
          continue;
        }
        taskState.status = "complete";
        taskState.completedChecks = [...taskState.completedChecks, ...taskState.pendingChecks.filter((c) => !taskState.completedChecks.includes(c))];
        taskState.pendingChecks = [];
        save();
        await tracker.setStatus("completed", { summary });
        await offerLearnedSkill(summary);
        ended = true;
        endWorkflows("completed");
        record("complete", "complete", { tool: "task.complete", output: summary });
        overlay({ active: false, status: "complete", withTask: true });
        status("complete");
        callbacks.onComplete(summary);
        return;
      }

      let result: ToolResult = await executeAction(action, actionContext, policy);
      if (stopped()) return await cancel();

      // A skill's tool list narrows what it plans, not what the user may ask for: ask before going outside it.
      const gatedBy = result.success ? undefined : skillsRefusing(result.error, actionContext.activeSkills);
      if (gatedBy && decideApproval(action, policy, actionContext.autonomyMode, { restrictions: actionContext.restrictions }).decision !== "block") {
        const answer = await broker
          .request({ action, risk: classifyActionRisk(action), reason: skillGateReason(action.action, gatedBy), argsSummary: redactArgs(action) })
          .catch((): ApprovalAnswer => ({ approved: false }));
        if (stopped()) return await cancel();
        if (answer.approved) {
          // The user has just approved this very action; it is not asked about a second time.
          result = await executeAction(action, { ...actionContext, activeSkills: [], approvals: new AutoApproveBroker() }, policy);
          if (stopped()) return await cancel();
        } else {
          const feedback = answer.feedback?.trim() ? answer.feedback : undefined;
          result = { success: false, output: "", error: feedback ? "approval_steer" : "approval_denied", approvalRequired: true, ...(feedback ? { approvalFeedback: feedback } : {}) };
        }
      }

      // The dispatcher only echoes an approval.request; the user's answer is what the model must hear.
      if (action.action === "approval.request" && result.success && result.approvalRequired) {
        const proposed = asRecord(action.proposed_action);
        const subject: ActionRequest = proposed && typeof proposed.action === "string" ? (proposed as ActionRequest) : action;
        const reason = typeof action.reason === "string" ? action.reason : result.output;
        const answer = await broker
          .request({ action: subject, risk: classifyActionRisk(subject), reason, argsSummary: redactArgs(subject) })
          .catch((): ApprovalAnswer => ({ approved: false }));
        if (stopped()) return await cancel();
        if (answer.approved) {
          result = { success: true, output: `User approved: ${reason}`, ...(result.details ? { details: result.details } : {}) };
        } else {
          const feedback = answer.feedback?.trim() ? answer.feedback : undefined;
          result = { success: false, output: "", error: feedback ? "approval_steer" : "approval_denied", approvalRequired: true, ...(feedback ? { approvalFeedback: feedback } : {}) };
        }
      }

      if (result.approvalRequired) {
        keepTurn();
        if (result.approvalFeedback) {
          recordUserCorrection(taskState, result.approvalFeedback, "User redirected the agent at the approval gate");
          save();
          record("approval", "steer", { id: `${call.id}-steer`, tool: action.action, output: "User redirected instead of approving: " + result.approvalFeedback });
          reply(`I did NOT approve the proposed "${action.action}" action. Instead, do this: ${result.approvalFeedback}\nRe-plan your next actions accordingly and continue the SAME task.`);
        } else {
          record("approval", "rejected", { id: `${call.id}-rejected`, tool: action.action, error: "approval_denied", output: `User rejected the "${action.action}" action.` });
          reply(`I rejected the proposed "${action.action}" action. Do not retry it; choose a safer alternative for the SAME task, or ask me what to do instead.`);
        }
        continue;
      }

      record(result.success ? "tool_result" : "error", "result", { id: `${call.id}-result`, tool: action.action, output: result.output, error: result.error, details: result.details });
      overlay({ active: true, status: "executing", withTask: true });

      const runtime = asRecord(result.details?.runtimeContext);
      if (action.action === "skill.run" && result.success && runtime) {
        const name = typeof action.skill === "string" ? action.skill : String(runtime.name ?? "");
        addActiveSkill({ name, ...runtime } as ActiveSkillContext);
      }

      recordExpectedData(taskState, action);
      save();
      remember(recentActionOf(action, result));

      let pageSuffix = "";
      if (result.success && PAGE_STATE_ACTIONS.has(action.action)) {
        const page = readPageState(result.output);
        taskState.lastKnownState = page.url ? `${page.kind} @ ${page.url}` : page.kind;
        if (page.isManualBlocker) {
          taskState.status = "blocked";
          await tracker.setStatus(blockerRunStatus(BLOCKER_REASON[page.kind] ?? "permission"));
          pageSuffix = `\nMANUAL BLOCKER (${page.kind}). Do NOT complete. ask_user: "${manualBlockerPrompt(page.kind)}" Then resume the same task.`;
        }
        save();
      }

      let visualSuffix = "";
      let screenshots: string[] = [];
      const verdict = action.action === "screen.verify" && result.success ? visualVerdictOf(result.details) : undefined;
      if (verdict) {
        taskState.lastVisualVerdict = verdict;
        const met = new Set(verdict.metCriteria.map((c) => c.toLowerCase().trim()));
        for (const c of taskState.successCriteria) {
          if (c.method === "structured") continue;
          c.status = verdict.done || met.has(c.text.toLowerCase().trim()) ? "met" : "unmet";
        }
        if (verdict.blockers.length) {
          taskState.status = "blocked";
          await tracker.setStatus("blocked");
          visualSuffix = "\nVISUAL BLOCKER: " + verdict.blockers.join("; ") + ". Do NOT complete — ask_user to resolve it, then resume the same task.";
        } else if (verdict.done) {
          visualSuffix = `\nVisual check: DONE (${verdict.progress}%). The screen confirms the outcome.`;
        } else {
          visualSuffix =
            `\nVisual check: NOT done (${verdict.progress}%). Unmet: ` +
            (verdict.unmetCriteria.length ? verdict.unmetCriteria.join("; ") : "—") +
            ". Next: " +
            (verdict.nextStepHint || "continue with structured tools and re-verify") +
            ".";
        }
        emitOverlayUpdate({ active: true, status: "executing", task, steps: [...steps], progress: verdict.progress });
        screenshots = screenshotsOf(result.details);
        save();
      }

      keepTurn();
      if (result.success) reply("Action result: " + result.output + pageSuffix + visualSuffix + "\n" + RESULT_TAIL);
      else reply("Action error: " + (result.error || result.output) + "\n" + ERROR_TAIL);
      if (screenshots.length) messages.push(imageMessage(SCREENSHOT_TEXT, screenshots));
      if (result.success) {
        const images = collectPageImages(result);
        if (images.length)
          messages.push(imageMessage(`Attached ${images.length} page image(s) from the document just read — read them visually and extract the data. Do not invent contents.`, images));
      }
    }

    await fail(`Reached maximum iterations (${MAX_OPERATOR_ITERATIONS})`);
  } catch (error) {
    await fail(errorMessage(error));
  }
}

/** The stop sequence for a caller that ends a run from outside. */
export async function cancelOperatorRun(tracker: Pick<TaskTracker, "setStatus">, callbacks: Pick<OperatorCallbacks, "onStatus" | "onComplete">): Promise<void> {
  await tracker.setStatus("cancelled").catch(() => undefined);
  emitOverlayUpdate({ active: false, status: "complete" });
  try {
    callbacks.onStatus("complete");
  } catch {
    // The stop is still reported below.
  }
  callbacks.onComplete(STOPPED_TEXT);
}
