// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryCoworkerBackend, setCoworkerBackend, type CoworkerRecord, type RecordLike } from "../../data/collections";
import { addTaskEvidence, createTaskRun, setTaskRunStatus } from "../core/task-runs";
import { resetRunServices, setRunServices, type MemoryCandidateInput, type MemoryEvidence } from "./services";
import {
  ACTIVE_TASKS,
  beginActiveTask,
  classifyTaskIntent,
  createActiveTaskState,
  detectCorrection,
  formatActiveTaskStateBlock,
  getActiveTaskState,
  loadActiveTaskState,
  recordFailedAttempt,
  resetActiveTaskStates,
  saveActiveTaskState,
  suggestAgentMemories,
  type ActiveTaskState,
} from "./task-state";

class CountingBackend extends MemoryCoworkerBackend {
  puts: { collection: string; record: unknown }[] = [];
  failGets = false;
  override async put<T extends RecordLike>(collection: string, record: T): Promise<void> {
    this.puts.push({ collection, record: JSON.parse(JSON.stringify(record)) });
    return super.put(collection, record);
  }
  override async get<T extends RecordLike = CoworkerRecord>(collection: string, id: string): Promise<T | null> {
    if (this.failGets) throw new Error("disk gone");
    return super.get<T>(collection, id);
  }
}

let backend: CountingBackend;
beforeEach(() => {
  resetActiveTaskStates();
  backend = new CountingBackend();
  setCoworkerBackend(backend);
});
afterEach(() => {
  vi.useRealTimers();
  resetActiveTaskStates();
});

describe("detectCorrection", () => {
  const cases: { name: string; message: string; signals: string[]; interpretationHas?: string[] }[] = [
    { name: "Hungarian not done, continue", message: "még nincs kész, folytasd", signals: ["not_done", "continue"] },
    { name: "leading no", message: "No, that's wrong", signals: ["negation"] },
    { name: "nem inside a sentence is no negation", message: "Ez szerintem nem rossz", signals: [] },
    { name: "empty and not uploaded", message: "The sheet is still empty, you didn't fill it", signals: ["empty", "not_uploaded", "still_wrong"], interpretationHas: ["did not actually write"] },
    { name: "Hungarian empty inside a word", message: "A táblázat üresen maradt", signals: ["empty"] },
    { name: "not uploaded, Hungarian", message: "nem töltötted fel az adatokat", signals: ["negation", "not_uploaded"] },
    { name: "open target and no local file", message: "Use the already open sheet, don't make a local file", signals: ["use_open_target", "forbid_local"], interpretationHas: ["already-open target", "Do not satisfy this with a local file"] },
    { name: "not what was asked", message: "nem ezt kértem", signals: ["negation", "not_what_asked"], interpretationHas: ["reinterpret"] },
    { name: "still wrong, fix", message: "még mindig rossz, javítsd", signals: ["still_wrong", "fix"] },
    { name: "a new task", message: "Create a report about sales", signals: [] },
    { name: "English words ending in -ures are not empty", message: "Add the measures and failures to the report", signals: [] },
    { name: "prefix is not fix", message: "add a prefix to the names", signals: [] },
  ];
  it.each(cases)("$name", ({ message, signals, interpretationHas }) => {
    const d = detectCorrection(message);
    expect(d.signals).toEqual(signals);
    expect(d.isCorrection).toBe(signals.length > 0);
    for (const text of interpretationHas ?? []) expect(d.interpretation).toContain(text);
  });
});

