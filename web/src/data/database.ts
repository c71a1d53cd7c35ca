/**
 * The signed-in user's SQLite database, reached through the shell's SQL plug-in. One handle is open for
 * the whole run; it is also kept on the global object so that code loaded again in the same page finds it.
 */
import { errorText, sql, type Database } from "../shell/ipc";
import { applySchemaSteps } from "./schema";

export type { Database };

export const DATABASE_NOT_INITIALIZED = "Database not initialized. Call initDatabase(userId) first.";

interface DatabaseGlobals {
  __varnokDb?: Database | null;
  __varnokDbUser?: string | null;
}

const globals = globalThis as typeof globalThis & DatabaseGlobals;

let handle: Database | null = globals.__varnokDb ?? null;
let handleUser: string | null = globals.__varnokDbUser ?? null;

/** "sqlite:varnok_" + the first eight characters of the user id + ".db". */
export function databaseConnectionString(userId: string): string {
  return `sqlite:varnok_${userId.slice(0, 8)}.db`;
}

/** The open handle; throws when no database has been opened yet. */
export function getDatabase(): Database {
  const db = handle ?? globals.__varnokDb ?? null;
  if (!db) throw new Error(DATABASE_NOT_INITIALIZED);
  return db;
}

function remember(db: Database | null, userId: string | null): void {
  handle = db;
  handleUser = userId;
  globals.__varnokDb = db;
  globals.__varnokDbUser = userId;
}

/** Opens (or re-uses) the user's database and brings its schema up to date. */
export async function initDatabase(userId: string): Promise<void> {
  if (!handle && globals.__varnokDb) remember(globals.__varnokDb, globals.__varnokDbUser ?? null);
  if (handle && handleUser === userId) {
    await applyDatabaseSchema(handle);
    return;
  }
  if (handle) {
    const previous = handle;
    remember(null, null);
    try {
      await previous.close();
    } catch (error) {
      console.warn("Closing the previous user's database failed:", errorText(error));
    }
  }
  handleUser = userId;
  globals.__varnokDbUser = userId;
  const db = await sql.load(databaseConnectionString(userId));
  remember(db, userId);
  await applyDatabaseSchema(db);
}

/** Runs one PRAGMA; a failure is only a warning. */
export async function applyPragma(db: Database, statement: string): Promise<void> {
  try {
    await db.execute(statement);
  } catch (error) {
    console.warn(`SQLite pragma failed (${statement}):`, error);
  }
}

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** ALTER TABLE … ADD COLUMN, where an existing column is no error. */
export async function addColumnIfMissing(db: Database, table: string, column: string, definition: string): Promise<void> {
  if (!IDENTIFIER.test(table) || !IDENTIFIER.test(column)) throw new Error(`invalid_identifier:${table}.${column}`);
  try {
    await db.execute(`ALTER TABLE ${table} ADD COLUMN ${column} ${definition}`);
  } catch (error) {
    if (errorText(error).toLowerCase().includes("duplicate column name")) return;
    throw error;
  }
}

/** Creates and upgrades the schema; safe on every open. */
export function applyDatabaseSchema(db: Database): Promise<void> {
  return applySchemaSteps(db, { applyPragma, addColumnIfMissing });
}
