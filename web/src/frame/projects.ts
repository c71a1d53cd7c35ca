/** Cloud projects: records, membership, the active project per user, invitations and ownership transfers. */
import type { SupabaseClient } from "@supabase/supabase-js";
import { isUuid } from "../data/identity";
import { getCloudClient } from "./cloud";

export { isUuid };

export interface Project {
  id: string;
  ownerUserId: string;
  createdByUserId: string | null;
  name: string;
  description: string;
  kind: "project" | "personal" | string;
  status: "active" | "archived" | string;
  color: string | null;
  icon: string;
  createdAt: string;
  updatedAt: string;
  archivedAt: string | null;
  lastOpenedAt: string | null;
  role?: string;
}

export interface ProjectInput {
  name: string;
  description?: string;
  kind?: string;
  color?: string | null;
  icon?: string;
}

export type ProjectPatch = Partial<Pick<Project, "name" | "description" | "kind" | "color" | "icon" | "status">>;

export interface ProjectMember {
  userId: string;
  role: string;
  email?: string;
  joinedAt?: string;
  invitedByUserId?: string | null;
}

export interface ProjectInvitation {
  id: string;
  projectId: string;
  invitedByUserId: string;
  invitedUserId: string | null;
  invitedEmail: string;
  role: string;
  status: string;
  message: string | null;
  expiresAt: string | null;
  createdAt: string;
  respondedAt: string | null;
}

export interface OwnershipTransfer {
  id: string;
  projectId: string;
  fromUserId: string;
  toUserId: string | null;
  toEmail: string;
  status: string;
  message: string | null;
  expiresAt: string | null;
  createdAt: string;
  respondedAt: string | null;
}

type Row = Record<string, unknown>;
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const strOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function projectFromRow(row: Row, role?: string): Project {
  return {
    id: str(row.id),
    ownerUserId: str(row.owner_user_id),
    createdByUserId: strOrNull(row.created_by_user_id),
    name: str(row.name),
    description: str(row.description),
    kind: str(row.kind),
    status: str(row.status),
    color: strOrNull(row.color),
    icon: str(row.icon) || "folder",
    createdAt: str(row.created_at),
    updatedAt: str(row.updated_at),
    archivedAt: strOrNull(row.archived_at),
    lastOpenedAt: strOrNull(row.last_opened_at),
    ...(role !== undefined ? { role } : {}),
  };
}

function invitationFromRow(row: Row): ProjectInvitation {
  return {
    id: str(row.id),
    projectId: str(row.project_id),
    invitedByUserId: str(row.invited_by_user_id),
    invitedUserId: strOrNull(row.invited_user_id),
    invitedEmail: str(row.invited_email),
    role: str(row.role),
    status: str(row.status),
    message: strOrNull(row.message),
    expiresAt: strOrNull(row.expires_at),
    createdAt: str(row.created_at),
    respondedAt: strOrNull(row.responded_at),
  };
}

function transferFromRow(row: Row): OwnershipTransfer {
  return {
    id: str(row.id),
    projectId: str(row.project_id),
    fromUserId: str(row.from_user_id),
    toUserId: strOrNull(row.to_user_id),
    toEmail: str(row.to_email),
    status: str(row.status),
    message: strOrNull(row.message),
    expiresAt: strOrNull(row.expires_at),
    createdAt: str(row.created_at),
    respondedAt: strOrNull(row.responded_at),
  };
}

export const projectErrorMessages: readonly [string, string][] = [
  ["no_user_for_email", "No Varnok user found with this email yet."],
  ["already_member", "That user is already a member of this project."],
  ["already_invited", "That user already has a pending invitation."],
  ["cannot_invite_self", "You cannot invite yourself."],
  ["cannot_transfer_to_self", "You cannot transfer ownership to yourself."],
  ["not_owner", "Only the project owner can do that."],
  ["not_recipient", "This request is not addressed to you."],
  ["not_sender", "Only the sender can cancel this request."],
  ["cannot_remove_owner", "The owner cannot be removed."],
  ["owner_cannot_leave", "The owner cannot leave. Transfer ownership or archive the project instead."],
  ["invitation_not_pending", "This invitation is no longer pending."],
  ["invitation_expired", "This invitation has expired."],
  ["transfer_not_pending", "This transfer request is no longer pending."],
  ["transfer_expired", "This transfer request has expired."],
  ["from_no_longer_owner", "The sender is no longer the owner of this project."],
  ["not_authenticated", "You must be signed in."],
];

