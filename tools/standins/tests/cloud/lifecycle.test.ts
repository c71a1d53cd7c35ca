import { spawn } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync } from "node:fs";
import { createInterface } from "node:readline";
import { afterAll, describe, expect, it } from "vitest";
import { applyMigrations, migrationFiles } from "../../cloud/migrations.ts";
import { startCluster, type Cluster } from "../../cloud/postgres.ts";
import { client } from "./helpers.ts";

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
    const child = spawn(process.execPath, ["--import", "tsx", "cloud/cli.ts", "start", "--user", "cli@example.test:cli-pass-1:admin"], {
      cwd: new URL("../..", import.meta.url).pathname,
      stdio: ["ignore", "pipe", "inherit"],
    });
    const exited = new Promise<number | null>((resolve) => child.on("exit", (code) => resolve(code)));
    const line = await new Promise<string>((resolve, reject) => {
      createInterface({ input: child.stdout! }).once("line", resolve);
      child.once("exit", () => reject(new Error("the back end ended before printing its address")));
    });
    const started = JSON.parse(line) as { url: string; anonKey: string; serviceKey: string };
    expect(new URL(started.url).hostname).toBe("127.0.0.1");
    const db = client({ url: started.url, anonKey: started.anonKey } as never);
    const signIn = await db.auth.signInWithPassword({ email: "cli@example.test", password: "cli-pass-1" });
    expect(signIn.error).toBeNull();
    expect((await db.rpc("is_admin")).data).toBe(true);

    child.kill("SIGTERM");
    expect(await exited).toBe(0);
    await expect(fetch(`${started.url}/auth/v1/settings`, { headers: { apikey: started.anonKey } })).rejects.toThrow();
  });
});
