/** The operator loop and what the agent answer box draws out of a run. */
export {
  runOperatorTask,
  cancelOperatorRun,
  emitOverlayUpdate,
  newStepId,
  approvalDecisionFromAnswer,
  approvalQuestion,
  blockerRunStatus,
  MAX_OPERATOR_ITERATIONS,
  STOP_POLL_MS,
  STOPPED_TEXT,
  RECENT_ACTIONS_LIMIT,
  OVERLAY_EVENT,
  type OperatorCallbacks,
  type RunControl,
  type OperatorRunOptions,
  type OperatorApprovalRequest,
  type OperatorStatus,
  type OverlayUpdate,
} from "./operator-loop";
export {
  getOperatorServices,
  setOperatorServices,
  resetOperatorServices,
  missingOperatorService,
  type OperatorServices,
  type SkillRuntimeServices,
  type WorkflowRuntimeServices,
  type SkillLearningServices,
  type ProjectContextServices,
  type SkillGap,
  type SkillGapResearch,
  type LearnedSkill,
} from "./services";
export { progressLabel, toolProgressLabel, TOOL_PROGRESS_LABELS } from "./progress";
export {
  collectGoogleArtifacts,
  collectVisualizations,
  collectVisibleThinking,
  contentHash36,
  THINKING_NOISE_PATTERNS,
  type GoogleArtifact,
  type VisualizationItem,
  type VisibleThinking,
} from "./run-summary";
export type { AgentStep, AgentStepType } from "../core/types";
export type { ApprovalDecision } from "../core/approvals";
export type { AuditEntry } from "../core/audit";
export type { RiskClass } from "../core/registry";
export type { PolicyTable } from "../core/risk";
export type { HistoryTurn } from "../history";
export type { ReferenceItem } from "../run/run-context";
export type { ReasoningEffort } from "../transport";
export type { ConnectionRegistry, SkillRunner, WorkflowRunner } from "../core/types";
