/**
 * The one door from the agent to an online service: find the pack and its tool, resolve the user's
 * credentials, run the tool. Also answers whether a provider is connected and in what state.
 */
import type { ConnectionRegistry as AgentConnectionRegistry } from "../agent/core/types";
import {
  ALL_MANIFESTS,
  connectionToolDeclaredRisk,
  missingAuthResult,
  mockConnectionsAllowed,
  mockOrMissingResult,
  type ConnectionTool,
  type ToolPackManifest,
  type ToolResult,
  type ToolSecrets,
} from "../tools";
import { DEFAULT_CONNECTION_CONTEXT, LOCAL_USER_ID, listProviderAccounts, localAccountsAdopted, primaryConnectedAccount, type ConnectionContext } from "./accounts";
import { normalizeProviderId, resolveConnectionCredentials } from "./credentials";
import { devShortcutsEnabled, getProviderAuthManifest, isAppConfigured, missingAppSettings, resolveAppSetting } from "./manifests";

export { ALL_MANIFESTS, connectionToolDeclaredRisk, missingAuthResult, mockConnectionsAllowed, mockOrMissingResult };

export type ProviderRuntimeState =
  | "connected"
  | "needs_reconnect"
  | "dev_shortcut_active"
  | "developer_setup_missing"
  | "api_key_required"
  | "ready_to_connect"
  | "mcp_available"
  | "other_project";

export type ConnectionStatus = "scaffold" | "configured" | "missing_auth";

export function isUsableRuntimeState(state: string): boolean {
  return state === "connected" || state === "dev_shortcut_active" || state === "mcp_available";
}

export interface ConnectionListEntry {
  id: string;
  name: string;
  description: string;
  status: ConnectionStatus;
  authType: string;
  scopes: string[];
  tools: string[];
}

export type ToolPolicy = "allow" | "ask" | "block";

/** A tool found outside the packs (an MCP server's, a custom API's); it carries its own auth. */
export interface ExternalTool {
  tool: ConnectionTool;
  secrets?: ToolSecrets;
}

/** Where later subsystems plug in: tools beyond the packs, and the user's per-tool policy. */
export interface RegistryHooks {
  findTool?(providerId: string, toolName: string, ctx: ConnectionContext): ExternalTool | undefined | Promise<ExternalTool | undefined>;
  toolPolicy?(ctx: ConnectionContext, providerId: string, toolName: string): ToolPolicy | undefined;
  /** True when the user switched the provider off for the context's workspace. */
  providerDisabled?(ctx: ConnectionContext, providerId: string): boolean | Promise<boolean>;
}

export interface ConnectionRegistry extends AgentConnectionRegistry {
  readonly context: ConnectionContext;
  isConfigured(provider: string): boolean;
  call(provider: string, tool: string, args?: Record<string, unknown>): Promise<ToolResult>;
}

export interface RegistryOptions {
  manifests?: readonly ToolPackManifest[];
  hooks?: RegistryHooks;
}

let installedHooks: RegistryHooks = {};

/** Installs or replaces hooks for every registry made from now on; a hook set to undefined is removed. */
export function setConnectionRegistryHooks(hooks: RegistryHooks): void {
  installedHooks = { ...installedHooks, ...hooks };
}

export function resetConnectionRegistryHooks(): void {
  installedHooks = {};
}

const GMAIL_DRAFT = "google.gmail.create_draft";
const GMAIL_SEND = "google.gmail.send";

export const GMAIL_TOOL_ALIASES: Readonly<Record<string, string>> = {
  gmail_create_draft: GMAIL_DRAFT,
  "gmail.create_draft": GMAIL_DRAFT,
  "gmail.draft_create": GMAIL_DRAFT,
  "gmail.compose": GMAIL_DRAFT,
  "gmail.create": GMAIL_DRAFT,
  gmail_send: GMAIL_SEND,
  "gmail.send": GMAIL_SEND,
  "gmail.send_email": GMAIL_SEND,
  "gmail.send_message": GMAIL_SEND,
};

