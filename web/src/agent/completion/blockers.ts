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

/** The parts of a page description that say what the page is, rather than what it merely links to. */
export interface PageStateParts {
  addresses: string[];
  titles: string[];
  headings: string[];
  inputLabels: string[];
  hasPasswordField: boolean;
}

const LABELLED_LINE = /^\s*([A-Za-z/_ ]+?)\s*:\s?(.*)$/;
// A field line of the page summary, e.g. "input[password]: Password".
const INPUT_LINE = /^\s*(input|textarea|select|textbox|searchbox|combobox)(\[[^\]]*\])?\s*:\s*(.*)$/i;
const MARKDOWN_HEADING = /^\s{0,3}#{1,2}\s+(\S.*)$/;

export function pageStateParts(text: string): PageStateParts {
  const parts: PageStateParts = { addresses: [], titles: [], headings: [], inputLabels: [], hasPasswordField: false };
  for (const line of text.split(/\r?\n/)) {
    const input = INPUT_LINE.exec(line);
    if (input) {
      if (/^\[\s*password\s*\]$/i.test(input[2] ?? "")) parts.hasPasswordField = true;
      if (input[3].trim()) parts.inputLabels.push(input[3].trim());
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

/**
 * Login walls are read from the page's own state (address, title, main heading, field labels, a password
 * field): a "Sign in" link in an ordinary page header is not a wall. Captcha and permission words count anywhere.
 */
export function detectPageBlocker(text: string | undefined): BlockerSignals {
  const page = text ?? "";
  const parts = pageStateParts(page);
  const login = [
    ...matching([GOOGLE_SIGN_IN], parts.addresses),
    ...matching(LOGIN_PHRASES, [...parts.titles, ...parts.headings, ...parts.inputLabels]),
    ...(parts.hasPasswordField ? [PASSWORD_FIELD_SIGNAL] : []),
  ];
  if (login.length > 0) return { blocked: true, kind: "login_required", signals: login };
  const captcha = matching(CAPTCHA, [page]);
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
