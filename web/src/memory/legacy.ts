/** Moves the notes of the old memory table of the local database into memory entries, once. */
import { deleteLegacyMemoryEntry, listLegacyMemoryEntries, type LegacyMemoryEntry } from "../data/apps";
import { createMemoryEntry } from "./entries";

export const LEGACY_MIGRATION_FAILED = "Failed to migrate legacy memory entry:";

export async function migrateLegacyMemoryEntries(userId: string): Promise<void> {
  let rows: LegacyMemoryEntry[] = [];
  try {
    rows = await listLegacyMemoryEntries();
  } catch {
    return;
  }
  for (const row of rows) {
    const content = String(row.content ?? "").trim();
    if (!content) {
      await deleteLegacyMemoryEntry(row.id).catch(() => undefined);
      continue;
    }
    try {
      await createMemoryEntry({ userId, type: "user_profile", scope: "global", source: "user", title: content.slice(0, 60), content });
      await deleteLegacyMemoryEntry(row.id);
    } catch (error) {
      // The row stays, so the next start tries again.
      console.warn(LEGACY_MIGRATION_FAILED, row.id, error);
    }
  }
}
