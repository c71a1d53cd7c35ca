import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { installSqliteBridge, type SqliteBridge } from "./sqlite-bridge";

type DatabaseModule = typeof import("../../src/data/database");

const globals = globalThis as { __varnokDb?: unknown; __varnokDbUser?: unknown };

let bridge: SqliteBridge;
let data: DatabaseModule;

// Each test gets a fresh database layer, as a new page load would.
beforeEach(async () => {
  delete globals.__varnokDb;
  delete globals.__varnokDbUser;
  vi.resetModules();
  data = await import("../../src/data/database");
  bridge = installSqliteBridge();
});
afterEach(() => bridge.dispose());

function columns(file: ReturnType<SqliteBridge["openFile"]>, table: string) {
  return (file.prepare(`PRAGMA table_info(${table})`).all() as { name: string; dflt_value: string | null }[]).map(
    (c) => [c.name, c.dflt_value] as const,
  );
}

describe("opening the database", () => {
  it("fails before the first open with the exact message", () => {
    expect(() => data.getDatabase()).toThrow("Database not initialized. Call initDatabase(userId) first.");
  });

  it("names the file after the first eight characters of the user id", () => {
    expect(data.databaseConnectionString("0123456789abcdef")).toBe("sqlite:varnok_01234567.db");
    expect(data.databaseConnectionString("abc")).toBe("sqlite:varnok_abc.db");
  });

  it("creates the whole schema in a new file", async () => {
    await data.initDatabase("abc");
    expect(bridge.loaded()).toEqual(["sqlite:varnok_abc.db"]);
    const file = bridge.openFile("varnok_abc.db");
    const tables = (file.prepare("SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%' ORDER BY name").all() as { name: string }[]).map((r) => r.name);
    expect(tables).toEqual([
      "idx_messages_session",
      "idx_messages_session_created",
      "idx_runs_task",
      "idx_sessions_project_updated",
      "memory_entries",
      "messages",
      "my_apps",
      "scheduled_runs",
      "scheduled_tasks",
      "sessions",
      "settings",
    ]);
    expect(file.pragma("journal_mode", { simple: true })).toBe("wal");
    expect(columns(file, "sessions").map(([n]) => n)).toEqual([
      "id", "title", "icon", "color", "created_at", "updated_at", "is_archived",
      "title_locked", "project_id", "history_summary", "history_summary_through_message_id", "history_summary_updated_at",
    ]);
    expect(columns(file, "messages")).toHaveLength(23);
    const settings = file.prepare("SELECT * FROM settings").all() as Record<string, unknown>[];
    expect(settings).toHaveLength(1);
    expect(settings[0]).toMatchObject({
      id: 1, default_model: "core", autonomy_mode: "semi", theme: "dark", language: "hu", dark_variant: "warm",
      launch_at_login: 0, minimize_to_tray: 1, show_monitor_border: 1, custom_cursor: 0, custom_instructions: "",
      custom_openrouter_key: "", memory_enabled: 1, memory_suggestions: 1, memory_auto_save: 0, memory_daily_summary: 1,
      memory_daily_summary_time: "22:00", memory_ask_client_data: 1, memory_episodic_retention_days: 30,
    });
    expect(String(settings[0].updated_at)).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  });

  it("re-opening for the same user keeps the handle and every row", async () => {
    await data.initDatabase("same-user-1");
    const handle = data.getDatabase();
    await handle.execute("UPDATE settings SET theme = 'light' WHERE id = 1");
    await handle.execute("INSERT INTO sessions (id, title) VALUES ('s1', 'kept')");
    await data.initDatabase("same-user-1");
    expect(data.getDatabase()).toBe(handle);
    expect(bridge.calls.filter((c) => c.name === "plugin:sql|close")).toEqual([]);
    expect(await handle.select("SELECT theme FROM settings")).toEqual([{ theme: "light" }]);
    expect(await handle.select("SELECT id, title FROM sessions")).toEqual([{ id: "s1", title: "kept" }]);
  });

  it("an older file gains the added columns with their defaults", async () => {
    const old = bridge.openFile("varnok_olduser1.db");
    old.exec(`
      CREATE TABLE settings (id INTEGER PRIMARY KEY DEFAULT 1, theme TEXT DEFAULT 'dark', memory_enabled INTEGER DEFAULT 1, updated_at TEXT);
      INSERT INTO settings (id, theme) VALUES (1, 'system');
      CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'New chat', created_at TEXT, updated_at TEXT, is_archived INTEGER DEFAULT 0);
      INSERT INTO sessions (id, title) VALUES ('old', 'Old chat');
      CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT);
      INSERT INTO messages (id, session_id, role, content) VALUES ('m', 'old', 'user', 'hi');
    `);
    old.close();
    await data.initDatabase("olduser1");
    const file = bridge.openFile("varnok_olduser1.db");
    expect(file.prepare("SELECT * FROM settings").get()).toMatchObject({
      theme: "system", language: "hu", memory_daily_summary_time: "22:00", memory_episodic_retention_days: 30,
    });
    expect(file.prepare("SELECT title_locked, project_id FROM sessions").get()).toEqual({ title_locked: 0, project_id: null });
    expect(file.prepare("SELECT message_type, search_mode, agent_status FROM messages").get()).toEqual({
      message_type: "text", search_mode: "none", agent_status: null,
    });
  });

  it("a second user in the same run gets a second file; the first is closed and untouched", async () => {
    await data.initDatabase("alice-0001");
    await data.getDatabase().execute("INSERT INTO sessions (id, title) VALUES ('a', 'Alice')");
    await data.initDatabase("bob-00002");
    expect(bridge.calls.filter((c) => c.name === "plugin:sql|close").map((c) => c.args.db)).toEqual(["sqlite:varnok_alice-00.db"]);
    expect(bridge.loaded()).toEqual(["sqlite:varnok_bob-0000.db"]);
    expect(await data.getDatabase().select("SELECT * FROM sessions")).toEqual([]);
    expect(bridge.openFile("varnok_alice-00.db").prepare("SELECT title FROM sessions").all()).toEqual([{ title: "Alice" }]);
    expect(globals.__varnokDbUser).toBe("bob-00002");
  });

  it("code loaded again finds the open handle on the global object", async () => {
    await data.initDatabase("reload-user");
    const handle = data.getDatabase();
    vi.resetModules();
    const again: DatabaseModule = await import("../../src/data/database");
    expect(again.getDatabase()).toBe(handle);
    await again.initDatabase("reload-user");
    expect(bridge.calls.filter((c) => c.name === "plugin:sql|load")).toHaveLength(1);
  });

  it("a failed load fails the open", async () => {
    const blocker = join(bridge.dataDir, "not-a-folder");
    writeFileSync(blocker, "");
    bridge.dispose({ keepFiles: true });
    bridge = installSqliteBridge({ dataDir: blocker });
    await expect(data.initDatabase("someone")).rejects.toMatch(/^error returned from database/);
    rmSync(dirname(blocker), { recursive: true, force: true });
  });
});

describe("schema helpers", () => {
  beforeEach(async () => {
    await data.initDatabase("helpers");
  });

  it("addColumnIfMissing ignores a duplicate and raises anything else", async () => {
    const db = data.getDatabase();
    await data.addColumnIfMissing(db, "sessions", "project_id", "TEXT DEFAULT NULL");
    await expect(data.addColumnIfMissing(db, "no_such_table", "x", "TEXT")).rejects.toMatch(/no such table/);
    await expect(data.addColumnIfMissing(db, "sessions; DROP TABLE sessions", "x", "TEXT")).rejects.toThrow("invalid_identifier");
  });

  it("a failed pragma is only a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await data.applyPragma(data.getDatabase(), "PRAGMA (");
    expect(warn.mock.calls[0][0]).toBe("SQLite pragma failed (PRAGMA ():");
    warn.mockRestore();
  });
});