describe("classifyTaskIntent", () => {
  const cases: { name: string; task: string; intent: string; outcomeHas?: string; forbidden?: string[]; extra?: Record<string, unknown> }[] = [
    { name: "Hungarian draft-only e-mail", task: "Írj egy levelet Péternek a holnapi meetingről, de ne küldd el, csak piszkozat legyen.", intent: "email", outcomeHas: "A Gmail draft exists", forbidden: ["doc.write_txt", "doc.write_docx", "file.write"] },
    { name: "e-mail to send", task: "Send an email to anna@example.com about the invoice", intent: "email", outcomeHas: "An email was SENT" },
    { name: "google táblázat", task: "Készíts egy google táblázatot a havi kiadásokról", intent: "spreadsheet_cloud", forbidden: ["sheet.write"], extra: { targetUrl: "https://sheets.new", targetDocumentType: "google_sheet" } },
    { name: "Sheets address keeps its case", task: "Fill https://docs.google.com/spreadsheets/d/AbC123/edit with the list", intent: "spreadsheet_cloud", extra: { targetUrl: "https://docs.google.com/spreadsheets/d/AbC123/edit" } },
    { name: "google doc", task: "Write the minutes into a Google Doc", intent: "document_cloud", forbidden: ["doc.write_txt", "doc.write_docx"] },
    { name: "local excel", task: "Put the numbers into report.xlsx", intent: "spreadsheet_local" },
    { name: "local word document", task: "Write a one-page summary as a docx", intent: "document_local" },
    { name: "PDF moved into a folder is file work", task: "Move the PDF files into the Archive folder", intent: "file_ops" },
    { name: "web lookup", task: "Keresd meg a cégek weboldalát", intent: "web_lookup", forbidden: ["browser.open www.google.com/search", "browser.open www.bing.com/search"] },
    { name: "search with a form is browser work", task: "Open the website and submit the form", intent: "browser_webapp", extra: { mutates: true } },
    { name: "open a page only", task: "Open youtube", intent: "browser_webapp", extra: { mutates: false, expectedOutcome: "The requested page is open and confirmed by its URL/title." } },
    { name: "login needs auth", task: "Log in to my shopify account and open orders", intent: "browser_webapp", extra: { requiresAuth: true } },
    { name: "github issue", task: "Close the issue about the crash", intent: "connection_workflow", extra: { targetApp: "github" } },
    { name: "desktop folder", task: "Tidy up my desktop", intent: "file_ops" },
    { name: "coding", task: "Run npm test in the repo", intent: "coding", outcomeHas: "The code change was made" },
    { name: "anything else", task: "Tell me a joke", intent: "coding", outcomeHas: "The requested outcome was achieved" },
  ];
  it.each(cases)("$name", ({ task, intent, outcomeHas, forbidden, extra }) => {
    const p = classifyTaskIntent(task);
    expect(p.intent).toBe(intent);
    if (outcomeHas) expect(p.expectedOutcome).toContain(outcomeHas);
    if (forbidden) expect(p.forbiddenTools).toEqual(forbidden);
    if (extra) expect(p).toMatchObject(extra);
  });

  it("turns forbidden tools into forbidden strategies and builds the checks and criteria", () => {
    const sheet = createActiveTaskState("make a google táblázat", classifyTaskIntent("make a google táblázat"));
    expect(sheet.forbiddenStrategies).toEqual(["Do not rely on sheet.write to satisfy this task."]);
    expect(sheet.targetDocument).toEqual({ type: "google_sheet", url: "https://sheets.new" });
    expect(sheet.expectedArtifacts).toEqual([{ type: "table", url: "https://sheets.new", description: "Online Google Sheet populated with the requested rows" }]);
    expect(sheet.successCriteria.map((c) => [c.method, c.status])).toEqual(sheet.pendingChecks.map(() => ["structured", "pending"]));
    expect(sheet.id).toMatch(/^task-\d+-[0-9a-z]{6}$/);

    const web = createActiveTaskState("Open youtube", classifyTaskIntent("Open youtube"));
    expect(web.pendingChecks).toEqual(["Page open and URL/title verified"]);
    expect(web.successCriteria.filter((c) => c.method === "visual").map((c) => c.text)).toEqual([
      "The requested page/app is visibly open and shows: The requested page is open and confirmed by its URL/title.",
      "No login wall, CAPTCHA, permission prompt or error dialog is visible",
    ]);
  });
});

