/**
 * What the settings page and the Doctor reach in other subsystems, as one injectable object. The page
 * takes it from `SettingsServicesContext`; the defaults below use what this build has and report the
 * rest as unavailable, so the page and the Doctor say so instead of inventing results.
 */
import { createContext, createElement, useContext, type ReactNode } from "react";
import { createTaskRun, deleteTaskRun } from "../agent/core/task-runs";
import { TOOL_REGISTRY } from "../agent/core/registry";
import { BUILTIN_SKILL_TEXTS } from "../skills/builtin";
import { listBuiltinSkillSummaries, type SkillSummary } from "../skills/runtime";
import type { RiskClass } from "../agent/core/registry";
import { currentConnectionContext } from "../connections/install";
import { ConnectionsPage } from "../connections/page/ConnectionsPage";
import type { Project } from "../frame/projects";
import { ProjectSettingsSections } from "../projects/ProjectSections";
import { GatewayPanel } from "../automations/gateway/GatewayPanel";
import { ALL_MANIFESTS, connectionStatus, listConnections } from "../connections/registry";
import * as mcp from "../mcp";
import * as memoryStore from "../memory/entries";
import { listBuilderSkills } from "../skills/builder";
import { exportSkillPackage, importSkillPackage, validateSkillPackage } from "../skills/packages";
import { getWorkflowRuntime } from "../workflows/runtime";
import { createWorkspace, deleteWorkspace } from "../workspaces/workspaces";

export const UNAVAILABLE = "not_available_in_this_build";

export interface MemoryEntry {
  id: string;
  content: string;
  title?: string;
  scope?: string;
  status?: string;
  createdAt?: string;
}

export interface MemoryService {
  listMemoryEntries(filter: { userId: string; scope?: string; status?: string }): Promise<MemoryEntry[]>;
  createMemoryEntry(input: { userId: string; type: string; scope?: string; source: string; title: string; content: string }): Promise<{ id: string }>;
  updateMemoryEntry(id: string, changes: { content: string; title: string }): Promise<unknown>;
  deleteMemoryEntry(id: string): Promise<unknown>;
  archiveMemoryEntry(id: string): Promise<unknown>;
}

export interface WorkspaceService {
  createWorkspace(input: { userId: string; name: string }): Promise<{ id: string }>;
  deleteWorkspace(id: string): Promise<unknown>;
}

export type GoogleWorkspaceStatus = "configured" | "missing_auth" | "scaffold" | "unknown";

export interface ConnectionSummary {
  id: string;
  name: string;
  status: string;
  description: string;
  toolCount: number;
  authType: string;
}

export interface ConnectionsService {
  /** The connection status of the "google-workspace" provider manifest, or null when there is none. */
  googleWorkspaceStatus(): Promise<string | null>;
  listConnections(): Promise<ConnectionSummary[]>;
}

export interface McpServer {
  id: string;
  name: string;
  description?: string;
  transport: string;
  status: string;
  trustLevel: string;
}

export interface McpToolSnapshot {
  id: string;
  name: string;
  title?: string;
  description?: string;
  risk: string;
  approved: boolean;
  enabled: boolean;
  reviewFlags: { severity: string; kind: string }[];
}

