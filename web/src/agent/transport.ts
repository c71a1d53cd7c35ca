/**
 * Every model request goes through the back end's proxy function: streamed chat answers, streamed
 * agent turns and single JSON requests, with token estimates and cost accounting.
 */
import { citationsFromUrls, mapUrlCitations, type SearchCitation } from "../text/citations";
import { getBackendSettings, getSessionProvider } from "./backend-settings";
import { BACKEND_READ_LIMIT_MS, boundedRead, isReadTimedOut, isSendStopped } from "./bounded-read";
import { DEEP_RESEARCH_MODEL, SEARCH_QUERY_PRICE, supportsReasoning, tokenCostUsd } from "./models";
import { BACKEND_UNREACHABLE, backendTimeoutLine, MODEL_STREAM_CUT, MODEL_STREAM_TIMEOUT } from "./service-failure";

export type TextPart = { type: "text"; text: string };
/** Any other part (an image part) passes through unchanged. */
export type OtherPart = { type: string; [key: string]: unknown };
export type ContentPart = TextPart | OtherPart;
export type MessageContent = string | ContentPart[];

export interface ChatMessage {
  role: "system" | "user" | "assistant";
  content: MessageContent;
}

export interface ModelUsage {
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  model: string;
}

export type SearchMode = "none" | "fast" | "deep";

export interface ChatStreamReport extends ModelUsage {
  searchMode: SearchMode;
  searchCostUsd: number;
  citations: SearchCitation[];
}

export interface WebSearchOptions {
  mode: SearchMode;
  contextSize?: string;
  maxResults?: number;
  maxTotalResults?: number;
  messageId?: string;
}

export type ReasoningEffort = "low" | "medium" | "high";

export interface ReasoningOptions {
  reasoning?: { effort: ReasoningEffort };
  onReasoning?: (text: string) => void;
  onReasoningDetail?: (details: unknown[]) => void;
}

export const CHARS_PER_TOKEN = 4;
export const NON_TEXT_PART_CHARS = 500;
export const DEFAULT_DEEP_SEARCH_QUERIES = 30;
export const NOT_SIGNED_IN_MESSAGE = "Jelentkezz be a Varnok használatához.";
export const EMPTY_CONTENT_MESSAGE = "OpenRouter returned empty content";
export const PROXY_PATH = "/functions/v1/openrouter-proxy";

/** A stream that receives nothing for this long is ended with an error (0 turns the guard off). */
export const DEFAULT_STREAM_IDLE_TIMEOUT_MS = 120_000;
let streamIdleTimeoutMs = DEFAULT_STREAM_IDLE_TIMEOUT_MS;

export function setStreamIdleTimeoutMs(ms: number): void {
  streamIdleTimeoutMs = Number.isFinite(ms) && ms > 0 ? ms : 0;
}

export function getStreamIdleTimeoutMs(): number {
  return streamIdleTimeoutMs;
}

export function streamIdleTimeoutMessage(ms: number): string {
  const seconds = Math.round(ms / 100) / 10;
  return `${MODEL_STREAM_TIMEOUT}: no data from the model proxy for ${seconds} s`;
}

export function estimateTokens(content: MessageContent | null | undefined): number {
  if (typeof content === "string") return Math.ceil(content.length / CHARS_PER_TOKEN);
  if (!Array.isArray(content)) return 0;
  let chars = 0;
  for (const part of content) {
    if (part && part.type === "text" && typeof (part as TextPart).text === "string") chars += (part as TextPart).text.length;
    else chars += NON_TEXT_PART_CHARS;
  }
  return Math.ceil(chars / CHARS_PER_TOKEN);
}

export function estimateMessagesTokens(messages: readonly ChatMessage[]): number {
  let total = 0;
  for (const m of messages) total += estimateTokens(m.content);
  return total;
}

