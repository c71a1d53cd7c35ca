// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setBackendSettings, setSessionProvider } from "./backend-settings";
import { DEEP_RESEARCH_MODEL, MODEL_PRICES } from "./models";
import {
  completeOnce,
  estimateTokens,
  readEventStream,
  setStreamIdleTimeoutMs,
  streamAgentCompletion,
  streamChatCompletion,
  DEFAULT_STREAM_IDLE_TIMEOUT_MS,
  type ChatMessage,
  type ChatStreamReport,
  type ModelUsage,
  type ReasoningOptions,
  type WebSearchOptions,
} from "./transport";
import { delta, startSignedInBackend, type SignedInBackend } from "./testing/local-backend";
import { startFaultProxy, startStallingProxy, type FaultRule } from "./testing/node-helpers.mjs";

let local: SignedInBackend;

beforeAll(async () => {
  local = await startSignedInBackend();
});
afterAll(async () => {
  await local?.stop();
});
beforeEach(() => {
  local.signIn();
  setStreamIdleTimeoutMs(DEFAULT_STREAM_IDLE_TIMEOUT_MS);
});

const messages: ChatMessage[] = [
  { role: "system", content: "Be brief." },
  { role: "user", content: "Hello there" },
];

interface StreamRun {
  deltas: string[];
  reasoning: string[];
  done?: ChatStreamReport;
  error?: string;
  calls: number;
}

async function chat(model: string, search?: WebSearchOptions, reasoning?: ReasoningOptions, signal?: AbortSignal, onDelta?: (t: string) => void): Promise<StreamRun> {
  const run: StreamRun = { deltas: [], reasoning: [], calls: 0 };
  await streamChatCompletion(
    messages,
    model,
    (t) => {
      run.deltas.push(t);
      onDelta?.(t);
    },
    (r) => {
      run.done = r;
      run.calls++;
    },
    (e) => {
      run.error = e;
      run.calls++;
    },
    signal,
    search,
    { ...reasoning, onReasoning: (t) => run.reasoning.push(t) },
  );
  return run;
}

const lastRequest = () => {
  const all = local.backend.model.requests();
  return all[all.length - 1];
};

