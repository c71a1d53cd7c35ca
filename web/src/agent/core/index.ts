/** The agent core's protocol, registry, policy, approvals, audit and task-run records in one import. */
export * from "./types";
export * from "./registry";
export * from "./protocol";
export * from "./operator-prompt";
export * from "./redaction";
export * from "./audit";
export * from "./risk";
export * from "./approvals";
export * from "./task-runs";
