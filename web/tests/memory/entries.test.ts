// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import {
  MEMORY_COLLECTION,
  approveMemory,
  clearAllMemories,
  createMemoryEntry,
  createSuggestedMemory,
  exportMemories,
  findDuplicateMemoryGroups,
  findSimilarMemory,
  getMemoryEntry,
  jaccardSimilarity,
  listMemoryEntries,
  listPendingMemories,
  markMemoryUsed,
  memoryTermSet,
  mergeMemories,
  normalizeMemoryEntry,
  pinMemory,
  queryTerms,
  rejectMemory,
  supersedeMemory,
  updateMemoryEntry,
  type CreateMemoryInput,
  type MemoryEntry,
} from "../../src/memory/entries";

const USER = "user-1";
let clock = Date.parse("2026-03-01T10:00:00.000Z");

/** Each call moves the clock a second on, so that updatedAt orders entries as they were written. */
function tick(): void {
  clock += 1000;
  vi.setSystemTime(clock);
}

async function add(input: Partial<CreateMemoryInput> & { title: string }) {
  tick();
  return createMemoryEntry({ userId: USER, type: "preference", content: input.title, ...input });
}

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(clock);
});
afterEach(() => vi.useRealTimers());

describe("creating entries", () => {
  it.each([
    ["a confidence above 1 is clamped", { confidence: 1.7 }, { confidence: 1, source: "user" }],
    ["an agent entry without confidence gets 0.6", { source: "agent" as const }, { confidence: 0.6, source: "agent" }],
    ["no source means the user, at 0.9", {}, { confidence: 0.9, source: "user" }],
    ["a negative confidence is clamped to 0", { confidence: -2, source: "task" as const }, { confidence: 0 }],
    ["a skill id gives the skill scope", { skillId: "s1", workspaceId: "w1" }, { scope: "skill" }],
    ["a project id gives the project scope", { projectId: "p1", workspaceId: "w1" }, { scope: "project" }],
    ["a workspace id gives the workspace scope", { workspaceId: "w1" }, { scope: "workspace" }],
    ["nothing gives the global scope", {}, { scope: "global", status: "active", archived: false, sensitivity: "normal", writePolicy: "manual_only", pinned: false }],
    ["tags are trimmed, lower-cased and distinct", { tags: [" Foo", "foo", "Bar ", ""] }, { tags: ["foo", "bar"] }],
  ])("%s", async (_name, input, expected) => {
    const entry = await add({ title: "  Title  ", content: " body ", ...input });
    expect(entry).toMatchObject({ title: "Title", content: "body", ...expected });
    expect(entry.id).toMatch(/^mem-\d+-[0-9a-z]{6}$/);
    expect(entry.createdAt).toBe(entry.updatedAt);
    expect(await getMemoryEntry(entry.id)).toEqual(entry);
  });

  it("suggests with the task source unless one is given", async () => {
    expect(await createSuggestedMemory({ userId: USER, type: "procedural", title: "t", content: "c" })).toMatchObject({ status: "suggested", source: "task", confidence: 0.6 });
    expect(await createSuggestedMemory({ userId: USER, type: "procedural", title: "t", content: "c", source: "agent" })).toMatchObject({ source: "agent" });
  });

  it("never stores a token of a secret shape, whoever writes the entry", async () => {
    const entry = await add({ title: "Key AKIAABCDEFGHIJKLMNOP", content: "use sk_live_abcdefgh1234 for payments" });
    expect(entry.title).toBe("Key [secret removed]");
    expect(entry.content).toBe("use [secret removed] for payments");
    const updated = await updateMemoryEntry(entry.id, { content: "token ghp_abcdefghijklmnopqrstuvwxyz" });
    expect(updated?.content).toBe("token [secret removed]");
    expect(JSON.stringify(await getCoworkerBackend().all(MEMORY_COLLECTION))).not.toMatch(/AKIA|sk_live|ghp_/);
  });
});

describe("completion on read", () => {
  it.each([
    ["an archived flag without status", { archived: true }, { status: "archived", archived: true, scope: "global" }],
    ["no status at all", {}, { status: "active", archived: false, tags: [], pinned: false, sensitivity: "normal", writePolicy: "manual_only" }],
    ["a workspace id without scope", { workspaceId: "w" }, { scope: "workspace" }],
    ["a stale archived flag", { status: "active", archived: true }, { status: "active", archived: false }],
  ])("%s", (_name, record, expected) => {
    expect(normalizeMemoryEntry({ id: "m", userId: USER, type: "preference", title: "t", content: "c", ...record })).toMatchObject(expected);
  });

  it("does not rewrite a record merely because it was read", async () => {
    await getCoworkerBackend().put(MEMORY_COLLECTION, { id: "old", userId: USER, type: "preference", title: "t", content: "c" });
    expect((await listMemoryEntries({ userId: USER }))[0].status).toBe("active");
    expect(await getCoworkerBackend().get(MEMORY_COLLECTION, "old")).toEqual({ id: "old", userId: USER, type: "preference", title: "t", content: "c" });
  });
});

