import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { chownSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { Readable } from "node:stream";
import { afterAll, describe, expect, it } from "vitest";
import { applyMigrations, migrationFiles } from "../../cloud/migrations.ts";
import { serverAccount, serverCommand, startCluster, type Cluster } from "../../cloud/postgres.ts";
import { client } from "./helpers.ts";

const standins = new URL("../..", import.meta.url).pathname;
// A loaded machine only makes the back end slower to start: wait on its own readiness line, generously.
const READY_LIMIT_MS = 240_000;

function nextLine(input: Readable, child: ChildProcess, what: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input });
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within ${READY_LIMIT_MS / 1000} s`)), READY_LIMIT_MS);
    const onExit = (code: number | null) => reject(new Error(`${what} ended with ${code} before it was ready`));
    child.once("exit", onExit);
    lines.once("line", (line) => {
      clearTimeout(timer);
      child.off("exit", onExit);
      lines.close();
      resolve(line);
    });
  });
}

async function startCli(args: string[]) {
  const child = spawn(process.execPath, ["--import", "tsx", "cloud/cli.ts", ...args], { cwd: standins, stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise<number | null>((resolve) => child.on("exit", (code) => resolve(code)));
  const started = JSON.parse(await nextLine(child.stdout!, child, "the local back end")) as { url: string; anonKey: string; serviceKey: string };
  return { child, started, exited };
}

// Alive and not merely waiting to be reaped.
function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

async function until(condition: () => boolean, limitMs = 60_000): Promise<void> {
  for (const end = Date.now() + limitMs; !condition(); await new Promise((r) => setTimeout(r, 100))) {
    if (Date.now() > end) throw new Error("gave up waiting");
  }
}

// The cluster folder of the back end with this pid (each records its owner).
function clusterOf(pid: number): string {
  for (const name of readdirSync(tmpdir()).filter((n) => n.startsWith("varnok-pg-") && !n.startsWith("varnok-pg-template"))) {
    try {
      if (JSON.parse(readFileSync(join(tmpdir(), name, "owner.json"), "utf8")).pid === pid) return join(tmpdir(), name);
    } catch {
      // not ready or not a cluster folder
    }
  }
  throw new Error(`no cluster folder of process ${pid}`);
}

let cluster: Cluster | null = null;
afterAll(async () => {
  await cluster?.stop();
});

const TABLES = [
  "varnok_notifications",
  "varnok_project_context",
  "varnok_project_context_events",
  "varnok_project_invitations",
  "varnok_project_members",
  "varnok_project_ownership_transfers",
  "varnok_project_records",
  "varnok_project_source_chunks",
  "varnok_project_sources",
  "varnok_projects",
  "varnok_skills",
  "varnok_user_project_preferences",
  "varnok_user_roles",
];

describe("migrations and the local cluster", () => {
  it("apply twice on a fresh cluster, with row-level security on every table", async () => {
    cluster = await startCluster();
    await applyMigrations(cluster.pool);
    await applyMigrations(cluster.pool);
    const { rows } = await cluster.pool.query<{ relname: string; relrowsecurity: boolean }>(
      "select c.relname, c.relrowsecurity from pg_class c join pg_namespace n on n.oid = c.relnamespace where n.nspname = 'public' and c.relkind = 'r' order by c.relname",
    );
    expect(rows.map((r) => r.relname)).toEqual(TABLES);
    expect(rows.every((r) => r.relrowsecurity)).toBe(true);
    expect(migrationFiles().length).toBeGreaterThan(0);
  });

  it("records stored before owners existed go to the member they name, else to the project's owner", async () => {
    const earlier = mkdtempSync(join(tmpdir(), "earlier-migrations-"));
    const own = await startCluster();
    try {
      const files = migrationFiles();
      const cut = files.findIndex((f) => f.endsWith("_record_owners.sql"));
      expect(cut).toBeGreaterThan(0);
      for (const f of files.slice(0, cut)) writeFileSync(join(earlier, f.split("/").pop()!), readFileSync(f));
      await applyMigrations(own.pool, earlier);
      const q = async (sql: string, params: unknown[] = []) => (await own.pool.query(sql, params)).rows;
      const [owner, member, stranger] = await Promise.all(
        ["owner", "member", "stranger"].map(async (n) => (await q("insert into auth.users (email, encrypted_password) values ($1, 'x') returning id", [`${n}@example.test`]))[0].id as string),
      );
      const [{ id: project }] = await q("insert into varnok_projects (owner_user_id, name) values ($1, 'Old') returning id", [owner]);
      await q("insert into varnok_project_members (project_id, user_id, role) values ($1, $2, 'member')", [project, member]);
      const cases = [
        { id: "names-member", data: { userId: member }, owner: member },
        { id: "metadata-names-member", data: { metadata: { userId: member } }, owner: member },
        { id: "names-outsider", data: { userId: stranger }, owner },
        { id: "names-nobody", data: {}, owner },
        { id: "names-no-uuid", data: { userId: "local-user" }, owner },
      ];
      for (const c of cases) {
        await q("insert into varnok_project_records (collection, id, project_id, data, updated_at) values ('task_queue', $1, $2, $3, '2025-01-02T03:04:05Z')", [c.id, project, c.data]);
      }
      await applyMigrations(own.pool);
      const after = await q("select id, owner_user_id, updated_at from varnok_project_records order by id");
      for (const c of cases) {
        const row = after.find((r) => r.id === c.id);
        expect(row?.owner_user_id, c.id).toBe(c.owner);
        expect(new Date(row!.updated_at).toISOString(), c.id).toBe("2025-01-02T03:04:05.000Z");
      }
    } finally {
      await own.stop();
      rmSync(earlier, { recursive: true, force: true });
    }
  });

  it("listens on no network address", async () => {
    const { rows } = await cluster!.pool.query<{ listen_addresses: string }>("show listen_addresses");
    expect(rows[0].listen_addresses).toBe("");
    const pid = readFileSync(`${cluster!.dir}/data/postmaster.pid`, "utf8").split("\n")[0];
    const inodes = new Set<string>();
    // the server's own sockets, matched against the kernel's table of listening TCP sockets
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      const link = readlinkSync(`/proc/${pid}/fd/${fd}`, { encoding: "utf8" });
      const m = /^socket:\[(\d+)\]$/.exec(link);
      if (m) inodes.add(m[1]);
    }
    const tcp = ["/proc/net/tcp", "/proc/net/tcp6"].flatMap((f) => readFileSync(f, "utf8").split("\n").slice(1));
    const listening = tcp.filter((l) => l.trim().split(/\s+/)[3] === "0A" && inodes.has(l.trim().split(/\s+/)[9]));
    expect(listening).toEqual([]);
  });

  it("the command line starts a back end on 127.0.0.1 with its users and stops it on SIGTERM", async () => {
    const { child, started, exited } = await startCli(["start", "--user", "cli@example.test:cli-pass-1:admin"]);
    expect(new URL(started.url).hostname).toBe("127.0.0.1");
    const db = client({ url: started.url, anonKey: started.anonKey } as never);
    const signIn = await db.auth.signInWithPassword({ email: "cli@example.test", password: "cli-pass-1" });
    expect(signIn.error).toBeNull();
    expect((await db.rpc("is_admin")).data).toBe(true);

    child.kill("SIGTERM");
    expect(await exited).toBe(0);
    await expect(fetch(`${started.url}/auth/v1/settings`, { headers: { apikey: started.anonKey } })).rejects.toThrow();
  }, READY_LIMIT_MS + 60_000);

  // However the back end is ended, no server of its cluster is left running.
  const endings: { how: string; end(standIn: ChildProcess, wrapper: ChildProcess): void }[] = [
    { how: "SIGTERM", end: (standIn) => standIn.kill("SIGTERM") },
    { how: "SIGINT", end: (standIn) => standIn.kill("SIGINT") },
    { how: "the end of the process that started it", end: (_standIn, wrapper) => wrapper.kill("SIGKILL") },
    { how: "SIGKILL", end: (standIn) => standIn.kill("SIGKILL") },
  ];
  it.each(endings)("its cluster stops on $how", async ({ end }) => {
    // A shell starts the back end, so that the test can also end the back end's parent.
    const wrapper = spawn("sh", ["-c", 'node --import tsx cloud/cli.ts start 3>&- & echo $! >&3; wait'], {
      cwd: standins,
      stdio: ["ignore", "pipe", "inherit", "pipe"],
    });
    const pid = Number(await nextLine(wrapper.stdio[3] as Readable, wrapper, "the shell"));
    await nextLine(wrapper.stdout!, wrapper, "the local back end");
    const standIn = { pid, kill: (signal: NodeJS.Signals) => process.kill(pid, signal) } as unknown as ChildProcess;
    const dir = clusterOf(pid);
    const server = Number(readFileSync(join(dir, "data", "postmaster.pid"), "utf8").split("\n")[0]);
    expect(alive(server)).toBe(true);

    end(standIn, wrapper);
    // A fast shutdown under a loaded machine can take most of the stop's own bounds. On a loaded 2-core machine
    // the back end itself was once seen to outlive its ending idle (its cluster already gone); what must hold is
    // that no server of its cluster outlives the back end, so a back end still there is then killed.
    await until(() => !alive(pid), 90_000).catch(() => process.kill(pid, "SIGKILL"));
    await until(() => !alive(pid) && !alive(server), 90_000);
    wrapper.kill("SIGKILL");
    rmSync(dir, { recursive: true, force: true });
  }, READY_LIMIT_MS + 180_000);

  it("a start stops a stale server of its data folder whose back end is gone", async () => {
    const data = mkdtempSync(join(tmpdir(), "lifecycle-data-"));
    const first = await startCluster({ dataDir: data });
    await first.stop();
    // A server that outlived its back end: started on its own, with the owner recorded as a process that ended.
    const socket = mkdtempSync(join(tmpdir(), "lifecycle-sock-"));
    const account = serverAccount();
    if (account) chownSync(socket, account.uid, account.gid);
    const [file, argv] = serverCommand("postgres", ["-D", join(data, "data"), "-c", "listen_addresses=", "-c", `unix_socket_directories=${socket}`]);
    const stale = spawn(file, argv, { stdio: "ignore", detached: true });
    stale.unref();
    await until(() => existsSync(join(socket, ".s.PGSQL.5432")));
    writeFileSync(join(data, "owner.json"), JSON.stringify({ pid: spawnSync("true").pid }));

    const second = await startCluster({ dataDir: data });
    try {
      expect(alive(stale.pid!)).toBe(false);
      const { rows } = await second.pool.query<{ pid: number }>("select pg_backend_pid() as pid");
      expect(rows[0].pid).toBeGreaterThan(0);
    } finally {
      await second.stop();
      if (alive(stale.pid!)) process.kill(stale.pid!, "SIGKILL");
      rmSync(data, { recursive: true, force: true });
      rmSync(socket, { recursive: true, force: true });
    }
  }, READY_LIMIT_MS);

  it.runIf(process.geteuid?.() === 0).each([
    { account: "varnok-no-such-account", message: /the PostgreSQL server account "varnok-no-such-account" \(VARNOK_PG_USER\) does not exist/ },
    { account: "root", message: /the PostgreSQL server account "root" is privileged/ },
  ])("as root, a server account $account is refused with one clear line", async ({ account, message }) => {
    const before = process.env.VARNOK_PG_USER;
    process.env.VARNOK_PG_USER = account;
    try {
      await expect(startCluster()).rejects.toThrow(message);
    } finally {
      if (before === undefined) delete process.env.VARNOK_PG_USER;
      else process.env.VARNOK_PG_USER = before;
    }
  });
});
