/** Shared pieces of the action handlers: argument reading, the native-call answer convention, references. */
import { invokeResult } from "../../shell/ipc";
import type { ActionRequest } from "../core/protocol";
import { failResult, type ActionContext, type ToolResult } from "../core/types";
import type { DocumentReference } from "../tools/types";

export type ActionHandler = (action: ActionRequest, context: ActionContext) => Promise<ToolResult>;

/** The argument, or null when the action lacks it: optional command keys are always sent. */
export function arg(action: Record<string, unknown>, key: string): unknown {
  const value = action[key];
  return value === undefined ? null : value;
}

export function argOr(action: Record<string, unknown>, key: string, fallback: unknown): unknown {
  const value = action[key];
  return value === undefined || value === null ? fallback : value;
}

export function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  return String(value);
}

export function pretty(value: unknown): string {
  return JSON.stringify(value, null, 2) ?? "";
}

/** A command answer as the model reads it: text as it is, anything else as indented JSON. */
export function answerText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  return pretty(value);
}

export type Shape = (value: unknown) => string | ToolResult;

/** Calls a native command; a failure is the error line unchanged, a success goes through `shape`. */
export async function native(name: string, args: Record<string, unknown>, shape: Shape = answerText): Promise<ToolResult> {
  const outcome = await invokeResult<unknown>(name, args);
  if (!outcome.ok) return failResult(outcome.error);
  const shaped = shape(outcome.value);
  return typeof shaped === "string" ? { success: true, output: shaped } : shaped;
}

/** Parses a command's JSON text answer into a detail; an answer that is not JSON fails the action. */
export function parsedDetail(key: string): Shape {
  return (value) => {
    const output = answerText(value);
    let parsed: unknown;
    try {
      parsed = typeof value === "string" ? JSON.parse(value) : value;
    } catch {
      throw new Error(`${key}_answer_not_json`);
    }
    return { success: true, output, details: { [key]: parsed } };
  };
}

export function joined(value: unknown): string {
  return Array.isArray(value) ? value.map((entry) => text(entry)).join("\n") : answerText(value);
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (b) => BASE36[b % 36]).join("");
}

function lastSegment(value: string): string {
  const parts = value.split(/[\\/]/).filter((part) => part !== "");
  return parts.length > 0 ? parts[parts.length - 1] : value;
}

/** One of the run's references by `ref_id`, else a new reference of the shape the document reader takes. */
export function referenceFromAction(context: Pick<ActionContext, "references">, args: Record<string, unknown>, defaultKind = "file"): DocumentReference {
  const refId = typeof args.ref_id === "string" ? args.ref_id : "";
  if (refId) {
    const known = context.references.find((ref) => ref.id === refId);
    if (known) return known;
  }
  const path = typeof args.path === "string" ? args.path : undefined;
  const url = typeof args.url === "string" ? args.url : undefined;
  const kind = typeof args.kind === "string" && args.kind ? args.kind : url ? "url" : defaultKind;
  const label = typeof args.label === "string" && args.label ? args.label : lastSegment(path || url || "");
  return {
    id: refId || `inline-${Date.now()}-${randomBase36(6)}`,
    kind,
    label,
    ...(path !== undefined ? { path } : {}),
    ...(url !== undefined ? { url } : {}),
    source: "user_reference",
  };
}

/** A spreadsheet column as letters: "b" gives "B", 28 gives "AB". */
export function columnLetters(column: unknown): string {
  let n: number;
  if (typeof column === "number") n = column;
  else {
    const t = text(column).trim();
    if (/^[A-Za-z]+$/.test(t)) return t.toUpperCase();
    n = t === "" ? Number.NaN : Number(t);
    if (!(Number.isFinite(n) && n > 0)) return t.toUpperCase();
  }
  if (!Number.isFinite(n)) return text(column).toUpperCase();
  let value = Math.floor(n);
  if (value <= 0) return "A";
  let out = "";
  while (value > 0) {
    value -= 1;
    out = String.fromCharCode(65 + (value % 26)) + out;
    value = Math.floor(value / 26);
  }
  return out;
}

/** Paths one resolve call takes; the native refuses more than 1,024. */
const RESOLVE_BATCH = 256;

/**
 * Each path as the file commands reach it ("~" expanded, relative ones from the native's folder, links
 * followed); one that cannot be resolved is left out, and one odd path does not spoil the others.
 */
export async function resolveForNative(paths: readonly string[]): Promise<Map<string, string>> {
  const resolved = new Map<string, string>();
  const ask = async (batch: readonly string[]): Promise<unknown[] | undefined> => {
    const answer = await invokeResult<unknown>("fs_resolve_paths", { paths: batch, workingDir: null });
    return answer.ok && Array.isArray(answer.value) ? answer.value : undefined;
  };
  const keep = (path: string, to: unknown) => {
    if (typeof to === "string" && to !== "") resolved.set(path, to);
  };
  for (let at = 0; at < paths.length; at += RESOLVE_BATCH) {
    const batch = paths.slice(at, at + RESOLVE_BATCH);
    const answer = await ask(batch);
    if (answer) batch.forEach((path, i) => keep(path, answer[i]));
    else for (const path of batch) keep(path, (await ask([path]))?.[0]);
  }
  return resolved;
}

export { failResult };
