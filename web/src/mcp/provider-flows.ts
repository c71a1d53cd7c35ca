/** Connecting providers reached through MCP: one server per provider and kind, connected, scanned and summarised. */
import { readConnectionSecretSync } from "../data/secrets";
import { getHiggsfieldCliStatus, syncHiggsfieldToolRisks, type HiggsfieldCliStatus } from "./higgsfield";
import { getMcpClient } from "./router";
import { snapshotMcpTools } from "./scan";
import { createMcpServer, getMcpServer, listMcpServers, listMcpTools, updateMcpServer } from "./store";
import { failureMessage, type McpServer, type McpToolSnapshot } from "./types";

export interface McpFlowContext {
  userId: string;
  workspaceId?: string;
}

export type McpConnectionStateName =
  | "not_configured"
  | "ready_to_inspect"
  | "auth_required"
  | "cli_not_installed"
  | "connected"
  | "review_tools"
  | "ready"
  | "error";

export interface McpConnectionState {
  state: McpConnectionStateName;
  server?: McpServer;
  tools: McpToolSnapshot[];
  message: string;
}

export const HIGGSFIELD_STATUS_MESSAGES: Record<HiggsfieldCliStatus["state"], string> = {
  not_installed: "Higgsfield CLI is not installed.",
  auth_required: "Sign in to Higgsfield: run `higgsfield auth login` in a terminal, then re-check.",
  ready: "Higgsfield CLI is signed in.",
  error: "Higgsfield CLI returned an error.",
};

const HIGGSFIELD = "higgsfield";
const HIGGSFIELD_DESCRIPTION = "Higgsfield image/video/audio generation";

export function summarizeMcpConnection(server: McpServer, tools: McpToolSnapshot[], prefix: string): McpConnectionState {
  if (tools.length === 0) return { state: "connected", server, tools, message: `${prefix} No tools discovered yet.` };
  const approved = tools.filter((t) => t.approved).length;
  if (tools.some((t) => t.approved && t.enabled)) return { state: "ready", server, tools, message: `${prefix} ${approved} tool(s) approved.` };
  return { state: "review_tools", server, tools, message: `${prefix} Review ${tools.length} discovered tool(s).` };
}

function owner(ctx: McpFlowContext): { userId: string; workspaceId?: string } {
  return { userId: ctx.userId, ...(ctx.workspaceId ? { workspaceId: ctx.workspaceId } : {}) };
}

async function reload(server: McpServer): Promise<McpServer> {
  return (await getMcpServer(server.id)) ?? server;
}

// ---- Higgsfield --------------------------------------------------------------------------------------------

export function defaultHiggsfieldMcpUrl(): string | undefined {
  return readConnectionSecretSync("HIGGSFIELD_MCP_URL") ?? undefined;
}

export async function findHiggsfieldServer(ctx: McpFlowContext): Promise<McpServer | undefined> {
  const servers = (await listMcpServers(owner(ctx))).filter((s) => s.providerId === HIGGSFIELD);
  return servers.find((s) => s.transport === "cli_adapter") ?? servers[0];
}

export async function ensureHiggsfieldServer(ctx: McpFlowContext, kind: "cli" | "remote", url?: string): Promise<McpServer> {
  const transport = kind === "cli" ? "cli_adapter" : "streamable_http";
  const found = (await listMcpServers(owner(ctx))).find((s) => s.providerId === HIGGSFIELD && s.transport === transport);
  if (found) {
    if (url && url !== found.url) return (await updateMcpServer(found.id, { url })) ?? found;
    return found;
  }
  const common = { providerId: HIGGSFIELD, ...owner(ctx), description: HIGGSFIELD_DESCRIPTION };
  if (kind === "cli") {
    return createMcpServer({ ...common, name: "Higgsfield (CLI)", transport, authType: "cli_login", trustLevel: "trusted", metadata: { connectionKind: "cli" } });
  }
  return createMcpServer({
    ...common,
    name: "Higgsfield (MCP)",
    transport,
    ...(url ? { url } : {}),
    authType: "oauth2",
    trustLevel: "untrusted",
    metadata: { connectionKind: "remote" },
  });
}

export async function connectHiggsfieldCli(ctx: McpFlowContext): Promise<McpConnectionState> {
  const server = await ensureHiggsfieldServer(ctx, "cli");
  await updateMcpServer(server.id, { status: "connecting", lastError: undefined });
  const status = await getHiggsfieldCliStatus();
  if (status.state !== "ready") {
    const next = status.state === "not_installed" ? "not_connected" : status.state;
    await updateMcpServer(server.id, { status: next, ...(status.state === "error" ? { lastError: status.message } : {}) });
    const state = status.state === "not_installed" ? "cli_not_installed" : status.state;
    return { state, server: await reload(server), tools: [], message: HIGGSFIELD_STATUS_MESSAGES[status.state] };
  }
  await getMcpClient().connect(await reload(server));
  await snapshotMcpTools(server.id);
  const tools = await syncHiggsfieldToolRisks(server.id);
  const connected = await updateMcpServer(server.id, { status: "connected", lastConnectedAt: new Date().toISOString(), lastError: undefined });
  return summarizeMcpConnection(connected ?? server, tools, "Connected to Higgsfield CLI.");
}

const AUTH_FAILURE = /401|403|unauth|www-authenticate|auth/i;

