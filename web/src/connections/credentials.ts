/**
 * Which secrets a service tool gets for the current user, or why it gets none.
 */
import type { ToolResult } from "../agent/core/types";
import {
  DEFAULT_CONNECTION_CONTEXT,
  LOCAL_USER_ID,
  credentialFieldsOf,
  listProviderAccounts,
  localAccountsAdopted,
  usableProviderAccounts,
  primaryOf,
  readAccountSecret,
  readUserCredentials,
  refreshAccountIfExpiring,
  setConnectedAccountStatus,
  type ConnectedAccount,
  type ConnectionContext,
} from "./accounts";
import { appSettingsFor, devShortcutsEnabled, getProviderAuthManifest, isAppConfigured, missingAppSettings, resolveAppSetting } from "./manifests";
import { GOOGLE_SCOPES, getOAuthEndpoint, refreshAccessToken } from "./oauth";

export type CredentialSource = "mcp" | "connected_account" | "app_only" | "dev_shortcut" | "none";
export type CredentialBlocker = "developer_setup_missing" | "expired" | "revoked" | "insufficient_scope" | "needs_reconnect" | "not_connected";

export interface CredentialResolution {
  ok: boolean;
  source: CredentialSource;
  secrets: Record<string, string>;
  blocker?: CredentialBlocker;
  account?: ConnectedAccount;
  message?: string;
}

export interface ResolveOptions {
  connectedAccountId?: string;
  appOnlyRead?: boolean;
}

export const GOOGLE_PROVIDER_ALIASES: Readonly<Record<string, string>> = {
  google: "google-workspace",
  gmail: "google-workspace",
  "google-drive": "google-workspace",
  "google-docs": "google-workspace",
  "google-sheets": "google-workspace",
  "google-calendar": "google-workspace",
};

export function normalizeProviderId(id: string): string {
  const clean = id.trim().toLowerCase();
  return GOOGLE_PROVIDER_ALIASES[clean] ?? clean;
}

export const PROVIDER_TOKEN_KEYS: Readonly<Record<string, readonly string[]>> = {
  github: ["GITHUB_TOKEN"],
  notion: ["NOTION_TOKEN"],
  slack: ["SLACK_BOT_TOKEN"],
  discord: ["DISCORD_BOT_TOKEN"],
  "google-workspace": ["GOOGLE_WORKSPACE_ACCESS_TOKEN"],
  x: ["X_BEARER_TOKEN", "X_WRITE_ACCESS_TOKEN"],
  airtable: ["AIRTABLE_TOKEN"],
  linear: ["LINEAR_API_KEY"],
  hubspot: ["HUBSPOT_PRIVATE_APP_TOKEN"],
  resend: ["RESEND_API_KEY"],
  sendgrid: ["SENDGRID_API_KEY"],
  vercel: ["VERCEL_TOKEN"],
  stripe: ["STRIPE_SECRET_KEY"],
  billingo: ["BILLINGO_API_KEY"],
  woocommerce: ["WOOCOMMERCE_TOKEN"],
};

export function providerTokenKeys(providerId: string): string[] {
  return [...(PROVIDER_TOKEN_KEYS[providerId] ?? [`${providerId.toUpperCase().replace(/-/g, "_")}_TOKEN`])];
}

/** The accounts a resolution may use: the user's own, and the "local" ones until a signed-in user adopted them. */
function candidateAccounts(providerId: string, ctx: ConnectionContext): { own: ConnectedAccount[]; local: ConnectedAccount[] } {
  const own = usableProviderAccounts(providerId, ctx);
  const local = ctx.userId !== LOCAL_USER_ID && !localAccountsAdopted() ? usableProviderAccounts(providerId, { userId: LOCAL_USER_ID }) : [];
  return { own, local };
}

const connectedCount = (accounts: ConnectedAccount[]) => accounts.filter((a) => a.status === "connected").length;

