/** The WooCommerce pack: products and orders of one store over its REST API v3. */
import { mockOrMissingResult, toolFail, toolOk, type ConnectionTool, type ToolPackManifest, type ToolResult, type ToolSecrets } from "../frame";
import { serviceFetch } from "../../shell/service-fetch";

export const WOOCOMMERCE_HINT =
  "Add WooCommerce store URL, consumer key and consumer secret. Developer shortcut keys: DEV_WOOCOMMERCE_STORE_URL, DEV_WOOCOMMERCE_CONSUMER_KEY, DEV_WOOCOMMERCE_CONSUMER_SECRET.";

type Json = Record<string, unknown>;
type Init = { method?: string; body?: string; headers?: Record<string, string> };

export interface WoocommerceCredentials {
  base: string;
  key: string;
  secret: string;
}

export function woocommerceCredentials(secrets: ToolSecrets): WoocommerceCredentials | null {
  const base = (secrets?.WOOCOMMERCE_STORE_URL || secrets?.WC_STORE_URL || "").trim().replace(/\/+$/, "");
  const key = secrets?.WOOCOMMERCE_CONSUMER_KEY || secrets?.WC_CONSUMER_KEY || secrets?.WOOCOMMERCE_TOKEN || "";
  const secret = secrets?.WOOCOMMERCE_CONSUMER_SECRET || secrets?.WC_CONSUMER_SECRET || "";
  return base && key && secret ? { base, key, secret } : null;
}

function isLoopback(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, "").toLowerCase();
  return h === "localhost" || h === "::1" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h);
}

function basicAuth(key: string, secret: string): string {
  const bytes = new TextEncoder().encode(`${key}:${secret}`);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return `Basic ${btoa(binary)}`;
}

/** Key and secret go in the Authorization header, never in the address, and only over https (or to this machine). */
export async function woocommerceRequest(path: string, c: WoocommerceCredentials, init: Init = {}): Promise<ToolResult> {
  let url: URL;
  try {
    url = new URL(`${c.base}/wp-json/wc/v3${path}`);
  } catch (error) {
    return toolFail(`woocommerce_request_failed: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (url.protocol !== "https:" && !(url.protocol === "http:" && isLoopback(url.hostname))) {
    return toolFail("woocommerce_insecure_store: the store address must start with https:// (plain http only for this machine).");
  }
  url.searchParams.delete("consumer_key");
  url.searchParams.delete("consumer_secret");
  let res: Response;
  let text: string;
  try {
    res = await serviceFetch(url.toString(), {
      method: init.method ?? "GET",
      redirect: "error",
      headers: { Accept: "application/json", "Content-Type": "application/json", Authorization: basicAuth(c.key, c.secret), ...(init.headers ?? {}) },
      ...(init.body !== undefined ? { body: init.body } : {}),
    });
    text = await res.text();
  } catch (error) {
    return toolFail(`woocommerce_request_failed: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (res.status >= 200 && res.status <= 299) return toolOk(text);
  return toolFail(`woocommerce_${res.status}: ${text.slice(0, 500)}`);
}

function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

function query(values: [string, unknown][]): string {
  const pairs = values.filter(([, v]) => v !== undefined && v !== null && text(v) !== "").map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(text(v))}`);
  return pairs.length ? `?${pairs.join("&")}` : "";
}

function idPath(kind: "products" | "orders", a: Json): string | ToolResult {
  const id = text(a.id).trim();
  if (!id) return toolFail("missing_id");
  if (id.split(/[/\\]/).some((p) => p === "." || p === "..")) return toolFail(`invalid_id: "${id}" holds a "." or ".." segment`);
  return `/${kind}/${encodeURIComponent(id)}`;
}

type Run = (a: Json, c: WoocommerceCredentials) => Promise<ToolResult>;

function wooTool(name: string, description: string, risk: ConnectionTool["risk"], withId: boolean, run: Run): ConnectionTool {
  return {
    name,
    description,
    risk,
    async run(args, secrets) {
      const a = (args ?? {}) as Json;
      const c = woocommerceCredentials(secrets);
      if (!c) return mockOrMissingResult("WooCommerce", name, withId ? `${name} ${text(a.id)}` : name, WOOCOMMERCE_HINT);
      return run(a, c);
    },
  };
}

function onId(kind: "products" | "orders", a: Json, c: WoocommerceCredentials, init?: Init): Promise<ToolResult> {
  const p = idPath(kind, a);
  return typeof p === "string" ? woocommerceRequest(p, c, init) : Promise.resolve(p);
}

export const WOOCOMMERCE_TOOLS: ConnectionTool[] = [
  wooTool("woocommerce.test_connection", "Verify WooCommerce REST API credentials by listing product metadata.", "external_read", false, async (_a, c) => {
    const r = await woocommerceRequest("/system_status", c);
    return r.success ? toolOk("Connected to WooCommerce.", { provider: "woocommerce" }) : r;
  }),
  wooTool("woocommerce.list_products", "List WooCommerce products.", "external_read", false, (a, c) =>
    woocommerceRequest(`/products${query([["page", a.page ?? 1], ["per_page", a.perPage ?? 20], ["search", a.search], ["status", a.status]])}`, c),
  ),
  wooTool("woocommerce.get_product", "Get one WooCommerce product.", "external_read", true, (a, c) => onId("products", a, c)),
  wooTool("woocommerce.update_product", "Update WooCommerce product price, stock or description.", "external_write", true, (a, c) => {
    const product =
      a.product !== undefined
        ? a.product
        : Object.fromEntries(
            Object.entries({
              regular_price: a.price !== undefined ? text(a.price) : undefined,
              stock_quantity: a.stock,
              description: a.description,
              short_description: a.shortDescription,
            }).filter(([, v]) => v !== undefined),
          );
    return onId("products", a, c, { method: "PUT", body: JSON.stringify(product) });
  }),
  wooTool("woocommerce.list_orders", "List WooCommerce orders.", "external_read", false, (a, c) =>
    woocommerceRequest(`/orders${query([["page", a.page ?? 1], ["per_page", a.perPage ?? 20], ["status", a.status], ["after", a.after], ["before", a.before]])}`, c),
  ),
  wooTool("woocommerce.get_order", "Get one WooCommerce order.", "external_read", true, (a, c) => onId("orders", a, c)),
  wooTool("woocommerce.update_order_status", "Update WooCommerce order status.", "external_write", true, async (a, c) => {
    const status = text(a.status).trim();
    if (!status) return toolFail("missing_status");
    return onId("orders", a, c, { method: "PUT", body: JSON.stringify({ status }) });
  }),
];

export const WOOCOMMERCE_MANIFEST: ToolPackManifest = {
  id: "woocommerce",
  name: "WooCommerce",
  description: "WooCommerce products and orders through the official REST API.",
  auth: { type: "api_key", envVars: ["WOOCOMMERCE_STORE_URL", "WOOCOMMERCE_CONSUMER_KEY", "WOOCOMMERCE_CONSUMER_SECRET"] },
  tools: WOOCOMMERCE_TOOLS,
  risk: "external_write",
};
