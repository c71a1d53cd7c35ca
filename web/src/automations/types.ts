// The automation records, shared by the store, the queue processor, the scheduler, the packs and the pages.
import type { ReferenceItem } from "../chat/references";

export type { ReferenceItem };

export const AUTOMATIONS = "automations";
export const AUTOMATION_RUNS = "automation_runs";

export type AutonomyMode = "manual" | "semi" | "full";
export type AutomationStatus = "active" | "paused" | "disabled" | "error";
export type ChatMode = "create_new" | "append_to_existing" | "none";
export type FolderWatchEvent = "file_created" | "file_modified" | "file_created_or_modified";

export type AutomationTrigger =
  | { kind: "manual" }
  | { kind: "schedule"; intervalMinutes?: number; cron?: string; timezone?: string }
  | {
      kind: "folder_watch";
      path: string;
      pattern?: string;
      event?: FolderWatchEvent;
      includeSubfolders?: boolean;
      pollIntervalMs?: number;
      debounceMs?: number;
      stableForMs?: number;
    }
  | { kind: "webhook" }
  | { kind: "connection_event"; providerId: string; eventType: string; filter?: { keywords?: string[] } };

export type TriggerKind = AutomationTrigger["kind"];

export interface TaskTemplate {
  prompt: string;
  requiredConnectionIds?: string[];
  skillIds?: string[];
  workflowTemplateId?: string;
  roleTemplateId?: string;
}

export interface ApprovalPolicy {
  externalSendRequiresApproval: boolean;
  destructiveRequiresApproval: boolean;
}

export interface AutomationStep {
  id: string;
  title: string;
  instruction: string;
  referencedContext: ReferenceItem[];
  required: boolean;
  order: number;
  verificationHint?: string;
}

export type VerificationCheckKind =
  | "file_exists"
  | "file_read_back"
  | "sheet_values_match"
  | "doc_read_back"
  | "connection_read_back"
  | "contains_text"
  | "manual_review";

export interface VerificationCheck {
  id: string;
  title: string;
  kind: VerificationCheckKind | string;
  required: boolean;
  description?: string;
  config?: Record<string, unknown>;
}

export interface AutomationSafetyPolicy {
  autonomyMode: "manual" | "safe_reads" | "semi";
  externalWrite: "ask" | "allow" | "block";
  externalSend: "ask" | "block";
  destructive: "ask_strong" | "block";
  processExec: "ask" | "block";
  maxRuntimeMinutes?: number;
  maxToolCalls?: number;
}

export type SetupStatus = "not_required" | "pending" | "running" | "waiting_approval" | "waiting_user" | "ready" | "failed" | "cancelled";

export interface SetupBindingSpec {
  key: string;
  label: string;
  kind: "local_folder" | "local_file" | "google_sheet" | "google_doc" | "drive_folder" | "other";
  required?: boolean;
  description: string;
}

/** A spec with exactly one of url, path or refId. */
export interface SetupBinding extends SetupBindingSpec {
  url?: string;
  path?: string;
  refId?: string;
  verifiedAt: string;
}

export interface SetupPlan {
  status?: SetupStatus;
  steps?: AutomationStep[];
  verificationChecklist?: VerificationCheck[];
  bindingSpecs?: SetupBindingSpec[];
  bindings?: SetupBinding[];
  lastRunId?: string;
  taskRunId?: string;
  error?: string;
  completedAt?: string;
}

/** A setup plan as readers see it: every list present, status defaulted. */
export interface NormalizedSetupPlan extends SetupPlan {
  status: SetupStatus;
  steps: AutomationStep[];
  verificationChecklist: VerificationCheck[];
  bindingSpecs: SetupBindingSpec[];
  bindings: SetupBinding[];
}

export interface AutomationMetadata {
  isBuiltIn?: boolean;
  builtInPackId?: string;
  builtInVersion?: number;
  userCustomized?: boolean;
  lastError?: string;
  lastTaskRunId?: string;
  lastQueueItemId?: string;
  [key: string]: unknown;
}

export interface Automation {
  id: string;
  userId: string;
  workspaceId?: string;
  name: string;
  description?: string;
  enabled: boolean;
  trigger: AutomationTrigger;
  taskTemplate: TaskTemplate;
  autonomyMode: AutonomyMode;
  approvalPolicy: ApprovalPolicy;
  status: AutomationStatus;
  chatMode?: ChatMode;
  chatVisibility: string;
  linkedChatSessionId?: string;
  prompt: string;
  referencedContext: ReferenceItem[];
  steps: AutomationStep[];
  verificationChecklist?: VerificationCheck[];
  safetyPolicy?: AutomationSafetyPolicy;
  setupPlan?: SetupPlan;
  createdAt: string;
  updatedAt: string;
  metadata?: AutomationMetadata;
  nextRunAt?: string;
  lastRunAt?: string;
}

/** What every reader uses instead of the optional fields raw. */
export interface NormalizedAutomation extends Automation {
  verificationChecklist: VerificationCheck[];
  safetyPolicy: AutomationSafetyPolicy;
  setupPlan: NormalizedSetupPlan;
}

export type CreateAutomationInput = Omit<Automation, "id" | "status" | "createdAt" | "updatedAt" | "enabled" | "autonomyMode" | "approvalPolicy" | "chatVisibility" | "prompt" | "referencedContext" | "steps"> &
  Partial<Pick<Automation, "enabled" | "autonomyMode" | "approvalPolicy" | "chatVisibility" | "prompt" | "referencedContext" | "steps">>;

export type AutomationRunStatus = "queued" | "running" | "waiting_approval" | "waiting_user" | "completed" | "failed" | "cancelled" | "skipped";

export const FINAL_RUN_STATUSES: ReadonlySet<AutomationRunStatus> = new Set(["completed", "failed", "cancelled", "skipped"]);

export type TriggerReason =
  | "manual_run"
  | "test_run"
  | "schedule"
  | "missed_schedule"
  | "missed_threshold_exceeded"
  | "folder_watch"
  | "automation_disabled"
  | "setup"
  | "test_setup"
  | "enable_setup"
  | "manual_setup";

/** Why a run started: an open object of which these keys are written and read. */
export interface TriggerPayload {
  reason?: TriggerReason | string;
  kind?: TriggerKind | string;
  dueAt?: string;
  missedByMs?: number;
  automationPhase?: "run" | "setup";
  watchedPath?: string;
  folderPath?: string;
  filePath?: string;
  fileName?: string;
  eventType?: string;
  detectedAt?: string;
  pattern?: string;
  [key: string]: unknown;
}

export interface AutomationRun {
  id: string;
  automationId: string;
  workspaceId?: string;
  status: AutomationRunStatus;
  startedAt?: string;
  completedAt?: string;
  triggerPayload: TriggerPayload;
  taskRunId?: string;
  queueItemId?: string;
  error?: string;
  chatSessionId?: string;
  chatMessageId?: string;
}
