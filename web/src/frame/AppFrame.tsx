/** The signed-in frame: navigation, the current page, the builder chat and settings. Loaded after sign-in. */
import { AdminBuilderChat } from "../admin/AdminBuilderChat";
import { draftAutomationInApp, waitForAutomationRun } from "../admin/draft-services";
import type { ModelTierId } from "../agent/models";
import { SettingsPage } from "../settings/SettingsPage";
import { NavRail } from "./NavRail";
import { renderRoutePage } from "./pages";
import { NAV_ROUTES, type RouteId } from "./routes";
import type { SignedInUser } from "./session";
import { UnavailablePage } from "./UnavailablePage";
import { useBackgroundWork, type ProjectState } from "./startup";
import "./frame.css";

export interface AppFrameProps {
  user: SignedInUser | null;
  route: RouteId;
  setRoute: (route: RouteId) => void;
  modelTier: ModelTierId;
  setModelTier: (tier: ModelTierId) => void;
  projects: ProjectState;
  projectsLoading: boolean;
  refreshProjects: () => Promise<void>;
  createProject: (name: string) => Promise<void>;
  switchProject: (projectId: string) => Promise<void>;
  chatToOpen: string | null;
  setChatToOpen: (chatId: string | null) => void;
  settingsOpen: boolean;
  setSettingsOpen: (open: boolean) => void;
  onSignOut: () => void;
}

export default function AppFrame(props: AppFrameProps) {
  const { user, route, setRoute, modelTier, setModelTier, projects, projectsLoading, refreshProjects, createProject, switchProject } = props;
  const { chatToOpen, setChatToOpen, settingsOpen, setSettingsOpen, onSignOut } = props;
  useBackgroundWork(user?.id ?? null);

  const routeLabel = NAV_ROUTES.find((r) => r.id === route)?.label ?? route;
  const page = renderRoutePage(route, {
    user,
    modelTier,
    setModelTier,
    activeProjectId: projects.activeProjectId,
    onProjectsChanged: () => refreshProjects(),
    chatToOpen,
    onChatOpened: () => setChatToOpen(null),
    openChat: (chatId: string) => {
      setSettingsOpen(false);
      setRoute("chat");
      setChatToOpen(chatId);
    },
    navigate: (id: RouteId) => {
      setSettingsOpen(false);
      setRoute(id);
    },
  });

  return (
    <div className="app-frame">
      <NavRail
        route={route}
        onNavigate={(id) => {
          setSettingsOpen(false);
          setRoute(id);
        }}
        onOpenSettings={() => setSettingsOpen(true)}
        email={user?.email}
        userId={user?.id}
        isAdmin={user?.isAdmin ?? false}
        projects={projects.projects}
        activeProject={projects.activeProject}
        projectsLoading={projectsLoading}
        onRefreshProjects={() => refreshProjects()}
        onCreateProject={(name) => createProject(name)}
        onSwitchProject={(id) => switchProject(id)}
      />
      {page ?? <UnavailablePage title={routeLabel} />}
      {user?.isAdmin && (
        <AdminBuilderChat
          userId={user.id}
          projectId={projects.activeProjectId}
          isAdmin={user.isAdmin}
          draft={draftAutomationInApp}
          followRun={waitForAutomationRun}
          onOpenAutomations={() => {
            setSettingsOpen(false);
            setRoute("automations");
          }}
        />
      )}
      {settingsOpen && (
        <SettingsPage
          user={user}
          activeProject={projects.activeProject}
          onProjectsChanged={() => void refreshProjects().catch((error: unknown) => console.warn("Project refresh failed:", error))}
          onClose={() => setSettingsOpen(false)}
          onSignOut={onSignOut}
        />
      )}
    </div>
  );
}
