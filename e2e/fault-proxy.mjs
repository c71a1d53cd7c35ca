// A proxy in front of the local back end (and, through its function, the model) that passes every request on,
// or plays one of the faults a user meets: a refused connection, a server that accepts and never answers, an
// error status, a model stream cut off after some events, or an error event sent in the middle of a stream.
import { createServer, request as httpRequest } from "node:http";

/**
 * A fault rule: requests whose path starts with `path` (and of `method`, when given; preflights always pass)
 * get `fault`:
 * - "refuse": the connection is dropped before any answer;
 * - "hang": the request is read and not answered until `release()` passes it on (the back end comes back);
 * - "status": `status` with `body` (JSON of the back end's error form unless given);
 * - "cut": the answer passes until `afterEvents` "data: " events have gone, then the connection breaks; with
 *   `holdCut` it breaks only at `cut()`, so that a test can first see those events arrive (a browser drops
 *   what it has received but not yet handed on when the body fails);
 * - "error-event": after `afterEvents` events, `data: {"error": <error>}` goes and the answer ends.
 * `times` limits how many requests the rule takes (every one when absent).
 * @typedef {{ path: string, method?: string, fault: "refuse" | "hang" | "status" | "cut" | "error-event",
 *   status?: number, body?: string, afterEvents?: number, holdCut?: boolean, error?: unknown, times?: number }} FaultRule
 */

const CORS = { "access-control-allow-origin": "*", "access-control-expose-headers": "content-range, x-supabase-api-version" };

/** Starts the proxy on 127.0.0.1 in front of `target` (the back end's base address). */
export async function startFaultProxy(target) {
  const upstream = new URL(target);
  /** @type {FaultRule[]} */
  let rules = [];
  const seen = [];
  const open = new Set();
  // Hung requests, each with the function that passes it on; held cuts, each with the function that makes it.
  const hung = [];
  const cuts = [];
  // cut() calls that came before their connection had sent its events: the next held cut breaks at once.
  let early = 0;

  const server = createServer((req, res) => {
    const path = req.url ?? "/";
    const rule = req.method === "OPTIONS" ? undefined : rules.find((r) => path.startsWith(r.path) && (r.method === undefined || r.method === req.method));
    if (rule?.times !== undefined && --rule.times <= 0) rules = rules.filter((r) => r !== rule);
    seen.push({ method: req.method, path, fault: rule?.fault ?? "pass" });
    if (rule?.fault === "refuse") {
      req.socket.destroy();
      return;
    }
    if (rule?.fault === "hang") {
      const body = [];
      req.on("data", (c) => body.push(c));
      hung.push((done) => forward(req, res, undefined, Buffer.concat(body), done));
      return;
    }
    if (rule?.fault === "status") {
      req.resume();
      const status = rule.status ?? 503;
      res.writeHead(status, { ...CORS, "content-type": "application/json" });
      res.end(rule.body ?? JSON.stringify({ code: String(status), message: "The service is unavailable." }));
      return;
    }
    forward(req, res, rule);
  });

  function forward(req, res, rule, body, done) {
    // A hung request whose caller gave up meanwhile is not passed on: nothing would read its answer.
    if (done && res.destroyed) return done();
    // Answered, or its caller gone.
    if (done) res.on("close", done);
    const path = req.url ?? "/";
    const headers = { ...req.headers, host: upstream.host };
    const up = httpRequest({ host: upstream.hostname, port: upstream.port, method: req.method, path, headers }, (answer) => {
      if (rule?.fault !== "cut" && rule?.fault !== "error-event") {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
        return;
      }
      const { "content-length": _length, ...rest } = answer.headers;
      res.writeHead(answer.statusCode ?? 502, rest);
      res.flushHeaders();
      let buffer = "";
      let events = 0;
      let ended = false;
      const finish = (last) => {
        ended = true;
        answer.destroy();
        // An orderly close right after the events, without the body's last chunk: the client gets every byte
        // sent before it and then a body that broke off (a reset could discard what is still in its buffer).
        const breakOff = () => res.socket?.end();
        if (rule.fault === "cut") res.write(last, () => (!rule.holdCut ? breakOff() : early > 0 ? (early--, breakOff()) : cuts.push(breakOff)));
        else res.end(`${last}data: ${JSON.stringify({ error: rule.error ?? { message: "Provider returned error", code: 502 } })}\n\n`);
      };
      answer.setEncoding("utf8");
      answer.on("data", (text) => {
        if (ended) return;
        buffer += text;
        let out = "";
        for (let at = buffer.indexOf("\n\n"); at >= 0; at = buffer.indexOf("\n\n")) {
          const event = buffer.slice(0, at + 2);
          buffer = buffer.slice(at + 2);
          out += event;
          if (event.startsWith("data: ") && ++events >= (rule.afterEvents ?? 1)) return finish(out);
        }
        if (out) res.write(out);
      });
      answer.on("end", () => {
        if (!ended) res.end(buffer);
      });
    });
    up.on("error", () => res.destroy());
    if (body) up.end(body);
    else req.pipe(up);
  }
  server.on("connection", (socket) => {
    open.add(socket);
    socket.on("close", () => open.delete(socket));
  });
  server.keepAliveTimeout = 0;
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    /** Replaces the rules; with none every request passes. */
    set(...next) {
      rules = next.map((r) => ({ ...r }));
    },
    /** Every request so far: {method, path, fault}. */
    seen: () => seen.slice(),
    /** Breaks the connections of held cuts (with none held yet, the next one breaks as soon as it is reached). */
    cut: () => {
      const held = cuts.splice(0);
      if (held.length === 0) early++;
      for (const breakOff of held) breakOff();
    },
    /** How many requests are hung now. */
    hung: () => hung.length,
    /** Passes every hung request on to the back end; resolves once each has been answered. */
    release: () => Promise.all(hung.splice(0).map((pass) => new Promise((resolve) => pass(resolve)))).then((all) => all.length),
    stop: () =>
      new Promise((resolve) => {
        for (const socket of open) socket.destroy();
        server.close(() => resolve());
      }),
  };
}
