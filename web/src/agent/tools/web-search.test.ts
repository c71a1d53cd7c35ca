// @vitest-environment node
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setBackendSettings, setSessionProvider } from "../backend-settings";
import { WEB_SEARCH_MODEL } from "../models";
import { startSignedInBackend, type SignedInBackend } from "../testing/local-backend";
import { hasNativeInvoke, installNativeBridge } from "./testing/bridge";
import {
  asksForWebSearch,
  buildSearchEvidence,
  extractContactInfo,
  extractPage,
  isSearchEnginePage,
  searchEvidenceFromSteps,
  webBatchSearch,
  webSearch,
} from "./web-search";

const cite = (url: string, title?: string, content?: string) => ({ type: "url_citation", url_citation: { url, title, content } });
const answerWith = (annotations: unknown[]) => ({ json: { choices: [{ message: { role: "assistant", content: "", annotations } }] } });

async function listen(server: Server): Promise<string> {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
}

describe("web search through the local back end's proxy", () => {
  let local: SignedInBackend;
  beforeAll(async () => {
    local = await startSignedInBackend();
  });
  afterAll(async () => {
    await local?.stop();
  });
  beforeEach(() => local.signIn());

  it("asks the search tool and keeps ranked, filtered, unique results", async () => {
    local.backend.model.enqueue(
      answerWith([
        cite("https://www.banned.test/a", "Banned"),
        cite("https://news.banned.test/b", "Sub-domain of banned"),
        cite("https://Example.test/Page", "  Example   page ", "First  snippet"),
        cite("https://example.test/page", "Same page, other case"),
        cite("ftp://files.test/x", "Not the web"),
        cite("https://second.test/", undefined),
        cite("https://third.test/", "Third"),
      ]),
    );
    const before = local.backend.model.requests().length;
    const response = await webSearch({ query: "varnok news", maxResults: 2, depth: "standard", bannedDomains: ["WWW.Banned.test"] });
    expect(response.provider).toBe("openrouter_web_search");
    expect(response.results).toEqual([
      { title: "Example page", url: "https://Example.test/Page", snippet: "First snippet", source: "openrouter_web_search", rank: 1 },
      { title: "second.test", url: "https://second.test/", source: "openrouter_web_search", rank: 2 },
    ]);
    const body = local.backend.model.requests()[before].body as Record<string, unknown>;
    expect(body).toMatchObject({
      model: WEB_SEARCH_MODEL,
      stream: false,
      tools: [{ type: "openrouter:web_search", parameters: { engine: "auto", search_context_size: "medium", max_results: 2, max_total_results: 2 } }],
      usage: { include: true },
    });
  });

  it.each([
    { name: "every citation banned", answer: answerWith([cite("https://x.banned.test/")]), line: "web_search_unavailable: openrouter_web_search: empty_results" },
    { name: "a failing proxy", answer: { status: 502, body: "upstream down" }, line: /^web_search_unavailable: openrouter_proxy_502: / },
  ])("fails with $name", async ({ answer, line }) => {
    local.backend.model.enqueue(answer);
    await expect(webSearch({ query: "q", bannedDomains: ["banned.test"] })).rejects.toThrow(line);
  });

  it("fails without a session", async () => {
    setSessionProvider(async () => null);
    await expect(webSearch({ query: "q" })).rejects.toThrow("web_search_unavailable: missing_session");
  });
});

