/** What the connections page shows: state labels and ranks, filters, status sentences and per-tool policies. */
import type { RiskClass } from "../../agent/core/registry";
import { ALL_MANIFESTS, type ToolPackManifest } from "../../tools";
import type { ConnectedAccount } from "../accounts";
import type { ConnectorRuntime, ListedConnectorHubEntry } from "../hub";
import { getProviderAuthManifest } from "../manifests";
import type { ToolPolicy } from "../registry";
import type { McpConnectionStateName } from "../../mcp/provider-flows";

export const STATE_LABELS: Readonly<Record<ConnectorRuntime, string>> = {
  connected: "Connected",
  ready_to_connect: "Ready to connect",
  api_key_required: "Add API key",
  developer_setup_missing: "Developer setup missing",
  needs_reconnect: "Needs reconnect",
  dev_shortcut_active: "Dev shortcut active",
  mcp_available: "MCP available",
  coming_soon: "Coming soon",
  other_project: "Set up in another project",
};

export const STATE_COLORS: Readonly<Record<ConnectorRuntime, string>> = {
  connected: "var(--success)",
  ready_to_connect: "var(--accent)",
  api_key_required: "var(--accent)",
  developer_setup_missing: "var(--warning)",
  needs_reconnect: "var(--warning)",
  dev_shortcut_active: "#7C3AED",
  mcp_available: "var(--accent)",
  coming_soon: "var(--text-hint)",
  other_project: "var(--warning)",
};

export const STATE_RANKS: Readonly<Record<ConnectorRuntime, number>> = {
  connected: 0,
  dev_shortcut_active: 0,
  ready_to_connect: 1,
  api_key_required: 1,
  needs_reconnect: 1,
  other_project: 1,
  mcp_available: 2,
  developer_setup_missing: 3,
  coming_soon: 4,
};

export const PAGE_FILTERS = ["All", "Connected", "Needs setup", "Native API", "MCP available", "Productivity", "Marketing", "Development", "Communication", "Data"];
export const SETTINGS_FILTERS = ["All", "Connected", "Needs setup", "Native API", "MCP"];

export function stateOf(entry: ListedConnectorHubEntry): ConnectorRuntime {
  return entry.runtime;
}

/** The hub entry's state once its MCP connection is known; undefined leaves the entry as it is. */
export function mapMcpState(state: McpConnectionStateName): ConnectorRuntime | undefined {
  if (state === "ready" || state === "connected") return "connected";
  if (state === "review_tools") return "mcp_available";
  if (state === "auth_required" || state === "error") return "needs_reconnect";
  return undefined;
}

export function matchesFilter(entry: ListedConnectorHubEntry, filter: string): boolean {
  const state = entry.runtime;
  switch (filter) {
    case "All":
      return true;
    case "Connected":
      return state === "connected" || state === "dev_shortcut_active";
    case "Needs setup":
      return state === "ready_to_connect" || state === "api_key_required" || state === "developer_setup_missing" || state === "needs_reconnect" || state === "other_project";
    case "Native API":
      return entry.supportsNativeApi;
    case "MCP":
    case "MCP available":
      return entry.supportsMcp;
    default:
      return entry.category.toLowerCase() === filter.toLowerCase();
  }
}

export function visibleEntries(entries: readonly ListedConnectorHubEntry[], search: string, filter: string): ListedConnectorHubEntry[] {
  const needle = search.trim().toLowerCase();
  return entries
    .filter((e) => (needle === "" || `${e.name} ${e.description}`.toLowerCase().includes(needle)) && matchesFilter(e, filter))
    .sort((a, b) => STATE_RANKS[a.runtime] - STATE_RANKS[b.runtime] || a.name.localeCompare(b.name));
}

export function initialFilterFor(variant: "page" | "settings", initial: string | undefined): string {
  const offered = variant === "page" ? PAGE_FILTERS : SETTINGS_FILTERS;
  return initial && offered.includes(initial) ? initial : "All";
}

