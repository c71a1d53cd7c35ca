/** The colour theme: the stored choice, and the data-theme attribute of the document root. */

export type ThemeChoice = "dark" | "light" | "system";

export const THEME_KEY = "varnok_theme";

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function getStoredTheme(): ThemeChoice {
  let value: string | null = null;
  try {
    value = storage()?.getItem(THEME_KEY) ?? null;
  } catch {
    value = null;
  }
  return value === "light" || value === "system" ? value : "dark";
}

export function normalizeTheme(text: string | null | undefined): ThemeChoice {
  const lower = (text ?? "").toLowerCase();
  return lower === "light" || lower === "system" ? lower : "dark";
}

export function themeLabel(choice: ThemeChoice): "Light" | "System" | "Dark" {
  return choice === "light" ? "Light" : choice === "system" ? "System" : "Dark";
}

function systemQuery(): MediaQueryList | undefined {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: light)") : undefined;
}

export function resolveTheme(choice: ThemeChoice): "light" | "dark" {
  if (choice !== "system") return choice;
  return systemQuery()?.matches ? "light" : "dark";
}

let systemListener: { query: MediaQueryList; handler: () => void } | undefined;

function paint(choice: ThemeChoice): void {
  if (typeof document === "undefined") return;
  document.documentElement.setAttribute("data-theme", resolveTheme(choice) === "light" ? "light" : "dark");
}

export function applyTheme(choice: ThemeChoice): void {
  try {
    storage()?.setItem(THEME_KEY, choice);
  } catch {
    // the theme still applies to the document
  }
  paint(choice);
  if (systemListener) {
    systemListener.query.removeEventListener("change", systemListener.handler);
    systemListener = undefined;
  }
  const query = systemQuery();
  if (choice === "system" && query) {
    const handler = () => paint("system");
    query.addEventListener("change", handler);
    systemListener = { query, handler };
  }
}

export function initTheme(): void {
  applyTheme(getStoredTheme());
}
