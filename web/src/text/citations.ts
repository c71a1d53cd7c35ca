/**
 * Citation records of web-backed answers: numbered, de-duplicated by URL, with cleaned titles and
 * snippets. The model transport builds them from the proxy's url_citation annotations or from a plain
 * list of cited URLs; the chat view stores and shows them.
 */

/** One numbered citation of an answer (snake_case keys: stored as they are). */
export interface SearchCitation {
  citation_id: string;
  message_id?: string;
  sequence_number: number;
  url: string;
  title: string;
  domain: string;
  snippet?: string;
  start_index?: number;
  end_index?: number;
  retrieved_at: string;
}

/** Java-style 31 hash over UTF-16 code units, wrapped to a signed 32-bit integer. */
export function stringHash32(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

/** Host name without "www."; for a text that is not a URL, its part before the first "/". */
export function displayDomain(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, "");
  } catch {
    const head = url.replace(/^https?:\/\//i, "").split("/")[0];
    return head || url;
  }
}

const MOJIBAKE_LETTERS = /[ÃÂÄÅĹĂ]|\u00e2\u20ac/;
const HUNGARIAN_ACCENTED = /[áéíóöőúüűÁÉÍÓÖŐÚÜŰ]/g;
const LATIN_RUN = /[A-Za-z]{3,}/g;

function hasMojibakeSign(text: string): boolean {
  return text.includes("\ufffd") || MOJIBAKE_LETTERS.test(text);
}

function mojibakeScore(text: string): number {
  const accented = text.match(HUNGARIAN_ACCENTED)?.length ?? 0;
  const runs = text.match(LATIN_RUN)?.length ?? 0;
  const replacements = text.split("\ufffd").length - 1;
  return 4 * accented + runs - 16 * replacements - (hasMojibakeSign(text) ? 8 : 0);
}

function decodeLowBytes(text: string, encoding: string): string {
  try {
    const bytes: number[] = [];
    for (const ch of text) bytes.push(ch.charCodeAt(0) & 0xff);
    return new TextDecoder(encoding, { fatal: false }).decode(new Uint8Array(bytes));
  } catch {
    return text;
  }
}

/** Repairs titles whose UTF-8 bytes were read as single-byte characters; keeps the text when unsure. */
export function repairMojibake(text: string): string {
  if (!hasMojibakeSign(text) || text.includes("\ufffd")) return text;
  const base = mojibakeScore(text);
  let best = text;
  let bestScore = base;
  for (const candidate of [decodeLowBytes(text, "utf-8"), decodeLowBytes(text, "windows-1250")]) {
    const score = mojibakeScore(candidate);
    if (score > bestScore) {
      best = candidate;
      bestScore = score;
    }
  }
  return best;
}

/** White space collapsed and trimmed, mojibake repaired; nothing for a non-text or empty value. */
export function cleanDisplayText(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = value.replace(/\s+/g, " ").trim();
  if (!text) return undefined;
  return repairMojibake(text);
}

function citationId(sequence: number, url: string): string {
  return `cite-${sequence}-${Math.abs(stringHash32(url.trim())).toString(36)}`;
}

function nonNegative(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined;
}

