// Starts the local cloud back end with its scripted model and signs a user in, so that model access
// runs over real HTTP against the real proxy function.
import { startLocalBackend, type LocalBackend } from "./node-helpers.mjs";
import { setBackendSettings, setSessionProvider } from "../backend-settings";

export type { LocalBackend };

export interface SignedInBackend {
  backend: LocalBackend;
  token: string;
  /** Re-installs the settings and the signed-in session (after a test changed them). */
  signIn(): void;
  stop(): Promise<void>;
}

export async function startSignedInBackend(): Promise<SignedInBackend> {
  const email = "agent@example.test";
  const password = "agent-pass-1";
  const backend = await startLocalBackend({ users: [{ email, password }] });
  const res = await fetch(`${backend.url}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { apikey: backend.anonKey, "Content-Type": "application/json" },
    body: JSON.stringify({ email, password }),
  });
  const session = (await res.json()) as { access_token?: string };
  if (!res.ok || !session.access_token) {
    await backend.stop();
    throw new Error(`sign-in failed: ${res.status}`);
  }
  const token = session.access_token;
  const signIn = () => {
    setBackendSettings({ url: backend.url, anonKey: backend.anonKey });
    setSessionProvider(async () => ({ accessToken: token }));
  };
  signIn();
  return {
    backend,
    token,
    signIn,
    stop: async () => {
      setSessionProvider(null);
      await backend.stop();
    },
  };
}

/** A chunk that carries one piece of answer text. */
export const delta = (content: string) => ({ choices: [{ index: 0, delta: { content } }] });
