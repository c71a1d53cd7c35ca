/**
 * OAuth 2.0 authorization code: the endpoint table, the authorization URL with state and PKCE, the code
 * exchange and refresh (through the native `http_request` inside the shell), the Google account check.
 */
import { errorText, invoke, isDesktopShell } from "../shell/ipc";
import { createConnectedAccount, type ConnectedAccount, type ConnectionContext } from "./accounts";
import { resolveAppSetting } from "./manifests";
import { serviceFetch } from "../shell/service-fetch";

export interface OAuthEndpoint {
  slug: string;
  authorizeUrl: string;
  tokenUrl: string;
  clientIdEnv: string;
  clientSecretEnv: string;
  pkce: boolean;
  defaultScopes: string[];
  scopeSeparator?: string;
  extraAuthParams?: Record<string, string>;
}

const GOOGLE_SCOPE_PREFIX = "https://www.googleapis.com/auth/";

export const GOOGLE_SCOPES: readonly string[] = [
  "openid",
  ...["userinfo.email", "gmail.modify", "calendar", "spreadsheets", "documents", "presentations.readonly", "drive"].map(
    (s) => GOOGLE_SCOPE_PREFIX + s,
  ),
];

export const OAUTH_ENDPOINTS: Readonly<Record<string, OAuthEndpoint>> = {
  "google-workspace": {
    slug: "google",
    authorizeUrl: "https://accounts.google.com/o/oauth2/v2/auth",
    tokenUrl: "https://oauth2.googleapis.com/token",
    clientIdEnv: "GOOGLE_CLIENT_ID",
    clientSecretEnv: "GOOGLE_CLIENT_SECRET",
    pkce: true,
    defaultScopes: [...GOOGLE_SCOPES],
    extraAuthParams: { access_type: "offline", prompt: "consent" },
  },
  github: {
    slug: "github",
    authorizeUrl: "https://github.com/login/oauth/authorize",
    tokenUrl: "https://github.com/login/oauth/access_token",
    clientIdEnv: "GITHUB_CLIENT_ID",
    clientSecretEnv: "GITHUB_CLIENT_SECRET",
    pkce: false,
    defaultScopes: ["repo", "read:user"],
  },
  notion: {
    slug: "notion",
    authorizeUrl: "https://api.notion.com/v1/oauth/authorize",
    tokenUrl: "https://api.notion.com/v1/oauth/token",
    clientIdEnv: "NOTION_CLIENT_ID",
    clientSecretEnv: "NOTION_CLIENT_SECRET",
    pkce: false,
    defaultScopes: [],
    extraAuthParams: { owner: "user" },
  },
  slack: {
    slug: "slack",
    authorizeUrl: "https://slack.com/oauth/v2/authorize",
    tokenUrl: "https://slack.com/api/oauth.v2.access",
    clientIdEnv: "SLACK_CLIENT_ID",
    clientSecretEnv: "SLACK_CLIENT_SECRET",
    pkce: false,
    defaultScopes: ["channels:read", "chat:write"],
    scopeSeparator: ",",
  },
  x: {
    slug: "x",
    authorizeUrl: "https://x.com/i/oauth2/authorize",
    tokenUrl: "https://api.x.com/2/oauth2/token",
    clientIdEnv: "X_CLIENT_ID",
    clientSecretEnv: "X_CLIENT_SECRET",
    pkce: true,
    defaultScopes: ["tweet.read", "tweet.write", "users.read", "offline.access"],
  },
  "microsoft-365": {
    slug: "microsoft",
    authorizeUrl: "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
    tokenUrl: "https://login.microsoftonline.com/common/oauth2/v2.0/token",
    clientIdEnv: "MICROSOFT_CLIENT_ID",
    clientSecretEnv: "MICROSOFT_CLIENT_SECRET",
    pkce: true,
    defaultScopes: ["offline_access", "User.Read", "Files.ReadWrite", "Mail.ReadWrite"],
  },
  discord: {
    slug: "discord",
    authorizeUrl: "https://discord.com/oauth2/authorize",
    tokenUrl: "https://discord.com/api/oauth2/token",
    clientIdEnv: "DISCORD_CLIENT_ID",
    clientSecretEnv: "DISCORD_CLIENT_SECRET",
    pkce: false,
    defaultScopes: ["identify", "guilds"],
  },
  "meta-ads": {
    slug: "meta",
    authorizeUrl: "https://www.facebook.com/v19.0/dialog/oauth",
    tokenUrl: "https://graph.facebook.com/v19.0/oauth/access_token",
    clientIdEnv: "META_APP_ID",
    clientSecretEnv: "META_APP_SECRET",
    pkce: false,
    defaultScopes: ["public_profile"],
  },
};

