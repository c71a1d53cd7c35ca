// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  armedAutomationIds,
  restoreAutomationSchedulerWith,
  restoreAutomationWith,
  setLongTimeout,
  stopAllAutomationTimers,
  stopAutomationTimer,
  type SchedulerServices,
} from "../../src/automations/scheduler";
import type { Automation, AutomationRun, AutomationTrigger, TriggerPayload } from "../../src/automations/types";
import { automationRecord } from "./record";

const MIN = 60_000;
const DAY = 86_400_000;

function automation(id: string, trigger: AutomationTrigger, extra: Partial<Automation> = {}): Automation {
  return automationRecord({ id, name: `Automation ${id}`, trigger, ...extra });
}

/** Services over an in-memory store; next runs of interval triggers only. */
function harness(initial: Automation[], startRun: (id: string, payload: TriggerPayload) => Promise<unknown> = async () => ({})) {
  const store = new Map(initial.map((a) => [a.id, structuredClone(a)]));
  const runs: AutomationRun[] = [];
  const results: { id: string; status: string }[] = [];
  const starts: { id: string; payload: TriggerPayload; at: number }[] = [];
  const notices: { id: string; message: string }[] = [];
  const services: SchedulerServices = {
    listAutomations: async (userId) => [...store.values()].filter((a) => a.userId === userId && a.status !== "disabled"),
    startRun: async (id, payload) => {
      starts.push({ id, payload, at: Date.now() });
      return startRun(id, payload);
    },
    calculateNextRun: (trigger, reference) =>
      trigger.kind === "schedule" && (trigger.intervalMinutes ?? 0) > 0 ? new Date(reference.getTime() + trigger.intervalMinutes! * MIN) : null,
    getAutomation: async (id) => (store.has(id) ? structuredClone(store.get(id)!) : null),
    claimDueTime: async (id, dueAt, nextRunAt) => {
      const current = store.get(id);
      if (!current || current.nextRunAt !== dueAt) return null;
      const next = { ...current, nextRunAt };
      store.set(id, next);
      return structuredClone(next);
    },
    createAutomationRun: async (input) => {
      const run: AutomationRun = { id: `run-${runs.length + 1}`, automationId: input.automationId, status: input.status ?? "queued", triggerPayload: input.triggerPayload ?? {} };
      runs.push(run);
      return run;
    },
    recordAutomationRunResult: async (id, status) => {
      results.push({ id, status });
    },
    notifyStartFailed: async (a, message) => {
      notices.push({ id: a.id, message });
    },
  };
  return { services, store, runs, results, starts, notices };
}

afterEach(() => {
  stopAllAutomationTimers();
  vi.useRealTimers();
});

describe("missed runs at restore", () => {
  it.each([
    { lateMin: 10, catchUp: true },
    { lateMin: 15, catchUp: true },
    { lateMin: 20, catchUp: false },
  ])("a due time $lateMin minutes ago", async ({ lateMin, catchUp }) => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T10:00:00Z") });
    const due = new Date(Date.now() - lateMin * MIN).toISOString();
    const h = harness([automation("a1", { kind: "schedule", intervalMinutes: 60 }, { nextRunAt: due })]);
    await restoreAutomationWith(h.services, h.store.get("a1")!);
    if (catchUp) {
      expect(h.starts.map((s) => s.payload)).toEqual([{ reason: "missed_schedule", dueAt: due }]);
      expect(h.runs).toEqual([]);
    } else {
      expect(h.starts).toEqual([]);
      expect(h.runs).toEqual([
        { id: "run-1", automationId: "a1", status: "skipped", triggerPayload: { reason: "missed_threshold_exceeded", dueAt: due, missedByMs: 1_200_000 } },
      ]);
      expect(h.results).toEqual([{ id: "a1", status: "skipped" }]);
    }
    expect(h.store.get("a1")!.nextRunAt).toBe("2026-03-06T11:00:00.000Z");
    expect(armedAutomationIds().schedules).toEqual(["a1"]);
  });

  it("takes another threshold from the options", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T10:00:00Z") });
    const h = harness([automation("a1", { kind: "schedule", intervalMinutes: 60 }, { nextRunAt: "2026-03-06T09:40:00.000Z" })]);
    await restoreAutomationWith(h.services, h.store.get("a1")!, { missedThresholdMinutes: 30 });
    expect(h.starts.map((s) => s.payload.reason)).toEqual(["missed_schedule"]);
  });

  it("notifies a failed catch-up start and keeps the schedule", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T10:00:00Z") });
    const h = harness([automation("a1", { kind: "schedule", intervalMinutes: 30 }, { nextRunAt: "2026-03-06T09:55:00.000Z" })], async () => {
      throw new Error("Automation setup is not ready (pending). Run setup before starting this automation.");
    });
    await restoreAutomationWith(h.services, h.store.get("a1")!);
    expect(h.notices).toEqual([{ id: "a1", message: "Automation setup is not ready (pending). Run setup before starting this automation." }]);
    expect(h.store.get("a1")!.nextRunAt).toBe("2026-03-06T10:30:00.000Z");
    expect(armedAutomationIds().schedules).toEqual(["a1"]);
  });
});