describe("request bodies", () => {
  it("a fast web-search chat answer sends the keys in order with the search tool and metadata last", async () => {
    local.backend.model.enqueue({ sse: [delta("ok")] });
    await chat("anthropic/claude-sonnet-5", { mode: "fast", contextSize: "medium", maxResults: 5, maxTotalResults: 10, messageId: "m-1" }, { reasoning: { effort: "low" } });
    const body = lastRequest().body as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(["model", "messages", "stream", "stream_options", "usage", "reasoning", "tools", "metadata"]);
    expect(body).toEqual({
      model: "anthropic/claude-sonnet-5",
      messages,
      stream: true,
      stream_options: { include_usage: true },
      usage: { include: true },
      reasoning: { effort: "low" },
      tools: [{ type: "openrouter:web_search", parameters: { engine: "auto", search_context_size: "medium", max_results: 5, max_total_results: 10 } }],
      metadata: { messageId: "m-1" },
    });
  });

  it("sends the session token, the anonymous key and JSON to the proxy", async () => {
    local.backend.model.enqueue({ sse: [delta("ok")] });
    await chat("anthropic/claude-sonnet-5");
    // The proxy forwards only the body; the headers reached it or it would have refused with 401.
    const body = lastRequest().body as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(["model", "messages", "stream", "stream_options", "usage", "metadata"]);
    expect(body.metadata).toEqual({});
  });

  it("deep mode switches to the deep-research model with no tool; an effort is dropped for a model without reasoning", async () => {
    local.backend.model.enqueue({ sse: [delta("ok")] });
    await chat("openai/gpt-4.1-mini", { mode: "deep", messageId: "m-2" }, { reasoning: { effort: "high" } });
    const deep = lastRequest().body as Record<string, unknown>;
    expect(deep.model).toBe(DEEP_RESEARCH_MODEL);
    expect(deep.reasoning).toEqual({ effort: "high" });
    expect(deep.tools).toBeUndefined();

    local.backend.model.enqueue({ sse: [delta("ok")] });
    await chat("openai/gpt-4.1-mini", undefined, { reasoning: { effort: "high" } });
    expect((lastRequest().body as Record<string, unknown>).reasoning).toBeUndefined();
  });

  it("an agent turn runs at temperature 0 without tools or metadata", async () => {
    local.backend.model.enqueue({ sse: [delta("{}")] });
    let usage: ModelUsage | undefined;
    await streamAgentCompletion(messages, "google/gemini-3.1-pro-preview-customtools", () => {}, (u) => (usage = u), () => {}, undefined, { reasoning: { effort: "medium" } });
    const body = lastRequest().body as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(["model", "messages", "stream", "stream_options", "usage", "temperature", "reasoning"]);
    expect(body.temperature).toBe(0);
    expect(usage?.model).toBe("google/gemini-3.1-pro-preview-customtools");
  });

  it("a single request is not streamed", async () => {
    local.backend.model.enqueue({ json: { choices: [{ message: { content: " fine " } }], usage: { prompt_tokens: 7, completion_tokens: 3, cost: 0.002 } } });
    const res = await completeOnce(messages, "openai/gpt-4.1-mini");
    expect(lastRequest().body).toEqual({ model: "openai/gpt-4.1-mini", messages, stream: false, usage: { include: true }, temperature: 0 });
    expect(Object.keys(lastRequest().body as object)).toEqual(["model", "messages", "stream", "usage", "temperature"]);
    expect(res).toEqual({ content: " fine ", usage: { inputTokens: 7, outputTokens: 3, costUsd: 0.002, model: "openai/gpt-4.1-mini" } });
  });
});

