import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it, onTestFinished as onTestEnd } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

import type { ToolPackManifest } from "../../../src/tools";
import { freshRun, type Modules } from "../setup";

let m: Modules;
let page: typeof import("../../../src/connections/page/ConnectionsPage");
let dialog: typeof import("../../../src/connections/page/ConnectDialog");
let model: typeof import("../../../src/connections/page/model");
let mcp: typeof import("../../../src/mcp");

beforeEach(async () => {
  localStorage.clear();
  m = await freshRun();
  const collections = await import("../../../src/data/collections");
  collections.setCoworkerBackend(new collections.MemoryCoworkerBackend());
  page = await import("../../../src/connections/page/ConnectionsPage");
  dialog = await import("../../../src/connections/page/ConnectDialog");
  model = await import("../../../src/connections/page/model");
  mcp = await import("../../../src/mcp");
});
afterEach(() => {
  cleanup();
  delete window.__VARNOK__;
});

const U = "u1";
const cardOf = (id: string) => document.querySelector(`.provider-card[data-provider="${id}"]`) as HTMLElement | null;

describe("connections page", () => {
  it("shows coming-soon entries only under Available soon, and only after Show upcoming", async () => {
    render(<page.ConnectionsPage userId={U} projectId={null} isAdmin={false} />);
    await waitFor(() => expect(cardOf("github")).not.toBeNull());
    expect(cardOf("microsoft-365")).toBeNull();
    expect(screen.queryByText("Available soon")).toBeNull();
    fireEvent.click(screen.getByText("Show upcoming"));
    const soon = screen.getByText("Available soon").closest("section")!;
    expect(within(soon).getByText("Microsoft 365")).toBeTruthy();
    expect(soon.querySelectorAll(".provider-card").length).toBeGreaterThan(0);
    for (const card of soon.querySelectorAll(".provider-card")) expect(card.querySelector(".provider-state")!.textContent).toBe("Coming soon");
    expect(document.querySelectorAll(".provider-card").length - soon.querySelectorAll(".provider-card").length).toBe(
      [...document.querySelectorAll(".provider-card")].filter((c) => c.querySelector(".provider-state")!.textContent !== "Coming soon").length,
    );
    expect(screen.getByText("Hide upcoming")).toBeTruthy();
  });

  it("lists under Needs setup an MCP entry whose server needs sign-in, and a card names the connected account", async () => {
    await mcp.createMcpServer({ userId: U, providerId: "linear", name: "Linear (MCP)", transport: "streamable_http", url: "https://mcp.example.test/mcp", status: "auth_required" });
    await m.accounts.createConnectedAccount({ ctx: { userId: U }, providerId: "x", accountLabel: "main", authType: "oauth2", externalAccountEmail: "ana@example.test", tokens: { access_token: "t" } });
    render(<page.ConnectionsPage userId={U} projectId={null} isAdmin={false} />);
    await waitFor(() => expect(cardOf("linear")?.querySelector(".provider-state")?.textContent).toBe("Needs reconnect"));
    expect(cardOf("x")!.querySelector(".provider-line")!.textContent).toBe("Connected as ana@example.test");
    fireEvent.click(screen.getByText("Needs setup"));
    expect(cardOf("linear")).not.toBeNull();
    expect(cardOf("x")).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("Search connections..."), { target: { value: "zzzz-nothing" } });
    expect(screen.getByText("No connections match your search.")).toBeTruthy();
  });

  it("a destructive tool starts at Ask, and Allow stores allow for that user, workspace and tool", async () => {
    render(<page.ConnectionsPage userId={U} projectId={null} isAdmin={false} />);
    await waitFor(() => expect(cardOf("x")).not.toBeNull());
    fireEvent.click(cardOf("x")!);
    const row = document.querySelector('.policy-tool[data-tool="x.delete_post"]') as HTMLElement;
    expect(within(row).getByText("Ask").getAttribute("aria-pressed")).toBe("true");
    expect(within(document.querySelector('.policy-tool[data-tool="x.get_post"]') as HTMLElement).getByText("Allow").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(row).getByText("Allow"));
    expect(localStorage.getItem(`conn_tool_policy:${U}:personal:x:x.delete_post`)).toBe("allow");
    expect(within(row).getByText("Allow").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("Destructive tools")).toBeTruthy();
  });
});

