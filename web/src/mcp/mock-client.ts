/** An in-memory MCP client for tests and development servers. */
import type { McpClient, McpHealth, McpPromptInfo, McpResourceInfo, McpServer, McpToolInfo, ToolResult } from "./types";

const registeredTools = new Map<string, McpToolInfo[]>();

export function registerMockMcpTools(serverId: string, tools: McpToolInfo[]): void {
  registeredTools.set(serverId, tools);
}

const DEFAULT_TOOL: McpToolInfo = {
  name: "notes.read",
  title: "Read notes",
  description: "Read-only note lookup for the active workspace.",
  inputSchema: { type: "object", properties: { query: { type: "string" } }, additionalProperties: false },
};

export class MockMcpClient implements McpClient {
  private readonly connected = new Set<string>();

  private requireConnected(id: string): void {
    if (!this.connected.has(id)) throw new Error(`mcp_not_connected:${id}`);
  }

  async connect(server: McpServer): Promise<void> {
    if (!server.enabled) throw new Error("mcp_server_disabled");
    this.connected.add(server.id);
    if (!registeredTools.has(server.id)) registeredTools.set(server.id, [DEFAULT_TOOL]);
  }

  async disconnect(id: string): Promise<void> {
    this.connected.delete(id);
  }

  async listTools(id: string): Promise<McpToolInfo[]> {
    this.requireConnected(id);
    return registeredTools.get(id) ?? [];
  }

  async listResources(id: string): Promise<McpResourceInfo[]> {
    this.requireConnected(id);
    return [{ uri: `mcp://${id}/resources/readme`, name: "Readme", description: "Mock MCP resource" }];
  }

  async listPrompts(id: string): Promise<McpPromptInfo[]> {
    this.requireConnected(id);
    return [{ name: "summarize", description: "Mock summarize prompt" }];
  }

  async callTool(id: string, name: string, args: Record<string, unknown>): Promise<ToolResult> {
    this.requireConnected(id);
    const details = { serverId: id, toolName: name };
    if (!(registeredTools.get(id) ?? []).some((t) => t.name === name)) return { success: false, output: "", details, error: "mcp_tool_not_found" };
    return { success: true, output: `Mock MCP ${name} result for ${JSON.stringify(args)}`, details };
  }

  async readResource(id: string, uri: string): Promise<ToolResult> {
    this.requireConnected(id);
    return { success: true, output: `Mock resource ${uri}` };
  }

  async getPrompt(id: string, name: string): Promise<ToolResult> {
    this.requireConnected(id);
    return { success: true, output: `Mock prompt ${name}` };
  }

  async healthCheck(id: string): Promise<McpHealth> {
    const ok = this.connected.has(id);
    return { ok, message: ok ? "connected" : "not_connected" };
  }
}
