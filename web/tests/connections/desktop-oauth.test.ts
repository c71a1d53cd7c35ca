import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { startOAuthStandin, type OAuthStandin } from "../../../tools/standins/oauth/index";
import { freshRun, type Modules } from "./setup";
import { authorizeRedirect, freePort, shellStandin, type ShellStandin } from "./standin-bridge";

let provider: OAuthStandin;
let shell: ShellStandin;
let m: Modules;
let port: number;

beforeAll(async () => {
  provider = await startOAuthStandin();
});
afterAll(() => provider.stop());
beforeEach(async () => {
  localStorage.clear();
  shell = shellStandin();
  port = await freePort();
  m = await freshRun(shell.handlers, { ...provider.settings(), VARNOK_OAUTH_CALLBACK_BASE: `http://127.0.0.1:${port}` }, shell.callbacks);
});
afterEach(async () => {
  await shell.close();
  delete window.__VARNOK__;
});

const ctx = { userId: "u1" };

/** The browser: follows the provider's authorize redirect to the listener, optionally changing it first. */
const follow = (edit: (back: URL) => void = () => undefined) => async (url: string) => {
  const back = await authorizeRedirect(url);
  edit(back);
  await fetch(back);
};
/** The browser comes straight back to the listener, as when the user refuses. */
const comeBack = (params: (sent: URLSearchParams) => Record<string, string>) => async (url: string) => {
  const sent = new URL(url).searchParams;
  const back = new URL(sent.get("redirect_uri")!);
  for (const [k, v] of Object.entries(params(sent))) back.searchParams.set(k, v);
  await fetch(back);
};

