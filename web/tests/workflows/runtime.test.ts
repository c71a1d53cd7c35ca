// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { AgentStep } from "../../src/agent/core/types";
import { createWorkflowRunner } from "../../src/workflows/runner";
import { RevisionConflictError, WorkflowRuntime, WorkflowStore, type WorkflowInstance } from "../../src/workflows/runtime";

let runtime: WorkflowRuntime;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  runtime = new WorkflowRuntime();
});
afterEach(() => vi.useRealTimers());

describe("runtime", () => {
  it("gives instances made in one millisecond different ids", () => {
    const a = runtime.create("a", "s");
    const b = runtime.create("b", "s");
    expect(a.id).toMatch(/^wf-1000000-\d+$/);
    expect(b.id).not.toBe(a.id);
    expect(a).toMatchObject({ status: "running", currentStep: "start", revision: 1, stateJson: {}, createdAt: 1_000_000, updatedAt: 1_000_000 });
  });

  it("refuses a stale revision and leaves the instance as it was", () => {
    const w = runtime.create("a", "s", { input: 1 });
    runtime.updateState(w.id, 1, { input: 2 }, "s1");
    const before = runtime.get(w.id);
    let error: unknown;
    try {
      runtime.updateState(w.id, 1, { input: 3 });
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(RevisionConflictError);
    expect(error).toMatchObject({ name: "RevisionConflictError", id: w.id, expected: 1, actual: 2, message: `revision_conflict:${w.id} expected 1 got 2` });
    expect(runtime.get(w.id)).toEqual(before);
  });

  it.each([
    ["setWaiting", (r: WorkflowRuntime, id: string) => r.setWaiting(id, 1, { for: "login" }), { status: "waiting", waitJson: { for: "login" } }],
    ["finish without a step", (r: WorkflowRuntime, id: string) => r.finish(id, 1), { status: "finished", currentStep: "finished" }],
    ["fail at a step", (r: WorkflowRuntime, id: string) => r.fail(id, 1, "s2"), { status: "failed", currentStep: "s2" }],
  ])("%s", (_name, change, want) => {
    const w = runtime.create("a", "s");
    vi.setSystemTime(1_000_500);
    expect(change(runtime, w.id)).toMatchObject({ ...want, revision: 2, updatedAt: 1_000_500 });
  });

  it("resume takes the wait away", () => {
    const w = runtime.create("a", "s");
    runtime.setWaiting(w.id, 1, { for: "x" });
    const resumed = runtime.resume(w.id, 2);
    expect(resumed.status).toBe("running");
    expect(resumed).not.toHaveProperty("waitJson");
  });

  it("fails changes and cancels of an unknown id with one plain line", () => {
    expect(() => runtime.finish("wf-x", 1)).toThrow(/^unknown_workflow:wf-x$/);
    expect(() => runtime.cancel("wf-x")).toThrow(/^unknown_workflow:wf-x$/);
  });

  it("cancels a running or waiting instance without a revision check, and refuses one that ended", () => {
    const running = runtime.create("a", "s");
    runtime.updateState(running.id, 1, {});
    expect(runtime.cancel(running.id)).toMatchObject({ status: "cancelled", revision: 3 });
    for (const end of ["finish", "fail", "cancel"] as const) {
      const w = runtime.create(end, "s");
      if (end === "finish") runtime.finish(w.id, 1);
      else if (end === "fail") runtime.fail(w.id, 1, "s1");
      else runtime.cancel(w.id);
      const before = runtime.get(w.id);
      expect(() => runtime.cancel(w.id)).toThrow(new RegExp(`^workflow_already_(finished|failed|cancelled):${w.id}$`));
      expect(runtime.get(w.id)).toEqual(before);
    }
  });

  it("lists the most recently changed first and tells the observer of every put", () => {
    const seen: WorkflowInstance[] = [];
    const r = new WorkflowRuntime(new WorkflowStore((w) => seen.push(w)));
    const a = r.create("a", "s");
    const b = r.create("b", "s");
    expect(r.list().map((w) => w.name)).toEqual(["b", "a"]);
    vi.setSystemTime(1_000_001);
    r.updateState(a.id, 1, { x: 1 });
    expect(r.list().map((w) => w.name)).toEqual(["a", "b"]);
    expect(seen.map((w) => [w.name, w.revision])).toEqual([
      ["a", 1],
      ["b", 1],
      ["a", 2],
    ]);
    r.store.remove(b.id);
    expect(r.get(b.id)).toBeUndefined();
  });
});

const result = (tool: string, error?: string): AgentStep => ({ id: tool, type: "tool_result", tool, timestamp: "", ...(error ? { error } : {}) });

describe("runner", () => {
  it("answers start, status and cancel as tool results", async () => {
    const runner = createWorkflowRunner(runtime);
    const started = await runner.start("nightly", { a: 1 });
    const id = started.details!.workflowId as string;
    expect(started).toEqual({ success: true, output: `Workflow started: ${id} (nightly)`, details: { workflowId: id, status: "running" } });
    expect(runtime.get(id)).toMatchObject({ ownerSessionId: "session", stateJson: { input: { a: 1 } } });
    const status = await runner.status(id);
    expect(status.output).toBe(`Workflow ${id}: running @ start`);
    expect(status.details).toEqual(runtime.get(id));
    expect(status.details).not.toBe(runtime.get(id));
    expect(await runner.cancel(id)).toEqual({ success: true, output: `Workflow cancelled: ${id}`, details: { status: "cancelled" } });
    expect((await runner.cancel(id)).error).toBe(`Error: workflow_already_cancelled:${id}`);
  });

  it.each([
    ["status", "unknown_workflow:wf-9"],
    ["cancel", "Error: unknown_workflow:wf-9"],
  ] as const)("fails %s of an unknown id", async (op, error) => {
    expect(await createWorkflowRunner(runtime)[op]("wf-9")).toEqual({ success: false, output: "", error });
  });

  it("moves a template's instance through the steps the run reports and finishes it with the run", async () => {
    const runner = createWorkflowRunner(runtime);
    const id = (await runner.start("office-spreadsheet-refresh", {})).details!.workflowId as string;
    const other = runtime.create("someone else's", "s2");
    const walk: [AgentStep, string][] = [
      [result("sheet.profile"), "s1"],
      [{ id: "c", type: "tool_call", tool: "sheet.append", timestamp: "" }, "s1"],
      [result("sheet.append"), "s3"],
      [result("file.list"), "s3"],
      [result("workflow.status"), "s3"],
      [result("sheet.read", "locked"), "s4"],
    ];
    for (const [step, want] of walk) {
      runner.onStep!(step);
      expect(runtime.get(id)!.currentStep, step.tool).toBe(want);
    }
    expect(runtime.get(id)!.stateJson.steps).toEqual([
      { tool: "sheet.profile", success: true, step: "s1" },
      { tool: "sheet.append", success: true, step: "s3" },
      { tool: "file.list", success: true },
      { tool: "sheet.read", success: false, step: "s4" },
    ]);
    runner.endRun!("completed");
    expect(runtime.get(id)).toMatchObject({ status: "finished", currentStep: "finished" });
    expect(runtime.get(other.id)).toMatchObject({ status: "running", revision: 1 });
    expect((await runner.cancel(id)).success).toBe(false);
  });

  it.each([
    ["failed", { status: "failed", currentStep: "file.write" }],
    ["cancelled", { status: "cancelled", currentStep: "file.write" }],
  ] as const)("ends a free-form instance as %s with the run", async (outcome, want) => {
    const runner = createWorkflowRunner(runtime);
    const id = (await runner.start("my own thing", {})).details!.workflowId as string;
    runner.onStep!(result("file.write"));
    runner.endRun!(outcome);
    expect(runtime.get(id)).toMatchObject(want);
  });

  it("leaves an instance the agent cancelled itself alone", async () => {
    const runner = createWorkflowRunner(runtime);
    const id = (await runner.start("x", {})).details!.workflowId as string;
    await runner.cancel(id);
    runner.onStep!(result("file.write"));
    runner.endRun!("completed");
    expect(runtime.get(id)).toMatchObject({ status: "cancelled", currentStep: "start", revision: 2 });
  });
});
