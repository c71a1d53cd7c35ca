// What the pages say, read as a new administrator reads it at 800×600: failures are sentences with the raw
// line behind a toggle, steps read as what they did, statuses agree, counts agree with their number, and
// nothing is wider than the window. Each case leaves no modal open. Screenshots land in build/test-logs.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { activeProjectId, automationRecord, controlCaller, logs, putProjectRecord, startSignedInApp, stopSignedInApp, userSession } from "./support.mjs";

const USER = { email: "texts.admin@example.test", password: "texts-pass-1", admin: true };
const SMALL = { width: 800, height: 600 };
const LARGE = { width: 1280, height: 800 };
// Code where a sentence belongs: a JSON record, a snake_case code word, a vendor or an HTTP status line.
const RAW = /\{\s*"|\b[a-z][a-z0-9]*_[a-z0-9_]+\b|open ?router|error \d{3}/i;
// A count of one with a plural noun, or the other way round.
const BAD_COUNT = /(?<![\d.,])1 (?:ready )?(?:chunks|outputs|steps|sources|apps|runs|tasks|files)\b|(?<![\d.,])(?:[02-9]|\d{2,}) (?:ready )?(?:chunk|output|step|source|app)\b(?! \w+ed)/;

let app;
let page;
let control;
let userId;
let rest;
let projectId;

const nav = (label) => page.locator(".nav-rail").getByRole("button", { name: label, exact: true }).first();
const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
const reply = (text) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: text } }] }] });
const json = (value) => control("enqueue", { json: { choices: [{ index: 0, message: { role: "assistant", content: JSON.stringify(value) } }] } });
const upstreamFails = () => control("enqueue", { status: 500, body: JSON.stringify({ error: { message: "upstream broke", code: 500 } }) });

/** What a user reads in a locator: the rendered text, so closed details are left out. */
const shown = (locator) => locator.evaluate((el) => el.innerText);

function assertSentence(text, what) {
  assert.ok(text.trim().length > 0, `${what} is empty`);
  assert.doesNotMatch(text, RAW, `${what} reads as code: ${text}`);
  assert.doesNotMatch(text, BAD_COUNT, `${what} has a count that disagrees with its number: ${text}`);
}

/** Every drawn element that reaches past the window's right edge (code blocks scroll on their own). */
const wider = () =>
  page.evaluate(() =>
    [...document.querySelectorAll("body *")]
      .filter((el) => el.getClientRects().length > 0 && !el.closest("pre, code"))
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && r.right > window.innerWidth + 1;
      })
      .map((el) => `${el.tagName.toLowerCase()}.${String(el.className).split(" ")[0]} "${(el.textContent ?? "").slice(0, 40)}" → ${Math.round(el.getBoundingClientRect().right)}`)
      .slice(0, 5),
  );

async function shot(name, viewport) {
  mkdirSync(logs, { recursive: true });
  if (viewport) await page.setViewportSize(viewport);
  await page.screenshot({ path: join(logs, `texts-${name}.png`) });
  assert.deepEqual(await wider(), [], `nothing wider than the window in ${name}`);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollWidth <= window.innerWidth), true, `${name}: no sideways scrolling`);
}

/** The open modals: dialogs, backdrops and the builder's panel. */
const openModals = () => page.locator('.modal-backdrop, [role="dialog"], [aria-modal="true"], .admin-builder-panel').count();

async function send(text) {
  await nav("Chat").click();
  await page.getByTitle("New chat").click();
  const editor = page.locator(".rich-input");
  await editor.click();
  await editor.fill(text);
  await editor.press("Enter");
}


/** An automation stored where the active project's records live. */
async function putAutomation(id, name, extra = {}) {
  const record = automationRecord({ id, userId, name, prompt: "Write a greeting for the team into ~/greeting.txt.", autonomyMode: "full", ...extra });
  await putProjectRecord(rest, projectId, "automations", id, { ...record, workspaceId: projectId });
}

async function openAutomations() {
  await nav("Chat").click();
  await nav("Automations").click();
  await page.getByRole("heading", { name: "Automations", exact: true }).waitFor();
  await page.locator(".automation-card").first().waitFor();
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-texts-", user: USER, viewport: SMALL });
  ({ page } = app);
  control = controlCaller(app.backend);
  ({ userId, rest } = await userSession(app.backend, USER));
  projectId = await activeProjectId(rest, userId);
  writeFileSync(join(app.home, "notes.txt"), "Quarterly notes: revenue grew.\n");
  writeFileSync(join(app.home, "old.txt"), "keep me\n");
});

