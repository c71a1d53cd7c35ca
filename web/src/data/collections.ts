/**
 * The collection store: JSON records by collection name and id. Before sign-in an in-memory backend
 * serves; after sign-in the hybrid backend keeps records in the local table coworker_kv and sends the
 * records of the cloud-bound collections that belong to a cloud project to `varnok_project_records`.
 */
import type { SupabaseClient } from "@supabase/supabase-js";

import type { Database } from "../shell/ipc";
import { getDatabase } from "./database";
import { isUuid } from "./identity";

export { isUuid, newRecordId } from "./identity";

/** Any JSON object with a text id, unique within its collection. */
export interface CoworkerRecord {
  id: string;
  [key: string]: unknown;
}

export type RecordLike = { id: string };

export interface CoworkerBackend {
  all<T extends RecordLike = CoworkerRecord>(collection: string): Promise<T[]>;
  get<T extends RecordLike = CoworkerRecord>(collection: string, id: string): Promise<T | null>;
  put<T extends RecordLike>(collection: string, record: T): Promise<void>;
  delete(collection: string, id: string): Promise<void>;
  /**
   * Compare-and-set: stores `record` only while the stored copy still equals `expected` (with `expected`
   * null: only while none is stored). Answers whether it stored. Work that more than one process may
   * claim (a queue item, a due time) is taken with this, so exactly one of them wins.
   */
  replaceIf<T extends RecordLike>(collection: string, expected: T | null, record: T): Promise<boolean>;
}

/** The collections whose records may live in the cloud. */
export const REMOTE_COLLECTIONS: ReadonlySet<string> = new Set([
  "automations",
  "automation_runs",
  "task_queue",
  "task_runs",
  "task_evidence",
  "builder_skills",
  "skill_learning_events",
  "skill_usage_events",
  "workflow_templates",
  "mcp_servers",
  "mcp_tool_snapshots",
  "custom_api_connections",
  "custom_api_tools",
  "automation_pack_records",
]);

export const PROJECT_RECORDS_TABLE = "varnok_project_records";
export const SWAP_RECORD_PROCEDURE = "varnok_swap_project_record";

function isPresent(value: unknown): boolean {
  return value !== null && value !== undefined;
}

function projectIdOf(source: Record<string, unknown>): string | null {
  const value = isPresent(source.projectId) ? source.projectId : source.workspaceId;
  return isUuid(value) ? value : null;
}

/** The cloud project a record belongs to: its projectId or workspaceId, else those of its metadata. */
export function recordCloudProjectId(record: unknown): string | null {
  if (!record || typeof record !== "object") return null;
  const top = projectIdOf(record as Record<string, unknown>);
  if (top) return top;
  const metadata = (record as Record<string, unknown>).metadata;
  if (metadata && typeof metadata === "object" && !Array.isArray(metadata)) return projectIdOf(metadata as Record<string, unknown>);
  return null;
}

function requireId(collection: string, record: unknown): string {
  const id = record && typeof record === "object" ? (record as { id?: unknown }).id : undefined;
  if (typeof id !== "string" || id === "") throw new Error(`record_id_required:${collection}`);
  return id;
}

