// @vitest-environment node
// A run whose start-up left out a subsystem the loop needs ends with one line naming it, before any work.
import { afterEach, describe, expect, it } from "vitest";
import type { SkillRunner, WorkflowRunner } from "../core/types";
import { DRIVE_READER_MISSING, readReferencedDocuments, setDriveReader } from "../run/referenced-documents";
import { runOperatorTask, type OperatorCallbacks } from "./operator-loop";
import { resetOperatorServices, setOperatorServices } from "./services";

afterEach(() => {
  resetOperatorServices();
  setDriveReader(undefined);
});

function outcome() {
  const seen = { errors: [] as string[], completed: [] as string[], steps: 0, statuses: 0 };
  const callbacks: OperatorCallbacks = {
    onStatus: () => void (seen.statuses += 1),
    onStep: () => void (seen.steps += 1),
    onAskUser: async () => "",
    onComplete: (answer) => void seen.completed.push(answer),
    onError: (message) => void seen.errors.push(message),
  };
  return { seen, callbacks };
}

const runner = { run: async () => ({ success: true, output: "" }) } as SkillRunner;
const workflows = { start: async () => ({ success: true, output: "" }) } as unknown as WorkflowRunner;

describe("a run without the services every run needs", () => {
  it.each([
    ["nothing installed", {}, {}, "The agent cannot start: the skill runtime, skill learning and workflow runtime are not installed."],
    ["runners given by the caller", {}, { skills: runner, workflows }, "The agent cannot start: the skill learning is not installed."],
    ["only the skill runtime", { skillRuntime: { createSkillRunner: () => runner } }, {}, "The agent cannot start: the skill learning and workflow runtime are not installed."],
  ])("%s", async (_name, installed, given, line) => {
    resetOperatorServices();
    setOperatorServices(installed);
    const { seen, callbacks } = outcome();
    await runOperatorTask("Write a note", "anthropic/claude-sonnet-5", "u1", callbacks, null, given);
    expect(seen.errors).toEqual([line]);
    expect(seen.completed).toEqual([]);
    expect(seen.steps).toBe(0);
    expect(seen.statuses).toBe(0);
  });

  it("fails the read of a Drive reference when no Drive reader is installed", async () => {
    setDriveReader(undefined);
    const ref = { id: "drive-D1", kind: "google_doc", label: "Plan", driveFileId: "D1" };
    await expect(readReferencedDocuments([ref], "", { userId: "u1" })).rejects.toThrow(DRIVE_READER_MISSING);
  });
});