describe("streams", () => {
  it("skips data lines without the blank, stops at [DONE] and joins reasoning text and summary", async () => {
    local.backend.model.enqueue({
      sse: [
        delta("A"),
        // A line "data:{...}" (no blank) rides after this chunk's own line.
        `${JSON.stringify(delta("B"))}\n\ndata:${JSON.stringify(delta("X"))}`,
        "not json",
        { choices: [{ delta: { reasoning: "", reasoning_details: [{ type: "reasoning.text", text: "think " }, { type: "reasoning.encrypted", data: "zz" }, { type: "reasoning.summary", summary: "sum" }] } }] },
        `[DONE]\n\ndata: ${JSON.stringify(delta("after"))}`,
      ],
    });
    const run = await chat("anthropic/claude-sonnet-5");
    expect(run.error).toBeUndefined();
    expect(run.deltas).toEqual(["A", "B"]);
    expect(run.reasoning).toEqual(["think sum"]);
    expect(run.calls).toBe(1);
  });

  it("answers a failed status with the status error", async () => {
    local.backend.model.enqueue({ status: 500, body: "boom" });
    const run = await chat("anthropic/claude-sonnet-5");
    expect(run.error).toBe("OpenRouter error 500: boom");
    expect(run.done).toBeUndefined();
    local.backend.model.enqueue({ status: 500, body: "boom" });
    await expect(completeOnce(messages, "anthropic/claude-sonnet-5")).rejects.toThrow("OpenRouter error 500: boom");
  });

  it("cancel after some deltas calls neither callback", async () => {
    const handle = local.backend.model.enqueue({ sse: [delta("one"), delta("two"), delta("three"), delta("four")], hold: true });
    const controller = new AbortController();
    const run = await chat("anthropic/claude-sonnet-5", undefined, undefined, controller.signal, (t) => {
      if (t === "two") {
        controller.abort();
        handle.release();
      }
    });
    expect(run.deltas).toEqual(["one", "two"]);
    expect(run.calls).toBe(0);
  });

  it("ends a stalled stream with the idle time-out error", async () => {
    // A proxy of our own that sends one chunk and then nothing: no sign-in round trip adds latency.
    const proxy = await startStallingProxy(`data: ${JSON.stringify(delta("partial"))}\n\n`);
    try {
      setBackendSettings({ url: proxy.url, anonKey: "anon" });
      // The limit also covers the wait for the first chunk, which a loaded machine can stretch past a second.
      setStreamIdleTimeoutMs(3000);
      const run = await chat("anthropic/claude-sonnet-5");
      expect(run.deltas).toEqual(["partial"]);
      expect(run.error).toBe("model_stream_timeout: no data from the model proxy for 3 s");
      expect(run.calls).toBe(1);
    } finally {
      await proxy.stop();
    }
  });

  it("a session read that hangs (a token refresh against a hung back end) ends at its limit, or at once on a stop", async () => {
    const before = local.backend.model.requests().length;
    setSessionProvider(() => new Promise(() => undefined));
    const stop = new AbortController();
    const stopped = chat("anthropic/claude-sonnet-5", undefined, undefined, stop.signal);
    stop.abort();
    expect(await stopped).toMatchObject({ calls: 0 });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const once = completeOnce(messages, "x").then(
        () => "answered",
        (error: Error) => error.message,
      );
      await vi.advanceTimersByTimeAsync(15_000);
      expect(await once).toBe("backend_timeout: the session did not answer within 15 s");
    } finally {
      vi.useRealTimers();
    }
    expect(local.backend.model.requests().length).toBe(before);
  });

  it("not signed in: the sign-in message and no request sent", async () => {
    const before = local.backend.model.requests().length;
    for (const provider of [null, async () => null, async () => ({ accessToken: "" }), async () => Promise.reject(new Error("no store"))]) {
      setSessionProvider(provider);
      const run = await chat("anthropic/claude-sonnet-5");
      expect(run.error).toBe("Jelentkezz be a Varnok használatához.");
      await expect(completeOnce(messages, "x")).rejects.toThrow("Jelentkezz be a Varnok használatához.");
    }
    expect(local.backend.model.requests().length).toBe(before);
  });
});

