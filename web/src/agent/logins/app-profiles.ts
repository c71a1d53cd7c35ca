/** App profiles: the web applications the user works with, each optionally tied to a saved login. */
import { createSavedLogin, deleteSavedLogin, getSavedLogin, updateSavedLogin } from "./saved-logins";
import { newProfileId, normalizeDomain, StoredList, trimmed } from "./store";

export const APP_PROFILES_KEY = "app_profiles";

export interface AppProfile {
  id: string;
  label: string;
  kind: string;
  homeUrl?: string;
  loginUrl?: string;
  domain: string;
  username?: string;
  credentialId?: string;
  preferredBrowserId?: string;
  notes?: string;
  usageHints?: string;
  createdAt: string;
  updatedAt: string;
  lastUsedAt?: string;
}

export interface AppProfileInput {
  label?: string;
  kind?: string;
  homeUrl?: string;
  loginUrl?: string;
  domain?: string;
  username?: string;
  password?: string;
  preferredBrowserId?: string;
  notes?: string;
  usageHints?: string;
}

export type AppProfileStatus = "needs_setup" | "ready" | "needs_password";

const profiles = new StoredList<AppProfile>(APP_PROFILES_KEY);

export function appProfileDomain(profile: { domain?: string; homeUrl?: string; loginUrl?: string }): string {
  return normalizeDomain(profile.domain) || normalizeDomain(profile.homeUrl) || normalizeDomain(profile.loginUrl);
}

export function appProfileStatus(profile: AppProfile): AppProfileStatus {
  if (!profile.loginUrl && !profile.homeUrl && !profile.domain) return "needs_setup";
  return profile.username && profile.credentialId ? "ready" : "needs_password";
}

function setOptional(target: AppProfile, key: "homeUrl" | "loginUrl" | "username" | "notes" | "usageHints" | "preferredBrowserId", value: unknown): void {
  const text = trimmed(value);
  if (text) target[key] = text;
  else delete target[key];
}

function loginAddress(profile: { loginUrl?: string; homeUrl?: string }, domain: string): string {
  return profile.loginUrl || profile.homeUrl || (domain ? `https://${domain}` : "");
}

export async function createAppProfile(input: AppProfileInput): Promise<AppProfile> {
  const homeUrl = trimmed(input.homeUrl);
  const loginUrl = trimmed(input.loginUrl);
  const domain = appProfileDomain({ domain: input.domain, homeUrl, loginUrl });
  const username = trimmed(input.username);
  const label = trimmed(input.label) || domain || "App";
  let credentialId: string | undefined;
  if (username && typeof input.password === "string" && input.password !== "") {
    const login = await createSavedLogin({
      label: trimmed(input.label) || domain,
      loginUrl: loginAddress({ loginUrl, homeUrl }, domain),
      username,
      password: input.password,
      notes: input.notes,
    });
    credentialId = login.id;
  }
  const now = new Date().toISOString();
  const profile: AppProfile = { id: newProfileId("app"), label, kind: trimmed(input.kind) || "web", domain, createdAt: now, updatedAt: now };
  setOptional(profile, "homeUrl", homeUrl);
  setOptional(profile, "loginUrl", loginUrl);
  setOptional(profile, "username", username);
  if (credentialId) profile.credentialId = credentialId;
  setOptional(profile, "preferredBrowserId", input.preferredBrowserId);
  setOptional(profile, "notes", input.notes);
  setOptional(profile, "usageHints", input.usageHints);
  profiles.replace([...profiles.all(), profile]);
  return { ...profile };
}

export async function updateAppProfile(id: string, changes: AppProfileInput): Promise<AppProfile | null> {
  const list = profiles.all();
  const index = list.findIndex((entry) => entry.id === id);
  if (index < 0) return null;
  const profile: AppProfile = { ...list[index] };
  if (changes.label !== undefined && trimmed(changes.label)) profile.label = trimmed(changes.label);
  if (changes.kind !== undefined && trimmed(changes.kind)) profile.kind = trimmed(changes.kind);
  for (const key of ["homeUrl", "loginUrl", "notes", "usageHints", "preferredBrowserId", "username"] as const) {
    if (changes[key] !== undefined) setOptional(profile, key, changes[key]);
  }
  if (changes.domain !== undefined || changes.homeUrl !== undefined || changes.loginUrl !== undefined) {
    const domain = appProfileDomain({ domain: changes.domain ?? profile.domain, homeUrl: profile.homeUrl, loginUrl: profile.loginUrl });
    if (domain) profile.domain = domain;
  }
  const password = typeof changes.password === "string" && changes.password !== "" ? changes.password : undefined;
  if (changes.username !== undefined || password !== undefined) {
    const login = getSavedLogin(profile.credentialId);
    if (login) {
      await updateSavedLogin(login.id, {
        ...(profile.username ? { username: profile.username } : {}),
        ...(profile.loginUrl || profile.homeUrl ? { loginUrl: profile.loginUrl || profile.homeUrl } : {}),
        label: profile.label,
        ...(password !== undefined ? { password } : {}),
      });
    } else if (profile.username && password !== undefined) {
      const created = await createSavedLogin({
        label: profile.label || profile.domain,
        loginUrl: loginAddress(profile, profile.domain),
        username: profile.username,
        password,
        notes: profile.notes,
      });
      profile.credentialId = created.id;
    }
  }
  profile.updatedAt = new Date().toISOString();
  profiles.replace(list.map((entry, i) => (i === index ? profile : entry)));
  return { ...profile };
}

export async function deleteAppProfile(id: string): Promise<void> {
  const list = profiles.all();
  const profile = list.find((entry) => entry.id === id);
  if (!profile) return;
  if (profile.credentialId) {
    try {
      await deleteSavedLogin(profile.credentialId);
    } catch {
      // The profile goes regardless; a stale login is harmless without its profile.
    }
  }
  profiles.replace(profiles.all().filter((entry) => entry.id !== id));
}

export function listAppProfiles(): AppProfile[] {
  return profiles
    .all()
    .map((profile) => ({ ...profile }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

export function getAppProfile(id: string | null | undefined): AppProfile | null {
  if (!id) return null;
  const profile = profiles.all().find((entry) => entry.id === id);
  return profile ? { ...profile } : null;
}

export function touchAppProfile(id: string | null | undefined): void {
  if (!id) return;
  const list = profiles.all();
  if (!list.some((profile) => profile.id === id)) return;
  const now = new Date().toISOString();
  profiles.replace(list.map((profile) => (profile.id === id ? { ...profile, lastUsedAt: now } : profile)));
}

export function resetAppProfilesCache(): void {
  profiles.reset();
}