/** `viewerIsAdmin`: an administrator who has not turned developer mode on is told how to, not to ask an admin. */
export function statusSentence(entry: ListedConnectorHubEntry, showDeveloperDetails: boolean, viewerIsAdmin = false): string {
  switch (entry.runtime) {
    case "connected":
      return "Varnok can use approved tools from this provider.";
    case "ready_to_connect":
      return "Varnok is ready. Sign in with your account to let the AI use this app.";
    case "api_key_required":
      return "Paste your API key or personal access token to connect this app.";
    case "developer_setup_missing": {
      const required = getProviderAuthManifest(entry.parentProviderId ?? entry.id).appRequired;
      if (required.length > 0 && showDeveloperDetails) return `Varnok developer setup is missing. Set ${required.join(", ")}.`;
      if (required.length > 0 && viewerIsAdmin) return `Varnok developer setup is missing. Turn on Developer mode in Settings to set ${required.join(", ")}.`;
      return "This connection is not available yet. Ask the Varnok admin or developer to enable it.";
    }
    case "needs_reconnect":
      return "Your token expired or was revoked. Reconnect to continue using this app.";
    case "dev_shortcut_active":
      return "Developer shortcut active. This is for local development, not a production user connection.";
    case "mcp_available":
      return "Connect through an MCP server. Varnok will inspect tools before using them.";
    case "coming_soon":
      return "Native tools are not implemented yet. No fake capability.";
    case "other_project":
      return "Your credentials are stored for another project. Open Manage and choose \"Use in this project\" to use them here.";
    default:
      return entry.description;
  }
}

export function actionLabel(state: ConnectorRuntime): string {
  if (state === "connected" || state === "dev_shortcut_active") return "Manage";
  if (state === "needs_reconnect") return "Reconnect";
  if (state === "developer_setup_missing") return "Developer setup";
  if (state === "api_key_required") return "Add API key";
  if (state === "other_project") return "Use here";
  return "Connect";
}

const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** The card's account line: who is connected and, when tested, the month and day of the last test. */
export function accountLine(account: ConnectedAccount): string {
  const who = account.externalAccountEmail || account.externalWorkspaceName || account.accountLabel;
  const tested = account.lastTestedAt ? new Date(account.lastTestedAt) : null;
  const day = tested && !Number.isNaN(tested.getTime()) ? `${SHORT_MONTHS[tested.getMonth()]} ${tested.getDate()}` : "";
  const suffix = day ? (account.lastTestResult === "failed" ? ` · Last test failed ${day}` : ` · Last tested ${day}`) : "";
  return `Connected as ${who}${suffix}`;
}

/** The connect dialog's account status line and whether it reads as healthy (green). */
export function accountStatus(account: ConnectedAccount): { text: string; healthy: boolean } {
  const parts = [account.status, account.externalAccountEmail, account.externalWorkspaceName].filter((p): p is string => !!p);
  const failed = account.lastTestResult === "failed";
  if (account.lastTestedAt) parts.push(`${failed ? "test failed" : "tested"} ${new Date(account.lastTestedAt).toLocaleString()}`);
  // A key nobody has checked yet is not shown as working.
  const unchecked = account.authType === "api_key" && !account.lastTestedAt;
  if (unchecked) parts.push("not verified");
  return { text: parts.join(" · "), healthy: account.status === "connected" && !failed && !unchecked };
}