async function connectRemote(server: McpServer, higgsfield: boolean, name: string): Promise<McpConnectionState> {
  await updateMcpServer(server.id, { status: "connecting", lastError: undefined });
  try {
    await getMcpClient().connect(await reload(server));
  } catch (error) {
    const message = failureMessage(error);
    if (AUTH_FAILURE.test(message)) {
      await updateMcpServer(server.id, { status: "auth_required" });
      const sentence = higgsfield ? "Sign in required for this Higgsfield MCP server." : `Sign in required for this ${name} MCP server.`;
      return { state: "auth_required", server: await reload(server), tools: [], message: sentence };
    }
    await updateMcpServer(server.id, { status: "error", lastError: message });
    return { state: "error", server: await reload(server), tools: [], message };
  }
  let tools: McpToolSnapshot[];
  try {
    tools = await snapshotMcpTools(server.id);
  } catch (error) {
    // The scan has stored the state it ended in (auth_required or error); the dialog says the same.
    const message = failureMessage(error);
    const stored = await reload(server);
    if (stored.status === "auth_required") {
      const sentence = higgsfield ? "Sign in required for this Higgsfield MCP server." : `Sign in required for this ${name} MCP server.`;
      return { state: "auth_required", server: stored, tools: [], message: sentence };
    }
    return { state: "error", server: stored, tools: [], message };
  }
  if (higgsfield) tools = await syncHiggsfieldToolRisks(server.id);
  const connected = await updateMcpServer(server.id, { status: "connected", lastConnectedAt: new Date().toISOString() });
  return summarizeMcpConnection(connected ?? server, tools, higgsfield ? "Connected to Higgsfield MCP server." : `Connected to ${name} MCP server.`);
}

export async function connectHiggsfieldRemote(url: string, ctx: McpFlowContext): Promise<McpConnectionState> {
  return connectRemote(await ensureHiggsfieldServer(ctx, "remote", url.trim()), true, "Higgsfield");
}

export async function saveHiggsfieldRemoteUrl(url: string, ctx: McpFlowContext): Promise<McpServer> {
  return ensureHiggsfieldServer(ctx, "remote", url.trim());
}

async function disconnect(serverId: string): Promise<void> {
  try {
    await getMcpClient().disconnect(serverId);
  } catch {
    // The stored status is what the pages show; a client that cannot let go changes nothing there.
  }
  await updateMcpServer(serverId, { status: "not_connected" });
}

export async function disconnectHiggsfield(serverId: string): Promise<void> {
  await disconnect(serverId);
}

async function storedState(server: McpServer | undefined, higgsfield: boolean): Promise<McpConnectionState> {
  if (!server) {
    const message = higgsfield
      ? defaultHiggsfieldMcpUrl()
        ? "Connect & inspect, or use the Higgsfield CLI."
        : "Add an MCP URL or use the Higgsfield CLI."
      : "Add an MCP server URL to connect.";
    return { state: "not_configured", tools: [], message };
  }
  const tools = await listMcpTools(server.id);
  if (server.status === "auth_required") return { state: "auth_required", server, tools, message: higgsfield ? "Sign in to Higgsfield." : "Sign in required." };
  if (server.status === "error") return { state: "error", server, tools, message: server.lastError || "Connection error." };
  if (server.status !== "connected") return { state: "ready_to_inspect", server, tools, message: "Ready to inspect." };
  return summarizeMcpConnection(server, tools, "Connected.");
}

export async function getHiggsfieldConnectionState(ctx: McpFlowContext): Promise<McpConnectionState> {
  return storedState(await findHiggsfieldServer(ctx), true);
}

// ---- other remote providers ----------------------------------------------------------------------------------

export async function findProviderRemoteServer(providerId: string, ctx: McpFlowContext): Promise<McpServer | undefined> {
  return (await listMcpServers(owner(ctx))).find((s) => s.providerId === providerId && s.transport === "streamable_http");
}

export async function ensureProviderRemoteServer(providerId: string, name: string, ctx: McpFlowContext, url: string): Promise<McpServer> {
  const found = await findProviderRemoteServer(providerId, ctx);
  if (found) {
    if (url && url !== found.url) return (await updateMcpServer(found.id, { url })) ?? found;
    return found;
  }
  return createMcpServer({
    providerId,
    ...owner(ctx),
    name: `${name} (MCP)`,
    description: `${name} via remote MCP server`,
    transport: "streamable_http",
    ...(url ? { url } : {}),
    authType: "oauth2",
    trustLevel: "untrusted",
    metadata: { connectionKind: "remote" },
  });
}

export async function saveProviderRemoteUrl(providerId: string, name: string, url: string, ctx: McpFlowContext): Promise<McpServer> {
  return ensureProviderRemoteServer(providerId, name, ctx, url.trim());
}

export async function connectProviderRemote(providerId: string, name: string, url: string, ctx: McpFlowContext): Promise<McpConnectionState> {
  return connectRemote(await ensureProviderRemoteServer(providerId, name, ctx, url.trim()), false, name);
}

export async function disconnectProviderRemote(serverId: string): Promise<void> {
  await disconnect(serverId);
}

export async function getProviderRemoteState(providerId: string, ctx: McpFlowContext): Promise<McpConnectionState> {
  return storedState(await findProviderRemoteServer(providerId, ctx), false);
}
