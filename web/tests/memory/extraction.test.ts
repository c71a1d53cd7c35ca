// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";

const model = vi.hoisted(() => ({ completeOnce: vi.fn() }));
vi.mock("../../src/agent/transport", () => ({ completeOnce: model.completeOnce }));

import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { createMemoryEntry, getMemoryEntry, listMemoryEntries } from "../../src/memory/entries";
import {
  MEMORY_EXTRACTION_PROMPT,
  SECRET_REFERENCE_CONTENT,
  extractModelMemories,
  extractRuleMemories,
  learnMemoriesFromTask,
  parseModelMemories,
  routeMemoryCandidates,
  runMemoryPipeline,
  type MemoryCandidate,
  type TaskMemoryInput,
} from "../../src/memory/extraction";
import { containsSecret } from "../../src/memory/secrets";
import { DEFAULT_MEMORY_SETTINGS, memorySettingsFromRow, type MemorySettings } from "../../src/memory/settings";

const USER = "user-1";
const settings = (patch: Partial<MemorySettings> = {}): MemorySettings => ({ ...DEFAULT_MEMORY_SETTINGS, ...patch });
const answer = (content: string) => model.completeOnce.mockResolvedValueOnce({ content, usage: {} });

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  model.completeOnce.mockReset();
  model.completeOnce.mockResolvedValue({ content: "[]", usage: {} });
});

describe("secret shapes", () => {
  it.each([
    ["sk_live_ABCdef123456", true],
    ["SK_TEST_abcdefgh", true],
    ["sk_live_short", false],
    ["AKIAIOSFODNN7EXAMPLE", true],
    ["akiaiosfodnn7example", false],
    ["ghp_0123456789abcdefghijKLMN", true],
    ["AIzaSyA-1234567890abcdefghij_", true],
    ["xoxb-1234567890-abc", true],
    ["xoxq-1234567890-abc", false],
    ["eyJhbGciOiJIUzI1NiIsInR5cCI6.eyJzdWIiOiIxMjM0NTY3ODkwIiwib.SflKxwRJSMeKKF2QT4fwpMeJf36P", true],
    ["a.b.c and version 1.2.3", false],
    ["ya29.a0AfH6SMBx-y_z0123", true],
    ["1//0gLq3Wx9YzA-bcdefghijklmnop", true],
    ["a path like 1//2 or http://x", false],
    ["gho_16C7e42F292c6912E7710c838347Ae178B4a", true],
    ["github_pat_11ABCDEFG0123456789_abcdefghijklmnop", true],
    ["ntn_4583047593a9bCdeFGHijkLMNopqRStuvw", true],
    ["secret_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcdefg", true],
    ["a secret_handshake", false],
    ["pat-na1-1a2b3c4d-1111-2222-3333-444455556666", true],
    ["ck_0123456789abcdef0123456789abcdef01234567", true],
    ["cs_0123456789abcdef0123456789abcdef01234567", true],
    ["sk-proj-Abcdefghijklmnopqrstuvwx", true],
    ["AAAAAAAAAAAAAAAAAAAAAMLheAAAAAAA0%2BuSeid%2BULvsea4JtiGRiSDSJSI%3DEUifiRBkKG5E2XzMDjRfl76ZC9Ub0wnz4XsNiRVBChTYbJcE3F", true],
    ["plain text about keys", false],
  ])("%s → %s", (text, expected) => {
    expect(containsSecret(`before ${text} after`)).toBe(expected);
  });
});