export function toProjectError(error: { message?: string } | null | undefined): Error {
  const message = error?.message ?? "";
  const known = projectErrorMessages.find(([code]) => message.includes(code));
  return new Error(known ? known[1] : message || "Something went wrong.");
}

export const NOT_AVAILABLE_TO_USER = "project is not available to this user";

function tableError(error: { message: string } | null): void {
  if (error) throw new Error(error.message);
}

const now = () => new Date().toISOString();

/** Every operation reads or writes the cloud; nothing is cached. */
export class ProjectStore {
  constructor(private readonly client: () => SupabaseClient = getCloudClient) {}

  async listProjects(userId: string): Promise<Project[]> {
    const members = await this.client().from("varnok_project_members").select("project_id, role").eq("user_id", userId);
    tableError(members.error);
    const rows = (members.data ?? []) as Row[];
    if (rows.length === 0) return [];
    const roles = new Map(rows.map((r) => [str(r.project_id), str(r.role) || "member"]));
    const projects = await this.client()
      .from("varnok_projects")
      .select("*")
      .in("id", [...roles.keys()])
      .eq("status", "active")
      .order("updated_at", { ascending: false });
    tableError(projects.error);
    return ((projects.data ?? []) as Row[]).map((r) => projectFromRow(r, roles.get(str(r.id)) ?? "member"));
  }

  async getProject(projectId: string): Promise<Project | null> {
    const { data, error } = await this.client().from("varnok_projects").select("*").eq("id", projectId).limit(1).maybeSingle();
    tableError(error);
    return data ? projectFromRow(data as Row) : null;
  }

  async createProject(userId: string, input: ProjectInput): Promise<Project> {
    const row = {
      owner_user_id: userId,
      created_by_user_id: userId,
      name: input.name.trim() || "Untitled Project",
      description: input.description?.trim() ?? "",
      kind: input.kind ?? "project",
      status: "active",
      color: input.color ?? null,
      icon: input.icon ?? "folder",
    };
    const { data, error } = await this.client().from("varnok_projects").insert(row).select("*").single();
    tableError(error);
    // Its creator owns it: the role is known here, so Settings need not wait for a list to say "Owner".
    return projectFromRow(data as Row, "owner");
  }

  async updateProject(projectId: string, patch: ProjectPatch): Promise<Project> {
    const row: Row = {};
    if (patch.name !== undefined) row.name = patch.name.trim() || "Untitled Project";
    if (patch.description !== undefined) row.description = patch.description;
    if (patch.kind !== undefined) row.kind = patch.kind;
    if (patch.color !== undefined) row.color = patch.color;
    if (patch.icon !== undefined) row.icon = patch.icon;
    if (patch.status !== undefined) {
      row.status = patch.status;
      row.archived_at = patch.status === "archived" ? now() : null;
    }
    const { data, error } = await this.client().from("varnok_projects").update(row).eq("id", projectId).select("*").single();
    tableError(error);
    return projectFromRow(data as Row);
  }

  async archiveProject(projectId: string): Promise<void> {
    await this.updateProject(projectId, { status: "archived" });
  }

  async getActiveProjectId(userId: string): Promise<string | null> {
    const { data, error } = await this.client()
      .from("varnok_user_project_preferences")
      .select("active_project_id")
      .eq("user_id", userId)
      .limit(1)
      .maybeSingle();
    tableError(error);
    return strOrNull((data as Row | null)?.active_project_id);
  }

