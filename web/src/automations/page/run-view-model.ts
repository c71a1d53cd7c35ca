/** What the automation run view derives from a run snapshot: status, timing, message, timeline and summary. */
import type { TaskEvidence, TaskRun } from "../../agent/core/task-runs";
import type { AgentStep } from "../../agent/core/types";
import type { AutomationRun, TriggerPayload } from "../types";
import { awaitingApprovalView, evidenceView } from "../../tasks/task-view";
import { describeAction, describeFailure, readableContent } from "../../ui/plain-text";

/** The run the page opens in the run view, from the list or from an automation's detail. */
export interface OpenRunView {
  runId: string;
  name?: string;
  readOnly?: boolean;
  chatId?: string;
}

/** The parts of a run snapshot the view reads. */
export interface RunSnapshotView {
  run?: AutomationRun | null;
  queueItem?: { id?: string; status?: string; startedAt?: string; createdAt?: string; completedAt?: string; error?: string; progress?: string; taskRunId?: string } | null;
  taskRun?: Pick<TaskRun, "id" | "error" | "summary"> | null;
  evidence?: TaskEvidence[];
  live?: {
    status?: string;
    progress?: string;
    taskRunId?: string;
    steps?: AgentStep[];
    ask?: { question: string };
    approval?: { action: string; risk: string; reason: string; argsSummary: string };
  } | null;
}

export const ACTIVE_RUN_STATUSES: ReadonlySet<string> = new Set(["queued", "running", "waiting_approval", "waiting_user"]);

export function runStatus(snapshot: RunSnapshotView): string {
  return snapshot.run?.status || snapshot.queueItem?.status || snapshot.live?.status || "queued";
}

export const isActiveStatus = (status: string): boolean => ACTIVE_RUN_STATUSES.has(status);

export function runStart(snapshot: RunSnapshotView): string | undefined {
  return snapshot.run?.startedAt || snapshot.queueItem?.startedAt || snapshot.queueItem?.createdAt || undefined;
}

export function runEnd(snapshot: RunSnapshotView, now: number): number {
  const end = snapshot.run?.completedAt || snapshot.queueItem?.completedAt;
  const parsed = end ? Date.parse(end) : NaN;
  return Number.isFinite(parsed) ? parsed : now;
}

export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

export function runDuration(snapshot: RunSnapshotView, now: number): string {
  const start = runStart(snapshot);
  const begun = start ? Date.parse(start) : NaN;
  if (!Number.isFinite(begun)) return "-";
  return formatDuration((runEnd(snapshot, now) - begun) / 1000);
}

export const RUN_FAILED_TEXT = "The run failed.";

/** The run's one-line summary. A failed run says why, never the label of its last step ("Completed skill.run"). */
export function runMessage(snapshot: RunSnapshotView): string {
  if (runStatus(snapshot) === "failed") {
    return snapshot.run?.error || snapshot.taskRun?.error || snapshot.queueItem?.error || RUN_FAILED_TEXT;
  }
  return (
    snapshot.run?.error ||
    snapshot.taskRun?.error ||
    snapshot.taskRun?.summary ||
    snapshot.live?.progress ||
    snapshot.queueItem?.error ||
    snapshot.queueItem?.progress ||
    ""
  );
}

/** Waiting for input or approval with nothing live to answer: the app restarted while the run waited. */
export function isInterrupted(snapshot: RunSnapshotView): boolean {
  const status = runStatus(snapshot);
  return (status === "waiting_user" || status === "waiting_approval") && !snapshot.live?.ask && !snapshot.live?.approval;
}

export function taskRunIdOf(snapshot: RunSnapshotView): string | undefined {
  return snapshot.taskRun?.id || snapshot.live?.taskRunId || undefined;
}

/** "Allow always" is left out for a send or a destructive action. */
export function approvalChoices(risk: string): Array<{ label: string; decision: "allow_once" | "allow_always" | "deny" }> {
  const always = !risk.includes("external_send") && !risk.includes("destructive");
  return [
    { label: "Allow once", decision: "allow_once" },
    ...(always ? [{ label: "Allow always", decision: "allow_always" as const }] : []),
    { label: "Deny", decision: "deny" },
  ];
}

export interface TimelineEntry {
  id: string;
  kind: string;
  label: string;
  preview: string;
  raw: string;
  time: string;
}

export const localTime = (iso: string | undefined, now: number): string => {
  const parsed = iso ? Date.parse(iso) : NaN;
  return new Date(Number.isFinite(parsed) ? parsed : now).toLocaleTimeString();
};

