// What the pages say, read as a user reads it at 800×600: failures are sentences with the raw line behind
// a toggle, records read as steps, statuses agree, counts agree with their number, and the builder button
// covers no control. Screenshots land in build/test-logs and are looked at by hand.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp } from "./support.mjs";

const USER = { email: "texts.admin@example.test", password: "texts-pass-1", admin: true };
const RAW = /\{"|\b[a-z0-9]+_[a-z0-9_]+\b|OpenRouter/;

let app;
let page;
let control;

const nav = (label) => page.locator(".nav-rail").getByRole("button", { name: label, exact: true }).first();
const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
const failing = () => control("enqueue", { status: 500, body: JSON.stringify({ error: { message: "upstream broke", code: 500 } }) });

async function shot(name, viewport) {
  mkdirSync(logs, { recursive: true });
  if (viewport) await page.setViewportSize(viewport);
  await page.screenshot({ path: join(logs, name) });
  const wide = await page.evaluate(() => [...document.querySelectorAll("body *")].filter((el) => el.getBoundingClientRect().right > window.innerWidth + 1).map((el) => el.className).slice(0, 5));
  assert.deepEqual(wide, [], `nothing wider than the window in ${name}`);
}

/** The visible text of a locator, with details that are closed left out. */
const visible = (locator) => locator.evaluate((el) => el.innerText);

async function ask(text) {
  await page.getByTitle("New chat").click();
  const editor = page.locator(".rich-input");
  await editor.click();
  await editor.fill(text);
  await editor.press("Enter");
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-texts-", user: USER, viewport: { width: 800, height: 600 } });
  ({ page } = app);
  control = controlCaller(app.backend);
});

after(() => stopSignedInApp(app));

describe("failures read as sentences", () => {
  it("a failed model request in the chat says what failed and what to try, the raw line behind Details", async (t) => {
    await control("clear", {});
    await control("enqueue", { json: { choices: [{ message: { content: '{"mode":"chat","confidence":0.9,"reason":"chat","requiredCapabilities":[]}' } }] } });
    await failing();
    try {
      await ask("Mi a különbség a nettó és a bruttó között?");
      const note = page.locator(".answer-error").last();
      await note.locator(".failure-note__sentence").waitFor();
      const shown = await visible(note);
      assert.match(shown, /Az AI-szolgáltatás hibát jelzett/);
      assert.match(shown, /Próbáld újra/);
      assert.doesNotMatch(shown.replace("Részletek", ""), RAW);
      await note.getByText("Részletek").click();
      assert.match(await visible(note), /OpenRouter error 500/);
      await shot("texts-chat-error-800.png");
      await shot("texts-chat-error-1280.png", { width: 1280, height: 800 });
      await page.setViewportSize({ width: 800, height: 600 });
    } catch (error) {
      await page.screenshot({ path: join(logs, "texts-chat-failed.png") }).catch(() => undefined);
      t.diagnostic(await page.locator("main, .chat-main").first().innerText().catch(() => "no chat"));
      throw error;
    }
  });

  it("a finished chat answer has no answering status above it", async () => {
    await control("clear", {});
    await control("enqueue", { json: { choices: [{ message: { content: '{"mode":"chat","confidence":0.9,"reason":"chat","requiredCapabilities":[]}' } }] } });
    await control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: "A bruttó tartalmazza az adót." } }] }] });
    await ask("Mit jelent a bruttó?");
    await page.getByText("A bruttó tartalmazza az adót.").waitFor();
    await page.locator(".answer-intent__dot--pulse").waitFor({ state: "detached" });
    assert.equal(await page.locator(".answer-intent").filter({ hasText: "Válaszolok" }).count(), 0);
  });

  it("a task that failed after a step shows the step as what it did and the reason as a sentence", async (t) => {
    await control("clear", {});
    await turn({ action: "file.list", path: app.home });
    for (let i = 0; i < 4; i++) await failing();
    try {
      await ask("List the files in my home folder and summarise them in a report");
      await page.locator(".agent-row").last().locator(".failure-note__sentence").waitFor({ timeout: 120_000 });
      await nav("Tasks").click();
      let card = page.locator(".tasks-card").filter({ hasText: "failed" }).first();
      for (let i = 0; i < 100 && (await card.count()) === 0; i++) {
        await nav("Chat").click();
        await nav("Tasks").click();
        card = page.locator(".tasks-card").filter({ hasText: "failed" }).first();
      }
      assert.doesNotMatch(await visible(card), /\b1 outputs\b|\b1 chunks\b/);
      await card.click();
      await page.getByText("Evidence timeline").waitFor();
      const detail = page.locator(".task-detail");
      const reason = detail.locator(".failure-note__sentence").first();
      await reason.waitFor();
      assert.match(await visible(reason), /The AI service had a problem on its side/);
      const timeline = await visible(page.locator(".task-evidence"));
      assert.match(timeline, /Listed /);
      assert.doesNotMatch(timeline.replaceAll("Details", ""), /\{"|\\n/);
      await shot("texts-task-800.png");
      await shot("texts-task-1280.png", { width: 1280, height: 800 });
      await page.setViewportSize({ width: 800, height: 600 });
    } catch (error) {
      await page.screenshot({ path: join(logs, "texts-task-failed.png") }).catch(() => undefined);
      t.diagnostic(await page.locator(".app-page").innerText().catch(() => "no page"));
      throw error;
    }
  });
});

