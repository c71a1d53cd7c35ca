/**
 * A stand-in OAuth provider on 127.0.0.1: a real OAuth 2 / OpenID server (oauth2-mock-server) for the
 * authorize and token endpoints, plus the provider specifics it lacks: a GitHub-style token endpoint that
 * answers form-encoded text, and Google's OpenID user-information endpoint.
 */
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { OAuth2Server } from "oauth2-mock-server";

export interface TokenReply {
  statusCode: number;
  body: Record<string, unknown>;
}

export interface LoggedRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

export interface OAuthStandin {
  /** Base URL of the OAuth 2 server (its /authorize and /token). */
  issuerUrl: string;
  /** Base URL of the provider-specific endpoints. */
  extrasUrl: string;
  /** Settings that point every OAuth provider of the application here, with test client ids. */
  settings(): Record<string, string>;
  /** Changes the next token reply of the OAuth 2 server (status, fields). */
  onNextTokenReply(edit: (reply: TokenReply) => void): void;
  /** The e-mail the user-information endpoint gives for tokens issued from now on (none: no email field). */
  setAccountEmail(email: string | null): void;
  /** Every request to the token endpoints and the user-information endpoint, in order. */
  requests: LoggedRequest[];
  stop(): Promise<void>;
}

const PROVIDER_SLUGS = ["google", "github", "notion", "slack", "x", "microsoft", "discord", "meta"];
const CLIENT_KEYS = [
  "GOOGLE_CLIENT",
  "GITHUB_CLIENT",
  "NOTION_CLIENT",
  "SLACK_CLIENT",
  "X_CLIENT",
  "MICROSOFT_CLIENT",
  "DISCORD_CLIENT",
  "META_APP",
];

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

/** The client a token request came from: the form's client_id, else the user of Basic authentication. */
function requestClientId(req: IncomingMessage & { body?: unknown }): string {
  const form = (req.body ?? {}) as Record<string, unknown>;
  if (typeof form.client_id === "string") return form.client_id;
  const basic = /^Basic (.+)$/.exec(req.headers.authorization ?? "")?.[1];
  return basic ? decodeURIComponent(Buffer.from(basic, "base64").toString("utf8").split(":")[0] ?? "") : "";
}

export interface OAuthStandinOptions {
  /** Access tokens to issue by provider slug ("github", "notion"), so that a service stand-in that accepts
   * one fixed token takes the account connected here. */
  accessTokens?: Record<string, string>;
}

export async function startOAuthStandin(options: OAuthStandinOptions = {}): Promise<OAuthStandin> {
  const fixed = options.accessTokens ?? {};
  const oauth = new OAuth2Server();
  await oauth.issuer.keys.generate("RS256");
  await oauth.start(0, "127.0.0.1");
  const { port } = new URL(oauth.issuer.url!);
  const issuerUrl = `http://127.0.0.1:${port}`;
  oauth.issuer.url = issuerUrl;

  const requests: LoggedRequest[] = [];
  const edits: ((reply: TokenReply) => void)[] = [];
  const emails = new Map<string, string | null>();
  const codes = new Set<string>();
  let accountEmail: string | null = "user@example.test";

  oauth.service.on("beforeAuthorizeRedirect", (redirect: { url: URL }) => {
    const code = redirect.url.searchParams.get("code");
    if (code) codes.add(code);
  });
  oauth.service.on("beforeResponse", (reply: TokenReply, req: IncomingMessage & { body?: unknown }) => {
    requests.push({ method: "POST", path: "/token", headers: req.headers, body: new URLSearchParams(req.body as Record<string, string>).toString() });
    edits.shift()?.(reply);
    const slug = /^standin-([a-z]+)-/.exec(requestClientId(req))?.[1];
    if (slug && fixed[slug] && typeof reply.body.access_token === "string") reply.body.access_token = fixed[slug];
    const token = reply.body.access_token;
    if (typeof token === "string") emails.set(token, accountEmail);
  });

  const extras: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const body = await readBody(req);
    requests.push({ method: req.method ?? "GET", path: url.pathname, headers: req.headers, body });
    if (req.method === "GET" && url.pathname === "/oauth2/v3/userinfo") {
      const token = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
      if (!token || !emails.has(token)) {
        res.writeHead(401, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ error: "invalid_request", error_description: "Invalid Credentials" }));
        return;
      }
      const email = emails.get(token);
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ sub: "1098765", ...(email ? { email, email_verified: true } : {}) }));
      return;
    }
    if (req.method === "POST" && url.pathname === "/login/oauth/access_token") {
      const form = new URLSearchParams(body);
      const code = form.get("code") ?? "";
      if (!codes.delete(code)) {
        res.writeHead(200, { "Content-Type": "application/x-www-form-urlencoded" });
        res.end("error=bad_verification_code&error_description=The+code+passed+is+incorrect+or+expired.");
        return;
      }
      const token = fixed.github ?? `gho_${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;
      emails.set(token, null);
      res.writeHead(200, { "Content-Type": "application/x-www-form-urlencoded" });
      res.end(`access_token=${token}&scope=repo%2Cread%3Auser&token_type=bearer`);
      return;
    }
    res.writeHead(404, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ message: "Not Found" }));
  });
  await new Promise<void>((resolve) => extras.listen(0, "127.0.0.1", resolve));
  const extrasUrl = `http://127.0.0.1:${(extras.address() as AddressInfo).port}`;

  return {
    issuerUrl,
    extrasUrl,
    requests,
    settings() {
      const out: Record<string, string> = {};
      for (const slug of PROVIDER_SLUGS) {
        const s = slug.toUpperCase();
        out[`VARNOK_OAUTH_${s}_AUTHORIZE_URL`] = `${issuerUrl}/authorize`;
        out[`VARNOK_OAUTH_${s}_TOKEN_URL`] = `${issuerUrl}/token`;
      }
      out.VARNOK_OAUTH_GITHUB_TOKEN_URL = `${extrasUrl}/login/oauth/access_token`;
      out.VARNOK_GOOGLE_USERINFO_URL = `${extrasUrl}/oauth2/v3/userinfo`;
      for (const key of CLIENT_KEYS) {
        out[`${key}_ID`] = `standin-${key.toLowerCase().replace(/_/g, "-")}`;
        out[`${key}_SECRET`] = `standin-secret-${key.toLowerCase().replace(/_/g, "-")}`;
      }
      out.MICROSOFT_TENANT_ID = "common";
      return out;
    },
    onNextTokenReply(edit) {
      edits.push(edit);
    },
    setAccountEmail(email) {
      accountEmail = email;
    },
    async stop() {
      await new Promise<void>((resolve) => extras.close(() => resolve()));
      await oauth.stop();
    },
  };
}