describe("rule extraction", () => {
  const only = (text: string, extra = {}) => extractRuleMemories({ userText: text, ...extra });

  it("turns a stated name into a global, explicit profile fact", () => {
    expect(only("call me Anna")).toEqual([
      {
        reviewStatus: "pending",
        type: "user_profile",
        title: "Preferred name",
        content: "User prefers to be called Anna.",
        tags: ["name", "profile"],
        confidence: 0.85,
        scope: "global",
        explicit: true,
        rationale: "User stated how they want to be addressed.",
      },
    ]);
  });

  it.each([
    ["Hívj engem Kati, kérlek", "User prefers to be called Kati."],
    ["my name is  Mary   Ann. Thanks", "User prefers to be called Mary Ann."],
    ["Call me Jean-Luc today", "User prefers to be called Jean-Luc today."],
  ])("name: %s", (text, content) => {
    expect(only(text)[0]).toMatchObject({ type: "user_profile", content });
  });

  it.each([
    ["For Acme Kft, always use a formal tone", { type: "client_profile", title: "Acme Kft — tone", content: "For Acme Kft, use a formal tone.", clientId: "acme-kft", tags: ["acme", "tone"] }],
    ["I always want the reports in PDF", { type: "preference", title: "I always want the reports in PDF", confidence: 0.7, explicit: false }],
    ["Mindig magyarul válaszolj", { type: "preference", tags: ["magyarul", "válaszolj"] }],
    ["Please remember that invoices go out on Monday.", { type: "preference", title: "that invoices go out on Monday", confidence: 0.8, explicit: true }],
    ["No, that's wrong: the total is 300", { type: "correction", title: "Correction: No, that's wrong: the total is 300" }],
    ["Nem, ez nem jó", { type: "correction" }],
    ["nem, ez hibás", { type: "correction" }],
  ])("%s", (text, expected) => {
    expect(only(text)).toEqual([expect.objectContaining(expected)]);
  });

  it("a remembered preference is one explicit candidate, and a remembered name adds no second one", () => {
    expect(only("From now on use metric units, remember that")).toEqual([expect.objectContaining({ type: "preference", explicit: true, confidence: 0.7 })]);
    expect(only("Call me Anna, please remember this").map((c) => c.type)).toEqual(["user_profile"]);
  });

  it("scopes a client tone by the turn's workspace", () => {
    expect(only("for Beta, use the friendly tone", { workspaceId: "w1" })[0]).toMatchObject({ scope: "workspace", content: "For Beta, use a friendly tone." });
  });

  it("adds a procedure and a verified outcome from the summary", () => {
    const out = only("", { summary: "Exported the sheet. Checked it.", repeatedStructuredSteps: true, verified: true });
    expect(out.map((c) => [c.type, c.title, c.confidence])).toEqual([
      ["procedural", "Workflow: Exported the sheet", 0.5],
      ["evidence", "Verified outcome: Exported the sheet", 0.6],
    ]);
  });

  it("keeps only a reference when the message holds a secret", () => {
    const out = only("Remember this: my key is sk_live_abcdef123456 for Stripe");
    expect(out).toEqual([expect.objectContaining({ type: "sensitive_reference", title: "Sensitive credential mentioned", content: SECRET_REFERENCE_CONTENT, sensitivity: "secret_reference" })]);
    expect(JSON.stringify(out)).not.toContain("sk_live");
  });
});

