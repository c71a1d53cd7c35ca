// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";

import { completeOnce } from "../../src/agent/transport";
import { mentionReference } from "../../src/chat/references";
import { AUTOMATION_PLANNER_PROMPT, planAutomationSteps, planFromReferencedContext, splitSetupSteps } from "../../src/automations/planner";
import type { AutomationStep, ReferenceItem } from "../../src/automations/types";

vi.mock("../../src/agent/transport", () => ({ completeOnce: vi.fn() }));
const complete = vi.mocked(completeOnce);
const answer = (content: string) => ({ content, usage: { inputTokens: 1, outputTokens: 1, costUsd: 0, model: "m" } });

const google = mentionReference({ kind: "connection", refId: "google-workspace", label: "Google", detail: "", available: true, metadata: {} });
const hubspot = mentionReference({ kind: "connection", refId: "hubspot", label: "HubSpot", detail: "", available: false, metadata: {} });
const report: ReferenceItem = {
  ...mentionReference({ kind: "memory", refId: "ref-1", label: "report.pdf", detail: "", available: true, metadata: {} }),
  kind: "file",
  metadata: { documentReference: { kind: "file", path: "/data/report.pdf" } },
};
const titles = (steps: AutomationStep[]) => steps.map((s) => s.title);

afterEach(() => complete.mockReset());

describe("the deterministic plan", () => {
  it.each([
    {
      goal: "Minden reggel készíts riportot PDF-be és küldd el emailben",
      expected: ["Prepare local output infrastructure", "Do the work", "Produce output", "Request approval before sending", "Verify and read back"],
    },
    { goal: "Minden reggel készíts riportot PDF-be", expected: ["Prepare local output infrastructure", "Do the work", "Produce output", "Verify and read back"] },
    { goal: "Tedd közzé a heti összefoglalót", expected: ["Do the work", "Produce output", "Request approval before sending", "Verify and read back"] },
    { goal: "Send the weekly summary to the team", expected: ["Do the work", "Produce output", "Request approval before sending", "Verify and read back"] },
    { goal: "Summarise the sender list", expected: ["Do the work", "Produce output", "Verify and read back"] },
    {
      goal: "Copy new leads into a google sheet",
      expected: ["Create Google Sheet infrastructure", "Do the work", "Produce output", "Verify and read back"],
    },
    {
      goal: "Update https://docs.google.com/spreadsheets/d/1AbC_x-9/edit and the Google Docs note at https://docs.google.com/document/d/9zz/edit",
      expected: ["Validate Google Sheet", "Validate Google Doc", "Do the work", "Produce output", "Verify and read back"],
    },
    { goal: "Put the files into a new Google Drive mappa", expected: ["Create Drive folder infrastructure", "Do the work", "Produce output", "Verify and read back"] },
    { goal: "", expected: ["Do the work", "Produce output", "Verify and read back"] },
  ])("$goal", ({ goal, expected }) => {
    const steps = planFromReferencedContext({ prompt: goal, referencedContext: [] });
    expect(titles(steps)).toEqual(expected);
    expect(steps.map((s) => s.order)).toEqual(expected.map((_, i) => i));
    expect(steps.every((s) => s.required)).toBe(true);
  });

  it("puts the connections into a first gather step and the other references into the output step", () => {
    const steps = planFromReferencedContext({ prompt: "Export the pipeline to a csv file", referencedContext: [google, hubspot, report] });
    expect(titles(steps)).toEqual(["Gather inputs", "Prepare local output infrastructure", "Do the work", "Produce output", "Verify and read back"]);
    expect(steps[0].instruction).toBe("Read the data needed for the task from Google, HubSpot using their read tools (no mouse).");
    expect(steps[0].referencedContext.map((r) => r.refId)).toEqual(["google-workspace", "hubspot"]);
    expect(steps[1].referencedContext.map((r) => r.refId)).toEqual(["ref-1"]);
    expect(steps[2].instruction).toBe("Export the pipeline to a csv file");
    expect(steps[2].referencedContext).toHaveLength(3);
    expect(new Set(steps.map((s) => s.id)).size).toBe(steps.length);
  });

  it("gives the Google steps only the Google connections", () => {
    const steps = planFromReferencedContext({ prompt: "Write the totals into a Google táblázat", referencedContext: [google, hubspot] });
    const sheet = steps.find((s) => s.title === "Create Google Sheet infrastructure");
    expect(sheet?.referencedContext.map((r) => r.refId)).toEqual(["google-workspace"]);
  });
});