describe("streams that fail after they began, or never began", () => {
  const errorEvent = { error: { message: "Provider returned error", code: 502 } };
  const cases: {
    name: string;
    faults?: FaultRule[];
    sse?: Array<Record<string, unknown> | string>;
    idleMs?: number;
    deltas: string[];
    error: string | RegExp;
    reachesModel: boolean;
  }[] = [
    {
      name: "the connection breaks after two events: what arrived came, then a cut-stream failure",
      faults: [{ path: "/functions/v1/openrouter-proxy", fault: "cut", afterEvents: 2, holdCut: true }],
      sse: [delta("Hel"), delta("lo"), delta(" world"), { choices: [], usage: { prompt_tokens: 5, completion_tokens: 3 } }],
      deltas: ["Hel", "lo"],
      error: /^model_stream_cut: \S/,
      reachesModel: true,
    },
    {
      name: "an error object after the first chunk is the failure, not the end of an answer",
      sse: [delta("Hel"), errorEvent, { choices: [], usage: { prompt_tokens: 5, completion_tokens: 3 } }],
      deltas: ["Hel"],
      error: `OpenRouter error 502: ${JSON.stringify(errorEvent)}`,
      reachesModel: true,
    },
    {
      name: "an error event put into the stream on its way",
      faults: [{ path: "/functions/v1/openrouter-proxy", fault: "error-event", afterEvents: 1, error: { message: "overloaded", code: "503" } }],
      sse: [delta("A"), delta("B")],
      deltas: ["A"],
      error: `OpenRouter error 503: ${JSON.stringify({ error: { message: "overloaded", code: "503" } })}`,
      reachesModel: true,
    },
    {
      name: "an error object without a status code",
      sse: [{ error: { message: "bad things" } }],
      deltas: [],
      error: `model_stream_error: ${JSON.stringify({ error: { message: "bad things" } })}`,
      reachesModel: true,
    },
    {
      name: "the back end drops the connection: it cannot be reached",
      faults: [{ path: "/", fault: "refuse" }],
      deltas: [],
      error: /^backend_unreachable: \S/,
      reachesModel: false,
    },
    {
      name: "the back end accepts and never answers: its own time-out, not the model's",
      faults: [{ path: "/", fault: "hang" }],
      idleMs: 2000,
      deltas: [],
      error: "backend_timeout: the model proxy did not answer within 2 s",
      reachesModel: false,
    },
  ];
  it.each(cases)("$name", async (c) => {
    const proxy = await startFaultProxy(local.backend.url);
    try {
      proxy.set(...(c.faults ?? []));
      setBackendSettings({ url: proxy.url, anonKey: local.backend.anonKey });
      if (c.idleMs) setStreamIdleTimeoutMs(c.idleMs);
      const before = local.backend.model.requests().length;
      if (c.sse) local.backend.model.enqueue({ sse: c.sse });
      // A held cut breaks once the last piece before it has been handed on, as a socket failing mid-answer.
      const run = await chat("anthropic/claude-sonnet-5", undefined, undefined, undefined, (t) => {
        if (t === c.deltas.at(-1)) proxy.cut();
      });
      expect(run.deltas).toEqual(c.deltas);
      expect(run.done).toBeUndefined();
      expect(run.calls).toBe(1);
      if (typeof c.error === "string") expect(run.error).toBe(c.error);
      else expect(run.error).toMatch(c.error);
      expect(local.backend.model.requests().length - before).toBe(c.reachesModel ? 1 : 0);
    } finally {
      local.backend.model.clear();
      await proxy.stop();
    }
  });

  it("an agent turn cut in the middle of its JSON is a failed call, not an action", async () => {
    const proxy = await startFaultProxy(local.backend.url);
    try {
      proxy.set({ path: "/functions/v1/openrouter-proxy", fault: "cut", afterEvents: 1, holdCut: true });
      setBackendSettings({ url: proxy.url, anonKey: local.backend.anonKey });
      local.backend.model.enqueue({ sse: [delta('{"action":"file.delete","args":{"path":"/tmp/'), delta('x"}}')] });
      let text = "";
      let usage: ModelUsage | undefined;
      let error: string | undefined;
      const onDelta = (d: string) => {
        text += d;
        proxy.cut();
      };
      await streamAgentCompletion(messages, "openai/gpt-4.1-mini", onDelta, (u) => (usage = u), (e) => (error = e));
      expect(text).toBe('{"action":"file.delete","args":{"path":"/tmp/');
      expect(usage).toBeUndefined();
      expect(error).toMatch(/^model_stream_cut: /);
    } finally {
      await proxy.stop();
    }
  });
});

