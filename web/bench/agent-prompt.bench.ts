// Time to assemble a full chat request (system messages, trimmed history, user message) for a
// 200-message chat. Run from web/: npx vitest bench --run --config src/agent/vitest.config.ts
import { bench, describe } from "vitest";
import { buildChatSystemPrompt, buildChatTurnMessages, buildChatTurnSystemMessages, type ChatTurnParts } from "../src/agent/chat-prompts";
import { buildTrimmedHistory, setHistorySummaryStore, type HistoryTurn } from "../src/agent/history";
import { modelLimits } from "../src/agent/models";
import { estimateTokens, type ChatMessage } from "../src/agent/transport";
import { setSessionProvider } from "../src/agent/backend-settings";

// Not signed in: a background summary refresh ends at once without any request.
setSessionProvider(null);
console.warn = () => {};
setHistorySummaryStore({
  getHistorySummary: async () => ({ summary: "Earlier: the user planned a budget.", throughMessageId: "m-0", updatedAt: "2026-01-01T00:00:00.000Z" }),
  saveHistorySummary: async () => {},
});

function chatOf(count: number, chars: number): HistoryTurn[] {
  const turns: HistoryTurn[] = [];
  for (let i = 0; i < count; i++) {
    turns.push({
      id: `m-${i}`,
      role: i % 2 === 0 ? "user" : "assistant",
      content: `Message ${i}: ${"lorem ipsum dolor sit amet ".repeat(Math.ceil(chars / 27)).slice(0, chars)}`,
      createdAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(),
    });
  }
  return turns;
}

async function assemble(modelId: string, turns: HistoryTurn[]): Promise<ChatMessage[]> {
  const parts: Omit<ChatTurnParts, "history" | "userContent"> = {
    prompt: { webSearch: "auto", customInstructions: "Always answer in Hungarian." },
    projectBlocks: ["<project_sources>…</project_sources>"],
  };
  const userContent = "What did we decide about the budget?";
  const system = buildChatTurnSystemMessages(parts);
  const history = await buildTrimmedHistory({
    sessionId: "bench",
    modelId,
    turns,
    reservedTokens: {
      systemPrompt: system.reduce((n, m) => n + estimateTokens(m.content), 0),
      output: modelLimits(modelId).maxOutputTokens,
      newMessage: estimateTokens(userContent),
    },
  });
  return buildChatTurnMessages({ ...parts, history, userContent });
}

const short = chatOf(200, 400); // fits a 128,000-token window
const long = chatOf(200, 4000); // about 200,000 tokens: trimmed, summary in front

describe("chat request for a 200-message chat", () => {
  bench("system prompt alone", () => {
    buildChatSystemPrompt({ webSearch: "required", deepResearch: true, customInstructions: "x" });
  });
  bench("all turns fit (128k window)", async () => {
    await assemble("unlisted/model", short);
  });
  bench("trimmed with summary (128k window)", async () => {
    await assemble("unlisted/model", long);
  });
});
