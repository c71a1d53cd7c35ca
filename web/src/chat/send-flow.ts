/** The parts of sending a chat message that do not depend on the page's view state. */
import { readImageAsDataUrl, readDocument, scanFolder, formatFolderScan } from "../agent/tools/documents";
import { buildSearchEvidence } from "../agent/tools/web-search";
import { DEEP_RESEARCH_MODEL, tierLabel, type ModelTier } from "../agent/models";
import type { ChatStreamReport, ContentPart, MessageContent, SearchMode, WebSearchOptions } from "../agent/transport";
import type { HistoryTurn } from "../agent/history";
import {
  assessWebAnswerQuality,
  buildModelMetadata,
  chatWebSearchRun,
  insertCitationMarkers,
  linkCitationsToSources,
  needsFreshWebData,
  wantsDeepResearch,
  webSourcesFromCitations,
} from "../text/citations";
import type { ChatMessage } from "./chat-messages";
import { documentReferenceOf, isImageReference, kindWord, type DocumentReference, type ReferenceItem } from "./references";
import { hasSearchWords, type WebRoute, type WebSetting } from "./web-route";

export type WebMode = "auto" | "always" | "never";
export type ReasoningLevel = "low" | "medium" | "high";

export const REASONING_KEY = "varnok_reasoning_effort";
export const EMPTY_TEXT_STAND_IN = "Use the referenced input(s).";
export const STOPPED_TEXT = "Leállítva.";
export const BLOCKED_SEARCH_TEXT =
  "A webes kereső jelenleg nincs megfelelően bekötve ehhez a modellhez/providerhez. Nem használok Chrome fallbacket sima kereséshez. Engedélyezz egy kereső providert: OpenAI web_search / Gemini google_search / Brave Search / Tavily / Exa / OpenRouter web search.";
export const DEEP_RESEARCH_CONFIRM =
  "A mélykutatás a Perplexity Sonar Deep Research modellt használja: átfogó, több forrásra támaszkodó kutatást végez, ami akár több percig is eltarthat. Folytatod?";
export const REFERENCES_NOT_READY = "Referenced context is not ready:";

export interface MemoryPipelineInput {
  userId: string;
  workspaceId?: string;
  userText: string;
  summary?: string;
  verified?: boolean;
}

export type MemoryPipeline = (input: MemoryPipelineInput) => Promise<unknown>;

let memoryPipeline: MemoryPipeline | null = null;

/** Installed by the memory subsystem; until then a finished exchange feeds nothing. */
export function setMemoryPipeline(pipeline: MemoryPipeline | null): void {
  memoryPipeline = pipeline;
}

/** Starts the pipeline without waiting; it never delays or fails the answer. */
export function startMemoryPipeline(input: MemoryPipelineInput): void {
  if (!memoryPipeline) return;
  try {
    memoryPipeline(input).catch((error) => console.warn("Memory extraction failed:", error));
  } catch (error) {
    console.warn("Memory extraction failed:", error);
  }
}

export function readReasoningLevel(stored: string | null | undefined): ReasoningLevel {
  return stored === "medium" || stored === "high" ? stored : "low";
}

export interface SendPlan {
  deep: boolean;
  searchMode: SearchMode;
  webSetting: WebSetting;
}

export function planSend(text: string, webMode: WebMode, deepToggle: boolean): SendPlan {
  const deep = deepToggle || wantsDeepResearch(text);
  const webWanted = webMode === "always" || (webMode === "auto" && needsFreshWebData(text));
  const searchMode: SearchMode = deep ? "deep" : webMode === "never" ? "none" : webWanted ? "fast" : "none";
  const webSetting: WebSetting = searchMode === "none" ? "off" : webMode === "always" || hasSearchWords(text) || deep ? "required" : "auto";
  return { deep, searchMode, webSetting };
}

/** The plain answering status: it ends when the answer is there. */
export const ANSWERING_INTENT = "Válaszolok";

export function intentLabel(searchMode: SearchMode, mode: string): string {
  if (searchMode === "deep") return "Mélykutatás";
  if (searchMode === "fast") return "Webes keresés";
  if (mode === "clarify") return "Megerősítés szükséges";
  return ANSWERING_INTENT;
}

