/** Pure functions over automation records: the normalised view, policies, setup state and collectors. */
import { normalizeProviderId } from "../connections/credentials";
import type {
  ApprovalPolicy,
  Automation,
  AutomationSafetyPolicy,
  AutomationStep,
  ChatMode,
  NormalizedAutomation,
  NormalizedSetupPlan,
  ReferenceItem,
  SetupPlan,
  VerificationCheck,
} from "./types";

export const UNTITLED_AUTOMATION = "Untitled automation";

export function defaultVerificationChecklist(): VerificationCheck[] {
  return [
    {
      id: "v-readback",
      title: "Output was read back",
      description: "Varnok re-reads its produced output before completing.",
      kind: "file_read_back",
      required: true,
    },
  ];
}

export function defaultApprovalPolicy(): ApprovalPolicy {
  return { externalSendRequiresApproval: true, destructiveRequiresApproval: true };
}

/** The safety policy an autonomy mode stands for; the approval flags do not change it. */
export function automationPolicyFromAutonomy(mode: string | undefined, approvalPolicy?: ApprovalPolicy): AutomationSafetyPolicy {
  void approvalPolicy;
  return {
    autonomyMode: mode === "manual" ? "manual" : mode === "full" ? "semi" : "safe_reads",
    externalWrite: "ask",
    externalSend: "ask",
    destructive: "ask_strong",
    processExec: "ask",
  };
}

export function normalizeSetupPlan(plan: SetupPlan | undefined | null): NormalizedSetupPlan {
  const p = plan ?? {};
  return {
    ...p,
    status: p.status ?? "not_required",
    steps: p.steps ?? [],
    verificationChecklist: p.verificationChecklist ?? [],
    bindingSpecs: p.bindingSpecs ?? [],
    bindings: p.bindings ?? [],
  };
}

export function hasSetupWork(plan: SetupPlan | undefined | null): boolean {
  const p = normalizeSetupPlan(plan);
  return p.status !== "not_required" || p.steps.length > 0 || p.bindingSpecs.length > 0;
}

export function isSetupReady(plan: SetupPlan | undefined | null): boolean {
  const status = normalizeSetupPlan(plan).status;
  return status === "not_required" || status === "ready";
}

export function normalizeAutomation(automation: Automation): NormalizedAutomation {
  return {
    ...automation,
    prompt: automation.prompt || automation.taskTemplate?.prompt || "",
    referencedContext: automation.referencedContext ?? [],
    steps: automation.steps ?? [],
    verificationChecklist: automation.verificationChecklist ?? defaultVerificationChecklist(),
    safetyPolicy: automation.safetyPolicy ?? automationPolicyFromAutonomy(automation.autonomyMode, automation.approvalPolicy),
    setupPlan: normalizeSetupPlan(automation.setupPlan),
  };
}

/**
 * Whether the scheduler keeps this automation's trigger armed: enabled and not paused or a draft.
 * A failed last run ("error") stays armed, so one failure does not silently end a schedule.
 */
export function isAutomationArmed(automation: Pick<Automation, "enabled" | "status">): boolean {
  return automation.enabled === true && (automation.status === "active" || automation.status === "error");
}

export function effectiveChatMode(automation: Pick<Automation, "chatMode" | "linkedChatSessionId">): ChatMode {
  if (automation.chatMode) return automation.chatMode;
  return automation.linkedChatSessionId ? "append_to_existing" : "create_new";
}

/** The steps' references in step order. */
function stepReferences(steps: readonly AutomationStep[] | undefined): ReferenceItem[] {
  return [...(steps ?? [])].flatMap((step) => step.referencedContext ?? []);
}

/** The automation's references, its steps' and its setup steps'. */
function allReferences(automation: NormalizedAutomation): ReferenceItem[] {
  return [...automation.referencedContext, ...stepReferences(automation.steps), ...stepReferences(automation.setupPlan.steps)];
}

function unique(values: Iterable<string>): string[] {
  return [...new Set([...values].filter((v) => typeof v === "string" && v !== ""))];
}

export function requiredConnectionIdsOf(automation: NormalizedAutomation): string[] {
  const refs = allReferences(automation).filter((r) => r.kind === "connection").map((r) => r.refId);
  return unique([...(automation.taskTemplate?.requiredConnectionIds ?? []), ...refs].filter((id) => typeof id === "string").map(normalizeProviderId));
}

export function skillIdsOf(automation: NormalizedAutomation): string[] {
  const refs = allReferences(automation).filter((r) => r.kind === "skill").map((r) => r.refId);
  return unique([...(automation.taskTemplate?.skillIds ?? []), ...refs]);
}

export function mcpServerIdsOf(automation: NormalizedAutomation): string[] {
  return unique(allReferences(automation).filter((r) => r.kind === "mcp").map((r) => r.refId));
}