describe("model extraction", () => {
  it("asks the utility model with the prompt and the turn, and reads an array wrapped in prose", async () => {
    answer(
      'Sure! Here you go: [{"type":"preference","title":"Short replies","content":"User wants short replies.","tags":["style",1],"confidence":"0.9","explicit":true},' +
        '{"type":"mood","title":"x","content":"y"},{"type":"project","title":"P","content":"Q","confidence":3},{"type":"evidence","title":"E","content":"F"}] Hope it helps.',
    );
    const out = await extractModelMemories({ userId: USER, userText: "  keep replies short  ", summary: "Done." });
    const [messages] = model.completeOnce.mock.calls[0];
    expect(messages).toEqual([
      { role: "system", content: MEMORY_EXTRACTION_PROMPT },
      { role: "user", content: "User message:\nkeep replies short\n\nOutcome summary:\nDone." },
    ]);
    expect(MEMORY_EXTRACTION_PROMPT.endsWith("Return [] when nothing qualifies.")).toBe(true);
    expect(out.map((c) => [c.type, c.confidence, c.explicit, c.tags])).toEqual([
      ["preference", 0.9, true, ["style"]],
      ["project", 1, false, []],
      ["evidence", 0.55, false, []],
    ]);
    expect(out[2].rationale).toBe("Identified by LLM-assisted memory extraction.");
  });

  it.each([
    ["no array", "Nothing to remember."],
    ["an object", '{"type":"preference"}'],
    ["broken JSON", "[{]"],
  ])("gives nothing for %s", (_name, text) => {
    expect(parseModelMemories(text)).toEqual([]);
  });

  it("keeps five, drops secrets, cuts long titles", () => {
    const items = Array.from({ length: 7 }, (_, i) => ({ type: "preference", title: `T${i}${"x".repeat(100)}`, content: i === 0 ? "key AKIAIOSFODNN7EXAMPLE" : `c${i}` }));
    const out = parseModelMemories(JSON.stringify(items));
    expect(out.map((c) => c.content)).toEqual(["c1", "c2", "c3", "c4", "c5"]);
    expect(out[0].title).toHaveLength(80);
  });

  it("a failed call costs only the model candidates", async () => {
    model.completeOnce.mockRejectedValueOnce(new Error("OpenRouter error 500: down"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await extractModelMemories({ userId: USER, userText: "hi" })).toEqual([]);
    expect(warn).toHaveBeenCalledWith("LLM-assisted memory extraction failed:", expect.any(Error));
    warn.mockRestore();
    expect(await extractModelMemories({ userId: USER, userText: "   " })).toEqual([]);
    expect(model.completeOnce).toHaveBeenCalledTimes(1);
  });
});

describe("routing", () => {
  const candidate = (type: MemoryCandidate["type"], explicit = false): MemoryCandidate => ({ type, title: type, content: type, tags: [], confidence: 0.7, reviewStatus: "pending", explicit, rationale: "" });
  const route = (c: MemoryCandidate, s: Partial<MemorySettings>) => {
    const r = routeMemoryCandidates([c], settings(s));
    return r.autoSave.length ? "save" : r.suggest.length ? "suggest" : "drop";
  };

  it.each([
    ["explicit name, everything off", candidate("user_profile", true), { suggestions: false }, "save"],
    ["correction, suggestions off", candidate("correction"), { suggestions: false }, "drop"],
    ["explicit correction still needs review", candidate("correction", true), { suggestions: false }, "suggest"],
    ["preference with automatic saving", candidate("preference"), { autoSaveLowRisk: true }, "save"],
    ["preference without it", candidate("preference"), {}, "suggest"],
    ["client tone is never saved at once", candidate("client_profile"), { autoSaveLowRisk: true, askBeforeClientData: false }, "suggest"],
    ["secret reference is never saved at once", candidate("sensitive_reference", true), { autoSaveLowRisk: true }, "suggest"],
    ["memory disabled", candidate("user_profile", true), { enabled: false }, "drop"],
  ])("%s → %s", (_name, c, s, expected) => {
    expect(route(c, s)).toBe(expected);
  });
});

describe("the pipeline", () => {
  it("saves a stated name at once, for every workspace", async () => {
    const counts = await runMemoryPipeline({ userId: USER, workspaceId: "proj-1", userText: "call me Anna", settings: settings() });
    expect(counts).toEqual({ autoSaved: 1, suggested: 0 });
    const [entry] = await listMemoryEntries({ userId: USER });
    expect(entry).toMatchObject({ type: "user_profile", status: "active", content: "User prefers to be called Anna.", source: "agent", scope: "global", metadata: { rationale: "User stated how they want to be addressed.", explicit: true } });
    expect(entry.workspaceId).toBeUndefined();
  });

  it("with suggestions and automatic saving off the model is not asked, explicit facts still saved, a correction dropped", async () => {
    const off = settings({ suggestions: false, autoSaveLowRisk: false });
    expect(await runMemoryPipeline({ userId: USER, userText: "Please remember to attach the PDF. You forgot it.", settings: off })).toEqual({ autoSaved: 1, suggested: 0 });
    expect(model.completeOnce).not.toHaveBeenCalled();
    expect((await listMemoryEntries({ userId: USER })).map((e) => e.type)).toEqual(["preference"]);
  });

  it("with memory disabled nothing is produced", async () => {
    expect(await runMemoryPipeline({ userId: USER, userText: "call me Anna", settings: settings({ enabled: false }) })).toEqual({ autoSaved: 0, suggested: 0 });
    expect(model.completeOnce).not.toHaveBeenCalled();
    expect(await listMemoryEntries({ userId: USER, includeArchived: true })).toEqual([]);
  });

  it("a secret-shaped token gives only a suggested reference, never the value", async () => {
    answer('[{"type":"preference","title":"Stripe key","content":"The key is sk_live_abcdef123456"}]');
    expect(await runMemoryPipeline({ userId: USER, userText: "call me Bob, my key is sk_live_abcdef123456", settings: settings() })).toEqual({ autoSaved: 1, suggested: 1 });
    const entries = await listMemoryEntries({ userId: USER, status: ["active", "suggested"] });
    expect(entries.map((e) => [e.type, e.status]).sort()).toEqual([
      ["sensitive_reference", "suggested"],
      ["user_profile", "active"],
    ]);
    expect(entries.find((e) => e.type === "sensitive_reference")).toMatchObject({ sensitivity: "secret_reference", title: "Sensitive credential mentioned" });
    expect(JSON.stringify(entries)).not.toContain("sk_live");
  });

  it("a newer automatically saved fact supersedes a similar active one", async () => {
    const old = await createMemoryEntry({ userId: USER, type: "user_profile", title: "Preferred name", content: "User prefers to be called Anna." });
    await runMemoryPipeline({ userId: USER, userText: "Call me Anna!", settings: settings() });
    expect(await getMemoryEntry(old.id)).toMatchObject({ status: "archived" });
    const [active] = await listMemoryEntries({ userId: USER, status: "active" });
    expect(active.supersedesId).toBe(old.id);
  });

  it("never fails; a store failure stops it with what it reached", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const backend = new MemoryCoworkerBackend();
    backend.put = () => Promise.reject(new Error("disk full"));
    setCoworkerBackend(backend);
    expect(await runMemoryPipeline({ userId: USER, userText: "call me Anna", settings: settings() })).toEqual({ autoSaved: 0, suggested: 0 });
    expect(warn).toHaveBeenCalledWith("Memory extraction failed:", expect.any(Error));
    warn.mockRestore();
  });
});