const lastComponent = (path: string): string => path.split(/[\\/]/).filter(Boolean).pop() ?? "";

export function triggerFileName(payload: TriggerPayload | undefined): string {
  return payload?.fileName || (payload?.filePath ? lastComponent(payload.filePath) : "") || "matching file";
}

function triggerEntry(run: AutomationRun, now: number): TimelineEntry | null {
  const payload = run.triggerPayload;
  if (payload?.kind !== "folder_watch") return null;
  const folder = payload.folderPath || payload.watchedPath;
  const lines = [
    payload.filePath && `File: ${payload.filePath}`,
    folder && `Folder: ${folder}`,
    payload.eventType && `Event: ${payload.eventType}`,
    payload.pattern && `Pattern: ${payload.pattern}`,
  ].filter((line): line is string => Boolean(line));
  return {
    id: `trigger-${run.id}`,
    kind: "trigger",
    label: `New file detected: ${triggerFileName(payload)}`,
    preview: lines.join("\n"),
    raw: JSON.stringify(payload, null, 2),
    time: localTime(payload.detectedAt || run.startedAt, now),
  };
}

// Beside the kind's own pill, a step that is not an action says what it is in words, not its kind again.
const STEP_LABELS: Readonly<Record<string, string>> = {
  narration: "Progress update",
  thinking: "Thinking it over",
  plan: "Planned the next steps",
  checklist: "Listed what to check",
  handoff: "Needs you to take over",
  blocked: "Stopped by a blocker",
  complete: "Finished the run",
};

function stepLabel(type: string, step: AgentStep): string {
  if (type === "verification") return step.error ? "Completion check failed" : "Completion check passed";
  if (type === "error") return step.tool ? `${describeAction(step.tool)} — failed` : "A step failed";
  if (type === "approval") return step.tool ? `Approval for: ${describeAction(step.tool)}` : "Asked for approval";
  return STEP_LABELS[type] ?? type.replace(/_/g, " ");
}

export function timelineEntries(snapshot: RunSnapshotView, now: number): TimelineEntry[] {
  const entries: TimelineEntry[] = [];
  const trigger = snapshot.run ? triggerEntry(snapshot.run, now) : null;
  if (trigger) entries.push(trigger);
  const steps = snapshot.live?.steps ?? [];
  if (steps.length > 0) {
    const waiting = snapshot.live?.approval ? steps.map((step) => step.type === "tool_call").lastIndexOf(true) : -1;
    steps.forEach((step, i) => {
      const type = String(step.type);
      if (i === waiting && !steps.some((other) => other.id === `${step.id}-result`)) {
        const view = awaitingApprovalView(step.tool, step.input);
        entries.push({ id: step.id || `step-${i}`, kind: type, label: view.title, preview: view.sentence, raw: JSON.stringify(step, null, 2), time: localTime(step.timestamp, now) });
        return;
      }
      const label =
        type === "tool_call"
          ? describeAction(step.tool, step.input)
          : type === "tool_result" && step.tool
            ? `${describeAction(step.tool, step.input)} — ${step.error ? "failed" : "done"}`
            : stepLabel(type, step);
      const preview = step.output
        ? readableContent(step.output.slice(0, 700), step.tool, !step.error).sentence
        : step.error
          ? describeFailure(step.error).sentence
          : type === "tool_call"
            ? ""
            : readableContent(step.input, step.tool).sentence;
      entries.push({
        id: step.id || `step-${i}`,
        kind: type,
        label,
        preview,
        raw: JSON.stringify(step, null, 2),
        time: localTime(step.timestamp, now),
      });
    });
  } else {
    for (const item of snapshot.evidence ?? []) {
      const view = evidenceView({ ...item, content: (item.content ?? "").slice(0, 700) });
      entries.push({ id: item.id, kind: String(item.kind), label: view.title, preview: view.sentence, raw: JSON.stringify(item, null, 2), time: localTime(item.createdAt, now) });
    }
  }
  return entries;
}

export function runSummaryText(name: string | undefined, status: string, message: string, entries: readonly TimelineEntry[]): string {
  return [`${name || "Automation"} - ${status}`, message, ...entries.map((e) => `${e.time} ${e.label}: ${e.preview}`)].filter((line) => line.trim() !== "").join("\n");
}

/** A kind as a word: "tool_call" reads "tool call". */
export const kindWord = (kind: string): string => kind.replace(/_/g, " ");

export function timelineKindColour(kind: string): string {
  if (kind === "error") return "var(--danger)";
  if (kind === "approval") return "var(--warning)";
  return "var(--accent)";
}
