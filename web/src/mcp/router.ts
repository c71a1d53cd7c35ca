/** The one MCP client of the process: picks the HTTP, command-line, stdio or mock client per server. */
import { getMcpServer, updateMcpServer } from "./store";
import { MockMcpClient } from "./mock-client";
import type { McpClient, McpHealth, McpPromptInfo, McpResourceInfo, McpServer, McpToolInfo, ToolResult } from "./types";

export type McpRoute = "http" | "cli" | "stdio" | "mock";

export const STDIO_NOT_STARTED = "mcp_stdio_not_supported: stdio servers are not started by this application";

/** Local stdio servers are never started here: every operation says so instead of inventing tools. */
export class StdioUnsupportedClient implements McpClient {
  private fail(): never {
    throw new Error(STDIO_NOT_STARTED);
  }
  async connect(): Promise<void> {
    this.fail();
  }
  async disconnect(): Promise<void> {}
  async listTools(): Promise<McpToolInfo[]> {
    this.fail();
  }
  async listResources(): Promise<McpResourceInfo[]> {
    return [];
  }
  async listPrompts(): Promise<McpPromptInfo[]> {
    return [];
  }
  async callTool(): Promise<ToolResult> {
    return { success: false, output: "", error: STDIO_NOT_STARTED };
  }
  async readResource(): Promise<ToolResult> {
    return { success: false, output: "", error: STDIO_NOT_STARTED };
  }
  async getPrompt(): Promise<ToolResult> {
    return { success: false, output: "", error: STDIO_NOT_STARTED };
  }
  async healthCheck(): Promise<McpHealth> {
    return { ok: false, message: STDIO_NOT_STARTED };
  }
}

export class McpClientRouter implements McpClient {
  readonly mock = new MockMcpClient();
  readonly stdio = new StdioUnsupportedClient();
  private readonly route = new Map<string, McpRoute>();
  private http?: Promise<McpClient>;
  private cli?: Promise<McpClient>;

  httpClient(): Promise<McpClient> {
    this.http ??= import("./http-client").then((m) => new m.StreamableHttpMcpClient());
    return this.http;
  }

  cliClient(): Promise<McpClient> {
    this.cli ??= import("./higgsfield-client").then((m) => new m.HiggsfieldCliClient());
    return this.cli;
  }

  /** A streamable HTTP server without a URL goes to the HTTP client too, which refuses it with "mcp_missing_url". */
  routeFor(server: McpServer): McpRoute {
    if (server.transport === "streamable_http") return "http";
    if (server.transport === "cli_adapter") return "cli";
    if (server.transport === "stdio") return "stdio";
    return "mock";
  }

  async clientFor(route: McpRoute): Promise<McpClient> {
    if (route === "http") return this.httpClient();
    if (route === "cli") return this.cliClient();
    if (route === "stdio") return this.stdio;
    return this.mock;
  }

  async pick(serverId: string): Promise<McpClient> {
    let route = this.route.get(serverId);
    if (!route) {
      const server = await getMcpServer(serverId);
      route = server ? this.routeFor(server) : "mock";
      this.route.set(serverId, route);
    }
    return this.clientFor(route);
  }

  async connect(server: McpServer): Promise<void> {
    const route = this.routeFor(server);
    this.route.set(server.id, route);
    await (await this.clientFor(route)).connect(server);
  }

  async disconnect(serverId: string): Promise<void> {
    await (await this.pick(serverId)).disconnect(serverId);
  }
  async listTools(serverId: string): Promise<McpToolInfo[]> {
    return (await this.pick(serverId)).listTools(serverId);
  }
  async listResources(serverId: string): Promise<McpResourceInfo[]> {
    return (await this.pick(serverId)).listResources(serverId);
  }
  async listPrompts(serverId: string): Promise<McpPromptInfo[]> {
    return (await this.pick(serverId)).listPrompts(serverId);
  }
  async callTool(serverId: string, name: string, args: Record<string, unknown>, options?: { signal?: AbortSignal }): Promise<ToolResult> {
    return (await this.pick(serverId)).callTool(serverId, name, args, options);
  }
  async readResource(serverId: string, uri: string): Promise<ToolResult> {
    return (await this.pick(serverId)).readResource(serverId, uri);
  }
  async getPrompt(serverId: string, name: string, args?: Record<string, unknown>): Promise<ToolResult> {
    return (await this.pick(serverId)).getPrompt(serverId, name, args);
  }
  async healthCheck(serverId: string): Promise<McpHealth> {
    return (await this.pick(serverId)).healthCheck(serverId);
  }
}

let router: McpClientRouter | undefined;

export function getMcpClient(): McpClientRouter {
  router ??= new McpClientRouter();
  return router;
}

/** Connects and marks the server connected; a stdio server stays "not_connected" with the reason recorded. */
export async function connectMcpServer(serverId: string): Promise<McpServer> {
  const server = await getMcpServer(serverId);
  if (!server) throw new Error(`mcp_server_not_found:${serverId}`);
  try {
    await getMcpClient().connect(server);
  } catch (error) {
    if (server.transport === "stdio") await updateMcpServer(serverId, { status: "not_connected", lastError: STDIO_NOT_STARTED });
    throw error;
  }
  return (await updateMcpServer(serverId, { status: "connected", lastConnectedAt: new Date().toISOString(), lastError: undefined })) ?? server;
}
