/** What the Tasks page shows, as plain functions over the stored records. */
import type { ApprovalStatus } from "../agent/core/approvals";
import type { TaskEvidence, TaskRun } from "../agent/core/task-runs";
import { approvalView } from "../chat/agent/approval-view";
import { countText, describeAction, LOADED_SKILL, loadedSkill, readableContent, skillResultText, type PlainText } from "../ui/plain-text";

export const TASK_FILTERS = ["all", "running", "waiting_approval", "blocked", "completed", "failed"] as const;
export type TaskFilter = (typeof TASK_FILTERS)[number];

/** A status or filter as shown: its first underscore as a blank. */
export const shownStatus = (status: string): string => status.replace("_", " ");

export function keepsTaskRun(run: Pick<TaskRun, "status">, filter: TaskFilter): boolean {
  if (filter === "all") return true;
  if (filter === "waiting_approval") return run.status.includes("approval") || run.status.includes("waiting");
  return run.status === filter;
}

export function filterTaskRuns<T extends Pick<TaskRun, "status" | "title">>(runs: readonly T[], filter: TaskFilter, search: string): T[] {
  const needle = search.trim().toLowerCase();
  return runs.filter((run) => keepsTaskRun(run, filter) && (needle === "" || run.title.toLowerCase().includes(needle)));
}

const BACKGROUND_STATUSES: ReadonlySet<string> = new Set(["queued", "running", "waiting_approval"]);

export function backgroundCount(items: readonly { status: string }[]): number {
  return items.filter((item) => BACKGROUND_STATUSES.has(item.status)).length;
}

export function backgroundText(count: number): string {
  return count === 1 ? "1 task queued or running in the background." : `${count} tasks queued or running in the background.`;
}

/** "Always" is never offered for a send or a destructive action: each one is asked about on its own. */
export function offersAlways(risk: string): boolean {
  return !risk.includes("external_send") && !risk.includes("destructive");
}

export type ApprovalButton = { label: string; status: ApprovalStatus };

export function approvalButtons(risk: string): ApprovalButton[] {
  return [
    { label: "Allow once", status: "approved_once" },
    ...(offersAlways(risk) ? [{ label: "Always", status: "approved_always" as const }] : []),
    { label: "Deny", status: "denied" },
  ];
}

export function evidenceBorder(success: boolean | undefined): string {
  if (success === false) return "var(--danger)";
  if (success === true) return "var(--success)";
  return "var(--border)";
}

export function localDateTime(iso: string | undefined): string {
  if (!iso) return "-";
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString();
}

export function taskRunLine(run: Pick<TaskRun, "startedAt" | "evidenceIds" | "outputRefs">): string {
  return `${localDateTime(run.startedAt)} · ${run.evidenceIds.length} evidence · ${countText(run.outputRefs.length, "output")}`;
}

/** An evidence item as the timeline shows it: a title saying what the step did, readable content, the raw text as detail. */
export function evidenceView(item: Pick<TaskEvidence, "kind" | "title" | "content" | "tool"> & Partial<Pick<TaskEvidence, "success">>): { title: string } & PlainText {
  const tool = item.tool;
  const skill = tool === "skill.run" && item.kind !== "error" && item.success !== false ? loadedSkill({ output: item.content }) : undefined;
  // A loaded skill's text is instructions for the model: the row names the skill, as the chat does.
  if (skill) return { title: skill.name ? `${LOADED_SKILL} ${skill.name}` : LOADED_SKILL, sentence: skillResultText(skill) };
  // Loading a skill is named by its title; the action's JSON says nothing more.
  if (tool === "skill.run" && item.kind === "tool_call") return { title: describeAction(tool, item.content), sentence: "" };
  // A step's result or error is titled by what the step did, not by its tool's name.
  const title =
    item.kind === "tool_call"
      ? describeAction(tool, item.content)
      : tool && (item.kind === "tool_result" || item.kind === "error")
        ? `${describeAction(tool)} — ${item.kind === "error" ? "failed" : "done"}`
        : item.title;
  const content = readableContent(item.content, tool, item.success === true && item.kind !== "error");
  // The call's own description is the title already; its arguments go under details only.
  if (item.kind === "tool_call" && content.detail) return { title, sentence: "", detail: content.detail };
  return { title, ...content };
}

type EvidenceItem = Parameters<typeof evidenceView>[0];

/** The step after a call that says how its action ended: the next one for the same tool before another call. */
function callEnd(items: readonly EvidenceItem[], i: number): EvidenceItem | undefined {
  const call = items[i];
  for (const later of items.slice(i + 1)) {
    if (later.kind === "tool_call") return undefined;
    if (later.tool === call.tool && later.success !== undefined) return later;
  }
  return undefined;
}

/** A call that is no row of its own: its action was denied, blocked or failed, or it loaded a skill its result names. */
function callLeftOut(items: readonly EvidenceItem[], i: number): boolean {
  const end = callEnd(items, i);
  if (!end) return false;
  if (end.success === false) return true;
  return end.tool === "skill.run" && loadedSkill({ output: end.content }) !== undefined;
}

/**
 * The timeline's views in order, each with its item. A call whose action was denied, blocked or failed is no
 * evidence: it did not list or write anything, so it is left out; the refusal or error after it stays.
 */
export function evidenceViews<T extends EvidenceItem>(items: readonly T[], runStatus?: string): ({ title: string; item: T } & PlainText)[] {
  const waiting = runStatus === "waiting_approval" ? items.map((item) => item.kind === "tool_call").lastIndexOf(true) : -1;
  return items.flatMap((item, i) => {
    if (item.kind === "tool_call" && callLeftOut(items, i)) return [];
    // The action a run waits on has not run: it says so, and what it would do, until it is answered.
    if (i === waiting && !callEnd(items, i)) return [{ ...awaitingApprovalView(item.tool, item.content), item }];
    return [{ ...evidenceView(item), item }];
  });
}

export const AWAITING_APPROVAL = "Waiting for approval";

/** A call that waits for approval: the title says so, the sentence what the action would do. */
export function awaitingApprovalView(tool: string | undefined, input: string | undefined): { title: string } & PlainText {
  return { title: AWAITING_APPROVAL, sentence: tool ? approvalView({ action: tool, risk: "", argsSummary: input ?? "" }, "en").sentence : "" };
}
