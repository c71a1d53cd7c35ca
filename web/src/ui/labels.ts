/**
 * Identifiers as a person reads them: a risk class, a check kind, a sign-in method or a status is shown as
 * words, never as its code. Codes without an entry become words by their parts ("file_read_back" → "File read
 * back"), so a new code still reads as text.
 */
import type { Lang } from "./plain-text";

type Words = { en: string; hu: string };

const LABELS: Readonly<Record<string, Words>> = {
  // risk classes
  read_only: { en: "Read only", hu: "Csak olvasás" },
  external_read: { en: "Reads from a service", hu: "Olvasás szolgáltatásból" },
  local_write: { en: "Changes files on this computer", hu: "Fájlokat módosít a gépen" },
  external_write: { en: "Changes data in a service", hu: "Adatot módosít egy szolgáltatásban" },
  external_send: { en: "Sends or publishes", hu: "Küld vagy közzétesz" },
  destructive: { en: "Deletes or overwrites", hu: "Töröl vagy felülír" },
  credential_access: { en: "Uses a password or key", hu: "Jelszót vagy kulcsot használ" },
  process_exec: { en: "Runs a program", hu: "Programot futtat" },
  api_key: { en: "API key", hu: "API-kulcs" },
  // verification check kinds
  file_exists: { en: "File exists", hu: "A fájl létezik" },
  file_read_back: { en: "File read back", hu: "A fájl visszaolvasva" },
  connection_read_back: { en: "Read back from the connection", hu: "Visszaolvasva a kapcsolatból" },
  sheet_values_match: { en: "Sheet values match", hu: "A táblázat értékei egyeznek" },
  doc_read_back: { en: "Document read back", hu: "A dokumentum visszaolvasva" },
  contains_text: { en: "Contains the text", hu: "Tartalmazza a szöveget" },
  manual_review: { en: "Checked by a person", hu: "Ember ellenőrzi" },
  // record names
  TaskRun: { en: "Task run", hu: "Feladatfuttatás" },
  taskRunId: { en: "Task run", hu: "Feladatfuttatás" },
  queueItemId: { en: "Queue item", hu: "Sorelem" },
  // statuses
  waiting_approval: { en: "Waiting for approval", hu: "Jóváhagyásra vár" },
  waiting_user: { en: "Waiting for you", hu: "Rád vár" },
  approved_once: { en: "Approved once", hu: "Egyszer jóváhagyva" },
  approved_always: { en: "Always approved", hu: "Mindig jóváhagyva" },
  needs_password: { en: "Needs password", hu: "Jelszó kell" },
  needs_setup: { en: "Needs setup", hu: "Beállítás kell" },
  setup_running: { en: "Setup running", hu: "Beállítás fut" },
  setup_required: { en: "Setup needed", hu: "Beállítás szükséges" },
};

/** Reads as a code: a known one, or words joined by underscores ("user_profile"); a domain or a version is none. */
export function isCode(text: string): boolean {
  return Object.hasOwn(LABELS, text) || /^[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+$/.test(text);
}

/** The words for a code, an action name ("mcp.call_tool") included; a text that is no code comes back as it is. */
export function shownLabel(code: string, lang: Lang = "en"): string {
  const known = Object.hasOwn(LABELS, code) ? LABELS[code] : undefined;
  if (known) return known[lang];
  if (!/^[A-Za-z][A-Za-z0-9]*(?:[._][A-Za-z0-9]+)+$/.test(code)) return code;
  const words = code
    .split(/[._]+/)
    .flatMap((part) => part.split(/(?<=[a-z0-9])(?=[A-Z])/))
    .map((part) => part.toLowerCase())
    .join(" ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

const AUTH_LABELS: Readonly<Record<string, Words>> = {
  api_key: { en: "API key", hu: "API-kulcs" },
  oauth: { en: "OAuth sign-in", hu: "OAuth-bejelentkezés" },
  custom: { en: "Own settings", hu: "Saját beállítások" },
  none: { en: "No sign-in", hu: "Nincs bejelentkezés" },
};

/** How a connection signs in, as words. */
export function authLabel(type: string, lang: Lang = "en"): string {
  return Object.hasOwn(AUTH_LABELS, type) ? AUTH_LABELS[type]![lang] : shownLabel(type, lang);
}

/** The language the window speaks: the stored choice, Hungarian until English is chosen. */
export function uiLanguage(): Lang {
  try {
    return localStorage.getItem("varnok_language") === "en" ? "en" : "hu";
  } catch {
    return "hu";
  }
}
