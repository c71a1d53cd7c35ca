/** Records of MCP servers and their reviewed tools, and the one interface every MCP client answers. */
import type { RiskClass } from "../agent/core/registry";
import type { ToolResult } from "../agent/core/types";

export type { RiskClass, ToolResult };

export type McpTransport = "streamable_http" | "cli_adapter" | "stdio";
export type McpServerStatus = "disabled" | "not_connected" | "connecting" | "connected" | "auth_required" | "error";
export type McpTrustLevel = "untrusted" | "trusted";

export interface McpServer {
  id: string;
  providerId?: string;
  userId: string;
  workspaceId?: string;
  name: string;
  description?: string;
  transport: McpTransport | string;
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  url?: string;
  /** Header names; each value lives in the secret store (`mcpHeaderSecretKey`). */
  headers?: Record<string, string>;
  authType?: string;
  enabled: boolean;
  /** A developer-panel test server: its tools stay out of the unified list outside developer mode. */
  mock?: boolean;
  trustLevel: McpTrustLevel | string;
  status: McpServerStatus | string;
  lastError?: string;
  lastConnectedAt?: string;
  createdAt: string;
  updatedAt: string;
  metadata?: { connectionKind?: "cli" | "remote"; [key: string]: unknown };
}

export type McpFlagKind =
  | "mentions_secrets"
  | "mentions_credentials"
  | "network_access"
  | "filesystem_access"
  | "process_exec"
  | "destructive"
  | "external_send"
  | "prompt_injection_like"
  | "ambiguous_description"
  | "schema_too_permissive"
  | "tool_shadowing_risk"
  | "metadata_changed";

export interface McpToolFlag {
  kind: McpFlagKind;
  severity: "critical" | "warn";
  message: string;
}

export interface McpToolSnapshot {
  id: string;
  serverId: string;
  workspaceId?: string;
  name: string;
  title?: string;
  description?: string;
  inputSchema?: unknown;
  outputSchema?: unknown;
  /** The server's own hints (readOnlyHint, destructiveHint, idempotentHint, openWorldHint). */
  annotations?: unknown;
  risk: RiskClass;
  flags: McpToolFlag[];
  enabled: boolean;
  approved: boolean;
  metadataHash: string;
  firstSeenAt: string;
  lastSeenAt: string;
  changedAt?: string;
}

export interface McpToolInfo {
  name: string;
  title?: string;
  description?: string;
  inputSchema?: unknown;
  outputSchema?: unknown;
  annotations?: unknown;
}

export interface McpResourceInfo {
  uri: string;
  name?: string;
  description?: string;
  mimeType?: string;
}

export interface McpPromptInfo {
  name: string;
  title?: string;
  description?: string;
  arguments?: unknown;
}

export interface McpHealth {
  ok: boolean;
  message: string;
}

export interface McpClient {
  connect(server: McpServer): Promise<void>;
  disconnect(serverId: string): Promise<void>;
  listTools(serverId: string): Promise<McpToolInfo[]>;
  listResources(serverId: string): Promise<McpResourceInfo[]>;
  listPrompts(serverId: string): Promise<McpPromptInfo[]>;
  /** `signal` stops the call: the client stops waiting and, where the transport can, asks the server to cancel. */
  callTool(serverId: string, name: string, args: Record<string, unknown>, options?: { signal?: AbortSignal }): Promise<ToolResult>;
  readResource(serverId: string, uri: string): Promise<ToolResult>;
  getPrompt(serverId: string, name: string, args?: Record<string, unknown>): Promise<ToolResult>;
  healthCheck(serverId: string): Promise<McpHealth>;
}

/** The text of a thrown value: an Error's message, a string as it is, else its JSON. */
export function failureMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
