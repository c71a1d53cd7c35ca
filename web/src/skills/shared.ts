/**
 * Shared skills: builder skills published to the cloud table for review, approved by administrators,
 * and copied into the local cache that serves when the cloud cannot be reached.
 */
import type { SupabaseClient } from "@supabase/supabase-js";
import { getCoworkerBackend, newRecordId } from "../data/collections";
import { cloudClientOrNull } from "../frame/cloud";
import { DEFAULT_FALLBACK_STRATEGY, skillChecksum, skillSlug, type BuilderSkill } from "./builder";

export const SHARED_SKILLS_TABLE = "varnok_skills";
export const SHARED_SKILL_CACHE = "shared_skill_cache";

export type SharedSkillStatus = "pending_review" | "approved" | "validated_local" | "blocked" | "deprecated";

export interface SharedSkill {
  id: string;
  name: string;
  version: string;
  description: string;
  source: string;
  status: string;
  riskLevel: string;
  allowedTools: string[];
  requiredConnections: string[];
  requiredMcpServers: string[];
  manifestJson: BuilderSkill;
  createdBy: string;
  workspaceId?: string;
  checksum: string;
  originAutomationId?: string;
  originTaskRunId?: string;
  approvedBy?: string;
  approvedAt?: string;
  createdAt: string;
  updatedAt: string;
}

const USABLE = new Set(["approved", "validated_local"]);
const GONE = new Set(["blocked", "deprecated"]);

export function isUsableSharedStatus(status: unknown): boolean {
  return typeof status === "string" && USABLE.has(status);
}

type ClientSource = () => SupabaseClient | null | undefined | Promise<SupabaseClient | null | undefined>;

let clientSource: ClientSource = cloudClientOrNull;

/** Where the cloud client comes from; tests point it at a local back end, null restores the frame's. */
export function setSharedSkillCloudClient(source: ClientSource | null): void {
  clientSource = source ?? cloudClientOrNull;
}

async function cloudClient(): Promise<SupabaseClient | null> {
  try {
    return (await clientSource()) ?? null;
  } catch {
    return null;
  }
}

const SHARED_CHECKSUM_FIELDS = [
  "name",
  "version",
  "description",
  "source",
  "kind",
  "target",
  "triggerPhrases",
  "categories",
  "whenToUse",
  "whenNotToUse",
  "requiredConnections",
  "requiredMcpServers",
  "allowedTools",
  "riskLevel",
  "instructionBody",
  "steps",
  "verificationChecklist",
  "fallbackStrategy",
  "examplePrompts",
] as const;

export function sharedSkillChecksum(skill: Partial<BuilderSkill>): string {
  const picked: Record<string, unknown> = {};
  for (const key of SHARED_CHECKSUM_FIELDS) if (skill[key] !== undefined) picked[key] = skill[key];
  return skillChecksum(picked);
}

type Row = Record<string, unknown>;

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const arrayOr = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const isObject = (v: unknown): v is Row => v !== null && typeof v === "object" && !Array.isArray(v);

