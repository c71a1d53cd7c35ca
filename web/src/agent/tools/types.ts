/** Records that the in-app tools share with the action dispatcher and the run context. */

import type { DocumentReference as RunReference } from "../core/types";

export type { ToolResult } from "../core/types";

/** A document, folder or URL that a run refers to. */
export interface DocumentReference extends RunReference {
  url?: string;
}

/** A JSON object, or undefined for anything else. */
export function asRecord(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}
