export * from "./tool-visuals";
export * from "./cards";
export * from "./steps";
export * from "./AgentAnswerBox";
