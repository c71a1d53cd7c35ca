// @vitest-environment node
import { beforeEach, describe, expect, it } from "vitest";

import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { createMemoryEntry, type MemoryEntry } from "../../src/memory/entries";
import { MEMORY_BLOCK_PREAMBLE, findRelevantMemories, formatMemoryBlock, queryBigrams, rankMemories, scoreMemory, stemHungarian } from "../../src/memory/retrieval";

const NOW = Date.parse("2026-03-10T12:00:00.000Z");
const DAY = 86_400_000;

function entry(patch: Partial<MemoryEntry>): MemoryEntry {
  return {
    id: "mem-1",
    userId: "u",
    type: "project",
    title: "",
    content: "",
    tags: [],
    source: "user",
    confidence: 1,
    status: "active",
    scope: "global",
    sensitivity: "normal",
    writePolicy: "manual_only",
    pinned: false,
    archived: false,
    createdAt: new Date(NOW - 100 * DAY).toISOString(),
    updatedAt: new Date(NOW - 100 * DAY).toISOString(),
    ...patch,
  };
}

describe("stemHungarian", () => {
  it.each([
    ["szamlaban", "szamla"],
    ["hazban", "hazban"],
    ["ablakokat", "ablakok"],
    ["at", "at"],
    ["emberkent", "ember"],
    ["kepeket", "kepek"],
  ])("%s → %s", (word, stem) => {
    expect(stemHungarian(word)).toBe(stem);
  });
});

describe("scoring", () => {
  it("pairs neighbouring words without stop words", () => {
    expect(queryBigrams("Send the invoice to Acme, send the invoice")).toEqual(["send invoice", "invoice acme", "acme send"]);
  });

  it.each([
    // points, then +0.1 (old), type weight 1 (project), confidence 1
    ["a tag match", { tags: ["Invoice"] }, "invoice", 4 + 0.1 + 1],
    ["a title term", { title: "Invoice rules" }, "invoice", 2 + 0.1 + 1],
    ["a title stem", { title: "Számla" }, "szamlaban", 0],
    ["a title stem and a content term", { title: "Számla", content: "szamlaban" }, "szamlaban", 1 + 1 + 0.1 + 1],
    ["a content stem alone is too little", { content: "szamla" }, "szamlaban", 0],
    ["a pair in the content", { content: "send invoice monthly" }, "send invoice", 1 + 1 + 3 + 0.1 + 1],
    ["a pinned entry without any match", { pinned: true }, "weather", 3 + 0.1 + 1],
    ["stop words only, unpinned", { title: "the and" }, "the and for", 0],
    ["stop words only, pinned", { pinned: true }, "the and for", 3 + 0.1 + 1],
    ["a procedural entry for a workflow task", { type: "procedural", title: "Workflow export" }, "workflow export", 4 + 0.1 + 1.2 + 0.5],
    ["a procedural entry otherwise", { type: "procedural", title: "Report export" }, "report export", 4 + 0.1 + 1.2],
    ["a correction used today", { type: "correction", title: "Invoice", lastUsedAt: new Date(NOW - 1000).toISOString() }, "invoice", 2 + 1 + 2],
    ["updated five days ago", { title: "Invoice", updatedAt: new Date(NOW - 5 * DAY).toISOString() }, "invoice", 2 + 0.6 + 1],
    ["half confidence", { title: "Invoice", confidence: 0.5 }, "invoice", (2 + 0.1 + 1) * 0.75],
    ["an archived entry", { title: "Invoice", status: "archived", archived: true }, "invoice", 0],
    ["a suggestion", { title: "Invoice", status: "suggested" }, "invoice", 0],
  ])("%s", (_name, patch, task, expected) => {
    expect(scoreMemory(entry(patch as Partial<MemoryEntry>), task, { now: NOW })).toBe(Math.round(expected * 100) / 100);
  });

  it("adds 2 for the run's workspace and takes 1 for another; none for an entry of no workspace", () => {
    const base = { title: "Invoice" };
    const plain = scoreMemory(entry(base), "invoice", { now: NOW, workspaceId: "w1" });
    expect(scoreMemory(entry({ ...base, workspaceId: "w1" }), "invoice", { now: NOW, workspaceId: "w1" })).toBe(plain + 2);
    expect(scoreMemory(entry({ ...base, workspaceId: "w2" }), "invoice", { now: NOW, workspaceId: "w1" })).toBe(plain - 1);
  });

  it("ranks by score, then newest updatedAt, within the limit", () => {
    const older = entry({ id: "older", title: "Invoice", updatedAt: "2026-01-01T00:00:00.000Z" });
    const newer = entry({ id: "newer", title: "Invoice", updatedAt: "2026-01-02T00:00:00.000Z" });
    const best = entry({ id: "best", title: "Invoice", tags: ["invoice"] });
    const none = entry({ id: "none", title: "Weather" });
    expect(rankMemories([older, none, newer, best], "invoice", { now: NOW }).map((r) => r.entry.id)).toEqual(["best", "newer", "older"]);
    expect(rankMemories([older, newer, best], "invoice", { now: NOW, limit: 2 }).map((r) => r.entry.id)).toEqual(["best", "newer"]);
  });
});

