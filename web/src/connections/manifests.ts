/**
 * Provider auth manifests and the app-level settings they ask for (OAuth client ids, MCP URLs, switches).
 */
import { hasCachedSecret, isPlaceholderSecret, readConnectionSecretSync } from "../data/secrets";
import { isDesktopShell } from "../shell/ipc";

export type AuthMode =
  | "oauth2_authorization_code_confidential"
  | "oauth2_authorization_code_pkce"
  | "pat_user_entered"
  | "api_key_user_entered"
  | "mcp_url"
  | "none";

export type UserCredentialStorage = "connected_account_store" | "secure_user_secret" | "mcp_server_config" | "none";

export interface ProviderAuthManifest {
  providerId: string;
  authMode: AuthMode;
  appRequired: string[];
  appOptional: string[];
  userCredentialStorage: UserCredentialStorage;
  devShortcut: string[];
  legacyUserTokenKeys: string[];
  redirectUriEnv?: string;
  supportsRefreshToken: boolean;
  supportsMultipleAccounts: boolean;
  active: boolean;
  notes?: string;
}

export interface ProviderAuthManifestView extends ProviderAuthManifest {
  required: string[];
  optional: string[];
  advanced: string[];
}

function storageFor(mode: AuthMode): UserCredentialStorage {
  if (mode === "mcp_url") return "mcp_server_config";
  if (mode === "pat_user_entered" || mode === "api_key_user_entered") return "secure_user_secret";
  if (mode === "none") return "none";
  return "connected_account_store";
}

interface ManifestInput {
  appRequired?: string[];
  appOptional?: string[];
  devShortcut?: string[];
  legacyUserTokenKeys?: string[];
  supportsRefreshToken?: boolean;
  active: boolean;
  notes?: string;
}

export function defineManifest(providerId: string, authMode: AuthMode, input: ManifestInput): ProviderAuthManifest {
  return {
    providerId,
    authMode,
    appRequired: input.appRequired ?? [],
    appOptional: input.appOptional ?? [],
    userCredentialStorage: storageFor(authMode),
    devShortcut: input.devShortcut ?? [],
    legacyUserTokenKeys: input.legacyUserTokenKeys ?? [],
    supportsRefreshToken: input.supportsRefreshToken ?? false,
    supportsMultipleAccounts: true,
    active: input.active,
    ...(input.notes !== undefined ? { notes: input.notes } : {}),
  };
}

const CONF = "oauth2_authorization_code_confidential" as const;
const KEY = "api_key_user_entered" as const;
const PAT = "pat_user_entered" as const;
const MCP = "mcp_url" as const;
const META_APP = ["META_APP_ID", "META_APP_SECRET"];
const GOOGLE_APP = ["GOOGLE_CLIENT_ID", "GOOGLE_CLIENT_SECRET"];

