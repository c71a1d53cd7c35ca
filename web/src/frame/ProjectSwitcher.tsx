/** The active cloud project at the top of the rail: a drop-down of the user's projects and "New project". */
import { useRef, useState } from "react";
import { useDismiss } from "../ui/use-dismiss";
import { NewProjectDialog } from "../projects/NewProjectDialog";
import { Icon } from "../ui/Icon";
import type { Project } from "./projects";
import "./project-switcher.css";

export interface ProjectSwitcherProps {
  projects: readonly Project[];
  activeProject: Project | null;
  loadingProjects: boolean;
  onRefreshProjects: () => unknown;
  onCreateProject: (name: string) => unknown;
  onSwitchProject: (projectId: string) => unknown;
}

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function ProjectRoleBadge({ role }: { role: string }) {
  const owner = role === "owner";
  return (
    <span className="role-badge" style={{ color: owner ? "var(--accent)" : "var(--text-hint)" }}>
      {owner ? "Owner" : "Member"}
    </span>
  );
}

export function ProjectSwitcher({ projects, activeProject, loadingProjects, onRefreshProjects, onCreateProject, onSwitchProject }: ProjectSwitcherProps) {
  const [open, setOpen] = useState(false);
  const [dialog, setDialog] = useState(false);
  const [switching, setSwitching] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);

  const button = useRef<HTMLButtonElement>(null);
  useDismiss(open, () => setOpen(false), [root], button);

  const refresh = async () => {
    try {
      await onRefreshProjects();
    } catch (failure) {
      setError(`Could not load projects: ${message(failure)}`);
    }
  };

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (next) {
      setError(null);
      void refresh();
    }
  };

  const choose = async (projectId: string) => {
    if (projectId === activeProject?.id) {
      setOpen(false);
      return;
    }
    setSwitching(projectId);
    setError(null);
    try {
      await onSwitchProject(projectId);
      setOpen(false);
    } catch (failure) {
      setError(`Could not switch project: ${message(failure)}`);
    } finally {
      setSwitching(null);
    }
  };

  const create = async (name: string) => {
    setError(null);
    await onCreateProject(name);
    await refresh();
  };

  return (
    <div className="project-switcher" ref={root}>
      <button ref={button} className="project-switcher-button" title="Switch project" aria-expanded={open} onClick={toggle}>
        <span className="project-tile">
          <Icon name={activeProject?.icon || "folder"} size={15} />
        </span>
        <span className="project-names">
          <span className="project-name">{activeProject?.name ?? "Project"}</span>
          <span className="project-kind">{(activeProject?.kind ?? "project").toUpperCase()}</span>
        </span>
        <span style={{ display: "inline-flex", transform: open ? "rotate(180deg)" : undefined }}>
          <Icon name="chevronDown" size={14} />
        </span>
      </button>
      {open && (
        <div className="project-menu" role="menu">
          {loadingProjects && projects.length === 0 && <div className="project-menu-note">Loading projects...</div>}
          {!loadingProjects && projects.length === 0 && <div className="project-menu-note">No projects yet.</div>}
          {error && <div className="project-menu-error">{error}</div>}
          {projects.map((p) => {
            const active = p.id === activeProject?.id;
            return (
              <button key={p.id} role="menuitem" className={`project-row${active ? " active" : ""}`} disabled={switching === p.id} onClick={() => void choose(p.id)}>
                {active ? <Icon name="check" size={14} style={{ color: "var(--accent)" }} /> : <Icon name={p.icon || "folder"} size={14} />}
                <span className="project-row-text">
                  <span className="project-name">{p.name}</span>
                  <span className="project-kind">{(p.kind || "").toUpperCase()}</span>
                </span>
                {p.role && <ProjectRoleBadge role={p.role} />}
              </button>
            );
          })}
          <div className="project-menu-divider" />
          <button
            role="menuitem"
            className="project-row"
            onClick={() => {
              setOpen(false);
              setDialog(true);
            }}
          >
            <Icon name="plus" size={14} />
            <span className="project-row-text">
              <span className="project-name">New project</span>
            </span>
          </button>
        </div>
      )}
      {dialog && <NewProjectDialog onCreate={create} onClose={() => setDialog(false)} />}
    </div>
  );
}