/** One record shape for cloud rows (snake_case) and cached records (camelCase). */
export function normalizeSharedSkill(row: Row, fallbackUserId?: string): SharedSkill {
  const manifest: Row = isObject(row.manifest_json) ? row.manifest_json : isObject(row.manifestJson) ? row.manifestJson : {};
  const id = text(row.id) ?? text(manifest.id) ?? `shared-${Date.now()}`;
  const workspaceId = typeof row.workspace_id === "string" ? row.workspace_id : typeof row.workspaceId === "string" ? row.workspaceId : undefined;
  const createdBy = text(row.created_by) ?? text(row.createdBy) ?? text(manifest.userId) ?? fallbackUserId ?? "";
  const now = new Date().toISOString();
  const pick = (...values: unknown[]) => values.map(text).find((v) => v !== undefined);
  const skill: BuilderSkill = {
    id,
    userId: createdBy,
    workspaceId: workspaceId as string,
    name: pick(manifest.name, row.name) ?? "Shared skill",
    version: pick(row.version, manifest.version) ?? "1.0.0",
    description: pick(row.description, manifest.description) ?? "",
    source: pick(row.source, manifest.source) ?? "workspace",
    status: pick(row.status, manifest.status) ?? "pending_review",
    approvedAt: pick(row.approved_at, manifest.approvedAt),
    approvedBy: pick(row.approved_by, manifest.approvedBy),
    originTaskRunId: pick(row.origin_task_run_id, manifest.originTaskRunId),
    originAutomationId: pick(row.origin_automation_id, manifest.originAutomationId),
    kind: manifest.kind === "app_profile" ? "app_profile" : "workflow",
    target: isObject(manifest.target) ? manifest.target : undefined,
    learning: isObject(manifest.learning) ? (manifest.learning as unknown as BuilderSkill["learning"]) : undefined,
    instructionBody: text(manifest.instructionBody),
    triggerPhrases: list(manifest.triggerPhrases),
    categories: Array.isArray(manifest.categories) ? list(manifest.categories) : ["shared"],
    whenToUse: list(manifest.whenToUse),
    whenNotToUse: list(manifest.whenNotToUse),
    requiredConnections: list(manifest.requiredConnections),
    requiredMcpServers: list(manifest.requiredMcpServers),
    allowedTools: list(manifest.allowedTools),
    riskLevel: text(manifest.riskLevel) ?? "read_only",
    steps: arrayOr(manifest.steps),
    verificationChecklist: arrayOr(manifest.verificationChecklist),
    fallbackStrategy: text(manifest.fallbackStrategy) ?? DEFAULT_FALLBACK_STRATEGY,
    examplePrompts: list(manifest.examplePrompts),
    exampleRuns: list(manifest.exampleRuns),
    enabled: manifest.enabled !== false,
    createdAt: pick(row.created_at, manifest.createdAt) ?? now,
    updatedAt: pick(row.updated_at, manifest.updatedAt) ?? now,
  };
  if (workspaceId === undefined) delete (skill as Partial<BuilderSkill>).workspaceId;
  for (const key of Object.keys(skill) as (keyof BuilderSkill)[]) if (skill[key] === undefined) delete skill[key];
  const checksum = pick(row.checksum, manifest.checksum) ?? sharedSkillChecksum(skill);
  skill.checksum = checksum;
  return {
    id,
    name: skill.name,
    version: skill.version,
    description: skill.description,
    source: skill.source,
    status: skill.status ?? "pending_review",
    riskLevel: skill.riskLevel,
    allowedTools: skill.allowedTools,
    requiredConnections: skill.requiredConnections,
    requiredMcpServers: skill.requiredMcpServers,
    manifestJson: skill,
    createdBy,
    ...(workspaceId !== undefined ? { workspaceId } : {}),
    checksum,
    ...(skill.originAutomationId ? { originAutomationId: skill.originAutomationId } : {}),
    ...(skill.originTaskRunId ? { originTaskRunId: skill.originTaskRunId } : {}),
    ...(skill.approvedBy ? { approvedBy: skill.approvedBy } : {}),
    ...(skill.approvedAt ? { approvedAt: skill.approvedAt } : {}),
    createdAt: skill.createdAt,
    updatedAt: skill.updatedAt,
  };
}

async function cacheAll(): Promise<SharedSkill[]> {
  return getCoworkerBackend().all<SharedSkill>(SHARED_SKILL_CACHE);
}

async function cachePut(skill: SharedSkill): Promise<void> {
  await getCoworkerBackend().put(SHARED_SKILL_CACHE, skill);
}

const newestFirst = (a: SharedSkill, b: SharedSkill) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0);

async function listCachedSharedSkills(filter: { userId?: string; workspaceId?: string; includePending?: boolean }): Promise<SharedSkill[]> {
  return (await cacheAll())
    .map((r) => normalizeSharedSkill(r as unknown as Row, filter.userId))
    .filter((s) => (filter.includePending || USABLE.has(s.status)) && !GONE.has(s.status))
    .filter((s) => !s.workspaceId || !filter.workspaceId || s.workspaceId === filter.workspaceId)
    .sort(newestFirst);
}

// A PostgREST filter value in double quotes, so that commas and parentheses in an id stay data.
const filterValue = (value: string) => `"${value.replace(/["\\]/g, "\\$&")}"`;