describe("connectOAuthProvider", () => {
  it.each([
    ["github", {}, follow(), "github account", null],
    ["google-workspace", {}, follow(), "ada@example.test", "ada@example.test"],
    ["x", { accountLabel: "  Work  " }, follow(), "Work", null],
  ])("connects %s (%j)", async (providerId, options, browser, label, email) => {
    provider.setAccountEmail("ada@example.test");
    shell.browser = browser;
    const account = await m.desktop.connectOAuthProvider(providerId, ctx, options);
    expect(account).toMatchObject({ providerId, userId: "u1", accountLabel: label, authType: "oauth2", status: "connected" });
    expect(account.externalAccountEmail ?? null).toBe(email);
    expect(account.scopes).toEqual(m.oauth.OAUTH_ENDPOINTS[providerId].defaultScopes);

    const sent = new URL(shell.opened[0]).searchParams;
    expect(sent.get("redirect_uri")).toBe(`http://127.0.0.1:${port}/`);
    expect(sent.has("code_challenge")).toBe(m.oauth.OAUTH_ENDPOINTS[providerId].pkce);
    expect(shell.served[0]).toContain("Sikeresen csatlakoztál a Varnokhoz");

    const token = await m.accounts.readAccountSecret(account.tokenRef);
    expect(token).toBeTruthy();
    const refresh = await m.accounts.readAccountSecret(account.refreshTokenRef);
    const dump = JSON.stringify({ ...localStorage });
    expect(dump).toContain(account.id);
    for (const secret of [token, refresh]) if (secret) expect(dump).not.toContain(secret);
    expect(shell.started).toEqual([port]);
    expect(shell.cancelled).toEqual([port]);
    expect(shell.listening()).toEqual([]);
    expect(shell.subscriptionCount()).toBe(0);
  });

  it.each([
    // Only the case about the limit gets a short one; the others' redirects may come late on a loaded machine.
    ["the user refuses", comeBack((s) => ({ error: "access_denied", state: s.get("state")! })), "oauth_provider_error: access_denied", 60_000],
    ["a wrong state with a code", follow((back) => back.searchParams.set("state", "forged")), "oauth_state_mismatch: the redirect state did not match.", 60_000],
    ["no state", follow((back) => back.searchParams.delete("state")), "oauth_state_mismatch: the redirect state did not match.", 60_000],
    ["no code", comeBack((s) => ({ state: s.get("state")! })), "oauth_no_code: no authorization code in the redirect.", 60_000],
    ["no redirect in time", async () => undefined, "oauth_cancelled: timed out waiting for the provider redirect.", 1_500],
  ])("fails when %s, saves nothing and cancels the listener", async (_name, browser, message, timeoutMs) => {
    shell.browser = browser;
    await expect(m.desktop.connectOAuthProvider("github", ctx, { timeoutMs })).rejects.toThrow(message);
    expect(m.accounts.listConnectedAccounts(ctx)).toEqual([]);
    expect(Object.keys(localStorage).filter((k) => k.startsWith("connection_secret:cat:"))).toEqual([]);
    expect(shell.cancelled).toEqual([port]);
    expect(shell.listening()).toEqual([]);
    expect(shell.subscriptionCount()).toBe(0);
  });

  it("stops waiting and cancels the listener when the browser cannot be opened and nobody shows the address", async () => {
    m = await freshRun(shell.handlers, { ...provider.settings(), VARNOK_OAUTH_GITHUB_AUTHORIZE_URL: "http://127.0.0.1:9/open-fails", VARNOK_OAUTH_CALLBACK_BASE: `http://127.0.0.1:${port}` }, shell.callbacks);
    await expect(m.desktop.connectOAuthProvider("github", ctx)).rejects.toThrow("failed to open the browser");
    expect(shell.cancelled).toEqual([port]);
    expect(shell.subscriptionCount()).toBe(0);
  });

  it("reports a browser that cannot be opened and waits on with the address, until the sign-in is closed", async () => {
    m = await freshRun(shell.handlers, { ...provider.settings(), VARNOK_OAUTH_GITHUB_AUTHORIZE_URL: "http://127.0.0.1:9/open-fails", VARNOK_OAUTH_CALLBACK_BASE: `http://127.0.0.1:${port}` }, shell.callbacks);
    const closed = new AbortController();
    let shown = "";
    let failed: (why: string) => void = () => undefined;
    const failure = new Promise<string>((resolve) => (failed = resolve));
    const connecting = m.desktop.connectOAuthProvider("github", ctx, { signal: closed.signal, onAuthorizeUrl: (url) => (shown = url), onOpenerFailed: failed });
    connecting.catch(() => undefined);
    expect(await failure).toContain("failed to open the browser");
    expect(shown.startsWith("http://127.0.0.1:9/open-fails?")).toBe(true);
    expect(shell.listening()).toEqual([port]);
    closed.abort();
    await expect(connecting).rejects.toThrow("oauth_cancelled");
    expect(shell.cancelled).toEqual([port]);
    expect(shell.listening()).toEqual([]);
    expect(shell.subscriptionCount()).toBe(0);
  });

  it("a new sign-in takes over one still waiting: the old one ends as cancelled and the port is bound again", async () => {
    // The user signs in only on the second page that opened; the first one is left alone.
    shell.browser = async (url) => {
      if (url !== shell.opened[0]) await follow()(url);
    };
    const waiting = m.desktop.connectOAuthProvider("github", ctx);
    waiting.catch(() => undefined);
    await vi.waitFor(() => expect(shell.opened).toHaveLength(1), { timeout: 30_000 });
    expect(shell.listening()).toEqual([port]);
    const account = await m.desktop.connectOAuthProvider("github", ctx);
    await expect(waiting).rejects.toThrow(m.desktop.OAUTH_TAKEN_OVER);
    expect(account).toMatchObject({ providerId: "github", status: "connected" });
    expect(shell.started).toEqual([port, port]);
    expect(shell.cancelled).toEqual([port, port]);
    expect(shell.listening()).toEqual([]);
    expect(shell.subscriptionCount()).toBe(0);
  });

  it("cancels the listener when the app is not set up or the exchange fails", async () => {
    m = await freshRun(shell.handlers, { VARNOK_OAUTH_CALLBACK_BASE: `http://127.0.0.1:${port}` }, shell.callbacks);
    await expect(m.desktop.connectOAuthProvider("notion", ctx)).rejects.toThrow("developer_setup_missing:NOTION_CLIENT_ID");
    expect(shell.opened).toEqual([]);
    expect(shell.cancelled).toEqual([port]);

    m = await freshRun(shell.handlers, { ...provider.settings(), VARNOK_OAUTH_CALLBACK_BASE: `http://127.0.0.1:${port}` }, shell.callbacks);
    shell.browser = follow();
    provider.onNextTokenReply((r) => Object.assign(r, { statusCode: 400, body: { error: "invalid_grant" } }));
    await expect(m.desktop.connectOAuthProvider("notion", ctx)).rejects.toThrow('token_exchange_failed_400: {"error":"invalid_grant"}');
    expect(shell.cancelled).toEqual([port, port]);
    expect(m.accounts.listConnectedAccounts(ctx)).toEqual([]);
  });

  it.each([
    ["an unknown provider", "linear", true, "oauth_unsupported_provider: linear"],
    ["outside the shell", "github", false, "oauth_loopback_unavailable: connecting an account requires the Varnok desktop app."],
  ])("refuses %s without starting a listener", async (_name, providerId, inShell, message) => {
    if (!inShell) delete window.__VARNOK__;
    await expect(m.desktop.connectOAuthProvider(providerId, ctx)).rejects.toThrow(message);
    expect(shell.started).toEqual([]);
  });

  it("passes on the plug-in's failure to bind", async () => {
    const first = await m.desktop.startOAuthLoopback({ port });
    await expect(m.desktop.connectOAuthProvider("github", ctx)).rejects.toThrow(`failed to bind 127.0.0.1:${port}`);
    await first.cancel();
  });
});

describe("the loopback handle", () => {
  it.each([
    [undefined, 14200],
    ["http://127.0.0.1:15000/", 15000],
    ["https://cb.example.test/x", 14200],
  ])("base %j listens on %i", async (base, expected) => {
    m = await freshRun(shell.handlers, base ? { VARNOK_OAUTH_CALLBACK_BASE: base } : {}, shell.callbacks);
    expect(m.desktop.loopbackPort()).toBe(expected);
  });

  it("resolves with the redirect URL and drops its subscriptions", async () => {
    const handle = await m.desktop.startOAuthLoopback({ port });
    const waiting = handle.waitForRedirect(60_000);
    await vi.waitFor(() => expect(shell.subscriptionCount()).toBe(2), { timeout: 30_000 });
    const page = await (await fetch(`http://127.0.0.1:${port}/?code=c1&state=s1`)).text();
    expect(page).toContain('<html lang="hu">');
    expect(await waiting).toBe(`http://127.0.0.1:${port}/?code=c1&state=s1`);
    expect(shell.subscriptionCount()).toBe(0);
    await handle.cancel();
    expect(shell.cancelled).toEqual([port]);
  });
});
