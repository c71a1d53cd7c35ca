/** MCP over streamable HTTP: JSON-RPC 2.0 POSTs answered with JSON or an event stream, with a session id. */
import { serviceFetch, type ServiceRequestInit } from "../shell/service-fetch";
import { getMcpServer, mcpServerHeaders } from "./store";
import { failureMessage, type McpClient, type McpHealth, type McpPromptInfo, type McpResourceInfo, type McpServer, type McpToolInfo, type ToolResult } from "./types";

export const MCP_PROTOCOL_VERSION = "2025-06-18";
export const MCP_CLIENT_INFO = { name: "Varnok", version: "1.0.0" } as const;
/** The most text of one tool answer handed on; the rest is cut with a note saying so. */
export const MCP_RESULT_MAX_CHARS = 256 * 1024;
/** A tool call may run this long in all, as long as the server sends something at least every MCP_CALL_IDLE_SECONDS. */
export const MCP_CALL_MAX_SECONDS = 600;
export const MCP_CALL_IDLE_SECONDS = 60;

/** What a caller may ask of one request: a stop, and the bounds of a long call. */
export interface McpRequestOptions {
  signal?: AbortSignal;
  maxSeconds?: number;
  idleSeconds?: number;
}

export type McpFetcher = (url: string, init: ServiceRequestInit) => Promise<Response>;

export interface McpHttpSession {
  config: McpServer;
  initialized: boolean;
  sessionId?: string;
  /** The version the server answered to initialize; sent on every later request. */
  protocolVersion?: string;
}

/** An HTTP 404 to a request that carried a session id (or a 400 that refuses it): the server no longer knows the session. */
export class McpSessionGone extends Error {
  constructor(status: number, body: string) {
    super(`mcp_http_${status}: ${body}`);
  }
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException ? error.name === "AbortError" : error instanceof Error && error.name === "AbortError";
}

/** The native side's lines for a request that ran out of time. */
const TIMED_OUT = /no complete answer within \d+ s|the server sent nothing for \d+ s|timed out/i;

/** The headers of one request of a session: fixed ones, the server's own, then the session's. */
export function sessionHeaders(session: McpHttpSession, serverHeaders: Record<string, string>): Record<string, string> {
  const headers: Record<string, string> = { "Content-Type": "application/json", Accept: "application/json, text/event-stream", ...serverHeaders };
  if (session.sessionId) headers["Mcp-Session-Id"] = session.sessionId;
  if (session.protocolVersion) headers["MCP-Protocol-Version"] = session.protocolVersion;
  return headers;
}

interface RpcMessage {
  id?: unknown;
  result?: unknown;
  error?: { code?: unknown; message?: unknown };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The first message of an event stream that answers request `id` (or carries a result or an error). */
export function parseEventStream(body: string, id: number): RpcMessage | undefined {
  for (const event of body.replace(/\r\n/g, "\n").split("\n\n")) {
    const data = event
      .split("\n")
      .filter((line) => line.startsWith("data:"))
      .map((line) => line.slice(5).trim());
    if (data.length === 0) continue;
    let message: unknown;
    try {
      message = JSON.parse(data.join("\n"));
    } catch {
      continue;
    }
    if (!isObject(message)) continue;
    if (message.id === id || "error" in message || "result" in message) return message as RpcMessage;
  }
  return undefined;
}

/** Content elements as text: their text, "[resource <uri>]", or their JSON; one per line. */
export function mcpContentText(value: unknown): string {
  if (!Array.isArray(value)) return "";
  return value
    .map((item) => {
      if (isObject(item) && typeof item.text === "string") return item.text;
      if (isObject(item) && typeof item.uri === "string") return `[resource ${item.uri}]`;
      return JSON.stringify(item);
    })
    .join("\n");
}

/** A tool answer longer than the cap, cut, with a note of how much there was. */
export function capToolText(text: string): string {
  if (text.length <= MCP_RESULT_MAX_CHARS) return text;
  return `${text.slice(0, MCP_RESULT_MAX_CHARS)}\n[answer cut: the tool answered ${text.length} characters; the first ${MCP_RESULT_MAX_CHARS} are shown]`;
}

function textField<K extends string>(source: Record<string, unknown>, key: K): { [P in K]?: string } {
  return typeof source[key] === "string" ? ({ [key]: source[key] } as { [P in K]?: string }) : {};
}

export class StreamableHttpMcpClient implements McpClient {
  private readonly sessions = new Map<string, McpHttpSession>();
  private readonly pending = new Map<string, Promise<McpHttpSession>>();
  private nextId = 1;

