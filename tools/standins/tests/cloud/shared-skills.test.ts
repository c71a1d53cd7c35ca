// Row rules of the shared-skill table and its approval procedure, checked in the database afterwards.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startLocalBackend, type LocalBackend } from "../../cloud/index.ts";
import { signedIn } from "./helpers.ts";

type Who = Awaited<ReturnType<typeof signedIn>>;
let backend: LocalBackend;
let alice: Who, bob: Who, admin: Who;
const PASSWORD = "skill-pass-1";

beforeAll(async () => {
  backend = await startLocalBackend({
    users: [
      { email: "alice@example.test", password: PASSWORD },
      { email: "bob@example.test", password: PASSWORD },
      { email: "admin@example.test", password: PASSWORD, admin: true },
    ],
  });
  [alice, bob, admin] = await Promise.all(["alice", "bob", "admin"].map((n) => signedIn(backend, `${n}@example.test`, PASSWORD)));
});
afterAll(async () => {
  await backend?.stop();
});

const stored = async (name: string) =>
  (await backend.database.query("select status, approved_at, approved_by, created_by, workspace_id, manifest_json from varnok_skills where name = $1", [name])).rows[0];

describe("shared skill rules", () => {
  it.each([
    ["approved", { status: "approved" }],
    ["validated_local with an approval of its own", { status: "validated_local", approved_at: new Date().toISOString() }],
    ["pending but naming another approver", { status: "pending_review", approved_by: null as string | null }],
  ])("a user's row sent as %s is stored awaiting review", async (label, extra) => {
    const name = `skill-${label.replace(/\W+/g, "-")}`;
    const body = { name, manifest_json: { name, status: extra.status, approvedAt: "x", enabled: true }, created_by: bob.id, workspace_id: "ws-a", ...extra };
    if ("approved_by" in body) body.approved_by = admin.id;
    const { error } = await alice.db.from("varnok_skills").insert(body);
    expect(error).toBeNull();
    const row = await stored(name);
    expect(row).toMatchObject({ status: "pending_review", approved_at: null, approved_by: null, created_by: alice.id });
    expect(row.manifest_json.status).toBe("pending_review");
    expect(row.manifest_json.approvedAt).toBeUndefined();
  });

  it("keeps an administrator's own approved row", async () => {
    const { error } = await admin.db.from("varnok_skills").insert({ name: "admin-approved", status: "approved", manifest_json: {} });
    expect(error).toBeNull();
    expect((await stored("admin-approved")).status).toBe("approved");
  });

  it("lets only administrators approve, through the procedure or an update", async () => {
    const { data } = await alice.db.from("varnok_skills").insert({ name: "to-approve", workspace_id: "ws-a", manifest_json: { workspaceId: "ws-a" } }).select("id").single();
    const id = (data as { id: string }).id;
    for (const who of [alice, bob]) {
      const refused = await who.db.rpc("approve_varnok_skill", { skill_id: id, make_global: true });
      expect(refused.error?.message).toMatch(/not_admin/);
      await who.db.from("varnok_skills").update({ status: "approved" }).eq("id", id);
      expect((await stored("to-approve")).status).toBe("pending_review");
    }
    const approved = await admin.db.rpc("approve_varnok_skill", { skill_id: id, make_global: true });
    expect(approved.error).toBeNull();
    const row = await stored("to-approve");
    expect(row).toMatchObject({ status: "approved", approved_by: admin.id, workspace_id: null });
    expect(row.manifest_json).toMatchObject({ status: "approved", enabled: true, workspaceId: null, approvedBy: admin.id });
    expect(typeof row.manifest_json.approvedAt).toBe("string");
  });

  it("shows a pending row to its creator and administrators only", async () => {
    await alice.db.from("varnok_skills").insert({ name: "private-draft", manifest_json: {} });
    const seen = async (who: Who) => ((await who.db.from("varnok_skills").select("name").eq("name", "private-draft")).data ?? []).length;
    expect([await seen(alice), await seen(bob), await seen(admin)]).toEqual([1, 0, 1]);
  });
});
