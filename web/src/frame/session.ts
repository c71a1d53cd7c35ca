/** The saved session of the cloud back end ("auth.dat", protected), sign-in and sign-out. */
import type { Session } from "@supabase/supabase-js";
import { isProtectedSecret, protectSecret, unprotectSecret } from "../data/secrets";
import { store, type Store } from "../shell/ipc";
import { clearAdminFlag, refreshAdminFlag } from "./admin";
import { cloudClientOrNull, loadCloudClient } from "./cloud";
import { markSessionSaved } from "./first-screen";

export interface SignedInUser {
  id: string;
  email: string;
  isAdmin: boolean;
}

export const AUTH_FILE = "auth.dat";
const SESSION_KEY = "session";

async function authStore(): Promise<Store> {
  return store.load(AUTH_FILE);
}

function sessionStorageOrNull(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

async function protect(session: unknown): Promise<string> {
  return protectSecret(JSON.stringify(session));
}

async function unprotect(value: unknown): Promise<unknown> {
  if (typeof value === "string" && isProtectedSecret(value)) return JSON.parse(await unprotectSecret(value));
  // A session written before protection is used unchanged (and saved protected by the caller).
  return typeof value === "string" ? JSON.parse(value) : value;
}

export async function saveSession(session: unknown): Promise<void> {
  const sealed = await protect(session);
  markSessionSaved(true);
  try {
    const s = await authStore();
    await s.set(SESSION_KEY, sealed);
    await s.save();
  } catch {
    sessionStorageOrNull()?.setItem(SESSION_KEY, sealed);
  }
}

export async function loadSession(): Promise<unknown | null> {
  let raw: unknown;
  let fromFile = false;
  try {
    const s = await authStore();
    raw = await s.get(SESSION_KEY);
    fromFile = raw !== undefined && raw !== null;
  } catch {
    raw = undefined;
  }
  if (!fromFile) raw = sessionStorageOrNull()?.getItem(SESSION_KEY) ?? null;
  markSessionSaved(raw !== null && raw !== undefined);
  if (raw === null || raw === undefined) return null;
  const session = await unprotect(raw);
  if (!(typeof raw === "string" && isProtectedSecret(raw))) await saveSession(session).catch(() => undefined);
  return session;
}

export async function clearSession(): Promise<void> {
  markSessionSaved(false);
  try {
    const s = await authStore();
    await s.delete(SESSION_KEY);
    await s.save();
  } catch {
    // falls through to the window's copy
  }
  sessionStorageOrNull()?.removeItem(SESSION_KEY);
}

/** The user of the saved session, or nothing; every failure gives nothing. */
export async function restoreSession(): Promise<SignedInUser | null> {
  try {
    const saved = (await loadSession()) as Partial<Session> | null;
    if (!saved?.access_token || !saved.refresh_token) return null;
    const cloud = await loadCloudClient();
    const { data, error } = await cloud.auth.setSession({ access_token: saved.access_token, refresh_token: saved.refresh_token });
    if (error || !data.user) return null;
    let isAdmin = false;
    try {
      isAdmin = (await refreshAdminFlag()).isAdmin;
    } catch {
      isAdmin = false;
    }
    return { id: data.user.id, email: data.user.email ?? "", isAdmin };
  } catch {
    return null;
  }
}

export async function signIn(email: string, password: string): Promise<SignedInUser> {
  const cloud = await loadCloudClient();
  const { data, error } = await cloud.auth.signInWithPassword({ email, password });
  if (error) throw new Error(error.message);
  if (!data.session || !data.user) throw new Error("");
  await saveSession(data.session);
  let isAdmin = false;
  try {
    isAdmin = (await refreshAdminFlag()).isAdmin;
  } catch {
    isAdmin = false;
  }
  return { id: data.user.id, email: data.user.email ?? email, isAdmin };
}

export async function signOut(): Promise<void> {
  try {
    // A client never loaded holds no session to end.
    await cloudClientOrNull()?.auth.signOut();
  } catch {
    // a back end that cannot be reached still loses the local session
  }
  clearAdminFlag();
  await clearSession().catch(() => undefined);
}

const SIGN_IN_MESSAGES: readonly [(m: string) => boolean, string][] = [
  [(m) => m.includes("invalid login credentials"), "Hibás e-mail-cím vagy jelszó."],
  [(m) => m.includes("email not confirmed"), "Az e-mail-cím még nincs megerősítve. Ellenőrizd a postafiókodat."],
  [(m) => m.includes("failed to fetch") || m.includes("network"), "Nincs kapcsolat a szerverrel. Ellenőrizd az internetkapcsolatot, majd próbáld újra."],
];

export function mapSignInError(message: string | null | undefined): string {
  const text = message ?? "";
  const lower = text.toLowerCase();
  const mapped = SIGN_IN_MESSAGES.find(([test]) => test(lower))?.[1] ?? text;
  return mapped || "A bejelentkezés nem sikerült. Próbáld újra.";
}
