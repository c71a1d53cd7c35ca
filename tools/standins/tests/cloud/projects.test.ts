import type { SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startLocalBackend, type LocalBackend } from "../../cloud/index.ts";
import { signedIn } from "./helpers.ts";

type Who = { db: SupabaseClient; id: string };
let backend: LocalBackend;
let owner: Who, invitee: Who, outsider: Who;
let projectId: string;

const PASSWORD = "project-pass-1";

beforeAll(async () => {
  backend = await startLocalBackend({
    users: ["owner", "invitee", "outsider"].map((n) => ({ email: `${n}@example.test`, password: PASSWORD })),
  });
  [owner, invitee, outsider] = await Promise.all(["owner", "invitee", "outsider"].map((n) => signedIn(backend, `${n}@example.test`, PASSWORD)));
  const { data, error } = await owner.db
    .from("varnok_projects")
    .insert({ owner_user_id: owner.id, created_by_user_id: owner.id, name: "Shared", kind: "project", icon: "folder" })
    .select()
    .single();
  expect(error).toBeNull();
  projectId = data.id;
  expect((await owner.db.from("varnok_project_context").upsert({ project_id: projectId, brief: "Our brief" }, { onConflict: "project_id" }).select().single()).error).toBeNull();
  const source = await owner.db
    .from("varnok_project_sources")
    .insert({ project_id: projectId, created_by_user_id: owner.id, title: "Notes", source_type: "pasted_text", content_text: "alpha beta", content_sha256: "a".repeat(64), char_count: 10, chunk_count: 2 })
    .select()
    .single();
  expect(source.error).toBeNull();
  const chunks = [0, 1].map((i) => ({ source_id: source.data.id, project_id: projectId, chunk_index: i, content: `part ${i}`, char_count: 6 }));
  expect((await owner.db.from("varnok_project_source_chunks").insert(chunks)).error).toBeNull();
  expect((await owner.db.from("varnok_project_records").upsert({ collection: "task_runs", id: "task-1", project_id: projectId, data: { id: "task-1" } }, { onConflict: "project_id,collection,owner_user_id,id" })).error).toBeNull();
});
afterAll(async () => {
  await backend?.stop();
});

async function visibleRows(who: Who): Promise<Record<string, number>> {
  const tables = ["varnok_projects", "varnok_project_members", "varnok_project_context", "varnok_project_sources", "varnok_project_source_chunks", "varnok_project_records"];
  const out: Record<string, number> = {};
  for (const t of tables) {
    const column = t === "varnok_projects" ? "id" : "project_id";
    const { data, error } = await who.db.from(t).select("*").eq(column, projectId);
    expect(error).toBeNull();
    out[t] = data!.length;
  }
  return out;
}

const memberView = { varnok_projects: 1, varnok_project_context: 1, varnok_project_sources: 1, varnok_project_source_chunks: 2, varnok_project_records: 1 };

