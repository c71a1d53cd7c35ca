/** What an automation still lacks before it can run: blockers stop it, warnings do not. */
import { DEFAULT_CONNECTION_CONTEXT } from "../connections/accounts";
import { normalizeProviderId } from "../connections/credentials";
import { listConnectorHubEntries } from "../connections/hub";
import { isUsableRuntimeState } from "../connections/registry";
import { listMcpServers, listMcpTools } from "../mcp/store";
import { getMemoryEntry } from "../memory/entries";
import { invoke, errorText } from "../shell/ipc";
import { listBuilderSkills } from "../skills/builder";
import { listBuiltinRuntimeSkills } from "../skills/runtime";
import { getWorkflowTemplate } from "../workflows/templates";
import { mcpServerIdsOf, normalizeAutomation, requiredConnectionIdsOf, skillIdsOf } from "./records";
import type { Automation, NormalizedAutomation, ReferenceItem } from "./types";

export type ReadinessKind = "connection" | "skill" | "mcp" | "memory" | "workflow" | "trigger" | "url" | "file" | "folder";

export interface ReadinessIssue {
  kind: ReadinessKind;
  refId: string;
  label: string;
  message: string;
  action?: "connect" | "enable" | "approve";
}

export interface ReadinessResult {
  blockers: ReadinessIssue[];
  warnings: ReadinessIssue[];
  ok: boolean;
}

interface Metadata {
  is_dir?: boolean;
  is_file?: boolean;
}

async function metadataOf(path: string): Promise<Metadata> {
  const answer = await invoke<unknown>("fs_metadata", { path });
  const parsed = typeof answer === "string" ? JSON.parse(answer) : answer;
  return (parsed && typeof parsed === "object" ? parsed : {}) as Metadata;
}