export function webSearchOptions(searchMode: SearchMode, messageId: string): WebSearchOptions | undefined {
  if (searchMode === "none") return undefined;
  const deep = searchMode === "deep";
  return { mode: searchMode, contextSize: "medium", maxResults: deep ? 10 : 5, maxTotalResults: deep ? 25 : 10, messageId };
}

/**
 * The earlier turns that go to the model: finished answers and user messages with text. Failed and cut-off
 * answers stay out, so that an error text or half an answer is never presented to the model as something it said.
 */
export function historyTurns(messages: readonly ChatMessage[]): HistoryTurn[] {
  return messages
    .filter((m) => !m.streaming && !m.isError && m.cutOff === undefined && m.content.trim() !== "")
    .map((m) => ({ id: m.id, role: m.role, content: m.content, createdAt: m.created_at }));
}

// ---- references ---------------------------------------------------------------------------------------------

export interface ResolvedReferences {
  promptBlock?: string;
  blockers: string[];
  documentReferences: DocumentReference[];
}

/** Splits a message's references into readable documents and mentions; a mention that is not ready blocks. */
export function resolveMessageReferences(references: readonly ReferenceItem[]): ResolvedReferences {
  const blockers: string[] = [];
  const documentReferences: DocumentReference[] = [];
  const lines: string[] = [];
  for (const item of references) {
    const doc = documentReferenceOf(item);
    if (doc) {
      documentReferences.push(doc);
      continue;
    }
    if (item.status === "needs_setup") {
      blockers.push(`${item.displayText} (${kindWord(item.kind)}) needs setup before it can be used.`);
      continue;
    }
    const detail = typeof item.metadata?.detail === "string" && item.metadata.detail ? ` — ${item.metadata.detail}` : "";
    lines.push(`- ${kindWord(item.kind)} ${item.displayText} (id: ${item.refId})${detail}`);
  }
  return {
    ...(lines.length > 0 ? { promptBlock: ["The user referenced this context:", ...lines].join("\n") } : {}),
    blockers,
    documentReferences,
  };
}

export interface ReferencedContent {
  textBlocks: string[];
  imageBlocks: ContentPart[];
}

function where(ref: DocumentReference): string {
  return ref.path || ref.url || ref.driveFileId || ref.label;
}

/** Reads every attached document into text or image parts; failures become text that says so. */
export async function readReferencedContent(refs: readonly DocumentReference[]): Promise<ReferencedContent> {
  const textBlocks: string[] = [];
  const imageBlocks: ContentPart[] = [];
  for (const ref of refs) {
    const head = `### ${ref.label} (${where(ref)})`;
    if (ref.kind === "url") {
      textBlocks.push(`${head}\nReferenced web address: ${ref.url ?? ref.label}`);
    } else if (ref.kind === "folder" && ref.path) {
      textBlocks.push(`${head}\n${formatFolderScan(await scanFolder(ref))}`);
    } else if (ref.path && isImageReference(ref)) {
      try {
        imageBlocks.push({ type: "image_url", image_url: { url: await readImageAsDataUrl(ref.path) } });
        textBlocks.push(`${head}\nImage attached below.`);
      } catch (error) {
        textBlocks.push(`${head}\nRead failed: ${error instanceof Error ? error.message : String(error)}`);
      }
    } else {
      const result = await readDocument(ref);
      textBlocks.push(`${head}\n${result.ok ? (result.contentText ?? result.summary ?? "") : `Read failed: ${result.error ?? "unknown error"}`}`);
      for (const url of result.imageDataUrls ?? (result.imageDataUrl ? [result.imageDataUrl] : [])) imageBlocks.push({ type: "image_url", image_url: { url } });
    }
  }
  return { textBlocks, imageBlocks };
}

/** The new user message's content: the text alone, or with the referenced parts and images. */
export async function buildUserContent(effectiveText: string, references: readonly ReferenceItem[]): Promise<MessageContent> {
  if (references.length === 0) return effectiveText;
  const resolved = resolveMessageReferences(references);
  if (resolved.blockers.length > 0) throw new Error([REFERENCES_NOT_READY, ...resolved.blockers.map((b) => `- ${b}`)].join("\n"));
  const read = await readReferencedContent(resolved.documentReferences);
  const parts = [...(resolved.promptBlock ? [resolved.promptBlock] : []), ...read.textBlocks];
  if (parts.length === 0 && read.imageBlocks.length === 0) return effectiveText;
  const text = [effectiveText, ...parts].join("\n\n");
  return read.imageBlocks.length > 0 ? [{ type: "text", text }, ...read.imageBlocks] : text;
}

