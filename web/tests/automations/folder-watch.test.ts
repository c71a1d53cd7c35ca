// @vitest-environment node
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { hasNativeInvoke, installNativeBridge, installRecordingBridge } from "../../src/agent/tools/testing/bridge";
import {
  clearFolderDebounces,
  dispatchFolderEvent,
  matchesFilePattern,
  MAX_WATCH_DEPTH,
  normalizeWatchPath,
  startFolderWatch,
  takeFolderSnapshot,
  type FolderWatchServices,
} from "../../src/automations/folder-watch";
import type { Automation, AutomationTrigger, TriggerPayload } from "../../src/automations/types";
import { automationRecord } from "./record";

function watcher(id: string, trigger: Partial<Extract<AutomationTrigger, { kind: "folder_watch" }>>, extra: Partial<Automation> = {}): Automation {
  return automationRecord({ id, name: id, trigger: { kind: "folder_watch", path: "", ...trigger }, ...extra });
}

function services(automations: Automation[]) {
  const starts: { id: string; payload: TriggerPayload; at: number }[] = [];
  const s: FolderWatchServices = {
    listAutomations: async (userId) => automations.filter((a) => a.userId === userId),
    startRun: async (id, payload) => {
      starts.push({ id, payload, at: Date.now() });
    },
  };
  return { s, starts };
}

describe("patterns and paths", () => {
  it.each([
    ["C:\\in\\Invoice.PDF", "*.pdf", true],
    ["/in/x.pdf.tmp", "*.pdf", false],
    ["/in/inv1.pdf", "inv?.pdf", true],
    ["/in/inv12.pdf", "inv?.pdf", false],
    ["/in/a+b (1).pdf", "a+b (?).pdf", true],
    ["/in/anything", "  ", true],
    ["/in/anything", undefined, true],
    ["/in/sub.pdf/readme", "*.pdf", false],
  ])("%s against %s", (path, pattern, expected) => {
    expect(matchesFilePattern(path, pattern)).toBe(expected);
  });

  it("names C:\\Invoices\\ and c:\\invoices as one folder", () => {
    expect(normalizeWatchPath("C:\\Invoices\\")).toBe(normalizeWatchPath("c:\\invoices"));
    expect(normalizeWatchPath("/data/In//")).toBe("/data/in");
  });
});

