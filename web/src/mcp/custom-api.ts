/** Custom API connections and tools, and the unified list of every tool the system knows. */
import { TOOL_REGISTRY } from "../agent/core/registry";
import { getCoworkerBackend, newRecordId } from "../data/collections";
import { listMcpServers, listMcpTools } from "./store";
import type { McpToolFlag, RiskClass } from "./types";

export const CUSTOM_API_CONNECTIONS = "custom_api_connections";
export const CUSTOM_API_TOOLS = "custom_api_tools";

export interface CustomApiConnection {
  id: string;
  userId: string;
  workspaceId?: string;
  name: string;
  baseUrl: string;
  authType: string;
  secretRef?: string;
  enabled: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface CustomApiTool {
  id: string;
  connectionId: string;
  name: string;
  description: string;
  method: string;
  pathTemplate: string;
  querySchema?: unknown;
  bodySchema?: unknown;
  headers?: Record<string, string>;
  risk: RiskClass;
  enabled: boolean;
  createdAt: string;
  updatedAt: string;
}

export type CustomApiConnectionInput = Omit<CustomApiConnection, "id" | "authType" | "enabled" | "createdAt" | "updatedAt"> &
  Partial<Pick<CustomApiConnection, "authType" | "enabled">>;
export type CustomApiToolInput = Omit<CustomApiTool, "id" | "risk" | "enabled" | "createdAt" | "updatedAt"> & Partial<Pick<CustomApiTool, "risk" | "enabled">>;

export const APPROVAL_RISKS: ReadonlySet<RiskClass> = new Set(["external_write", "external_send", "destructive", "credential_access", "process_exec"]);

export function deriveCustomToolRisk(tool: Pick<CustomApiTool, "name" | "pathTemplate" | "description" | "method">): RiskClass {
  const text = `${tool.name} ${tool.pathTemplate} ${tool.description}`.toLowerCase();
  const method = tool.method.toUpperCase();
  if (["send", "email", "message", "publish", "post", "reply", "notify"].some((w) => text.includes(w))) return "external_send";
  if (method === "DELETE" || ["delete", "remove", "destroy", "wipe", "drop", "truncate"].some((w) => text.includes(w))) return "destructive";
  if (method === "GET") return "external_read";
  return "external_write";
}

function newest<T extends { createdAt: string }>(a: T, b: T): number {
  return a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0;
}

export async function createCustomApiConnection(input: CustomApiConnectionInput): Promise<CustomApiConnection> {
  const now = new Date().toISOString();
  const record: CustomApiConnection = { ...input, id: newRecordId("custom-api"), authType: input.authType ?? "none", enabled: input.enabled ?? true, createdAt: now, updatedAt: now };
  await getCoworkerBackend().put(CUSTOM_API_CONNECTIONS, record);
  return record;
}

export async function listCustomApiConnections(owner: { userId: string; workspaceId?: string }): Promise<CustomApiConnection[]> {
  const all = await getCoworkerBackend().all<CustomApiConnection>(CUSTOM_API_CONNECTIONS);
  return all
    .filter((c) => c.userId === owner.userId && (!owner.workspaceId || !c.workspaceId || c.workspaceId === owner.workspaceId))
    .sort(newest);
}

export async function createCustomApiTool(input: CustomApiToolInput): Promise<CustomApiTool> {
  const now = new Date().toISOString();
  const method = input.method.toUpperCase();
  const base = { ...input, method };
  const record: CustomApiTool = { ...base, id: newRecordId("custom-tool"), risk: input.risk ?? deriveCustomToolRisk(base), enabled: input.enabled ?? true, createdAt: now, updatedAt: now };
  await getCoworkerBackend().put(CUSTOM_API_TOOLS, record);
  return record;
}

export async function listCustomApiTools(connectionId?: string): Promise<CustomApiTool[]> {
  const all = await getCoworkerBackend().all<CustomApiTool>(CUSTOM_API_TOOLS);
  return all.filter((t) => connectionId === undefined || t.connectionId === connectionId).sort((a, b) => a.name.localeCompare(b.name));
}

export async function setCustomApiToolEnabled(id: string, enabled: boolean): Promise<CustomApiTool | null> {
  const current = await getCoworkerBackend().get<CustomApiTool>(CUSTOM_API_TOOLS, id);
  if (!current) return null;
  const next = { ...current, enabled, updatedAt: new Date().toISOString() };
  await getCoworkerBackend().put(CUSTOM_API_TOOLS, next);
  return next;
}

// ---- the unified list ---------------------------------------------------------------------------------------

export type UnifiedToolSource = "builtin" | "connection" | "mcp" | "custom_api";

export interface UnifiedToolEntry {
  id: string;
  source: UnifiedToolSource;
  sourceId?: string;
  name: string;
  displayName: string;
  description: string;
  inputSchema?: unknown;
  outputSchema?: unknown;
  category: string;
  risk: RiskClass;
  enabled: boolean;
  workspaceIds?: string[];
  approvalRequired: boolean;
  metadata?: Record<string, unknown>;
}

/** What the list needs of a service pack: the fields of a tool-pack manifest it reads. */
export interface ToolPackLike {
  id: string;
  auth: { type: string };
  scaffold?: boolean;
  tools: readonly { name: string; description: string; risk: RiskClass }[];
}

export interface UnifiedToolQuery {
  userId: string;
  workspaceId?: string;
  sources?: readonly UnifiedToolSource[];
  includeDisabled?: boolean;
  /** Developer mode only: the tools of developer-panel mock servers too. */
  includeDeveloperMocks?: boolean;
}

let packSource: () => readonly ToolPackLike[] = () => [];

/** Installed by the connection registry: the packs of its manifest list, in their order. */
export function setUnifiedToolPackSource(source: () => readonly ToolPackLike[]): void {
  packSource = source;
}

export async function listUnifiedTools(query: UnifiedToolQuery, packs: () => readonly ToolPackLike[] = packSource): Promise<UnifiedToolEntry[]> {
  const needs = (risk: RiskClass) => APPROVAL_RISKS.has(risk);
  const entries: UnifiedToolEntry[] = TOOL_REGISTRY.map((a) => ({
    id: `builtin:${a.name}`,
    source: "builtin",
    name: a.name,
    displayName: a.name,
    description: a.description,
    category: a.category,
    risk: a.baseRisk,
    enabled: true,
    approvalRequired: needs(a.baseRisk),
  }));

  for (const pack of packs()) {
    for (const tool of pack.tools) {
      entries.push({
        id: `connection:${pack.id}:${tool.name}`,
        source: "connection",
        sourceId: pack.id,
        name: tool.name,
        displayName: tool.name,
        description: tool.description,
        category: "connections",
        risk: tool.risk,
        enabled: pack.scaffold !== true,
        approvalRequired: needs(tool.risk),
        metadata: { authType: pack.auth.type },
      });
    }
  }

  const owner = { userId: query.userId, ...(query.workspaceId ? { workspaceId: query.workspaceId } : {}) };
  const servers = new Map((await listMcpServers(owner)).filter((s) => s.enabled && s.status !== "disabled" && (!s.mock || query.includeDeveloperMocks === true)).map((s) => [s.id, s]));
  for (const snapshot of await listMcpTools()) {
    const server = servers.get(snapshot.serverId);
    if (!server || !snapshot.enabled || !snapshot.approved) continue;
    entries.push({
      id: `mcp:${server.id}:${snapshot.name}`,
      source: "mcp",
      sourceId: server.id,
      name: snapshot.name,
      displayName: snapshot.title || snapshot.name,
      description: snapshot.description ?? "",
      ...(snapshot.inputSchema !== undefined ? { inputSchema: snapshot.inputSchema } : {}),
      ...(snapshot.outputSchema !== undefined ? { outputSchema: snapshot.outputSchema } : {}),
      category: "connections",
      risk: snapshot.risk,
      enabled: snapshot.enabled,
      ...(server.workspaceId ? { workspaceIds: [server.workspaceId] } : {}),
      approvalRequired: needs(snapshot.risk),
      metadata: { metadataHash: snapshot.metadataHash, flags: snapshot.flags as McpToolFlag[] },
    });
  }

  for (const connection of await listCustomApiConnections(owner)) {
    for (const tool of await listCustomApiTools(connection.id)) {
      entries.push({
        id: `custom_api:${connection.id}:${tool.id}`,
        source: "custom_api",
        sourceId: connection.id,
        name: tool.name,
        displayName: `${connection.name}: ${tool.name}`,
        description: tool.description,
        inputSchema: { query: tool.querySchema, body: tool.bodySchema },
        category: "connections",
        risk: tool.risk,
        enabled: connection.enabled && tool.enabled,
        ...(connection.workspaceId ? { workspaceIds: [connection.workspaceId] } : {}),
        approvalRequired: needs(tool.risk),
        metadata: { method: tool.method, pathTemplate: tool.pathTemplate },
      });
    }
  }

  return entries
    .filter((e) => !query.sources || query.sources.includes(e.source))
    .filter((e) => query.includeDisabled || e.enabled)
    .filter((e) => !query.workspaceId || !e.workspaceIds || e.workspaceIds.includes(query.workspaceId))
    .sort((a, b) => `${a.source}:${a.name}`.localeCompare(`${b.source}:${b.name}`));
}