describe("beginActiveTask", () => {
  it("a first 'No' in a new chat starts a new task and reports the negation", async () => {
    const r = await beginActiveTask("s1", "No");
    expect(r).toMatchObject({ isCorrection: false, signals: ["negation"] });
    expect(r.state.originalUserGoal).toBe("No");
  });

  it("continues an existing task on a correction and rewrites the current goal", async () => {
    const first = await beginActiveTask("s1", "Készíts egy riportot a sales adatokból");
    const second = await beginActiveTask("s1", "még nincs kész, folytasd");
    expect(second.isCorrection).toBe(true);
    expect(second.signals).toEqual(["not_done", "continue"]);
    expect(second.state.id).toBe(first.state.id);
    expect(second.state.currentGoal).toBe("Készíts egy riportot a sales adatokból — correction: még nincs kész, folytasd");
    expect(second.state.status).toBe("running");
  });

  it("reopens a completed state still in memory, with the failed attempt", async () => {
    const { state } = await beginActiveTask("s1", "Fill the google sheet with the list");
    state.status = "complete";
    state.completedChecks = [...state.pendingChecks];
    const r = await beginActiveTask("s1", "it's empty");
    expect(r.isCorrection).toBe(true);
    expect(r.state.completedChecks).toEqual([]);
    expect(r.state.failedAttempts.map((a) => a.step)).toEqual(["previous task.complete", "previous completion", "data write"]);
    expect(r.state.forbiddenStrategies).toContain("Creating only a local CSV/XLSX file (the user wants the cloud/web target).");
  });

  it("a non-correction replaces the chat's state", async () => {
    const first = await beginActiveTask("s1", "Write a report");
    const second = await beginActiveTask("s1", "Open youtube");
    expect(second.state.id).not.toBe(first.state.id);
    expect(getActiveTaskState("s1")?.id).toBe(second.state.id);
  });
});

