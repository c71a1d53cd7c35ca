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

// Bytes made by Python's codecs: "中国的经济发展是一个重要的问题，我们要在这个时候做出更大的努力。" in GBK and
// "東京の天気は晴れです。明日は雨が降るでしょう。ニュースをお伝えします。" in Shift_JIS.
const GBK_TEXT = "中国的经济发展是一个重要的问题，我们要在这个时候做出更大的努力。";
const GBK_BYTES =
  "d6d0b9fab5c4bead bcc3b7a2d5b9cac7 d2bbb8f6d6d8d2aa b5c4cecacce2a3ac ced2c3c7d2aad4da d5e2b8f6cab1baf2 d7f6b3f6b8fcb4f3 b5c4c5acc1a6a1a3";
const SJIS_TEXT = "東京の天気は晴れです。明日は雨が降るでしょう。ニュースをお伝えします。";
const SJIS_BYTES =
  "938c8b9e82cc9356 8b4382cd90b082ea 82c582b78142 96be93fa82cd894a 82aa8d7e82e982c5 82b582e582a48142 836a8385815b8358 82f082a8936082a6 82b582dc82b78142";
const hexBytes = (hex: string) => Buffer.from(hex.replace(/\s+/g, ""), "hex");

const FRENCH = "Le projet a été approuvé à l'Assemblée nationale après un débat très animé, où la majorité a voté « pour ».";
const ARTICLE = Array.from({ length: 40 }, (_, i) => `Paragraph ${i + 1} of the report tells what happened on day ${i + 1} in some detail, with figures and quotes.`).concat(
  "The last paragraph holds the figure the task asks for: 4,217 visitors.",
);

const PAGES: Record<string, { type: string; body: Buffer | string }> = {
  "/entities": {
    type: "text/html; charset=utf-8",
    body:
      `<html><head><title>Tom &amp; Jerry&#8217;s &quot;Caf&eacute;&quot;</title></head><body><article><h1>Tom &amp; Jerry&#8217;s "Café"</h1>` +
      `<p>Prices at the caf&eacute; rose by 5&nbsp;% &mdash; the owner&#8217;s &lt;b&gt; view &#x2014; says &quot;enough&quot; &amp; more.</p>` +
      `<p>${"The neighbourhood keeps talking about the caf&eacute; and its new menu. ".repeat(6)}</p></article></body></html>`,
  },
  "/long": {
    type: "text/html; charset=utf-8",
    body:
      `<html><head><title>Daily report | Example News</title></head><body><header><a href="/">Example News</a> <a href="/login">Sign in</a></header>` +
      `<nav><ul>${Array.from({ length: 400 }, (_, i) => `<li><a href="/s${i}">Menu item ${i}</a></li>`).join("")}</ul></nav>` +
      `<main><article><h1>Daily report</h1>${ARTICLE.map((p) => `<p>${p}</p>`).join("")}</article></main>` +
      `<section id="comments"><form><textarea name="c" placeholder="Your comment"></textarea><button>Login with Facebook</button></form></section>` +
      `<footer>Copyright Example News, all rights reserved</footer></body></html>`,
  },
  "/comment": {
    type: "text/html; charset=utf-8",
    body:
      `<html><head><title>Notes</title><style>p{color:red}</style></head><body><!-- <div class="old">Old banner <b>SALE</b></div> -->` +
      `<template><p>Template text</p></template><p hidden>Hidden text</p><div style="display: none">Invisible text</div>` +
      `<script>document.write("<p>Script text</p>")</script><article><p>${"The visible notes of the meeting, in full sentences. ".repeat(5)}</p></article></body></html>`,
  },
  "/script-charset": {
    type: "text/html",
    body: Buffer.concat([
      Buffer.from(`<html><head><script charset="utf-8" src="/a.js"></script><meta charset="gbk"><title>News</title></head><body><p>`),
      hexBytes(GBK_BYTES),
      Buffer.from("</p></body></html>"),
    ]),
  },
  "/latin1": { type: "text/html", body: Buffer.from(`<html><head><title>Assemblée</title></head><body><p>${FRENCH}</p></body></html>`, "latin1") },
  "/sjis": {
    type: "text/html",
    body: Buffer.concat([Buffer.from("<html><head><title>News</title></head><body><p>"), hexBytes(SJIS_BYTES), Buffer.from("</p></body></html>")]),
  },
};

