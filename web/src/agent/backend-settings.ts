/**
 * The cloud back end's two settings (base address and anonymous client key) and the source of the
 * signed-in session's access token. The frame sets all three once it has its back-end client; tests
 * set them for a local back end.
 */

export interface BackendSettings {
  url: string;
  anonKey: string;
}

let settings: BackendSettings = { url: "", anonKey: "" };

export function setBackendSettings(next: BackendSettings): void {
  settings = { url: next.url.replace(/\/+$/, ""), anonKey: next.anonKey };
}

export function getBackendSettings(): BackendSettings {
  return settings;
}

/** The current session as far as model access needs it; null or no token means not signed in. */
export interface SessionInfo {
  accessToken?: string | null;
}

export type SessionProvider = () => Promise<SessionInfo | null | undefined>;

let sessionProvider: SessionProvider | null = null;

/**
 * Installs the function that answers the current session (the back-end client's getSession).
 * Without one every model request counts as not signed in.
 */
export function setSessionProvider(provider: SessionProvider | null): void {
  sessionProvider = provider;
}

export function getSessionProvider(): SessionProvider | null {
  return sessionProvider;
}
