// The local back end: a private PostgreSQL cluster with the project's migrations, behind the sign-in,
// table, procedure and function endpoints the back end's JavaScript client speaks, on 127.0.0.1.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import pg from "pg";
import { createProxyHandler } from "../../../cloud/functions/openrouter-proxy/handler.ts";
import { AuthService, type CreatedUser } from "./auth.ts";
import { applyMigrations } from "./migrations.ts";
import { startScriptedModel, type AnswerHandle, type ReceivedRequest, type ScriptedAnswer, type ScriptedModel } from "./model.ts";
import { startCluster, type Cluster } from "./postgres.ts";
import { RestService, SchemaCache } from "./rest.ts";
import { LocalServer } from "./server.ts";
import { TokenSigner, randomSecret } from "./tokens.ts";

export type { ScriptedAnswer, ReceivedRequest, AnswerHandle, CreatedUser };

export interface LocalUserSpec {
  email: string;
  password: string;
  admin?: boolean;
}

export interface LocalBackendOptions {
  users?: LocalUserSpec[];
  // true (the default when VARNOK_MODEL_UPSTREAM_URL is unset): the proxy talks to a scripted model.
  // false with no upstream set: no model is connected, and the proxy says so.
  scriptedModel?: boolean;
  // Keep the database in this folder between launches; by default it lives in a temporary folder.
  dataDir?: string;
}

export interface LocalBackend {
  url: string;
  anonKey: string;
  serviceKey: string;
  users: CreatedUser[];
  stop(): Promise<void>;
  createUser(email: string, password: string, options?: { admin?: boolean }): Promise<CreatedUser>;
  // Connections as the database's owner, past every row rule: for tests that check what was stored.
  database: pg.Pool;
  // Reads tables and procedures again after a change of the schema, as the hosted REST layer does.
  reloadSchema(): Promise<void>;
  // Stops the database server while the endpoints stay up: sign-in, tables and the proxy's session check fail.
  stopDatabase(): Promise<void>;
  model: {
    enqueue(answer: ScriptedAnswer): AnswerHandle;
    answerAlways(contains: string, answer: ScriptedAnswer): AnswerHandle;
    requests(): ReceivedRequest[];
    queued(): number;
    clear(): number;
  };
}

// What a lasting back end keeps beside its database: the secret that signs its keys and sessions (so a
// saved session and the anonymous key stay valid after a restart) and the port it listened on.
interface KeptState {
  jwtSecret: string;
  port?: number;
}
const STATE_FILE = "backend-state.json";

function keptState(dir: string): KeptState {
  const file = join(dir, STATE_FILE);
  if (existsSync(file)) {
    const state = JSON.parse(readFileSync(file, "utf8")) as Partial<KeptState>;
    if (typeof state.jwtSecret === "string" && state.jwtSecret.length >= 32) return { jwtSecret: state.jwtSecret, ...(typeof state.port === "number" ? { port: state.port } : {}) };
    throw new Error(`${file} holds no signing secret; it is left as it is: remove it to sign everyone out and start with a new one`);
  }
  return keepState(dir, { jwtSecret: randomSecret() });
}

function keepState(dir: string, state: KeptState): KeptState {
  writeFileSync(join(dir, STATE_FILE), JSON.stringify(state), { mode: 0o600 });
  return state;
}

const TEN_YEARS = 10 * 365 * 24 * 3600;
const live = new Set<Cluster>();
let exitHookInstalled = false;

// Whatever way the process ends, its clusters go with it.
function installExitHook(): void {
  if (exitHookInstalled) return;
  exitHookInstalled = true;
  process.on("exit", () => {
    for (const c of live) c.stopSync();
  });
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"] as const) {
    process.once(signal, () => {
      for (const c of live) c.stopSync();
      process.exit(128 + (signal === "SIGINT" ? 2 : signal === "SIGTERM" ? 15 : 1));
    });
  }
}

