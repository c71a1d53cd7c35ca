// Settings, the notifications bell, the Doctor and the Logins page in Chromium through the harness,
// signed in against the local cloud back end. Another user's invitation and ownership offer arrive in the
// bell; a sign-in is tested on a local login page in a second, separately started Chromium.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, logs, startBackend, startHarness, stopChild, webRequire } from "./support.mjs";

const EVA = { email: "eva.admin@example.test", password: "eva-pass-1" };
const OWEN = { email: "owen@example.test", password: "owen-pass-1" };
const SITE_PASSWORD = "Fixture-Site-Pw-3391";

let scratch;
let cloud;
let backend;
let harness;
let info;
let browser;
let context;
let page;
let site;
let sitePort = 0;
let agentBrowser;
let devtoolsPort = "";
const seenPasswords = [];

function loginSite() {
  return createServer((req, res) => {
    const html = (body) => {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><html><head><title>Fixture</title></head><body>${body}</body></html>`);
    };
    if (req.url === "/login") {
      html('<h1>Sign in</h1><form method="post" action="/session"><input type="email" name="email"><input type="password" name="password"><button type="submit">Sign in</button></form>');
    } else if (req.url === "/session" && req.method === "POST") {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        seenPasswords.push(new URLSearchParams(body).get("password"));
        html("<h1>Welcome back</h1><p>Dashboard</p>");
      });
    } else {
      res.writeHead(404).end();
    }
  });
}

async function waitForFile(path) {
  for (let i = 0; i < 600; i++) {
    if (existsSync(path)) {
      const text = readFileSync(path, "utf8");
      if (text.includes("\n")) return text;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${path} did not appear`);
}

/** Owen's two projects: one he invites Eva to, one whose ownership he offers her. */
async function seedInvitations() {
  const { createClient } = webRequire("@supabase/supabase-js");
  const client = createClient(backend.url, backend.anonKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: webRequire("ws") } });
  const { data, error } = await client.auth.signInWithPassword(OWEN);
  if (error) throw error;
  const owen = data.user.id;
  const project = async (name) => {
    const row = { owner_user_id: owen, created_by_user_id: owen, name, description: "", kind: "project", status: "active", icon: "folder" };
    const { data: created, error: failed } = await client.from("varnok_projects").insert(row).select("*").single();
    if (failed) throw failed;
    return created.id;
  };
  const rpc = async (name, args) => {
    const { error: failed } = await client.rpc(name, args);
    if (failed) throw failed;
  };
  await rpc("invite_project_member", { p_project_id: await project("Harbour"), p_email: EVA.email, p_message: "" });
  await rpc("request_project_ownership_transfer", { p_project_id: await project("Lighthouse"), p_email: EVA.email, p_message: "" });
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "varnok-settings-"));
  chmodSync(scratch, 0o711);
  ({ child: cloud, backend } = await startBackend(scratch, ["--user", `${EVA.email}:${EVA.password}:admin`, "--user", `${OWEN.email}:${OWEN.password}`]));
  await seedInvitations();

  site = loginSite();
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  sitePort = site.address().port;
  const agentProfile = join(scratch, "agent-chromium");
  agentBrowser = spawn(
    "/usr/bin/chromium",
    ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", `--user-data-dir=${agentProfile}`, "--remote-debugging-port=0", "about:blank"],
    // its own process group, so that its helpers end with it
    { stdio: "ignore", detached: true },
  );
  devtoolsPort = (await waitForFile(join(agentProfile, "DevToolsActivePort"))).split("\n")[0].trim();

  const home = join(scratch, "home");
  mkdirSync(home);
  ({ child: harness, info } = await startHarness(home, { LOCALAPPDATA: join(home, "local") }));
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript((settings) => {
    globalThis.__VARNOK_BACKEND__ = settings;
    localStorage.setItem("onboarding_complete", "true");
  }, { url: backend.url, anonKey: backend.anonKey });
  page = await context.newPage();
  await page.goto(info.url);
  await page.getByPlaceholder("Email").fill(EVA.email);
  await page.getByPlaceholder("Password").fill(EVA.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.locator(".nav-rail").waitFor();
  mkdirSync(logs, { recursive: true });
});

