import { afterEach, describe, expect, it } from "vitest";

import {
  assessWebAnswerQuality,
  buildModelMetadata,
  chatWebSearchRun,
  classifySourceCredibility,
  collectWebResearch,
  formatLatency,
  insertCitationMarkers,
  linkCitationsToSources,
  loadRecentSearchSources,
  mapUrlCitations,
  mergeWebSources,
  needsFreshWebData,
  parseJsonArray,
  parseJsonObject,
  parseStoredCitations,
  repairMojibake,
  saveRecentSearchSources,
  webSourceId,
  webSourcesFromCitations,
  wantsDeepResearch,
  type SearchCitation,
  type WebSource,
} from "../../src/text/citations";

const cite = (n: number, url: string, extra: Partial<SearchCitation> = {}): SearchCitation => ({
  citation_id: `cite-${n}`,
  sequence_number: n,
  url,
  title: `T${n}`,
  domain: new URL(url).hostname,
  retrieved_at: "2026-01-01T00:00:00.000Z",
  ...extra,
});

const latin1 = (text: string) => String.fromCharCode(...new TextEncoder().encode(text));

describe("insertCitationMarkers", () => {
  const cases: { name: string; text: string; citations: SearchCitation[]; expected: string }[] = [
    { name: "inside a word moves to its end", text: "Hello world today", citations: [cite(1, "https://a.example", { end_index: 8 })], expected: "Hello world[^1] today" },
    { name: "at the very end", text: "Done.", citations: [cite(1, "https://a.example", { end_index: 5 })], expected: "Done.[^1]" },
    {
      name: "one anchor lists both numbers ascending",
      text: "Alpha beta",
      citations: [cite(2, "https://b.example", { end_index: 3 }), cite(1, "https://a.example", { end_index: 5 })],
      expected: "Alpha[^1,2] beta",
    },
    {
      name: "several anchors keep their places",
      text: "one two",
      citations: [cite(1, "https://a.example", { end_index: 3 }), cite(2, "https://b.example", { end_index: 7 })],
      expected: "one[^1] two[^2]",
    },
    { name: "an index beyond the text is ignored", text: "abc", citations: [cite(1, "https://a.example", { end_index: 9 })], expected: "abc" },
    { name: "no indexes, no change", text: "abc", citations: [cite(1, "https://a.example")], expected: "abc" },
    { name: "accented letters count as word characters", text: "Árvíztűrő tükör", citations: [cite(1, "https://a.example", { end_index: 2 })], expected: "Árvíztűrő[^1] tükör" },
    { name: "the move stops after 30 characters", text: "x".repeat(40), citations: [cite(1, "https://a.example", { end_index: 0 })], expected: "x".repeat(30) + "[^1]" + "x".repeat(10) },
    { name: "an index inside a surrogate pair moves past it", text: "a😀 b", citations: [cite(1, "https://a.example", { end_index: 2 })], expected: "a😀[^1] b" },
  ];
  it.each(cases)("$name", ({ text, citations, expected }) => {
    expect(insertCitationMarkers(text, citations)).toBe(expected);
  });

  it("works with citations mapped from annotations of one URL in two letter cases", () => {
    const citations = mapUrlCitations([
      { type: "url_citation", url_citation: { url: "https://Ex.com/a", end_index: 3 } },
      { type: "url_citation", url_citation: { url: "https://ex.com/A", content: "later snippet" } },
    ]);
    expect(citations).toHaveLength(1);
    expect(citations[0].snippet).toBe("later snippet");
    expect(insertCitationMarkers("abc def", citations)).toBe("abc[^1] def");
  });
});

describe("credibility", () => {
  it.each([
    ["https://www.nasa.gov/x", "primary"],
    ["https://cs.stanford.edu", "primary"],
    ["https://ec.europa.eu/info", "primary"],
    ["https://docs.python.org/3/", "reference"],
    ["https://github.com/a/b", "reference"],
    ["https://notgithub.com", "unknown"],
    ["https://www.reuters.com/world", "secondary"],
    ["https://www.ft.com/content", "secondary"],
    ["https://blog.example.com", "unknown"],
  ])("%s is %s", (url, expected) => {
    expect(classifySourceCredibility(url)).toBe(expected);
  });
});

