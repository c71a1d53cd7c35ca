import { afterEach, describe, expect, it } from "vitest";

import { MemoryCoworkerBackend, setCoworkerBackend, type RecordLike } from "../../src/data/collections";
import { ensureBuiltInAutomations, PACK_RECORDS, seededPacksKey } from "../../src/automations/packs/ensure";
import { AUTOMATION_PACKS } from "../../src/automations/packs/packs";
import { deleteAutomation, listAutomations, updateAutomation } from "../../src/automations/store";
import { AUTOMATIONS } from "../../src/automations/types";

const owner = { userId: "u1", workspaceId: "ws-1" };
const all = () => listAutomations({ ...owner, includeDisabled: true });

afterEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  localStorage.clear();
});

describe("ensureBuiltInAutomations", () => {
  it("creates the nine drafts once, even when the page asks twice at the same time", async () => {
    const [first, again] = await Promise.all([ensureBuiltInAutomations(owner), ensureBuiltInAutomations(owner)]);
    expect(first.map((a) => a.metadata?.builtInPackId)).toEqual(AUTOMATION_PACKS.map((p) => p.packId));
    expect(again.map((a) => a.id)).toEqual(first.map((a) => a.id));
    expect(first.every((a) => a.status === "disabled" && a.enabled === false && a.chatMode === "none")).toBe(true);
    expect(first.find((a) => a.metadata?.builtInPackId === "invoice-folder-intake")?.setupPlan?.status).toBe("pending");
    const second = await ensureBuiltInAutomations(owner);
    expect(second.map((a) => a.id)).toEqual(first.map((a) => a.id));
    expect(await all()).toHaveLength(9);
    expect(await listAutomations({ userId: "u1", workspaceId: "ws-other", includeDisabled: true })).toEqual([]);
  });

  it("does not bring back a pack automation the user deleted", async () => {
    const first = await ensureBuiltInAutomations(owner);
    await deleteAutomation(first[2].id);
    const next = await ensureBuiltInAutomations(owner);
    expect(next.map((a) => a.metadata?.builtInPackId)).toEqual(AUTOMATION_PACKS.filter((_, i) => i !== 2).map((p) => p.packId));
    expect(await all()).toHaveLength(8);
  });

  it("keeps the deletion in the store, so another machine (or cleared storage) does not bring the pack back", async () => {
    const store = new MemoryCoworkerBackend();
    setCoworkerBackend(store);
    const first = await ensureBuiltInAutomations(owner);
    await deleteAutomation(first[2].id);
    localStorage.clear();
    const next = await ensureBuiltInAutomations(owner);
    expect(next.map((a) => a.metadata?.builtInPackId)).not.toContain(AUTOMATION_PACKS[2].packId);
    expect(await all()).toHaveLength(8);
    const [record] = await store.all<{ id: string; workspaceId?: string; seededPackIds: string[] }>(PACK_RECORDS);
    expect(record).toMatchObject({ workspaceId: "ws-1" });
    expect(record.seededPackIds).toContain(AUTOMATION_PACKS[2].packId);
  });

  it("upgrades an outdated pack automation unless the user customised it", async () => {
    const first = await ensureBuiltInAutomations(owner);
    await updateAutomation(first[0].id, { name: "Old name", steps: [], metadata: { ...first[0].metadata, builtInVersion: 0 } });
    await updateAutomation(first[1].id, { name: "My brief", metadata: { ...first[1].metadata, builtInVersion: 0, userCustomized: true } });
    const next = await ensureBuiltInAutomations(owner);
    expect(next[0]).toMatchObject({ id: first[0].id, name: AUTOMATION_PACKS[0].name, metadata: { builtInVersion: 1, userCustomized: false } });
    expect(next[0].steps).toHaveLength(AUTOMATION_PACKS[0].steps.length);
    expect(next[1]).toMatchObject({ id: first[1].id, name: "My brief", metadata: { builtInVersion: 0, userCustomized: true } });
  });

  // Another machine's pass stores a pack id while this pass runs, after this pass read the record.
  it.each([
    ["finds every pack already there", true],
    ["creates every pack", false],
  ])("keeps an id stored by another pass in between when it %s", async (_name, seededBefore) => {
    const store = new WritesBetween();
    setCoworkerBackend(store);
    if (seededBefore) await ensureBuiltInAutomations(owner);
    const key = seededPacksKey(owner);
    store.onListAutomations = async () => {
      const current = await store.get<{ id: string; seededPackIds: string[] }>(PACK_RECORDS, key);
      await store.put(PACK_RECORDS, { id: key, userId: owner.userId, workspaceId: owner.workspaceId, seededPackIds: [...(current?.seededPackIds ?? []), "pack-of-a-newer-version"] });
    };
    await ensureBuiltInAutomations(owner);
    const record = await store.get<{ id: string; seededPackIds: string[] }>(PACK_RECORDS, key);
    expect([...(record?.seededPackIds ?? [])].sort()).toEqual([...AUTOMATION_PACKS.map((p) => p.packId), "pack-of-a-newer-version"].sort());
    expect(await all()).toHaveLength(9);
  });
});

/** A memory store that runs a hook once, the first time the automations are listed. */
class WritesBetween extends MemoryCoworkerBackend {
  onListAutomations: (() => Promise<void>) | null = null;

  override async all<T extends RecordLike>(collection: string): Promise<T[]> {
    const hook = collection === AUTOMATIONS ? this.onListAutomations : null;
    if (hook) {
      this.onListAutomations = null;
      await hook();
    }
    return super.all<T>(collection);
  }
}
