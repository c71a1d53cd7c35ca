/** Task run records and their evidence, kept in the collection store. */
import { getCoworkerBackend, newRecordId, recordCloudProjectId } from "../../data/collections";
import { knownRunnerIdentity, runnerIdentity } from "../../data/runner-identity";
import { redactText } from "./redaction";
import type { RiskClass } from "./registry";
import type { AgentStep } from "./types";

export const TASK_RUNS = "task_runs";
export const TASK_EVIDENCE = "task_evidence";

export type TaskRunStatus =
  | "drafting_plan"
  | "waiting_approval"
  | "running"
  | "needs_input"
  | "needs_login"
  | "blocked"
  | "verifying"
  | "completed"
  | "failed"
  | "cancelled"
  | "interrupted";

export const UNFINISHED_STATUSES: ReadonlySet<string> = new Set([
  "drafting_plan",
  "waiting_approval",
  "running",
  "blocked",
  "needs_login",
  "needs_input",
  "verifying",
  // Ended with the app that ran it; it waits for the user to resume or dismiss it.
  "interrupted",
]);

/** When this app (this page) started: a run started before it cannot be running any more. */
const APP_STARTED_AT = new Date().toISOString();

export const INTERRUPTED_SUMMARY = "Az alkalmazás leállt, miközben a feladat futott.";
const FINAL_STATUSES: ReadonlySet<string> = new Set(["completed", "failed", "cancelled"]);

export type TaskOutputKind = "google_doc" | "google_sheet" | "github_pr" | "github_issue" | "url" | "local_file" | "other";

export interface TaskOutputRef {
  id: string;
  kind: TaskOutputKind | string;
  label: string;
  uri: string;
  metadata?: Record<string, unknown>;
}

export interface TaskRun {
  id: string;
  userId: string;
  workspaceId?: string;
  sessionId: string;
  title: string;
  originalPrompt: string;
  status: TaskRunStatus | string;
  activeSkillIds: string[];
  connectionIds: string[];
  modelId: string;
  autonomyMode: string;
  startedAt: string;
  updatedAt: string;
  completedAt?: string;
  outputRefs: TaskOutputRef[];
  evidenceIds: string[];
  summary?: string;
  error?: string;
  metadata?: Record<string, unknown>;
  /** The installation that started the run, when it knew its id: a run kept in the cloud may be another's. */
  machineId?: string;
}

export type TaskEvidenceKind =
  | "thinking"
  | "plan"
  | "tool_call"
  | "read_back"
  | "file_output"
  | "connection_output"
  | "visual_verification"
  | "tool_result"
  | "approval"
  | "verification"
  | "manual_handoff"
  | "error"
  | "complete";

export interface TaskEvidence {
  id: string;
  createdAt: string;
  taskRunId: string;
  userId: string;
  workspaceId?: string;
  kind: TaskEvidenceKind | string;
  title: string;
  content: string;
  tool?: string;
  risk?: RiskClass | string;
  success?: boolean;
  artifactUri?: string;
}

export type TaskEvidenceInput = Omit<TaskEvidence, "id" | "createdAt">;

export const EVIDENCE_CONTENT_LIMIT = 2000;

function nowIso(): string {
  return new Date().toISOString();
}

// Additions to one run read, change and write the whole record; queue them per run so none is lost.
const runQueues = new Map<string, Promise<void>>();

function serialized<T>(runId: string, work: () => Promise<T>): Promise<T> {
  const previous = runQueues.get(runId) ?? Promise.resolve();
  const result = previous.then(work);
  const tail = result.then(
    () => undefined,
    () => undefined,
  );
  runQueues.set(runId, tail);
  void tail.then(() => {
    if (runQueues.get(runId) === tail) runQueues.delete(runId);
  });
  return result;
}

export interface CreateTaskRunInput {
  userId: string;
  workspaceId?: string;
  sessionId: string;
  title?: string;
  originalPrompt: string;
  status?: TaskRunStatus | string;
  activeSkillIds?: string[];
  connectionIds?: string[];
  modelId: string;
  autonomyMode: string;
  metadata?: Record<string, unknown>;
}

export async function createTaskRun(input: CreateTaskRunInput): Promise<TaskRun> {
  const now = nowIso();
  const me = knownRunnerIdentity();
  const run: TaskRun = {
    id: newRecordId("task"),
    userId: input.userId,
    ...(input.workspaceId !== undefined ? { workspaceId: input.workspaceId } : {}),
    sessionId: input.sessionId,
    title: input.title?.trim() || "Untitled task",
    originalPrompt: input.originalPrompt,
    status: input.status ?? "running",
    activeSkillIds: [...(input.activeSkillIds ?? [])],
    connectionIds: [...(input.connectionIds ?? [])],
    modelId: input.modelId,
    autonomyMode: input.autonomyMode,
    startedAt: now,
    updatedAt: now,
    outputRefs: [],
    evidenceIds: [],
    ...(input.metadata !== undefined ? { metadata: input.metadata } : {}),
    ...(me ? { machineId: me.machineId } : {}),
  };
  await getCoworkerBackend().put(TASK_RUNS, run);
  return run;
}