describe("the model plan", () => {
  it("reads the object out of prose, fills the gaps and adds the read-back step", async () => {
    complete.mockResolvedValueOnce(
      answer('Here is the plan: {"steps":[{"title":"  Read sheet ","instruction":"Read it.","verificationHint":"rows"},{"instruction":"","required":false}]} Done.'),
    );
    const result = await planAutomationSteps({ prompt: " Tidy the sheet ", referencedContext: [google, hubspot] }, "core-model", "u1", (id) => id !== "hubspot");
    expect(result.missingDependencies).toEqual(["HubSpot"]);
    expect(titles(result.steps)).toEqual(["Read sheet", "Step 2", "Verify and read back"]);
    expect(result.steps[0]).toMatchObject({ instruction: "Read it.", verificationHint: "rows", required: true, order: 0 });
    expect(result.steps[0].referencedContext).toHaveLength(2);
    expect(result.steps[1]).toMatchObject({ required: false, order: 1, referencedContext: [] });
    expect(result.steps[1].instruction).toBe(
      'Complete "Step 2" for this automation. Use the available tools and referenced context, then leave evidence that the step was actually done. Goal: Tidy the sheet',
    );
    expect(result.steps[2].order).toBe(2);

    const [messages, model] = complete.mock.calls[0];
    expect(model).toBe("core-model");
    expect(messages[0]).toEqual({ role: "system", content: AUTOMATION_PLANNER_PROMPT });
    expect(messages[1].content).toBe("Goal:  Tidy the sheet \nReferences: connection:Google (google-workspace), connection:HubSpot (hubspot)");
  });

  it.each(["Readback check", "Read-back check", "Confirm totals", "VERIFY output"])("adds no verify step after a step titled %s", async (title) => {
    complete.mockResolvedValueOnce(answer(JSON.stringify({ steps: [{ title: "Work", instruction: "w" }, { title, instruction: "v" }] })));
    const { steps } = await planAutomationSteps({ prompt: "x", referencedContext: [] }, "m", "u1");
    expect(titles(steps)).toEqual(["Work", title]);
  });

  it.each([
    { name: "an empty steps list", outcome: () => complete.mockResolvedValueOnce(answer('{"steps":[]}')) },
    { name: "no braces", outcome: () => complete.mockResolvedValueOnce(answer("I cannot plan this.")) },
    { name: "broken JSON", outcome: () => complete.mockResolvedValueOnce(answer('{"steps":[{"title":}')) },
    { name: "a failing model", outcome: () => complete.mockRejectedValueOnce(new Error("OpenRouter error 500: x")) },
  ])("falls back to the deterministic plan on $name", async ({ outcome }) => {
    outcome();
    const result = await planAutomationSteps({ prompt: "Send the report", referencedContext: [hubspot] }, "m", "u1", () => false);
    expect(titles(result.steps)).toEqual(["Gather inputs", "Do the work", "Produce output", "Request approval before sending", "Verify and read back"]);
    expect(result.missingDependencies).toEqual(["HubSpot"]);
  });
});

describe("splitting setup from run steps", () => {
  it("moves the infrastructure steps to the setup list and renumbers both", () => {
    const plan = planFromReferencedContext({ prompt: "Append rows to https://docs.google.com/spreadsheets/d/abc123 and save a csv file", referencedContext: [] });
    const { setup, run } = splitSetupSteps(plan);
    expect(titles(setup)).toEqual(["Validate Google Sheet", "Prepare local output infrastructure"]);
    expect(titles(run)).toEqual(["Do the work", "Produce output", "Verify and read back"]);
    expect(setup.map((s) => s.order)).toEqual([0, 1]);
    expect(run.map((s) => s.order)).toEqual([0, 1, 2]);
  });

  it("recognises a tool name in the instruction and keeps the whole plan as run steps when nothing else remains", () => {
    const step = (title: string, instruction: string, order: number): AutomationStep => ({ id: `s${order}`, title, instruction, referencedContext: [], required: true, order });
    const only = [step("Make a folder", "Call google.drive.create_folder.", 3)];
    expect(splitSetupSteps(only)).toEqual({ setup: [{ ...only[0], order: 0 }], run: [{ ...only[0], order: 0 }] });
    expect(splitSetupSteps([step("Read", "Read the mail.", 0)]).setup).toEqual([]);
  });
});
