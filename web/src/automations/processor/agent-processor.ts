/**
 * The queue's processor for automation and gateway items: the agent loop on the Core tier with the
 * automation's safety policy, limits and checklist, mirrored into the queue item, the automation run, the
 * setup plan and the linked chat.
 */
import { createNotification, type ApprovalDecision } from "../../agent/core/approvals";
import { policyForAutonomy, type PolicyTable } from "../../agent/core/risk";
import { listTaskEvidence, listTaskRuns, setTaskRunStatus } from "../../agent/core/task-runs";
import type { AgentStep } from "../../agent/core/types";
import { runOperatorTask, type OperatorCallbacks, type OperatorRunOptions } from "../../agent/loop/operator-loop";
import { MODEL_TIERS } from "../../agent/models";
import { autonomyModeOf, getSettings, type AutonomyMode } from "../../data/settings";
import {
  appendAutomationAgentStepMessage,
  appendAutomationApprovalMessage,
  appendAutomationAskUserMessage,
  appendAutomationCompletedMessage,
  appendAutomationFailedMessage,
  appendAutomationRunStartedMessage,
} from "../chat-bridge";
import { updateQueueItem, type ProcessorResult, type QueueItem } from "../queue/queue";
import { normalizeAutomation } from "../records";
import { getAutomation, getAutomationRun, recordAutomationRunResult, updateAutomationRun, updateAutomationWith } from "../store";
import type { AutomationSafetyPolicy, ReferenceItem, SetupStatus, VerificationCheck } from "../types";
import { registerLiveRun, stopLiveRun, unregisterLiveRun, type LiveRun } from "./live-runs";
import { finishSetupFromEvidence } from "./setup-bindings";
import { checkVerificationEvidence, confirmsManualVerification, MANUAL_CONFIRM_LINE } from "./verification";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

export function coreModelId(): string {
  return (MODEL_TIERS.find((tier) => tier.id === "core") ?? MODEL_TIERS[0]).openrouter_id;
}

/** The loop's risk table for an automation's safety policy. */
export function toRunRiskPolicy(policy: AutomationSafetyPolicy): PolicyTable {
  const table: Record<string, "auto" | "ask" | "block"> = { ...policyForAutonomy(policy.autonomyMode === "manual" ? "manual" : "semi") } as Record<string, "auto" | "ask" | "block">;
  const open = (value: string | undefined) => (value === "allow" ? "auto" : value === "block" ? "block" : "ask");
  table.external_write = open(policy.externalWrite);
  table.external_send = open(policy.externalSend);
  table.destructive = policy.destructive === "block" ? "block" : "ask";
  table.process_exec = policy.processExec === "block" ? "block" : "ask";
  return table;
}

export function stepLabel(step: AgentStep): string {
  switch (step.type) {
    case "tool_call":
      return `Calling ${step.tool ?? "tool"}`;
    case "tool_result":
      return `Completed ${step.tool ?? "tool"}`;
    case "approval":
      return `Approval needed: ${step.tool ?? "action"}`;
    case "verification":
      return step.error ? "Verification failed" : "Verifying";
    case "error":
      return step.error || "Error";
    default:
      return step.output ? step.output.slice(0, 120) : String(step.type).replace("_", " ");
  }
}

/**
 * The autonomy a background run gets: the user's own choice in settings, as in chat. Nothing stored with
 * the item or the automation can raise it; an automation's safety settings only make it stricter.
 */
export async function userAutonomyMode(): Promise<AutonomyMode> {
  try {
    return autonomyModeOf(await getSettings());
  } catch {
    return autonomyModeOf(null);
  }
}

/** Sets the setup plan's status, keeping its task run id unless one is given; the error is replaced. */
export async function setSetupStatus(automationId: string, status: SetupStatus, fields: { taskRunId?: string; error?: string } = {}): Promise<void> {
  await updateAutomationWith(automationId, (current) => {
    const { error: _old, ...plan } = current.setupPlan ?? {};
    void _old;
    return {
      setupPlan: {
        ...plan,
        status,
        ...(fields.taskRunId ? { taskRunId: fields.taskRunId } : {}),
        ...(fields.error ? { error: fields.error } : {}),
      },
    };
  });
}

class Stopped extends Error {}

