// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  buildTrimmedHistory,
  historyBudget,
  setHistorySummaryStore,
  summarizeOlderTurns,
  type HistorySummary,
  type HistoryTurn,
} from "./history";
import { UTILITY_MODEL } from "./models";
import { startSignedInBackend, type SignedInBackend } from "./testing/local-backend";

let local: SignedInBackend;
beforeAll(async () => {
  local = await startSignedInBackend();
});
afterAll(async () => {
  setHistorySummaryStore(null);
  await local?.stop();
});
beforeEach(() => local.signIn());

/** An in-memory stand-in for the chat row's summary columns. */
function memoryStore(initial?: HistorySummary) {
  const state = { summary: initial, reads: 0, saves: [] as [string, string, string][] };
  setHistorySummaryStore({
    async getHistorySummary() {
      state.reads++;
      return state.summary;
    },
    async saveHistorySummary(id, summary, through) {
      state.saves.push([id, summary, through]);
    },
  });
  return state;
}

const turn = (id: string, content: string, createdAt: string, role: "user" | "assistant" = "user"): HistoryTurn => ({ id, role, content, createdAt });
const turns = [
  turn("t1", "a".repeat(40), "2026-01-01T10:00:00.000Z"),
  turn("t2", "b".repeat(20), "2026-01-01T10:01:00.000Z", "assistant"),
  turn("t3", "c".repeat(20), "2026-01-01T10:02:00.000Z"),
  turn("t4", "d".repeat(20), "2026-01-01T10:03:00.000Z", "assistant"),
];
const unlisted = "unlisted/model"; // a 128,000-token window
/** Leaves a budget of exactly `tokens` for the history in the 128,000 window. */
const budgetOf = (tokens: number) => ({ systemPrompt: 128_000 - 15_360 - tokens, output: 0, newMessage: 0 });
const plain = (t: HistoryTurn) => ({ role: t.role, content: t.content });
const modelRequests = () => local.backend.model.requests();

describe("history budget", () => {
  it.each([
    { model: unlisted, reserved: { systemPrompt: 2000, output: 8000, newMessage: 1000 }, budget: 101_640 },
    { model: "anthropic/claude-sonnet-5", reserved: { systemPrompt: 0, output: 0, newMessage: 0 }, budget: 880_000 },
    { model: "google/gemini-3.1-flash-lite", reserved: { systemPrompt: 0, output: 0, newMessage: 0 }, budget: 1_048_576 - 125_829 },
    { model: unlisted, reserved: { systemPrompt: 200_000, output: 8000, newMessage: 0 }, budget: 0 },
  ])("$model with $reserved leaves $budget", ({ model, reserved, budget }) => {
    expect(historyBudget(model, reserved)).toBe(budget);
  });
});

