/** Small builders for recorded action sequences in the completion tests. */
import type { RecentAction } from "../core/types";

export function ran(action: string, args: Record<string, unknown> | string = {}, output = "", success = true, error?: string): RecentAction {
  const argsSummary = typeof args === "string" ? args : JSON.stringify({ action, ...args });
  return { action, argsSummary, success, output, ...(error !== undefined ? { error } : {}) };
}

export function failed(action: string, args: Record<string, unknown> = {}, error = "failed", output = ""): RecentAction {
  return ran(action, args, output, false, error);
}

/** A connection tool call as the loop records it. */
export function conn(tool: string, output = "", success = true, error?: string): RecentAction {
  return ran("connection.call", { provider: "google-workspace", tool }, output, success, error);
}

/** A whole-page browser read in the shape of the native page summary (its hints: what the page judged to cover it). */
export function pageRead(title: string, inputs: string[] = [], buttons: string[] = [], url = "https://example.com/", hints = "none"): string {
  return [`URL: ${url}`, `TITLE: ${title}`, "FOCUSED: (none)", `STATE_HINTS: ${hints}`, "INPUTS:", inputs.join("\n"), "BUTTONS/LINKS:", buttons.join(" | ")].join("\n");
}
