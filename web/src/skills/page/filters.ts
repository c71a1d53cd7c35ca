/** What the skills page shows: the view chips, category chips, the three lists and the search. */
import type { SkillLibraryItem } from "../library";

export type SkillView = "built_in" | "learned" | "suggested";
export const VIEW_CHIPS: readonly { id: SkillView; label: string }[] = [
  { id: "built_in", label: "Built-in" },
  { id: "learned", label: "Learned" },
  { id: "suggested", label: "Suggestions" },
];
export const CATEGORY_CHIPS = ["All", "Documents", "Development", "Marketing", "Data", "Operations", "Creative"] as const;
export const SOURCE_OPTIONS = [
  { id: "any", label: "Any source" },
  { id: "built_in", label: "Built-in" },
  { id: "user_workspace", label: "User/workspace" },
  { id: "imported_suggested", label: "Imported/suggested" },
] as const;
export const CONNECTION_OPTIONS = [
  { id: "any", label: "Any connection" },
  { id: "requires", label: "Requires connection" },
  { id: "none", label: "No connection" },
] as const;

export interface SkillFilters {
  view: SkillView;
  category: string;
  source: string;
  risk: string;
  connection: string;
  search: string;
}

export const INITIAL_FILTERS: SkillFilters = { view: "built_in", category: "All", source: "any", risk: "any", connection: "any", search: "" };

export function inView(item: SkillLibraryItem, view: SkillView): boolean {
  if (view === "built_in") return item.source === "built_in";
  if (view === "suggested") return item.source === "suggested";
  return item.source !== "built_in" && item.source !== "suggested";
}

/** Counts over the whole library, whatever else narrows the grid. */
export function viewCounts(items: readonly SkillLibraryItem[]): Record<SkillView, number> {
  return {
    built_in: items.filter((i) => inView(i, "built_in")).length,
    learned: items.filter((i) => inView(i, "learned")).length,
    suggested: items.filter((i) => inView(i, "suggested")).length,
  };
}

function matchesCategory(item: SkillLibraryItem, chip: string): boolean {
  if (chip === "All") return true;
  const wanted = chip.toLowerCase();
  return item.categories.some((c) => {
    const cat = c.toLowerCase();
    if (cat === wanted) return true;
    return chip === "Documents" && ["doc", "file", "office", "productivity"].some((w) => cat.includes(w));
  });
}

function matchesSource(item: SkillLibraryItem, source: string): boolean {
  if (source === "built_in") return item.source === "built_in";
  if (source === "user_workspace") return item.source === "user" || item.source === "workspace";
  if (source === "imported_suggested") return item.source === "imported" || item.source === "suggested";
  return true;
}

export function visibleSkills(items: readonly SkillLibraryItem[], f: SkillFilters): SkillLibraryItem[] {
  const needle = f.search.trim().toLowerCase();
  return items.filter(
    (item) =>
      inView(item, f.view) &&
      matchesCategory(item, f.category) &&
      matchesSource(item, f.source) &&
      (f.risk === "any" || item.riskLevel === f.risk) &&
      (f.connection === "any" || (f.connection === "requires" ? item.requiredConnections.length > 0 : item.requiredConnections.length === 0)) &&
      (needle === "" || [item.name, item.description, ...item.categories, ...item.triggerPhrases].join(" ").toLowerCase().includes(needle)),
  );
}

export function sourceLabel(source: string): string {
  if (source === "built_in") return "Built-in";
  if (source === "user") return "Created by you";
  return source.charAt(0).toUpperCase() + source.slice(1);
}

/** One entry per line, trimmed, empty lines dropped. */
export function lines(text: string): string[] {
  return text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

export const RISK_COLORS: Record<string, string> = {
  read_only: "var(--success)",
  local_write: "var(--accent)",
  external_read: "var(--accent)",
  external_write: "var(--warning)",
  external_send: "var(--warning)",
  destructive: "var(--danger)",
  credential_access: "var(--danger)",
  process_exec: "var(--danger)",
};

export function riskColor(risk: string): string {
  return RISK_COLORS[risk] ?? "var(--text-hint)";
}
