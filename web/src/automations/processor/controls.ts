/** What the run view can do with an automation run: answer, approve, stop, and read its snapshot. */
import { getTaskRun, listTaskEvidence, listTaskRuns, setTaskRunStatus, type TaskEvidence, type TaskRun } from "../../agent/core/task-runs";
import type { AgentStep } from "../../agent/core/types";
import { getQueueItem, updateQueueItem, type QueueItem } from "../queue/queue";
import { getAutomationRun, updateAutomationRun } from "../store";
import { FINAL_RUN_STATUSES, type AutomationRun } from "../types";
import { setSetupStatus } from "./agent-processor";
import { liveRunOfAutomationRun, stopLiveRun, type LiveRunStatus } from "./live-runs";

export function answerAutomationRun(automationRunId: string, answer: string): boolean {
  const live = liveRunOfAutomationRun(automationRunId);
  if (!live?.ask) return false;
  live.ask.resume(answer);
  return true;
}

export function resolveAutomationApproval(automationRunId: string, decision: "allow_once" | "allow_always" | "deny"): boolean {
  const live = liveRunOfAutomationRun(automationRunId);
  if (!live?.approval) return false;
  live.approval.resume({ decision });
  return true;
}

export async function cancelAutomationRun(automationRunId: string): Promise<boolean> {
  const live = liveRunOfAutomationRun(automationRunId);
  const now = () => new Date().toISOString();
  if (live) {
    stopLiveRun(live);
    const run = await updateAutomationRun(automationRunId, { status: "cancelled" });
    await updateQueueItem(live.queueItemId, { status: "cancelled", completedAt: now(), progress: "Cancelled", taskRunId: live.taskRunId });
    if (run?.triggerPayload?.automationPhase === "setup") {
      try {
        await setSetupStatus(run.automationId, "cancelled", { taskRunId: live.taskRunId });
      } catch {
        // The stored run and item already read cancelled.
      }
    }
    if (live.taskRunId) await setTaskRunStatus(live.taskRunId, "cancelled");
    return true;
  }
  const run = await getAutomationRun(automationRunId);
  if (!run) return false;
  if (FINAL_RUN_STATUSES.has(run.status)) return true;
  await updateAutomationRun(automationRunId, { status: "cancelled" });
  if (run.queueItemId) await updateQueueItem(run.queueItemId, { status: "cancelled", completedAt: now(), progress: "Cancelled" });
  if (run.taskRunId) await setTaskRunStatus(run.taskRunId, "cancelled");
  return true;
}

export interface AutomationRunSnapshot {
  run: AutomationRun | null;
  queueItem: QueueItem | null;
  taskRun: TaskRun | null;
  evidence: TaskEvidence[];
  live?: {
    automationRunId?: string;
    queueItemId: string;
    taskRunId?: string;
    status: LiveRunStatus;
    progress: string;
    steps: AgentStep[];
    ask?: { question: string };
    approval?: { action: string; risk: string; reason: string; argsSummary: string };
  };
}

export async function getAutomationRunSnapshot(automationRunId: string): Promise<AutomationRunSnapshot> {
  const run = await getAutomationRun(automationRunId);
  const live = liveRunOfAutomationRun(automationRunId);
  const queueItemId = run?.queueItemId ?? live?.queueItemId;
  const queueItem = queueItemId ? await getQueueItem(queueItemId) : null;
  let taskRunId = live?.taskRunId ?? run?.taskRunId ?? queueItem?.taskRunId;
  if (!taskRunId && queueItem) taskRunId = (await listTaskRuns({ userId: queueItem.userId, sessionId: `automation:${automationRunId}` }))[0]?.id;
  const taskRun = taskRunId ? await getTaskRun(taskRunId) : null;
  const evidence = taskRun ? await listTaskEvidence(taskRun.id) : [];
  return {
    run,
    queueItem,
    taskRun,
    evidence,
    ...(live
      ? {
          live: {
            ...(live.automationRunId ? { automationRunId: live.automationRunId } : {}),
            queueItemId: live.queueItemId,
            ...(live.taskRunId ? { taskRunId: live.taskRunId } : {}),
            status: live.status,
            progress: live.progress,
            steps: [...live.steps],
            ...(live.ask ? { ask: { question: live.ask.question } } : {}),
            ...(live.approval
              ? { approval: { action: live.approval.action, risk: live.approval.risk, reason: live.approval.reason, argsSummary: live.approval.argsSummary } }
              : {}),
          },
        }
      : {}),
  };
}
