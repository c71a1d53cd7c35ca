/** Running one action through the skill gate, the policy and the user's approval, with its audit entry. */
import { getCoworkerBackend, newRecordId } from "../../data/collections";
import { errorText } from "../../shell/ipc";
import type { ActionRequest } from "./protocol";
import { categoryOfAction, type RiskClass } from "./registry";
import { approvalText, checkSkillAllowedTools, decideApproval, namedPaths, riskRank, SEMI_POLICY, type PolicyFacts, type PolicyTable } from "./risk";
import { isInArtifactStore } from "./sensitive-paths";
import { clobberedTargets } from "./shell-risk";
import { newAuditId } from "./audit";
import type { ActionContext, ApprovalAnswer, ApprovalGate, ApprovalRequestInput, ToolResult } from "./types";

export const APPROVAL_REQUESTS = "approval_requests";
export const NOTIFICATIONS = "notifications";
export const APPROVAL_TTL_MS = 86_400_000;

export type ApprovalStatus = "pending" | "approved_once" | "approved_always" | "denied" | "expired";

export interface ApprovalRequest {
  id: string;
  status: ApprovalStatus;
  createdAt: string;
  expiresAt: string;
  userId: string;
  workspaceId?: string;
  taskRunId?: string;
  actionName: string;
  risk: RiskClass | string;
  reason: string;
  argsSummary: string;
  metadata: Record<string, unknown>;
  resolvedAt?: string;
}

export interface Notification {
  id: string;
  read: boolean;
  createdAt: string;
  userId: string;
  workspaceId?: string;
  kind: string;
  title: string;
  body: string;
  actionUrl?: string;
  metadata?: Record<string, unknown>;
}

export type NotificationInput = Omit<Notification, "id" | "read" | "createdAt"> & Partial<Pick<Notification, "id" | "read" | "createdAt">>;

export async function createNotification(fields: NotificationInput): Promise<Notification> {
  const record: Notification = { id: newRecordId("note"), read: false, createdAt: new Date().toISOString(), ...fields };
  await getCoworkerBackend().put(NOTIFICATIONS, record);
  return record;
}

export interface CreateApprovalRequestInput {
  userId: string;
  workspaceId?: string;
  taskRunId?: string;
  actionName: string;
  risk: RiskClass | string;
  reason: string;
  argsSummary: string;
  metadata?: Record<string, unknown>;
  expiresAt?: string;
}

export async function createApprovalRequest(fields: CreateApprovalRequestInput): Promise<ApprovalRequest> {
  const now = Date.now();
  const { expiresAt, ...rest } = fields;
  const record: ApprovalRequest = {
    id: newRecordId("approval", now),
    status: "pending",
    createdAt: new Date(now).toISOString(),
    expiresAt: expiresAt ?? new Date(now + APPROVAL_TTL_MS).toISOString(),
    ...rest,
    metadata: rest.metadata ?? {},
  };
  await getCoworkerBackend().put(APPROVAL_REQUESTS, record);
  await createNotification({
    userId: record.userId,
    workspaceId: record.workspaceId,
    kind: "approval_needed",
    title: `Approval needed: ${record.actionName}`,
    body: `${record.risk}: ${record.reason}`,
    actionUrl: `approval:${record.id}`,
    metadata: { approvalId: record.id, taskRunId: record.taskRunId },
  });
  return record;
}

export async function getApprovalRequest(id: string): Promise<ApprovalRequest | null> {
  return getCoworkerBackend().get<ApprovalRequest>(APPROVAL_REQUESTS, id);
}

function isOverdue(record: ApprovalRequest, now: number): boolean {
  const expires = Date.parse(record.expiresAt);
  return record.status === "pending" && Number.isFinite(expires) && expires < now;
}

export async function listApprovalRequests(filter: { userId: string; workspaceId?: string; status?: string }): Promise<ApprovalRequest[]> {
  const backend = getCoworkerBackend();
  const now = Date.now();
  const newlyExpired = new Set<string>();
  const records = (await backend.all<ApprovalRequest>(APPROVAL_REQUESTS)).map((record) => {
    if (!isOverdue(record, now)) return record;
    newlyExpired.add(record.id);
    return { ...record, status: "expired" as const };
  });
  const result = records
    .filter(
      (record) =>
        record.userId === filter.userId &&
        (filter.workspaceId === undefined || record.workspaceId === filter.workspaceId) &&
        (filter.status === undefined || record.status === filter.status),
    )
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  for (const record of result) {
    if (newlyExpired.has(record.id)) await backend.put(APPROVAL_REQUESTS, record);
  }
  return result;
}

