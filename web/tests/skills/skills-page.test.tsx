// The Skills page in jsdom over an in-memory collection store: the views, the wizard and the detail dialog.
import { cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { listBuilderSkills } from "../../src/skills/builder";
import { takePendingChatSkill } from "../../src/skills/page/handover";
import { SkillsPage } from "../../src/skills/page/SkillsPage";
import { setSharedSkillCloudClient } from "../../src/skills/shared";

// A hundred built-in cards make role queries slow in jsdom on a loaded machine.
configure({ asyncUtilTimeout: 60_000 });

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  setSharedSkillCloudClient(() => null);
  localStorage.clear();
});
afterEach(cleanup);

const view = (label: string) => within(screen.getByRole("group", { name: "Views" })).getByRole("button", { name: new RegExp(`^${label} \\(`) });

async function openWizard() {
  fireEvent.click(screen.getByRole("button", { name: /New skill/ }));
  return screen.getByRole("dialog", { name: "New skill" });
}

async function openMonthClose() {
  fireEvent.click(await screen.findByRole("button", { name: "Month close" }));
  return screen.findByRole("dialog", { name: "Month close" });
}

describe("the Skills page", () => {
  it("shows the built-ins and refuses a wizard without a workspace or a name", async () => {
    render(<SkillsPage userId="user-1" workspaceId={null} />);
    await waitFor(() => expect(view("Built-in").textContent).toMatch(/^Built-in \(\d{2,}\)$/));
    let dialog = await openWizard();
    fireEvent.click(within(dialog).getByRole("button", { name: "7. Save and test" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Save skill" }));
    expect(within(dialog).getByRole("alert").textContent).toBe("Name and description are required.");
    fireEvent.click(within(dialog).getByRole("button", { name: "1. Basics" }));
    fireEvent.change(within(dialog).getByLabelText("Skill name"), { target: { value: "Month close" } });
    fireEvent.change(within(dialog).getByLabelText("Short description"), { target: { value: "Month end" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "7. Save and test" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Save skill" }));
    await waitFor(() => expect(within(dialog).getByRole("alert").textContent).toBe("Skills are saved into a project, and no project is active. Choose or create a project in the sidebar, then save again."));
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    dialog = await openWizard();
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it("saves a wizard skill with its lists, then edits it twice to 1.0.2 and hands it to the chat", async () => {
    const navigate = vi.fn();
    render(<SkillsPage userId="user-1" workspaceId="ws-a" navigate={navigate} />);
    await waitFor(() => expect(view("Learned").textContent).toBe("Learned (0)"));
    const dialog = await openWizard();
    fireEvent.change(within(dialog).getByLabelText("Skill name"), { target: { value: "Month close" } });
    fireEvent.change(within(dialog).getByLabelText("Short description"), { target: { value: "Month end" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Next" }));
    fireEvent.change(within(dialog).getByLabelText("Trigger phrases"), { target: { value: " month end \n\nclose books" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "5. Verification" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Output file exists" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "7. Save and test" }));
    expect(dialog.textContent).toContain("this skill will match 2 trigger phrases");
    fireEvent.click(within(dialog).getByRole("button", { name: "Save skill" }));
    await waitFor(() => expect(view("Learned").textContent).toBe("Learned (1)"));
    const [saved] = await listBuilderSkills({ userId: "user-1", workspaceId: "ws-a" });
    expect(saved).toMatchObject({ source: "workspace", triggerPhrases: ["month end", "close books"], categories: ["general"], riskLevel: "read_only" });
    expect(saved.verificationChecklist.map((c) => [c.id, c.title, c.kind])).toEqual([
      ["v-0", "Output was read back", "read_back"],
      ["v-1", "Output file exists", "read_back"],
    ]);

    fireEvent.click(view("Learned"));
    for (let i = 0; i < 2; i++) {
      fireEvent.click(await screen.findByRole("button", { name: "Month close" }));
      const detail = await screen.findByRole("dialog", { name: "Month close" });
      fireEvent.click(within(detail).getByRole("button", { name: "Save changes" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    }
    expect((await listBuilderSkills({ userId: "user-1", workspaceId: "ws-a" }))[0].version).toBe("1.0.2");
    // The page reloads its list after each save; on a busy machine a dialog opened at once still shows the
    // earlier copy, so it is opened again until the reload has landed.
    let detail = await openMonthClose();
    for (let i = 0; i < 600 && !within(detail).queryByText("v1.0.2"); i++) {
      fireEvent.click(within(detail).getByRole("button", { name: "Close" }));
      await new Promise((r) => setTimeout(r, 100));
      detail = await openMonthClose();
    }
    expect(within(detail).getByText("v1.0.2")).toBeTruthy();
    fireEvent.click(within(detail).getByRole("button", { name: "Use in automation" }));
    expect(localStorage.getItem("pending_automation_skill_id")).toBe(saved.id);
    expect(navigate).toHaveBeenCalledWith("automations");
  });

  it("offers the risk classes in plain words, keeps the test prompt and runs it in the chat from Save and test", async () => {
    const navigate = vi.fn();
    render(<SkillsPage userId="user-1" workspaceId="ws-a" navigate={navigate} />);
    const dialog = await openWizard();
    fireEvent.change(within(dialog).getByLabelText("Skill name"), { target: { value: "Invoice filer" } });
    fireEvent.change(within(dialog).getByLabelText("Short description"), { target: { value: "Files invoices" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "4. Tools" }));
    const risk = within(dialog).getByLabelText("Risk level") as HTMLSelectElement;
    expect([...risk.options].map((o) => o.textContent)).not.toContainEqual(expect.stringMatching(/_/));
    fireEvent.change(risk, { target: { value: "local_write" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "7. Save and test" }));
    fireEvent.change(within(dialog).getByLabelText("Optional test prompt"), { target: { value: "File the March invoice" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save and test" }));
    await waitFor(() => expect(navigate).toHaveBeenCalledWith("chat"));
    const [saved] = await listBuilderSkills({ userId: "user-1", workspaceId: "ws-a" });
    expect(saved).toMatchObject({ riskLevel: "local_write", examplePrompts: ["File the March invoice"] });
    expect(takePendingChatSkill()).toEqual({ skillId: saved.id, label: "Invoice filer", draft: "File the March invoice", send: true });
  });
});