  async setActiveProjectId(userId: string, projectId: string): Promise<void> {
    const { error } = await this.client()
      .from("varnok_user_project_preferences")
      .upsert({ user_id: userId, active_project_id: projectId }, { onConflict: "user_id" });
    tableError(error);
    try {
      await this.client().from("varnok_projects").update({ last_opened_at: now() }).eq("id", projectId).eq("owner_user_id", userId);
    } catch {
      // the stamp is a convenience
    }
  }

  async createAndActivateProject(userId: string, input: ProjectInput): Promise<Project> {
    const project = await this.createProject(userId, input);
    await this.setActiveProjectId(userId, project.id);
    return project;
  }

  async switchActiveProject(userId: string, projectId: string): Promise<void> {
    const projects = await this.listProjects(userId);
    if (!projects.some((p) => p.id === projectId && p.status === "active")) throw new Error(NOT_AVAILABLE_TO_USER);
    await this.setActiveProjectId(userId, projectId);
  }

  async ensureDefaultProject(userId: string): Promise<Project> {
    const projects = await this.listProjects(userId);
    if (projects.length > 0) return projects[0];
    const project = await this.createProject(userId, { name: "Personal", description: "Your default project.", kind: "personal", icon: "folder" });
    await this.setActiveProjectId(userId, project.id);
    return project;
  }

  async resolveActiveProject(userId: string): Promise<Project> {
    const projects = await this.listProjects(userId);
    if (projects.length === 0) return this.ensureDefaultProject(userId);
    const activeId = await this.getActiveProjectId(userId);
    const active = projects.find((p) => p.id === activeId);
    if (active) return active;
    await this.setActiveProjectId(userId, projects[0].id);
    return projects[0];
  }

  async callProjectRpc(name: string, args: Record<string, unknown>): Promise<unknown> {
    const { data, error } = await this.client().rpc(name, args);
    if (error) throw toProjectError(error);
    return data;
  }

  async listProjectMembers(projectId: string): Promise<ProjectMember[]> {
    const data = await this.callProjectRpc("list_project_members", { p_project_id: projectId });
    return ((Array.isArray(data) ? data : []) as Row[]).map((r) => ({
      userId: str(r.user_id),
      role: str(r.role) || "member",
      ...(typeof r.email === "string" ? { email: r.email } : {}),
      ...(typeof r.joined_at === "string" ? { joinedAt: r.joined_at } : {}),
      invitedByUserId: strOrNull(r.invited_by_user_id),
    }));
  }

  async removeProjectMember(projectId: string, userId: string): Promise<void> {
    await this.callProjectRpc("remove_project_member", { p_project_id: projectId, p_user_id: userId });
  }

  async leaveProject(projectId: string): Promise<void> {
    await this.callProjectRpc("leave_project", { p_project_id: projectId });
  }

  async inviteProjectMember(projectId: string, email: string, message?: string): Promise<ProjectInvitation> {
    return invitationFromRow((await this.callProjectRpc("invite_project_member", { p_project_id: projectId, p_email: email, p_message: message ?? "" })) as Row);
  }

  async acceptProjectInvitation(invitationId: string): Promise<ProjectInvitation> {
    return invitationFromRow((await this.callProjectRpc("accept_project_invitation", { p_invitation_id: invitationId })) as Row);
  }

  async declineProjectInvitation(invitationId: string): Promise<ProjectInvitation> {
    return invitationFromRow((await this.callProjectRpc("decline_project_invitation", { p_invitation_id: invitationId })) as Row);
  }

  async cancelProjectInvitation(invitationId: string): Promise<ProjectInvitation> {
    return invitationFromRow((await this.callProjectRpc("cancel_project_invitation", { p_invitation_id: invitationId })) as Row);
  }

  async listPendingInvitations(projectId: string): Promise<ProjectInvitation[]> {
    const { data, error } = await this.client()
      .from("varnok_project_invitations")
      .select("*")
      .eq("project_id", projectId)
      .eq("status", "pending")
      .order("created_at", { ascending: false });
    if (error) throw toProjectError(error);
    return ((data ?? []) as Row[]).map(invitationFromRow);
  }

