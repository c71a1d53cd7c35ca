/** The draft record's Gmail operations, through the user's Google Workspace connection. */
import type { ConnectionRegistry, ToolResult } from "../agent/core/types";
import type { EmailDraft as ComposedDraft } from "../agent/dispatch/services";
import { gmailDraftsUrl, gmailSentUrl } from "../agent/tools/artifacts";
import { createConnectionRegistry, providerRuntimeState } from "../connections/registry";

export type EmailDraftStatus = "local_draft" | "gmail_draft_created" | "needs_review" | "approval_required" | "sending" | "sent" | "failed";

export interface EmailDraft extends Omit<ComposedDraft, "status"> {
  status: EmailDraftStatus;
  gmailMessageId?: string;
  sentAt?: string;
  sendCount?: number;
  sentMessageIds?: string[];
}

export const GOOGLE_PROVIDER = "google-workspace";

type Registry = Pick<ConnectionRegistry, "call">;
const registryFor = (userId: string | undefined, registry?: Registry): Registry => registry ?? createConnectionRegistry(userId);

export function isGmailConnected(userId?: string | null): boolean {
  return providerRuntimeState(GOOGLE_PROVIDER, { userId: userId || "local" }) === "connected";
}

function idText(value: unknown): string | undefined {
  if (typeof value === "string" && value) return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return undefined;
}

function failed(draft: EmailDraft, result: ToolResult, fallback: string): EmailDraft {
  return { ...draft, status: "failed", error: result.error || result.output || fallback, updatedAt: new Date().toISOString() };
}

async function call(registry: Registry, tool: string, args: Record<string, unknown>): Promise<ToolResult> {
  try {
    return await registry.call(GOOGLE_PROVIDER, tool, args);
  } catch (error) {
    return { success: false, output: "", error: error instanceof Error ? error.message : String(error) };
  }
}

const optional = (name: string, value: string | undefined) => (value?.trim() ? { [name]: value } : {});

/** Saves what the card shows: a draft saved before is replaced in Gmail, never left at its older text. */
export async function saveGmailDraft(userId: string | undefined, draft: EmailDraft, registry?: Registry): Promise<EmailDraft> {
  const fields = { to: draft.to, ...optional("cc", draft.cc), ...optional("bcc", draft.bcc), subject: draft.subject, body: draft.body };
  const result = draft.gmailDraftId
    ? await call(registryFor(userId, registry), "google.gmail.update_draft", { draftId: draft.gmailDraftId, ...fields })
    : await call(registryFor(userId, registry), "google.gmail.create_draft", fields);
  if (!result.success) return failed(draft, result, "gmail_draft_failed");
  const gmailDraftId = idText(result.details?.draftId) ?? draft.gmailDraftId;
  const { error: _dropped, ...rest } = draft;
  return {
    ...rest,
    status: "gmail_draft_created",
    gmailConnected: true,
    ...(gmailDraftId ? { gmailDraftId } : {}),
    ...(gmailDraftsUrl(gmailDraftId) ?? draft.webUrl ? { webUrl: gmailDraftsUrl(gmailDraftId) ?? draft.webUrl } : {}),
    updatedAt: new Date().toISOString(),
  };
}

export async function sendGmailDraft(userId: string | undefined, draft: EmailDraft, registry?: Registry): Promise<EmailDraft> {
  const args = draft.gmailDraftId
    ? { draftId: draft.gmailDraftId }
    : { to: draft.to, ...optional("cc", draft.cc), ...optional("bcc", draft.bcc), subject: draft.subject, body: draft.body };
  const result = await call(registryFor(userId, registry), "google.gmail.send", args);
  if (!result.success) return failed(draft, result, "gmail_send_failed");
  const gmailMessageId = idText(result.details?.messageId);
  const earlierCount = draft.sendCount ?? (draft.status === "sent" ? 1 : 0);
  const now = new Date().toISOString();
  const { error: _dropped, ...rest } = draft;
  const webUrl = gmailSentUrl(gmailMessageId) ?? draft.webUrl;
  return {
    ...rest,
    ...(gmailMessageId ? { gmailMessageId } : {}),
    sentMessageIds: [...(draft.sentMessageIds ?? []), gmailMessageId ?? ""].filter(Boolean),
    sendCount: earlierCount + 1,
    status: "sent",
    sentAt: now,
    ...(webUrl ? { webUrl } : {}),
    updatedAt: now,
  };
}
