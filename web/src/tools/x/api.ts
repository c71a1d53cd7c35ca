/** The X API door: the credential view, the one request function, the result shapes and argument readers. */
import { resolveAppSetting } from "../../connections/manifests";
import type { ToolResult, ToolSecrets } from "../frame";
import { serviceFetch } from "../../shell/service-fetch";

export const X_API_BASE_SETTING = "VARNOK_X_API_BASE";
export const DEFAULT_X_API_BASE = "https://api.x.com";

export const X_ACCOUNT_CHOICE_MESSAGE =
  "Több X-fiók van csatlakoztatva. Add meg, melyik fiókból menjen ki a tartalom (xAccountId / connectedAccountId).";
export const X_CONNECT_ACCOUNT_MESSAGE = "Ehhez előbb csatlakoztatnod kell az X-fiókodat a Connections oldalon.";

export type XErrorCode =
  | "missing_auth"
  | "validation_error"
  | "insufficient_scope"
  | "invalid_auth"
  | "not_found"
  | "rate_limited"
  | "provider_error"
  | "unavailable_operation";

/** The API base from settings (a stand-in or proxy), without a trailing slash. */
export function xApiBase(): string {
  const set = resolveAppSetting("x", X_API_BASE_SETTING);
  return (set && set.trim() ? set.trim() : DEFAULT_X_API_BASE).replace(/\/+$/, "");
}

export interface XCredentials {
  appBearerToken?: string;
  bearerToken?: string;
  userAccessToken?: string;
  hasWriteTokens: boolean;
  connectedAccountCount: number;
}

const nonEmpty = (v: string | undefined): string | undefined => (v ? v : undefined);

export function readXCredentials(secrets: ToolSecrets): XCredentials {
  const appBearerToken = nonEmpty(secrets.X_APP_BEARER) ?? nonEmpty(secrets.X_APP_BEARER_TOKEN);
  const userAccessToken = nonEmpty(secrets.X_WRITE_ACCESS_TOKEN);
  const bearerToken = appBearerToken ?? nonEmpty(secrets.X_BEARER_TOKEN);
  const count = Number(secrets.VARNOK_CONNECTED_ACCOUNT_COUNT ?? "");
  return {
    ...(appBearerToken ? { appBearerToken } : {}),
    ...(bearerToken ? { bearerToken } : {}),
    ...(userAccessToken ? { userAccessToken } : {}),
    hasWriteTokens: !!userAccessToken,
    connectedAccountCount: Number.isFinite(count) ? count : 0,
  };
}

export function xReadToken(c: XCredentials): string | undefined {
  return c.userAccessToken ?? c.bearerToken ?? c.appBearerToken;
}

export function xUserToken(c: XCredentials): string | undefined {
  return c.userAccessToken;
}

export function xErrorResult(code: XErrorCode, message: string, details?: Record<string, unknown>): ToolResult {
  return { success: false, output: "", error: `${code}: ${message}`, details: details ? { provider: "x", details } : { provider: "x" } };
}

export function xAccountIdArg(args: Record<string, unknown>): string | undefined {
  return textArg(args, "connectedAccountId", "xAccountId", "x_account_id");
}

export type WriteToken = { ok: true; token: string } | { ok: false; result: ToolResult };

export function resolveXWriteToken(args: Record<string, unknown>, c: XCredentials): WriteToken {
  if (c.connectedAccountCount > 1 && !xAccountIdArg(args)) return { ok: false, result: xErrorResult("validation_error", X_ACCOUNT_CHOICE_MESSAGE) };
  if (!c.userAccessToken) return { ok: false, result: xErrorResult("insufficient_scope", X_CONNECT_ACCOUNT_MESSAGE) };
  return { ok: true, token: c.userAccessToken };
}

/** The first of `keys` whose value is a non-empty string. */
export function textArg(args: Record<string, unknown>, ...keys: string[]): string | undefined {
  for (const key of keys) {
    const v = args[key];
    if (typeof v === "string" && v !== "") return v;
  }
  return undefined;
}

export function flagArg(args: Record<string, unknown>, ...keys: string[]): boolean {
  for (const key of keys) {
    if (args[key] === undefined) continue;
    const v = args[key];
    return v === true || v === "true" || v === 1 || v === "1";
  }
  return false;
}

/** A count from the first key present (text accepted), the default when it is no finite number, then clamped. */
export function countArg(args: Record<string, unknown>, keys: string[], fallback: number, min: number, max: number): number {
  const key = keys.find((k) => args[k] !== undefined);
  let n = key === undefined ? NaN : Number(args[key]);
  if (!Number.isFinite(n)) n = fallback;
  return Math.min(max, Math.max(min, Math.trunc(n)));
}

/** Elements of an array argument as text, empty ones dropped; null when the value is not an array. */
export function textList(value: unknown): string[] | null {
  if (!Array.isArray(value)) return null;
  return value.map((v) => (v === null || v === undefined ? "" : typeof v === "string" ? v : String(v))).filter((v) => v !== "");
}

const STATUS_ERRORS: Record<number, [XErrorCode, string]> = {
  401: ["invalid_auth", "X rejected the configured credentials."],
  403: ["insufficient_scope", "X credentials do not have permission for this operation."],
  404: ["not_found", "X resource was not found."],
  429: ["rate_limited", "X API rate limit reached."],
};

export interface XRequestInit {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export async function xApiRequest(path: string, token: string | undefined, init: XRequestInit = {}): Promise<ToolResult> {
  if (!token) return xErrorResult("missing_auth", "Connect X / Twitter first.");
  let status: number;
  let text: string;
  try {
    const response = await serviceFetch(xApiBase() + path, {
      method: init.method ?? "GET",
      ...(init.body !== undefined ? { body: init.body } : {}),
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...init.headers },
    });
    status = response.status;
    text = await response.text();
  } catch (error) {
    return xErrorResult("provider_error", `X API request failed: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (status < 200 || status > 299) {
    const [code, message] = STATUS_ERRORS[status] ?? ["provider_error", `X API returned HTTP ${status}.`];
    return xErrorResult(code, message);
  }
  if (text === "") return { success: true, output: "{}", details: {} };
  const parsed = parseJson(text);
  const details = parsed !== undefined && parsed !== null && typeof parsed === "object" ? (parsed as Record<string, unknown>) : { raw: text };
  return { success: true, output: text, details };
}

export function xReadResult(text: string, summary: string): ToolResult {
  const parsed = parseJson(text);
  const data = parsed !== null && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
  const list = data.data;
  const meta = data.meta as Record<string, unknown> | undefined;
  const resultCount = Array.isArray(list) ? list.length : meta && typeof meta === "object" ? meta.result_count : undefined;
  return { success: true, output: text, details: { summary, resultCount, data } };
}

/** The `data.id` of a post-creation answer, read from the output before its read-back line. */
export function createdPostId(output: string): string | undefined {
  const cut = output.search(/\n\s*\nRead-back:/);
  const parsed = parseJson(cut >= 0 ? output.slice(0, cut) : output) as { data?: { id?: unknown } } | undefined;
  const id = parsed?.data?.id;
  return typeof id === "string" && id !== "" ? id : typeof id === "number" ? String(id) : undefined;
}
