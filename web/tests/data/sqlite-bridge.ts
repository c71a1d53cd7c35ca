/**
 * A stand-in for the desktop shell's bridge whose SQL plug-in is served by better-sqlite3 on real files
 * in a temporary data folder. Commands and answers have the native plug-in's shapes:
 *   plugin:sql|load {db: "sqlite:NAME"} -> the same string (NAME relative to the data folder)
 *   plugin:sql|execute {db, query, values} -> {rowsAffected, lastInsertId}
 *   plugin:sql|select {db, query, values} -> [{column: value}]
 *   plugin:sql|close {db?} -> true
 * Errors reject with the plug-in's text ("error returned from database: (code: N) message").
 * Other commands go to `handlers` (by full name) or fail with "Command NAME not found".
 */
import BetterSqlite3 from "better-sqlite3";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, isAbsolute, join } from "node:path";

import type { ShellBridge } from "../../src/shell/ipc";

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface SqliteBridge {
  dataDir: string;
  /** Every call the page made, in order. */
  calls: { name: string; args: Record<string, unknown> }[];
  /** Absolute path of a database file, as the plug-in resolves "sqlite:NAME". */
  filePath(name: string): string;
  /** A separate connection to a file in the data folder, for checking what was written. */
  openFile(name: string): BetterSqlite3.Database;
  /** Connection strings currently loaded. */
  loaded(): string[];
  /** Closes every connection, removes the bridge and (unless kept) the data folder. */
  dispose(options?: { keepFiles?: boolean }): void;
}

const PRIMARY_CODES: Record<string, number> = {
  SQLITE_ERROR: 1,
  SQLITE_INTERNAL: 2,
  SQLITE_PERM: 3,
  SQLITE_ABORT: 4,
  SQLITE_BUSY: 5,
  SQLITE_LOCKED: 6,
  SQLITE_NOMEM: 7,
  SQLITE_READONLY: 8,
  SQLITE_IOERR: 10,
  SQLITE_CORRUPT: 11,
  SQLITE_FULL: 13,
  SQLITE_CANTOPEN: 14,
  SQLITE_SCHEMA: 17,
  SQLITE_TOOBIG: 18,
  SQLITE_CONSTRAINT: 19,
  SQLITE_MISMATCH: 20,
  SQLITE_MISUSE: 21,
  SQLITE_RANGE: 25,
  SQLITE_NOTADB: 26,
};

function databaseError(error: unknown): string {
  const code = (error as { code?: string }).code ?? "SQLITE_ERROR";
  const primary = PRIMARY_CODES[code] ?? PRIMARY_CODES[code.split("_").slice(0, 2).join("_")] ?? 1;
  const message = error instanceof Error ? error.message : String(error);
  return `error returned from database: (code: ${primary}) ${message}`;
}

// Values bound as the native plug-in binds them: booleans as 0/1, objects and arrays as JSON text.
function bindable(value: unknown): unknown {
  if (value === null || value === undefined) return null;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value === "number" || typeof value === "string") return value;
  return JSON.stringify(value);
}

function runStatement(db: BetterSqlite3.Database, query: string, values: unknown[], select: boolean): unknown {
  let stmt: BetterSqlite3.Statement;
  try {
    stmt = db.prepare(query);
  } catch (error) {
    // The native plug-in runs every statement of a text in turn; without parameters exec does the same.
    if (values.length === 0 && /more than one statement/i.test(String((error as Error).message))) {
      const before = db.prepare("SELECT total_changes() AS n").get() as { n: number };
      db.exec(query);
      const after = db.prepare("SELECT total_changes() AS n").get() as { n: number };
      return select ? [] : { rowsAffected: after.n - before.n, lastInsertId: lastRowid(db) };
    }
    throw error;
  }
  const bound = Array.from({ length: countParameters(query) }, (_, i) => bindable(values[i]));
  if (stmt.reader) {
    const columns = stmt.columns();
    const rows = stmt.raw(true).all(...bound) as unknown[][];
    if (!select) return { rowsAffected: 0, lastInsertId: lastRowid(db) };
    return rows.map((row) => {
      const out: Record<string, unknown> = {};
      columns.forEach((column, i) => {
        let v = row[i];
        const type = column.type?.toUpperCase();
        if ((type === "BOOLEAN" || type === "BOOL") && typeof v === "number") v = v !== 0;
        if (Buffer.isBuffer(v)) v = [...v];
        out[column.name] = v;
      });
      return out;
    });
  }
  const info = stmt.run(...bound);
  return select ? [] : { rowsAffected: info.changes, lastInsertId: Number(info.lastInsertRowid) };
}

