/**
 * What the run context needs of the workspace, memory, skill, workflow and connection subsystems.
 * Each group is installed by its subsystem; until then it is absent and its blocks stay empty.
 */
import type { ToolResult } from "../core/types";

export interface WorkspaceRoot {
  label?: string;
  uri: string;
  kind: string;
  enabled?: boolean;
}

export interface Workspace {
  id: string;
  userId: string;
  name: string;
  kind?: string;
  rootPaths?: WorkspaceRoot[];
  connectedProviderIds?: string[];
  enabledSkillIds?: string[];
  autonomyMode?: string;
  archivedAt?: string | null;
  [key: string]: unknown;
}

export interface WorkspaceServices {
  getWorkspace(id: string): Promise<Workspace | null | undefined>;
  bindSessionWorkspace(sessionId: string, workspaceId: string): void;
  getSessionWorkspace(sessionId: string, userId: string): Promise<Workspace>;
  listEnabledConnectionIds(input: { userId: string; workspaceId: string }): Promise<string[]>;
  formatWorkspaceBlock(workspace: Workspace, options: { enabledConnectionNames: string[] }): string;
  workspaceRootPath?(workspace: Workspace): string | undefined;
}

export interface Role {
  id: string;
  name: string;
  [key: string]: unknown;
}

export interface RoleServices {
  getRole(id: string): Role | null | undefined;
  formatRoleBlock(role: Role): string;
}

export interface MemoryEntry {
  id: string;
  title: string;
  scope: string;
  type: string;
  content: string;
  status: string;
  [key: string]: unknown;
}

export interface MemoryCandidateInput {
  taskRunId: string;
  userId: string;
  workspaceId?: string;
  title: string;
  originalPrompt: string;
  summary: string;
  status: string;
  corrections: string[];
  userText: string;
}

export interface MemoryEvidence {
  id: string;
  kind: string;
  title: string;
  content: string;
  tool?: string;
  success?: boolean;
}

export interface MemoryServices {
  findRelevantMemories(input: { task: string; userId: string; workspaceId?: string; limit?: number }): Promise<{ entry: MemoryEntry }[]>;
  formatMemoryBlock(found: { entry: MemoryEntry }[]): string;
  markMemoryUsed(id: string): Promise<void>;
  getMemoryEntry(id: string): Promise<MemoryEntry | null | undefined>;
  loadMemorySettings(): Promise<{ enabled: boolean; suggestions: boolean }>;
  learnMemoriesFromTask(input: MemoryCandidateInput, evidence: MemoryEvidence[]): Promise<unknown[]>;
  createSuggestedMemory(candidate: unknown): Promise<unknown>;
}

export interface SkillRouteInput {
  task: string;
  userMessage: string;
  activeWorkspaceId?: string;
  availableConnections: string[];
  availableTools: string[];
  enabledSkillIds: string[];
  currentSurface: string;
  preflightIntent: string;
}

export interface SkillRoute {
  selectedSkills: unknown[];
  selectedChain: unknown[];
  primarySkill?: unknown;
  [key: string]: unknown;
}

export interface ReferencedSkill {
  id: string;
  name: string;
  enabled: boolean;
  [key: string]: unknown;
}

export interface SkillServices {
  listAvailableRuntimeSkills(userId: string, workspaceId?: string): Promise<unknown[]>;
  routeSkills(skills: unknown[], input: SkillRouteInput): SkillRoute;
  formatSkillRouteBlock(route: SkillRoute): string;
  resolveSkillReference(ref: string, owner: { userId: string; workspaceId?: string }): Promise<ReferencedSkill | null | undefined>;
  describeSkillForPrompt(skill: ReferencedSkill): string;
}

export interface WorkflowTemplate {
  id: string;
  [key: string]: unknown;
}

export interface WorkflowServices {
  getWorkflowTemplate(id: string, userId: string): Promise<WorkflowTemplate | null | undefined>;
  formatWorkflowBlock(template: WorkflowTemplate): string;
}

export interface ConnectorHubEntry {
  id: string;
  name: string;
  category: string;
  status: string;
  runtime: string;
}

export interface McpServerRecord {
  id: string;
  name: string;
  status: string;
  trustLevel: string;
  [key: string]: unknown;
}

export interface McpToolSnapshot {
  name: string;
  approved: boolean;
  enabled: boolean;
  [key: string]: unknown;
}

export interface CredentialResolution {
  ok: boolean;
  source?: string;
  secrets?: Record<string, string>;
  blocker?: string;
  message?: string;
}

export interface ConnectionServices {
  listConnectorHubEntries(): ConnectorHubEntry[];
  getMcpServer(id: string): Promise<McpServerRecord | null | undefined>;
  listMcpTools(serverId: string): Promise<McpToolSnapshot[]>;
  resolveConnectionCredentials(provider: string, owner: { userId: string }): Promise<CredentialResolution>;
}

/** Google REST access of the service tool packs. */
export interface GoogleApiServices {
  googleFetchJson(api: string, url: string, token: string): Promise<unknown>;
  googleFetchBytes(api: string, url: string, token: string): Promise<Uint8Array>;
  googleErrorResult(error: unknown): ToolResult;
}

export interface RunServices {
  workspaces?: WorkspaceServices;
  roles?: RoleServices;
  memory?: MemoryServices;
  skills?: SkillServices;
  workflows?: WorkflowServices;
  connections?: ConnectionServices;
  google?: GoogleApiServices;
}

let services: RunServices = {};

export function getRunServices(): RunServices {
  return services;
}

/** Installs or replaces the given groups; a group set to undefined is removed. */
export function setRunServices(groups: RunServices): void {
  services = { ...services, ...groups };
}

export function resetRunServices(): void {
  services = {};
}
