// The Skills page in Chromium through the harness, signed in against the local cloud back end: view chips,
// filters, the wizard's refusals, a saved skill and its version after two edits, and the hand-over to chat.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, logs, startBackend, startHarness, stopChild } from "./support.mjs";

const USER = { email: "sara.skill@example.test", password: "sara-pass-1" };

let scratch;
let cloud;
let backend;
let harness;
let browser;
let page;

async function shot(name) {
  mkdirSync(logs, { recursive: true });
  const path = join(logs, `skills-${name}.png`);
  await page.screenshot({ path, fullPage: false });
  return path;
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "varnok-skills-"));
  chmodSync(scratch, 0o711);
  ({ child: cloud, backend } = await startBackend(scratch, ["--user", `${USER.email}:${USER.password}`]));
  const home = join(scratch, "home");
  mkdirSync(home);
  let info;
  ({ child: harness, info } = await startHarness(home, { XDG_DATA_HOME: join(home, ".local/share") }));
  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.addInitScript((settings) => {
    globalThis.__VARNOK_BACKEND__ = settings;
    localStorage.setItem("onboarding_complete", "true");
  }, { url: backend.url, anonKey: backend.anonKey });
  page = await context.newPage();
  page.setDefaultTimeout(60_000);
  await page.goto(info.url);
  await page.goto(`${info.origin}/`);
  await page.getByPlaceholder("Email").fill(USER.email);
  await page.getByPlaceholder("Password").fill(USER.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.locator(".nav-rail").waitFor();
  await page.locator(".nav-route", { hasText: /^Skills$/ }).click();
  await page.getByRole("heading", { name: "Skills" }).waitFor();
});

after(async () => {
  await browser?.close();
  await stopChild(harness);
  await stopChild(cloud);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const chip = (label) => page.getByRole("group", { name: "Views" }).getByRole("button", { name: new RegExp(`^${label} \\(\\d+\\)$`) });
const chipText = (label) => chip(label).textContent();
const cards = () => page.locator(".skill-card");

async function wizardSave({ name = "", description = "", risk } = {}) {
  await page.getByRole("button", { name: "New skill" }).click();
  const dialog = page.getByRole("dialog", { name: "New skill" });
  await dialog.getByLabel("Skill name").fill(name);
  await dialog.getByLabel("Short description").fill(description);
  if (risk !== undefined) {
    await dialog.getByRole("button", { name: "4. Tools" }).click();
    await dialog.getByLabel("Risk level", { exact: true }).selectOption(risk);
  }
  await dialog.getByRole("button", { name: "7. Save and test" }).click();
  await dialog.getByRole("button", { name: "Save skill" }).click();
  return dialog;
}

describe("the Skills page", () => {
  afterEach(async (t) => {
    if (!t.passed) await shot(`failed-${t.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 40)}`);
  });

  it("counts the views over the whole library, whatever narrows the grid", async () => {
    await cards().first().waitFor();
    const before = [await chipText("Built-in"), await chipText("Learned"), await chipText("Suggestions")];
    assert.match(before[0], /^Built-in \((\d{2,})\)$/);
    const all = await cards().count();
    await page.getByPlaceholder("Search skills...").fill("invoice");
    await page.getByRole("group", { name: "Categories" }).getByRole("button", { name: "Data" }).click();
    await page.getByLabel("Risk", { exact: true }).selectOption("local_write");
    const narrowed = await cards().count();
    assert.ok(narrowed < all, `the filters narrow the grid (${narrowed} of ${all})`);
    assert.deepEqual([await chipText("Built-in"), await chipText("Learned"), await chipText("Suggestions")], before);
    await page.getByPlaceholder("Search skills...").fill("no skill is called this");
    await page.getByText("No skills match this view.").waitFor();
    await page.getByPlaceholder("Search skills...").fill("");
    await page.getByRole("group", { name: "Categories" }).getByRole("button", { name: "All" }).click();
    await page.getByLabel("Risk", { exact: true }).selectOption("any");
  });

  it("refuses a wizard without a name, and offers only the risk classes", async () => {
    const dialog = await wizardSave({ description: "Something" });
    await dialog.getByText("Name and description are required.").waitFor();
    await dialog.getByRole("button", { name: "4. Tools" }).click();
    const offered = await dialog.getByLabel("Risk level", { exact: true }).locator("option").evaluateAll((options) => options.map((o) => o.value));
    assert.ok(offered.includes("read_only") && offered.includes("destructive"), offered.join(", "));
    assert.ok(!offered.includes("high"), "no free-text risk");
    await dialog.getByRole("button", { name: "Close" }).click();
    await chip("Learned").click();
    await page.getByText("No skills match this view.").waitFor();
  });

  it("saves a skill under Learned and raises its version on each save", async () => {
    const dialog = await wizardSave({ name: "Weekly Export", description: "Export the weekly figures." });
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("group", { name: "Views" }).getByRole("button", { name: "Learned (1)" }).waitFor();
    await cards().filter({ hasText: "Weekly Export" }).click();
    for (const description of ["Export the weekly figures to CSV.", "Export the weekly figures to XLSX."]) {
      const detail = page.getByRole("dialog", { name: "Weekly Export" });
      await detail.getByLabel("Description", { exact: true }).fill(description);
      await detail.getByRole("button", { name: "Save changes" }).click();
      await detail.waitFor({ state: "detached" });
      await cards().filter({ hasText: description }).click();
    }
    const detail = page.getByRole("dialog", { name: "Weekly Export" });
    await detail.getByText("v1.0.2").waitFor();
    const path = await shot("detail");
    assert.ok(statSync(path).size > 10_000);
    await detail.getByRole("button", { name: "Use in chat" }).click();
    await page.locator(".mention-chip", { hasText: "Weekly Export" }).waitFor();
  });

  it("switching a built-in off moves its copy to Learned, switched off", async () => {
    await page.locator(".nav-route", { hasText: /^Skills$/ }).click();
    await chip("Built-in").click();
    // The chips count what has loaded: read them once the card is there, not from the page's first frame.
    const card = cards().filter({ has: page.getByText("seo-audit", { exact: true }) });
    await card.waitFor();
    const before = Number((await chipText("Built-in")).match(/\d+/)[0]);
    // The switch shows the stored state, so it turns only once the list has reloaded.
    await card.getByLabel("seo-audit switch").click();
    await page.waitForFunction((n) => document.querySelector(".skill-chips button")?.textContent === `Built-in (${n})`, before - 1);
    await chip("Learned").click();
    const copy = cards().filter({ has: page.getByText("seo-audit", { exact: true }) });
    await copy.getByText("Workspace", { exact: true }).waitFor();
    assert.equal(await copy.getByLabel("seo-audit switch").isChecked(), false);
    await shot("learned");
  });
});
