/** Browser automation over the native DevTools commands, and the saved-login sign-in. */
import { invokeResult } from "../../shell/ipc";
import { browserProfileArgFor } from "../logins/browser-profiles";
import { browserLogin, pageAddress } from "../logins/sign-in";
import { isSearchEnginePage } from "../tools/web-search";
import { downloadDestination } from "../core/risk";
import { answerText, arg, failResult, native, pretty, resolveForNative, text, type ActionHandler } from "./common";

export const SEARCH_PAGE_REFUSAL =
  "blocked_search_engine_browser_fallback: normal internet search must use web.search/web.batch_search, not browser.open on search result pages.";

async function readPageText(): Promise<{ ok: true; text: string } | { ok: false; error: string }> {
  const read = await invokeResult<unknown>("browser_read", { selector: null });
  return read.ok ? { ok: true, text: answerText(read.value) } : read;
}

/**
 * A local path as the policy judged it: "~" expanded and links followed, so that the native writes or
 * reads where the decision looked, whichever way it expands "~" itself.
 */
async function asResolved(value: unknown): Promise<{ ok: true; path: unknown } | { ok: false; error: string }> {
  if (typeof value !== "string" || value.trim() === "") return { ok: true, path: value ?? null };
  const resolved = (await resolveForNative([value])).get(value);
  return resolved === undefined ? { ok: false, error: `invalid_path: ${value} cannot be resolved` } : { ok: true, path: resolved };
}

export const BROWSER_HANDLERS: Record<string, ActionHandler> = {
  "browser.open": async (a) => {
    const url = arg(a, "url");
    if (typeof url === "string" && isSearchEnginePage(url)) return failResult(SEARCH_PAGE_REFUSAL);
    const profileId = typeof a.browser_profile_id === "string" ? a.browser_profile_id : null;
    return native("browser_open", { url, browserProfile: browserProfileArgFor(profileId) });
  },
  "browser.read": (a) => native("browser_read", { selector: arg(a, "selector"), offset: arg(a, "offset") }),
  "browser.get_state": () => native("browser_read", { selector: null }),
  "browser.click": (a) => native("browser_click", { target: arg(a, "target") }),
  "browser.type": (a) => native("browser_type", { target: arg(a, "target"), text: arg(a, "text") }),
  "browser.key": (a) => native("browser_key", { key: arg(a, "key") }),
  "browser.shortcut": (a) => native("browser_shortcut", { keys: arg(a, "keys") }),
  "browser.paste": async (a) => {
    const hasText = typeof a.text === "string";
    if (hasText) {
      const set = await invokeResult("clipboard_set", { text: a.text });
      if (!set.ok) return failResult(set.error);
    }
    return native("browser_shortcut", { keys: ["ctrl", "v"] }, (value) => `Pasted${hasText ? " clipboard TSV" : ""}: ${answerText(value)}`);
  },
  "browser.assert_text": async (a) => {
    const page = await readPageText();
    if (!page.ok) return failResult(page.error);
    const wanted = text(a.text);
    if (page.text.toLowerCase().includes(wanted.toLowerCase())) return { success: true, output: `assert_text ok: "${wanted}" present` };
    return { success: false, output: page.text.slice(0, 400), error: `assert_text failed: "${wanted}" not found on page` };
  },
  "browser.assert_url": async (a) => {
    const page = await readPageText();
    if (!page.ok) return failResult(page.error);
    const current = pageAddress(page.text);
    const wanted = text(a.url);
    if (current.toLowerCase().includes(wanted.toLowerCase())) return { success: true, output: `assert_url ok: ${current}` };
    return { success: false, output: current, error: `assert_url failed: current "${current}" does not match "${wanted}"` };
  },
  "browser.wait": (a) => native("browser_wait", { text: arg(a, "text"), selector: arg(a, "selector"), seconds: arg(a, "seconds") }),
  "browser.extract_table": async (a) => {
    const selector = arg(a, "selector");
    const table = await invokeResult<unknown>("browser_extract_table", { selector });
    if (table.ok) return { success: true, output: answerText(table.value) };
    const read = await invokeResult<unknown>("browser_read", { selector });
    return read.ok ? { success: true, output: answerText(read.value) } : failResult(table.error);
  },
  "browser.download": async (a) => {
    const destination = downloadDestination(a);
    if (destination.refused) return failResult(destination.refused);
    const target = await asResolved(a.target);
    if (!target.ok) return failResult(target.error);
    return native("browser_download", { url: arg(a, "url"), target: target.path, saveAs: arg(a, "save_as") });
  },
  "browser.upload": async (a) => {
    const path = await asResolved(a.path);
    if (!path.ok) return failResult(path.error);
    return native("browser_upload", { target: arg(a, "target"), path: path.path });
  },
  "browser.login": (a) => browserLogin(a),
  "browser.list_tabs": () => native("browser_list_tabs", {}, (value) => pretty(value)),
  "browser.switch_tab": (a) => native("browser_switch_tab", { targetId: arg(a, "target_id") }),
};
