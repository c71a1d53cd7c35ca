/** The Email page's mailbox work over the Gmail tools: queries, labels, AI triage and applying its labels. */
import type { ConnectionRegistry, ToolResult } from "../../agent/core/types";
import { GOOGLE_PROVIDER } from "../gmail";

export type Registry = Pick<ConnectionRegistry, "call">;

export type TriagePriority = "high" | "medium" | "low";

export interface EmailTriageItem {
  id: string;
  from: string;
  subject: string;
  snippet: string;
  category: string;
  priority: TriagePriority;
  summary: string;
  suggestedLabel: string;
}

export interface MailSummary {
  id: string;
  from?: string;
  subject?: string;
  snippet?: string;
}

export interface GmailLabel {
  id: string;
  name: string;
  type?: string;
}

export const FOLDERS = [
  { id: "inbox", label: "Beérkező", query: "in:inbox" },
  { id: "unread", label: "Olvasatlan", query: "is:unread" },
  { id: "starred", label: "Csillagozott", query: "is:starred" },
  { id: "sent", label: "Elküldött", query: "in:sent" },
] as const;

export const NO_SUBJECT = "(tárgy nélkül)";
export const FALLBACK_CATEGORY = "Egyéb";
export const TRIAGE_DEFAULT_MAX = 20;
export const TRIAGE_MAX = 50;

export async function callGmail(registry: Registry, tool: string, args: Record<string, unknown>): Promise<ToolResult> {
  try {
    return await registry.call(GOOGLE_PROVIDER, tool, args);
  } catch (error) {
    return { success: false, output: "", error: error instanceof Error ? error.message : String(error) };
  }
}

/** A failed tool's line: its error, else its output, else the page's own text. */
export function failureText(result: ToolResult, fallback: string): string {
  return result.error || result.output || fallback;
}

