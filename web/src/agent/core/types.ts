/** Records shared by the operator loop, the dispatcher and the approval path. */
import type { AuditLog } from "./audit";
import type { ActionRequest, AutonomyMode } from "./protocol";
import type { RiskClass } from "./registry";
import type { PolicyTable } from "./risk";

export interface ToolResult {
  success: boolean;
  output: string;
  error?: string;
  details?: Record<string, unknown>;
  approvalRequired?: boolean;
  approvalFeedback?: string;
}

export function failResult(error: string): ToolResult {
  return { success: false, output: "", error };
}

export type AgentStepType =
  | "thinking"
  | "plan"
  | "checklist"
  | "narration"
  | "tool_call"
  | "tool_result"
  | "error"
  | "approval"
  | "blocked"
  | "verification"
  | "handoff"
  | "complete";

export interface AgentStep {
  id: string;
  type: AgentStepType;
  tool?: string;
  input?: string;
  output?: string;
  error?: string;
  risk?: RiskClass;
  timestamp: string;
  details?: Record<string, unknown>;
}

export interface DocumentReference {
  id: string;
  kind: string;
  label: string;
  path?: string;
  driveFileId?: string;
  source?: string;
  [key: string]: unknown;
}

export interface ApprovalRequestInput {
  action: ActionRequest;
  risk: RiskClass;
  reason: string;
  argsSummary: string;
  /** False for an action an "allow always" must not cover (a write into a start-up or hidden home place). */
  grantable?: boolean;
}

export interface ApprovalAnswer {
  approved: boolean;
  feedback?: string;
}

/** What `executeAction` needs of a broker; see `ApprovalBroker` and `AutoApproveBroker`. */
export interface ApprovalGate {
  request(request: ApprovalRequestInput): Promise<ApprovalAnswer>;
  /** By name, or for a command line only that command (`grantKeyOf`). */
  grantAlways(action: ActionRequest | string, risk?: RiskClass): void;
}

export interface ActiveSkillContext {
  name: string;
  allowedTools?: readonly string[];
  [key: string]: unknown;
}

export interface ConnectionRegistry {
  isConfigured?(provider: string): boolean;
  /** `signal` is the run's stop: a call that waits long on a server ends when it fires. */
  call(provider: string, tool: string, args: Record<string, unknown>, options?: { signal?: AbortSignal }): Promise<ToolResult>;
}

export interface SkillRunner {
  run(skill: string, input: unknown): Promise<ToolResult>;
}

export interface WorkflowRunner {
  start(workflow: string, input: unknown): Promise<ToolResult>;
  status(workflowId: string): Promise<ToolResult>;
  cancel(workflowId: string): Promise<ToolResult>;
  /** Told of every step of the run that holds the runner, and of how the run ended. */
  onStep?(step: AgentStep): void;
  endRun?(outcome: "completed" | "failed" | "cancelled"): void;
}

export interface ActionContext {
  userId: string;
  sessionId: string;
  workspaceRoot: string;
  task: string;
  references: DocumentReference[];
  audit: AuditLog;
  approvals: ApprovalGate;
  connections?: ConnectionRegistry;
  skills?: SkillRunner;
  workflows?: WorkflowRunner;
  onAskUser?: (question: string) => Promise<string>;
  activeSkills: ActiveSkillContext[];
  autonomyMode: AutonomyMode | string;
  /** The run's own limits (an automation's safety settings): they only make the mode stricter. */
  restrictions?: PolicyTable;
  addCost?: (usd: number) => void;
  /** Files this run's actions made (filled in by `executeAction`): the run may send these on unasked. */
  producedPaths?: string[];
  /** Fires when the user stops the run while an action waits (set by the loop around each action). */
  signal?: AbortSignal;
}

/** What the operator loop keeps of one action that ran; the run keeps the last 40, oldest first. */
export interface RecentAction {
  action: string;
  argsSummary: string;
  success: boolean;
  output?: string;
  error?: string;
  /** The tool's own read-back verdict (its `verified` detail), when it gave one. */
  verified?: boolean;
}

/** The completion checks' answer; `nextStepHint` is empty when ok. */
export interface CompletionVerdict {
  ok: boolean;
  reason: string;
  nextStepHint: string;
}
