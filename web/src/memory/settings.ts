/** The user's memory options, kept in the memory columns of the settings row. */
import { getSettings, updateSettings, type Settings, type SettingsChanges } from "../data/settings";

export interface MemorySettings {
  enabled: boolean;
  suggestions: boolean;
  autoSaveLowRisk: boolean;
  dailySummary: boolean;
  dailySummaryTime: string;
  askBeforeClientData: boolean;
  episodicRetentionDays: number;
}

export const DEFAULT_MEMORY_SETTINGS: Readonly<MemorySettings> = {
  enabled: true,
  suggestions: true,
  autoSaveLowRisk: false,
  dailySummary: true,
  dailySummaryTime: "22:00",
  askBeforeClientData: true,
  episodicRetentionDays: 30,
};

const BOOLEAN_COLUMNS = {
  enabled: "memory_enabled",
  suggestions: "memory_suggestions",
  autoSaveLowRisk: "memory_auto_save",
  dailySummary: "memory_daily_summary",
  askBeforeClientData: "memory_ask_client_data",
} as const;

type BooleanField = keyof typeof BOOLEAN_COLUMNS;

export const SUMMARY_TIME_PATTERN = /^\d{1,2}:\d{2}$/;

function readFlag(value: unknown, fallback: boolean): boolean {
  if (value === null || value === undefined) return fallback;
  return value === 1 || value === true || value === "1";
}

/** The memory options of a settings row; no row gives every default. */
export function memorySettingsFromRow(row: Partial<Record<keyof Settings, unknown>> | null | undefined): MemorySettings {
  const settings = { ...DEFAULT_MEMORY_SETTINGS };
  if (!row) return settings;
  for (const [field, column] of Object.entries(BOOLEAN_COLUMNS) as [BooleanField, string][]) {
    settings[field] = readFlag((row as Record<string, unknown>)[column], DEFAULT_MEMORY_SETTINGS[field]);
  }
  const time = row.memory_daily_summary_time;
  if (typeof time === "string" && SUMMARY_TIME_PATTERN.test(time)) settings.dailySummaryTime = time;
  const days = row.memory_episodic_retention_days;
  if (typeof days === "number" && Number.isFinite(days) && days >= 0) settings.episodicRetentionDays = days;
  return settings;
}

/** The memory options; the defaults when the settings row cannot be read. */
export async function loadMemorySettings(): Promise<MemorySettings> {
  try {
    return memorySettingsFromRow(await getSettings());
  } catch {
    return { ...DEFAULT_MEMORY_SETTINGS };
  }
}

/** Writes the given memory options into the settings row (flags as 1 and 0). */
export async function saveMemorySettings(changes: Partial<MemorySettings>): Promise<void> {
  const columns: SettingsChanges = {};
  for (const [field, column] of Object.entries(BOOLEAN_COLUMNS) as [BooleanField, keyof SettingsChanges][]) {
    const value = changes[field];
    if (value !== undefined) columns[column] = value ? 1 : 0;
  }
  if (changes.dailySummaryTime !== undefined) {
    if (!SUMMARY_TIME_PATTERN.test(changes.dailySummaryTime)) throw new Error(`invalid_summary_time:${changes.dailySummaryTime}`);
    columns.memory_daily_summary_time = changes.dailySummaryTime;
  }
  if (changes.episodicRetentionDays !== undefined) {
    const days = changes.episodicRetentionDays;
    if (!Number.isFinite(days) || days < 0) throw new Error(`invalid_retention_days:${days}`);
    columns.memory_episodic_retention_days = Math.floor(days);
  }
  await updateSettings(columns);
}