describe("web sources", () => {
  it("makes one source per citation, cleaned, with the domain for a blank title", () => {
    const [a, b] = webSourcesFromCitations([cite(1, "https://docs.example.com/x", { title: "   " }), cite(2, "https://b.example/y", { snippet: "  s  " })]);
    expect(a).toMatchObject({ id: webSourceId("https://docs.example.com/x"), title: "docs.example.com", rank: 1, kind: "citation", credibility: "reference", confidence: "high" });
    expect(b).toMatchObject({ title: "T2", snippet: "s", credibility: "unknown", confidence: "medium", provider: "openrouter_web_search" });
  });

  it("merges by URL keeping the earlier snippet, rank, opened state and high confidence, then sorts by rank", () => {
    const base = { retrievedAt: "t", credibility: "unknown" as const };
    const sources: WebSource[] = [
      { ...base, id: "1", url: "https://a.example/", title: "A", domain: "a.example", kind: "opened_page", openedAt: "o", confidence: "high", snippet: "first" },
      { ...base, id: "2", url: "https://b.example/", title: "B", domain: "b.example", kind: "search_result", rank: 1, confidence: "low" },
      { ...base, id: "3", url: "https://A.example/", title: "A2", domain: "a.example", kind: "search_result", rank: 5, confidence: "low", snippet: "second" },
      { ...base, id: "4", url: "https://c.example/", title: "C", domain: "c.example", kind: "search_result", rank: 1, confidence: "low" },
    ];
    const merged = mergeWebSources(sources);
    expect(merged.map((s) => s.title)).toEqual(["B", "C", "A2"]);
    expect(merged[2]).toMatchObject({ snippet: "first", rank: 5, kind: "opened_page", openedAt: "o", confidence: "high" });
  });

  it("links citations to the source of the same URL, else to the URL's own id", () => {
    const sources = webSourcesFromCitations([cite(1, "https://a.example/")]);
    const links = linkCitationsToSources([cite(1, "https://a.example/", { end_index: 4 }), cite(2, "https://b.example/")], sources);
    expect(links).toEqual([
      { id: "cite-1", sourceId: sources[0].id, sequenceNumber: 1, endIndex: 4 },
      { id: "cite-2", sourceId: webSourceId("https://b.example/"), sequenceNumber: 2 },
    ]);
  });

  it("chat search runs by mode", () => {
    expect(chatWebSearchRun("m", "q", "none", 0)).toBeUndefined();
    expect(chatWebSearchRun("m", "q", "fast", 3)).toMatchObject({ id: "search-m", mode: "quick", requestedMaxResults: 5, returnedResults: 3 });
    expect(chatWebSearchRun("m", "q", "deep", 3)).toMatchObject({ mode: "deep", requestedMaxResults: 10 });
  });
});

describe("collectWebResearch", () => {
  it("gathers runs, sources and opened pages from web steps", () => {
    const set = { query: "q1", provider: "weird", searchedAt: "2026-01-02T00:00:00Z", results: [{ title: "R1", url: "https://a.example/1", snippet: "s1", rank: 1 }, { title: "no url" }] };
    const research = collectWebResearch([
      { id: "c1", type: "tool_call", tool: "web.search" },
      { id: "s1", type: "tool_result", tool: "web.search", output: JSON.stringify(set) },
      {
        id: "b1",
        type: "tool_result",
        tool: "web.batch_search",
        details: { webBatchSearch: [{ query: "q2", provider: "brave", results: [{ url: "https://b.example/2", rank: 2 }] }, { nope: true }, { query: "q3", results: [] }] },
      },
      { id: "p1", type: "tool_result", tool: "web.extract_page", timestamp: "2026-01-03T00:00:00Z", details: { extractedPage: { url: "https://A.example/1", title: "Page", text: "x".repeat(300) } } },
      { id: "p2", type: "tool_result", tool: "web.extract_page", output: "not json" },
    ]);
    expect(research.toolsUsed).toEqual(["web.search", "web.batch_search", "web.extract_page"]);
    expect(research.runs.map((r) => [r.id, r.query, r.provider, r.returnedResults])).toEqual([
      ["search-s1", "q1", "custom", 1],
      ["search-b1-2", "q2", "brave", 1],
      ["search-b1-3", "q3", "custom", 0],
    ]);
    expect(research.openedPages).toEqual([{ url: "https://A.example/1", title: "Page", openedAt: "2026-01-03T00:00:00Z", extractor: "http", textChars: 300 }]);
    expect(research.sources).toHaveLength(2);
    const [first, second] = research.sources;
    expect(first).toMatchObject({ url: "https://A.example/1", snippet: "s1", rank: 1, kind: "opened_page", openedAt: "2026-01-03T00:00:00Z", title: "Page", query: "q1" });
    expect(second).toMatchObject({ url: "https://b.example/2", rank: 2, provider: "brave", query: "q2" });
  });
});

