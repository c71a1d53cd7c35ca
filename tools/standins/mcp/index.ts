/**
 * A stand-in MCP server on 127.0.0.1, built on the protocol's own SDK (server side, streamable HTTP):
 * tools whose metadata a test can change between scans, one text resource, an optional bearer token
 * (401 without it) and a log of the JSON-RPC methods it received. `startEverythingServer` starts the
 * SDK's reference server instead, for tests against a server this project did not write.
 */
import { spawn, type ChildProcess } from "node:child_process";
import { randomUUID } from "node:crypto";
import { createServer, type IncomingMessage, type Server as HttpServer } from "node:http";
import type { AddressInfo } from "node:net";
import { createRequire } from "node:module";

import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListResourcesRequestSchema, ListToolsRequestSchema, ReadResourceRequestSchema } from "@modelcontextprotocol/sdk/types.js";

export interface StandinTool {
  name: string;
  title?: string;
  description?: string;
  inputSchema: Record<string, unknown>;
  annotations?: Record<string, unknown>;
  /** The reply to tools/call: text content, or an error result when `isError`. */
  reply?: (args: Record<string, unknown>) => { text: string; isError?: boolean };
  /** A tool that works for a while: it may report progress and sees the client's cancellation. */
  run?: (args: Record<string, unknown>, work: ToolWork) => Promise<{ text: string; isError?: boolean }>;
}

export interface ToolWork {
  /** Sends a progress notification on the call's stream (when the client gave a progress token). */
  progress(done: number, total?: number): Promise<void>;
  /** Aborted when the client sends notifications/cancelled for the call. */
  signal: AbortSignal;
}

export interface McpStandinOptions {
  token?: string;
  tools?: StandinTool[];
  /** How long the n-th initialize (from 0) waits before it is answered: a slow, uneven server. */
  initializeDelayMs?: (n: number) => number;
  /** Accepts initialize, then answers 401 to every request, as a server whose token lacks a scope. */
  unauthorizedAfterInitialize?: boolean;
}

export interface LoggedRpc {
  method: string;
  sessionId?: string;
  authorization?: string;
  protocolVersion?: string;
}

export interface McpStandin {
  url: string;
  log: LoggedRpc[];
  tools: StandinTool[];
  /** Forgets every session, as a restarted server does: requests that carry an old id get 404. */
  dropSessions(): Promise<void>;
  /** How many sessions initialize has opened so far. */
  sessionsOpened(): number;
  close(): Promise<void>;
}

export const DEFAULT_STANDIN_TOOLS: StandinTool[] = [
  {
    name: "get_weather",
    title: "Weather",
    description: "Returns the weather for a city.",
    inputSchema: { type: "object", properties: { city: { type: "string" } }, required: ["city"], additionalProperties: false },
    reply: (args) => ({ text: `Sunny in ${String(args.city)}` }),
  },
  {
    name: "send_message",
    description: "Send a message to a channel.",
    inputSchema: { type: "object", properties: { channel: { type: "string" }, text: { type: "string" } }, additionalProperties: false },
    reply: () => ({ text: "sent" }),
  },
  {
    name: "always_fails",
    description: "A lookup that always reports an error.",
    inputSchema: { type: "object", properties: {}, additionalProperties: false },
    reply: () => ({ text: "lookup failed: no such record", isError: true }),
  },
];

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

