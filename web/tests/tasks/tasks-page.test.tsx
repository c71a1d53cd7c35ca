import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { ApprovalBroker, getApprovalRequest, listApprovalRequests, type ApprovalDecision } from "../../src/agent/core/approvals";
import { createTaskRun, INTERRUPTED_SUMMARY, markInterruptedRuns, TASK_EVIDENCE, TASK_RUNS, type TaskEvidence, type TaskRun } from "../../src/agent/core/task-runs";
import type { AgentStep } from "../../src/agent/core/types";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { runnerIdentity, setRunnerIdentity } from "../../src/data/runner-identity";
import { outputRefFromStep, stepToEvidence } from "../../src/skills/step-evidence";
import { TasksPage } from "../../src/tasks/TasksPage";
import { backgroundCount, backgroundText, evidenceView, evidenceViews, filterTaskRuns, type TaskFilter } from "../../src/tasks/task-view";

const USER = "user-1";
let backend: MemoryCoworkerBackend;

beforeEach(() => {
  backend = new MemoryCoworkerBackend();
  setCoworkerBackend(backend);
});
afterEach(cleanup);

function taskRun(id: string, status: string, extra: Partial<TaskRun> = {}): TaskRun {
  return {
    id,
    userId: USER,
    sessionId: `s-${id}`,
    title: `Task ${id}`,
    originalPrompt: "p",
    status,
    activeSkillIds: [],
    connectionIds: [],
    modelId: "m",
    autonomyMode: "semi",
    startedAt: "2026-03-10T10:00:00.000Z",
    updatedAt: "2026-03-10T10:00:00.000Z",
    outputRefs: [],
    evidenceIds: [],
    ...extra,
  };
}

describe("task filters", () => {
  const runs = ["running", "waiting_approval", "needs_input", "needs_login", "blocked", "completed", "failed", "cancelled", "waiting_user"].map((s) => taskRun(s, s));
  it.each<[TaskFilter, string[]]>([
    ["all", runs.map((r) => r.id)],
    ["running", ["running"]],
    ["waiting_approval", ["waiting_approval", "waiting_user"]],
    ["blocked", ["blocked"]],
    ["completed", ["completed"]],
    ["failed", ["failed"]],
  ])("%s keeps %j", (filter, kept) => {
    expect(filterTaskRuns(runs, filter, "").map((r) => r.id)).toEqual(kept);
  });

  it("search keeps titles containing the text in any letter case", () => {
    const list = [taskRun("a", "running", { title: "Monthly Invoice run" }), taskRun("b", "running", { title: "Daily brief" })];
    expect(filterTaskRuns(list, "all", "  INVOICE ").map((r) => r.id)).toEqual(["a"]);
  });
});

describe("the background count", () => {
  it.each([
    [["queued"], 1, "1 task queued or running in the background."],
    [["queued", "running", "waiting_approval", "waiting_user", "completed", "failed", "cancelled"], 3, "3 tasks queued or running in the background."],
  ])("%j counts %i", (statuses, count, text) => {
    const n = backgroundCount(statuses.map((status) => ({ status })));
    expect(n).toBe(count);
    expect(backgroundText(n)).toBe(text);
  });

  it("shows the line from the queue the page is given, and none when nothing waits", async () => {
    const { unmount } = render(<TasksPage userId={USER} listQueue={async () => [{ status: "running" }, { status: "waiting_user" }]} />);
    expect(await screen.findByText("1 task queued or running in the background.")).toBeTruthy();
    unmount();
    render(<TasksPage userId={USER} listQueue={async () => [{ status: "completed" }]} />);
    await screen.findByText("No tasks yet. Ask Varnok to do something in Chat.");
    expect(screen.queryByText(/in the background/)).toBeNull();
  });
});