export const GOOGLE_USERINFO_URL = "https://www.googleapis.com/oauth2/v3/userinfo";

/** Setting keys that point a provider's endpoints elsewhere (a stand-in, a proxy): VARNOK_OAUTH_<SLUG>_*_URL. */
export function endpointSettingKeys(slug: string): { authorize: string; token: string } {
  const s = slug.toUpperCase();
  return { authorize: `VARNOK_OAUTH_${s}_AUTHORIZE_URL`, token: `VARNOK_OAUTH_${s}_TOKEN_URL` };
}
export const GOOGLE_USERINFO_SETTING = "VARNOK_GOOGLE_USERINFO_URL";

/** The provider's row, with endpoint URLs taken from settings where they are set. */
export function getOAuthEndpoint(providerId: string): OAuthEndpoint | null {
  const row = OAUTH_ENDPOINTS[providerId];
  if (!row) return null;
  const keys = endpointSettingKeys(row.slug);
  return {
    ...row,
    authorizeUrl: resolveAppSetting(providerId, keys.authorize) ?? row.authorizeUrl,
    tokenUrl: resolveAppSetting(providerId, keys.token) ?? row.tokenUrl,
  };
}

export const OAUTH_LOOPBACK_HOST = "127.0.0.1";
export const OAUTH_LOOPBACK_PORT = 14200;

export function oauthRedirectUri(): string {
  const base = resolveAppSetting("", "VARNOK_OAUTH_CALLBACK_BASE") ?? `http://${OAUTH_LOOPBACK_HOST}:${OAUTH_LOOPBACK_PORT}`;
  return base.replace(/\/+$/, "") + "/";
}

export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function randomBytes(n: number): Uint8Array {
  const out = new Uint8Array(n);
  crypto.getRandomValues(out);
  return out;
}

export function createOAuthState(): string {
  return base64UrlEncode(randomBytes(24));
}

export function stateMatches(expected: string | null | undefined, received: string | null | undefined): boolean {
  return !!expected && !!received && expected === received;
}

export interface PkcePair {
  verifier: string;
  challenge: string;
  method: "S256";
}

export async function createPkcePair(): Promise<PkcePair> {
  const verifier = base64UrlEncode(randomBytes(32));
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return { verifier, challenge: base64UrlEncode(new Uint8Array(digest)), method: "S256" };
}

export interface AuthorizationUrlInput {
  providerId: string;
  state: string;
  codeChallenge?: string;
  scopes?: string[];
  redirectUri?: string;
}

function requireEndpoint(providerId: string): OAuthEndpoint {
  const row = getOAuthEndpoint(providerId);
  if (!row) throw new Error(`no_oauth_endpoints:${providerId}`);
  return row;
}

function requireClientId(providerId: string, row: OAuthEndpoint): string {
  const id = resolveAppSetting(providerId, row.clientIdEnv);
  if (!id) throw new Error(`developer_setup_missing:${row.clientIdEnv}`);
  return id;
}

export function buildAuthorizationUrl(input: AuthorizationUrlInput): { url: string; redirectUri: string; usesPkce: boolean } {
  const row = requireEndpoint(input.providerId);
  const clientId = requireClientId(input.providerId, row);
  const redirectUri = input.redirectUri ?? oauthRedirectUri();
  const scopes = input.scopes ?? row.defaultScopes;
  const params = new URLSearchParams();
  params.append("client_id", clientId);
  params.append("redirect_uri", redirectUri);
  params.append("response_type", "code");
  params.append("state", input.state);
  if (scopes.length > 0) params.append("scope", scopes.join(row.scopeSeparator ?? " "));
  for (const [k, v] of Object.entries(row.extraAuthParams ?? {})) params.append(k, v);
  if (row.pkce && input.codeChallenge) {
    params.append("code_challenge", input.codeChallenge);
    params.append("code_challenge_method", "S256");
  }
  return { url: `${row.authorizeUrl}?${params.toString()}`, redirectUri, usesPkce: row.pkce };
}

