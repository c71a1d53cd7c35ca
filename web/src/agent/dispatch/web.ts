/** Web search, page reading and source checks through the in-app web adapters. */
import { errorMessage } from "../tools/types";
import { extractContactInfo, extractPage, webBatchSearch, webSearch, type BatchSearchArgs, type SearchArgs } from "../tools/web-search";
import type { ToolResult } from "../core/types";
import { arg, failResult, native, pretty, text, type ActionHandler } from "./common";

async function adapter(run: () => Promise<ToolResult>): Promise<ToolResult> {
  try {
    return await run();
  } catch (error) {
    return failResult(errorMessage(error));
  }
}

function hostOf(value: string): string {
  let host = value;
  try {
    host = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(value) ? value : `https://${value}`).hostname;
  } catch {
    // keep the text as given
  }
  return host.trim().toLowerCase().replace(/^www\./, "");
}

function maxChars(a: Record<string, unknown>): number | undefined {
  const value = a.maxChars ?? a.max_chars;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;
}

function offset(a: Record<string, unknown>): number {
  const value = a.offset;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

export const WEB_HANDLERS: Record<string, ActionHandler> = {
  "web.search": (a) =>
    adapter(async () => {
      const args = { ...a, query: text(a.query) } as unknown as SearchArgs;
      if (args.maxResults === undefined && typeof a.max_results === "number") args.maxResults = a.max_results;
      const result = await webSearch(args);
      return { success: true, output: pretty(result), details: { webSearch: result } };
    }),
  "web.batch_search": (a) =>
    adapter(async () => {
      const queries = Array.isArray(a.queries) ? a.queries : [];
      const results = await webBatchSearch({ ...a, queries } as unknown as BatchSearchArgs);
      return { success: true, output: pretty({ queries: queries.length, results }), details: { webBatchSearch: results } };
    }),
  "web.open_result": (a) => native("browser_open", { url: arg(a, "url"), browserProfile: null }),
  "web.extract_page": (a) =>
    adapter(async () => {
      const page = await extractPage(text(a.url), maxChars(a), offset(a));
      return { success: true, output: pretty(page), details: { extractedPage: page } };
    }),
  "web.extract_contact_info": (a) =>
    adapter(async () => {
      const url = text(a.url);
      const body = typeof a.text === "string" ? a.text : typeof a.html === "string" ? a.html : (await extractPage(url, 12_000, 0, "whole")).text;
      const info = extractContactInfo(url, body);
      return { success: true, output: pretty(info), details: { contactInfo: info } };
    }),
  "web.verify_source": (a) =>
    adapter(async () => {
      const url = text(a.url);
      const page = await extractPage(url, 8_000);
      const host = hostOf(url);
      const expected = typeof a.expectedDomain === "string" && a.expectedDomain.trim() ? hostOf(a.expectedDomain) : "";
      const domainOk = !expected || host === expected || host.endsWith(`.${expected}`);
      const claim = typeof a.claim === "string" ? a.claim : "";
      const claimOk = !claim || page.text.toLowerCase().includes(claim.toLowerCase());
      const verified = domainOk && claimOk;
      return {
        success: true,
        output: pretty({ url, verified, domainOk, claimOk, title: page.title }),
        details: { sourceVerification: { verified, domainOk, claimOk } },
      };
    }),
};
