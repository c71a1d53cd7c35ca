// @vitest-environment node
// The collection store against the local cloud back end (real PostgreSQL with the project's migrations
// and row-level security) and a real SQLite file.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import ws from "ws";

import { startLocalBackend, type LocalBackend } from "../../src/agent/testing/node-helpers.mjs";
import {
  CloudCoworkerBackend,
  HybridCoworkerBackend,
  SqlCoworkerBackend,
  getCoworkerBackend,
  installSqlCoworkerBackend,
  setCoworkerCloudClient,
} from "../../src/data/collections";
import { initDatabase } from "../../src/data/database";
import { installSqliteBridge, type SqliteBridge } from "./sqlite-bridge";

// The back end's token library needs Node's own typed arrays, so this file runs without jsdom; the
// shell bridge still lives on `window`.
(globalThis as { window?: unknown }).window ??= globalThis;

let backend: LocalBackend;
let bridge: SqliteBridge;
let alice: SupabaseClient;
let bob: SupabaseClient;
let aliceId: string;
let bobId: string;
let projectId: string;
let store: HybridCoworkerBackend;

const connect = (url: string) =>
  createClient(url, backend.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: ws as never },
  });

async function signIn(email: string, password: string): Promise<SupabaseClient> {
  const client = connect(backend.url);
  const { error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw error;
  return client;
}

beforeAll(async () => {
  backend = await startLocalBackend({
    users: [
      { email: "alice@example.test", password: "alice-pass-1" },
      { email: "bob@example.test", password: "bob-pass-1" },
    ],
  });
  alice = await signIn("alice@example.test", "alice-pass-1");
  bob = await signIn("bob@example.test", "bob-pass-1");
  const { data: user } = await alice.auth.getUser();
  aliceId = user.user!.id;
  bobId = (await bob.auth.getUser()).data.user!.id;
  const { data, error } = await alice
    .from("varnok_projects")
    .insert({ owner_user_id: user.user!.id, created_by_user_id: user.user!.id, name: "Shared" })
    .select("id")
    .single();
  if (error) throw error;
  projectId = (data as { id: string }).id;
  const invited = await alice.rpc("invite_project_member", { p_project_id: projectId, p_email: "bob@example.test", p_message: "" });
  if (invited.error) throw invited.error;
  const accepted = await bob.rpc("accept_project_invitation", { p_invitation_id: (invited.data as { id: string }).id });
  if (accepted.error) throw accepted.error;
  bridge = installSqliteBridge();
  await initDatabase("cloud-user");
  await (await import("../../src/data/database")).getDatabase().execute(
    "CREATE TABLE IF NOT EXISTS coworker_kv (collection TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, updated_at TEXT, PRIMARY KEY (collection, id))",
  );
  store = new HybridCoworkerBackend(new SqlCoworkerBackend(), new CloudCoworkerBackend(() => alice));
}, 120_000);

afterAll(async () => {
  bridge?.dispose();
  await alice?.auth.signOut().catch(() => undefined);
  await bob?.auth.signOut().catch(() => undefined);
  await backend?.stop();
}, 60_000);

const cloudRows = async () => {
  const { data, error } = await alice.from("varnok_project_records").select("collection, id, project_id, data").order("id");
  if (error) throw error;
  return data;
};

describe("cloud-bound records", () => {
  it("keeps a personal record locally and sends a project record to the cloud table", async () => {
    await store.put("task_runs", { id: "run-personal", workspaceId: "personal", goal: "local" });
    await store.put("task_runs", { id: "run-shared", workspaceId: "personal", goal: "draft" });
    await store.put("task_runs", { id: "run-shared", workspaceId: projectId, goal: "shared", steps: [1, { a: "é" }] });

    expect(await cloudRows()).toEqual([
      { collection: "task_runs", id: "run-shared", project_id: projectId, data: { id: "run-shared", workspaceId: projectId, goal: "shared", steps: [1, { a: "é" }] } },
    ]);
    const local = bridge.openFile("varnok_cloud-us.db").prepare("SELECT id FROM coworker_kv ORDER BY id").all();
    expect(local).toEqual([{ id: "run-personal" }]);

    const all = await store.all<{ id: string; goal: string }>("task_runs");
    expect(all.map((r) => [r.id, r.goal])).toEqual([
      ["run-personal", "local"],
      ["run-shared", "shared"],
    ]);
    expect(await store.get("task_runs", "run-shared")).toMatchObject({ goal: "shared" });
    expect(await store.get("task_runs", "run-personal")).toMatchObject({ goal: "local" });
    expect(await store.get("task_runs", "missing")).toBeNull();
  });

  it("replaces a cloud record on a second put and deletes it", async () => {
    await store.put("automations", { id: "auto-1", metadata: { projectId }, v: 1 });
    await store.put("automations", { id: "auto-1", metadata: { projectId }, v: 2 });
    expect(await store.all("automations")).toEqual([{ id: "auto-1", metadata: { projectId }, v: 2 }]);
    await store.delete("automations", "auto-1");
    expect(await store.all("automations")).toEqual([]);
    await store.delete("automations", "auto-1");
  });

  it("a project the user is not a member of is refused and nothing is kept locally", async () => {
    const stranger = "11111111-2222-4333-8444-555555555555";
    await expect(store.put("task_queue", { id: "q-1", projectId: stranger })).rejects.toThrow(/row-level security|violates/);
    expect(await store.all("task_queue")).toEqual([]);
  });

  it("the installed store reaches the cloud through the registered client", async () => {
    setCoworkerCloudClient(() => alice);
    await installSqlCoworkerBackend();
    await getCoworkerBackend().put("task_evidence", { id: "ev-1", metadata: { workspaceId: projectId } });
    expect((await cloudRows()).map((r) => r.id)).toContain("ev-1");
    expect(await getCoworkerBackend().get("task_evidence", "ev-1")).toEqual({ id: "ev-1", metadata: { workspaceId: projectId } });
    setCoworkerCloudClient(() => null);
  });

  it("the cloud backend alone refuses a record without a cloud project", async () => {
    const cloud = new CloudCoworkerBackend(() => alice);
    await expect(cloud.put("task_runs", { id: "x", workspaceId: "personal" })).rejects.toThrow("project_id_required:task_runs:x");
  });
});

describe("two members of one project", () => {
  const aliceCloud = () => new CloudCoworkerBackend(() => alice);
  const bobCloud = () => new CloudCoworkerBackend(() => bob);

  it("a member cannot plant a record in another's name nor overwrite hers, and each sees only their own", async () => {
    const hers = { id: "auto-shared", userId: aliceId, workspaceId: projectId, enabled: false, autonomyMode: "manual" };
    await aliceCloud().put("automations", hers);
    await expect(bobCloud().put("task_queue", { id: "queue-planted", userId: aliceId, workspaceId: projectId, metadata: { autonomyMode: "full" } })).rejects.toThrow(
      "A record can only name the user who writes it.",
    );
    // her id written by him is a record of his own; hers stays as it was
    await bobCloud().put("automations", { ...hers, userId: bobId, enabled: true });
    expect(await bobCloud().get("automations", "auto-shared")).toEqual({ ...hers, userId: bobId, enabled: true });
    await bobCloud().put("automations", { id: "auto-bob", userId: bobId, workspaceId: projectId });
    await bobCloud().delete("automations", "auto-shared");

    expect(await aliceCloud().all("automations")).toEqual([hers]);
    expect(await aliceCloud().get("automations", "auto-bob")).toBeNull();
    expect((await bobCloud().all("automations")).map((r) => r.id)).toEqual(["auto-bob"]);
    expect(await bobCloud().get("automations", "auto-shared")).toBeNull();
  });

  it("an id another member wrote first blocks none of her writes or claims, and his claims tell him nothing of hers", async () => {
    const item = (id: string, userId: string, status = "queued") => ({ id, userId, workspaceId: projectId, status });
    await bobCloud().put("automations", { id: "auto-first", userId: bobId, workspaceId: projectId });
    await aliceCloud().put("automations", { id: "auto-first", userId: aliceId, workspaceId: projectId, name: "hers" });
    expect(await aliceCloud().get("automations", "auto-first")).toEqual({ id: "auto-first", userId: aliceId, workspaceId: projectId, name: "hers" });

    expect(await bobCloud().replaceIf("task_queue", null, item("queue-first", bobId))).toBe(true);
    expect(await aliceCloud().replaceIf("task_queue", null, item("queue-first", aliceId))).toBe(true);
    expect(await aliceCloud().replaceIf("task_queue", item("queue-first", aliceId), item("queue-first", aliceId, "running"))).toBe(true);
    expect(await aliceCloud().replaceIf("task_queue", item("queue-first", aliceId), item("queue-first", aliceId, "failed"))).toBe(false);
    // the same answer whether or not she holds the id
    await aliceCloud().put("task_queue", item("queue-hers", aliceId));
    expect(await bobCloud().replaceIf("task_queue", null, item("queue-hers", bobId))).toBe(true);
    expect(await bobCloud().replaceIf("task_queue", null, item("queue-nobody", bobId))).toBe(true);

    expect(await aliceCloud().get("task_queue", "queue-first")).toEqual(item("queue-first", aliceId, "running"));
    expect(await aliceCloud().get("task_queue", "queue-hers")).toEqual(item("queue-hers", aliceId));
    expect((await bobCloud().all("task_queue")).map((r) => r.id).sort()).toEqual(["queue-first", "queue-hers", "queue-nobody"]);
  });

  it("rows of another owner are not given even by a back end whose rules let them through", async () => {
    await bobCloud().put("mcp_tool_snapshots", { id: "snap-bob", serverId: "mcp-1", workspaceId: projectId, approved: true, risk: "read_only" });
    const loosen = "alter policy varnok_project_records_own on public.varnok_project_records using (public.varnok_is_project_member(project_id))";
    const restore = "alter policy varnok_project_records_own on public.varnok_project_records using (owner_user_id = auth.uid() and public.varnok_is_project_member(project_id))";
    await backend.database.query(loosen);
    try {
      const { data } = await alice.from("varnok_project_records").select("id").eq("collection", "mcp_tool_snapshots");
      expect(data).toEqual([{ id: "snap-bob" }]);
      expect(await aliceCloud().all("mcp_tool_snapshots")).toEqual([]);
      expect(await aliceCloud().get("mcp_tool_snapshots", "snap-bob")).toBeNull();
    } finally {
      await backend.database.query(restore);
    }
  });

  it("a record moved to another project of its owner leaves no copy behind", async () => {
    const { data, error } = await alice.from("varnok_projects").insert({ owner_user_id: aliceId, name: "Second" }).select("id").single();
    if (error) throw error;
    const second = (data as { id: string }).id;
    await aliceCloud().put("workflow_templates", { id: "tpl-1", userId: aliceId, workspaceId: projectId });
    await aliceCloud().put("workflow_templates", { id: "tpl-1", userId: aliceId, workspaceId: second });
    const rows = await alice.from("varnok_project_records").select("project_id").eq("collection", "workflow_templates");
    expect(rows.data).toEqual([{ project_id: second }]);
  });
});
