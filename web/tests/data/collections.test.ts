import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  HybridCoworkerBackend,
  MemoryCoworkerBackend,
  SqlCoworkerBackend,
  getCoworkerBackend,
  installSqlCoworkerBackend,
  recordCloudProjectId,
  sameJson,
  setCoworkerBackend,
  type CoworkerBackend,
  type CoworkerRecord,
} from "../../src/data/collections";
import { initDatabase } from "../../src/data/database";
import { installSqliteBridge, type SqliteBridge } from "./sqlite-bridge";

const PROJECT = "3f2b8c1e-9d4a-4b7e-a1c2-0e5f6a7b8c9d";

/** A backend whose calls can be made to fail. */
class FlakyBackend implements CoworkerBackend {
  readonly inner = new MemoryCoworkerBackend();
  failing = false;
  private check() {
    if (this.failing) throw new Error("cloud down");
  }
  async all<T extends { id: string }>(c: string) {
    this.check();
    return this.inner.all<T>(c);
  }
  async get<T extends { id: string }>(c: string, id: string) {
    this.check();
    return this.inner.get<T>(c, id);
  }
  async put<T extends { id: string }>(c: string, r: T) {
    this.check();
    return this.inner.put(c, r);
  }
  async delete(c: string, id: string) {
    this.check();
    return this.inner.delete(c, id);
  }
  async replaceIf<T extends { id: string }>(c: string, expected: T | null, r: T) {
    this.check();
    return this.inner.replaceIf(c, expected, r);
  }
}

describe("recordCloudProjectId", () => {
  const rows: { name: string; record: unknown; expected: string | null }[] = [
    { name: "UUID projectId", record: { id: "a", projectId: PROJECT }, expected: PROJECT },
    { name: "UUID workspaceId", record: { id: "a", workspaceId: PROJECT }, expected: PROJECT },
    { name: "local workspace", record: { id: "a", workspaceId: "personal" }, expected: null },
    { name: "local projectId is not rescued by workspaceId", record: { id: "a", projectId: "ws-default-1", workspaceId: PROJECT }, expected: null },
    { name: "null projectId falls to workspaceId", record: { id: "a", projectId: null, workspaceId: PROJECT }, expected: PROJECT },
    { name: "metadata projectId", record: { id: "a", workspaceId: "personal", metadata: { projectId: PROJECT } }, expected: PROJECT },
    { name: "metadata workspaceId", record: { id: "a", metadata: { workspaceId: PROJECT } }, expected: PROJECT },
    { name: "nothing", record: { id: "a", metadata: "x" }, expected: null },
    { name: "not an object", record: "x", expected: null },
  ];
  it.each(rows)("$name", ({ record, expected }) => {
    expect(recordCloudProjectId(record)).toBe(expected);
  });
});

describe("MemoryCoworkerBackend", () => {
  it("copies records in and out", async () => {
    const store = new MemoryCoworkerBackend();
    const record = { id: "r1", nested: { n: 1 } };
    await store.put("c", record);
    record.nested.n = 2;
    const got = (await store.get<typeof record>("c", "r1"))!;
    expect(got.nested.n).toBe(1);
    got.nested.n = 3;
    const [listed] = await store.all<typeof record>("c");
    expect(listed.nested.n).toBe(1);
    listed.nested.n = 4;
    expect((await store.get<typeof record>("c", "r1"))!.nested.n).toBe(1);
  });

  it("keeps insertion order, replaces in place, and deletes quietly", async () => {
    const store = new MemoryCoworkerBackend();
    await store.put("c", { id: "b", v: 1 });
    await store.put("c", { id: "a", v: 1 });
    await store.put("c", { id: "b", v: 2 });
    expect(await store.all("c")).toEqual([
      { id: "b", v: 2 },
      { id: "a", v: 1 },
    ]);
    await store.delete("c", "missing");
    await store.delete("c", "b");
    expect(await store.all("c")).toEqual([{ id: "a", v: 1 }]);
    expect(await store.all("empty")).toEqual([]);
    expect(await store.get("c", "b")).toBeNull();
    store.reset();
    expect(await store.all("c")).toEqual([]);
  });

  it("stores a record that holds a function through JSON", async () => {
    const store = new MemoryCoworkerBackend();
    await store.put("c", { id: "f", fn: () => 1, keep: "yes" });
    expect(await store.get("c", "f")).toEqual({ id: "f", keep: "yes" });
  });

  it("refuses a record without a text id", async () => {
    const store = new MemoryCoworkerBackend();
    await expect(store.put("c", { id: 7 } as unknown as CoworkerRecord)).rejects.toThrow("record_id_required:c");
  });
});

