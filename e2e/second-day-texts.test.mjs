// The window in each language after things went wrong: the chat's failure note when the model call fails
// and when the model address does not answer, the notification of a failed automation run and the
// automations list after it, at 800×600 and 1280×800.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { activeProjectId, automationRecord, controlCaller, freePort, logs, putProjectRecord, startSignedInApp, stopSignedInApp, userSession } from "./support.mjs";

const LANGS = ["en", "hu"];

/** Switches the window's language as another window of the app would, so every open view follows at once. */
const setLanguage = (page, lang) =>
  page.evaluate((value) => {
    localStorage.setItem("varnok_language", value);
    window.dispatchEvent(new StorageEvent("storage", { key: "varnok_language" }));
  }, lang);

/** The page at 800×600 and at 1280×800; at each size nothing of the app reaches past the window's right edge. */
async function shoot(page, name) {
  mkdirSync(logs, { recursive: true });
  for (const [size, viewport] of [
    ["800", { width: 800, height: 600 }],
    ["1280", { width: 1280, height: 800 }],
  ]) {
    await page.setViewportSize(viewport);
    await page.screenshot({ path: join(logs, `${name}-${size}.png`) });
    const wide = await page.evaluate(() =>
      [...document.querySelectorAll("#root *")]
        .filter((el) => {
          const box = el.getBoundingClientRect();
          return box.width > 0 && box.right > window.innerWidth + 1 && !el.closest("[data-overflow-ok]");
        })
        .map((el) => String(el.className))
        .slice(0, 5),
    );
    assert.deepEqual(wide, [], `nothing wider than the window in ${name}-${size}`);
  }
  await page.setViewportSize({ width: 800, height: 600 });
}

const nav = (page, label) => page.locator(".nav-rail").getByRole("button", { name: label, exact: true }).first();

/** A new chat with one question sent; gives the failure note's sentence once it is there. */
async function askInNewChat(page, question) {
  await nav(page, "Chat").click();
  await page.getByTitle("New chat").click();
  const editor = page.locator(".rich-input");
  await editor.click();
  await editor.fill(question);
  await editor.press("Enter");
  const note = page.locator(".answer-error .failure-note__sentence").last();
  await note.waitFor();
  return note;
}

async function onFailure(t, page, name, error) {
  mkdirSync(logs, { recursive: true });
  await page?.screenshot({ path: join(logs, `${name}-failed.png`) }).catch(() => undefined);
  t.diagnostic(await page?.locator("body").innerText().catch(() => "no page"));
  throw error;
}

const RETRY = { en: "Retry", hu: "Újrapróbálás" };
const DETAILS = { en: "Details", hu: "Részletek" };

