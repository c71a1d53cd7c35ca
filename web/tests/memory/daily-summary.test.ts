import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createTaskRun, setTaskRunStatus } from "../../src/agent/core/task-runs";
import { saveMessage, upsertChatSession } from "../../src/data/chats";
import { updateSettings } from "../../src/data/settings";
import {
  collectDayActivity,
  createDailySummary,
  dailySummaryDue,
  formatDailySummary,
  lastRunKey,
  localDateKey,
  pruneEpisodicMemories,
  restoreDailySummaryScheduler,
  type DayActivity,
} from "../../src/memory/daily-summary";
import { createMemoryEntry, deleteMemoryEntry, getMemoryEntry, listMemoryEntries } from "../../src/memory/entries";
import { migrateLegacyMemoryEntries } from "../../src/memory/legacy";
import { DEFAULT_MEMORY_SETTINGS, loadMemorySettings, saveMemorySettings, type MemorySettings } from "../../src/memory/settings";
import { freshDatabasePerTest } from "../data/fresh-database";
import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend, type CoworkerRecord, type RecordLike } from "../../src/data/collections";
import { runDailySummaryCheck } from "../../src/memory/daily-summary";

// Stored times are UTC while date keys are local: the cases run where the two agree. The worker's process
// runs later files too, so the zone is given back.
const zoneBefore = process.env.TZ;
process.env.TZ = "UTC";
afterAll(() => {
  if (zoneBefore === undefined) delete process.env.TZ;
  else process.env.TZ = zoneBefore;
});

const db = freshDatabasePerTest("mem");
const settings = (patch: Partial<MemorySettings> = {}): MemorySettings => ({ ...DEFAULT_MEMORY_SETTINGS, ...patch });
const EMPTY_SUMMARY = ["What we worked on", "Important decisions", "New client/project facts", "Open tasks", "Corrections/preferences learned", "Follow-ups for tomorrow"]
  .map((h) => `### ${h}\n- —`)
  .join("\n\n");

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("the summary text", () => {
  it("lists six sections, clipped, without repeats, each at most its count", () => {
    const activity: DayActivity = {
      date: "2026-03-10",
      chats: [
        { title: "Invoices", userMessages: [`Please   check ${"x".repeat(100)}`, "second"] },
        { title: "invoices", userMessages: [`please check ${"x".repeat(100)}`] },
      ],
      completedTasks: [
        { title: "Report", summary: "Saved report.pdf", outputs: [] },
        { title: "Mail", summary: " ", outputs: [] },
      ],
      openTasks: Array.from({ length: 10 }, (_, i) => `Task ${i} (running)`),
      corrections: ["Use metric", "use METRIC", " "],
      newFacts: [],
    };
    const text = formatDailySummary(activity);
    const sections = text.split("\n\n");
    expect(sections).toHaveLength(6);
    expect(sections[0]).toBe(`### What we worked on\n- Invoices: Please check ${"x".repeat(76)}…\n- Task: Report\n- Task: Mail`);
    expect(sections[1]).toBe("### Important decisions\n- Report — Saved report.pdf");
    expect(sections[2]).toBe("### New client/project facts\n- —");
    expect(sections[3].split("\n")).toHaveLength(9);
    expect(sections[4]).toBe("### Corrections/preferences learned\n- Use metric");
    expect(sections[5]).toBe(sections[3].replace("Open tasks", "Follow-ups for tomorrow"));
  });
});