const X_ENTRY = () => m.hub.listConnectorHubEntries({ userId: U }).find((e) => e.id === "x")!;
const GH_ENTRY = () => m.hub.listConnectorHubEntries({ userId: U }).find((e) => e.id === "github")!;

describe("connect dialog", () => {
  it.each([
    { typed: ["GITHUB_CLIENT_ID", "GITHUB_CLIENT_SECRET"], text: "Saved 2 developer credentials." },
    { typed: ["GITHUB_CLIENT_ID"], text: "Saved 1 developer credential." },
    { typed: [], text: "No new values entered." },
  ])("developer setup: $text", async ({ typed, text }) => {
    localStorage.setItem("developer_mode", "true");
    render(<dialog.ConnectDialog providerId="github" provider={GH_ENTRY()} name="GitHub" userId={U} isAdmin projectId={null} onClose={() => {}} onSaved={() => {}} />);
    for (const key of typed) fireEvent.change(screen.getByLabelText(key), { target: { value: ` value-of-${key} ` } });
    fireEvent.click(screen.getByText("Save developer credentials"));
    await waitFor(() => expect(screen.getByText(text)).toBeTruthy());
    for (const key of typed) expect(await m.secrets.getConnectionSecret(key)).toBe(`value-of-${key}`);
  });

  it("testing the second account tests that account", async () => {
    await m.secrets.setConnectionSecret("X_CLIENT_ID", "client-1");
    const seen: string[] = [];
    const server = createServer((req, res) => {
      seen.push(String(req.headers.authorization));
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ data: { id: "42", username: "second_user", name: "Second" } }));
    });
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    await m.secrets.setConnectionSecret("VARNOK_X_API_BASE", `http://127.0.0.1:${(server.address() as AddressInfo).port}`);
    onTestEnd(() => void server.close());
    const ctx = { userId: U };
    const first = await m.accounts.createConnectedAccount({ ctx, providerId: "x", accountLabel: "first", authType: "oauth2", tokens: { access_token: "t1" } });
    const second = await m.accounts.createConnectedAccount({ ctx, providerId: "x", accountLabel: "second", authType: "oauth2", tokens: { access_token: "t2" } });
    render(<dialog.ConnectDialog providerId="x" provider={X_ENTRY()} name="X" userId={U} isAdmin={false} projectId={null} onClose={() => {}} onSaved={() => {}} />);
    expect(screen.getByText("Connect another X account")).toBeTruthy();
    const row = document.querySelector(`.connected-account[data-account="${second.id}"]`) as HTMLElement;
    fireEvent.click(within(row).getByText("Test"));
    await waitFor(() => expect(document.querySelector(".connect-message")).not.toBeNull());
    const accounts = m.accounts.listProviderAccounts("x", ctx);
    expect(accounts.find((a) => a.id === second.id)!.lastTestedAt).toBeTruthy();
    expect(accounts.find((a) => a.id === first.id)!.lastTestedAt).toBeUndefined();
    expect(seen).toEqual(["Bearer t2"]);
  });

  it("a user-key form names the empty fields, then saves the account", async () => {
    const entry = m.hub.listConnectorHubEntries({ userId: U }).find((e) => e.id === "billingo")!;
    render(<dialog.ConnectDialog providerId="billingo" provider={entry} name="Billingo" userId={U} isAdmin={false} projectId={null} onClose={() => {}} onSaved={() => {}} />);
    const field = model.credentialFieldsForProvider("billingo")[0]!;
    fireEvent.click(screen.getByText("Connect"));
    expect(screen.getByText(`Enter ${field.label} to connect.`)).toBeTruthy();
    fireEvent.change(screen.getByLabelText(field.label), { target: { value: "  key-1  " } });
    fireEvent.click(screen.getByText("Connect"));
    // No Billingo answers here, so the key is kept but not shown as verified.
    await waitFor(() => expect(screen.getByRole("status").textContent).toMatch(/^Saved, not verified: Billingo /));
    const [account] = m.accounts.listProviderAccounts("billingo", { userId: U });
    expect(account!.accountLabel).toBe("Billingo account");
    expect(await m.secrets.getConnectionSecret(m.accounts.userCredentialKey(U, undefined, "billingo", field.key))).toBe("key-1");
  });
});