describe("retrieval", () => {
  beforeEach(() => setCoworkerBackend(new MemoryCoworkerBackend()));

  it("takes active entries of the workspace that have not expired", async () => {
    const make = (title: string, patch = {}) => createMemoryEntry({ userId: "u", type: "preference", title, content: "invoice", tags: ["invoice"], ...patch });
    const live = await make("live", { expiresAt: new Date(NOW + 1).toISOString() });
    await make("expiring now", { expiresAt: new Date(NOW).toISOString() });
    await make("unreadable expiry", { expiresAt: "soon" });
    await make("other workspace", { workspaceId: "w2" });
    await make("suggested", { status: "suggested" });
    const mine = await make("mine", { workspaceId: "w1" });
    const found = await findRelevantMemories({ task: "invoice", userId: "u", workspaceId: "w1", now: NOW });
    expect(found.map((r) => r.entry.id)).toEqual([mine.id, live.id]);
  });
});

describe("the block", () => {
  const ranked = (...entries: MemoryEntry[]) => entries.map((e) => ({ entry: e, score: 1 }));

  it("lists the entries under the heading and the fixed paragraph", () => {
    const block = formatMemoryBlock(ranked(entry({ id: "mem-a", type: "preference", title: "Units", content: "Metric", confidence: 0.9, pinned: true }), entry({ id: "mem-b", title: "T", content: "C" })));
    expect(block).toBe(`## Relevant memory\n${MEMORY_BLOCK_PREAMBLE}\n- [memory:mem-a preference global 0.90 pinned] Units: Metric\n- [memory:mem-b project global 1.00] T: C`);
    expect(formatMemoryBlock([])).toBe("");
  });

  it("cuts content over 240 characters and keeps exactly 240", () => {
    const exact = "x".repeat(240);
    expect(formatMemoryBlock(ranked(entry({ title: "T", content: exact })))).toContain(`] T: ${exact}`);
    const long = formatMemoryBlock(ranked(entry({ title: "T", content: "y".repeat(241) })));
    expect(long).toContain(`] T: ${"y".repeat(239)}…`);
    expect(long).not.toContain("y".repeat(240));
  });

  it("stops at the first line over the budget, so an oversized first line leaves the block empty", () => {
    const huge = entry({ id: "huge", title: "t".repeat(1400), content: "c" });
    expect(formatMemoryBlock(ranked(huge, entry({ id: "small", title: "s", content: "c" })))).toBe("");
    const lines = Array.from({ length: 8 }, (_, i) => entry({ id: `m${i}`, title: "t".repeat(180), content: "c".repeat(100) }));
    const kept = formatMemoryBlock(ranked(...lines)).split("\n").slice(2);
    expect(kept.map((l) => l.slice(0, 12))).toEqual(["- [memory:m0", "- [memory:m1", "- [memory:m2", "- [memory:m3"]);
    expect(kept.join("").length).toBeLessThanOrEqual(1400);
  });
});
