import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startOAuthStandin, type OAuthStandin } from "../../../tools/standins/oauth/index";
import { freshRun, type Modules } from "./setup";
import { httpRequestHandler } from "./standin-bridge";

let standin: OAuthStandin;
let m: Modules;
beforeAll(async () => {
  standin = await startOAuthStandin();
});
afterAll(() => standin.stop());
afterEach(() => {
  delete window.__VARNOK__;
});

async function run(build: Record<string, string> = {}) {
  localStorage.clear();
  m = await freshRun({ http_request: httpRequestHandler }, build);
}
beforeEach(() => run());

const u1 = { userId: "u1" };
const resolve = (p: string, ctx = u1, o = {}) => m.credentials.resolveConnectionCredentials(p, ctx, o);
const oauthAccount = (providerId: string, extra: Record<string, unknown> = {}, ctx = u1) =>
  m.accounts.createConnectedAccount({ ctx, providerId, accountLabel: providerId, authType: "oauth2", tokens: { access_token: `tok-${providerId}` }, ...extra });

describe("resolveConnectionCredentials", () => {
  it.each([
    ["custom-mcp", {}, { ok: true, source: "mcp", secrets: {} }],
    ["higgsfield", {}, { ok: false, blocker: "developer_setup_missing", message: "Configure HIGGSFIELD_MCP_URL (MCP server URL) first." }],
    ["higgsfield", { HIGGSFIELD_MCP_URL: "http://127.0.0.1:1/mcp" }, { ok: true, source: "mcp", secrets: { HIGGSFIELD_MCP_URL: "http://127.0.0.1:1/mcp" } }],
    ["github", {}, { ok: false, blocker: "developer_setup_missing", message: "Varnok developer credentials for github are not configured (GITHUB_CLIENT_ID, GITHUB_CLIENT_SECRET)." }],
    ["github", { GITHUB_CLIENT_ID: "a", GITHUB_CLIENT_SECRET: "b" }, { ok: false, blocker: "not_connected", message: "No github account is connected for this user. Connect one first." }],
    ["linear", {}, { ok: false, blocker: "not_connected" }],
    ["x", { X_APP_BEARER: "app-bearer" }, { ok: false, blocker: "developer_setup_missing" }],
    ["x", { X_APP_BEARER: "app-bearer", X_CLIENT_ID: "xc" }, { ok: false, blocker: "not_connected" }],
    [
      "wordpress",
      { VARNOK_ENABLE_DEV_PAT_SHORTCUTS: "1", DEV_WORDPRESS_SITE_URL: "https://wp.test", DEV_WORDPRESS_USERNAME: "ed", DEV_WORDPRESS_APP_PASSWORD: "pw" },
      { ok: true, source: "dev_shortcut", secrets: { WORDPRESS_SITE_URL: "https://wp.test", WORDPRESS_USERNAME: "ed", WORDPRESS_APP_PASSWORD: "pw" } },
    ],
    ["github", { VARNOK_ENABLE_DEV_PAT_SHORTCUTS: "yes", DEV_GITHUB_TOKEN: "ghp" }, { ok: false, blocker: "developer_setup_missing" }],
  ])("%s with no account and %j", async (provider, build, expected) => {
    await run(build);
    expect(await resolve(provider)).toMatchObject(expected);
  });

  it("gives an X read the app-only bearer under both keys", async () => {
    await run({ X_APP_BEARER: "app-bearer" });
    expect(await resolve("x", u1, { appOnlyRead: true })).toEqual({
      ok: true,
      source: "app_only",
      secrets: { X_APP_BEARER: "app-bearer", X_BEARER_TOKEN: "app-bearer", VARNOK_APP_ONLY_READ: "true", VARNOK_CONNECTED_ACCOUNT_COUNT: "0" },
    });
  });

  it("resolves Gmail to the Google account with its token, e-mail, id and count, and only Google's settings", async () => {
    await run({ GOOGLE_CLIENT_ID: "gid", GITHUB_CLIENT_SECRET: "not-for-google", X_APP_BEARER: "not-for-google" });
    const acc = await oauthAccount("google-workspace", { externalAccountEmail: "ada@example.test" });
    await oauthAccount("google-workspace", { status: "revoked" });
    const r = await resolve(" Gmail ");
    expect(r).toMatchObject({ ok: true, source: "connected_account", account: { id: acc.id } });
    expect(r.secrets).toEqual({
      GOOGLE_CLIENT_ID: "gid",
      GOOGLE_WORKSPACE_ACCESS_TOKEN: "tok-google-workspace",
      GOOGLE_WORKSPACE_ACCOUNT_EMAIL: "ada@example.test",
      VARNOK_CONNECTED_ACCOUNT_ID: acc.id,
      VARNOK_CONNECTED_ACCOUNT_COUNT: "1",
    });
    expect(m.credentials.googleCredentials(r.secrets)).toEqual({ accessToken: "tok-google-workspace", accountEmail: "ada@example.test" });
  });

  it.each([
    ["revoked", "revoked"],
    ["expired", "expired"],
    ["insufficient_scope", "insufficient_scope"],
    ["weird", "needs_reconnect"],
  ])("an account in status %s blocks with %s even with a shortcut set", async (status, blocker) => {
    await run({ VARNOK_ENABLE_DEV_PAT_SHORTCUTS: "true", DEV_GITHUB_TOKEN: "ghp-dev" });
    await oauthAccount("github", { status });
    expect(await resolve("github")).toMatchObject({ ok: false, blocker, message: `Your github connection is ${status}. Reconnect it.` });
  });

  it("falls through to the shortcut when the account's token secret is gone", async () => {
    await run({ VARNOK_ENABLE_DEV_PAT_SHORTCUTS: "true", DEV_GITHUB_TOKEN: "ghp-dev" });
    const acc = await oauthAccount("github");
    await m.secrets.setConnectionSecret(acc.tokenRef!, "");
    expect(await resolve("github")).toMatchObject({ ok: true, source: "dev_shortcut", secrets: { GITHUB_TOKEN: "ghp-dev" } });
  });

  it("reads an API-key account's fields, or asks for a reconnect when they are gone", async () => {
    await m.accounts.saveApiKeyAccount({ ctx: u1, providerId: "woocommerce", accountLabel: "shop", fields: { WOOCOMMERCE_STORE_URL: "https://s.test", WOOCOMMERCE_CONSUMER_KEY: "ck" } });
    expect(await resolve("woocommerce")).toMatchObject({ ok: true, source: "connected_account", secrets: { WOOCOMMERCE_STORE_URL: "https://s.test", WOOCOMMERCE_CONSUMER_KEY: "ck" } });
    await m.secrets.setConnectionSecret("usr:u1:-:woocommerce:WOOCOMMERCE_STORE_URL", "");
    await m.secrets.setConnectionSecret("usr:u1:-:woocommerce:WOOCOMMERCE_CONSUMER_KEY", "");
    expect(await resolve("woocommerce")).toMatchObject({
      ok: false,
      blocker: "needs_reconnect",
      message: "Your woocommerce credentials are missing from the secret store. Reconnect.",
    });
  });

  it("lets a signed-in user use 'local' accounts only until they were adopted", async () => {
    const local = await oauthAccount("github", {}, { userId: "local" });
    expect(await resolve("github", u1)).toMatchObject({ ok: true, account: { id: local.id } });
    expect(await resolve("github", u1, { connectedAccountId: local.id })).toMatchObject({ ok: true, account: { id: local.id } });
    expect(m.accounts.adoptLegacyLocalConnectedAccounts("u1")).toBe(1);
    // Made before the next user signed in: never theirs, and not the adopter's either.
    const later = await oauthAccount("github", {}, { userId: "local" });
    for (const options of [{}, { connectedAccountId: later.id }]) {
      expect(await resolve("github", { userId: "u2" }, options)).toMatchObject({ ok: false, blocker: "developer_setup_missing" });
    }
    expect((await resolve("github", u1)).account?.id).toBe(local.id);
    expect((await resolve("github", { userId: "local" })).account?.id).toBe(later.id);
  });

  it("never hands out another user's account by id", async () => {
    const other = await oauthAccount("github", {}, { userId: "u2" });
    expect((await resolve("github", u1, { connectedAccountId: other.id })).account).toBeUndefined();
  });
});

