// A private PostgreSQL cluster on a Unix socket folder of its own, started and stopped by the stand-in.
import { execFile, spawnSync } from "node:child_process";
import { promisify } from "node:util";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { chown, mkdir, mkdtemp, readFile, rename, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import pg from "pg";

const run = promisify(execFile);
const PORT = 5432; // only names the socket file; nothing listens on TCP
const DIR_PREFIX = "varnok-pg-";
const READY_MARK = "varnok-template-ready";

export interface Cluster {
  dir: string;
  socketDir: string;
  pool: pg.Pool;
  stop(): Promise<void>;
  stopSync(): void;
}

function isRoot(): boolean {
  return typeof process.geteuid === "function" && process.geteuid() === 0;
}

export function pgBinDir(): string {
  const fromEnv = process.env.VARNOK_PG_BIN;
  if (fromEnv) return fromEnv;
  const base = "/usr/lib/postgresql";
  const versions = existsSync(base)
    ? readdirSync(base).filter((v) => existsSync(join(base, v, "bin", "initdb"))).sort((a, b) => Number(b) - Number(a))
    : [];
  if (versions.length === 0) throw new Error("PostgreSQL server binaries not found (install postgresql or set VARNOK_PG_BIN)");
  return join(base, versions[0], "bin");
}

// PostgreSQL refuses to run as root, so as root every server command runs as the postgres user.
function command(bin: string, args: string[]): [string, string[]] {
  const exe = join(pgBinDir(), bin);
  return isRoot() ? ["runuser", ["-u", "postgres", "--", exe, ...args]] : [exe, args];
}

async function pgRun(bin: string, args: string[]): Promise<void> {
  const [file, argv] = command(bin, args);
  try {
    await run(file, argv, { cwd: tmpdir(), maxBuffer: 16 * 1024 * 1024 });
  } catch (err) {
    const e = err as { stderr?: string; stdout?: string; message: string };
    throw new Error(`${bin} failed: ${(e.stderr || e.stdout || e.message).trim()}`);
  }
}

function pgRunSync(bin: string, args: string[]): void {
  const [file, argv] = command(bin, args);
  spawnSync(file, argv, { cwd: tmpdir(), stdio: "ignore", timeout: 30_000 });
}

async function giveToServerUser(path: string): Promise<void> {
  if (!isRoot()) return;
  const uid = Number((await run("id", ["-u", "postgres"])).stdout.trim());
  const gid = Number((await run("id", ["-g", "postgres"])).stdout.trim());
  await chown(path, uid, gid);
}

function serverOptions(socketDir: string): string {
  return [
    "-c listen_addresses=''",
    `-c unix_socket_directories=${socketDir}`,
    "-c unix_socket_permissions=0700",
    `-c port=${PORT}`,
    "-c fsync=off",
    "-c synchronous_commit=off",
    "-c full_page_writes=off",
    "-c max_connections=40",
  ].join(" ");
}

function processAlive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return (err as NodeJS.ErrnoException).code === "EPERM";
  }
}

// Clusters left behind by a run that crashed are stopped and removed, so they cannot pile up.
export function sweepAbandonedClusters(): void {
  const base = tmpdir();
  for (const name of readdirSync(base)) {
    if (!name.startsWith(DIR_PREFIX) || name.startsWith(`${DIR_PREFIX}template`)) continue;
    const dir = join(base, name);
    let owner = 0;
    try {
      owner = JSON.parse(readFileSync(join(dir, "owner.json"), "utf8")).pid;
    } catch {
      // a folder still being set up has no owner file yet; leave young ones alone
      try {
        if (Date.now() - statSync(dir).mtimeMs < 60_000) continue;
      } catch {
        continue;
      }
    }
    if (owner && processAlive(owner)) continue;
    if (existsSync(join(dir, "data", "postmaster.pid"))) pgRunSync("pg_ctl", ["-D", join(dir, "data"), "-m", "immediate", "-w", "stop"]);
    spawnSync("rm", ["-rf", dir]);
  }
}

