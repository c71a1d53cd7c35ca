/** The single settings row (id 1) of the local database. */
import { getDatabase } from "./database";

export type AutonomyMode = "full" | "semi" | "manual";
export type Theme = "dark" | "light" | "system";

export interface Settings {
  id: number;
  default_model: string | null;
  autonomy_mode: string | null;
  theme: string | null;
  language: string | null;
  dark_variant: string | null;
  launch_at_login: number | null;
  minimize_to_tray: number | null;
  show_monitor_border: number | null;
  custom_cursor: number | null;
  custom_instructions: string | null;
  custom_openrouter_key: string | null;
  memory_enabled: number | null;
  updated_at: string | null;
  memory_suggestions: number | null;
  memory_auto_save: number | null;
  memory_daily_summary: number | null;
  memory_daily_summary_time: string | null;
  memory_ask_client_data: number | null;
  memory_episodic_retention_days: number | null;
}

export type SettingsColumn = Exclude<keyof Settings, "id" | "updated_at">;
export type SettingsChanges = Partial<Record<SettingsColumn, string | number | boolean | null>>;

/** The columns `updateSettings` may write; names are spliced into the statement, so nothing else passes. */
export const SETTINGS_COLUMNS: readonly SettingsColumn[] = [
  "default_model",
  "autonomy_mode",
  "theme",
  "language",
  "dark_variant",
  "launch_at_login",
  "minimize_to_tray",
  "show_monitor_border",
  "custom_cursor",
  "custom_instructions",
  "custom_openrouter_key",
  "memory_enabled",
  "memory_suggestions",
  "memory_auto_save",
  "memory_daily_summary",
  "memory_daily_summary_time",
  "memory_ask_client_data",
  "memory_episodic_retention_days",
];

const WRITABLE = new Set<string>(SETTINGS_COLUMNS);

/** The settings row, or null when there is none. */
export async function getSettings(): Promise<Settings | null> {
  const rows = await getDatabase().select<Settings[]>("SELECT * FROM settings WHERE id = 1");
  return rows[0] ?? null;
}

/** Sets the given columns (in the map's order) and updated_at on row 1; an empty map does nothing. */
export async function updateSettings(changes: SettingsChanges): Promise<void> {
  const entries = Object.entries(changes).filter(([, value]) => value !== undefined);
  if (entries.length === 0) return;
  for (const [column] of entries) if (!WRITABLE.has(column)) throw new Error(`invalid_settings_column:${column}`);
  const db = getDatabase();
  const assignments = entries.map(([column]) => `${column} = ?`).join(", ");
  await db.execute(`UPDATE settings SET ${assignments}, updated_at = ? WHERE id = 1`, [
    ...entries.map(([, value]) => value),
    new Date().toISOString(),
  ]);
}

/** The autonomy mode of a settings row; no row or no known value means "semi". */
export function autonomyModeOf(settings: Pick<Settings, "autonomy_mode"> | null | undefined): AutonomyMode {
  const mode = settings?.autonomy_mode;
  return mode === "full" || mode === "manual" || mode === "semi" ? mode : "semi";
}

/** The theme of a settings row; anything but "light" or "system" counts as "dark". */
export function themeOf(settings: Pick<Settings, "theme"> | null | undefined): Theme {
  const theme = settings?.theme;
  return theme === "light" || theme === "system" ? theme : "dark";
}
