// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { UTILITY_MODEL } from "../models";
import { startSignedInBackend, type SignedInBackend } from "../testing/local-backend";
import { CONNECTION_FIRST_REFUSAL, connectionFirstGuard, PLAN_SYSTEM_PROMPT, planPreamble, runPlanPass, type GuardRecentAction } from "./plan-pass";
import { classifyTaskIntent, createActiveTaskState, type ActiveTaskState } from "./task-state";

let local: SignedInBackend;
beforeAll(async () => {
  local = await startSignedInBackend();
});
afterAll(async () => {
  await local?.stop();
});
beforeEach(() => local.signIn());

const stateFor = (task: string) => createActiveTaskState(task, classifyTaskIntent(task));

describe("runPlanPass", () => {
  const answer = (content: string) => ({ json: { choices: [{ message: { content } }] } });
  it.each([
    ["high", "Adj részletes tervet:"],
    ["medium", "Adj tömör tervet:"],
    [undefined, "Adj rövid tervet:"],
  ])("effort %s asks for the matching plan", async (effort, instruction) => {
    const before = local.backend.model.requests().length;
    local.backend.model.enqueue(answer("  - lépés 1\n- lépés 2  "));
    const state = stateFor("Készíts egy google táblázatot");
    expect(await runPlanPass("Készíts egy google táblázatot", state, "u1", effort)).toBe("- lépés 1\n- lépés 2");
    const sent = local.backend.model.requests().slice(before);
    expect(sent).toHaveLength(1);
    const body = sent[0].body as { model: string; messages: { role: string; content: string }[] };
    expect(body.model).toBe(UTILITY_MODEL);
    expect(body.messages[0]).toEqual({ role: "system", content: PLAN_SYSTEM_PROMPT });
    expect(body.messages[1].content.startsWith(`Feladat: Készíts egy google táblázatot\nCélfelület: connection\nElvárt eredmény: ${state.expectedOutcome}\n\n${instruction}`)).toBe(true);
  });

  it("a blank answer gives nothing without a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    local.backend.model.enqueue(answer("   "));
    expect(await runPlanPass("x", stateFor("x"), "u1", "low")).toBeUndefined();
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });

  it("a failing proxy gives nothing with the warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    local.backend.model.enqueue({ status: 503, body: "down" });
    expect(await runPlanPass("x", stateFor("x"), "u1", "high")).toBeUndefined();
    expect(warn).toHaveBeenCalledWith("Plan pass failed, falling back to deterministic preamble:", expect.anything());
    warn.mockRestore();
  });
});

describe("planPreamble", () => {
  it.each([
    [{ targetSurface: "connection", targetDocument: { type: "google_sheet" } }, "Nekilátok a beállított integráción/API-n keresztül — cél: google sheet. A végén ellenőrzéssel (visszaolvasással) igazolom az eredményt."],
    [{ targetSurface: "connection", targetApp: "gmail" }, "Nekilátok a beállított integráción/API-n keresztül — célalkalmazás: gmail. A végén ellenőrzéssel (visszaolvasással) igazolom az eredményt."],
    [{ targetSurface: "browser" }, "Nekilátok a böngészőben. A végén ellenőrzéssel (visszaolvasással) igazolom az eredményt."],
    [{}, "Nekilátok a legközvetlenebb elérhető eszközzel. A végén ellenőrzéssel (visszaolvasással) igazolom az eredményt."],
  ])("%j", (state, text) => {
    expect(planPreamble(state as Partial<ActiveTaskState>)).toBe(text);
  });
});

describe("connectionFirstGuard", () => {
  const docsTask = stateFor("Írd bele a jegyzetet a Google Doc-ba");
  const configured: { isConfigured: (p: string) => boolean } = { isConfigured: (p) => p === "google-workspace" };
  const open = (url: string) => ({ action: "browser.open", url });
  const failedCall = (error: string): GuardRecentAction => ({ action: "connection.call", argsSummary: 'connection=google-workspace tool=google.docs.insert_text', success: false, error, output: "" });
  const cases: { name: string; url: string; state?: ActiveTaskState; recent?: GuardRecentAction[]; registry?: typeof configured; refused: boolean }[] = [
    { name: "Docs address in a Docs task while connected", url: "https://docs.google.com/document/d/X/edit", refused: true },
    { name: "new-sheet shortcut", url: "https://sheets.new", refused: true },
    { name: "after a missing_auth connection failure", url: "https://docs.google.com/document/d/X/edit", recent: [failedCall("missing_auth: reconnect Google")], refused: false },
    { name: "a failure for another reason does not lift it", url: "https://docs.google.com/document/d/X/edit", recent: [failedCall("rate limited")], refused: true },
    { name: "connection not configured", url: "https://docs.google.com/document/d/X/edit", registry: { isConfigured: () => false }, refused: false },
    { name: "not a Google task", url: "https://docs.google.com/document/d/X/edit", state: stateFor("Open youtube"), refused: false },
    { name: "a goal that names Google Drive counts", url: "https://drive.google.com/drive/my-drive", state: stateFor("Open youtube then check google drive"), refused: true },
    { name: "other sites pass", url: "https://example.com/docs.google.com", refused: false },
    { name: "an address that does not parse is searched", url: "docs.google.com/document/d/X", refused: true },
  ];
  it.each(cases)("$name", ({ url, state, recent, registry, refused }) => {
    expect(connectionFirstGuard(open(url), state ?? docsTask, recent ?? [], registry ?? configured)).toBe(refused ? CONNECTION_FIRST_REFUSAL : undefined);
  });
  it("only browser.open is guarded", () => {
    expect(connectionFirstGuard({ action: "browser.read", url: "https://sheets.new" }, docsTask, [], configured)).toBeUndefined();
  });
});