async function initdb(dataDir: string): Promise<void> {
  await pgRun("initdb", ["-D", dataDir, "-U", "postgres", "--auth-local=trust", "--auth-host=reject", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"]);
}

// One initialised cluster is kept as a template and copied for every start: initdb is the slow part.
async function templateDir(): Promise<string> {
  const version = pgBinDir().split("/").slice(-2, -1)[0];
  const uid = typeof process.geteuid === "function" ? process.geteuid() : 0;
  const dir = join(tmpdir(), `${DIR_PREFIX}template-${version}-${uid}`);
  if (existsSync(join(dir, READY_MARK))) return dir;
  const staging = await mkdtemp(join(tmpdir(), `${DIR_PREFIX}template-staging-`));
  await giveToServerUser(staging);
  await initdb(staging);
  await writeFile(join(staging, READY_MARK), "");
  try {
    await rename(staging, dir);
  } catch {
    // another process finished its template first, or an unfinished one is in the way
    if (!existsSync(join(dir, READY_MARK))) {
      await rm(dir, { recursive: true, force: true });
      await rename(staging, dir).catch(() => undefined);
    }
    await rm(staging, { recursive: true, force: true });
  }
  return dir;
}

export interface ClusterOptions {
  // A folder that keeps the data between launches; without one the cluster lives in a temporary folder.
  dataDir?: string;
}

export async function startCluster(options: ClusterOptions = {}): Promise<Cluster> {
  sweepAbandonedClusters();
  const persistent = Boolean(options.dataDir);
  const dir = options.dataDir ?? (await mkdtemp(join(tmpdir(), DIR_PREFIX)));
  await mkdir(dir, { recursive: true, mode: 0o700 });
  if (!persistent) await writeFile(join(dir, "owner.json"), JSON.stringify({ pid: process.pid }));
  await giveToServerUser(dir);
  const dataDir = join(dir, "data");
  const socketDir = join(dir, "sock");
  if (!existsSync(join(dataDir, "PG_VERSION"))) {
    if (persistent) {
      await mkdir(dataDir, { mode: 0o700 });
      await giveToServerUser(dataDir);
      await initdb(dataDir);
    } else {
      await run("cp", ["-a", await templateDir(), dataDir]);
      await rm(join(dataDir, READY_MARK), { force: true });
    }
  }
  await mkdir(socketDir, { recursive: true, mode: 0o700 });
  await giveToServerUser(socketDir);
  const logFile = join(dir, "postgres.log");
  if (!existsSync(logFile)) {
    await writeFile(logFile, "");
    await giveToServerUser(logFile);
  }
  try {
    await pgRun("pg_ctl", ["-D", dataDir, "-l", logFile, "-w", "-t", "60", "-o", serverOptions(socketDir), "start"]);
  } catch (err) {
    const log = await readFile(logFile, "utf8").catch(() => "");
    if (!persistent) await rm(dir, { recursive: true, force: true });
    throw new Error(`${(err as Error).message}\n${log.split("\n").slice(-20).join("\n")}`);
  }

  const pool = new pg.Pool({ host: socketDir, port: PORT, user: "postgres", database: "postgres", max: 10 });
  pool.on("error", () => undefined);
  let stopped = false;
  const cleanup = () => {
    if (!persistent) spawnSync("rm", ["-rf", dir]);
  };
  return {
    dir,
    socketDir,
    pool,
    async stop() {
      if (stopped) return;
      stopped = true;
      await pool.end().catch(() => undefined);
      await pgRun("pg_ctl", ["-D", dataDir, "-m", "fast", "-w", "-t", "60", "stop"]).catch(() => undefined);
      cleanup();
    },
    stopSync() {
      if (stopped) return;
      stopped = true;
      pgRunSync("pg_ctl", ["-D", dataDir, "-m", "immediate", "-w", "stop"]);
      cleanup();
    },
  };
}
