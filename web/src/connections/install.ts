/**
 * Puts the connections platform into the running application: the declared risk of connection tools, the
 * registry behind the agent's connection.call and email.compose, and the hub behind connection references.
 */
import { setConnectionToolRiskLookup } from "../agent/core/risk";
import { setConnectionRegistryFactory } from "../agent/dispatch/services";
import { setRunServices } from "../agent/run/services";
import { registerBackgroundStep } from "../frame/startup";
import { setUnifiedToolPackSource } from "../mcp/custom-api";
import { withMcpRisk, withMcpTools } from "../mcp/agent-access";
import { getMcpServer, listMcpTools } from "../mcp/store";
import { ALL_MANIFESTS, connectionToolDeclaredRisk } from "../tools";
import { adoptLegacyLocalConnectedAccounts, DEFAULT_CONNECTION_CONTEXT, type ConnectionContext } from "./accounts";
import { resolveConnectionCredentials } from "./credentials";
import { listConnectorHubEntries } from "./hub";
import { createConnectionRegistry } from "./registry";
import { installToolPolicies } from "./tool-policy";

const ACTIVE_WORKSPACE_KEY = "active_workspace_id";

let signedInUserId: string | null = null;

/** The workspace the connections page stores credentials under: the active cloud project, when there is one. */
export function activeConnectionWorkspaceId(): string | undefined {
  try {
    return localStorage.getItem(ACTIVE_WORKSPACE_KEY) || undefined;
  } catch {
    return undefined;
  }
}

/** The signed-in user's context; the "local" user before sign-in and after sign-out. */
export function currentConnectionContext(): ConnectionContext {
  if (!signedInUserId) return DEFAULT_CONNECTION_CONTEXT;
  const workspaceId = activeConnectionWorkspaceId();
  return { userId: signedInUserId, ...(workspaceId ? { workspaceId } : {}) };
}

export function installConnections(): void {
  setConnectionToolRiskLookup(withMcpRisk(connectionToolDeclaredRisk));
  setUnifiedToolPackSource(() => ALL_MANIFESTS);
  installToolPolicies(currentConnectionContext);
  setConnectionRegistryFactory((context) => {
    const workspaceId = activeConnectionWorkspaceId();
    return withMcpTools(createConnectionRegistry(context.userId, workspaceId), { userId: context.userId, ...(workspaceId ? { workspaceId } : {}) });
  });
  setRunServices({
    connections: {
      listConnectorHubEntries: () => listConnectorHubEntries(currentConnectionContext()),
      resolveConnectionCredentials: (provider, owner) => resolveConnectionCredentials(provider, { userId: owner.userId }),
      getMcpServer: async (id) => {
        const server = await getMcpServer(id);
        return server ? { ...server } : null;
      },
      listMcpTools: async (serverId) => (await listMcpTools(serverId)).map((tool) => ({ ...tool })),
    },
  });
  registerBackgroundStep("adoptLegacyLocalConnectedAccounts", (userId) => {
    signedInUserId = userId;
    adoptLegacyLocalConnectedAccounts(userId);
    return () => {
      signedInUserId = null;
    };
  });
}
