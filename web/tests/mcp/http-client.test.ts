import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { mcpContentText, parseEventStream } from "../../src/mcp/http-client";
import { startMcpStandin, type McpStandin } from "../../../tools/standins/mcp";
import { freshMcp, USER, type McpRun } from "./setup";

interface Received {
  body: { id?: number; method: string; params?: Record<string, unknown> };
  headers: IncomingMessage["headers"];
}

type Reply = (req: Received, res: ServerResponse) => void;

/** A server that answers each POST with the test's scripted reply. */
async function scripted(reply: Reply): Promise<{ url: string; received: Received[]; close(): Promise<void> }> {
  const received: Received[] = [];
  const server: Server = createServer((req, res) => {
    let text = "";
    req.on("data", (c) => (text += c));
    req.on("end", () => {
      const got = { body: JSON.parse(text), headers: req.headers };
      received.push(got);
      if (got.body.id === undefined) {
        res.writeHead(202).end();
        return;
      }
      reply(got, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/mcp`,
    received,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

const INIT = { protocolVersion: "2025-06-18", capabilities: {}, serverInfo: { name: "s", version: "1" } };

function json(res: ServerResponse, id: number | undefined, result: unknown, headers: Record<string, string> = {}): void {
  res.writeHead(200, { "Content-Type": "application/json", ...headers }).end(JSON.stringify({ jsonrpc: "2.0", id, result }));
}

let run: McpRun;
let closers: (() => Promise<void>)[] = [];
beforeEach(async () => {
  run = await freshMcp();
  closers = [];
});
afterEach(async () => {
  for (const close of closers) await close();
});

async function serverAt(url: string, extra: Record<string, unknown> = {}) {
  return run.mcp.createMcpServer({ userId: USER, name: "S", transport: "streamable_http", url, ...extra });
}

describe("event streams and content", () => {
  it("takes the answer for id 7 after a progress event", () => {
    const body =
      'event: message\ndata: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1,"progressToken":"t"}}\n\n' +
      'event: message\ndata: {"jsonrpc":"2.0","id":7,"result":{"ok":true}}\n\n';
    expect(parseEventStream(body, 7)).toEqual({ jsonrpc: "2.0", id: 7, result: { ok: true } });
  });

  it("joins two data: lines with a line break and skips events that do not parse", () => {
    const body = 'data: not json\n\ndata: {"jsonrpc":"2.0","id":3,\ndata:  "result":{"v":"x"}}\n\n';
    expect(parseEventStream(body, 3)).toEqual({ jsonrpc: "2.0", id: 3, result: { v: "x" } });
    expect(parseEventStream("data: {}\n\n", 3)).toBeUndefined();
  });

  it("writes text, resource references and other content one per line", () => {
    const image = { type: "image", data: "AAAA", mimeType: "image/png" };
    expect(mcpContentText([{ type: "text", text: "a" }, { type: "resource_link", uri: "file:///x" }, image])).toBe(`a\n[resource file:///x]\n${JSON.stringify(image)}`);
    expect(mcpContentText("nope")).toBe("");
  });
});

describe("the streamable HTTP client against a scripted server", () => {
  it("reads an SSE reply with a progress event before the answer, and carries the session id", async () => {
    const s = await scripted((req, res) => {
      if (req.body.method === "initialize") return json(res, req.body.id, INIT, { "Mcp-Session-Id": "sess-1" });
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(`data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1,"total":2,"progressToken":"p"}}\n\n`);
      res.end(`data: ${JSON.stringify({ jsonrpc: "2.0", id: req.body.id, result: { content: [{ type: "text", text: "done" }] } })}\n\n`);
    });
    closers.push(s.close);
    const server = await serverAt(s.url);
    const client = await run.mcp.getMcpClient().httpClient();
    expect(await client.callTool(server.id, "work", { n: 1 })).toEqual({ success: true, output: "done", details: { serverId: server.id, toolName: "work" } });
    expect(s.received.map((r) => r.body.method)).toEqual(["initialize", "notifications/initialized", "tools/call"]);
    const init = s.received[0].body;
    expect(init.params).toEqual({ protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "Varnok", version: "1.0.0" } });
    expect(s.received[0].headers.accept).toBe("application/json, text/event-stream");
    expect(s.received[0].headers["mcp-session-id"]).toBeUndefined();
    expect(s.received[1].headers["mcp-session-id"]).toBe("sess-1");
    expect(s.received[2].headers["mcp-session-id"]).toBe("sess-1");
    expect(s.received[2].body.params).toMatchObject({ name: "work", arguments: { n: 1 } });
  });

  it("a 401 reply fails with mcp_http_401 and the start of the body", async () => {
    const s = await scripted((_req, res) => res.writeHead(401, { "WWW-Authenticate": "Bearer" }).end("unauthorized: token missing" + "x".repeat(300)));
    closers.push(s.close);
    const server = await serverAt(s.url);
    const client = await run.mcp.getMcpClient().httpClient();
    await expect(client.connect(server)).rejects.toThrow(/^mcp_http_401: unauthorized: token missingx+$/);
    const health = await client.healthCheck(server.id);
    expect(health.ok).toBe(false);
    expect(health.message.length).toBe("mcp_http_401: ".length + 200);
  });

  it("an error result with no content fails with mcp_tool_error; with content the text is the error", async () => {
    let content: unknown[] = [];
    const s = await scripted((req, res) => json(res, req.body.id, req.body.method === "initialize" ? INIT : { content, isError: true }));
    closers.push(s.close);
    const server = await serverAt(s.url);
    expect(await run.mcp.getMcpClient().callTool(server.id, "t", {})).toEqual({ success: false, output: "", error: "mcp_tool_error" });
    content = [{ type: "text", text: "bad input" }];
    expect(await run.mcp.getMcpClient().callTool(server.id, "t", {})).toEqual({ success: false, output: "bad input", error: "bad input" });
  });

  it("a JSON-RPC error and an empty initialize result are failures of their own", async () => {
    let init: unknown = INIT;
    const s = await scripted((req, res) => {
      if (req.body.method === "initialize") return json(res, req.body.id, init);
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ jsonrpc: "2.0", id: req.body.id, error: { code: -32601, message: "Method not found" } }));
    });
    closers.push(s.close);
    const server = await serverAt(s.url);
    const client = await run.mcp.getMcpClient().httpClient();
    await expect(client.listTools(server.id)).rejects.toThrow("mcp_rpc_error -32601: Method not found");
    expect(await client.listResources(server.id)).toEqual([]);
    expect((await client.readResource(server.id, "x://y")).error).toBe("mcp_rpc_error -32601: Method not found");
    init = {};
    await expect(client.connect(server)).rejects.toThrow("mcp_initialize_failed");
  });

  it("sends the server's secret headers, and a disabled server is refused", async () => {
    const s = await scripted((req, res) => json(res, req.body.id, req.body.method === "initialize" ? INIT : { tools: [{ name: "a" }, { title: "no name" }] }));
    closers.push(s.close);
    const server = await serverAt(s.url, { headers: { Authorization: "Bearer hdr-secret" } });
    expect(await run.mcp.getMcpClient().listTools(server.id)).toEqual([{ name: "a" }]);
    expect(s.received.every((r) => r.headers.authorization === "Bearer hdr-secret")).toBe(true);
    const client = await run.mcp.getMcpClient().httpClient();
    await expect(client.connect({ ...server, enabled: false })).rejects.toThrow("mcp_server_disabled");
  });
});