describe("pending approvals on the Tasks page", () => {
  /** A run waiting in the broker on a prompt that only the stored request can answer. */
  async function waitingRun(action: string, risk: "destructive" | "external_read") {
    const never = () => new Promise<ApprovalDecision>(() => undefined);
    const broker = new ApprovalBroker(never, "deny", { userId: USER, taskRunId: "task-1" });
    const answer = broker.request({ action: { action }, risk, reason: `Reason for ${action}`, argsSummary: JSON.stringify({ action, path: "~/old" }) });
    await waitFor(async () => expect(await listApprovalRequests({ userId: USER, status: "pending" })).toHaveLength(1));
    return { answer };
  }

  it.each([
    ["Allow once", true, "approved_once"],
    ["Deny", false, "denied"],
  ] as const)("%s reaches the waiting run, and only once and deny are offered for a destructive action", async (label, approved, status) => {
    const { answer } = await waitingRun("file.delete", "destructive");
    render(<TasksPage userId={USER} />);
    const card = await screen.findByText("Pending approvals (1)");
    const section = card.closest("section")!;
    // The action as a sentence and its risk as words, not their codes.
    expect(within(section).getByText("Varnok wants to delete “~/old”.")).toBeTruthy();
    expect(within(section).getByText("Deletes or overwrites")).toBeTruthy();
    expect(within(section).getByText("Reason for file.delete")).toBeTruthy();
    expect(within(section).getAllByRole("button").map((b) => b.textContent)).toEqual(["Allow once", "Deny"]);
    fireEvent.click(within(section).getByRole("button", { name: label }));
    expect(await answer).toEqual({ approved });
    await waitFor(() => expect(screen.queryByText(/Pending approvals/)).toBeNull());
    const [stored] = await listApprovalRequests({ userId: USER });
    expect((await getApprovalRequest(stored.id))?.status).toBe(status);
  });

  it("offers Always for a read, which lets the run go on", async () => {
    const { answer } = await waitingRun("google.drive.search", "external_read");
    render(<TasksPage userId={USER} />);
    const section = (await screen.findByText("Pending approvals (1)")).closest("section")!;
    expect(within(section).getAllByRole("button").map((b) => b.textContent)).toEqual(["Allow once", "Always", "Deny"]);
    fireEvent.click(within(section).getByRole("button", { name: "Always" }));
    expect(await answer).toEqual({ approved: true });
  });
});