  constructor(private readonly fetcher: McpFetcher = serviceFetch) {}

  async headers(session: McpHttpSession): Promise<Record<string, string>> {
    return sessionHeaders(session, await mcpServerHeaders(session.config));
  }

  /**
   * The server's one initialized session. While one is being opened every caller waits for that one, so
   * overlapping first calls share a session instead of each opening one (or using one without its id yet).
   */
  async session(serverId: string): Promise<McpHttpSession> {
    const known = this.sessions.get(serverId);
    if (known?.initialized) return known;
    return this.opening(serverId, async () => {
      const server = await getMcpServer(serverId);
      if (!server) throw new Error(`mcp_server_not_found:${serverId}`);
      return this.open(server);
    });
  }

  /** The session being opened for the id, or a new opening made by `start`. */
  private opening(serverId: string, start: () => Promise<McpHttpSession>): Promise<McpHttpSession> {
    const pending = this.pending.get(serverId);
    if (pending) return pending;
    const opened = start().finally(() => {
      if (this.pending.get(serverId) === opened) this.pending.delete(serverId);
    });
    this.pending.set(serverId, opened);
    return opened;
  }

  private async post(session: McpHttpSession, body: unknown, id?: number, options: McpRequestOptions = {}): Promise<Response> {
    try {
      return await this.fetcher(session.config.url as string, {
        method: "POST",
        headers: await this.headers(session),
        body: JSON.stringify(body),
        ...(id !== undefined ? { sseUntilId: String(id) } : {}),
        ...(options.signal ? { signal: options.signal } : {}),
        ...(options.maxSeconds !== undefined ? { maxSeconds: options.maxSeconds } : {}),
        ...(options.idleSeconds !== undefined ? { idleSeconds: options.idleSeconds } : {}),
      });
    } catch (error) {
      if (isAbort(error)) throw error;
      const cause = error instanceof Error && error.cause instanceof Error ? ` (${error.cause.message})` : "";
      throw new Error(`mcp_network_error: ${failureMessage(error)}${cause}`);
    }
  }

  async notify(session: McpHttpSession, method: string, params?: Record<string, unknown>): Promise<void> {
    const response = await this.post(session, { jsonrpc: "2.0", method, ...(params ? { params } : {}) });
    await response.body?.cancel().catch(() => undefined);
  }

  /**
   * One request; when the server has forgotten the session (404 to a request with a session id), a new
   * session is initialized and the request is sent once more on it.
   */
  async rpc(session: McpHttpSession, method: string, params: unknown, options: McpRequestOptions = {}): Promise<unknown> {
    try {
      return await this.rpcOnce(session, method, params, options);
    } catch (error) {
      if (!(error instanceof McpSessionGone) || method === "initialize") throw error;
      return this.rpcOnce(await this.renewSession(session), method, params, options);
    }
  }

  /** One new session for every caller whose request met the same lost one. */
  private async renewSession(gone: McpHttpSession): Promise<McpHttpSession> {
    const id = gone.config.id;
    if (this.sessions.get(id) === gone) this.sessions.delete(id);
    const current = this.sessions.get(id);
    if (current?.initialized) return current;
    return this.opening(id, () => this.open(gone.config));
  }

