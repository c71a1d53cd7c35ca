/** The tables of the local database and the steps that create and upgrade them. */
import type { Database } from "../shell/ipc";

export interface SchemaHelpers {
  applyPragma(db: Database, statement: string): Promise<void>;
  addColumnIfMissing(db: Database, table: string, column: string, definition: string): Promise<void>;
}

const CREATE_CORE_TABLES = [
  `CREATE TABLE IF NOT EXISTS settings (
    id INTEGER PRIMARY KEY DEFAULT 1,
    default_model TEXT DEFAULT 'core',
    autonomy_mode TEXT DEFAULT 'semi',
    theme TEXT DEFAULT 'dark',
    language TEXT DEFAULT 'hu',
    dark_variant TEXT DEFAULT 'warm',
    launch_at_login INTEGER DEFAULT 0,
    minimize_to_tray INTEGER DEFAULT 1,
    show_monitor_border INTEGER DEFAULT 1,
    custom_cursor INTEGER DEFAULT 0,
    custom_instructions TEXT DEFAULT '',
    custom_openrouter_key TEXT DEFAULT '',
    memory_enabled INTEGER DEFAULT 1,
    updated_at TEXT DEFAULT (datetime('now'))
  )`,
  `CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT 'New chat',
    icon TEXT DEFAULT 'message',
    color TEXT DEFAULT '#8A8783',
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now')),
    is_archived INTEGER DEFAULT 0
  )`,
  `CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT DEFAULT (datetime('now'))
  )`,
];

/** Columns that came after the first release, in the order they are added. */
export const ADDED_COLUMNS: ReadonlyArray<readonly [table: string, column: string, definition: string]> = [
  ["sessions", "title_locked", "INTEGER DEFAULT 0"],
  ["sessions", "project_id", "TEXT DEFAULT NULL"],
  ["sessions", "history_summary", "TEXT DEFAULT NULL"],
  ["sessions", "history_summary_through_message_id", "TEXT DEFAULT NULL"],
  ["sessions", "history_summary_updated_at", "TEXT DEFAULT NULL"],
  ["settings", "language", "TEXT DEFAULT 'hu'"],
  ["settings", "memory_suggestions", "INTEGER DEFAULT 1"],
  ["settings", "memory_auto_save", "INTEGER DEFAULT 0"],
  ["settings", "memory_daily_summary", "INTEGER DEFAULT 1"],
  ["settings", "memory_daily_summary_time", "TEXT DEFAULT '22:00'"],
  ["settings", "memory_ask_client_data", "INTEGER DEFAULT 1"],
  ["settings", "memory_episodic_retention_days", "INTEGER DEFAULT 30"],
  ["messages", "message_type", "TEXT DEFAULT 'text'"],
  ["messages", "agent_status", "TEXT DEFAULT NULL"],
  ["messages", "agent_steps_json", "TEXT DEFAULT NULL"],
  ["messages", "agent_ask_question", "TEXT DEFAULT NULL"],
  ["messages", "references_json", "TEXT DEFAULT NULL"],
  ["messages", "artifacts_json", "TEXT DEFAULT NULL"],
  ["messages", "search_citations_json", "TEXT DEFAULT NULL"],
  ["messages", "search_mode", "TEXT DEFAULT 'none'"],
  ["messages", "web_search_runs_json", "TEXT DEFAULT NULL"],
  ["messages", "web_sources_json", "TEXT DEFAULT NULL"],
  ["messages", "web_citations_json", "TEXT DEFAULT NULL"],
  ["messages", "model_metadata_json", "TEXT DEFAULT NULL"],
  ["messages", "search_evidence_json", "TEXT DEFAULT NULL"],
  ["messages", "thinking_json", "TEXT DEFAULT NULL"],
  ["messages", "project_context_json", "TEXT DEFAULT NULL"],
  ["messages", "source_message_id", "TEXT DEFAULT NULL"],
  ["messages", "message_variant", "TEXT DEFAULT NULL"],
  ["messages", "failure_text", "TEXT DEFAULT NULL"],
];

const CREATE_CHAT_INDICES = [
  "CREATE INDEX IF NOT EXISTS idx_messages_session ON messages(session_id)",
  "CREATE INDEX IF NOT EXISTS idx_messages_session_created ON messages(session_id, created_at)",
  "CREATE INDEX IF NOT EXISTS idx_sessions_project_updated ON sessions(project_id, is_archived, updated_at)",
];

const CREATE_OTHER_TABLES = [
  `CREATE TABLE IF NOT EXISTS my_apps (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    app_type TEXT NOT NULL DEFAULT 'web',
    url TEXT DEFAULT '',
    description TEXT DEFAULT '',
    usage_notes TEXT DEFAULT '',
    credential_email TEXT DEFAULT '',
    credential_password TEXT DEFAULT '',
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
  )`,
  `CREATE TABLE IF NOT EXISTS memory_entries (
    id TEXT PRIMARY KEY,
    content TEXT NOT NULL,
    source TEXT DEFAULT 'manual',
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
  )`,
  `CREATE TABLE IF NOT EXISTS scheduled_tasks (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT DEFAULT '',
    model TEXT DEFAULT 'core',
    is_enabled INTEGER DEFAULT 1,
    task_type TEXT DEFAULT 'recurring',
    run_at TEXT,
    repeat_days TEXT DEFAULT '[]',
    repeat_time TEXT DEFAULT '09:00',
    instructions TEXT DEFAULT '',
    icon TEXT DEFAULT 'clock',
    color TEXT DEFAULT '#8A8783',
    last_run_at TEXT,
    last_run_status TEXT,
    next_run_at TEXT,
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
  )`,
  `CREATE TABLE IF NOT EXISTS scheduled_runs (
    id TEXT PRIMARY KEY,
    scheduled_task_id TEXT NOT NULL REFERENCES scheduled_tasks(id) ON DELETE CASCADE,
    started_at TEXT,
    completed_at TEXT,
    duration_ms INTEGER DEFAULT 0,
    status TEXT DEFAULT 'completed',
    error_message TEXT DEFAULT '',
    tokens_used INTEGER DEFAULT 0,
    cost_usd REAL DEFAULT 0
  )`,
  "CREATE INDEX IF NOT EXISTS idx_runs_task ON scheduled_runs(scheduled_task_id)",
];

export async function applySchemaSteps(db: Database, helpers: SchemaHelpers): Promise<void> {
  await helpers.applyPragma(db, "PRAGMA foreign_keys = ON");
  await helpers.applyPragma(db, "PRAGMA journal_mode = WAL");
  for (const statement of CREATE_CORE_TABLES) await db.execute(statement);
  for (const [table, column, definition] of ADDED_COLUMNS) await helpers.addColumnIfMissing(db, table, column, definition);
  for (const statement of CREATE_CHAT_INDICES) await db.execute(statement);
  for (const statement of CREATE_OTHER_TABLES) await db.execute(statement);
  await db.execute("INSERT OR IGNORE INTO settings (id) VALUES (1)");
}
