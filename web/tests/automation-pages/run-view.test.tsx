import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { AutomationRunSnapshot } from "../../src/automations/processor/controls";

const controls = vi.hoisted(() => ({
  snapshot: null as unknown as AutomationRunSnapshot,
  getAutomationRunSnapshot: vi.fn(),
  cancelAutomationRun: vi.fn(async () => true),
  answerAutomationRun: vi.fn(() => true),
  resolveAutomationApproval: vi.fn(() => true),
}));
vi.mock("../../src/automations/processor/controls", () => ({
  getAutomationRunSnapshot: controls.getAutomationRunSnapshot,
  cancelAutomationRun: controls.cancelAutomationRun,
  answerAutomationRun: controls.answerAutomationRun,
  resolveAutomationApproval: controls.resolveAutomationApproval,
}));
const clipboard = vi.hoisted(() => ({ copied: [] as string[] }));
vi.mock("../../src/chat/open-url", () => ({
  copyTextToClipboard: async (text: string, onDone?: () => void) => {
    clipboard.copied.push(text);
    onDone?.();
  },
}));

import { AutomationRunView } from "../../src/automations/page/AutomationRunView";

const RUN = "auto-run-1773129600000-abcdef";

function snapshot(extra: Partial<AutomationRunSnapshot> = {}): AutomationRunSnapshot {
  return {
    run: { id: RUN, automationId: "auto-1", status: "running", startedAt: "2026-03-10T10:00:00.000Z", triggerPayload: { reason: "manual_run" }, queueItemId: "queue-1" },
    queueItem: null,
    taskRun: null,
    evidence: [],
    ...extra,
  };
}

beforeEach(() => {
  vi.clearAllMocks();
  clipboard.copied = [];
  controls.getAutomationRunSnapshot.mockImplementation(async () => controls.snapshot);
});
afterEach(cleanup);

async function show(s: AutomationRunSnapshot, props: Partial<Parameters<typeof AutomationRunView>[0]> = {}) {
  controls.snapshot = s;
  const onChanged = vi.fn();
  render(<AutomationRunView automationRunId={RUN} automationName="Daily brief" onClose={() => undefined} onChanged={onChanged} {...props} />);
  await screen.findByText(/Queue: queue-1/);
  return { onChanged };
}