export async function getTaskRun(id: string): Promise<TaskRun | null> {
  return getCoworkerBackend().get<TaskRun>(TASK_RUNS, id);
}

async function storeRun(run: TaskRun): Promise<TaskRun> {
  const stamped = { ...run, updatedAt: nowIso() };
  await getCoworkerBackend().put(TASK_RUNS, stamped);
  return stamped;
}

export function saveTaskRun(run: TaskRun): Promise<TaskRun> {
  return serialized(run.id, () => storeRun(run));
}

async function updateRun(id: string, change: (run: TaskRun) => TaskRun | null): Promise<TaskRun | null> {
  return serialized(id, async () => {
    const run = await getTaskRun(id);
    if (!run) return null;
    const changed = change(run);
    return changed ? storeRun(changed) : run;
  });
}

export function setTaskRunStatus(
  id: string,
  status: TaskRunStatus | string,
  extra: { error?: string; summary?: string } = {},
): Promise<TaskRun | null> {
  return updateRun(id, (run) => ({
    ...run,
    status,
    ...(extra.error !== undefined ? { error: extra.error } : {}),
    ...(extra.summary !== undefined ? { summary: extra.summary } : {}),
    ...(FINAL_STATUSES.has(status) ? { completedAt: nowIso() } : {}),
  }));
}

export function addTaskOutputRef(runId: string, ref: Omit<TaskOutputRef, "id">): Promise<TaskRun | null> {
  return updateRun(runId, (run) => {
    if (run.outputRefs.some((existing) => existing.uri === ref.uri)) return null;
    // Output references carry four random characters, not six.
    const id = newRecordId("out").slice(0, -2);
    return { ...run, outputRefs: [...run.outputRefs, { ...ref, id }] };
  });
}

export async function addTaskEvidence(input: TaskEvidenceInput): Promise<TaskEvidence> {
  let content = redactText(input.content ?? "");
  if (content.length > EVIDENCE_CONTENT_LIMIT) content = content.slice(0, EVIDENCE_CONTENT_LIMIT - 1) + "…";
  const evidence: TaskEvidence = { id: newRecordId("ev"), createdAt: nowIso(), ...input, content };
  await getCoworkerBackend().put(TASK_EVIDENCE, evidence);
  await updateRun(evidence.taskRunId, (run) => ({ ...run, evidenceIds: [...run.evidenceIds, evidence.id] }));
  return evidence;
}

export interface TaskRunFilter {
  userId: string;
  workspaceId?: string;
  sessionId?: string;
  status?: string;
}

function newestFirst(a: TaskRun, b: TaskRun): number {
  return a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0;
}

export async function listTaskRuns(filter: TaskRunFilter): Promise<TaskRun[]> {
  const runs = await getCoworkerBackend().all<TaskRun>(TASK_RUNS);
  return runs
    .filter(
      (run) =>
        run.userId === filter.userId &&
        (filter.workspaceId === undefined || run.workspaceId === filter.workspaceId) &&
        (filter.sessionId === undefined || run.sessionId === filter.sessionId) &&
        (filter.status === undefined || run.status === filter.status),
    )
    .sort(newestFirst);
}

export async function findActiveSessionTaskRun(userId: string, sessionId: string): Promise<TaskRun | null> {
  const runs = await listTaskRuns({ userId, sessionId });
  return runs.find((run) => UNFINISHED_STATUSES.has(run.status)) ?? null;
}

/** Unfinished, not yet marked, and started before this app started: no run of this app is running it. */
function leftByEndedApp(run: TaskRun): boolean {
  return run.status !== "interrupted" && UNFINISHED_STATUSES.has(run.status) && run.startedAt < APP_STARTED_AT;
}

function markedInterrupted(run: TaskRun): TaskRun {
  return { ...run, status: "interrupted", summary: INTERRUPTED_SUMMARY };
}

/**
 * A run found unfinished that was started before this app started: nothing runs it any more, so its record
 * becomes "interrupted". Gives the run as it is now stored (unchanged when it was not such a run).
 */
export async function markInterruptedRun(run: TaskRun): Promise<TaskRun> {
  if (!leftByEndedApp(run)) return run;
  return (await updateRun(run.id, (current) => (leftByEndedApp(current) ? markedInterrupted(current) : null))) ?? run;
}

