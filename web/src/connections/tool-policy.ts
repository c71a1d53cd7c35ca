/**
 * Makes the per-tool choices of the connections page binding: "Block" refuses the call in the registry and
 * before any approval, "Ask" makes the dispatcher ask even where the autonomy mode would run the tool.
 */
import { setConnectionToolPolicyLookup } from "../agent/core/risk";
import { ALL_MANIFESTS, type ToolPackManifest } from "../tools";
import type { ConnectionContext } from "./accounts";
import { normalizeProviderId } from "./credentials";
import { storedToolPolicy } from "./page/model";
import { GMAIL_TOOL_ALIASES, setConnectionRegistryHooks, type ToolPolicy } from "./registry";

/** The pack tool name a call resolves to, as the registry resolves it; an unknown tool keeps its given name. */
export function policyToolName(providerId: string, requested: string, manifests: readonly ToolPackManifest[] = ALL_MANIFESTS): string {
  const pack = manifests.find((m) => m.id === providerId);
  if (!pack) return requested;
  const name = providerId === "google-workspace" ? (GMAIL_TOOL_ALIASES[requested.trim().toLowerCase()] ?? requested) : requested;
  const full = name.includes(".") ? name : `${providerId}.${name}`;
  return pack.tools.find((t) => t.name === full || t.name === name)?.name ?? requested;
}

export function toolPolicyFor(ctx: ConnectionContext, connection: string, tool: string): ToolPolicy | undefined {
  const providerId = normalizeProviderId(connection);
  return storedToolPolicy(ctx.userId, ctx.workspaceId, providerId, policyToolName(providerId, tool));
}

export function installToolPolicies(context: () => ConnectionContext): void {
  setConnectionRegistryHooks({ toolPolicy: (ctx, providerId, toolName) => toolPolicyFor(ctx, providerId, toolName) });
  setConnectionToolPolicyLookup((connection, tool) => toolPolicyFor(context(), connection, tool));
}
