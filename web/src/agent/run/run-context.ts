/** What the model should know besides the task: workspace, role, memory, recent outputs, skills, workflow, references. */
import { appProfileStatus, getAppProfile } from "../logins/app-profiles";
import { DEFAULT_BROWSER_PROFILE, getBrowserProfile } from "../logins/browser-profiles";
import { TOOL_REGISTRY } from "../core/registry";
import { listTaskEvidence, listTaskRuns, type TaskRun } from "../core/task-runs";
import type { DocumentReference } from "../core/types";
import { getRunServices, type SkillRoute, type Workspace } from "./services";
import { classifyTaskIntent } from "./task-state";

export interface RunContext {
  workspace?: Workspace;
  workspaceRoot?: string;
  promptBlock: string;
  usedMemoryIds: string[];
  roleId?: string;
  workflowTemplateId?: string;
  skillRoute?: SkillRoute;
}

export interface RunContextInput {
  userId: string;
  sessionId: string;
  task: string;
  /** The goal inside a framed task; the task's kind is read from it. */
  goal?: string;
  workspaceId?: string;
  roleId?: string;
  workflowTemplateId?: string;
}

export const RUN_CONTEXT_WARNING = "Coworker prompt context unavailable:";

function firstLocalRoot(workspace: Workspace): string | undefined {
  const custom = getRunServices().workspaces?.workspaceRootPath;
  if (custom) return custom(workspace);
  return workspace.rootPaths?.find((r) => r.kind === "local_folder" && r.enabled !== false)?.uri;
}

async function chooseWorkspace(input: RunContextInput): Promise<Workspace | undefined> {
  const ws = getRunServices().workspaces;
  if (!ws) return undefined;
  if (input.workspaceId) {
    const found = await ws.getWorkspace(input.workspaceId);
    if (found && found.userId === input.userId && !found.archivedAt) {
      ws.bindSessionWorkspace(input.sessionId, found.id);
      return found;
    }
  }
  return ws.getSessionWorkspace(input.sessionId, input.userId);
}

export async function buildRunContext(input: RunContextInput): Promise<RunContext> {
  try {
    const services = getRunServices();
    const workspace = await chooseWorkspace(input);
    const workspaceId = workspace?.id ?? input.workspaceId;
    let connections: string[] = [];
    if (workspace && services.workspaces) {
      try {
        connections = await services.workspaces.listEnabledConnectionIds({ userId: input.userId, workspaceId: workspace.id });
      } catch {
        connections = workspace.connectedProviderIds ?? [];
      }
    }
    const blocks: string[] = [];
    if (workspace && services.workspaces) {
      const text = services.workspaces.formatWorkspaceBlock(workspace, { enabledConnectionNames: connections });
      if (text) blocks.push(`## Workspace context\n${text}`);
    }
    let roleId: string | undefined;
    if (input.roleId && services.roles) {
      const role = services.roles.getRole(input.roleId);
      if (role) {
        roleId = role.id;
        blocks.push(services.roles.formatRoleBlock(role));
      }
    }
    let usedMemoryIds: string[] = [];
    if (services.memory) {
      const found = await services.memory.findRelevantMemories({ task: input.task, userId: input.userId, workspaceId, limit: 6 });
      usedMemoryIds = found.map((m) => m.entry.id);
      blocks.push(services.memory.formatMemoryBlock(found));
    }
    blocks.push(await formatRecentOutputsBlock(input.userId, workspaceId, input.sessionId));
    let skillRoute: SkillRoute | undefined;
    if (services.skills) {
      const skills = await services.skills.listAvailableRuntimeSkills(input.userId, workspaceId);
      // Skills are routed by what the task is for, not by the rules a framed task adds around it.
      const request = input.goal?.trim() || input.task;
      skillRoute = services.skills.routeSkills(skills, {
        task: request,
        userMessage: request,
        activeWorkspaceId: workspaceId,
        availableConnections: connections,
        availableTools: TOOL_REGISTRY.map((t) => t.name),
        enabledSkillIds: workspace?.enabledSkillIds ?? [],
        currentSurface: "unknown",
        preflightIntent: classifyTaskIntent(request).intent,
      });
      blocks.push(services.skills.formatSkillRouteBlock(skillRoute));
    }
    let workflowTemplateId: string | undefined;
    if (input.workflowTemplateId && services.workflows) {
      const template = await services.workflows.getWorkflowTemplate(input.workflowTemplateId, input.userId);
      if (template) {
        workflowTemplateId = template.id;
        blocks.push(services.workflows.formatWorkflowBlock(template));
      }
    }
    const context: RunContext = { promptBlock: blocks.filter((b) => b.trim()).join("\n\n"), usedMemoryIds };
    if (workspace) {
      context.workspace = workspace;
      const root = firstLocalRoot(workspace);
      if (root) context.workspaceRoot = root;
    }
    if (roleId) context.roleId = roleId;
    if (workflowTemplateId) context.workflowTemplateId = workflowTemplateId;
    if (skillRoute) context.skillRoute = skillRoute;
    return context;
  } catch (error) {
    console.warn(RUN_CONTEXT_WARNING, error);
    return { promptBlock: "", usedMemoryIds: [] };
  }
}