export async function agentQueueProcessor(item: QueueItem): Promise<ProcessorResult> {
  const meta = item.metadata ?? {};
  const automationId = text(meta.automationId);
  const automationRunId = text(meta.automationRunId);
  const isSetup = meta.automationPhase === "setup";
  const sessionKey = automationRunId ? `automation:${automationRunId}` : `queue:${item.id}`;
  const live: LiveRun = {
    ...(automationRunId ? { automationRunId } : {}),
    queueItemId: item.id,
    signal: { aborted: false, steerMessage: null },
    steps: [],
    status: "running",
    progress: "Starting agent loop",
  };
  registerLiveRun(live);
  let runtimeTimer: ReturnType<typeof setTimeout> | undefined;
  let runtimeHit = false;
  // The run's store and chat writes land one after another in the order the loop reported them, so a
  // late "running" never overwrites a later wait; the queue's outcome is written after all of them.
  let tail: Promise<unknown> = Promise.resolve();
  let queued = 0;
  const inOrder = <T>(write: () => Promise<T>): Promise<T> => {
    queued += 1;
    const next = tail.then(write, write);
    tail = next.catch(() => undefined);
    return next;
  };
  const later = (write: () => Promise<unknown>) => {
    void inOrder(write).catch((error) => console.warn("[automation processor] update failed:", errorText(error)));
  };
  const drain = () => tail;
  // A step's progress write that still waits at the end of the chain takes the newer steps instead of a
  // write of its own: on a slow store, one write per step would hold back the approval queued after them.
  let waitingStepWrite: { at: number; progress: string; steps: AgentStep[] } | undefined;
  const mirrored = () => !!live.chatSessionId && !!live.chatMessageId;
  const chat = () => ({ sessionId: live.chatSessionId, messageId: live.chatMessageId });
  const guard = async (write: () => Promise<unknown>) => {
    try {
      await write();
    } catch {
      // Chat mirror and setup mirror failures never fail the run.
    }
  };

  const findTaskRun = async (): Promise<string | undefined> => {
    if (live.taskRunId) return live.taskRunId;
    const runs = await listTaskRuns({ userId: item.userId, sessionId: sessionKey });
    const found = runs[0]?.id;
    if (found && !live.taskRunId) {
      live.taskRunId = found;
      await updateQueueItem(item.id, { taskRunId: found });
      if (automationRunId) await updateAutomationRun(automationRunId, { taskRunId: found });
    }
    return live.taskRunId;
  };
  const setupStatus = async (status: SetupStatus, fields: { taskRunId?: string; error?: string } = {}) => {
    if (isSetup && automationId) await setSetupStatus(automationId, status, fields);
  };
  const markRunning = async (label: string) => {
    if (live.signal.aborted) return;
    live.status = "running";
    live.progress = label;
    const taskRunId = await findTaskRun();
    await updateQueueItem(item.id, { status: "running", progress: label, taskRunId });
    if (automationRunId) await updateAutomationRun(automationRunId, { status: "running", taskRunId });
    await setupStatus("running", { taskRunId });
  };
  const finishCancelled = async (message: string) => {
    live.status = "cancelled";
    live.progress = message;
    const taskRunId = await findTaskRun();
    await updateQueueItem(item.id, { status: "cancelled", completedAt: new Date().toISOString(), progress: message, taskRunId });
    if (automationRunId) await updateAutomationRun(automationRunId, { status: "cancelled" });
    await guard(() => setupStatus("cancelled", { taskRunId }));
    if (taskRunId) await setTaskRunStatus(taskRunId, "cancelled");
    return taskRunId;
  };
  const cancelledResult = async (): Promise<ProcessorResult> => {
    const message = runtimeHit ? "Automation runtime limit reached." : "Automation cancelled.";
    const taskRunId = await finishCancelled(message);
    // The linked chat stops asking what the run waited for.
    if (mirrored()) await guard(() => appendAutomationCompletedMessage({ ...chat(), summary: message, steps: live.steps }));
    return { taskRunId, summary: runtimeHit ? "Runtime limit reached." : "Cancelled", cancelled: true };
  };
  const waitForAnswer = (question: string) => new Promise<string>((resume) => (live.ask = { question, resume }));

  try {
    const found = automationId ? await getAutomation(automationId) : null;
    // An item runs only its own user's automation.
    const automation = found && found.userId === item.userId ? found : null;
    if (automationId && !automation) throw new Error(`Automation not found: ${automationId}`);
    const view = automation ? normalizeAutomation(automation) : null;
    const run = automationRunId ? await getAutomationRun(automationRunId) : null;
    if (automation && run) {
      try {
        const ids = await appendAutomationRunStartedMessage({ automation, run, triggerPayload: run.triggerPayload ?? {} });
        if (ids) {
          live.chatSessionId = ids.sessionId;
          live.chatMessageId = ids.messageId;
        }
      } catch {
        // The run goes on without its chat mirror.
      }
    }

    const metaPolicy = meta.safetyPolicy as AutomationSafetyPolicy | undefined;
    const metaChecklist = meta.verificationChecklist as VerificationCheck[] | undefined;
    const safetyPolicy = isSetup ? (metaPolicy ?? view?.safetyPolicy) : view?.safetyPolicy;
    const checklist = isSetup ? (metaChecklist ?? view?.verificationChecklist) : view?.verificationChecklist;
    const policy = safetyPolicy ? toRunRiskPolicy(safetyPolicy) : undefined;
    const maxToolCalls = safetyPolicy?.maxToolCalls;
    const maxRuntimeMinutes = safetyPolicy?.maxRuntimeMinutes;
    if (typeof maxRuntimeMinutes === "number" && maxRuntimeMinutes > 0) {
      runtimeTimer = setTimeout(() => {
        runtimeHit = true;
        stopLiveRun(live);
      }, maxRuntimeMinutes * 60_000);
    }
    const autonomyMode = await userAutonomyMode();

    let summary: string | undefined;
    let loopError: string | undefined;
    let toolCalls = 0;
    const callbacks: OperatorCallbacks = {
      onStatus: (status) => {
        const s = status as string;
        if (s === "waiting_user" || s === "complete") return;
        if (s === "error") {
          live.status = "failed";
          later(async () => {
            const taskRunId = await findTaskRun();
            await updateQueueItem(item.id, { status: "failed", progress: "Failed", taskRunId });
            if (automationRunId) await updateAutomationRun(automationRunId, { status: "failed" });
            await setupStatus("failed", { taskRunId });
          });
          return;
        }
        later(() => markRunning(s === "planning" ? "Planning" : "Executing"));
      },
      onStep: (step) => {
        if (step.type === "tool_call") {
          toolCalls += 1;
          if (typeof maxToolCalls === "number" && maxToolCalls > 0 && toolCalls > maxToolCalls) {
            step.error = `max_tool_calls_exceeded:${maxToolCalls}`;
            live.signal.aborted = true;
          }
        }
        live.steps.push(step);
        live.progress = stepLabel(step);
        const progress = live.progress;
        const steps = [...live.steps];
        if (waitingStepWrite && waitingStepWrite.at === queued) {
          waitingStepWrite.progress = progress;
          waitingStepWrite.steps = steps;
          return;
        }
        const write = { at: 0, progress, steps };
        later(async () => {
          if (waitingStepWrite === write) waitingStepWrite = undefined;
          const taskRunId = await findTaskRun();
          await updateQueueItem(item.id, { progress: write.progress, taskRunId });
          if (mirrored()) await appendAutomationAgentStepMessage({ ...chat(), steps: write.steps });
        });
        write.at = queued;
        waitingStepWrite = write;
      },
      onAskUser: async (question) => {
        // A stopped run asks nothing more: a wait written now would follow the stop's "cancelled".
        if (live.signal.aborted) return "Stopped by user.";
        live.status = "waiting_user";
        await inOrder(async () => {
          const taskRunId = await findTaskRun();
          await updateQueueItem(item.id, { status: "waiting_user", progress: "Waiting for user input", taskRunId });
          if (automationRunId) await updateAutomationRun(automationRunId, { status: "waiting_user" });
          await setupStatus("waiting_user", { taskRunId });
          if (mirrored()) await appendAutomationAskUserMessage({ ...chat(), question, steps: live.steps });
        });
        const answer = live.signal.aborted ? "Stopped by user." : await waitForAnswer(question);
        live.ask = undefined;
        await inOrder(() => markRunning("Resuming"));
        return answer;
      },
      onApproval: async (request) => {
        if (live.signal.aborted) return { decision: "deny" };
        live.status = "waiting_approval";
        await inOrder(async () => {
          const taskRunId = await findTaskRun();
          await updateQueueItem(item.id, { status: "waiting_approval", progress: `Approval needed: ${request.action}`, taskRunId });
          if (automationRunId) await updateAutomationRun(automationRunId, { status: "waiting_approval" });
          await setupStatus("waiting_approval", { taskRunId });
          if (mirrored()) await appendAutomationApprovalMessage({ ...chat(), approval: request, steps: live.steps });
        });
        const decision: ApprovalDecision = live.signal.aborted
          ? { decision: "deny" }
          : await new Promise<ApprovalDecision>((resume) => (live.approval = { ...request, resume }));
        live.approval = undefined;
        await inOrder(() => markRunning(decision.decision === "deny" ? "Approval denied" : "Approval granted"));
        return decision;
      },
      onComplete: (answer) => {
        summary = answer;
        live.status = "completed";
        live.progress = answer || "Completed";
      },
      onError: (message) => {
        loopError = message;
        live.status = "failed";
        live.progress = "Failed";
      },
    };
    const options: OperatorRunOptions = {
      sessionId: sessionKey,
      ...(item.workspaceId !== undefined ? { workspaceId: item.workspaceId } : {}),
      references: (meta.referencedContext as ReferenceItem[] | undefined) ?? [],
      ...(text(meta.goal) ? { goal: text(meta.goal) } : {}),
      ...(text(meta.roleTemplateId) ? { roleId: text(meta.roleTemplateId) } : {}),
      ...(text(meta.workflowTemplateId) ? { workflowTemplateId: text(meta.workflowTemplateId) } : {}),
      autonomyMode,
      ...(policy ? { restrictions: policy } : {}),
    };

    try {
      await inOrder(() => markRunning("Starting agent loop"));
      await runOperatorTask(item.prompt, coreModelId(), item.userId, callbacks, live.signal, options);
      const taskRunId = await findTaskRun();
      clearTimeout(runtimeTimer);
      await drain();
      if (live.signal.aborted) return await cancelledResult();
      if (loopError !== undefined) throw new Error(loopError);

      if (checklist && checklist.length) {
        const evidence = taskRunId ? await listTaskEvidence(taskRunId) : [];
        const verdict = checkVerificationEvidence(evidence, checklist);
        if (!verdict.ok) {
          live.status = "waiting_user";
          live.progress = verdict.reason;
          await updateQueueItem(item.id, { status: "waiting_user", progress: verdict.reason, taskRunId });
          if (automationRunId) await updateAutomationRun(automationRunId, { status: "waiting_user" });
          if (taskRunId) await setTaskRunStatus(taskRunId, "needs_input", { error: verdict.reason });
          await createNotification({
            userId: item.userId,
            ...(item.workspaceId !== undefined ? { workspaceId: item.workspaceId } : {}),
            kind: "approval_needed",
            title: "Automation verification needed",
            body: verdict.reason,
            metadata: { automationRunId, queueItemId: item.id, taskRunId },
          });
          const answer = live.signal.aborted ? "" : await waitForAnswer(`${verdict.reason}\n${MANUAL_CONFIRM_LINE}`);
          live.ask = undefined;
          if (live.signal.aborted) throw new Stopped();
          if (!confirmsManualVerification(answer)) {
            if (taskRunId) await setTaskRunStatus(taskRunId, "failed", { error: verdict.reason });
            throw new Error(verdict.reason);
          }
          if (taskRunId) await setTaskRunStatus(taskRunId, "completed", { summary: summary || "Completed after manual verification." });
        }
      }

      if (automationRunId) await updateAutomationRun(automationRunId, { status: "completed", taskRunId });
      if (isSetup && automationId) {
        // Stored evidence is redacted, and the redaction masks long addresses such as a sheet's URL; the
        // run's own results, kept in memory only, still hold them.
        const results = live.steps.filter((step) => step.type === "tool_result" && !step.error && step.output).map((step) => ({ tool: step.tool, content: step.output ?? "" }));
        await finishSetupFromEvidence(automationId, [...(taskRunId ? await listTaskEvidence(taskRunId) : []), ...results], taskRunId);
      }
      else if (automationId) await recordAutomationRunResult(automationId, "completed", { taskRunId, queueItemId: item.id });
      if (mirrored()) await guard(() => appendAutomationCompletedMessage({ ...chat(), summary: summary || "Completed.", steps: live.steps }));
      live.status = "completed";
      return { taskRunId, summary: summary || "Completed" };
    } catch (error) {
      if (error instanceof Stopped) return await cancelledResult();
      const message = errorText(error);
      await drain();
      if (isSetup && automationId) await guard(() => setSetupStatus(automationId, "failed", { taskRunId: live.taskRunId, error: message }));
      if (mirrored()) await guard(() => appendAutomationFailedMessage({ ...chat(), error: message, steps: live.steps }));
      throw error instanceof Error ? error : new Error(message);
    }
  } finally {
    clearTimeout(runtimeTimer);
    await drain();
    unregisterLiveRun(live);
  }
}
