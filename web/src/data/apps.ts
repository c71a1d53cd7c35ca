/** The user's saved applications (my_apps) and the legacy memory table of the local database. */
import { errorText } from "../shell/ipc";
import { getDatabase } from "./database";
import { isProtectedSecret, protectSecret, unprotectSecret } from "./secrets";

export interface MyApp {
  id: string;
  name: string;
  app_type: string;
  url: string;
  description: string;
  usage_notes: string;
  credential_email: string;
  credential_password: string;
  created_at?: string;
  updated_at?: string;
}

export interface LegacyMemoryEntry {
  id: string;
  content: string;
  source: string | null;
  created_at: string | null;
  updated_at: string | null;
}

async function readablePassword(app: MyApp): Promise<string> {
  const stored = app.credential_password ?? "";
  // A value saved before protection is handed back as it is and protected on the next save.
  if (!stored || !isProtectedSecret(stored)) return stored;
  try {
    return await unprotectSecret(stored);
  } catch (error) {
    console.warn(`Saved password of application ${app.id} cannot be read:`, errorText(error));
    return "";
  }
}

/** All saved applications by name, passwords readable. */
export async function listMyApps(): Promise<MyApp[]> {
  const rows = await getDatabase().select<MyApp[]>("SELECT * FROM my_apps ORDER BY name ASC");
  return Promise.all(rows.map(async (row) => ({ ...row, credential_password: await readablePassword(row) })));
}

/** Inserts or replaces an application; its password is stored protected. */
export async function saveMyApp(app: MyApp): Promise<void> {
  const password = app.credential_password ? await protectSecret(app.credential_password) : "";
  await getDatabase().execute(
    `INSERT INTO my_apps (id, name, app_type, url, description, usage_notes, credential_email, credential_password)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?)
     ON CONFLICT(id) DO UPDATE SET name = excluded.name, app_type = excluded.app_type, url = excluded.url,
       description = excluded.description, usage_notes = excluded.usage_notes,
       credential_email = excluded.credential_email, credential_password = excluded.credential_password,
       updated_at = datetime('now')`,
    [
      app.id,
      app.name,
      app.app_type || "web",
      app.url ?? "",
      app.description ?? "",
      app.usage_notes ?? "",
      app.credential_email ?? "",
      password,
    ],
  );
}

export async function deleteMyApp(id: string): Promise<void> {
  await getDatabase().execute("DELETE FROM my_apps WHERE id = ?", [id]);
}

/** The legacy memory notes, newest first (by time: both timestamp forms occur). */
export async function listLegacyMemoryEntries(): Promise<LegacyMemoryEntry[]> {
  return getDatabase().select<LegacyMemoryEntry[]>("SELECT * FROM memory_entries ORDER BY julianday(created_at) DESC, rowid DESC");
}

export async function deleteLegacyMemoryEntry(id: string): Promise<void> {
  await getDatabase().execute("DELETE FROM memory_entries WHERE id = ?", [id]);
}
