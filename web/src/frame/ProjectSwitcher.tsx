/** The active cloud project, with switching and creating a project. */
import { useState } from "react";
import { NewProjectDialog } from "../projects/NewProjectDialog";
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
      <button className="link-button" style={{ padding: "6px 2px", fontSize: 12.5 }} onClick={() => setCreating(true)}>
        + New project
      </button>
      {creating && <NewProjectDialog onCreate={(name) => onCreate(name)} onClose={() => setCreating(false)} />}
    </div>
  );
}
