/** What every service stand-in shares: a loopback server, the request log, JSON and error answers. */
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface LoggedRequest {
  method: string;
  /** The path and query exactly as they arrived (still percent-encoded). */
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

export interface Exchange {
  req: IncomingMessage;
  res: ServerResponse;
  method: string;
  /** The raw path, split on "/" and each segment decoded. */
  segments: string[];
  query: URLSearchParams;
  body: string;
  json(): unknown;
}

export type Handler = (x: Exchange) => unknown;

export interface ServiceServer {
  url: string;
  requests: LoggedRequest[];
  stop(): Promise<void>;
}

export function send(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", ...headers });
  res.end(status === 204 ? undefined : text);
}

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

export async function startServiceServer(handler: Handler): Promise<ServiceServer> {
  const requests: LoggedRequest[] = [];
  const server: Server = createServer(async (req, res) => {
    const raw = req.url ?? "/";
    const body = (await readBody(req)).toString("utf8");
    requests.push({ method: req.method ?? "GET", url: raw, headers: req.headers, body });
    const q = raw.indexOf("?");
    const rawPath = q < 0 ? raw : raw.slice(0, q);
    const x: Exchange = {
      req,
      res,
      method: req.method ?? "GET",
      segments: rawPath.split("/").slice(1).map((s) => {
        try {
          return decodeURIComponent(s);
        } catch {
          return s;
        }
      }),
      query: new URLSearchParams(q < 0 ? "" : raw.slice(q + 1)),
      body,
      json: () => (body.trim() === "" ? {} : JSON.parse(body)),
    };
    try {
      await handler(x);
    } catch (error) {
      if (!res.headersSent) send(res, 500, { message: `stand-in failure: ${(error as Error).message}` });
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    stop: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

/** Matches segments against a pattern such as ["repos", ":owner", ":repo", "contents", "*"]. */
export function route(segments: string[], pattern: string[]): Record<string, string> | null {
  const out: Record<string, string> = {};
  for (let i = 0; i < pattern.length; i++) {
    const p = pattern[i]!;
    if (p === "*") {
      out["*"] = segments.slice(i).join("/");
      return out;
    }
    const s = segments[i];
    if (s === undefined) return null;
    if (p.startsWith(":")) out[p.slice(1)] = s;
    else if (p !== s) return null;
  }
  return segments.length === pattern.length ? out : null;
}
