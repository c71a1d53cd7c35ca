import { beforeEach, describe, expect, it, vi } from "vitest";
import { installSlowBackend, type SlowBackend } from "./testing/store-fixture";
import {
  addTaskEvidence,
  addTaskOutputRef,
  createTaskRun,
  deleteTaskRun,
  findActiveSessionTaskRun,
  getTaskRun,
  listTaskEvidence,
  listTaskRuns,
  setStepEvidenceMappers,
  setTaskRunStatus,
  startTaskTracking,
  taskTitleFrom,
  TASK_EVIDENCE,
  TASK_RUNS,
  type TaskRun,
} from "./task-runs";
import type { AgentStep } from "./types";

let store: SlowBackend;
beforeEach(() => {
  store = installSlowBackend();
  setStepEvidenceMappers(undefined);
});

const base = { userId: "u1", sessionId: "chat-1", originalPrompt: "do it", modelId: "m", autonomyMode: "semi" };

describe("taskTitleFrom", () => {
  it.each([
    ["first line only, trimmed", "  Fix the report  \nmore detail", "Fix the report"],
    ["100-character line", "x".repeat(100), "x".repeat(77) + "…"],
    ["exactly 80 stays", "y".repeat(80), "y".repeat(80)],
    ["empty", "", "Task"],
    ["blank first line", "   \nsecond", "Task"],
  ])("%s", (_name, task, title) => {
    expect(taskTitleFrom(task)).toBe(title);
  });
});

describe("task runs", () => {
  it("creation fills the record", async () => {
    const run = await createTaskRun({ ...base, title: "   " });
    expect(run).toMatchObject({ title: "Untitled task", status: "running", activeSkillIds: [], connectionIds: [], outputRefs: [], evidenceIds: [] });
    expect(run.id).toMatch(/^task-\d+-[0-9a-z]{6}$/);
    expect(run.startedAt).toBe(run.updatedAt);
    expect(await getTaskRun(run.id)).toEqual(run);
    expect(await getTaskRun("task-missing")).toBeNull();
  });

  it.each([
    ["needs_input", false],
    ["blocked", false],
    ["completed", true],
    ["failed", true],
    ["cancelled", true],
  ])("status %s sets completedAt: %s", async (status, final) => {
    const run = await createTaskRun(base);
    const updated = await setTaskRunStatus(run.id, status, { summary: "s", error: "e" });
    expect(updated).toMatchObject({ status, summary: "s", error: "e" });
    expect(updated?.completedAt !== undefined).toBe(final);
    expect(await getTaskRun(run.id)).toEqual(updated);
  });

  it("an unknown id changes nothing", async () => {
    expect(await setTaskRunStatus("task-x", "failed")).toBeNull();
    expect(await addTaskOutputRef("task-x", { kind: "url", label: "l", uri: "https://a" })).toBeNull();
    expect(await store.inner.all(TASK_RUNS)).toEqual([]);
  });

  it("the same output address is kept once", async () => {
    const run = await createTaskRun(base);
    await addTaskOutputRef(run.id, { kind: "local_file", label: "out", uri: "/tmp/out.csv" });
    const again = await addTaskOutputRef(run.id, { kind: "local_file", label: "other label", uri: "/tmp/out.csv" });
    expect(again?.outputRefs).toHaveLength(1);
    expect(again?.outputRefs[0]).toMatchObject({ label: "out", uri: "/tmp/out.csv" });
    expect(again?.outputRefs[0].id).toMatch(/^out-\d+-[0-9a-z]{4}$/);
  });

  it("listing filters by user, workspace, session and status, newest first", async () => {
    const make = async (fields: Partial<TaskRun>, startedAt: string) => {
      const run = await createTaskRun({ ...base, ...fields });
      await store.inner.put(TASK_RUNS, { ...run, ...fields, startedAt });
      return run.id;
    };
    const a = await make({}, "2026-01-01T00:00:00.000Z");
    const b = await make({ workspaceId: "w1" }, "2026-01-03T00:00:00.000Z");
    const c = await make({ status: "completed" }, "2026-01-02T00:00:00.000Z");
    await make({ userId: "u2" }, "2026-01-04T00:00:00.000Z");
    const ids = async (filter: Parameters<typeof listTaskRuns>[0]) => (await listTaskRuns(filter)).map((run) => run.id);
    expect(await ids({ userId: "u1" })).toEqual([b, c, a]);
    expect(await ids({ userId: "u1", workspaceId: "w1" })).toEqual([b]);
    expect(await ids({ userId: "u1", status: "completed" })).toEqual([c]);
    expect(await ids({ userId: "u1", sessionId: "other" })).toEqual([]);
  });

  it("the active run of a chat is the newest unfinished one", async () => {
    const statuses: [string, string][] = [
      ["needs_login", "2026-01-01T00:00:00.000Z"],
      ["waiting_approval", "2026-01-02T00:00:00.000Z"],
      ["completed", "2026-01-03T00:00:00.000Z"],
      ["failed", "2026-01-04T00:00:00.000Z"],
      ["cancelled", "2026-01-05T00:00:00.000Z"],
    ];
    const ids: string[] = [];
    for (const [status, startedAt] of statuses) {
      const run = await createTaskRun({ ...base, status });
      await store.inner.put(TASK_RUNS, { ...run, startedAt });
      ids.push(run.id);
    }
    expect((await findActiveSessionTaskRun("u1", "chat-1"))?.id).toBe(ids[1]);
    expect(await findActiveSessionTaskRun("u1", "chat-2")).toBeNull();
  });
});