describe("collecting and creating a day", () => {
  const today = () => localDateKey();

  it("gathers the day's chats, task runs and memories of the workspace", async () => {
    const user = db.user;
    await upsertChatSession("c1", "Invoices", null);
    await saveMessage("m1", "c1", "user", "Send the March invoices");
    await saveMessage("m2", "c1", "assistant", "Done");
    await saveMessage("m3", "c1", "user", "  ");
    await upsertChatSession("c2", "", null);
    await saveMessage("m4", "c2", "user", "Hello");
    await upsertChatSession("c3", "Other project", "proj-2");
    await saveMessage("m5", "c3", "user", "Not mine");
    await upsertChatSession("c4", "Yesterday", null);
    db.bridge.openFile(`varnok_${user}.db`).prepare("UPDATE sessions SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00' WHERE id = 'c4'").run();

    const done = await createTaskRun({ userId: user, sessionId: "c1", title: "Report", originalPrompt: "Make the report", modelId: "m", autonomyMode: "semi" });
    await setTaskRunStatus(done.id, "completed", { summary: "Saved report.pdf" });
    await createTaskRun({ userId: user, sessionId: "c1", title: "Running one", originalPrompt: "p", modelId: "m", autonomyMode: "semi" });
    const cancelled = await createTaskRun({ userId: user, sessionId: "c1", title: "Cancelled one", originalPrompt: "p", modelId: "m", autonomyMode: "semi" });
    await setTaskRunStatus(cancelled.id, "cancelled");
    await createMemoryEntry({ userId: user, type: "correction", title: "Use the March data", content: "c" });
    await createMemoryEntry({ userId: user, type: "client_profile", title: "Acme — tone", content: "c" });
    await createMemoryEntry({ userId: user, type: "preference", title: "Rejected one", content: "c", status: "rejected" });

    const activity = await collectDayActivity(user, today());
    expect(activity.chats).toEqual([
      { title: "Chat", userMessages: ["Hello"] },
      { title: "Invoices", userMessages: ["Send the March invoices"] },
    ]);
    expect(activity.completedTasks).toEqual([{ title: "Report", summary: "Saved report.pdf", outputs: [] }]);
    expect(activity.openTasks.map((t) => t.replace(/\(\w+\)/, "(…)"))).toEqual(["Running one (…)"]);
    expect(activity.corrections).toEqual(["Use the March data"]);
    expect(activity.newFacts).toEqual(["Acme — tone"]);
  });

  it("is suggested without automatic saving, active with it, and refuses a second summary unless forced", async () => {
    const user = db.user;
    await createMemoryEntry({ userId: user, type: "preference", title: "Metric units", content: "c" });
    const first = await createDailySummary(user, today(), { settings: settings() });
    expect(first).toMatchObject({
      created: true,
      entry: { type: "episodic", status: "suggested", writePolicy: "suggest_then_confirm", source: "system", confidence: 0.6, scope: "global", title: `Daily summary — ${today()}`, tags: ["daily-summary", today()], metadata: { summaryDate: today(), kind: "daily_summary" } },
    });
    expect(await createDailySummary(user, today(), { settings: settings() })).toEqual({ created: false, reason: "already_exists" });
    const forced = await createDailySummary(user, today(), { settings: settings({ autoSaveLowRisk: true }), workspaceId: "proj-1", force: true });
    expect(forced).toMatchObject({ created: true, entry: { status: "active", writePolicy: "auto_low_risk", scope: "workspace", workspaceId: "proj-1" } });
    expect(await createDailySummary(user, today(), { settings: settings({ enabled: false }) })).toEqual({ created: false, reason: "memory_disabled" });
  });

  it("an empty day gives nothing, unless forced: then six empty sections", async () => {
    expect(await createDailySummary(db.user, today(), { settings: settings() })).toEqual({ created: false, reason: "nothing_to_summarize" });
    const forced = await createDailySummary(db.user, today(), { settings: settings(), force: true });
    expect(forced.created && forced.entry.content).toBe(EMPTY_SUMMARY);
  });
});

describe("retention", () => {
  it.each([
    ["retention 30 archives a 31-day-old active episode", 30, "active", "archived"],
    ["and leaves a 31-day-old suggested one", 30, "suggested", "suggested"],
    ["retention 0 archives nothing", 0, "active", "active"],
    ["retention 40 keeps a 31-day-old one", 40, "active", "active"],
  ])("%s", async (_name, days, status, expected) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2026-02-01T10:00:00Z"));
    const old = await createMemoryEntry({ userId: db.user, type: "episodic", title: "old", content: "c", status: status as "active" });
    const kept = await createMemoryEntry({ userId: db.user, type: "preference", title: "not an episode", content: "c" });
    vi.setSystemTime(Date.parse("2026-03-04T10:00:00Z"));
    const archived = await pruneEpisodicMemories(db.user, settings({ episodicRetentionDays: days }));
    expect(archived).toBe(expected === "archived" ? 1 : 0);
    expect((await getMemoryEntry(old.id))?.status).toBe(expected);
    expect((await getMemoryEntry(kept.id))?.status).toBe("active");
  });
});

