// @vitest-environment node
import { describe, expect, it } from "vitest";

import type { TaskEvidence } from "../../src/agent/core/task-runs";
import type { AgentStep } from "../../src/agent/core/types";
import { DEFAULT_TRIGGER_FORM, buildTrigger, savedSafetyPolicy, triggerForm, type TriggerForm } from "../../src/automations/page/editor-model";
import { counters, duplicateInput, exportFileName, filterAutomations, listStatus, safetyLine, type ListFilter } from "../../src/automations/page/list-model";
import {
  approvalChoices,
  isInterrupted,
  runDuration,
  runMessage,
  runStatus,
  runSummaryText,
  timelineEntries,
  type RunSnapshotView,
} from "../../src/automations/page/run-view-model";
import type { Automation, AutomationRun, NormalizedAutomation } from "../../src/automations/types";
import { automationRecord } from "../automations/record";

const run = (extra: Partial<AutomationRun> = {}): AutomationRun => ({ id: "auto-run-1", automationId: "auto-1", status: "running", triggerPayload: { reason: "manual_run" }, ...extra });

describe("run view: status, duration and message", () => {
  const t0 = Date.parse("2026-03-10T10:00:00.000Z");
  it.each([
    ["59 seconds", run({ startedAt: "2026-03-10T10:00:00.000Z", completedAt: "2026-03-10T10:00:59.400Z" }), "59s"],
    ["75 seconds", run({ startedAt: "2026-03-10T10:00:00.000Z", completedAt: "2026-03-10T10:01:15.000Z" }), "1m 15s"],
    ["still running, measured to now", run({ startedAt: "2026-03-10T09:58:00.000Z" }), "2m 0s"],
    ["an end before the start", run({ startedAt: "2026-03-10T10:00:05.000Z", completedAt: "2026-03-10T10:00:00.000Z" }), "0s"],
    ["no start", run(), "-"],
  ])("%s → %s", (_name, r, shown) => {
    expect(runDuration({ run: r }, t0)).toBe(shown);
  });

  it("falls back to the queue item's times and status", () => {
    const snapshot: RunSnapshotView = { run: null, queueItem: { status: "queued", createdAt: "2026-03-10T09:59:30.000Z" } };
    expect(runStatus(snapshot)).toBe("queued");
    expect(runDuration(snapshot, t0)).toBe("30s");
    expect(runStatus({})).toBe("queued");
  });

  it.each<[string, RunSnapshotView, string]>([
    ["the run's error first", { run: run({ error: "boom" }), taskRun: { id: "t", error: "tr", summary: "s" }, live: { progress: "p" } }, "boom"],
    ["then the task run's error", { run: run(), taskRun: { id: "t", error: "tr", summary: "s" } }, "tr"],
    ["then its summary", { run: run(), taskRun: { id: "t", summary: "done" }, live: { progress: "p" } }, "done"],
    ["then live progress", { run: run(), live: { progress: "Calling file.read" }, queueItem: { progress: "Running" } }, "Calling file.read"],
    ["then the queue item's error, then progress", { run: run(), queueItem: { error: "q-err", progress: "Running" } }, "q-err"],
    ["nothing", { run: run() }, ""],
    // A failed run says why; the last step's label or a summary written before the failure is not the outcome.
    ["a failed run's queue error over its last step", { run: run({ status: "failed" }), live: { progress: "Completed skill.run" }, queueItem: { status: "failed", error: "Model call failed", progress: "Failed" } }, "Model call failed"],
    ["a failed run with no reason anywhere", { run: run({ status: "failed" }), live: { progress: "Completed skill.run" }, taskRun: { id: "t", summary: "Completed skill.run" } }, "The run failed."],
  ])("message: %s", (_name, snapshot, message) => {
    expect(runMessage(snapshot)).toBe(message);
  });

  it.each<[string, RunSnapshotView, boolean]>([
    ["a stored wait with nothing live", { run: run({ status: "waiting_approval" }) }, true],
    ["a stored question with nothing live", { run: run({ status: "waiting_user" }), live: { status: "waiting_user" } }, true],
    ["a live approval", { run: run({ status: "waiting_approval" }), live: { approval: { action: "a", risk: "r", reason: "", argsSummary: "" } } }, false],
    ["a live question", { run: run({ status: "waiting_user" }), live: { ask: { question: "q" } } }, false],
    ["a running run", { run: run({ status: "running" }) }, false],
  ])("interrupted: %s → %s", (_name, snapshot, interrupted) => {
    expect(isInterrupted(snapshot)).toBe(interrupted);
  });

  it.each([
    ["destructive", ["Allow once", "Deny"]],
    ["external_send", ["Allow once", "Deny"]],
    ["external_write", ["Allow once", "Allow always", "Deny"]],
  ])("approval of risk %s offers %j", (risk, labels) => {
    expect(approvalChoices(risk).map((c) => c.label)).toEqual(labels);
  });
});