  private async rpcOnce(session: McpHttpSession, method: string, params: unknown, options: McpRequestOptions = {}): Promise<unknown> {
    const id = this.nextId++;
    const sentSessionId = session.sessionId;
    const withToken =
      method === "tools/call" && isObject(params) ? { ...params, _meta: { ...(isObject(params._meta) ? params._meta : {}), progressToken: `${session.config.id}:${id}` } } : params;
    let response: Response;
    let body: string;
    try {
      response = await this.post(session, { jsonrpc: "2.0", id, method, params: withToken }, id, options);
      const sessionId = response.headers.get("mcp-session-id");
      if (sessionId) session.sessionId = sessionId;
      if (response.status < 200 || response.status > 299) {
        let text: string;
        try {
          text = (await response.text()).slice(0, 200);
        } catch {
          text = response.statusText;
        }
        if (sentSessionId && (response.status === 404 || (response.status === 400 && /session/i.test(text)))) throw new McpSessionGone(response.status, text);
        throw new Error(`mcp_http_${response.status}: ${text}`);
      }
      body = await response.text();
    } catch (error) {
      // The server is told to stop the work; the caller stops waiting at once.
      if (isAbort(error)) void this.notify(session, "notifications/cancelled", { requestId: id, reason: "The user stopped the task." }).catch(() => undefined);
      throw error;
    }
    const message: RpcMessage | undefined = (response.headers.get("content-type") ?? "").includes("text/event-stream")
      ? parseEventStream(body, id)
      : (JSON.parse(body) as RpcMessage | undefined);
    if (!isObject(message)) throw new Error("mcp_no_response");
    if (message.error !== undefined && message.error !== null) {
      const error = isObject(message.error) ? message.error : {};
      throw new Error(`mcp_rpc_error ${String(error.code)}: ${String(error.message)}`);
    }
    return message.result;
  }

  /** Opens a new session for the server, unless one is being opened already: then that one is it. */
  async connect(server: McpServer): Promise<void> {
    if (!server.enabled) throw new Error("mcp_server_disabled");
    if (!server.url) throw new Error("mcp_missing_url");
    await this.opening(server.id, () => this.open(server));
  }

  /** Initializes a session; it is handed to callers only once initialized. */
  private async open(server: McpServer): Promise<McpHttpSession> {
    if (!server.enabled) throw new Error("mcp_server_disabled");
    if (!server.url) throw new Error("mcp_missing_url");
    const session: McpHttpSession = { config: server, initialized: false };
    const result = await this.rpcOnce(session, "initialize", { protocolVersion: MCP_PROTOCOL_VERSION, capabilities: {}, clientInfo: MCP_CLIENT_INFO });
    if (!isObject(result) || Object.keys(result).length === 0) throw new Error("mcp_initialize_failed");
    session.protocolVersion = typeof result.protocolVersion === "string" && result.protocolVersion !== "" ? result.protocolVersion : MCP_PROTOCOL_VERSION;
    try {
      await this.notify(session, "notifications/initialized");
    } catch {
      // The server may not answer notifications; the session stands either way.
    }
    session.initialized = true;
    this.sessions.set(server.id, session);
    return session;
  }

  async disconnect(serverId: string): Promise<void> {
    this.sessions.delete(serverId);
    this.pending.delete(serverId);
  }

  async listTools(serverId: string): Promise<McpToolInfo[]> {
    const result = await this.rpc(await this.session(serverId), "tools/list", {});
    const tools = isObject(result) && Array.isArray(result.tools) ? result.tools : [];
    return tools
      .filter(isObject)
      .map((t) => ({
        name: typeof t.name === "string" ? t.name : "",
        ...textField(t, "title"),
        ...textField(t, "description"),
        ...(t.inputSchema !== undefined ? { inputSchema: t.inputSchema } : {}),
        ...(t.outputSchema !== undefined ? { outputSchema: t.outputSchema } : {}),
        ...(isObject(t.annotations) ? { annotations: t.annotations } : {}),
      }))
      .filter((t) => t.name !== "");
  }

