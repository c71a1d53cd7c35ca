// The local data layer in one import.
export * from "./apps";
export * from "./chats";
export * from "./collections";
export * from "./database";
export * from "./identity";
export * from "./secrets";
export * from "./settings";
