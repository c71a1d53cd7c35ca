import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type pg from "pg";

const here = dirname(fileURLToPath(import.meta.url));
export const migrationsDir = join(here, "..", "..", "..", "cloud", "migrations");
const platformSql = join(here, "platform.sql");

export function migrationFiles(dir = migrationsDir): string[] {
  return readdirSync(dir)
    .filter((f) => f.endsWith(".sql"))
    .sort()
    .map((f) => join(dir, f));
}

// Which files a database has had, with the digest of each as it ran: a lasting database gets each file
// once, and again only when the file changed since (the files are written to be run again).
const TRACKING = `create schema if not exists varnok_local;
create table if not exists varnok_local.applied_migrations (
  name text primary key,
  digest text not null,
  applied_at timestamptz not null default now()
);
revoke all on schema varnok_local from public`;

async function applyFile(pool: pg.Pool, file: string): Promise<void> {
  const text = readFileSync(file, "utf8");
  const name = file.split("/").pop()!;
  const digest = createHash("sha256").update(text).digest("hex");
  const client = await pool.connect();
  try {
    await client.query("begin");
    const done = await client.query("select 1 from varnok_local.applied_migrations where name = $1 and digest = $2", [name, digest]);
    if (done.rowCount) {
      await client.query("rollback");
      return;
    }
    await client.query(text);
    await client.query(
      "insert into varnok_local.applied_migrations (name, digest) values ($1, $2) on conflict (name) do update set digest = excluded.digest, applied_at = now()",
      [name, digest],
    );
    await client.query("commit");
  } catch (err) {
    await client.query("rollback").catch(() => undefined);
    throw new Error(`migration ${file.split("/").pop()} failed: ${(err as Error).message}`);
  } finally {
    client.release();
  }
}

// The local sign-in service marks administrators when it creates users; a hosted project does that from
// its dashboard, so this grant is the stand-in's own and not part of any migration.
const LOCAL_AUTH_GRANTS = `do $$ begin
  if to_regclass('public.varnok_user_roles') is not null then
    grant select, insert on table public.varnok_user_roles to supabase_auth_admin;
  end if;
end $$`;

// The platform part stands in for what a hosted project has before any migration runs.
export async function applyMigrations(pool: pg.Pool, dir = migrationsDir): Promise<string[]> {
  await pool.query(TRACKING);
  await applyFile(pool, platformSql);
  const files = migrationFiles(dir);
  for (const file of files) await applyFile(pool, file);
  await pool.query(LOCAL_AUTH_GRANTS);
  return files;
}
