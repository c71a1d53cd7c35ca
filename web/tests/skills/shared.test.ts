// @vitest-environment node
// Shared skills against the local cloud back end (real PostgreSQL, migrations and row rules) with two
// users and an administrator; the cache is an in-memory collection store.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import ws from "ws";

import { startLocalBackend, type LocalBackend } from "../../src/agent/testing/node-helpers.mjs";
import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { createBuilderSkill, type BuilderSkill } from "../../src/skills/builder";
import { createSkillRunner } from "../../src/skills/runtime";
import {
  approveSharedSkill,
  listSharedSkills,
  normalizeSharedSkill,
  publishSharedSkill,
  setSharedSkillCloudClient,
  sharedSkillChecksum,
  SHARED_SKILL_CACHE,
  type SharedSkill,
} from "../../src/skills/shared";

(globalThis as { window?: unknown }).window ??= globalThis;

let backend: LocalBackend;
let alice: SupabaseClient, bob: SupabaseClient, admin: SupabaseClient;
let aliceId: string;

async function signIn(email: string): Promise<SupabaseClient> {
  const client = createClient(backend.url, backend.anonKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: ws as never } });
  const { error } = await client.auth.signInWithPassword({ email, password: "shared-pass-1" });
  if (error) throw error;
  return client;
}

beforeAll(async () => {
  backend = await startLocalBackend({
    users: [
      { email: "alice@example.test", password: "shared-pass-1" },
      { email: "bob@example.test", password: "shared-pass-1" },
      { email: "admin@example.test", password: "shared-pass-1", admin: true },
    ],
  });
  [alice, bob, admin] = await Promise.all(["alice", "bob", "admin"].map((n) => signIn(`${n}@example.test`)));
  aliceId = (await alice.auth.getUser()).data.user!.id;
}, 120_000);
afterAll(async () => {
  setSharedSkillCloudClient(null);
  await backend?.stop();
});
beforeEach(() => setCoworkerBackend(new MemoryCoworkerBackend()));

const as = (client: SupabaseClient | null) => setSharedSkillCloudClient(() => client);
const cached = () => getCoworkerBackend().all<SharedSkill>(SHARED_SKILL_CACHE);

function skill(name: string, over: Partial<BuilderSkill> = {}): BuilderSkill {
  return {
    id: "skill-local",
    userId: aliceId,
    workspaceId: "ws-a",
    name,
    version: "1.0.0",
    description: `${name} for the team`,
    source: "workspace",
    kind: "workflow",
    triggerPhrases: [],
    categories: ["data"],
    whenToUse: [],
    whenNotToUse: [],
    requiredConnections: [],
    requiredMcpServers: [],
    allowedTools: ["file.read"],
    riskLevel: "read_only",
    steps: [],
    verificationChecklist: [],
    fallbackStrategy: "Ask.",
    examplePrompts: [],
    exampleRuns: [],
    enabled: true,
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    ...over,
  };
}