/**
 * At start: every run of the user that an earlier start of the app on this installation left unfinished
 * becomes "interrupted", so lists say so before its chat is opened. A run kept in the cloud counts only when
 * this installation started it, since another one may be running it now. Gives the runs it marked.
 */
export async function markInterruptedRuns(userId: string): Promise<TaskRun[]> {
  const { machineId } = await runnerIdentity();
  const ours = (run: TaskRun) => !recordCloudProjectId(run) || run.machineId === machineId;
  const marked: TaskRun[] = [];
  for (const run of await listTaskRuns({ userId })) {
    if (!leftByEndedApp(run) || !ours(run)) continue;
    const stored = await updateRun(run.id, (current) => (leftByEndedApp(current) && ours(current) ? markedInterrupted(current) : null));
    if (stored?.status === "interrupted") marked.push(stored);
  }
  return marked;
}

export async function listTaskEvidence(taskRunId: string): Promise<TaskEvidence[]> {
  const items = await getCoworkerBackend().all<TaskEvidence>(TASK_EVIDENCE);
  return items
    .filter((item) => item.taskRunId === taskRunId)
    .sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
}

export async function deleteTaskRun(taskRunId: string): Promise<void> {
  const backend = getCoworkerBackend();
  for (const item of await listTaskEvidence(taskRunId)) await backend.delete(TASK_EVIDENCE, item.id);
  await backend.delete(TASK_RUNS, taskRunId);
}

/** What the chat page writes when it resumes or dismisses an interrupted run of the chat. */
export const RESUMED_RUN_SUMMARY = "Folytatva egy új futásban.";
export const DISMISSED_RUN_SUMMARY = "A felhasználó elvetette az újraindítást.";
export const RESUME_TASK_PREFIX = "Folytasd a megszakadt feladatot: ";

export const TITLE_MAX_CHARS = 80;

export function taskTitleFrom(task: string): string {
  const first = (task.split(/\r?\n/)[0] ?? "").trim();
  if (!first) return "Task";
  return first.length > TITLE_MAX_CHARS ? first.slice(0, 77) + "…" : first;
}

/** How a step becomes evidence and an output reference; the skills subsystem provides both. */
export interface StepEvidenceMappers {
  stepToEvidence(step: AgentStep, owner: { taskRunId: string; userId: string; workspaceId?: string }): TaskEvidenceInput | null | undefined;
  outputRefFromStep(step: AgentStep): Omit<TaskOutputRef, "id"> | null | undefined;
}

let stepMappers: StepEvidenceMappers | undefined;

export function setStepEvidenceMappers(mappers: StepEvidenceMappers | undefined): void {
  stepMappers = mappers;
}

export interface TaskTracker {
  taskRunId?: string;
  recordStep(step: AgentStep): Promise<void>;
  setStatus(status: TaskRunStatus | string, extra?: { error?: string; summary?: string }): Promise<void>;
}

export interface TaskTrackingInput {
  userId: string;
  workspaceId?: string;
  sessionId: string;
  task: string;
  modelId: string;
  autonomyMode: string;
  roleId?: string;
  workflowTemplateId?: string;
}

export const TRACKING_DISABLED_WARNING = "Task tracking disabled (createTaskRun failed):";

export async function startTaskTracking(input: TaskTrackingInput): Promise<TaskTracker> {
  let run: TaskRun;
  try {
    run = await createTaskRun({
      userId: input.userId,
      workspaceId: input.workspaceId,
      sessionId: input.sessionId,
      title: taskTitleFrom(input.task),
      originalPrompt: input.task,
      modelId: input.modelId,
      autonomyMode: input.autonomyMode,
      metadata: input.roleId || input.workflowTemplateId ? { roleId: input.roleId, templateId: input.workflowTemplateId } : undefined,
    });
  } catch (error) {
    console.warn(TRACKING_DISABLED_WARNING, error);
    return { recordStep: async () => {}, setStatus: async () => {} };
  }
  const owner = { taskRunId: run.id, userId: input.userId, workspaceId: input.workspaceId };
  return {
    taskRunId: run.id,
    async recordStep(step) {
      const mappers = stepMappers;
      if (!mappers) return;
      const work: Promise<unknown>[] = [];
      try {
        const evidence = mappers.stepToEvidence(step, owner);
        if (evidence) work.push(addTaskEvidence(evidence));
        const ref = mappers.outputRefFromStep(step);
        if (ref) work.push(addTaskOutputRef(run.id, ref));
      } catch {
        // Tracking never interrupts a run.
      }
      await Promise.allSettled(work);
    },
    async setStatus(status, extra) {
      try {
        await setTaskRunStatus(run.id, status, extra);
      } catch {
        // As above.
      }
    },
  };
}
