/** Running one action through the skill gate, the policy and the user's approval, with its audit entry. */
import { getCoworkerBackend, newRecordId } from "../../data/collections";
import { errorText } from "../../shell/ipc";
import type { ActionRequest } from "./protocol";
import { categoryOfAction, registryEntry, type RiskClass } from "./registry";
import { approvalText, checkSkillAllowedTools, decideApproval, LISTS_NAMES, namedPaths, riskRank, SEMI_POLICY, type PolicyFacts, type PolicyTable } from "./risk";
import { isInArtifactStore, isSecretPath, isWithin } from "./sensitive-paths";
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
    const grantable = request.grantable !== false;
    if (grantable && this.covers(request.action, request.risk)) return { approved: true };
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
        if (grantable) this.grantAlways(request.action, request.risk);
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

/** The paths one resolver call takes at most; the native refuses more than 1,024. */
const RESOLVE_BATCH = 256;

/**
 * Each path as the file system resolves it; a path whose resolution fails (a NUL, too long, a per-path
 * error) is left out, and one odd path does not spoil the others: a failed batch is asked path by path.
 */
async function resolveEach(paths: readonly string[]): Promise<Map<string, string>> {
  const resolved = new Map<string, string>();
  const resolver = pathResolver;
  if (!resolver) return resolved;
  const keep = (path: string, answer: unknown) => {
    if (typeof answer === "string" && answer !== "") resolved.set(path, answer);
  };
  for (let at = 0; at < paths.length; at += RESOLVE_BATCH) {
    const batch = paths.slice(at, at + RESOLVE_BATCH);
    try {
      const answer = await resolver(batch, undefined);
      batch.forEach((path, i) => keep(path, answer[i]));
    } catch {
      for (const path of batch) {
        try {
          keep(path, (await resolver([path], undefined))[0]);
        } catch {
          // Left unresolved.
        }
      }
    }
  }
  return resolved;
}

/** The paths an action's own arguments name (its registry paths, an address's file, a download's destination). */
function declaredPaths(action: ActionRequest): Set<string> {
  if (action.action === "connection.call") {
    const { writes, reads, names } = namedPaths(action);
    return new Set([...writes, ...reads, ...names]);
  }
  const declared = registryEntry(action.action)?.paths ?? {};
  const spare: ActionRequest = { action: action.action };
  for (const key of Object.keys(declared)) if (key in action) spare[key] = action[key];
  for (const key of ["url", "target", "save_as"]) if (key in action) spare[key] = action[key];
  const { writes, reads, names } = namedPaths(spare);
  return new Set([...writes, ...reads, ...names]);
}

interface Resolution {
  resolved: Map<string, string>;
  home?: string;
  unresolved: Set<string>;
}

/**
 * Each named path as the file system resolves it, and the home folder. The action's declared paths are
 * resolved apart from the strings of other arguments, so that a stray value cannot stop their check; a
 * declared path that cannot be resolved is reported as such, never judged by its spelling alone.
 */
async function resolvedPaths(action: ActionRequest): Promise<Resolution> {
  const { writes, reads, names } = namedPaths(action);
  // Only a listing shows what lies under a name; other names are looked at, not read.
  const named = [...new Set([...writes, ...reads, ...(LISTS_NAMES.has(action.action) ? names : [])])];
  if (!pathResolver || named.length === 0) return { resolved: new Map(), unresolved: new Set() };
  const declared = declaredPaths(action);
  const own = named.filter((path) => declared.has(path));
  const others = named.filter((path) => !declared.has(path));
  const resolved = await resolveEach(own);
  for (const [path, to] of await resolveEach(others)) resolved.set(path, to);
  const home = (await resolveEach(["~"])).get("~");
  const unresolved = new Set(own.filter((path) => !resolved.has(path)));
  return home ? { resolved, home, unresolved } : { resolved, unresolved };
}

/** The names in a folder; fails for anything that is not a folder. */
export type FolderLister = (path: string) => Promise<string[]>;

let folderLister: FolderLister | undefined;

/** Installed with the dispatcher: lets the policy look into a folder a copy would take along. */
export function setFolderLister(lister: FolderLister | undefined): void {
  folderLister = lister;
}

/** Entries a copy's source is looked through for links before the copy counts as unknown. */
export const COPY_CHECK_ENTRIES = 2_000;

/**
 * Whether a folder copy would take along a link that leads out of the folder or into a credential place
 * (a copy may turn it into a plain file that is then read unasked). A source too large to look through
 * counts as unknown.
 */