describe("refresh during resolution", () => {
  async function expiringAccount(inMs: number) {
    return m.accounts.createConnectedAccount({
      ctx: u1,
      providerId: "google-workspace",
      accountLabel: "g",
      authType: "oauth2",
      expiresAt: new Date(Date.now() + inMs).toISOString(),
      tokens: { access_token: "old-token", refresh_token: "old-refresh" },
    });
  }

  it("refreshes a token that is about to expire at the stand-in", async () => {
    await run(standin.settings());
    const acc = await expiringAccount(30_000);
    const r = await resolve("google-workspace");
    expect(r.ok).toBe(true);
    expect(r.secrets.GOOGLE_WORKSPACE_ACCESS_TOKEN).toMatch(/^ey/);
    expect(Date.parse(r.account!.expiresAt!)).toBeGreaterThan(Date.now() + 3_000_000);
    expect(await m.accounts.readAccountSecret(`cat:${acc.id}:refresh_token`)).not.toBe("old-refresh");
  });

  it.each([
    ["one minute ahead", 60_000 - 1_000, { ok: true, source: "connected_account" }, "connected"],
    ["one minute past", -60_000, { ok: false, blocker: "expired" }, "expired"],
  ])("a failing refresh with expiry %s", async (_name, inMs, expected, status) => {
    await run(standin.settings());
    standin.onNextTokenReply((r) => Object.assign(r, { statusCode: 400, body: { error: "invalid_grant" } }));
    const acc = await expiringAccount(inMs);
    const r = await resolve("google-workspace");
    expect(r).toMatchObject(expected);
    if (r.ok) expect(r.secrets.GOOGLE_WORKSPACE_ACCESS_TOKEN).toBe("old-token");
    else expect(r.message).toBe("A google-workspace kapcsolat lejárt és a token frissítése nem sikerült — csatlakoztasd újra a fiókot.");
    expect(m.accounts.listConnectedAccounts(u1).find((a) => a.id === acc.id)?.status).toBe(status);
  });
});

describe("helpers", () => {
  it.each([
    ["meta-ads", ["META_ADS_TOKEN"]],
    ["x", ["X_BEARER_TOKEN", "X_WRITE_ACCESS_TOKEN"]],
    ["woocommerce", ["WOOCOMMERCE_TOKEN"]],
  ])("token keys of %s", (p, keys) => {
    expect(m.credentials.providerTokenKeys(p)).toEqual(keys);
  });

  it("builds the missing-Google result", () => {
    expect(m.credentials.missingGoogleAuthResult()).toMatchObject({ success: false, output: "", error: "missing_google_workspace_auth", details: { scopes: m.oauth.GOOGLE_SCOPES } });
  });
});
