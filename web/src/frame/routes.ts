/** The navigation rail's routes, in rail order. */
import type { IconName } from "../ui/Icon";

export type RouteId = "chat" | "tasks" | "email" | "automations" | "artifacts" | "skills" | "memory" | "connections" | "logins" | "mcp" | "projects";

export interface NavRoute {
  id: RouteId;
  label: string;
  icon: IconName;
  adminOnly?: boolean;
}

export const NAV_ROUTES: readonly NavRoute[] = [
  { id: "chat", label: "Chat", icon: "message" },
  { id: "tasks", label: "Tasks", icon: "check" },
  { id: "email", label: "Email", icon: "mail" },
  { id: "automations", label: "Automations", icon: "zap", adminOnly: true },
  { id: "artifacts", label: "Artifacts", icon: "fileText" },
  { id: "skills", label: "Skills", icon: "sparkle" },
  { id: "memory", label: "Memory", icon: "cpu" },
  { id: "projects", label: "Projects", icon: "folder" },
  { id: "connections", label: "Connections", icon: "link" },
  { id: "logins", label: "Apps", icon: "lock" },
  { id: "mcp", label: "MCP", icon: "diamond" },
];

export const DEFAULT_ROUTE: RouteId = "chat";

export function visibleRoutes(isAdmin: boolean): NavRoute[] {
  return NAV_ROUTES.filter((r) => !r.adminOnly || isAdmin);
}

/** Two letters for an avatar: the first letters of two name pieces, else the first two letters. */
export function emailInitials(email: string | null | undefined): string {
  if (!email) return "U";
  const local = email.split("@")[0] ?? "";
  const pieces = local.split(/[._-]/).filter((p) => p !== "");
  const letters = pieces.length >= 2 ? pieces[0][0] + pieces[1][0] : local.slice(0, 2);
  return (letters || "U").toUpperCase();
}