describe("automations", () => {
  it("the gallery opens from the list, and a draft reads draft on its card and its page with no next run", async (t) => {
    try {
      await nav("Automations").click();
      await page.locator(".automation-card").first().waitFor();
      await page.getByRole("button", { name: "Templates", exact: true }).click();
      const gallery = page.getByRole("region", { name: "Templates" });
      await gallery.locator(".automation-template").first().waitFor();
      await shot("texts-gallery-800.png");
      await page.getByRole("button", { name: "Hide templates" }).click();

      const drafts = page.locator(".automation-card").filter({ has: page.locator(".automation-card__head", { hasText: "draft" }) });
      if ((await drafts.count()) > 0) {
        const draft = drafts.first();
        assert.doesNotMatch(await visible(draft), /Next:/);
        assert.equal(await draft.getByRole("button", { name: "Resume" }).count(), 0);
        await draft.getByRole("button", { name: "Open" }).click();
        const head = page.locator(".automation-detail__head");
        await head.waitFor();
        assert.match(await visible(head), /draft/);
        assert.equal(await page.getByRole("button", { name: "Resume" }).count(), 0);
        await page.getByRole("button", { name: "Enable…" }).waitFor();
        await shot("texts-draft-detail-800.png");
        await page.getByRole("button", { name: "Automations", exact: true }).last().click();
      }
      for (const card of await page.locator(".automation-card").all()) {
        const text = await visible(card);
        if (/\b(draft|paused)\b/.test(text.split("\n").slice(0, 3).join(" "))) assert.doesNotMatch(text, /Next:/, "no next run for what will not run");
      }
    } catch (error) {
      await page.screenshot({ path: join(logs, "texts-automations-failed.png") }).catch(() => undefined);
      t.diagnostic(await page.locator(".app-page").innerText().catch(() => "no page"));
      throw error;
    }
  });
});

describe("skills and memory", () => {
  it("a built-in skill shows each step once and whole, in one column at 800×600, with its triggers once", async () => {
    await nav("Skills").click();
    await page.getByPlaceholder("Search skills...").fill("artifact-business-report");
    await page.locator(".skill-card").first().click();
    const dialog = page.getByRole("dialog", { name: "artifact-business-report" });
    await dialog.waitFor();
    const text = await visible(dialog);
    assert.match(text, /Read every referenced source first \(document\.read, folder\.scan\); never write from memory alone\./);
    assert.doesNotMatch(text, /never write fro:/);
    const columns = await dialog.locator(".skill-columns > *").evaluateAll((els) => els.map((el) => Math.round(el.getBoundingClientRect().left)));
    assert.equal(new Set(columns).size, 1, "one column at 800 px");
    const triggers = await dialog.locator(".skill-field", { hasText: "Trigger phrases" }).locator(".skill-badge").allInnerTexts();
    assert.equal(triggers.filter((w) => w === "riport").length, 1);
    await shot("texts-skill-800.png");
    await shot("texts-skill-1280.png", { width: 1280, height: 800 });
    await page.setViewportSize({ width: 800, height: 600 });
    await dialog.getByRole("button", { name: "Close" }).first().click();
  });

  it("the wizard offers the risk levels in plain words", async () => {
    await page.getByRole("button", { name: /New skill/ }).click();
    const wizard = page.getByRole("dialog", { name: "New skill" });
    await wizard.getByRole("button", { name: "4. Tools" }).click();
    const options = await wizard.getByLabel("Risk level").locator("option").allInnerTexts();
    assert.ok(options.length >= 8);
    for (const option of options) assert.doesNotMatch(option, /_/);
    await wizard.getByRole("button", { name: "Close" }).click();
  });

  it("saving an empty memory says what is missing", async () => {
    await nav("Memory").click();
    await page.getByRole("button", { name: "Add memory" }).click();
    await page.locator(".memory-add").getByRole("button", { name: "Save" }).click();
    assert.equal(await page.locator(".memory-add").getByRole("alert").innerText(), "Add a title and what Varnok should remember, then save.");
    await shot("texts-memory-800.png");
  });
});

describe("settings and frame", () => {
  it("Settings → Apps gives the Apps page's hint and a right count", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Apps", exact: true }).click();
    const text = await visible(settings);
    assert.match(text, /0 apps connected/);
    assert.match(text, /Save the apps you use so Varnok can open and sign in to them/);
    await settings.getByRole("button", { name: "Project", exact: true }).click();
    assert.doesNotMatch(await visible(settings), /managed on the Projects page/);
    await shot("texts-settings-800.png");
    await settings.getByRole("button", { name: "Close settings" }).click();
  });

  it("the builder button sits in the rail and covers no control", async () => {
    await nav("Chat").click();
    for (const viewport of [{ width: 800, height: 600 }, { width: 1280, height: 800 }]) {
      await page.setViewportSize(viewport);
      const button = page.getByTitle("Admin Assistant");
      const box = await button.boundingBox();
      const rail = await page.locator(".nav-rail").boundingBox();
      assert.ok(box.x >= rail.x && box.x + box.width <= rail.x + rail.width + 1, "inside the rail");
      const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("button")?.getAttribute("title"), { x: box.x + box.width / 2, y: box.y + box.height / 2 });
      assert.equal(hit, "Admin Assistant");
      await shot(`texts-builder-${viewport.width}.png`);
    }
    await page.setViewportSize({ width: 800, height: 600 });
  });
});
