/** Hands the agent's run context the workspaces and roles, and lets connection instances switch the registry off. */
import { setRunServices, type Role, type Workspace as PromptWorkspace } from "../agent/run/services";
import { setConnectionRegistryHooks } from "../connections/registry";
import { disabledProviderIds, listEnabledConnectionIds } from "./connections";
import { formatRoleBlock, getRole, type RoleTemplate } from "./roles";
import { bindSessionWorkspace, defaultWorkspaceId, formatWorkspaceBlock, getSessionWorkspace, getWorkspace, workspaceRootPath, type Workspace } from "./workspaces";

const asPrompt = (w: Workspace | null): PromptWorkspace | null => w as unknown as PromptWorkspace | null;
const asWorkspace = (w: PromptWorkspace) => w as unknown as Workspace;

/**
 * The registry's workspace is the active cloud project, while agent runs work in the default workspace
 * unless bound elsewhere, so instances of either apply (plus those for every workspace).
 */
export async function isProviderDisabled(ctx: { userId: string; workspaceId?: string }, providerId: string): Promise<boolean> {
  const scopes = [ctx.workspaceId, defaultWorkspaceId(ctx.userId)].filter((w): w is string => !!w);
  for (const workspaceId of scopes) if ((await disabledProviderIds({ userId: ctx.userId, workspaceId })).has(providerId)) return true;
  return false;
}

export function installWorkspaces(): void {
  setRunServices({
    workspaces: {
      getWorkspace: async (id) => asPrompt(await getWorkspace(id)),
      bindSessionWorkspace,
      getSessionWorkspace: async (sessionId, userId) => asPrompt(await getSessionWorkspace(sessionId, userId))!,
      listEnabledConnectionIds: (input) => listEnabledConnectionIds(input),
      formatWorkspaceBlock: (workspace, options) => formatWorkspaceBlock(asWorkspace(workspace), options),
      workspaceRootPath: (workspace) => workspaceRootPath(asWorkspace(workspace)),
    },
    roles: {
      getRole: (id) => getRole(id) as unknown as Role | undefined,
      formatRoleBlock: (role) => formatRoleBlock(role as unknown as RoleTemplate),
    },
  });
  setConnectionRegistryHooks({ providerDisabled: (ctx, providerId) => isProviderDisabled(ctx, providerId).catch(() => false) });
}
