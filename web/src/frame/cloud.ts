/**
 * The one cloud back-end client of the application, made from the two back-end settings. The client library
 * is a large chunk that the first screen does not draw, so it loads on first need: sign-in, session restore.
 */
import type { SupabaseClient } from "@supabase/supabase-js";
import { setBackendSettings, setSessionProvider } from "../agent/backend-settings";

export interface CloudSettings {
  url: string;
  anonKey: string;
}

export const MISSING_SETTINGS_MESSAGE =
  "A felhőszolgáltatás nincs beállítva: add meg a VITE_SUPABASE_URL és a VITE_SUPABASE_ANON beállítást, majd építsd újra az alkalmazást.";

export const CLIENT_NOT_LOADED_MESSAGE = "The cloud client is not loaded yet: await loadCloudClient() first.";

const PLACEHOLDERS = new Set(["", "your_supabase_url_here", "your_supabase_anon_key_here"]);

declare global {
  // Test runs against a local back end put its settings here before the page loads.
  var __VARNOK_BACKEND__: CloudSettings | undefined;
}

export function readCloudSettings(): CloudSettings | null {
  const injected = globalThis.__VARNOK_BACKEND__;
  const env = (import.meta.env ?? {}) as Record<string, unknown>;
  const url = String(injected?.url ?? env.VITE_SUPABASE_URL ?? "").trim();
  const anonKey = String(injected?.anonKey ?? env.VITE_SUPABASE_ANON ?? "").trim();
  if (PLACEHOLDERS.has(url) || PLACEHOLDERS.has(anonKey)) return null;
  return { url, anonKey };
}

let client: SupabaseClient | null = null;
let loading: Promise<SupabaseClient> | null = null;
let installed: CloudSettings | null = null;

/** Hands the settings to model access at once; the session token comes from the client once it is loaded. */
export function installCloudSettings(settings: CloudSettings): void {
  if (installed) return;
  installed = settings;
  setBackendSettings(settings);
  setSessionProvider(async () => {
    const { data } = await (await loadCloudClient()).auth.getSession();
    return { accessToken: data.session?.access_token ?? null };
  });
}

/** Loads the client library and builds the client once; later calls get the same client. */
export function loadCloudClient(): Promise<SupabaseClient> {
  if (client) return Promise.resolve(client);
  if (!loading) {
    const settings = installed ?? readCloudSettings();
    if (!settings) return Promise.reject(new Error(MISSING_SETTINGS_MESSAGE));
    installCloudSettings(settings);
    loading = Promise.all([import("@supabase/supabase-js"), import("../data/collections")]).then(
      ([{ createClient }, { setCoworkerCloudClient }]) => {
        const made = createClient(settings.url, settings.anonKey, {
          auth: { persistSession: false, autoRefreshToken: true, detectSessionInUrl: false },
        });
        client = made;
        setCoworkerCloudClient(() => made);
        return made;
      },
      (failure: unknown) => {
        // A failed chunk load is tried again on the next need.
        loading = null;
        throw failure;
      },
    );
  }
  return loading;
}

/** Starts the load without waiting for it (a failure is met again by the next loadCloudClient()). */
export function preloadCloudClient(): void {
  if (client || loading || !(installed ?? readCloudSettings())) return;
  void loadCloudClient().catch(() => undefined);
}

/** The loaded client, for code that only runs after sign-in or session restore awaited loadCloudClient(). */
export function getCloudClient(): SupabaseClient {
  if (client) return client;
  if (!(installed ?? readCloudSettings())) throw new Error(MISSING_SETTINGS_MESSAGE);
  throw new Error(CLIENT_NOT_LOADED_MESSAGE);
}

/** The client, or null where the back end is not set up or the client is not loaded. */
export function cloudClientOrNull(): SupabaseClient | null {
  return client;
}

/** Forgets the client and the settings (tests that start a new back end). */
export function resetCloudClient(): void {
  client = null;
  loading = null;
  installed = null;
}
