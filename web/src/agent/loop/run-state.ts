/** One task run's record: who asked for what, the steps so far, and the single ending every path goes through. */
import { BACKEND_READ_LIMIT_MS, boundedRead, isReadTimedOut } from "../bounded-read";
import type { ApprovalDecision } from "../core/approvals";
import type { AuditEntry } from "../core/audit";
import type { RiskClass } from "../core/registry";
import type { PolicyTable } from "../core/risk";
import type { TaskTracker } from "../core/task-runs";
import type { AgentStep, AgentStepType, ConnectionRegistry, RecentAction, SkillRunner, WorkflowRunner } from "../core/types";
import type { HistoryTurn } from "../history";
import type { ReferenceItem } from "../run/run-context";
import { saveActiveTaskState, type ActiveTaskState } from "../run/task-state";
import type { ReasoningEffort } from "../transport";
import { emitOverlayUpdate, type OverlayUpdate } from "./overlay";

export const STOPPED_TEXT = "Leállítva.";
export const RECENT_ACTIONS_LIMIT = 40;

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
  /** The caller's stop, which ends a pending setup read at once (the run control is only looked at between steps). */
  signal?: AbortSignal;
  /** The limit of each back-end read before the first model call; default `BACKEND_READ_LIMIT_MS`. */
  readLimitMs?: number;
}

export function newStepId(label: string): string {
  return `step-${Date.now()}-${label}`;
}

export type RunEnding = "completed" | "failed" | "cancelled";

/** A running task as its steps see it; a caller's failure in a callback never stops the run. */
export interface OperatorRun {
  readonly task: string;
  readonly modelId: string;
  readonly userId: string;
  readonly sessionId: string;
  readonly callbacks: OperatorCallbacks;
  readonly control: RunControl | null | undefined;
  readonly options: OperatorRunOptions;
  readonly workflows: WorkflowRunner;
  readonly steps: AgentStep[];
  /** The latest actions and their outcomes, for the completion checks and skill learning. */
  readonly recent: RecentAction[];
  tracker: TaskTracker;
  /** Set once planning has begun. */
  state: ActiveTaskState | undefined;
  ended: boolean;
  stopped(): boolean;
  /** One back-end read of the setup, bounded by the run's read limit and ended at once by the caller's stop. */
  read<T>(what: string, fn: () => Promise<T>): Promise<T>;
  record(type: AgentStepType, label: string, fields?: Partial<Omit<AgentStep, "type" | "timestamp">>): AgentStep;
  status(value: OperatorStatus): void;
  overlay(payload: Omit<OverlayUpdate, "task" | "steps"> & { withTask?: boolean }): void;
  save(): void;
  remember(entry: RecentAction): void;
  endWorkflows(outcome: RunEnding): void;
  fail(message: string, runStatus?: string, payload?: OverlayUpdate): Promise<void>;
  cancel(): Promise<void>;
}

export interface RunIdentity {
  task: string;
  modelId: string;
  userId: string;
  sessionId: string;
  callbacks: OperatorCallbacks;
  control: RunControl | null | undefined;
  options: OperatorRunOptions;
  workflows: WorkflowRunner;
}

export function openRun(identity: RunIdentity): OperatorRun {
  const { task, callbacks, control, workflows, sessionId, options } = identity;
  const signal = options.signal ?? new AbortController().signal;
  const readLimit = options.readLimitMs !== undefined && options.readLimitMs > 0 ? options.readLimitMs : BACKEND_READ_LIMIT_MS;
  // The ending's write of the task run is bounded too, but not stopped: a stopped run is still stored as cancelled.
  const endingWrite = (write: () => Promise<void>) =>
    boundedRead("task tracking", write, new AbortController().signal, readLimit).catch((error) => {
      if (!isReadTimedOut(error)) throw error;
    });
  const run: OperatorRun = {
    ...identity,
    steps: [],
    recent: [],
    tracker: { recordStep: async () => {}, setStatus: async () => {} },
    state: undefined,
    ended: false,
    stopped: () => control?.aborted === true,
    read: (what, fn) => boundedRead(what, fn, signal, readLimit),
    record(type, label, fields = {}) {
      const step: AgentStep = { id: fields.id ?? newStepId(label), type, timestamp: new Date().toISOString(), ...fields } as AgentStep;
      run.steps.push(step);
      try {
        callbacks.onStep(step);
      } catch {
        // A caller's display failure does not stop the task.
      }
      void run.tracker.recordStep(step).catch(() => undefined);
      try {
        workflows.onStep?.(step);
      } catch {
        // As above.
      }
      return step;
    },
    status(value) {
      try {
        callbacks.onStatus(value);
      } catch {
        // As above: the run still has to reach its single ending.
      }
    },
    overlay(payload) {
      const { withTask, ...rest } = payload;
      emitOverlayUpdate(withTask ? { ...rest, task, steps: [...run.steps] } : rest);
    },
    save() {
      if (!run.state) return;
      try {
        saveActiveTaskState(sessionId, run.state);
      } catch {
        // As above.
      }
    },
    remember(entry) {
      run.recent.push(entry);
      if (run.recent.length > RECENT_ACTIONS_LIMIT) run.recent.shift();
    },
    endWorkflows(outcome) {
      try {
        workflows.endRun?.(outcome);
      } catch {
        // The run's own ending does not depend on its workflows.
      }
    },
    async fail(message, runStatus = "failed", payload = { active: false }) {
      if (run.ended) return;
      run.ended = true;
      run.endWorkflows("failed");
      await endingWrite(() => run.tracker.setStatus(runStatus, { error: message }));
      emitOverlayUpdate(payload);
      callbacks.onError(message);
    },
    async cancel() {
      if (run.ended) return;
      run.ended = true;
      run.endWorkflows("cancelled");
      await cancelOperatorRun({ setStatus: (status, fields) => endingWrite(() => run.tracker.setStatus(status, fields)) }, callbacks);
    },
  };
  return run;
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

export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
