// varnok local back end:
//   start [--data DIR] [--user EMAIL:PASSWORD[:admin]]... [--control]
//       runs until SIGINT, SIGTERM or SIGHUP, or until the process that started it ends; prints
//       {url, anonKey, serviceKey, google} and, with --control, controlUrl, once it is ready; google holds
//       the settings that point the Google tools at the Google API stand-in started beside it. Without
//       --control and without VARNOK_MODEL_UPSTREAM_URL no model is connected: the proxy answers 503
//       model_not_connected
//   create-user --url URL --service-key KEY EMAIL PASSWORD [--admin]
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { startGoogleStandin, type GoogleStandin } from "../google/index.ts";
import { startLocalBackend, type LocalBackend, type LocalUserSpec } from "./index.ts";
import type { AnswerHandle, ScriptedAnswer } from "./model.ts";

// Lets a test in another process script the model: POST <controlUrl>/enqueue with a scripted answer
// (answers {handle}), POST <controlUrl>/release/<handle>, POST <controlUrl>/clear (drops what is still
// queued), POST <controlUrl>/answer-always {contains, answer} (a standing answer for requests holding that
// text, which never take from the queue), GET <controlUrl>/requests, GET <controlUrl>/queued (answers not yet taken),
// POST <controlUrl>/google/fail-next {path, status, method?, count?, message?} (the Google stand-in's next
// matching request fails with Google's error body), POST <controlUrl>/database/stop (the database server stops
// while the endpoints stay up). The path carries a random token so that nothing else
// on the machine can feed the model.
async function startControl(backend: LocalBackend, google: GoogleStandin): Promise<string> {
  const token = randomBytes(16).toString("hex");
  const handles: AnswerHandle[] = [];
  const server = createServer(async (req, res) => {
    const send = (status: number, body: unknown) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(body));
    };
    const prefix = `/${token}/`;
    const path = req.url ?? "";
    if (!path.startsWith(prefix)) return send(404, { error: "not found" });
    const route = path.slice(prefix.length);
    try {
      if (req.method === "POST" && route === "enqueue") {
        let text = "";
        for await (const chunk of req) text += chunk;
        handles.push(backend.model.enqueue(JSON.parse(text) as ScriptedAnswer));
        return send(200, { handle: handles.length - 1 });
      }
      if (req.method === "POST" && route === "answer-always") {
        let text = "";
        for await (const chunk of req) text += chunk;
        const { contains, answer } = JSON.parse(text) as { contains?: unknown; answer?: ScriptedAnswer };
        if (typeof contains !== "string" || contains === "" || !answer) return send(400, { error: "answer-always needs contains and answer" });
        backend.model.answerAlways(contains, answer);
        return send(200, { standing: true });
      }
      if (req.method === "POST" && route === "google/fail-next") {
        let text = "";
        for await (const chunk of req) text += chunk;
        const { path: prefix, status, method, count, message } = JSON.parse(text) as { path?: unknown; status?: unknown; method?: unknown; count?: unknown; message?: unknown };
        if (typeof prefix !== "string" || !prefix.startsWith("/") || typeof status !== "number" || status < 400 || status > 599) {
          return send(400, { error: "google/fail-next needs a path starting with / and an error status" });
        }
        google.failNext(prefix, status, {
          ...(typeof method === "string" ? { method } : {}),
          ...(typeof count === "number" ? { count } : {}),
          ...(typeof message === "string" ? { message } : {}),
        });
        return send(200, { planned: true });
      }
      const release = /^release\/(\d+)$/.exec(route);
      if (req.method === "POST" && release) {
        const handle = handles[Number(release[1])];
        if (!handle) return send(404, { error: "no such handle" });
        handle.release();
        return send(200, { released: true });
      }
      if (req.method === "GET" && route === "requests") return send(200, backend.model.requests().map((r) => r.body));
      if (req.method === "GET" && route === "queued") return send(200, { queued: backend.model.queued() });
      if (req.method === "POST" && route === "clear") return send(200, { dropped: backend.model.clear() });
      if (req.method === "POST" && route === "database/stop") {
        await backend.stopDatabase();
        return send(200, { stopped: true });
      }
      return send(404, { error: "not found" });
    } catch (err) {
      return send(400, { error: err instanceof Error ? err.message : String(err) });
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}/${token}`;
}

const STOP_LIMIT_MS = 30_000;

function parseUser(text: string): LocalUserSpec {
  const parts = text.split(":");
  const admin = parts.length >= 3 && parts[parts.length - 1] === "admin";
  const email = parts[0];
  const password = parts.slice(1, admin ? -1 : undefined).join(":");
  if (!email || !password) throw new Error(`--user wants EMAIL:PASSWORD[:admin], got "${text}"`);
  return { email, password, admin };
}

async function start(args: string[]): Promise<void> {
  const users: LocalUserSpec[] = [];
  let dataDir: string | undefined;
  let control = false;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--user") users.push(parseUser(args[++i] ?? ""));
    else if (args[i] === "--data") dataDir = args[++i];
    else if (args[i] === "--control") control = true;
    else throw new Error(`unknown option ${args[i]}`);
  }
  // Taken before the slow start: a parent that ends meanwhile must still count as ended.
  const parent = process.ppid;
  // Only --control can feed the scripted model: without it and without VARNOK_MODEL_UPSTREAM_URL no model is connected.
  const backend = await startLocalBackend({ users, dataDir, scriptedModel: control && !process.env.VARNOK_MODEL_UPSTREAM_URL });
  const google = await startGoogleStandin();
  const controlUrl = control ? await startControl(backend, google) : undefined;
  // SIGINT, SIGTERM, SIGHUP or the end of the process that started us: stop the back end and its cluster.
  // A stop that hangs is cut short; exiting still stops the cluster (the exit hook of startLocalBackend).
  // All of it is in place before the ready line, since whoever reads that line may end us at once.
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    const bound = setTimeout(() => process.exit(0), STOP_LIMIT_MS);
    backend.stop().finally(() => {
      clearTimeout(bound);
      process.exit(0);
    });
  };
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"] as const) {
    // Ours goes on before the exit hook's come off: with no listener left, node stops watching the
    // signal, and one already caught but not yet handed out would be lost.
    const others = process.listeners(signal);
    process.on(signal, stop);
    for (const listener of others) process.removeListener(signal, listener);
  }
  setInterval(() => {
    if (process.ppid !== parent) stop();
  }, 500).unref();
  const announced = { url: backend.url, anonKey: backend.anonKey, serviceKey: backend.serviceKey, google: google.settings() };
  process.stdout.write(`${JSON.stringify({ ...announced, ...(controlUrl ? { controlUrl } : {}) })}\n`);
}

async function createUser(args: string[]): Promise<void> {
  let url = "";
  let key = "";
  let admin = false;
  const rest: string[] = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--url") url = args[++i] ?? "";
    else if (args[i] === "--service-key") key = args[++i] ?? "";
    else if (args[i] === "--admin") admin = true;
    else rest.push(args[i]);
  }
  const [email, password] = rest;
  if (!url || !key || !email || !password) throw new Error("create-user --url URL --service-key KEY EMAIL PASSWORD [--admin]");
  const res = await fetch(`${url}/auth/v1/admin/users`, {
    method: "POST",
    headers: { apikey: key, Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
    body: JSON.stringify({ email, password, email_confirm: true, app_metadata: admin ? { roles: ["admin"] } : {} }),
  });
  const body = (await res.json()) as { id?: string; msg?: string };
  if (!res.ok) throw new Error(body.msg ?? `HTTP ${res.status}`);
  process.stdout.write(`${JSON.stringify({ id: body.id, email, admin })}\n`);
}

const [command, ...args] = process.argv.slice(2);
const work = command === "start" ? start(args) : command === "create-user" ? createUser(args) : Promise.reject(new Error("usage: start | create-user"));
work.catch((err) => {
  process.stderr.write(`${err instanceof Error ? err.message : String(err)}\n`);
  process.exit(1);
});
