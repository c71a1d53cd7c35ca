import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const planned = vi.hoisted(() => ({ steps: [] as unknown[] }));
vi.mock("../../src/automations/planner", async (importActual) => ({
  ...(await importActual<typeof import("../../src/automations/planner")>()),
  planAutomationSteps: vi.fn(async () => ({ steps: planned.steps, missingDependencies: [] })),
}));
const started = vi.hoisted(() => ({ runs: [] as Array<[string, unknown]> }));
vi.mock("../../src/automations/start", () => ({
  runAutomationNow: vi.fn(async (id: string, payload: unknown) => {
    started.runs.push([id, payload]);
    return { automationRunId: "auto-run-1773129600000-abcdef", queueItemId: "queue-1" };
  }),
  runAutomationSetup: vi.fn(async () => ({ status: "running", automationRunId: "auto-run-1773129600001-setup1" })),
}));
vi.mock("../../src/automations/processor/controls", () => ({
  getAutomationRunSnapshot: vi.fn(async () => ({ run: null, queueItem: null, taskRun: null, evidence: [] })),
  cancelAutomationRun: vi.fn(),
  answerAutomationRun: vi.fn(),
  resolveAutomationApproval: vi.fn(),
}));

import { AutomationEditor } from "../../src/automations/page/AutomationEditor";
import { listAutomations } from "../../src/automations/store";
import { AUTOMATION_RUNS } from "../../src/automations/types";
import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";

const USER = "user-1";
const step = (id: string, title: string, instruction: string, order: number) => ({ id, title, instruction, referencedContext: [], required: true, order });

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  started.runs = [];
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function openOn(stepName: RegExp) {
  render(<AutomationEditor userId={USER} initial={{ name: "Sheet report", prompt: "Fill the report sheet every week", chatMode: "none" }} onClose={() => undefined} onSaved={() => undefined} />);
  for (let i = 0; i < 7 && !within(screen.getByRole("navigation", { name: "Steps" })).getByRole("button", { name: stepName }).getAttribute("aria-current"); i++) {
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
  }
}

describe("editor planning and test runs", () => {
  it("a plan with setup work fills the setup plan and the run steps", async () => {
    planned.steps = [step("a", "Create the report sheet", "Use google.sheets.create to make the Report sheet", 0), step("b", "Write numbers", "Append this week's numbers", 1)];
    openOn(/Steps/);
    fireEvent.click(screen.getByRole("button", { name: "✨ Let AI break this into steps" }));
    await waitFor(() => expect((screen.getByLabelText("Step title") as HTMLInputElement).value).toBe("Write numbers"));
    fireEvent.click(within(screen.getByRole("navigation", { name: "Steps" })).getByRole("button", { name: /Setup/ }));
    expect((screen.getByLabelText("Step title") as HTMLInputElement).value).toBe("Create the report sheet");
    expect(screen.getByText("setup: pending")).toBeTruthy();
  });

  it("Run once now saves a draft and starts a test run, or the setup run first when setup is not ready", async () => {
    planned.steps = [];
    openOn(/Test/);
    fireEvent.click(screen.getByRole("button", { name: "Run once now" }));
    await screen.findByText("Test run started — created automation run auto-run-1773129… and a TaskRun with evidence. Open the Tasks page to watch it.");
    const [saved] = await listAutomations({ userId: USER, includeDisabled: true });
    expect(saved).toMatchObject({ name: "Sheet report", enabled: false, status: "disabled" });
    expect(started.runs).toEqual([[saved.id, { reason: "test_run" }]]);
    expect(await screen.findByRole("dialog", { name: "Sheet report" })).toBeTruthy();

    cleanup();
    render(<AutomationEditor userId={USER} initial={{ name: "With setup", prompt: "Do it", chatMode: "none", setupPlan: { status: "pending", steps: [step("s", "Make folder", "", 0)] } }} onClose={() => undefined} onSaved={() => undefined} />);
    for (let i = 0; i < 7; i++) fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "Run once now" }));
    await screen.findByText("Setup run started. After it completes, run the recurring test.");
    expect(await screen.findByRole("dialog", { name: "With setup setup" })).toBeTruthy();
    expect(started.runs).toHaveLength(1);
  });

  // The run the mocked start hands back, as the processor leaves it once it has ended.
  const endRun = (automationId: string, fields: Record<string, unknown>) =>
    getCoworkerBackend().put(AUTOMATION_RUNS, { id: "auto-run-1773129600000-abcdef", automationId, triggerPayload: { reason: "test_run" }, ...fields });

  it.each([
    {
      name: "a failed test run says why and keeps Enable shut",
      run: { status: "failed", error: 'Model call failed: OpenRouter error 500: {"error":{"message":"boom"}}' },
      line: /^Test run failed: .+ Fix the automation and run the test again before enabling it\.$/,
      enable: false,
    },
    { name: "a completed test run says so and leaves Enable open", run: { status: "completed" }, line: /^Test run completed\. You can enable the automation now\.$/, enable: true },
    { name: "a stopped test run is not a success", run: { status: "cancelled" }, line: /^Test run was stopped before it finished\./, enable: false },
  ])("$name", async (c) => {
    planned.steps = [];
    openOn(/Test/);
    fireEvent.click(screen.getByRole("button", { name: "Run once now" }));
    await screen.findByText(/^Test run started/);
    const [saved] = await listAutomations({ userId: USER, includeDisabled: true });
    await endRun(saved.id, c.run);
    const status = await waitFor(() => {
      const line = screen.getAllByRole("status").find((el) => el.classList.contains("editor-message"));
      expect(line?.textContent).toMatch(c.line);
      return line!;
    }, { timeout: 10_000 });
    expect(status.textContent).not.toContain("Test run started");
    expect((screen.getByRole("button", { name: "Enable automation" }) as HTMLButtonElement).disabled).toBe(!c.enable);
  });
});
