// The administrator's builder chat in jsdom: the drafting call is the test's, skills are saved to the local
// shared-skill cache because no cloud is reachable.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AdminBuilderChat } from "../../src/admin/AdminBuilderChat";
import type { AutomationDraftResult, DraftAutomationInput } from "../../src/admin/drafting";
import { buildDraftSkill, type SkillDraft } from "../../src/admin/skill-generator";
import type { Automation } from "../../src/automations/types";
import { getCoworkerBackend, MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { checkSkillPlan } from "../../src/skills/builder";
import { setSharedSkillCloudClient, SHARED_SKILL_CACHE, type SharedSkill } from "../../src/skills/shared";

const automation = { id: "auto-9", name: "Collect invoices", prompt: "Collect invoices", taskTemplate: { prompt: "Collect invoices" }, referencedContext: [], steps: [] } as unknown as Automation;

function skillDraft(): SkillDraft {
  const skill = buildDraftSkill({ name: "Invoice collector" }, { userId: "admin-1", workspaceId: "ws-1", automation });
  const dryRun = checkSkillPlan(skill, {});
  return { skill, proposedScope: "workspace", warnings: [...dryRun.warnings], dryRun };
}

const item = (message: string) => ({ kind: "connection", refId: "x", label: "X", message });

function result(): AutomationDraftResult {
  return {
    automation,
    dependencyReport: { blockers: ["B1", "B2", "B3", "B4"].map(item), warnings: [item("W1")], ok: false },
    warnings: ["AI draft unavailable; deterministic fallback was used: OpenRouter error 500: down"],
    skillDrafts: [skillDraft()],
  };
}

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  setSharedSkillCloudClient(() => null);
});
afterEach(cleanup);
afterAll(() => setSharedSkillCloudClient(null));

async function openWith(draft: (input: DraftAutomationInput) => Promise<AutomationDraftResult>, onCreated = vi.fn()) {
  render(<AdminBuilderChat userId="admin-1" projectId="ws-1" isAdmin draft={draft} onCreated={onCreated} />);
  fireEvent.click(screen.getByTitle("Admin Assistant"));
  await screen.findByText("Paste the workflow instructions and I will create a full automation draft.");
  return onCreated;
}

const field = () => screen.getByPlaceholderText("Paste the full workflow instructions...") as HTMLTextAreaElement;
const createButton = () => screen.getByRole("button", { name: /Create draft|Building\.\.\./ }) as HTMLButtonElement;

describe("AdminBuilderChat", () => {
  it("shows nothing to a user who is not an administrator", () => {
    const { container } = render(<AdminBuilderChat userId="u" isAdmin={false} draft={vi.fn()} />);
    expect(container.innerHTML).toBe("");
  });

  it("builds a draft from the pasted text and lists its report and skill drafts", async () => {
    let finish: (r: AutomationDraftResult) => void = () => undefined;
    const draft = vi.fn((_input: DraftAutomationInput) => new Promise<AutomationDraftResult>((resolve) => (finish = resolve)));
    const onCreated = await openWith(draft);
    expect(createButton().disabled).toBe(true);
    fireEvent.change(field(), { target: { value: "  Collect invoices\nevery Monday  " } });
    fireEvent.click(createButton());
    expect(draft).toHaveBeenCalledWith({ userId: "admin-1", projectId: "ws-1", isAdmin: true, text: "Collect invoices\nevery Monday" });
    expect(field().value).toBe("");
    expect(field().disabled).toBe(true);
    expect(createButton().textContent).toBe("Building...");
    await act(async () => finish(result()));
    await screen.findByText(/^Draft created: Collect invoices\. 4 dependency blocker needs attention before enabling\. AI draft unavailable/);
    expect(onCreated).toHaveBeenCalledWith("auto-9");
    expect(screen.getAllByText(/^B\d$/).map((e) => e.textContent)).toEqual(["B1", "B2", "B3"]);
    screen.getByText("W1");
    screen.getByText("Skill draft");
    screen.getByText("dry-run ok");
    screen.getByText("Tools: skill.run · Risk: read_only");
    expect(createButton().textContent).toBe("Create draft");

    // Closing folds the panel into the button and keeps the conversation.
    fireEvent.click(screen.getByTitle("Close"));
    expect(screen.queryByText("Skill draft")).toBeNull();
    fireEvent.click(screen.getByTitle("Admin Assistant"));
    screen.getByText("Skill draft");
  });

  it.each([
    ["admin_required", "Admin permission is required for this action."],
    ["empty_automation_text", "empty_automation_text"],
  ])("shows the failure %s as %j", async (error, shown) => {
    await openWith(() => Promise.reject(new Error(error)));
    fireEvent.change(field(), { target: { value: "Collect invoices" } });
    fireEvent.click(createButton());
    await screen.findByText(shown);
  });

  it("saves an edited skill draft to the workspace, and reports a refused approval as a failure", async () => {
    await openWith(async () => result());
    fireEvent.change(field(), { target: { value: "Collect invoices" } });
    fireEvent.click(createButton());
    const name = (await screen.findByLabelText("Skill name")) as HTMLInputElement;
    fireEvent.change(name, { target: { value: "Invoice runner" } });
    fireEvent.click(screen.getByRole("button", { name: "Save as workspace skill" }));
    await screen.findByText("Workspace skill saved: Invoice runner");
    await screen.findByText(/Saved workspace skill/);
    const cached = await getCoworkerBackend().all<SharedSkill>(SHARED_SKILL_CACHE);
    // Without the cloud the copy waits for review on this machine only.
    expect(cached.map((s) => [s.manifestJson.name, s.status, s.workspaceId, s.originAutomationId])).toEqual([["Invoice runner", "pending_review", "ws-1", "auto-9"]]);

    fireEvent.click(screen.getByRole("button", { name: "Approve to shared library" }));
    await screen.findByText("Shared approval failed: the back end did not approve the skill");
    await waitFor(async () => expect(await getCoworkerBackend().all(SHARED_SKILL_CACHE)).toHaveLength(2));
  });
});
