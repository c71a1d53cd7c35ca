// The HTTP front of the local back end: auth, REST and procedures, and the edge function.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { AuthError, type AuthService, userJson } from "./auth.ts";
import type { Caller, RestService } from "./rest.ts";
import type { TokenSigner } from "./tokens.ts";

const CORS: Record<string, string> = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "authorization, x-client-info, apikey, content-type, prefer, accept, accept-profile, content-profile, range, x-supabase-api-version",
  "access-control-allow-methods": "GET, HEAD, POST, PATCH, PUT, DELETE, OPTIONS",
  "access-control-expose-headers": "content-range, x-supabase-api-version",
};

const MAX_BODY = 16 * 1024 * 1024;

export interface ServerDeps {
  auth: AuthService;
  rest: RestService;
  signer: TokenSigner;
  functions: Record<string, (req: Request) => Promise<Response>>;
}

class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly payload: Record<string, unknown>,
  ) {
    super(String(payload.message ?? payload.msg ?? status));
  }
}

function send(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
  const text = body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body);
  res.writeHead(status, {
    ...CORS,
    ...(text && !headers["content-type"] ? { "content-type": "application/json; charset=utf-8" } : {}),
    ...headers,
  });
  res.end(text);
}

async function readBody(req: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > MAX_BODY) throw new HttpError(413, { code: "PGRST413", message: "Request body too large" });
    chunks.push(chunk as Buffer);
  }
  return Buffer.concat(chunks);
}

function parseJson(raw: Buffer): unknown {
  if (raw.length === 0) return undefined;
  try {
    return JSON.parse(raw.toString("utf8"));
  } catch {
    throw new HttpError(400, { code: "PGRST102", message: "Empty or invalid json" });
  }
}

function decodePath(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    throw new HttpError(400, { code: "PGRST100", message: "The request path has an invalid percent-encoding", details: null, hint: null });
  }
}

function requestUrl(req: IncomingMessage): URL {
  try {
    return new URL(req.url ?? "/", "http://127.0.0.1");
  } catch {
    throw new HttpError(400, { code: "PGRST100", message: "The request target is not a valid URL", details: null, hint: null });
  }
}

function bearer(req: IncomingMessage): string | null {
  const m = /^Bearer\s+(\S+)$/i.exec((req.headers.authorization ?? "").trim());
  return m ? m[1] : null;
}

function authError(res: ServerResponse, err: AuthError): void {
  send(res, err.status, { code: err.code, error_code: err.code, msg: err.message, message: err.message }, { "x-supabase-api-version": "2024-01-01" });
}

export class LocalServer {
  private server: Server | null = null;
  url = "";

  constructor(private readonly deps: ServerDeps) {}

  // On the port asked for when it is free, else on any free one.
  async listen(port = 0): Promise<string> {
    this.server = createServer((req, res) => {
      this.route(req, res).catch((err) => {
        if (res.headersSent) {
          res.destroy();
          return;
        }
        if (err instanceof HttpError) send(res, err.status, err.payload);
        else send(res, 500, { code: "internal_error", message: err instanceof Error ? err.message : String(err) });
      });
    });
    // Idle connections stay open until the client closes them: a server that closes one after its 5 s default
    // races a client reusing it, and on a loaded machine the request then fails with ECONNRESET.
    this.server.keepAliveTimeout = 0;
    const server = this.server;
    const on = (wanted: number) =>
      new Promise<void>((resolve, reject) => {
        const failed = (err: Error) => reject(err);
        server.once("error", failed);
        server.listen(wanted, "127.0.0.1", () => {
          server.off("error", failed);
          resolve();
        });
      });
    try {
      await on(port);
    } catch (err) {
      if (port === 0 || (err as NodeJS.ErrnoException).code !== "EADDRINUSE") throw err;
      await on(0);
    }
    const bound = (server.address() as AddressInfo).port;
    this.url = `http://127.0.0.1:${bound}`;
    return this.url;
  }

  async close(): Promise<void> {
    const server = this.server;
    if (!server) return;
    this.server = null;
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }

  // The API key must be one of ours: the anonymous key or the service key.
  private async apiRole(req: IncomingMessage): Promise<"anon" | "service_role"> {
    const key = (req.headers.apikey as string | undefined) ?? bearer(req) ?? "";
    const claims = key ? await this.deps.signer.verify(key) : null;
    if (!claims || (claims.role !== "anon" && claims.role !== "service_role")) {
      throw new HttpError(401, { message: "Invalid API key", hint: "Double check your Supabase `anon` or `service_role` API key." });
    }
    return claims.role;
  }