/** A failure of a Test or a tool call as a sentence for the page; the code stays for a details toggle. */
export function failureSentence(providerName: string, error: string | undefined): { sentence: string; code: string } {
  const code = (error ?? "").trim() || "unknown error";
  const detail = code.replace(/^[a-z][a-z0-9_]*(?: \([a-z_]+\))?:\s*/, "").trim();
  const status = /^(?:[a-z0-9]+_)?(?:http_)?(\d{3}):/.exec(code)?.[1] ?? /\bmcp_http_(\d{3})\b/.exec(code)?.[1];
  const tail = detail && detail !== code ? `: ${detail}` : "";
  let sentence: string;
  if (/^not_connected\b/.test(code)) sentence = `${providerName} is not connected${tail}`;
  else if (/^missing_auth\b/.test(code)) sentence = `${providerName} is not connected in this project. Connect it, then test again.`;
  else if (/^connection_scaffold/.test(code)) sentence = `${providerName} has no working tools yet.`;
  // Nothing answered (curl's own codes: no proxy, no host, no connection, timed out, no TLS): the why is in the code.
  else if (/_request_failed:|mcp_network_error|failed to fetch|load failed|econnrefused|network|curl: \((?:5|6|7|28|35)\)/i.test(code)) sentence = `${providerName} could not be reached.`;
  else if (status === "401") sentence = `${providerName} did not accept the credentials. Check them or connect again.`;
  else if (status === "403") sentence = `${providerName} refused access with these credentials${tail}`;
  else if (status === "404") sentence = `${providerName} did not find what was asked for${tail}`;
  else if (status === "429") sentence = `${providerName} is limiting requests right now. Try again in a little while.`;
  else if (status && status.startsWith("5")) sentence = `${providerName} had a server error${tail}`;
  else sentence = `${providerName} reported a failure${detail ? `: ${detail}` : "."}`;
  if (!/[.!?]$/.test(sentence)) sentence += ".";
  return { sentence, code };
}

export const DEVELOPER_MODE_KEY = "developer_mode";

export function developerSetupVisible(isAdmin: boolean): boolean {
  try {
    return isAdmin && localStorage.getItem(DEVELOPER_MODE_KEY) === "true";
  } catch {
    return false;
  }
}

// ---- per-tool policy --------------------------------------------------------------------------------------

export function toolPolicyKey(userId: string, workspaceId: string | null | undefined, providerId: string, toolName: string): string {
  return `conn_tool_policy:${userId}:${workspaceId || "personal"}:${providerId}:${toolName}`;
}

const ASK_BY_DEFAULT: ReadonlySet<RiskClass> = new Set(["external_send", "destructive", "process_exec"]);

export function defaultToolPolicy(risk: RiskClass): ToolPolicy {
  return ASK_BY_DEFAULT.has(risk) ? "ask" : "allow";
}

function isPolicy(value: unknown): value is ToolPolicy {
  return value === "allow" || value === "ask" || value === "block";
}

