/**
 * The connector hub: the services the connections page shows, how each can be used, and the live state of
 * the user's connection to it. Display data only: what the agent can call is decided by the registry.
 */
import { DEFAULT_CONNECTION_CONTEXT, type ConnectionContext } from "./accounts";
import { getProviderAuthManifest, type AuthMode } from "./manifests";
import { ALL_MANIFESTS, isUsableRuntimeState, providerRuntimeState, type ProviderRuntimeState } from "./registry";

export type NativeAuthType = "oauth2" | "personal_access_token" | "api_key" | "access_token";

export type ConnectorImplementation =
  | { kind: "native_api"; authType: NativeAuthType; providerModule: string }
  | { kind: "remote_mcp"; defaultServerUrl?: string; userEditableUrl: true }
  | { kind: "local_mcp" }
  | { kind: "manual_setup"; instructions: string };

export type ConnectorCatalogueStatus = "working" | "coming_soon" | "mcp_available";
export type ConnectorRuntime = ProviderRuntimeState | "coming_soon";

export interface ConnectorHubEntry {
  id: string;
  name: string;
  category: string;
  description: string;
  status: ConnectorCatalogueStatus;
  implementations: ConnectorImplementation[];
  supportsNativeApi: boolean;
  supportsMcp: boolean;
  userEditableMcpUrl: boolean;
  nativeToolCount: number;
  env: { required: string[]; optional: string[]; advanced: string[] };
  parentProviderId?: string;
  setupInstructions?: string;
  docsUrl?: string;
  runtime?: ConnectorRuntime;
}

export const PROVIDER_DOCS_LINKS: Readonly<Record<string, string>> = {
  github: "https://docs.github.com/en/rest",
  notion: "https://developers.notion.com/",
  "google-workspace": "https://developers.google.com/workspace",
  slack: "https://api.slack.com/",
  discord: "https://discord.com/developers/docs/intro",
  "microsoft-365": "https://learn.microsoft.com/graph/",
  airtable: "https://airtable.com/developers/web/api/introduction",
  trello: "https://developer.atlassian.com/cloud/trello/",
  linear: "https://linear.app/developers",
  jira: "https://developer.atlassian.com/cloud/jira/platform/rest/v3/",
  hubspot: "https://developers.hubspot.com/docs/api/overview",
  wordpress: "https://developer.wordpress.org/rest-api/",
  mailchimp: "https://mailchimp.com/developer/",
  brevo: "https://developers.brevo.com/",
  billingo: "https://app.swaggerhub.com/apis/Billingo/Billingo/3.0.14",
  woocommerce: "https://woocommerce.github.io/woocommerce-rest-api-docs/",
  szamlazz: "https://docs.szamlazz.hu/",
  shopify: "https://shopify.dev/docs/api",
  shoprenter: "https://doc.shoprenter.hu/",
  unas: "https://unas.hu/tudastar/api",
  stripe: "https://docs.stripe.com/api",
  x: "https://docs.x.com/x-api/introduction",
  "meta-ads": "https://developers.facebook.com/docs/marketing-apis/",
  "instagram-business": "https://developers.facebook.com/docs/instagram-platform/",
  "facebook-pages": "https://developers.facebook.com/docs/pages-api/",
  "google-ads": "https://developers.google.com/google-ads/api/docs/start",
  ga4: "https://developers.google.com/analytics/devguides/reporting/data/v1",
  "search-console": "https://developers.google.com/webmaster-tools",
  sentry: "https://docs.sentry.io/api/",
  langsmith: "https://docs.smith.langchain.com/",
  supabase: "https://supabase.com/docs/guides/getting-started/mcp",
  vercel: "https://vercel.com/docs/rest-api",
  netlify: "https://docs.netlify.com/api/get-started/",
  cloudflare: "https://developers.cloudflare.com/api/",
  figma: "https://www.figma.com/developers/api",
  canva: "https://www.canva.dev/docs/connect/",
  webflow: "https://developers.webflow.com/",
  framer: "https://www.framer.com/developers/",
  higgsfield: "https://higgsfield.ai/",
  resend: "https://resend.com/docs/api-reference/introduction",
  sendgrid: "https://www.twilio.com/docs/sendgrid/api-reference",
};