/** Runs still waiting on a stored request: a decision recorded elsewhere (the Tasks page) answers them. */
const waitingOnStored = new Map<string, (decision: ApprovalChoice) => void>();

const CHOICE_OF: Readonly<Partial<Record<ApprovalStatus, ApprovalChoice>>> = {
  approved_once: "allow_once",
  approved_always: "allow_always",
  denied: "deny",
  expired: "deny",
};

export async function resolveApprovalRequest(id: string, status: ApprovalStatus): Promise<ApprovalRequest | null> {
  const record = await getApprovalRequest(id);
  if (!record) return null;
  const resolved: ApprovalRequest = { ...record, status, resolvedAt: new Date().toISOString() };
  await getCoworkerBackend().put(APPROVAL_REQUESTS, resolved);
  const waiting = waitingOnStored.get(id);
  const choice = CHOICE_OF[status];
  if (waiting && choice) {
    waitingOnStored.delete(id);
    waiting(choice);
  }
  return resolved;
}

export interface ApprovalPrompt extends ApprovalRequestInput {
  id: string;
  createdAt: number;
}

export type ApprovalChoice = "allow_once" | "allow_always" | "deny" | "steer";

export interface ApprovalDecision {
  decision: ApprovalChoice;
  feedback?: string;
}

export type ApprovalPromptFn = (prompt: ApprovalPrompt) => Promise<ApprovalDecision>;

export interface ApprovalPersistentContext {
  userId: string;
  workspaceId?: string;
  taskRunId?: string;
}

let approvalPromptCounter = 0;

/** Risks that "allow always" never covers: each such action is asked about on its own. */
const NEVER_GRANTED: ReadonlySet<RiskClass> = new Set(["destructive", "external_send", "credential_access"]);
const HIGHEST_GRANTABLE: RiskClass = "process_exec";

const STATUS_OF: Readonly<Record<ApprovalChoice, ApprovalStatus>> = {
  allow_once: "approved_once",
  allow_always: "approved_always",
  deny: "denied",
  steer: "denied",
};

/**
 * What an "allow always" covers: the action's name; for a command line the exact command in its working
 * folder, and for a connection call that connection's tool (an MCP tool: its server and name), so that
 * one approved command or tool does not let every other one through.
 */
export function grantKeyOf(action: ActionRequest | string): string {
  if (typeof action === "string") return action;
  const name = action.action;
  if (name === "connection.call") {
    const tool = typeof action.tool === "string" ? action.tool.trim() : "";
    const mcp = /^mcp:([^:]+):(.+)$/.exec(tool);
    if (mcp) return `${name}\u0000mcp\u0000${mcp[1]}\u0000${mcp[2]}`;
    const connection = typeof action.connection === "string" ? action.connection.trim().toLowerCase() : "";
    return `${name}\u0000${connection}\u0000${tool}`;
  }
  if (name === "cli.run" || name === "process.start") {
    const cmd = typeof action.cmd === "string" ? action.cmd.trim() : "";
    const dir = typeof action.working_dir === "string" ? action.working_dir : "";
    return `${name}\u0000${dir}\u0000${cmd}`;
  }
  return name;
}

export class ApprovalBroker implements ApprovalGate {
  private readonly granted = new Map<string, RiskClass>();

  constructor(
    private readonly prompt?: ApprovalPromptFn,
    private readonly defaultDecision: ApprovalChoice = "deny",
    private readonly persistent?: ApprovalPersistentContext,
  ) {}

  /**
   * Lets later actions like this one run without asking, up to the given risk, for the rest of the run:
   * by name, or for a command line only that same command (see `grantKeyOf`).
   */
  grantAlways(action: ActionRequest | string, risk: RiskClass = HIGHEST_GRANTABLE): void {
    if (NEVER_GRANTED.has(risk)) return;
    const key = grantKeyOf(action);
    const current = this.granted.get(key);
    if (current === undefined || riskRank(risk) > riskRank(current)) this.granted.set(key, risk);
  }