export async function markMemoriesUsed(ids: readonly string[]): Promise<void> {
  const memory = getRunServices().memory;
  if (!memory) return;
  await Promise.all(ids.map((id) => Promise.resolve().then(() => memory.markMemoryUsed(id)).catch(() => undefined)));
}

const EVIDENCE_KINDS = new Set(["read_back", "connection_output", "file_output", "verification"]);

export async function formatRecentOutputsBlock(userId: string, workspaceId: string | undefined, sessionId: string): Promise<string> {
  try {
    const runs = (await listTaskRuns({ userId, workspaceId, sessionId })).filter((r: TaskRun) => r.outputRefs.length > 0 || !!r.summary).slice(0, 4);
    if (runs.length === 0) return "";
    const lines = ["## Recent outputs from this chat"];
    for (const run of runs) {
      lines.push(`- ${run.title}${run.summary ? ` — ${run.summary}` : ""}`);
      if (run.outputRefs.length) {
        lines.push(`  Outputs: ${run.outputRefs.slice(0, 4).map((o) => `${o.kind}: ${o.label} <${o.uri}>`).join("; ")}`);
      }
      const evidence = (await listTaskEvidence(run.id))
        .filter((e) => e.success === true && EVIDENCE_KINDS.has(e.kind))
        .slice(-2)
        .map((e) => e.content.replace(/\s+/g, " ").trim().slice(0, 240))
        .filter((text) => text);
      if (evidence.length) lines.push(`  Evidence: ${evidence.join(" | ")}`);
    }
    lines.push('Rule: if the user says "this", "same", "ugyanezt", or "ezt az összefoglalót", prefer these recent outputs/evidence before searching Drive or local folders.');
    return lines.join("\n");
  } catch (error) {
    console.warn(RUN_CONTEXT_WARNING, error);
    return "";
  }
}

// ---- references -------------------------------------------------------------------------------------------