  private async caller(req: IncomingMessage, apiRole: "anon" | "service_role"): Promise<Caller> {
    const token = bearer(req);
    if (!token) return { role: apiRole, claims: { role: apiRole } };
    const claims = await this.deps.signer.verify(token);
    if (!claims) throw new HttpError(401, { code: "PGRST301", message: "JWT expired or invalid", details: null, hint: null });
    const role = claims.role;
    if (role !== "anon" && role !== "authenticated" && role !== "service_role") {
      throw new HttpError(401, { code: "PGRST301", message: "JWT role is not allowed", details: null, hint: null });
    }
    return { role, claims: claims as Record<string, unknown> };
  }

  private async route(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = requestUrl(req);
    const method = (req.method ?? "GET").toUpperCase();
    if (method === "OPTIONS") return send(res, 204, undefined);
    const path = url.pathname;

    if (path.startsWith("/auth/v1/")) {
      await this.apiRole(req);
      return this.authRoute(req, res, path.slice("/auth/v1/".length), url, method);
    }
    if (path.startsWith("/rest/v1/")) {
      const apiRole = await this.apiRole(req);
      const caller = await this.caller(req, apiRole);
      const body = method === "GET" || method === "HEAD" ? undefined : parseJson(await readBody(req));
      const headers: Record<string, string | undefined> = {};
      for (const [k, v] of Object.entries(req.headers)) headers[k] = Array.isArray(v) ? v.join(",") : v;
      const out = await this.deps.rest.handle({ method, path: decodePath(path.slice("/rest/v1/".length)), query: url.searchParams, headers, body, caller });
      return send(res, out.status, out.body, out.headers);
    }
    if (path.startsWith("/functions/v1/")) {
      await this.apiRole(req);
      const fn = this.deps.functions[path.slice("/functions/v1/".length)];
      if (!fn) return send(res, 404, { code: "NOT_FOUND", message: "Requested function was not found" });
      return this.runFunction(fn, req, res, url);
    }
    send(res, 404, { message: "no route" });
  }

  private async authRoute(req: IncomingMessage, res: ServerResponse, route: string, url: URL, method: string): Promise<void> {
    const { auth } = this.deps;
    try {
      if (route === "token" && method === "POST") {
        const body = (parseJson(await readBody(req)) ?? {}) as Record<string, unknown>;
        const grant = url.searchParams.get("grant_type");
        if (grant === "password") return send(res, 200, await auth.signInWithPassword(body.email, body.password));
        if (grant === "refresh_token") return send(res, 200, await auth.refresh(body.refresh_token));
        throw new AuthError(400, "validation_failed", "unsupported_grant_type");
      }
      if (route === "user" && method === "GET") {
        const token = bearer(req);
        if (!token) throw new AuthError(401, "no_authorization", "This endpoint requires a Bearer token");
        return send(res, 200, userJson(await auth.userForToken(token)));
      }
      if (route === "logout" && method === "POST") {
        const token = bearer(req);
        if (!token) throw new AuthError(401, "no_authorization", "This endpoint requires a Bearer token");
        await auth.signOut(token, url.searchParams.get("scope") ?? "global");
        return send(res, 204, undefined);
      }
      if (route === "admin/users" && method === "POST") {
        if ((await this.apiRole(req)) !== "service_role" || (await this.caller(req, "service_role")).role !== "service_role") {
          throw new AuthError(403, "not_admin", "User not allowed");
        }
        const body = (parseJson(await readBody(req)) ?? {}) as Record<string, unknown>;
        const appMeta = (body.app_metadata ?? {}) as { roles?: unknown };
        const admin = Array.isArray(appMeta.roles) && appMeta.roles.includes("admin");
        const created = await auth.createUser(String(body.email ?? ""), String(body.password ?? ""), { admin });
        const row = await auth.userById(created.id);
        return send(res, 200, userJson(row!));
      }
      if (route === "settings" && method === "GET") {
        return send(res, 200, { external: { email: true }, disable_signup: true, mailer_autoconfirm: true });
      }
      send(res, 404, { code: "not_found", msg: "Not found" });
    } catch (err) {
      if (err instanceof AuthError) return authError(res, err);
      throw err;
    }
  }

  private async runFunction(fn: (req: Request) => Promise<Response>, req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const method = (req.method ?? "GET").toUpperCase();
    const raw = method === "GET" || method === "HEAD" ? undefined : await readBody(req);
    const headers = new Headers();
    for (const [k, v] of Object.entries(req.headers)) if (typeof v === "string") headers.set(k, v);
    const abort = new AbortController();
    res.on("close", () => {
      if (!res.writableFinished) abort.abort();
    });
    const answer = await fn(new Request(url, { method, headers, body: raw ? new Uint8Array(raw) : undefined, signal: abort.signal }));
    const out: Record<string, string> = {};
    answer.headers.forEach((value, key) => (out[key] = value));
    res.writeHead(answer.status, { ...CORS, ...out });
    res.flushHeaders();
    if (!answer.body) return void res.end();
    const reader = answer.body.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        res.write(value);
      }
      res.end();
    } catch {
      res.destroy();
    }
  }
}