export async function resolveConnectionCredentials(
  rawProviderId: string,
  ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT,
  options: ResolveOptions = {},
): Promise<CredentialResolution> {
  const provider = normalizeProviderId(rawProviderId);
  const manifest = getProviderAuthManifest(provider);
  const app = appSettingsFor(provider);

  if (manifest.authMode === "mcp_url") {
    if (isAppConfigured(provider)) return { ok: true, source: "mcp", secrets: app };
    return {
      ok: false,
      source: "none",
      secrets: {},
      blocker: "developer_setup_missing",
      message: `Configure ${manifest.appRequired.join(", ")} (MCP server URL) first.`,
    };
  }

  const { own, local } = candidateAccounts(provider, ctx);
  const all = [...own, ...local];
  const account =
    (options.connectedAccountId ? all.find((a) => a.id === options.connectedAccountId) : undefined) ?? primaryOf(own) ?? primaryOf(local) ?? null;

  if (account) {
    if (account.status !== "connected") {
      const blocker: CredentialBlocker =
        account.status === "expired" || account.status === "revoked" || account.status === "insufficient_scope" ? account.status : "needs_reconnect";
      return { ok: false, source: "none", secrets: app, account, blocker, message: `Your ${provider} connection is ${account.status}. Reconnect it.` };
    }
    const fields = credentialFieldsOf(account);
    if (account.authType === "api_key" && fields.length > 0) {
      const found = await readUserCredentials(ctx, provider, fields);
      if (Object.keys(found).length > 0) return { ok: true, source: "connected_account", secrets: { ...app, ...found }, account };
      return {
        ok: false,
        source: "none",
        secrets: app,
        blocker: "needs_reconnect",
        account,
        message: `Your ${provider} credentials are missing from the secret store. Reconnect.`,
      };
    }
    let current = account;
    if (account.refreshTokenRef && getOAuthEndpoint(provider)) {
      try {
        await refreshAccountIfExpiring(account.id, (rt) => refreshAccessToken(provider, rt));
        current = listProviderAccounts(provider, { userId: account.userId }).find((a) => a.id === account.id) ?? account;
      } catch {
        const at = account.expiresAt ? Date.parse(account.expiresAt) : NaN;
        if (Number.isFinite(at) && at <= Date.now()) {
          setConnectedAccountStatus(account.id, "expired");
          const expired = listProviderAccounts(provider, { userId: account.userId }).find((a) => a.id === account.id) ?? account;
          return {
            ok: false,
            source: "none",
            secrets: app,
            blocker: "expired",
            account: expired,
            message: `A ${provider} kapcsolat lejárt és a token frissítése nem sikerült — csatlakoztasd újra a fiókot.`,
          };
        }
      }
    }
    const token = await readAccountSecret(current.tokenRef);
    if (token) {
      const secrets: Record<string, string> = { ...app };
      for (const key of providerTokenKeys(provider)) secrets[key] = token;
      if (current.externalAccountEmail) secrets.GOOGLE_WORKSPACE_ACCOUNT_EMAIL = current.externalAccountEmail;
      secrets.VARNOK_CONNECTED_ACCOUNT_ID = current.id;
      secrets.VARNOK_CONNECTED_ACCOUNT_COUNT = String(connectedCount(all));
      return { ok: true, source: "connected_account", secrets, account: current };
    }
  }

  if (provider === "x" && options.appOnlyRead) {
    const bearer = app.X_APP_BEARER ?? resolveAppSetting("x", "X_APP_BEARER");
    if (bearer) {
      return {
        ok: true,
        source: "app_only",
        secrets: {
          ...app,
          X_APP_BEARER: bearer,
          X_BEARER_TOKEN: bearer,
          VARNOK_APP_ONLY_READ: "true",
          VARNOK_CONNECTED_ACCOUNT_COUNT: String(connectedCount(own)),
        },
      };
    }
  }

  if (devShortcutsEnabled() && manifest.devShortcut.length > 0) {
    const shortcuts: Record<string, string> = {};
    for (const key of manifest.devShortcut) {
      const value = resolveAppSetting(provider, key);
      if (value !== null) shortcuts[key.replace(/^DEV_/, "")] = value;
    }
    if (Object.keys(shortcuts).length > 0) return { ok: true, source: "dev_shortcut", secrets: { ...app, ...shortcuts } };
  }

  const missing = missingAppSettings(provider);
  if (manifest.appRequired.length > 0 && missing.length > 0) {
    return {
      ok: false,
      source: "none",
      secrets: app,
      blocker: "developer_setup_missing",
      message: `Varnok developer credentials for ${provider} are not configured (${missing.join(", ")}).`,
    };
  }
  return {
    ok: false,
    source: "none",
    secrets: app,
    blocker: "not_connected",
    message:
      listProviderAccounts(provider, ctx).length > 0
        ? `The ${provider} credentials are stored for another project. Open Connections in this project and use them here, or connect again.`
        : `No ${provider} account is connected for this user. Connect one first.`,
  };
}

export function googleCredentials(secrets: Record<string, string>): { accessToken?: string; accountEmail?: string } {
  return { accessToken: secrets.GOOGLE_WORKSPACE_ACCESS_TOKEN, accountEmail: secrets.GOOGLE_WORKSPACE_ACCOUNT_EMAIL };
}

export function missingGoogleAuthResult(): ToolResult {
  return {
    success: false,
    output: "",
    error: "missing_google_workspace_auth",
    details: {
      handoff: "Kösd be a Google Workspace-t a Connections oldalon (Gmail, Naptár, Sheets, Docs, Drive), vagy kérj lokális xlsx/docx fallbacket.",
      scopes: [...GOOGLE_SCOPES],
    },
  };
}