const SUPABASE_MCP_URL = "https://mcp.supabase.com/mcp";
const HIGGSFIELD_MCP_URL = "https://mcp.higgsfield.ai/mcp";

const native = (authType: NativeAuthType, providerModule: string): ConnectorImplementation => ({ kind: "native_api", authType, providerModule });
const mcp = (defaultServerUrl?: string): ConnectorImplementation => ({
  kind: "remote_mcp",
  ...(defaultServerUrl ? { defaultServerUrl } : {}),
  userEditableUrl: true,
});
const manual = (instructions: string): ConnectorImplementation => ({ kind: "manual_setup", instructions });

interface EntryInput {
  id: string;
  name: string;
  category: string;
  status: ConnectorCatalogueStatus;
  implementations: ConnectorImplementation[];
  description: string;
  nativeToolCount?: number;
  setupInstructions?: string;
  parentProviderId?: string;
  docsUrl?: string;
}

function hubEntry(input: EntryInput): ConnectorHubEntry {
  const manifest = getProviderAuthManifest(input.parentProviderId ?? input.id);
  const impls = input.implementations;
  const docsUrl = input.docsUrl ?? PROVIDER_DOCS_LINKS[input.id];
  return {
    id: input.id,
    name: input.name,
    category: input.category,
    description: input.description,
    status: input.status,
    implementations: impls,
    supportsNativeApi: impls.some((i) => i.kind === "native_api"),
    supportsMcp: impls.some((i) => i.kind === "remote_mcp" || i.kind === "local_mcp"),
    userEditableMcpUrl: impls.some((i) => i.kind === "remote_mcp" && i.userEditableUrl),
    nativeToolCount: input.nativeToolCount ?? 0,
    env: { required: [...manifest.required], optional: [...manifest.optional], advanced: [...manifest.advanced] },
    ...(input.parentProviderId ? { parentProviderId: input.parentProviderId } : {}),
    ...(input.setupInstructions ? { setupInstructions: input.setupInstructions } : {}),
    ...(docsUrl ? { docsUrl } : {}),
  };
}

const SHOP_FALLBACK = "Hungarian webshop admin workflows; browser-control fallback pending API validation.";
const SHOP_MANUAL = "Use documented API if available for the merchant plan; otherwise browser-controlled fallback.";