async function copyReach(action: ActionRequest, resolution: Resolution): Promise<PolicyFacts["copyReach"]> {
  if (action.action !== "file.copy" || !folderLister || !pathResolver || typeof action.from !== "string") return undefined;
  const from = action.from;
  const root = resolution.resolved.get(from);
  if (!root) return undefined;
  const lister = folderLister;
  const join = (folder: string, name: string) => `${folder.replace(/[\\/]+$/, "")}/${name}`;
  let names: string[];
  try {
    names = await lister(from);
  } catch {
    return undefined;
  }
  let seen = 0;
  let queue: string[] = names.map((name) => join(from, name));
  while (queue.length > 0) {
    seen += queue.length;
    if (seen > COPY_CHECK_ENTRIES) return "unknown";
    const resolved = await resolveEach(queue);
    const next: string[] = [];
    for (const path of queue) {
      const to = resolved.get(path);
      if (to === undefined) return "unknown";
      if (isSecretPath(to)) return "secret";
      if (!isWithin(to, root)) return "outside";
      try {
        next.push(...(await lister(path)).map((name) => join(path, name)));
      } catch {
        // A file, or a folder that cannot be read: nothing below it.
      }
    }
    queue = next;
  }
  return undefined;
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
    ...(await resolvedPaths(action).then(async (resolution) => {
      const reach = await copyReach(action, resolution);
      return {
        resolvedPaths: resolution.resolved,
        ...(resolution.home ? { home: resolution.home } : {}),
        ...(resolution.unresolved.size > 0 ? { unresolved: resolution.unresolved } : {}),
        ...(reach ? { copyReach: reach } : {}),
      };
    })),
  };
}

export const DISPATCHER_UNAVAILABLE = "dispatcher_unavailable";

/** The refusal when a path leads elsewhere after the approval than when it was asked about. */
export function pathChangedError(path: string): string {
  return `path_changed_after_approval: ${path} no longer leads where it did when it was approved; nothing was done`;
}

/**
 * Resolves the action's paths again: a path that now leads elsewhere (or no longer resolves) refuses the
 * action; else the facts as they are now.
 */
async function changedSinceDecision(action: ActionRequest, context: ActionContext, before: PolicyFacts): Promise<{ error: string } | { facts: PolicyFacts }> {
  const now = await policyFacts(action, context);
  const earlier = before.resolvedPaths ?? new Map<string, string>();
  const later = now.resolvedPaths ?? new Map<string, string>();
  for (const [path, to] of earlier) if (later.get(path) !== to) return { error: pathChangedError(path) };
  for (const path of later.keys()) if (!earlier.has(path)) return { error: pathChangedError(path) };
  if (now.copyReach !== before.copyReach) return { error: pathChangedError(typeof action.from === "string" ? action.from : action.action) };
  return { facts: now };
}

/** Write arguments that are not written through as resolved: opened, not written; a download joins its own. */
const NOT_WRITTEN_THROUGH = new Set(["artifact.open", "app.open", "browser.download", "file.delete"]);
/** Destinations whose last name is replaced when it is a link, so only their folder is sent resolved. */
const ENTRY_DESTINATIONS: Readonly<Record<string, readonly string[]>> = { "file.copy": ["to"], "file.move": ["to"] };

function parentAndName(path: string): [string, string] | undefined {
  const trimmed = path.replace(/(?<=.)\/+$/, "");
  const at = trimmed.lastIndexOf("/");
  const name = trimmed.slice(at + 1);
  if (name === "" || name === "." || name === ".." || name === "~") return undefined;
  return [at < 0 ? "." : at === 0 ? "/" : trimmed.slice(0, at), name];
}

/**
 * The action with its write destinations as they were judged, links resolved. The native refuses a write
 * through a link in a folder position below home, so a user's own link (~/Documents to a share) works
 * only this way, and a folder swapped for a link after this look-up is still refused there.
 */
async function withResolvedWrites(action: ActionRequest, facts: PolicyFacts): Promise<ActionRequest> {
  if (NOT_WRITTEN_THROUGH.has(action.action)) return action;
  const declared = registryEntry(action.action)?.paths ?? {};
  const entries = ENTRY_DESTINATIONS[action.action];
  const keys = entries ?? Object.keys(declared).filter((key) => declared[key]?.includes("write"));
  const resolved = facts.resolvedPaths ?? new Map<string, string>();
  let out: ActionRequest | undefined;
  for (const key of keys) {
    const value = action[key];
    if (typeof value !== "string" || value === "") continue;
    let to: string | undefined;
    if (entries) {
      const split = parentAndName(value);
      const folder = split && (await resolveEach([split[0]])).get(split[0]);
      to = split && folder ? `${folder.replace(/\/+$/, "")}/${split[1]}` : undefined;
    } else {
      to = resolved.get(value);
    }
    if (to !== undefined && to !== value) (out ??= { ...action })[key] = to;
  }
  return out ?? action;
}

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
  const facts = await policyFacts(action, context);
  const { risk, decision, reason, neverGranted } = decideApproval(action, policy, context.autonomyMode, facts);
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
      answer = await context.approvals.request({ action, risk, reason: text.reason, argsSummary: text.argsSummary, ...(neverGranted ? { grantable: false } : {}) });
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

  let judged = facts;
  if (decision === "ask") {
    // The card may have waited long: a folder swapped for a link meanwhile must not receive what was approved.
    const changed = await changedSinceDecision(action, context, facts);
    if ("error" in changed) return finish(refused(changed.error));
    judged = changed.facts;
  }

  if (!dispatch) return finish(refused(DISPATCHER_UNAVAILABLE));
  let result: ToolResult;
  try {
    result = await dispatch(await withResolvedWrites(action, judged), context);
  } catch (error) {
    result = refused(errorText(error));
  }
  if (result.success && result.details) (context.producedPaths ??= []).push(...storePaths(result.details));
  return finish(result);
}