describe.skipIf(!hasNativeInvoke())("page reading through the native HTTP command", () => {
  let server: Server;
  let base: string;
  let uninstall: () => void;
  let userAgent = "";
  beforeAll(async () => {
    server = createServer((req, res) => {
      userAgent = String(req.headers["user-agent"]);
      const page = PAGES[req.url ?? ""];
      if (page) {
        res.setHeader("Content-Type", page.type);
        res.end(page.body);
        return;
      }
      if (req.url === "/missing") {
        res.statusCode = 404;
        res.end("not here");
        return;
      }
      res.setHeader("Content-Type", "text/html; charset=utf-8");
      res.end(
        `<html><head><TITLE lang="hu"> Cég   kft </TITLE><style>p{color:red}</style><SCRIPT>var x = "<b>";</SCRIPT></head>` +
          `<body><p>Írjon nekünk: Info@Ceg.test, +36 (1) 234-5678</p><a href="https://ceg.test/kapcsolat">Kapcsolat</a>` +
          `<footer>Hívjon: +36 (1) 999-0000</footer></body></html>`,
      );
    });
    base = await listen(server);
    uninstall = installNativeBridge();
  });
  afterAll(async () => {
    uninstall?.();
    await new Promise((r) => server.close(r));
  });

  it("keeps the title and the visible text and finds contact details on the whole page", async () => {
    const page = await extractPage(`${base}/`);
    expect(userAgent).toBe("Varnok/1.0");
    expect(page.title).toBe("Cég kft");
    expect(page.text).toBe("Írjon nekünk: Info@Ceg.test, +36 (1) 234-5678\nKapcsolat");
    const whole = await extractPage(`${base}/`, 12_000, 0, "whole");
    const html = `${whole.text} <a href="https://ceg.test/kapcsolat">x</a> https://www.linkedin.com/company/ceg-kft"`;
    expect(extractContactInfo(page.url, html)).toEqual({
      url: `${base}/`,
      emails: ["info@ceg.test"],
      phones: ["+36 (1) 234-5678", "+36 (1) 999-0000"],
      links: { linkedin: "https://www.linkedin.com/company/ceg-kft", contact: "https://ceg.test/kapcsolat", website: `${base}/` },
    });
  });

  it("decodes character references in the title and the text", async () => {
    const page = await extractPage(`${base}/entities`);
    expect(page.title).toBe("Tom & Jerry\u2019s \"Café\"");
    expect(page.text).toContain("Prices at the café rose by 5 % \u2014 the owner\u2019s <b> view \u2014 says \"enough\" & more.");
    expect(page.text).not.toMatch(/&(amp|nbsp|eacute|mdash|quot|lt|#8217|#x2014);/);
  });

  it("hands the article first, without menus, comment forms and footers, and says how to read past the cut", async () => {
    const article = ARTICLE.join("\n");
    const first = await extractPage(`${base}/long`);
    expect(first.title).toBe("Daily report | Example News");
    // The heading that repeats the title is not a line of its own.
    expect(first.text.startsWith(ARTICLE[0])).toBe(true);
    expect(first.text).not.toMatch(/Menu item|Sign in|Login with Facebook|Copyright/);
    const cutAt = 3000;
    const part = await extractPage(`${base}/long`, cutAt);
    expect(part.text).toBe(
      `${article.slice(0, cutAt)}\n[characters 0-${cutAt} of ${article.length} shown; ${article.length - cutAt} more: read again with offset ${cutAt}]`,
    );
    const rest = await extractPage(`${base}/long`, 12_000, cutAt);
    expect(rest.text).toBe(`${article.slice(cutAt)}\n[characters ${cutAt}-${article.length} of ${article.length}: end of the text]`);
    expect((await extractPage(`${base}/long`, 10, article.length)).text).toBe(`[offset ${article.length} is past the end: the text has ${article.length} characters]`);
  });

  it("leaves out comments, templates, scripts, styles and hidden elements", async () => {
    const page = await extractPage(`${base}/comment`);
    expect(page.text).toBe("The visible notes of the meeting, in full sentences. ".repeat(5).trim());
  });

  it.each([
    { name: "a script's charset before the page's meta", path: "/script-charset", text: GBK_TEXT },
    { name: "an undeclared Latin-1 page", path: "/latin1", text: FRENCH },
    { name: "an undeclared Shift_JIS page", path: "/sjis", text: SJIS_TEXT },
  ])("reads $name in its own encoding", async ({ path, text }) => {
    expect((await extractPage(`${base}${path}`)).text).toBe(text);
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