describe("the scheduler", () => {
  beforeEach(async () => {
    await updateSettings({ memory_daily_summary_time: "22:00" });
  });

  it.each([
    ["before the time", "21:59", null, false],
    ["at the time", "22:00", null, true],
    ["after it, already run today", "22:30", "TODAY", false],
    ["after it, run yesterday", "22:30", "2000-01-01", true],
  ])("due test: %s", (_name, clock, last, due) => {
    const now = new Date(`2026-03-10T${clock}:00`);
    const result = dailySummaryDue(now, settings(), last === "TODAY" ? localDateKey(now) : last);
    expect(result).toEqual({ due, date: "2026-03-10" });
  });

  it.each([
    ["memory off", { enabled: false }],
    ["summaries off", { dailySummary: false }],
    ["a time that does not read", { dailySummaryTime: "late" }],
  ])("is never due with %s", (_name, patch) => {
    expect(dailySummaryDue(new Date("2026-03-10T23:00:00"), settings(patch), null).due).toBe(false);
  });

  it("prunes only before the time, summarises and records the date after it, then only prunes", async () => {
    const user = db.user;
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    vi.setSystemTime(new Date("2026-03-10T21:59:00"));
    await createMemoryEntry({ userId: user, type: "preference", title: "Metric units", content: "c" });
    const oldEpisode = await (async () => {
      vi.setSystemTime(new Date("2026-01-01T10:00:00"));
      const e = await createMemoryEntry({ userId: user, type: "episodic", title: "January", content: "c" });
      vi.setSystemTime(new Date("2026-03-10T21:59:00"));
      return e;
    })();
    const summaries = () => listMemoryEntries({ userId: user, type: "episodic", status: ["active", "suggested"] });
    const settle = () => vi.waitFor(async () => expect((await getMemoryEntry(oldEpisode.id))?.status).toBe("archived"), { timeout: 30_000 });

    const stop = restoreDailySummaryScheduler(user);
    await settle();
    expect(await summaries()).toEqual([]);
    expect(localStorage.getItem(lastRunKey(user))).toBeNull();

    vi.setSystemTime(new Date("2026-03-10T22:05:00"));
    await vi.advanceTimersByTimeAsync(900_000);
    await vi.waitFor(() => expect(localStorage.getItem(lastRunKey(user))).toBe("2026-03-10"), { timeout: 30_000 });
    expect((await summaries()).map((e) => e.title)).toEqual(["Daily summary — 2026-03-10"]);

    // A later check of the day only prunes, also when the summary was deleted since.
    await deleteMemoryEntry((await summaries())[0].id);
    vi.setSystemTime(new Date("2026-03-10T22:20:00"));
    await vi.advanceTimersByTimeAsync(900_000);
    await vi.waitFor(async () => expect(await summaries()).toEqual([]), { timeout: 30_000 });
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("records an empty day as done with no entry, per user", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    vi.setSystemTime(new Date("2026-03-10T22:05:00"));
    localStorage.setItem(lastRunKey("someone-else"), "2026-03-10");
    const stop = restoreDailySummaryScheduler(db.user);
    await vi.waitFor(() => expect(localStorage.getItem(lastRunKey(db.user))).toBe("2026-03-10"), { timeout: 30_000 });
    expect(await listMemoryEntries({ userId: db.user, includeArchived: true })).toEqual([]);
    stop();
  });

  it("runs one scheduler at a time: a new sign-in replaces the previous one", () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    const first = restoreDailySummaryScheduler("user-a");
    restoreDailySummaryScheduler("user-b");
    expect(vi.getTimerCount()).toBe(1);
    first();
    expect(vi.getTimerCount()).toBe(1);
  });
});

