/** The daily summary of a day's work as one episodic memory, its scheduler, and the retention of episodes. */
import { listTaskRuns } from "../agent/core/task-runs";
import { listChatSessions, listMessages } from "../data/chats";
import { dateKeyInZone, dayBoundsInZone, minuteOfDayInZone, storedInstant } from "../data/local-time";
import { archiveMemoryEntry, createMemoryEntry, listMemoryEntries, type MemoryEntry } from "./entries";
import { loadMemorySettings, SUMMARY_TIME_PATTERN, type MemorySettings } from "./settings";

export interface DayActivity {
  date: string;
  chats: { title: string; userMessages: string[] }[];
  completedTasks: { title: string; summary: string; outputs: string[] }[];
  openTasks: string[];
  corrections: string[];
  newFacts: string[];
}

export type DailySummaryResult =
  | { created: true; entry: MemoryEntry }
  | { created: false; reason: "memory_disabled" | "already_exists" | "nothing_to_summarize" | "reads_failed" };

export const LAST_RUN_KEY = "memory_daily_summary_last_run";
export const SUMMARY_CHECK_MS = 900_000;
const DAY_MS = 86_400_000;

/** The calendar date as YYYY-MM-DD in the time zone (the machine's when none is given). */
export function localDateKey(date: Date = new Date(), timeZone?: string): string {
  return dateKeyInZone(date.getTime(), timeZone);
}

/** Tells whether a stored timestamp (UTC) falls within the local day: its real start to the next day's. */
function dayTest(date: string, timeZone?: string): (stamp: unknown) => boolean {
  const bounds = dayBoundsInZone(date, timeZone);
  return (stamp) => {
    const instant = storedInstant(stamp);
    return bounds !== null && instant !== null && instant >= bounds.start && instant < bounds.end;
  };
}

export async function collectDayActivity(userId: string, date: string, workspaceId?: string, timeZone?: string): Promise<DayActivity> {
  return (await collectDay(userId, date, workspaceId, timeZone)).activity;
}

/** The day's activity and how many of its three reads failed. */
async function collectDay(userId: string, date: string, workspaceId: string | undefined, timeZone: string | undefined): Promise<{ activity: DayActivity; failedReads: number }> {
  const activity: DayActivity = { date, chats: [], completedTasks: [], openTasks: [], corrections: [], newFacts: [] };
  const onDay = dayTest(date, timeZone);
  let failedReads = 0;
  try {
    for (const session of await listChatSessions(workspaceId ?? null)) {
      if (!onDay(session.updated_at) && !onDay(session.created_at)) continue;
      const userMessages = (await listMessages(session.id))
        .filter((m) => m.role === "user" && typeof m.content === "string" && m.content.trim() !== "" && onDay(m.created_at))
        .map((m) => m.content);
      if (userMessages.length) activity.chats.push({ title: session.title || "Chat", userMessages });
    }
  } catch (error) {
    failedReads++;
    console.warn("Daily summary: chats unavailable:", error);
  }
  try {
    for (const run of await listTaskRuns({ userId, ...(workspaceId ? { workspaceId } : {}) })) {
      if (!onDay(run.completedAt) && !onDay(run.startedAt) && !onDay(run.updatedAt)) continue;
      if (run.status === "completed") {
        activity.completedTasks.push({ title: run.title, summary: run.summary ?? "", outputs: (run.outputRefs ?? []).map((o) => o.label) });
      } else if (run.status !== "cancelled") {
        activity.openTasks.push(`${run.title} (${run.status})`);
      }
    }
  } catch (error) {
    failedReads++;
    console.warn("Daily summary: task runs unavailable:", error);
  }
  try {
    for (const entry of await listMemoryEntries({ userId, workspaceId })) {
      if (!onDay(entry.createdAt)) continue;
      if (entry.type === "correction" || entry.type === "preference") activity.corrections.push(entry.title);
      if (entry.type === "client_profile" || entry.type === "project") activity.newFacts.push(entry.title);
    }
  } catch (error) {
    failedReads++;
    console.warn("Daily summary: memories unavailable:", error);
  }
  return { activity, failedReads };
}

function clip(text: string, limit: number): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > limit ? `${flat.slice(0, limit - 1)}…` : flat;
}

function section(heading: string, items: readonly string[], max: number): string {
  const kept: string[] = [];
  const seen = new Set<string>();
  for (const raw of items) {
    // One item is one line of the list.
    const item = raw.replace(/\s+/g, " ").trim();
    if (!item || seen.has(item.toLowerCase())) continue;
    seen.add(item.toLowerCase());
    kept.push(item);
  }
  const lines = kept.slice(0, max).map((i) => `- ${i}`);
  return [`### ${heading}`, ...(lines.length ? lines : ["- —"])].join("\n");
}

export function formatDailySummary(activity: DayActivity): string {
  const worked = [
    ...activity.chats.map((c) => `${c.title}: ${clip(c.userMessages[0] ?? "", 90)}`),
    ...activity.completedTasks.map((t) => `Task: ${t.title}`),
  ];
  const decisions = activity.completedTasks.filter((t) => t.summary.trim()).map((t) => `${t.title} — ${clip(t.summary, 120)}`);
  return [
    section("What we worked on", worked, 12),
    section("Important decisions", decisions, 8),
    section("New client/project facts", activity.newFacts, 8),
    section("Open tasks", activity.openTasks, 8),
    section("Corrections/preferences learned", activity.corrections, 8),
    section("Follow-ups for tomorrow", activity.openTasks, 8),
  ].join("\n\n");
}

