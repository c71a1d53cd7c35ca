/** The scheduler: one timer per schedule trigger, missed-run catch-up, and the folder watches. */
import { createNotification } from "../agent/core/approvals";
import { registerBackgroundStep } from "../frame/startup";
import { clearFolderDebounces, startFolderWatch, type FolderWatchHandle, type FolderWatchServices } from "./folder-watch";
import { isAutomationArmed } from "./records";
import { setAutomationSchedulerSync } from "./scheduler-sync";
import { runAutomationNow } from "./start";
import { claimAutomationDueTime, createAutomationRun, getAutomation, listAutomations, recordAutomationRunResult } from "./store";
import { calculateNextRun } from "./triggers";
import type { Automation, AutomationRun, AutomationTrigger, TriggerPayload } from "./types";

export const MISSED_RUN_THRESHOLD_MINUTES = 15;
export const MIN_TIMER_MS = 1_000;
// setTimeout holds at most 2^31-1 ms (24.8 days); longer waits are taken in steps of at most a day.
export const TIMER_CHUNK_MS = 86_400_000;

export interface RestoreOptions {
  missedThresholdMinutes?: number;
}

export interface SchedulerServices extends FolderWatchServices {
  calculateNextRun(trigger: AutomationTrigger, reference: Date): Date | null | undefined;
  getAutomation(id: string): Promise<Automation | null>;
  /** Moves the stored next run from `dueAt` on to `nextRunAt` while it still reads `dueAt`; null when another took it. */
  claimDueTime(id: string, dueAt: string | undefined, nextRunAt: string | undefined): Promise<Automation | null>;
  createAutomationRun(input: { automationId: string; status?: AutomationRun["status"]; triggerPayload?: TriggerPayload }): Promise<AutomationRun>;
  recordAutomationRunResult(id: string, status: AutomationRun["status"], extra?: { error?: string }): Promise<unknown>;
  notifyStartFailed(automation: Automation, message: string): Promise<unknown>;
}

export interface LongTimer {
  cancel(): void;
}

/** Fires fn at the wall-clock time fireAt (never before it), however far ahead that lies. */
export function setLongTimeout(fn: () => void, fireAt: number): LongTimer {
  let handle: ReturnType<typeof setTimeout> | undefined;
  let cancelled = false;
  const arm = () => {
    if (cancelled) return;
    const left = fireAt - Date.now();
    if (left <= 0) {
      handle = undefined;
      fn();
      return;
    }
    handle = setTimeout(arm, Math.min(left, TIMER_CHUNK_MS));
  };
  arm();
  return {
    cancel() {
      cancelled = true;
      if (handle !== undefined) clearTimeout(handle);
    },
  };
}

const scheduleTimers = new Map<string, LongTimer>();
const folderWatches = new Map<string, FolderWatchHandle>();
// Raised by stopAllAutomationTimers: a restore begun before a sign-out arms nothing afterwards.
let generation = 0;

export function stopAutomationTimer(automationId: string): void {
  scheduleTimers.get(automationId)?.cancel();
  scheduleTimers.delete(automationId);
  folderWatches.get(automationId)?.stop();
  folderWatches.delete(automationId);
}

export function stopAllAutomationTimers(): void {
  generation += 1;
  for (const id of new Set([...scheduleTimers.keys(), ...folderWatches.keys()])) stopAutomationTimer(id);
  // A pending folder start would otherwise run for the user who just signed out.
  clearFolderDebounces();
}