describe("projects and membership", () => {
  it("the creator is the owning member and reads every row of the project", async () => {
    const { data } = await owner.db.from("varnok_project_members").select("project_id, role").eq("user_id", owner.id);
    expect(data).toEqual([{ project_id: projectId, role: "owner" }]);
    expect(await visibleRows(owner)).toEqual({ ...memberView, varnok_project_members: 1 });
  });

  it("a non-member reads none of the project's rows and changes nothing", async () => {
    const zero = { varnok_projects: 0, varnok_project_members: 0, varnok_project_context: 0, varnok_project_sources: 0, varnok_project_source_chunks: 0, varnok_project_records: 0 };
    expect(await visibleRows(outsider)).toEqual(zero);
    const changed = await outsider.db.from("varnok_projects").update({ name: "Mine now" }).eq("id", projectId).select();
    expect(changed.data).toEqual([]);
    const sneaked = await outsider.db.from("varnok_project_records").insert({ collection: "task_runs", id: "task-2", project_id: projectId, data: {} });
    expect(sneaked.error?.message).toMatch(/row-level security/);
    const stolen = await outsider.db.from("varnok_projects").insert({ owner_user_id: owner.id, name: "Fake" });
    expect(stolen.error).not.toBeNull();
  });

  it("sources list their chunk count, refuse a duplicate text and take their chunks with them", async () => {
    const listed = await owner.db.from("varnok_project_sources").select("*, varnok_project_source_chunks(count)").eq("project_id", projectId);
    expect(listed.data?.[0].varnok_project_source_chunks).toEqual([{ count: 2 }]);
    const dup = await owner.db
      .from("varnok_project_sources")
      .insert({ project_id: projectId, created_by_user_id: owner.id, title: "Again", source_type: "pasted_text", content_text: "alpha beta", content_sha256: "a".repeat(64) });
    expect(dup.error?.message).toMatch(/duplicate/);
    expect(dup.error?.message).toMatch(/content_sha256/);
    const temp = await owner.db
      .from("varnok_project_sources")
      .insert({ project_id: projectId, created_by_user_id: owner.id, title: "Temp", source_type: "upload_text", content_text: "x", content_sha256: "b".repeat(64) })
      .select("id")
      .single();
    await owner.db.from("varnok_project_source_chunks").insert({ source_id: temp.data!.id, project_id: projectId, chunk_index: 0, content: "x" });
    expect((await owner.db.from("varnok_project_sources").delete().eq("id", temp.data!.id)).error).toBeNull();
    expect((await owner.db.from("varnok_project_source_chunks").select("id").eq("source_id", temp.data!.id)).data).toEqual([]);
  });

  it("refuses what only the owner may do, and answers already_invited for a second invitation", async () => {
    const first = await owner.db.rpc("invite_project_member", { p_project_id: projectId, p_email: "Invitee@Example.test", p_message: "join us" });
    expect(first.error).toBeNull();
    expect(first.data).toMatchObject({ project_id: projectId, invited_user_id: invitee.id, invited_email: "invitee@example.test", status: "pending", message: "join us" });

    const refusals: Array<{ name: string; who: () => Who; fn: string; args: () => Record<string, unknown>; code: string }> = [
      { name: "second invitation", who: () => owner, fn: "invite_project_member", args: () => ({ p_project_id: projectId, p_email: "invitee@example.test", p_message: "" }), code: "already_invited" },
      { name: "invite by a non-owner", who: () => outsider, fn: "invite_project_member", args: () => ({ p_project_id: projectId, p_email: "outsider@example.test", p_message: "" }), code: "not_owner" },
      { name: "invite oneself", who: () => owner, fn: "invite_project_member", args: () => ({ p_project_id: projectId, p_email: "owner@example.test", p_message: "" }), code: "cannot_invite_self" },
      { name: "invite an unknown address", who: () => owner, fn: "invite_project_member", args: () => ({ p_project_id: projectId, p_email: "nobody@example.test", p_message: "" }), code: "no_user_for_email" },
      { name: "owner leaves", who: () => owner, fn: "leave_project", args: () => ({ p_project_id: projectId }), code: "owner_cannot_leave" },
      { name: "owner removed", who: () => owner, fn: "remove_project_member", args: () => ({ p_project_id: projectId, p_user_id: owner.id }), code: "cannot_remove_owner" },
      { name: "remove by a non-owner", who: () => outsider, fn: "remove_project_member", args: () => ({ p_project_id: projectId, p_user_id: invitee.id }), code: "not_owner" },
      { name: "transfer to oneself", who: () => owner, fn: "request_project_ownership_transfer", args: () => ({ p_project_id: projectId, p_email: "owner@example.test", p_message: "" }), code: "cannot_transfer_to_self" },
      { name: "transfer by a non-owner", who: () => outsider, fn: "request_project_ownership_transfer", args: () => ({ p_project_id: projectId, p_email: "invitee@example.test", p_message: "" }), code: "not_owner" },
      { name: "members listed by a non-member", who: () => outsider, fn: "list_project_members", args: () => ({ p_project_id: projectId }), code: "not_member" },
      { name: "invitation accepted by someone else", who: () => outsider, fn: "accept_project_invitation", args: () => ({ p_invitation_id: first.data.id }), code: "not_recipient" },
      { name: "invitation cancelled by a non-owner", who: () => outsider, fn: "cancel_project_invitation", args: () => ({ p_invitation_id: first.data.id }), code: "not_owner" },
    ];
    for (const r of refusals) {
      const { error } = await r.who().db.rpc(r.fn, r.args());
      expect(error?.message, r.name).toContain(r.code);
    }
    // refused calls leave nothing behind
    const pending = await owner.db.from("varnok_project_invitations").select("id").eq("project_id", projectId).eq("status", "pending");
    expect(pending.data).toHaveLength(1);
  });

  it("the invitee is notified, accepting makes them a member, and a second answer is refused", async () => {
    const notes = await invitee.db.from("varnok_notifications").select("*").order("created_at", { ascending: false }).limit(50);
    expect(notes.data).toHaveLength(1);
    const note = notes.data![0];
    expect(note.type).toBe("project_invitation_received");
    expect((await outsider.db.from("varnok_notifications").select("id")).data).toEqual([]);
    // the invitee may mark it read, but not rewrite it
    expect((await invitee.db.from("varnok_notifications").update({ read_at: new Date().toISOString() }).eq("id", note.id)).error).toBeNull();
    expect((await invitee.db.from("varnok_notifications").update({ title: "changed" }).eq("id", note.id)).error).not.toBeNull();

    const accepted = await invitee.db.rpc("accept_project_invitation", { p_invitation_id: note.payload.invitation_id });
    expect(accepted.error).toBeNull();
    expect(accepted.data).toMatchObject({ status: "accepted" });
    expect(accepted.data.responded_at).not.toBeNull();
    // the owner's collection records stay the owner's own
    expect(await visibleRows(invitee)).toEqual({ ...memberView, varnok_project_members: 2, varnok_project_records: 0 });

    const members = await invitee.db.rpc("list_project_members", { p_project_id: projectId });
    expect(members.data.map((m: { email: string; role: string }) => [m.email, m.role])).toEqual([
      ["owner@example.test", "owner"],
      ["invitee@example.test", "member"],
    ]);
    const again = await invitee.db.rpc("accept_project_invitation", { p_invitation_id: note.payload.invitation_id });
    expect(again.error?.message).toContain("invitation_not_pending");
    const invitedMember = await owner.db.rpc("invite_project_member", { p_project_id: projectId, p_email: "invitee@example.test", p_message: "" });
    expect(invitedMember.error?.message).toContain("already_member");
    // a member manages context but not the project itself
    expect((await invitee.db.from("varnok_project_context").update({ instructions: "Be brief" }).eq("project_id", projectId).select()).data).toHaveLength(1);
    expect((await invitee.db.from("varnok_projects").update({ name: "Renamed" }).eq("id", projectId).select()).data).toEqual([]);
  });

  it("an accepted ownership transfer makes the recipient the owner and removes the former owner", async () => {
    const request = await owner.db.rpc("request_project_ownership_transfer", { p_project_id: projectId, p_email: "invitee@example.test", p_message: "yours" });
    expect(request.error).toBeNull();
    const notes = await invitee.db.from("varnok_notifications").select("*").eq("type", "project_ownership_transfer_received");
    expect(notes.data?.[0].payload).toEqual({ request_id: request.data.id, project_id: projectId });
    expect((await outsider.db.rpc("accept_project_ownership_transfer", { p_request_id: request.data.id })).error?.message).toContain("not_recipient");
    const accepted = await invitee.db.rpc("accept_project_ownership_transfer", { p_request_id: request.data.id });
    expect(accepted.error).toBeNull();
    const project = await invitee.db.from("varnok_projects").select("owner_user_id").eq("id", projectId).single();
    expect(project.data?.owner_user_id).toBe(invitee.id);
    expect((await owner.db.from("varnok_projects").select("id").eq("id", projectId)).data).toEqual([]);
    const declined = await invitee.db.rpc("decline_project_ownership_transfer", { p_request_id: request.data.id });
    expect(declined.error?.message).toContain("transfer_not_pending");
  });
});

