/** The per-run audit trail that `executeAction` fills. */
import type { RiskClass } from "./registry";
import { revealHiddenCharacters } from "../../text/hidden-characters";
import { redactArgs, redactText, truncateAndRedact } from "./redaction";

export interface AuditEntry {
  id: string;
  timestamp: number;
  sessionId: string;
  action: string;
  argsSummary: string;
  risk: RiskClass;
  category: string;
  success: boolean;
  outputSummary: string;
  error?: string;
  durationMs: number;
  /** Set when a stored text held control, bidi or zero-width characters, which are kept as escapes. */
  hiddenCharacters?: true;
}

/** An entry as handed to `record`: the argument summary may still be the action object itself. */
export type AuditEntryInput = Omit<AuditEntry, "argsSummary"> & { argsSummary: unknown };

export const AUDIT_TEXT_LIMIT = 400;

let auditCounter = 0;

export function newAuditId(): string {
  auditCounter += 1;
  return `audit-${Date.now()}-${auditCounter}`;
}

export class AuditLog {
  private readonly entries: AuditEntry[] = [];

  constructor(private readonly onEntry?: (entry: AuditEntry) => void) {}

  record(input: AuditEntryInput): AuditEntry {
    const entry: AuditEntry = {
      ...input,
      argsSummary: typeof input.argsSummary === "string" ? redactText(input.argsSummary) : redactArgs(input.argsSummary),
      outputSummary: truncateAndRedact(input.outputSummary, AUDIT_TEXT_LIMIT),
    };
    if (input.error !== undefined) entry.error = truncateAndRedact(input.error, AUDIT_TEXT_LIMIT);
    let hidden = false;
    const reveal = (text: string) => {
      const revealed = revealHiddenCharacters(text);
      hidden ||= revealed.hidden;
      return revealed.text;
    };
    entry.argsSummary = reveal(entry.argsSummary);
    entry.outputSummary = reveal(entry.outputSummary);
    if (entry.error !== undefined) entry.error = reveal(entry.error);
    if (hidden) entry.hiddenCharacters = true;
    else delete entry.hiddenCharacters;
    this.entries.push(entry);
    this.onEntry?.({ ...entry });
    return { ...entry };
  }

  list(): AuditEntry[] {
    return this.entries.map((entry) => ({ ...entry }));
  }
}
