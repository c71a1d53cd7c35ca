import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const projectCalls = vi.hoisted(() => ({ resolve: vi.fn(), list: vi.fn() }));
vi.mock("../../src/frame/projects", async (original) => ({
  ...(await original<typeof import("../../src/frame/projects")>()),
  resolveActiveProject: projectCalls.resolve,
  listProjects: projectCalls.list,
}));
vi.mock("../../src/data/chats", () => ({ assignUnprojectedChats: vi.fn(async () => 0) }));

import { initialModelTier, loadProjectState, registerBackgroundStep, runLoginBackgroundSteps, startBackgroundWorkAfterPaint, stopBackgroundWork, withTimeout } from "../../src/frame/startup";

const project = { id: "8f7a2c1e-1b2d-4c3e-9f00-aabbccddeeff", name: "Personal" };

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the background chain", () => {
  it("abandons a hung step after 15 s with its console line and goes on with the next", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const order: string[] = [];
    registerBackgroundStep("installSqlCoworkerBackend", async () => void order.push("sql"));
    registerBackgroundStep("migrateLegacyMemoryEntries", () => new Promise(() => order.push("memory (hangs)")));
    registerBackgroundStep("configureAutomationQueueProcessor", async () => void order.push("queue"));
    const chain = runLoginBackgroundSteps("user-1");
    await vi.advanceTimersByTimeAsync(14_999);
    expect(order).toEqual(["sql", "memory (hangs)"]);
    await vi.advanceTimersByTimeAsync(1);
    await chain;
    expect(order).toEqual(["sql", "memory (hangs)", "queue"]);
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe('[login] background init "migrateLegacyMemoryEntries" failed:');
    expect(String(errors.mock.calls[0][1])).toContain("background:migrateLegacyMemoryEntries timed out");
  });

  it("stops at sign-out what the steps started", async () => {
    const stop = vi.fn();
    registerBackgroundStep("restoreDailySummaryScheduler", async () => stop);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const chain = runLoginBackgroundSteps("user-1");
    await vi.advanceTimersByTimeAsync(7 * 15_000);
    await chain;
    expect(stop).not.toHaveBeenCalled();
    stopBackgroundWork();
    stopBackgroundWork();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("starts after the paint, once per sign-in, and not at all when the user signs out first", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const runs: string[] = [];
    registerBackgroundStep("installSqlCoworkerBackend", async (userId) => void runs.push(userId));
    startBackgroundWorkAfterPaint("user-1");
    startBackgroundWorkAfterPaint("user-1");
    expect(runs).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(runs).toEqual(["user-1"]);

    stopBackgroundWork();
    startBackgroundWorkAfterPaint("user-2");
    stopBackgroundWork();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(runs).toEqual(["user-1"]);

    startBackgroundWorkAfterPaint("user-3");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(runs).toEqual(["user-1", "user-3"]);
    stopBackgroundWork();
  });
});

describe("project state at start-up", () => {
  it("opens without a project when the list takes longer than 7 s", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    projectCalls.resolve.mockResolvedValue(project);
    projectCalls.list.mockReturnValue(new Promise(() => undefined));
    const state = loadProjectState("user-1");
    await vi.advanceTimersByTimeAsync(7_000);
    expect(await state).toEqual({ activeProject: null, activeProjectId: null, projects: [] });
    expect(warn).toHaveBeenCalledWith("Project state unavailable; continuing without project context.", expect.objectContaining({ message: "Project list timed out" }));
  });

  it("keeps the active project and the list when both answer", async () => {
    projectCalls.resolve.mockResolvedValue(project);
    projectCalls.list.mockResolvedValue([project]);
    expect(await loadProjectState("user-1")).toEqual({ activeProject: project, activeProjectId: project.id, projects: [project] });
  });
});

describe("small rules", () => {
  it("times out with the label and ignores a late answer", async () => {
    const late = new Promise((resolve) => setTimeout(() => resolve("late"), 50));
    const bounded = withTimeout(late, 10, "Probe");
    const check = expect(bounded).rejects.toThrow("Probe timed out");
    await vi.advanceTimersByTimeAsync(60);
    await check;
  });

  it.each([
    [null, "core"],
    ["zuda", "zuda"],
    ["apex", "core"],
  ])("preferred_model %s starts with %s", (stored, tier) => {
    if (stored) localStorage.setItem("preferred_model", stored);
    expect(initialModelTier()).toBe(tier);
  });
});
