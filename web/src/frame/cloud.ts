/** The one cloud back-end client of the application, made from the two back-end settings. */
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { setBackendSettings, setSessionProvider } from "../agent/backend-settings";
import { setCoworkerCloudClient } from "../data/collections";

export interface CloudSettings {
  url: string;
  anonKey: string;
}

export const MISSING_SETTINGS_MESSAGE =
  "A felhőszolgáltatás nincs beállítva: add meg a VITE_SUPABASE_URL és a VITE_SUPABASE_ANON beállítást, majd építsd újra az alkalmazást.";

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

/** Builds the client once and hands it to model access and the collection store. */
export function initCloudClient(settings: CloudSettings): SupabaseClient {
  if (client) return client;
  client = createClient(settings.url, settings.anonKey, {
    auth: { persistSession: false, autoRefreshToken: true, detectSessionInUrl: false },
  });
  const made = client;
  setBackendSettings(settings);
  setSessionProvider(async () => {
    const { data } = await made.auth.getSession();
    return { accessToken: data.session?.access_token ?? null };
  });
  setCoworkerCloudClient(() => made);
  return made;
}

export function getCloudClient(): SupabaseClient {
  if (!client) {
    const settings = readCloudSettings();
    if (!settings) throw new Error(MISSING_SETTINGS_MESSAGE);
    initCloudClient(settings);
  }
  return client as SupabaseClient;
}

/** The client, or null where the back end is not set up. */
export function cloudClientOrNull(): SupabaseClient | null {
  try {
    return getCloudClient();
  } catch {
    return null;
  }
}

/** Forgets the client (tests that start a new back end). */
export function resetCloudClient(): void {
  client = null;
}