function distinctReferences(automation: NormalizedAutomation): ReferenceItem[] {
  const all = [
    ...automation.referencedContext,
    ...automation.steps.flatMap((s) => s.referencedContext ?? []),
    ...automation.setupPlan.steps.flatMap((s) => s.referencedContext ?? []),
  ];
  const seen = new Set<string>();
  return all.filter((r) => {
    const key = `${r.kind}\u0000${r.refId}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

async function orNone<T>(load: () => Promise<T[]>): Promise<T[]> {
  try {
    return await load();
  } catch {
    return [];
  }
}

function isHttpUrl(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

export async function checkAutomationReadiness(automation: Automation, ctx: { userId: string; workspaceId?: string }): Promise<ReadinessResult> {
  const a = normalizeAutomation(automation);
  const blockers: ReadinessIssue[] = [];
  const warnings: ReadinessIssue[] = [];

  const connectionIds = requiredConnectionIdsOf(a);
  if (connectionIds.length > 0) {
    const entries = listConnectorHubEntries({ ...DEFAULT_CONNECTION_CONTEXT, userId: ctx.userId, workspaceId: ctx.workspaceId });
    for (const id of connectionIds) {
      const providerId = normalizeProviderId(id);
      const entry = entries.find((e) => e.id === providerId);
      const label = entry?.name ?? providerId;
      if (!entry || !isUsableRuntimeState(entry.runtime)) {
        blockers.push({ kind: "connection", refId: providerId, label, message: `${label} is not connected. Connect it before enabling this automation.`, action: "connect" });
      }
    }
  }

  const skillIds = skillIdsOf(a);
  if (skillIds.length > 0) {
    const builder = await orNone(() => listBuilderSkills({ userId: ctx.userId, workspaceId: ctx.workspaceId, includeSuggested: true }));
    const runtime = listBuiltinRuntimeSkills();
    for (const id of skillIds) {
      const own = builder.find((s) => s.id === id || s.name === id);
      const builtIn = runtime.find((s) => s.id === id || s.name === id);
      if (!own && !builtIn) warnings.push({ kind: "skill", refId: id, label: id, message: `Referenced skill "${id}" was not found.` });
      else if (own && own.enabled === false) warnings.push({ kind: "skill", refId: id, label: own.name, message: `Skill "${own.name}" is disabled.`, action: "enable" });
    }
  }

  const mcpIds = mcpServerIdsOf(a);
  if (mcpIds.length > 0) {
    const servers = await orNone(() => listMcpServers({ userId: ctx.userId, workspaceId: ctx.workspaceId }));
    for (const id of mcpIds) {
      const server = servers.find((s) => s.id === id);
      if (!server) {
        blockers.push({ kind: "mcp", refId: id, label: id, message: `MCP server "${id}" was not found.` });
        continue;
      }
      const tools = await orNone(() => listMcpTools(server.id));
      if (!tools.some((t) => t.approved && t.enabled)) {
        warnings.push({ kind: "mcp", refId: id, label: server.name, message: `MCP server "${server.name}" has no approved tools. Approve tools before use.`, action: "approve" });
      }
    }
  }

  const references = distinctReferences(a);
  for (const ref of references) {
    if (ref.kind === "memory") {
      const entry = await getMemoryEntry(ref.refId).catch(() => null);
      if (!entry) blockers.push({ kind: "memory", refId: ref.refId, label: ref.label, message: `Referenced memory "${ref.label}" was not found.` });
      else if (entry.status !== "active") warnings.push({ kind: "memory", refId: ref.refId, label: entry.title, message: `Referenced memory "${entry.title}" is ${entry.status}.` });
    } else if (ref.kind === "workflow") {
      const template = await getWorkflowTemplate(ref.refId, ctx.userId).catch(() => undefined);
      if (!template) blockers.push({ kind: "workflow", refId: ref.refId, label: ref.label, message: `Referenced workflow "${ref.label}" was not found.` });
    }
  }

  const trigger = a.trigger;
  if (trigger.kind === "folder_watch") {
    const path = (trigger.path ?? "").trim();
    const issue = (message: string): ReadinessIssue => ({ kind: "trigger", refId: "folder_watch.path", label: "Folder watch", message });
    if (!path) blockers.push(issue("Folder watch needs a folder path before this automation can run."));
    else {
      try {
        const meta = await metadataOf(path);
        if (meta.is_file) blockers.push(issue(`Folder watch path must be a folder, but this path is a file: ${path}.`));
      } catch (error) {
        blockers.push(issue(`Folder watch path is not accessible: ${path}. ${errorText(error)}`));
      }
    }
  }

  for (const ref of references) {
    if (ref.kind !== "file" && ref.kind !== "folder") continue;
    const stored = ref.metadata?.documentReference;
    const doc = (stored && typeof stored === "object" ? stored : { kind: ref.kind, label: ref.label, path: ref.refId }) as { kind?: string; path?: string; url?: string };
    if (doc.kind === "url") {
      const url = doc.url || ref.refId;
      if (!isHttpUrl(url)) blockers.push({ kind: "url", refId: ref.refId, label: ref.label, message: `URL reference is invalid: ${url}` });
      continue;
    }
    const kind = ref.kind;
    const path = doc.path || ref.refId;
    if (!path) {
      blockers.push({ kind, refId: ref.refId, label: ref.label, message: `Referenced ${kind} "${ref.label}" has no local path.` });
      continue;
    }
    try {
      const meta = await metadataOf(path);
      if (kind === "folder" && meta.is_file) blockers.push({ kind, refId: ref.refId, label: ref.label, message: `Referenced folder "${ref.label}" points to a file: ${path}.` });
      if (kind === "file" && meta.is_dir) blockers.push({ kind, refId: ref.refId, label: ref.label, message: `Referenced file "${ref.label}" points to a folder: ${path}.` });
    } catch (error) {
      blockers.push({ kind, refId: ref.refId, label: ref.label, message: `Referenced ${kind} is not accessible: ${path}. ${errorText(error)}` });
    }
  }

  return { blockers, warnings, ok: blockers.length === 0 };
}
