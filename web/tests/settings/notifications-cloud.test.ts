// @vitest-environment node
// Cloud notifications against the local back end: the rows that project invitations and transfers create,
// newest first, only the user's own, and marking them read.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import ws from "ws";

import { startLocalBackend, type LocalBackend } from "../../src/agent/testing/node-helpers.mjs";
import { ProjectStore } from "../../src/frame/projects";
import { CloudNotificationStore } from "../../src/notifications/cloud-notifications";

let backend: LocalBackend;

async function signIn(email: string, password: string): Promise<{ client: SupabaseClient; id: string }> {
  const client = createClient(backend.url, backend.anonKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: ws as never } });
  const { data, error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw error;
  return { client, id: data.user!.id };
}

beforeAll(async () => {
  backend = await startLocalBackend({
    users: [
      { email: "nora@example.test", password: "nora-pass-1" },
      { email: "owen@example.test", password: "owen-pass-1" },
    ],
  });
}, 120_000);

afterAll(async () => {
  await backend?.stop();
});

describe("cloud notifications", () => {
  it("lists an invitation and a transfer newest first, for the addressee only, and marks them read", async () => {
    const nora = await signIn("nora@example.test", "nora-pass-1");
    const owen = await signIn("owen@example.test", "owen-pass-1");
    const owenProjects = new ProjectStore(() => owen.client);
    const project = await owenProjects.createProject(owen.id, { name: "Harbour", kind: "project" });
    const invitation = await owenProjects.inviteProjectMember(project.id, "nora@example.test");
    const second = await owenProjects.createProject(owen.id, { name: "Lighthouse", kind: "project" });
    const transfer = await owenProjects.requestOwnershipTransfer(second.id, "nora@example.test");

    const noraNotes = new CloudNotificationStore(() => nora.client);
    const list = await noraNotes.list();
    expect(list.map((n) => [n.type, n.readAt])).toEqual([
      ["project_ownership_transfer_received", null],
      ["project_invitation_received", null],
    ]);
    expect(list[0].payload).toEqual({ request_id: transfer.id, project_id: second.id });
    expect(list[1].payload).toMatchObject({ invitation_id: invitation.id });
    expect(list[1].body).toContain("Harbour");
    expect(await new CloudNotificationStore(() => owen.client).list()).toEqual([]);
    expect(await noraNotes.list(1)).toHaveLength(1);

    await noraNotes.markRead(list[1].id);
    const afterOne = await noraNotes.list();
    expect(afterOne.find((n) => n.id === list[1].id)?.readAt).not.toBeNull();
    expect(afterOne.find((n) => n.id === list[0].id)?.readAt).toBeNull();

    await noraNotes.markAllRead();
    expect((await noraNotes.list()).every((n) => n.readAt !== null)).toBe(true);
  });
});