describe("HybridCoworkerBackend", () => {
  let local: FlakyBackend;
  let remote: FlakyBackend;
  let hybrid: HybridCoworkerBackend;
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    local = new FlakyBackend();
    remote = new FlakyBackend();
    hybrid = new HybridCoworkerBackend(local, remote);
    warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => warn.mockRestore());

  it("routes puts by collection and cloud project id", async () => {
    const rows: { collection: string; record: CoworkerRecord; where: "local" | "remote" }[] = [
      { collection: "task_runs", record: { id: "t1", workspaceId: "personal" }, where: "local" },
      { collection: "task_runs", record: { id: "t2", workspaceId: PROJECT }, where: "remote" },
      { collection: "automations", record: { id: "t3", metadata: { projectId: PROJECT.toUpperCase() } }, where: "remote" },
      { collection: "notifications", record: { id: "t4", projectId: PROJECT }, where: "local" },
      { collection: "memory_entries", record: { id: "t5", workspaceId: PROJECT }, where: "local" },
    ];
    for (const { collection, record, where } of rows) {
      await hybrid.put(collection, record);
      const inLocal = await local.inner.get(collection, record.id);
      const inRemote = await remote.inner.get(collection, record.id);
      expect({ id: record.id, local: !!inLocal, remote: !!inRemote }).toEqual({
        id: record.id,
        local: where === "local",
        remote: where === "remote",
      });
    }
  });

  it("moves a record to the cloud and removes its local copy", async () => {
    await hybrid.put("task_runs", { id: "t", workspaceId: "personal", v: 1 });
    await hybrid.put("task_runs", { id: "t", workspaceId: PROJECT, v: 2 });
    expect(await local.inner.get("task_runs", "t")).toBeNull();
    expect(await hybrid.get("task_runs", "t")).toEqual({ id: "t", workspaceId: PROJECT, v: 2 });
  });

  it("writes nothing locally when the cloud put fails", async () => {
    remote.failing = true;
    await expect(hybrid.put("task_runs", { id: "t", workspaceId: PROJECT })).rejects.toThrow("cloud down");
    expect(await local.inner.all("task_runs")).toEqual([]);
  });

  it("merges cloud records over local ones, in the local position", async () => {
    await local.inner.put("task_runs", { id: "a", v: "local" });
    await local.inner.put("task_runs", { id: "b", v: "local" });
    await local.inner.put("task_runs", { id: "c", v: "local" });
    await remote.inner.put("task_runs", { id: "x", v: "remote" });
    await remote.inner.put("task_runs", { id: "b", v: "remote" });
    expect(await hybrid.all("task_runs")).toEqual([
      { id: "a", v: "local" },
      { id: "b", v: "remote" },
      { id: "c", v: "local" },
      { id: "x", v: "remote" },
    ]);
  });

  it("reads local records when the cloud fails, with a warning", async () => {
    await local.inner.put("task_runs", { id: "a" });
    remote.failing = true;
    expect(await hybrid.all("task_runs")).toEqual([{ id: "a" }]);
    expect(await hybrid.get("task_runs", "a")).toEqual({ id: "a" });
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      "Supabase workflow collection unavailable: task_runs",
      "Supabase workflow record unavailable: task_runs/a",
    ]);
  });

  it("a local failure fails the merged read", async () => {
    local.failing = true;
    await expect(hybrid.all("task_runs")).rejects.toThrow("cloud down");
  });

  it("never asks the cloud for local collections", async () => {
    remote.failing = true;
    await hybrid.put("notifications", { id: "n", projectId: PROJECT });
    expect(await hybrid.all("notifications")).toEqual([{ id: "n", projectId: PROJECT }]);
    await hybrid.delete("notifications", "n");
    expect(warn).not.toHaveBeenCalled();
  });

  it("deletes in both places", async () => {
    await local.inner.put("task_runs", { id: "a" });
    await remote.inner.put("task_runs", { id: "a", workspaceId: PROJECT });
    await hybrid.delete("task_runs", "a");
    expect(await local.inner.get("task_runs", "a")).toBeNull();
    expect(await remote.inner.get("task_runs", "a")).toBeNull();
  });

  it("a failed cloud delete still removes a local-only record", async () => {
    await local.inner.put("task_runs", { id: "a", workspaceId: "personal" });
    remote.failing = true;
    await hybrid.delete("task_runs", "a");
    expect(await local.inner.get("task_runs", "a")).toBeNull();
    expect(warn).toHaveBeenCalledWith("Supabase workflow delete unavailable: task_runs/a", expect.any(Error));
  });

  it("a failed cloud delete of a cloud-bound record fails and keeps the local copy", async () => {
    await local.inner.put("task_runs", { id: "a", workspaceId: PROJECT });
    remote.failing = true;
    await expect(hybrid.delete("task_runs", "a")).rejects.toThrow("cloud down");
    expect(await local.inner.get("task_runs", "a")).not.toBeNull();
    // and with no local copy at all the record may still be in the cloud
    await expect(hybrid.delete("task_runs", "gone")).rejects.toThrow("cloud down");
  });
});