export const PROVIDER_AUTH_MANIFESTS: readonly ProviderAuthManifest[] = [
  defineManifest("github", CONF, {
    appRequired: ["GITHUB_CLIENT_ID", "GITHUB_CLIENT_SECRET"],
    devShortcut: ["DEV_GITHUB_TOKEN"],
    legacyUserTokenKeys: ["GITHUB_TOKEN"],
    active: true,
    notes:
      "Configure a GitHub OAuth App once; each user connects their own account with one click. DEV_GITHUB_TOKEN is a single-developer shortcut only.",
  }),
  defineManifest("notion", CONF, {
    appRequired: ["NOTION_CLIENT_ID", "NOTION_CLIENT_SECRET"],
    devShortcut: ["DEV_NOTION_TOKEN"],
    legacyUserTokenKeys: ["NOTION_TOKEN"],
    active: true,
    notes: "Public Notion integration (OAuth). Each user connects their own workspace.",
  }),
  defineManifest("google-workspace", CONF, {
    appRequired: GOOGLE_APP,
    legacyUserTokenKeys: ["GOOGLE_WORKSPACE_ACCESS_TOKEN", "GOOGLE_WORKSPACE_REFRESH_TOKEN", "GOOGLE_WORKSPACE_ACCOUNT_EMAIL"],
    supportsRefreshToken: true,
    active: true,
    notes:
      "One Google OAuth app powers Drive, Docs, Sheets, Gmail and Calendar. User tokens live in the ConnectedAccount store, never in .env.",
  }),
  defineManifest("slack", CONF, {
    appRequired: ["SLACK_CLIENT_ID", "SLACK_CLIENT_SECRET"],
    appOptional: ["SLACK_SIGNING_SECRET"],
    devShortcut: ["DEV_SLACK_BOT_TOKEN"],
    legacyUserTokenKeys: ["SLACK_BOT_TOKEN"],
    active: true,
  }),
  defineManifest("discord", CONF, {
    appRequired: ["DISCORD_CLIENT_ID", "DISCORD_CLIENT_SECRET"],
    devShortcut: ["DEV_DISCORD_BOT_TOKEN"],
    legacyUserTokenKeys: ["DISCORD_BOT_TOKEN"],
    active: true,
    notes: "Discord may also run bot-only in developer mode via DEV_DISCORD_BOT_TOKEN.",
  }),
  defineManifest("x", "oauth2_authorization_code_pkce", {
    appRequired: ["X_CLIENT_ID"],
    appOptional: ["X_CLIENT_SECRET", "X_APP_BEARER"],
    devShortcut: ["DEV_X_BEARER_TOKEN", "DEV_X_WRITE_ACCESS_TOKEN", "DEV_X_WRITE_ACCESS_TOKEN_SECRET"],
    legacyUserTokenKeys: ["X_BEARER_TOKEN", "X_WRITE_ACCESS_TOKEN", "X_WRITE_ACCESS_TOKEN_SECRET", "X_API_KEY", "X_API_SECRET"],
    supportsRefreshToken: true,
    active: true,
    notes:
      "OAuth2 PKCE. User tokens live in ConnectedAccount storage. X_APP_BEARER enables app-only read/search for users who have not connected X yet; DEV_X_BEARER_TOKEN is a development shortcut.",
  }),
  defineManifest("microsoft-365", CONF, {
    appRequired: ["MICROSOFT_CLIENT_ID", "MICROSOFT_CLIENT_SECRET", "MICROSOFT_TENANT_ID"],
    legacyUserTokenKeys: ["MICROSOFT_ACCESS_TOKEN", "MICROSOFT_REFRESH_TOKEN"],
    supportsRefreshToken: true,
    active: false,
  }),
  defineManifest("meta-ads", CONF, {
    appRequired: META_APP,
    legacyUserTokenKeys: ["META_ACCESS_TOKEN", "META_AD_ACCOUNT_ID", "META_BUSINESS_ID", "META_PAGE_ID", "INSTAGRAM_BUSINESS_ACCOUNT_ID"],
    active: false,
    notes: "Per-user/page/ad-account tokens and selected business/ad-account IDs live on the ConnectedAccount, not in .env.",
  }),
  defineManifest("instagram-business", CONF, { appRequired: META_APP, active: false }),
  defineManifest("facebook-pages", CONF, { appRequired: META_APP, active: false }),
  defineManifest("google-ads", CONF, {
    appRequired: GOOGLE_APP,
    supportsRefreshToken: true,
    active: false,
    notes:
      "Uses the Google OAuth app. Selected customer ID is stored per connected account, plus an app-level GOOGLE_ADS_DEVELOPER_TOKEN.",
  }),
  defineManifest("ga4", CONF, {
    appRequired: GOOGLE_APP,
    supportsRefreshToken: true,
    active: false,
    notes: "Uses the Google OAuth app. The selected GA4 property ID is stored per connected account, not in .env.",
  }),
  defineManifest("search-console", CONF, {
    appRequired: GOOGLE_APP,
    supportsRefreshToken: true,
    active: false,
    notes: "Uses the Google OAuth app. The selected site URL is stored per connected account, not in .env.",
  }),
  defineManifest("airtable", PAT, { devShortcut: ["DEV_AIRTABLE_TOKEN"], legacyUserTokenKeys: ["AIRTABLE_TOKEN", "AIRTABLE_BASE_ID"], active: true }),
  defineManifest("linear", KEY, { devShortcut: ["DEV_LINEAR_API_KEY"], legacyUserTokenKeys: ["LINEAR_API_KEY"], active: true }),
  defineManifest("hubspot", PAT, {
    devShortcut: ["DEV_HUBSPOT_PRIVATE_APP_TOKEN"],
    legacyUserTokenKeys: ["HUBSPOT_PRIVATE_APP_TOKEN"],
    active: true,
  }),
  defineManifest("billingo", KEY, { devShortcut: ["DEV_BILLINGO_API_KEY"], legacyUserTokenKeys: ["BILLINGO_API_KEY"], active: true }),
  defineManifest("woocommerce", KEY, {
    devShortcut: ["DEV_WOOCOMMERCE_STORE_URL", "DEV_WOOCOMMERCE_CONSUMER_KEY", "DEV_WOOCOMMERCE_CONSUMER_SECRET"],
    legacyUserTokenKeys: ["WOOCOMMERCE_STORE_URL", "WOOCOMMERCE_CONSUMER_KEY", "WOOCOMMERCE_CONSUMER_SECRET"],
    active: true,
  }),
  defineManifest("wordpress", KEY, {
    devShortcut: ["DEV_WORDPRESS_SITE_URL", "DEV_WORDPRESS_USERNAME", "DEV_WORDPRESS_APP_PASSWORD"],
    legacyUserTokenKeys: ["WORDPRESS_SITE_URL", "WORDPRESS_USERNAME", "WORDPRESS_APP_PASSWORD"],
    active: true,
  }),
  defineManifest("resend", KEY, { devShortcut: ["DEV_RESEND_API_KEY"], legacyUserTokenKeys: ["RESEND_API_KEY"], active: true }),
  defineManifest("sendgrid", KEY, { devShortcut: ["DEV_SENDGRID_API_KEY"], legacyUserTokenKeys: ["SENDGRID_API_KEY"], active: true }),
  defineManifest("supabase", KEY, {
    devShortcut: ["DEV_SUPABASE_URL", "DEV_SUPABASE_SERVICE_ROLE_KEY"],
    legacyUserTokenKeys: ["SUPABASE_URL", "SUPABASE_SERVICE_ROLE_KEY", "SUPABASE_ACCESS_TOKEN", "SUPABASE_PROJECT_REF"],
    active: true,
  }),
  defineManifest("vercel", KEY, { devShortcut: ["DEV_VERCEL_TOKEN"], legacyUserTokenKeys: ["VERCEL_TOKEN", "VERCEL_TEAM_ID"], active: true }),
  defineManifest("stripe", KEY, { devShortcut: ["DEV_STRIPE_SECRET_KEY"], legacyUserTokenKeys: ["STRIPE_SECRET_KEY"], active: true }),
  defineManifest("jira", KEY, { legacyUserTokenKeys: ["ATLASSIAN_EMAIL", "ATLASSIAN_API_TOKEN", "ATLASSIAN_SITE_URL"], active: false }),
  defineManifest("trello", KEY, { legacyUserTokenKeys: ["TRELLO_API_KEY", "TRELLO_TOKEN"], active: false }),
  defineManifest("mailchimp", KEY, { legacyUserTokenKeys: ["MAILCHIMP_API_KEY", "MAILCHIMP_SERVER_PREFIX"], active: false }),
  defineManifest("brevo", KEY, { legacyUserTokenKeys: ["BREVO_API_KEY"], active: false }),
  defineManifest("shopify", KEY, { legacyUserTokenKeys: ["SHOPIFY_SHOP_DOMAIN", "SHOPIFY_ADMIN_ACCESS_TOKEN"], active: false }),
  defineManifest("netlify", KEY, { legacyUserTokenKeys: ["NETLIFY_AUTH_TOKEN"], active: false }),
  defineManifest("cloudflare", KEY, {
    legacyUserTokenKeys: ["CLOUDFLARE_API_TOKEN", "CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_ZONE_ID"],
    active: false,
  }),
  defineManifest("sentry", KEY, { legacyUserTokenKeys: ["SENTRY_AUTH_TOKEN", "SENTRY_ORG", "SENTRY_PROJECT"], active: false }),
  defineManifest("langsmith", KEY, { legacyUserTokenKeys: ["LANGSMITH_API_KEY", "LANGSMITH_ENDPOINT"], active: false }),
  defineManifest("figma", KEY, { legacyUserTokenKeys: ["FIGMA_ACCESS_TOKEN"], active: false }),
  defineManifest("canva", CONF, {
    appOptional: ["CANVA_CLIENT_ID", "CANVA_CLIENT_SECRET"],
    legacyUserTokenKeys: ["CANVA_ACCESS_TOKEN", "CANVA_REFRESH_TOKEN"],
    active: false,
  }),
  defineManifest("webflow", KEY, {
    appOptional: ["WEBFLOW_CLIENT_ID", "WEBFLOW_CLIENT_SECRET"],
    legacyUserTokenKeys: ["WEBFLOW_ACCESS_TOKEN", "WEBFLOW_SITE_ID"],
    active: false,
  }),
  defineManifest("framer", KEY, { legacyUserTokenKeys: ["FRAMER_API_KEY"], active: false }),
  defineManifest("higgsfield", MCP, { appRequired: ["HIGGSFIELD_MCP_URL"], active: true }),
  defineManifest("canva-mcp", MCP, { appRequired: ["CANVA_MCP_URL"], active: true }),
  defineManifest("figma-mcp", MCP, { appRequired: ["FIGMA_MCP_URL"], active: true }),
  defineManifest("linear-mcp", MCP, { appRequired: ["LINEAR_MCP_URL"], active: true }),
  defineManifest("supabase-mcp", MCP, { appRequired: ["SUPABASE_MCP_URL"], active: true }),
  defineManifest("vercel-mcp", MCP, { appRequired: ["VERCEL_MCP_URL"], active: true }),
  defineManifest("custom-mcp", MCP, { active: true }),
];