export async function startLocalBackend(options: LocalBackendOptions = {}): Promise<LocalBackend> {
  const upstreamUrl = process.env.VARNOK_MODEL_UPSTREAM_URL ?? "";
  const scripted = options.scriptedModel ?? !upstreamUrl;
  installExitHook();
  const cluster = await startCluster({ dataDir: options.dataDir });
  live.add(cluster);
  let kept: KeptState | null = null;
  try {
    kept = options.dataDir ? keptState(options.dataDir) : null;
  } catch (err) {
    await cluster.stop();
    live.delete(cluster);
    throw err;
  }
  const signer = new TokenSigner(process.env.VARNOK_LOCAL_JWT_SECRET || kept?.jwtSecret || randomSecret());
  let model: ScriptedModel | null = null;
  let server: LocalServer | null = null;
  const logins: pg.Pool[] = [];
  // The endpoints log in as roles of their own, as on a hosted project; only migrations run as the owner.
  const loginPool = (user: string, max: number) => {
    const pool = new pg.Pool({ host: cluster.pool.options.host, port: cluster.pool.options.port, user, database: "postgres", max });
    pool.on("error", () => undefined);
    // A client in use when the database stops (the stop drill) reports the end to its query; the same
    // error also reaches the client itself, which would otherwise end the whole back end.
    pool.on("connect", (client) => client.on("error", () => undefined));
    logins.push(pool);
    return pool;
  };
  const stop = async () => {
    await server?.close();
    await model?.close();
    // A client that is never released must not hold up the stop.
    const ended = Promise.all(logins.map((pool) => pool.end().catch(() => undefined)));
    await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5_000).unref())]);
    await cluster.stop();
    live.delete(cluster);
  };
  try {
    await applyMigrations(cluster.pool);
    const schema = new SchemaCache();
    await schema.load(cluster.pool);
    const auth = new AuthService(loginPool("supabase_auth_admin", 4), signer);

    let modelUrl = upstreamUrl;
    let modelKey = process.env.VARNOK_MODEL_UPSTREAM_KEY ?? "";
    if (scripted) {
      model = await startScriptedModel(process.env.VARNOK_MODEL_SERVICE_KEY || randomSecret(24));
      modelUrl = model.url;
      modelKey = model.key;
    }
    const anonKey = await signer.sign({ iss: "varnok-local", role: "anon" }, TEN_YEARS);
    const serviceKey = await signer.sign({ iss: "varnok-local", role: "service_role" }, TEN_YEARS);

    const functions: Record<string, (req: Request) => Promise<Response>> = {};
    server = new LocalServer({ auth, rest: new RestService(loginPool("authenticator", 10), schema), signer, functions });
    // A lasting back end takes the port it had before when that is free, so the address stays the same.
    const base = await server.listen(kept?.port);
    if (kept && options.dataDir) keepState(options.dataDir, { ...kept, port: Number(new URL(base).port) });
    // The proxy checks session tokens through the auth endpoint, so it is made once the address is known.
    functions["openrouter-proxy"] = createProxyHandler({ upstreamUrl: modelUrl, upstreamKey: modelKey, keyOptional: true, authUrl: `${base}/auth/v1`, anonKey });

    const users: CreatedUser[] = [];
    for (const u of options.users ?? []) {
      users.push(await (kept ? auth.ensureUser(u.email, u.password, { admin: u.admin }) : auth.createUser(u.email, u.password, { admin: u.admin })));
    }

    const scriptedModel = model;
    return {
      url: base,
      anonKey,
      serviceKey,
      users,
      stop,
      createUser: (email, password, opts) => auth.createUser(email, password, opts),
      database: cluster.pool,
      reloadSchema: () => schema.load(cluster.pool),
      stopDatabase: () => cluster.halt(),
      model: {
        enqueue(answer) {
          if (!scriptedModel) throw new Error("the local back end was started with a real model upstream");
          return scriptedModel.enqueue(answer);
        },
        answerAlways(contains, answer) {
          if (!scriptedModel) throw new Error("the local back end was started with a real model upstream");
          return scriptedModel.answerAlways(contains, answer);
        },
        requests: () => scriptedModel?.requests() ?? [],
        queued: () => scriptedModel?.queued() ?? 0,
        clear: () => scriptedModel?.clear() ?? 0,
      },
    };
  } catch (err) {
    await stop().catch(() => undefined);
    throw err;
  }
}