describe("run view timeline and summary", () => {
  const now = Date.parse("2026-03-10T10:00:00.000Z");
  const step = (type: string, extra: Partial<AgentStep> = {}): AgentStep => ({ id: `s-${type}`, type: type as AgentStep["type"], timestamp: "2026-03-10T10:00:01.000Z", ...extra });

  it("puts the folder trigger first and then the live steps", () => {
    const snapshot: RunSnapshotView = {
      run: run({ startedAt: "2026-03-10T10:00:00.000Z", triggerPayload: { kind: "folder_watch", filePath: "/in/box/inv-7.pdf", watchedPath: "/in/box", pattern: "*.pdf", detectedAt: "2026-03-10T09:59:59.000Z" } }),
      live: { steps: [step("tool_call", { tool: "file.read", input: "{\"path\":\"x\"}" }), step("tool_result", { tool: "file.read", output: "y".repeat(900) }), step("error", { error: "went wrong" })] },
      evidence: [{ id: "ev", createdAt: "", taskRunId: "t", userId: "u", kind: "read_back", title: "ignored", content: "" }],
    };
    const entries = timelineEntries(snapshot, now);
    expect(entries.map((e) => [e.kind, e.label, e.preview.length > 100 ? e.preview.length : e.preview])).toEqual([
      ["trigger", "New file detected: inv-7.pdf", "File: /in/box/inv-7.pdf\nFolder: /in/box\nPattern: *.pdf"],
      ["tool_call", "Read x", ""],
      ["tool_result", "Read a file — done", 700],
      ["error", "A step failed", "went wrong"],
    ]);
    expect(entries[0].raw).toBe(JSON.stringify(snapshot.run!.triggerPayload, null, 2));
  });

  it.each([
    { name: "a narration", step: step("narration", { output: "Reading the invoices first." }), label: "Progress update" },
    { name: "a passed check", step: step("verification", { output: "Verification passed: ok" }), label: "Completion check passed" },
    { name: "a failed action", step: step("error", { tool: "file.read", error: "no such file" }), label: "Read a file — failed" },
    { name: "a denied action", step: step("approval", { tool: "file.tree", error: "approval_denied" }), label: "Approval for: Listed a folder" },
  ])("labels $name in words, not by its kind again", ({ step: s, label }) => {
    const [entry] = timelineEntries({ run: null, live: { steps: [s] } }, now);
    expect(entry.label).toBe(label);
  });

  it("a skill step that waits for approval says so until it is answered", () => {
    const input = JSON.stringify({ action: "skill.run", skill: "docx-report", input: { task: "Step execution contract: …", autoSelected: true } });
    const call = step("tool_call", { id: "k1", tool: "skill.run", input });
    const approval = { action: "skill.run", risk: "local_write", reason: "", argsSummary: input };
    const [waiting] = timelineEntries({ run: null, live: { steps: [call], approval } }, now);
    expect([waiting.label, waiting.preview]).toEqual(["Waiting for approval", "Varnok wants to load the skill “docx-report”."]);
    const answered = timelineEntries({ run: null, live: { steps: [call, step("tool_result", { id: "k1-result", tool: "skill.run", output: "ok" })] } }, now);
    expect(answered[0].label).toBe("Ran the skill docx-report");
  });

  it("shows evidence when there are no live steps, and the summary drops empty lines", () => {
    const evidence: TaskEvidence[] = [{ id: "e1", createdAt: "2026-03-10T10:00:02.000Z", taskRunId: "t", userId: "u", kind: "read_back", title: "Read back report", content: "ok" }];
    const entries = timelineEntries({ run: run(), evidence }, now);
    expect(entries.map((e) => [e.kind, e.label, e.preview])).toEqual([["read_back", "Read back report", "ok"]]);
    const text = runSummaryText(undefined, "completed", "", entries);
    expect(text.split("\n")).toEqual(["Automation - completed", `${entries[0].time} Read back report: ok`]);
  });
});

function automation(id: string, extra: Partial<Automation> = {}): Automation {
  return automationRecord({
    id,
    name: `Automation ${id}`,
    taskTemplate: { prompt: "" },
    prompt: "",
    createdAt: "2026-03-10T10:00:00.000Z",
    updatedAt: "2026-03-10T10:00:00.000Z",
    ...extra,
  });
}