/** Deep equality of JSON values, whatever the order of object keys. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((v, i) => sameJson(v, other[i]));
  }
  const defined = (o: object) => Object.entries(o).filter(([, v]) => v !== undefined);
  const left = defined(a);
  const right = new Map(defined(b));
  return left.length === right.size && left.every(([k, v]) => right.has(k) && sameJson(v, right.get(k)));
}

function copyRecord<T>(record: T): T {
  try {
    return structuredClone(record);
  } catch {
    return JSON.parse(JSON.stringify(record)) as T;
  }
}

// ---- memory -----------------------------------------------------------------------------------------------

export class MemoryCoworkerBackend implements CoworkerBackend {
  private readonly collections = new Map<string, Map<string, unknown>>();

  private collection(name: string): Map<string, unknown> {
    let c = this.collections.get(name);
    if (!c) {
      c = new Map();
      this.collections.set(name, c);
    }
    return c;
  }

  async all<T extends RecordLike = CoworkerRecord>(collection: string): Promise<T[]> {
    return [...this.collection(collection).values()].map((r) => copyRecord(r) as T);
  }

  async get<T extends RecordLike = CoworkerRecord>(collection: string, id: string): Promise<T | null> {
    const record = this.collection(collection).get(id);
    return record === undefined ? null : (copyRecord(record) as T);
  }

  async put<T extends RecordLike>(collection: string, record: T): Promise<void> {
    const id = requireId(collection, record);
    this.collection(collection).set(id, copyRecord(record));
  }

  async delete(collection: string, id: string): Promise<void> {
    this.collection(collection).delete(id);
  }

  async replaceIf<T extends RecordLike>(collection: string, expected: T | null, record: T): Promise<boolean> {
    const id = requireId(collection, record);
    const stored = this.collection(collection).get(id);
    if (expected === null ? stored !== undefined : stored === undefined || !sameJson(stored, expected)) return false;
    this.collection(collection).set(id, copyRecord(record));
    return true;
  }

  reset(): void {
    this.collections.clear();
  }
}

// ---- local SQL table ----------------------------------------------------------------------------------------

const CREATE_KV_TABLE = `CREATE TABLE IF NOT EXISTS coworker_kv (
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT NOT NULL,
  updated_at TEXT DEFAULT (datetime('now')),
  PRIMARY KEY (collection, id)
)`;
const CREATE_KV_INDEX = "CREATE INDEX IF NOT EXISTS idx_coworker_kv_collection_updated ON coworker_kv(collection, updated_at)";

export class SqlCoworkerBackend implements CoworkerBackend {
  async all<T extends RecordLike = CoworkerRecord>(collection: string): Promise<T[]> {
    const rows = await getDatabase().select<{ data: string }[]>(
      "SELECT data FROM coworker_kv WHERE collection = ? ORDER BY id ASC",
      [collection],
    );
    return rows.map((row) => JSON.parse(row.data) as T);
  }

  async get<T extends RecordLike = CoworkerRecord>(collection: string, id: string): Promise<T | null> {
    const rows = await getDatabase().select<{ data: string }[]>(
      "SELECT data FROM coworker_kv WHERE collection = ? AND id = ? LIMIT 1",
      [collection, id],
    );
    return rows.length ? (JSON.parse(rows[0].data) as T) : null;
  }

  async put<T extends RecordLike>(collection: string, record: T): Promise<void> {
    const id = requireId(collection, record);
    await getDatabase().execute(
      `INSERT INTO coworker_kv (collection, id, data, updated_at) VALUES (?, ?, ?, datetime('now'))
       ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at`,
      [collection, id, JSON.stringify(record)],
    );
  }

  async delete(collection: string, id: string): Promise<void> {
    await getDatabase().execute("DELETE FROM coworker_kv WHERE collection = ? AND id = ?", [collection, id]);
  }

  async replaceIf<T extends RecordLike>(collection: string, expected: T | null, record: T): Promise<boolean> {
    const id = requireId(collection, record);
    if (expected === null) {
      const result = await getDatabase().execute(
        `INSERT INTO coworker_kv (collection, id, data, updated_at) VALUES (?, ?, ?, datetime('now'))
         ON CONFLICT(collection, id) DO NOTHING`,
        [collection, id, JSON.stringify(record)],
      );
      return result.rowsAffected > 0;
    }
    // The stored text is what JSON.stringify wrote; a copy read back and written again gives the same text.
    const result = await getDatabase().execute(
      "UPDATE coworker_kv SET data = ?, updated_at = datetime('now') WHERE collection = ? AND id = ? AND data = ?",
      [JSON.stringify(record), collection, id, JSON.stringify(expected)],
    );
    return result.rowsAffected > 0;
  }
}

// ---- cloud table --------------------------------------------------------------------------------------------

/** Gives the signed-in back-end client, or nothing when there is none. */
export type CloudClientSource = () => SupabaseClient | null | undefined | Promise<SupabaseClient | null | undefined>;