export const CONNECTOR_HUB_ENTRIES: readonly ConnectorHubEntry[] = [
  hubEntry({
    id: "github",
    name: "GitHub",
    category: "development",
    status: "working",
    implementations: [native("oauth2", "github"), mcp()],
    nativeToolCount: 7,
    description: "Read repos, manage issues, create branches and open PRs.",
    setupInstructions: "Connect with GitHub OAuth. Varnok stores the connected user token per account.",
  }),
  hubEntry({
    id: "notion",
    name: "Notion",
    category: "productivity",
    status: "working",
    implementations: [native("oauth2", "notion"), mcp()],
    nativeToolCount: 7,
    description: "Search, read and write Notion pages and databases.",
    setupInstructions: "Connect with Notion OAuth and share the workspace/pages you want Varnok to use.",
  }),
  hubEntry({
    id: "google-workspace",
    name: "Google",
    category: "productivity",
    status: "working",
    implementations: [native("access_token", "google-workspace")],
    nativeToolCount: 25,
    description: "One Google connection — Drive, Gmail, Docs, Sheets, Calendar and more, via a single sign-in.",
    setupInstructions:
      "Connect once with Google. Drive, Gmail, Docs, Sheets and Calendar all share this one sign-in; Ads/GA4/Search Console may need extra IDs/tokens.",
  }),
  hubEntry({
    id: "slack",
    name: "Slack",
    category: "communication",
    status: "coming_soon",
    implementations: [native("api_key", "slack"), mcp()],
    description: "Search messages, read channels, post messages (post needs approval).",
    setupInstructions: "Add a Slack bot token (it starts with xoxb-) to connect Slack.",
  }),
  hubEntry({
    id: "discord",
    name: "Discord",
    category: "communication",
    status: "coming_soon",
    implementations: [native("api_key", "discord"), mcp()],
    description: "List channels, read and send messages (send needs approval).",
  }),
  hubEntry({
    id: "microsoft-365",
    name: "Microsoft 365",
    category: "productivity",
    status: "coming_soon",
    implementations: [native("oauth2", "microsoft"), mcp()],
    description: "Word, Excel, Outlook and OneDrive.",
  }),
  hubEntry({
    id: "airtable",
    name: "Airtable",
    category: "data",
    status: "coming_soon",
    implementations: [native("api_key", "airtable"), mcp()],
    description: "List bases/tables, read records, create and update records.",
  }),
  hubEntry({
    id: "trello",
    name: "Trello",
    category: "productivity",
    status: "coming_soon",
    implementations: [native("api_key", "trello"), mcp()],
    description: "Boards, lists and cards.",
  }),
  hubEntry({
    id: "linear",
    name: "Linear",
    category: "productivity",
    status: "mcp_available",
    implementations: [mcp(), native("api_key", "linear")],
    description: "Track issues, projects and cycles.",
  }),
  hubEntry({
    id: "jira",
    name: "Jira / Atlassian",
    category: "productivity",
    status: "coming_soon",
    implementations: [native("oauth2", "atlassian"), mcp()],
    description: "Issues, projects and workflows.",
  }),
  hubEntry({
    id: "hubspot",
    name: "HubSpot",
    category: "marketing",
    status: "working",
    implementations: [native("personal_access_token", "hubspot"), mcp()],
    nativeToolCount: 9,
    description: "Search contacts/companies, create contacts, update deals, create tasks.",
    setupInstructions: "Create a HubSpot private app token with CRM object scopes, then connect it here.",
  }),
  hubEntry({
    id: "wordpress",
    name: "WordPress",
    category: "marketing",
    status: "coming_soon",
    implementations: [native("api_key", "wordpress"), mcp()],
    description: "List posts, create drafts, update and publish (publish needs approval).",
  }),
  hubEntry({
    id: "mailchimp",
    name: "Mailchimp",
    category: "marketing",
    status: "coming_soon",
    implementations: [native("api_key", "mailchimp")],
    description: "Audiences, campaigns and email automation.",
  }),
  hubEntry({
    id: "brevo",
    name: "Brevo",
    category: "marketing",
    status: "coming_soon",
    implementations: [native("api_key", "brevo")],
    description: "Email/SMS campaigns and transactional sends.",
  }),
  hubEntry({
    id: "billingo",
    name: "Billingo",
    category: "finance",
    status: "working",
    implementations: [native("api_key", "billingo")],
    nativeToolCount: 6,
    description: "Hungarian invoicing: list, read, create, download and mark invoices paid.",
    setupInstructions: "Generate a Billingo API v3 key and connect it here. Invoice creation and payment updates require approval.",
  }),
  hubEntry({
    id: "woocommerce",
    name: "WooCommerce",
    category: "commerce",
    status: "working",
    implementations: [native("api_key", "woocommerce")],
    nativeToolCount: 7,
    description: "Products and orders through the WooCommerce REST API.",
    setupInstructions: "Connect a store URL, consumer key and consumer secret. Writes require approval.",
  }),
  hubEntry({
    id: "szamlazz",
    name: "Számlázz.hu",
    category: "finance",
    status: "coming_soon",
    implementations: [manual("Use Számla Agent XML/API. Native tool implementation is pending; browser/API fallback only for now.")],
    description: "Számla Agent XML invoicing and PDF download.",
  }),
  hubEntry({
    id: "shopify",
    name: "Shopify",
    category: "commerce",
    status: "coming_soon",
    implementations: [native("api_key", "shopify"), mcp()],
    description: "List products, get orders, update products, create discounts (write needs approval).",
  }),
  hubEntry({ id: "shoprenter", name: "Shoprenter", category: "commerce", status: "coming_soon", implementations: [manual(SHOP_MANUAL)], description: SHOP_FALLBACK }),
  hubEntry({ id: "unas", name: "Unas", category: "commerce", status: "coming_soon", implementations: [manual(SHOP_MANUAL)], description: SHOP_FALLBACK }),
  hubEntry({
    id: "stripe",
    name: "Stripe",
    category: "finance",
    status: "coming_soon",
    implementations: [native("api_key", "stripe"), mcp()],
    description: "List customers/invoices, create invoice drafts. No payments without explicit approval.",
  }),
  hubEntry({
    id: "x",
    name: "X / Twitter",
    category: "marketing",
    status: "working",
    implementations: [native("oauth2", "x"), mcp()],
    nativeToolCount: 29,
    description: "Search/read posts and users, connect multiple X accounts, then post/delete/schedule with approval",
    setupInstructions:
      "Register an X OAuth 2.0 app with the redirect URI http://127.0.0.1:14200/ and the scopes tweet.read, tweet.write, users.read, offline.access. " +
      "Set X_CLIENT_ID/X_CLIENT_SECRET for Connect, and X_APP_BEARER for app-only search when the user has not connected X.",
  }),
  hubEntry({
    id: "meta-ads",
    name: "Meta Ads",
    category: "marketing",
    status: "coming_soon",
    implementations: [native("oauth2", "meta")],
    description: "Ad accounts, campaigns and insights; create drafts. Publish only with approval.",
  }),
  hubEntry({
    id: "instagram-business",
    name: "Instagram Business",
    category: "marketing",
    status: "coming_soon",
    implementations: [native("oauth2", "meta")],
    description: "Media, insights and publishing (publish needs approval).",
  }),
  hubEntry({
    id: "facebook-pages",
    name: "Facebook Pages",
    category: "marketing",
    status: "coming_soon",
    implementations: [native("oauth2", "meta")],
    description: "Page posts and insights.",
  }),
  hubEntry({
    id: "google-ads",
    name: "Google Ads",
    category: "marketing",
    status: "coming_soon",
    implementations: [native("oauth2", "google")],
    description: "Campaigns, ad groups and performance.",
  }),
  hubEntry({
    id: "ga4",
    name: "Google Analytics 4",
    category: "analytics",
    status: "coming_soon",
    implementations: [native("oauth2", "google")],
    description: "Reports, dimensions and metrics.",
  }),
  hubEntry({
    id: "search-console",
    name: "Google Search Console",
    category: "analytics",
    status: "coming_soon",
    implementations: [native("oauth2", "google")],
    description: "Search performance, indexing and sitemaps.",
  }),
  hubEntry({
    id: "sentry",
    name: "Sentry",
    category: "development",
    status: "coming_soon",
    implementations: [native("api_key", "sentry"), mcp()],
    description: "Issues, releases and error tracking.",
  }),
  hubEntry({
    id: "langsmith",
    name: "LangSmith",
    category: "development",
    status: "coming_soon",
    implementations: [native("api_key", "langsmith")],
    description: "LLM traces and evaluations.",
  }),
  hubEntry({
    id: "supabase",
    name: "Supabase",
    category: "development",
    status: "mcp_available",
    implementations: [mcp(SUPABASE_MCP_URL), native("api_key", "supabase")],
    description: "Query databases, manage projects and edge functions.",
  }),
  hubEntry({
    id: "vercel",
    name: "Vercel",
    category: "development",
    status: "mcp_available",
    implementations: [mcp(), native("api_key", "vercel")],
    description: "Deploy and inspect frontend projects.",
  }),
  hubEntry({
    id: "netlify",
    name: "Netlify",
    category: "development",
    status: "coming_soon",
    implementations: [native("api_key", "netlify")],
    description: "Sites, deploys and build hooks.",
  }),
  hubEntry({
    id: "cloudflare",
    name: "Cloudflare",
    category: "development",
    status: "coming_soon",
    implementations: [native("api_key", "cloudflare"), mcp()],
    description: "DNS, Workers and zone management.",
  }),
  hubEntry({ id: "figma", name: "Figma", category: "creative", status: "mcp_available", implementations: [mcp()], description: "Read designs and sync code with design." }),
  hubEntry({ id: "canva", name: "Canva", category: "creative", status: "mcp_available", implementations: [mcp()], description: "Generate and edit visual designs." }),
  hubEntry({
    id: "webflow",
    name: "Webflow",
    category: "creative",
    status: "coming_soon",
    implementations: [native("api_key", "webflow"), mcp()],
    description: "CMS items, collections and site publishing.",
  }),
  hubEntry({
    id: "framer",
    name: "Framer",
    category: "creative",
    status: "coming_soon",
    implementations: [native("api_key", "framer")],
    description: "Sites and CMS.",
  }),
  hubEntry({
    id: "higgsfield",
    name: "Higgsfield",
    category: "creative",
    status: "mcp_available",
    implementations: [mcp(HIGGSFIELD_MCP_URL), manual("Higgsfield CLI: install, run `higgsfield auth login`, then Connect & inspect.")],
    nativeToolCount: 16,
    description: "Generate images, video and audio. Connect with the Higgsfield CLI or a remote MCP server — no API key.",
    setupInstructions: "Sign in with your Higgsfield account via the CLI (no API key), then approve the discovered tools.",
  }),
  hubEntry({
    id: "resend",
    name: "Resend",
    category: "communication",
    status: "coming_soon",
    implementations: [native("api_key", "resend")],
    description: "Transactional email API.",
  }),
  hubEntry({
    id: "sendgrid",
    name: "SendGrid",
    category: "communication",
    status: "coming_soon",
    implementations: [native("api_key", "sendgrid")],
    description: "Transactional and marketing email.",
  }),
];

