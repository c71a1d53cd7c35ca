/** The sections of a project's settings: overview, context, members, danger zone and the information notes. */
import { useCallback, useEffect, useState } from "react";
import { Icon } from "../ui/Icon";
import {
  archiveProject,
  cancelOwnershipTransfer,
  cancelProjectInvitation,
  inviteProjectMember,
  leaveProject,
  listPendingInvitations,
  listPendingTransfers,
  listProjectMembers,
  removeProjectMember,
  requestOwnershipTransfer,
  updateProject,
  type OwnershipTransfer,
  type Project,
  type ProjectInvitation,
  type ProjectMember,
} from "../frame/projects";
import { ProjectContextSection } from "./ProjectContextSection";
import "./projects.css";

export type ProjectSectionId = "overview" | "context" | "members" | "automations" | "skills" | "requirements" | "danger";

export interface ProjectSectionProps {
  project: Project;
  userId: string;
  onProjectsChanged: () => Promise<void> | void;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const capital = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);
const date = (iso: string | null | undefined) => (iso ? new Date(iso).toLocaleDateString() : "");
const isOwner = (p: Project) => p.role === "owner";

export function ProjectSettingsSections({ section, ...props }: ProjectSectionProps & { section: string }) {
  switch (section) {
    case "overview":
      return <ProjectOverviewSection {...props} />;
    case "context":
      return <ProjectContextSection project={props.project} userId={props.userId} />;
    case "members":
      return <ProjectMembersSection {...props} />;
    case "danger":
      return <ProjectDangerZoneSection {...props} />;
    case "automations":
    case "skills":
    case "requirements":
      return <ProjectInfoSection kind={section} project={props.project} />;
    default:
      return null;
  }
}