/** A reference attached in the composer or mentioned with "@", or stored with an automation. */
export interface ReferenceItem {
  id: string;
  kind: string;
  label: string;
  refId: string;
  metadata?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface ReferenceResolution {
  promptBlock: string;
  blockers: string[];
  documentReferences: DocumentReference[];
}

export const NOT_READY_PREFIX = "Referenced context is not ready:";

const DOCUMENT_KINDS: Record<string, string> = { file: "file", folder: "folder", drive_file: "google_drive_file", drive_folder: "google_drive_folder" };

function asObject(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

export function documentReferenceFor(item: ReferenceItem): DocumentReference {
  const stored = asObject(item.metadata?.documentReference);
  if (stored && typeof stored.id === "string" && typeof stored.kind === "string") return stored as DocumentReference;
  const kind = DOCUMENT_KINDS[item.kind] ?? item.kind;
  const drive = kind.startsWith("google_drive");
  return {
    id: item.id,
    kind,
    label: item.label,
    ...(drive ? { driveFileId: item.refId, source: "connection" } : { path: item.refId, source: "user_reference" }),
  };
}

function appBlock(item: ReferenceItem, blockers: string[]): string | undefined {
  const app = getAppProfile(item.refId);
  if (!app) {
    blockers.push(`Referenced app "${item.label}" was not found.`);
    return undefined;
  }
  const browser = getBrowserProfile(app.preferredBrowserId) ?? { ...DEFAULT_BROWSER_PROFILE };
  const lines = [`## App: ${item.label}`];
  if (app.domain) lines.push(`domain: ${app.domain}`);
  if (app.homeUrl) lines.push(`homeUrl: ${app.homeUrl}`);
  if (app.loginUrl) lines.push(`loginUrl: ${app.loginUrl}`);
  lines.push(`preferredBrowser: ${browser.label}`, `credential: ${app.credentialId ? "saved" : "none"}`);
  if (app.username) lines.push(`account: ${app.username}`);
  if (app.notes) lines.push(`notes: ${app.notes}`);
  if (app.usageHints) lines.push(`usage hints: ${app.usageHints}`);
  const address = app.loginUrl || app.homeUrl || app.domain;
  lines.push(
    `usage: To act in this app, open ${address} with browser_profile_id "${browser.id}". If login is required, call browser.login with app_id "${app.id}" (it fills the saved password automatically). Never ask the model for the password.`,
  );
  const status = appProfileStatus(app);
  if (status === "needs_password") blockers.push(`App "${item.label}" has no saved password yet — login may require manual help.`);
  else if (status !== "ready") blockers.push(`App "${item.label}" needs setup — login may require manual help.`);
  return lines.join("\n");
}

export async function resolveReferences(input: { references: readonly ReferenceItem[]; userId: string; workspaceId?: string }): Promise<ReferenceResolution> {
  const services = getRunServices();
  const blocks: string[] = [];
  const blockers: string[] = [];
  const documentReferences: DocumentReference[] = [];
  const add = (block: string | undefined) => {
    if (block) blocks.push(block);
  };
  for (const item of input.references) {
    const metadata = item.metadata ?? {};
    switch (item.kind) {
      case "file":
      case "folder":
      case "drive_file":
      case "drive_folder":
        documentReferences.push(documentReferenceFor(item));
        break;
      case "app":
        add(appBlock(item, blockers));
        break;
      case "skill": {
        const skill = await services.skills?.resolveSkillReference(item.refId, { userId: input.userId, workspaceId: input.workspaceId });
        if (!skill || !services.skills) blockers.push(`Referenced skill "${item.label}" was not found.`);
        else if (!skill.enabled) blockers.push(`Referenced skill "${skill.name}" is disabled.`);
        else add(services.skills.describeSkillForPrompt(skill));
        break;
      }
      case "connection": {
        if (!services.connections) {
          // Nothing can be connected before the connections platform is installed.
          blockers.push(`Connection "${item.label}" needs setup before this task can use it.`);
          break;
        }
        const entry = services.connections.listConnectorHubEntries().find((e) => e.id === item.refId);
        if (!entry) {
          blockers.push(`Referenced connection "${item.label}" was not found.`);
          break;
        }
        if (entry.runtime !== "connected") blockers.push(`Connection "${entry.name}" needs setup before this task can use it.`);
        add([`## Connection: ${entry.name}`, `id: ${entry.id}`, `status: ${entry.runtime}`, `category: ${entry.category}`, `risk defaults: ${entry.status}`].join("\n"));
        break;
      }
      case "mcp": {
        const server = await services.connections?.getMcpServer(item.refId);
        if (!server || !services.connections) {
          blockers.push(`Referenced MCP server "${item.label}" was not found.`);
          break;
        }
        let tools: { name: string; approved: boolean; enabled: boolean }[] = [];
        try {
          tools = await services.connections.listMcpTools(server.id);
        } catch {
          tools = [];
        }
        const usable = tools.filter((t) => t.approved && t.enabled).map((t) => t.name);
        if (server.status !== "connected") blockers.push(`MCP server "${server.name}" is ${server.status}.`);
        if (usable.length === 0) blockers.push(`MCP server "${server.name}" has no approved enabled tools.`);
        add([`## MCP server: ${server.name}`, `id: ${server.id}`, `status: ${server.status}`, `trust: ${server.trustLevel}`, `approved tools: ${usable.length ? usable.join(", ") : "none"}`].join("\n"));
        break;
      }
      case "memory": {
        const entry = await services.memory?.getMemoryEntry(item.refId);
        if (!entry || entry.status !== "active") blockers.push(`Referenced memory "${item.label}" is missing or inactive.`);
        else add([`## Memory: ${entry.title}`, `scope: ${entry.scope}`, `type: ${entry.type}`, entry.content].join("\n"));
        break;
      }
      case "workflow": {
        const template = await services.workflows?.getWorkflowTemplate(item.refId, input.userId);
        if (!template || !services.workflows) blockers.push(`Referenced workflow "${item.label}" was not found.`);
        else add(services.workflows.formatWorkflowBlock(template));
        break;
      }
      case "x_post":
      case "x_user": {
        const lines = [`## X reference: ${item.label}`, `kind: ${item.kind}`, `id: ${item.refId}`];
        if (typeof metadata.url === "string") lines.push(`url: ${metadata.url}`);
        if (typeof metadata.cachedAt === "string") lines.push(`cachedAt: ${metadata.cachedAt}`);
        if (item.kind === "x_post" && metadata.post !== undefined) lines.push(`post: ${JSON.stringify(metadata.post)}`);
        if (item.kind === "x_user" && metadata.user !== undefined) lines.push(`user: ${JSON.stringify(metadata.user)}`);
        lines.push("usage: Use this known X id directly. Do not run a paid duplicate search for the same post/user while the cache window is valid.");
        add(lines.join("\n"));
        break;
      }
      case "web_source": {
        const source = asObject(metadata.source) ?? {};
        const lines = [`## Web source: ${item.label}`, `url: ${typeof source.url === "string" && source.url ? source.url : item.refId}`];
        if (typeof source.domain === "string" && source.domain) lines.push(`domain: ${source.domain}`);
        if (typeof source.snippet === "string" && source.snippet) lines.push(`snippet: ${source.snippet}`);
        lines.push("usage: The user is referring to this previously cited web source. Use it as context and cite it when relevant.");
        add(lines.join("\n"));
        break;
      }
      default:
        break;
    }
  }
  return {
    promptBlock: blocks.length ? `## Explicit referenced context\n${blocks.join("\n\n")}` : "",
    blockers,
    documentReferences,
  };
}