describe("task runs and their detail", () => {
  it("lists a run with its counts and opens its evidence timeline", async () => {
    await backend.put(TASK_RUNS, taskRun("task-7", "completed", { title: "Write the report", summary: "Report written.", evidenceIds: ["e1", "e2", "e3"], outputRefs: [{ id: "o1", kind: "local_file", label: "report.pdf", uri: "/tmp/report.pdf" }] }));
    const evidence = (id: string, createdAt: string, success: boolean | undefined, title: string): TaskEvidence => ({
      id,
      createdAt,
      taskRunId: "task-7",
      userId: USER,
      kind: "tool_result",
      title,
      content: `line one\nline two of ${title}`,
      ...(success === undefined ? {} : { success }),
    });
    await backend.put(TASK_EVIDENCE, evidence("e2", "2026-03-10T10:00:02.000Z", false, "Second"));
    await backend.put(TASK_EVIDENCE, evidence("e1", "2026-03-10T10:00:01.000Z", true, "First"));
    await backend.put(TASK_EVIDENCE, evidence("e3", "2026-03-10T10:00:03.000Z", undefined, "Third"));
    render(<TasksPage userId={USER} />);
    const card = await screen.findByText("Write the report");
    expect(card.closest("button")!.textContent).toContain("· 3 evidence · 1 output");
    fireEvent.click(card);
    await screen.findByText("Evidence timeline");
    expect(screen.getByText("Report written.")).toBeTruthy();
    expect(screen.getByText("report.pdf")).toBeTruthy();
    const items = await screen.findAllByRole("listitem");
    expect(items.map((li) => [li.querySelector(".task-evidence__title")!.textContent, li.dataset.success])).toEqual([
      ["First", "true"],
      ["Second", "false"],
      ["Third", "none"],
    ]);
    expect(items[2].style.borderLeftColor).toBe("var(--border)");
    expect(items[1].style.borderLeftColor).toBe("var(--danger)");
    expect(items[0].querySelector(".task-evidence__content")!.textContent).toBe("line one\nline two of First");
    fireEvent.click(screen.getByText("All tasks"));
    await screen.findByText("Write the report");
  });

  it("a run without evidence says so, and the filter buttons narrow the list", async () => {
    await backend.put(TASK_RUNS, taskRun("t-run", "running"));
    await backend.put(TASK_RUNS, taskRun("t-input", "needs_input"));
    render(<TasksPage userId={USER} />);
    await screen.findByText("Task t-input");
    fireEvent.click(screen.getByRole("button", { name: "waiting approval" }));
    expect(screen.queryByText("Task t-run")).toBeNull();
    expect(screen.queryByText("Task t-input")).toBeNull();
    expect(screen.getByText("No tasks yet. Ask Varnok to do something in Chat.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "running" }));
    fireEvent.click(await screen.findByText("Task t-run"));
    expect(await screen.findByText("No evidence recorded for this task.")).toBeTruthy();
  });

  it("draws only the cards near the window for a long list", async () => {
    for (let i = 0; i < 400; i++) await backend.put(TASK_RUNS, taskRun(`t${String(i).padStart(3, "0")}`, "completed", { startedAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString() }));
    render(<TasksPage userId={USER} />);
    await screen.findByText("Task t399");
    const drawn = document.querySelectorAll(".tasks-card").length;
    expect(drawn).toBeGreaterThan(5);
    expect(drawn).toBeLessThan(40);
    expect((document.querySelector(".tasks-list") as HTMLElement).style.height).toBe(`${400 * 78}px`);
  });
});

describe("evidence titles", () => {
  it.each([
    ["a call", { kind: "tool_call", title: "Call file.read", tool: "file.read", content: '{"path":"~/report.xlsx"}' }, "Read report.xlsx"],
    ["a result", { kind: "tool_result", title: "Step skill.run", tool: "skill.run", content: "loaded" }, "Ran a skill — done"],
    ["an error", { kind: "error", title: "Error task.complete", tool: "task.complete", content: "refused" }, "Finished the task — failed"],
    ["a note without a tool", { kind: "verification", title: "Verification failed", content: "" }, "Verification failed"],
  ])("%s reads as what the step did", (_name, item, title) => {
    expect(evidenceView(item as Parameters<typeof evidenceView>[0]).title).toBe(title);
  });
});

describe("a denied or failed action in the timeline", () => {
  const call = (path: string) => ({ kind: "tool_call", title: "Called file.tree", tool: "file.tree", content: JSON.stringify({ path }) });
  it.each([
    ["a denied listing is left out, the same listing allowed later stays", [
      call("~"),
      { kind: "approval", title: "Approval file.tree", tool: "file.tree", content: 'User rejected the "file.tree" action.', success: false },
      call("~/Documents"),
      { kind: "read_back", title: "Read-back file.tree", tool: "file.tree", content: "a.txt", success: true },
    ], ["Approval file.tree", "Listed Documents", "Read-back file.tree"]],
    ["a failed listing is left out, its error stays", [
      call("~"),
      { kind: "error", title: "Error file.tree", tool: "file.tree", content: "no such folder", success: false },
    ], ["Listed a folder — failed"]],
    ["a call still waiting for its result stays", [call("~/Documents")], ["Listed Documents"]],
  ])("%s", (_name, items, titles) => {
    const views = evidenceViews(items as Parameters<typeof evidenceView>[0][]);
    expect(views.map((v) => v.title)).toEqual(titles);
    // Each view carries its own item, so the timeline's colours and kinds stay with the right row.
    expect(views.map((v) => v.item.kind)).toEqual((items as { kind: string }[]).slice(items.length - titles.length).map((i) => i.kind));
  });
});

describe("a call that waits for approval", () => {
  const skillCall = { kind: "tool_call", title: "Call skill.run", tool: "skill.run", content: JSON.stringify({ action: "skill.run", skill: "docx-report", input: { task: "Step execution contract: …", autoSelected: true } }) };
  const write = { kind: "tool_call", title: "Call file.write", tool: "file.write", content: JSON.stringify({ action: "file.write", path: "~/brief.txt", content: "x" }) };
  const written = { kind: "read_back", title: "Read-back file.write", tool: "file.write", content: "ok", success: true };
  it.each([
    ["waiting on a skill step", [skillCall], "waiting_approval", [["Waiting for approval", "Varnok wants to load the skill “docx-report”."]]],
    ["the same call once the run goes on", [skillCall], "running", [["Ran the skill docx-report", ""]]],
    ["only the last call waits; an earlier one that ended keeps its title", [write, written, skillCall], "waiting_approval", [["Wrote brief.txt", ""], ["Read-back file.write", "ok"], ["Waiting for approval", "Varnok wants to load the skill “docx-report”."]]],
  ])("%s", (_name, items, status, rows) => {
    const views = evidenceViews(items as Parameters<typeof evidenceView>[0][], status);
    expect(views.map((v) => [v.title, v.sentence])).toEqual(rows);
  });
});

describe("a skill step in the timeline", () => {
  // As the run records them: the call, then the skill's instructions for the model as its result.
  const instructions = [
    "## Active Skill",
    "Name: task-verification",
    "Version: 1.0.0",
    "Purpose: Prove the requested outcome.",
    "Allowed tools: file.exists, file.list, file.tree",
    "- Files: file.exists and file.read (or file.list/file.tree) on the result.",
  ].join("\n");
  const steps: AgentStep[] = [
    { id: "k1", type: "tool_call", tool: "skill.run", input: JSON.stringify({ action: "skill.run", skill: "task-verification", input: { task: "x", autoSelected: true } }), timestamp: "2026-03-10T10:00:01.000Z" },
    { id: "k1-result", type: "tool_result", tool: "skill.run", output: instructions, details: { skill: "task-verification", runtimeContext: { name: "task-verification", version: "1.0.0" } }, timestamp: "2026-03-10T10:00:02.000Z" },
    // Saving a learned skill is also recorded under skill.run; it loaded nothing and reads as it is.
    { id: "l1", type: "tool_result", tool: "skill.run", output: "Saved self-learned skill draft for review: tidy-folders", timestamp: "2026-03-10T10:00:03.000Z" },
  ];

  it("names the skill it loaded, shows neither its instructions nor its JSON, and makes no output of them", async () => {
    const owner = { taskRunId: "task-s", userId: USER };
    const evidence = steps.map((s, i): TaskEvidence => ({ ...stepToEvidence(s, owner)!, id: `e${i}`, createdAt: s.timestamp }));
    const outputRefs = steps.flatMap((s, i) => {
      const ref = outputRefFromStep(s);
      return ref ? [{ ...ref, id: `o${i}` }] : [];
    });
    for (const item of evidence) await backend.put(TASK_EVIDENCE, item);
    await backend.put(TASK_RUNS, taskRun("task-s", "completed", { title: "Check the folder", evidenceIds: evidence.map((e) => e.id), outputRefs }));
    render(<TasksPage userId={USER} />);
    fireEvent.click(await screen.findByText("Check the folder"));
    const items = await screen.findAllByRole("listitem");
    expect(items.map((li) => [li.querySelector(".task-evidence__title")!.textContent, li.querySelector(".task-evidence__content")?.textContent])).toEqual([
      ["Loaded skill task-verification", "Skill “task-verification” (version 1.0.0) loaded; its instructions guide the next steps."],
      ["Ran a skill — done", "Saved self-learned skill draft for review: tidy-folders"],
    ]);
    expect(document.querySelector(".task-detail__outputs")).toBeNull();
    expect(screen.queryByText("Details")).toBeNull();
    expect(document.body.textContent).not.toContain("## Active Skill");
    expect(document.body.textContent).not.toContain("autoSelected");
  });
});

describe("runs an earlier start of the app left unfinished", () => {
  const HERE = { machineId: "machine-here", processId: "process-now" };
  const CLOUD = "8b0f2a3e-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
  const later = () => new Date(Date.now() + 60_000).toISOString();
  beforeEach(() => setRunnerIdentity(HERE));
  afterEach(() => setRunnerIdentity(null));

  it.each<{ name: string; fields: Partial<TaskRun> & { status: string }; expected: string }>([
    { name: "running, kept on this machine", fields: { status: "running" }, expected: "interrupted" },
    { name: "waiting for input, kept on this machine", fields: { status: "needs_input" }, expected: "interrupted" },
    { name: "waiting for approval, kept on this machine", fields: { status: "waiting_approval" }, expected: "interrupted" },
    { name: "completed", fields: { status: "completed" }, expected: "completed" },
    { name: "cancelled", fields: { status: "cancelled" }, expected: "cancelled" },
    { name: "started by this start of the app", fields: { status: "running", startedAt: later() }, expected: "running" },
    { name: "in the cloud, started on this machine", fields: { status: "running", workspaceId: CLOUD, machineId: HERE.machineId }, expected: "interrupted" },
    { name: "in the cloud, started on another machine", fields: { status: "running", workspaceId: CLOUD, machineId: "machine-else" }, expected: "running" },
    { name: "in the cloud, from a build that named no machine", fields: { status: "running", workspaceId: CLOUD }, expected: "running" },
    { name: "another user's", fields: { status: "running", userId: "user-2" }, expected: "running" },
  ])("a run $name ends as $expected", async ({ fields, expected }) => {
    const { status, ...extra } = fields;
    await backend.put(TASK_RUNS, taskRun("r", status, extra));
    await markInterruptedRuns(USER);
    const stored = await backend.get<TaskRun>(TASK_RUNS, "r");
    expect(stored?.status).toBe(expected);
    if (expected === "interrupted") expect(stored?.summary).toBe(INTERRUPTED_SUMMARY);
    else expect(stored).toEqual(taskRun("r", status, extra));
  });

  it("a run this start creates names the machine, so a later start can tell it", async () => {
    await runnerIdentity();
    const run = await createTaskRun({ userId: USER, sessionId: "s", originalPrompt: "p", modelId: "m", autonomyMode: "semi", workspaceId: CLOUD });
    expect(run.machineId).toBe(HERE.machineId);
  });

  it("the Tasks page shows the run as interrupted once the start has marked it", async () => {
    await backend.put(TASK_RUNS, taskRun("left", "running", { title: "Left behind" }));
    await markInterruptedRuns(USER);
    render(<TasksPage userId={USER} />);
    const card = await screen.findByText("Left behind");
    expect(card.closest("button")!.textContent).toContain("interrupted");
    expect(card.closest("button")!.textContent).not.toContain("running");
  });
});
