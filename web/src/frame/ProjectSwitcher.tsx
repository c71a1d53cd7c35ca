/** The active cloud project, with switching and creating a project. */
import { useState } from "react";
import type { Project } from "./projects";

export interface ProjectSwitcherProps {
  projects: readonly Project[];
  activeProject: Project | null;
  loading: boolean;
  onRefresh: () => void;
  onCreate: (name: string) => void;
  onSwitch: (projectId: string) => void;
}

export function ProjectSwitcher({ projects, activeProject, loading, onRefresh, onCreate, onSwitch }: ProjectSwitcherProps) {
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState("");
  const listed = activeProject && !projects.some((p) => p.id === activeProject.id) ? [activeProject, ...projects] : projects;
  return (
    <div className="project-switcher">
      <select
        className="field"
        aria-label="Project"
        value={activeProject?.id ?? ""}
        disabled={loading || listed.length === 0}
        onFocus={onRefresh}
        onChange={(e) => e.target.value && onSwitch(e.target.value)}
      >
        {listed.length === 0 && <option value="">{loading ? "Loading…" : "No project"}</option>}
        {listed.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
      </select>
      {creating ? (
        <form
          className="project-switcher-row"
          onSubmit={(e) => {
            e.preventDefault();
            if (!name.trim()) return;
            onCreate(name.trim());
            setName("");
            setCreating(false);
          }}
        >
          <input className="field" autoFocus placeholder="New project name" value={name} onChange={(e) => setName(e.target.value)} />
        </form>
      ) : (
        <button className="link-button" style={{ padding: "6px 2px", fontSize: 12.5 }} onClick={() => setCreating(true)}>
          + New project
        </button>
      )}
    </div>
  );
}
