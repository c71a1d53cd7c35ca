// @vitest-environment node
// Project sources against the local back end: two members, an outsider, and the back end's own rules.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import ws from "ws";

import { startLocalBackend, type LocalBackend } from "../../src/agent/testing/node-helpers.mjs";
import { ProjectStore } from "../../src/frame/projects";
import { compileProjectContext, retrieveProjectSources } from "../../src/projects/retrieval";
import { ProjectContextMessages as M, ProjectContextStore, type CreateProjectSourceInput } from "../../src/projects/sources";

let backend: LocalBackend;
type Who = { client: SupabaseClient; id: string; projects: ProjectStore; context: ProjectContextStore };
let alice: Who, bob: Who, eve: Who;
let shared: string;

async function signIn(email: string): Promise<Who> {
  const client = createClient(backend.url, backend.anonKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: ws as never } });
  const { data, error } = await client.auth.signInWithPassword({ email, password: "pass-word-1" });
  if (error) throw error;
  return { client, id: data.user!.id, projects: new ProjectStore(() => client), context: new ProjectContextStore(() => client) };
}

const pasted = (who: Who, projectId: string, title: string, text: string): CreateProjectSourceInput => ({
  projectId,
  createdByUserId: who.id,
  title,
  sourceType: "pasted_text",
  contentText: text,
});

beforeAll(async () => {
  backend = await startLocalBackend({ users: ["alice", "bob", "eve"].map((n) => ({ email: `${n}@example.test`, password: "pass-word-1" })) });
  [alice, bob, eve] = await Promise.all(["alice", "bob", "eve"].map((n) => signIn(`${n}@example.test`)));
  shared = (await alice.projects.createProject(alice.id, { name: "Shared" })).id;
  const invitation = await alice.projects.inviteProjectMember(shared, "bob@example.test");
  await bob.projects.acceptProjectInvitation(invitation.id);
}, 120_000);

afterAll(async () => {
  await backend?.stop();
});

