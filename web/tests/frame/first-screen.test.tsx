import { render } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";

import { LoadingStage } from "../../src/App";
import { firstStage, holdFirstScreenFields, SESSION_SAVED_KEY } from "../../src/frame/first-screen";
import { clearSession, loadSession, saveSession } from "../../src/frame/session";
import { isLocalBackend, SignInPage } from "../../src/frame/SignInPage";
import { getStoredTheme, resolveTheme, THEME_KEY } from "../../src/frame/theme";
import type { ShellBridge } from "../../src/shell/ipc";
import { secretPluginHandlers } from "../data/secret-plugin";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const indexHtml = readFileSync(resolve(web, "index.html"), "utf8");
const firstScreenScript = readFileSync(resolve(web, "public/first-screen.js"), "utf8");

/** Markup as the HTML parser reads it, so both sides are compared in one serialization. */
function parsed(html: string): string {
  const template = document.createElement("template");
  template.innerHTML = html;
  return template.innerHTML;
}

function indexTemplate(id: string): string {
  const doc = new DOMParser().parseFromString(indexHtml, "text/html");
  const template = doc.getElementById(id) as HTMLTemplateElement | null;
  if (!template) throw new Error(`index.html has no template #${id}`);
  return parsed(template.innerHTML);
}

/** index.html's body, then first-screen.js run over it as the page runs it. */
function startPage(): void {
  const doc = new DOMParser().parseFromString(indexHtml, "text/html");
  document.documentElement.removeAttribute("data-theme");
  document.body.innerHTML = doc.body.innerHTML;
  new Function(firstScreenScript)();
}

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__VARNOK__;
  document.body.innerHTML = "";
});

describe("index.html's first screens", () => {
  // React puts its own drawing in their place: any difference would show as a flash.
  it.each([
    ["first-screen-sign-in", () => <SignInPage onLogin={async () => undefined} />],
    ["first-screen-loading", () => <LoadingStage />],
  ])("%s is the markup React draws", (id, draw) => {
    expect(indexTemplate(id)).toBe(parsed(renderToStaticMarkup(draw())));
  });
});

describe("first-screen.js", () => {
  const cases: { name: string; theme?: string; session?: string; prefersLight?: boolean; unreadable?: boolean; screen: string; dataTheme: string }[] = [
    { name: "a fresh home", screen: "auth-stage", dataTheme: "dark" },
    { name: "a saved session", session: "1", screen: "stage-loading", dataTheme: "dark" },
    { name: "a cleared session mark", session: "0", screen: "auth-stage", dataTheme: "dark" },
    { name: "the light theme", theme: "light", screen: "auth-stage", dataTheme: "light" },
    { name: "the system theme on a light desktop", theme: "system", prefersLight: true, screen: "auth-stage", dataTheme: "light" },
    { name: "the system theme on a dark desktop", theme: "system", prefersLight: false, session: "1", screen: "stage-loading", dataTheme: "dark" },
    { name: "an unknown theme", theme: "sepia", screen: "auth-stage", dataTheme: "dark" },
    { name: "storage that cannot be read", unreadable: true, screen: "stage-loading", dataTheme: "dark" },
  ];

  it.each(cases)("starts $name as the application goes on", ({ theme, session, prefersLight, unreadable, screen, dataTheme }) => {
    if (theme) localStorage.setItem(THEME_KEY, theme);
    if (session) localStorage.setItem(SESSION_SAVED_KEY, session);
    if (prefersLight !== undefined) vi.stubGlobal("matchMedia", (query: string) => ({ matches: prefersLight && query.includes("light"), addEventListener() {}, removeEventListener() {} }));
    if (unreadable)
      vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
        throw new Error("storage is not available");
      });

    startPage();

    const root = document.getElementById("root")!;
    expect(root.children).toHaveLength(1);
    expect(root.firstElementChild!.className).toBe(screen);
    expect(document.documentElement.getAttribute("data-theme")).toBe(dataTheme);
    // The stage React starts on and the theme it applies are the ones already drawn.
    expect(firstStage() === "login" ? "auth-stage" : "stage-loading").toBe(screen);
    expect(resolveTheme(getStoredTheme())).toBe(dataTheme);
  });
});