describe("batch search", () => {
  let server: Server;
  let inFlight = 0;
  let maxInFlight = 0;
  let gather = 0;
  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", async () => {
        inFlight++;
        maxInFlight = Math.max(maxInFlight, inFlight);
        // Answers wait until `gather` requests are open (or a bound passes), so a slow machine still shows
        // how many the batch runs at once.
        for (let waited = 0; inFlight < gather && waited < 60_000; waited += 10) await new Promise((r) => setTimeout(r, 10));
        gather = 0;
        const query = (JSON.parse(body) as { messages: { content: string }[] }).messages[1].content;
        // Later queries answer sooner, so that order comes from positions, not arrival.
        const delay = 80 - Number(query.replace(/\D/g, "")) * 5;
        setTimeout(() => {
          inFlight--;
          res.setHeader("Content-Type", "application/json");
          if (query === "q-fail") {
            res.statusCode = 500;
            res.end("boom");
            return;
          }
          res.end(JSON.stringify({ choices: [{ message: { annotations: [cite(`https://r.test/${query}`, query)] } }] }));
        }, Math.max(5, delay));
      });
    });
    setBackendSettings({ url: await listen(server), anonKey: "anon" });
    setSessionProvider(async () => ({ accessToken: "token" }));
  });
  afterAll(async () => {
    setSessionProvider(null);
    await new Promise((r) => server.close(r));
  });
  beforeEach(() => {
    maxInFlight = 0;
    gather = 0;
  });

  it("runs at most eight at once and answers in query order, blank queries dropped", async () => {
    const queries = Array.from({ length: 12 }, (_, i) => `q${i + 1}`);
    gather = 8;
    const responses = await webBatchSearch({ queries: [" ", ...queries], concurrency: 20 });
    expect(responses.map((r) => r.query)).toEqual(queries);
    expect(responses.map((r) => r.results[0].url)).toEqual(queries.map((q) => `https://r.test/${q}`));
    expect(maxInFlight).toBe(8);
  });

  it("uses four workers by default and fails as a whole on a failing query", async () => {
    const five = ["q1", "q2", "q3", "q4", "q5"];
    gather = 4;
    expect((await webBatchSearch({ queries: five })).map((r) => r.query)).toEqual(five);
    expect(maxInFlight).toBe(4);
    gather = 0;
    await expect(webBatchSearch({ queries: ["q1", "q-fail", "q3"] })).rejects.toThrow(/^web_search_unavailable: openrouter_proxy_500: boom/);
  });
});

describe.skipIf(!hasNativeInvoke())("page reading through the native HTTP command", () => {
  let server: Server;
  let base: string;
  let uninstall: () => void;
  let userAgent = "";
  beforeAll(async () => {
    server = createServer((req, res) => {
      userAgent = String(req.headers["user-agent"]);
      if (req.url === "/missing") {
        res.statusCode = 404;
        res.end("not here");
        return;
      }
      res.setHeader("Content-Type", "text/html; charset=utf-8");
      res.end(
        `<html><head><TITLE lang="hu"> Cég   kft </TITLE><style>p{color:red}</style><SCRIPT>var x = "<b>";</SCRIPT></head>` +
          `<body><p>Írjon nekünk: Info@Ceg.test, +36 (1) 234-5678</p><a href="https://ceg.test/kapcsolat">Kapcsolat</a></body></html>`,
      );
    });
    base = await listen(server);
    uninstall = installNativeBridge();
  });
  afterAll(async () => {
    uninstall?.();
    await new Promise((r) => server.close(r));
  });

  it("keeps the title and the visible text and finds contact details", async () => {
    const page = await extractPage(`${base}/`);
    expect(userAgent).toBe("Varnok/1.0");
    expect(page.title).toBe("Cég kft");
    expect(page.text).toBe("Cég kft Írjon nekünk: Info@Ceg.test, +36 (1) 234-5678 Kapcsolat");
    const html = `${page.text} <a href="https://ceg.test/kapcsolat">x</a> https://www.linkedin.com/company/ceg-kft"`;
    expect(extractContactInfo(page.url, html)).toEqual({
      url: `${base}/`,
      emails: ["info@ceg.test"],
      phones: ["+36 (1) 234-5678"],
      links: { linkedin: "https://www.linkedin.com/company/ceg-kft", contact: "https://ceg.test/kapcsolat", website: `${base}/` },
    });
    expect((await extractPage(`${base}/`, 10)).text).toBe("Cég kft Ír");
  });

  it("fails on an unsuccessful status", async () => {
    await expect(extractPage(`${base}/missing`)).rejects.toThrow("http_404");
  });
});