after(async () => {
  await browser?.close();
  await stopChild(harness);
  if (agentBrowser?.pid) {
    try {
      process.kill(-agentBrowser.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  await new Promise((resolve) => (site ? site.close(resolve) : resolve()));
  await stopChild(cloud);
  if (scratch) rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe("settings, bell, Doctor and logins", () => {
  // The window speaks Hungarian, the default language; the panel follows it.
  it("shows the invitation and the ownership offer in the bell; accepting the offer activates that project", async () => {
    const badge = page.getByTestId("notifications-badge");
    await page.waitForFunction(() => document.querySelector('[data-testid="notifications-badge"]')?.textContent === "2");
    await page.getByRole("button", { name: "Értesítések" }).click();
    const panel = page.getByRole("dialog", { name: "Értesítések" });
    await panel.getByText("Project ownership offered").waitFor();
    await panel.getByText(`${"owen@example.test"} invited you to Harbour.`).waitFor();
    await page.screenshot({ path: join(logs, "settings-bell.png") });

    await panel.getByRole("button", { name: "Tulajdonjog elfogadása" }).click();
    await page.waitForFunction(() => document.querySelector(".project-switcher-button .project-name")?.textContent === "Lighthouse");
    await page.waitForFunction(() => document.querySelector('[data-testid="notifications-badge"]')?.textContent === "1");
    await panel.getByRole("button", { name: "Mind olvasott" }).click();
    await badge.waitFor({ state: "detached" });
    assert.equal(await panel.getByRole("button", { name: "Elfogadás" }).count(), 0);
    assert.equal(await panel.getByText("Mind olvasott").count(), 0);

    await page.mouse.click(1200, 16);
    await panel.waitFor({ state: "detached" });
    await page.getByTitle("Switch project").click();
    await page.getByRole("menuitem", { name: /Lighthouse/ }).getByText("Owner").waitFor();
    await page.getByTitle("Switch project").click();
  });

  it("writes settings at once and runs the Doctor on this build's stores", async () => {
    await page.getByTitle("Settings", { exact: true }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Appearance" }).click();
    await settings.getByRole("combobox", { name: "Theme" }).selectOption("Light");
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await settings.getByRole("button", { name: "Memory" }).click();
    await settings.getByRole("switch", { name: "Memory enabled" }).click();
    assert.equal(await settings.getByRole("switch", { name: "Daily summary" }).count(), 0);
    // The stored row wins when the page opens again, so what it shows now was written.
    await settings.getByRole("button", { name: "Close settings" }).click();
    await page.getByTitle("Settings", { exact: true }).click();
    await settings.getByRole("button", { name: "Memory" }).click();
    assert.equal(await settings.getByRole("switch", { name: "Memory enabled" }).getAttribute("aria-checked"), "false");
    await settings.getByRole("button", { name: "Appearance" }).click();
    assert.equal(await settings.getByRole("combobox", { name: "Theme" }).inputValue(), "Light");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
    await page.screenshot({ path: join(logs, "settings-appearance.png") });

    await settings.getByRole("button", { name: "Advanced" }).click();
    await settings.getByRole("button", { name: "Run diagnostics" }).click();
    await settings.locator('[data-testid="doctor-check"]').nth(9).waitFor();
    const statuses = await settings.locator('[data-testid="doctor-check"]').evaluateAll((cards) => cards.map((c) => [c.dataset.check, c.querySelector(".doctor-check-head span")?.textContent]));
    assert.deepEqual(Object.fromEntries(statuses), {
      "no-mouse-core": "PASS",
      "no-legacy-mouse": "PASS",
      "document-extract": "PASS",
      "sheet-io": "PASS",
      "browser-cdp": "WARN",
      "google-workspace": "WARN",
      skills: "PASS",
      "workspace-store": "PASS",
      "memory-store": "PASS",
      "task-store": "PASS",
    });
    await settings.getByText("8 pass · 2 warn · 0 fail").waitFor();
    await settings.locator('[data-testid="doctor-check"]').first().scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(logs, "settings-doctor.png") });
    await settings.getByRole("button", { name: "Close settings" }).click();
  });

  it("saves an app, finds it by username, signs in on a local login page, and deletes it with its password", async () => {
    await page.getByRole("button", { name: "Apps" }).click();
    await page.getByText("No apps yet. Add one so you can @mention it in chat.").waitFor();
    await page.getByRole("button", { name: /Browser profiles \(1\)/ }).click();
    const rows = page.getByTestId("browser-profile");
    assert.equal(await rows.first().locator("strong").textContent(), "Agent Chrome (managed)");
    assert.equal(await rows.first().getByRole("button", { name: "Remove" }).count(), 0);
    await page.getByRole("button", { name: /Add browser profile/ }).click();
    const profileDialog = page.getByRole("dialog", { name: "Add browser profile" });
    await profileDialog.getByRole("combobox").selectOption("existing_cdp");
    await profileDialog.getByPlaceholder("Existing CDP endpoint").fill("Test Chromium");
    await profileDialog.getByPlaceholder("http://127.0.0.1:9223").fill(`http://127.0.0.1:${devtoolsPort}`);
    await profileDialog.getByRole("button", { name: "Add profile" }).click();
    await page.getByRole("button", { name: /Browser profiles \(2\)/ }).waitFor();

    await page.getByRole("button", { name: /Add app/ }).click();
    const editor = page.getByRole("dialog", { name: "Add app" });
    await editor.getByPlaceholder("e.g. Shopify Client Store").fill("Fixture Shop");
    await editor.getByPlaceholder("https://…/login").fill(`http://127.0.0.1:${sitePort}/login`);
    await editor.getByPlaceholder("you@example.com").fill("Anna@Example.com");
    await editor.getByPlaceholder("Password").fill(SITE_PASSWORD);
    await editor.getByRole("combobox").selectOption({ label: "Test Chromium" });
    await editor.getByRole("button", { name: "Add app" }).click();
    await page.getByText("Ready", { exact: true }).waitFor();

    await page.getByPlaceholder("Search apps…").fill("anna@EXAMPLE");
    assert.equal(await page.getByTestId("app-card").count(), 1);
    await page.getByPlaceholder("Search apps…").fill("nobody");
    await page.getByText("No apps match your search.").waitFor();
    await page.getByPlaceholder("Search apps…").fill("");

    await page.getByRole("button", { name: "Test login" }).click();
    const result = page.locator(".logins-result");
    await result.waitFor({ timeout: 120_000 });
    assert.equal(await result.textContent(), "✓ Signed in to 127.0.0.1 as Anna@Example.com.");
    assert.deepEqual(seenPasswords, [SITE_PASSWORD]);
    assert.equal((await page.content()).includes(SITE_PASSWORD), false);
    await page.screenshot({ path: join(logs, "settings-logins.png") });

    const key = await page.evaluate(() => `connection_secret:login_pw:${JSON.parse(localStorage.getItem("app_profiles"))[0].credentialId}`);
    assert.ok(await page.evaluate((k) => localStorage.getItem(k)?.startsWith("dp1:"), key));
    await page.getByRole("button", { name: "Delete" }).click();
    await page.getByText("No apps yet. Add one so you can @mention it in chat.").waitFor();
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), null);
  });
});