  async listResources(serverId: string): Promise<McpResourceInfo[]> {
    let result: unknown;
    try {
      result = await this.rpc(await this.session(serverId), "resources/list", {});
    } catch {
      return [];
    }
    const list = isObject(result) && Array.isArray(result.resources) ? result.resources : [];
    return list
      .filter(isObject)
      .filter((r) => typeof r.uri === "string" && r.uri !== "")
      .map((r) => ({ uri: r.uri as string, ...textField(r, "name"), ...textField(r, "description"), ...textField(r, "mimeType") }));
  }

  async listPrompts(serverId: string): Promise<McpPromptInfo[]> {
    let result: unknown;
    try {
      result = await this.rpc(await this.session(serverId), "prompts/list", {});
    } catch {
      return [];
    }
    const list = isObject(result) && Array.isArray(result.prompts) ? result.prompts : [];
    return list
      .filter(isObject)
      .filter((p) => typeof p.name === "string" && p.name !== "")
      .map((p) => ({ name: p.name as string, ...textField(p, "title"), ...textField(p, "description"), ...(p.arguments !== undefined ? { arguments: p.arguments } : {}) }));
  }

  /**
   * A tool call may run long: it lasts while the server keeps sending (progress counts) up to
   * MCP_CALL_MAX_SECONDS. A stop tells the server to cancel and ends the wait at once.
   */
  async callTool(serverId: string, name: string, args: Record<string, unknown>, options: { signal?: AbortSignal } = {}): Promise<ToolResult> {
    try {
      const session = await this.session(serverId);
      const result = await this.rpc(session, "tools/call", { name, arguments: args }, { ...options, maxSeconds: MCP_CALL_MAX_SECONDS, idleSeconds: MCP_CALL_IDLE_SECONDS });
      const body = isObject(result) ? result : {};
      const text = capToolText(mcpContentText(body.content));
      if (body.isError === true) return { success: false, output: text, error: text || "mcp_tool_error" };
      return { success: true, output: text, details: { serverId, toolName: name } };
    } catch (error) {
      if (isAbort(error)) return { success: false, output: "", error: `mcp_call_cancelled: ${name} was stopped; the server was asked to cancel it` };
      const message = failureMessage(error);
      if (TIMED_OUT.test(message)) {
        return { success: false, output: "", error: `mcp_call_timed_out: ${name} did not finish (${message.replace(/^.*?failed: /, "")}); the server may still finish it, so check before calling it again` };
      }
      return { success: false, output: "", error: `mcp_call_failed: ${message}` };
    }
  }

  async readResource(serverId: string, uri: string): Promise<ToolResult> {
    try {
      const result = await this.rpc(await this.session(serverId), "resources/read", { uri });
      return { success: true, output: capToolText(mcpContentText(isObject(result) ? result.contents : undefined)) };
    } catch (error) {
      return { success: false, output: "", error: failureMessage(error) };
    }
  }

  async getPrompt(serverId: string, name: string, args?: Record<string, unknown>): Promise<ToolResult> {
    try {
      const result = await this.rpc(await this.session(serverId), "prompts/get", { name, arguments: args ?? {} });
      const messages = isObject(result) && result.messages !== undefined ? result.messages : [];
      return { success: true, output: JSON.stringify(messages) };
    } catch (error) {
      return { success: false, output: "", error: failureMessage(error) };
    }
  }

  /** Asks the server itself (a ping), so a session the server has dropped is reported, not assumed. */
  async healthCheck(serverId: string): Promise<McpHealth> {
    let session: McpHttpSession;
    try {
      session = await this.session(serverId);
    } catch (error) {
      return { ok: false, message: failureMessage(error) };
    }
    try {
      await this.rpcOnce(session, "ping", {});
    } catch (error) {
      if (error instanceof McpSessionGone) {
        if (this.sessions.get(serverId) === session) this.sessions.delete(serverId);
        return { ok: false, message: "not_connected: the server has ended the session; the next request starts a new one" };
      }
      // A JSON-RPC error is still an answer of a live session (some servers do not implement ping).
      if (!failureMessage(error).startsWith("mcp_rpc_error")) return { ok: false, message: failureMessage(error) };
    }
    return { ok: true, message: "connected" };
  }
}
