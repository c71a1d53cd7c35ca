/** Checking an automation's verification checklist against the evidence of its task run. */
import type { TaskEvidence } from "../../agent/core/task-runs";
import type { VerificationCheck } from "../types";

export interface VerificationResult {
  ok: boolean;
  reason: string;
}

type Evidence = Pick<TaskEvidence, "kind" | "tool" | "content" | "success">;

function expectedText(check: VerificationCheck): string {
  const config = check.config ?? {};
  for (const key of ["text", "contains", "expectedText"]) {
    const value = config[key];
    if (typeof value === "string" && value.trim()) return value.trim();
  }
  return "";
}

function toolHas(item: Evidence, ...parts: string[]): boolean {
  const tool = (item.tool ?? "").toLowerCase();
  return parts.some((part) => tool.includes(part));
}

function meets(check: VerificationCheck, item: Evidence): boolean {
  switch (check.kind) {
    case "manual_review":
      return false;
    case "contains_text": {
      const expected = expectedText(check);
      const content = item.content ?? "";
      return expected ? content.toLowerCase().includes(expected.toLowerCase()) : content.trim() !== "";
    }
    case "file_exists":
      return item.tool === "file.exists";
    case "file_read_back":
      return item.kind === "read_back" || toolHas(item, "file.read", "document.read", "folder.read");
    case "doc_read_back":
      return toolHas(item, "doc.read", "document.read");
    case "sheet_values_match":
      return toolHas(item, "sheet.read", "connection.call") || item.kind === "read_back";
    case "connection_read_back":
      return item.kind === "connection_output" || item.tool === "connection.call";
    default:
      return item.kind === "verification";
  }
}

export function checkVerificationEvidence(evidence: readonly Evidence[], checklist: readonly VerificationCheck[]): VerificationResult {
  const required = checklist.filter((check) => check.required);
  if (required.length === 0) return { ok: true, reason: "No required automation checks." };
  const usable = evidence.filter((item) => item.success !== false);
  const unmet = required.filter((check) => !usable.some((item) => meets(check, item)));
  if (unmet.length) return { ok: false, reason: `Missing verification evidence for: ${unmet.map((c) => c.title).join(", ")}` };
  return { ok: true, reason: "Required automation checks have supporting evidence." };
}

// The answer's first word decides: "you decide" or "not ok" is no confirmation.
const CONFIRM_WORDS: ReadonlySet<string> = new Set(["y", "yes", "yeah", "yep", "ok", "okay", "approve", "approved", "done", "confirm", "confirmed", "igen", "rendben"]);

export function confirmsManualVerification(answer: string): boolean {
  const first = /^\s*([\p{L}\p{N}_]+)/u.exec(answer)?.[1];
  return first !== undefined && CONFIRM_WORDS.has(first.toLowerCase());
}

export const MANUAL_CONFIRM_LINE = "Confirm the result manually to complete this automation.";
