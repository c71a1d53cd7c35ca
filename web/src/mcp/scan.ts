/** Scanning a server: list its tools through the router, review each and store the snapshots. */
import { newRecordId } from "../data/collections";
import { reviewMcpTool, TRUSTED_TOOL_NAMES } from "./review";
import { getMcpClient } from "./router";
import { getMcpServer, getMcpToolSnapshot, updateMcpServer, upsertMcpToolSnapshot } from "./store";
import { failureMessage, type McpToolInfo, type McpToolSnapshot } from "./types";

/** A refusal of the server's own: it wants a sign-in (or a wider one) before it lists anything. */
export const MCP_AUTH_REFUSAL = /mcp_http_40[13]\b/;

export async function snapshotMcpTools(serverId: string): Promise<McpToolSnapshot[]> {
  const server = await getMcpServer(serverId);
  if (!server) throw new Error(`mcp_server_not_found:${serverId}`);
  let tools: McpToolInfo[];
  try {
    tools = await getMcpClient().listTools(serverId);
  } catch (error) {
    // A scan that fails after initialize leaves the record in the state the server put it in, never "connecting".
    const message = failureMessage(error);
    await updateMcpServer(serverId, MCP_AUTH_REFUSAL.test(message) ? { status: "auth_required", lastError: message } : { status: "error", lastError: message });
    throw error;
  }
  const nowMs = Date.now();
  const now = new Date(nowMs).toISOString();
  const stored: McpToolSnapshot[] = [];
  for (const tool of tools) {
    const previous = await getMcpToolSnapshot(serverId, tool.name);
    const review = reviewMcpTool({ tool, server, previous, trustedToolNames: TRUSTED_TOOL_NAMES });
    const changed = !!previous && previous.metadataHash !== review.metadataHash;
    const changedAt = changed ? now : previous?.changedAt;
    const snapshot: McpToolSnapshot = {
      id: previous?.id ?? newRecordId("mcp-tool", nowMs),
      serverId,
      name: tool.name,
      ...(tool.title !== undefined ? { title: tool.title } : {}),
      ...(tool.description !== undefined ? { description: tool.description } : {}),
      ...(tool.inputSchema !== undefined ? { inputSchema: tool.inputSchema } : {}),
      ...(tool.outputSchema !== undefined ? { outputSchema: tool.outputSchema } : {}),
      ...(tool.annotations !== undefined ? { annotations: tool.annotations } : {}),
      risk: review.risk,
      flags: review.flags,
      enabled: review.enabled,
      approved: review.approved,
      metadataHash: review.metadataHash,
      firstSeenAt: previous?.firstSeenAt ?? now,
      lastSeenAt: now,
      ...(changedAt !== undefined ? { changedAt } : {}),
    };
    stored.push(await upsertMcpToolSnapshot(snapshot));
  }
  return stored;
}
