/** Which page each route shows; a route whose page is not part of this build shows nothing here. */
import type { ReactNode } from "react";
import type { ModelTierId } from "../agent/models";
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
}

type PageRenderer = (props: RoutePageProps) => ReactNode;

const pages: Partial<Record<RouteId, PageRenderer>> = {};

export function renderRoutePage(route: RouteId, props: RoutePageProps): ReactNode | null {
  const render = pages[route];
  return render ? render(props) : null;
}
