import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startLocalBackend, type LocalBackend } from "../../cloud/index.ts";
import { client, signedIn } from "./helpers.ts";

let backend: LocalBackend;

beforeAll(async () => {
  backend = await startLocalBackend({
    users: [
      { email: "admin@example.test", password: "admin-pass-1", admin: true },
      { email: "user@example.test", password: "user-pass-1" },
    ],
  });
});
afterAll(async () => {
  await backend?.stop();
});

describe("sign-in", () => {
  const cases = [
    { name: "right password", email: "user@example.test", password: "user-pass-1", error: null },
    { name: "e-mail in another case", email: "USER@example.test", password: "user-pass-1", error: null },
    { name: "wrong password", email: "user@example.test", password: "nope-nope", error: "Invalid login credentials" },
    { name: "unknown user", email: "ghost@example.test", password: "user-pass-1", error: "Invalid login credentials" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const db = client(backend);
      const { data, error } = await db.auth.signInWithPassword({ email: c.email, password: c.password });
      if (c.error === null) {
        expect(error).toBeNull();
        expect(data.user?.email).toBe("user@example.test");
        expect(data.session?.access_token.split(".")).toHaveLength(3);
        const { data: got } = await db.auth.getSession();
        expect(got.session?.user.id).toBe(backend.users[1].id);
      } else {
        expect(error?.message).toBe(c.error);
        expect(data.session).toBeNull();
      }
    });
  }

  it("restores a saved session, refreshes it, and signs out", async () => {
    const first = await signedIn(backend, "user@example.test", "user-pass-1");
    const saved = (await first.db.auth.getSession()).data.session!;

    const second = client(backend);
    const restored = await second.auth.setSession({ access_token: saved.access_token, refresh_token: saved.refresh_token });
    expect(restored.error).toBeNull();
    expect(restored.data.user?.email).toBe("user@example.test");

    const refreshed = await second.auth.refreshSession();
    expect(refreshed.error).toBeNull();
    expect(refreshed.data.session?.refresh_token).not.toBe(saved.refresh_token);
    // a refresh token is good for one use only
    const reused = await client(backend).auth.refreshSession({ refresh_token: saved.refresh_token });
    expect(reused.error?.message).toMatch(/Refresh Token/);

    expect((await second.auth.signOut()).error).toBeNull();
    const afterSignOut = await client(backend).auth.getUser(refreshed.data.session!.access_token);
    expect(afterSignOut.error).not.toBeNull();
  });

  it("refuses a token signed with another secret and a foreign API key", async () => {
    const forged = await client(backend).auth.getUser("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4Iiwicm9sZSI6ImF1dGhlbnRpY2F0ZWQifQ.c2lnbmF0dXJl");
    expect(forged.error).not.toBeNull();
    const res = await fetch(`${backend.url}/rest/v1/varnok_projects`, { headers: { apikey: "not-a-key" } });
    expect(res.status).toBe(401);
  });
});

describe("roles", () => {
  it("is_admin is true only for the administrator, and current_user_roles lists the roles", async () => {
    const admin = await signedIn(backend, "admin@example.test", "admin-pass-1");
    const user = await signedIn(backend, "user@example.test", "user-pass-1");
    expect(await admin.db.rpc("is_admin")).toMatchObject({ data: true, error: null });
    expect(await user.db.rpc("is_admin")).toMatchObject({ data: false, error: null });
    expect((await admin.db.rpc("current_user_roles")).data).toEqual(["admin"]);
    expect((await user.db.rpc("current_user_roles")).data).toEqual([]);
    // nobody grants themselves a role through the table
    const grab = await user.db.from("varnok_user_roles").insert({ user_id: user.id, role: "admin" });
    expect(grab.error).not.toBeNull();
    expect((await user.db.rpc("is_admin")).data).toBe(false);
  });

  it("a signed-out caller cannot ask", async () => {
    const { error } = await client(backend).rpc("is_admin");
    expect(error).not.toBeNull();
  });

  it("users made later get the admin flag they were given", async () => {
    await backend.createUser("late-admin@example.test", "late-pass-1", { admin: true });
    const late = await signedIn(backend, "late-admin@example.test", "late-pass-1");
    expect((await late.db.rpc("is_admin")).data).toBe(true);
  });

  it("users publish skills for review and only an administrator approves them", async () => {
    const admin = await signedIn(backend, "admin@example.test", "admin-pass-1");
    const user = await signedIn(backend, "user@example.test", "user-pass-1");
    const row = { name: "weekly-report", source: "self_learned", created_by: user.id, workspace_id: "ws-a", manifest_json: { name: "Weekly report" } };
    const self = await user.db.from("varnok_skills").insert({ ...row, status: "approved" }).select("status").single();
    expect(self.data).toEqual({ status: "pending_review" });
    const pending = await user.db.from("varnok_skills").insert({ ...row, status: "pending_review" }).select().single();
    expect(pending.error).toBeNull();
    expect((await user.db.rpc("approve_varnok_skill", { skill_id: pending.data.id, make_global: true })).error?.message).toContain("not_admin");
    const approved = await admin.db.rpc("approve_varnok_skill", { skill_id: pending.data.id, make_global: true });
    expect(approved.error).toBeNull();
    expect(approved.data).toMatchObject({ status: "approved", workspace_id: null, approved_by: admin.id });
    expect(approved.data.manifest_json).toMatchObject({ status: "approved", enabled: true, workspaceId: null });
    const usable = await user.db.from("varnok_skills").select("id").in("status", ["approved", "validated_local"]).or("workspace_id.is.null,workspace_id.eq.ws-b");
    expect(usable.data).toEqual([{ id: pending.data.id }]);
  });
});

