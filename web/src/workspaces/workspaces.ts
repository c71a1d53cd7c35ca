/** Workspaces: the frame a run works in, the default "Personal" one, and which session is bound to which. */
import { getCoworkerBackend } from "../data/collections";

export const WORKSPACES_COLLECTION = "workspaces";
export const UNTITLED_WORKSPACE = "Untitled workspace";
export const DEFAULT_WORKSPACE_NAME = "Personal";
export const DEFAULT_WORKSPACE_DESCRIPTION = "Your default workspace. The agent works here when no other workspace is selected.";

export type AutonomyMode = "manual" | "semi" | "full";

export interface WorkspaceRoot {
  label: string;
  uri: string;
  kind: string;
  enabled: boolean;
}

export interface Workspace {
  id: string;
  userId: string;
  name: string;
  description?: string;
  kind: string;
  rootPaths: WorkspaceRoot[];
  connectedProviderIds: string[];
  enabledSkillIds: string[];
  memoryScope: "workspace";
  autonomyMode: AutonomyMode | string;
  skillLearningConfig: { autoLearnLowRisk: boolean };
  defaultModelId?: string;
  archivedAt?: string;
  createdAt: string;
  updatedAt: string;
}

export interface CreateWorkspaceInput {
  userId: string;
  name?: string;
  description?: string;
  kind?: string;
  rootPaths?: WorkspaceRoot[];
  connectedProviderIds?: string[];
  enabledSkillIds?: string[];
  autonomyMode?: AutonomyMode | string;
  defaultModelId?: string;
}

export function defaultWorkspaceId(userId: string): string {
  return "ws-default-" + (userId ? userId.slice(0, 12) : "local");
}

function newWorkspaceId(): string {
  return `ws-${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
}

function buildWorkspace(id: string, input: CreateWorkspaceInput): Workspace {
  const now = new Date().toISOString();
  const description = input.description?.trim();
  return {
    id,
    userId: input.userId,
    name: input.name?.trim() || UNTITLED_WORKSPACE,
    ...(description ? { description } : {}),
    kind: input.kind || "custom",
    rootPaths: [...(input.rootPaths ?? [])],
    connectedProviderIds: [...(input.connectedProviderIds ?? [])],
    enabledSkillIds: [...(input.enabledSkillIds ?? [])],
    memoryScope: "workspace",
    autonomyMode: input.autonomyMode || "semi",
    skillLearningConfig: { autoLearnLowRisk: true },
    ...(input.defaultModelId ? { defaultModelId: input.defaultModelId } : {}),
    createdAt: now,
    updatedAt: now,
  };
}

export async function createWorkspace(input: CreateWorkspaceInput): Promise<Workspace> {
  const workspace = buildWorkspace(newWorkspaceId(), input);
  await getCoworkerBackend().put(WORKSPACES_COLLECTION, workspace);
  return workspace;
}

export async function getWorkspace(id: string): Promise<Workspace | null> {
  return getCoworkerBackend().get<Workspace>(WORKSPACES_COLLECTION, id);
}

const sessionBindings = new Map<string, string>();

export async function deleteWorkspace(id: string): Promise<void> {
  await getCoworkerBackend().delete(WORKSPACES_COLLECTION, id);
  for (const [session, workspaceId] of [...sessionBindings]) if (workspaceId === id) sessionBindings.delete(session);
}

export async function listWorkspaces(userId: string, includeArchived = false): Promise<Workspace[]> {
  const all = await getCoworkerBackend().all<Workspace>(WORKSPACES_COLLECTION);
  return all
    .filter((w) => w.userId === userId && (includeArchived || !w.archivedAt))
    .sort((a, b) => String(a.createdAt).localeCompare(String(b.createdAt)));
}

export async function ensureDefaultWorkspace(userId: string): Promise<Workspace> {
  const id = defaultWorkspaceId(userId);
  const found = await getWorkspace(id);
  if (found) return found;
  const workspace = buildWorkspace(id, { userId, name: DEFAULT_WORKSPACE_NAME, description: DEFAULT_WORKSPACE_DESCRIPTION, kind: "personal" });
  await getCoworkerBackend().put(WORKSPACES_COLLECTION, workspace);
  return workspace;
}

export function bindSessionWorkspace(sessionId: string, workspaceId: string): void {
  sessionBindings.set(sessionId, workspaceId);
}

export function sessionWorkspaceBinding(sessionId: string): string | undefined {
  return sessionBindings.get(sessionId);
}

export function resetSessionBindings(): void {
  sessionBindings.clear();
}

/** The bound workspace while it is still the user's and active; otherwise the user's default one. */
export async function getSessionWorkspace(sessionId: string, userId: string): Promise<Workspace> {
  const bound = sessionBindings.get(sessionId);
  if (bound) {
    const found = await getWorkspace(bound);
    if (found && found.userId === userId && !found.archivedAt) return found;
  }
  return ensureDefaultWorkspace(userId);
}

export function workspaceRootPath(workspace: Pick<Workspace, "rootPaths">): string | undefined {
  return (workspace.rootPaths ?? []).find((r) => r.enabled && r.kind === "local_folder")?.uri;
}

const AUTONOMY_LABELS: Readonly<Record<string, string>> = {
  manual: "manual (ask before every write/external action)",
  full: "full (act autonomously within risk policy)",
};
const SEMI_LABEL = "semi (auto for low-risk, approval for risky/external actions)";

export function autonomyLabel(mode: string | undefined): string {
  return AUTONOMY_LABELS[mode ?? ""] ?? SEMI_LABEL;
}

export function formatWorkspaceBlock(
  workspace: Pick<Workspace, "name" | "description" | "kind" | "rootPaths" | "connectedProviderIds" | "enabledSkillIds" | "autonomyMode" | "defaultModelId">,
  options: { enabledConnectionNames?: readonly string[]; enabledSkillNames?: readonly string[] } = {},
): string {
  const lines = [`Name: ${workspace.name}${workspace.kind ? ` (${workspace.kind})` : ""}`];
  if (workspace.description) lines.push(`Purpose: ${workspace.description}`);
  const roots = (workspace.rootPaths ?? []).filter((r) => r.enabled);
  lines.push(roots.length ? `Roots: ${roots.map((r) => `${r.label} [${r.kind}] ${r.uri}`).join("; ")}` : "Roots: (none configured — operate from the user-provided paths)");
  const connections = options.enabledConnectionNames?.length ? options.enabledConnectionNames : (workspace.connectedProviderIds ?? []);
  lines.push(`Connections: ${connections.length ? connections.join(", ") : "(none enabled)"}`);
  const skills = options.enabledSkillNames?.length ? options.enabledSkillNames : (workspace.enabledSkillIds ?? []);
  lines.push(`Skills enabled: ${skills.length ? skills.join(", ") : "(workspace default set)"}`);
  lines.push(`Autonomy: ${autonomyLabel(workspace.autonomyMode)}`);
  if (workspace.defaultModelId) lines.push(`Preferred model: ${workspace.defaultModelId}`);
  return lines.join("\n");
}