export function authExchangeMode(): "backend" | "local_dev" {
  return resolveAppSetting("", "VARNOK_AUTH_EXCHANGE_MODE") === "backend" ? "backend" : "local_dev";
}

// ---- HTTP through the host ---------------------------------------------------------------------------------------

export interface HostResponse {
  ok: boolean;
  status: number;
  text(): Promise<string>;
}

export async function httpRequestViaHost(
  url: string,
  init: { method?: string; headers?: Record<string, string>; body?: string } = {},
): Promise<HostResponse> {
  const method = init.method ?? "GET";
  if (isDesktopShell()) {
    let raw: unknown;
    try {
      raw = await invoke<unknown>("http_request", { method, url, headers: init.headers ?? {}, body: init.body ?? null });
    } catch (error) {
      throw new Error(errorText(error));
    }
    const answer = (typeof raw === "string" ? JSON.parse(raw) : raw) as { status?: unknown; body?: unknown } | null;
    const status = typeof answer?.status === "number" ? answer.status : 0;
    const body = typeof answer?.body === "string" ? answer.body : "";
    return { ok: status >= 200 && status <= 299, status, text: async () => body };
  }
  const res = await serviceFetch(url, { method, headers: init.headers ?? {}, ...(init.body !== undefined ? { body: init.body } : {}) });
  return { ok: res.ok, status: res.status, text: () => res.text() };
}

// ---- exchange and refresh --------------------------------------------------------------------------------------

export interface OAuthTokens {
  accessToken: string;
  refreshToken?: string;
  expiresAt?: string;
  scope?: string;
}

function readTokenReply(body: string): Record<string, unknown> | null {
  try {
    const json: unknown = JSON.parse(body);
    if (json && typeof json === "object" && (json as Record<string, unknown>).access_token) return json as Record<string, unknown>;
  } catch {
    // not JSON: try form-encoded below
  }
  const form = new URLSearchParams(body);
  if (form.get("access_token")) return Object.fromEntries(form.entries());
  return null;
}

function expiresAtFrom(value: unknown): string | undefined {
  const seconds = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(seconds) || seconds === 0) return undefined;
  return new Date(Date.now() + seconds * 1000).toISOString();
}

const textOf = (v: unknown): string | undefined => (typeof v === "string" ? v : typeof v === "number" ? String(v) : undefined);

async function postTokenRequest(row: OAuthEndpoint, params: URLSearchParams, failPrefix: string): Promise<OAuthTokens> {
  const res = await httpRequestViaHost(row.tokenUrl, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded", Accept: "application/json" },
    body: params.toString(),
  });
  const body = await res.text();
  if (!res.ok) throw new Error(`${failPrefix}_${res.status}: ${body.slice(0, 200)}`);
  const reply = readTokenReply(body);
  const accessToken = textOf(reply?.access_token);
  if (!reply || !accessToken) throw new Error(`${failPrefix}: no access_token in response`);
  const tokens: OAuthTokens = { accessToken };
  const expiresAt = expiresAtFrom(reply.expires_in);
  if (expiresAt) tokens.expiresAt = expiresAt;
  const refreshToken = textOf(reply.refresh_token);
  if (refreshToken) tokens.refreshToken = refreshToken;
  const scope = textOf(reply.scope);
  if (scope !== undefined) tokens.scope = scope;
  return tokens;
}

export interface ExchangeInput {
  providerId: string;
  code: string;
  codeVerifier?: string;
  redirectUri?: string;
}

