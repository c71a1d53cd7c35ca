import { createHash } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startOAuthStandin, type OAuthStandin } from "../../../tools/standins/oauth/index";
import { freshRun, type Modules } from "./setup";
import { authorizeRedirect, httpRequestHandler } from "./standin-bridge";

let standin: OAuthStandin;
let m: Modules;
beforeAll(async () => {
  standin = await startOAuthStandin();
});
afterAll(() => standin.stop());
beforeEach(async () => {
  localStorage.clear();
  m = await freshRun({ http_request: httpRequestHandler }, standin.settings());
});
afterEach(() => {
  delete window.__VARNOK__;
});

const REDIRECT = "http://127.0.0.1:14200/";

describe("authorization URL", () => {
  it.each([
    ["github", "x-challenge", ["client_id", "redirect_uri", "response_type", "state", "scope"], "scope=repo+read%3Auser"],
    ["slack", undefined, ["client_id", "redirect_uri", "response_type", "state", "scope"], "scope=channels%3Aread%2Cchat%3Awrite"],
    ["notion", undefined, ["client_id", "redirect_uri", "response_type", "state", "owner"], "owner=user"],
    ["discord", "x-challenge", ["client_id", "redirect_uri", "response_type", "state", "scope"], "scope=identify+guilds"],
    [
      "google-workspace",
      "x-challenge",
      ["client_id", "redirect_uri", "response_type", "state", "scope", "access_type", "prompt", "code_challenge", "code_challenge_method"],
      "scope=openid+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.email+",
    ],
    ["x", "x-challenge", ["client_id", "redirect_uri", "response_type", "state", "scope", "code_challenge", "code_challenge_method"], "scope=tweet.read+tweet.write"],
    ["x", undefined, ["client_id", "redirect_uri", "response_type", "state", "scope"], "response_type=code"],
  ])("%s (challenge %s)", (providerId, codeChallenge, keys, fragment) => {
    const built = m.oauth.buildAuthorizationUrl({ providerId, state: "st-1", ...(codeChallenge ? { codeChallenge } : {}) });
    const url = new URL(built.url);
    expect(`${url.origin}${url.pathname}`).toBe(`${standin.issuerUrl}/authorize`);
    expect([...url.searchParams.keys()]).toEqual(keys);
    expect(url.search).toContain(fragment);
    expect(url.searchParams.get("redirect_uri")).toBe(REDIRECT);
    expect(built.redirectUri).toBe(REDIRECT);
    if (keys.includes("code_challenge")) expect(url.searchParams.get("code_challenge_method")).toBe("S256");
  });

  it("uses the public hosts when no endpoint setting is given", async () => {
    m = await freshRun({}, { GITHUB_CLIENT_ID: "gh" });
    expect(m.oauth.buildAuthorizationUrl({ providerId: "github", state: "s" }).url).toMatch(/^https:\/\/github\.com\/login\/oauth\/authorize\?client_id=gh&/);
  });

  it.each([
    ["github", {}, "developer_setup_missing:GITHUB_CLIENT_ID"],
    ["github", { GITHUB_CLIENT_ID: "your_client_id_here" }, "developer_setup_missing:GITHUB_CLIENT_ID"],
    ["linear", {}, "no_oauth_endpoints:linear"],
  ])("%s with %j fails", async (providerId, build, message) => {
    m = await freshRun({}, build);
    expect(() => m.oauth.buildAuthorizationUrl({ providerId, state: "s" })).toThrow(message);
  });

  it.each([
    [undefined, "http://127.0.0.1:14200/"],
    ["http://localhost:15000//", "http://localhost:15000/"],
    ["https://cb.example.test/oauth", "https://cb.example.test/oauth/"],
  ])("redirect base %j gives %s", async (base, expected) => {
    m = await freshRun({}, base ? { VARNOK_OAUTH_CALLBACK_BASE: base } : {});
    expect(m.oauth.oauthRedirectUri()).toBe(expected);
  });
});