describe("search pages and search requests", () => {
  it.each([
    ["https://www.google.hu/search?q=x", true],
    ["google.co.uk/search?q=x", true],
    ["https://www.bing.com/search?q=x", true],
    ["https://duckduckgo.com/?q=x", true],
    ["https://html.duckduckgo.com/html?q=x", true],
    ["https://search.yahoo.com/search?p=x", true],
    ["https://www.google.com/maps", false],
    ["https://example.test/search", false],
  ])("isSearchEnginePage(%s) is %s", (text, expected) => {
    expect(isSearchEnginePage(text)).toBe(expected);
  });

  it.each([
    ["Keresd ki a legújabb árakat", true],
    ["Nézz utána az interneten", true],
    ["what is the latest version?", true],
    ["newsletter draft", false],
    ["keressük", false],
    ["írj egy levelet", false],
  ])("asksForWebSearch(%s) is %s", (text, expected) => {
    expect(asksForWebSearch(text)).toBe(expected);
  });
});

describe("search evidence", () => {
  it("from a run that only opened a search page in the browser", () => {
    const evidence = searchEvidenceFromSteps([{ action: "browser.open", success: true, argsSummary: '{"url":"https://www.google.com/search?q=x"}', output: "opened" }]);
    expect(evidence).toMatchObject({
      mode: "browser_fallback",
      provider: "none",
      quality: "failed",
      usedBrowserOpen: true,
      usedSearchEnginePage: true,
      warnings: ["Only browser fallback was used.", "A search engine result page was opened in the browser.", "No clickable search sources were captured."],
    });
  });

  it("from searches: sources, queries and provider are read from the outputs", () => {
    const single = { query: "a", provider: "openrouter_web_search", results: [{ title: "A", url: "https://www.a.test/x", snippet: "s" }] };
    const batch = { results: [{ query: "b", results: [{ url: "not a url/y" }] }] };
    const evidence = searchEvidenceFromSteps(
      [
        { action: "web.search", success: true, argsSummary: '{"query":"a"}', output: JSON.stringify(single) },
        { action: "web.batch_search", success: true, argsSummary: '{"queries":["b","c"]}', output: JSON.stringify(batch) },
        { action: "web.search", argsSummary: "", success: false, output: "{}" },
        { action: "web.search", argsSummary: "", success: true, output: "not json" },
      ],
      "model-x",
    );
    expect(evidence).toMatchObject({ mode: "server_side", provider: "openrouter_web_search", modelId: "model-x", queries: ["a", "b", "c"], quality: "ok", warnings: [] });
    expect(evidence.sources).toEqual([
      { title: "A", url: "https://www.a.test/x", domain: "a.test", snippet: "s", cited: true },
      { title: "not a url/y", url: "not a url/y", domain: "not a url", cited: true },
    ]);
  });

  it.each([
    { name: "uncited sources", draft: { sources: [{ title: "t", url: "u", domain: "d", cited: false }] }, quality: "partial", warnings: ["Sources exist, but no citation mapping was captured."] },
    { name: "a warning of the draft", draft: { warnings: ["w", "w"], citations: [{}] , sources: [{ title: "t", url: "u", domain: "d", cited: false }] }, quality: "partial", warnings: ["w"] },
    { name: "no sources", draft: { sources: [] }, quality: "failed", warnings: ["No clickable search sources were captured."] },
  ])("settles quality for $name", ({ draft, quality, warnings }) => {
    const evidence = buildSearchEvidence({
      mode: "provider_native", provider: "p", modelId: "m", queries: [], citations: [], usedBrowserOpen: false, usedSearchEnginePage: false, ...draft,
    });
    expect(evidence.quality).toBe(quality);
    expect(evidence.warnings).toEqual(warnings);
  });
});
