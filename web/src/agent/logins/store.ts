/** Local-storage lists of the logins module: read once per process, written back whole on every change. */

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readStoredText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStoredText(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Storage full or unavailable: the in-memory copy stays in use.
  }
}

export class StoredList<T> {
  private items: T[] | undefined;

  constructor(private readonly key: string) {}

  all(): T[] {
    if (this.items === undefined) {
      this.items = [];
      const text = readStoredText(this.key);
      if (text) {
        try {
          const parsed: unknown = JSON.parse(text);
          if (Array.isArray(parsed)) this.items = parsed.filter((x) => x !== null && typeof x === "object") as T[];
        } catch {
          // Not JSON: start empty.
        }
      }
    }
    return this.items;
  }

  replace(items: T[]): void {
    this.items = items;
    writeStoredText(this.key, JSON.stringify(items));
  }

  /** Forgets the in-memory copy so the next use reads storage again (tests). */
  reset(): void {
    this.items = undefined;
  }
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (b) => BASE36[b % 36]).join("");
}

/** A random UUID, or "<prefix>-<random>-<ms>" where the platform has none. */
export function newProfileId(prefix: string): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${prefix}-${randomBase36(10)}-${Date.now()}`;
}

export function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/** The host name of a domain or address text, lower-cased, without a leading www label. */
export function normalizeDomain(text: unknown): string {
  const raw = trimmed(text).toLowerCase();
  if (!raw) return "";
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//.test(raw) ? raw : `https://${raw}`;
  let host: string;
  try {
    host = new URL(withScheme).hostname;
  } catch {
    host = raw.replace(/^[a-z][a-z0-9+.-]*:\/\//, "").split("/")[0] ?? "";
  }
  return host.replace(/^www\./, "");
}
