// The local back end as scripts/run starts it (scripts/local-backend.sh) keeps its data in the user's
// application-data folder: after a stop, and after a crash that leaves a stale lock behind, the same
// sign-in reaches the same user with everything made before.
import { spawn, type ChildProcess } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { createClient } from "@supabase/supabase-js";
import ws from "ws";
import { afterAll, describe, expect, it } from "vitest";

const repo = new URL("../../../..", import.meta.url).pathname;
const READY_LIMIT_MS = 240_000;
const EMAIL = "demo@varnok.local";
const PASSWORD = "demo-pass-1";

// The home folder is private (mode 0700), as a real one is: the database account must still reach its folder.
const home = mkdtempSync(join(tmpdir(), "restart-home-"));
chmodSync(home, 0o700);
const dataHome = join(home, ".local", "share");
mkdirSync(dataHome, { recursive: true });
const running = new Set<ChildProcess>();

interface Started {
  child: ChildProcess;
  url: string;
  anonKey: string;
  pid: number;
  exited: Promise<number | null>;
  errors: () => string;
}

// Runs scripts/run's own start of the back end; resolves once it printed its address, or with the failure.
function start(): Promise<Started> {
  const scratch = mkdtempSync(join(tmpdir(), "restart-run-"));
  chmodSync(scratch, 0o711);
  const script = `source "$1/scripts/local-backend.sh"
start_local_backend "$1" "$2" "${EMAIL}" "${PASSWORD}" >&2 || exit 1
node -e 'const v = JSON.parse(require("fs").readFileSync(process.argv[1])); console.log(JSON.stringify({ ...v, pid: Number(process.argv[2]) }))' "$2/backend.json" "$local_backend_pid"
wait "$local_backend_pid"`;
  const child = spawn("bash", ["-c", script, "_", repo, scratch], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, HOME: home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  running.add(child);
  let stderr = "";
  child.stderr!.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise<number | null>((resolve) =>
    child.on("exit", (code) => {
      running.delete(child);
      rmSync(scratch, { recursive: true, force: true });
      resolve(code);
    }),
  );
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the back end printed nothing within ${READY_LIMIT_MS / 1000} s: ${stderr}`)), READY_LIMIT_MS);
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => {
      clearTimeout(timer);
      const v = JSON.parse(line) as { url: string; anonKey: string; pid: number };
      resolve({ child, url: v.url, anonKey: v.anonKey, pid: v.pid, exited, errors: () => stderr });
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(Object.assign(new Error(`the back end ended with ${code} before it was ready`), { stderr }));
    });
  });
}

async function stop(run: Started): Promise<void> {
  run.child.kill("SIGTERM");
  await run.exited;
  // the back end follows its parent
  await until(() => !alive(run.pid));
}

function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

async function until(condition: () => boolean, limitMs = 120_000): Promise<void> {
  for (const end = Date.now() + limitMs; !condition(); await new Promise((r) => setTimeout(r, 100))) {
    if (Date.now() > end) throw new Error("gave up waiting");
  }
}

async function signIn(run: Started) {
  const db = createClient(run.url, run.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws as never },
  });
  const { data, error } = await db.auth.signInWithPassword({ email: EMAIL, password: PASSWORD });
  if (error || !data.session) throw new Error(`sign-in failed: ${error?.message}`);
  return { db, id: data.user.id, session: data.session };
}

const dataDir = join(dataHome, "Varnok", "local-backend");

afterAll(async () => {
  for (const child of running) child.kill("SIGTERM");
  await until(() => running.size === 0);
  rmSync(home, { recursive: true, force: true });
});

describe("the local back end that scripts/run starts", () => {
  it("keeps the user, their records and settings across a stop and a crash", { timeout: 900_000 }, async () => {
    const first = await start();
    const before = await signIn(first);
    const project = await before.db
      .from("varnok_projects")
      .insert({ owner_user_id: before.id, created_by_user_id: before.id, name: "Yesterday", kind: "project" })
      .select()
      .single();
    expect(project.error).toBeNull();
    const records = ["chats", "task_runs", "connected_accounts", "mcp_servers"].map((collection) => ({
      collection,
      id: `${collection}-1`,
      project_id: project.data.id,
      data: { made: "yesterday" },
    }));
    expect((await before.db.from("varnok_project_records").insert(records)).error).toBeNull();
    const setting = await before.db.from("varnok_user_project_preferences").upsert({ user_id: before.id, active_project_id: project.data.id }, { onConflict: "user_id" });
    expect(setting.error).toBeNull();
    await stop(first);

    const check = async (run: Started) => {
      const after = await signIn(run);
      expect(after.id).toBe(before.id);
      const kept = await after.db.from("varnok_project_records").select("collection, id, data").eq("project_id", project.data.id).order("collection");
      expect(kept.error).toBeNull();
      expect(kept.data).toEqual(records.map(({ collection, id, data }) => ({ collection, id, data })).sort((a, b) => a.collection.localeCompare(b.collection)));
      const prefs = await after.db.from("varnok_user_project_preferences").select("active_project_id").eq("user_id", after.id).single();
      expect(prefs.data?.active_project_id).toBe(project.data.id);
      return after;
    };

    // A plain restart: same address, and the session saved yesterday still opens.
    const second = await start();
    expect(second.url).toBe(first.url);
    await check(second);
    const restored = await signIn(second);
    // yesterday's anonymous key and session token were signed with the kept secret
    const resumed = createClient(second.url, first.anonKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: ws as never } });
    const { data: user } = await resumed.auth.getUser(before.session.access_token);
    expect(user.user?.id).toBe(restored.id);

    // A crash: the back end and its database server are killed, so the database's lock file is left behind.
    const postmaster = Number(readFileSync(join(dataDir, "data", "postmaster.pid"), "utf8").split("\n")[0]);
    process.kill(second.pid, "SIGKILL");
    process.kill(postmaster, "SIGKILL");
    await until(() => !alive(postmaster));
    await stop(second);
    const third = await start();
    await check(third);
    await stop(third);
  });

  it("refuses a data folder it cannot use with a sentence, and leaves it as it is", { timeout: 300_000 }, async () => {
    const versionFile = join(dataDir, "data", "PG_VERSION");
    const version = readFileSync(versionFile, "utf8");
    writeFileSync(versionFile, "9\n");
    try {
      const failed = await start().then(
        () => null,
        (err: { stderr?: string }) => err.stderr ?? "",
      );
      expect(failed).toMatch(/was made by PostgreSQL 9 and this machine runs PostgreSQL \d+/);
      expect(failed).toContain("was left as it is");
      expect(readFileSync(versionFile, "utf8")).toBe("9\n");
    } finally {
      writeFileSync(versionFile, version);
    }
  });
});