after(() => stopSignedInApp(app));

afterEach(async (t) => {
  if (!t.passed) {
    mkdirSync(logs, { recursive: true });
    await page.screenshot({ path: join(logs, `texts-failed-${t.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 40)}.png`) }).catch(() => undefined);
    t.diagnostic((await page.locator("body").innerText().catch(() => "no page")).slice(0, 3000));
  }
  await control("clear", {});
  await page.setViewportSize(SMALL);
  // A failed case closes what it left open, so the next one starts on a clear page.
  if (!t.passed) {
    for (const close of [".run-view__close", ".skill-close", ".admin-builder-close", '[aria-label="Close settings"]', '.modal-backdrop [aria-label="Close"]']) {
      for (const button of await page.locator(close).all()) await button.click().catch(() => undefined);
    }
  }
  if (t.passed) assert.equal(await openModals(), 0, `${t.name} left a modal open`);
});

describe("the chat", () => {
  it("a failed model request reads as a sentence, with the raw line behind Részletek", async () => {
    // A question the router is sure of: the only model call is the answer, and it fails.
    await upstreamFails();
    await send("Mi a különbség a nettó és a bruttó között?");
    const note = page.locator(".answer-error").last();
    await note.locator(".failure-note__sentence").waitFor();
    assertSentence(await shown(note.locator(".failure-note__sentence")), "the chat failure");
    const details = note.locator(".failure-note__details");
    assert.equal(await details.evaluate((el) => el.open), false, "the raw line starts hidden");
    assert.doesNotMatch(await shown(note), /\{"|500/, "the raw body and status stay hidden");
    await details.locator("summary", { hasText: "Részletek" }).click();
    assert.match(await shown(note.locator(".failure-note__raw")), /500.*\{"error"/s);
    await shot("chat-failure-800");
  });

  it("the answering status ends with the answer", async () => {
    const answer = reply("A bruttó ár tartalmazza az áfát.");
    await send("Mi az a bruttó ár?");
    const row = page.locator(".answer", { hasText: "A bruttó ár tartalmazza az áfát." }).last();
    await row.waitFor();
    await page.waitForFunction(() => !document.querySelector(".answer-intent__dot--pulse") && !document.querySelector(".send-button--stop"));
    assert.equal(await row.locator(".answer-intent").filter({ hasText: "Válaszolok" }).count(), 0, "no answering status above a finished answer");
    await answer;
    await shot("chat-answer-800");
  });

  it("a task that failed after a step shows the step as what it did and the reason as a sentence", async () => {
    await turn({ action: "file.read", path: "~/notes.txt" });
    // The next turn fails upstream: the run ends there.
    await upstreamFails();
    await send("Create a short summary of the file ~/notes.txt");
    const row = page.locator(".agent-row").last();
    const sentence = row.locator(".agent-final__error .failure-note__sentence");
    await sentence.waitFor();
    assertSentence(await shown(sentence), "the agent's failure");
    assertSentence(await shown(row.locator(".agent-header__label")), "the agent's summary line");
    await row.locator(".agent-header__toggle").click();
    assert.doesNotMatch(await shown(row.locator(".agent-steps")), /\{"/, "steps are not JSON");
    await shot("agent-failure-800");

    await nav("Tasks").click();
    const card = page.locator(".tasks-card", { hasText: "failed" }).first();
    await card.waitFor();
    assertSentence(await shown(card.locator(".tasks-card__line")), "the task card's line");
    await card.click();
    const detail = page.locator(".task-detail");
    const reason = detail.locator(".task-detail__error .failure-note__sentence");
    await reason.waitFor();
    assertSentence(await shown(reason), "the task's failure");
    await detail.locator(".task-evidence__item").first().waitFor();
    const titles = await detail.locator(".task-evidence__title").allInnerTexts();
    assert.ok(titles.includes("Read notes.txt"), `the read step says what it did: ${titles.join(" | ")}`);
    const timeline = await shown(detail.locator(".task-evidence"));
    assert.doesNotMatch(timeline, /\{"|\\n/, "the timeline shows no raw records");
    for (const worked of await detail.locator('.task-evidence__item[data-success="true"] .task-evidence__content').allInnerTexts()) {
      assert.doesNotMatch(worked, /went wrong|had a problem|failed/i, `a step that worked reads as one: ${worked}`);
    }
    await shot("task-detail-800");
    await detail.locator(".task-detail__back").click();
  });

  it("a denied approval says so on the summary line", async () => {
    await turn({ action: "file.delete", path: "~/old.txt" });
    await send("Delete the file old.txt from my home folder");
    const row = page.locator(".agent-row").last();
    await row.getByRole("button", { name: "Elutasítás" }).click();
    // Nothing more is queued: the turn after the denial fails, and the run ends.
    const label = row.locator(".agent-header__label");
    await label.filter({ hasText: /^Elutasítottad/ }).waitFor();
    await page.waitForFunction(() => !document.querySelector(".send-button--stop"));
    assert.match(await shown(label), /^Elutasítottad egy lépést, nem hajtottam végre/);
    await shot("denied-800");
  });
});

describe("the builder and automations", () => {
  it("the builder button covers no control, at 1280×800 and at 800×600", async () => {
    await nav("Chat").click();
    await page.getByTitle("New chat").click();
    for (const viewport of [LARGE, SMALL]) {
      await page.setViewportSize(viewport);
      const builder = await page.getByTitle("Admin Assistant").boundingBox();
      const sendButton = await page.locator(".composer .send-button").boundingBox();
      const apart = builder.x + builder.width <= sendButton.x || sendButton.x + sendButton.width <= builder.x || builder.y + builder.height <= sendButton.y || sendButton.y + sendButton.height <= builder.y;
      assert.ok(apart, `the builder button ${JSON.stringify(builder)} stays off the send button ${JSON.stringify(sendButton)} at ${viewport.width}`);
      // Whatever is drawn at the send button's middle is the send button itself.
      const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("button")?.className ?? "", { x: sendButton.x + sendButton.width / 2, y: sendButton.y + sendButton.height / 2 });
      assert.match(hit, /send-button/);
      await shot(`builder-button-${viewport.width}`);
    }
  });

  it("the builder chat says what setup started and how it ended", async () => {
    await control("answer-always", { contains: "You generate reusable Varnok SkillBuilderSkill drafts", answer: { json: { choices: [{ index: 0, message: { role: "assistant", content: '{"skills":[]}' } }] } } });
    await json({
      name: "Weekly notes digest",
      description: "Summarises the week's notes.",
      trigger: { kind: "manual" },
      setupPlan: { required: true, steps: [{ title: "Prepare the folder", instruction: "Create the folder ~/digests once and list it back." }] },
      runPlan: { prompt: "Summarise ~/notes.txt into ~/digests/week.txt.", steps: [{ title: "Summarise", instruction: "Summarise the notes." }] },
      warnings: [],
    });
    await page.getByTitle("Admin Assistant").click();
    const panel = page.getByRole("complementary", { name: "Admin Assistant" });
    await panel.getByPlaceholder("Paste the full workflow instructions...").fill("Every week summarise ~/notes.txt into ~/digests/week.txt.");
    await panel.getByRole("button", { name: "Create draft" }).click();
    const created = panel.locator(".admin-builder-bubble", { hasText: /^Draft created: Weekly notes digest\./ });
    await created.waitFor();
    const createdText = await shown(created);
    assert.match(createdText, /one-time setup run has started/);
    assertSentence(createdText, "the draft line");
    // The setup run's model turns find nothing queued, so the setup fails; the chat says so in words.
    const ended = panel.locator(".admin-builder-bubble", { hasText: /^The one-time setup of Weekly notes digest / });
    await ended.waitFor({ timeout: 240_000 });
    const endedText = await shown(ended);
    assert.match(endedText, /failed/);
    assertSentence(endedText, "the setup outcome");
    await shot("builder-800");
    await panel.getByRole("button", { name: "Close" }).click();
  });

  it("the gallery opens from a full list; a draft reads draft everywhere, with no next run", async () => {
    await openAutomations();
    await page.getByRole("button", { name: "Templates", exact: true }).click();
    const gallery = page.getByRole("region", { name: "Templates" });
    await gallery.locator(".automation-template").first().waitFor();
    await shot("gallery-800");
    await page.getByRole("button", { name: "Hide templates" }).click();
    await gallery.waitFor({ state: "detached" });

    for (const card of await page.locator(".automation-card").all()) {
      const status = await shown(card.locator(".automation-card__head .status-pill").first());
      const meta = await shown(card);
      if (status === "draft" || status === "paused") assert.doesNotMatch(meta, /Next:/, `no next run on a ${status} card`);
      if (status === "draft") assert.equal(await card.getByRole("button", { name: "Resume" }).count(), 0);
    }
    const draft = page.getByRole("article", { name: "Weekly notes digest" });
    assert.equal(await shown(draft.locator(".automation-card__head .status-pill").first()), "draft");
    await shot("automations-800");
    await draft.getByRole("button", { name: "Open", exact: true }).click();
    const head = page.locator(".automation-detail__head");
    await head.waitFor();
    assert.equal(await shown(head.locator(".status-pill").first()), "draft");
    assert.equal(await page.getByRole("button", { name: "Resume" }).count(), 0, "a draft offers no Resume");
    await page.getByRole("button", { name: "Enable…" }).waitFor();

    // The failed setup run reads as a sentence, its ids and raw steps behind toggles.
    await page.getByRole("heading", { name: "Run history" }).waitFor();
    const run = page.locator(".automation-run").first();
    await run.waitFor();
    await run.getByRole("button", { name: "Open run" }).click();
    const view = page.locator(".run-view");
    await view.locator(".run-view__message--failed").waitFor();
    assertSentence(await shown(view.locator(".run-view__message--failed")), "the run's failure");
    assert.doesNotMatch(await shown(view.locator(".run-view__head")), /Queue:|TaskRun:/, "ids stay behind Run details");
    const timeline = view.locator(".run-view__timeline");
    if (await timeline.count()) assert.doesNotMatch(await shown(timeline), /\{"/);
    assert.doesNotMatch(await shown(view.locator(".run-view__timeline-title")), BAD_COUNT);
    await shot("run-view-800");
    await view.locator(".run-view__foot").getByRole("button", { name: "Close" }).click();
    await page.locator(".automation-detail__back").click();
  });

  // The first word of the answer decides, in any case.
  for (const [answer, outcome] of [
    ["Done, looks right", "completed"],
    ["not ok", "failed"],
  ]) {
    it(`a manual check answered "${answer}" ends the run ${outcome}`, async () => {
      const id = `auto-manual-${outcome}`;
      const name = `Manual check ${outcome}`;
      await putAutomation(id, name, { verificationChecklist: [{ id: "v-manual", title: "Manual approval required before completion", kind: "manual_review", required: true }] });
      await turn({ action: "file.write", path: "~/greeting.txt", content: "Hello team, have a good week.\n" });
      await turn({ action: "file.read", path: "~/greeting.txt" });
      for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Wrote the greeting into ~/greeting.txt and read it back." });
      await openAutomations();
      await page.getByRole("article", { name, exact: true }).getByRole("button", { name: "Run now" }).click();
      const view = page.locator(".run-view");
      const input = view.getByRole("region", { name: "Input needed" });
      await input.waitFor();
      assertSentence(await shown(input.locator(".run-view__question")), "the manual check's question");
      await shot(`manual-${outcome}-800`);
      await input.getByPlaceholder("Answer and continue...").fill(answer);
      await input.getByRole("button", { name: "Continue" }).click();
      await view.locator(".run-view__head .status-pill", { hasText: outcome }).waitFor();
      if (outcome === "failed") {
        const message = view.locator(".run-view__message--failed");
        await message.waitFor();
        assert.match(await shown(message), /Manual approval required before completion/);
      }
      await view.locator(".run-view__foot").getByRole("button", { name: "Close" }).click();
    });
  }
});

describe("skills and memory", () => {
  it("a built-in skill shows each step once and whole, one column at 800×600, its triggers once", async () => {
    await nav("Skills").click();
    await page.getByPlaceholder("Search skills...").fill("artifact-business-report");
    await page.locator(".skill-card", { hasText: "artifact-business-report" }).first().click();
    const dialog = page.getByRole("dialog", { name: "artifact-business-report" });
    await dialog.waitFor();
    const steps = await dialog.locator(".skill-field", { hasText: "Steps/checklist" }).locator("li").allInnerTexts();
    assert.ok(steps.includes("Read every referenced source first (document.read, folder.scan); never write from memory alone."), steps.join(" | "));
    assert.equal(new Set(steps).size, steps.length, "each step once");
    for (const step of steps) assert.doesNotMatch(step, /\w: \d+\. /, `a step with a cut copy before it: ${step}`);
    assert.doesNotMatch(await shown(dialog.locator(".skill-modal-head .skill-badges")), /_/, "the risk reads in words");
    const lefts = await dialog.locator(".skill-columns > *").evaluateAll((els) => els.map((el) => Math.round(el.getBoundingClientRect().left)));
    assert.equal(new Set(lefts).size, 1, "one column at 800 px");
    const triggers = await dialog.locator(".skill-field", { hasText: "Trigger phrases" }).locator(".skill-badge").allInnerTexts();
    assert.equal(triggers.filter((w) => w === "riport").length, 1, `riport once: ${triggers.join(", ")}`);
    await shot("skill-800");
    await shot("skill-1280", LARGE);
    await page.setViewportSize(SMALL);
    await dialog.getByRole("button", { name: "Close" }).first().click();
    await dialog.waitFor({ state: "detached" });
  });

  it("the wizard offers the risk classes in plain words", async () => {
    await page.getByRole("button", { name: "New skill" }).click();
    const wizard = page.getByRole("dialog", { name: "New skill" });
    await wizard.getByRole("button", { name: "4. Tools" }).click();
    const risk = wizard.getByLabel("Risk level", { exact: true });
    assert.equal(await risk.evaluate((el) => el.tagName), "SELECT", "a choice, not a text box");
    const labels = await risk.locator("option").allInnerTexts();
    assert.ok(labels.length >= 8, labels.join(", "));
    for (const label of labels) assert.doesNotMatch(label, /_/);
    assert.equal(await risk.inputValue(), "read_only");
    await shot("wizard-800");
    await wizard.getByRole("button", { name: "Close" }).click();
    await wizard.waitFor({ state: "detached" });
  });

  it("saving an empty memory says what is missing", async () => {
    await nav("Memory").click();
    await page.getByRole("button", { name: "Add memory" }).first().click();
    const form = page.locator(".memory-add");
    await form.getByRole("button", { name: "Save" }).click();
    assert.equal(await shown(form.getByRole("alert")), "Add a title and what Varnok should remember, then save.");
    await form.getByPlaceholder("Title").fill("Invoices");
    await form.getByRole("button", { name: "Save" }).click();
    await form.getByRole("alert").filter({ hasText: "Add what Varnok should remember, then save." }).waitFor();
    await shot("memory-800");
    await form.getByRole("button", { name: "Cancel" }).click();
  });
});

describe("settings", () => {
  it("Apps gives the Apps page's hint; every Project tab shows its section for the active project", async () => {
    await nav("Chat").click();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.locator(".settings-section-button", { hasText: "Apps" }).click();
    const apps = await shown(settings.locator(".settings-scroll"));
    assert.match(apps, /0 apps connected/);
    assert.match(apps, /Save the apps you use so Varnok can open and sign in to them/);
    await shot("settings-apps-800");

    await settings.getByRole("button", { name: "Project", exact: true }).click();
    const tabs = ["Overview", "Context", "Members", "Automations", "Skills", "Requirements", "Danger zone"];
    for (const tab of tabs) {
      await settings.locator(".settings-section-button", { hasText: tab }).click();
      await settings.locator(".settings-header h2", { hasText: `Project · ${tab}` }).waitFor();
      const body = settings.locator(".settings-scroll");
      await body.locator("> *").first().waitFor();
      const text = await shown(body);
      assert.doesNotMatch(text, /managed on the Projects page/, `${tab} shows its section`);
      assert.doesNotMatch(text, BAD_COUNT, `${tab}: counts agree with their number`);
      await shot(`settings-project-${tab.toLowerCase().replace(/ /g, "-")}-800`);
    }

    // A pasted source: one ready source of one chunk.
    await settings.locator(".settings-section-button", { hasText: "Context" }).click();
    await settings.getByRole("button", { name: "Add source" }).click();
    const adding = page.getByRole("dialog", { name: "Add project source" });
    await adding.getByPlaceholder("Source title").fill("Pricing");
    await adding.getByPlaceholder("Paste text-based project knowledge here...").fill("Our standard rate is 90 EUR per hour.");
    await adding.getByRole("button", { name: "Add source" }).click();
    await adding.waitFor({ state: "detached" });
    await settings.locator(".pill", { hasText: "1 ready source" }).waitFor();
    await settings.getByText(/· 1 chunk$/).first().waitFor();
    assert.doesNotMatch(await shown(settings.locator(".settings-scroll")), BAD_COUNT);
    await shot("settings-project-context-source-800");
    await settings.getByRole("button", { name: "Close settings" }).click();
    await settings.waitFor({ state: "detached" });
  });
});