export function computeSearchCost(mode: SearchMode, hasCitations: boolean, queryCount?: number | null): number {
  if (mode === "deep") return (queryCount ?? DEFAULT_DEEP_SEARCH_QUERIES) * SEARCH_QUERY_PRICE;
  if (mode === "fast") return hasCitations ? SEARCH_QUERY_PRICE : 0;
  return 0;
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

function isAbort(error: unknown): boolean {
  return error instanceof Error && error.name === "AbortError";
}

const NEVER_STOPPED = new AbortController().signal;

/** POSTs one request body to the proxy with the session's token; sends nothing when not signed in. */
export async function callModelProxy(body: Record<string, unknown>, signal?: AbortSignal): Promise<Response> {
  let token: string | null | undefined;
  try {
    const provider = getSessionProvider();
    // Reading the session may refresh it over the network: a hung back end must not hold the call, nor a stop.
    token = provider ? (await boundedRead("the session", provider, signal ?? NEVER_STOPPED, BACKEND_READ_LIMIT_MS))?.accessToken : undefined;
  } catch (error) {
    if (isReadTimedOut(error) || isSendStopped(error)) throw error;
    token = undefined;
  }
  if (!token) throw new Error(NOT_SIGNED_IN_MESSAGE);
  const { url, anonKey } = getBackendSettings();
  try {
    return await fetch(`${url}${PROXY_PATH}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, apikey: anonKey, "Content-Type": "application/json" },
      body: JSON.stringify(body),
      signal,
    });
  } catch (error) {
    // A request that never got an answer: the back end is not there (a cancel stays a cancel).
    if (isAbort(error) || signal?.aborted) throw error;
    throw new Error(`${BACKEND_UNREACHABLE}: ${errorMessage(error)}`);
  }
}

async function statusError(res: Response): Promise<string> {
  let text: string;
  try {
    text = await res.text();
  } catch {
    text = res.statusText;
  }
  return `OpenRouter error ${res.status}: ${text}`;
}

/** What one parsed chunk contributes. */
export interface StreamChunk {
  content?: string;
  reasoningDetails?: unknown[];
  reasoning?: string;
  annotations?: unknown[];
  citationUrls?: string[];
  usage?: { promptTokens: number; completionTokens: number; numSearchQueries?: number; costUsd?: number };
  /** An error object in the stream: the answer failed, whatever came before it. */
  error?: string;
}

/** The failure line of an error object sent in a stream, worded as a failed status when it has one. */
function streamErrorLine(error: unknown, data: string): string {
  const code = record(error)?.code;
  const status = typeof code === "number" ? code : typeof code === "string" ? Number(code) : NaN;
  return Number.isInteger(status) && status >= 100 && status <= 599 ? `OpenRouter error ${status}: ${data}` : `model_stream_error: ${data}`;
}

const record = (v: unknown): Record<string, unknown> | undefined =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;

const positive = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);

export function parseStreamChunk(json: unknown): StreamChunk {
  const root = record(json) ?? {};
  const choice = Array.isArray(root.choices) ? record(root.choices[0]) : undefined;
  const delta = record(choice?.delta);
  const message = record(choice?.message);
  const chunk: StreamChunk = {};
  if (root.error !== undefined && root.error !== null && root.error !== false) chunk.error = streamErrorLine(root.error, JSON.stringify(json));
  if (typeof delta?.content === "string" && delta.content) chunk.content = delta.content;
  const details = delta?.reasoning_details;
  if (Array.isArray(details) && details.length > 0) chunk.reasoningDetails = details;
  if (typeof delta?.reasoning === "string" && delta.reasoning) {
    chunk.reasoning = delta.reasoning;
  } else if (Array.isArray(details)) {
    let joined = "";
    for (const d of details) {
      const detail = record(d);
      if (detail?.type === "reasoning.text" && typeof detail.text === "string") joined += detail.text;
      else if (detail?.type === "reasoning.summary" && typeof detail.summary === "string") joined += detail.summary;
    }
    if (joined) chunk.reasoning = joined;
  }
  const annotations = [delta?.annotations, message?.annotations, root.annotations].find((a) => a !== undefined && a !== null);
  if (Array.isArray(annotations) && annotations.length > 0) chunk.annotations = annotations;
  if (Array.isArray(root.citations)) {
    const urls = root.citations.filter((u): u is string => typeof u === "string" && u.length > 0);
    if (urls.length > 0) chunk.citationUrls = urls;
  }
  const usage = record(root.usage);
  if (usage) {
    chunk.usage = {
      promptTokens: typeof usage.prompt_tokens === "number" ? usage.prompt_tokens : 0,
      completionTokens: typeof usage.completion_tokens === "number" ? usage.completion_tokens : 0,
    };
    const queries = positive(usage.num_search_queries);
    if (queries !== undefined) chunk.usage.numSearchQueries = queries;
    const cost = positive(usage.cost);
    if (cost !== undefined) chunk.usage.costUsd = cost;
  }
  return chunk;
}

/** How a stream read ended. */
export type StreamEnd = { kind: "done" } | { kind: "cancelled" } | { kind: "error"; message: string };

/**
 * Reads an SSE body: only "data: " lines count, "[DONE]" stops the read, a line that is not JSON is
 * skipped and an unfinished last line is dropped. `onData` is called before each block is decoded
 * (it restarts the idle guard). A chunk handler that gives back a text ends the read with that error; a
 * body that breaks off ends it with a cut-stream error.
 */
export async function readEventStream(
  body: ReadableStream<Uint8Array>,
  onChunk: (json: unknown) => string | void,
  signal?: AbortSignal,
  onData?: () => void,
): Promise<StreamEnd> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  try {
    for (;;) {
      if (signal?.aborted) {
        await reader.cancel().catch(() => undefined);
        return { kind: "cancelled" };
      }
      const { done, value } = await reader.read();
      if (done) return { kind: "done" };
      onData?.();
      buffer += decoder.decode(value, { stream: true });
      const lines = buffer.split("\n");
      buffer = lines.pop() ?? "";
      for (const line of lines) {
        // A cancel from inside a callback stops the rest of this block too.
        if (signal?.aborted) break;
        if (!line.startsWith("data: ")) continue;
        const data = line.slice(6).trim();
        if (data === "[DONE]") {
          await reader.cancel().catch(() => undefined);
          return { kind: "done" };
        }
        let json: unknown;
        try {
          json = JSON.parse(data);
        } catch {
          continue;
        }
        const failed = onChunk(json);
        if (typeof failed === "string") {
          await reader.cancel().catch(() => undefined);
          return { kind: "error", message: failed };
        }
      }
    }
  } catch (error) {
    if (isAbort(error) || signal?.aborted) return { kind: "cancelled" };
    return { kind: "error", message: `${MODEL_STREAM_CUT}: ${errorMessage(error)}` };
  }
}

/** An abort controller that follows the caller's signal and fires on its own after an idle spell. */
class IdleGuard {
  readonly controller = new AbortController();
  timedOut = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly unlink: () => void;

  constructor(
    private readonly caller: AbortSignal | undefined,
    private readonly ms: number,
  ) {
    const follow = () => this.controller.abort();
    if (caller?.aborted) this.controller.abort();
    caller?.addEventListener("abort", follow, { once: true });
    this.unlink = () => caller?.removeEventListener("abort", follow);
    this.touch();
  }

  get callerAborted(): boolean {
    return this.caller?.aborted ?? false;
  }

  touch(): void {
    if (this.ms <= 0) return;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timedOut = true;
      this.controller.abort();
    }, this.ms);
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.unlink();
  }
}

interface StreamTotals {
  answerChars: number;
  promptTokens: number;
  completionTokens: number;
  numSearchQueries?: number;
  routerCostUsd?: number;
  annotations: unknown[];
  citationUrls: string[];
}

type StreamOutcome = { kind: "done"; totals: StreamTotals } | { kind: "cancelled" } | { kind: "error"; message: string };

async function runStream(
  body: Record<string, unknown>,
  onDelta: (text: string) => void,
  signal: AbortSignal | undefined,
  reasoning: ReasoningOptions | undefined,
): Promise<StreamOutcome> {
  const idleMs = streamIdleTimeoutMs;
  const guard = new IdleGuard(signal, idleMs);
  const timeout = (): StreamOutcome => ({ kind: "error", message: streamIdleTimeoutMessage(idleMs) });
  try {
    let res: Response;
    try {
      res = await callModelProxy(body, guard.controller.signal);
    } catch (error) {
      if (guard.callerAborted) return { kind: "cancelled" };
      // No answer at all, not even the stream's start: the back end is what hangs.
      if (guard.timedOut) return { kind: "error", message: backendTimeoutLine("the model proxy", idleMs) };
      if (isAbort(error)) return { kind: "cancelled" };
      return { kind: "error", message: errorMessage(error) };
    }
    guard.touch();
    if (!res.ok) return { kind: "error", message: await statusError(res) };
    if (!res.body) return { kind: "error", message: "OpenRouter returned no stream" };
    const totals: StreamTotals = { answerChars: 0, promptTokens: 0, completionTokens: 0, annotations: [], citationUrls: [] };
    const seenUrls = new Set<string>();
    const end = await readEventStream(
      res.body,
      (json) => {
        const chunk = parseStreamChunk(json);
        if (chunk.error) return chunk.error;
        if (chunk.content) {
          onDelta(chunk.content);
          totals.answerChars += chunk.content.length;
        }
        if (chunk.reasoning) reasoning?.onReasoning?.(chunk.reasoning);
        if (chunk.reasoningDetails) reasoning?.onReasoningDetail?.(chunk.reasoningDetails);
        if (chunk.usage) {
          totals.promptTokens = chunk.usage.promptTokens;
          totals.completionTokens = chunk.usage.completionTokens;
          if (chunk.usage.numSearchQueries !== undefined) totals.numSearchQueries = chunk.usage.numSearchQueries;
          if (chunk.usage.costUsd !== undefined) totals.routerCostUsd = chunk.usage.costUsd;
        }
        if (chunk.annotations) totals.annotations.push(...chunk.annotations);
        for (const url of chunk.citationUrls ?? []) {
          if (!seenUrls.has(url)) {
            seenUrls.add(url);
            totals.citationUrls.push(url);
          }
        }
      },
      guard.controller.signal,
      () => guard.touch(),
    );
    if (end.kind === "cancelled" || end.kind === "error") {
      if (guard.callerAborted) return { kind: "cancelled" };
      if (guard.timedOut) return timeout();
      return end.kind === "cancelled" ? end : { kind: "error", message: end.message };
    }
    if (guard.callerAborted) return { kind: "cancelled" };
    return { kind: "done", totals };
  } finally {
    guard.dispose();
  }
}

function reasoningMember(modelId: string, options?: ReasoningOptions): Record<string, unknown> {
  const effort = options?.reasoning?.effort;
  return effort && supportsReasoning(modelId) ? { reasoning: { effort } } : {};
}

/** The body of a streamed chat answer, keys in their fixed order. */
export function buildChatRequestBody(
  messages: readonly ChatMessage[],
  modelId: string,
  search?: WebSearchOptions,
  reasoning?: ReasoningOptions,
): Record<string, unknown> {
  const model = search?.mode === "deep" ? DEEP_RESEARCH_MODEL : modelId;
  const tools =
    search?.mode === "fast"
      ? {
          tools: [
            {
              type: "openrouter:web_search",
              parameters: {
                engine: "auto",
                search_context_size: search.contextSize ?? "medium",
                max_results: search.maxResults ?? 5,
                max_total_results: search.maxTotalResults ?? 10,
              },
            },
          ],
        }
      : {};
  return {
    model,
    messages,
    stream: true,
    stream_options: { include_usage: true },
    usage: { include: true },
    ...reasoningMember(model, reasoning),
    ...tools,
    metadata: search?.messageId ? { messageId: search.messageId } : {},
  };
}

export function buildAgentRequestBody(messages: readonly ChatMessage[], modelId: string, reasoning?: ReasoningOptions): Record<string, unknown> {
  return {
    model: modelId,
    messages,
    stream: true,
    stream_options: { include_usage: true },
    usage: { include: true },
    temperature: 0,
    ...reasoningMember(modelId, reasoning),
  };
}

export function buildSingleRequestBody(messages: readonly ChatMessage[], modelId: string): Record<string, unknown> {
  return { model: modelId, messages, stream: false, usage: { include: true }, temperature: 0 };
}

function streamedCounts(messages: readonly ChatMessage[], totals: StreamTotals) {
  return {
    inputTokens: totals.promptTokens > 0 ? totals.promptTokens : estimateMessagesTokens(messages),
    outputTokens: totals.completionTokens > 0 ? totals.completionTokens : Math.ceil(totals.answerChars / CHARS_PER_TOKEN),
  };
}

/** Streams a chat answer; ends with exactly one of onDone or onError, or with neither after a cancel. */
export async function streamChatCompletion(
  messages: ChatMessage[],
  modelId: string,
  onDelta: (text: string) => void,
  onDone: (report: ChatStreamReport) => void,
  onError: (message: string) => void,
  signal?: AbortSignal,
  search?: WebSearchOptions,
  reasoning?: ReasoningOptions,
): Promise<void> {
  const body = buildChatRequestBody(messages, modelId, search, reasoning);
  const model = body.model as string;
  const outcome = await runStream(body, onDelta, signal, reasoning);
  if (outcome.kind === "cancelled") return;
  if (outcome.kind === "error") {
    onError(outcome.message);
    return;
  }
  const totals = outcome.totals;
  const { inputTokens, outputTokens } = streamedCounts(messages, totals);
  const tokenCost = tokenCostUsd(model, inputTokens, outputTokens);
  let citations = mapUrlCitations(totals.annotations, search?.messageId);
  if (citations.length === 0 && totals.citationUrls.length > 0) citations = citationsFromUrls(totals.citationUrls, search?.messageId);
  const searchMode: SearchMode = search?.mode ?? "none";
  const searchCostUsd = computeSearchCost(searchMode, citations.length > 0, totals.numSearchQueries);
  const costUsd = totals.routerCostUsd !== undefined ? totals.routerCostUsd : tokenCost + searchCostUsd;
  onDone({ inputTokens, outputTokens, costUsd, model, searchMode, searchCostUsd, citations });
}

/** Streams one operator turn at temperature 0; same ending rules as the chat answer. */
export async function streamAgentCompletion(
  messages: ChatMessage[],
  modelId: string,
  onDelta: (text: string) => void,
  onDone: (usage: ModelUsage) => void,
  onError: (message: string) => void,
  signal?: AbortSignal,
  reasoning?: ReasoningOptions,
): Promise<void> {
  const outcome = await runStream(buildAgentRequestBody(messages, modelId, reasoning), onDelta, signal, reasoning);
  if (outcome.kind === "cancelled") return;
  if (outcome.kind === "error") {
    onError(outcome.message);
    return;
  }
  const { inputTokens, outputTokens } = streamedCounts(messages, outcome.totals);
  const costUsd = outcome.totals.routerCostUsd ?? tokenCostUsd(modelId, inputTokens, outputTokens);
  onDone({ inputTokens, outputTokens, costUsd, model: modelId });
}

/** One non-streamed request at temperature 0. */
export async function completeOnce(messages: ChatMessage[], modelId: string): Promise<{ content: string; usage: ModelUsage }> {
  const res = await callModelProxy(buildSingleRequestBody(messages, modelId));
  if (!res.ok) throw new Error(await statusError(res));
  const json = record(await res.json()) ?? {};
  const choice = Array.isArray(json.choices) ? record(json.choices[0]) : undefined;
  const raw = record(choice?.message)?.content;
  const content = raw === undefined || raw === null ? "" : typeof raw === "string" ? raw : String(raw);
  if (!content.trim()) throw new Error(EMPTY_CONTENT_MESSAGE);
  const usage = record(json.usage);
  const nonZero = (v: unknown): number | undefined => (typeof v === "number" && v !== 0 && !Number.isNaN(v) ? v : undefined);
  const inputTokens = nonZero(usage?.prompt_tokens) ?? estimateMessagesTokens(messages);
  const outputTokens = nonZero(usage?.completion_tokens) ?? Math.ceil(content.length / CHARS_PER_TOKEN);
  const costUsd = positive(usage?.cost) ?? tokenCostUsd(modelId, inputTokens, outputTokens);
  return { content, usage: { inputTokens, outputTokens, costUsd, model: modelId } };
}