describe("updates", () => {
  it("keeps id, owner and creation time, and keeps tags unless the patch has some", async () => {
    const entry = await add({ title: "t", tags: ["a"] });
    tick();
    const updated = await updateMemoryEntry(entry.id, { id: "other", userId: "thief", createdAt: "x", title: "new" } as never);
    expect(updated).toMatchObject({ id: entry.id, userId: USER, createdAt: entry.createdAt, title: "new", tags: ["a"] });
    expect(updated!.updatedAt > entry.updatedAt).toBe(true);
    expect((await updateMemoryEntry(entry.id, { tags: ["B", "b"] }))?.tags).toEqual(["b"]);
    expect(await updateMemoryEntry("missing", { title: "x" })).toBeNull();
  });

  it("approves, rejects, deletes for good, pins and supersedes", async () => {
    const a = await createSuggestedMemory({ userId: USER, type: "preference", title: "a", content: "a" });
    expect(await approveMemory(a.id, { title: "edited" })).toMatchObject({ status: "active", title: "edited" });
    const b = await createSuggestedMemory({ userId: USER, type: "preference", title: "b", content: "b" });
    expect(await rejectMemory(b.id)).toMatchObject({ status: "rejected" });
    const c = await createSuggestedMemory({ userId: USER, type: "preference", title: "c", content: "c" });
    expect(await rejectMemory(c.id, true)).toBeNull();
    expect(await getMemoryEntry(c.id)).toBeNull();
    expect(await pinMemory(a.id, true)).toMatchObject({ pinned: true, status: "active" });
    const d = await add({ title: "d" });
    await supersedeMemory(a.id, d.id);
    expect(await getMemoryEntry(a.id)).toMatchObject({ status: "archived", archived: true });
    expect(await getMemoryEntry(d.id)).toMatchObject({ supersedesId: a.id });
    await supersedeMemory("gone", d.id);
    expect(await getMemoryEntry(d.id)).toMatchObject({ supersedesId: "gone" });
  });

  it("marks an entry used without changing updatedAt or the list order", async () => {
    const older = await add({ title: "older" });
    const newer = await add({ title: "newer" });
    tick();
    await markMemoryUsed(older.id);
    const stored = await getMemoryEntry(older.id);
    expect(stored).toMatchObject({ updatedAt: older.updatedAt, lastUsedAt: new Date(clock).toISOString() });
    expect((await listMemoryEntries({ userId: USER })).map((e) => e.id)).toEqual([newer.id, older.id]);
    await expect(markMemoryUsed("missing")).resolves.toBeUndefined();
  });
});

describe("listing", () => {
  it("filters by status, workspace, kind, tags and query, pinned first then newest", async () => {
    const pinned = await add({ title: "Pinned old", pinned: true });
    const global = await add({ title: "Számla rules", tags: ["Billing"] });
    const mine = await add({ title: "Mine", content: "the szamla format", workspaceId: "w1", source: "agent" });
    const theirs = await add({ title: "Theirs", workspaceId: "w2", type: "client_profile", clientId: "acme" });
    const archived = await add({ title: "Archived", status: "archived" });
    const rejected = await add({ title: "Rejected", status: "rejected" });
    await add({ title: "Other user", userId: "user-2" });
    const ids = async (filter: object) => (await listMemoryEntries({ userId: USER, ...filter })).map((e) => e.id);

    expect(await ids({})).toEqual([pinned.id, theirs.id, mine.id, global.id]);
    expect(await ids({ includeArchived: true })).toEqual([pinned.id, rejected.id, archived.id, theirs.id, mine.id, global.id]);
    expect(await ids({ status: "archived" })).toEqual([archived.id]);
    expect(await ids({ status: ["archived", "rejected"] })).toEqual([rejected.id, archived.id]);
    expect(await ids({ workspaceId: "w1" })).toEqual([pinned.id, mine.id, global.id]);
    expect(await ids({ type: "client_profile" })).toEqual([theirs.id]);
    expect(await ids({ types: [] })).toHaveLength(4);
    expect(await ids({ source: "agent" })).toEqual([mine.id]);
    expect(await ids({ clientId: "acme" })).toEqual([theirs.id]);
    expect(await ids({ scope: "workspace" })).toEqual([theirs.id, mine.id]);
    expect(await ids({ tags: ["BILLING"] })).toEqual([global.id]);
    expect(await ids({ query: "számla" })).toEqual([mine.id, global.id]);
    expect(await ids({ query: "szamla" })).toEqual([mine.id, global.id]);
    expect(await ids({ query: "the of to" })).toHaveLength(4);
    expect(await listPendingMemories(USER)).toEqual([]);
  });
});