/** The stored choice, or undefined when none (or something unknown) is stored. */
export function storedToolPolicy(userId: string, workspaceId: string | null | undefined, providerId: string, toolName: string): ToolPolicy | undefined {
  try {
    const value = localStorage.getItem(toolPolicyKey(userId, workspaceId, providerId, toolName));
    return isPolicy(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

export function readToolPolicy(userId: string, workspaceId: string | null | undefined, providerId: string, toolName: string, risk: RiskClass): ToolPolicy {
  return storedToolPolicy(userId, workspaceId, providerId, toolName) ?? defaultToolPolicy(risk);
}

export function writeToolPolicy(userId: string, workspaceId: string | null | undefined, providerId: string, toolName: string, policy: ToolPolicy): void {
  localStorage.setItem(toolPolicyKey(userId, workspaceId, providerId, toolName), policy);
}

export interface PolicyGroup {
  title: string;
  risks: readonly RiskClass[];
}

/** Every risk class belongs to one group, so that no tool of a pack escapes review. */
export const POLICY_GROUPS: readonly PolicyGroup[] = [
  { title: "Read", risks: ["read_only", "external_read"] },
  { title: "Write", risks: ["local_write", "external_write"] },
  { title: "Send / publish", risks: ["external_send"] },
  { title: "Destructive", risks: ["destructive", "process_exec"] },
  { title: "Credentials", risks: ["credential_access"] },
];

export function packFor(providerId: string, manifests: readonly ToolPackManifest[] = ALL_MANIFESTS): ToolPackManifest | undefined {
  return manifests.find((m) => m.id === providerId);
}

// ---- user credential fields -------------------------------------------------------------------------------

export interface CredentialField {
  key: string;
  label: string;
  secret: boolean;
  placeholder: string;
}

const KNOWN_FIELDS: Readonly<Record<string, Omit<CredentialField, "key">>> = {
  GITHUB_TOKEN: { label: "GitHub personal access token", secret: true, placeholder: "ghp_..." },
  NOTION_TOKEN: { label: "Notion integration token", secret: true, placeholder: "ntn_..." },
  HUBSPOT_PRIVATE_APP_TOKEN: { label: "Private app token", secret: true, placeholder: "pat-..." },
  BILLINGO_API_KEY: { label: "Billingo API key", secret: true, placeholder: "API key" },
  WOOCOMMERCE_STORE_URL: { label: "Store URL", secret: false, placeholder: "https://shop.example.com" },
  WOOCOMMERCE_CONSUMER_KEY: { label: "Consumer key", secret: true, placeholder: "ck_..." },
  WOOCOMMERCE_CONSUMER_SECRET: { label: "Consumer secret", secret: true, placeholder: "cs_..." },
  WORDPRESS_SITE_URL: { label: "Site URL", secret: false, placeholder: "https://blog.example.com" },
  WORDPRESS_USERNAME: { label: "Username", secret: false, placeholder: "editor@example.com" },
  WORDPRESS_APP_PASSWORD: { label: "Application password", secret: true, placeholder: "xxxx xxxx xxxx xxxx" },
  SUPABASE_ACCESS_TOKEN: { label: "Supabase access token", secret: true, placeholder: "sbp_..." },
  SUPABASE_URL: { label: "Supabase URL", secret: false, placeholder: "https://project.supabase.co" },
  SUPABASE_SERVICE_ROLE_KEY: { label: "Service role key", secret: true, placeholder: "eyJhbGciOi..." },
  VERCEL_TOKEN: { label: "Vercel token", secret: true, placeholder: "vercel token" },
  STRIPE_SECRET_KEY: { label: "Stripe secret key", secret: true, placeholder: "sk_live_..." },
};

export function credentialField(key: string): CredentialField {
  const known = KNOWN_FIELDS[key];
  if (known) return { key, ...known };
  const words = key.replace(/_/g, " ").toLowerCase();
  return {
    key,
    label: words.charAt(0).toUpperCase() + words.slice(1),
    secret: !/URL|DOMAIN|USERNAME|EMAIL|SITE/i.test(key),
    placeholder: /URL/i.test(key) ? "https://..." : "Paste value",
  };
}

export function credentialFieldsForProvider(providerId: string, manifests: readonly ToolPackManifest[] = ALL_MANIFESTS): CredentialField[] {
  const envVars = packFor(providerId, manifests)?.auth.envVars ?? [];
  const keys = envVars.length > 0 ? envVars : [`${providerId.toUpperCase().replace(/-/g, "_")}_API_KEY`];
  return keys.map(credentialField);
}

export function missingFieldsMessage(fields: readonly CredentialField[], values: Readonly<Record<string, string>>): string | null {
  const empty = fields.filter((f) => (values[f.key] ?? "").trim() === "");
  return empty.length > 0 ? `Enter ${empty.map((f) => f.label).join(", ")} to connect.` : null;
}

/** The label an API-key account gets when the user gave none: the site or store address, else "<name> account". */
export function apiKeyAccountLabel(label: string, values: Readonly<Record<string, string>>, name: string): string {
  return label.trim() || values.WORDPRESS_SITE_URL?.trim() || values.WOOCOMMERCE_STORE_URL?.trim() || `${name} account`;
}

export function savedDeveloperMessage(count: number): string {
  return count === 0 ? "No new values entered." : `Saved ${count} developer credential${count === 1 ? "" : "s"}.`;
}

export function oauthFailureMessage(text: string): string {
  if (text.includes("oauth_loopback_unavailable")) return "Connecting requires the Varnok desktop app.";
  if (text.includes("oauth_cancelled")) return "Sign-in was cancelled or timed out.";
  if (text.includes("oauth_state_mismatch")) return "Security check failed. Please try again.";
  if (text.includes("developer_setup_missing")) return "Varnok developer setup is missing for this provider.";
  return `Connect failed: ${text}`;
}

export function riskColor(risk: string): string {
  if (risk === "read_only") return "var(--success)";
  if (risk === "external_read") return "var(--accent)";
  if (risk === "local_write" || risk === "external_write") return "var(--warning)";
  return "var(--danger)";
}
