import { afterEach, describe, expect, it, vi } from "vitest";
import { executeAction } from "../core/approvals";
import { AuditLog } from "../core/audit";
import { FULL_POLICY } from "../core/risk";
import { dispatchAction } from "../dispatch";
import { testContext } from "../dispatch/testing";
import { createAppProfile, createSavedLogin, getSavedLogin, pageMatchesLogin, setNativeAutofillEnabled, getNativeAutofillSettings } from "./index";
import { freshLoginsEnvironment } from "./testing";

const PASSWORD = "Fixture-Pa55word-7731";

interface FakePage {
  url: string;
  step: "username" | "password" | "done";
  /** Where "Next" leads, when the site moves elsewhere between the steps. */
  nextUrl?: string;
  redirectTo?: string;
  singleStep?: boolean;
  /** The site keeps a form on screen after signing in (a second factor). */
  twoFactor?: boolean;
}

// A login site in two steps: e-mail, "Next", then password and "Sign in".
function fakeSite(page: FakePage) {
  return (name: string, args: Record<string, unknown>): unknown => {
    switch (name) {
      case "browser_open":
        page.url = page.redirectTo ?? String(args.url);
        page.step = "username";
        return `Opened ${page.url}`;
      case "browser_wait":
        return `Waited ${String(args.seconds)}s`;
      case "browser_read": {
        const inputs = page.step === "done" ? "" : page.step === "username" || page.singleStep ? "input[type=email] Email" : "input[type=password] Password";
        return `Title: Example\nURL: ${page.url}\nInputs: ${inputs}\nText: ${page.step === "done" ? "Welcome" : "Sign in"}`;
      }
      case "browser_type":
        if (args.target === "input[type=email]" && page.step === "username") return "Typed";
        if (args.target === "input[type=password]" && (page.step === "password" || (page.singleStep && page.step === "username"))) {
          page.step = "password";
          return "Typed";
        }
        throw `No element matches ${String(args.target)}`;
      case "browser_click":
        if (args.target === "Next" && page.step === "username") {
          page.step = "password";
          if (page.nextUrl) page.url = page.nextUrl;
          return "Clicked Next";
        }
        if (args.target === "Sign in" && page.step === "password") {
          if (!page.twoFactor) page.step = "done";
          return "Clicked Sign in";
        }
        throw `No element matches ${String(args.target)}`;
      case "browser_key":
        return "Pressed";
      case "browser_autofill_login":
        page.step = "done";
        return JSON.stringify({ usernameFilled: true, passwordNonEmpty: true, status: "filled", domain: "www.Auto.example" });
      default:
        throw `unexpected ${name}`;
    }
  };
}

let env: ReturnType<typeof freshLoginsEnvironment> | undefined;
afterEach(() => {
  env?.restore();
  vi.restoreAllMocks();
});

function site(page: FakePage) {
  env = freshLoginsEnvironment(fakeSite(page));
  return env.bridge;
}

function browserCalls() {
  return env!.bridge.calls.filter((c) => !c.name.startsWith("plugin:"));
}