let defaultCloudClient: CloudClientSource = () => null;

/** Tells the collection store where the cloud client comes from (the frame sets it once it has one). */
export function setCoworkerCloudClient(source: CloudClientSource): void {
  defaultCloudClient = source;
}

export const CLOUD_UNAVAILABLE = "cloud_unavailable";

function backendError(error: { message?: string } | null | undefined): Error {
  return new Error(error?.message || "cloud request failed");
}

/**
 * The back end names each row's owner from the session and shows a member only their own rows; the
 * store still gives only rows whose owner is the signed-in user, so a record another member wrote is
 * never run or trusted here, whatever user id its data names.
 */
export class CloudCoworkerBackend implements CoworkerBackend {
  constructor(private readonly source: CloudClientSource = () => defaultCloudClient()) {}

  private async client(): Promise<SupabaseClient> {
    const client = await this.source();
    if (!client) throw new Error(CLOUD_UNAVAILABLE);
    return client;
  }

  private async table() {
    return (await this.client()).from(PROJECT_RECORDS_TABLE);
  }

  private async signedInUser(): Promise<string> {
    const { data } = await (await this.client()).auth.getSession();
    const id = data.session?.user?.id;
    if (!id) throw new Error(CLOUD_UNAVAILABLE);
    return id;
  }

  async all<T extends RecordLike = CoworkerRecord>(collection: string): Promise<T[]> {
    const user = await this.signedInUser();
    const { data, error } = await (await this.table()).select("data, owner_user_id").eq("collection", collection);
    if (error) throw backendError(error);
    return ((data ?? []) as OwnedRow<T>[]).filter((row) => row.owner_user_id === user).map((row) => row.data);
  }

  async get<T extends RecordLike = CoworkerRecord>(collection: string, id: string): Promise<T | null> {
    const user = await this.signedInUser();
    const { data, error } = await (await this.table())
      .select("data, owner_user_id")
      .eq("collection", collection)
      .eq("id", id)
      .eq("owner_user_id", user)
      .order("updated_at", { ascending: false })
      .limit(1)
      .maybeSingle();
    if (error) throw backendError(error);
    const row = data as OwnedRow<T> | null;
    return row && row.owner_user_id === user ? (row.data ?? null) : null;
  }

  async put<T extends RecordLike>(collection: string, record: T): Promise<void> {
    const id = requireId(collection, record);
    const projectId = recordCloudProjectId(record);
    if (!projectId) throw new Error(`project_id_required:${collection}:${id}`);
    const table = await this.table();
    const { error } = await table.upsert({ collection, id, project_id: projectId, data: record }, { onConflict: "project_id,collection,owner_user_id,id" });
    if (error) throw backendError(error);
    // An id names one record of its owner in a project: a record that moved to another project leaves no copy behind.
    const moved = await (await this.table()).delete().eq("collection", collection).eq("id", id).neq("project_id", projectId);
    if (moved.error) throw backendError(moved.error);
  }

  async delete(collection: string, id: string): Promise<void> {
    const { error } = await (await this.table()).delete().eq("collection", collection).eq("id", id);
    if (error) throw backendError(error);
  }

  async replaceIf<T extends RecordLike>(collection: string, expected: T | null, record: T): Promise<boolean> {
    const id = requireId(collection, record);
    const projectId = recordCloudProjectId(record);
    if (!projectId) throw new Error(`project_id_required:${collection}:${id}`);
    const client = await this.source();
    if (!client) throw new Error(CLOUD_UNAVAILABLE);
    // The comparison happens in the database, in one statement, so two machines cannot both win.
    const { data, error } = await client.rpc(SWAP_RECORD_PROCEDURE, {
      p_collection: collection,
      p_id: id,
      p_project_id: projectId,
      p_expected: expected,
      p_record: record,
    });
    if (error) throw backendError(error);
    return data === true;
  }
}

interface OwnedRow<T> {
  data: T;
  owner_user_id: string | null;
}

// ---- hybrid -------------------------------------------------------------------------------------------------

