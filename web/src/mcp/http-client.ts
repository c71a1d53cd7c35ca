/** MCP over streamable HTTP: JSON-RPC 2.0 POSTs answered with JSON or an event stream, with a session id. */
import { serviceFetch, type ServiceRequestInit } from "../shell/service-fetch";
import { getMcpServer, mcpServerHeaders } from "./store";
import { failureMessage, type McpClient, type McpHealth, type McpPromptInfo, type McpResourceInfo, type McpServer, type McpToolInfo, type ToolResult } from "./types";

export const MCP_PROTOCOL_VERSION = "2025-06-18";
export const MCP_CLIENT_INFO = { name: "Varnok", version: "1.0.0" } as const;
/** The most text of one tool answer handed on; the rest is cut with a note saying so. */
export const MCP_RESULT_MAX_CHARS = 256 * 1024;

export type McpFetcher = (url: string, init: ServiceRequestInit) => Promise<Response>;

export interface McpHttpSession {
  config: McpServer;
  initialized: boolean;
  sessionId?: string;
  /** The version the server answered to initialize; sent on every later request. */
  protocolVersion?: string;
}

/** An HTTP 404 to a request that carried a session id: the server no longer knows the session. */
export class McpSessionGone extends Error {
  constructor(status: number, body: string) {
    super(`mcp_http_${status}: ${body}`);
  }
}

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
  private nextId = 1;

  constructor(private readonly fetcher: McpFetcher = serviceFetch) {}

  async headers(session: McpHttpSession): Promise<Record<string, string>> {
    return sessionHeaders(session, await mcpServerHeaders(session.config));
  }

  async session(serverId: string): Promise<McpHttpSession> {
    const known = this.sessions.get(serverId);
    if (known?.initialized) return known;
    const server = await getMcpServer(serverId);
    if (!server) throw new Error(`mcp_server_not_found:${serverId}`);
    await this.connect(server);
    return this.sessions.get(serverId) as McpHttpSession;
  }

  private async post(session: McpHttpSession, body: unknown, id?: number): Promise<Response> {
    try {
      return await this.fetcher(session.config.url as string, {
        method: "POST",
        headers: await this.headers(session),
        body: JSON.stringify(body),
        ...(id !== undefined ? { sseUntilId: String(id) } : {}),
      });
    } catch (error) {
      const cause = error instanceof Error && error.cause instanceof Error ? ` (${error.cause.message})` : "";
      throw new Error(`mcp_network_error: ${failureMessage(error)}${cause}`);
    }
  }

  async notify(session: McpHttpSession, method: string): Promise<void> {
    const response = await this.post(session, { jsonrpc: "2.0", method });
    await response.body?.cancel().catch(() => undefined);
  }

  /**
   * One request; when the server has forgotten the session (404 to a request with a session id), a new
   * session is initialized and the request is sent once more on it.
   */
  async rpc(session: McpHttpSession, method: string, params: unknown): Promise<unknown> {
    try {
      return await this.rpcOnce(session, method, params);
    } catch (error) {
      if (!(error instanceof McpSessionGone) || method === "initialize") throw error;
      return this.rpcOnce(await this.renewSession(session), method, params);
    }
  }

  private async renewSession(gone: McpHttpSession): Promise<McpHttpSession> {
    if (this.sessions.get(gone.config.id) === gone) this.sessions.delete(gone.config.id);
    const current = this.sessions.get(gone.config.id);
    // Another request of the same server may have renewed it already.
    if (current?.initialized && current.sessionId !== gone.sessionId) return current;
    await this.connect(gone.config);
    return this.sessions.get(gone.config.id) as McpHttpSession;
  }

  private async rpcOnce(session: McpHttpSession, method: string, params: unknown): Promise<unknown> {
    const id = this.nextId++;
    const sentSessionId = session.sessionId;
    const response = await this.post(session, { jsonrpc: "2.0", id, method, params }, id);
    const sessionId = response.headers.get("mcp-session-id");
    if (sessionId) session.sessionId = sessionId;
    if (response.status < 200 || response.status > 299) {
      let body: string;
      try {
        body = (await response.text()).slice(0, 200);
      } catch {
        body = response.statusText;
      }
      if (response.status === 404 && sentSessionId) throw new McpSessionGone(response.status, body);
      throw new Error(`mcp_http_${response.status}: ${body}`);
    }
    const body = await response.text();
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

  async connect(server: McpServer): Promise<void> {
    if (!server.enabled) throw new Error("mcp_server_disabled");
    if (!server.url) throw new Error("mcp_missing_url");
    const session: McpHttpSession = { config: server, initialized: false };
    this.sessions.set(server.id, session);
    const result = await this.rpc(session, "initialize", { protocolVersion: MCP_PROTOCOL_VERSION, capabilities: {}, clientInfo: MCP_CLIENT_INFO });
    if (!isObject(result) || Object.keys(result).length === 0) throw new Error("mcp_initialize_failed");
    session.protocolVersion = typeof result.protocolVersion === "string" && result.protocolVersion !== "" ? result.protocolVersion : MCP_PROTOCOL_VERSION;
    try {
      await this.notify(session, "notifications/initialized");
    } catch {
      // The server may not answer notifications; the session stands either way.
    }
    session.initialized = true;
  }

  async disconnect(serverId: string): Promise<void> {
    this.sessions.delete(serverId);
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

  async callTool(serverId: string, name: string, args: Record<string, unknown>): Promise<ToolResult> {
    try {
      const session = await this.session(serverId);
      // A progress token lets a long tool report progress on the stream before its answer.
      const result = await this.rpc(session, "tools/call", { name, arguments: args, _meta: { progressToken: `${serverId}:${this.nextId}` } });
      const body = isObject(result) ? result : {};
      const text = capToolText(mcpContentText(body.content));
      if (body.isError === true) return { success: false, output: text, error: text || "mcp_tool_error" };
      return { success: true, output: text, details: { serverId, toolName: name } };
    } catch (error) {
      return { success: false, output: "", error: `mcp_call_failed: ${failureMessage(error)}` };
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