  private covers(action: ActionRequest, risk: RiskClass): boolean {
    const granted = this.granted.get(grantKeyOf(action));
    return granted !== undefined && !NEVER_GRANTED.has(risk) && riskRank(risk) <= riskRank(granted);
  }

  async request(request: ApprovalRequestInput): Promise<ApprovalAnswer> {
    const name = request.action.action;
    if (this.covers(request.action, request.risk)) return { approved: true };
    approvalPromptCounter += 1;
    const createdAt = Date.now();
    const prompt: ApprovalPrompt = { ...request, id: `appr-${createdAt}-${approvalPromptCounter}`, createdAt };

    let storedId: string | undefined;
    if (this.persistent) {
      try {
        const stored = await createApprovalRequest({
          userId: this.persistent.userId,
          workspaceId: this.persistent.workspaceId,
          taskRunId: this.persistent.taskRunId,
          actionName: name,
          risk: request.risk,
          reason: request.reason,
          argsSummary: request.argsSummary,
          metadata: { inlineApprovalId: prompt.id },
        });
        storedId = stored.id;
      } catch {
        // The user is still asked; the stored copy is only a record of it.
      }
    }

    let answer: ApprovalDecision;
    if (!this.prompt) answer = { decision: this.defaultDecision };
    else if (!storedId) answer = await this.prompt(prompt);
    else {
      const key = storedId;
      const decidedElsewhere = new Promise<ApprovalDecision>((resolve) => waitingOnStored.set(key, (decision) => resolve({ decision })));
      answer = await Promise.race([this.prompt(prompt), decidedElsewhere]);
      if (!waitingOnStored.delete(key)) storedId = undefined;
    }

    if (storedId) {
      try {
        await resolveApprovalRequest(storedId, STATUS_OF[answer.decision] ?? "denied");
      } catch {
        // As above.
      }
    }

    switch (answer.decision) {
      case "allow_always":
        this.grantAlways(request.action, request.risk);
        return { approved: true };
      case "allow_once":
        return { approved: true };
      case "steer":
        return { approved: false, feedback: answer.feedback };
      default:
        return { approved: false };
    }
  }
}

export class AutoApproveBroker implements ApprovalGate {
  async request(): Promise<ApprovalAnswer> {
    return { approved: true };
  }
  grantAlways(): void {}
}

export type ActionDispatcher = (action: ActionRequest, context: ActionContext) => Promise<ToolResult>;

let registeredDispatcher: ActionDispatcher | undefined;

/** The dispatcher that carries actions out; installed by its own module. */
export function setActionDispatcher(dispatch: ActionDispatcher | undefined): void {
  registeredDispatcher = dispatch;
}

/** Which of the given paths exist, in order; the probe resolves "~" and paths relative to `workingDir`. */
export type PathProbe = (paths: readonly string[], workingDir: string | undefined) => Promise<boolean[]>;

let pathProbe: PathProbe | undefined;

/** Installed with the dispatcher: lets the policy tell a new file from one a command would overwrite. */
export function setPathProbe(probe: PathProbe | undefined): void {
  pathProbe = probe;
}

/** Each path as the file commands would reach it; relative paths from `workingDir`, else the app's own folder. */
export type PathResolver = (paths: readonly string[], workingDir: string | undefined) => Promise<string[]>;

let pathResolver: PathResolver | undefined;

/** Installed with the dispatcher: the policy judges a path by where it leads, not how it is spelled. */
export function setPathResolver(resolver: PathResolver | undefined): void {
  pathResolver = resolver;
}

/** Each named path as the file system resolves it, and the home folder when the action writes somewhere. */
async function resolvedPaths(action: ActionRequest): Promise<{ resolved: Map<string, string>; home?: string }> {
  const resolved = new Map<string, string>();
  const { writes, reads } = namedPaths(action);
  const named = [...new Set([...writes, ...reads])];
  if (!pathResolver || named.length === 0) return { resolved };
  const paths = writes.length > 0 ? [...named, "~"] : named;
  try {
    const answer = await pathResolver(paths, undefined);
    named.forEach((path, i) => {
      if (typeof answer[i] === "string") resolved.set(path, answer[i]);
    });
    const home = writes.length > 0 ? answer[named.length] : undefined;
    return typeof home === "string" && home !== "" ? { resolved, home } : { resolved };
  } catch {
    // The spelling is still judged as it stands.
    return { resolved };
  }
}

