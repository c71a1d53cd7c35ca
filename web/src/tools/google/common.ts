/**
 * What every Google tool shares: the authorised fetchers, the error of a failed call and its Hungarian
 * guidance, argument reading, safe path segments and saving downloads through the host.
 */
import { googleCredentials, missingGoogleAuthResult } from "../../connections/credentials";
import { resolveAppSetting } from "../../connections/manifests";
import { errorText, invoke } from "../../shell/ipc";
import { isMockCall, toolFail, type ToolResult, type ToolSecrets } from "../frame";
import { serviceFetch } from "../../shell/service-fetch";

export { googleCredentials, missingGoogleAuthResult };

export const GOOGLE_API_BASE = "https://www.googleapis.com";
export const GOOGLE_DOCS_API_BASE = "https://docs.googleapis.com";
/** Settings that point the pack at another server (a stand-in, a proxy). */
export const GOOGLE_API_BASE_SETTING = "VARNOK_GOOGLE_API_BASE";
export const GOOGLE_DOCS_API_BASE_SETTING = "VARNOK_GOOGLE_DOCS_API_BASE";

const trimSlash = (url: string) => url.replace(/\/+$/, "");

export function googleApiBase(): string {
  return trimSlash(resolveAppSetting("google-workspace", GOOGLE_API_BASE_SETTING) ?? GOOGLE_API_BASE);
}

export function googleDocsApiBase(): string {
  return trimSlash(resolveAppSetting("google-workspace", GOOGLE_DOCS_API_BASE_SETTING) ?? GOOGLE_DOCS_API_BASE);
}

export const GOOGLE_SERVICE_LABELS: Readonly<Record<string, string>> = {
  gmail: "Gmail",
  calendar: "Google Calendar",
  sheets: "Google Sheets",
  docs: "Google Docs",
  drive: "Google Drive",
  auth: "Google bejelentkezés",
};

export class GoogleApiError extends Error {
  readonly api: string;
  readonly status: number;
  readonly body: string;
  constructor(api: string, status: number, body: string) {
    super(`google_${api}_${status}`);
    this.name = "GoogleApiError";
    this.api = api;
    this.status = status;
    this.body = body;
  }
}

/** An id that cannot stand as one URL path segment; refused before any request. */
export class InvalidPathIdError extends Error {
  constructor(id: string) {
    super(`invalid_id: "${id}" cannot be used as an id`);
    this.name = "InvalidPathIdError";
  }
}

/** The id percent-encoded as one path segment; "." and ".." would walk the path and are refused. */
export function pathId(id: string): string {
  if (id === "." || id === "..") throw new InvalidPathIdError(id);
  return encodeURIComponent(id);
}

export interface GoogleRequest {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
}

export async function googleFetchJson<T = Record<string, unknown>>(api: string, url: string, token: string, options: GoogleRequest = {}): Promise<T> {
  const res = await serviceFetch(url, {
    method: options.method ?? "GET",
    ...(options.body !== undefined ? { body: options.body } : {}),
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...options.headers },
  });
  const text = await res.text();
  if (!res.ok) throw new GoogleApiError(api, res.status, text);
  if (!text) return {} as T;
  return JSON.parse(text) as T;
}

export async function googleFetchBytes(api: string, url: string, token: string): Promise<Uint8Array> {
  const res = await serviceFetch(url, { headers: { Authorization: `Bearer ${token}` } });
  if (!res.ok) throw new GoogleApiError(api, res.status, await res.text());
  return new Uint8Array(await res.arrayBuffer());
}

/** Saves bytes through the host's file_write_bytes; a refused command throws its error line. */
export async function writeBytesViaHost(path: string, bytes: Uint8Array): Promise<string> {
  try {
    return String(await invoke<unknown>("file_write_bytes", { path, bytes: Array.from(bytes) }));
  } catch (error) {
    throw new Error(errorText(error));
  }
}

const serviceLabel = (api: string) => GOOGLE_SERVICE_LABELS[api] ?? api;

