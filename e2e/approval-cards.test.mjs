// Approval cards in the running app, in English and in Hungarian, at 1280×800 and 800×600: a document render
// asked about in the chat and an automation's skill step asked about in its run view. Each card states the
// action as a sentence; the document model and the run prompt stay behind Details. Screenshots go to
// build/test-logs/approval-*.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { activeProjectId, automationRecord, controlCaller, logs, putProjectRecord, startSignedInApp, stopSignedInApp, userSession } from "./support.mjs";

const USER = { email: "cards.admin@example.test", password: "cards-pass-1", admin: true };
const SECTION_TEXT = "Revenue grew by twelve percent in the third quarter.";
const RENDER = {
  action: "artifact.render_pdf",
  title: "Quarterly report",
  output_name: "q3-report.pdf",
  model: { title: "Quarterly report", sections: [{ heading: "Summary", body: SECTION_TEXT }, { heading: "Costs", body: "Costs stayed flat." }] },
};
const SIZES = [
  { width: 1280, height: 800 },
  { width: 800, height: 600 },
];
const TEXTS = {
  en: { language: "English", approve: "Approve", deny: "Deny", details: "Details", render: "Varnok wants to make the PDF document “Quarterly report”.", skillQuestion: /^Approval needed — Varnok wants to load the skill “[a-z0-9-]+”\./ },
  hu: { language: "Magyar", approve: "Jóváhagyás", deny: "Elutasítás", details: "Részletek", render: "A Varnok el szeretné készíteni a „Quarterly report” PDF-dokumentumot.", skillQuestion: /^Jóváhagyás szükséges — A Varnok be szeretné tölteni az? „[a-z0-9-]+” skillt\./ },
};

let app;
let page;
let control;
let rest;
let userId;
let projectId;

const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
const nav = (label) => page.locator(".nav-rail").getByRole("button", { name: label, exact: true }).first();

async function shot(name, size) {
  mkdirSync(logs, { recursive: true });
  await page.setViewportSize(size);
  await page.screenshot({ path: join(logs, name) });
}