const BY_ID = new Map(PROVIDER_AUTH_MANIFESTS.map((m) => [m.providerId, m]));

/** The provider's manifest with the hub's aliases; an unknown id gives a manifest of mode `none`. */
export function getProviderAuthManifest(providerId: string): ProviderAuthManifestView {
  const m = BY_ID.get(providerId) ?? defineManifest(providerId, "none", { active: false });
  return { ...m, required: m.appRequired, optional: m.appOptional, advanced: m.devShortcut };
}

/** True for an empty text and for the usual "put your key here" stand-ins. */
export const isPlaceholderValue: (value: unknown) => boolean = isPlaceholderSecret;

// ---- the developer .env file ----------------------------------------------------------------------------------

let envCache: Map<string, string> | null = null;

interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
}

/** Parses .env text: "KEY=value" lines, "#" comments, one pair of enclosing quotes removed, first key wins. */
export function parseDotEnv(text: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const eq = line.indexOf("=");
    if (eq < 0) continue;
    const key = line.slice(0, eq).trim();
    if (!key || out.has(key)) continue;
    let value = line.slice(eq + 1).trim();
    if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value[value.length - 1] === value[0]) {
      value = value.slice(1, -1);
    }
    out.set(key, value);
  }
  return out;
}

/** The working folder's .env, read once; empty inside the desktop shell or without file access. */
export function readDeveloperEnvFile(): Map<string, string> {
  if (envCache) return envCache;
  envCache = new Map();
  if (isDesktopShell()) return envCache;
  try {
    const proc = (globalThis as { process?: { cwd?: () => string; getBuiltinModule?: (id: string) => unknown } }).process;
    const fs = proc?.getBuiltinModule?.("node:fs") as NodeFs | undefined;
    const cwd = proc?.cwd?.();
    if (fs && cwd) envCache = parseDotEnv(fs.readFileSync(`${cwd}/.env`, "utf8"));
  } catch {
    envCache = new Map();
  }
  return envCache;
}

