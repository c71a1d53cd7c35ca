/** Which page each route shows; a route whose page is not part of this build shows nothing here. */
import type { ReactNode } from "react";
import { MODEL_TIERS, type ModelTierId } from "../agent/models";
import { ArtifactsPage } from "../artifacts/ArtifactsPage";
import { AutomationsPage } from "../automations/page/AutomationsPage";
import { ChatPage } from "../chat/ChatPage";
import { EmailPage } from "../email/page/EmailPage";
import { ConnectionsPage } from "../connections/page/ConnectionsPage";
import { McpServersPage } from "../mcp/page/McpServersPage";
import { installProjectContextServices } from "../projects/install";
import { ProjectsPage } from "../projects/ProjectsPage";
import { MemoryPage } from "../memory/page/MemoryPage";
import { LoginsPage } from "../logins/LoginsPage";
import { SkillsPage } from "../skills/page/SkillsPage";
import { TasksPage } from "../tasks/TasksPage";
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
  return render ? render(props) : null;
}
