/** Words and colours the memory page shows for sources, types and ages. */
import { MEMORY_SOURCES } from "../entries";

export const SOURCE_LABELS: Record<string, string> = {
  user: "Added by you",
  agent: "Learned from chat",
  task: "Learned from task",
  correction: "Learned from correction",
  document: "From a document",
  system: "System",
};

export const SOURCE_OPTIONS = MEMORY_SOURCES.map((value) => ({ value, label: SOURCE_LABELS[value] }));

export function sourceLabel(source: string | undefined): string {
  return (source && SOURCE_LABELS[source]) ?? source ?? "";
}

export function typeColor(type: string): string {
  if (type === "correction") return "var(--danger)";
  if (type === "sensitive_reference") return "var(--warning)";
  if (type === "client_profile" || type === "project") return "var(--accent)";
  return "var(--text-hint)";
}

const DAY_MS = 86_400_000;

/** "never", "today", "yesterday", "<n>d ago" or "<n>mo ago". */
export function relativeAge(time: string | null | undefined, now: number = Date.now()): string {
  if (!time) return "never";
  const stamp = Date.parse(time);
  if (!Number.isFinite(stamp)) return "never";
  const days = Math.floor((now - stamp) / DAY_MS);
  if (days <= 0) return "today";
  if (days === 1) return "yesterday";
  if (days < 30) return `${days}d ago`;
  return `${Math.floor(days / 30)}mo ago`;
}

export function percent(confidence: number): string {
  return `${Math.round((Number.isFinite(confidence) ? confidence : 0) * 100)}%`;
}