describe("with a model that fails its calls", () => {
  const USER = { email: "secondday.admin@example.test", password: "secondday-pass-1", admin: true };
  let app;
  let control;
  let rest;
  let projectId;
  let userId;

  before(async () => {
    app = await startSignedInApp({ prefix: "varnok-secondday-", user: USER, viewport: { width: 800, height: 600 } });
    control = controlCaller(app.backend);
    ({ userId, rest } = await userSession(app.backend, USER));
    projectId = await activeProjectId(rest, userId);
  });
  after(() => stopSignedInApp(app));

  for (const [lang, sentence] of [
    ["en", /^The AI service had a problem on its side and could not answer\. It said: “the model is overloaded”\./],
    ["hu", /^Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni\. Üzenet: „the model is overloaded”\./],
  ]) {
    it(`a failed model call is a sentence of the window's language, with Retry and Details in it too (${lang})`, async (t) => {
      const { page } = app;
      try {
        await setLanguage(page, lang);
        await control("clear", {});
        await control("answer-always", { contains: "net and gross", answer: { status: 500, body: '{"error":{"message":"the model is overloaded"}}' } });
        const note = await askInNewChat(page, "What is the difference between net and gross?");
        assert.match(await note.innerText(), sentence);
        const thread = page.locator("main.chat-main");
        await thread.getByRole("button", { name: RETRY[lang], exact: true }).last().waitFor();
        assert.equal(await page.locator(".answer-error .failure-note__details summary").last().innerText(), DETAILS[lang]);
        assert.equal(await thread.getByRole("button", { name: RETRY[lang === "en" ? "hu" : "en"], exact: true }).count(), 0, "no Retry of the other language");
        assert.match(await page.locator(".rich-input").getAttribute("data-placeholder"), lang === "en" ? /Ask anything/ : /Kérdezz bármit/, "the composer speaks the window's language");
        await shoot(page, `second-day-chat-model-failed-${lang}`);
      } catch (error) {
        await onFailure(t, page, "second-day-chat-model-failed", error);
      }
    });
  }

  it("a failed automation run: the notification names it and says why, in each language, and the list shows it failed", async (t) => {
    const { page } = app;
    const id = `auto-${Date.now()}-brief1`;
    const name = "Morning brief";
    try {
      await control("clear", {});
      await control("answer-always", { contains: "Write the morning brief", answer: { status: 500, body: '{"error":{"message":"the model is overloaded"}}' } });
      await putProjectRecord(rest, projectId, "automations", id, automationRecord({ id, userId, workspaceId: projectId, name, prompt: "Write the morning brief." }));
      await setLanguage(page, "en");
      await nav(page, "Chat").click();
      await nav(page, "Automations").click();
      await page.locator('.automations-page[aria-busy="false"]').waitFor();
      const card = page.getByRole("article", { name, exact: true });
      await card.getByRole("button", { name: "Run now" }).click();
      // The run view opens over the page; the run fails on its first model call.
      const view = page.getByRole("dialog");
      await view.locator(".status-pill").filter({ hasText: "failed" }).first().waitFor();
      await view.locator(".run-view__foot").getByRole("button", { name: "Close" }).click();

      // The list, its counter and its Failed filter agree without leaving the page.
      await page.getByLabel("Counters").filter({ hasText: /1\s*Failed last run/ }).waitFor();
      await page.getByRole("group", { name: "Filter automations" }).getByRole("button", { name: "Failed" }).click();
      await card.waitFor();
      await shoot(page, "second-day-automations-failed-en");
      await page.getByRole("group", { name: "Filter automations" }).getByRole("button", { name: "All" }).click();

      for (const [shown, bell, title, body] of [
        ["en", "Notifications", `Automation failed: ${name}`, /^The automation “Morning brief” failed\. The AI service had a problem on its side and could not answer\./],
        ["hu", "Értesítések", `Sikertelen automatizálás: ${name}`, /^A\(z\) „Morning brief” automatizálás nem sikerült\. Az AI-szolgáltatás hibát jelzett a saját oldalán/],
      ]) {
        await setLanguage(page, shown);
        await page.getByRole("button", { name: bell, exact: true }).click();
        const panel = page.getByRole("dialog", { name: bell });
        const entry = panel.getByTestId("notification").filter({ hasText: title }).first();
        await entry.waitFor();
        assert.equal(await entry.locator(".notif-title").innerText(), title);
        const text = await entry.locator(".notif-body").innerText();
        assert.match(text, body);
        assert.doesNotMatch(text, /[{}]|error 500/, "no upstream JSON in the notification");
        assert.match(await entry.locator(".notif-time").innerText(), shown === "hu" ? /^(az imént|\d+ perce)$/ : /^(just now|\d+m ago)$/);
        await shoot(page, `second-day-notification-${shown}`);
        await page.keyboard.press("Escape");
        await panel.waitFor({ state: "hidden" });
      }
      await shoot(page, "second-day-automations-failed-hu");
      await setLanguage(page, "en");
    } catch (error) {
      await onFailure(t, page, "second-day-automation", error);
    }
  });
  it("approval cards for a document render in a chat and for an automation's skill step, in each language", async (t) => {
    const { page } = app;
    const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
    try {
      // A document whose asset lies outside the document store asks first.
      await control("clear", {});
      await setLanguage(page, "en");
      await turn({ action: "artifact.render_docx", title: "Budget memo", model: { title: "Budget memo", blocks: [{ type: "paragraph", text: "The budget for March." }], assets: [{ id: "logo", path: "/etc/hostname" }] } });
      await nav(page, "Chat").click();
      await page.getByTitle("New chat").click();
      const editor = page.locator(".rich-input");
      await editor.click();
      await editor.fill("Create a Word document budget-memo.docx with the budget for March");
      await editor.press("Enter");
      const chatCard = page.getByTestId("approval-card").last();
      await chatCard.waitFor();
      for (const lang of LANGS) {
        await setLanguage(page, lang);
        assert.match(await chatCard.innerText(), /budget-memo|Budget memo/);
        await shoot(page, `second-day-approval-render-${lang}`);
      }
      await page.locator(".chat-header").click();
      await page.keyboard.press("Escape");

      // An automation that asks before every step, whose model runs a skill with the run's whole prompt.
      await control("clear", {});
      const id = `auto-${Date.now()}-memo01`;
      await putProjectRecord(
        rest,
        projectId,
        "automations",
        id,
        automationRecord({
          id,
          userId,
          workspaceId: projectId,
          name: "Weekly memo",
          prompt: "Draft the weekly memo.",
          autonomyMode: "manual",
          steps: [{ id: "s1", title: "Draft the memo", instruction: "Use the document skill to draft the memo.", referencedContext: [], required: true, order: 0 }],
        }),
      );
      await turn({ action: "skill.run", skill: "docx", input: { request: "Automation: Weekly memo\n\nDraft the weekly memo.\n\nStep execution contract:\n- Execute the current step before moving to the next step.\n\nSafety: autonomy=manual, external_write=ask, external_send=ask, destructive=ask." } });
      await nav(page, "Chat").click();
      await nav(page, "Automations").click();
      await page.locator('.automations-page[aria-busy="false"]').waitFor();
      await page.getByRole("article", { name: "Weekly memo", exact: true }).getByRole("button", { name: "Run now" }).click();
      const view = page.getByRole("dialog");
      const runCard = view.getByRole("region", { name: /Approval needed|Jóváhagyás szükséges/ });
      await runCard.waitFor();
      for (const lang of LANGS) {
        await setLanguage(page, lang);
        await shoot(page, `second-day-approval-skill-step-${lang}`);
      }
      await view.locator(".run-view__card").getByRole("button", { name: /Stop run|Deny/ }).first().click();
      await view.locator(".run-view__foot").getByRole("button", { name: "Close" }).click();
      await setLanguage(page, "en");
    } catch (error) {
      await onFailure(t, page, "second-day-approval", error);
    }
  });
});

