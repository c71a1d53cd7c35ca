import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createProxyHandler } from "../../../../cloud/functions/openrouter-proxy/handler.ts";
import { startLocalBackend, type LocalBackend } from "../../cloud/index.ts";
import { signedIn } from "./helpers.ts";

let backend: LocalBackend;
let token: string;

beforeAll(async () => {
  backend = await startLocalBackend({ users: [{ email: "chat@example.test", password: "chat-pass-1" }] });
  token = (await signedIn(backend, "chat@example.test", "chat-pass-1")).token;
});
afterAll(async () => {
  await backend?.stop();
});

const request = {
  model: "core-model",
  messages: [{ role: "user", content: "Hi" }],
  stream: true,
  stream_options: { include_usage: true },
  usage: { include: true },
  metadata: {},
};

function callProxy(body: unknown, bearer: string | null = token): Promise<Response> {
  const headers: Record<string, string> = { apikey: backend.anonKey, "Content-Type": "application/json" };
  if (bearer !== null) headers.Authorization = `Bearer ${bearer}`;
  return fetch(`${backend.url}/functions/v1/openrouter-proxy`, { method: "POST", headers, body: JSON.stringify(body) });
}

const delta = (content: string) => ({ choices: [{ index: 0, delta: { content } }] });

describe("model proxy", () => {
  it("streams the answer through chunk by chunk", async () => {
    const last = {
      choices: [{ index: 0, delta: { content: "!", annotations: [{ type: "url_citation", url_citation: { url: "https://example.com/a", title: "A" } }] } }],
      usage: { prompt_tokens: 12, completion_tokens: 3, cost: 0.0012 },
    };
    const handle = backend.model.enqueue({ sse: [delta("Hel"), delta("lo"), last], hold: true });
    const res = await callProxy(request);
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toContain("text/event-stream");

    const reader = res.body!.getReader();
    const decoder = new TextDecoder();
    let text = "";
    // the last chunk is held back by the model, so these deltas can only have come while the stream is open
    while (!(text.includes('"Hel"') && text.includes('"lo"'))) {
      const { value, done } = await reader.read();
      expect(done).toBe(false);
      text += decoder.decode(value, { stream: true });
    }
    expect(text).not.toContain("[DONE]");
    handle.release();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
    }
    const lines = text.split("\n").filter((l) => l.startsWith("data: "));
    expect(lines).toEqual([`data: ${JSON.stringify(delta("Hel"))}`, `data: ${JSON.stringify(delta("lo"))}`, `data: ${JSON.stringify(last)}`, "data: [DONE]"]);

    const received = backend.model.requests().at(-1)!;
    expect(received.body).toEqual(request);
    // the caller's session token never reaches the model service
    expect(JSON.stringify(received.headers)).not.toContain(token);
  });

  it("relays a single request's JSON body and status", async () => {
    const answer = { id: "gen-1", choices: [{ index: 0, message: { role: "assistant", content: "{\"mode\":\"chat\"}" } }], usage: { prompt_tokens: 5, completion_tokens: 4, cost: 0.0001 } };
    backend.model.enqueue({ json: answer });
    const res = await callProxy({ ...request, stream: false, stream_options: undefined, temperature: 0 });
    expect(res.status).toBe(200);
    expect(await res.json()).toEqual(answer);
  });

  it("passes an upstream error through with its status and body", async () => {
    const body = JSON.stringify({ error: { message: "Provider returned error", code: 500 } });
    backend.model.enqueue({ status: 500, body });
    const res = await callProxy(request);
    expect(res.status).toBe(500);
    expect(await res.text()).toBe(body);
  });

  it("answers a request holding a standing answer's text from it and leaves the queue to the others", async () => {
    backend.model.answerAlways("remember this turn?", { status: 503 });
    backend.model.enqueue({ json: { choices: [{ index: 0, message: { role: "assistant", content: "queued" } }] } });
    const background = await callProxy({ ...request, messages: [{ role: "user", content: "Anything to remember this turn?" }] });
    expect(background.status).toBe(503);
    const scripted = await callProxy({ ...request, stream: false, stream_options: undefined });
    expect(((await scripted.json()) as { choices: { message: { content: string } }[] }).choices[0].message.content).toBe("queued");
    expect((await callProxy({ ...request, messages: [{ role: "user", content: "remember this turn? again" }] })).status).toBe(503);
  });

  const refusals: Array<{ name: string; bearer: () => string | null; status: number }> = [
    { name: "no token", bearer: () => null, status: 401 },
    { name: "the anonymous key instead of a session", bearer: () => backend.anonKey, status: 401 },
    { name: "a token with a bad signature", bearer: () => `${token.slice(0, -4)}AAAA`, status: 401 },
    { name: "garbage", bearer: () => "not-a-token", status: 401 },
  ];
  for (const r of refusals) {
    it(`refuses a request with ${r.name}`, async () => {
      const before = backend.model.requests().length;
      const res = await callProxy(request, r.bearer());
      expect(res.status).toBe(r.status);
      expect((await res.json()).error).toBe("not_authenticated");
      expect(backend.model.requests().length).toBe(before);
    });
  }

  it("refuses a body that is not a chat-completion request", async () => {
    const res = await callProxy({ prompt: "hi" });
    expect(res.status).toBe(400);
  });
});