export async function listSharedSkills(filter: { userId?: string; workspaceId?: string; includePending?: boolean } = {}): Promise<SharedSkill[]> {
  const client = await cloudClient();
  if (!client) return listCachedSharedSkills(filter);
  let rows: Row[];
  try {
    let query = client.from(SHARED_SKILLS_TABLE).select("*");
    if (!filter.includePending) query = query.in("status", [...USABLE]);
    if (filter.workspaceId) query = query.or(`workspace_id.is.null,workspace_id.eq.${filterValue(filter.workspaceId)}`);
    const { data, error } = await query.order("updated_at", { ascending: false });
    if (error) throw new Error(error.message);
    rows = (data ?? []) as Row[];
  } catch {
    return listCachedSharedSkills(filter);
  }
  const results = rows
    .map((row) => normalizeSharedSkill(row, filter.userId))
    .filter((s) => (filter.includePending || USABLE.has(s.status)) && !GONE.has(s.status));
  for (const skill of results) {
    if (!USABLE.has(skill.status)) continue;
    try {
      await cachePut(skill);
    } catch (error) {
      console.warn("Shared skill cache write failed:", error);
    }
  }
  return results;
}

export async function listApprovedSharedSkills(filter: { userId?: string; workspaceId?: string } = {}): Promise<SharedSkill[]> {
  return listSharedSkills({ ...filter, includePending: false });
}

export interface PublishSharedSkillInput {
  skill: Partial<BuilderSkill> & { name: string };
  source: string;
  userId?: string;
  workspaceId?: string | null;
  status?: string;
  originAutomationId?: string;
  originTaskRunId?: string;
}

function publishRow(input: PublishSharedSkillInput, status: string, id?: string): Row {
  const skill = input.skill;
  const checksum = sharedSkillChecksum(skill);
  const manifest: Row = {
    ...skill,
    ...(id !== undefined ? { id } : {}),
    userId: input.userId ?? skill.userId,
    workspaceId: input.workspaceId !== undefined ? input.workspaceId : skill.workspaceId,
    source: input.source,
    status,
    checksum,
    originAutomationId: input.originAutomationId ?? skill.originAutomationId,
    originTaskRunId: input.originTaskRunId ?? skill.originTaskRunId,
    updatedAt: new Date().toISOString(),
  };
  for (const key of Object.keys(manifest)) if (manifest[key] === undefined) delete manifest[key];
  return {
    name: skillSlug(String(skill.name ?? "")),
    version: manifest.version ?? "1.0.0",
    description: manifest.description ?? "",
    source: input.source,
    status,
    risk_level: manifest.riskLevel ?? "read_only",
    allowed_tools: list(manifest.allowedTools),
    required_connections: list(manifest.requiredConnections),
    required_mcp_servers: list(manifest.requiredMcpServers),
    manifest_json: manifest,
    created_by: input.userId ?? skill.userId ?? null,
    workspace_id: typeof manifest.workspaceId === "string" && manifest.workspaceId !== "" ? manifest.workspaceId : null,
    checksum,
    origin_automation_id: manifest.originAutomationId ?? null,
    origin_task_run_id: manifest.originTaskRunId ?? null,
  };
}

/**
 * Never fails for lack of a cloud. A skill the cloud did not take is kept on this machine only and
 * always as awaiting review: no status a reviewer did not grant is ever stored here.
 */
export async function publishSharedSkill(input: PublishSharedSkillInput): Promise<SharedSkill> {
  const status = input.status ?? "pending_review";
  const client = await cloudClient();
  if (client) {
    try {
      const row = publishRow(input, status);
      const { data, error } = await client.from(SHARED_SKILLS_TABLE).insert(row).select("*");
      if (error) throw new Error(error.message);
      const stored = Array.isArray(data) && data.length > 0 ? (data[0] as Row) : row;
      const skill = normalizeSharedSkill(stored, input.userId);
      await cachePut(skill);
      return skill;
    } catch (error) {
      console.warn("Shared skill publish fell back to the local cache:", error);
    }
  }
  const id = newRecordId("shared");
  const now = new Date().toISOString();
  const local = publishRow(input, "pending_review", id);
  const skill = normalizeSharedSkill({ ...local, id, created_at: now, updated_at: now }, input.userId);
  await cachePut(skill);
  return skill;
}

/** Only the back end approves: when it refuses or cannot be reached, nothing changes here. */
export async function approveSharedSkill(skillId: string, options: { makeGlobal?: boolean } = {}): Promise<SharedSkill | null> {
  const client = await cloudClient();
  if (!client) return null;
  try {
    const { data, error } = await client.rpc("approve_varnok_skill", { skill_id: skillId, make_global: options.makeGlobal ?? false });
    if (error) throw new Error(error.message);
    const row = Array.isArray(data) ? data[0] : data;
    if (!isObject(row) || !text(row.id)) return null;
    const skill = normalizeSharedSkill(row);
    await cachePut(skill);
    return skill;
  } catch (error) {
    console.warn("Shared skill approval refused:", error);
    return null;
  }
}
