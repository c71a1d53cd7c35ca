/** Brand marks of the providers: a vector path in the brand colour, or a coloured monogram. */
import {
  siAirtable,
  siBrevo,
  siCloudflare,
  siDiscord,
  siFacebook,
  siFigma,
  siFramer,
  siGithub,
  siGmail,
  siGoogle,
  siGoogleads,
  siGoogleanalytics,
  siGooglecalendar,
  siGoogledocs,
  siGoogledrive,
  siGooglesearchconsole,
  siGooglesheets,
  siHubspot,
  siInstagram,
  siJira,
  siLangchain,
  siLinear,
  siMailchimp,
  siMeta,
  siNetlify,
  siNotion,
  siResend,
  siSentry,
  siShopify,
  siStripe,
  siSupabase,
  siTrello,
  siVercel,
  siWebflow,
  siWordpress,
  siX,
  type SimpleIcon,
  siAtlassian,
} from "simple-icons";

export type ProviderIconData =
  | { kind: "path"; title: string; hex: string; path: string }
  | { kind: "monogram"; title: string; hex: string; letters: string };

const path = (icon: SimpleIcon): ProviderIconData => ({ kind: "path", title: icon.title, hex: icon.hex, path: icon.path });
const monogram = (title: string, hex: string, letters: string): ProviderIconData => ({ kind: "monogram", title, hex, letters });

export const PROVIDER_ICONS: Readonly<Record<string, ProviderIconData>> = {
  github: path(siGithub),
  notion: path(siNotion),
  "google-workspace": path(siGoogle),
  google: path(siGoogle),
  "google-drive": path(siGoogledrive),
  googledrive: path(siGoogledrive),
  "google-sheets": path(siGooglesheets),
  "google-docs": path(siGoogledocs),
  gmail: path(siGmail),
  "google-calendar": path(siGooglecalendar),
  figma: path(siFigma),
  airtable: path(siAirtable),
  hubspot: path(siHubspot),
  wordpress: path(siWordpress),
  supabase: path(siSupabase),
  vercel: path(siVercel),
  linear: path(siLinear),
  discord: path(siDiscord),
  trello: path(siTrello),
  jira: path(siJira),
  atlassian: path(siAtlassian),
  shopify: path(siShopify),
  stripe: path(siStripe),
  twitter: path(siX),
  x: path(siX),
  meta: path(siMeta),
  "meta-ads": path(siMeta),
  instagram: path(siInstagram),
  "facebook-pages": path(siFacebook),
  facebook: path(siFacebook),
  "google-ads": path(siGoogleads),
  ga4: path(siGoogleanalytics),
  "google-analytics": path(siGoogleanalytics),
  "search-console": path(siGooglesearchconsole),
  mailchimp: path(siMailchimp),
  webflow: path(siWebflow),
  framer: path(siFramer),
  netlify: path(siNetlify),
  sentry: path(siSentry),
  cloudflare: path(siCloudflare),
  resend: path(siResend),
  brevo: path(siBrevo),
  langsmith: path(siLangchain),
  slack: monogram("Slack", "611f69", "S"),
  canva: monogram("Canva", "00C4CC", "C"),
  sendgrid: monogram("SendGrid", "1A82E2", "SG"),
  higgsfield: monogram("Higgsfield", "7C3AED", "H"),
  "microsoft-365": monogram("Microsoft 365", "D83B01", "M"),
};

export const FALLBACK_ICON_HEX = "6B7280";

/** The provider's mark; an unknown key gets a grey monogram of its first letter ("C", "Custom" when empty). */
export function providerIconData(key: string | null | undefined): ProviderIconData {
  const id = (key ?? "").trim();
  const known = PROVIDER_ICONS[id.toLowerCase()];
  if (known) return known;
  if (!id) return monogram("Custom", FALLBACK_ICON_HEX, "C");
  return monogram(id, FALLBACK_ICON_HEX, id[0]!.toUpperCase());
}

/** Relative luminance of a six-digit hex colour, channels scaled to 0-1. */
export function luminance(hex: string): number {
  const n = Number.parseInt(hex.replace(/^#/, ""), 16);
  if (!Number.isFinite(n)) return 0;
  const r = ((n >> 16) & 255) / 255;
  const g = ((n >> 8) & 255) / 255;
  const b = (n & 255) / 255;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export const DARK_MARK_THRESHOLD = 0.16;

/** The fill of a path mark: a near-black brand colour would vanish, so it takes the theme's ink instead. */
export function pathIconFill(hex: string, theme: "light" | "dark"): string {
  if (luminance(hex) < DARK_MARK_THRESHOLD) return theme === "light" ? "#1B1A17" : "#e9e9ec";
  return `#${hex}`;
}
