/** One turn of a prepared run: one model call, the single action it names, and what the model hears back. */
import { AutoApproveBroker, executeAction, type ApprovalBroker } from "../core/approvals";
import {
  INVALID_ACTION_ERROR,
  INVALID_ACTION_MESSAGE,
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
import { classifyActionRisk, decideApproval, type PolicyTable } from "../core/risk";
import type { ActionContext, ActiveSkillContext, AgentStep, ApprovalAnswer, ToolResult } from "../core/types";
import { formatCompletionRejection, recentActionOf, runCompletionChecks } from "../completion/completion-checks";
import { connectionFirstGuard } from "../run/plan-pass";
import { collectPageImages, recordExpectedData } from "../run/expectations";
import { recordFailedAttempt, recordUserCorrection, type ActiveTaskState } from "../run/task-state";
import { streamAgentCompletion, type ChatMessage } from "../transport";
import { asRecord } from "../tools/types";
import { notApprovedResult } from "./approvals";
import { imageMessage, notePageState, noteVisualVerdict } from "./evidence";
import type { OperatorRun } from "./run-state";
import { skillGateReason, skillsRefusing } from "./skill-gates";

export const STOP_POLL_MS = 60;

const RESULT_TAIL = "Complete with task.complete only when the result is verified by a read-back and proves the requested outcome.";
const ERROR_TAIL = "Pick a different structured tool. If only a manual GUI path exists, ask_user for a manual step or an API/export alternative.";
const CONNECTION_FIRST_TAIL =
  'Use connection.call with connection "google-workspace" first. Only use browser.open for Google Workspace after the connection is missing, unavailable, unsupported, or blocked by auth.';
const SCREENSHOT_TEXT =
  "Screenshot(s) from the visual self-check just performed — look at the actual rendered screen and judge whether the task outcome is really present. Do not invent contents.";

/** What every turn works with once the run is prepared. */
export interface PreparedRun {
  readonly run: OperatorRun;
  readonly taskState: ActiveTaskState;
  readonly actionContext: ActionContext;
  readonly policy: PolicyTable;
  readonly broker: ApprovalBroker;
  readonly messages: ChatMessage[];
  addActiveSkill(ctx: ActiveSkillContext): void;
  /** After an accepted completion is tracked, before the run ends. */
  afterCompletion(summary: string): Promise<void>;
  /** The refusals of the same step for the same reason in a row so far (created on first use). */
  refusals?: { key: string; count: number };
}

/** A model that asks for the same refused step this many times in a row will not change course: the run ends. */
export const REPEATED_REFUSAL_LIMIT = 3;

/**
 * Counts a refusal of the model's step; the third refusal in a row of the same step for the same reason ends the
 * run as failed with that reason, instead of spending the rest of the turns on it.
 */
async function refused(p: PreparedRun, action: string, reason: string): Promise<TurnOutcome> {
  const key = `${action}\n${reason}`;
  const streak = p.refusals?.key === key ? p.refusals : { key, count: 0 };
  streak.count += 1;
  p.refusals = streak;
  if (streak.count < REPEATED_REFUSAL_LIMIT) return "next";
  await p.run.fail(`Stopped: the ${action} step was refused ${streak.count} times in a row for the same reason: ${reason}`);
  return "ended";
}

/** Whether the loop goes on to the next turn or the run has reached its ending. */
export type TurnOutcome = "next" | "ended";

interface ModelTurn {
  text: string;
  reasoningText: string;
  reasoningDetails: unknown[];
  error?: string;
}

async function stop(run: OperatorRun): Promise<TurnOutcome> {
  await run.cancel();
  return "ended";
}

function keepTurn(p: PreparedRun, turn: ModelTurn): void {
  const message: ChatMessage & { reasoning_details?: unknown[] } = { role: "assistant", content: turn.text };
  if (turn.reasoningDetails.length) message.reasoning_details = turn.reasoningDetails;
  p.messages.push(message);
}

function reply(p: PreparedRun, content: ChatMessage["content"]): void {
  p.messages.push({ role: "user", content });
}

function applySteering(p: PreparedRun): void {
  const { run, taskState, messages } = p;
  const control = run.control;
  const steer = control?.steerMessage;
  if (control && typeof steer === "string" && steer.trim()) {
    control.steerMessage = null;
    recordUserCorrection(taskState, steer, "User steered the running task");
    run.save();
    run.record("plan", "steer", { output: "Felhasználói iránymutatás menet közben: " + steer });
    messages.push({ role: "user", content: "USER STEERING (mid-task): " + steer + "\nAdjust your plan accordingly and continue the SAME task — do not restart it." });
  }
}

/** One model call, aborted within a poll interval of a stop. */
async function callModel(p: PreparedRun, iteration: number): Promise<ModelTurn> {
  const { run, actionContext } = p;
  const turn: ModelTurn = { text: "", reasoningText: "", reasoningDetails: [] };
  const abort = new AbortController();
  const poll = setInterval(() => {
    if (run.stopped()) abort.abort();
  }, STOP_POLL_MS);
  try {
    await streamAgentCompletion(
      p.messages,
      run.modelId,
      (d) => {
        turn.text += d;
      },
      (usage) => actionContext.addCost?.(usage.costUsd),
      (message) => {
        turn.error = message;
      },
      abort.signal,
      {
        ...(run.options.reasoningEffort ? { reasoning: { effort: run.options.reasoningEffort } } : {}),
        onReasoning: (piece) => {
          turn.reasoningText += piece;
          run.callbacks.onThinkingDelta?.(iteration, piece);
        },
        onReasoningDetail: (details) => {
          turn.reasoningDetails.push(...details);
        },
      },
    );
  } finally {
    clearInterval(poll);
  }
  return turn;
}

export async function runTurn(p: PreparedRun, iteration: number): Promise<TurnOutcome> {
  const { run, taskState, actionContext } = p;
  if (run.stopped()) return stop(run);
  applySteering(p);
  run.status("executing");
  run.overlay({ active: true, status: "executing", withTask: true });

  const turn = await callModel(p, iteration);
  if (run.stopped()) return stop(run);
  if (turn.error !== undefined) {
    await run.fail(turn.error);
    return "ended";
  }
  const { text } = turn;
  if (turn.reasoningText) run.record("thinking", "native-thinking", { output: turn.reasoningText.slice(0, 4000), details: { nativeReasoning: true, iteration } });

  const named = findNamedAction(text);
  if (named && isRetiredDesktopAction(named)) {
    keepTurn(p, turn);
    reply(p, retiredActionRejection(named));
    run.record("error", "legacy-blocked", { tool: named, error: RETIRED_ACTION_ERROR, output: retiredActionRejection(named) });
    return refused(p, named, retiredActionRejection(named));
  }
  const action = parseActionRequest(text);
  if (!action) {
    keepTurn(p, turn);
    reply(p, INVALID_ACTION_MESSAGE);
    run.record("error", "parse-error", { error: INVALID_ACTION_ERROR, output: text.slice(0, 500) });
    return "next";
  }

  const narration = extractNarration(text);
  if (isSubstantialNarration(narration)) run.record("narration", "narration", { output: narration });

  const refusal = connectionFirstGuard(action, taskState, run.recent, actionContext.connections);
  if (refusal) {
    keepTurn(p, turn);
    reply(p, refusal + "\n" + CONNECTION_FIRST_TAIL);
    run.record("error", "connection-first-blocked", { tool: action.action, error: "connection_first_required", output: refusal });
    return refused(p, action.action, refusal);
  }
  // A step that is not refused here breaks a run of refusals.
  if (action.action !== "task.complete") p.refusals = undefined;

  const call = run.record("tool_call", "action", { tool: action.action, input: JSON.stringify(action, null, 2) });
  if (action.action === "ask_user") return askUser(p, action, turn);
  if (action.action === "task.complete") return completeTask(p, action, turn);

  const result = await executeWithApprovals(p, action);
  if (result === "stopped") return stop(run);
  if (result.approvalRequired) {
    keepTurn(p, turn);
    answerNotApproved(p, action, call, result);
    return "next";
  }
  await absorbResult(p, action, call, result, turn);
  return "next";
}

async function askUser(p: PreparedRun, action: ActionRequest, turn: ModelTurn): Promise<TurnOutcome> {
  const { run, taskState } = p;
  run.status("waiting_user");
  taskState.status = "waiting_user";
  run.save();
  await run.tracker.setStatus("needs_input");
  const answer = await run.callbacks.onAskUser(typeof action.question === "string" ? action.question : "");
  if (run.stopped()) return stop(run);
  taskState.status = "running";
  run.save();
  await run.tracker.setStatus("running");
  keepTurn(p, turn);
  reply(p, "User answered: " + answer + "\nResume the SAME active task with the same goal.");
  return "next";
}

/** A completion the checks reject goes back to the model; an accepted one is the run's ending. */
async function completeTask(p: PreparedRun, action: ActionRequest, turn: ModelTurn): Promise<TurnOutcome> {
  const { run, taskState } = p;
  const summary = typeof action.summary === "string" ? action.summary : "";
  const verdict = runCompletionChecks(taskState, run.recent, summary);
  run.record("verification", "verification", {
    tool: "task.complete",
    output: (verdict.ok ? "Verification passed: " : "Verification failed: ") + verdict.reason,
    ...(verdict.ok ? {} : { error: "completion_rejected" }),
  });
  if (!verdict.ok) {
    recordFailedAttempt(taskState, { step: "task.complete", reason: verdict.reason, tool: "task.complete" });
    run.save();
    run.record("error", "complete-rejected", { tool: "task.complete", error: "completion_rejected", output: verdict.reason });
    keepTurn(p, turn);
    reply(p, formatCompletionRejection(verdict));
    return refused(p, "task.complete", verdict.reason);
  }
  taskState.status = "complete";
  taskState.completedChecks = [...taskState.completedChecks, ...taskState.pendingChecks.filter((c) => !taskState.completedChecks.includes(c))];
  taskState.pendingChecks = [];
  run.save();
  await run.tracker.setStatus("completed", { summary });
  await p.afterCompletion(summary);
  run.ended = true;
  run.endWorkflows("completed");
  run.record("complete", "complete", { tool: "task.complete", output: summary });
  run.overlay({ active: false, status: "complete", withTask: true });
  run.status("complete");
  run.callbacks.onComplete(summary);
  return "ended";
}

/** Runs `work` with the context's signal firing within a poll interval of a stop, so a long wait ends with it. */
async function whileNotStopped<T>(run: OperatorRun, context: ActionContext, work: () => Promise<T>): Promise<T> {
  const stop = new AbortController();
  const poll = setInterval(() => {
    if (run.stopped()) stop.abort();
  }, STOP_POLL_MS);
  context.signal = stop.signal;
  try {
    return await work();
  } finally {
    clearInterval(poll);
    if (context.signal === stop.signal) delete context.signal;
  }
}

/** Runs the action; a skill's tool list and an approval.request both come to the user before the model hears the outcome. */
async function executeWithApprovals(p: PreparedRun, action: ActionRequest): Promise<ToolResult | "stopped"> {
  const { run, actionContext, policy, broker } = p;
  let result: ToolResult = await whileNotStopped(run, actionContext, () => executeAction(action, actionContext, policy));
  if (run.stopped()) return "stopped";

  // A skill's tool list narrows what it plans, not what the user may ask for: ask before going outside it.
  const gatedBy = result.success ? undefined : skillsRefusing(result.error, actionContext.activeSkills);
  if (gatedBy && decideApproval(action, policy, actionContext.autonomyMode, { restrictions: actionContext.restrictions }).decision !== "block") {
    const answer = await broker
      .request({ action, risk: classifyActionRisk(action), reason: skillGateReason(action.action, gatedBy), argsSummary: redactArgs(action, Infinity) })
      .catch((): ApprovalAnswer => ({ approved: false }));
    if (run.stopped()) return "stopped";
    if (answer.approved) {
      // The user has just approved this very action; it is not asked about a second time.
      result = await executeAction(action, { ...actionContext, activeSkills: [], approvals: new AutoApproveBroker() }, policy);
      if (run.stopped()) return "stopped";
    } else {
      result = notApprovedResult(answer);
    }
  }

  // The dispatcher only echoes an approval.request; the user's answer is what the model must hear.
  if (action.action === "approval.request" && result.success && result.approvalRequired) {
    const proposed = asRecord(action.proposed_action);
    const subject: ActionRequest = proposed && typeof proposed.action === "string" ? (proposed as ActionRequest) : action;
    const reason = typeof action.reason === "string" ? action.reason : result.output;
    const answer = await broker
      .request({ action: subject, risk: classifyActionRisk(subject), reason, argsSummary: redactArgs(subject, Infinity) })
      .catch((): ApprovalAnswer => ({ approved: false }));
    if (run.stopped()) return "stopped";
    if (answer.approved) {
      result = { success: true, output: `User approved: ${reason}`, ...(result.details ? { details: result.details } : {}) };
    } else {
      result = notApprovedResult(answer);
    }
  }
  return result;
}

/** The model hears that the user rejected the action, or what the user wants instead. */
function answerNotApproved(p: PreparedRun, action: ActionRequest, call: AgentStep, result: ToolResult): void {
  const { run, taskState } = p;
  if (result.approvalFeedback) {
    recordUserCorrection(taskState, result.approvalFeedback, "User redirected the agent at the approval gate");
    run.save();
    run.record("approval", "steer", { id: `${call.id}-steer`, tool: action.action, output: "User redirected instead of approving: " + result.approvalFeedback });
    reply(p, `I did NOT approve the proposed "${action.action}" action. Instead, do this: ${result.approvalFeedback}\nRe-plan your next actions accordingly and continue the SAME task.`);
  } else {
    run.record("approval", "rejected", { id: `${call.id}-rejected`, tool: action.action, error: "approval_denied", output: `User rejected the "${action.action}" action.` });
    reply(p, `I rejected the proposed "${action.action}" action. Do not retry it; choose a safer alternative for the SAME task, or ask me what to do instead.`);
  }
}

/** Records an executed action's result, folds what it shows into the task state, and hands it back to the model. */
async function absorbResult(p: PreparedRun, action: ActionRequest, call: AgentStep, result: ToolResult, turn: ModelTurn): Promise<void> {
  const { run, taskState, messages } = p;
  run.record(result.success ? "tool_result" : "error", "result", { id: `${call.id}-result`, tool: action.action, output: result.output, error: result.error, details: result.details });
  run.overlay({ active: true, status: "executing", withTask: true });

  const runtime = asRecord(result.details?.runtimeContext);
  if (action.action === "skill.run" && result.success && runtime) {
    const name = typeof action.skill === "string" ? action.skill : String(runtime.name ?? "");
    p.addActiveSkill({ name, ...runtime } as ActiveSkillContext);
  }

  recordExpectedData(taskState, action);
  run.save();
  run.remember(recentActionOf(action, result));

  const pageSuffix = await notePageState(run, taskState, action, result);
  const visual = await noteVisualVerdict(run, taskState, action, result);

  keepTurn(p, turn);
  if (result.success) reply(p, "Action result: " + result.output + pageSuffix + visual.suffix + "\n" + RESULT_TAIL);
  else reply(p, "Action error: " + (result.error || result.output) + "\n" + ERROR_TAIL);
  if (visual.screenshots.length) messages.push(imageMessage(SCREENSHOT_TEXT, visual.screenshots));
  if (result.success) {
    const images = collectPageImages(result);
    if (images.length)
      messages.push(imageMessage(`Attached ${images.length} page image(s) from the document just read — read them visually and extract the data. Do not invent contents.`, images));
  }
}