describe("table queries", () => {
  it("filters, orders, limits and upserts as the client asks", async () => {
    // the project now belongs to the former invitee, the one user here who may make it active
    const mine = await invitee.db.from("varnok_user_project_preferences").upsert({ user_id: invitee.id, active_project_id: projectId }, { onConflict: "user_id" }).select().single();
    expect(mine.data?.active_project_id).toBe(projectId);
    const cleared = await invitee.db.from("varnok_user_project_preferences").upsert({ user_id: invitee.id, active_project_id: null }, { onConflict: "user_id" }).select();
    expect(cleared.data).toHaveLength(1);
    expect(cleared.data?.[0].active_project_id).toBeNull();

    const rows = ["r1", "r2", "r3"].map((id, i) => ({ collection: "automations", id, project_id: projectId, data: { id, n: i } }));
    expect((await invitee.db.from("varnok_project_records").insert(rows)).error).toBeNull();
    const cases: Array<{ name: string; run: () => PromiseLike<{ data: unknown; error: unknown }>; ids: string[] }> = [
      { name: "eq and order", run: () => invitee.db.from("varnok_project_records").select("id").eq("collection", "automations").order("id", { ascending: false }), ids: ["r3", "r2", "r1"] },
      { name: "in and limit", run: () => invitee.db.from("varnok_project_records").select("id").in("id", ["r1", "r3", "zz"]).order("id").limit(1), ids: ["r1"] },
      { name: "neq", run: () => invitee.db.from("varnok_project_records").select("id").eq("collection", "automations").neq("id", "r2").order("id"), ids: ["r1", "r3"] },
      { name: "or with like", run: () => invitee.db.from("varnok_project_records").select("id").or("id.eq.r1,id.like.*3").order("id"), ids: ["r1", "r3"] },
      { name: "is null", run: () => invitee.db.from("varnok_project_records").select("id").is("project_id", null), ids: [] },
    ];
    for (const c of cases) {
      const { data, error } = await c.run();
      expect(error, c.name).toBeNull();
      expect((data as Array<{ id: string }>).map((r) => r.id), c.name).toEqual(c.ids);
    }
    const single = await invitee.db.from("varnok_project_records").select("data").eq("collection", "automations").eq("id", "r2").single();
    expect(single.data).toEqual({ data: { id: "r2", n: 1 } });
    const none = await invitee.db.from("varnok_project_records").select("data").eq("id", "missing").maybeSingle();
    expect(none).toMatchObject({ data: null, error: null });
    expect((await invitee.db.from("varnok_project_records").delete().eq("collection", "automations").in("id", ["r1", "r2"])).error).toBeNull();
    expect((await invitee.db.from("varnok_project_records").select("id").eq("collection", "automations")).data).toEqual([{ id: "r3" }]);
    const bad = await invitee.db.from("varnok_project_records").select("id").eq("nope", "1");
    expect(bad.error?.message).toContain("does not exist");
  });
});

