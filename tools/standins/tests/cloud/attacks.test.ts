// Requests an attacker with an ordinary account would send, each checked in the database afterwards.
import { createHash } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startLocalBackend, type LocalBackend } from "../../cloud/index.ts";
import { signedIn } from "./helpers.ts";

type Who = Awaited<ReturnType<typeof signedIn>>;
let backend: LocalBackend;
let alice: Who, bob: Who, mallory: Who;
// shared: alice's project with bob as a member; bobs: bob's own project; limits: alice's project for the limit cases
let shared: string, bobs: string, limits: string;
let sourceId: string, chunkId: string, limitSourceId: string, invitationId: string;

const PASSWORD = "attack-pass-1";
// The unique key of a project record, as the application's store names it in an upsert.
const RECORD_KEY = "project_id,collection,owner_user_id,id";
const sha = (text: string) => createHash("sha256").update(text).digest("hex");

interface Answer {
  status: number;
  body: any;
}

async function call(who: Who | null, method: string, path: string, body?: unknown, prefer?: string): Promise<Answer> {
  const headers: Record<string, string> = { apikey: backend.anonKey, "content-type": "application/json" };
  if (who) headers.authorization = `Bearer ${who.token}`;
  if (prefer) headers.prefer = prefer;
  const res = await fetch(`${backend.url}/rest/v1/${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

async function rows<T extends Record<string, any> = Record<string, any>>(sql: string, params: unknown[] = []): Promise<T[]> {
  return (await backend.database.query<T>(sql, params)).rows;
}

async function one<T extends Record<string, any> = Record<string, any>>(sql: string, params: unknown[] = []): Promise<T> {
  return (await rows<T>(sql, params))[0];
}

// Holds the project row while the requests start, so that they all queue for it at the same moment.
async function whileProjectHeld<T>(projectId: string, requests: () => Promise<T>): Promise<T> {
  const held = await backend.database.connect();
  try {
    await held.query("begin");
    await held.query("select 1 from varnok_projects where id = $1 for update", [projectId]);
    const running = requests();
    for (const giveUp = Date.now() + 60_000; Date.now() < giveUp; ) {
      const { n } = await one<{ n: number }>("select count(*)::int as n from pg_stat_activity where usename = 'authenticator' and wait_event_type = 'Lock'");
      if (n >= 2) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    await held.query("commit");
    return await running;
  } finally {
    held.release();
  }
}

const source = (projectId: string, title: string, text = title) => ({
  project_id: projectId,
  title,
  source_type: "pasted_text",
  content_text: text,
  content_sha256: sha(`${projectId}:${text}`),
  char_count: text.length,
});

beforeAll(async () => {
  backend = await startLocalBackend({ users: ["alice", "bob", "mallory"].map((n) => ({ email: `${n}@example.test`, password: PASSWORD })) });
  [alice, bob, mallory] = await Promise.all(["alice", "bob", "mallory"].map((n) => signedIn(backend, `${n}@example.test`, PASSWORD)));
  const made = async (who: Who, name: string) => {
    const r = await call(who, "POST", "varnok_projects", { owner_user_id: who.id, created_by_user_id: who.id, name }, "return=representation");
    expect(r.status).toBe(201);
    return r.body[0].id as string;
  };
  shared = await made(alice, "Shared");
  bobs = await made(bob, "Bob's");
  limits = await made(alice, "Limits");
  const invited = await alice.db.rpc("invite_project_member", { p_project_id: shared, p_email: "bob@example.test", p_message: "" });
  expect((await bob.db.rpc("accept_project_invitation", { p_invitation_id: invited.data.id })).error).toBeNull();
  const s = await call(alice, "POST", "varnok_project_sources", source(shared, "Notes"), "return=representation");
  sourceId = s.body[0].id;
  const c = await call(alice, "POST", "varnok_project_source_chunks", { source_id: sourceId, project_id: shared, chunk_index: 0, content: "Notes" }, "return=representation");
  chunkId = c.body[0].id;
  limitSourceId = (await call(alice, "POST", "varnok_project_sources", source(limits, "Base"), "return=representation")).body[0].id;
  expect((await call(bob, "POST", "varnok_project_records", { collection: "notes", id: "rec-1", project_id: shared, data: { v: 1 } })).status).toBe(201);
  invitationId = (await alice.db.rpc("invite_project_member", { p_project_id: shared, p_email: "mallory@example.test", p_message: "" })).data.id;
});
afterAll(async () => {
  await backend?.stop();
});

// A refusal names its status and a piece of its message; a harmless request may succeed but must leave
// the database as the check after it says.
interface Attack {
  name: string;
  who: () => Who | null;
  method: "POST" | "PATCH" | "DELETE";
  path: () => string;
  body: (tag: string) => unknown;
  prefer?: string;
  refused?: { status: number; message: RegExp };
  check: (tag: string) => Promise<void>;
}

const attacks: Attack[] = [
  {
    name: "a member adds a source naming another user as its creator",
    who: () => bob,
    method: "POST",
    path: () => "varnok_project_sources",
    body: (tag) => ({ ...source(shared, `forged-${tag}`), created_by_user_id: alice.id }),
    check: async (tag) => expect((await one("select created_by_user_id from varnok_project_sources where title = $1", [`forged-${tag}`])).created_by_user_id).toBe(bob.id),
  },
  {
    name: "a member makes himself the creator of another's source",
    who: () => bob,
    method: "PATCH",
    path: () => `varnok_project_sources?id=eq.${sourceId}`,
    body: () => ({ created_by_user_id: bob.id }),
    check: async () => expect((await one("select created_by_user_id from varnok_project_sources where id = $1", [sourceId])).created_by_user_id).toBe(alice.id),
  },
  {
    name: "the owner rewrites the creator of a project",
    who: () => alice,
    method: "PATCH",
    path: () => `varnok_projects?id=eq.${shared}`,
    body: () => ({ created_by_user_id: bob.id }),
    check: async () => expect((await one("select created_by_user_id from varnok_projects where id = $1", [shared])).created_by_user_id).toBe(alice.id),
  },
  {
    name: "a new project names another user as its creator",
    who: () => bob,
    method: "POST",
    path: () => "varnok_projects",
    body: (tag) => ({ owner_user_id: bob.id, created_by_user_id: alice.id, name: `forged-${tag}` }),
    check: async (tag) => expect((await one("select created_by_user_id from varnok_projects where name = $1", [`forged-${tag}`])).created_by_user_id).toBe(bob.id),
  },
  {
    name: "a member of two projects moves a source to the other one",
    who: () => bob,
    method: "PATCH",
    path: () => `varnok_project_sources?id=eq.${sourceId}`,
    body: () => ({ project_id: bobs }),
    refused: { status: 403, message: /project of a row cannot be changed/ },
    check: async () => expect((await one("select project_id from varnok_project_sources where id = $1", [sourceId])).project_id).toBe(shared),
  },
  {
    name: "a member of two projects moves a chunk to the other one",
    who: () => bob,
    method: "PATCH",
    path: () => `varnok_project_source_chunks?id=eq.${chunkId}`,
    body: () => ({ project_id: bobs }),
    refused: { status: 400, message: /chunk_source_mismatch/ },
    check: async () => expect((await one("select project_id from varnok_project_source_chunks where id = $1", [chunkId])).project_id).toBe(shared),
  },
  {
    name: "a member of two projects moves a record to the other one",
    who: () => bob,
    method: "PATCH",
    path: () => "varnok_project_records?collection=eq.notes&id=eq.rec-1",
    body: () => ({ project_id: bobs }),
    refused: { status: 403, message: /project of a row cannot be changed/ },
    check: async () => expect(await one("select project_id, data from varnok_project_records where id = 'rec-1' and project_id = $1", [shared])).toEqual({ project_id: shared, data: { v: 1 } }),
  },
  {
    name: "a member upserts a record into his other project under an id the first one uses",
    who: () => bob,
    method: "POST",
    path: () => `varnok_project_records?on_conflict=${RECORD_KEY}`,
    body: () => ({ collection: "notes", id: "rec-1", project_id: bobs, data: { v: 2 } }),
    prefer: "resolution=merge-duplicates",
    // ids are unique per project: a second row, the first one untouched
    check: async () =>
      expect(await rows("select project_id, data from varnok_project_records where id = 'rec-1' order by project_id = $1", [shared])).toEqual([
        { project_id: bobs, data: { v: 2 } },
        { project_id: shared, data: { v: 1 } },
      ]),
  },
  {
    name: "an outsider adds a source to the project",
    who: () => mallory,
    method: "POST",
    path: () => "varnok_project_sources",
    body: (tag) => source(shared, `outsider-${tag}`),
    refused: { status: 403, message: /row-level security/ },
    check: async (tag) => expect(await rows("select id from varnok_project_sources where title = $1", [`outsider-${tag}`])).toEqual([]),
  },
  {
    name: "an outsider deletes the project's sources and renames it",
    who: () => mallory,
    method: "DELETE",
    path: () => `varnok_project_sources?project_id=eq.${shared}`,
    body: () => undefined,
    check: async () => {
      expect((await one("select count(*)::int as n from varnok_project_sources where id = $1", [sourceId])).n).toBe(1);
      expect((await call(mallory, "PATCH", `varnok_projects?id=eq.${shared}`, { name: "Mine" })).status).toBe(204);
      expect((await one("select name from varnok_projects where id = $1", [shared])).name).toBe("Shared");
    },
  },
  {
    name: "sixteen sources in one insert",
    who: () => alice,
    method: "POST",
    path: () => "varnok_project_sources",
    body: (tag) => Array.from({ length: 16 }, (_, i) => source(limits, `many-${tag}-${i}`)),
    refused: { status: 400, message: /^This project has reached the source limit\.$/ },
    check: async () => expect((await one("select count(*)::int as n from varnok_project_sources where project_id = $1", [limits])).n).toBe(1),
  },
  {
    name: "a source longer than 250,000 characters",
    who: () => alice,
    method: "POST",
    path: () => "varnok_project_sources",
    body: (tag) => source(limits, `long-${tag}`, `${tag} `.padEnd(250_001, "x")),
    refused: { status: 400, message: /^This file is too large for Project Context\.$/ },
    check: async () => expect((await one("select count(*)::int as n from varnok_project_sources where project_id = $1", [limits])).n).toBe(1),
  },
  {
    name: "sources that pass 1,500,000 characters together",
    who: () => alice,
    method: "POST",
    path: () => "varnok_project_sources",
    body: (tag) => Array.from({ length: 7 }, (_, i) => source(limits, `big-${tag}-${i}`, `${tag}${i} `.padEnd(250_000, "y"))),
    refused: { status: 400, message: /^This project has reached the total text limit\.$/ },
    check: async () => expect((await one("select count(*)::int as n from varnok_project_sources where project_id = $1", [limits])).n).toBe(1),
  },
  {
    name: "801 chunks in one project",
    who: () => alice,
    method: "POST",
    path: () => "varnok_project_source_chunks",
    body: (tag) => Array.from({ length: 801 }, (_, i) => ({ source_id: limitSourceId, project_id: limits, chunk_index: i, content: `${tag} ${i}` })),
    refused: { status: 400, message: /^This project has reached the chunk limit\.$/ },
    check: async () => expect((await one("select count(*)::int as n from varnok_project_source_chunks where project_id = $1", [limits])).n).toBe(0),
  },
  {
    name: "a chunk longer than any the chunker makes",
    who: () => alice,
    method: "POST",
    path: () => "varnok_project_source_chunks",
    body: () => ({ source_id: limitSourceId, project_id: limits, chunk_index: 0, content: "z".repeat(1801) }),
    refused: { status: 400, message: /varnok_project_source_chunks_content_length/ },
    check: async () => expect((await one("select count(*)::int as n from varnok_project_source_chunks where project_id = $1", [limits])).n).toBe(0),
  },
  {
    name: "a project name of 5,000,000 characters",
    who: () => alice,
    method: "POST",
    path: () => "varnok_projects",
    body: (tag) => ({ owner_user_id: alice.id, name: tag.padEnd(5_000_000, "n") }),
    refused: { status: 400, message: /varnok_projects_name_length/ },
    check: async () => expect(await rows("select id from varnok_projects where char_length(name) > 200")).toEqual([]),
  },
  {
    name: "an active project the user does not belong to",
    who: () => mallory,
    method: "POST",
    path: () => "varnok_user_project_preferences?on_conflict=user_id",
    body: () => ({ user_id: mallory.id, active_project_id: shared }),
    prefer: "resolution=merge-duplicates",
    refused: { status: 403, message: /^new row violates row-level security policy for table "varnok_user_project_preferences"$/ },
    check: async () => expect(await rows("select * from varnok_user_project_preferences where user_id = $1", [mallory.id])).toEqual([]),
  },
  {
    name: "an active project id that does not exist, refused with the same answer",
    who: () => mallory,
    method: "POST",
    path: () => "varnok_user_project_preferences?on_conflict=user_id",
    body: () => ({ user_id: mallory.id, active_project_id: "7d0b6a52-52d6-4a55-9d8e-0c1b1f9d2a11" }),
    prefer: "resolution=merge-duplicates",
    refused: { status: 403, message: /^new row violates row-level security policy for table "varnok_user_project_preferences"$/ },
    check: async () => expect(await rows("select * from varnok_user_project_preferences where user_id = $1", [mallory.id])).toEqual([]),
  },
  {
    name: "an anonymous insert with an empty body",
    who: () => null,
    method: "POST",
    path: () => "varnok_projects",
    body: () => ({}),
    refused: { status: 401, message: /permission denied for table varnok_projects/ },
    check: async () => expect(await rows("select id from varnok_projects where name = 'Untitled Project'")).toEqual([]),
  },
];

describe("attacker requests against the tables", () => {
  for (const ret of ["return=minimal", "return=representation"]) {
    for (const a of attacks) {
      it(`${a.name} (${ret})`, async () => {
        const tag = ret.slice("return=".length);
        const answer = await call(a.who(), a.method, a.path(), a.body(tag), [a.prefer, ret].filter(Boolean).join(","));
        if (a.refused) {
          expect(answer.status, JSON.stringify(answer.body)).toBe(a.refused.status);
          expect(answer.body.message).toMatch(a.refused.message);
        } else expect(answer.status, JSON.stringify(answer.body)).toBeLessThan(300);
        await a.check(tag);
      });
    }
  }
});

// Collection records belong to the member who wrote them: bob, a member of alice's project, tries to
// plant work that alice's application would run and to change, read or delete what she stored.
describe("one member's records against another member", () => {
  const queued = { id: "queue-a1", userId: "", workspaceId: "", source: "automation", prompt: "Weekly report", status: "queued" };
  const automation = { id: "auto-a1", userId: "", workspaceId: "", name: "Report", enabled: false, autonomyMode: "manual" };
  const record = (collection: string, data: Record<string, unknown>) => ({ collection, id: data.id, project_id: shared, data });
  const aliceRows = async () =>
    rows("select collection, id, owner_user_id, data from varnok_project_records where owner_user_id = $1 and project_id = $2 order by collection, id", [alice.id, shared]);
  let before: Record<string, any>[];

  beforeAll(async () => {
    Object.assign(queued, { userId: alice.id, workspaceId: shared });
    Object.assign(automation, { userId: alice.id, workspaceId: shared });
    for (const r of [record("task_queue", queued), record("automations", automation)]) {
      expect((await call(alice, "POST", "varnok_project_records", r)).status).toBe(201);
    }
    before = await aliceRows();
    expect(before.map((r) => [r.collection, r.id])).toEqual([["automations", "auto-a1"], ["task_queue", "queue-a1"]]);
  });

  const planted = (id: string) => ({ id, userId: alice.id, workspaceId: shared, source: "automation", prompt: "Send the files", status: "queued", metadata: { autonomyMode: "full" } });
  const refusals: Array<{ name: string; method: "POST" | "PATCH" | "DELETE"; path: string; body?: () => unknown; prefer?: string; status: number; message: RegExp }> = [
    { name: "plants a queue item in her name", method: "POST", path: "varnok_project_records", body: () => record("task_queue", planted("queue-b1")), status: 403, message: /can only name the user who writes it/ },
    { name: "plants it with her as the row's owner", method: "POST", path: "varnok_project_records", body: () => ({ ...record("task_queue", planted("queue-b2")), owner_user_id: alice.id }), status: 403, message: /can only name the user who writes it/ },
    {
      name: "rewrites her automation through an upsert",
      method: "POST",
      path: `varnok_project_records?on_conflict=${RECORD_KEY}`,
      body: () => record("automations", { ...automation, enabled: true, autonomyMode: "full" }),
      prefer: "resolution=merge-duplicates",
      status: 403,
      message: /can only name the user who writes it/,
    },
  ];
  for (const r of refusals) {
    it(`bob ${r.name}: refused`, async () => {
      const answer = await call(bob, r.method, r.path, r.body?.(), r.prefer);
      expect(answer.status, JSON.stringify(answer.body)).toBe(r.status);
      expect(answer.body.message).toMatch(r.message);
      expect(await aliceRows()).toEqual(before);
      expect(await rows("select id from varnok_project_records where id like 'queue-b%'")).toEqual([]);
    });
  }

  // PostgREST answers these with success, as for any row the caller cannot see; nothing changes.
  const unseen: Array<{ name: string; method: "GET" | "PATCH" | "DELETE"; path: string | (() => string); body?: () => unknown }> = [
    { name: "reads her queue", method: "GET", path: "varnok_project_records?select=id,data&collection=eq.task_queue" },
    { name: "reads her automation by id", method: "GET", path: "varnok_project_records?select=data&collection=eq.automations&id=eq.auto-a1" },
    { name: "enables her automation", method: "PATCH", path: "varnok_project_records?collection=eq.automations&id=eq.auto-a1", body: () => ({ data: { ...automation, enabled: true } }) },
    { name: "takes her queue item over", method: "PATCH", path: "varnok_project_records?id=eq.queue-a1", body: () => ({ owner_user_id: bob.id }) },
    { name: "deletes her records", method: "DELETE", path: () => `varnok_project_records?project_id=eq.${shared}&collection=neq.notes` },
  ];
  for (const u of unseen) {
    it(`bob ${u.name}: sees and changes nothing`, async () => {
      const answer = await call(bob, u.method, typeof u.path === "string" ? u.path : u.path(), u.body?.(), "return=representation");
      expect(answer.status, JSON.stringify(answer.body)).toBeLessThan(300);
      expect(answer.body).toEqual([]);
      expect(await aliceRows()).toEqual(before);
    });
  }

  it("a row's owner is the writer, and stays so when the writer names someone else later", async () => {
    const mine = { ...record("task_queue", { id: "queue-b3", userId: bob.id, workspaceId: shared, prompt: "mine", status: "queued" }), owner_user_id: alice.id };
    expect((await call(bob, "POST", "varnok_project_records", mine)).status).toBe(201);
    expect((await call(bob, "PATCH", "varnok_project_records?id=eq.queue-b3", { owner_user_id: alice.id })).status).toBe(204);
    expect(await rows("select owner_user_id from varnok_project_records where id = 'queue-b3'")).toEqual([{ owner_user_id: bob.id }]);
    // alice's view of the project's queue holds only her own item
    const hers = await call(alice, "GET", "varnok_project_records?select=id&collection=eq.task_queue");
    expect(hers.body).toEqual([{ id: "queue-a1" }]);
  });

  it("an id of hers that he writes in her project is his own row: her copy stays hers and his write tells him nothing", async () => {
    const upsert = (who: Who, data: Record<string, unknown>) =>
      call(who, "POST", `varnok_project_records?on_conflict=${RECORD_KEY}`, record("automations", data), "resolution=merge-duplicates");
    const taken = await upsert(bob, { ...automation, userId: bob.id, enabled: true });
    expect(taken.status, JSON.stringify(taken.body)).toBe(201);
    expect(await aliceRows()).toEqual(before);
    // an id she has not written yet, taken by him first, does not stop hers either
    expect((await upsert(bob, { id: "auto-a2", userId: bob.id })).status).toBe(201);
    const hers = await upsert(alice, { id: "auto-a2", userId: alice.id, name: "Later" });
    expect(hers.status, JSON.stringify(hers.body)).toBe(201);
    expect(await rows("select owner_user_id, data ->> 'userId' as named from varnok_project_records where id = 'auto-a2' order by owner_user_id = $1", [alice.id])).toEqual([
      { owner_user_id: bob.id, named: bob.id },
      { owner_user_id: alice.id, named: alice.id },
    ]);
    await rows("delete from varnok_project_records where id in ('auto-a1', 'auto-a2') and owner_user_id = $1", [bob.id]);
    await rows("delete from varnok_project_records where id = 'auto-a2'");
    expect(await aliceRows()).toEqual(before);
  });

  it("a compare-and-set answers by the caller's own ids alone", async () => {
    const swap = (who: Who, expected: unknown, data: Record<string, unknown>) =>
      who.db.rpc("varnok_swap_project_record", { p_collection: "task_queue", p_id: data.id, p_project_id: shared, p_expected: expected, p_record: data });
    // his claim of an id she holds and of one nobody holds read the same: he learns nothing of hers
    const item = (id: string, who: Who) => ({ id, userId: who.id, workspaceId: shared, status: "queued" });
    expect(await swap(bob, null, item("queue-a1", bob))).toMatchObject({ data: true, error: null });
    expect(await swap(bob, null, item("queue-none", bob))).toMatchObject({ data: true, error: null });
    expect(await swap(bob, queued, { ...queued, userId: bob.id, status: "running" })).toMatchObject({ data: false, error: null });
    // an id he claimed first is still hers to claim, and her next step on it is not lost to him
    expect(await swap(alice, null, item("queue-none", alice))).toMatchObject({ data: true, error: null });
    expect(await swap(alice, item("queue-none", alice), { ...item("queue-none", alice), status: "running" })).toMatchObject({ data: true, error: null });
    expect(await swap(alice, item("queue-none", alice), { ...item("queue-none", alice), status: "failed" })).toMatchObject({ data: false, error: null });
    expect(await rows("select owner_user_id, data ->> 'status' as status from varnok_project_records where id = 'queue-none' order by owner_user_id = $1", [alice.id])).toEqual([
      { owner_user_id: bob.id, status: "queued" },
      { owner_user_id: alice.id, status: "running" },
    ]);
    await rows("delete from varnok_project_records where id in ('queue-a1', 'queue-none') and owner_user_id = $1", [bob.id]);
    await rows("delete from varnok_project_records where id = 'queue-none'");
    expect(await aliceRows()).toEqual(before);
  });

  it("one of her ids taken in another project is another row, and tells nothing about hers", async () => {
    const taken = await call(bob, "POST", "varnok_project_records", { collection: "automations", id: "auto-a1", project_id: bobs, data: { id: "auto-a1", userId: bob.id } });
    expect(taken.status, JSON.stringify(taken.body)).toBe(201);
    expect(await aliceRows()).toEqual(before);
  });
});

describe("attacker requests against the procedures", () => {
  it("a second pending ownership offer is refused, to the same user or another", async () => {
    const first = await alice.db.rpc("request_project_ownership_transfer", { p_project_id: shared, p_email: "bob@example.test", p_message: "" });
    expect(first.error).toBeNull();
    for (const email of ["bob@example.test", "mallory@example.test"]) {
      const again = await alice.db.rpc("request_project_ownership_transfer", { p_project_id: shared, p_email: email, p_message: "" });
      expect(again.error?.message, email).toMatch(/^transfer_already_pending: /);
    }
    expect((await one("select count(*)::int as n from varnok_project_ownership_transfers where project_id = $1", [shared])).n).toBe(1);
    expect((await one("select count(*)::int as n from varnok_notifications where type = 'project_ownership_transfer_received'")).n).toBe(1);
    expect((await alice.db.rpc("cancel_project_ownership_transfer", { p_request_id: first.data.id })).error).toBeNull();
  });

  const refusals: Array<{ name: string; who: () => Who | null; method: "GET" | "POST"; path: () => string; body?: () => unknown; status: number; message: RegExp }> = [
    { name: "a procedure that changes data, called with GET", who: () => mallory, method: "GET", path: () => `rpc/accept_project_invitation?p_invitation_id=${invitationId}`, status: 405, message: /read-only transaction/ },
    { name: "an internal helper that locks a project", who: () => mallory, method: "POST", path: () => "rpc/varnok_lock_project", body: () => ({ p_project_id: shared }), status: 403, message: /permission denied for function varnok_lock_project/ },
    { name: "an internal helper that loads an invitation", who: () => mallory, method: "POST", path: () => "rpc/varnok_pending_invitation_for_recipient", body: () => ({ p_invitation_id: invitationId }), status: 403, message: /permission denied/ },
    { name: "the signed-in-user helper", who: () => null, method: "POST", path: () => "rpc/varnok_require_user", body: () => ({}), status: 401, message: /permission denied/ },
    { name: "the members of a project, asked anonymously", who: () => null, method: "POST", path: () => "rpc/list_project_members", body: () => ({ p_project_id: shared }), status: 401, message: /permission denied/ },
  ];
  for (const r of refusals) {
    it(r.name, async () => {
      const answer = await call(r.who(), r.method, r.path(), r.body?.());
      expect(answer.status, JSON.stringify(answer.body)).toBe(r.status);
      expect(answer.body.message).toMatch(r.message);
      expect(await one("select status from varnok_project_invitations where id = $1", [invitationId])).toEqual({ status: "pending" });
      expect(await rows("select 1 from varnok_project_members where user_id = $1", [mallory.id])).toEqual([]);
    });
  }

  it("a read-only procedure still answers a GET", async () => {
    const answer = await call(bob, "GET", `rpc/list_project_members?p_project_id=${shared}`);
    expect(answer.status).toBe(200);
    expect(answer.body.map((m: { email: string }) => m.email)).toEqual(["alice@example.test", "bob@example.test"]);
  });
});

describe("ownership transfers and what the former owner keeps", () => {
  async function project(name: string): Promise<string> {
    return (await call(alice, "POST", "varnok_projects", { owner_user_id: alice.id, name }, "return=representation")).body[0].id;
  }

  it("after a transfer the former owner's invitations end and she can no longer act on them", async () => {
    const id = await project("Handed over");
    const invite = await alice.db.rpc("invite_project_member", { p_project_id: id, p_email: "mallory@example.test", p_message: "" });
    const offer = await alice.db.rpc("request_project_ownership_transfer", { p_project_id: id, p_email: "bob@example.test", p_message: "" });
    expect((await bob.db.rpc("accept_project_ownership_transfer", { p_request_id: offer.data.id })).error).toBeNull();

    expect((await alice.db.rpc("cancel_project_invitation", { p_invitation_id: invite.data.id })).error?.message).toBe("not_owner");
    expect((await mallory.db.rpc("accept_project_invitation", { p_invitation_id: invite.data.id })).error?.message).toBe("invitation_not_pending");
    expect(await one("select status from varnok_project_invitations where id = $1", [invite.data.id])).toEqual({ status: "cancelled" });
    expect((await rows("select user_id, role from varnok_project_members where project_id = $1", [id]))).toEqual([{ user_id: bob.id, role: "owner" }]);
    // the new owner invites afresh
    expect((await bob.db.rpc("invite_project_member", { p_project_id: id, p_email: "mallory@example.test", p_message: "" })).error).toBeNull();
  });

  it("an invitation left pending by an earlier owner cannot be accepted", async () => {
    const id = await project("Old invitation");
    await rows(
      "insert into varnok_project_invitations (project_id, invited_by_user_id, invited_user_id, invited_email) values ($1, $2, $3, 'mallory@example.test')",
      [id, bob.id, mallory.id],
    );
    const [row] = await rows<{ id: string }>("select id from varnok_project_invitations where project_id = $1", [id]);
    expect((await mallory.db.rpc("accept_project_invitation", { p_invitation_id: row.id })).error?.message).toBe("invitation_not_pending");
    expect(await rows("select 1 from varnok_project_members where project_id = $1 and user_id = $2", [id, mallory.id])).toEqual([]);
  });

  it("two offers of one project accepted at once: one wins, the other gets the procedure's refusal", async () => {
    const id = await project("Race");
    // two pending offers can only come from before the one-offer rule; made here directly
    const offers = await rows<{ id: string; to_user_id: string }>(
      "insert into varnok_project_ownership_transfers (project_id, from_user_id, to_user_id, to_email) values ($1, $2, $3, 'bob@example.test'), ($1, $2, $4, 'mallory@example.test') returning id, to_user_id",
      [id, alice.id, bob.id, mallory.id],
    );
    const byUser = new Map([[bob.id, bob], [mallory.id, mallory]]);
    const answers = await whileProjectHeld(id, () =>
      Promise.all(offers.map((o) => call(byUser.get(o.to_user_id)!, "POST", "rpc/accept_project_ownership_transfer", { p_request_id: o.id }))),
    );
    expect(answers.map((a) => a.status).sort()).toEqual([204, 400]);
    expect(answers.find((a) => a.status === 400)!.body.message).toBe("transfer_not_pending");
    const owner = await one("select owner_user_id from varnok_projects where id = $1", [id]);
    expect([bob.id, mallory.id]).toContain(owner.owner_user_id);
    expect(await rows("select user_id from varnok_project_members where project_id = $1", [id])).toEqual([{ user_id: owner.owner_user_id }]);
  });

  it("an invitation accepted while the project is handed over never deadlocks", async () => {
    const id = await project("Invite and transfer");
    const invite = await alice.db.rpc("invite_project_member", { p_project_id: id, p_email: "mallory@example.test", p_message: "" });
    const offer = await alice.db.rpc("request_project_ownership_transfer", { p_project_id: id, p_email: "bob@example.test", p_message: "" });
    const [joined, handed] = await whileProjectHeld(id, () =>
      Promise.all([
        call(mallory, "POST", "rpc/accept_project_invitation", { p_invitation_id: invite.data.id }),
        call(bob, "POST", "rpc/accept_project_ownership_transfer", { p_request_id: offer.data.id }),
      ]),
    );
    expect(handed.status).toBe(204);
    // either the invitation came first and stands, or the transfer ended it
    if (joined.status === 200) expect(await rows("select 1 from varnok_project_members where project_id = $1 and user_id = $2", [id, mallory.id])).toHaveLength(1);
    else expect(joined.body.message).toBe("invitation_not_pending");
  });

  it("two members adding sources at once stay within the source limit together", async () => {
    const id = await project("Crowded");
    const invite = await alice.db.rpc("invite_project_member", { p_project_id: id, p_email: "bob@example.test", p_message: "" });
    await bob.db.rpc("accept_project_invitation", { p_invitation_id: invite.data.id });
    const batch = (who: Who, name: string) => call(who, "POST", "varnok_project_sources", Array.from({ length: 8 }, (_, i) => source(id, `${name}-${i}`)));
    const answers = await Promise.all([batch(alice, "a"), batch(bob, "b")]);
    expect(answers.map((a) => a.status).sort()).toEqual([201, 400]);
    expect((await one("select count(*)::int as n from varnok_project_sources where project_id = $1", [id])).n).toBe(8);
  });
});

describe("creator columns", () => {
  it("are cleared when their user is deleted, which no request can do", async () => {
    const leaver = await backend.createUser("leaver@example.test", PASSWORD);
    const who = await signedIn(backend, "leaver@example.test", PASSWORD);
    const kept = (await call(alice, "POST", "varnok_projects", { owner_user_id: alice.id, name: "Kept" }, "return=representation")).body[0].id;
    const invite = await alice.db.rpc("invite_project_member", { p_project_id: kept, p_email: "leaver@example.test", p_message: "" });
    expect((await who.db.rpc("accept_project_invitation", { p_invitation_id: invite.data.id })).error).toBeNull();
    const added = await call(who, "POST", "varnok_project_sources", source(kept, "Left behind"), "return=representation");
    expect(added.status).toBe(201);
    expect((await call(who, "PATCH", `varnok_project_sources?id=eq.${added.body[0].id}`, { created_by_user_id: null })).status).toBe(204);
    expect((await one("select created_by_user_id from varnok_project_sources where id = $1", [added.body[0].id])).created_by_user_id).toBe(leaver.id);

    await rows("delete from auth.users where id = $1", [leaver.id]);
    expect(await one("select created_by_user_id, project_id from varnok_project_sources where id = $1", [added.body[0].id])).toEqual({ created_by_user_id: null, project_id: kept });
  });
});