describe("evidence", () => {
  it("content is redacted and linked to its run", async () => {
    const run = await createTaskRun(base);
    const item = await addTaskEvidence({
      taskRunId: run.id,
      userId: "u1",
      kind: "tool_result",
      title: "header",
      content: `Authorization: Bearer ${"a1B2c3D4e5".repeat(4)}`,
    });
    expect(item.content).toBe("Authorization=redacted");
    expect(item.id).toMatch(/^ev-\d+-[0-9a-z]{6}$/);
    expect((await getTaskRun(run.id))?.evidenceIds).toEqual([item.id]);
    expect(await listTaskEvidence(run.id)).toEqual([item]);
  });

  it("concurrent additions keep every evidence id and output reference", async () => {
    const run = await createTaskRun(base);
    const adds = Array.from({ length: 12 }, (_, i) =>
      i % 3 === 0
        ? addTaskOutputRef(run.id, { kind: "url", label: `r${i}`, uri: `https://example.test/${i}` })
        : addTaskEvidence({ taskRunId: run.id, userId: "u1", kind: "plan", title: `t${i}`, content: `step ${i}` }),
    );
    const results = await Promise.all(adds);
    const evidenceIds = results.filter((r): r is Awaited<ReturnType<typeof addTaskEvidence>> => !!r && "taskRunId" in r).map((e) => e.id);
    const stored = await getTaskRun(run.id);
    expect(stored?.evidenceIds.slice().sort()).toEqual(evidenceIds.slice().sort());
    expect(stored?.evidenceIds).toHaveLength(8);
    expect(stored?.outputRefs.map((ref) => ref.label).sort()).toEqual(["r0", "r3", "r6", "r9"]);
  });

  it("deleting a run removes its evidence and nothing else", async () => {
    const run = await createTaskRun(base);
    const other = await createTaskRun(base);
    for (const id of [run.id, run.id, other.id]) await addTaskEvidence({ taskRunId: id, userId: "u1", kind: "plan", title: "t", content: "c" });
    await deleteTaskRun(run.id);
    expect(await getTaskRun(run.id)).toBeNull();
    expect(await listTaskEvidence(run.id)).toEqual([]);
    expect(await store.inner.all(TASK_EVIDENCE)).toHaveLength(1);
  });
});

describe("startTaskTracking", () => {
  const step: AgentStep = { id: "step-1-x", type: "tool_result", tool: "file.write", output: "Wrote /tmp/a.txt", timestamp: "2026-01-01T00:00:00.000Z" };

  it("creates the run and records steps through the mappers", async () => {
    setStepEvidenceMappers({
      stepToEvidence: (s, owner) => ({ ...owner, kind: "file_output", title: s.tool ?? "", content: s.output ?? "", success: true }),
      outputRefFromStep: (s) => (s.output ? { kind: "local_file", label: "a.txt", uri: "/tmp/a.txt" } : null),
    });
    const tracker = await startTaskTracking({ ...base, task: "Write a file\nwith details", roleId: "r1" });
    expect(tracker.taskRunId).toBeDefined();
    await Promise.all([tracker.recordStep(step), tracker.recordStep(step)]);
    await tracker.setStatus("completed", { summary: "done" });
    const run = await getTaskRun(tracker.taskRunId!);
    expect(run).toMatchObject({ title: "Write a file", originalPrompt: "Write a file\nwith details", status: "completed", summary: "done", metadata: { roleId: "r1" } });
    expect(run?.evidenceIds).toHaveLength(2);
    expect(run?.outputRefs).toHaveLength(1);
  });

  it("a failed creation turns tracking off without failing the run", async () => {
    store.failPutsTo.add(TASK_RUNS);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const tracker = await startTaskTracking({ ...base, task: "x" });
    expect(tracker.taskRunId).toBeUndefined();
    expect(warn).toHaveBeenCalledWith("Task tracking disabled (createTaskRun failed):", expect.any(Error));
    await expect(tracker.recordStep(step)).resolves.toBeUndefined();
    await expect(tracker.setStatus("failed")).resolves.toBeUndefined();
    warn.mockRestore();
  });

  it("store failures while recording are swallowed", async () => {
    setStepEvidenceMappers({
      stepToEvidence: (s, owner) => ({ ...owner, kind: "tool_result", title: "t", content: s.output ?? "" }),
      outputRefFromStep: () => {
        throw new Error("bad step");
      },
    });
    const tracker = await startTaskTracking({ ...base, task: "x" });
    store.failPutsTo.add(TASK_EVIDENCE);
    await expect(tracker.recordStep(step)).resolves.toBeUndefined();
    store.failPutsTo.add(TASK_RUNS);
    await expect(tracker.setStatus("failed")).resolves.toBeUndefined();
  });
});