describe("model metadata and answer quality", () => {
  it.each([
    ["openai/gpt-4.1-mini", "openai"],
    ["anthropic/claude", "anthropic"],
    ["google/gemini", "google"],
    ["perplexity/sonar", "openrouter"],
    ["local", "unknown"],
  ])("provider of %s is %s", (modelId, provider) => {
    expect(buildModelMetadata({ modelId })).toMatchObject({ provider, displayName: modelId, tier: "unknown", toolsUsed: [] });
  });

  it("keeps given fields", () => {
    expect(buildModelMetadata({ modelId: "x/y", provider: "p", displayName: "Nice", tier: "balanced", inputTokens: 3 })).toMatchObject({ provider: "p", displayName: "Nice", tier: "balanced", inputTokens: 3 });
  });

  it.each([
    {
      name: "only multi-number markers count as none",
      answer: "## Result\nPrices today are up [^1,2].",
      sources: 1,
      mode: "fast",
      reasons: ["No inline source markers are present."],
      citationCount: 0,
    },
    {
      name: "web used without anything",
      answer: "Short.",
      sources: 0,
      mode: "auto",
      reasons: [
        "No web sources are attached.",
        "No inline source markers are present.",
        "The answer looks too thin for a web-backed response.",
        "The answer does not state dates or freshness context.",
      ],
      citationCount: 0,
    },
    { name: "no web, no reasons", answer: "Short.", sources: 0, mode: "none", reasons: [], citationCount: 0 },
    { name: "good answer", answer: "- As of 2026 it holds [^1] and [^2].", sources: 2, mode: undefined, reasons: [], citationCount: 2 },
  ])("$name", ({ answer, sources, mode, reasons, citationCount }) => {
    const quality = assessWebAnswerQuality(answer, Array(sources).fill({}), { webSearchMode: mode });
    expect(quality.reasons).toEqual(reasons);
    expect(quality.citationCount).toBe(citationCount);
    expect(quality.ok).toBe(reasons.length === 0);
    expect(quality.sourceCount).toBe(sources);
  });

  it.each([
    [undefined, undefined],
    [0, undefined],
    [Number.NaN, undefined],
    [12.4, "12 ms"],
    [1530, "1.5 s"],
  ])("latency %s → %s", (ms, text) => {
    expect(formatLatency(ms)).toBe(text);
  });
});

describe("triggers", () => {
  it.each([
    ["2+2 today", false],
    ["mi 12*3 latest", false],
    ["2 + 2 today", true],
    ["do you know this", true],
    ["send an email", true],
    ["what is the weather", true],
    ["Mennyi az árfolyam?", true],
    ["tell me a joke", false],
  ])("needsFreshWebData(%j) is %s", (prompt, expected) => {
    expect(needsFreshWebData(prompt)).toBe(expected);
  });

  it.each([
    ["Please do DEEP RESEARCH on bees", true],
    ["Alaposan nézz utána", true],
    ["research this", false],
  ])("wantsDeepResearch(%j) is %s", (prompt, expected) => {
    expect(wantsDeepResearch(prompt)).toBe(expected);
  });
});

describe("repairMojibake", () => {
  it.each([
    ["mis-decoded á", latin1("Hírek árfolyam"), "Hírek árfolyam"],
    ["replacement character left alone", "Ã\ufffdbc", "Ã\ufffdbc"],
    ["clean text unchanged", "Plain title", "Plain title"],
  ])("%s", (_name, input, expected) => {
    expect(repairMojibake(input)).toBe(expected);
  });
});

describe("stored records", () => {
  it("parseStoredCitations keeps objects with a url and a numeric sequence", () => {
    expect(parseStoredCitations(JSON.stringify([{ url: "u", sequence_number: 1 }, { url: "v" }, 3, null]))).toEqual([{ url: "u", sequence_number: 1 }]);
    expect(parseStoredCitations("{bad")).toEqual([]);
    expect(parseStoredCitations(null)).toEqual([]);
  });

  it("parseJsonArray and parseJsonObject", () => {
    const isText = (v: unknown): v is string => typeof v === "string";
    expect(parseJsonArray('["a", 1]', isText)).toEqual(["a"]);
    expect(parseJsonArray('{"a":1}')).toEqual([]);
    expect(parseJsonObject('{"modelId":"m"}', (v): v is { modelId: string } => typeof (v as { modelId?: unknown }).modelId === "string")).toEqual({ modelId: "m" });
    expect(parseJsonObject('{"x":1}', (v): v is { modelId: string } => typeof (v as { modelId?: unknown }).modelId === "string")).toBeUndefined();
    expect(parseJsonObject("nope")).toBeUndefined();
  });
});

describe("recent search sources", () => {
  afterEach(() => localStorage.clear());

  it("keeps the newest 30, one per URL, a re-cited source moving to the head", () => {
    for (let i = 1; i <= 31; i++) saveRecentSearchSources("u1", [cite(1, `https://s${i}.example/`)]);
    let list = loadRecentSearchSources("u1");
    expect(list).toHaveLength(30);
    expect(list[0].url).toBe("https://s31.example/");
    expect(list.some((c) => c.url === "https://s1.example/")).toBe(false);
    saveRecentSearchSources("u1", [cite(1, "https://s10.example/")]);
    list = loadRecentSearchSources("u1");
    expect(list[0].url).toBe("https://s10.example/");
    expect(list.filter((c) => c.url === "https://s10.example/")).toHaveLength(1);
    expect(loadRecentSearchSources("u2")).toEqual([]);
  });

  it("saves nothing without a user or citations; an unreadable value reads as empty", () => {
    saveRecentSearchSources(undefined, [cite(1, "https://a.example/")]);
    saveRecentSearchSources("u1", []);
    expect(localStorage.length).toBe(0);
    localStorage.setItem("varnok_recent_search_sources:u1", "{oops");
    expect(loadRecentSearchSources("u1")).toEqual([]);
  });
});
