/** The `browser.login` procedure: fills a saved login into the page without the password ever leaving it. */
import { invokeResult } from "../../shell/ipc";
import { failResult, type ToolResult } from "../core/types";
import { getAppProfile, touchAppProfile } from "./app-profiles";
import { browserProfileArgFor, getNativeAutofillSettings, isLoopbackHost, recordNativeAutofillSuccess } from "./browser-profiles";
import { findSavedLoginByDomain, getSavedLogin, getSavedLoginPassword, touchSavedLogin, type SavedLogin } from "./saved-logins";
import { normalizeDomain, trimmed } from "./store";

export interface BrowserLoginArgs {
  app_id?: unknown;
  domain?: unknown;
  url?: unknown;
  credential_id?: unknown;
  browser_profile_id?: unknown;
  username_field?: unknown;
  password_field?: unknown;
  submit_text?: unknown;
  [key: string]: unknown;
}

function list(first: unknown, rest: string[]): string[] {
  return [trimmed(first), ...rest].filter((target) => target !== "");
}

/** The address on the "URL:" line of a page description, or an empty text. */
export function pageAddress(description: string): string {
  for (const line of description.split(/\r?\n/)) {
    const match = /^\s*url:\s*(.*)$/i.exec(line);
    if (match) return match[1].trim();
  }
  return "";
}

/** Whether the page at this address may receive the login's password: the login's host or one of its subdomains, over https (or http on this machine). */
export function pageMatchesLogin(address: string, login: Pick<SavedLogin, "domain">): boolean {
  const site = normalizeDomain(login.domain);
  if (!site) return false;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  const host = url.hostname.toLowerCase().replace(/^www\./, "");
  const secure = url.protocol === "https:" || (url.protocol === "http:" && isLoopbackHost(url.hostname));
  return secure && (host === site || host.endsWith(`.${site}`));
}

function showsLoginForm(text: string): boolean {
  return /password|sign in|log in/i.test(text) && /input/i.test(text);
}

async function readPage(): Promise<{ ok: true; text: string } | { ok: false }> {
  const read = await invokeResult<unknown>("browser_read", { selector: null });
  return read.ok ? { ok: true, text: typeof read.value === "string" ? read.value : JSON.stringify(read.value ?? "") } : { ok: false };
}

async function typeFirst(targets: readonly string[], text: string): Promise<boolean> {
  for (const target of targets) {
    if ((await invokeResult("browser_type", { target, text })).ok) return true;
  }
  return false;
}

async function clickFirst(targets: readonly string[]): Promise<boolean> {
  for (const target of targets) {
    if ((await invokeResult("browser_click", { target })).ok) return true;
  }
  return false;
}

async function submit(targets: readonly string[]): Promise<void> {
  if (!(await clickFirst(targets))) await invokeResult("browser_key", { key: "Enter" });
}

async function pause(seconds: number): Promise<void> {
  await invokeResult("browser_wait", { text: null, selector: null, seconds });
}

function autofillFilled(value: unknown): { filled: boolean; answer: Record<string, unknown> } {
  const text = typeof value === "string" ? value : JSON.stringify(value ?? null);
  try {
    const parsed: unknown = typeof value === "string" ? JSON.parse(value) : value;
    const answer = parsed !== null && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
    return { filled: answer.status === "filled" || answer.usernameFilled === true || answer.passwordNonEmpty === true, answer };
  } catch {
    return { filled: text.includes('"status":"filled"'), answer: {} };
  }
}

/** Refuses unless the browser shows a page of the login's own site right now. */
async function checkPageOrigin(login: SavedLogin): Promise<ToolResult | null> {
  const page = await readPage();
  if (!page.ok) return failResult("login_origin_unverified: the current page could not be read");
  const address = pageAddress(page.text);
  if (pageMatchesLogin(address, login)) return null;
  let shown = "unknown";
  try {
    shown = new URL(address).origin;
  } catch {
    // keep "unknown"
  }
  return failResult(`login_origin_mismatch: the page is ${shown}, the saved login is for ${login.domain || "no site"}`);
}