describe("browser.login", () => {
  it("fills a two-step form from the app's saved login and never shows the password", async () => {
    const logged: unknown[] = [];
    for (const level of ["log", "info", "warn", "error", "debug"] as const) vi.spyOn(console, level).mockImplementation((...args) => void logged.push(args));
    site({ url: "", step: "username" });
    const app = await createAppProfile({ label: "Example", loginUrl: "https://login.example.com/signin", username: "anna@example.com", password: PASSWORD });
    const audit = new AuditLog();
    const result = await executeAction({ action: "browser.login", app_id: app.id }, testContext({ audit }), FULL_POLICY);

    expect(result).toEqual({ success: true, output: "Signed in to login.example.com as anna@example.com." });
    const typed = browserCalls().filter((c) => c.name === "browser_type");
    expect(typed.map((c) => [c.args.target, c.args.text === PASSWORD ? "<password>" : c.args.text])).toEqual([
      ["input[type=email]", "anna@example.com"],
      ["input[type=password]", "<password>"],
      ["input[name=password]", "<password>"],
      ["Password", "<password>"],
      ["input[type=password]", "<password>"],
    ]);
    const elsewhere = browserCalls().filter((c) => c.name !== "browser_type");
    expect(JSON.stringify(elsewhere)).not.toContain(PASSWORD);
    expect(JSON.stringify(result)).not.toContain(PASSWORD);
    expect(JSON.stringify(audit.list())).not.toContain(PASSWORD);
    expect(JSON.stringify(logged)).not.toContain(PASSWORD);
    expect(getSavedLogin(app.credentialId)?.lastUsedAt).toBeDefined();
  });

  it("reports the form that may still ask for a second factor", async () => {
    site({ url: "", step: "username", singleStep: true, twoFactor: true });
    await createSavedLogin({ loginUrl: "https://example.com/login", username: "bob", password: PASSWORD });
    const result = await dispatchAction({ action: "browser.login", domain: "example.com", submit_text: "Go" }, testContext());
    expect(result.success).toBe(true);
    expect(result.output).toBe("Signed in to example.com as bob (verify: page may still show a login form — check for 2FA).");
  });

  it("refuses a page of another origin and types nothing", async () => {
    site({ url: "", step: "username", redirectTo: "https://example.com.evil.test/login" });
    await createSavedLogin({ loginUrl: "https://example.com/login", username: "bob", password: PASSWORD });
    const result = await dispatchAction({ action: "browser.login", domain: "example.com" }, testContext());
    expect(result).toEqual({
      success: false,
      output: "",
      error: "login_origin_mismatch: the page is https://example.com.evil.test, the saved login is for example.com",
    });
    expect(browserCalls().filter((c) => c.name === "browser_type")).toEqual([]);
  });

  it("does not type the password when the second step moves to another site", async () => {
    site({ url: "", step: "username", nextUrl: "https://phish.test/password" });
    await createSavedLogin({ loginUrl: "https://example.com/login", username: "bob", password: PASSWORD });
    const result = await dispatchAction({ action: "browser.login", url: "https://example.com/login" }, testContext());
    expect(result.error).toMatch(/^login_origin_mismatch: the page is https:\/\/phish\.test/);
    const next = env!.bridge.calls.findIndex((c) => c.name === "browser_click" && c.args.target === "Next");
    expect(next).toBeGreaterThan(-1);
    expect(env!.bridge.calls.slice(next).filter((c) => c.name === "browser_type")).toEqual([]);
  });

  it("with native autofill on, an explicit saved login still types its own credentials", async () => {
    site({ url: "", step: "username" });
    setNativeAutofillEnabled(true);
    const app = await createAppProfile({ label: "Example", loginUrl: "https://login.example.com/", username: "anna", password: PASSWORD });
    const result = await dispatchAction({ action: "browser.login", app_id: app.id }, testContext());
    expect(result.success).toBe(true);
    expect(browserCalls().some((c) => c.name === "browser_autofill_login")).toBe(false);
  });

  it("without an explicit login the browser's own autofill signs in and its domain is remembered", async () => {
    site({ url: "", step: "username" });
    setNativeAutofillEnabled(true);
    const result = await dispatchAction({ action: "browser.login", url: "https://auto.example/login" }, testContext());
    expect(result).toEqual({ success: true, output: "Signed in to auto.example using the browser's native saved-password autofill." });
    expect(browserCalls().find((c) => c.name === "browser_autofill_login")?.args).toEqual({
      usernameFieldTarget: "input[type=email]",
      passwordFieldTarget: "input[type=password]",
    });
    expect(getNativeAutofillSettings().successfulDomains).toEqual(["auto.example"]);
  });

  it("names the site when there is no saved login", async () => {
    site({ url: "", step: "username" });
    expect(await dispatchAction({ action: "browser.login", domain: "www.unknown.test" }, testContext())).toEqual({
      success: false,
      output: "",
      error: "no_saved_login_for:unknown.test",
    });
  });

  it("a failed browser_open ends the action with its error line", async () => {
    env = freshLoginsEnvironment((name) => {
      if (name === "browser_open") throw "Failed to launch browser: not found";
      return null;
    });
    await createSavedLogin({ loginUrl: "https://example.com/login", username: "bob", password: PASSWORD });
    expect((await dispatchAction({ action: "browser.login", domain: "example.com" }, testContext())).error).toBe("Failed to launch browser: not found");
  });
});

describe("pageMatchesLogin", () => {
  it.each([
    ["https://example.com/login", "example.com", true],
    ["https://www.example.com/", "example.com", true],
    ["https://accounts.example.com/", "example.com", true],
    ["http://example.com/login", "example.com", false],
    ["https://example.com.evil.test/", "example.com", false],
    ["https://badexample.com/", "example.com", false],
    ["https://example.com/", "accounts.example.com", false],
    ["http://127.0.0.1:8123/login", "127.0.0.1", true],
    ["http://localhost:8123/login", "localhost", true],
    ["", "example.com", false],
    ["https://example.com/", "", false],
  ])("%s for a login of %s: %s", (address, domain, ok) => {
    expect(pageMatchesLogin(address, { domain })).toBe(ok);
  });
});