describe("local days in the user's time zone", () => {
  // Tokyo is UTC+9; Los Angeles is UTC-7 on 10 March 2026 (summer time began on the 8th).
  it.each([
    { zone: "Asia/Tokyo", at: "2026-03-09T14:59:00Z", inDay: false },
    { zone: "Asia/Tokyo", at: "2026-03-09T15:00:00Z", inDay: true },
    { zone: "Asia/Tokyo", at: "2026-03-10T14:59:00Z", inDay: true },
    { zone: "Asia/Tokyo", at: "2026-03-10T15:00:00Z", inDay: false },
    { zone: "America/Los_Angeles", at: "2026-03-10T06:59:00Z", inDay: false },
    { zone: "America/Los_Angeles", at: "2026-03-10T07:00:00Z", inDay: true },
    { zone: "America/Los_Angeles", at: "2026-03-11T06:30:00Z", inDay: true },
    { zone: "America/Los_Angeles", at: "2026-03-11T07:00:00Z", inDay: false },
  ])("$zone: an entry made at $at belongs to 10 March: $inDay", async ({ zone, at, inDay }) => {
    vi.useFakeTimers({ toFake: ["Date"], now: new Date(at) });
    await createMemoryEntry({ userId: db.user, type: "preference", title: "Metric units", content: "c" });
    vi.useRealTimers();
    const activity = await collectDayActivity(db.user, "2026-03-10", undefined, zone);
    expect(activity.corrections).toEqual(inDay ? ["Metric units"] : []);
  });

  it("reads a database timestamp without a zone as UTC", async () => {
    await upsertChatSession("c1", "Late", null);
    await saveMessage("m1", "c1", "user", "Near midnight");
    db.bridge
      .openFile(`varnok_${db.user}.db`)
      .prepare("UPDATE sessions SET created_at = '2026-03-11 06:30:00', updated_at = '2026-03-11 06:30:00'")
      .run();
    db.bridge.openFile(`varnok_${db.user}.db`).prepare("UPDATE messages SET created_at = '2026-03-11 06:30:00'").run();
    expect((await collectDayActivity(db.user, "2026-03-10", undefined, "America/Los_Angeles")).chats).toEqual([{ title: "Late", userMessages: ["Near midnight"] }]);
    expect((await collectDayActivity(db.user, "2026-03-11", undefined, "America/Los_Angeles")).chats).toEqual([]);
    expect((await collectDayActivity(db.user, "2026-03-11", undefined, "Asia/Tokyo")).chats).toHaveLength(1);
  });

  it.each([
    { zone: "Asia/Tokyo", now: "2026-03-10T12:59:00Z", due: false, date: "2026-03-10" },
    { zone: "Asia/Tokyo", now: "2026-03-10T13:00:00Z", due: true, date: "2026-03-10" },
    { zone: "Asia/Tokyo", now: "2026-03-10T15:30:00Z", due: false, date: "2026-03-11" },
    { zone: "America/Los_Angeles", now: "2026-03-11T04:59:00Z", due: false, date: "2026-03-10" },
    { zone: "America/Los_Angeles", now: "2026-03-11T05:30:00Z", due: true, date: "2026-03-10" },
  ])("$zone at $now: due $due for $date", ({ zone, now, due, date }) => {
    expect(dailySummaryDue(new Date(now), settings({ dailySummaryTime: "22:00" }), null, zone)).toEqual({ due, date });
  });
});