const WP: ToolPackManifest = { id: "wordpress", name: "WordPress", description: "", auth: { type: "api_key", envVars: ["WORDPRESS_SITE_URL", "WORDPRESS_USERNAME", "WORDPRESS_APP_PASSWORD"] }, tools: [] };

describe("credential fields", () => {
  it("come from the pack, else one key named after the provider", () => {
    expect(model.credentialFieldsForProvider("wordpress", [WP]).map((f) => [f.label, f.secret])).toEqual([
      ["Site URL", false],
      ["Username", false],
      ["Application password", true],
    ]);
    expect(model.credentialFieldsForProvider("acme-crm", []).map((f) => f.key)).toEqual(["ACME_CRM_API_KEY"]);
    expect(model.credentialField("SHOP_DOMAIN")).toEqual({ key: "SHOP_DOMAIN", label: "Shop domain", secret: false, placeholder: "Paste value" });
    expect(model.credentialField("API_URL")).toMatchObject({ secret: false, placeholder: "https://..." });
  });

  it("an empty label takes the site address, then the store address, then the provider's name", () => {
    const fields = model.credentialFieldsForProvider("wordpress", [WP]);
    expect(model.missingFieldsMessage(fields, { WORDPRESS_SITE_URL: "https://wp.test", WORDPRESS_USERNAME: " " })).toBe("Enter Username, Application password to connect.");
    expect(model.apiKeyAccountLabel(" ", { WORDPRESS_SITE_URL: "https://wp.test" }, "WordPress")).toBe("https://wp.test");
    expect(model.apiKeyAccountLabel("", { WOOCOMMERCE_STORE_URL: "https://shop.test" }, "WooCommerce")).toBe("https://shop.test");
    expect(model.apiKeyAccountLabel("", {}, "Billingo")).toBe("Billingo account");
    expect(model.apiKeyAccountLabel(" work ", { WORDPRESS_SITE_URL: "https://wp.test" }, "WordPress")).toBe("work");
  });
});

describe("list order and filters", () => {
  const entry = (id: string, runtime: string, extra: Record<string, unknown> = {}) =>
    ({ id, name: id, description: `${id} tool`, category: "productivity", runtime, supportsNativeApi: false, supportsMcp: false, ...extra }) as never;
  it.each([
    { filter: "Connected", ids: ["b", "d"] },
    { filter: "Needs setup", ids: ["a", "c", "e"] },
    { filter: "MCP", ids: ["f"] },
    { filter: "Productivity", ids: ["b", "d", "a", "c", "f", "e"] },
    { filter: "Data", ids: [] },
  ])("$filter", ({ filter, ids }) => {
    const list = [entry("e", "developer_setup_missing"), entry("a", "needs_reconnect"), entry("d", "dev_shortcut_active"), entry("c", "api_key_required"), entry("b", "connected"), entry("f", "mcp_available", { supportsMcp: true })];
    expect(model.visibleEntries(list, "", filter).map((e) => e.id)).toEqual(ids);
  });
  it("an initial filter that is not offered falls back to All", () => {
    expect(model.initialFilterFor("settings", "Marketing")).toBe("All");
    expect(model.initialFilterFor("page", "Marketing")).toBe("Marketing");
  });
});
