/** The run's task state, context, referenced documents, plan pass and expectations in one import. */
export * from "./services";
export * from "./task-state";
export * from "./run-context";
export * from "./referenced-documents";
export * from "./plan-pass";
export * from "./expectations";