function lastRowid(db: BetterSqlite3.Database): number {
  return Number((db.prepare("SELECT last_insert_rowid() AS id").get() as { id: number }).id);
}

function countParameters(query: string): number {
  // Good enough for the statements of this code base: "?" outside quoted text.
  let n = 0;
  let quote: string | null = null;
  for (const ch of query) {
    if (quote) {
      if (ch === quote) quote = null;
    } else if (ch === "'" || ch === '"') quote = ch;
    else if (ch === "?") n++;
  }
  return n;
}

export function installSqliteBridge(options: { dataDir?: string; handlers?: Record<string, CommandHandler> } = {}): SqliteBridge {
  const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), "varnok-data-"));
  const connections = new Map<string, BetterSqlite3.Database>();
  const extra: BetterSqlite3.Database[] = [];
  const calls: SqliteBridge["calls"] = [];

  const filePath = (name: string) => (isAbsolute(name) ? name : join(dataDir, name));

  const sqlCommand = (command: string, args: Record<string, unknown>): unknown => {
    const db = String(args.db ?? "");
    if (command === "load") {
      if (!db.startsWith("sqlite:")) throw `invalid connection url: ${db}`;
      if (!connections.has(db)) {
        let target = db.slice("sqlite:".length);
        if (target.startsWith("//")) target = target.slice(2);
        const file = target === "" || target === ":memory:" ? ":memory:" : filePath(target);
        try {
          if (file !== ":memory:") mkdirSync(dirname(file), { recursive: true });
        } catch {
          // as the plug-in does: a folder that cannot be made shows up as a failed open
        }
        try {
          connections.set(db, new BetterSqlite3(file));
        } catch (error) {
          throw databaseError(error);
        }
      }
      return db;
    }
    if (command === "close") {
      if (args.db === undefined || args.db === null) {
        for (const c of connections.values()) c.close();
        connections.clear();
        return true;
      }
      const c = connections.get(db);
      if (!c) throw `database ${db} not loaded`;
      c.close();
      connections.delete(db);
      return true;
    }
    if (command === "execute" || command === "select") {
      const c = connections.get(db);
      if (!c) throw `database ${db} not loaded`;
      try {
        return runStatement(c, String(args.query ?? ""), (args.values as unknown[] | undefined) ?? [], command === "select");
      } catch (error) {
        throw databaseError(error);
      }
    }
    throw `Command plugin:sql|${command} not found`;
  };

  const bridge: ShellBridge = {
    label: "main",
    transport: "harness",
    invoke: async (name, rawArgs) => {
      const args = (rawArgs ?? {}) as Record<string, unknown>;
      calls.push({ name, args });
      if (name.startsWith("plugin:sql|")) return sqlCommand(name.slice("plugin:sql|".length), args);
      const handler = options.handlers?.[name];
      if (handler) return handler(args);
      throw `Command ${name} not found`;
    },
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  };
  window.__VARNOK__ = bridge;

  return {
    dataDir,
    calls,
    filePath,
    openFile(name) {
      const c = new BetterSqlite3(filePath(name));
      extra.push(c);
      return c;
    },
    loaded: () => [...connections.keys()],
    dispose({ keepFiles = false } = {}) {
      for (const c of [...connections.values(), ...extra]) if (c.open) c.close();
      connections.clear();
      if (window.__VARNOK__ === bridge) delete window.__VARNOK__;
      if (!keepFiles && !options.dataDir) rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
