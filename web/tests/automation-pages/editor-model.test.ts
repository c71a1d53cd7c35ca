// @vitest-environment node
import { describe, expect, it } from "vitest";

import { mergedChats } from "../../src/automations/page/AttachChatDialog";
import { draftAutomation, keptSetupPlan, moveStep, newStep, savedFields, setupStepNote, toggleCheck, withReferences, type EditorContent } from "../../src/automations/page/editor-model";
import { normalizeSetupPlan } from "../../src/automations/records";
import type { ChatSession } from "../../src/data/chats";
import type { ReferenceItem } from "../../src/automations/types";

const ref = (kind: string, refId: string): ReferenceItem => ({ id: `m-${kind}-${refId}`, kind, refId, label: refId }) as ReferenceItem;

function content(extra: Partial<EditorContent> = {}): EditorContent {
  return {
    userId: "u1",
    name: "  ",
    description: "",
    goal: "Summarise the inbox",
    references: [ref("connection", "gmail"), ref("connection", "google-workspace"), ref("skill", "daily-brief"), ref("file", "/tmp/a.txt")],
    chatMode: "none",
    linkedChatId: "chat-1",
    trigger: { kind: "manual" },
    steps: [],
    setupPlan: { status: "not_required", steps: [], verificationChecklist: [], bindingSpecs: [], bindings: [] },
    checklist: [{ id: "v-readback", title: "Output was read back", kind: "file_read_back", required: true }],
    safety: { autonomyMode: "manual", externalWrite: "ask", externalSend: "block", destructive: "ask_strong", processExec: "ask" },
    ...extra,
  };
}

describe("what the editor saves", () => {
  it("names an unnamed automation, collects the normalised connections and skills, and stores the shown limits", () => {
    const fields = savedFields(content(), true);
    expect(fields).toMatchObject({ name: "Untitled automation", enabled: true, prompt: "Summarise the inbox", chatMode: "none", chatVisibility: "private_local" });
    expect(fields.taskTemplate).toEqual({ prompt: "Summarise the inbox", requiredConnectionIds: ["google-workspace"], skillIds: ["daily-brief"] });
    expect(fields.safetyPolicy).toMatchObject({ maxRuntimeMinutes: 15, maxToolCalls: 40 });
    expect(fields).not.toHaveProperty("linkedChatSessionId");
  });

  it("the draft is disabled, manual when the policy asks for everything, and keeps a chosen chat", () => {
    const draft = draftAutomation(content({ chatMode: "append_to_existing", savedId: "auto-9" }), "2026-03-10T10:00:00.000Z");
    expect(draft).toMatchObject({
      id: "auto-9",
      enabled: false,
      status: "disabled",
      autonomyMode: "manual",
      approvalPolicy: { externalSendRequiresApproval: false, destructiveRequiresApproval: true },
      linkedChatSessionId: "chat-1",
    });
    expect(draftAutomation(content({ safety: { ...content().safety, autonomyMode: "safe_reads" } })).autonomyMode).toBe("semi");
    expect(draftAutomation(content()).id).toBe("draft");
  });
});

describe("editing steps, references and checks", () => {
  it("moves a step and renumbers; a move past either end changes nothing", () => {
    const steps = [newStep("step", 0, 1), newStep("step", 1, 2), newStep("step", 2, 3)];
    expect(moveStep(steps, 2, -1).map((s) => [s.id, s.order])).toEqual([
      ["step-1", 0],
      ["step-3", 1],
      ["step-2", 2],
    ]);
    expect(moveStep(steps, 0, -1).map((s) => s.id)).toEqual(["step-1", "step-2", "step-3"]);
    expect(newStep("setup", 4, 7)).toEqual({ id: "setup-7", title: "New setup step", instruction: "", referencedContext: [], required: true, order: 4 });
  });

  it("adds a reference once per kind and id", () => {
    const list = withReferences([ref("file", "/a")], [ref("file", "/a"), ref("folder", "/a"), ref("folder", "/a")]);
    expect(list.map((r) => `${r.kind}:${r.refId}`)).toEqual(["file:/a", "folder:/a"]);
  });

  it("ticks a check once by kind and title, and unticks it", () => {
    const option = { title: "Output file exists", kind: "file_exists" };
    const on = toggleCheck([], option, true, 5);
    expect(on).toEqual([{ id: "v-file_exists-5", title: "Output file exists", kind: "file_exists", required: true }]);
    expect(toggleCheck(on, option, true, 6)).toHaveLength(1);
    expect(toggleCheck(on, option, false)).toEqual([]);
  });
});

describe("the chat dialog's list", () => {
  const chat = (id: string, updated: string, project: string | null = null) => ({ id, title: id, updated_at: updated, project_id: project }) as ChatSession;
  it("merges project and global chats by id, newest first", () => {
    const merged = mergedChats([chat("p1", "2026-03-02T00:00:00Z", "proj"), chat("both", "2026-03-05T00:00:00Z", "proj")], [chat("both", "2026-03-05T00:00:00Z"), chat("g1", "2026-03-03T00:00:00Z")]);
    expect(merged.map((c) => c.id)).toEqual(["both", "g1", "p1"]);
    expect(merged[0].project_id).toBe("proj");
  });
});

describe("the setup plan the editor stores", () => {
  const step = (id: string) => ({ id, title: id, instruction: "do it", referencedContext: [], required: true, order: 0 });
  const edited = normalizeSetupPlan({ status: "pending", steps: [step("s1")] });
  it.each([
    { name: "a setup finished since the editor opened is kept", stored: { status: "ready" as const, steps: [step("s1")], lastRunId: "run-1" }, status: "ready", lastRunId: "run-1" },
    { name: "changed setup steps start over", stored: { status: "ready" as const, steps: [step("other")], lastRunId: "run-1" }, status: "pending", lastRunId: undefined },
    { name: "nothing stored yet", stored: undefined, status: "pending", lastRunId: undefined },
  ])("$name", ({ stored, status, lastRunId }) => {
    const kept = keptSetupPlan(stored, edited);
    expect(kept.status).toBe(status);
    expect(kept.lastRunId).toBe(lastRunId);
    expect(kept.steps).toEqual(edited.steps);
  });
});

describe("the setup step's note when it lists no steps", () => {
  const run = [{ id: "r1", title: "r1", instruction: "x", referencedContext: [], required: true, order: 0 }];
  it.each([
    { name: "steps not planned yet", plan: {}, steps: [], expected: /^No setup steps yet\. Planning the steps next/ },
    { name: "planned without setup", plan: {}, steps: run, expected: /^No one-time setup required\.$/ },
    { name: "a binding to find", plan: { status: "pending" as const, bindingSpecs: [{ key: "sheetId", kind: "google_sheet" as const, label: "Output sheet" }] }, steps: run, expected: /^A one-time setup runs before the first run to find: Output sheet\.$/ },
    { name: "setup pending without steps", plan: { status: "pending" as const }, steps: run, expected: /^A one-time setup is pending/ },
  ])("$name", ({ plan, steps, expected }) => {
    expect(setupStepNote(normalizeSetupPlan(plan as never), steps)).toMatch(expected);
  });
});