describe("project sources in the cloud", () => {
  it("a member sees what another member added; an outsider sees and adds nothing", async () => {
    const added = await alice.context.createProjectSource(pasted(alice, shared, "Üzleti terv", "# Terv\nA terv 2025 tavaszán indul.\n" + "Részletek. ".repeat(300)));
    expect(added).toMatchObject({ status: "ready", chunkCount: 2 });
    const seen = await bob.context.listProjectSources(shared);
    expect(seen.map((s) => [s.title, s.chunkCount, s.createdByUserId])).toEqual([["Üzleti terv", 2, alice.id]]);
    expect((await bob.context.getProjectContext(shared))?.sourceSummary).toMatch(/^- Üzleti terv: Üzleti terv: # Terv A terv 2025/);
    expect(await bob.context.listChunksForSource(added.id)).toHaveLength(2);

    expect(await eve.context.listProjectSources(shared)).toEqual([]);
    expect(await eve.context.listProjectSourceChunks(shared)).toEqual([]);
    expect(await eve.context.getProjectContext(shared)).toBeNull();
    expect(await eve.context.listEvents(shared, "source_added")).toEqual([]);
    await expect(eve.context.createProjectSource(pasted(eve, shared, "Mine", "sneaky text"))).rejects.toThrow(/row-level security/);
    await expect(eve.context.upsertProjectContext(shared, { brief: "taken" })).rejects.toThrow(/row-level security/);
    expect(await retrieveProjectSources({ projectId: shared, query: "terv 2025" }, eve.context)).toEqual([]);

    const found = await retrieveProjectSources({ projectId: shared, query: "terv 2025" }, bob.context);
    expect(found[0]).toMatchObject({ sourceId: added.id, citationLabel: "Üzleti terv#1" });
    const events = await alice.context.listEvents(shared, "retrieval_used");
    expect(events[0].details).toEqual({ query: "terv 2025", sourceIds: [added.id], chunkCount: found.length });
    expect((await alice.context.getProjectSource(added.id))?.lastUsedAt).not.toBeNull();
    const added2 = await alice.context.listEvents(shared, "source_added");
    expect(added2.map((e) => e.details)).toEqual([{ sourceId: added.id, title: "Üzleti terv" }]);
  });

  it("refuses a duplicate in the same project and accepts it in another", async () => {
    await expect(bob.context.createProjectSource(pasted(bob, shared, "Again", "# Terv\nA terv 2025 tavaszán indul.\n" + "Részletek. ".repeat(300)))).rejects.toThrow(M.duplicate);
    const own = (await bob.projects.createProject(bob.id, { name: "Bob's" })).id;
    await expect(bob.context.createProjectSource(pasted(bob, own, "Again", "# Terv\nA terv 2025 tavaszán indul.\n" + "Részletek. ".repeat(300)))).resolves.toMatchObject({ projectId: own });
  });

  it("a failed chunk insert leaves a failed source that re-indexing brings back", async () => {
    const breaking = new ProjectContextStore(() => {
      const real = alice.client;
      return new Proxy(real, {
        get(target, key) {
          if (key !== "from") return Reflect.get(target, key);
          return (table: string) => {
            const builder = target.from(table);
            if (table !== "varnok_project_source_chunks") return builder;
            // The back end refuses a chunk longer than its bound.
            return new Proxy(builder, {
              get: (b, k) => (k === "insert" ? (rows: Record<string, unknown>[]) => b.insert(rows.map((r) => ({ ...r, content: "z".repeat(1801) }))) : Reflect.get(b, k)),
            });
          };
        },
      });
    });
    await expect(breaking.createProjectSource(pasted(alice, shared, "Fragile", "fragile text body"))).rejects.toThrow(/.+/);
    const [fragile] = (await alice.context.listProjectSources(shared)).filter((s) => s.title === "Fragile");
    expect(fragile).toMatchObject({ status: "failed", chunkCount: 0 });
    expect(fragile.errorMessage).toBeTruthy();
    await expect(alice.context.createProjectSource(pasted(alice, shared, "Fragile", "fragile text body"))).rejects.toThrow(M.duplicate);
    const fixed = await bob.context.reindexProjectSource(fragile.id);
    expect(fixed).toMatchObject({ status: "ready", errorMessage: null, chunkCount: 1 });
    expect(await alice.context.listChunksForSource(fragile.id)).toHaveLength(1);
  });

  it("disabling hides a source from retrieval; deleting takes its chunks", async () => {
    const s = await bob.context.createProjectSource(pasted(bob, shared, "Zebra notes", "zebra stripes pattern"));
    await alice.context.setProjectSourceEnabled(s.id, false);
    expect(await retrieveProjectSources({ projectId: shared, query: "zebra stripes" }, alice.context)).toEqual([]);
    await alice.context.setProjectSourceEnabled(s.id, true);
    expect((await retrieveProjectSources({ projectId: shared, query: "zebra stripes" }, alice.context)).map((c) => c.sourceId)).toEqual([s.id]);
    await bob.context.deleteProjectSource(s.id);
    expect(await alice.context.listChunksForSource(s.id)).toEqual([]);
    expect((await alice.context.listEvents(shared, "source_deleted"))[0].details).toEqual({ sourceId: s.id, title: "Zebra notes" });
  });

  it("the 16th source is refused, also when two members add at once", async () => {
    const limits = (await alice.projects.createProject(alice.id, { name: "Limits" })).id;
    const invitation = await alice.projects.inviteProjectMember(limits, "bob@example.test");
    await bob.projects.acceptProjectInvitation(invitation.id);
    for (let i = 0; i < 14; i++) await alice.context.createProjectSource(pasted(alice, limits, `S${i}`, `source number ${i}`));
    const both = await Promise.allSettled([
      alice.context.createProjectSource(pasted(alice, limits, "A", "alice's fifteenth")),
      bob.context.createProjectSource(pasted(bob, limits, "B", "bob's fifteenth")),
    ]);
    const refused = both.filter((r) => r.status === "rejected").map((r) => (r as PromiseRejectedResult).reason.message);
    expect(both.filter((r) => r.status === "fulfilled")).toHaveLength(1);
    expect(refused).toEqual([M.sourceLimit]);
    expect(await alice.context.listProjectSources(limits)).toHaveLength(15);
    await expect(bob.context.createProjectSource(pasted(bob, limits, "C", "one too many"))).rejects.toThrow(M.sourceLimit);
    const compiled = await compileProjectContext(limits, bob.context, (id) => bob.projects.getProject(id));
    expect(compiled?.limits.sourceCount).toBe(15);
  });
});