describe("automations list", () => {
  const list = [
    automation("active"),
    automation("paused", { enabled: false, status: "paused", trigger: { kind: "schedule", cron: "0 9 * * *" } }),
    automation("draft", { enabled: false, status: "disabled", trigger: { kind: "folder_watch", path: "/x" } }),
    automation("failed", { status: "error", trigger: { kind: "connection_event", providerId: "github", eventType: "push" } }),
    automation("manual-run-of-paused", { enabled: false, status: "active", trigger: { kind: "webhook" } }),
  ];

  it.each([
    [{ status: "error", enabled: true }, "failed"],
    [{ status: "disabled", enabled: false }, "draft"],
    [{ status: "active", enabled: false }, "paused"],
    [{ status: "paused", enabled: true }, "paused"],
    [{ status: "active", enabled: true }, "active"],
  ] as const)("list status of %j is %s", (a, status) => {
    expect(listStatus(a)).toBe(status);
  });

  it.each<[ListFilter, string[]]>([
    ["All", ["active", "paused", "draft", "failed", "manual-run-of-paused"]],
    ["Active", ["active"]],
    ["Paused", ["paused", "draft", "manual-run-of-paused"]],
    ["Failed", ["failed"]],
    ["Manual", ["active"]],
    ["Scheduled", ["paused"]],
    ["Event-triggered", ["draft", "failed", "manual-run-of-paused"]],
  ])("filter %s keeps %j", (filter, ids) => {
    expect(filterAutomations(list, filter, "").map((a) => a.id)).toEqual(ids);
  });

  it("counts an active automation whose one-time setup failed under Failed last run", () => {
    const list2 = [automation("ok"), automation("setup-broke", { setupPlan: { status: "failed" } }), automation("setup-pending", { setupPlan: { status: "pending" } })];
    expect(counters(list2)).toEqual({ active: 3, waiting: 0, failed: 1 });
  });

  // Whatever made the last run fail (a recurring run, the setup, a draft's test run), the counter and the
  // Failed filter name the same automations.
  it.each<[string, Parameters<typeof automation>[1], "failed" | "completed" | "running" | undefined, boolean]>([
    ["a recurring run that failed", { status: "error", enabled: true }, "failed", true],
    ["a failed setup", { setupPlan: { status: "failed" } }, undefined, true],
    ["a draft whose test run failed", { status: "disabled", enabled: false }, "failed", true],
    ["a draft whose test run is still going", { status: "disabled", enabled: false }, "running", false],
    ["an active one whose run completed", {}, "completed", false],
  ])("counter and Failed filter agree: %s", (_name, fields, latestStatus, failed) => {
    const list2 = [automation("x", fields), automation("other")];
    const latest = new Map(latestStatus ? [["x", { status: latestStatus }]] : []);
    expect(counters(list2, latest).failed).toBe(failed ? 1 : 0);
    expect(filterAutomations(list2, "Failed", "", latest).map((a) => a.id)).toEqual(failed ? ["x"] : []);
  });

  it("counts a paused automation as waiting but not a draft, and searches the goal too", () => {
    expect(counters(list)).toEqual({ active: 1, waiting: 1, failed: 1 });
    const withGoal = [automation("a", { prompt: "Summarise the INVOICES folder" }), automation("b", { taskTemplate: { prompt: "Post the weekly invoice digest" } }), automation("c")];
    expect(filterAutomations(withGoal, "All", "invoice").map((a) => a.id)).toEqual(["a", "b"]);
  });

  it.each([
    ["Daily brief: March", "Daily-brief-March.automation.json"],
    ["Számlák / 2026", "Számlák-2026.automation.json"],
    ["snake_case ok", "snake_case-ok.automation.json"],
  ])("export of %j is named %s", (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });

  const normalized = (extra: Partial<NormalizedAutomation>): NormalizedAutomation => ({
    ...automation("src", { name: "Weekly report", chatMode: "none", metadata: { isBuiltIn: true }, prompt: "Write it", linkedChatSessionId: "chat-1" }),
    verificationChecklist: [{ id: "v", title: "Output was read back", kind: "file_read_back", required: true }],
    safetyPolicy: { autonomyMode: "semi", externalWrite: "ask", externalSend: "ask", destructive: "ask_strong", processExec: "ask", maxToolCalls: 12 },
    setupPlan: { status: "not_required", steps: [], verificationChecklist: [], bindingSpecs: [], bindings: [] },
    ...extra,
  });

  it("duplicates as a disabled copy without chat mode, linked chat or metadata", () => {
    const copy = duplicateInput(normalized({}));
    expect(copy).toMatchObject({ name: "Weekly report (copy)", enabled: false, prompt: "Write it", trigger: { kind: "manual" } });
    expect(copy).not.toHaveProperty("chatMode");
    expect(copy).not.toHaveProperty("linkedChatSessionId");
    expect(copy).not.toHaveProperty("metadata");
    expect(copy.setupPlan).toEqual({ status: "not_required", steps: [], verificationChecklist: [], bindingSpecs: [], bindings: [] });
  });

  it("a copied setup plan with work starts over as pending", () => {
    const plan = {
      status: "ready" as const,
      steps: [{ id: "s", title: "Make folder", instruction: "", referencedContext: [], required: true, order: 0 }],
      verificationChecklist: [],
      bindingSpecs: [{ key: "out", label: "Output", kind: "local_folder" as const, description: "" }],
      bindings: [{ key: "out", label: "Output", kind: "local_folder" as const, description: "", path: "/out", verifiedAt: "2026-03-10T10:00:00.000Z" }],
      lastRunId: "auto-run-9",
      taskRunId: "task-9",
      error: "old",
      completedAt: "2026-03-10T10:00:00.000Z",
    };
    expect(duplicateInput(normalized({ setupPlan: plan })).setupPlan).toEqual({ status: "pending", steps: plan.steps, verificationChecklist: [], bindingSpecs: plan.bindingSpecs, bindings: [] });
  });

  it("names the set limits in the safety line", () => {
    const policy = normalized({}).safetyPolicy;
    expect(safetyLine(policy)).toBe("Autonomy: semi / External write: ask / External send: ask / Destructive: ask_strong / Max 12 calls");
    expect(safetyLine({ ...policy, maxToolCalls: undefined, maxRuntimeMinutes: 5 })).toBe("Autonomy: semi / External write: ask / External send: ask / Destructive: ask_strong / Max 5min");
  });
});