describe("the run view", () => {
  it("a stored wait after a restart is interrupted: only Stop, which cancels the run", async () => {
    const { onChanged } = await show(snapshot({ run: { ...snapshot().run!, status: "waiting_approval" } }));
    const card = screen.getByText("Run interrupted").closest("section")!;
    expect(within(card).getAllByRole("button").map((b) => b.textContent)).toEqual(["Stop run"]);
    expect(screen.queryByText("Approval needed")).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Stop run" }));
    await vi.waitFor(() => expect(onChanged).toHaveBeenCalled(), { timeout: 30_000 });
    expect(controls.cancelAutomationRun).toHaveBeenCalledWith(RUN);
  });

  it.each([
    ["destructive", ["Allow once", "Deny"]],
    ["external_send", ["Allow once", "Deny"]],
    ["external_write", ["Allow once", "Allow always", "Deny"]],
  ])("a live %s approval offers %j and passes the decision on", async (risk, labels) => {
    await show(snapshot({ run: { ...snapshot().run!, status: "waiting_approval" }, live: { queueItemId: "queue-1", status: "waiting_approval", progress: "Approval needed: file.delete", steps: [], approval: { action: "file.delete", risk, reason: "Removes a file", argsSummary: '{"path":"~/a"}' } } }));
    const card = screen.getByRole("region", { name: "Approval needed" });
    expect(within(card).getByText("Varnok wants to delete “~/a”.")).toBeTruthy();
    expect(within(card).queryByText('{"path":"~/a"}')).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Details" }));
    expect(within(card).getByText('{"path":"~/a"}').tagName).toBe("PRE");
    fireEvent.click(within(card).getByRole("button", { name: "Details" }));
    expect(within(card).getAllByRole("button").map((b) => b.textContent)).toEqual(["Details", ...labels]);
    expect(screen.queryByText("Run interrupted")).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Allow once" }));
    expect(controls.resolveAutomationApproval).toHaveBeenCalledWith(RUN, "allow_once");
  });

  it("a question takes a trimmed answer and clears the field; a blank answer sends nothing", async () => {
    await show(snapshot({ run: { ...snapshot().run!, status: "waiting_user" }, live: { queueItemId: "queue-1", status: "waiting_user", progress: "Waiting for user input", steps: [], ask: { question: "Which month?" } } }));
    const card = screen.getByRole("region", { name: "Input needed" });
    const field = within(card).getByPlaceholderText("Answer and continue...") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.click(within(card).getByRole("button", { name: "Continue" }));
    expect(controls.answerAutomationRun).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "  March  " } });
    fireEvent.click(within(card).getByRole("button", { name: "Continue" }));
    expect(controls.answerAutomationRun).toHaveBeenCalledWith(RUN, "March");
    expect(field.value).toBe("");
  });

  it("a read-only finished run shows neither Stop nor the cards, and copies its summary", async () => {
    await show(
      snapshot({
        run: { ...snapshot().run!, status: "failed", completedAt: "2026-03-10T10:01:15.000Z", error: "Missing verification evidence for: Output was read back" },
        evidence: [{ id: "e1", createdAt: "2026-03-10T10:00:10.000Z", taskRunId: "t", userId: "u", kind: "error", title: "Read failed", content: "no such file" }],
      }),
      { readOnly: true },
    );
    expect(screen.getByText(/Duration: 1m 15s/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Stop run" })).toBeNull();
    expect(screen.getByText("Missing verification evidence for: Output was read back").closest(".run-view__message")!.className).toContain("run-view__message--failed");
    expect(screen.getByText("1 step")).toBeTruthy();
    expect((screen.getByText("Read failed").closest("details") as HTMLDetailsElement).open).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Copy run summary" }));
    await screen.findByText("Copied");
    expect(clipboard.copied[0].split("\n")).toEqual(["Daily brief - failed", "Missing verification evidence for: Output was read back", expect.stringMatching(/ Read failed: no such file$/)]);
  });

  it("draws a finished run's markdown summary as text, without its marks", async () => {
    const s = snapshot({ run: { ...snapshot().run!, status: "completed", completedAt: "2026-03-10T10:01:00.000Z" } });
    s.taskRun = { id: "t1", status: "completed", summary: "**Kész:** 3 számla rögzítve" } as AutomationRunSnapshot["taskRun"];
    await show(s);
    const strong = await screen.findByText("Kész:");
    expect(strong.tagName).toBe("STRONG");
    expect(document.body.textContent).not.toContain("**");
  });

  it("offers no control before the first snapshot, and loads one snapshot at a time", async () => {
    vi.useFakeTimers();
    try {
      const pending: Array<(s: AutomationRunSnapshot) => void> = [];
      controls.getAutomationRunSnapshot.mockImplementation(() => new Promise<AutomationRunSnapshot>((resolve) => pending.push(resolve)));
      render(<AutomationRunView automationRunId={RUN} onClose={() => undefined} />);
      await act(async () => void vi.advanceTimersByTime(6000));
      // A slow store: the ticks wait for the load in flight instead of queueing more reads behind it.
      expect(controls.getAutomationRunSnapshot).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole("button", { name: "Stop run" })).toBeNull();
      expect(screen.queryByRole("button", { name: "Copy run summary" })).toBeNull();
      expect(screen.getAllByRole("button", { name: "Close" }).length).toBeGreaterThan(0);

      await act(async () => pending[0](snapshot()));
      // The ticks that fell due meanwhile are one load, started as soon as the first ended.
      expect(controls.getAutomationRunSnapshot).toHaveBeenCalledTimes(2);
      expect(screen.getByRole("button", { name: "Stop run" })).toBeTruthy();

      // Stop while a load is in flight: its refresh is a load that starts after the stop.
      fireEvent.click(screen.getByRole("button", { name: "Stop run" }));
      await act(async () => undefined);
      expect(controls.cancelAutomationRun).toHaveBeenCalledWith(RUN);
      expect(controls.getAutomationRunSnapshot).toHaveBeenCalledTimes(2);
      await act(async () => pending[1](snapshot({ run: { ...snapshot().run!, status: "cancelled" } })));
      expect(controls.getAutomationRunSnapshot).toHaveBeenCalledTimes(3);
      await act(async () => pending[2](snapshot({ run: { ...snapshot().run!, status: "cancelled" } })));
      expect(screen.queryByRole("button", { name: "Stop run" })).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("refreshes every 1,200 ms while open and stops when closed", async () => {
    vi.useFakeTimers();
    try {
      controls.snapshot = snapshot();
      const { unmount } = render(<AutomationRunView automationRunId={RUN} onClose={() => undefined} />);
      await act(async () => undefined);
      expect(controls.getAutomationRunSnapshot).toHaveBeenCalledTimes(1);
      await act(async () => void vi.advanceTimersByTime(2500));
      expect(controls.getAutomationRunSnapshot).toHaveBeenCalledTimes(3);
      expect(screen.getByText("Waiting for the first agent step...")).toBeTruthy();
      expect(screen.getByRole("button", { name: "Stop run" })).toBeTruthy();
      unmount();
      await act(async () => void vi.advanceTimersByTime(5000));
      expect(controls.getAutomationRunSnapshot).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
