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

async function applyFile(pool: pg.Pool, file: string): Promise<void> {
  const client = await pool.connect();
  try {
    await client.query("begin");
    await client.query(readFileSync(file, "utf8"));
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
  await applyFile(pool, platformSql);
  const files = migrationFiles(dir);
  for (const file of files) await applyFile(pool, file);
  await pool.query(LOCAL_AUTH_GRANTS);
  return files;
}