export async function browserLogin(args: BrowserLoginArgs): Promise<ToolResult> {
  const appId = trimmed(args.app_id);
  const app = appId ? getAppProfile(appId) : null;

  let site =
    normalizeDomain(args.domain) ||
    normalizeDomain(args.url) ||
    normalizeDomain(app?.domain) ||
    normalizeDomain(app?.loginUrl) ||
    normalizeDomain(app?.homeUrl);
  if (!site) {
    const page = await readPage();
    if (page.ok) site = normalizeDomain(pageAddress(page.text));
  }

  const credentialId = trimmed(args.credential_id);
  const explicit = credentialId !== "" || Boolean(app?.credentialId);
  const login =
    (credentialId ? getSavedLogin(credentialId) : null) ??
    (app?.credentialId ? getSavedLogin(app.credentialId) : null) ??
    (site ? findSavedLoginByDomain(site) : null);

  const address = trimmed(args.url) || app?.loginUrl || login?.loginUrl || app?.homeUrl || "";
  const profileId = trimmed(args.browser_profile_id) || app?.preferredBrowserId || "";

  const usernameTargets = list(args.username_field, [
    "input[type=email]",
    "input[name=email]",
    "input[name=username]",
    "input[id=identifierId]",
    "Email or phone",
    "Email",
    "Username",
    "Phone",
  ]);
  const passwordTargets = list(args.password_field, ["input[type=password]", "input[name=password]", "Password"]);
  const submitTargets = list(args.submit_text, ["Sign in", "Log in", "Login", "Continue", "Next", "Submit"]);

  if (address) {
    const opened = await invokeResult("browser_open", { url: address, browserProfile: browserProfileArgFor(profileId) });
    if (!opened.ok) return failResult(opened.error);
    await pause(2);
  }

  if (getNativeAutofillSettings().enabled && !explicit) {
    const autofill = await invokeResult<unknown>("browser_autofill_login", {
      usernameFieldTarget: usernameTargets[0] ?? null,
      passwordFieldTarget: passwordTargets[0] ?? null,
    });
    if (autofill.ok) {
      const { filled, answer } = autofillFilled(autofill.value);
      if (filled) {
        await submit(submitTargets);
        await pause(3);
        const where = normalizeDomain(answer.domain) || normalizeDomain(answer.url) || site;
        recordNativeAutofillSuccess(where);
        touchAppProfile(app?.id);
        const page = await readPage();
        const tail = page.ok && showsLoginForm(page.text) ? " (verify: page may still show a login form - check for 2FA)." : ".";
        return { success: true, output: `Signed in to ${where || "site"} using the browser's native saved-password autofill${tail}` };
      }
    }
  }

  if (!login) return failResult(`no_saved_login_for:${site || appId || "unknown"}`);
  const password = await getSavedLoginPassword(login.id);
  if (!password) return failResult("login_password_unavailable");

  const wrongPage = await checkPageOrigin(login);
  if (wrongPage) return wrongPage;
  if (!(await typeFirst(usernameTargets, login.username))) return failResult("login_username_field_not_found");

  if (!(await typeFirst(passwordTargets, password))) {
    // A two-step form asks for the password on its next page.
    await clickFirst(submitTargets);
    await pause(2);
    const movedAway = await checkPageOrigin(login);
    if (movedAway) return movedAway;
    if (!(await typeFirst(passwordTargets, password))) return failResult("login_password_field_not_found");
  }

  await submit(submitTargets);
  await pause(3);
  touchSavedLogin(login.id);
  touchAppProfile(app?.id);
  const page = await readPage();
  const tail = page.ok && showsLoginForm(page.text) ? " (verify: page may still show a login form — check for 2FA)." : ".";
  return { success: true, output: `Signed in to ${login.domain} as ${login.username}${tail}` };
}