describe("compare-and-set of a project record", () => {
  let project: string;
  const swap = (who: Who, expected: unknown, record: Record<string, unknown>) =>
    who.db.rpc("varnok_swap_project_record", { p_collection: "task_queue", p_id: record.id, p_project_id: project, p_expected: expected, p_record: record });

  it("lets one of two writers that saw the same copy win, and keeps outsiders out", async () => {
    const created = await owner.db.from("varnok_projects").insert({ owner_user_id: owner.id, created_by_user_id: owner.id, name: "Queue", kind: "project", icon: "folder" }).select().single();
    expect(created.error).toBeNull();
    project = created.data.id;
    const queued = { id: "queue-cas-1", workspaceId: project, status: "queued" };
    expect(await swap(owner, null, queued)).toMatchObject({ data: true, error: null });
    expect(await swap(owner, null, { ...queued, status: "other" })).toMatchObject({ data: false, error: null });
    // the copy read back with its keys in another order still counts as the stored one
    const seen = { status: "queued", workspaceId: project, id: "queue-cas-1" };
    expect(await swap(owner, seen, { ...queued, status: "running", lease: { machineId: "m1" } })).toMatchObject({ data: true, error: null });
    expect(await swap(owner, seen, { ...queued, status: "running", lease: { machineId: "m2" } })).toMatchObject({ data: false, error: null });
    const stored = await owner.db.from("varnok_project_records").select("data").eq("collection", "task_queue").eq("id", "queue-cas-1").single();
    expect(stored.data?.data.lease).toEqual({ machineId: "m1" });

    const current = stored.data!.data;
    expect(await swap(outsider, current, { ...current, status: "failed" })).toMatchObject({ data: false });
    const sneaked = await swap(outsider, null, { id: "queue-cas-2", workspaceId: project, status: "queued" });
    expect(sneaked.error?.message).toMatch(/row-level security/);
    expect((await owner.db.from("varnok_project_records").select("data").eq("id", "queue-cas-1").single()).data?.data.status).toBe("running");
  });
});
