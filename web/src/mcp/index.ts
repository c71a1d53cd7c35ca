// The MCP platform in one import. The HTTP and command-line clients load on first use through the router.
export * from "./types";
export * from "./store";
export * from "./mock-client";
export * from "./router";
export * from "./review";
export * from "./scan";
export { HIGGSFIELD_TOOLS, HIGGSFIELD_TOOL_RISKS, findHiggsfieldTool, getHiggsfieldCliStatus, listHiggsfieldTools, redactCliOutput, runHiggsfieldCli, syncHiggsfieldToolRisks } from "./higgsfield";
export type { HiggsfieldCliStatus, HiggsfieldTool, CliRunResult } from "./higgsfield";
export * from "./provider-flows";
export * from "./custom-api";
export * from "./agent-access";