// ---- answer records -----------------------------------------------------------------------------------------

function evidenceMode(route: WebRoute): "provider_native" | "server_side" | "browser_fallback" {
  if (route.strategy === "provider_native_search") return "provider_native";
  if (route.strategy === "server_side_search_adapter") return "server_side";
  return "browser_fallback";
}

function routeWarnings(route: WebRoute): string[] {
  return route.strategy === "provider_native_search" ? [] : [route.reason];
}

export function blockedAnswerFields(route: WebRoute, tier: ModelTier, searchMode: SearchMode, effectiveText: string) {
  const evidence = buildSearchEvidence({
    mode: evidenceMode(route),
    provider: route.provider,
    modelId: tier.openrouter_id,
    queries: [effectiveText],
    sources: [],
    citations: [],
    usedBrowserOpen: false,
    usedSearchEnginePage: false,
    warnings: routeWarnings(route),
  });
  const metadata = buildModelMetadata({
    provider: "openrouter",
    modelId: tier.openrouter_id,
    displayName: tier.name,
    tier: tierLabel(tier),
    toolsUsed: [],
    webSearchMode: searchMode,
    searchStrategy: route.strategy,
    searchProvider: route.provider,
    searchWarnings: [route.reason],
    webSearchRunsCount: 0,
    webSourcesCount: 0,
    quality: { ok: false, reasons: [route.reason], sourceCount: 0, citationCount: 0, hasEnoughDetail: false, hasDatesOrFreshness: false },
  });
  return { metadata, evidence };
}

export function finishedAnswerFields(input: {
  report: ChatStreamReport;
  answer: string;
  route: WebRoute;
  tier: ModelTier;
  searchMode: SearchMode;
  effectiveText: string;
  messageId: string;
  reasoningEffort: ReasoningLevel;
  latencyMs: number;
}) {
  const { report, route, tier, searchMode } = input;
  const citations = report.citations ?? [];
  const finalAnswer = insertCitationMarkers(input.answer, citations);
  const sources = webSourcesFromCitations(citations);
  const links = linkCitationsToSources(citations, sources);
  const deepModel = report.model === DEEP_RESEARCH_MODEL;
  const evidence = buildSearchEvidence({
    mode: evidenceMode(route),
    provider: route.provider,
    modelId: report.model,
    queries: [input.effectiveText],
    sources: sources.map((s) => ({
      title: s.title,
      url: s.url,
      domain: s.domain,
      ...(s.snippet ? { snippet: s.snippet } : {}),
      cited: links.some((l) => l.sourceId === s.id) || s.kind === "citation",
    })),
    citations: links.map((l) => {
      const source = sources.find((s) => s.id === l.sourceId);
      return { sourceUrl: source?.url ?? "", title: source?.title ?? l.sourceId, startIndex: l.startIndex, endIndex: l.endIndex };
    }),
    usedBrowserOpen: false,
    usedSearchEnginePage: false,
    warnings: routeWarnings(route),
  });
  const run = chatWebSearchRun(input.messageId, input.effectiveText, searchMode, sources.length);
  const runs = run ? [run] : [];
  const quality = assessWebAnswerQuality(finalAnswer, sources, { webSearchMode: searchMode });
  const metadata = buildModelMetadata({
    provider: "openrouter",
    modelId: report.model,
    displayName: deepModel ? "Deep research" : tier.name,
    tier: deepModel ? "deep_research" : tierLabel(tier),
    reasoningEffort: input.reasoningEffort,
    inputTokens: report.inputTokens,
    outputTokens: report.outputTokens,
    costUsd: report.costUsd,
    searchCostUsd: report.searchCostUsd,
    latencyMs: input.latencyMs,
    toolsUsed: searchMode === "deep" ? ["perplexity_search_model"] : searchMode === "fast" ? ["openrouter:web_search"] : [],
    webSearchMode: searchMode,
    searchStrategy: route.strategy,
    searchProvider: deepModel ? "perplexity" : route.provider,
    searchWarnings: routeWarnings(route),
    webSearchRunsCount: runs.length,
    webSourcesCount: sources.length,
    quality,
  });
  return { finalAnswer, citations, sources, links, evidence, runs, metadata };
}
