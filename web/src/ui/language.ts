/**
 * The window's language: the Language setting, kept in local storage under `varnok_language` ("en" or
 * "hu"; anything else reads as Hungarian, the setting's default). Views read it through `useLanguage`, so a
 * change in Settings reaches every open view at once.
 */
import { useSyncExternalStore } from "react";

export type Lang = "en" | "hu";

export const LANGUAGE_KEY = "varnok_language";

const listeners = new Set<() => void>();

export function currentLanguage(): Lang {
  try {
    return localStorage.getItem(LANGUAGE_KEY) === "en" ? "en" : "hu";
  } catch {
    return "hu";
  }
}

/** Stores the language and tells every view that reads it. */
export function setCurrentLanguage(lang: Lang): void {
  try {
    localStorage.setItem(LANGUAGE_KEY, lang);
  } catch {
    // local storage failures are ignored; the views still follow the change
  }
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  // Another window of the app that changes the setting.
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === LANGUAGE_KEY) listener();
  };
  window.addEventListener("storage", onStorage);
  return () => {
    listeners.delete(listener);
    window.removeEventListener("storage", onStorage);
  };
}

export function useLanguage(): Lang {
  return useSyncExternalStore(subscribe, currentLanguage, () => "hu" as Lang);
}

/** One text in both languages, picked by the current one. */
export type Texts = Record<Lang, string>;
export const pick = (texts: Texts, lang: Lang): string => texts[lang];