const SUGGESTED_GOOGLE_TOOLS = ["email.compose", GMAIL_DRAFT, GMAIL_SEND];

/** The user's primary account of the provider, else the "local" one until a signed-in user took those over. */
function runtimeAccount(providerId: string, ctx: ConnectionContext) {
  const own = primaryConnectedAccount(providerId, ctx);
  if (own || ctx.userId === LOCAL_USER_ID || localAccountsAdopted()) return own;
  return primaryConnectedAccount(providerId, { userId: LOCAL_USER_ID });
}

/** From records and settings only: no token is read or checked. */
export function providerRuntimeState(providerId: string, ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ProviderRuntimeState {
  const id = normalizeProviderId(providerId);
  const manifest = getProviderAuthManifest(id);
  if (manifest.authMode === "mcp_url") return isAppConfigured(id) ? "mcp_available" : "developer_setup_missing";
  const account = runtimeAccount(id, ctx);
  if (account) return account.status === "connected" ? "connected" : "needs_reconnect";
  if (listProviderAccounts(id, ctx).length > 0) return "other_project";
  if (devShortcutsEnabled() && manifest.devShortcut.some((key) => resolveAppSetting(id, key) !== null)) return "dev_shortcut_active";
  if (missingAppSettings(id).length > 0) return "developer_setup_missing";
  if (manifest.authMode === "api_key_user_entered" || manifest.authMode === "pat_user_entered") return "api_key_required";
  return "ready_to_connect";
}

export function connectionStatus(pack: ToolPackManifest, ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ConnectionStatus {
  if (pack.scaffold) return "scaffold";
  if (pack.auth.type === "none") return "configured";
  return isUsableRuntimeState(providerRuntimeState(pack.id, ctx)) ? "configured" : "missing_auth";
}

/** Every pack with its status for the given user (the signed-in one; "local" before sign-in). */
export function listConnections(
  ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT,
  manifests: readonly ToolPackManifest[] = ALL_MANIFESTS,
): ConnectionListEntry[] {
  return manifests.map((pack) => ({
    id: pack.id,
    name: pack.name,
    description: pack.description,
    status: connectionStatus(pack, ctx),
    authType: pack.auth.type,
    scopes: [...(pack.auth.scopes ?? [])],
    tools: pack.tools.map((t) => t.name),
  }));
}

function fail(error: string, output = "", details?: Record<string, unknown>): ToolResult {
  return { success: false, output, error, ...(details !== undefined ? { details } : {}) };
}

function unknownTool(pack: ToolPackManifest, requested: string): ToolResult {
  if (pack.id !== "google-workspace") return fail(`unknown_tool:${requested}`);
  const available = pack.tools.map((t) => t.name);
  return fail(
    `unknown_tool:${requested}; suggested=${SUGGESTED_GOOGLE_TOOLS.join("|")}`,
    [
      "Use email.compose for editable email drafts.",
      "Use connection.call with tool google.gmail.send for explicit sends after approval.",
      `Available Google Workspace tools: ${available.join(", ")}`,
    ].join("\n"),
    { suggestedTools: [...SUGGESTED_GOOGLE_TOOLS], availableTools: available },
  );
}

function accountChoice(args: Record<string, unknown>): string | undefined {
  for (const key of ["connectedAccountId", "xAccountId", "x_account_id"]) {
    if (typeof args[key] === "string") return args[key] as string;
  }
  return undefined;
}

function baseSecrets(ctx: ConnectionContext): ToolSecrets {
  return { VARNOK_USER_ID: ctx.userId, ...(ctx.workspaceId ? { VARNOK_WORKSPACE_ID: ctx.workspaceId } : {}) };
}

async function runTool(tool: ConnectionTool, args: Record<string, unknown>, secrets: ToolSecrets): Promise<ToolResult> {
  try {
    return await tool.run(args, secrets);
  } catch (error) {
    return fail(`connection_error: ${String(error)}`);
  }
}

/** Mock mode is a developer tool: arguments written by the model cannot turn it on. */
function withoutMockSwitch(args: Record<string, unknown>): Record<string, unknown> {
  if (mockConnectionsAllowed() || !("mock" in args || "__mock" in args)) return args;
  const { mock: _mock, __mock: _underscored, ...rest } = args;
  return rest;
}

function blockedByPolicy(hooks: RegistryHooks, ctx: ConnectionContext, providerId: string, toolName: string): ToolResult | null {
  return hooks.toolPolicy?.(ctx, providerId, toolName) === "block" ? fail(`tool_blocked_by_policy:${toolName}`) : null;
}

export function createConnectionRegistryForContext(ctx: ConnectionContext, options: RegistryOptions = {}): ConnectionRegistry {
  const manifests = options.manifests ?? ALL_MANIFESTS;
  const packs = new Map(manifests.map((m) => [m.id, m]));
  const hooks = (): RegistryHooks => options.hooks ?? installedHooks;

  async function external(providerId: string, toolName: string, args: Record<string, unknown>): Promise<ToolResult | null> {
    const found = await hooks().findTool?.(providerId, toolName, ctx);
    if (!found) return null;
    const blocked = blockedByPolicy(hooks(), ctx, providerId, found.tool.name);
    if (blocked) return blocked;
    return runTool(found.tool, args, { ...found.secrets, ...baseSecrets(ctx) });
  }

  async function call(provider: string, requested: string, given: Record<string, unknown> = {}): Promise<ToolResult> {
    const args = withoutMockSwitch(given);
    const id = normalizeProviderId(provider);
    const pack = packs.get(id);
    if (!pack) return (await external(id, requested, args)) ?? fail(`unknown_connection:${id}`);
    if (pack.scaffold) return fail(`connection_scaffold:${id}`);
    if (await hooks().providerDisabled?.(ctx, id)) return fail(`connection_disabled:${id}`);

    let name = requested;
    if (id === "google-workspace") name = GMAIL_TOOL_ALIASES[requested.trim().toLowerCase()] ?? requested;
    const full = name.includes(".") ? name : `${id}.${name}`;
    const tool = pack.tools.find((t) => t.name === full || t.name === name);
    if (!tool) return (await external(id, requested, args)) ?? unknownTool(pack, requested);

    const blocked = blockedByPolicy(hooks(), ctx, id, tool.name);
    if (blocked) return blocked;

    const connectedAccountId = accountChoice(args);
    const appOnlyRead = id === "x" && (tool.risk === "external_read" || tool.risk === "read_only");
    const resolution = await resolveConnectionCredentials(id, ctx, { ...(connectedAccountId !== undefined ? { connectedAccountId } : {}), appOnlyRead });
    if (!resolution.ok && !mockConnectionsAllowed()) {
      return missingAuthResult(pack.name, tool.name, resolution.message || "Connect your account first.", resolution.blocker);
    }
    return runTool(tool, args, { ...resolution.secrets, ...baseSecrets(ctx) });
  }

  return {
    context: { ...ctx },
    isConfigured(provider: string): boolean {
      const pack = packs.get(normalizeProviderId(provider));
      return !!pack && connectionStatus(pack, ctx) === "configured";
    },
    async call(provider, tool, args = {}) {
      try {
        return await call(provider, tool, args);
      } catch (error) {
        return fail(`connection_error: ${String(error)}`);
      }
    },
  };
}

/** A registry for the user (the "local" user when the id is empty) and, optionally, a workspace. */
export function createConnectionRegistry(userId?: string | null, workspaceId?: string | null, options: RegistryOptions = {}): ConnectionRegistry {
  return createConnectionRegistryForContext({ userId: userId || LOCAL_USER_ID, ...(workspaceId ? { workspaceId } : {}) }, options);
}
