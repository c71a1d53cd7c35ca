/** How the settings row maps to the page's controls and back. */
import type { Settings, SettingsChanges } from "../data/settings";
import { normalizeTheme, themeLabel } from "../frame/theme";

export type ThemeLabel = "Dark" | "System" | "Light";
export type LanguageLabel = "Magyar" | "English";
export type AutonomyLabel = "Manual" | "Semi-automatic" | "Full autonomous";
export type CodeExecLabel = "Always ask" | "Auto for local read-only";

export const THEME_OPTIONS: readonly ThemeLabel[] = ["Dark", "System", "Light"];
export const LANGUAGE_OPTIONS: readonly LanguageLabel[] = ["Magyar", "English"];
export const AUTONOMY_OPTIONS: readonly AutonomyLabel[] = ["Manual", "Semi-automatic", "Full autonomous"];
export const CODE_EXEC_OPTIONS: readonly CodeExecLabel[] = ["Always ask", "Auto for local read-only"];

export type MemorySwitch = "memory_enabled" | "memory_suggestions" | "memory_auto_save" | "memory_daily_summary" | "memory_ask_client_data";
export const MEMORY_SWITCHES: readonly MemorySwitch[] = ["memory_enabled", "memory_suggestions", "memory_auto_save", "memory_daily_summary", "memory_ask_client_data"];

export interface SettingsControls {
  theme: ThemeLabel;
  language: LanguageLabel;
  autonomy: AutonomyLabel;
  memory: Record<MemorySwitch, boolean>;
}

export const INITIAL_MEMORY: Record<MemorySwitch, boolean> = {
  memory_enabled: true,
  memory_suggestions: true,
  memory_auto_save: false,
  memory_daily_summary: true,
  memory_ask_client_data: true,
};

export function autonomyLabel(mode: string | null | undefined): AutonomyLabel {
  return mode === "manual" ? "Manual" : mode === "full" ? "Full autonomous" : "Semi-automatic";
}

export function autonomyValue(label: AutonomyLabel): "manual" | "semi" | "full" {
  return label === "Manual" ? "manual" : label === "Full autonomous" ? "full" : "semi";
}

export function languageValue(label: LanguageLabel): "en" | "hu" {
  return label === "English" ? "en" : "hu";
}

/** The controls a stored row shows; columns that are empty keep the given starting values. */
export function controlsFromRow(row: Partial<Settings>, start: SettingsControls): SettingsControls {
  // Enabled and auto-save are on only for an explicit 1; the other three are on unless explicitly 0.
  const memory: Record<MemorySwitch, boolean> = {
    memory_enabled: row.memory_enabled === 1,
    memory_auto_save: row.memory_auto_save === 1,
    memory_suggestions: row.memory_suggestions !== 0,
    memory_daily_summary: row.memory_daily_summary !== 0,
    memory_ask_client_data: row.memory_ask_client_data !== 0,
  };
  return {
    theme: row.theme ? themeLabel(normalizeTheme(row.theme)) : start.theme,
    language: row.language ? (row.language === "en" ? "English" : "Magyar") : start.language,
    autonomy: row.autonomy_mode ? autonomyLabel(row.autonomy_mode) : start.autonomy,
    memory,
  };
}

export function memoryChange(column: MemorySwitch, on: boolean): SettingsChanges {
  return { [column]: on ? 1 : 0 };
}

/** "Dec 14" in US English; empty when the date cannot be read. */
export function shortDate(text: string | undefined): string {
  if (!text) return "";
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return "";
  try {
    return date.toLocaleDateString("en-US", { month: "short", day: "numeric" });
  } catch {
    return "";
  }
}

export function displayName(email: string | undefined): string {
  const local = (email ?? "").split("@")[0];
  return local || "User";
}