/** The query for a label: its name after "label:", quoted (with quotes and backslashes escaped) when it needs it. */
export function labelQuery(name: string): string {
  if (!/[\s"]/.test(name)) return `label:${name}`;
  return `label:"${name.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

/** The user's own labels: an id, and type "user", or no type and an id that is not all capitals and underscores. */
export function userLabels(labels: unknown): GmailLabel[] {
  if (!Array.isArray(labels)) return [];
  return labels.filter((l): l is GmailLabel => {
    if (!l || typeof l !== "object") return false;
    const { id, name, type } = l as Record<string, unknown>;
    if (typeof id !== "string" || id === "" || typeof name !== "string") return false;
    if (type === "user") return true;
    return type === undefined && !/^[A-Z_]+$/.test(id);
  });
}

export function senderName(from: string | undefined): string {
  const text = from ?? "";
  const before = text.includes("<") ? text.slice(0, text.indexOf("<")).trim().replace(/^"+|"+$/g, "").trim() : "";
  return before || text;
}

export function mailsOf(details: Record<string, unknown> | undefined): MailSummary[] {
  const list = details?.messages;
  return Array.isArray(list) ? list.filter((m): m is MailSummary => Boolean(m) && typeof m === "object") : [];
}

export function fallbackItem(mail: MailSummary & { id: string }): EmailTriageItem {
  const snippet = mail.snippet ?? "";
  return {
    id: mail.id,
    from: mail.from ?? "",
    subject: mail.subject || NO_SUBJECT,
    snippet,
    category: FALLBACK_CATEGORY,
    priority: "medium",
    summary: snippet,
    suggestedLabel: FALLBACK_CATEGORY,
  };
}

export const TRIAGE_SYSTEM_PROMPT = [
  "You triage an e-mail inbox.",
  "Return ONLY a JSON array (no prose, no explanation) with one object per numbered message, using these keys:",
  '- "index": number, matching the input message number',
  '- "category": a short Hungarian noun, e.g. "Ügyfél", "Számla", "Hírlevél", "Belső", "Toborzás", "Egyéb"',
  '- "priority": "high", "medium" or "low"',
  '- "summary": one short Hungarian sentence',
  '- "suggestedLabel": a concise Hungarian Gmail label name',
  "Keep categories consistent and reusable across messages.",
].join("\n");

export function triageUserMessage(items: readonly EmailTriageItem[]): string {
  return items.map((item, i) => `${i}. FROM: ${item.from}\n   SUBJECT: ${item.subject}\n   SNIPPET: ${item.snippet.slice(0, 200)}`).join("\n");
}

/** The model's array: inside a code fence when there is one; else the text from its first "[" to its last "]". */
export function parseTriageAnswer(answer: string): unknown[] | null {
  const fenced = /```(?:json)?\s*([\s\S]*?)```/i.exec(answer);
  const text = (fenced ? fenced[1]! : answer).trim();
  const attempt = (source: string): unknown => {
    try {
      return JSON.parse(source);
    } catch {
      return undefined;
    }
  };
  let parsed = attempt(text);
  if (parsed === undefined) {
    const first = text.indexOf("[");
    const last = text.lastIndexOf("]");
    if (first >= 0 && last > first) parsed = attempt(text.slice(first, last + 1));
  }
  return Array.isArray(parsed) ? parsed : null;
}

export function priorityOf(value: unknown): TriagePriority {
  const text = typeof value === "string" ? value.trim().toLowerCase() : "";
  if (text.startsWith("h") || text.includes("magas") || text.includes("sürg")) return "high";
  if (text.startsWith("l") || text.includes("alacsony")) return "low";
  return "medium";
}

const trimmed = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

export function mergeTriage(fallbacks: readonly EmailTriageItem[], answer: unknown[] | null): EmailTriageItem[] {
  const byIndex = new Map<number, Record<string, unknown>>();
  (answer ?? []).forEach((entry, position) => {
    if (!entry || typeof entry !== "object") return;
    const object = entry as Record<string, unknown>;
    const index = typeof object.index === "number" && Number.isFinite(object.index) ? object.index : position;
    byIndex.set(index, object);
  });
  return fallbacks.map((fallback, i) => {
    const object = byIndex.get(i);
    if (!object) return fallback;
    const category = trimmed(object.category) || FALLBACK_CATEGORY;
    return {
      ...fallback,
      category,
      priority: priorityOf(object.priority),
      summary: trimmed(object.summary) || fallback.snippet,
      suggestedLabel: trimmed(object.suggestedLabel) || category,
    };
  });
}

export type CompleteFn = (system: string, user: string) => Promise<string>;

export interface TriageResult {
  items: EmailTriageItem[];
  error?: string;
}

export async function triageInbox(registry: Registry, complete: CompleteFn, options: { query?: string; max?: number } = {}): Promise<TriageResult> {
  const max = Math.min(TRIAGE_MAX, Math.max(1, Math.floor(options.max ?? TRIAGE_DEFAULT_MAX)));
  const search = await callGmail(registry, "google.gmail.search", { query: options.query ?? "in:inbox", max_results: max });
  if (!search.success) return { items: [], error: failureText(search, "gmail_search_failed") };
  const fallbacks = mailsOf(search.details)
    .filter((m): m is MailSummary & { id: string } => typeof m.id === "string" && m.id !== "")
    .map(fallbackItem);
  if (fallbacks.length === 0) return { items: [] };
  let answer: string;
  try {
    answer = await complete(TRIAGE_SYSTEM_PROMPT, triageUserMessage(fallbacks));
  } catch (error) {
    return { items: fallbacks, error: `triage_model_failed: ${error instanceof Error ? error.message : String(error)}` };
  }
  return { items: mergeTriage(fallbacks, parseTriageAnswer(answer)) };
}

export interface ApplyResult {
  applied: number;
  errors: string[];
}

export async function applySuggestedLabels(registry: Registry, items: readonly EmailTriageItem[]): Promise<ApplyResult> {
  const ids = new Map<string, string>();
  const listed = await callGmail(registry, "google.gmail.list_labels", {});
  if (listed.success) {
    const labels = listed.details?.labels;
    if (Array.isArray(labels)) {
      for (const l of labels) {
        const { id, name } = (l ?? {}) as Record<string, unknown>;
        if (typeof id === "string" && typeof name === "string") ids.set(name, id);
      }
    }
  }
  const groups = new Map<string, string[]>();
  for (const item of items) {
    const label = item.suggestedLabel.trim();
    if (!label) continue;
    groups.set(label, [...(groups.get(label) ?? []), item.id]);
  }
  let applied = 0;
  const errors: string[] = [];
  for (const [label, messageIds] of groups) {
    let id = ids.get(label);
    if (!id) {
      const created = await callGmail(registry, "google.gmail.create_label", { name: label });
      const createdId = created.success ? created.details?.id : undefined;
      if (!created.success || typeof createdId !== "string" || createdId === "") {
        errors.push(`Címke létrehozása sikertelen (${label}): ${created.error || created.output}`);
        continue;
      }
      id = createdId;
      ids.set(label, id);
    }
    const modified = await callGmail(registry, "google.gmail.modify_labels", { messageIds, addLabelIds: [id] });
    if (modified.success) applied += messageIds.length;
    else errors.push(`Címkézés sikertelen (${label}): ${modified.error || modified.output}`);
  }
  return { applied, errors };
}

export function appliedText(result: ApplyResult): string {
  return `${result.applied} levél címkézve.${result.errors.length > 0 ? ` Hibák: ${result.errors.join("; ")}` : ""}`;
}

export function triagedText(count: number): string {
  return `${count} levél elemezve. Nézd át, majd alkalmazd a javasolt címkéket.`;
}

/** The id of the draft a reply tool call just made, or nothing when it gave none. */
export function draftIdOf(result: ToolResult): string | undefined {
  const id = result.details?.draftId;
  if (typeof id === "string" && id.trim() !== "") return id;
  if (typeof id === "number" && Number.isFinite(id)) return String(id);
  return undefined;
}