describe("editor trigger", () => {
  const form = (extra: Partial<TriggerForm>): TriggerForm => ({ ...DEFAULT_TRIGGER_FORM, ...extra });
  it.each<[string, Partial<TriggerForm>, unknown]>([
    ["daily 07:05", { choice: "daily", time: "07:05" }, { kind: "schedule", cron: "5 7 * * *", timezone: "Europe/Budapest" }],
    ["weekly Sunday 09:00", { choice: "weekly", weekday: 0, time: "09:00" }, { kind: "schedule", cron: "0 9 * * 0", timezone: "Europe/Budapest" }],
    ["monthly day 28", { choice: "monthly", dayOfMonth: 28, time: "23:59" }, { kind: "schedule", cron: "59 23 28 * *", timezone: "Europe/Budapest" }],
    ["every 3 days", { choice: "interval", intervalAmount: 3, intervalUnit: "days" }, { kind: "schedule", intervalMinutes: 4320, timezone: "Europe/Budapest" }],
    ["a time that is not a number", { choice: "daily", time: "xx:yy" }, { kind: "schedule", cron: "0 0 * * *", timezone: "Europe/Budapest" }],
    ["cron as typed", { choice: "cron", cron: "*/5 * * * 1-5" }, { kind: "schedule", cron: "*/5 * * * 1-5", timezone: "Europe/Budapest" }],
    ["webhook saves manual", { choice: "webhook" }, { kind: "manual" }],
    [
      "folder watch",
      { choice: "folder", folderPath: "  D:\\Invoices ", pattern: " ", debounceMs: "-5", stableForMs: "abc", includeSubfolders: true },
      { kind: "folder_watch", path: "D:\\Invoices", event: "file_created", debounceMs: 0, stableForMs: 0, includeSubfolders: true },
    ],
  ])("%s", (_name, extra, trigger) => {
    expect(buildTrigger(form(extra), "Europe/Budapest")).toEqual(trigger);
  });

  it("opens a daily cron as Cron, an interval as Every X, and an event trigger as Manual", () => {
    expect(triggerForm({ kind: "schedule", cron: "0 8 * * *" })).toMatchObject({ choice: "cron", cron: "0 8 * * *" });
    expect(triggerForm({ kind: "schedule", intervalMinutes: 30 }).choice).toBe("interval");
    expect(triggerForm({ kind: "connection_event", providerId: "github", eventType: "push" }).choice).toBe("manual");
  });

  it("stores the limits it shows when none were set, and keeps the ones set", () => {
    const base = { autonomyMode: "safe_reads", externalWrite: "ask", externalSend: "ask", destructive: "ask_strong", processExec: "ask" } as const;
    expect(savedSafetyPolicy(base)).toEqual({ ...base, maxRuntimeMinutes: 15, maxToolCalls: 40 });
    expect(savedSafetyPolicy({ ...base, maxRuntimeMinutes: 3, maxToolCalls: 7 })).toMatchObject({ maxRuntimeMinutes: 3, maxToolCalls: 7 });
  });
});
