/** The Projects page: the user's projects and, for the chosen one, its sections. */
import { useCallback, useEffect, useState } from "react";
import { EmptyState, PageBody, PageHeader, TabBar } from "../frame/PageKit";
import { listProjects, type Project } from "../frame/projects";
import { Icon } from "../ui/Icon";
import { ProjectSettingsSections, type ProjectSectionId } from "./ProjectSections";
import "./projects.css";

const SECTIONS: readonly { id: ProjectSectionId; label: string }[] = [
  { id: "overview", label: "Overview" },
  { id: "context", label: "Context" },
  { id: "members", label: "Members" },
  { id: "automations", label: "Automations" },
  { id: "skills", label: "Skills" },
  { id: "requirements", label: "Requirements" },
  { id: "danger", label: "Danger zone" },
];

export interface ProjectsPageProps {
  userId: string | null;
  activeProjectId: string | null;
  onProjectsChanged: () => Promise<void> | void;
}

export function ProjectsPage({ userId, activeProjectId, onProjectsChanged }: ProjectsPageProps) {
  const [projects, setProjects] = useState<Project[]>([]);
  const [chosen, setChosen] = useState<string | null>(activeProjectId);
  const [section, setSection] = useState<ProjectSectionId>("overview");
  const [error, setError] = useState("");

  const reload = useCallback(async () => {
    if (!userId) return;
    try {
      setProjects(await listProjects(userId));
      setError("");
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  }, [userId]);
  useEffect(() => {
    void reload();
  }, [reload]);
  useEffect(() => setChosen(activeProjectId), [activeProjectId]);

  const project = projects.find((p) => p.id === chosen) ?? projects.find((p) => p.id === activeProjectId) ?? projects[0] ?? null;
  const changed = async () => {
    await onProjectsChanged();
    await reload();
  };
  return (
    <div className="app-page">
      <PageHeader title="Projects" subtitle="Shared context, members and settings of your cloud projects." />
      <PageBody>
        {error && <p className="danger">{error}</p>}
        {!userId || (projects.length === 0 && !error) ? (
          <EmptyState text="No projects yet." icon="folder" />
        ) : (
          <div className="projects-layout">
            <ul className="projects-list" aria-label="Projects">
              {projects.map((p) => (
                <li key={p.id}>
                  <button className={p.id === project?.id ? "on" : ""} aria-current={p.id === project?.id ? "true" : undefined} onClick={() => setChosen(p.id)}>
                    <Icon name={p.id === activeProjectId ? "check" : p.icon || "folder"} size={15} />
                    <span className="source-title">{p.name}</span>
                    <span className="hint">{p.role === "owner" ? "Owner" : "Member"}</span>
                  </button>
                </li>
              ))}
            </ul>
            {project && (
              <div className="projects-main">
                <h2>{project.name}</h2>
                <TabBar tabs={SECTIONS} value={section} onChange={(id) => setSection(id as ProjectSectionId)} />
                <ProjectSettingsSections key={`${project.id}:${section}`} section={section} project={project} userId={userId} onProjectsChanged={changed} />
              </div>
            )}
          </div>
        )}
      </PageBody>
    </div>
  );
}
