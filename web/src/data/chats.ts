/** Chats (table sessions) and their messages in the local database. */
import { getDatabase } from "./database";

export interface ChatSession {
  id: string;
  title: string;
  icon: string | null;
  color: string | null;
  created_at: string | null;
  updated_at: string | null;
  is_archived: number | null;
  title_locked: number | null;
  project_id: string | null;
  history_summary: string | null;
  history_summary_through_message_id: string | null;
  history_summary_updated_at: string | null;
}

/** The message columns that may be named in statements, in table order. */
export const MESSAGE_COLUMNS = [
  "id",
  "session_id",
  "role",
  "content",
  "created_at",
  "message_type",
  "agent_status",
  "agent_steps_json",
  "agent_ask_question",
  "references_json",
  "artifacts_json",
  "search_citations_json",
  "search_mode",
  "web_search_runs_json",
  "web_sources_json",
  "web_citations_json",
  "model_metadata_json",
  "search_evidence_json",
  "thinking_json",
  "project_context_json",
  "source_message_id",
  "message_variant",
  "failure_text",
] as const;

export type MessageColumn = (typeof MESSAGE_COLUMNS)[number];

const MESSAGE_COLUMN_SET = new Set<string>(MESSAGE_COLUMNS);

export type MessageRow = {
  id: string;
  session_id: string;
  role: string;
  content: string;
  created_at: string | null;
} & { [K in Exclude<MessageColumn, "id" | "session_id" | "role" | "content" | "created_at">]: string | null };

/** A message row as `listMessages` gives it: with its SQLite rowid. */
export type ChatMessageRow = MessageRow & { _rowid: number };

export type MessageValue = string | number | null;

/** Optional columns of `saveMessage` and the changes of `updateMessage`. */
export type MessageFields = Partial<Record<MessageColumn, MessageValue | undefined>> & Record<string, unknown>;

export interface HistorySummary {
  summary: string;
  throughMessageId: string;
  updatedAt: string | null;
}

const now = () => new Date().toISOString();

// ---- chats --------------------------------------------------------------------------------------------------

/** Chats that are not archived, of the project (or of no project), most recently updated first. */
export async function listChatSessions(projectId?: string | null): Promise<ChatSession[]> {
  // Ordered by time, not text: datetime('now') defaults and ISO timestamps share the column.
  const order = "ORDER BY julianday(updated_at) DESC, rowid DESC";
  if (projectId) {
    return getDatabase().select<ChatSession[]>(`SELECT * FROM sessions WHERE is_archived = 0 AND project_id = ? ${order}`, [projectId]);
  }
  return getDatabase().select<ChatSession[]>(`SELECT * FROM sessions WHERE is_archived = 0 AND project_id IS NULL ${order}`);
}

/** Gives every chat without a project to the project; the number of chats changed. */
export async function assignUnprojectedChats(projectId: string): Promise<number> {
  if (!projectId) return 0;
  const result = await getDatabase().execute("UPDATE sessions SET project_id = ? WHERE project_id IS NULL", [projectId]);
  return result?.rowsAffected ?? 0;
}

export async function getChatSession(id: string): Promise<ChatSession | null> {
  const rows = await getDatabase().select<ChatSession[]>("SELECT * FROM sessions WHERE id = ? LIMIT 1", [id]);
  return rows[0] ?? null;
}

/** Creates the chat; an existing one only gains a project when it has none. */
export async function upsertChatSession(id: string, title: string, projectId?: string | null): Promise<void> {
  await getDatabase().execute(
    `INSERT INTO sessions (id, title, project_id) VALUES (?, ?, ?)
     ON CONFLICT(id) DO UPDATE SET project_id = COALESCE(sessions.project_id, excluded.project_id)`,
    [id, title, projectId ?? null],
  );
}

/** A title the user chose: it locks the title against automatic titles. */
export async function renameChatSession(id: string, title: string): Promise<void> {
  await getDatabase().execute("UPDATE sessions SET title = ?, title_locked = 1, updated_at = ? WHERE id = ?", [title, now(), id]);
}

/** Sets a generated title unless the user set one; true when the chat changed. */
export async function setChatAutoTitle(id: string, title: string): Promise<boolean> {
  const result = await getDatabase().execute("UPDATE sessions SET title = ? WHERE id = ? AND COALESCE(title_locked, 0) = 0", [title, id]);
  return (result?.rowsAffected ?? 0) > 0;
}

export async function touchChatSession(id: string): Promise<void> {
  await getDatabase().execute("UPDATE sessions SET updated_at = ? WHERE id = ?", [now(), id]);
}

export async function getHistorySummary(id: string): Promise<HistorySummary | null> {
  const rows = await getDatabase().select<
    Pick<ChatSession, "history_summary" | "history_summary_through_message_id" | "history_summary_updated_at">[]
  >("SELECT history_summary, history_summary_through_message_id, history_summary_updated_at FROM sessions WHERE id = ? LIMIT 1", [id]);
  const row = rows[0];
  if (!row || !row.history_summary || !row.history_summary_through_message_id) return null;
  return {
    summary: row.history_summary,
    throughMessageId: row.history_summary_through_message_id,
    updatedAt: row.history_summary_updated_at ?? null,
  };
}

/** Stores the running summary of older turns; the chat's updated_at stays. */
export async function saveHistorySummary(id: string, summary: string, throughMessageId: string): Promise<void> {
  await getDatabase().execute(
    "UPDATE sessions SET history_summary = ?, history_summary_through_message_id = ?, history_summary_updated_at = ? WHERE id = ?",
    [summary, throughMessageId, now(), id],
  );
}