export function ProjectOverviewSection({ project, onProjectsChanged }: ProjectSectionProps) {
  const owner = isOwner(project);
  const [name, setName] = useState(project.name);
  const [description, setDescription] = useState(project.description);
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState("");
  const [advanced, setAdvanced] = useState(false);
  useEffect(() => {
    setName(project.name);
    setDescription(project.description);
  }, [project.id, project.name, project.description]);
  const changed = name.trim() !== project.name || description !== project.description;
  const save = async () => {
    setSaving(true);
    setOutcome("");
    try {
      await updateProject(project.id, { name: name.trim() || project.name, description });
      await onProjectsChanged();
      setOutcome("Saved.");
    } catch (e) {
      setOutcome(messageOf(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="project-section">
      <label className="project-label">
        Project name
        <input className="field" value={name} readOnly={!owner} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="project-label">
        Description
        <textarea className="field" rows={3} value={description} readOnly={!owner} onChange={(e) => setDescription(e.target.value)} />
      </label>
      <div className="project-facts">
        <div>
          <span className="hint">Kind</span> {capital(project.kind)}
        </div>
        <div>
          <span className="hint">Your role</span> <span style={owner ? { color: "var(--accent)" } : undefined}>{capital(project.role || "member")}</span>
        </div>
      </div>
      {owner && (
        <div className="project-row">
          <button className="primary-button auto" disabled={!changed || saving} onClick={() => void save()}>
            {saving ? "Saving…" : "Save changes"}
          </button>
          {outcome && <span className="hint">{outcome}</span>}
        </div>
      )}
      <button className="link-button small" onClick={() => setAdvanced((a) => !a)}>
        {advanced ? "Hide" : "Show"} advanced
      </button>
      {advanced && (
        <div className="hint">
          Project ID: <code>{project.id}</code>
        </div>
      )}
    </div>
  );
}

export function ProjectMembersSection({ project, userId, onProjectsChanged }: ProjectSectionProps) {
  const owner = isOwner(project);
  const [members, setMembers] = useState<ProjectMember[]>([]);
  const [invitations, setInvitations] = useState<ProjectInvitation[]>([]);
  const [loading, setLoading] = useState(true);
  const [email, setEmail] = useState("");
  const [note, setNote] = useState("");
  const [sending, setSending] = useState(false);
  const [outcome, setOutcome] = useState("");
  const [removing, setRemoving] = useState<string | null>(null);
  const [leaveError, setLeaveError] = useState("");

  const reload = useCallback(async () => {
    setLoading(true);
    await Promise.all([
      listProjectMembers(project.id).then(setMembers, () => undefined),
      owner ? listPendingInvitations(project.id).then(setInvitations, () => undefined) : Promise.resolve(),
    ]);
    setLoading(false);
  }, [project.id, owner]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const invite = async () => {
    const to = email.trim();
    if (!to || sending) return;
    setSending(true);
    try {
      await inviteProjectMember(project.id, to, note.trim());
      setEmail("");
      setNote("");
      setOutcome(`Invitation sent to ${to}.`);
      await reload();
    } catch (e) {
      setOutcome(messageOf(e));
    } finally {
      setSending(false);
    }
  };
  const remove = async (member: ProjectMember) => {
    setRemoving(member.userId);
    try {
      await removeProjectMember(project.id, member.userId);
      await reload();
    } catch (e) {
      setOutcome(messageOf(e));
    } finally {
      setRemoving(null);
    }
  };
  const leave = async () => {
    if (!window.confirm(`Leave "${project.name}"? You will lose access until invited again.`)) return;
    try {
      await leaveProject(project.id);
      await onProjectsChanged();
    } catch (e) {
      setLeaveError(messageOf(e));
    }
  };

  return (
    <div className="project-section">
      {loading && <p className="hint">Loading…</p>}
      {owner && (
        <div className="project-card">
          <h3>Invite a member</h3>
          <input
            className="field"
            type="email"
            placeholder="colleague@example.com"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void invite();
            }}
          />
          <input className="field" placeholder="Optional message" value={note} onChange={(e) => setNote(e.target.value)} />
          <div className="project-row">
            <button className="primary-button auto" disabled={!email.trim() || sending} onClick={() => void invite()}>
              {sending ? "Sending…" : "Send invite"}
            </button>
            {outcome && <span className="hint">{outcome}</span>}
          </div>
        </div>
      )}
      <h3>Members</h3>
      {members.map((m) => (
        <div key={m.userId} className="project-card project-row-between">
          <div className="project-row">
            <Icon name="user" size={16} />
            <div>
              <div>
                {m.email || m.userId}
                {m.userId === userId ? " (you)" : ""}
              </div>
              <div className="hint">Joined {date(m.joinedAt)}</div>
            </div>
          </div>
          <div className="project-row">
            <span style={m.role === "owner" ? { color: "var(--accent)" } : undefined}>{m.role.toUpperCase()}</span>
            {owner && m.role !== "owner" && (
              <button className="ghost-button danger" disabled={removing === m.userId} onClick={() => void remove(m)}>
                Remove
              </button>
            )}
          </div>
        </div>
      ))}
      {owner && invitations.length > 0 && (
        <>
          <h3>Pending invitations</h3>
          {invitations.map((i) => (
            <div key={i.id} className="project-card project-row-between">
              <div className="project-row">
                <Icon name="mail" size={16} />
                <div>
                  <div>{i.invitedEmail}</div>
                  <div className="hint">Pending · sent {date(i.createdAt)}</div>
                </div>
              </div>
              <button
                className="ghost-button"
                onClick={() =>
                  void cancelProjectInvitation(i.id).then(
                    () => reload(),
                    () => undefined,
                  )
                }
              >
                Cancel
              </button>
            </div>
          ))}
        </>
      )}
      {!owner && (
        <div className="project-row">
          <button className="ghost-button danger" onClick={() => void leave()}>
            Leave project
          </button>
          {leaveError && <span className="danger">{leaveError}</span>}
        </div>
      )}
    </div>
  );
}

export function ProjectDangerZoneSection({ project, onProjectsChanged }: ProjectSectionProps) {
  const owner = isOwner(project);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  const run = async (question: string, action: () => Promise<void>) => {
    if (!window.confirm(question)) return;
    setWorking(true);
    setError("");
    try {
      await action();
      await onProjectsChanged();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setWorking(false);
    }
  };
  return (
    <div className="project-section danger-zone">
      <h3>Danger zone</h3>
      <p className="hint">These actions affect everyone in the project.</p>
      {owner ? (
        <>
          <TransferOwnershipPanel project={project} onProjectsChanged={onProjectsChanged} />
          <div className="project-row-between">
            <div>
              <div>Archive project</div>
              <div className="hint">Hide this project. No hard delete.</div>
            </div>
            <button className="ghost-button danger" disabled={working} onClick={() => void run(`Archive "${project.name}"? It will be hidden from everyone.`, () => archiveProject(project.id))}>
              Archive
            </button>
          </div>
        </>
      ) : (
        <div className="project-row-between">
          <div>
            <div>Leave project</div>
            <div className="hint">You will lose access until invited again.</div>
          </div>
          <button className="ghost-button danger" disabled={working} onClick={() => void run(`Leave "${project.name}"?`, () => leaveProject(project.id))}>
            Leave
          </button>
        </div>
      )}
      {error && <p className="danger">{error}</p>}
    </div>
  );
}

export function TransferOwnershipPanel({ project, onProjectsChanged }: { project: Project; onProjectsChanged: () => Promise<void> | void }) {
  const [email, setEmail] = useState("");
  const [note, setNote] = useState("");
  const [understood, setUnderstood] = useState(false);
  const [sending, setSending] = useState(false);
  const [outcome, setOutcome] = useState("");
  const [pending, setPending] = useState<OwnershipTransfer[]>([]);
  const reload = useCallback(() => listPendingTransfers(project.id).then(setPending, () => undefined), [project.id]);
  useEffect(() => {
    void reload();
  }, [reload]);
  const send = async () => {
    setSending(true);
    try {
      await requestOwnershipTransfer(project.id, email.trim(), note.trim());
      setEmail("");
      setNote("");
      setUnderstood(false);
      setOutcome("Transfer request sent.");
      await reload();
    } catch (e) {
      setOutcome(messageOf(e));
    } finally {
      setSending(false);
    }
  };
  const cancel = async (id: string) => {
    try {
      await cancelOwnershipTransfer(id);
      await reload();
      await onProjectsChanged();
    } catch {
      // the list shows what holds
    }
  };
  return (
    <div className="project-card">
      <h3>Transfer ownership</h3>
      <p className="hint">Transfer ownership gives full control of this project to another user. Your access will be removed unless the new owner invites you back as a member.</p>
      <input className="field" type="email" placeholder="new.owner@example.com" value={email} onChange={(e) => setEmail(e.target.value)} />
      <input className="field" placeholder="Optional message" value={note} onChange={(e) => setNote(e.target.value)} />
      <label className="project-row">
        <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} />I understand I may lose access to this project.
      </label>
      <div className="project-row">
        <button className="ghost-button danger" disabled={!email.trim() || !understood || sending} onClick={() => void send()}>
          {sending ? "Sending…" : "Send transfer request"}
        </button>
        {outcome && <span className="hint">{outcome}</span>}
      </div>
      {pending.map((t) => (
        <div key={t.id} className="project-row-between">
          <span>
            Pending transfer to {t.toEmail} · expires {date(t.expiresAt)}
          </span>
          <button className="ghost-button" onClick={() => void cancel(t.id)}>
            Cancel
          </button>
        </div>
      ))}
    </div>
  );
}

function ProjectInfoSection({ kind, project }: { kind: "automations" | "skills" | "requirements"; project: Project }) {
  const owner = isOwner(project);
  const name = <strong>{project.name}</strong>;
  if (kind === "automations")
    return (
      <p className="project-section">
        Automations created here are scoped to {name} and shared with everyone in the project. When a member runs an automation, it uses <strong>their own</strong> connected
        accounts and credentials — never the owner's.{!owner && " Only the owner can change the project automation policy."}
      </p>
    );
  if (kind === "skills")
    return (
      <p className="project-section">
        Skills enabled for {name} are available to all members. Skill definitions are shared; any credentials a skill needs are resolved per-user from each member's own connections.
        {!owner && " Only the owner can change which skills are enabled."}
      </p>
    );
  return (
    <p className="project-section">
      Connection requirements describe which integrations {name}'s workflows need (e.g. Google, X). Each member connects their own account to satisfy a requirement; nothing is
      shared between members.{!owner && " Only the owner can change the project requirements."}
    </p>
  );
}
