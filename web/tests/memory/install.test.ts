// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/agent/transport", () => ({ completeOnce: vi.fn(async () => ({ content: "[]", usage: {} })) }));

import { buildRunContext, markMemoriesUsed } from "../../src/agent/run/run-context";
import { resetRunServices } from "../../src/agent/run/services";
import { startMemoryPipeline, setMemoryPipeline } from "../../src/chat/send-flow";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { runLoginBackgroundSteps, stopBackgroundWork } from "../../src/frame/startup";
import { createMemoryEntry, getMemoryEntry, listMemoryEntries } from "../../src/memory/entries";
import { installMemory } from "../../src/memory/install";

const USER = "user-1";

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  installMemory();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});
afterEach(() => {
  resetRunServices();
  setMemoryPipeline(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the memory in the running app", () => {
  it("a finished chat turn feeds the pipeline", async () => {
    startMemoryPipeline({ userId: USER, userText: "call me Anna" });
    await vi.waitFor(async () => expect((await listMemoryEntries({ userId: USER }))[0]?.content).toBe("User prefers to be called Anna."), { timeout: 30_000 });
  });

  it("puts relevant memory into the agent's prompt and marks it used", async () => {
    const entry = await createMemoryEntry({ userId: USER, type: "preference", title: "Invoice format", content: "Invoices are sent as PDF", tags: ["invoice"] });
    const context = await buildRunContext({ userId: USER, sessionId: "chat-1", task: "Send the invoice to Acme" });
    expect(context.promptBlock).toContain("## Relevant memory");
    expect(context.promptBlock).toContain(`- [memory:${entry.id} preference global 0.90] Invoice format: Invoices are sent as PDF`);
    expect(context.usedMemoryIds).toEqual([entry.id]);
    await markMemoriesUsed(context.usedMemoryIds);
    expect((await getMemoryEntry(entry.id))?.lastUsedAt).toBeDefined();
  });

  it("starts the daily summary after sign-in and stops it at sign-out", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await runLoginBackgroundSteps(USER);
    expect(vi.getTimerCount()).toBe(1);
    stopBackgroundWork();
    expect(vi.getTimerCount()).toBe(0);
  });
});