describe("installation over the local database", () => {
  let bridge: SqliteBridge;
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    bridge = installSqliteBridge();
    warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    warn.mockRestore();
    bridge.dispose();
  });

  it("serves from memory before sign-in and from the SQLite table after it", async () => {
    setCoworkerBackend(undefined as unknown as CoworkerBackend);
    const first = getCoworkerBackend();
    expect(first).toBeInstanceOf(MemoryCoworkerBackend);
    expect(getCoworkerBackend()).toBe(first);

    // no database yet: a fresh memory store, a warning, and a later attempt may still succeed
    await first.put("notes", { id: "early" });
    await installSqlCoworkerBackend();
    const fallback = getCoworkerBackend();
    expect(fallback).toBeInstanceOf(MemoryCoworkerBackend);
    expect(fallback).not.toBe(first);
    expect(await fallback.all("notes")).toEqual([]);
    expect(warn.mock.calls[0][0]).toBe("Coworker SQL backend unavailable, using in-memory store:");

    await initDatabase("user-aaaa-1111");
    await installSqlCoworkerBackend();
    const hybrid = getCoworkerBackend();
    expect(hybrid).toBeInstanceOf(HybridCoworkerBackend);
    await installSqlCoworkerBackend();
    expect(getCoworkerBackend()).toBe(hybrid);

    await hybrid.put("task_runs", { id: "run-2", workspaceId: "personal", text: "é \"q\"" });
    await hybrid.put("task_runs", { id: "run-1", workspaceId: "personal" });
    await hybrid.put("task_runs", { id: "run-1", workspaceId: "personal", v: 2 });
    // the cloud is not configured: a cloud-bound record fails instead of landing locally
    await expect(hybrid.put("task_runs", { id: "run-3", workspaceId: PROJECT })).rejects.toThrow("cloud_unavailable");

    const file = bridge.openFile("varnok_user-aaa.db");
    const rows = file.prepare("SELECT collection, id, data FROM coworker_kv ORDER BY id").all();
    expect(rows).toEqual([
      { collection: "task_runs", id: "run-1", data: JSON.stringify({ id: "run-1", workspaceId: "personal", v: 2 }) },
      { collection: "task_runs", id: "run-2", data: JSON.stringify({ id: "run-2", workspaceId: "personal", text: "é \"q\"" }) },
    ]);
    expect(file.prepare("SELECT name FROM sqlite_master WHERE name = 'idx_coworker_kv_collection_updated'").all()).toHaveLength(1);
    expect((await hybrid.all("task_runs")).map((r) => r.id)).toEqual(["run-1", "run-2"]);
    await hybrid.delete("task_runs", "run-2");
    expect(await new SqlCoworkerBackend().get("task_runs", "run-2")).toBeNull();
  });

  it("prepares the next user's database after a switch", async () => {
    await initDatabase("first-user");
    await installSqlCoworkerBackend();
    await getCoworkerBackend().put("notes", { id: "n1" });
    await initDatabase("second-user");
    await installSqlCoworkerBackend();
    expect(await getCoworkerBackend().all("notes")).toEqual([]);
    const second = bridge.openFile("varnok_second-u.db");
    expect(second.prepare("SELECT count(*) AS n FROM coworker_kv").get()).toEqual({ n: 0 });
  });
});