export async function exchangeAuthorizationCode(input: ExchangeInput): Promise<OAuthTokens> {
  const row = requireEndpoint(input.providerId);
  if (authExchangeMode() === "backend") {
    throw new Error("backend_exchange_required: route token exchange through the Varnok backend (VARNOK_AUTH_EXCHANGE_MODE=backend).");
  }
  const clientId = requireClientId(input.providerId, row);
  const secret = resolveAppSetting(input.providerId, row.clientSecretEnv);
  const params = new URLSearchParams();
  params.append("grant_type", "authorization_code");
  params.append("code", input.code);
  params.append("redirect_uri", input.redirectUri ?? oauthRedirectUri());
  params.append("client_id", clientId);
  if (secret) params.append("client_secret", secret);
  if (input.codeVerifier) params.append("code_verifier", input.codeVerifier);
  return postTokenRequest(row, params, "token_exchange_failed");
}

export async function refreshAccessToken(providerId: string, refreshToken: string): Promise<OAuthTokens> {
  const row = requireEndpoint(providerId);
  if (authExchangeMode() === "backend") {
    throw new Error("backend_exchange_required: route token refresh through the Varnok backend.");
  }
  const clientId = requireClientId(providerId, row);
  const secret = resolveAppSetting(providerId, row.clientSecretEnv);
  const params = new URLSearchParams();
  params.append("grant_type", "refresh_token");
  params.append("refresh_token", refreshToken);
  params.append("client_id", clientId);
  if (secret) params.append("client_secret", secret);
  const tokens = await postTokenRequest(row, params, "token_refresh_failed");
  if (!tokens.refreshToken) tokens.refreshToken = refreshToken;
  return tokens;
}

// ---- Google account check ----------------------------------------------------------------------------------------

export async function verifyOAuthAccount(providerId: string, accessToken: string): Promise<{ email?: string }> {
  if (providerId !== "google-workspace") return {};
  const url = resolveAppSetting(providerId, GOOGLE_USERINFO_SETTING) ?? GOOGLE_USERINFO_URL;
  let res: HostResponse;
  let body: string;
  try {
    res = await httpRequestViaHost(url, { method: "GET", headers: { Authorization: `Bearer ${accessToken}`, Accept: "application/json" } });
    body = await res.text();
  } catch (error) {
    throw new Error(`oauth_verify_failed: a Google fiók ellenőrzése nem sikerült (${errorText(error).slice(0, 120)}).`);
  }
  if (res.status === 401) throw new Error("oauth_verify_unauthorized: a Google token érvénytelen — próbáld újra a csatlakozást.");
  if (res.status === 403) {
    throw new Error("oauth_verify_forbidden: hiányzó jogosultság/scope vagy a userinfo API nincs engedélyezve a Google projektben.");
  }
  if (!res.ok) throw new Error(`oauth_verify_failed_${res.status}: ${body.slice(0, 200)}`);
  try {
    const json = JSON.parse(body) as { email?: unknown };
    return typeof json?.email === "string" ? { email: json.email } : {};
  } catch {
    return {};
  }
}

// ---- saving ---------------------------------------------------------------------------------------------------------

export interface SaveOAuthAccountInput {
  ctx: ConnectionContext;
  providerId: string;
  accountLabel: string;
  tokens: OAuthTokens;
  scopes?: string[];
  externalAccountEmail?: string;
  externalWorkspaceId?: string;
  externalWorkspaceName?: string;
}

export function saveOAuthAccount(input: SaveOAuthAccountInput): Promise<ConnectedAccount> {
  const scopes = input.scopes ?? (input.tokens.scope ? input.tokens.scope.split(/[\s,]+/).filter(Boolean) : []);
  return createConnectedAccount({
    ctx: input.ctx,
    providerId: input.providerId,
    accountLabel: input.accountLabel,
    ...(input.externalAccountEmail !== undefined ? { externalAccountEmail: input.externalAccountEmail } : {}),
    ...(input.externalWorkspaceId !== undefined ? { externalWorkspaceId: input.externalWorkspaceId } : {}),
    ...(input.externalWorkspaceName !== undefined ? { externalWorkspaceName: input.externalWorkspaceName } : {}),
    authType: "oauth2",
    scopes,
    ...(input.tokens.expiresAt !== undefined ? { expiresAt: input.tokens.expiresAt } : {}),
    tokens: { access_token: input.tokens.accessToken, ...(input.tokens.refreshToken ? { refresh_token: input.tokens.refreshToken } : {}) },
  });
}
