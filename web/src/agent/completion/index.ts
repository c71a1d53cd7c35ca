/** Completion checks, outcome checks by intent, page blockers and the hand-off prompts. */
export * from "./completion-checks";
export * from "./outcome-checks";
export * from "./mandatory-skills";
export * from "./blockers";
export * from "./page-state";
export { uregex } from "./patterns";
