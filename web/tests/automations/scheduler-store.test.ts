// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { runLoginBackgroundSteps, stopBackgroundWork } from "../../src/frame/startup";
import { armedAutomationIds, installAutomationScheduler, restoreAutomationScheduler, stopAllAutomationTimers } from "../../src/automations/scheduler";
import { runAutomationNow } from "../../src/automations/start";
import { createAutomation, getAutomation, listAutomationRuns, pauseAutomation, resumeAutomation } from "../../src/automations/store";
import type { CreateAutomationInput } from "../../src/automations/types";

vi.mock("../../src/automations/start", () => ({ runAutomationNow: vi.fn(async () => ({ automationRunId: "auto-run-x", queueItemId: "queue-x" })) }));
const start = vi.mocked(runAutomationNow);

const hourly = (extra: Partial<CreateAutomationInput> = {}): CreateAutomationInput => ({
  userId: "u1",
  name: "Hourly",
  chatMode: "none",
  trigger: { kind: "schedule", intervalMinutes: 60 },
  taskTemplate: { prompt: "p" },
  ...extra,
});

beforeEach(() => setCoworkerBackend(new MemoryCoworkerBackend()));
afterEach(() => {
  stopBackgroundWork();
  stopAllAutomationTimers();
  start.mockClear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("restoring from the store", () => {
  it("catches up a due time 10 minutes late through the run starter", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T08:00:00Z") });
    const a = await createAutomation(hourly());
    vi.setSystemTime(Date.parse("2026-03-06T09:10:00Z"));
    await restoreAutomationScheduler("u1");
    expect(start.mock.calls).toEqual([[a.id, { reason: "missed_schedule", dueAt: "2026-03-06T09:00:00.000Z" }]]);
    expect((await getAutomation(a.id))?.nextRunAt).toBe("2026-03-06T10:10:00.000Z");
    expect(await listAutomationRuns(a.id)).toEqual([]);
  });

  it("records a due time 20 minutes late as a skipped run, without starting the agent", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-06T08:00:00Z") });
    const a = await createAutomation(hourly());
    await createAutomation(hourly({ name: "Draft", enabled: false }));
    vi.setSystemTime(Date.parse("2026-03-06T09:20:00Z"));
    await restoreAutomationScheduler("u1");
    expect(start).not.toHaveBeenCalled();
    const runs = await listAutomationRuns(a.id);
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({
      status: "skipped",
      completedAt: "2026-03-06T09:20:00.000Z",
      triggerPayload: { reason: "missed_threshold_exceeded", dueAt: "2026-03-06T09:00:00.000Z", missedByMs: 1_200_000 },
    });
    expect(await getAutomation(a.id)).toMatchObject({ status: "active", nextRunAt: "2026-03-06T10:20:00.000Z", lastRunAt: "2026-03-06T09:20:00.000Z" });
    expect(armedAutomationIds().schedules).toEqual([a.id]);
  });
});

describe("the background step", () => {
  it("arms store changes while signed in and nothing after sign-out", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    installAutomationScheduler();
    await runLoginBackgroundSteps("u1");
    const a = await createAutomation(hourly());
    expect(armedAutomationIds().schedules).toEqual([a.id]);
    await pauseAutomation(a.id);
    expect(armedAutomationIds().schedules).toEqual([]);
    await resumeAutomation(a.id);
    expect(armedAutomationIds().schedules).toEqual([a.id]);

    stopBackgroundWork();
    expect(armedAutomationIds().schedules).toEqual([]);
    await createAutomation(hourly({ name: "After sign-out" }));
    await resumeAutomation(a.id);
    expect(armedAutomationIds().schedules).toEqual([]);
  });
});