describe("the saved-session mark", () => {
  function installShell(): Map<string, unknown> {
    const file = new Map<string, unknown>();
    const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
      ...secretPluginHandlers(),
      "plugin:store|load": () => 1,
      "plugin:store|get": ({ key }) => [file.get(String(key)) ?? null, file.has(String(key))],
      "plugin:store|set": ({ key, value }) => void file.set(String(key), value),
      "plugin:store|delete": ({ key }) => file.delete(String(key)),
      "plugin:store|save": () => null,
    };
    const bridge: ShellBridge = {
      label: "main",
      transport: "webkit",
      invoke: async (name, args) => {
        const handler = handlers[name];
        if (!handler) throw `no stand-in for ${name}`;
        return handler((args ?? {}) as Record<string, unknown>);
      },
      transformCallback: () => 0,
      unregisterCallback: () => undefined,
    };
    window.__VARNOK__ = bridge;
    return file;
  }

  it("follows the session through save, restart, clear and a store that lost it", async () => {
    const file = installShell();
    expect(firstStage()).toBe("login");

    await saveSession({ access_token: "a", refresh_token: "r" });
    expect(firstStage()).toBe("loading");

    localStorage.removeItem(SESSION_SAVED_KEY);
    expect(await loadSession()).toEqual({ access_token: "a", refresh_token: "r" });
    expect(firstStage()).toBe("loading");

    await clearSession();
    expect(firstStage()).toBe("login");

    localStorage.setItem(SESSION_SAVED_KEY, "1");
    file.clear();
    expect(await loadSession()).toBeNull();
    expect(firstStage()).toBe("login");
  });
});

describe("the sign-in page taking over from index.html's", () => {
  const cases: { name: string; email: string; password: string; focus: "email" | "password" | null; caret?: number }[] = [
    { name: "nothing typed", email: "", password: "", focus: "email" },
    { name: "an address being typed", email: "anna@exa", password: "", focus: "email" },
    { name: "a password being corrected inside", email: "anna@example.test", password: "secret", focus: "password", caret: 3 },
    { name: "a filled field left", email: "anna@example.test", password: "", focus: "email" },
  ];

  it.each(cases)("keeps $name", async ({ email, password, focus, caret }) => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    startPage();
    const root = document.getElementById("root")!;
    const typed = (selector: string) => root.querySelector<HTMLInputElement>(selector)!;
    typed('input[type="email"]').value = email;
    typed('input[type="password"]').value = password;
    if (focus) {
      const field = typed(`input[type="${focus}"]`);
      field.focus();
      if (caret !== undefined) field.setSelectionRange(caret, caret);
    }

    holdFirstScreenFields(root);
    const react = createRoot(root);
    await act(async () => react.render(<SignInPage onLogin={async () => undefined} />));

    const emailField = root.querySelector<HTMLInputElement>('input[type="email"]')!;
    const passwordField = root.querySelector<HTMLInputElement>('input[autocomplete="current-password"]')!;
    expect(root.querySelectorAll("input")).toHaveLength(2);
    expect([emailField.value, passwordField.value]).toEqual([email, password]);
    const focused = document.activeElement === emailField ? "email" : document.activeElement === passwordField ? "password" : null;
    expect(focused).toBe(focus);
    if (caret !== undefined) expect([passwordField.selectionStart, passwordField.selectionEnd]).toEqual([caret, caret]);
    expect(root.querySelector<HTMLButtonElement>(".primary-button")!.disabled).toBe(email === "" || password === "");

    // A later sign-in page, after a sign-out, starts empty.
    await act(async () => react.render(<div />));
    await act(async () => react.render(<SignInPage onLogin={async () => undefined} />));
    expect(root.querySelector<HTMLInputElement>('input[type="email"]')!.value).toBe("");
    await act(async () => react.unmount());
  });
});

describe("the register link", () => {
  afterEach(() => {
    delete globalThis.__VARNOK_BACKEND__;
  });

  it.each([
    ["the local back end scripts/run starts", "http://127.0.0.1:54321", false],
    ["a back end on localhost", "http://localhost:8000/", false],
    ["a back end on the IPv6 loopback", "http://[::1]:9000", false],
    ["a hosted back end", "https://abc.supabase.example.com", true],
    ["a host that only begins like a loopback address", "https://127.0.0.1.example.com", true],
  ])("on %s: shown %s, on the first screen and on the page", async (_name, url, shown) => {
    globalThis.__VARNOK_BACKEND__ = { url, anonKey: "anon" };
    expect(isLocalBackend(url)).toBe(!shown);
    startPage();
    expect(!!document.querySelector("#root .auth-footer")).toBe(shown);
    document.body.innerHTML = "";
    const { container, unmount } = render(<SignInPage onLogin={async () => undefined} />);
    expect(container.textContent!.includes("Register at")).toBe(shown);
    // The caret is in the e-mail field as the page opens.
    expect(document.activeElement).toBe(container.querySelector('input[type="email"]'));
    unmount();
  });
});