  async requestOwnershipTransfer(projectId: string, email: string, message?: string): Promise<OwnershipTransfer> {
    return transferFromRow(
      (await this.callProjectRpc("request_project_ownership_transfer", { p_project_id: projectId, p_email: email, p_message: message ?? "" })) as Row,
    );
  }

  async acceptOwnershipTransfer(requestId: string): Promise<void> {
    await this.callProjectRpc("accept_project_ownership_transfer", { p_request_id: requestId });
  }

  async declineOwnershipTransfer(requestId: string): Promise<OwnershipTransfer> {
    return transferFromRow((await this.callProjectRpc("decline_project_ownership_transfer", { p_request_id: requestId })) as Row);
  }

  async cancelOwnershipTransfer(requestId: string): Promise<OwnershipTransfer> {
    return transferFromRow((await this.callProjectRpc("cancel_project_ownership_transfer", { p_request_id: requestId })) as Row);
  }

  async listPendingTransfers(projectId: string): Promise<OwnershipTransfer[]> {
    const { data, error } = await this.client()
      .from("varnok_project_ownership_transfers")
      .select("*")
      .eq("project_id", projectId)
      .eq("status", "pending")
      .order("created_at", { ascending: false });
    if (error) throw toProjectError(error);
    return ((data ?? []) as Row[]).map(transferFromRow);
  }
}

export const projectStore = new ProjectStore();

export const listProjects = (userId: string) => projectStore.listProjects(userId);
export const getProject = (projectId: string) => projectStore.getProject(projectId);
export const createProject = (userId: string, input: ProjectInput) => projectStore.createProject(userId, input);
export const updateProject = (projectId: string, patch: ProjectPatch) => projectStore.updateProject(projectId, patch);
export const archiveProject = (projectId: string) => projectStore.archiveProject(projectId);
export const getActiveProjectId = (userId: string) => projectStore.getActiveProjectId(userId);
export const setActiveProjectId = (userId: string, projectId: string) => projectStore.setActiveProjectId(userId, projectId);
export const createAndActivateProject = (userId: string, input: ProjectInput) => projectStore.createAndActivateProject(userId, input);
export const switchActiveProject = (userId: string, projectId: string) => projectStore.switchActiveProject(userId, projectId);
export const ensureDefaultProject = (userId: string) => projectStore.ensureDefaultProject(userId);
export const resolveActiveProject = (userId: string) => projectStore.resolveActiveProject(userId);
export const callProjectRpc = (name: string, args: Record<string, unknown>) => projectStore.callProjectRpc(name, args);
export const listProjectMembers = (projectId: string) => projectStore.listProjectMembers(projectId);
export const removeProjectMember = (projectId: string, userId: string) => projectStore.removeProjectMember(projectId, userId);
export const leaveProject = (projectId: string) => projectStore.leaveProject(projectId);
export const inviteProjectMember = (projectId: string, email: string, message?: string) => projectStore.inviteProjectMember(projectId, email, message);
export const acceptProjectInvitation = (id: string) => projectStore.acceptProjectInvitation(id);
export const declineProjectInvitation = (id: string) => projectStore.declineProjectInvitation(id);
export const cancelProjectInvitation = (id: string) => projectStore.cancelProjectInvitation(id);
export const listPendingInvitations = (projectId: string) => projectStore.listPendingInvitations(projectId);
export const requestOwnershipTransfer = (projectId: string, email: string, message?: string) => projectStore.requestOwnershipTransfer(projectId, email, message);
export const acceptOwnershipTransfer = (id: string) => projectStore.acceptOwnershipTransfer(id);
export const declineOwnershipTransfer = (id: string) => projectStore.declineOwnershipTransfer(id);
export const cancelOwnershipTransfer = (id: string) => projectStore.cancelOwnershipTransfer(id);
export const listPendingTransfers = (projectId: string) => projectStore.listPendingTransfers(projectId);
