/** The user's side of an approval: the question asked, the typed reply read back, and the run status of a blocker. */
import type { ApprovalDecision } from "../core/approvals";
import { shortenArgsText } from "../core/redaction";
import type { ApprovalAnswer, ToolResult } from "../core/types";

const YES = /^\s*(?:y|yes|allow|ok)(?![\p{L}\p{N}_])/iu;
const NO = /^\s*(?:n|no|deny|reject|stop)(?![\p{L}\p{N}_])/iu;

/** The broker's answer for a typed reply to the approval question. */
export function approvalDecisionFromAnswer(answer: string): ApprovalDecision {
  if (!answer.trim() || NO.test(answer)) return { decision: "deny" };
  if (YES.test(answer)) return { decision: "allow_once" };
  return { decision: "steer", feedback: answer.trim() };
}

export function approvalQuestion(name: string, risk: string, reason: string, argsSummary: string): string {
  return [`Approval needed for ${name} (${risk}). ${reason}`, `Args: ${shortenArgsText(argsSummary)}`, 'Reply "yes" to allow, "no" to reject, or type a different instruction.'].join("\n");
}

/** The result an action gets when the user did not approve it: a refusal, or a different instruction. */
export function notApprovedResult(answer: ApprovalAnswer): ToolResult {
  const feedback = answer.feedback?.trim() ? answer.feedback : undefined;
  return { success: false, output: "", error: feedback ? "approval_steer" : "approval_denied", approvalRequired: true, ...(feedback ? { approvalFeedback: feedback } : {}) };
}

/** The blocker kind of a page that needs the user's hands. */
export const BLOCKER_REASON: Record<string, string> = { login_required: "login", captcha: "captcha", permission_required: "permission" };

/** The task run status of a blocker kind: a login wall and an open question have their own. */
export function blockerRunStatus(kind: string): string {
  if (kind === "login") return "needs_login";
  if (kind === "input") return "needs_input";
  return "blocked";
}