describe("task memories", () => {
  const task = (patch: Partial<TaskMemoryInput> = {}): TaskMemoryInput => ({
    taskRunId: "run-1",
    userId: USER,
    workspaceId: "w1",
    title: "Monthly report",
    originalPrompt: "Make the monthly report",
    summary: "Report saved to report.pdf",
    status: "completed",
    corrections: [],
    userText: "Make the monthly report",
    ...patch,
  });
  const tools = (...names: string[]) => names.map((tool, i) => ({ id: `e${i}`, kind: "tool_call", title: tool, content: "", tool, success: true }));

  it("learns a correction, a tool sequence, a project note and a verified outcome", () => {
    const evidence = [
      ...tools("sheet.read", "sheet.read", "artifact.render_pdf"),
      { id: "v", kind: "verification", title: "check", content: "", success: true },
      { id: "f", kind: "file_output", title: "pdf", content: "/home/u/report.pdf", success: true },
    ];
    const out = learnMemoriesFromTask(task({ corrections: ["  use the March data  ", " "], originalPrompt: "Our product is a report builder; make the report" }), evidence);
    expect(out.map((r) => [r.type, r.title])).toEqual([
      ["correction", "Correction: use the March data"],
      ["procedural", "Procedure: Monthly report"],
      ["project", "Project note: Monthly report"],
      ["evidence", "Verified: Monthly report"],
    ]);
    expect(out[0]).toMatchObject({
      content: 'When working on "Monthly report"-style tasks: use the March data — avoid repeating the mistake and verify the real target.',
      source: "correction",
      confidence: 0.8,
      scope: "workspace",
      workspaceId: "w1",
      writePolicy: "suggest_then_confirm",
      sourceTaskRunId: "run-1",
      metadata: { rationale: "You corrected the agent during this task; remember the lesson." },
    });
    expect(out[1].content).toBe('For "Monthly report" tasks, a working sequence was: sheet.read → artifact.render_pdf. Reuse it and verify before completing.');
    expect(out[3]).toMatchObject({ content: "Report saved to report.pdf\nArtifact: /home/u/report.pdf", sourceEvidenceId: "f" });
  });

  it.each([
    ["two tool calls give no procedure", tools("a", "b")],
    ["three distinct tools give no procedure", tools("a", "b", "c")],
  ])("%s", (_name, evidence) => {
    expect(learnMemoriesFromTask(task(), evidence)).toEqual([]);
  });

  it("keeps the first of two titles that differ in case, takes user preferences, and drops secrets", () => {
    const out = learnMemoriesFromTask(task({ workspaceId: undefined, corrections: ["Wrong file", "WRONG FILE", "token ghp_0123456789abcdefghijKLMN"], userText: "I always want PDF output" }), []);
    expect(out.map((r) => [r.type, r.title, r.scope])).toEqual([
      ["correction", "Correction: Wrong file", "global"],
      ["preference", "I always want PDF output", "global"],
    ]);
    expect(out[1]).toMatchObject({ source: "task", confidence: 0.7 });
  });
});

describe("memory settings", () => {
  it.each([
    ["no row", null, DEFAULT_MEMORY_SETTINGS],
    ["nulls read as defaults", { memory_enabled: null, memory_episodic_retention_days: null, memory_daily_summary_time: null }, DEFAULT_MEMORY_SETTINGS],
    ["0 and 1", { memory_enabled: 0, memory_auto_save: 1, memory_suggestions: "1" }, { ...DEFAULT_MEMORY_SETTINGS, enabled: false, autoSaveLowRisk: true }],
    ["other truthy values are false", { memory_suggestions: 2, memory_daily_summary: "true" }, { ...DEFAULT_MEMORY_SETTINGS, suggestions: false, dailySummary: false }],
    ["7:05 is a time", { memory_daily_summary_time: "7:05" }, { ...DEFAULT_MEMORY_SETTINGS, dailySummaryTime: "7:05" }],
    ["7.05 is not", { memory_daily_summary_time: "7.05" }, DEFAULT_MEMORY_SETTINGS],
    ["retention 0 and a negative one", { memory_episodic_retention_days: 0 }, { ...DEFAULT_MEMORY_SETTINGS, episodicRetentionDays: 0 }],
    ["negative retention", { memory_episodic_retention_days: -3 }, DEFAULT_MEMORY_SETTINGS],
  ])("%s", (_name, row, expected) => {
    expect(memorySettingsFromRow(row as never)).toEqual(expected);
  });
});