describe("compare-and-set", () => {
  let bridge: SqliteBridge | undefined;
  afterEach(() => {
    bridge?.dispose();
    bridge = undefined;
  });

  const stores: { name: string; make: () => Promise<CoworkerBackend> }[] = [
    { name: "memory", make: async () => new MemoryCoworkerBackend() },
    {
      name: "SQLite",
      make: async () => {
        bridge = installSqliteBridge();
        await initDatabase("cas-user-1");
        await installSqlCoworkerBackend();
        return new SqlCoworkerBackend();
      },
    },
  ];

  it.each(stores)("$name: only the writer that saw the stored copy wins", async ({ make }) => {
    const store = await make();
    const first = { id: "q1", status: "queued", meta: { a: 1, b: [1, 2] } };
    expect(await store.replaceIf("c", null, first)).toBe(true);
    // a second insert of the same id loses
    expect(await store.replaceIf("c", null, { id: "q1", status: "other" })).toBe(false);
    const seen = (await store.get<typeof first>("c", "q1"))!;
    const mine = { ...seen, status: "running", by: "me" };
    const theirs = { ...seen, status: "running", by: "them" };
    expect(await store.replaceIf("c", seen, mine)).toBe(true);
    expect(await store.replaceIf("c", seen, theirs)).toBe(false);
    expect(await store.get("c", "q1")).toEqual(mine);
    // nothing stored: an update expecting a copy loses
    expect(await store.replaceIf("c", mine, { ...mine, id: "q2" })).toBe(false);
    expect(await store.get("c", "q2")).toBeNull();
  });

  it("reads object keys in any order as the same copy", () => {
    expect(sameJson({ a: 1, b: { c: [1, { d: 2 }] } }, { b: { c: [1, { d: 2 }] }, a: 1 })).toBe(true);
    expect(sameJson({ a: 1, gone: undefined }, { a: 1 })).toBe(true);
    expect(sameJson({ a: [1, 2] }, { a: [2, 1] })).toBe(false);
    expect(sameJson({ a: null }, { a: 0 })).toBe(false);
  });

  it("sends a cloud-bound claim to the cloud only, with no local fallback", async () => {
    const local = new MemoryCoworkerBackend();
    const remote = new FlakyBackend();
    const hybrid = new HybridCoworkerBackend(local, remote);
    expect(await hybrid.replaceIf("task_queue", null, { id: "q1", workspaceId: PROJECT })).toBe(true);
    expect(await remote.inner.get("task_queue", "q1")).toEqual({ id: "q1", workspaceId: PROJECT });
    remote.failing = true;
    await expect(hybrid.replaceIf("task_queue", null, { id: "q2", workspaceId: PROJECT })).rejects.toThrow("cloud down");
    expect(await local.all("task_queue")).toEqual([]);
    expect(await hybrid.replaceIf("task_queue", null, { id: "q3", workspaceId: "personal" })).toBe(true);
    expect(await local.get("task_queue", "q3")).toEqual({ id: "q3", workspaceId: "personal" });
  });
});

