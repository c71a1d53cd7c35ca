import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AutomationsPage } from "../../src/automations/page/AutomationsPage";
import { createAutomation, createAutomationRun, listAutomations, pauseAutomation, recordAutomationRunResult, updateAutomation, updateAutomationRun } from "../../src/automations/store";
import type { CreateAutomationInput } from "../../src/automations/types";
import { PACK_RECORDS, seededPacksKey } from "../../src/automations/packs/ensure";
import { AUTOMATION_PACKS } from "../../src/automations/packs/packs";
import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";

const USER = "user-1";

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const input = (name: string, extra: Partial<CreateAutomationInput> = {}): CreateAutomationInput => ({
  userId: USER,
  name,
  trigger: { kind: "manual" },
  taskTemplate: { prompt: `Goal of ${name}` },
  chatMode: "none",
  ...extra,
});

const card = (name: string) => screen.getByRole("article", { name });
const filterButton = (name: string) => within(screen.getByRole("group", { name: "Filter automations" })).getByRole("button", { name });

describe("the automations list", () => {
  it("counts, filters and searches the user's automations", async () => {
    await createAutomation(input("Morning brief", { trigger: { kind: "schedule", cron: "0 8 * * *" } }));
    const paused = await createAutomation(input("Invoice sorter", { trigger: { kind: "folder_watch", path: "/in" } }));
    await pauseAutomation(paused.id);
    await createAutomation(input("Draft idea", { enabled: false }));
    await createAutomation({ ...input("Someone else's"), userId: "user-2" });
    render(<AutomationsPage userId={USER} workspaceId={null} />);
    await screen.findByRole("article", { name: "Morning brief" });
    expect(screen.getByLabelText("Counters").textContent).toBe("1 Active1 Waiting0 Failed last run");
    expect(screen.queryByRole("article", { name: "Someone else's" })).toBeNull();
    expect(within(card("Morning brief")).getByText("Daily at 08:00")).toBeTruthy();
    expect(within(card("Invoice sorter")).getByRole("button", { name: "Resume" })).toBeTruthy();

    fireEvent.click(filterButton("Paused"));
    expect(screen.queryByRole("article", { name: "Morning brief" })).toBeNull();
    expect(card("Invoice sorter")).toBeTruthy();
    expect(card("Draft idea")).toBeTruthy();
    fireEvent.click(filterButton("Failed"));
    expect(screen.getByText("No automations match this filter.")).toBeTruthy();
    fireEvent.click(filterButton("All"));
    fireEvent.change(screen.getByPlaceholderText("Search automations…"), { target: { value: "GOAL OF DRAFT" } });
    expect(screen.getAllByRole("article").map((a) => a.getAttribute("aria-label"))).toEqual(["Draft idea"]);
  });

  // A run that fails while the page is open: the page follows it without being left, and every place that
  // shows the failure agrees (the counter, the Failed filter, the card).
  it.each([
    {
      name: "a draft's Run now",
      make: () => createAutomation(input("Draft report", { enabled: false })),
      fail: async (id: string, runId: string) => {
        await updateAutomationRun(runId, { status: "failed", error: "Model call failed" });
        await recordAutomationRunResult(id, "failed", { error: "Model call failed" });
      },
      pill: "last run failed",
      gone: "running",
    },
    {
      name: "a one-time setup",
      make: () => createAutomation(input("Folder setup", { setupPlan: { status: "running", steps: [{ id: "s1", title: "Make the folder", instruction: "Create it.", referencedContext: [], required: true, order: 0 }] } })),
      fail: async (id: string, runId: string) => {
        await updateAutomationRun(runId, { status: "failed", error: "Could not create the folder" });
        await updateAutomation(id, { setupPlan: { status: "failed", steps: [{ id: "s1", title: "Make the folder", instruction: "Create it.", referencedContext: [], required: true, order: 0 }], error: "Could not create the folder" } });
      },
      pill: "setup failed",
      gone: "setup running",
    },
  ])("a failed run of $name shows as failed everywhere while the page stays open", async (c) => {
    const a = await c.make();
    await createAutomation(input("Healthy one"));
    const run = await createAutomationRun({ automationId: a.id, status: "running" });
    render(<AutomationsPage userId={USER} workspaceId={null} />);
    await screen.findByRole("article", { name: a.name });
    await waitFor(() => expect(within(card(a.name)).getByText(c.gone)).toBeTruthy());
    expect(screen.getByLabelText("Counters").textContent).toContain("0 Failed last run");

    await c.fail(a.id, run.id);
    await waitFor(() => expect(within(card(a.name)).getByText(c.pill)).toBeTruthy(), { timeout: 15_000 });
    expect(within(card(a.name)).queryByText(c.gone)).toBeNull();
    expect(screen.getByLabelText("Counters").textContent).toContain("1 Failed last run");
    fireEvent.click(filterButton("Failed"));
    expect(screen.getAllByRole("article").map((el) => el.getAttribute("aria-label"))).toEqual([a.name]);
  });

  it("Run now of an automation whose setup is not ready starts the setup and shows its run", async () => {
    await createAutomation(input("Needs setup", { setupPlan: { status: "pending", steps: [] } }));
    render(<AutomationsPage userId={USER} workspaceId={null} />);
    fireEvent.click(within(await screen.findByRole("article", { name: "Needs setup" })).getByRole("button", { name: "Run now" }));
    expect(await screen.findByRole("dialog", { name: "Needs setup setup" })).toBeTruthy();
  });

  it.each([
    ["a setup already running elsewhere", { status: "running", steps: [{ id: "s1", title: "Make the folder", instruction: "Create ~/greetings.", referencedContext: [], required: true, order: 0 }] }, "The one-time setup of Stuck setup is running and could not be started."],
    [
      "a setup whose context cannot be found",
      { status: "pending", steps: [{ id: "s1", title: "Read the brief", instruction: "Read it.", referencedContext: [{ id: "r1", kind: "skill", label: "Brief writer", refId: "skill-gone" }], required: true, order: 0 }] },
      'Referenced skill "Brief writer" was not found.',
    ],
  ])("Run now on a card with %s says why on that card and opens nothing", async (_name, setupPlan, reason) => {
    await createAutomation(input("Stuck setup", { setupPlan: setupPlan as never }));
    await createAutomation(input("Other one"));
    render(<AutomationsPage userId={USER} workspaceId={null} />);
    const stuck = await screen.findByRole("article", { name: "Stuck setup" });
    fireEvent.click(within(stuck).getByRole("button", { name: "Run now" }));
    const error = await waitFor(() => {
      const line = stuck.querySelector(".automation-card__error");
      expect(line).not.toBeNull();
      return line!;
    });
    expect(error.textContent).toContain(reason);
    expect(card("Other one").querySelector(".automation-card__error")).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("duplicates from the detail page as a draft copy and deletes without asking", async () => {
    // this user has had the built-in packs and deleted them
    await getCoworkerBackend().put(PACK_RECORDS, { id: seededPacksKey({ userId: USER }), userId: USER, seededPackIds: AUTOMATION_PACKS.map((p) => p.packId) });
    await createAutomation(input("Weekly report", { steps: [{ id: "s1", title: "Collect numbers", instruction: "From the sheet", referencedContext: [], required: false, order: 0 }] }));
    render(<AutomationsPage userId={USER} workspaceId={null} />);
    fireEvent.click(within(await screen.findByRole("article", { name: "Weekly report" })).getByRole("button", { name: "Open" }));
    await screen.findByRole("heading", { name: "Run history" });
    expect(screen.getByText("No runs yet. Click Run now to start one.")).toBeTruthy();
    expect(screen.getByText("1. Collect numbers (optional)")).toBeTruthy();
    expect(screen.getByText("This automation does not write to a chat.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Duplicate" }));
    const copy = await screen.findByRole("article", { name: "Weekly report (copy)" });
    expect(within(copy).getByText("draft")).toBeTruthy();
    const stored = (await listAutomations({ userId: USER, includeDisabled: true })).find((a) => a.name === "Weekly report (copy)")!;
    expect(stored).toMatchObject({ enabled: false, status: "disabled", chatMode: "create_new" });

    fireEvent.click(within(copy).getByRole("button", { name: "Open" }));
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    await screen.findByRole("article", { name: "Weekly report" });
    await waitFor(() => expect(screen.queryByRole("article", { name: "Weekly report (copy)" })).toBeNull());
    expect((await listAutomations({ userId: USER, includeDisabled: true })).map((a) => a.name)).toEqual(["Weekly report"]);
  });
});
