// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { agentRowFields, runAgentTurn, type AgentRunState, type AgentTurnHost } from "../../src/chat/agent-turn";
import type { MessageFields } from "../../src/data/chats";
import { summarizeProjectContextUsage } from "../../src/projects/retrieval";

vi.mock("../../src/agent/loop/operator-loop", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../src/agent/loop/operator-loop")>()),
  runOperatorTask: async (_t: string, _m: string, _u: string, cb: { onComplete(text: string): void }) => cb.onComplete("Done."),
}));
vi.mock("../../src/data/settings", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../src/data/settings")>()),
  getSettings: async () => null,
}));

describe("an agent task in a project", () => {
  it("keeps the usage record with the stored answer", async () => {
    const usage = summarizeProjectContextUsage("p", [{ sourceId: "s", sourceTitle: "Plan", chunkId: "c", chunkIndex: 0, content: "text", score: 9, citationLabel: "Plan#1" }], 1);
    const rows: MessageFields[] = [];
    const host = {
      messageId: "m",
      chatId: "c",
      userId: "u",
      tier: { id: "core", name: "Core", openrouter_id: "x/y" },
      reasoningEffort: "low",
      control: { aborted: false, steerMessage: null },
      writer: { queue: (s: AgentRunState) => rows.push(agentRowFields(s)), drain: async () => undefined },
      show: () => undefined,
      showThinking: () => undefined,
      showApproval: () => undefined,
      setPendingAnswer: () => undefined,
      setPendingDecision: () => undefined,
      addArtifacts: () => undefined,
      showEmailDraft: () => undefined,
      finished: () => undefined,
      afterComplete: () => undefined,
    } as unknown as AgentTurnHost;
    await runAgentTurn({ task: "t", modelId: "x/y", history: [], references: [], projectContext: usage }, host);
    expect(rows.length).toBeGreaterThan(0);
    expect(JSON.parse(String(rows.at(-1)!.project_context_json))).toEqual(usage);
  });
});
