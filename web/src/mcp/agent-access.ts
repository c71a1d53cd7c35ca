/**
 * The agent's way to approved MCP tools: `connection.call` with the connection "mcp" and the tool
 * "mcp:<server id>:<tool name>" (the unified list's id), at the tool's reviewed risk class.
 */
import type { ConnectionRegistry } from "../agent/core/types";
import { getMcpClient } from "./router";
import { getMcpServer, getMcpToolSnapshot, loadMcpToolRisks, usableMcpToolRisk } from "./store";
import type { RiskClass, ToolResult } from "./types";

export const MCP_CONNECTION = "mcp";

export interface McpCallContext {
  userId: string;
  workspaceId?: string;
}

/** Server id and tool name of "mcp:<server id>:<tool name>"; the tool name may itself hold colons. */
export function parseMcpToolRef(ref: string): { serverId: string; name: string } | undefined {
  const match = /^mcp:([^:]+):(.+)$/.exec(ref.trim());
  return match ? { serverId: match[1], name: match[2] } : undefined;
}

export function isMcpToolCall(provider: string, tool: string): boolean {
  return provider.trim().toLowerCase() === MCP_CONNECTION || parseMcpToolRef(tool) !== undefined;
}

/** Runs an MCP tool only when its server is the user's, usable in the workspace, and the tool approved and enabled. */
export async function callMcpTool(ctx: McpCallContext, ref: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<ToolResult> {
  const parsed = parseMcpToolRef(ref);
  if (!parsed) return { success: false, output: "", error: `mcp_tool_ref_invalid:${ref} (use mcp:<server id>:<tool name>)` };
  const server = await getMcpServer(parsed.serverId);
  if (!server || server.userId !== ctx.userId || (ctx.workspaceId && server.workspaceId && server.workspaceId !== ctx.workspaceId)) {
    return { success: false, output: "", error: `mcp_server_not_found:${parsed.serverId}` };
  }
  if (!server.enabled || server.status === "disabled") return { success: false, output: "", error: "mcp_server_disabled" };
  const snapshot = await getMcpToolSnapshot(server.id, parsed.name);
  if (!snapshot) return { success: false, output: "", error: `mcp_tool_not_found:${parsed.name}` };
  if (!snapshot.approved || !snapshot.enabled) {
    return { success: false, output: "", error: `mcp_tool_not_approved:${parsed.name} (approve and enable it on the MCP server page first)` };
  }
  return getMcpClient().callTool(server.id, snapshot.name, args, signal ? { signal } : {});
}

/**
 * The registry with MCP calls routed to `callMcpTool`; every other call goes to `registry` unchanged.
 * Made once per run, it also refreshes the reviewed risks from the store the run's actions are judged by.
 */
export function withMcpTools(registry: ConnectionRegistry | undefined, ctx: McpCallContext): ConnectionRegistry {
  void loadMcpToolRisks().catch(() => undefined);
  return {
    isConfigured: (provider) => provider.trim().toLowerCase() === MCP_CONNECTION || (registry?.isConfigured?.(provider) ?? false),
    call: async (provider, tool, args, options) => {
      if (isMcpToolCall(provider, tool)) return callMcpTool(ctx, tool, args ?? {}, options?.signal);
      if (!registry) return { success: false, output: "", error: `unknown_connection:${provider}` };
      return registry.call(provider, tool, args, options);
    },
  };
}

/** A reference to a tool whose review is not at hand: always asked in the semi-automatic mode. */
export const UNREVIEWED_MCP_RISK: RiskClass = "external_send";

/** A declared-risk lookup that answers MCP tool references from their review and asks `fallback` for the rest. */
export function withMcpRisk(fallback?: (tool: string) => RiskClass | undefined): (tool: string) => RiskClass | undefined {
  return (tool) => (parseMcpToolRef(tool) ? (usableMcpToolRisk(tool.trim()) ?? UNREVIEWED_MCP_RISK) : fallback?.(tool));
}