describe("storage", () => {
  it("five saves within a second write active_tasks once, with the last state", async () => {
    vi.useFakeTimers();
    const state = createActiveTaskState("Write a report", classifyTaskIntent("Write a report"));
    for (let i = 0; i < 5; i++) {
      state.lastKnownState = `step ${i}`;
      saveActiveTaskState("s1", { ...state });
      await vi.advanceTimersByTimeAsync(150);
    }
    expect(backend.puts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(backend.puts).toHaveLength(1);
    expect(backend.puts[0].collection).toBe(ACTIVE_TASKS);
    expect(backend.puts[0].record).toMatchObject({ id: "s1", state: { lastKnownState: "step 4" } });
  });

  it("stores large captured data without its rows but keeps them in memory", async () => {
    vi.useFakeTimers();
    const state = createActiveTaskState("Fill the google sheet", classifyTaskIntent("Fill the google sheet"));
    const rows = Array.from({ length: 1_500 }, (_, i) => [`row ${i}`, "x".repeat(30)]);
    state.expectedData = { rows, values: ["a", "b"], source: "clipboard.set" };
    saveActiveTaskState("s1", state);
    await vi.advanceTimersByTimeAsync(1_000);
    const stored = backend.puts[0].record as { state: ActiveTaskState };
    expect(stored.state.expectedData).toEqual({ values: ["a", "b"], source: "clipboard.set" });
    expect(getActiveTaskState("s1")?.expectedData?.rows).toHaveLength(1_500);
  });

  it("loads a stored state after a restart, but not a complete one, and a read error counts as none", async () => {
    const base = createActiveTaskState("Write a report", classifyTaskIntent("Write a report"));
    await backend.put(ACTIVE_TASKS, { id: "open", state: base, updatedAt: "" });
    await backend.put(ACTIVE_TASKS, { id: "done", state: { ...base, status: "complete" }, updatedAt: "" });
    expect((await loadActiveTaskState("open"))?.id).toBe(base.id);
    expect(getActiveTaskState("open")?.id).toBe(base.id);
    expect(await loadActiveTaskState("done")).toBeUndefined();
    backend.failGets = true;
    expect(await loadActiveTaskState("other")).toBeUndefined();
  });
});

describe("suggestAgentMemories", () => {
  const memoryWith = (settings: { enabled: boolean; suggestions: boolean }, candidates: unknown[]) => {
    const seen: { input?: MemoryCandidateInput; evidence?: MemoryEvidence[]; stored: unknown[] } = { stored: [] };
    setRunServices({
      memory: {
        findRelevantMemories: async () => [],
        formatMemoryBlock: () => "",
        markMemoryUsed: async () => undefined,
        getMemoryEntry: async () => null,
        loadMemorySettings: async () => settings,
        learnMemoriesFromTask: async (input, evidence) => {
          seen.input = input;
          seen.evidence = evidence;
          return candidates;
        },
        createSuggestedMemory: async (c) => void seen.stored.push(c),
      },
    });
    return seen;
  };
  afterEach(() => resetRunServices());

  it("passes the newest run of the chat, its evidence and the in-memory corrections, and stores every candidate", async () => {
    const seen = memoryWith({ enabled: true, suggestions: true }, [{ title: "a" }, { title: "b" }]);
    const run = await createTaskRun({ userId: "u1", sessionId: "s1", title: "Report", originalPrompt: "Write a report", modelId: "m", autonomyMode: "semi" });
    await setTaskRunStatus(run.id, "completed", { summary: "Written." });
    await addTaskEvidence({ taskRunId: run.id, userId: "u1", kind: "read_back", title: "read", content: "ok", tool: "file.read", success: true });
    await beginActiveTask("s1", "Write a report");
    await beginActiveTask("s1", "nem ezt kértem");
    const count = await suggestAgentMemories({ userId: "u1", sessionId: "s1", task: "Write a report" });
    expect(count).toBe(2);
    expect(seen.stored).toEqual([{ title: "a" }, { title: "b" }]);
    expect(seen.input).toMatchObject({ taskRunId: run.id, title: "Report", originalPrompt: "Write a report", summary: "Written.", status: "completed", corrections: ["nem ezt kértem"], userText: "Write a report" });
    expect(seen.evidence).toEqual([{ id: expect.any(String), kind: "read_back", title: "read", content: "ok", tool: "file.read", success: true }]);
  });

  it.each([
    ["suggestions switched off", { enabled: true, suggestions: false }],
    ["memory switched off", { enabled: false, suggestions: true }],
  ])("%s: nothing", async (_name, settings) => {
    const seen = memoryWith(settings, [{ title: "a" }]);
    await createTaskRun({ userId: "u1", sessionId: "s1", originalPrompt: "p", modelId: "m", autonomyMode: "semi" });
    expect(await suggestAgentMemories({ userId: "u1", sessionId: "s1", task: "p" })).toBe(0);
    expect(seen.stored).toEqual([]);
  });

  it("a failing pipeline gives 0 with the warning; no run gives 0", async () => {
    memoryWith({ enabled: true, suggestions: true }, []);
    expect(await suggestAgentMemories({ userId: "u1", sessionId: "none", task: "p" })).toBe(0);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    setRunServices({ memory: { loadMemorySettings: async () => Promise.reject(new Error("db")) } as never });
    expect(await suggestAgentMemories({ userId: "u1", sessionId: "s1", task: "p" })).toBe(0);
    expect(warn).toHaveBeenCalledWith("Agent memory suggestion pipeline failed:", expect.any(Error));
    warn.mockRestore();
  });
});

describe("formatActiveTaskStateBlock", () => {
  it("shows the goal, references, the latest correction and only the last four failed attempts", () => {
    const state = createActiveTaskState("Make a google táblázat", classifyTaskIntent("Make a google táblázat"));
    state.currentGoal = "Make a google táblázat — correction: üres";
    state.referencedInputs = [{ id: "r1", kind: "file", label: "list.csv", path: "/d/list.csv" }, { id: "r2", kind: "google_drive_folder", label: "Team" }];
    state.userCorrections.push({ message: "üres", interpretation: "Continuation.", timestamp: 1 });
    for (let i = 1; i <= 6; i++) recordFailedAttempt(state, { step: `s${i}`, reason: `r${i}` });
    state.lastVisualVerdict = { done: false, progress: 40, metCriteria: [], unmetCriteria: ["rows"], blockers: [] };
    const block = formatActiveTaskStateBlock(state);
    expect(block.split("\n")).toEqual([
      "## Active Task State",
      "Original goal: Make a google táblázat",
      "Current goal: Make a google táblázat — correction: üres",
      "Status: planning",
      "Intent: spreadsheet_cloud",
      "Target surface: connection",
      "Target document: google_sheet (https://sheets.new)",
      `Expected outcome: ${state.expectedOutcome}`,
      "Referenced inputs:",
      '  - r1: file "list.csv" /d/list.csv',
      '  - r2: google_drive_folder "Team"',
      "Rule: inspect/read these references before using their contents. Do not invent contents.",
      'User correction: "üres" → Continuation.',
      "Failed attempts (do not repeat):",
      "  - s3: r3",
      "  - s4: r4",
      "  - s5: r5",
      "  - s6: r6",
      "Do not:",
      "  - Do not rely on sheet.write to satisfy this task.",
      `Pending verification: ${state.pendingChecks.join("; ")}`,
      "Last visual check: done=false, progress=40%, still unmet: rows",
    ]);
  });
});
