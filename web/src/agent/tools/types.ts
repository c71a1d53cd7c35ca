/** Records that the in-app tools share with the action dispatcher and the run context. */

/** A document, folder or URL that a run refers to. */
export interface DocumentReference {
  id: string;
  kind: string;
  label: string;
  path?: string;
  url?: string;
  source?: string;
  [key: string]: unknown;
}

/** What one action gives back to the operator loop. */
export interface ToolResult {
  success: boolean;
  output: string;
  error?: string;
  details?: Record<string, unknown>;
}

/** One finished step of a run, as the evidence readers see it. */
export interface RecentAction {
  type: string;
  success: boolean;
  argsSummary?: string;
  output?: string;
  error?: string;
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
