import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AutomationEditor } from "../../src/automations/page/AutomationEditor";
import { createAutomation, getAutomation, listAutomations } from "../../src/automations/store";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";

const USER = "user-1";

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const steps = () => within(screen.getByRole("navigation", { name: "Steps" }));

describe("the automation editor", () => {
  it("opens an edited daily cron on Cron (advanced), and saving a built-in marks it customised", async () => {
    const stored = await createAutomation({
      userId: USER,
      name: "Morning brief",
      enabled: false,
      trigger: { kind: "schedule", cron: "0 8 * * *", timezone: "Europe/Budapest" },
      taskTemplate: { prompt: "Brief me" },
      chatMode: "none",
      metadata: { isBuiltIn: true, builtInPackId: "daily-brief" },
    });
    const onSaved = vi.fn();
    render(<AutomationEditor userId={USER} automationId={stored.id} initial={{ name: stored.name, prompt: "Brief me", trigger: stored.trigger, chatMode: "none" }} onClose={() => undefined} onSaved={onSaved} />);
    fireEvent.click(steps().getByRole("button", { name: /Trigger/ }));
    expect(screen.getByRole("button", { name: /Cron \(advanced\)/ }).getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByLabelText("Cron") as HTMLInputElement).value).toBe("0 8 * * *");
    fireEvent.click(screen.getByRole("button", { name: "Save as draft" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const saved = await getAutomation(stored.id);
    expect(saved?.metadata).toMatchObject({ isBuiltIn: true, userCustomized: true });
    expect(saved?.safetyPolicy).toMatchObject({ maxRuntimeMinutes: 15, maxToolCalls: 40 });
  });

  it("a connection-event template opens on Manual and saves a manual trigger", async () => {
    const onSaved = vi.fn();
    render(
      <AutomationEditor
        userId={USER}
        initial={{ name: "Meeting brief", prompt: "Prepare a brief", trigger: { kind: "connection_event", providerId: "google-workspace", eventType: "calendar_watch" }, chatMode: "none" }}
        onClose={() => undefined}
        onSaved={onSaved}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(screen.getByRole("button", { name: /^Manual/ }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: /^Webhook/ }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Save as draft" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const [saved] = await listAutomations({ userId: USER, includeDisabled: true });
    expect(saved).toMatchObject({ name: "Meeting brief", enabled: false, status: "disabled", trigger: { kind: "manual" }, chatMode: "none" });
  });

  it("Next stays disabled on the goal step until a name and a goal are given, and later steps cannot be chosen yet", () => {
    render(<AutomationEditor userId={USER} onClose={() => undefined} onSaved={() => undefined} />);
    expect(screen.getByRole("button", { name: "Next" }).hasAttribute("disabled")).toBe(true);
    expect(steps().getByRole("button", { name: /Safety/ }).hasAttribute("disabled")).toBe(true);
    expect(steps().getAllByRole("button")[0].textContent).toBe("!Goal");
    fireEvent.change(screen.getByPlaceholderText("Daily executive brief"), { target: { value: "Brief" } });
    expect(screen.getByRole("button", { name: "Next" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "Save as draft" }).hasAttribute("disabled")).toBe(false);
  });
});
