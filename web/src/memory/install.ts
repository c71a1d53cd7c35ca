/** Connects the memory to the chat, the agent's prompt and the start-up chain after sign-in. */
import { setRunServices, type MemoryEntry as PromptMemoryEntry, type MemoryServices } from "../agent/run/services";
import { setMemoryPipeline } from "../chat/send-flow";
import { registerBackgroundStep } from "../frame/startup";
import { restoreDailySummaryScheduler } from "./daily-summary";
import { createSuggestedMemory, getMemoryEntry, markMemoryUsed, type CreateMemoryInput, type MemoryEntry } from "./entries";
import { learnMemoriesFromTask, runMemoryPipeline } from "./extraction";
import { migrateLegacyMemoryEntries } from "./legacy";
import { findRelevantMemories, formatMemoryBlock } from "./retrieval";
import { loadMemorySettings } from "./settings";

// The agent core sees entries through its own narrower record type.
const asPromptEntry = (entry: MemoryEntry) => entry as unknown as PromptMemoryEntry;

export const memoryServices: MemoryServices = {
  findRelevantMemories: async (input) => (await findRelevantMemories(input)).map((r) => ({ entry: asPromptEntry(r.entry), score: r.score })),
  formatMemoryBlock: (found) => formatMemoryBlock(found.map((r) => ({ entry: r.entry as unknown as MemoryEntry }))),
  markMemoryUsed,
  getMemoryEntry: async (id) => {
    const entry = await getMemoryEntry(id);
    return entry ? asPromptEntry(entry) : null;
  },
  loadMemorySettings,
  learnMemoriesFromTask: async (task, evidence) => learnMemoriesFromTask(task, evidence),
  createSuggestedMemory: (candidate) => createSuggestedMemory(candidate as CreateMemoryInput),
};

export function installMemory(): void {
  setMemoryPipeline((input) => runMemoryPipeline(input));
  setRunServices({ memory: memoryServices });
  registerBackgroundStep("migrateLegacyMemoryEntries", (userId) => migrateLegacyMemoryEntries(userId));
  registerBackgroundStep("restoreDailySummaryScheduler", (userId) => restoreDailySummaryScheduler(userId));
}
