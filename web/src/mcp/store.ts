/** MCP servers and their tool snapshots in the collection store; header values in the secret store. */
import { getCoworkerBackend, newRecordId } from "../data/collections";
import { getConnectionSecret, setConnectionSecret } from "../data/secrets";
import type { McpServer, McpToolSnapshot, RiskClass } from "./types";

export const MCP_SERVERS = "mcp_servers";
export const MCP_TOOL_SNAPSHOTS = "mcp_tool_snapshots";

export type McpServerInput = Omit<McpServer, "id" | "enabled" | "trustLevel" | "status" | "createdAt" | "updatedAt"> &
  Partial<Pick<McpServer, "id" | "enabled" | "trustLevel" | "status" | "createdAt" | "updatedAt">>;

export function mcpHeaderSecretKey(serverId: string, headerName: string): string {
  return `mcp_header:${serverId}:${headerName.toLowerCase()}`;
}

// The record keeps only the header names; a value reaches the secret store and never the collection.
async function storeHeaderSecrets(serverId: string, headers: Record<string, string> | undefined): Promise<Record<string, string> | undefined> {
  if (!headers) return undefined;
  const names: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) {
    if (typeof value === "string" && value !== "") await setConnectionSecret(mcpHeaderSecretKey(serverId, name), value);
    names[name] = "";
  }
  return names;
}

/** The server's extra headers with their values from the secret store (absent ones are left out). */
export async function mcpServerHeaders(server: McpServer): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const name of Object.keys(server.headers ?? {})) {
    const value = await getConnectionSecret(mcpHeaderSecretKey(server.id, name));
    if (value) out[name] = value;
  }
  return out;
}

function withoutAbsent<T extends object>(record: T): T {
  const out = { ...record } as Record<string, unknown>;
  for (const key of Object.keys(out)) if (out[key] === undefined) delete out[key];
  return out as T;
}

export async function createMcpServer(input: McpServerInput): Promise<McpServer> {
  const now = new Date().toISOString();
  const id = input.id ?? newRecordId("mcp");
  const enabled = input.enabled ?? true;
  const server: McpServer = withoutAbsent({
    ...input,
    id,
    enabled,
    trustLevel: input.trustLevel ?? "untrusted",
    status: input.status ?? (enabled ? "not_connected" : "disabled"),
    headers: await storeHeaderSecrets(id, input.headers),
    createdAt: input.createdAt ?? now,
    updatedAt: input.updatedAt ?? now,
  });
  await getCoworkerBackend().put(MCP_SERVERS, server);
  return server;
}

export async function getMcpServer(id: string): Promise<McpServer | null> {
  return getCoworkerBackend().get<McpServer>(MCP_SERVERS, id);
}

export async function listMcpServers(owner: { userId: string; workspaceId?: string }): Promise<McpServer[]> {
  const all = await getCoworkerBackend().all<McpServer>(MCP_SERVERS);
  return all
    .filter((s) => s.userId === owner.userId)
    .filter((s) => !owner.workspaceId || !s.workspaceId || s.workspaceId === owner.workspaceId)
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

/** Merges the patch; a key given with the value undefined removes that field. */
export async function updateMcpServer(id: string, patch: Partial<McpServer>): Promise<McpServer | null> {
  const current = await getMcpServer(id);
  if (!current) return null;
  const merged: Record<string, unknown> = { ...current };
  for (const [key, value] of Object.entries(patch)) {
    if (key === "id") continue;
    if (value === undefined) delete merged[key];
    else merged[key] = value;
  }
  if ("headers" in patch && patch.headers !== undefined) {
    const names = await storeHeaderSecrets(id, patch.headers);
    // A header that is no longer named takes its secret with it.
    for (const old of Object.keys(current.headers ?? {})) {
      if (!names || !(old in names)) await setConnectionSecret(mcpHeaderSecretKey(id, old), "");
    }
    merged.headers = names;
  }
  merged.updatedAt = new Date().toISOString();
  const next = merged as unknown as McpServer;
  await getCoworkerBackend().put(MCP_SERVERS, next);
  return next;
}

export async function deleteMcpServer(id: string): Promise<void> {
  const backend = getCoworkerBackend();
  const server = await getMcpServer(id);
  for (const snapshot of await listMcpTools(id)) {
    await backend.delete(MCP_TOOL_SNAPSHOTS, snapshot.id);
    usableToolRisk.delete(mcpToolRef(id, snapshot.name));
  }
  await backend.delete(MCP_SERVERS, id);
  for (const name of Object.keys(server?.headers ?? {})) await setConnectionSecret(mcpHeaderSecretKey(id, name), "");
}

// The reviewed risk of every approved and enabled tool, by "mcp:<server id>:<tool name>", for synchronous
// risk lookups while an action waits for its approval decision.
const usableToolRisk = new Map<string, RiskClass>();

export function mcpToolRef(serverId: string, name: string): string {
  return `mcp:${serverId}:${name}`;
}

function noteSnapshot(snapshot: McpToolSnapshot): void {
  const ref = mcpToolRef(snapshot.serverId, snapshot.name);
  if (snapshot.approved && snapshot.enabled) usableToolRisk.set(ref, snapshot.risk);
  else usableToolRisk.delete(ref);
}

/** The reviewed risk of an approved, enabled tool named by its reference; nothing for any other. */
export function usableMcpToolRisk(ref: string): RiskClass | undefined {
  return usableToolRisk.get(ref);
}

/** Reads every stored snapshot into the risk table (after sign-in, when the store holds earlier runs' records). */
export async function loadMcpToolRisks(): Promise<void> {
  usableToolRisk.clear();
  for (const snapshot of await getCoworkerBackend().all<McpToolSnapshot>(MCP_TOOL_SNAPSHOTS)) noteSnapshot(snapshot);
}

export async function getMcpToolSnapshot(serverId: string, name: string): Promise<McpToolSnapshot | null> {
  const all = await getCoworkerBackend().all<McpToolSnapshot>(MCP_TOOL_SNAPSHOTS);
  return all.find((s) => s.serverId === serverId && s.name === name) ?? null;
}

export async function upsertMcpToolSnapshot(snapshot: McpToolSnapshot): Promise<McpToolSnapshot> {
  let stored = snapshot;
  if (!snapshot.workspaceId) {
    const server = await getMcpServer(snapshot.serverId);
    if (server?.workspaceId) stored = { ...snapshot, workspaceId: server.workspaceId };
  }
  stored = withoutAbsent(stored);
  await getCoworkerBackend().put(MCP_TOOL_SNAPSHOTS, stored);
  noteSnapshot(stored);
  return stored;
}

export async function listMcpTools(serverId?: string): Promise<McpToolSnapshot[]> {
  const all = await getCoworkerBackend().all<McpToolSnapshot>(MCP_TOOL_SNAPSHOTS);
  return all
    .filter((s) => serverId === undefined || s.serverId === serverId)
    .sort((a, b) => `${a.serverId}:${a.name}`.localeCompare(`${b.serverId}:${b.name}`));
}

export async function setMcpToolApproval(id: string, patch: Partial<Pick<McpToolSnapshot, "approved" | "enabled">>): Promise<McpToolSnapshot | null> {
  const current = await getCoworkerBackend().get<McpToolSnapshot>(MCP_TOOL_SNAPSHOTS, id);
  if (!current) return null;
  const next = { ...current, ...patch, id: current.id };
  await getCoworkerBackend().put(MCP_TOOL_SNAPSHOTS, next);
  noteSnapshot(next);
  return next;
}
