/** Clipboard, desktop applications, windows and keys. */
import { arg, joined, native, text, type ActionHandler } from "./common";

function keysText(keys: unknown): string {
  return Array.isArray(keys) ? keys.map((k) => text(k)).join("+") : text(keys);
}

function firstText(...values: unknown[]): string | null {
  for (const value of values) if (typeof value === "string" && value.trim() !== "") return value;
  return null;
}

export const DESKTOP_HANDLERS: Record<string, ActionHandler> = {
  "clipboard.get": () => native("clipboard_get", {}),
  "clipboard.set": (a) => native("clipboard_set", { text: arg(a, "text") }, () => "Clipboard set"),
  "app.open": (a) => native("desktop_open_app", { name: firstText(a.name, a.uri, a.path), appId: arg(a, "app_id") }),
  "window.list": () => native("get_window_list", {}, joined),
  "window.focus": (a) => native("focus_window", { title: arg(a, "title") }, () => `Focused: ${text(a.title)}`),
  "keyboard.press": (a) => native("key_press", { key: arg(a, "key") }, () => `Key: ${text(a.key)}`),
  "keyboard.combo": (a) => native("key_combo", { keys: arg(a, "keys") }, () => `Combo: ${keysText(a.keys)}`),
};