export class HybridCoworkerBackend implements CoworkerBackend {
  constructor(
    readonly local: CoworkerBackend,
    readonly remote: CoworkerBackend,
  ) {}

  async all<T extends RecordLike = CoworkerRecord>(collection: string): Promise<T[]> {
    if (!REMOTE_COLLECTIONS.has(collection)) return this.local.all<T>(collection);
    const [remote, local] = await Promise.all([
      this.remote.all<T>(collection).catch((error: unknown) => {
        console.warn(`Supabase workflow collection unavailable: ${collection}`, error);
        return [] as T[];
      }),
      this.local.all<T>(collection),
    ]);
    const merged = new Map<string, T>();
    for (const record of local) merged.set(record.id, record);
    // Map.set on an existing key keeps its position: a cloud copy replaces the local one in place.
    for (const record of remote) merged.set(record.id, record);
    return [...merged.values()];
  }

  async get<T extends RecordLike = CoworkerRecord>(collection: string, id: string): Promise<T | null> {
    if (!REMOTE_COLLECTIONS.has(collection)) return this.local.get<T>(collection, id);
    let remote: T | null = null;
    try {
      remote = await this.remote.get<T>(collection, id);
    } catch (error) {
      console.warn(`Supabase workflow record unavailable: ${collection}/${id}`, error);
    }
    return remote ?? this.local.get<T>(collection, id);
  }

  async put<T extends RecordLike>(collection: string, record: T): Promise<void> {
    if (!REMOTE_COLLECTIONS.has(collection) || !recordCloudProjectId(record)) {
      await this.local.put(collection, record);
      return;
    }
    await this.remote.put(collection, record);
    try {
      await this.local.delete(collection, record.id);
    } catch {
      // The cloud copy is the one that counts; a stale local copy is shadowed by it on reads.
    }
  }

  async replaceIf<T extends RecordLike>(collection: string, expected: T | null, record: T): Promise<boolean> {
    if (!REMOTE_COLLECTIONS.has(collection) || !recordCloudProjectId(record)) return this.local.replaceIf(collection, expected, record);
    // No fallback to the local table: a claim that only this machine can see claims nothing.
    return this.remote.replaceIf(collection, expected, record);
  }

  async delete(collection: string, id: string): Promise<void> {
    if (REMOTE_COLLECTIONS.has(collection)) {
      try {
        await this.remote.delete(collection, id);
      } catch (error) {
        console.warn(`Supabase workflow delete unavailable: ${collection}/${id}`, error);
        // A record that lives locally can still go; one that may live in the cloud must not be
        // reported as deleted while its cloud copy is still there.
        const local = await this.local.get(collection, id);
        if (!local || recordCloudProjectId(local)) throw error;
      }
    }
    await this.local.delete(collection, id);
  }
}

// ---- the process-wide slot ----------------------------------------------------------------------------------

interface BackendGlobals {
  __varnokBackend?: CoworkerBackend;
}

const globals = globalThis as typeof globalThis & BackendGlobals;

export function getCoworkerBackend(): CoworkerBackend {
  if (!globals.__varnokBackend) globals.__varnokBackend = new MemoryCoworkerBackend();
  return globals.__varnokBackend;
}

export function setCoworkerBackend(backend: CoworkerBackend): void {
  globals.__varnokBackend = backend;
}

let preparedDatabase: Database | null = null;

/** Installs the hybrid backend over the open database; falls back to an empty memory store on failure. */
export async function installSqlCoworkerBackend(): Promise<void> {
  try {
    const db = getDatabase();
    if (preparedDatabase === db) return;
    await db.execute(CREATE_KV_TABLE);
    await db.execute(CREATE_KV_INDEX);
    setCoworkerBackend(new HybridCoworkerBackend(new SqlCoworkerBackend(), new CloudCoworkerBackend()));
    preparedDatabase = db;
  } catch (error) {
    console.warn("Coworker SQL backend unavailable, using in-memory store:", error);
    setCoworkerBackend(new MemoryCoworkerBackend());
    preparedDatabase = null;
  }
}

