/** Browser profiles the agent can drive, and the switch for the browser's own saved-password autofill. */
import { newProfileId, normalizeDomain, readStoredText, StoredList, trimmed, writeStoredText } from "./store";

export const BROWSER_PROFILES_KEY = "browser_profiles";
export const NATIVE_AUTOFILL_KEY = "browser_native_autofill_settings";

export type BrowserProfileKind = "agent_chrome" | "agent_edge" | "custom_chromium" | "existing_cdp";

export interface BrowserProfile {
  id: string;
  label: string;
  kind: BrowserProfileKind | string;
  executablePath?: string;
  cdpEndpoint?: string;
  remoteDebuggingPort?: number;
  profileDir?: string;
  isDefault: boolean;
}

/** What `browser_open` takes as its profile argument. */
export interface BrowserProfileArg {
  kind: string;
  executablePath: string | null;
  profileDir: string | null;
  remoteDebuggingPort: number | null;
  cdpEndpoint: string | null;
}

export const DEFAULT_BROWSER_PROFILE: Readonly<BrowserProfile> = Object.freeze({
  id: "agent-chrome",
  label: "Agent Chrome (managed)",
  kind: "agent_chrome",
  isDefault: true,
});

const stored = new StoredList<BrowserProfile>(BROWSER_PROFILES_KEY);

export function listBrowserProfiles(): BrowserProfile[] {
  return [{ ...DEFAULT_BROWSER_PROFILE }, ...stored.all().filter((p) => p.id !== DEFAULT_BROWSER_PROFILE.id).map((p) => ({ ...p }))];
}

export function getBrowserProfile(id: string | null | undefined): BrowserProfile | null {
  if (!id) return null;
  if (id === DEFAULT_BROWSER_PROFILE.id) return { ...DEFAULT_BROWSER_PROFILE };
  const profile = stored.all().find((p) => p.id === id);
  return profile ? { ...profile } : null;
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]", "::1"]);

export function isLoopbackHost(host: string): boolean {
  const h = host.toLowerCase();
  return LOOPBACK_HOSTS.has(h) || /^127(?:\.\d{1,3}){3}$/.test(h);
}

export type ProfileValidation = { ok: true } | { ok: false; error: string };

export function validateBrowserProfile(profile: Partial<BrowserProfile>): ProfileValidation {
  switch (profile.kind) {
    case "agent_chrome":
    case "agent_edge":
      return { ok: true };
    case "custom_chromium":
      return trimmed(profile.executablePath) ? { ok: true } : { ok: false, error: "A path to a Chromium-based browser executable is required." };
    case "existing_cdp": {
      const endpoint = trimmed(profile.cdpEndpoint);
      if (!endpoint) return { ok: false, error: "A CDP endpoint URL is required (e.g. http://127.0.0.1:9223)." };
      let url: URL;
      try {
        url = new URL(endpoint);
      } catch {
        return { ok: false, error: "CDP endpoint is not a valid URL." };
      }
      if (url.protocol !== "http:" && url.protocol !== "https:") return { ok: false, error: "CDP endpoint must be an http(s) URL." };
      // The DevTools endpoint gives full control of the browser, so only one on this machine is accepted.
      if (!isLoopbackHost(url.hostname)) return { ok: false, error: "CDP endpoint must be a loopback address (127.0.0.1, ::1 or localhost)." };
      return { ok: true };
    }
    default:
      return { ok: false, error: "Varnok can only automate Chromium-based browsers (Chrome/Edge/Chromium) through CDP right now." };
  }
}

export function addBrowserProfile(profile: Omit<BrowserProfile, "id" | "isDefault"> & { isDefault?: boolean }): BrowserProfile {
  const check = validateBrowserProfile(profile);
  if (!check.ok) throw new Error(check.error);
  const record: BrowserProfile = { ...profile, id: newProfileId("bp"), isDefault: false };
  stored.replace([...stored.all(), record]);
  return { ...record };
}

export function removeBrowserProfile(id: string): void {
  stored.replace(stored.all().filter((p) => p.id !== id));
}

export function browserProfileArgFor(id: string | null | undefined): BrowserProfileArg | null {
  if (!id || id === DEFAULT_BROWSER_PROFILE.id) return null;
  const profile = stored.all().find((p) => p.id === id);
  if (!profile) return null;
  return {
    kind: profile.kind,
    executablePath: profile.executablePath ?? null,
    profileDir: profile.profileDir ?? null,
    remoteDebuggingPort: typeof profile.remoteDebuggingPort === "number" ? profile.remoteDebuggingPort : null,
    cdpEndpoint: profile.cdpEndpoint ?? null,
  };
}

export function resetBrowserProfilesCache(): void {
  stored.reset();
}

// ---- native autofill ------------------------------------------------------------------------------------

export interface NativeAutofillSettings {
  enabled: boolean;
  successfulDomains: string[];
}

let lastAutofill: NativeAutofillSettings = { enabled: false, successfulDomains: [] };

function cleanDomains(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return [...new Set(list.map((entry) => normalizeDomain(entry)).filter((d) => d !== ""))].sort();
}

export function getNativeAutofillSettings(): NativeAutofillSettings {
  const text = readStoredText(NATIVE_AUTOFILL_KEY);
  if (text === null) return { ...lastAutofill, successfulDomains: [...lastAutofill.successfulDomains] };
  try {
    const parsed: unknown = JSON.parse(text);
    const record = parsed !== null && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
    return { enabled: record.enabled === true, successfulDomains: cleanDomains(record.successfulDomains) };
  } catch {
    return { enabled: false, successfulDomains: [] };
  }
}

function remember(settings: NativeAutofillSettings): NativeAutofillSettings {
  lastAutofill = { ...settings, successfulDomains: [...settings.successfulDomains] };
  writeStoredText(NATIVE_AUTOFILL_KEY, JSON.stringify(settings));
  return settings;
}

export function setNativeAutofillEnabled(enabled: boolean): NativeAutofillSettings {
  return remember({ ...getNativeAutofillSettings(), enabled });
}

export function recordNativeAutofillSuccess(domain: string): NativeAutofillSettings {
  const current = getNativeAutofillSettings();
  const site = normalizeDomain(domain);
  if (!site) return current;
  return remember({ ...current, successfulDomains: cleanDomains([...current.successfulDomains, site]) });
}

/** Forgets the settings remembered in memory (tests). */
export function resetNativeAutofillMemory(): void {
  lastAutofill = { enabled: false, successfulDomains: [] };
}
