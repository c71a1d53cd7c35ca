// @vitest-environment node
// Cloud projects against the local back end: real PostgreSQL with the project's row rules and procedures.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import ws from "ws";

import { startLocalBackend, type LocalBackend } from "../../src/agent/testing/node-helpers.mjs";
import { NOT_AVAILABLE_TO_USER, ProjectStore } from "../../src/frame/projects";

let backend: LocalBackend;

async function signIn(email: string, password: string): Promise<{ client: SupabaseClient; id: string }> {
  const client = createClient(backend.url, backend.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: ws as never },
  });
  const { data, error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw error;
  return { client, id: data.user!.id };
}

let alice: { client: SupabaseClient; id: string; store: ProjectStore };
let bob: { client: SupabaseClient; id: string; store: ProjectStore };

beforeAll(async () => {
  backend = await startLocalBackend({
    users: [
      { email: "alice@example.test", password: "alice-pass-1" },
      { email: "bob@example.test", password: "bob-pass-1" },
    ],
  });
  const a = await signIn("alice@example.test", "alice-pass-1");
  const b = await signIn("bob@example.test", "bob-pass-1");
  alice = { ...a, store: new ProjectStore(() => a.client) };
  bob = { ...b, store: new ProjectStore(() => b.client) };
}, 120_000);

afterAll(async () => {
  await backend?.stop();
});

describe("projects", () => {
  it("gives a user without memberships a Personal project and makes it active", async () => {
    expect(await alice.store.listProjects(alice.id)).toEqual([]);
    const active = await alice.store.resolveActiveProject(alice.id);
    expect(active).toMatchObject({ name: "Personal", kind: "personal", description: "Your default project.", icon: "folder", ownerUserId: alice.id, role: "owner" });
    expect(await alice.store.getActiveProjectId(alice.id)).toBe(active.id);
    const listed = await alice.store.listProjects(alice.id);
    expect(listed.map((p) => [p.name, p.role])).toEqual([["Personal", "owner"]]);
    expect((await alice.store.resolveActiveProject(alice.id)).id).toBe(active.id);
  });

  it("names a blank project, switches to it, and replaces an archived active project", async () => {
    const work = await alice.store.createAndActivateProject(alice.id, { name: "   ", kind: "project" });
    expect([work.name, work.role]).toEqual(["Untitled Project", "owner"]);
    expect((await alice.store.resolveActiveProject(alice.id)).id).toBe(work.id);
    await alice.store.archiveProject(work.id);
    const after = await alice.store.resolveActiveProject(alice.id);
    expect(after.name).toBe("Personal");
    expect(await alice.store.getActiveProjectId(alice.id)).toBe(after.id);
    await expect(alice.store.switchActiveProject(alice.id, work.id)).rejects.toThrow(NOT_AVAILABLE_TO_USER);
  });

  it("refuses to switch to another user's project and maps procedure refusals", async () => {
    const bobs = await bob.store.resolveActiveProject(bob.id);
    await expect(alice.store.switchActiveProject(alice.id, bobs.id)).rejects.toThrow(NOT_AVAILABLE_TO_USER);
    expect(await alice.store.getProject(bobs.id)).toBeNull();

    const invitation = await bob.store.inviteProjectMember(bobs.id, "alice@example.test");
    expect(invitation).toMatchObject({ projectId: bobs.id, invitedEmail: "alice@example.test", status: "pending" });
    await expect(bob.store.inviteProjectMember(bobs.id, "alice@example.test")).rejects.toThrow("That user already has a pending invitation.");
    await expect(bob.store.inviteProjectMember(bobs.id, "nobody@example.test")).rejects.toThrow("No Varnok user found with this email yet.");
    expect((await bob.store.listPendingInvitations(bobs.id)).map((i) => i.id)).toEqual([invitation.id]);

    await alice.store.acceptProjectInvitation(invitation.id);
    await alice.store.switchActiveProject(alice.id, bobs.id);
    expect((await alice.store.resolveActiveProject(alice.id)).id).toBe(bobs.id);
    const members = await bob.store.listProjectMembers(bobs.id);
    expect(members.map((m) => m.role).sort()).toEqual(["member", "owner"]);
    await expect(bob.store.leaveProject(bobs.id)).rejects.toThrow("The owner cannot leave. Transfer ownership or archive the project instead.");
  });
});
