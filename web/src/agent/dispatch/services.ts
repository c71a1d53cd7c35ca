/** Connected services, the e-mail draft card, skills and workflows. */
import type { ActionContext, ConnectionRegistry, ToolResult } from "../core/types";
import { gmailDraftsUrl, newEmailDraftId, normalizeEmailSources, type EmailSource } from "../tools/artifacts";
import { failResult, text, type ActionHandler } from "./common";

export type EmailDraftStatus = "local_draft" | "gmail_draft_created" | "failed";

export interface EmailDraft {
  id: string;
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  body: string;
  status: EmailDraftStatus;
  gmailConnected: boolean;
  sources: EmailSource[];
  updatedAt: string;
  gmailDraftId?: string;
  webUrl?: string;
  error?: string;
}

const NOT_CONNECTED = /missing_auth|not[ _-]?connected|connect (?:gmail|google|your|the|an?)\b|needs?[ _-]?(?:re)?connect|scaffold|unknown_connection|no[_ ]?credential|reconnect|expired/;
// A network failure mentions "connection" too, but it is a failure of the action, not a missing account.
const NETWORK_FAILURE = /econnrefused|econnreset|etimedout|enotfound|eai_again|connection (?:reset|refused|closed|timed out|aborted)|socket hang up|network (?:error|is unreachable)|timed? ?out|fetch failed/;

/** True when a Gmail tool's failure means the account is missing or unusable. */
export function isGmailNotConnected(result: ToolResult): boolean {
  if (result.details && result.details.blocker !== undefined && result.details.blocker !== null) return true;
  const said = `${result.error ?? ""} ${result.output ?? ""}`.toLowerCase();
  return !NETWORK_FAILURE.test(said) && NOT_CONNECTED.test(said);
}

/** Makes the registry of a run that was given none; installed by the connections platform at start. */
export type ConnectionRegistryFactory = (context: ActionContext) => ConnectionRegistry | undefined;

let registryFactory: ConnectionRegistryFactory | undefined;

export function setConnectionRegistryFactory(factory: ConnectionRegistryFactory | undefined): void {
  registryFactory = factory;
}

/** The run's own registry, else the installed one; none means connections are unavailable. */
export function connectionsOf(context: ActionContext): ConnectionRegistry | undefined {
  return context.connections ?? registryFactory?.(context);
}

function draftSources(a: Record<string, unknown>, context: ActionContext): EmailSource[] {
  if (Array.isArray(a.sources) && a.sources.length > 0) return normalizeEmailSources(a.sources);
  return context.references.map((ref) => {
    const url = typeof ref.webViewLink === "string" ? ref.webViewLink : typeof ref.url === "string" ? ref.url : undefined;
    return {
      label: ref.label,
      ...(ref.kind ? { kind: ref.kind } : {}),
      ...(ref.driveFileId ? { fileId: ref.driveFileId } : {}),
      ...(url ? { url } : {}),
    };
  });
}

function optionalText(value: unknown): string | undefined {
  return value === undefined || value === null ? undefined : text(value);
}

const emailCompose: ActionHandler = async (a, context) => {
  const to = text(a.to).trim();
  const cc = optionalText(a.cc);
  const bcc = optionalText(a.bcc);
  const draft: EmailDraft = {
    id: newEmailDraftId(),
    to,
    ...(cc !== undefined ? { cc } : {}),
    ...(bcc !== undefined ? { bcc } : {}),
    subject: text(a.subject),
    body: text(a.body),
    status: "local_draft",
    gmailConnected: false,
    sources: draftSources(a, context),
    updatedAt: new Date().toISOString(),
  };
  if (!to) return { success: false, output: "", error: "missing_recipient", details: { emailDraft: { ...draft, status: "failed", error: "missing_recipient" } } };

  const localDraft = (): ToolResult => ({
    success: true,
    output:
      `Email vázlat elkészült a chat composerben (címzett: ${to} – "${draft.subject}"). ` +
      "A Gmail jelenleg NINCS csatlakoztatva, ezért Gmail piszkozat nem jött létre — csatlakoztasd a Gmailt a Connections oldalon a mentéshez/küldéshez. [local_draft]",
    details: { emailDraft: { ...draft, status: "local_draft", gmailConnected: false } },
  });
  const connections = connectionsOf(context);
  if (!connections) return localDraft();

  const result = await connections.call("google-workspace", "google.gmail.create_draft", {
    to,
    cc: cc ?? null,
    bcc: bcc ?? null,
    subject: draft.subject,
    body: draft.body,
  });
  if (result.success) {
    const draftId = text(result.details?.draftId);
    const verified = result.details?.verified === true;
    const webUrl = gmailDraftsUrl(draftId);
    const created: EmailDraft = {
      ...draft,
      gmailConnected: true,
      status: "gmail_draft_created",
      gmailDraftId: draftId,
      ...(webUrl ? { webUrl } : {}),
    };
    let output = `Gmail piszkozat létrehozva (${to} – "${draft.subject}").`;
    if (draftId) output += ` Gmail draft id: ${draftId}.`;
    output += ` Read-back: ${verified ? "megerősítve" : "nem megerősíthető"}. [gmail_draft_created]`;
    return { success: true, output, details: { emailDraft: created, draftId, gmailDraftId: draftId, status: "gmail_draft_created" } };
  }
  if (isGmailNotConnected(result)) return localDraft();
  return {
    success: false,
    output: result.output || "",
    error: result.error || "gmail_draft_failed",
    details: { emailDraft: { ...draft, gmailConnected: true, status: "failed", error: result.error || result.output } },
  };
};

export const SERVICE_HANDLERS: Record<string, ActionHandler> = {
  "connection.call": async (a, context) => {
    const connections = connectionsOf(context);
    if (!connections) return failResult("connections_unavailable");
    const args = a.args !== null && typeof a.args === "object" && !Array.isArray(a.args) ? (a.args as Record<string, unknown>) : {};
    const result = await connections.call(text(a.connection), text(a.tool), args, context.signal ? { signal: context.signal } : undefined);
    return {
      success: result.success,
      output: result.output,
      ...(result.error !== undefined ? { error: result.error } : {}),
      ...(result.details !== undefined ? { details: result.details } : {}),
    };
  },
  "email.compose": emailCompose,
  "skill.run": async (a, context) => (context.skills ? context.skills.run(text(a.skill), a.input) : failResult("skills_unavailable")),
  "workflow.start": async (a, context) => (context.workflows ? context.workflows.start(text(a.workflow), a.input) : failResult("workflows_unavailable")),
  "workflow.status": async (a, context) => (context.workflows ? context.workflows.status(text(a.workflow_id)) : failResult("workflows_unavailable")),
  "workflow.cancel": async (a, context) => (context.workflows ? context.workflows.cancel(text(a.workflow_id)) : failResult("workflows_unavailable")),
};
