/** What an action's result shows beyond its text: the page it landed on, a visual verdict, and the images the model should see. */
import type { ActionRequest } from "../core/protocol";
import type { ToolResult } from "../core/types";
import { manualBlockerPrompt } from "../completion/blockers";
import { readPageState } from "../completion/page-state";
import type { ActiveTaskState, VisualVerdict } from "../run/task-state";
import { asRecord } from "../tools/types";
import type { ChatMessage, ContentPart } from "../transport";
import { BLOCKER_REASON, blockerRunStatus } from "./approvals";
import { emitOverlayUpdate } from "./overlay";
import type { OperatorRun } from "./run-state";

const PAGE_STATE_ACTIONS = new Set(["browser.read", "browser.get_state", "browser.open"]);

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function visualVerdictOf(details: Record<string, unknown> | undefined): VisualVerdict | undefined {
  const v = asRecord(details?.visualVerdict);
  if (!v || typeof v.done !== "boolean") return undefined;
  return {
    done: v.done,
    progress: typeof v.progress === "number" && Number.isFinite(v.progress) ? v.progress : 0,
    metCriteria: textList(v.metCriteria),
    unmetCriteria: textList(v.unmetCriteria),
    blockers: textList(v.blockers),
    ...(typeof v.nextStepHint === "string" && v.nextStepHint ? { nextStepHint: v.nextStepHint } : {}),
  } as VisualVerdict;
}

function screenshotsOf(details: Record<string, unknown> | undefined): string[] {
  return textList(details?.imageDataUrls).filter((u) => u.startsWith("data:"));
}

export function imageMessage(text: string, urls: readonly string[]): ChatMessage {
  const content: ContentPart[] = [{ type: "text", text }, ...urls.map((url) => ({ type: "image_url", image_url: { url } }))];
  return { role: "user", content };
}

/** Notes the page a browser action reached; a page that needs the user's hands blocks the run. Returns the line the model hears. */
export async function notePageState(run: OperatorRun, taskState: ActiveTaskState, action: ActionRequest, result: ToolResult): Promise<string> {
  let suffix = "";
  if (result.success && PAGE_STATE_ACTIONS.has(action.action)) {
    const page = readPageState(result.output);
    taskState.lastKnownState = page.url ? `${page.kind} @ ${page.url}` : page.kind;
    if (page.isManualBlocker) {
      taskState.status = "blocked";
      await run.tracker.setStatus(blockerRunStatus(BLOCKER_REASON[page.kind] ?? "permission"));
      suffix = `\nMANUAL BLOCKER (${page.kind}). Do NOT complete. ask_user: "${manualBlockerPrompt(page.kind)}" Then resume the same task.`;
    }
    run.save();
  }
  return suffix;
}

/** Applies a visual self-check to the success criteria. Returns the line the model hears and the screenshots it should look at. */
export async function noteVisualVerdict(run: OperatorRun, taskState: ActiveTaskState, action: ActionRequest, result: ToolResult): Promise<{ suffix: string; screenshots: string[] }> {
  const verdict = action.action === "screen.verify" && result.success ? visualVerdictOf(result.details) : undefined;
  if (!verdict) return { suffix: "", screenshots: [] };
  let suffix: string;
  taskState.lastVisualVerdict = verdict;
  const met = new Set(verdict.metCriteria.map((c) => c.toLowerCase().trim()));
  for (const c of taskState.successCriteria) {
    if (c.method === "structured") continue;
    c.status = verdict.done || met.has(c.text.toLowerCase().trim()) ? "met" : "unmet";
  }
  if (verdict.blockers.length) {
    taskState.status = "blocked";
    await run.tracker.setStatus("blocked");
    suffix = "\nVISUAL BLOCKER: " + verdict.blockers.join("; ") + ". Do NOT complete — ask_user to resolve it, then resume the same task.";
  } else if (verdict.done) {
    suffix = `\nVisual check: DONE (${verdict.progress}%). The screen confirms the outcome.`;
  } else {
    suffix =
      `\nVisual check: NOT done (${verdict.progress}%). Unmet: ` +
      (verdict.unmetCriteria.length ? verdict.unmetCriteria.join("; ") : "—") +
      ". Next: " +
      (verdict.nextStepHint || "continue with structured tools and re-verify") +
      ".";
  }
  emitOverlayUpdate({ active: true, status: "executing", task: run.task, steps: [...run.steps], progress: verdict.progress });
  const screenshots = screenshotsOf(result.details);
  run.save();
  return { suffix, screenshots };
}
