/** The navigation rail: brand, project switcher, route buttons and the footer. */
import { useState, type FocusEvent, type MouseEvent } from "react";

import { NotificationsBell } from "../notifications/NotificationsBell";
import { BrandMark, Icon } from "../ui/Icon";
import type { Project } from "./projects";
import { ProjectSwitcher } from "./ProjectSwitcher";
import { emailInitials, visibleRoutes, type RouteId } from "./routes";

export const BUILDER_SLOT_ID = "nav-builder-slot";

export interface NavRailProps {
  route: RouteId;
  onNavigate: (route: RouteId) => void;
  onOpenSettings: () => void;
  email?: string;
  userId?: string;
  isAdmin?: boolean;
  projects: readonly Project[];
  activeProject: Project | null;
  projectsLoading: boolean;
  onRefreshProjects: () => unknown;
  onCreateProject: (name: string) => unknown;
  onSwitchProject: (projectId: string) => unknown;
}

interface RouteTip {
  label: string;
  top: number;
  left: number;
}

export function NavRail(props: NavRailProps) {
  const isAdmin = props.isAdmin ?? false;
  // A route's name beside its icon when the rail shows icons only. Not the browser's own tooltip: that one opens
  // under the pointer, over the next route, and takes the click meant for it.
  const [tip, setTip] = useState<RouteTip | null>(null);
  const showTip = (label: string) => (e: MouseEvent<HTMLButtonElement> | FocusEvent<HTMLButtonElement>) => {
    const text = e.currentTarget.querySelector("span");
    if (text && text.getClientRects().length > 0) return setTip(null);
    const box = e.currentTarget.getBoundingClientRect();
    setTip({ label, top: box.top + box.height / 2, left: box.right + 8 });
  };
  const hideTip = () => setTip(null);
  return (
    <nav className="nav-rail" aria-label="Navigation">
      <div className="nav-brand">
        <BrandMark size={32} radius={11} glow />
        <span>Varnok</span>
      </div>
      <ProjectSwitcher
        projects={props.projects}
        activeProject={props.activeProject}
        loadingProjects={props.projectsLoading}
        onRefreshProjects={props.onRefreshProjects}
        onCreateProject={props.onCreateProject}
        onSwitchProject={props.onSwitchProject}
      />
      <div className="nav-routes">
        {visibleRoutes(isAdmin).map((r) => (
          <button
            key={r.id}
            className={`nav-route${r.id === props.route ? " active" : ""}`}
            aria-label={r.label}
            aria-current={r.id === props.route ? "page" : undefined}
            onMouseEnter={showTip(r.label)}
            onFocus={showTip(r.label)}
            onMouseLeave={hideTip}
            onBlur={hideTip}
            onClick={() => {
              hideTip();
              props.onNavigate(r.id);
            }}
          >
            <Icon name={r.icon} size={18} strokeWidth={1.7} />
            <span>{r.label}</span>
          </button>
        ))}
      </div>
      {tip && (
        <span className="nav-tip" role="tooltip" style={{ top: tip.top, left: tip.left }}>
          {tip.label}
        </span>
      )}
      <div className="nav-footer">
        <NotificationsBell userId={props.userId} onProjectsChanged={props.onRefreshProjects} onActivateProject={props.onSwitchProject} />
        {isAdmin && (
          <button className="icon-button" title="Admin" aria-label="Admin" style={{ color: "var(--accent)" }} onClick={props.onOpenSettings}>
            <Icon name="shield" size={17} />
          </button>
        )}
        <button className="icon-button" title="Settings" aria-label="Settings" onClick={props.onOpenSettings}>
          <Icon name="settings" size={17} />
        </button>
        {/* The administrator's builder button sits here, in the rail, where it covers no page control. */}
        {isAdmin && <span id={BUILDER_SLOT_ID} className="nav-builder-slot" />}
        <span className="spacer" />
        <span className="avatar" title={props.email || "Account"}>
          {emailInitials(props.email)}
        </span>
      </div>
    </nav>
  );
}