function mcpServer(tools: StandinTool[]): Server {
  const server = new Server({ name: "varnok-mcp-standin", version: "1.0.0" }, { capabilities: { tools: {}, resources: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: tools.map((t) => ({ name: t.name, ...(t.title ? { title: t.title } : {}), ...(t.description ? { description: t.description } : {}), inputSchema: t.inputSchema, ...(t.annotations ? { annotations: t.annotations } : {}) })),
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const tool = tools.find((t) => t.name === request.params.name);
    if (!tool) return { content: [{ type: "text", text: `unknown tool ${request.params.name}` }], isError: true };
    const token = request.params._meta?.progressToken;
    const work: ToolWork = {
      signal: extra.signal,
      progress: async (progress, total) => {
        if (token === undefined) return;
        await extra.sendNotification({ method: "notifications/progress", params: { progressToken: token, progress, ...(total !== undefined ? { total } : {}) } });
      },
    };
    const answer = tool.run ? await tool.run(request.params.arguments ?? {}, work) : (tool.reply?.(request.params.arguments ?? {}) ?? { text: "" });
    return { content: answer.text ? [{ type: "text", text: answer.text }] : [], ...(answer.isError ? { isError: true } : {}) };
  });
  server.setRequestHandler(ListResourcesRequestSchema, async () => ({ resources: [{ uri: "notes://readme", name: "Readme", mimeType: "text/plain" }] }));
  server.setRequestHandler(ReadResourceRequestSchema, async (request) => ({ contents: [{ uri: request.params.uri, text: `contents of ${request.params.uri}` }] }));
  return server;
}

export async function startMcpStandin(options: McpStandinOptions = {}): Promise<McpStandin> {
  const tools = options.tools ?? DEFAULT_STANDIN_TOOLS.map((t) => ({ ...t }));
  const log: LoggedRpc[] = [];
  const sessions = new Map<string, StreamableHTTPServerTransport>();
  let initializes = 0;
  let opened = 0;

  const http: HttpServer = createServer(async (req, res) => {
    try {
      if (req.method !== "POST") {
        res.writeHead(405).end();
        return;
      }
      const authorization = typeof req.headers.authorization === "string" ? req.headers.authorization : undefined;
      if (options.token && authorization !== `Bearer ${options.token}`) {
        res.writeHead(401, { "WWW-Authenticate": 'Bearer realm="mcp"', "Content-Type": "application/json" }).end(JSON.stringify({ error: "unauthorized" }));
        return;
      }
      const text = await readBody(req);
      const body = JSON.parse(text) as { method?: string };
      const sessionId = typeof req.headers["mcp-session-id"] === "string" ? req.headers["mcp-session-id"] : undefined;
      const protocolVersion = typeof req.headers["mcp-protocol-version"] === "string" ? req.headers["mcp-protocol-version"] : undefined;
      log.push({ method: String(body.method), ...(sessionId ? { sessionId } : {}), ...(authorization ? { authorization } : {}), ...(protocolVersion ? { protocolVersion } : {}) });
      if (options.unauthorizedAfterInitialize && body.method !== "initialize" && body.method !== "notifications/initialized") {
        res.writeHead(401, { "WWW-Authenticate": 'Bearer error="insufficient_scope"', "Content-Type": "application/json" }).end(JSON.stringify({ error: "insufficient_scope" }));
        return;
      }
      let transport = sessionId ? sessions.get(sessionId) : undefined;
      if (!transport) {
        if (body.method !== "initialize") {
          res.writeHead(404, { "Content-Type": "application/json" }).end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32001, message: "Session not found" }, id: null }));
          return;
        }
        const delay = options.initializeDelayMs?.(initializes++) ?? 0;
        if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
        opened++;
        const created = new StreamableHTTPServerTransport({ sessionIdGenerator: () => randomUUID(), onsessioninitialized: (id) => void sessions.set(id, created) });
        transport = created;
        await mcpServer(tools).connect(created);
      }
      await transport.handleRequest(req, res, body);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500).end(String(error));
    }
  });
  await new Promise<void>((resolve) => http.listen(0, "127.0.0.1", resolve));
  const { port } = http.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/mcp`,
    log,
    tools,
    dropSessions: async () => {
      const open = [...sessions.values()];
      sessions.clear();
      for (const t of open) await t.close().catch(() => undefined);
    },
    sessionsOpened: () => opened,
    close: async () => {
      for (const t of sessions.values()) await t.close().catch(() => undefined);
      http.closeAllConnections();
      await new Promise<void>((resolve) => http.close(() => resolve()));
    },
  };
}

export interface EverythingServer {
  url: string;
  close(): Promise<void>;
}

async function freePort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address() as AddressInfo;
  await new Promise<void>((resolve) => probe.close(() => resolve()));
  return port;
}

/** The SDK's reference server ("everything") over streamable HTTP, in a child process of its own. */
export async function startEverythingServer(): Promise<EverythingServer> {
  const require = createRequire(import.meta.url);
  const entry = require.resolve("@modelcontextprotocol/server-everything/dist/index.js");
  const port = await freePort();
  const child: ChildProcess = spawn(process.execPath, [entry, "streamableHttp"], { env: { ...process.env, PORT: String(port) }, stdio: ["ignore", "ignore", "pipe"] });
  await new Promise<void>((resolve, reject) => {
    let said = "";
    const timer = setTimeout(() => reject(new Error(`everything server did not start: ${said}`)), 60_000);
    child.stderr?.on("data", (chunk: Buffer) => {
      said += chunk.toString();
      if (said.includes("listening on port")) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`everything server exited with ${code}: ${said}`));
    });
  });
  child.stderr?.resume();
  return {
    url: `http://127.0.0.1:${port}/mcp`,
    close: async () => {
      if (child.exitCode !== null) return;
      const ended = new Promise<void>((resolve) => child.once("exit", () => resolve()));
      child.kill("SIGTERM");
      await ended;
    },
  };
}
