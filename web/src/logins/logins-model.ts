/** The Logins page's pure parts: search, drafts, the profile form and the service icon. */
import type { AppProfile, BrowserProfile } from "../agent/logins";

export interface AppDraft {
  id?: string;
  label: string;
  homeUrl: string;
  loginUrl: string;
  username: string;
  password: string;
  preferredBrowserId: string;
  notes: string;
  usageHints: string;
}

export function emptyDraft(): AppDraft {
  return { label: "", homeUrl: "", loginUrl: "", username: "", password: "", preferredBrowserId: "agent-chrome", notes: "", usageHints: "" };
}

export function draftOf(app: AppProfile): AppDraft {
  return {
    id: app.id,
    label: app.label ?? "",
    homeUrl: app.homeUrl ?? "",
    loginUrl: app.loginUrl ?? "",
    username: app.username ?? "",
    password: "",
    preferredBrowserId: app.preferredBrowserId || "agent-chrome",
    notes: app.notes ?? "",
    usageHints: app.usageHints ?? "",
  };
}

export function filterApps(apps: readonly AppProfile[], search: string): AppProfile[] {
  const needle = search.toLowerCase();
  if (!needle) return [...apps];
  return apps.filter((app) => `${app.label} ${app.domain} ${app.username ?? ""}`.toLowerCase().includes(needle));
}

export interface ProfileForm {
  kind: string;
  label: string;
  executablePath: string;
  cdpEndpoint: string;
  port: string;
  profileDir: string;
}

/** Texts typed for another kind before the kind changed go along too, as the form holds them. */
export function profileFromForm(form: ProfileForm, kindLabel: string): Omit<BrowserProfile, "id" | "isDefault"> {
  const profile: Omit<BrowserProfile, "id" | "isDefault"> = { label: form.label.trim() || kindLabel, kind: form.kind };
  if (form.executablePath.trim()) profile.executablePath = form.executablePath.trim();
  if (form.cdpEndpoint.trim()) profile.cdpEndpoint = form.cdpEndpoint.trim();
  if (form.profileDir.trim()) profile.profileDir = form.profileDir.trim();
  if (form.port.trim()) {
    const port = Number(form.port.trim());
    // A port that is no whole number in range is no usable port; the browser then picks its default.
    if (Number.isInteger(port) && port > 0 && port < 65536) profile.remoteDebuggingPort = port;
  }
  return profile;
}

/** Two letters for the app's tile, from the domain's first label (else the label). */
export function serviceIcon(app: Pick<AppProfile, "domain" | "label">): string {
  const base = (app.domain ? app.domain.split(".")[0] : app.label) || "?";
  return base.slice(0, 2).toUpperCase();
}
