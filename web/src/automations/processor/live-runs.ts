/** The runs being processed now, in memory only: what the pages answer, approve, stop and show. */
import type { ApprovalDecision } from "../../agent/core/approvals";
import type { AgentStep } from "../../agent/core/types";

export type LiveRunStatus = "running" | "waiting_user" | "waiting_approval" | "completed" | "failed" | "cancelled";

export interface PendingApproval {
  action: string;
  risk: string;
  reason: string;
  argsSummary: string;
  resume(decision: ApprovalDecision): void;
}

export interface LiveRun {
  automationRunId?: string;
  queueItemId: string;
  signal: { aborted: boolean; steerMessage: string | null };
  steps: AgentStep[];
  status: LiveRunStatus;
  progress: string;
  taskRunId?: string;
  chatSessionId?: string;
  chatMessageId?: string;
  ask?: { question: string; resume(answer: string): void };
  approval?: PendingApproval;
}

const byRun = new Map<string, LiveRun>();
const byItem = new Map<string, LiveRun>();

export function registerLiveRun(live: LiveRun): void {
  byItem.set(live.queueItemId, live);
  if (live.automationRunId) byRun.set(live.automationRunId, live);
}

export function unregisterLiveRun(live: LiveRun): void {
  if (byItem.get(live.queueItemId) === live) byItem.delete(live.queueItemId);
  if (live.automationRunId && byRun.get(live.automationRunId) === live) byRun.delete(live.automationRunId);
}

export function liveRunOfAutomationRun(automationRunId: string): LiveRun | undefined {
  return byRun.get(automationRunId);
}

export function liveRunOfQueueItem(queueItemId: string): LiveRun | undefined {
  return byItem.get(queueItemId);
}

/** Sets the stop flag and lets a pending question or approval return, so the loop can see the flag. */
export function stopLiveRun(live: LiveRun): void {
  live.signal.aborted = true;
  live.ask?.resume("Stopped by user.");
  live.approval?.resume({ decision: "deny" });
}
