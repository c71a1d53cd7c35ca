/** Whether a browser page stands behind a login, two-step, captcha or permission wall, and what to ask the user. */
import { anyCase } from "./patterns";

export type BlockerKind = "login_required" | "captcha" | "permission_required";

export interface BlockerSignals {
  blocked: boolean;
  kind?: BlockerKind;
  signals: string[];
}

interface Signal {
  text: string;
  pattern: RegExp;
}

const signal = (text: string): Signal => ({ text, pattern: anyCase(text) });

export const GOOGLE_SIGN_IN_HOST = "accounts\\.google\\.com";
const GOOGLE_SIGN_IN = signal(`\\b${GOOGLE_SIGN_IN_HOST}\\b`);

const LOGIN_PHRASES: readonly Signal[] = [
  "\\bsign ?in\\b",
  "\\blog ?in\\b",
  "\\bbejelentkez",
  "\\bjelentkezz be\\b",
  "email or phone",
  "choose an account",
  "fiók kiválasztása",
  "enter your password",
  "add meg a jelszavad",
  "2-?step verification",
  "two-?factor",
  "kétlépcsős",
  "verification code",
  "megerősítő kód",
].map(signal);

export const PASSWORD_FIELD_SIGNAL = "password field";

const CAPTCHA: readonly Signal[] = ["captcha", "i'?m not a robot", "nem vagyok robot", "recaptcha", "hcaptcha"].map(signal);

const PERMISSION: readonly Signal[] = [
  "access denied",
  "permission required",
  "you (don'?t|do not) have (access|permission)",
  "nincs (jogosultság|hozzáférés)",
  "request access",
  "403 forbidden",
].map(signal);

/** The parts of a page description that say what the page is, rather than what it merely links to or mentions. */
export interface PageStateParts {
  addresses: string[];
  titles: string[];
  headings: string[];
  /** The own labels of fields that take a name, an address, a number or a code (not search boxes, buttons or comment boxes). */
  fieldLabels: string[];
  hasPasswordField: boolean;
  /** The page's own judgement of what covers it (the summary's state hints), when it gave one. */
  hints?: string[];
}

const LABELLED_LINE = /^\s*([A-Za-z/_ ]+?)\s*:\s?(.*)$/;
// A field line of the page summary, e.g. "input[password]: Password" or "input[search]: Search #2 (Sign In Menu)".
const INPUT_LINE = /^\s*(input|textarea|select|textbox|searchbox|combobox)(\[[^\]]*\])?\s*:\s*(.*)$/i;
const MARKDOWN_HEADING = /^\s{0,3}#{1,2}\s+(\S.*)$/;
// The place a shared label is given among its namesakes, and the text around it: not the field's own label.
const NAMESAKE_SUFFIX = /\s*#\d+(?:\s*\(.*\))?\s*$/s;
// Field types that never ask who the user is.
const NOT_IDENTITY = /^\[\s*(search|submit|button|reset|image|checkbox|radio|hidden|file|range|color|date|textarea|select-one|select-multiple)\s*\]$/i;

function fieldLine(parts: PageStateParts, kind: string, type: string, label: string): void {
  if (/^\[\s*password\s*\]$/i.test(type)) parts.hasPasswordField = true;
  if (kind.toLowerCase() !== "input" || NOT_IDENTITY.test(type)) return;
  const own = label.replace(NAMESAKE_SUFFIX, "").trim();
  parts.fieldLabels.push(own);
}

export function pageStateParts(text: string): PageStateParts {
  const parts: PageStateParts = { addresses: [], titles: [], headings: [], fieldLabels: [], hasPasswordField: false };
  for (const line of text.split(/\r?\n/)) {
    const input = INPUT_LINE.exec(line);
    if (input) {
      fieldLine(parts, input[1], input[2] ?? "", input[3] ?? "");
      continue;
    }
    const heading = MARKDOWN_HEADING.exec(line);
    if (heading) {
      parts.headings.push(heading[1].trim());
      continue;
    }
    const opened = /^\s*Opened\s+(\S+)/.exec(line);
    if (opened) {
      parts.addresses.push(opened[1]);
      continue;
    }
    const labelled = LABELLED_LINE.exec(line);
    if (!labelled) continue;
    const label = labelled[1].trim().toUpperCase();
    const value = labelled[2].trim();
    if (label === "URL" || label === "TABS") parts.addresses.push(value);
    else if (label === "TITLE") parts.titles.push(value);
    else if (label === "H1" || label === "HEADING" || label === "MAIN HEADING") parts.headings.push(value);
    else if (label === "STATE_HINTS") parts.hints ??= value.split(",").map((h) => h.trim().toLowerCase());
    else if (label === "FOCUSED") {
      const focused = INPUT_LINE.exec(value);
      if (focused && /^\[\s*password\s*\]$/i.test(focused[2] ?? "")) parts.hasPasswordField = true;
    }
  }
  return parts;
}

function matching(group: readonly Signal[], texts: readonly string[]): string[] {
  return group.filter((s) => texts.some((t) => s.pattern.test(t))).map((s) => s.text);
}

export const CHALLENGE_FRAME_SIGNAL = "challenge frame";

/**
 * A login or captcha wall is reported only when it is what the page shows: a form that asks for credentials (a
 * password field, or a sign-in page's name, address or code field), a challenge frame that covers the page, a
 * title or main heading that names the challenge. Words in the text, a "Sign in" link, the text around a search
 * box and a "Login with" button beside an article are not walls. Permission words count anywhere.
 */
export function detectPageBlocker(text: string | undefined): BlockerSignals {
  const page = text ?? "";
  const parts = pageStateParts(page);
  const identity = [...parts.titles, ...parts.headings];
  // The page's own judgement of a password field (one beside a readable article does not cover the page).
  const passwordWall = parts.hasPasswordField && (parts.hints === undefined || parts.hints.includes("login_required"));
  const fieldAsks = matching(LOGIN_PHRASES, parts.fieldLabels);
  const signInPage = parts.fieldLabels.length > 0 ? matching(LOGIN_PHRASES, identity) : [];
  const login = [
    ...matching([GOOGLE_SIGN_IN], parts.addresses),
    ...new Set([...signInPage, ...fieldAsks]),
    ...(passwordWall ? [PASSWORD_FIELD_SIGNAL] : []),
  ];
  if (login.length > 0) return { blocked: true, kind: "login_required", signals: login };
  const captcha = [...matching(CAPTCHA, identity), ...(parts.hints?.includes("captcha") ? [CHALLENGE_FRAME_SIGNAL] : [])];
  if (captcha.length > 0) return { blocked: true, kind: "captcha", signals: captcha };
  const permission = matching(PERMISSION, [page]);
  if (permission.length > 0) return { blocked: true, kind: "permission_required", signals: permission };
  return { blocked: false, signals: [] };
}

/** The Hungarian question that hands a blocker over to the user. */
export function manualBlockerPrompt(kind: string | undefined): string {
  if (kind === "captcha") return 'Egy CAPTCHA / "nem vagyok robot" ellenőrzés jelent meg. Kérlek oldd meg a böngészőben, majd írd: kész. Utána folytatom.';
  if (kind === "permission_required") return "Az oldal hozzáférést kér vagy megtagadta. Kérlek rendezd a hozzáférést a böngészőben, majd írd: kész. Utána folytatom.";
  return "A bejelentkezési oldal látszik. Kérlek jelentkezz be a böngészőben, majd írd: kész. Utána folytatom a feladatot ugyanazzal a céllal.";
}