function guidance(error: GoogleApiError): { message: string; action: string; blocker: string } {
  const n = serviceLabel(error.api);
  const reply = error.body.toLowerCase();
  const status = error.status;
  if (status === 401) {
    return { message: `A ${n} hozzáférési token lejárt vagy érvénytelen.`, action: "Kösd be újra a Google Workspace connectiont a Connections oldalon.", blocker: "expired" };
  }
  if (status === 403) {
    if (["has not been used", "accessnotconfigured", "service_disabled", "is disabled"].some((s) => reply.includes(s))) {
      return {
        message: `A ${n} API nincs engedélyezve a Google Cloud projektben.`,
        action: `Engedélyezd a ${n} API-t a Google Cloud Console-ban, majd próbáld újra.`,
        blocker: "api_not_enabled",
      };
    }
    if (reply.includes("insufficient") || reply.includes("scope")) {
      return {
        message: `A ${n} művelethez hiányzik egy OAuth scope.`,
        action: "Kösd be újra a connectiont, hogy a bővített jogosultságokat megadd.",
        blocker: "insufficient_scope",
      };
    }
    return {
      message: `A ${n} elutasította a kérést (nincs jogosultság ehhez az erőforráshoz).`,
      action: "Ellenőrizd, hogy a bekötött fiók hozzáfér-e ehhez az elemhez.",
      blocker: "forbidden",
    };
  }
  if (status === 404) {
    return {
      message: `A kért ${n} erőforrás nem található.`,
      action: "Ellenőrizd az azonosítót (id/range), vagy hogy az elem nem lett-e törölve.",
      blocker: "not_found",
    };
  }
  if (status === 429) {
    return {
      message: `A ${n} API túl sok kérést jelzett (rate limit / kvóta).`,
      action: "Várj néhány másodpercet, majd próbáld újra; nagy mennyiségnél lassíts a hívásokon.",
      blocker: "rate_limited",
    };
  }
  if (status >= 500) return { message: `A ${n} szolgáltatás átmeneti hibát adott (${status}).`, action: "Próbáld újra kicsit később.", blocker: "server_error" };
  return { message: `A ${n} API hibát adott (${status}).`, action: "Nézd meg a részleteket, és próbáld újra.", blocker: "api_error" };
}

export function googleErrorResult(error: unknown): ToolResult {
  if (error instanceof InvalidPathIdError) return toolFail(error.message);
  if (!(error instanceof GoogleApiError)) return toolFail(`google_unexpected_error: ${error instanceof Error ? error.message : errorText(error)}`);
  const { message, action, blocker } = guidance(error);
  return {
    success: false,
    output: "",
    error: `${message} ${action}`,
    details: { status: error.status, api: error.api, blocker, suggestedAction: action, raw: error.body.slice(0, 500) },
  };
}

export async function runGoogleCall(operation: () => Promise<ToolResult>): Promise<ToolResult> {
  try {
    return await operation();
  } catch (error) {
    return googleErrorResult(error);
  }
}

/** The shared end of a Google tool: its mock answer when the call asks for one, else the token and the guarded call. */
export async function mockOrGoogleCall(
  args: ToolArgs,
  secrets: ToolSecrets,
  mock: () => ToolResult | Promise<ToolResult>,
  run: (token: string) => Promise<ToolResult>,
): Promise<ToolResult> {
  if (isMockCall(args)) return mock();
  const token = googleToken(secrets);
  if (!token) return missingGoogleAuthResult();
  return runGoogleCall(() => run(token));
}

/** The access token of the call, or nothing. */
export function googleToken(secrets: ToolSecrets): string | undefined {
  const token = googleCredentials(secrets).accessToken;
  return token && token.trim() ? token : undefined;
}

// ---- arguments -------------------------------------------------------------------------------------------------

export type ToolArgs = Record<string, unknown>;

/** The first present alias as text (any value converted), else the fallback. */
export function argText(args: ToolArgs, aliases: readonly string[], fallback = ""): string {
  for (const key of aliases) {
    const value = args[key];
    if (value === undefined || value === null) continue;
    if (typeof value === "string") return value;
    if (Array.isArray(value)) return value.map((v) => String(v)).join(", ");
    return typeof value === "object" ? JSON.stringify(value) : String(value);
  }
  return fallback;
}

/** A number or numeric text; one that does not parse, and 0, take the default; then the upper limit. */
export function argNumber(args: ToolArgs, aliases: readonly string[], fallback: number, max?: number): number {
  let n = fallback;
  for (const key of aliases) {
    const value = args[key];
    if (value === undefined || value === null) continue;
    const parsed = typeof value === "number" ? value : typeof value === "string" && value.trim() ? Number(value) : NaN;
    n = Number.isFinite(parsed) && parsed !== 0 ? Math.floor(parsed) : fallback;
    break;
  }
  if (n < 1) n = fallback;
  return max !== undefined ? Math.min(n, max) : n;
}

/** A list argument as texts, empty ones dropped; anything but a list is no list. */
export function argList(args: ToolArgs, aliases: readonly string[]): string[] | undefined {
  for (const key of aliases) {
    const value = args[key];
    if (Array.isArray(value)) return value.map((v) => (v === null || v === undefined ? "" : String(v))).filter((v) => v.length > 0);
  }
  return undefined;
}

export function jsonText(value: unknown): string {
  return JSON.stringify(value, null, 2);
}