describe("the SDK-built stand-in", () => {
  let standin: McpStandin;
  afterEach(async () => standin && (await standin.close()));

  it("connects, lists, calls and reads, and every request after initialize carries the session id", async () => {
    standin = await startMcpStandin({ token: "tok-1" });
    const denied = await serverAt(standin.url);
    await expect(run.mcp.connectMcpServer(denied.id)).rejects.toThrow(/^mcp_http_401: /);
    const server = await serverAt(standin.url, { headers: { Authorization: "Bearer tok-1" } });
    await run.mcp.connectMcpServer(server.id);
    expect((await run.mcp.getMcpServer(server.id))?.status).toBe("connected");
    const router = run.mcp.getMcpClient();
    expect((await router.listTools(server.id)).map((t) => t.name)).toEqual(["get_weather", "send_message", "always_fails"]);
    expect(await router.callTool(server.id, "get_weather", { city: "Pécs" })).toMatchObject({ success: true, output: "Sunny in Pécs" });
    expect(await router.callTool(server.id, "always_fails", {})).toMatchObject({ success: false, error: "lookup failed: no such record" });
    expect(await router.readResource(server.id, "notes://readme")).toEqual({ success: true, output: "contents of notes://readme" });
    expect(await router.listResources(server.id)).toEqual([{ uri: "notes://readme", name: "Readme", mimeType: "text/plain" }]);
    const sessionIds = standin.log.slice(1).map((r) => r.sessionId);
    expect(standin.log[0].method).toBe("initialize");
    expect(new Set(sessionIds).size).toBe(1);
    expect(sessionIds[0]).toBeTruthy();
  });

  it("after the server drops its sessions: a call starts a new session and is repeated once; the health check says not connected", async () => {
    standin = await startMcpStandin();
    const server = await serverAt(standin.url);
    await run.mcp.connectMcpServer(server.id);
    const router = run.mcp.getMcpClient();
    expect(await router.healthCheck(server.id)).toEqual({ ok: true, message: "connected" });
    const oldSession = standin.log[1].sessionId;

    await standin.dropSessions();
    let before = standin.log.length;
    expect(await router.callTool(server.id, "get_weather", { city: "Győr" })).toMatchObject({ success: true, output: "Sunny in Győr" });
    const retried = standin.log.slice(before);
    expect(retried.map((r) => r.method)).toEqual(["tools/call", "initialize", "notifications/initialized", "tools/call"]);
    expect(retried[0].sessionId).toBe(oldSession);
    expect(retried[3].sessionId).toBeTruthy();
    expect(retried[3].sessionId).not.toBe(oldSession);

    await standin.dropSessions();
    const health = await router.healthCheck(server.id);
    expect(health.ok).toBe(false);
    expect(health.message).toMatch(/^not_connected: /);
    before = standin.log.length;
    expect((await router.listTools(server.id)).map((t) => t.name)).toContain("get_weather");
    expect(standin.log.slice(before).map((r) => r.method)).toEqual(["initialize", "notifications/initialized", "tools/list"]);
    expect(await router.healthCheck(server.id)).toEqual({ ok: true, message: "connected" });

    // Every request after initialize names the negotiated protocol version.
    expect(standin.log.filter((r) => r.method !== "initialize").every((r) => r.protocolVersion === "2025-06-18")).toBe(true);
    expect(standin.log.filter((r) => r.method === "initialize").every((r) => r.protocolVersion === undefined)).toBe(true);
  });

  it("a 404 to a request without a session id is a plain failure, not a new session", async () => {
    const s = await scripted((req, res) => (req.body.method === "initialize" ? json(res, req.body.id, INIT) : res.writeHead(404).end("no such path")));
    closers.push(s.close);
    const server = await serverAt(s.url);
    expect(await run.mcp.getMcpClient().callTool(server.id, "t", {})).toEqual({ success: false, output: "", error: "mcp_call_failed: mcp_http_404: no such path" });
    expect(s.received.map((r) => r.body.method)).toEqual(["initialize", "notifications/initialized", "tools/call"]);
  });
});