describe("with a model address that does not answer", () => {
  const USER = { email: "secondday@example.test", password: "secondday-pass-1" };
  let app;
  before(async () => {
    // The back end is started as scripts/run does, with an address nothing listens at.
    process.env.VARNOK_MODEL_UPSTREAM_URL = `http://127.0.0.1:${await freePort()}/v1/chat/completions`;
    app = await startSignedInApp({ prefix: "varnok-secondday-down-", user: USER, viewport: { width: 800, height: 600 }, modelConnected: false });
  });
  after(async () => {
    delete process.env.VARNOK_MODEL_UPSTREAM_URL;
    await stopSignedInApp(app);
  });

  for (const [lang, sentence] of [
    ["en", /^The AI model at http:\/\/127\.0\.0\.1:\d+\/v1\/chat\/completions could not be reached: connection refused\./],
    ["hu", /^Az AI-modell címe \(http:\/\/127\.0\.0\.1:\d+\/v1\/chat\/completions\) nem válaszol: a kapcsolatot elutasította\./],
  ]) {
    it(`the chat names the address that does not answer (${lang})`, async (t) => {
      const { page } = app;
      try {
        await setLanguage(page, lang);
        const note = await askInNewChat(page, "What is the difference between net and gross?");
        assert.match(await note.innerText(), sentence);
        await page.getByRole("button", { name: RETRY[lang], exact: true }).last().waitFor();
        await shoot(page, `second-day-chat-unreachable-${lang}`);
      } catch (error) {
        await onFailure(t, page, "second-day-chat-unreachable", error);
      }
    });
  }
});