export function armedAutomationIds(): { schedules: string[]; folderWatches: string[] } {
  return { schedules: [...scheduleTimers.keys()], folderWatches: [...folderWatches.keys()] };
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function startOrNotify(services: SchedulerServices, automation: Automation, payload: TriggerPayload): Promise<void> {
  try {
    await services.startRun(automation.id, payload);
  } catch (error) {
    await services.notifyStartFailed(automation, errorMessage(error)).catch(() => undefined);
  }
}

/**
 * Claims the due time the automation was armed for (its stored `nextRunAt`, or none stored), moving the
 * stored next run on to the one after `from`. Only the claimer starts a run: with several machines signed
 * in, each due time starts one run.
 */
async function claimDue(services: SchedulerServices, automation: Automation, from: Date, dueAt: string): Promise<Automation | null> {
  const next = services.calculateNextRun(automation.trigger, from);
  const claimed = await services.claimDueTime(automation.id, automation.nextRunAt, next ? next.toISOString() : undefined);
  // One line per due time and machine: which of several signed-in machines started the run.
  console.info(`[automations] due time ${dueAt} of ${automation.id}: ${claimed ? "claimed here" : "already taken"}`);
  return claimed;
}

/** Arms the automation again as the store now has it. */
async function rearmFromStore(services: SchedulerServices, automationId: string, options: RestoreOptions, gen: number): Promise<void> {
  if (gen !== generation) return;
  const stored = await services.getAutomation(automationId);
  if (stored && gen === generation) await restoreWith(services, stored, options, gen);
}

async function restoreWith(services: SchedulerServices, automation: Automation, options: RestoreOptions, gen: number): Promise<void> {
  stopAutomationTimer(automation.id);
  if (gen !== generation || !isAutomationArmed(automation)) return;
  const trigger = automation.trigger;
  if (trigger.kind === "folder_watch") {
    const watch = startFolderWatch(services, automation);
    if (watch) folderWatches.set(automation.id, watch);
    return;
  }
  if (trigger.kind !== "schedule") return;

  const thresholdMs = (options.missedThresholdMinutes ?? MISSED_RUN_THRESHOLD_MINUTES) * 60_000;
  const now = Date.now();
  const stored = automation.nextRunAt ? Date.parse(automation.nextRunAt) : NaN;
  const due = Number.isFinite(stored) ? stored : services.calculateNextRun(trigger, new Date(now))?.getTime();
  if (due === undefined || !Number.isFinite(due)) return;
  const dueAt = new Date(due).toISOString();

  if (due <= now) {
    const lateness = now - due;
    const claimed = await claimDue(services, automation, new Date(now), dueAt);
    if (!claimed) {
      // Another machine caught this due time up (or the automation changed): arm for what it stored.
      await rearmFromStore(services, automation.id, options, gen);
      return;
    }
    if (lateness <= thresholdMs) {
      await startOrNotify(services, automation, { reason: "missed_schedule", dueAt });
    } else {
      await services.createAutomationRun({ automationId: automation.id, status: "skipped", triggerPayload: { reason: "missed_threshold_exceeded", dueAt, missedByMs: lateness } });
      await services.recordAutomationRunResult(automation.id, "skipped");
    }
    await rearmFromStore(services, automation.id, options, gen);
    return;
  }

  const fireAt = now + Math.max(MIN_TIMER_MS, due - now);
  scheduleTimers.get(automation.id)?.cancel();
  const timer = setLongTimeout(() => {
    if (scheduleTimers.get(automation.id) !== timer) return;
    scheduleTimers.delete(automation.id);
    const firedAt = new Date();
    void (async () => {
      if (await claimDue(services, automation, firedAt, dueAt)) await startOrNotify(services, automation, { reason: "schedule", dueAt });
      await rearmFromStore(services, automation.id, options, gen);
    })().catch((error) => console.warn("[automations] schedule timer failed:", error));
  }, fireAt);
  scheduleTimers.set(automation.id, timer);
  console.info(`[automations] ${automation.id} armed for ${dueAt}`);
}

/** (Re-)arms one automation; every restore first clears what the automation had armed. */
export function restoreAutomationWith(services: SchedulerServices, automation: Automation, options: RestoreOptions = {}): Promise<void> {
  return restoreWith(services, automation, options, generation);
}

/** Arms every non-draft automation of the user, all at once; one failing automation does not stop the rest. */
export async function restoreAutomationSchedulerWith(services: SchedulerServices, userId: string, options: RestoreOptions = {}): Promise<void> {
  const gen = generation;
  const automations = await services.listAutomations(userId);
  const results = await Promise.allSettled(automations.map((a) => restoreWith(services, a, options, gen)));
  for (const result of results) if (result.status === "rejected") console.warn("[automations] restore failed:", result.reason);
}

// ---- the application's scheduler: the store, the due times and the run starter ---------------------------

export const defaultSchedulerServices: SchedulerServices = {
  listAutomations: (userId) => listAutomations({ userId }),
  startRun: (automationId, payload) => runAutomationNow(automationId, payload),
  calculateNextRun: (trigger, reference) => calculateNextRun(trigger, reference),
  getAutomation: (id) => getAutomation(id),
  claimDueTime: (id, dueAt, nextRunAt) => claimAutomationDueTime(id, dueAt, nextRunAt),
  createAutomationRun: (input) => createAutomationRun(input),
  recordAutomationRunResult: (id, status, extra) => recordAutomationRunResult(id, status, extra),
  notifyStartFailed: (automation, message) =>
    createNotification({
      userId: automation.userId,
      workspaceId: automation.workspaceId,
      kind: "automation_failed",
      title: `Automation failed: ${automation.name}`,
      body: message,
      metadata: { automationId: automation.id, automationName: automation.name },
    }),
};

export function restoreAutomation(automation: Automation, options: RestoreOptions = {}): Promise<void> {
  return restoreAutomationWith(defaultSchedulerServices, automation, options);
}

export function restoreAutomationScheduler(userId: string, options: RestoreOptions = {}): Promise<void> {
  return restoreAutomationSchedulerWith(defaultSchedulerServices, userId, options);
}

/** Sign-out: no timer, watch or store change of the previous user arms or starts anything. */
export function stopAutomationScheduler(): void {
  setAutomationSchedulerSync(null);
  stopAllAutomationTimers();
}

export function installAutomationScheduler(): void {
  registerBackgroundStep("restoreAutomationScheduler", (userId) => {
    setAutomationSchedulerSync({ restoreAutomation: (a) => restoreAutomation(a), stopAutomationTimer });
    // The stopper is handed back at once, so sign-out stops the timers even while the restore runs on.
    restoreAutomationScheduler(userId).catch((error) => console.error('[login] background init "restoreAutomationScheduler" failed:', error));
    return stopAutomationScheduler;
  });
}
