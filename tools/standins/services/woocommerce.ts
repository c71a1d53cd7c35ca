/** A WooCommerce REST v3 stand-in: products and orders in memory, consumer key/secret auth, WooCommerce's error bodies. */
import { send, startServiceServer, type Exchange, type ServiceServer } from "./http.js";

type Json = Record<string, unknown>;

const ORDER_STATUSES = ["pending", "processing", "on-hold", "completed", "cancelled", "refunded", "failed", "trash"];

export interface WoocommerceStandin extends ServiceServer {
  key: string;
  secret: string;
  products: Map<number, Json>;
  orders: Map<number, Json>;
  /** Answers the next requests with WordPress's critical-error 500 while above 0. */
  failNext: number;
  settings(): Record<string, string>;
}

export async function startWoocommerceStandin(options: { key?: string; secret?: string } = {}): Promise<WoocommerceStandin> {
  const key = options.key ?? "ck_standin";
  const secret = options.secret ?? "cs_standin";
  const products = new Map<number, Json>([
    [11, { id: 11, name: "Kávé 250 g", status: "publish", regular_price: "2490", price: "2490", stock_quantity: 12, description: "", short_description: "" }],
    [12, { id: 12, name: "Tea", status: "draft", regular_price: "990", price: "990", stock_quantity: 0, description: "", short_description: "" }],
  ]);
  const orders = new Map<number, Json>([[42, { id: 42, status: "processing", total: "4980", currency: "HUF", line_items: [{ product_id: 11, quantity: 2 }] }]]);
  const err = (x: Exchange, status: number, code: string, message: string, data: Json = {}) => send(x.res, status, { code, message, data: { status, ...data } });

  const handler = async (x: Exchange) => {
    if (self.failNext > 0) {
      self.failNext--;
      return err(x, 500, "internal_server_error", "<p>There has been a critical error on this website.</p><p><a href=\"https://wordpress.org/documentation/article/faq-troubleshooting/\">Learn more about troubleshooting WordPress.</a></p>");
    }
    const auth = String(x.req.headers.authorization ?? "");
    const [k, sct] = auth.startsWith("Basic ") ? Buffer.from(auth.slice(6), "base64").toString("utf8").split(":") : [x.query.get("consumer_key"), x.query.get("consumer_secret")];
    if (!k) return err(x, 401, "woocommerce_rest_cannot_view", "Sorry, you cannot list resources.");
    if (k !== key) return err(x, 401, "woocommerce_rest_authentication_error", "Consumer key is invalid.");
    if (sct !== secret) return err(x, 401, "woocommerce_rest_authentication_error", "Invalid signature - provided signature does not match.");
    const s = x.segments;
    if (s[0] !== "wp-json" || s[1] !== "wc" || s[2] !== "v3") return err(x, 404, "rest_no_route", "No route was found matching the URL and request method.");
    const r = s.slice(3);
    if (r[0] === "system_status" && r.length === 1) return send(x.res, 200, { environment: { version: "9.5.0", site_url: server.url }, settings: { currency: "HUF" } });
    const store = r[0] === "products" ? products : r[0] === "orders" ? orders : null;
    if (!store) return err(x, 404, "rest_no_route", "No route was found matching the URL and request method.");
    const kind = r[0] === "products" ? "product" : "order";
    if (r.length === 1 && x.method === "GET") {
      const perPage = Number(x.query.get("per_page") ?? "10");
      if (!Number.isInteger(perPage) || perPage < 1 || perPage > 100) {
        return err(x, 400, "rest_invalid_param", "Invalid parameter(s): per_page", { params: { per_page: "per_page must be between 1 (inclusive) and 100 (inclusive)" } });
      }
      const page = Number(x.query.get("page") ?? "1");
      const status = x.query.get("status");
      const search = (x.query.get("search") ?? "").toLowerCase();
      const all = [...store.values()].filter((i) => (!status || i.status === status) && (!search || String(i.name ?? "").toLowerCase().includes(search)));
      x.res.setHeader("X-WP-Total", String(all.length));
      return send(x.res, 200, all.slice((page - 1) * perPage, page * perPage));
    }
    if (r.length === 2) {
      const item = /^\d+$/.test(r[1]!) ? store.get(Number(r[1])) : undefined;
      if (!item) return err(x, 404, `woocommerce_rest_${kind === "product" ? "product" : "shop_order"}_invalid_id`, "Invalid ID.");
      if (x.method === "GET") return send(x.res, 200, item);
      if (x.method === "PUT" || x.method === "POST") {
        const body = x.json() as Json;
        if (kind === "order" && body.status !== undefined && !ORDER_STATUSES.includes(String(body.status))) {
          return err(x, 400, "rest_invalid_param", "Invalid parameter(s): status", { params: { status: `status is not one of ${ORDER_STATUSES.join(", ")}.` } });
        }
        if (kind === "product" && body.regular_price !== undefined && typeof body.regular_price !== "string") {
          return err(x, 400, "rest_invalid_param", "Invalid parameter(s): regular_price", { params: { regular_price: "regular_price is not of type string." } });
        }
        Object.assign(item, body);
        if (kind === "product" && typeof body.regular_price === "string") item.price = body.regular_price;
        return send(x.res, 200, item);
      }
    }
    return err(x, 404, "rest_no_route", "No route was found matching the URL and request method.");
  };

  const server = await startServiceServer(handler);
  const self: WoocommerceStandin = {
    ...server,
    key,
    secret,
    products,
    orders,
    failNext: 0,
    settings: () => ({ WOOCOMMERCE_STORE_URL: server.url, WOOCOMMERCE_CONSUMER_KEY: key, WOOCOMMERCE_CONSUMER_SECRET: secret }),
  };
  return self;
}
