// The local REST layer behaves as the hosted one: grants and login roles, the Prefer header, read-only
// GETs, and clean refusals of malformed requests.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startLocalBackend, type LocalBackend } from "../../cloud/index.ts";
import { pgErrorToRest } from "../../cloud/rest.ts";
import { signedIn } from "./helpers.ts";

type Who = Awaited<ReturnType<typeof signedIn>>;
let backend: LocalBackend;
let user: Who;

beforeAll(async () => {
  backend = await startLocalBackend({ users: [{ email: "user@example.test", password: "user-pass-1" }] });
  user = await signedIn(backend, "user@example.test", "user-pass-1");
});
afterAll(async () => {
  await backend?.stop();
});

async function call(who: Who | null, method: string, path: string, body?: unknown, prefer?: string): Promise<{ status: number; body: any }> {
  const headers: Record<string, string> = { apikey: backend.anonKey, "content-type": "application/json" };
  if (who) headers.authorization = `Bearer ${who.token}`;
  if (prefer) headers.prefer = prefer;
  const res = await fetch(`${backend.url}/rest/v1/${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const query = async (sql: string, params: unknown[] = []) => (await backend.database.query(sql, params)).rows;

// Table privileges as "SELECT,INSERT,..." with column grants written as UPDATE(col).
async function tablePrivileges(role: string): Promise<Record<string, string>> {
  const rows = await query(
    `select c.relname as name,
            array_to_string(array(
              select p from unnest(array['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'TRUNCATE', 'REFERENCES', 'TRIGGER']) p
              where has_table_privilege($1, c.oid, p)
              union all
              select 'UPDATE(' || a.attname || ')' from pg_attribute a
              where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
                and not has_table_privilege($1, c.oid, 'UPDATE') and has_column_privilege($1, c.oid, a.attnum, 'UPDATE')
            ), ',') as privileges
     from pg_class c join pg_namespace n on n.oid = c.relnamespace
     where n.nspname = 'public' and c.relkind = 'r' order by c.relname`,
    [role],
  );
  return Object.fromEntries(rows.map((r) => [r.name, r.privileges]));
}

const executable = async (role: string) =>
  (
    await query(
      `select p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace
       where n.nspname = 'public' and has_function_privilege($1, p.oid, 'EXECUTE') order by p.proname`,
      [role],
    )
  ).map((r) => r.proname);

describe("grants and login roles", () => {
  it("the API roles reach exactly the tables and procedures meant for them", async () => {
    const all = "SELECT,INSERT,UPDATE,DELETE,TRUNCATE,REFERENCES,TRIGGER";
    const authenticated = {
      varnok_notifications: "SELECT,UPDATE(read_at)",
      varnok_project_context: "SELECT,INSERT,UPDATE",
      varnok_project_context_events: "SELECT,INSERT",
      varnok_project_invitations: "SELECT",
      varnok_project_members: "SELECT",
      varnok_project_ownership_transfers: "SELECT",
      varnok_project_records: "SELECT,INSERT,UPDATE,DELETE",
      varnok_project_source_chunks: "SELECT,INSERT,UPDATE,DELETE",
      varnok_project_sources: "SELECT,INSERT,UPDATE,DELETE",
      varnok_projects: "SELECT,INSERT,UPDATE",
      varnok_skills: "SELECT,INSERT,UPDATE",
      varnok_user_project_preferences: "SELECT,INSERT,UPDATE,DELETE",
      varnok_user_roles: "SELECT",
    };
    expect(await tablePrivileges("authenticated")).toEqual(authenticated);
    expect(Object.values(await tablePrivileges("anon")).every((p) => p === "")).toBe(true);
    expect(Object.values(await tablePrivileges("service_role")).every((p) => p === all)).toBe(true);

    expect(await executable("anon")).toEqual([]);
    expect(await executable("authenticated")).toEqual([
      "accept_project_invitation",
      "accept_project_ownership_transfer",
      "approve_varnok_skill",
      "cancel_project_invitation",
      "cancel_project_ownership_transfer",
      "current_user_roles",
      "decline_project_invitation",
      "decline_project_ownership_transfer",
      "invite_project_member",
      "is_admin",
      "leave_project",
      "list_project_members",
      "remove_project_member",
      "request_project_ownership_transfer",
      "varnok_is_project_member",
      "varnok_is_project_owner",
      "varnok_swap_project_record",
    ]);
  });

  it("the endpoints log in as roles without superuser rights that switch only to the API roles", async () => {
    expect((await call(user, "GET", "varnok_projects")).status).toBe(200);
    const sessions = await query("select distinct usename from pg_stat_activity where backend_type = 'client backend' and usename <> current_user order by 1");
    expect(sessions.map((s) => s.usename)).toEqual(["authenticator", "supabase_auth_admin"]);
    const roles = await query("select rolname, rolsuper, rolcreaterole, rolcreatedb from pg_roles where rolname in ('authenticator', 'supabase_auth_admin') order by 1");
    expect(roles.every((r) => !r.rolsuper && !r.rolcreaterole && !r.rolcreatedb)).toBe(true);
    const switches = await query(
      "select g.rolname from pg_auth_members m join pg_roles g on g.oid = m.roleid join pg_roles u on u.oid = m.member where u.rolname = 'authenticator' order by 1",
    );
    expect(switches.map((s) => s.rolname)).toEqual(["anon", "authenticated", "service_role"]);
  });
});

describe("a table added later", () => {
  beforeAll(async () => {
    // made the way a migration that forgets its revokes would make it: the API roles get it by default
    await query(`create table public.test_dropbox (id bigint generated always as identity primary key, owner uuid default auth.uid(), note text not null default 'empty');
      alter table public.test_dropbox enable row level security;
      create policy test_dropbox_insert on public.test_dropbox for insert to authenticated with check (true);`);
    await backend.reloadSchema();
  });

  it("is open to the API roles until a migration revokes it", async () => {
    expect((await tablePrivileges("anon")).test_dropbox).toBe("SELECT,INSERT,UPDATE,DELETE,TRUNCATE,REFERENCES,TRIGGER");
  });

  const writes = [
    { name: "an insert without a return preference", prefer: undefined, status: 201 },
    { name: "an insert with return=minimal", prefer: "return=minimal", status: 201 },
    { name: "an insert with return=representation, which reads the row back", prefer: "return=representation", status: 403 },
  ];
  for (const w of writes) {
    it(`a write the read rule hides: ${w.name}`, async () => {
      const note = w.name;
      const answer = await call(user, "POST", "test_dropbox", { note }, w.prefer);
      expect(answer.status, JSON.stringify(answer.body)).toBe(w.status);
      expect(await query("select owner from public.test_dropbox where note = $1", [note])).toEqual(w.status === 201 ? [{ owner: user.id }] : []);
    });
  }

  it("rows given without any column each get the defaults", async () => {
    const before = (await query("select count(*)::int as n from public.test_dropbox where note = 'empty'"))[0].n;
    expect((await call(user, "POST", "test_dropbox", [{}, {}, {}])).status).toBe(201);
    expect((await query("select count(*)::int as n from public.test_dropbox where note = 'empty'"))[0].n).toBe(before + 3);
  });
});

describe("malformed and read-only requests", () => {
  const deep = `${"and(".repeat(2500)}id.eq.1${")".repeat(2500)}`;
  const cases = [
    { name: "an anonymous insert with an empty body", who: () => null, method: "POST", path: "varnok_project_records", body: {}, status: 401, message: /permission denied for table varnok_project_records/ },
    { name: "a signed-in insert with an empty body", who: () => user, method: "POST", path: "varnok_project_records", body: {}, status: 403, message: /row-level security policy for table "varnok_project_records"/ },
    { name: "a filter nested 2,500 levels deep", who: () => user, method: "GET", path: `varnok_projects?or=(${deep})`, status: 400, message: /nested deeper than 32 levels/ },
    { name: "a bad percent-encoding in the path", who: () => user, method: "GET", path: "varnok_projects%E0%A4%A", status: 400, message: /invalid percent-encoding/ },
    { name: "a volatile procedure called with GET", who: () => user, method: "GET", path: "rpc/leave_project?p_project_id=7d0b6a52-52d6-4a55-9d8e-0c1b1f9d2a11", status: 405, message: /read-only transaction/ },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const answer = await call(c.who(), c.method, c.path, c.body);
      expect(answer.status, JSON.stringify(answer.body)).toBe(c.status);
      expect(answer.body.message).toMatch(c.message);
    });
  }
});

describe("database errors as HTTP statuses", () => {
  const signedInCaller = { role: "authenticated" as const, claims: {} };
  const rows = [
    { code: "40P01", status: 409 },
    { code: "40001", status: 409 },
    { code: "23505", status: 409 },
    { code: "23503", status: 409 },
    { code: "23514", status: 400 },
    { code: "P0001", status: 400 },
    { code: "22P02", status: 400 },
    { code: "25006", status: 405 },
    { code: "42883", status: 404 },
    { code: "28000", status: 403 },
    { code: "42501", status: 403 },
    { code: "57014", status: 500 },
    { code: "53300", status: 503 },
    { code: "08006", status: 503 },
    { code: "ECONNREFUSED", status: 503 },
    { code: undefined, status: 500 },
  ];
  for (const r of rows) {
    it(`${r.code ?? "no code"} gives ${r.status}`, () => {
      expect(pgErrorToRest(Object.assign(new Error("x"), { code: r.code }), signedInCaller).status).toBe(r.status);
    });
  }
  it("a refused privilege is 401 for an anonymous caller", () => {
    expect(pgErrorToRest(Object.assign(new Error("x"), { code: "42501" }), { role: "anon", claims: {} }).status).toBe(401);
  });
});
