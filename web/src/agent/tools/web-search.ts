/** Web search through the model proxy's search tool, page reading through the native HTTP command, search evidence. */
import { getBackendSettings, getSessionProvider } from "../backend-settings";
import { WEB_SEARCH_MODEL } from "../models";
import { PROXY_PATH } from "../transport";
import { cleanDisplayText, mapUrlCitations } from "../../text/citations";
import { invoke } from "../../shell/ipc";
import type { RecentAction } from "../core/types";
import { asRecord, errorMessage } from "./types";
import { cutText, pageText, type PageScope } from "./page-text";

export const SEARCH_PROVIDER = "openrouter_web_search";

export interface SearchResult {
  title: string;
  url: string;
  snippet?: string;
  source: string;
  rank: number;
}

export interface SearchResponse {
  query: string;
  results: SearchResult[];
  provider: string;
  searchedAt: string;
}

export interface SearchArgs {
  query: string;
  maxResults?: number;
  depth?: string;
  bannedDomains?: string[];
  locale?: string;
  country?: string;
}

export interface BatchSearchArgs {
  queries: string[];
  concurrency?: number;
  maxResultsPerQuery?: number;
  locale?: string;
  country?: string;
}

export interface ExtractedPage {
  url: string;
  title?: string;
  text: string;
}

export interface ContactInfo {
  url: string;
  emails: string[];
  phones: string[];
  links: { linkedin?: string; contact?: string; website: string };
}

export interface EvidenceSource {
  title: string;
  url: string;
  domain: string;
  snippet?: string;
  publishedAt?: string;
  cited: boolean;
}

export type EvidenceMode = "provider_native" | "server_side" | "browser_fallback";

export interface SearchEvidence {
  mode: EvidenceMode;
  provider: string;
  modelId: string;
  queries: string[];
  sources: EvidenceSource[];
  citations: unknown[];
  usedBrowserOpen: boolean;
  usedSearchEnginePage: boolean;
  quality: "ok" | "partial" | "failed";
  warnings: string[];
}

export type SearchEvidenceDraft = Omit<SearchEvidence, "quality" | "warnings"> & { warnings?: string[] };

export function isWebSearchConfigured(): boolean {
  return getBackendSettings().anonKey !== "";
}