async function missingTargets(action: ActionRequest): Promise<Set<string>> {
  const missing = new Set<string>();
  if (action.action !== "cli.run" && action.action !== "process.start") return missing;
  const targets = clobberedTargets(typeof action.cmd === "string" ? action.cmd : "");
  if (!pathProbe || targets.length === 0) return missing;
  try {
    const exists = await pathProbe(targets, typeof action.working_dir === "string" && action.working_dir !== "" ? action.working_dir : undefined);
    targets.forEach((target, i) => {
      if (exists[i] === false) missing.add(target);
    });
  } catch {
    // Unknown counts as present: the overwrite asks.
  }
  return missing;
}

/** Paths in the artifact store named by a result's details (the files an action made). */
function storePaths(value: unknown, depth = 0, found: string[] = []): string[] {
  if (depth > 5 || value === null || typeof value !== "object") return found;
  for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
    if (typeof entry === "string" && /path$/i.test(key) && isInArtifactStore(entry)) found.push(entry);
    else storePaths(entry, depth + 1, found);
  }
  return found;
}

export async function policyFacts(action: ActionRequest, context: ActionContext): Promise<PolicyFacts> {
  return {
    task: context.task,
    references: context.references,
    producedPaths: context.producedPaths ?? [],
    ...(context.restrictions ? { restrictions: context.restrictions } : {}),
    missingTargets: await missingTargets(action),
    ...(await resolvedPaths(action).then(({ resolved, home }) => ({ resolvedPaths: resolved, ...(home ? { home } : {}) }))),
  };
}

export const DISPATCHER_UNAVAILABLE = "dispatcher_unavailable";

function refused(error: string, extra: Partial<ToolResult> = {}): ToolResult {
  return { success: false, output: "", error, ...extra };
}

export async function executeAction(
  action: ActionRequest,
  context: ActionContext,
  policy: PolicyTable = SEMI_POLICY,
  dispatch: ActionDispatcher | undefined = registeredDispatcher,
): Promise<ToolResult> {
  const started = Date.now();
  const { risk, decision, reason } = decideApproval(action, policy, context.autonomyMode, await policyFacts(action, context));
  const category = categoryOfAction(action.action);

  const finish = (result: ToolResult): ToolResult => {
    context.audit?.record({
      id: newAuditId(),
      timestamp: started,
      sessionId: context.sessionId,
      action: action.action,
      argsSummary: action,
      risk,
      category,
      success: result.success,
      outputSummary: result.output ?? "",
      ...(result.error !== undefined ? { error: result.error } : {}),
      durationMs: Date.now() - started,
    });
    return result;
  };

  const gate = checkSkillAllowedTools(action, context);
  if (!gate.ok) return finish(refused(gate.reason));
  if (decision === "block") return finish(refused(reason ?? `blocked_by_policy: ${risk}`));

  if (decision === "ask") {
    const text = approvalText(action, risk);
    let answer: ApprovalAnswer;
    try {
      answer = await context.approvals.request({ action, risk, reason: text.reason, argsSummary: text.argsSummary });
    } catch (error) {
      // An approval that could not be asked is not an approval.
      return finish(refused(errorText(error), { approvalRequired: true }));
    }
    if (!answer.approved) {
      const feedback = answer.feedback?.trim() ? answer.feedback : undefined;
      return finish(
        refused(feedback ? "approval_steer" : "approval_denied", {
          approvalRequired: true,
          ...(feedback ? { approvalFeedback: feedback } : {}),
        }),
      );
    }
  }

  if (!dispatch) return finish(refused(DISPATCHER_UNAVAILABLE));
  let result: ToolResult;
  try {
    result = await dispatch(action, context);
  } catch (error) {
    result = refused(errorText(error));
  }
  if (result.success && result.details) (context.producedPaths ??= []).push(...storePaths(result.details));
  return finish(result);
}