/** The window's language, theme and autonomy, chosen in Settings as a user does. */
async function choose({ language, theme }) {
  await page.getByTitle("Settings", { exact: true }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.getByRole("button", { name: "Appearance" }).click();
  await settings.getByRole("combobox", { name: "Theme" }).selectOption(theme);
  await page.waitForFunction((want) => document.documentElement.dataset.theme === want, theme.toLowerCase());
  await settings.getByRole("combobox", { name: "Language" }).selectOption(language);
  await settings.getByRole("button", { name: "Assistant" }).click();
  await settings.getByRole("combobox", { name: "Autonomy mode" }).selectOption("Manual");
  await settings.getByRole("button", { name: "Close settings" }).click();
}

/** The keyboard's focus ring on a control: drawn, at least 2 px, and not the colour of the control itself. */
async function focusRing(locator) {
  await locator.evaluate((el) => {
    el.blur();
    el.previousElementSibling?.focus?.();
  });
  // Focus that arrives by the keyboard is what shows a ring.
  for (let i = 0; i < 30 && !(await locator.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press("Tab");
  return locator.evaluate((el) => {
    const style = getComputedStyle(el);
    return { focused: el === document.activeElement, style: style.outlineStyle, width: parseFloat(style.outlineWidth), ring: style.outlineColor, fill: style.backgroundColor };
  });
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-approval-cards-", user: USER, viewport: SIZES[0] });
  ({ page } = app);
  control = controlCaller(app.backend);
  ({ userId, rest } = await userSession(app.backend, USER));
  projectId = await activeProjectId(rest, userId);
});

after(() => stopSignedInApp(app));

describe("approval cards", () => {
  for (const [lang, theme] of [
    ["en", "Dark"],
    ["hu", "Light"],
  ]) {
    const t = TEXTS[lang];
    it(`a document render in ${t.language} (${theme.toLowerCase()} theme) is a sentence with its values, the model behind ${t.details}`, async (ctx) => {
      await page.setViewportSize(SIZES[0]);
      await choose({ language: t.language, theme });
      await control("clear", {});
      await turn(RENDER);
      for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Stopped before rendering." });
      await nav("Chat").click();
      await page.getByTitle("New chat").click();
      const editor = page.locator(".rich-input");
      await editor.click();
      await editor.fill("Create a PDF report of the quarterly summary and save it as q3-report.pdf");
      await editor.press("Enter");
      const row = page.locator(".agent-row").last();
      try {
        // Manual autonomy asks before every step: the skills the task loads come first and are allowed.
        let card = row.getByTestId("approval-card").last();
        for (let i = 0; i < 10; i++) {
          await card.waitFor();
          if ((await card.innerText()).includes(t.render)) break;
          await card.getByRole("button", { name: t.approve }).click();
          await card.waitFor({ state: "detached" }).catch(() => undefined);
          card = row.getByTestId("approval-card").last();
        }
        await card.getByText(t.render).waitFor();
        const text = await card.innerText();
        assert.ok(text.includes("q3-report.pdf"), "the file name is one of the values");
        assert.ok(!text.includes(SECTION_TEXT) && !text.includes('"sections"'), "the document model is not on the card");
        const ring = await focusRing(card.getByRole("button", { name: t.approve }));
        assert.ok(ring.focused && ring.style !== "none" && ring.width >= 2 && ring.ring !== ring.fill, `the primary button shows a focus ring: ${JSON.stringify(ring)}`);
        for (const size of SIZES) await shot(`approval-render-${lang}-${size.width}x${size.height}.png`, size);
        await card.getByRole("button", { name: t.details }).click();
        await card.getByText(SECTION_TEXT, { exact: false }).waitFor();
        await shot(`approval-render-${lang}-details-800x600.png`, SIZES[1]);
        await card.getByRole("button", { name: t.deny }).click();
        await page.waitForFunction(() => !document.querySelector(".send-button--stop"));
      } catch (error) {
        await page.screenshot({ path: join(logs, `approval-render-${lang}-failed.png`) }).catch(() => undefined);
        ctx.diagnostic(await row.innerText().catch(() => "no agent row"));
        throw error;
      }
    });

    it(`an automation's skill step in ${t.language} names the skill; its run prompt stays behind Details`, async (ctx) => {
      await page.setViewportSize(SIZES[0]);
      await control("clear", {});
      for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Nothing done." });
      const now = Date.now();
      const id = `auto-${now}-brief${lang}`;
      const name = `Weekly brief ${lang}`;
      const stamp = new Date(now).toISOString();
      const record = automationRecord({
        id,
        userId,
        name,
        prompt: "Write the weekly brief as a Word document.",
        autonomyMode: "manual",
        chatMode: "create_new",
        steps: [{ id: "s1", order: 0, title: "Draft", instruction: "Draft the brief.", required: true }],
        createdAt: stamp,
        updatedAt: stamp,
        workspaceId: projectId,
      });
      await putProjectRecord(rest, projectId, "automations", id, record);
      await nav("Chat").click();
      await nav("Automations").click();
      const card = page.getByRole("article", { name, exact: true });
      try {
        await card.getByRole("button", { name: "Run now" }).click();
        const approval = page.getByRole("dialog").getByRole("region", { name: "Approval needed" });
        await approval.waitFor();
        await approval.getByText(/Varnok wants to load the skill “[a-z0-9-]+”\./).waitFor();
        assert.doesNotMatch(await approval.innerText(), /Step execution contract|autonomy=manual/, "the run prompt is not on the card");
        for (const size of SIZES) await shot(`approval-skill-step-${lang}-${size.width}x${size.height}.png`, size);
        await approval.getByRole("button", { name: "Details" }).click();
        await approval.locator(".approval-card__args").waitFor();

        // The linked chat asks the same question in the window's language.
        await page.getByRole("dialog").getByRole("button", { name: "Open linked chat" }).click();
        const question = page.locator(".question-card__text").last();
        await question.waitFor();
        const asked = await question.innerText();
        assert.match(asked, t.skillQuestion);
        assert.doesNotMatch(asked, /Step execution contract|autonomy=manual|"input"/, "the chat's question has no run prompt either");
        for (const size of SIZES) await shot(`approval-skill-step-chat-${lang}-${size.width}x${size.height}.png`, size);

        await page.setViewportSize(SIZES[0]);
        await nav("Automations").click();
        await page.getByRole("article", { name, exact: true }).getByRole("button", { name: "Watch live" }).click();
        // What is stopped is in view first, as a user sees it.
        await page.getByRole("dialog").getByRole("region", { name: "Approval needed" }).waitFor();
        await page.getByRole("dialog").getByRole("button", { name: "Stop run" }).click();
        await page.getByRole("dialog").getByRole("region", { name: "Approval needed" }).waitFor({ state: "detached" });
      } catch (error) {
        await page.screenshot({ path: join(logs, `approval-skill-step-${lang}-failed.png`) }).catch(() => undefined);
        ctx.diagnostic(await page.getByRole("dialog").innerText().catch(() => "no run view"));
        throw error;
      }
      await page.keyboard.press("Escape");
    });
  }
});