/** One non-streamed request to the model proxy; the answer's JSON. */
export async function postToModelProxy(body: Record<string, unknown>): Promise<unknown> {
  let token: string | null | undefined;
  try {
    token = (await getSessionProvider()?.())?.accessToken;
  } catch {
    token = undefined;
  }
  if (!token) throw new Error("missing_session");
  const { url, anonKey } = getBackendSettings();
  const res = await fetch(`${url}${PROXY_PATH}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, apikey: anonKey, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (!res.ok) {
    const text = await res.text().catch(() => "");
    throw new Error(`openrouter_proxy_${res.status}: ${text.slice(0, 300)}`);
  }
  return res.json();
}

function bareHost(host: string): string {
  return host.toLowerCase().replace(/^www\./, "");
}

async function proxySearch(args: SearchArgs): Promise<SearchResponse> {
  const maxResults = typeof args.maxResults === "number" ? args.maxResults : 5;
  const body = {
    model: WEB_SEARCH_MODEL,
    messages: [
      { role: "system", content: "Use web search and return a compact list of relevant source URLs. No prose." },
      { role: "user", content: args.query },
    ],
    stream: false,
    tools: [
      {
        type: "openrouter:web_search",
        parameters: {
          engine: "auto",
          search_context_size: args.depth === "standard" ? "medium" : "low",
          max_results: maxResults,
          max_total_results: maxResults,
        },
      },
    ],
    usage: { include: true },
  };
  const answer = asRecord(await postToModelProxy(body)) ?? {};
  const choice = Array.isArray(answer.choices) ? asRecord(answer.choices[0]) : undefined;
  const message = asRecord(choice?.message);
  const annotations = Array.isArray(message?.annotations) ? message.annotations : Array.isArray(answer.annotations) ? answer.annotations : [];
  const banned = (args.bannedDomains ?? []).map((d) => bareHost(String(d)));
  const kept: SearchResult[] = [];
  const seen = new Set<string>();
  for (const c of mapUrlCitations(annotations)) {
    if (!/^https?:\/\//i.test(c.url)) continue;
    let host: string;
    try {
      host = bareHost(new URL(c.url).hostname);
    } catch {
      continue;
    }
    if (banned.some((d) => host === d || host.endsWith(`.${d}`))) continue;
    const key = c.url.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push({
      title: cleanDisplayText(c.title) ?? c.url,
      url: c.url,
      ...(c.snippet !== undefined ? { snippet: cleanDisplayText(c.snippet) } : {}),
      source: SEARCH_PROVIDER,
      rank: 0,
    });
  }
  const results = kept.slice(0, maxResults).map((r, i) => ({ ...r, rank: i + 1 }));
  return { query: args.query, results, provider: SEARCH_PROVIDER, searchedAt: new Date().toISOString() };
}

/** The first provider that finds something answers; otherwise every provider's note in one error. */
export async function webSearch(args: SearchArgs): Promise<SearchResponse> {
  const notes: string[] = [];
  for (const provider of [proxySearch]) {
    try {
      const response = await provider(args);
      if (response.results.length > 0) return response;
      notes.push(`${SEARCH_PROVIDER}: empty_results`);
    } catch (error) {
      notes.push(errorMessage(error));
    }
  }
  throw new Error(`web_search_unavailable: ${notes.join(" | ")}`);
}

/** Runs the non-blank queries with at most eight in flight; answers in query order. */
export async function webBatchSearch(args: BatchSearchArgs): Promise<SearchResponse[]> {
  const concurrency = Math.min(8, Math.max(1, Math.floor(typeof args.concurrency === "number" ? args.concurrency : 4)));
  const queries = (args.queries ?? []).map((q) => String(q).trim()).filter((q) => q !== "");
  const out: SearchResponse[] = new Array(queries.length);
  let next = 0;
  let failure: unknown;
  const worker = async () => {
    while (failure === undefined && next < queries.length) {
      const i = next++;
      try {
        out[i] = await webSearch({
          query: queries[i],
          maxResults: args.maxResultsPerQuery ?? 5,
          locale: args.locale,
          country: args.country,
          depth: "quick",
        });
      } catch (error) {
        failure ??= error;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(concurrency, queries.length) }, worker));
  if (failure !== undefined) throw failure;
  return out;
}

/**
 * Fetches a page through the native HTTP command and keeps its title and the text a reader sees: the main text
 * (or the whole page's), cut to `maxChars` from `offset` with a closing line that says how to read on.
 */
export async function extractPage(url: string, maxChars = 12_000, offset = 0, scope: PageScope = "main"): Promise<ExtractedPage> {
  const raw = await invoke<unknown>("http_request", { method: "GET", url, headers: { "User-Agent": "Varnok/1.0" }, body: null });
  const answer = asRecord(typeof raw === "string" ? JSON.parse(raw) : raw) ?? {};
  const status = typeof answer.status === "number" ? answer.status : 0;
  if (status < 200 || status > 299) throw new Error(`http_${status}`);
  const html = typeof answer.body === "string" ? answer.body : "";
  const page = pageText(html, scope);
  return { url, ...(page.title !== undefined ? { title: page.title } : {}), text: cutText(page.text, maxChars, offset) };
}

export function extractContactInfo(url: string, text: string): ContactInfo {
  const unique = (values: string[]) => [...new Set(values)];
  const emails = unique([...text.matchAll(/[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}/gi)].map((m) => m[0].toLowerCase()));
  const phones = unique([...text.matchAll(/\+?\d[\d\s().-]{7,}\d/g)].map((m) => m[0].replace(/\s+/g, " ").trim()));
  const linkedin = /https?:\/\/(?:www\.)?linkedin\.com\/company\/[^\s"'<>]*/i.exec(text)?.[0];
  const contact = [...text.matchAll(/https?:\/\/[^\s"'<>]+/gi)].map((m) => m[0]).find((u) => /contact|kapcsolat/i.test(u));
  return {
    url,
    emails,
    phones,
    links: { ...(linkedin ? { linkedin } : {}), ...(contact ? { contact } : {}), website: url },
  };
}

const SEARCH_ENGINE_PAGE =
  /\b(?:https?:\/\/)?(?:[a-z0-9-]+\.)*(?:google\.[a-z.]{2,6}\/search|bing\.com\/search|duckduckgo\.com\/(?:\?|html)|search\.yahoo\.com\/search)/i;

export function isSearchEnginePage(text: string): boolean {
  return SEARCH_ENGINE_PAGE.test(text);
}

const L = "A-Za-z0-9_\\u00C0-\\u024F";
const ASKS_FOR_SEARCH = new RegExp(
  `(?<![${L}])(keresd ki|keress|n[eé]zz ut[aá]na|interneten|legfrissebb|friss h[ií]r|current|latest|news|look up|search the web|find on the internet)(?![${L}])`,
  "iu",
);

export function asksForWebSearch(text: string): boolean {
  return ASKS_FOR_SEARCH.test(text);
}

function parseJson(text: string | undefined): unknown {
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The responses that one search step's output holds: a list, one response, or a batch answer. */
function responsesOf(output: unknown): Record<string, unknown>[] {
  if (Array.isArray(output)) return output.map((r) => asRecord(r)).filter((r): r is Record<string, unknown> => r !== undefined);
  const record = asRecord(output);
  if (!record || !Array.isArray(record.results)) return [];
  if (typeof record.query === "string") return [record];
  return record.results.map((r) => asRecord(r)).filter((r): r is Record<string, unknown> => r !== undefined);
}

function domainOf(url: string): string {
  try {
    return bareHost(new URL(url).hostname);
  } catch {
    return url.replace(/^https?:\/\//i, "").split("/")[0];
  }
}

export function searchEvidenceFromSteps(steps: readonly RecentAction[], modelId = "unknown"): SearchEvidence {
  const searches = steps.filter((s) => s.success && (s.action === "web.search" || s.action === "web.batch_search"));
  const browsers = steps.filter((s) => s.success && s.action === "browser.open");
  const sources: EvidenceSource[] = [];
  const queries: string[] = [];
  const addQuery = (q: unknown) => {
    if (typeof q === "string" && q && !queries.includes(q)) queries.push(q);
  };
  let provider: string | undefined;
  for (const step of searches) {
    const output = parseJson(step.output);
    const args = asRecord(parseJson(step.argsSummary));
    addQuery(args?.query);
    if (Array.isArray(args?.queries)) args.queries.forEach(addQuery);
    const outRecord = asRecord(output);
    addQuery(outRecord?.query);
    if (Array.isArray(outRecord?.results)) for (const r of outRecord.results) addQuery(asRecord(r)?.query);
    if (provider === undefined && step === searches[0]) {
      const first = Array.isArray(output) ? asRecord(output[0]) : outRecord;
      const firstResult = Array.isArray(first?.results) ? asRecord(first.results[0]) : undefined;
      const p = first?.provider ?? firstResult?.provider;
      if (typeof p === "string") provider = p;
    }
    for (const response of responsesOf(output)) {
      if (!Array.isArray(response.results)) continue;
      for (const r of response.results) {
        const result = asRecord(r);
        if (!result || typeof result.url !== "string") continue;
        sources.push({
          title: typeof result.title === "string" ? result.title : result.url,
          url: result.url,
          domain: domainOf(result.url),
          ...(typeof result.snippet === "string" ? { snippet: result.snippet } : {}),
          ...(typeof result.publishedAt === "string" ? { publishedAt: result.publishedAt } : {}),
          cited: true,
        });
      }
    }
  }
  const usedSearchEnginePage = browsers.some((s) => isSearchEnginePage(`${s.argsSummary ?? ""}\n${s.output ?? ""}`));
  return buildSearchEvidence({
    mode: searches.length > 0 ? "server_side" : "browser_fallback",
    provider: provider ?? (searches.length > 0 ? "custom" : "none"),
    modelId,
    queries,
    sources,
    citations: [],
    usedBrowserOpen: browsers.length > 0,
    usedSearchEnginePage,
  });
}

export function buildSearchEvidence(draft: SearchEvidenceDraft): SearchEvidence {
  const warnings = [...(draft.warnings ?? [])];
  if (draft.mode === "browser_fallback") warnings.push("Only browser fallback was used.");
  if (draft.usedSearchEnginePage) warnings.push("A search engine result page was opened in the browser.");
  if (draft.sources.length === 0) warnings.push("No clickable search sources were captured.");
  let quality: SearchEvidence["quality"];
  if ((draft.mode !== "provider_native" && draft.mode !== "server_side") || draft.usedSearchEnginePage || draft.sources.length === 0) {
    quality = "failed";
  } else if (draft.citations.length === 0 && !draft.sources.some((s) => s.cited)) {
    warnings.push("Sources exist, but no citation mapping was captured.");
    quality = "partial";
  } else {
    quality = warnings.length > 0 ? "partial" : "ok";
  }
  return { ...draft, quality, warnings: [...new Set(warnings)] };
}
