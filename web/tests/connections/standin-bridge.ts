/** Shell commands the connection code uses, done for real in the test process. */
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import type { Callbacks, Handler } from "./setup";

/** `http_request` as the native command answers it: {status, body}; a connection failure rejects with a line. */
export const httpRequestHandler: Handler = async ({ method, url, headers, body }) => {
  try {
    const res = await fetch(String(url), {
      method: String(method ?? "GET"),
      headers: (headers ?? {}) as Record<string, string>,
      redirect: "manual",
      ...(typeof body === "string" ? { body } : {}),
    });
    return { status: res.status, body: await res.text() };
  } catch (error) {
    throw `curl: (7) Failed to connect: ${(error as Error).message}`;
  }
};

/** Follows the stand-in's authorize endpoint without a browser; the Location it redirects to. */
export async function authorizeRedirect(url: string): Promise<URL> {
  const res = await fetch(url, { redirect: "manual" });
  const location = res.headers.get("location");
  if (res.status !== 302 || !location) throw new Error(`authorize answered ${res.status}: ${await res.text()}`);
  return new URL(location);
}

/**
 * The shell's event plug-in, OAuth loopback listener and URL opener, played in the test process: the
 * listener is a real one-shot HTTP server on 127.0.0.1, and "the browser" is a function the test sets.
 */
export interface ShellStandin {
  handlers: Record<string, Handler>;
  callbacks: Callbacks;
  /** What the browser does with an opened URL (default: nothing). */
  browser: (url: string) => Promise<void>;
  opened: string[];
  started: number[];
  cancelled: number[];
  /** Event subscriptions still in place. */
  subscriptionCount(): number;
  /** Ports whose listener still accepts connections. */
  listening(): number[];
  /** Pages the listener served to the browser. */
  served: string[];
  close(): Promise<void>;
}

export function shellStandin(): ShellStandin {
  const callbacks = new Map<number, (data: unknown) => void>();
  const subscriptions = new Map<number, { event: string; handler: number }>();
  const servers = new Map<number, Server>();
  let nextId = 1;

  const emit = (event: string, payload: unknown) => {
    for (const [id, s] of subscriptions) if (s.event === event) callbacks.get(s.handler)?.({ event, id, payload });
  };
  const closeServer = (port: number) =>
    new Promise<void>((resolve) => {
      const server = servers.get(port);
      servers.delete(port);
      if (!server) return resolve();
      server.close(() => resolve());
      server.closeAllConnections();
    });

  const s: ShellStandin = {
    browser: async () => undefined,
    opened: [],
    started: [],
    cancelled: [],
    served: [],
    listening: () => [...servers.keys()],
    subscriptionCount: () => subscriptions.size,
    callbacks: {
      transformCallback: (cb) => {
        const id = nextId++;
        callbacks.set(id, cb);
        return id;
      },
      unregisterCallback: (id) => void callbacks.delete(id),
    },
    handlers: {
      http_request: httpRequestHandler,
      "plugin:event|listen": ({ event, handler }) => {
        const id = nextId++;
        subscriptions.set(id, { event: String(event), handler: Number(handler) });
        return id;
      },
      "plugin:event|unlisten": ({ eventId }) => void subscriptions.delete(Number(eventId)),
      "plugin:oauth|start": async ({ config }) => {
        const { ports, response } = config as { ports: number[]; response: string };
        const server = createServer((req, res) => {
          res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", Connection: "close" });
          res.end(response);
          s.served.push(response);
          const port = (server.address() as AddressInfo).port;
          void closeServer(port);
          emit("oauth://url", `http://127.0.0.1:${port}${req.url ?? "/"}`);
        });
        await new Promise<void>((resolve, reject) => {
          server.once("error", (e) => reject(`failed to bind 127.0.0.1:${ports[0]}: ${e.message}`));
          server.listen(ports[0], "127.0.0.1", resolve);
        });
        const port = (server.address() as AddressInfo).port;
        servers.set(port, server);
        s.started.push(port);
        return port;
      },
      "plugin:oauth|cancel": async ({ port }) => {
        s.cancelled.push(Number(port));
        await closeServer(Number(port));
      },
      "plugin:opener|open_url": async ({ url }) => {
        s.opened.push(String(url));
        if (String(url).includes("open-fails")) throw "failed to open the browser";
        // Like a browser: the page is shown and the user acts later.
        setTimeout(() => void s.browser(String(url)).catch((e) => console.error("browser:", e)), 0);
      },
    },
    async close() {
      await Promise.all([...servers.keys()].map(closeServer));
    },
  };
  return s;
}

/** A port that was free a moment ago. */
export async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}