function asRecord(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

/** Citations from the model's url_citation annotations, one per URL (case-insensitive), in order. */
export function mapUrlCitations(annotations: unknown, messageId?: string): SearchCitation[] {
  if (!Array.isArray(annotations)) return [];
  const retrievedAt = new Date().toISOString();
  const byUrl = new Map<string, SearchCitation>();
  const out: SearchCitation[] = [];
  for (const entry of annotations) {
    const annotation = asRecord(entry);
    if (!annotation || annotation.type !== "url_citation") continue;
    const cite = asRecord(annotation.url_citation);
    if (!cite || typeof cite.url !== "string") continue;
    const url = cite.url.trim();
    if (!url) continue;
    const snippet = cleanDisplayText(cite.content) ?? cleanDisplayText(cite.snippet);
    const start = nonNegative(cite.start_index);
    const end = nonNegative(cite.end_index);
    const seen = byUrl.get(url.toLowerCase());
    if (seen) {
      if (seen.snippet === undefined && snippet !== undefined) seen.snippet = snippet;
      if (seen.start_index === undefined && start !== undefined) seen.start_index = start;
      if (seen.end_index === undefined && end !== undefined) seen.end_index = end;
      continue;
    }
    const sequence = out.length + 1;
    const domain = displayDomain(url);
    const citation: SearchCitation = {
      citation_id: citationId(sequence, url),
      ...(messageId !== undefined ? { message_id: messageId } : {}),
      sequence_number: sequence,
      url,
      title: cleanDisplayText(cite.title) ?? domain,
      domain,
      ...(snippet !== undefined ? { snippet } : {}),
      ...(start !== undefined ? { start_index: start } : {}),
      ...(end !== undefined ? { end_index: end } : {}),
      retrieved_at: retrievedAt,
    };
    byUrl.set(url.toLowerCase(), citation);
    out.push(citation);
  }
  return out;
}

/** Citations for plain cited URLs: one per URL (case-insensitive), titled by the domain. */
export function citationsFromUrls(urls: unknown, messageId?: string): SearchCitation[] {
  if (!Array.isArray(urls)) return [];
  const retrievedAt = new Date().toISOString();
  const seen = new Set<string>();
  const out: SearchCitation[] = [];
  for (const raw of urls) {
    if (typeof raw !== "string") continue;
    const url = raw.trim();
    if (!url || seen.has(url.toLowerCase())) continue;
    seen.add(url.toLowerCase());
    const sequence = out.length + 1;
    const domain = displayDomain(url);
    out.push({
      citation_id: citationId(sequence, url),
      ...(messageId !== undefined ? { message_id: messageId } : {}),
      sequence_number: sequence,
      url,
      title: domain,
      domain,
      retrieved_at: retrievedAt,
    });
  }
  return out;
}

// ---- web sources, research runs and answer metadata ---------------------------------------------------------

export type SourceCredibility = "primary" | "reference" | "secondary" | "unknown";
export type SourceConfidence = "high" | "medium" | "low";
export type WebSourceKind = "search_result" | "citation" | "opened_page";

export interface WebSource {
  id: string;
  url: string;
  title: string;
  domain: string;
  snippet?: string;
  rank?: number;
  provider?: string;
  query?: string;
  kind: WebSourceKind;
  retrievedAt: string;
  openedAt?: string;
  credibility: SourceCredibility;
  confidence: SourceConfidence;
}

export interface WebCitationLink {
  id: string;
  sourceId: string;
  sequenceNumber: number;
  startIndex?: number;
  endIndex?: number;
}

export interface WebSearchRun {
  id: string;
  query: string;
  provider: string;
  mode: "quick" | "deep";
  requestedMaxResults?: number;
  returnedResults: number;
  searchedAt: string;
}

export interface OpenedPage {
  url: string;
  title?: string;
  openedAt: string;
  extractor: "http";
  textChars?: number;
}

export interface WebAnswerQuality {
  ok: boolean;
  reasons: string[];
  sourceCount: number;
  citationCount: number;
  hasEnoughDetail: boolean;
  hasDatesOrFreshness: boolean;
}

export interface ModelMetadata {
  provider: string;
  modelId: string;
  displayName: string;
  tier: string;
  inputTokens?: number;
  outputTokens?: number;
  costUsd?: number;
  searchCostUsd?: number;
  latencyMs?: number;
  generatedAt: string;
  toolsUsed: string[];
  webSearchMode?: string;
  searchStrategy?: string;
  searchProvider?: string;
  searchWarnings?: string[];
  webSearchRunsCount?: number;
  webSourcesCount?: number;
  quality?: WebAnswerQuality;
  reasoningEffort?: "low" | "medium" | "high";
}

export function webSourceId(url: string): string {
  return `src-${Math.abs(stringHash32(url.toLowerCase())).toString(36)}`;
}

const PRIMARY_DOMAINS = ["europa.eu"];
const REFERENCE_DOMAINS = ["github.com", "github.io", "ietf.org", "w3.org", "openai.com", "microsoft.com", "apple.com", "google.com"];
const SECONDARY_DOMAINS = ["ft.com", "nature.com", "science.org", "sciencemag.org"];

function hostIn(host: string, domains: readonly string[]): boolean {
  return domains.some((d) => host === d || host.endsWith(`.${d}`));
}

export function classifySourceCredibility(url: string): SourceCredibility {
  const host = displayDomain(url).toLowerCase();
  if (/\.(gov|edu)(?:\.|$)/.test(host) || hostIn(host, PRIMARY_DOMAINS)) return "primary";
  if (/(?:docs|developer|help|support)\./.test(host) || hostIn(host, REFERENCE_DOMAINS)) return "reference";
  if (/reuters|apnews|bbc|bloomberg|wsj|nytimes|theguardian/.test(host) || hostIn(host, SECONDARY_DOMAINS)) return "secondary";
  return "unknown";
}

export function sourceConfidence(source: { credibility: SourceCredibility; snippet?: string; kind?: string }): SourceConfidence {
  if (source.credibility === "primary" || source.credibility === "reference") return "high";
  if (source.kind === "opened_page" || source.snippet) return "medium";
  return "low";
}

function withJudgement(source: Omit<WebSource, "credibility" | "confidence">): WebSource {
  const credibility = classifySourceCredibility(source.url);
  return { ...source, credibility, confidence: sourceConfidence({ credibility, snippet: source.snippet, kind: source.kind }) };
}

function definedOnly<T extends object>(record: T): T {
  for (const key of Object.keys(record) as (keyof T)[]) if (record[key] === undefined) delete record[key];
  return record;
}

export function webSourcesFromCitations(citations: readonly SearchCitation[]): WebSource[] {
  return mergeWebSources(
    citations.map((c) =>
      withJudgement(
        definedOnly({
          id: webSourceId(c.url),
          url: c.url,
          title: cleanDisplayText(c.title) ?? displayDomain(c.url),
          domain: c.domain || displayDomain(c.url),
          snippet: cleanDisplayText(c.snippet),
          rank: c.sequence_number,
          provider: "openrouter_web_search",
          kind: "citation" as const,
          retrievedAt: c.retrieved_at,
        }),
      ),
    ),
  );
}

/** One record per URL (case-insensitive); earlier snippet, rank, opened state and high confidence survive. */
export function mergeWebSources(sources: readonly WebSource[]): WebSource[] {
  const merged: WebSource[] = [];
  const index = new Map<string, number>();
  for (const source of sources) {
    const key = source.url.toLowerCase();
    const at = index.get(key);
    if (at === undefined) {
      index.set(key, merged.length);
      merged.push({ ...source });
      continue;
    }
    const earlier = merged[at];
    const next: WebSource = { ...earlier, ...source };
    if (earlier.snippet !== undefined) next.snippet = earlier.snippet;
    if (earlier.rank !== undefined) next.rank = earlier.rank;
    if (earlier.openedAt !== undefined) next.openedAt = earlier.openedAt;
    if (earlier.kind === "opened_page") next.kind = "opened_page";
    if (earlier.confidence === "high") next.confidence = "high";
    merged[at] = definedOnly(next);
  }
  // Array.prototype.sort is stable, so equal ranks keep their order.
  return merged.sort((a, b) => (a.rank ?? 999) - (b.rank ?? 999));
}

export function linkCitationsToSources(citations: readonly SearchCitation[], sources: readonly WebSource[]): WebCitationLink[] {
  return citations.map((c) =>
    definedOnly({
      id: c.citation_id,
      sourceId: sources.find((s) => s.url === c.url)?.id ?? webSourceId(c.url),
      sequenceNumber: c.sequence_number,
      startIndex: c.start_index,
      endIndex: c.end_index,
    }),
  );
}

export function chatWebSearchRun(messageId: string, query: string, mode: "none" | "fast" | "deep", returnedCount: number): WebSearchRun | undefined {
  if (mode === "none") return undefined;
  return {
    id: `search-${messageId}`,
    query,
    provider: "openrouter_web_search",
    mode: mode === "fast" ? "quick" : "deep",
    requestedMaxResults: mode === "deep" ? 10 : 5,
    returnedResults: returnedCount,
    searchedAt: new Date().toISOString(),
  };
}

const SEARCH_PROVIDERS = ["openai_web_search", "openrouter_web_search", "brave", "tavily", "exa", "custom"];

export function normalizeSearchProvider(value: unknown): string {
  return typeof value === "string" && SEARCH_PROVIDERS.includes(value) ? value : "custom";
}

/** The fields of an agent step that the research collector reads. */
export interface ResearchStep {
  id: string;
  type: string;
  tool?: string;
  output?: string;
  timestamp?: string;
  details?: unknown;
}

export interface WebResearch {
  runs: WebSearchRun[];
  sources: WebSource[];
  openedPages: OpenedPage[];
  toolsUsed: string[];
}

function parseMaybeJson(text: unknown): unknown {
  if (typeof text !== "string") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

interface ResultSet {
  query: string;
  provider: string;
  searchedAt: string;
  results: Record<string, unknown>[];
}

function readResultSet(value: unknown): ResultSet | undefined {
  const set = asRecord(value);
  if (!set || typeof set.query !== "string" || !Array.isArray(set.results)) return undefined;
  return {
    query: set.query,
    provider: normalizeSearchProvider(set.provider),
    searchedAt: typeof set.searchedAt === "string" ? set.searchedAt : new Date().toISOString(),
    results: set.results.map(asRecord).filter((r): r is Record<string, unknown> => r !== undefined && typeof r.url === "string"),
  };
}

function sourcesOfSet(set: ResultSet): WebSource[] {
  return set.results.map((r) => {
    const url = r.url as string;
    return withJudgement(
      definedOnly({
        id: webSourceId(url),
        url,
        title: cleanDisplayText(r.title) ?? displayDomain(url),
        domain: displayDomain(url),
        snippet: cleanDisplayText(r.snippet),
        rank: typeof r.rank === "number" && Number.isFinite(r.rank) ? r.rank : undefined,
        provider: set.provider,
        query: set.query,
        kind: "search_result" as const,
        retrievedAt: set.searchedAt,
      }),
    );
  });
}

/** Search runs, sources and opened pages gathered from the agent's web steps. */
export function collectWebResearch(steps: readonly ResearchStep[]): WebResearch {
  const toolsUsed: string[] = [];
  for (const step of steps) if (step.tool && !toolsUsed.includes(step.tool)) toolsUsed.push(step.tool);
  const runs: WebSearchRun[] = [];
  const sources: WebSource[] = [];
  const openedPages: OpenedPage[] = [];
  const addSet = (set: ResultSet, id: string) => {
    runs.push({ id, query: set.query, provider: set.provider, mode: "quick", returnedResults: set.results.length, searchedAt: set.searchedAt });
    sources.push(...sourcesOfSet(set));
  };
  for (const step of steps) {
    if (step.type !== "tool_result") continue;
    const details = asRecord(step.details) ?? {};
    if (step.tool === "web.search") {
      const set = readResultSet(details.webSearch ?? parseMaybeJson(step.output));
      if (set) addSet(set, `search-${step.id}`);
    } else if (step.tool === "web.batch_search") {
      const raw = details.webBatchSearch ?? parseMaybeJson(step.output);
      const sets = Array.isArray(raw) ? raw : asRecord(raw) && Array.isArray(asRecord(raw)!.results) ? [raw] : [];
      for (const entry of sets) {
        const set = readResultSet(entry);
        if (set) addSet(set, `search-${step.id}-${runs.length + 1}`);
      }
    } else if (step.tool === "web.extract_page") {
      const page = asRecord(details.extractedPage ?? parseMaybeJson(step.output));
      if (!page || typeof page.url !== "string" || !page.url) continue;
      const url = page.url;
      const text = typeof page.text === "string" ? page.text : "";
      const title = typeof page.title === "string" ? page.title : undefined;
      const openedAt = step.timestamp || new Date().toISOString();
      openedPages.push(definedOnly({ url, title, openedAt, extractor: "http" as const, textChars: text.length }));
      sources.push(
        withJudgement(
          definedOnly({
            id: webSourceId(url),
            url,
            title: cleanDisplayText(title) ?? displayDomain(url),
            domain: displayDomain(url),
            snippet: cleanDisplayText(text.slice(0, 260)),
            kind: "opened_page" as const,
            retrievedAt: openedAt,
            openedAt,
          }),
        ),
      );
    }
  }
  return { runs, sources: mergeWebSources(sources), openedPages, toolsUsed };
}

export function providerFromModelId(modelId: string): string {
  if (modelId.startsWith("openai/")) return "openai";
  if (modelId.startsWith("anthropic/")) return "anthropic";
  if (modelId.startsWith("google/")) return "google";
  return modelId.includes("/") ? "openrouter" : "unknown";
}

export type ModelMetadataFields = Partial<Omit<ModelMetadata, "generatedAt">> & { modelId: string };

export function buildModelMetadata(fields: ModelMetadataFields): ModelMetadata {
  return definedOnly({
    ...fields,
    provider: fields.provider ?? providerFromModelId(fields.modelId),
    displayName: fields.displayName ?? fields.modelId,
    tier: fields.tier ?? "unknown",
    toolsUsed: fields.toolsUsed ?? [],
    generatedAt: new Date().toISOString(),
  });
}

const FRESHNESS_WORDS = /\b(?:20\d\d|today|current|latest|updated|as of|ma|mai|jelenleg|friss|legfrissebb)\b/i;

export function assessWebAnswerQuality(answer: string, sources: readonly unknown[], options: { webSearchMode?: string } = {}): WebAnswerQuality {
  const citationCount = answer.match(/\[\^\d+\]/g)?.length ?? 0;
  const trimmed = answer.trim();
  const words = trimmed ? trimmed.split(/\s+/).length : 0;
  const hasEnoughDetail = words >= 90 || /^\s*[-*] /m.test(answer) || /^#{2,3} /m.test(answer);
  const hasDatesOrFreshness = FRESHNESS_WORDS.test(answer);
  const reasons: string[] = [];
  const webUsed = (options.webSearchMode !== undefined && options.webSearchMode !== "none") || sources.length > 0;
  if (webUsed) {
    if (sources.length === 0) reasons.push("No web sources are attached.");
    if (citationCount === 0) reasons.push("No inline source markers are present.");
    if (!hasEnoughDetail) reasons.push("The answer looks too thin for a web-backed response.");
    if (!hasDatesOrFreshness) reasons.push("The answer does not state dates or freshness context.");
  }
  return { ok: reasons.length === 0, reasons, sourceCount: sources.length, citationCount, hasEnoughDetail, hasDatesOrFreshness };
}

const SMALL_CALCULATION = /^\s*(?:mi|mennyi|what\s+is)?\s*\d+[\s+\-*/x×]\d+/;
const FRESH_TRIGGERS = [
  "today", "latest", "current", "currently", "now", "news", "breaking", "price", "stock", "exchange rate", "weather",
  "forecast", "schedule", "ma ", "mai", "jelenleg", "legfrissebb", "friss", "hirek", "hírek", "arfolyam", "árfolyam",
  "idojaras", "időjárás", "most", "tegnap", "2025", "2026",
];

export function needsFreshWebData(prompt: string): boolean {
  const text = prompt.toLowerCase();
  if (SMALL_CALCULATION.test(text)) return false;
  return FRESH_TRIGGERS.some((word) => text.includes(word));
}

const DEEP_TRIGGERS = [
  "deep research", "research deeply", "look into this deeply", "kutasd fel", "melykutatas", "mélykutatás", "melyrehato",
  "mélyreható", "alaposan nezz utana", "alaposan nézz utána",
];

export function wantsDeepResearch(prompt: string): boolean {
  const text = prompt.toLowerCase();
  return DEEP_TRIGGERS.some((word) => text.includes(word));
}

// ---- citation markers ----------------------------------------------------------------------------------------

const WORD_CHAR = /^[\p{L}\p{N}]$/u;

function citationAnchorEnd(text: string, index: number): number {
  let at = Math.max(0, Math.min(index, text.length));
  const isLow = (i: number) => i < text.length && text.charCodeAt(i) >= 0xdc00 && text.charCodeAt(i) <= 0xdfff;
  const isHigh = (i: number) => i >= 0 && text.charCodeAt(i) >= 0xd800 && text.charCodeAt(i) <= 0xdbff;
  if (at > 0 && isHigh(at - 1) && isLow(at)) at += 1;
  for (let moved = 0; moved < 30 && at < text.length; moved++) {
    const ch = String.fromCodePoint(text.codePointAt(at)!);
    if (!WORD_CHAR.test(ch)) break;
    at += ch.length;
  }
  return at;
}

/** Puts "[^n]" markers at the end of the words the citations' end indexes fall in. */
export function insertCitationMarkers(text: string, citations: readonly SearchCitation[]): string {
  const anchored = citations.filter((c) => typeof c.end_index === "number" && c.end_index >= 0 && c.end_index <= text.length);
  if (anchored.length === 0) return text;
  const groups = new Map<number, Set<number>>();
  for (const c of anchored) {
    const at = citationAnchorEnd(text, c.end_index!);
    if (!groups.has(at)) groups.set(at, new Set());
    groups.get(at)!.add(c.sequence_number);
  }
  let out = text;
  for (const at of [...groups.keys()].sort((a, b) => b - a)) {
    const numbers = [...groups.get(at)!].sort((a, b) => a - b).join(",");
    out = `${out.slice(0, at)}[^${numbers}]${out.slice(at)}`;
  }
  return out;
}

// ---- stored records ------------------------------------------------------------------------------------------

export function parseJsonArray<T = unknown>(text: string | null | undefined, guard?: (value: unknown) => value is T): T[] {
  if (!text) return [];
  const value = parseMaybeJson(text);
  if (!Array.isArray(value)) return [];
  return (guard ? value.filter(guard) : value) as T[];
}

export function parseJsonObject<T = unknown>(text: string | null | undefined, guard?: (value: unknown) => value is T): T | undefined {
  if (!text) return undefined;
  const value = parseMaybeJson(text);
  if (value === undefined) return undefined;
  if (guard && !guard(value)) return undefined;
  return value as T;
}

export function isStoredCitation(value: unknown): value is SearchCitation {
  const r = asRecord(value);
  return !!r && typeof r.url === "string" && typeof r.sequence_number === "number";
}

export function parseStoredCitations(text: string | null | undefined): SearchCitation[] {
  return parseJsonArray(text, isStoredCitation);
}

const RECENT_SOURCES_KEY = "varnok_recent_search_sources:";
const RECENT_SOURCES_LIMIT = 30;

function localStore(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function loadRecentSearchSources(userId: string | null | undefined): SearchCitation[] {
  const storage = localStore();
  if (!userId || !storage) return [];
  try {
    return parseJsonArray(storage.getItem(RECENT_SOURCES_KEY + userId), (v): v is SearchCitation => {
      const r = asRecord(v);
      return !!r && typeof r.url === "string" && typeof r.title === "string";
    });
  } catch {
    return [];
  }
}

/** New citations go to the head; one record per URL, at most 30. */
export function saveRecentSearchSources(userId: string | null | undefined, citations: readonly SearchCitation[]): void {
  const storage = localStore();
  if (!userId || !storage || citations.length === 0) return;
  const seen = new Set<string>();
  const list = [...citations, ...loadRecentSearchSources(userId)].filter((c) => {
    if (seen.has(c.url)) return false;
    seen.add(c.url);
    return true;
  });
  try {
    storage.setItem(RECENT_SOURCES_KEY + userId, JSON.stringify(list.slice(0, RECENT_SOURCES_LIMIT)));
  } catch {
    // A full or blocked storage only loses the recent list.
  }
}

// ---- display helpers -----------------------------------------------------------------------------------------

export function faviconUrl(url: string): string | undefined {
  try {
    const host = new URL(url).hostname;
    if (!host) return undefined;
    return `https://www.google.com/s2/favicons?domain=${encodeURIComponent(host)}&sz=32`;
  } catch {
    return undefined;
  }
}

export function formatLatency(ms: number | null | undefined): string | undefined {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms <= 0) return undefined;
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}
