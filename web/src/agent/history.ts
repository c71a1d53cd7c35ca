/**
 * Fits a chat's earlier turns into the model's context window. When older turns must go, the chat's
 * stored running summary stands in for them and a background request folds the dropped turns into it.
 */
import { modelLimits, UTILITY_MODEL } from "./models";
import { completeOnce, estimateTokens, type ChatMessage } from "./transport";

export interface HistoryTurn {
  id: string;
  role: "user" | "assistant";
  content: string;
  createdAt: string;
}

export interface ReservedTokens {
  systemPrompt: number;
  output: number;
  newMessage: number;
}

export interface HistorySummary {
  summary: string;
  throughMessageId: string;
  updatedAt: string;
}

/** Where the summaries live: the chat's row of the local database. */
export interface HistorySummaryStore {
  getHistorySummary(sessionId: string): Promise<HistorySummary | null | undefined>;
  saveHistorySummary(sessionId: string, summary: string, throughMessageId: string): Promise<void>;
}

let summaryStore: HistorySummaryStore | null = null;

/** Installs the local database's summary access; the frame sets it once the database is open. */
export function setHistorySummaryStore(store: HistorySummaryStore | null): void {
  summaryStore = store;
}

function store(): HistorySummaryStore {
  if (!summaryStore) throw new Error("history_summary_store_unavailable");
  return summaryStore;
}

export const HISTORY_RESERVE_RATIO = 0.12;
export const SUMMARY_HEADING = "## Korábbi beszélgetés összefoglalója";
export const SUMMARY_FAILED_LOG = "History summarization failed (will retry on next overflow):";

/** Tokens left for earlier turns after the reservations and the safety reserve. */
export function historyBudget(modelId: string, reserved: ReservedTokens): number {
  const window = modelLimits(modelId).contextWindow;
  const reserve = Math.round(window * HISTORY_RESERVE_RATIO);
  return Math.max(0, window - reserved.systemPrompt - reserved.output - reserved.newMessage - reserve);
}

function usable(summary: HistorySummary | null | undefined): HistorySummary | undefined {
  return summary && summary.summary && summary.throughMessageId ? summary : undefined;
}

export function summaryMessage(summary: string): ChatMessage {
  return { role: "system", content: `${SUMMARY_HEADING}\n${summary}` };
}

export function summarizeOlderTurns(existingSummary: string | undefined, turns: readonly HistoryTurn[]): string {
  const pieces = [
    "Summarize the older part of a conversation into a compact running summary the assistant can use as memory of what happened.",
    existingSummary
      ? "Merge it with the EXISTING summary below: keep anything from it that is still relevant, and fold in new durable facts, decisions, preferences, and unresolved items from the new turns. Drop anything superseded by later turns."
      : "Produce a new compact summary of the turns below.",
    "Keep names, decisions, preferences and open questions. Drop small talk. Write flowing prose, under 300 words.",
    "Reply with ONLY the summary text — no preamble, no headers, no quotes.",
    existingSummary ? `\nEXISTING SUMMARY:\n${existingSummary}` : "",
    `\nOLDER TURNS TO FOLD IN:\n${turns.map((t) => `${t.role}: ${t.content}`).join("\n")}`,
  ];
  return pieces.filter((p) => p !== "").join("\n");
}

/** Folds turns into the stored summary with one utility-model request; failures only log. */
export async function refreshHistorySummary(
  sessionId: string,
  existingSummary: string | undefined,
  turns: readonly HistoryTurn[],
  target?: HistorySummaryStore,
): Promise<void> {
  if (turns.length === 0) return;
  try {
    const saveTo = target ?? store();
    const { content } = await completeOnce([{ role: "user", content: summarizeOlderTurns(existingSummary, turns) }], UTILITY_MODEL);
    const summary = content.trim();
    if (!summary) return;
    await saveTo.saveHistorySummary(sessionId, summary, turns[turns.length - 1].id);
  } catch (error) {
    console.warn(SUMMARY_FAILED_LOG, error);
  }
}

/** Dropped turns the stored summary does not cover yet. */
export function unsummarisedTurns(dropped: readonly HistoryTurn[], summary: HistorySummary | undefined): HistoryTurn[] {
  if (!summary) return dropped.slice();
  const at = dropped.findIndex((t) => t.id === summary.throughMessageId);
  if (at >= 0) return dropped.slice(at + 1);
  return dropped.filter((t) => t.createdAt > summary.updatedAt);
}

export interface TrimmedHistoryRequest {
  sessionId: string;
  modelId: string;
  turns: readonly HistoryTurn[];
  reservedTokens: ReservedTokens;
}

/** The messages to place between the caller's system messages and the new user message. */
export async function buildTrimmedHistory(request: TrimmedHistoryRequest): Promise<ChatMessage[]> {
  const { sessionId, modelId, turns, reservedTokens } = request;
  const asMessage = (t: HistoryTurn): ChatMessage => ({ role: t.role, content: t.content });
  if (turns.length === 0) return [];
  const budget = historyBudget(modelId, reservedTokens);
  const estimates = turns.map((t) => estimateTokens(t.content));
  if (estimates.reduce((a, b) => a + b, 0) <= budget) return turns.map(asMessage);

  let total = 0;
  let firstKept = turns.length;
  for (let i = turns.length - 1; i >= 0; i--) {
    if (total + estimates[i] > budget) break;
    total += estimates[i];
    firstKept = i;
  }
  const dropped = turns.slice(0, firstKept);
  const kept = turns.slice(firstKept);

  const summaries = store();
  const summary = usable(await summaries.getHistorySummary(sessionId));
  const pending = unsummarisedTurns(dropped, summary);
  if (pending.length > 0) void refreshHistorySummary(sessionId, summary?.summary, pending, summaries);

  const out: ChatMessage[] = summary ? [summaryMessage(summary.summary)] : [];
  for (const t of kept) out.push(asMessage(t));
  return out;
}
