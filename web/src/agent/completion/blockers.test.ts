import { describe, expect, it } from "vitest";
import { detectPageBlocker, manualBlockerPrompt } from "./blockers";
import { readPageState } from "./page-state";

/** A page description in the shape browser.read gives for a whole page. */
function page(p: { url?: string; title?: string; inputs?: string[]; buttons?: string[]; hints?: string; extra?: string }): string {
  return [
    "TABS: 1 open; active=T1 x https://example.com",
    "AUTO_TAB_SWITCH: none",
    `URL: ${p.url ?? "https://example.com/"}`,
    `TITLE: ${p.title ?? "Example"}`,
    "FOCUSED: (none)",
    `STATE_HINTS: ${p.hints ?? "none"}`,
    "INPUTS:",
    (p.inputs ?? []).join("\n"),
    "BUTTONS/LINKS:",
    (p.buttons ?? []).join(" | "),
    ...(p.extra ? [p.extra] : []),
  ].join("\n");
}

describe("detectPageBlocker", () => {
  const rows: { name: string; text: string; kind?: string; signals?: string[] }[] = [
    {
      name: "ordinary page with a Sign in header link",
      text: page({ title: "Daily News", inputs: ["input[search]: Search", "input[email]: Your email for the newsletter"], buttons: ["Home", "Sign in", "Log in", "Subscribe"] }),
    },
    {
      name: "two search boxes whose context holds Sign In",
      text: page({ title: "Harbour news", inputs: ["input[search]: Search #1 (Sign In Menu)", "input[text]: Search #2 (Home Sign in)"], buttons: ["Sign In", "Home"] }),
    },
    {
      name: "a comment form offering Login with Facebook beside an article",
      text: page({ title: "The harbour reopens", inputs: ["textarea[textarea]: Comment", "input[submit]: Login with Facebook"], buttons: ["Login with Facebook"] }),
    },
    {
      name: "a footnote naming reCAPTCHA in a body read",
      text: "The harbour reopens\nParagraph 1 of the article.\nThis site is protected by reCAPTCHA and the Google Privacy Policy applies.",
    },
    {
      name: "a password box the page judged to stand beside its article",
      text: page({ title: "Harbour news", inputs: ["input[text]: Username", "input[password]: Password"], buttons: ["Log in"], hints: "none" }),
    },
    { name: "a sign-in title without any field to fill", text: page({ title: "How to log in to your bank safely" }) },
    { name: "password field", text: page({ title: "Acme", inputs: ["input[text]: Username", "input[password]: "], hints: "login_required" }), kind: "login_required", signals: ["password field"] },
    { name: "password field without the page's judgement", text: "TITLE: Acme\nINPUTS:\ninput[password]: Password", kind: "login_required", signals: ["password field"] },
    { name: "login title over an identity field", text: page({ title: "Log in to Acme", inputs: ["input[email]: Email"] }), kind: "login_required", signals: ["\\blog ?in\\b"] },
    { name: "Hungarian title", text: page({ title: "Bejelentkezés – Példa", inputs: ["input[text]: Felhasználónév"] }), kind: "login_required", signals: ["\\bbejelentkez"] },
    { name: "login form field label", text: page({ title: "Google", inputs: ["input[email]: Email or phone"] }), kind: "login_required", signals: ["email or phone"] },
    { name: "two-step code field", text: page({ title: "Acme", inputs: ["input[tel]: Enter the verification code"] }), kind: "login_required", signals: ["verification code"] },
    { name: "Google sign-in address", text: "Opened https://accounts.google.com/v3/signin/identifier", kind: "login_required", signals: ["\\baccounts\\.google\\.com\\b"] },
    { name: "main heading over a field", text: "# Sign in\nto continue to Mail\ninput[email]: Email or phone", kind: "login_required", signals: ["\\bsign ?in\\b", "email or phone"] },
    { name: "log in with captcha reads as login", text: page({ title: "Log in", inputs: ["input[password]: Password"], hints: "login_required,captcha" }), kind: "login_required" },
    { name: "a challenge frame that covers the page", text: page({ title: "One moment", hints: "captcha", extra: "Access denied until the captcha is solved" }), kind: "captcha", signals: ["challenge frame"] },
    { name: "a title that names the challenge", text: page({ title: "Are you a robot? Captcha check" }), kind: "captcha", signals: ["captcha"] },
    { name: "captcha behind a Sign in header link", text: page({ title: "Shop", buttons: ["Sign in"], hints: "captcha" }), kind: "captcha", signals: ["challenge frame"] },
    {
      name: "permission wall",
      text: "You don't have access to this file. Request access or 403 Forbidden",
      kind: "permission_required",
      signals: ["you (don'?t|do not) have (access|permission)", "request access", "403 forbidden"],
    },
    { name: "Hungarian permission wall", text: "Nincs jogosultság ehhez az oldalhoz", kind: "permission_required" },
    { name: "prose mentioning sign in", text: "To publish, sign in with your account and press Log in.", kind: undefined },
  ];
  it.each(rows)("$name", ({ text, kind, signals }) => {
    const found = detectPageBlocker(text);
    expect(found.blocked).toBe(kind !== undefined);
    expect(found.kind).toBe(kind);
    if (signals) expect(found.signals).toEqual(signals);
    if (!kind) expect(found.signals).toEqual([]);
  });
});

describe("readPageState", () => {
  it("reads address and title and marks a login wall as a manual blocker", () => {
    const state = readPageState(page({ url: "https://acme.test/login ", title: "  Sign in · Acme ", inputs: ["input[password]: Password"], hints: "login_required" }));
    expect(state).toEqual({
      kind: "login_required",
      url: "https://acme.test/login",
      title: "Sign in · Acme",
      signals: ["\\bsign ?in\\b", "password field"],
      isManualBlocker: true,
    });
  });

  it.each([
    { name: "interactive page", text: page({ title: "Board", inputs: ["textarea[textarea]: Comment"], buttons: ["Save", "Sign in"] }), kind: "webapp_ready" },
    { name: "plain text", text: "Opened https://example.com", kind: "loaded" },
    { name: "absent output", text: undefined, kind: "loaded" },
  ])("$name is $kind", ({ text, kind }) => {
    const state = readPageState(text);
    expect(state.kind).toBe(kind);
    expect(state.isManualBlocker).toBe(false);
    expect(state.signals).toEqual([]);
  });

  it("takes the first labelled lines in any case", () => {
    const state = readPageState("url:https://a.test\ntitle: First\nTITLE: Second\nURL: https://b.test");
    expect(state.url).toBe("https://a.test");
    expect(state.title).toBe("First");
  });
});

describe("manualBlockerPrompt", () => {
  it.each([
    ["captcha", 'Egy CAPTCHA / "nem vagyok robot" ellenőrzés jelent meg. Kérlek oldd meg a böngészőben, majd írd: kész. Utána folytatom.'],
    ["permission_required", "Az oldal hozzáférést kér vagy megtagadta. Kérlek rendezd a hozzáférést a böngészőben, majd írd: kész. Utána folytatom."],
    ["login_required", "A bejelentkezési oldal látszik. Kérlek jelentkezz be a böngészőben, majd írd: kész. Utána folytatom a feladatot ugyanazzal a céllal."],
    ["something_else", "A bejelentkezési oldal látszik. Kérlek jelentkezz be a böngészőben, majd írd: kész. Utána folytatom a feladatot ugyanazzal a céllal."],
  ])("%s", (kind, text) => {
    expect(manualBlockerPrompt(kind)).toBe(text);
  });
});
