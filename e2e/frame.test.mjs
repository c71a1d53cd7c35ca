// The application frame in Chromium through the harness, signed in against the local cloud back end:
// sign-in errors, session restore, onboarding, the rail for users and administrators.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, logs, startBackend, startHarness, stopChild } from "./support.mjs";

const USER = { email: "anna.kiss@example.test", password: "anna-pass-1" };
const ADMIN = { email: "admin@example.test", password: "admin-pass-1" };

let scratch;
let cloud;
let backend;
let harness;
let info;
let browser;
let context;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "varnok-frame-"));
  // The database server runs as its own user and must pass through to its folder.
  chmodSync(scratch, 0o711);
  ({ child: cloud, backend } = await startBackend(scratch, ["--user", `${USER.email}:${USER.password}`, "--user", `${ADMIN.email}:${ADMIN.password}:admin`]));
  const home = join(scratch, "home");
  mkdirSync(home);
  ({ child: harness, info } = await startHarness(home));
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript((settings) => {
    globalThis.__VARNOK_BACKEND__ = settings;
  }, { url: backend.url, anonKey: backend.anonKey });
  const page = await context.newPage();
  await page.goto(info.url);
  await page.close();
});

after(async () => {
  await browser?.close();
  await stopChild(harness);
  await stopChild(cloud);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function signIn(page, who) {
  await page.getByPlaceholder("Email").fill(`  ${who.email} `);
  await page.getByPlaceholder("Password").fill(who.password);
  await page.getByRole("button", { name: "Sign in" }).click();
}

const railLabels = (page) => page.locator(".nav-route span").allTextContents();

describe("the application frame", () => {
  let page;

  it("shows the Hungarian message for a wrong password", async () => {
    page = await context.newPage();
    await page.goto(`${info.origin}/`);
    await signIn(page, { email: USER.email, password: "wrong" });
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(await alert.textContent(), "Hibás e-mail-cím vagy jelszó.");
  });

  it("signs in, runs onboarding in English with the light theme, and writes the choices", async () => {
    await page.getByPlaceholder("Password").fill(USER.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByText("Állítsuk be Varnokot").waitFor();
    await page.getByRole("button", { name: "Tovább" }).click();
    await page.getByRole("button", { name: /English/ }).click();
    await page.getByText("Which language should Varnok start with?").waitFor();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: /Light/ }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByText("Ready to go, anna.kiss").waitFor();
    await page.getByRole("button", { name: "Start Varnok" }).click();
    await page.locator(".nav-rail").waitFor();

    const stored = await page.evaluate(async () => {
      const bridge = window.__VARNOK__;
      const rid = await bridge.invoke("plugin:store|load", { path: "auth.dat" });
      const get = async (key) => (await bridge.invoke("plugin:store|get", { rid, key }))[0];
      return {
        local: [localStorage.getItem("onboarding_complete"), localStorage.getItem("varnok_language"), localStorage.getItem("varnok_theme"), localStorage.getItem("autonomy_mode")],
        file: [await get("onboarding_complete"), await get("language"), await get("theme"), await get("autonomy_mode")],
        session: String(await get("session")).slice(0, 4),
      };
    });
    assert.deepEqual(stored, { local: ["true", "en", "light", "semi"], file: [true, "en", "light", "semi"], session: "dp1:" });
  });

  it("shows a user the ten routes with Personal as the active project", async () => {
    assert.deepEqual(await railLabels(page), ["Chat", "Tasks", "Email", "Artifacts", "Skills", "Memory", "Projects", "Connections", "Apps", "MCP"]);
    assert.equal(await page.getByTitle("Admin", { exact: true }).count(), 0);
    assert.equal(await page.locator(".avatar").textContent(), "AK");
    await page.waitForFunction(() => document.querySelector(".project-switcher-button .project-name")?.textContent === "Personal");
    await page.getByRole("button", { name: "Tasks" }).click();
    await page.locator(".tasks-page").getByText("Tasks", { exact: true }).first().waitFor();
    mkdirSync(logs, { recursive: true });
    await page.screenshot({ path: join(logs, "frame-light.png") });
  });

  it("restores the saved session on a restart of the page and skips onboarding", async () => {
    // The sign-in form must not show even for a moment while the session is restored.
    await page.addInitScript(() => {
      new MutationObserver(() => {
        if (document.querySelector('input[placeholder="Email"]')) globalThis.__sawSignIn = true;
      }).observe(document, { childList: true, subtree: true });
    });
    await page.reload();
    await page.locator(".nav-rail").waitFor();
    assert.equal(await page.getByPlaceholder("Email").count(), 0);
    assert.equal(await page.evaluate(() => globalThis.__sawSignIn === true), false);
  });

  it("signs out, and shows an administrator Automations and Admin without onboarding again", async () => {
    await page.getByTitle("Settings").click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByPlaceholder("Email").waitFor();
    await signIn(page, ADMIN);
    await page.locator(".nav-rail").waitFor();
    assert.ok((await railLabels(page)).includes("Automations"));
    assert.equal(await page.getByTitle("Admin", { exact: true }).count(), 1);
    await page.getByTitle("Settings").click();
    await page.getByRole("button", { name: "Appearance" }).click();
    await page.getByRole("combobox", { name: "Theme" }).selectOption("Dark");
    await page.getByRole("button", { name: "Close settings" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await page.screenshot({ path: join(logs, "frame-dark.png") });
    await page.close();
  });
});