/** Forgets the cached .env (tests, or after the developer edited it). */
export function resetDeveloperEnvCache(): void {
  envCache = null;
}

// ---- app settings ---------------------------------------------------------------------------------------------

export type AppSettingSource = "secret_store" | "runtime_env" | "dotenv" | "missing";

function lookup(key: string): { value: string; source: AppSettingSource } | null {
  // readConnectionSecretSync answers from the secret cache first, then from the build-time settings.
  const fromStore = readConnectionSecretSync(key);
  if (fromStore !== null && !isPlaceholderValue(fromStore)) {
    return { value: fromStore, source: hasCachedSecret(key) ? "secret_store" : "runtime_env" };
  }
  const fromEnv = readDeveloperEnvFile().get(key);
  if (fromEnv !== undefined && !isPlaceholderValue(fromEnv)) return { value: fromEnv, source: "dotenv" };
  return null;
}

/** The app setting's value from the secret store, the build-time settings or the developer .env; never a placeholder. */
export function resolveAppSetting(_providerId: string, key: string): string | null {
  return lookup(key)?.value ?? null;
}

export function appSettingSource(_providerId: string, key: string): AppSettingSource {
  return lookup(key)?.source ?? "missing";
}

export function missingAppSettings(providerId: string): string[] {
  return getProviderAuthManifest(providerId).appRequired.filter((key) => resolveAppSetting(providerId, key) === null);
}

export function isAppConfigured(providerId: string): boolean {
  return missingAppSettings(providerId).length === 0;
}

/** Every required and optional app setting of the provider that resolves; nothing of other providers. */
export function appSettingsFor(providerId: string): Record<string, string> {
  const m = getProviderAuthManifest(providerId);
  const out: Record<string, string> = {};
  for (const key of [...m.appRequired, ...m.appOptional]) {
    const value = resolveAppSetting(providerId, key);
    if (value !== null) out[key] = value;
  }
  return out;
}

export function devShortcutsEnabled(): boolean {
  const value = resolveAppSetting("", "VARNOK_ENABLE_DEV_PAT_SHORTCUTS") ?? readDeveloperEnvFile().get("VARNOK_ENABLE_DEV_PAT_SHORTCUTS");
  return value === "true" || value === "1";
}
