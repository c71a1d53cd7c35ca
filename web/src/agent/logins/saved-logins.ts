/** Saved logins: a site, an account name and the secret-store key of its password. */
import { getConnectionSecret, loginPasswordKey, readConnectionSecretSync, setConnectionSecret } from "../../data/secrets";
import { newProfileId, normalizeDomain, StoredList, trimmed } from "./store";

export const LOGIN_CREDENTIALS_KEY = "login_credentials";

export interface SavedLogin {
  id: string;
  label: string;
  loginUrl: string;
  domain: string;
  username: string;
  secretRef: string;
  notes?: string;
  createdAt: string;
  updatedAt: string;
  lastUsedAt?: string;
}

export interface SavedLoginInput {
  label?: string;
  loginUrl?: string;
  username?: string;
  password?: string;
  notes?: string;
}

const logins = new StoredList<SavedLogin>(LOGIN_CREDENTIALS_KEY);

export function listSavedLogins(): SavedLogin[] {
  return logins.all().map((login) => ({ ...login }));
}

export async function createSavedLogin(input: SavedLoginInput): Promise<SavedLogin> {
  const id = newProfileId("cred");
  const secretRef = loginPasswordKey(id);
  // The password goes into the secret store before the record exists, so no record ever lacks it.
  await setConnectionSecret(secretRef, typeof input.password === "string" ? input.password : "");
  const loginUrl = trimmed(input.loginUrl);
  const domain = normalizeDomain(loginUrl);
  const now = new Date().toISOString();
  const notes = trimmed(input.notes);
  const login: SavedLogin = {
    id,
    label: trimmed(input.label) || domain || "Login",
    loginUrl,
    domain,
    username: trimmed(input.username),
    secretRef,
    ...(notes ? { notes } : {}),
    createdAt: now,
    updatedAt: now,
  };
  logins.replace([...logins.all(), login]);
  return { ...login };
}

export async function updateSavedLogin(id: string, changes: SavedLoginInput): Promise<SavedLogin | null> {
  const list = logins.all();
  const index = list.findIndex((login) => login.id === id);
  if (index < 0) return null;
  const login: SavedLogin = { ...list[index] };
  if (changes.label !== undefined && trimmed(changes.label)) login.label = trimmed(changes.label);
  if (changes.loginUrl !== undefined) {
    login.loginUrl = trimmed(changes.loginUrl);
    login.domain = normalizeDomain(login.loginUrl);
  }
  if (changes.username !== undefined) login.username = trimmed(changes.username);
  if (changes.notes !== undefined) {
    const notes = trimmed(changes.notes);
    if (notes) login.notes = notes;
    else delete login.notes;
  }
  if (typeof changes.password === "string" && changes.password !== "") await setConnectionSecret(login.secretRef, changes.password);
  login.updatedAt = new Date().toISOString();
  logins.replace(list.map((entry, i) => (i === index ? login : entry)));
  return { ...login };
}

/** Removes the login and its password; a password left behind by a lost record goes too. */
export async function deleteSavedLogin(id: string): Promise<void> {
  if (!id) return;
  const list = logins.all();
  const login = list.find((entry) => entry.id === id);
  const key = loginPasswordKey(id);
  if (login && login.secretRef !== key) await setConnectionSecret(login.secretRef, "");
  await setConnectionSecret(key, "");
  if (login) logins.replace(list.filter((entry) => entry.id !== id));
}

export function getSavedLogin(id: string | null | undefined): SavedLogin | null {
  if (!id) return null;
  const login = logins.all().find((entry) => entry.id === id);
  return login ? { ...login } : null;
}

/** Exact domain first, then a login of a parent or child domain. */
export function findSavedLoginByDomain(text: string): SavedLogin | null {
  const site = normalizeDomain(text);
  if (!site) return null;
  const list = logins.all();
  const found =
    list.find((login) => login.domain === site) ??
    list.find((login) => login.domain !== "" && (site.endsWith(`.${login.domain}`) || login.domain.endsWith(`.${site}`)));
  return found ? { ...found } : null;
}

export function touchSavedLogin(id: string): void {
  const list = logins.all();
  if (!list.some((login) => login.id === id)) return;
  const now = new Date().toISOString();
  logins.replace(list.map((login) => (login.id === id ? { ...login, lastUsedAt: now } : login)));
}

export async function getSavedLoginPassword(id: string): Promise<string | null> {
  const login = logins.all().find((entry) => entry.id === id);
  if (!login) return null;
  const cached = readConnectionSecretSync(login.secretRef);
  if (cached) return cached;
  return (await getConnectionSecret(login.secretRef)) || null;
}

/** Drops the in-memory list so the next call reads local storage again (tests). */
export function resetSavedLoginsCache(): void {
  logins.reset();
}
