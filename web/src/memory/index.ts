// The memory subsystem in one import; the settings page uses `clearAllMemories`, `loadMemorySettings`
// and `saveMemorySettings`.
export * from "./daily-summary";
export * from "./entries";
export * from "./extraction";
export * from "./install";
export * from "./legacy";
export * from "./retrieval";
export * from "./secrets";
export * from "./settings";
