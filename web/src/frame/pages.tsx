/** Which page each route shows; a route whose page is not part of this build shows nothing here. */
import { lazy, Suspense, type ReactNode } from "react";
import { MODEL_TIERS, type ModelTierId } from "../agent/models";
import { installProjectContextServices } from "../projects/install";
import type { RouteId } from "./routes";
import type { SignedInUser } from "./session";

export interface RoutePageProps {
  user: SignedInUser | null;
  modelTier: ModelTierId;
  setModelTier: (tier: ModelTierId) => void;
  activeProjectId: string | null;
  chatToOpen: string | null;
  onChatOpened: () => void;
  openChat: (chatId: string) => void;
  onProjectsChanged?: () => Promise<void>;
  navigate?: (route: RouteId) => void;
}

installProjectContextServices();

// Each page loads when first opened.
const ArtifactsPage = lazy(() => import("../artifacts/ArtifactsPage").then((m) => ({ default: m.ArtifactsPage })));
const AutomationsPage = lazy(() => import("../automations/page/AutomationsPage").then((m) => ({ default: m.AutomationsPage })));
const ChatPage = lazy(() => import("../chat/ChatPage").then((m) => ({ default: m.ChatPage })));
const EmailPage = lazy(() => import("../email/page/EmailPage").then((m) => ({ default: m.EmailPage })));
const ConnectionsPage = lazy(() => import("../connections/page/ConnectionsPage").then((m) => ({ default: m.ConnectionsPage })));
const McpServersPage = lazy(() => import("../mcp/page/McpServersPage").then((m) => ({ default: m.McpServersPage })));
const ProjectsPage = lazy(() => import("../projects/ProjectsPage").then((m) => ({ default: m.ProjectsPage })));
const MemoryPage = lazy(() => import("../memory/page/MemoryPage").then((m) => ({ default: m.MemoryPage })));
const LoginsPage = lazy(() => import("../logins/LoginsPage").then((m) => ({ default: m.LoginsPage })));
const SkillsPage = lazy(() => import("../skills/page/SkillsPage").then((m) => ({ default: m.SkillsPage })));
const TasksPage = lazy(() => import("../tasks/TasksPage").then((m) => ({ default: m.TasksPage })));

type PageRenderer = (props: RoutePageProps) => ReactNode;

const pages: Partial<Record<RouteId, PageRenderer>> = {
  chat: (p) => (
    <ChatPage
      model={p.modelTier}
      setModel={(id) => {
        if (MODEL_TIERS.some((t) => t.id === id)) p.setModelTier(id as ModelTierId);
      }}
      userEmail={p.user?.email ?? null}
      userId={p.user?.id ?? null}
      projectId={p.activeProjectId}
      openSessionId={p.chatToOpen}
      onSessionOpened={p.onChatOpened}
    />
  ),
  projects: (p) => <ProjectsPage userId={p.user?.id ?? null} activeProjectId={p.activeProjectId} onProjectsChanged={() => p.onProjectsChanged?.()} />,
  memory: (p) => <MemoryPage userId={p.user?.id ?? null} projectId={p.activeProjectId} />,
  logins: () => <LoginsPage />,
  connections: (p) => <ConnectionsPage userId={p.user?.id ?? null} projectId={p.activeProjectId} isAdmin={p.user?.isAdmin ?? false} />,
  mcp: (p) => <McpServersPage userId={p.user?.id ?? null} projectId={p.activeProjectId} />,
  skills: (p) => <SkillsPage userId={p.user?.id ?? null} workspaceId={p.activeProjectId} navigate={p.navigate} />,
  email: (p) => <EmailPage userId={p.user?.id ?? null} projectId={p.activeProjectId} />,
  automations: (p) => <AutomationsPage userId={p.user?.id ?? null} workspaceId={p.activeProjectId} onOpenChat={p.openChat} />,
  tasks: (p) => <TasksPage userId={p.user?.id ?? null} />,
  artifacts: () => (
    <div className="app-page">
      <ArtifactsPage />
    </div>
  ),
};

export function renderRoutePage(route: RouteId, props: RoutePageProps): ReactNode | null {
  const render = pages[route];
  return render ? <Suspense fallback={<PageLoading />}>{render(props)}</Suspense> : null;
}

function PageLoading() {
  return (
    <div className="app-page page-loading" aria-label="Loading">
      <span className="dot" />
    </div>
  );
}