export interface MockToolDefinition {
  name: string;
  title: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

export interface McpService {
  listMcpServers(filter: { userId: string }): Promise<McpServer[]>;
  createMcpServer(input: {
    userId: string;
    workspaceId: string | null;
    name: string;
    description: string;
    transport: string;
    command: string;
    trustLevel: string;
    /** A developer-panel server: never in the agent's tool list outside developer mode. */
    mock: boolean;
  }): Promise<McpServer>;
  registerMockMcpTools(serverId: string, tools: readonly MockToolDefinition[]): Promise<unknown> | unknown;
  connectMcpServer(serverId: string): Promise<unknown>;
  snapshotMcpTools(serverId: string): Promise<unknown>;
  listMcpTools(serverId: string): Promise<McpToolSnapshot[]>;
  setMcpToolApproval(toolId: string, state: { approved: boolean; enabled: boolean }): Promise<unknown>;
}

export interface CustomApiConnection {
  id: string;
  name: string;
  baseUrl: string;
}

export interface CustomApiTool {
  id: string;
  name: string;
  method: string;
  risk: string;
  pathTemplate: string;
  enabled: boolean;
}

export interface CustomApiService {
  listCustomApiConnections(filter: { userId: string }): Promise<CustomApiConnection[]>;
  createCustomApiConnection(input: { userId: string; workspaceId: string | null; name: string; baseUrl: string }): Promise<CustomApiConnection>;
  createCustomApiTool(input: { connectionId: string; name: string; description: string; method: string; pathTemplate: string }): Promise<unknown>;
  listCustomApiTools(connectionId: string): Promise<CustomApiTool[]>;
  setCustomApiToolEnabled(toolId: string, enabled: boolean): Promise<unknown>;
}

export interface UnifiedTool {
  id: string;
  displayName: string;
  source: string;
  risk: RiskClass | string;
  requiresApproval: boolean;
}

export interface BuilderSkill {
  id: string;
  name: string;
  source: string;
  riskLevel: string;
  enabled: boolean;
}

export interface PackageValidation {
  ok: boolean;
  errors: string[];
  dangerousPermissions: string[];
  checksum: string;
  signatureVerified: boolean;
}

export interface SkillPackageService {
  exportSkillPackage(input: { userId: string; workspaceId: string | null; name: string; description: string }): Promise<unknown>;
  importSkillPackage(input: { userId: string; workspaceId: string | null; pkg: unknown }): Promise<unknown>;
  validateSkillPackage(pkg: unknown): PackageValidation;
  listBuilderSkills(input: { userId: string; workspaceId: string | null; includeSuggested: boolean }): Promise<BuilderSkill[]>;
  /** The unified tool list of the connection platform; `includeDeveloperMocks` only in developer mode. */
  listUnifiedTools(input: { userId: string; workspaceId: string | null; includeDisabled: boolean; includeDeveloperMocks: boolean }): Promise<UnifiedTool[]>;
}

export interface WorkflowSummary {
  id: string;
  name: string;
  status: string;
  currentStep: string;
  revision: number;
}

export interface SettingsServices {
  toolNames(): string[];
  builtinSkillTexts(): readonly string[];
  builtinSkillSummaries(): SkillSummary[];
  memory: MemoryService;
  workspaces: WorkspaceService;
  tasks: { createTaskRun: typeof createTaskRun; deleteTaskRun: typeof deleteTaskRun };
  connections: ConnectionsService;
  mcp: McpService;
  customApi: CustomApiService;
  skillPackages: SkillPackageService;
  workflows(): Promise<WorkflowSummary[]>;
  /** The connections page embedded in the Connections section. */
  renderConnections?(props: { userId: string; projectId: string | null; isAdmin: boolean }): ReactNode;
  /** The gateway channel test panel of the automations subsystem. */
  renderGatewayPanel?(props: { userId: string }): ReactNode;
  /** The project settings sections of the projects subsystem. */
  renderProjectSection?(props: { sectionId: string; project: Project; userId: string; onProjectsChanged: () => void }): ReactNode;
}

const unavailable = async (): Promise<never> => {
  throw new Error(UNAVAILABLE);
};

export const defaultSettingsServices: SettingsServices = {
  toolNames: () => TOOL_REGISTRY.map((entry) => entry.name),
  builtinSkillTexts: () => BUILTIN_SKILL_TEXTS,
  builtinSkillSummaries: listBuiltinSkillSummaries,
  memory: {
    listMemoryEntries: (filter) => memoryStore.listMemoryEntries(filter as memoryStore.MemoryFilter),
    createMemoryEntry: (input) => memoryStore.createMemoryEntry(input as memoryStore.CreateMemoryInput),
    updateMemoryEntry: (id, changes) => memoryStore.updateMemoryEntry(id, changes),
    deleteMemoryEntry: (id) => memoryStore.deleteMemoryEntry(id),
    archiveMemoryEntry: (id) => memoryStore.archiveMemoryEntry(id),
  },
  workspaces: { createWorkspace, deleteWorkspace },
  tasks: { createTaskRun, deleteTaskRun },
  connections: {
    googleWorkspaceStatus: async () => {
      const pack = ALL_MANIFESTS.find((m) => m.id === "google-workspace");
      return pack ? connectionStatus(pack, currentConnectionContext()) : null;
    },
    listConnections: async () =>
      listConnections(currentConnectionContext()).map((c) => ({ id: c.id, name: c.name, status: c.status, description: c.description, toolCount: c.tools.length, authType: c.authType })),
  },
  mcp: {
    listMcpServers: async (filter) =>
      (await mcp.listMcpServers(filter)).map((server) => ({
        id: server.id,
        name: server.name,
        ...(server.description ? { description: server.description } : {}),
        transport: String(server.transport),
        status: String(server.status),
        trustLevel: String(server.trustLevel),
      })),
    createMcpServer: async (input) => {
      const server = await mcp.createMcpServer({
        userId: input.userId,
        ...(input.workspaceId ? { workspaceId: input.workspaceId } : {}),
        name: input.name,
        description: input.description,
        transport: input.transport,
        command: input.command,
        trustLevel: input.trustLevel,
        mock: input.mock,
      });
      return { id: server.id, name: server.name, transport: String(server.transport), status: String(server.status), trustLevel: String(server.trustLevel) };
    },
    registerMockMcpTools: (serverId, tools) => mcp.registerMockMcpTools(serverId, [...tools]),
    connectMcpServer: (serverId) => mcp.connectMcpServer(serverId),
    snapshotMcpTools: (serverId) => mcp.snapshotMcpTools(serverId),
    listMcpTools: async (serverId) =>
      (await mcp.listMcpTools(serverId)).map((tool) => ({
        id: tool.id,
        name: tool.name,
        ...(tool.title ? { title: tool.title } : {}),
        ...(tool.description ? { description: tool.description } : {}),
        risk: tool.risk,
        approved: tool.approved,
        enabled: tool.enabled,
        reviewFlags: tool.flags.map((flag) => ({ severity: flag.severity, kind: flag.kind })),
      })),
    setMcpToolApproval: (toolId, state) => mcp.setMcpToolApproval(toolId, state),
  },
  customApi: {
    listCustomApiConnections: async (filter) => (await mcp.listCustomApiConnections(filter)).map((c) => ({ id: c.id, name: c.name, baseUrl: c.baseUrl })),
    createCustomApiConnection: async (input) => {
      const created = await mcp.createCustomApiConnection({ userId: input.userId, ...(input.workspaceId ? { workspaceId: input.workspaceId } : {}), name: input.name, baseUrl: input.baseUrl });
      return { id: created.id, name: created.name, baseUrl: created.baseUrl };
    },
    createCustomApiTool: (input) => mcp.createCustomApiTool(input),
    listCustomApiTools: async (connectionId) =>
      (await mcp.listCustomApiTools(connectionId)).map((t) => ({ id: t.id, name: t.name, method: t.method, risk: t.risk, pathTemplate: t.pathTemplate, enabled: t.enabled })),
    setCustomApiToolEnabled: (toolId, enabled) => mcp.setCustomApiToolEnabled(toolId, enabled),
  },
  skillPackages: {
    // Packages and builder skills live in a workspace; without an active one there is nothing to list or import into.
    exportSkillPackage: (input) => (input.workspaceId ? exportSkillPackage({ ...input, workspaceId: input.workspaceId }) : unavailable()),
    importSkillPackage: (input) => (input.workspaceId ? importSkillPackage({ ...input, workspaceId: input.workspaceId }) : unavailable()),
    validateSkillPackage,
    listBuilderSkills: async (input) =>
      (await listBuilderSkills(input)).map((s) => ({ id: s.id, name: s.name, source: String(s.source), riskLevel: s.riskLevel, enabled: s.enabled })),
    listUnifiedTools: async (input) =>
      (
        await mcp.listUnifiedTools({
          userId: input.userId,
          ...(input.workspaceId ? { workspaceId: input.workspaceId } : {}),
          includeDisabled: input.includeDisabled,
          includeDeveloperMocks: input.includeDeveloperMocks,
        })
      ).map((tool) => ({ id: tool.id, displayName: tool.displayName, source: tool.source, risk: tool.risk, requiresApproval: tool.approvalRequired })),
  },
  workflows: async () => getWorkflowRuntime().list().map((w) => ({ id: w.id, name: w.name, status: w.status, currentStep: w.currentStep, revision: w.revision })),
  renderConnections: (props) => createElement(ConnectionsPage, { ...props, variant: "settings", compact: true }),
  // The same sections and rules as on the Projects page, for the active project.
  renderProjectSection: ({ sectionId, project, userId, onProjectsChanged }) =>
    createElement(ProjectSettingsSections, { key: `${project.id}:${sectionId}`, section: sectionId, project, userId, onProjectsChanged }),
  renderGatewayPanel: (props) => createElement(GatewayPanel, props),
};

export const SettingsServicesContext = createContext<SettingsServices>(defaultSettingsServices);

export function useSettingsServices(): SettingsServices {
  return useContext(SettingsServicesContext);
}