describe("a day whose reads failed", () => {
  /** The store fails every read of task runs; the chat tables are gone. */
  class FailingRuns extends MemoryCoworkerBackend {
    override async all<T extends RecordLike = CoworkerRecord>(collection: string): Promise<T[]> {
      if (collection === "task_runs") throw new Error("store down");
      return super.all<T>(collection);
    }
  }
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    warn.mockRestore();
  });

  it("is neither summarised nor recorded as done, and the next check summarises it", async () => {
    const previous = getCoworkerBackend();
    setCoworkerBackend(new FailingRuns());
    try {
      await updateSettings({ memory_daily_summary_time: "22:00" });
      const file = db.bridge.openFile(`varnok_${db.user}.db`);
      file.prepare("ALTER TABLE sessions RENAME TO sessions_away").run();
      const now = new Date("2026-03-10T22:30:00Z");
      expect(await createDailySummary(db.user, "2026-03-10", { settings: settings(), timeZone: "UTC" })).toEqual({ created: false, reason: "reads_failed" });
      await runDailySummaryCheck(db.user, now, "UTC");
      expect(localStorage.getItem(lastRunKey(db.user))).toBeNull();
      expect(await listMemoryEntries({ userId: db.user, type: "episodic", status: ["active", "suggested"] })).toEqual([]);

      // the reads work again: the next check writes the day's summary and only then records it
      file.prepare("ALTER TABLE sessions_away RENAME TO sessions").run();
      setCoworkerBackend(new MemoryCoworkerBackend());
      vi.useFakeTimers({ toFake: ["Date"], now: new Date("2026-03-10T12:00:00Z") });
      await createMemoryEntry({ userId: db.user, type: "preference", title: "Metric units", content: "c" });
      vi.useRealTimers();
      await runDailySummaryCheck(db.user, now, "UTC");
      expect(localStorage.getItem(lastRunKey(db.user))).toBe("2026-03-10");
      expect((await listMemoryEntries({ userId: db.user, type: "episodic", status: ["active", "suggested"] })).map((e) => e.title)).toEqual(["Daily summary — 2026-03-10"]);
    } finally {
      setCoworkerBackend(previous);
    }
  });
});

describe("legacy migration", () => {
  it("moves each note into a profile memory, titles it by its first 60 characters, and drops blank rows", async () => {
    const file = db.bridge.openFile(`varnok_${db.user}.db`);
    const long = "a".repeat(40) + "b".repeat(60);
    file.prepare("INSERT INTO memory_entries (id, content, created_at) VALUES (?, ?, ?)").run("l1", `  ${long}  `, "2026-01-02 10:00:00");
    file.prepare("INSERT INTO memory_entries (id, content, created_at) VALUES (?, ?, ?)").run("l2", "   ", "2026-01-03 10:00:00");
    file.prepare("INSERT INTO memory_entries (id, content, created_at) VALUES (?, ?, ?)").run("l3", "Prefers tea", "2026-01-01 10:00:00");
    await migrateLegacyMemoryEntries(db.user);
    const entries = await listMemoryEntries({ userId: db.user });
    expect(entries.map((e) => [e.title, e.content, e.type, e.scope, e.source]).sort()).toEqual([
      ["Prefers tea", "Prefers tea", "user_profile", "global", "user"],
      [long.slice(0, 60), long, "user_profile", "global", "user"],
    ]);
    expect(entries.find((e) => e.content === long)?.title).toHaveLength(60);
    expect(file.prepare("SELECT COUNT(*) AS n FROM memory_entries").get()).toEqual({ n: 0 });
  });
});

describe("memory settings in the settings row", () => {
  it("reads the schema defaults, writes flags as 1 and 0, and refuses a time that does not read", async () => {
    expect(await loadMemorySettings()).toEqual(DEFAULT_MEMORY_SETTINGS);
    await saveMemorySettings({ enabled: false, autoSaveLowRisk: true, dailySummaryTime: "7:05", episodicRetentionDays: 7 });
    expect(await loadMemorySettings()).toEqual({ ...DEFAULT_MEMORY_SETTINGS, enabled: false, autoSaveLowRisk: true, dailySummaryTime: "7:05", episodicRetentionDays: 7 });
    const row = db.bridge.openFile(`varnok_${db.user}.db`).prepare("SELECT memory_enabled, memory_auto_save FROM settings").get();
    expect(row).toEqual({ memory_enabled: 0, memory_auto_save: 1 });
    await expect(saveMemorySettings({ dailySummaryTime: "7.05" })).rejects.toThrow("invalid_summary_time:7.05");
  });
});
