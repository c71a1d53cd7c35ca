/** Connection instances (per-workspace switches), the connections usable in a workspace, and a pack's summary. */
import { DEFAULT_CONNECTION_CONTEXT, type ConnectionContext } from "../connections/accounts";
import { normalizeProviderId } from "../connections/credentials";
import { connectionStatus, isUsableRuntimeState, providerRuntimeState } from "../connections/registry";
import { getCoworkerBackend } from "../data/collections";
import { ALL_MANIFESTS, type ToolPackManifest } from "../tools";

export const CONNECTION_INSTANCES_COLLECTION = "connection_instances";

export interface ConnectionInstance {
  id: string;
  userId: string;
  workspaceId?: string;
  providerId: string;
  enabled: boolean;
  createdAt: string;
}

export interface ConnectionSummary {
  id: string;
  name: string;
  category: string;
  description: string;
  authType: string;
  tools: { name: string; description: string; risk: string }[];
  status: "configured" | "missing_auth" | "available";
  scaffold: boolean;
  envVars: string[];
  scopes: string[];
}

export async function listConnectionInstances(input: { userId: string; workspaceId?: string }): Promise<ConnectionInstance[]> {
  const all = await getCoworkerBackend().all<ConnectionInstance>(CONNECTION_INSTANCES_COLLECTION);
  return all
    .filter((i) => i.userId === input.userId && (!input.workspaceId || !i.workspaceId || i.workspaceId === input.workspaceId))
    .sort((a, b) => String(a.createdAt).localeCompare(String(b.createdAt)));
}

/** Normalised ids of the providers an instance switches off in the workspace. */
export async function disabledProviderIds(input: { userId: string; workspaceId?: string }): Promise<Set<string>> {
  const instances = await listConnectionInstances(input);
  return new Set(instances.filter((i) => i.enabled === false).map((i) => normalizeProviderId(i.providerId)));
}

export async function listEnabledConnectionIds(
  input: { userId: string; workspaceId?: string },
  manifests: readonly ToolPackManifest[] = ALL_MANIFESTS,
): Promise<string[]> {
  const disabled = await disabledProviderIds(input);
  const ctx: ConnectionContext = { userId: input.userId || DEFAULT_CONNECTION_CONTEXT.userId };
  const ids: string[] = [];
  for (const pack of manifests) {
    if (pack.scaffold) continue;
    const id = normalizeProviderId(pack.id);
    if (disabled.has(id) || ids.includes(id)) continue;
    if (isUsableRuntimeState(providerRuntimeState(id, ctx))) ids.push(id);
  }
  return ids;
}

const CATEGORY_RULES: readonly [readonly string[], string][] = [
  [["github", "gitlab", "vercel", "supabase"], "development"],
  [["slack", "gmail", "mail", "discord", "teams"], "communication"],
  [["hubspot", "wordpress", "marketing", "mailchimp"], "marketing"],
  [["airtable", "sheets", "data", "bigquery"], "data"],
  [["google", "notion", "drive", "docs", "calendar", "office"], "productivity"],
];

export function connectionCategory(id: string): string {
  const lower = id.toLowerCase();
  return CATEGORY_RULES.find(([words]) => words.some((w) => lower.includes(w)))?.[1] ?? "custom";
}

export function summaryAuthType(pack: Pick<ToolPackManifest, "auth">): string {
  switch (pack.auth.type) {
    case "oauth":
      return pack.auth.envVars.some((v) => v.toUpperCase().includes("ACCESS_TOKEN")) ? "access_token" : "oauth";
    case "api_key":
      return "api_key";
    case "none":
      return "none";
    default:
      return "local";
  }
}

export function connectionSummary(pack: ToolPackManifest, ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ConnectionSummary {
  const status = connectionStatus(pack, ctx);
  return {
    id: pack.id,
    name: pack.name,
    category: connectionCategory(pack.id),
    description: pack.description,
    authType: summaryAuthType(pack),
    tools: pack.tools.map((t) => ({ name: t.name, description: t.description, risk: t.risk })),
    status: status === "configured" || status === "missing_auth" ? status : "available",
    scaffold: pack.scaffold === true,
    envVars: [...(pack.auth.envVars ?? [])],
    scopes: [...(pack.auth.scopes ?? [])],
  };
}

export function describeConnection(
  providerId: string,
  ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT,
  manifests: readonly ToolPackManifest[] = ALL_MANIFESTS,
): ConnectionSummary | undefined {
  const id = normalizeProviderId(providerId);
  const pack = manifests.find((m) => m.id === id);
  return pack ? connectionSummary(pack, ctx) : undefined;
}