/** The entry's live state; a coming-soon entry that could only be set up shows "coming_soon". */
export function connectorHubRuntime(entry: ConnectorHubEntry, ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ConnectorRuntime {
  if (entry.status === "mcp_available") return "mcp_available";
  // A provider whose tools are only declared is never "Connected", whatever credentials are stored for it.
  if (!hasWorkingPack(entry)) return "coming_soon";
  const state = providerRuntimeState(entry.parentProviderId ?? entry.id, ctx);
  if (entry.status === "coming_soon" && (state === "ready_to_connect" || state === "developer_setup_missing")) return "coming_soon";
  return state;
}

/** Whether a pack with tools that really run stands behind the entry (not only a declared scaffold). */
export function hasWorkingPack(entry: Pick<ConnectorHubEntry, "id" | "parentProviderId">): boolean {
  const pack = ALL_MANIFESTS.find((m) => m.id === (entry.parentProviderId ?? entry.id));
  return !!pack && !pack.scaffold;
}

export type ListedConnectorHubEntry = ConnectorHubEntry & { runtime: ConnectorRuntime };

/** A native provider with a tool pack of its own counts that pack's tools, the ones its detail page lists. */
function toolCount(entry: ConnectorHubEntry): number {
  const pack = entry.supportsNativeApi ? ALL_MANIFESTS.find((m) => m.id === entry.id) : undefined;
  return pack && pack.tools.length > 0 ? pack.tools.length : entry.nativeToolCount;
}

export function listConnectorHubEntries(ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ListedConnectorHubEntry[] {
  return CONNECTOR_HUB_ENTRIES.map((entry) => ({ ...structuredClone(entry), nativeToolCount: toolCount(entry), runtime: connectorHubRuntime(entry, ctx) }));
}

// ---- auth profiles and scopes ---------------------------------------------------------------------------------

export interface ScopeDescription {
  scope: string;
  description: string;
  write?: true;
}

const GOOGLE = "https://www.googleapis.com/auth/";

export const PROVIDER_SCOPE_DESCRIPTIONS: Readonly<Record<string, readonly ScopeDescription[]>> = {
  "google-workspace": [
    { scope: `${GOOGLE}userinfo.email`, description: "Identify the connected account" },
    { scope: `${GOOGLE}drive`, description: "Drive read/write (incl. search of existing files)", write: true },
    { scope: `${GOOGLE}spreadsheets`, description: "Sheets read/write", write: true },
    { scope: `${GOOGLE}documents`, description: "Docs read/write", write: true },
    { scope: `${GOOGLE}gmail.modify`, description: "Gmail read/label/draft/send", write: true },
    { scope: `${GOOGLE}calendar`, description: "Calendar read/write", write: true },
  ],
  github: [
    { scope: "repo", description: "Read/write repository content", write: true },
    { scope: "read:user", description: "Identify the connected account" },
  ],
  notion: [{ scope: "workspace", description: "Read/write shared pages and databases", write: true }],
  slack: [
    { scope: "channels:read", description: "List/read channels" },
    { scope: "chat:write", description: "Post messages", write: true },
  ],
  x: [
    { scope: "tweet.read", description: "Read posts" },
    { scope: "users.read", description: "Read the connected user" },
    { scope: "tweet.write", description: "Post/reply/delete", write: true },
    { scope: "offline.access", description: "Refresh token for long-lived access" },
    { scope: "tweet.moderate.write", description: "Hide/unhide replies when the X app is approved for it", write: true },
    { scope: "list.read", description: "Read X Lists when available" },
    { scope: "list.write", description: "Write X Lists when available", write: true },
  ],
};

export interface ProviderAuthProfile {
  providerId: string;
  authMode: AuthMode;
  appCredentials: { requiredEnv: string[]; optionalEnv: string[] };
  userCredentialStorage: string;
  scopes: ScopeDescription[];
  redirectUriEnv?: string;
  supportsRefreshToken: boolean;
  supportsIncrementalScopes: boolean;
  supportsMultipleAccounts: boolean;
  supportsOAuth: boolean;
  supportsUserApiKey: boolean;
  supportsMcp: boolean;
  devShortcutEnv: string[];
  legacyUserTokenKeys: string[];
}

export function getProviderAuthProfile(providerId: string): ProviderAuthProfile {
  const m = getProviderAuthManifest(providerId);
  return {
    providerId: m.providerId,
    authMode: m.authMode,
    appCredentials: { requiredEnv: [...m.appRequired], optionalEnv: [...m.appOptional] },
    userCredentialStorage: m.userCredentialStorage,
    scopes: (PROVIDER_SCOPE_DESCRIPTIONS[m.providerId] ?? []).map((s) => ({ ...s })),
    ...(m.redirectUriEnv ? { redirectUriEnv: m.redirectUriEnv } : {}),
    supportsRefreshToken: m.supportsRefreshToken,
    supportsIncrementalScopes: m.authMode.startsWith("oauth2"),
    supportsMultipleAccounts: m.supportsMultipleAccounts,
    supportsOAuth: m.authMode.startsWith("oauth"),
    supportsUserApiKey: m.authMode === "api_key_user_entered" || m.authMode === "pat_user_entered",
    supportsMcp: m.authMode === "mcp_url",
    devShortcutEnv: [...m.devShortcut],
    legacyUserTokenKeys: [...m.legacyUserTokenKeys],
  };
}

// ---- mentions -------------------------------------------------------------------------------------------------

export interface ConnectionMentionCandidate {
  kind: "connection";
  refId: string;
  label: string;
  detail: string;
  available: boolean;
  metadata: Record<string, unknown>;
}

/** What the composer's @ offers for the hub's services, with the user's live state of each. */
export function connectionMentionCandidates(ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ConnectionMentionCandidate[] {
  return listConnectorHubEntries(ctx).map((entry) => {
    const runtime = entry.runtime;
    return {
      kind: "connection",
      refId: entry.id,
      label: entry.name,
      detail: `${entry.category} · ${runtime.replace(/_/g, " ")}`,
      available: isUsableRuntimeState(runtime),
      metadata: { status: entry.status, runtime, category: entry.category },
    };
  });
}