describe("buildTrimmedHistory", () => {
  it("keeps every turn when all fit, ignoring a stored summary", async () => {
    const store = memoryStore({ summary: "old", throughMessageId: "t0", updatedAt: "2025" });
    const before = modelRequests().length;
    const out = await buildTrimmedHistory({ sessionId: "s1", modelId: unlisted, turns, reservedTokens: budgetOf(25) });
    expect(out).toEqual(turns.map(plain));
    expect(store.reads).toBe(0);
    expect(modelRequests().length).toBe(before);
  });

  it("drops the oldest turns, puts the stored summary first and folds only the new dropped turns", async () => {
    const store = memoryStore({ summary: "They planned a trip.", throughMessageId: "t1", updatedAt: "2026-01-01T10:00:30.000Z" });
    local.backend.model.enqueue({ json: { choices: [{ message: { content: "  Trip planned; budget agreed.  " } }] } });
    const before = modelRequests().length;
    const out = await buildTrimmedHistory({ sessionId: "s1", modelId: unlisted, turns, reservedTokens: budgetOf(10) });
    expect(out).toEqual([{ role: "system", content: "## Korábbi beszélgetés összefoglalója\nThey planned a trip." }, plain(turns[2]), plain(turns[3])]);
    await vi.waitFor(() => expect(store.saves).toEqual([["s1", "Trip planned; budget agreed.", "t2"]]), { timeout: 30_000 });
    const sent = modelRequests().slice(before);
    expect(sent).toHaveLength(1);
    const body = sent[0].body as { model: string; messages: unknown[] };
    expect(body.model).toBe(UTILITY_MODEL);
    expect(body.messages).toEqual([{ role: "user", content: summarizeOlderTurns("They planned a trip.", [turns[1]]) }]);
  });

  it("the newest turn alone overflowing keeps nothing and summarises every turn", async () => {
    const store = memoryStore(undefined);
    local.backend.model.enqueue({ json: { choices: [{ message: { content: "Fresh summary" } }] } });
    const before = modelRequests().length;
    const out = await buildTrimmedHistory({ sessionId: "s2", modelId: unlisted, turns, reservedTokens: budgetOf(4) });
    expect(out).toEqual([]);
    await vi.waitFor(() => expect(store.saves).toEqual([["s2", "Fresh summary", "t4"]]), { timeout: 30_000 });
    const prompt = (modelRequests().slice(before)[0].body as { messages: { content: string }[] }).messages[0].content;
    expect(prompt).toBe(
      [
        "Summarize the older part of a conversation into a compact running summary the assistant can use as memory of what happened.",
        "Produce a new compact summary of the turns below.",
        "Keep names, decisions, preferences and open questions. Drop small talk. Write flowing prose, under 300 words.",
        "Reply with ONLY the summary text — no preamble, no headers, no quotes.",
        "",
        "OLDER TURNS TO FOLD IN:",
        ...turns.map((t) => `${t.role}: ${t.content}`),
      ].join("\n"),
    );
  });

  it("a through-id that is no longer dropped folds the turns saved after the summary", async () => {
    const store = memoryStore({ summary: "S", throughMessageId: "gone", updatedAt: "2026-01-01T10:00:30.000Z" });
    local.backend.model.enqueue({ json: { choices: [{ message: { content: "S2" } }] } });
    const before = modelRequests().length;
    const out = await buildTrimmedHistory({ sessionId: "s3", modelId: unlisted, turns, reservedTokens: budgetOf(10) });
    expect(out[0]).toEqual({ role: "system", content: "## Korábbi beszélgetés összefoglalója\nS" });
    await vi.waitFor(() => expect(store.saves).toEqual([["s3", "S2", "t2"]]), { timeout: 30_000 });
    expect(JSON.stringify(modelRequests().slice(before)[0].body)).not.toContain("a".repeat(40));
  });

  it("nothing new to fold sends no request; a summary without through-id counts as none", async () => {
    memoryStore({ summary: "S", throughMessageId: "t2", updatedAt: "x" });
    const before = modelRequests().length;
    const out = await buildTrimmedHistory({ sessionId: "s4", modelId: unlisted, turns, reservedTokens: budgetOf(10) });
    expect(out).toHaveLength(3);
    expect(modelRequests().length).toBe(before);

    const store = memoryStore({ summary: "S", throughMessageId: "", updatedAt: "x" });
    local.backend.model.enqueue({ json: { choices: [{ message: { content: "New" } }] } });
    const out2 = await buildTrimmedHistory({ sessionId: "s4", modelId: unlisted, turns, reservedTokens: budgetOf(10) });
    expect(out2).toEqual([plain(turns[2]), plain(turns[3])]);
    await vi.waitFor(() => expect(store.saves).toEqual([["s4", "New", "t2"]]), { timeout: 30_000 });
  });

  it("stops at the first turn that does not fit, even when an older one would", async () => {
    const store = memoryStore({ summary: "S", throughMessageId: "x2", updatedAt: "2026" });
    const mixed = [turn("x1", "tiny", "2026-01-01"), turn("x2", "e".repeat(80), "2026-01-02"), turn("x3", "f".repeat(20), "2026-01-03")];
    const out = await buildTrimmedHistory({ sessionId: "s7", modelId: unlisted, turns: mixed, reservedTokens: budgetOf(10) });
    expect(out).toEqual([{ role: "system", content: "## Korábbi beszélgetés összefoglalója\nS" }, plain(mixed[2])]);
    expect(store.saves).toEqual([]);
  });

  it("a failed summary request saves nothing and logs", async () => {
    const store = memoryStore(undefined);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    local.backend.model.enqueue({ status: 500, body: "nope" });
    const out = await buildTrimmedHistory({ sessionId: "s5", modelId: unlisted, turns, reservedTokens: budgetOf(10) });
    expect(out).toEqual([plain(turns[2]), plain(turns[3])]);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("History summarization failed (will retry on next overflow):", expect.any(Error)), { timeout: 30_000 });
    expect(store.saves).toEqual([]);
    warn.mockRestore();
  });

  it("a failure to read the stored summary fails the call", async () => {
    setHistorySummaryStore({
      getHistorySummary: () => Promise.reject(new Error("db closed")),
      saveHistorySummary: async () => {},
    });
    await expect(buildTrimmedHistory({ sessionId: "s6", modelId: unlisted, turns, reservedTokens: budgetOf(10) })).rejects.toThrow("db closed");
  });
});
