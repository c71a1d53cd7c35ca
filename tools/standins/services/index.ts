/** Every online-service stand-in of the tool packs, started together (scripts/run) or one by one (tests). */
import { startBillingoStandin, type BillingoStandin } from "./billingo.js";
import { startGithubStandin, type GithubStandin } from "./github.js";
import { startHubspotStandin, type HubspotStandin } from "./hubspot.js";
import { startNotionStandin, type NotionStandin } from "./notion.js";
import { startWoocommerceStandin, type WoocommerceStandin } from "./woocommerce.js";
import { startWordpressStandin, type WordpressStandin } from "./wordpress.js";

export { startBillingoStandin, startGithubStandin, startHubspotStandin, startNotionStandin, startWoocommerceStandin, startWordpressStandin };
export type { BillingoStandin, GithubStandin, HubspotStandin, NotionStandin, WoocommerceStandin, WordpressStandin };

export interface ServiceStandins {
  github: GithubStandin;
  notion: NotionStandin;
  hubspot: HubspotStandin;
  wordpress: WordpressStandin;
  billingo: BillingoStandin;
  woocommerce: WoocommerceStandin;
  /** The endpoint settings plus the credentials each stand-in accepts, by key name. */
  settings(): Record<string, string>;
  stop(): Promise<void>;
}

export async function startServiceStandins(): Promise<ServiceStandins> {
  const [github, notion, hubspot, wordpress, billingo, woocommerce] = await Promise.all([
    startGithubStandin(),
    startNotionStandin(),
    startHubspotStandin(),
    startWordpressStandin(),
    startBillingoStandin(),
    startWoocommerceStandin(),
  ]);
  const all = [github, notion, hubspot, wordpress, billingo, woocommerce];
  return {
    github,
    notion,
    hubspot,
    wordpress,
    billingo,
    woocommerce,
    settings: () => ({
      ...github.settings(),
      GITHUB_TOKEN: github.token,
      ...notion.settings(),
      NOTION_TOKEN: notion.token,
      ...hubspot.settings(),
      HUBSPOT_PRIVATE_APP_TOKEN: hubspot.token,
      ...wordpress.settings(),
      ...billingo.settings(),
      ...woocommerce.settings(),
    }),
    stop: async () => {
      await Promise.all(all.map((s) => s.stop()));
    },
  };
}