describe("the debounce", () => {
  afterEach(() => {
    clearFolderDebounces();
    vi.useRealTimers();
  });

  it("starts one run 1,750 ms after the last of three quick changes", async () => {
    vi.useFakeTimers();
    const { s, starts } = services([watcher("a1", { path: "/in/", pattern: "*.pdf", event: "file_created_or_modified", debounceMs: 750, stableForMs: 1000 })]);
    const event = { userId: "u1", watchedPath: "/in", filePath: "/in/Invoice.PDF" };
    await dispatchFolderEvent(s, { ...event, event: "file_created" });
    await vi.advanceTimersByTimeAsync(200);
    await dispatchFolderEvent(s, { ...event, event: "file_modified" });
    await vi.advanceTimersByTimeAsync(250);
    await dispatchFolderEvent(s, { ...event, event: "file_modified" });
    const last = Date.now();
    await vi.advanceTimersByTimeAsync(1749);
    expect(starts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts).toHaveLength(1);
    expect(starts[0].at - last).toBe(1750);
    expect(starts[0].payload).toEqual({
      kind: "folder_watch",
      reason: "folder_watch",
      watchedPath: "/in",
      folderPath: "/in",
      filePath: "/in/Invoice.PDF",
      fileName: "Invoice.PDF",
      eventType: "file_modified",
      detectedAt: new Date(last + 1750).toISOString(),
      pattern: "*.pdf",
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(starts).toHaveLength(1);
  });

  it("picks the automations whose folder, event and pattern match", async () => {
    vi.useFakeTimers();
    const { s, starts } = services([
      watcher("created", { path: "C:\\Invoices\\", pattern: "*.pdf" }),
      watcher("modified-only", { path: "c:\\invoices", event: "file_modified" }),
      watcher("other-folder", { path: "c:\\other" }),
      watcher("txt", { path: "c:\\invoices", pattern: "*.txt" }),
      watcher("paused", { path: "c:\\invoices" }, { enabled: false, status: "paused" }),
      watcher("draft", { path: "c:\\invoices" }, { enabled: false, status: "disabled" }),
      // A failed last run keeps the trigger armed, as the store arms it.
      watcher("errored", { path: "c:\\invoices" }, { status: "error" }),
      watcher("someone-else", { path: "c:\\invoices" }, { userId: "u2" }),
    ]);
    await dispatchFolderEvent(s, { userId: "u1", watchedPath: "c:\\invoices", filePath: "c:\\invoices\\a.pdf", event: "file_created" });
    await vi.advanceTimersByTimeAsync(750);
    expect(starts.map((x) => x.id)).toEqual(["created", "errored"]);
  });
});

describe.skipIf(!hasNativeInvoke())("watching a real folder through the native commands", () => {
  let root: string;
  let uninstall: () => void;
  let listings = 0;
  beforeAll(() => {
    root = mkdtempSync(join(tmpdir(), "varnok-watch-"));
    uninstall = installNativeBridge();
    const bridge = (globalThis as { window?: { __VARNOK__?: { invoke: (n: string, a: unknown) => Promise<unknown> } } }).window!.__VARNOK__!;
    const real = bridge.invoke;
    bridge.invoke = async (name, args) => {
      const answer = await real(name, args);
      if (name === "dir_list") listings += 1;
      return answer;
    };
  });
  afterAll(() => {
    uninstall();
    rmSync(root, { recursive: true, force: true });
  });
  afterEach(() => clearFolderDebounces());

  it("reports files added or changed after the start, never those already there", async () => {
    const folder = mkdtempSync(join(root, "in-"));
    for (const name of ["one.pdf", "two.PDF"]) writeFileSync(join(folder, name), name);
    writeFileSync(join(folder, "x.pdf.tmp"), "partial");
    const automation = watcher("w1", { path: `${folder}/`, pattern: "*.pdf", event: "file_created_or_modified", pollIntervalMs: 100, debounceMs: 0 });
    const { s, starts } = services([automation]);
    const watch = startFolderWatch(s, automation);
    if (!watch) throw new Error("no watch started");
    try {
      await watch.ready;
      const baseline = listings;
      await vi.waitFor(() => expect(listings).toBeGreaterThanOrEqual(baseline + 2), { timeout: 60_000, interval: 50 });
      expect(starts).toEqual([]);

      writeFileSync(join(folder, "Invoice.PDF"), "new");
      writeFileSync(join(folder, "later.pdf.tmp"), "ignored");
      await vi.waitFor(() => expect(starts.map((x) => x.payload.fileName)).toEqual(["Invoice.PDF"]), { timeout: 60_000, interval: 50 });
      expect(starts[0].payload).toMatchObject({ eventType: "file_created", watchedPath: `${folder}/`, filePath: `${folder}/Invoice.PDF` });

      writeFileSync(join(folder, "one.pdf"), "grown to a longer text");
      await vi.waitFor(() => expect(starts).toHaveLength(2), { timeout: 60_000, interval: 50 });
      expect(starts[1].payload).toMatchObject({ fileName: "one.pdf", eventType: "file_modified" });
    } finally {
      watch.stop();
    }
  });
});

/**
 * A folder tree served the way dir_list and fs_metadata answer; a listed folder name maps to its entries.
 * With `links`, fs_resolve_paths answers each folder's real path (a link's target, else the folder).
 */
function treeBridge(tree: Record<string, string[] | null>, links?: Record<string, string>) {
  return installRecordingBridge((name, args) => {
    if (name === "fs_resolve_paths" && links) return (args.paths as string[]).map((p) => links[p] ?? p);
    const path = String(args.path).replace(/[\\/]+$/, "");
    if (name === "dir_list") {
      const entries = tree[path];
      if (entries === null) throw `Failed to list ${path}: Permission denied (os error 13)`;
      if (entries === undefined) throw `Failed to list ${path}: No such file or directory (os error 2)`;
      return entries;
    }
    if (name === "fs_metadata") {
      const isDir = path in tree;
      return JSON.stringify({ path, is_dir: isDir, is_file: !isDir, size: path.length, modified_unix: 7, readonly: false });
    }
    throw `unexpected ${name}`;
  });
}

describe("snapshots", () => {
  it("goes into subfolders only when asked and keeps an unreadable subfolder's files", async () => {
    const tree: Record<string, string[] | null> = { "C:\\in": ["top.pdf", "sub", "note.txt"], "C:\\in\\sub": ["deep.pdf"] };
    const bridge = treeBridge(tree);
    try {
      const trigger = { kind: "folder_watch" as const, path: "C:\\in\\", pattern: "*.pdf" };
      const paths = (snap: Map<string, { path: string }>) => [...snap.values()].map((e) => e.path);
      expect(paths(await takeFolderSnapshot(trigger))).toEqual(["C:\\in\\top.pdf"]);
      const full = await takeFolderSnapshot({ ...trigger, includeSubfolders: true });
      expect(paths(full)).toEqual(["C:\\in\\top.pdf", "C:\\in\\sub\\deep.pdf"]);
      expect([...full.keys()]).toEqual(["c:\\in\\top.pdf", "c:\\in\\sub\\deep.pdf"]);

      tree["C:\\in\\sub"] = null;
      expect(paths(await takeFolderSnapshot({ ...trigger, includeSubfolders: true }, full))).toEqual(["C:\\in\\top.pdf", "C:\\in\\sub\\deep.pdf"]);
      tree["C:\\in"] = null;
      await expect(takeFolderSnapshot(trigger, full)).rejects.toThrow("folder_unreadable");
      // One dir_list per folder and poll.
      expect(bridge.calls.filter((c) => c.name === "dir_list").map((c) => c.args.path)).toEqual([
        "C:\\in\\",
        "C:\\in\\",
        "C:\\in\\sub",
        "C:\\in\\",
        "C:\\in\\sub",
        "C:\\in\\",
      ]);
    } finally {
      bridge.uninstall();
    }
  });
});

describe("folder links", () => {
  it("walks each real folder once, so links back up end", async () => {
    const tree: Record<string, string[] | null> = { "/in": ["a.pdf", "up", "sub"], "/in/up": ["a.pdf", "up", "sub"], "/in/sub": ["b.pdf", "loop"], "/in/sub/loop": ["b.pdf", "loop"] };
    const bridge = treeBridge(tree, { "/in/up": "/in", "/in/sub/loop": "/in/sub" });
    try {
      const snap = await takeFolderSnapshot({ kind: "folder_watch", path: "/in", pattern: "*.pdf", includeSubfolders: true });
      expect([...snap.keys()]).toEqual(["/in/a.pdf", "/in/sub/b.pdf"]);
    } finally {
      bridge.uninstall();
    }
  });

  it("stops at the depth limit when every level is a new folder", async () => {
    const tree: Record<string, string[] | null> = {};
    let folder = "/in";
    for (let i = 0; i < MAX_WATCH_DEPTH + 5; i++) {
      tree[folder] = ["f.pdf", "d"];
      folder += "/d";
    }
    const bridge = treeBridge(tree, {});
    try {
      const snap = await takeFolderSnapshot({ kind: "folder_watch", path: "/in", pattern: "*.pdf", includeSubfolders: true });
      expect(snap.size).toBe(MAX_WATCH_DEPTH + 1);
    } finally {
      bridge.uninstall();
    }
  });
});

describe("a folder that is unreadable for a while", () => {
  afterEach(() => clearFolderDebounces());

  it("does not report its files as new when it can be read again", async () => {
    let readable = true;
    const files = ["a.pdf", "b.pdf"];
    const bridge = installRecordingBridge((name, args) => {
      if (name === "dir_list") {
        if (!readable) throw "Failed to list /in: Permission denied (os error 13)";
        return args.path === "/in" ? files : [];
      }
      if (name === "fs_metadata") return JSON.stringify({ path: args.path, is_dir: false, is_file: true, size: 1, modified_unix: 7 });
      throw `unexpected ${name}`;
    });
    const automation = watcher("w2", { path: "/in", pollIntervalMs: 500, debounceMs: 0 });
    const { s, starts } = services([automation]);
    const watch = startFolderWatch(s, automation);
    try {
      await watch?.ready;
      readable = false;
      const polls = () => bridge.calls.filter((c) => c.name === "dir_list").length;
      const before = polls();
      await vi.waitFor(() => expect(polls()).toBeGreaterThan(before), { timeout: 60_000, interval: 20 });
      readable = true;
      files.push("c.pdf");
      await vi.waitFor(() => expect(starts.map((x) => x.payload.fileName)).toEqual(["c.pdf"]), { timeout: 60_000, interval: 20 });
    } finally {
      watch?.stop();
      bridge.uninstall();
    }
  });
});