describe("state and PKCE", () => {
  it("makes 32-character states and 43-character verifiers with an S256 challenge", async () => {
    const state = m.oauth.createOAuthState();
    expect(state).toMatch(/^[A-Za-z0-9_-]{32}$/);
    expect(m.oauth.createOAuthState()).not.toBe(state);
    const pair = await m.oauth.createPkcePair();
    expect(pair.verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(pair.challenge).toBe(createHash("sha256").update(pair.verifier).digest("base64url"));
    expect(pair.method).toBe("S256");
  });

  it.each([
    ["a", "a", true],
    ["a", "b", false],
    ["", "", false],
    ["a", null, false],
  ])("stateMatches(%j, %j) is %s", (expected, received, ok) => {
    expect(m.oauth.stateMatches(expected, received)).toBe(ok);
  });
});

async function codeFor(providerId: string, pkce?: { challenge: string }) {
  const built = m.oauth.buildAuthorizationUrl({ providerId, state: "st", ...(pkce ? { codeChallenge: pkce.challenge } : {}) });
  return (await authorizeRedirect(built.url)).searchParams.get("code")!;
}

const hourAhead = (iso: string | undefined) => Math.abs(Date.parse(iso ?? "") - Date.now() - 3_600_000) < 60_000;

describe("code exchange against the stand-in", () => {
  it("exchanges a Google code with its PKCE verifier (JSON reply) and sends the fields in order", async () => {
    const pair = await m.oauth.createPkcePair();
    const code = await codeFor("google-workspace", pair);
    const before = standin.requests.length;
    const tokens = await m.oauth.exchangeAuthorizationCode({ providerId: "google-workspace", code, codeVerifier: pair.verifier });
    expect(tokens.accessToken).toMatch(/^ey/);
    expect(tokens.refreshToken).toBeTruthy();
    expect(hourAhead(tokens.expiresAt)).toBe(true);
    const sent = new URLSearchParams(standin.requests[before].body);
    expect([...sent.keys()]).toEqual(["grant_type", "code", "redirect_uri", "client_id", "client_secret", "code_verifier"]);
    expect(sent.get("redirect_uri")).toBe(REDIRECT);
  });

  it("fails with the provider's status when the verifier does not match the challenge", async () => {
    const code = await codeFor("x", await m.oauth.createPkcePair());
    const other = await m.oauth.createPkcePair();
    await expect(m.oauth.exchangeAuthorizationCode({ providerId: "x", code, codeVerifier: other.verifier })).rejects.toThrow(/^token_exchange_failed_\d{3}: /);
  });

  it("reads GitHub's form-encoded reply, also outside the shell", async () => {
    for (const inShell of [true, false]) {
      if (!inShell) delete window.__VARNOK__;
      const code = await codeFor("github");
      const tokens = await m.oauth.exchangeAuthorizationCode({ providerId: "github", code });
      expect(tokens).toMatchObject({ accessToken: expect.stringMatching(/^gho_/), scope: "repo,read:user" });
      expect(tokens.expiresAt).toBeUndefined();
    }
  });

  it.each([
    ["a 400", (r: { statusCode: number; body: Record<string, unknown> }) => Object.assign(r, { statusCode: 400, body: { error: "invalid_grant" } }), 'token_exchange_failed_400: {"error":"invalid_grant"}'],
    ["no access token", (r: { body: Record<string, unknown> }) => void delete r.body.access_token, "token_exchange_failed: no access_token in response"],
  ])("%s fails", async (_name, edit, message) => {
    const code = await codeFor("notion");
    standin.onNextTokenReply(edit);
    await expect(m.oauth.exchangeAuthorizationCode({ providerId: "notion", code })).rejects.toThrow(message);
  });

  it("cuts a long error body to 200 characters", async () => {
    standin.onNextTokenReply((r) => Object.assign(r, { statusCode: 500, body: { error: "x".repeat(500) } }));
    const error = await m.oauth.exchangeAuthorizationCode({ providerId: "discord", code: "c" }).catch((e: Error) => e.message);
    expect(error).toBe(`token_exchange_failed_500: ${`{"error":"${"x".repeat(500)}`.slice(0, 200)}`);
  });

  it.each([
    ["3600", true],
    ["abc", false],
    [0, false],
  ])("expires_in %j sets an expiry: %s", async (value, set) => {
    standin.onNextTokenReply((r) => void (r.body.expires_in = value));
    const tokens = await m.oauth.exchangeAuthorizationCode({ providerId: "slack", code: await codeFor("slack") });
    expect(set ? hourAhead(tokens.expiresAt) : tokens.expiresAt === undefined).toBe(true);
  });

  it("refuses in back-end exchange mode", async () => {
    m = await freshRun({ http_request: httpRequestHandler }, { ...standin.settings(), VARNOK_AUTH_EXCHANGE_MODE: "backend" });
    await expect(m.oauth.exchangeAuthorizationCode({ providerId: "github", code: "c" })).rejects.toThrow(
      "backend_exchange_required: route token exchange through the Varnok backend (VARNOK_AUTH_EXCHANGE_MODE=backend).",
    );
    await expect(m.oauth.refreshAccessToken("github", "r")).rejects.toThrow("backend_exchange_required: route token refresh through the Varnok backend.");
  });
});

describe("refresh against the stand-in", () => {
  it("returns the new refresh token, or keeps the old one when none comes back", async () => {
    const fresh = await m.oauth.refreshAccessToken("google-workspace", "old-refresh");
    expect(fresh.refreshToken).not.toBe("old-refresh");
    standin.onNextTokenReply((r) => void delete r.body.refresh_token);
    const kept = await m.oauth.refreshAccessToken("google-workspace", "old-refresh");
    expect(kept).toMatchObject({ accessToken: expect.stringMatching(/^ey/), refreshToken: "old-refresh" });
    const sent = new URLSearchParams(standin.requests.at(-1)!.body);
    expect([...sent.entries()]).toEqual([
      ["grant_type", "refresh_token"],
      ["refresh_token", "old-refresh"],
      ["client_id", "standin-google-client"],
      ["client_secret", "standin-secret-google-client"],
    ]);
  });

  it("reports a failed refresh with its status", async () => {
    standin.onNextTokenReply((r) => Object.assign(r, { statusCode: 401, body: { error: "invalid_client" } }));
    await expect(m.oauth.refreshAccessToken("x", "r")).rejects.toThrow('token_refresh_failed_401: {"error":"invalid_client"}');
  });
});

describe("Google account check", () => {
  it("gives the e-mail for a token the provider issued", async () => {
    standin.setAccountEmail("ada@example.test");
    const tokens = await m.oauth.refreshAccessToken("google-workspace", "r");
    expect(await m.oauth.verifyOAuthAccount("google-workspace", tokens.accessToken)).toEqual({ email: "ada@example.test" });
    expect(await m.oauth.verifyOAuthAccount("github", "anything")).toEqual({});
  });

  it.each([
    [{}, "oauth_verify_unauthorized: a Google token érvénytelen — próbáld újra a csatlakozást."],
    [{ VARNOK_GOOGLE_USERINFO_URL: "http://127.0.0.1:9/none" }, /^oauth_verify_failed: a Google fiók ellenőrzése nem sikerült \(curl: .*\)\.$/],
    [{ VARNOK_GOOGLE_USERINFO_URL: "/missing" }, /^oauth_verify_failed_404: \{"message":"Not Found"\}$/],
  ])("fails with %j", async (override, message) => {
    const settings = { ...standin.settings(), ...override };
    if (settings.VARNOK_GOOGLE_USERINFO_URL === "/missing") settings.VARNOK_GOOGLE_USERINFO_URL = `${standin.extrasUrl}/missing`;
    m = await freshRun({ http_request: httpRequestHandler }, settings);
    await expect(m.oauth.verifyOAuthAccount("google-workspace", "not-issued")).rejects.toThrow(message);
  });
});

describe("saving", () => {
  it("splits the granted scope and stores the tokens as secrets", async () => {
    const acc = await m.oauth.saveOAuthAccount({
      ctx: { userId: "u1" },
      providerId: "github",
      accountLabel: "gh",
      tokens: { accessToken: "at-1", refreshToken: "rt-1", scope: "repo, read:user  gist" },
    });
    expect(acc).toMatchObject({ authType: "oauth2", scopes: ["repo", "read:user", "gist"], status: "connected" });
    expect(await m.accounts.readAccountSecret(acc.tokenRef)).toBe("at-1");
    expect(await m.accounts.readAccountSecret(acc.refreshTokenRef)).toBe("rt-1");
  });
});