describe("model proxy without a model service key or address", () => {
  // The session check and the model call both go through this fetch: the session is always accepted.
  function handlerWith(upstreamUrl: string, upstreamKey: string) {
    const sent: Array<{ url: string; headers: Headers }> = [];
    const fakeFetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      if (url.endsWith("/auth/v1/user")) return Response.json({ id: "user-1" });
      sent.push({ url, headers: new Headers(init?.headers) });
      return Response.json({ choices: [] });
    }) as typeof fetch;
    const handle = createProxyHandler({ upstreamUrl, upstreamKey, keyOptional: true, authUrl: "http://auth.invalid/auth/v1", fetch: fakeFetch });
    const call = () => handle(new Request("http://proxy.invalid/", { method: "POST", headers: { Authorization: "Bearer session" }, body: JSON.stringify(request) }));
    return { call, sent };
  }

  it("says no model is connected when it has no address, and calls nothing", async () => {
    const { call, sent } = handlerWith("", "");
    const res = await call();
    expect(res.status).toBe(503);
    expect((await res.json()).error).toBe("model_not_connected");
    expect(sent).toEqual([]);
  });

  it("calls a keyless local model server without an Authorization header", async () => {
    const { call, sent } = handlerWith("http://127.0.0.1:9/v1/chat/completions", "");
    expect((await call()).status).toBe(200);
    expect(sent.map((s) => [s.url, s.headers.has("authorization")])).toEqual([["http://127.0.0.1:9/v1/chat/completions", false]]);
  });
});

describe("model proxy whose model address nothing answers at", () => {
  // A port that was just free on 127.0.0.1: nothing listens there, so a connection is refused.
  async function closedPort(): Promise<number> {
    const { createServer } = await import("node:net");
    const server = createServer();
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as { port: number };
    await new Promise<void>((resolve) => server.close(() => resolve()));
    return port;
  }

  it("answers 502 upstream_unreachable naming the address (without its query) and why", async () => {
    const port = await closedPort();
    // The session check is faked; the model call is a real connection attempt.
    const doFetch = (async (input: RequestInfo | URL, init?: RequestInit) =>
      String(input).endsWith("/auth/v1/user") ? Response.json({ id: "user-1" }) : fetch(input, init)) as typeof fetch;
    const handle = createProxyHandler({ upstreamUrl: `http://127.0.0.1:${port}/v1/chat/completions?token=q-secret`, upstreamKey: "", keyOptional: true, authUrl: "http://auth.invalid/auth/v1", fetch: doFetch });
    const res = await handle(new Request("http://proxy.invalid/", { method: "POST", headers: { Authorization: "Bearer session" }, body: JSON.stringify(request) }));
    expect(res.status).toBe(502);
    const body = await res.json();
    expect(body).toMatchObject({ error: "upstream_unreachable", address: `http://127.0.0.1:${port}/v1/chat/completions`, reason: "connection refused" });
    expect(body.message).toBe(`The model address http://127.0.0.1:${port}/v1/chat/completions could not be reached: connection refused.`);
    expect(JSON.stringify(body)).not.toContain("q-secret");
  });
});

describe("model proxy whose auth service cannot check the session", () => {
  // The proxy's auth check and the model service, played by one fetch: the auth answer is scripted per case.
  const cases: Array<{ name: string; auth: () => Promise<Response>; status: number; error: string }> = [
    { name: "the auth service's database is down (500)", auth: async () => new Response('{"code":"internal_error"}', { status: 500 }), status: 503, error: "auth_unavailable" },
    { name: "the auth service is overloaded (503)", auth: async () => new Response("", { status: 503 }), status: 503, error: "auth_unavailable" },
    { name: "the auth service cannot be reached", auth: async () => Promise.reject(new TypeError("fetch failed")), status: 503, error: "auth_unavailable" },
    { name: "the auth service refuses the token (403)", auth: async () => new Response('{"code":"bad_jwt"}', { status: 403 }), status: 401, error: "not_authenticated" },
    { name: "the auth service refuses the token (401)", auth: async () => new Response("{}", { status: 401 }), status: 401, error: "not_authenticated" },
  ];
  it.each(cases)("$name: $status $error, nothing sent to the model", async (c) => {
    let modelCalls = 0;
    const handler = createProxyHandler({
      upstreamUrl: "http://model.invalid/v1/chat/completions",
      upstreamKey: "k",
      authUrl: "http://auth.invalid/auth/v1",
      fetch: (async (input: RequestInfo | URL) => {
        if (String(input).startsWith("http://auth.invalid/")) return c.auth();
        modelCalls++;
        return new Response("{}", { status: 200 });
      }) as typeof fetch,
    });
    const res = await handler(new Request("http://proxy.invalid/", { method: "POST", headers: { Authorization: "Bearer t" }, body: JSON.stringify(request) }));
    expect(res.status).toBe(c.status);
    expect(((await res.json()) as { error: string }).error).toBe(c.error);
    expect(modelCalls).toBe(0);
  });
});