describe("shared skills in the cloud", () => {
  it("keeps a pending row out of the listing and the cache until an administrator approves it", async () => {
    as(alice);
    const published = await publishSharedSkill({ skill: skill("Monthly Close"), source: "admin_authored", userId: aliceId, workspaceId: "ws-a" });
    expect(published).toMatchObject({ name: "Monthly Close", status: "pending_review", workspaceId: "ws-a", createdBy: aliceId });
    expect(published.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(published.checksum).toBe(sharedSkillChecksum(skill("Monthly Close")));

    setCoworkerBackend(new MemoryCoworkerBackend());
    expect((await listSharedSkills({ userId: aliceId, workspaceId: "ws-a" })).map((s) => s.id)).not.toContain(published.id);
    expect(await cached()).toEqual([]);
    expect((await listSharedSkills({ userId: aliceId, includePending: true })).map((s) => s.id)).toContain(published.id);
    expect(await cached()).toEqual([]);

    as(admin);
    const approved = await approveSharedSkill(published.id, { makeGlobal: false });
    expect(approved).toMatchObject({ id: published.id, status: "approved", workspaceId: "ws-a" });
    expect(approved!.manifestJson).toMatchObject({ status: "approved", enabled: true });

    as(bob);
    expect((await listSharedSkills({ workspaceId: "ws-a" })).map((s) => s.name)).toContain("Monthly Close");
    expect((await listSharedSkills({ workspaceId: "ws-b" })).map((s) => s.name)).not.toContain("Monthly Close");
    expect((await cached()).map((s) => s.id)).toContain(published.id);
  });

  it("stores a client's own 'approved' as awaiting review", async () => {
    as(bob);
    const sneaky = await publishSharedSkill({ skill: skill("Sneaky"), source: "self_learned", status: "approved", workspaceId: "ws-a" });
    expect(sneaky.status).toBe("pending_review");
    expect(sneaky.manifestJson.status).toBe("pending_review");
    as(alice);
    expect((await listSharedSkills({ workspaceId: "ws-a" })).map((s) => s.name)).not.toContain("Sneaky");
  });

  it("refuses a non-administrator's approval and changes nothing locally", async () => {
    as(alice);
    const published = await publishSharedSkill({ skill: skill("Refused"), source: "admin_authored", userId: aliceId, workspaceId: "ws-a" });
    const before = await cached();
    as(bob);
    expect(await approveSharedSkill(published.id, { makeGlobal: true })).toBeNull();
    expect(await cached()).toEqual(before);
    as(null);
    expect(await approveSharedSkill(published.id, { makeGlobal: true })).toBeNull();
    expect(await cached()).toEqual(before);
    expect((await listSharedSkills({ workspaceId: "ws-a" })).map((s) => s.id)).not.toContain(published.id);
    as(admin);
    const { data } = await admin.from("varnok_skills").select("status, workspace_id").eq("id", published.id).single();
    expect(data).toEqual({ status: "pending_review", workspace_id: "ws-a" });
  });

  it("publishes offline to the cache only, as awaiting review", async () => {
    as(null);
    const local = await publishSharedSkill({ skill: skill("Offline"), source: "self_learned", userId: aliceId, workspaceId: "ws-a", status: "approved" });
    expect(local.id).toMatch(/^shared-\d+-[0-9a-z]{6}$/);
    expect(local.status).toBe("pending_review");
    expect(await listSharedSkills({ workspaceId: "ws-a" })).toEqual([]);
    expect((await listSharedSkills({ workspaceId: "ws-a", includePending: true })).map((s) => s.id)).toEqual([local.id]);
  });

  it("a global approval serves every workspace, and the agent prefers it over a same-named workspace skill", async () => {
    as(alice);
    const published = await publishSharedSkill({ skill: skill("email-ops", { allowedTools: ["file.read", "doc.read"] }), source: "admin_authored", userId: aliceId, workspaceId: "ws-a" });
    as(admin);
    await approveSharedSkill(published.id, { makeGlobal: true });
    as(bob);
    const listed = await listSharedSkills({ workspaceId: "ws-z" });
    expect(listed.find((s) => s.id === published.id)).toMatchObject({ status: "approved" });
    expect(listed.find((s) => s.id === published.id)!.workspaceId).toBeUndefined();
    await createBuilderSkill({ name: "email-ops", description: "local", userId: "bob", workspaceId: "ws-z", allowedTools: ["file.list"] });
    const run = await createSkillRunner({ userId: "bob", workspaceId: "ws-z" }).run("email-ops");
    expect(run.output.split("\n")[4]).toBe("Allowed tools: file.read, doc.read");
  });
});

describe("normalising rows", () => {
  it.each([
    ["the column slug when the manifest has no name", { name: "monthly-close", manifest_json: {} }, "monthly-close"],
    ["the manifest's name over the column", { name: "monthly-close", manifest_json: { name: "Monthly Close" } }, "Monthly Close"],
    ["a default without either", { manifest_json: {} }, "Shared skill"],
  ])("takes %s", (_label, row, name) => expect(normalizeSharedSkill({ id: "r1", ...row }).name).toBe(name));

  it("computes a missing checksum and writes it into the manifest", () => {
    const s = normalizeSharedSkill({ id: "r2", name: "x", manifest_json: { name: "X", description: "d" } });
    expect(s.checksum).toMatch(/^[0-9a-f]{8}$/);
    expect(s.manifestJson.checksum).toBe(s.checksum);
    expect(s.manifestJson.categories).toEqual(["shared"]);
  });

  it("drops cached deprecated and blocked skills and filters workspaces offline", async () => {
    const put = (id: string, status: string, workspaceId: string | undefined, updatedAt: string) =>
      getCoworkerBackend().put(SHARED_SKILL_CACHE, normalizeSharedSkill({ id, status, workspace_id: workspaceId ?? null, updated_at: updatedAt, manifest_json: { name: id } }));
    await put("old", "approved", undefined, "2026-01-01T00:00:00.000Z");
    await put("new", "validated_local", "ws-a", "2026-02-01T00:00:00.000Z");
    await put("gone", "deprecated", undefined, "2026-03-01T00:00:00.000Z");
    await put("other", "approved", "ws-b", "2026-03-01T00:00:00.000Z");
    as(null);
    expect((await listSharedSkills({ workspaceId: "ws-a" })).map((s) => s.id)).toEqual(["new", "old"]);
    expect((await listSharedSkills({})).map((s) => s.id)).toEqual(["other", "new", "old"]);
  });
});
