// A private PostgreSQL cluster on a Unix socket folder of its own, started and stopped by the stand-in.
// The server is a direct child of this process and is told to shut down when this process ends, however
// it ends, so no cluster outlives the stand-in that started it.
import { execFile, spawn, spawnSync, type ChildProcess } from "node:child_process";
import { promisify } from "node:util";
import { closeSync, existsSync, openSync, readdirSync, readFileSync, readlinkSync, realpathSync, statSync } from "node:fs";
import { chown, mkdir, mkdtemp, readFile, rename, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import pg from "pg";

const run = promisify(execFile);
const PORT = 5432; // only names the socket file; nothing listens on TCP
const DIR_PREFIX = "varnok-pg-";
const READY_MARK = "varnok-template-ready";
// The account scripts/setup creates for the server; Debian's postgres account is the fallback.
export const DEDICATED_ACCOUNT = "varnok-pg";
const READY_LIMIT_MS = 180_000;

export interface Cluster {
  dir: string;
  socketDir: string;
  pool: pg.Pool;
  stop(): Promise<void>;
  stopSync(): void;
  // Stops the server alone, as a database that went down: every connection to it fails from then on.
  // stop() still cleans up afterwards.
  halt(): Promise<void>;
}

interface Account {
  name: string;
  uid: number;
  gid: number;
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

function lookUpAccount(name: string): Account | null {
  const found = spawnSync("getent", ["passwd", name], { encoding: "utf8" });
  const fields = found.status === 0 ? found.stdout.trim().split(":") : [];
  if (fields.length < 4) return null;
  return { name, uid: Number(fields[2]), gid: Number(fields[3]) };
}

// PostgreSQL refuses to run as root, so as root the server runs as an unprivileged account:
// VARNOK_PG_USER when set, else varnok-pg, else postgres. Not as root, it runs as the current user.
const accounts = new Map<string, Account>();

export function serverAccount(): Account | null {
  if (!isRoot()) return null;
  const wanted = process.env.VARNOK_PG_USER;
  const known = accounts.get(wanted ?? "");
  if (known) return known;
  for (const name of wanted ? [wanted] : [DEDICATED_ACCOUNT, "postgres"]) {
    const account = lookUpAccount(name);
    if (!account) continue;
    if (account.uid === 0) throw new Error(`the PostgreSQL server account "${name}" is privileged (uid 0); name an unprivileged one in VARNOK_PG_USER`);
    accounts.set(wanted ?? "", account);
    return account;
  }
  throw new Error(
    wanted
      ? `the PostgreSQL server account "${wanted}" (VARNOK_PG_USER) does not exist; create it (useradd --system ${wanted}) or unset VARNOK_PG_USER`
      : `no account to run PostgreSQL as: neither "${DEDICATED_ACCOUNT}" nor "postgres" exists; run scripts/setup, which creates "${DEDICATED_ACCOUNT}"`,
  );
}

// The command line that runs a server program as the server account; pdeathsig makes the kernel signal
// the program when the process that started it ends.
export function serverCommand(bin: string, args: string[], pdeathsig?: string): [string, string[]] {
  const exe = join(pgBinDir(), bin);
  const account = serverAccount();
  const prefix = [...(account ? [`--reuid=${account.uid}`, `--regid=${account.gid}`, "--clear-groups"] : []), ...(pdeathsig ? [`--pdeathsig=${pdeathsig}`] : [])];
  return prefix.length ? ["setpriv", [...prefix, "--", exe, ...args]] : [exe, args];
}

async function pgRun(bin: string, args: string[]): Promise<void> {
  const [file, argv] = serverCommand(bin, args);
  try {
    await run(file, argv, { cwd: tmpdir(), maxBuffer: 16 * 1024 * 1024 });
  } catch (err) {
    const e = err as { stderr?: string; stdout?: string; message: string };
    throw new Error(`${bin} failed: ${(e.stderr || e.stdout || e.message).trim()}`);
  }
}

async function giveToServerUser(path: string): Promise<void> {
  const account = serverAccount();
  if (account) await chown(path, account.uid, account.gid);
}

// A throwaway cluster skips the disk flushes; a lasting one keeps them, so a crash or a power cut
// cannot leave its data half written.
function serverArgs(dataDir: string, socketDir: string, lasting: boolean): string[] {
  const settings = [
    "listen_addresses=",
    `unix_socket_directories=${socketDir}`,
    "unix_socket_permissions=0700",
    `port=${PORT}`,
    ...(lasting ? [] : ["fsync=off", "synchronous_commit=off", "full_page_writes=off"]),
    "max_connections=40",
  ];
  return ["-D", dataDir, ...settings.flatMap((s) => ["-c", s])];
}

function processAlive(pid: number): boolean {
  try {
    process.kill(pid, 0);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== "EPERM") return false;
  }
  // an ended child nobody has reaped yet is gone for our purposes
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

function sleepSync(ms: number): void {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// Signals pid and waits (blocking) up to limitMs for it to be gone; true when it is.
function signalAndWaitSync(pid: number, signal: NodeJS.Signals, limitMs: number): boolean {
  try {
    process.kill(pid, signal);
  } catch {
    return !processAlive(pid);
  }
  for (const end = Date.now() + limitMs; Date.now() < end; sleepSync(25)) if (!processAlive(pid)) return true;
  return !processAlive(pid);
}

// Fast shutdown first; a server that does not end is stopped at once, then killed.
function endServerSync(pid: number): void {
  signalAndWaitSync(pid, "SIGINT", 20_000) || signalAndWaitSync(pid, "SIGQUIT", 5_000) || signalAndWaitSync(pid, "SIGKILL", 5_000);
}

// The postmaster still running on dataDir (a server runs in its data folder), or 0.
function runningServer(dataDir: string): number {
  let pid = 0;
  try {
    pid = Number(readFileSync(join(dataDir, "postmaster.pid"), "utf8").split("\n")[0]);
  } catch {
    return 0;
  }
  if (!pid || !processAlive(pid)) return 0;
  try {
    return readlinkSync(`/proc/${pid}/cwd`) === realpathSync(dataDir) ? pid : 0;
  } catch {
    return 0;
  }
}

function ownerOf(dir: string): number {
  try {
    return Number(JSON.parse(readFileSync(join(dir, "owner.json"), "utf8")).pid) || 0;
  } catch {
    return 0;
  }
}

// Clusters left behind by a run that crashed are stopped and removed, so they cannot pile up.
export function sweepAbandonedClusters(): void {
  const base = tmpdir();
  for (const name of readdirSync(base)) {
    if (!name.startsWith(DIR_PREFIX) || name.startsWith(`${DIR_PREFIX}template`)) continue;
    const dir = join(base, name);
    const owner = ownerOf(dir);
    if (!owner) {
      // a folder still being set up has no owner file yet; leave young ones alone
      try {
        if (Date.now() - statSync(dir).mtimeMs < 60_000) continue;
      } catch {
        continue;
      }
    }
    if (owner && processAlive(owner)) continue;
    const stale = runningServer(join(dir, "data"));
    if (stale) endServerSync(stale);
    spawnSync("rm", ["-rf", dir]);
  }
}

async function initdb(dataDir: string, lasting = false): Promise<void> {
  const args = ["-D", dataDir, "-U", "postgres", "--auth-local=trust", "--auth-host=reject", "-E", "UTF8", "--locale=C.UTF-8"];
  await pgRun("initdb", lasting ? args : [...args, "--no-sync"]);
}

// The major version of the server programs in use ("15").
export function serverVersion(): string {
  return pgBinDir().split("/").slice(-2, -1)[0];
}

// The folders above a lasting data folder (a home folder of mode 0700, say) must let the server account
// pass; it gets the right to pass through those that do not (an ACL entry, not a change of their mode).
function letServerAccountReach(dir: string): void {
  const account = serverAccount();
  if (!account) return;
  const blocked: string[] = [];
  for (let at = dirname(dir); ; at = dirname(at)) {
    const st = statSync(at);
    const passes = st.uid === account.uid ? st.mode & 0o100 : st.gid === account.gid ? st.mode & 0o010 : st.mode & 0o001;
    if (!passes) blocked.push(at);
    if (at === "/") break;
  }
  for (const at of blocked) {
    const done = spawnSync("setfacl", ["-m", `u:${account.name}:x`, at], { encoding: "utf8" });
    if (done.error || done.status !== 0) {
      const why = done.error ? "setfacl is not installed (apt-get install acl)" : done.stderr.trim();
      throw new Error(`the data folder ${dir} cannot be reached by the database account "${account.name}": ${at} does not let it pass and ${why}`);
    }
  }
}

// Refuses a lasting data folder this server cannot use, with the reason, instead of starting afresh.
function checkLastingFolder(dir: string, dataDir: string): void {
  if (!existsSync(dataDir)) return;
  const versionFile = join(dataDir, "PG_VERSION");
  if (!existsSync(versionFile)) {
    if (readdirSync(dataDir).length === 0) return;
    throw new Error(`the data folder ${dataDir} holds files but no PostgreSQL database; it is left as it is: move it away to start with a new database`);
  }
  const made = readFileSync(versionFile, "utf8").trim();
  const running = serverVersion();
  if (made !== running) {
    throw new Error(
      `the data folder ${dir} was made by PostgreSQL ${made} and this machine runs PostgreSQL ${running}; ` +
        `install PostgreSQL ${made} (or name its programs in VARNOK_PG_BIN), or upgrade the folder with pg_upgrade; it is left as it is`,
    );
  }
}

// One initialised cluster is kept as a template and copied for every start: initdb is the slow part.
// Its files belong to the server account, so each account has its own.
async function templateDir(): Promise<string> {
  const version = serverVersion();
  const uid = typeof process.geteuid === "function" ? process.geteuid() : 0;
  const account = serverAccount();
  const dir = join(tmpdir(), `${DIR_PREFIX}template-${version}-${uid}${account ? `-${account.uid}` : ""}`);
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

// The status the server with this pid wrote into its lock file ("starting", "ready", ...), or "".
function serverStatus(dataDir: string, pid: number | undefined): string {
  try {
    const lines = readFileSync(join(dataDir, "postmaster.pid"), "utf8").split("\n");
    return Number(lines[0]) === pid ? (lines[7]?.trim() ?? "") : "";
  } catch {
    return "";
  }
}

// Waits until the server says it accepts connections; rejects when it ends first or takes too long.
async function waitUntilReady(server: ChildProcess, dataDir: string, spawnError: () => Error | null): Promise<void> {
  const end = Date.now() + READY_LIMIT_MS;
  while (serverStatus(dataDir, server.pid) !== "ready") {
    const failed = spawnError();
    if (failed) throw new Error(`postgres could not be started: ${failed.message}`);
    if (server.exitCode !== null || server.signalCode !== null) throw new Error(`postgres ended with ${server.exitCode ?? server.signalCode} while starting`);
    if (Date.now() > end) throw new Error(`postgres was not ready within ${READY_LIMIT_MS / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export interface ClusterOptions {
  // A folder that keeps the data between launches; without one the cluster lives in a temporary folder.
  dataDir?: string;
}

export async function startCluster(options: ClusterOptions = {}): Promise<Cluster> {
  serverAccount();
  sweepAbandonedClusters();
  const persistent = Boolean(options.dataDir);
  const dir = options.dataDir ?? (await mkdtemp(join(tmpdir(), DIR_PREFIX)));
  await mkdir(dir, { recursive: true, mode: 0o700 });
  const dataDir = join(dir, "data");
  // A lasting folder may sit deep in a home folder, past the length a socket path may have: its socket
  // goes to a temporary folder of this start.
  // The owner file lets a sweep tell a live socket folder from an abandoned one.
  const socketDir = persistent ? await mkdtemp(join(tmpdir(), `${DIR_PREFIX}sock-`)) : join(dir, "sock");
  if (persistent) await writeFile(join(socketDir, "owner.json"), JSON.stringify({ pid: process.pid }));
  if (persistent) {
    // A server of this folder whose stand-in is gone is stale: stop it before starting again.
    const owner = ownerOf(dir);
    const running = runningServer(dataDir);
    if (running && owner && processAlive(owner)) {
      throw new Error(`the data folder ${dir} is in use by the local back end of process ${owner}; stop that one first`);
    }
    if (running) endServerSync(running);
    checkLastingFolder(dir, dataDir);
    letServerAccountReach(dir);
  }
  await writeFile(join(dir, "owner.json"), JSON.stringify({ pid: process.pid }));
  await giveToServerUser(dir);
  if (!existsSync(join(dataDir, "PG_VERSION"))) {
    if (persistent) {
      await mkdir(dataDir, { recursive: true, mode: 0o700 });
      await giveToServerUser(dataDir);
      await initdb(dataDir, true);
    } else {
      await run("cp", ["-a", await templateDir(), dataDir]);
      await rm(join(dataDir, READY_MARK), { force: true });
    }
  }
  await mkdir(socketDir, { recursive: true, mode: 0o700 });
  await giveToServerUser(socketDir);
  const logFile = join(dir, "postgres.log");

  const [file, argv] = serverCommand("postgres", serverArgs(dataDir, socketDir, persistent), "INT");
  const log = openSync(logFile, "a");
  const server = spawn(file, argv, { cwd: tmpdir(), stdio: ["ignore", log, log] });
  closeSync(log);
  const exited = new Promise<void>((resolve) => server.once("exit", () => resolve()));
  let spawnError: Error | null = null;
  server.once("error", (err) => {
    spawnError = err;
  });
  try {
    await waitUntilReady(server, dataDir, () => spawnError);
  } catch (err) {
    if (server.pid) endServerSync(server.pid);
    const text = await readFile(logFile, "utf8").catch(() => "");
    if (!persistent) await rm(dir, { recursive: true, force: true });
    else await rm(socketDir, { recursive: true, force: true });
    const what = persistent ? `the database in ${dataDir} could not be started (it is left as it is; its log is ${logFile}): ` : "";
    throw new Error(`${what}${(err as Error).message}\n${text.split("\n").slice(-20).join("\n")}`);
  }

  const pool = new pg.Pool({ host: socketDir, port: PORT, user: "postgres", database: "postgres", max: 10 });
  pool.on("error", () => undefined);
  let stopped = false;
  let cleaned = false;
  const cleanup = () => {
    if (cleaned) return;
    cleaned = true;
    if (persistent) spawnSync("rm", ["-rf", join(dir, "owner.json"), socketDir]);
    else spawnSync("rm", ["-rf", dir]);
  };
  const gone = () => server.exitCode !== null || server.signalCode !== null;
  return {
    dir,
    socketDir,
    pool,
    async stop() {
      if (stopped) return;
      stopped = true;
      // A client that is never released must not hold up the stop.
      await Promise.race([pool.end().catch(() => undefined), new Promise((resolve) => setTimeout(resolve, 5_000).unref())]);
      for (const [signal, limitMs] of [["SIGINT", 30_000], ["SIGQUIT", 5_000], ["SIGKILL", 5_000]] as const) {
        if (gone()) break;
        server.kill(signal);
        await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, limitMs).unref())]);
      }
      cleanup();
    },
    async halt() {
      if (gone()) return;
      server.kill("SIGINT");
      await exited;
    },
    // Also after a stop() that was cut short (the process exits while it waits): the server must not outlive us.
    stopSync() {
      stopped = true;
      if (server.pid && !gone()) endServerSync(server.pid);
      cleanup();
    },
  };
}
