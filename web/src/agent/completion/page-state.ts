/** What a browser read or open says about the page: a manual blocker, a ready web app, or just loaded. */
import { detectPageBlocker, type BlockerKind } from "./blockers";
import { anyCase } from "./patterns";

export type PageKind = BlockerKind | "webapp_ready" | "loaded";

export interface PageState {
  kind: PageKind;
  url?: string;
  title?: string;
  signals: string[];
  isManualBlocker: boolean;
}

function labelledValue(text: string, label: string): string | undefined {
  const pattern = new RegExp(`^${label}:[ \\t]*(.*)$`, "i");
  for (const line of text.split(/\r?\n/)) {
    const m = pattern.exec(line);
    if (m) return m[1].trim();
  }
  return undefined;
}

const INTERACTIVE_SECTIONS = anyCase("(CLICKABLE\\/INPUTS:|INPUTS:|BUTTONS\\/LINKS:)");
const INTERACTIVE_WORDS = anyCase("(input|button|textbox|grid|cell|link)");

export function readPageState(output: string | undefined): PageState {
  const text = output ?? "";
  const url = labelledValue(text, "URL");
  const title = labelledValue(text, "TITLE");
  const where = { ...(url !== undefined ? { url } : {}), ...(title !== undefined ? { title } : {}) };
  const blocker = detectPageBlocker(text);
  if (blocker.blocked && blocker.kind) return { kind: blocker.kind, ...where, signals: blocker.signals, isManualBlocker: true };
  const ready = INTERACTIVE_SECTIONS.test(text) && INTERACTIVE_WORDS.test(text);
  return { kind: ready ? "webapp_ready" : "loaded", ...where, signals: [], isManualBlocker: false };
}
