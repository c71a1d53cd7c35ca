// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startWoocommerceStandin, type WoocommerceStandin } from "../../../../tools/standins/services/woocommerce";
import { WOOCOMMERCE_TOOLS } from "../../../src/tools/woocommerce";

let wc: WoocommerceStandin;
const run = (name: string, args: Record<string, unknown> = {}, secrets: Record<string, string> = wc.settings()) =>
  WOOCOMMERCE_TOOLS.find((t) => t.name === `woocommerce.${name}`)!.run(args, secrets);
const sent = () => wc.requests.map((r) => `${r.method} ${r.url}`);

beforeAll(async () => {
  wc = await startWoocommerceStandin();
});
afterAll(() => wc.stop());
beforeEach(() => {
  wc.requests.length = 0;
  wc.failNext = 0;
  wc.orders.set(42, { id: 42, status: "processing" });
});

describe("WooCommerce pack against its stand-in", () => {
  it.each([
    ["list_products", {}, "GET /wp-json/wc/v3/products?page=1&per_page=20"],
    ["list_products", { search: "kávé", status: "publish", perPage: 5 }, "GET /wp-json/wc/v3/products?page=1&per_page=5&search=k%C3%A1v%C3%A9&status=publish"],
    ["list_orders", { status: "processing", after: "2026-01-01T00:00:00" }, "GET /wp-json/wc/v3/orders?page=1&per_page=20&status=processing&after=2026-01-01T00%3A00%3A00"],
    ["get_order", { id: 42 }, "GET /wp-json/wc/v3/orders/42"],
    ["get_product", { id: "11" }, "GET /wp-json/wc/v3/products/11"],
    ["test_connection", {}, "GET /wp-json/wc/v3/system_status"],
  ])("%s %j sends %s with key and secret as Basic auth only", async (name, args, line) => {
    const r = await run(name, args, { ...wc.settings(), WOOCOMMERCE_STORE_URL: `${wc.url}/` });
    expect(r.error).toBeUndefined();
    expect(sent()).toEqual([line]);
    expect(wc.requests[0]!.headers.authorization).toBe(`Basic ${Buffer.from(`${wc.key}:${wc.secret}`).toString("base64")}`);
    expect(wc.requests[0]!.url).not.toMatch(/consumer_(key|secret)/);
  });

  it("updates a product price as text and leaves out what was not given, then the store shows it", async () => {
    const r = await run("update_product", { id: 11, price: 25 });
    expect(JSON.parse(wc.requests[0]!.body)).toEqual({ regular_price: "25" });
    expect(JSON.parse(r.output).price).toBe("25");
    expect(JSON.parse((await run("get_product", { id: 11 })).output).regular_price).toBe("25");
  });

  it("changes an order's status, and refuses an empty one without sending", async () => {
    expect(JSON.parse((await run("update_order_status", { id: 42, status: "completed" })).output).status).toBe("completed");
    expect(JSON.parse(wc.requests[0]!.body)).toEqual({ status: "completed" });
    wc.requests.length = 0;
    for (const args of [{ id: 42 }, { id: 42, status: "" }, { id: 42, status: { x: 1 } }]) expect(await run("update_order_status", args)).toEqual({ success: false, output: "", error: "missing_status" });
    expect(wc.requests).toEqual([]);
  });

  it.each([
    ["get_order", { id: 7 }, 'woocommerce_404: {"code":"woocommerce_rest_shop_order_invalid_id","message":"Invalid ID.","data":{"status":404}}'],
    ["update_order_status", { id: 42, status: "shipped" }, /^woocommerce_400: \{"code":"rest_invalid_param","message":"Invalid parameter\(s\): status"/],
  ])("%s %j gives the store's status and text", async (name, args, error) => {
    const r = await run(name, args);
    expect(r.success).toBe(false);
    if (typeof error === "string") expect(r.error).toBe(error);
    else expect(r.error).toMatch(error);
  });

  it("a store failure gives woocommerce_500 with its text", async () => {
    wc.failNext = 1;
    expect((await run("list_orders")).error).toMatch(/^woocommerce_500: \{"code":"internal_server_error","message":"<p>There has been a critical error/);
  });

  it("a wrong secret gets the 401 line", async () => {
    expect((await run("test_connection", {}, { ...wc.settings(), WOOCOMMERCE_CONSUMER_SECRET: "cs_wrong" })).error).toMatch(/^woocommerce_401: .*woocommerce_rest_authentication_error/);
  });

  it.each([
    ["http://shop.example.com", "woocommerce_insecure_store: the store address must start with https:// (plain http only for this machine)."],
    ["http://192.168.1.10", "woocommerce_insecure_store: the store address must start with https:// (plain http only for this machine)."],
  ])("refuses the plain-http store %s before sending", async (url, error) => {
    expect(await run("list_products", {}, { ...wc.settings(), WOOCOMMERCE_STORE_URL: url })).toEqual({ success: false, output: "", error });
  });

  it("an unusable store address gives woocommerce_request_failed", async () => {
    expect((await run("list_products", {}, { ...wc.settings(), WOOCOMMERCE_STORE_URL: "::not a url" })).error).toMatch(/^woocommerce_request_failed: /);
  });

  it.each([
    ["get_order", { id: "../../user" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["update_product", { id: "..", price: 1 }, 'invalid_id: ".." holds a "." or ".." segment'],
    ["update_order_status", { id: "../../user", status: "completed" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["get_product", {}, "missing_id"],
  ])("%s %j is refused with nothing sent", async (name, args, error) => {
    expect(await run(name, args)).toEqual({ success: false, output: "", error });
    expect(wc.requests).toEqual([]);
  });

  it("without credentials answers missing_auth with the WooCommerce hint", async () => {
    const r = await run("get_order", { id: 42 }, { WOOCOMMERCE_STORE_URL: wc.url, WOOCOMMERCE_CONSUMER_KEY: wc.key });
    expect(r.error).toBe(
      "missing_auth (missing_connection): WooCommerce is not connected — cannot run woocommerce.get_order. Connect WooCommerce in Connections, then retry. Add WooCommerce store URL, consumer key and consumer secret. Developer shortcut keys: DEV_WOOCOMMERCE_STORE_URL, DEV_WOOCOMMERCE_CONSUMER_KEY, DEV_WOOCOMMERCE_CONSUMER_SECRET.",
    );
    expect(wc.requests).toEqual([]);
  });
});