describe("one run per due time across machines", () => {
  it("two restores of the same missed due time start one catch-up run", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T10:00:00Z") });
    const h = harness([automation("a1", { kind: "schedule", intervalMinutes: 60 }, { nextRunAt: "2026-03-06T09:55:00.000Z" })]);
    const seen = h.store.get("a1")!;
    await Promise.all([restoreAutomationWith(h.services, structuredClone(seen)), restoreAutomationWith(h.services, structuredClone(seen))]);
    expect(h.starts.map((s) => s.payload)).toEqual([{ reason: "missed_schedule", dueAt: "2026-03-06T09:55:00.000Z" }]);
    expect(h.store.get("a1")!.nextRunAt).toBe("2026-03-06T11:00:00.000Z");
    expect(armedAutomationIds().schedules).toEqual(["a1"]);
  });

  it("a timer whose due time another machine claimed starts nothing and arms for the stored next run", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T10:00:00Z") });
    const h = harness([automation("a1", { kind: "schedule", intervalMinutes: 60 }, { nextRunAt: "2026-03-06T10:30:00.000Z" })]);
    await restoreAutomationWith(h.services, h.store.get("a1")!);
    // the other machine's timer fired first and moved the next run on
    h.store.set("a1", { ...h.store.get("a1")!, nextRunAt: "2026-03-06T11:30:00.000Z" });
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(h.starts).toEqual([]);
    expect(armedAutomationIds().schedules).toEqual(["a1"]);
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(h.starts.map((s) => s.payload)).toEqual([{ reason: "schedule", dueAt: "2026-03-06T11:30:00.000Z" }]);
  });
});

describe("schedule timers", () => {
  it("fires at the due time, then arms the next one from the firing time", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T10:00:00Z") });
    const h = harness([automation("a1", { kind: "schedule", intervalMinutes: 90 }, { nextRunAt: "2026-03-06T10:30:00.000Z" })]);
    await restoreAutomationWith(h.services, h.store.get("a1")!);
    await vi.advanceTimersByTimeAsync(30 * MIN - 1);
    expect(h.starts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.starts.map((s) => [s.payload, new Date(s.at).toISOString()])).toEqual([[{ reason: "schedule", dueAt: "2026-03-06T10:30:00.000Z" }, "2026-03-06T10:30:00.000Z"]]);
    expect(h.store.get("a1")!.nextRunAt).toBe("2026-03-06T12:00:00.000Z");
    await vi.advanceTimersByTimeAsync(90 * MIN);
    expect(h.starts.map((s) => s.payload.dueAt)).toEqual(["2026-03-06T10:30:00.000Z", "2026-03-06T12:00:00.000Z"]);
  });

  it("waits more than 24.8 days for a monthly run and fires on its day", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-01-15T07:30:00Z") });
    const due = "2026-02-15T07:30:00.000Z";
    const h = harness([automation("a1", { kind: "schedule", cron: "30 7 15 * *", timezone: "UTC" }, { nextRunAt: due })]);
    await restoreAutomationWith(h.services, h.store.get("a1")!);
    await vi.advanceTimersByTimeAsync(30 * DAY);
    expect(h.starts).toEqual([]);
    await vi.advanceTimersByTimeAsync(DAY);
    expect(h.starts.map((s) => new Date(s.at).toISOString())).toEqual([due]);
  });

  it("arms nothing for a paused, draft or manual automation, and a restore replaces the old timer", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T10:00:00Z") });
    const h = harness([
      automation("paused", { kind: "schedule", intervalMinutes: 5 }, { enabled: false, status: "paused" }),
      automation("draft", { kind: "schedule", intervalMinutes: 5 }, { enabled: false, status: "disabled" }),
      automation("manual", { kind: "manual" }),
      automation("live", { kind: "schedule", intervalMinutes: 5 }),
    ]);
    for (const a of h.store.values()) await restoreAutomationWith(h.services, a);
    await restoreAutomationWith(h.services, h.store.get("live")!);
    expect(armedAutomationIds().schedules).toEqual(["live"]);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(h.starts.map((s) => s.id)).toEqual(["live"]);
    stopAutomationTimer("live");
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(h.starts).toHaveLength(1);
  });

  it("restores every automation of the user and fires nothing after sign-out", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T10:00:00Z") });
    const h = harness([
      automation("a1", { kind: "schedule", intervalMinutes: 5 }),
      automation("a2", { kind: "schedule", intervalMinutes: 7 }),
      automation("other", { kind: "schedule", intervalMinutes: 5 }, { userId: "u2" }),
    ]);
    await restoreAutomationSchedulerWith(h.services, "u1");
    expect(armedAutomationIds().schedules.sort()).toEqual(["a1", "a2"]);
    stopAllAutomationTimers();
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(h.starts).toEqual([]);
  });

  it("lets a restore that was under way at sign-out arm nothing", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T10:00:00Z") });
    let release: () => void = () => undefined;
    const h = harness([automation("a1", { kind: "schedule", intervalMinutes: 5 }, { nextRunAt: "2026-03-06T09:58:00.000Z" })], () => new Promise((r) => (release = () => r({}))));
    const restoring = restoreAutomationWith(h.services, h.store.get("a1")!);
    await vi.advanceTimersByTimeAsync(0);
    stopAllAutomationTimers();
    release();
    await restoring;
    expect(armedAutomationIds().schedules).toEqual([]);
  });
});

describe("setLongTimeout", () => {
  it("never fires early and can be cancelled between chunks", async () => {
    vi.useFakeTimers({ now: 0 });
    let fired = 0;
    const timer = setLongTimeout(() => (fired += 1), 40 * DAY);
    await vi.advanceTimersByTimeAsync(40 * DAY - 1);
    expect(fired).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fired).toBe(1);
    const cancelled = setLongTimeout(() => (fired += 1), Date.now() + 3 * DAY);
    await vi.advanceTimersByTimeAsync(DAY + 5);
    cancelled.cancel();
    await vi.advanceTimersByTimeAsync(5 * DAY);
    expect(fired).toBe(1);
    timer.cancel();
  });
});
