import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { freshRun, type Modules } from "./setup";

let m: Modules;
const u1 = { userId: "u1" };
beforeEach(async () => {
  localStorage.clear();
  m = await freshRun();
});
afterEach(() => {
  delete window.__VARNOK__;
});

const stored = () => JSON.parse(localStorage.getItem("connected_accounts") ?? "[]");

describe("connected accounts", () => {
  it("keeps tokens in the secret store and only their keys in the record", async () => {
    const a = await m.accounts.createConnectedAccount({
      ctx: u1,
      providerId: "github",
      accountLabel: "me",
      authType: "oauth2",
      tokens: { access_token: "tok-A", id_token: "tok-ID", refresh_token: "tok-R" },
    });
    expect(a.tokenRef).toBe(`cat:${a.id}:access_token`);
    expect(a.refreshTokenRef).toBe(`cat:${a.id}:refresh_token`);
    expect(await m.secrets.getConnectionSecret(`cat:${a.id}:id_token`)).toBe("tok-ID");
    const dump = JSON.stringify({ ...localStorage });
    for (const token of ["tok-A", "tok-ID", "tok-R"]) expect(dump).not.toContain(token);
    expect(stored()).toHaveLength(1);

    const b = await m.accounts.updateConnectedAccount(a.id, { tokens: { access_token: "tok-B", id_token: "tok-ID2" }, accountLabel: "renamed" });
    expect(b).toMatchObject({ tokenRef: `cat:${a.id}:id_token`, accountLabel: "renamed" });
    expect(await m.accounts.updateConnectedAccount("missing", { accountLabel: "x" })).toBeNull();

    await m.accounts.deleteConnectedAccount(a.id);
    expect(await m.secrets.getConnectionSecret(`cat:${a.id}:refresh_token`)).toBeNull();
    expect(stored()).toEqual([]);
  });

  it("reads the stored list once per run and survives a damaged entry", async () => {
    await m.accounts.createConnectedAccount({ ctx: u1, providerId: "notion", accountLabel: "n", authType: "oauth2" });
    m.accounts.resetConnectedAccountsCache();
    expect(m.accounts.listConnectedAccounts(u1).map((a) => a.providerId)).toEqual(["notion"]);
    localStorage.setItem("connected_accounts", "{not json");
    m.accounts.resetConnectedAccountsCache();
    expect(m.accounts.listConnectedAccounts(u1)).toEqual([]);
  });

  it("lists by user, ignoring the workspace, and picks the first connected as primary", async () => {
    const make = (userId: string, status: string, workspaceId?: string) =>
      m.accounts.createConnectedAccount({ ctx: { userId, ...(workspaceId ? { workspaceId } : {}) }, providerId: "github", accountLabel: status, authType: "oauth2", status });
    await make("u1", "expired", "A");
    await make("u2", "connected");
    await make("u1", "connected", "A");
    expect(m.accounts.listProviderAccounts("github", { userId: "u1", workspaceId: "B" }).map((a) => a.status)).toEqual(["expired", "connected"]);
    expect(m.accounts.primaryConnectedAccount("github", u1)?.status).toBe("connected");
    expect(m.accounts.primaryConnectedAccount("notion", u1)).toBeNull();
  });

  it.each([
    ["local", 0],
    ["", 0],
    ["u9", 2],
  ])("adopting the local accounts for %j moves %i", async (userId, count) => {
    for (const p of ["github", "notion"]) await m.accounts.createConnectedAccount({ ctx: { userId: "local" }, providerId: p, accountLabel: p, authType: "oauth2" });
    expect(m.accounts.adoptLegacyLocalConnectedAccounts(userId)).toBe(count);
    expect(m.accounts.listConnectedAccounts({ userId: "local" })).toHaveLength(2 - count);
    expect(m.accounts.localAccountsAdopted()).toBe(count > 0);
  });

  it("keeps one API-key account per provider with its fields under the user's keys", async () => {
    const ctx = { userId: "u1" };
    for (const label of ["a", "b"]) await m.accounts.createConnectedAccount({ ctx, providerId: "wordpress", accountLabel: label, authType: "api_key" });
    const acc = await m.accounts.saveApiKeyAccount({
      ctx,
      providerId: "wordpress",
      accountLabel: "blog",
      fields: { WORDPRESS_SITE_URL: "https://blog.test", WORDPRESS_APP_PASSWORD: "pw-123", WORDPRESS_USERNAME: "" },
    });
    expect(m.accounts.listProviderAccounts("wordpress", ctx).map((a) => a.id)).toEqual([acc.id]);
    expect(m.accounts.credentialFieldsOf(acc)).toEqual(["WORDPRESS_SITE_URL", "WORDPRESS_APP_PASSWORD", "WORDPRESS_USERNAME"]);
    expect(await m.secrets.getConnectionSecret("usr:u1:-:wordpress:WORDPRESS_APP_PASSWORD")).toBe("pw-123");
    expect(JSON.stringify({ ...localStorage })).not.toContain("pw-123");
    expect(await m.accounts.readUserCredentials(ctx, "wordpress", m.accounts.credentialFieldsOf(acc))).toEqual({
      WORDPRESS_SITE_URL: "https://blog.test",
      WORDPRESS_APP_PASSWORD: "pw-123",
    });
    expect(await m.accounts.readUserCredentials({ userId: "u1", workspaceId: "W" }, "wordpress", ["WORDPRESS_APP_PASSWORD"])).toEqual({});

    await m.accounts.disconnectApiKeyAccount("wordpress", ctx);
    expect(m.accounts.listProviderAccounts("wordpress", ctx)).toEqual([]);
    expect(await m.secrets.getConnectionSecret("usr:u1:-:wordpress:WORDPRESS_APP_PASSWORD")).toBeNull();
  });
});

describe("refreshAccountIfExpiring", () => {
  it.each([
    ["59 s away", 59_000, true],
    ["61 s away", 61_000, false],
    ["no expiry", null, true],
  ])("%s", async (_name, inMs, refreshed) => {
    const acc = await m.accounts.createConnectedAccount({
      ctx: u1,
      providerId: "google-workspace",
      accountLabel: "g",
      authType: "oauth2",
      status: "expired",
      ...(inMs !== null ? { expiresAt: new Date(Date.now() + inMs).toISOString() } : {}),
      tokens: { access_token: "old", refresh_token: "r-1" },
    });
    const refresher = vi.fn(async (rt: string) => ({ accessToken: `new-from-${rt}`, expiresAt: "2099-01-01T00:00:00.000Z" }));
    expect(await m.accounts.refreshAccountIfExpiring(acc.id, refresher)).toBe(refreshed);
    const after = m.accounts.listConnectedAccounts(u1)[0];
    expect(await m.accounts.readAccountSecret(after.tokenRef)).toBe(refreshed ? "new-from-r-1" : "old");
    expect(after.status).toBe(refreshed ? "connected" : "expired");
    expect(await m.accounts.readAccountSecret(after.refreshTokenRef)).toBe("r-1");
  });

  it("lets a refresher failure through", async () => {
    const acc = await m.accounts.createConnectedAccount({ ctx: u1, providerId: "x", accountLabel: "x", authType: "oauth2", tokens: { refresh_token: "r" } });
    await expect(m.accounts.refreshAccountIfExpiring(acc.id, async () => Promise.reject(new Error("boom")))).rejects.toThrow("boom");
  });
});