/** Deletes the chat; its messages go with it (ON DELETE CASCADE). */
export async function deleteChatSession(id: string): Promise<void> {
  await getDatabase().execute("DELETE FROM sessions WHERE id = ?", [id]);
}

// ---- messages -----------------------------------------------------------------------------------------------

/** The chat's messages by time (an unreadable created_at counts as 0), then by insertion. */
export async function listMessages(sessionId: string): Promise<ChatMessageRow[]> {
  return getDatabase().select<ChatMessageRow[]>(
    "SELECT *, rowid AS _rowid FROM messages WHERE session_id = ? ORDER BY COALESCE(julianday(created_at), 0) ASC, rowid ASC",
    [sessionId],
  );
}

/** The oldest message already read: the next page holds the messages that `listMessages` puts before it. */
export type MessageCursor = Pick<ChatMessageRow, "created_at" | "_rowid">;

export interface MessagePage {
  /** Oldest first, as `listMessages` orders them. */
  rows: ChatMessageRow[];
  /** Whether the chat holds messages older than these. */
  hasOlder: boolean;
}

const MESSAGE_TIME = "COALESCE(julianday(created_at), 0)";

/**
 * The newest `limit` messages of the chat that come before `before` (all of them without a limit), read
 * newest first, so a long chat can be shown from its end while its older messages follow page by page.
 */
export async function listMessagesPage(sessionId: string, options: { limit?: number; before?: MessageCursor | null } = {}): Promise<MessagePage> {
  const { limit, before } = options;
  const where = ["session_id = ?"];
  const values: unknown[] = [sessionId];
  if (before) {
    // The cursor's time is computed from its stored text, so it compares equal to the row's own.
    where.push(`(${MESSAGE_TIME} < COALESCE(julianday(?), 0) OR (${MESSAGE_TIME} = COALESCE(julianday(?), 0) AND rowid < ?))`);
    values.push(before.created_at, before.created_at, before._rowid);
  }
  const bounded = limit !== undefined && Number.isFinite(limit);
  const take = bounded ? Math.max(1, Math.floor(limit)) : -1;
  // The page is chosen by time and rowid alone, so SQLite sorts small keys rather than whole rows.
  const order = `ORDER BY ${MESSAGE_TIME} DESC, rowid DESC`;
  const rows = await getDatabase().select<ChatMessageRow[]>(
    `SELECT *, rowid AS _rowid FROM messages WHERE rowid IN (SELECT rowid FROM messages WHERE ${where.join(" AND ")} ${order} LIMIT ?) ${order}`,
    [...values, bounded ? take + 1 : -1],
  );
  const hasOlder = bounded && rows.length > take;
  if (hasOlder) rows.length = take;
  return { rows: rows.reverse(), hasOlder };
}

/** The chat's first user message in `listMessages` order, or null. */
export async function firstUserMessage(sessionId: string): Promise<ChatMessageRow | null> {
  const rows = await getDatabase().select<ChatMessageRow[]>(
    `SELECT *, rowid AS _rowid FROM messages WHERE session_id = ? AND role = 'user' ORDER BY ${MESSAGE_TIME} ASC, rowid ASC LIMIT 1`,
    [sessionId],
  );
  return rows[0] ?? null;
}

function invalidColumn(key: string): Error {
  return new Error(`invalid_message_column:${key}`);
}

const BASE_COLUMNS = new Set(["id", "session_id", "role", "content", "created_at"]);
const FIXED_ON_UPDATE = new Set(["id", "session_id", "created_at"]);

/** Writes a message (insert, or update of the given columns when the id exists), then touches the chat. */
export async function saveMessage(
  id: string,
  sessionId: string,
  role: string,
  content: string,
  options: MessageFields = {},
): Promise<void> {
  const createdAt = typeof options.created_at === "string" ? options.created_at : now();
  const columns: string[] = ["id", "session_id", "role", "content", "created_at"];
  const values: unknown[] = [id, sessionId, role, content, createdAt];
  for (const [key, value] of Object.entries(options)) {
    if (value === undefined || key === "created_at") continue;
    if (!MESSAGE_COLUMN_SET.has(key)) throw invalidColumn(key);
    // The arguments already name these; SQLite would take the first of two anyway.
    if (BASE_COLUMNS.has(key)) continue;
    columns.push(key);
    values.push(value);
  }
  const db = getDatabase();
  const updates = columns.filter((c) => !FIXED_ON_UPDATE.has(c)).map((c) => `${c} = excluded.${c}`);
  await db.execute(
    `INSERT INTO messages (${columns.join(", ")}) VALUES (${columns.map(() => "?").join(", ")})
     ON CONFLICT(id) DO UPDATE SET ${updates.join(", ")}`,
    values,
  );
  await touchChatSession(sessionId);
}

/** Updates columns of one message; the chat's updated_at stays. */
export async function updateMessage(id: string, changes: MessageFields): Promise<void> {
  const entries = Object.entries(changes).filter(([, value]) => value !== undefined);
  for (const [key] of entries) {
    if (!MESSAGE_COLUMN_SET.has(key) || key === "id" || key === "session_id") throw invalidColumn(key);
  }
  if (entries.length === 0) return;
  await getDatabase().execute(`UPDATE messages SET ${entries.map(([key]) => `${key} = ?`).join(", ")} WHERE id = ?`, [
    ...entries.map(([, value]) => value),
    id,
  ]);
}