describe("costs and token estimates", () => {
  const price = MODEL_PRICES[DEEP_RESEARCH_MODEL];
  const estimatedInput = Math.ceil("Be brief.".length / 4) + Math.ceil("Hello there".length / 4);
  const citation = { type: "url_citation", url_citation: { url: "https://www.example.org/a", title: "A", content: "snip" } };
  const cases: { name: string; search?: WebSearchOptions; model: string; sse: unknown[]; expect: Partial<ChatStreamReport> }[] = [
    {
      name: "deep mode without query count or router cost",
      search: { mode: "deep" },
      model: "openai/gpt-4.1-mini",
      sse: [delta("Hello")],
      expect: { inputTokens: estimatedInput, outputTokens: 2, searchCostUsd: 0.15, costUsd: (estimatedInput * price.input + 2 * price.output) / 1e6 + 0.15, model: DEEP_RESEARCH_MODEL, searchMode: "deep" },
    },
    {
      name: "router cost wins, search cost still reported",
      search: { mode: "deep" },
      model: "x",
      sse: [delta("Hi"), { choices: [], usage: { prompt_tokens: 100, completion_tokens: 20, cost: 0.0123, num_search_queries: 4 } }],
      expect: { inputTokens: 100, outputTokens: 20, costUsd: 0.0123, searchCostUsd: 0.02 },
    },
    {
      name: "fast mode with no citation",
      search: { mode: "fast" },
      model: "unlisted/model",
      sse: [delta("Hi")],
      expect: { searchCostUsd: 0, costUsd: 0, citations: [] },
    },
    {
      name: "fast mode with citations from annotations",
      search: { mode: "fast", messageId: "m-9" },
      model: "unlisted/model",
      sse: [delta("Hi"), { choices: [{ delta: { annotations: [citation, citation] } }] }],
      expect: { searchCostUsd: 0.005, costUsd: 0.005 },
    },
  ];
  it.each(cases)("$name", async (c) => {
    local.backend.model.enqueue({ sse: c.sse as Record<string, unknown>[] });
    const run = await chat(c.model, c.search);
    expect(run.error).toBeUndefined();
    expect(run.done).toMatchObject(c.expect);
    const cost = run.done?.costUsd ?? NaN;
    if (c.expect.costUsd !== undefined) expect(cost).toBeCloseTo(c.expect.costUsd, 12);
  });

  it("falls back to the cited URLs when no annotation came", async () => {
    local.backend.model.enqueue({ sse: [delta("Hi"), { citations: ["https://a.example/x", "", "https://A.example/x", "https://b.example/"] }, { citations: ["https://b.example/"] }] });
    const run = await chat("x", { mode: "fast", messageId: "m-3" });
    expect(run.done?.citations.map((c) => [c.sequence_number, c.url, c.title, c.message_id])).toEqual([
      [1, "https://a.example/x", "a.example", "m-3"],
      [2, "https://b.example/", "b.example", "m-3"],
    ]);
  });

  it("single request: empty content fails; missing usage is estimated", async () => {
    local.backend.model.enqueue({ json: { choices: [{ message: { content: "  \n " } }] } });
    await expect(completeOnce(messages, "x")).rejects.toThrow("OpenRouter returned empty content");
    local.backend.model.enqueue({ json: { choices: [{ message: { content: "abcdefghi" } }] } });
    const res = await completeOnce(messages, "google/gemini-3.1-flash-lite");
    expect(res.usage.inputTokens).toBe(estimatedInput);
    expect(res.usage.outputTokens).toBe(3);
    expect(res.usage.costUsd).toBeCloseTo((estimatedInput * 0.25 + 3 * 1.5) / 1e6, 15);
  });

  it.each([
    { content: "", tokens: 0 },
    { content: "abcde", tokens: 2 },
    { content: [{ type: "text", text: "0123456789" }, { type: "image_url", image_url: { url: "data:" } }], tokens: 128 },
  ])("estimateTokens($content) = $tokens", ({ content, tokens }) => {
    expect(estimateTokens(content as ChatMessage["content"])).toBe(tokens);
  });
});

describe("event stream reader", () => {
  const streamOf = (...blocks: (string | Uint8Array)[]) =>
    new ReadableStream<Uint8Array>({
      start(c) {
        for (const b of blocks) c.enqueue(typeof b === "string" ? new TextEncoder().encode(b) : b);
        c.close();
      },
    });

  it("drops an unfinished last line and completes a character split between blocks", async () => {
    const bytes = new TextEncoder().encode(`data: ${JSON.stringify(delta("ő"))}\n`);
    const split = bytes.indexOf(0xc5) + 1;
    const seen: unknown[] = [];
    const end = await readEventStream(streamOf(bytes.slice(0, split), bytes.slice(split), `data: ${JSON.stringify(delta("lost"))}`), (j) => void seen.push(j));
    expect(end).toEqual({ kind: "done" });
    expect(seen).toEqual([delta("ő")]);
  });
});