describe("similarity and duplicates", () => {
  it("measures term sets and finds the most similar active entry of the type", async () => {
    expect(queryTerms("The invoice, the INVOICE and a PDF export")).toEqual(["invoice", "pdf", "export"]);
    expect(jaccardSimilarity(new Set(), new Set())).toBe(0);
    expect(jaccardSimilarity(memoryTermSet({ title: "invoice pdf", content: "", tags: [] }), memoryTermSet({ title: "invoice", content: "pdf excel", tags: [] }))).toBeCloseTo(2 / 3);
    const close = await add({ title: "Invoice PDF layout", content: "invoice pdf layout" });
    await add({ title: "Invoice PDF layout", content: "invoice pdf layout", type: "procedural" });
    await add({ title: "Invoice PDF layout", content: "invoice pdf layout", status: "archived" });
    expect((await findSimilarMemory(USER, { type: "preference", title: "invoice layout", content: "pdf" }))?.id).toBe(close.id);
    expect(await findSimilarMemory(USER, { type: "preference", title: "weekly report", content: "slides" })).toBeNull();
  });

  it.each([
    ["A~B and A~C but B≁C: one group A, B, C", ["alpha beta gamma", "alpha beta gamma delta", "alpha beta gamma omega"], [[0, 1, 2]]],
    ["only B~C with A first: the group B, C", ["unrelated words here", "alpha beta gamma", "alpha beta gamma delta"], [[1, 2]]],
    ["empty term sets are never duplicates", ["a", "b", "c"], []],
  ])("%s", async (_name, titles, expected) => {
    // Listed newest first: create in reverse so that the list order is the table's order.
    const made: MemoryEntry[] = [];
    for (const title of [...titles].reverse()) made.unshift(await add({ title, content: "" }));
    const groups = await findDuplicateMemoryGroups(USER);
    expect(groups.map((g) => g.map((e) => made.findIndex((m) => m.id === e.id)))).toEqual(expected);
  });

  it("merges contents, tags and the best confidence into the keeper and archives the others", async () => {
    const keeper = await add({ title: "k", content: "Send invoices on Monday", tags: ["invoice"], confidence: 0.5 });
    const other = await add({ title: "o", content: " Send invoices on Monday ", tags: ["Billing"], confidence: 0.8 });
    const third = await add({ title: "t", content: "Use the PDF format", tags: ["invoice", "pdf"], confidence: 0.7 });
    const merged = await mergeMemories(keeper.id, [other.id, "missing", third.id, keeper.id]);
    expect(merged).toMatchObject({ content: "Send invoices on Monday\nUse the PDF format", tags: ["invoice", "billing", "pdf"], confidence: 0.8, status: "active" });
    for (const id of [other.id, third.id]) expect(await getMemoryEntry(id)).toMatchObject({ status: "archived", metadata: { mergedIntoId: keeper.id } });
    expect(await mergeMemories("missing", [other.id])).toBeNull();
  });
});

describe("export and clearing", () => {
  it("exports every status of the user as version 2 with two-space indentation", async () => {
    const a = await add({ title: "a" });
    const b = await add({ title: "b", status: "rejected" });
    const c = await add({ title: "c", status: "archived", workspaceId: "w2" });
    await add({ title: "someone else", userId: "user-2" });
    const text = await exportMemories(USER);
    expect(text.startsWith('{\n  "version": 2,\n  "exportedAt": "')).toBe(true);
    const parsed = JSON.parse(text);
    expect(parsed.exportedAt).toBe(new Date(clock).toISOString());
    expect(parsed.entries.map((e: { id: string }) => e.id)).toEqual([c.id, b.id, a.id]);
    expect(JSON.parse(await exportMemories(USER, "w1")).entries.map((e: { id: string }) => e.id)).toEqual([b.id, a.id]);
  });

  it("clearing archives the user's active entries of every scope and workspace", async () => {
    await add({ title: "g" });
    await add({ title: "w", workspaceId: "w1" });
    const suggested = await add({ title: "s", status: "suggested" });
    const other = await add({ title: "o", userId: "user-2" });
    expect(await clearAllMemories(USER)).toBe(2);
    expect(await listMemoryEntries({ userId: USER })).toEqual([expect.objectContaining({ id: suggested.id })]);
    expect((await getMemoryEntry(other.id))?.status).toBe("active");
  });
});
