/** Regex helpers for the completion checks: Unicode-aware word tests and the texts they run on. */
import { foldText } from "../run/text";
import type { RecentAction } from "../core/types";
import { requestWords } from "../../text/request-words";

const WORD_CLASS = "\\p{L}\\p{N}\\p{M}_";

/**
 * Compiles a pattern written with `\b` and `\w` so that accented letters count as word characters:
 * JavaScript's own `\b` and `\w` are ASCII-only even in Unicode mode.
 */
export function uregex(source: string, flags = ""): RegExp {
  let out = "";
  let inClass = false;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === "\\" && i + 1 < source.length) {
      const next = source[i + 1];
      i++;
      if (next === "w") out += inClass ? WORD_CLASS : `[${WORD_CLASS}]`;
      else if (next === "b" && !inClass) out += `(?:(?<=[${WORD_CLASS}])(?![${WORD_CLASS}])|(?<![${WORD_CLASS}])(?=[${WORD_CLASS}]))`;
      else out += c + next;
      continue;
    }
    if (c === "[" && !inClass) inClass = true;
    else if (c === "]" && inClass) inClass = false;
    out += c;
  }
  const unique = new Set(`${flags}u`);
  return new RegExp(out, [...unique].join(""));
}

/** A pattern matched without regard to case. */
export function anyCase(source: string): RegExp {
  return uregex(source, "i");
}

export { foldText };

export interface GoalFields {
  originalUserGoal?: string;
  currentGoal?: string;
  expectedOutcome?: string;
}

/** The goal, current goal and expected outcome, one per line. */
export function goalText(state: GoalFields): string {
  return [requestWords(state.originalUserGoal ?? ""), requestWords(state.currentGoal ?? ""), state.expectedOutcome ?? ""].join("\n");
}

/** The goal and current goal, one per line. */
export function goalPair(state: GoalFields): string {
  return [requestWords(state.originalUserGoal ?? ""), requestWords(state.currentGoal ?? "")].join("\n");
}

export const CONTROL_ACTIONS: ReadonlySet<string> = new Set(["task.complete", "ask_user", "approval.request"]);

export const SCREEN_CHANGING_BROWSER_ACTIONS: ReadonlySet<string> = new Set([
  "browser.click",
  "browser.type",
  "browser.key",
  "browser.paste",
  "browser.shortcut",
  "browser.upload",
  "browser.download",
]);

export const LOCAL_DOCUMENT_WRITES: ReadonlySet<string> = new Set(["doc.write_txt", "doc.write_docx", "file.write"]);

type ActionTest = string | ReadonlySet<string> | readonly string[] | ((name: string) => boolean);

function matchesAction(name: string, test: ActionTest): boolean {
  if (typeof test === "string") return name === test;
  if (typeof test === "function") return test(name);
  if (test instanceof Set) return test.has(name);
  return (test as readonly string[]).includes(name);
}

/** Index of the last successful step whose action passes the test and, when given, the extra test; -1 for none. */
export function lastSuccessful(steps: readonly RecentAction[], test: ActionTest, extra?: (s: RecentAction) => boolean): number {
  for (let i = steps.length - 1; i >= 0; i--) {
    const s = steps[i];
    if (s.success && matchesAction(s.action, test) && (!extra || extra(s))) return i;
  }
  return -1;
}

export function anySuccessful(steps: readonly RecentAction[], test: ActionTest, extra?: (s: RecentAction) => boolean): boolean {
  return lastSuccessful(steps, test, extra) >= 0;
}

/** A successful step after the given index passes the tests. */
export function successfulAfter(steps: readonly RecentAction[], index: number, test: ActionTest, extra?: (s: RecentAction) => boolean): boolean {
  return lastSuccessful(steps, test, extra) > index;
}

export function onArgs(pattern: RegExp): (s: RecentAction) => boolean {
  return (s) => pattern.test(s.argsSummary ?? "");
}

export function onArgsAndOutput(pattern: RegExp): (s: RecentAction) => boolean {
  return (s) => pattern.test(`${s.argsSummary ?? ""}\n${s.output ?? ""}`);
}

export function parseJson(text: string | undefined): unknown {
  if (text === undefined) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function asObject(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}
