// varnok local back end:
//   start [--data DIR] [--user EMAIL:PASSWORD[:admin]]...   runs until interrupted; prints {url, anonKey, serviceKey}
//   create-user --url URL --service-key KEY EMAIL PASSWORD [--admin]
import { startLocalBackend, type LocalUserSpec } from "./index.ts";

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
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--user") users.push(parseUser(args[++i] ?? ""));
    else if (args[i] === "--data") dataDir = args[++i];
    else throw new Error(`unknown option ${args[i]}`);
  }
  const backend = await startLocalBackend({ users, dataDir });
  process.stdout.write(`${JSON.stringify({ url: backend.url, anonKey: backend.anonKey, serviceKey: backend.serviceKey })}\n`);
  const stop = () => {
    backend.stop().finally(() => process.exit(0));
  };
  process.removeAllListeners("SIGINT");
  process.removeAllListeners("SIGTERM");
  process.once("SIGINT", stop);
  process.once("SIGTERM", stop);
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