export async function createDailySummary(
  userId: string,
  date: string = localDateKey(),
  options: { settings?: MemorySettings; workspaceId?: string; force?: boolean; timeZone?: string } = {},
): Promise<DailySummaryResult> {
  const settings = options.settings ?? (await loadMemorySettings());
  if (!settings.enabled) return { created: false, reason: "memory_disabled" };
  const workspaceId = options.workspaceId || undefined;
  if (!options.force) {
    const existing = await listMemoryEntries({ userId, type: "episodic", status: ["active", "suggested"], workspaceId });
    if (existing.some((e) => e.metadata?.summaryDate === date)) return { created: false, reason: "already_exists" };
  }
  const { activity, failedReads } = await collectDay(userId, date, workspaceId, options.timeZone);
  // A summary of reads that failed would stand for the day as if it were complete; the next check tries again.
  if (failedReads > 0 && !options.force) return { created: false, reason: "reads_failed" };
  const empty = [activity.chats, activity.completedTasks, activity.openTasks, activity.corrections, activity.newFacts].every((l) => l.length === 0);
  if (empty && !options.force) return { created: false, reason: "nothing_to_summarize" };
  const entry = await createMemoryEntry({
    userId,
    ...(workspaceId ? { workspaceId } : {}),
    type: "episodic",
    title: `Daily summary — ${date}`,
    content: formatDailySummary(activity),
    tags: ["daily-summary", date],
    source: "system",
    confidence: 0.6,
    scope: workspaceId ? "workspace" : "global",
    status: settings.autoSaveLowRisk ? "active" : "suggested",
    writePolicy: settings.autoSaveLowRisk ? "auto_low_risk" : "suggest_then_confirm",
    metadata: { summaryDate: date, kind: "daily_summary" },
  });
  return { created: true, entry };
}

export async function pruneEpisodicMemories(userId: string, settings: MemorySettings, now: number = Date.now()): Promise<number> {
  if (!settings.enabled || !(settings.episodicRetentionDays > 0)) return 0;
  const cutoff = now - settings.episodicRetentionDays * DAY_MS;
  let archived = 0;
  for (const entry of await listMemoryEntries({ userId, type: "episodic", status: "active" })) {
    const created = Date.parse(entry.createdAt);
    if (Number.isFinite(created) && created < cutoff) {
      await archiveMemoryEntry(entry.id);
      archived++;
    }
  }
  return archived;
}

export function dailySummaryDue(now: Date, settings: MemorySettings, lastRun: string | null | undefined, timeZone?: string): { due: boolean; date: string } {
  const date = localDateKey(now, timeZone);
  if (!settings.enabled || !settings.dailySummary || lastRun === date || !SUMMARY_TIME_PATTERN.test(settings.dailySummaryTime)) return { due: false, date };
  const [hours, minutes] = settings.dailySummaryTime.split(":").map(Number);
  return { due: minuteOfDayInZone(now.getTime(), timeZone) >= hours * 60 + minutes, date };
}

/** Each user has a last-run date of their own: one installation may serve several users. */
export function lastRunKey(userId: string): string {
  return `${LAST_RUN_KEY}:${userId}`;
}

function readLastRun(userId: string): string | null {
  try {
    return localStorage.getItem(lastRunKey(userId));
  } catch {
    return null;
  }
}

function writeLastRun(userId: string, date: string): void {
  try {
    localStorage.setItem(lastRunKey(userId), date);
  } catch {
    // the next check simply tries again
  }
}

/** One scheduled check: prune, then summarise today once it is due. */
export async function runDailySummaryCheck(userId: string, now: Date = new Date(), timeZone?: string): Promise<void> {
  try {
    const settings = await loadMemorySettings();
    try {
      await pruneEpisodicMemories(userId, settings, now.getTime());
    } catch (error) {
      console.warn("Episodic memory pruning failed:", error);
    }
    const { due, date } = dailySummaryDue(now, settings, readLastRun(userId), timeZone);
    if (!due) return;
    const result = await createDailySummary(userId, date, { settings, timeZone });
    // A day whose reads failed is not done: the next check tries it again.
    if (result.created || result.reason !== "reads_failed") writeLastRun(userId, date);
  } catch (error) {
    console.warn("Daily summary check failed:", error);
  }
}

let stopCurrent: (() => void) | null = null;

/** Checks now and every 15 minutes for this user; a later call replaces the earlier scheduler. */
export function restoreDailySummaryScheduler(userId: string): () => void {
  stopCurrent?.();
  let stopped = false;
  let running = false;
  const tick = () => {
    if (stopped || running) return;
    running = true;
    void runDailySummaryCheck(userId).finally(() => {
      running = false;
    });
  };
  const timer = setInterval(tick, SUMMARY_CHECK_MS);
  tick();
  const stop = () => {
    stopped = true;
    clearInterval(timer);
    if (stopCurrent === stop) stopCurrent = null;
  };
  stopCurrent = stop;
  return stop;
}
