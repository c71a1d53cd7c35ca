// A long chat in the running app: it opens from a read of its newest rows only, scrolling up brings in the
// older ones without moving what the user looks at, the oldest is reachable, a send still shows the newest,
// and every row is read and drawn exactly once.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp } from "./support.mjs";

const USER = { email: "long.chat@example.test", password: "long-chat-pass-1" };
const CHAT = "A long working chat";
const COUNT = 300;

let app;
let page;

async function fillChat() {
  const rows = [];
  const start = Date.parse("2026-01-01T00:00:00Z");
  for (let i = 0; i < COUNT; i++) {
    const user = i % 2 === 0;
    const content = user ? `Question ${i}: what does step ${i} do?` : `Step ${i - 1} does this:\n\n- one\n- two with \`code\`\n\n\`\`\`js\nrun(${i});\n\`\`\``;
    rows.push([`long-m${i}`, "long-chat", user ? "user" : "assistant", content, new Date(start + i * 1000).toISOString()]);
  }
  await page.waitForFunction(() => Boolean(globalThis.__varnokDb));
  await page.evaluate(
    async ({ title, rows }) => {
      const db = globalThis.__varnokDb;
      await db.execute("INSERT INTO sessions (id, title) VALUES (?, ?)", ["long-chat", title]);
      for (let at = 0; at < rows.length; at += 100) {
        const batch = rows.slice(at, at + 100);
        await db.execute(`INSERT INTO messages (id, session_id, role, content, created_at) VALUES ${batch.map(() => "(?, ?, ?, ?, ?)").join(", ")}`, batch.flat());
      }
    },
    { title: CHAT, rows },
  );
}

/** Where a row's text sits in the scrolling list: its top relative to the list's visible top, or null. */
const rowTop = (text) =>
  page.evaluate((t) => {
    const list = document.querySelector(".chat-messages");
    const row = [...list.querySelectorAll(".user-bubble__text")].find((e) => e.textContent === t);
    return row ? row.getBoundingClientRect().top - list.getBoundingClientRect().top : null;
  }, text);

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-long-chat-", user: USER, viewport: { width: 1280, height: 800 } });
  ({ page } = app);
  await fillChat();
  await page.reload();
  await page.waitForFunction(() => Boolean(globalThis.__varnokDb));
  // Records the rows of every newest-first message read the page makes.
  await page.evaluate(() => {
    const db = globalThis.__varnokDb;
    const select = db.select.bind(db);
    globalThis.__messageReads = [];
    db.select = async (query, values) => {
      const rows = await select(query, values);
      if (/FROM messages/.test(query) && /DESC, rowid DESC/.test(query)) globalThis.__messageReads.push(rows.map((r) => r.id));
      return rows;
    };
  });
  await page.locator(`.chat-row__button[title="${CHAT}"]`).click();
  await page.getByText(`Question ${COUNT - 2}: what does step ${COUNT - 2} do?`).waitFor();
});

after(() => stopSignedInApp(app));

describe("a long chat", () => {
  it("reaches the oldest message by scrolling up and shows the newest after a send", async () => {
    try {
      const list = page.locator(".chat-messages");
      const drawn = () => page.evaluate(() => document.querySelectorAll(".chat-messages .user-row, .chat-messages .answer").length);
      const opened = await drawn();
      assert.ok(opened > 0 && opened < COUNT, `the chat opens with its newest rows only (${opened} of ${COUNT} drawn)`);
      assert.equal(await rowTop("Question 0: what does step 0 do?"), null);
      assert.equal(await page.locator(".chat-header__title").textContent(), "Question 0: what does step 0 do?");
      // The first read holds a page of the newest rows (and one to tell whether older ones exist); the later
      // reads bring the rest.
      await page.waitForFunction((n) => new Set(globalThis.__messageReads.flat()).size >= n, COUNT);
      const reads = await page.evaluate(() => globalThis.__messageReads);
      assert.ok(reads.length > 1 && reads[0].length <= opened + 1, `the chat opened from a page (${reads.map((r) => r.length).join(", ")} rows read)`);
      assert.ok(reads[0].includes(`long-m${COUNT - 1}`));
      assert.equal(new Set(reads.flat()).size, COUNT);

      // The first drawn row stays where it was when older rows come in above it.
      const firstText = await page.locator(".chat-messages .user-bubble__text").first().textContent();
      await list.evaluate((e) => (e.scrollTop = 0));
      await page.waitForFunction((n) => document.querySelectorAll(".chat-messages .user-row, .chat-messages .answer").length > n, opened);
      const kept = await rowTop(firstText);
      assert.ok(kept !== null && kept >= -5 && kept < 100, `the row that was at the top is still in view after older rows came in (${kept})`);

      for (let i = 0; i < 40 && (await rowTop("Question 0: what does step 0 do?")) === null; i++) {
        await list.evaluate((e) => (e.scrollTop = 0));
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      }
      await list.evaluate((e) => (e.scrollTop = 0));
      const oldest = await rowTop("Question 0: what does step 0 do?");
      assert.ok(oldest !== null && oldest >= 0 && oldest < 200, `the oldest message is at the top of the list (${oldest})`);

      await controlCaller(app.backend)("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: "The first question asked about step zero." } }] }] });
      const editor = page.locator(".rich-input");
      await editor.click();
      await editor.fill("What is the first question about?");
      await editor.press("Enter");
      const answer = page.locator(".chat-messages .answer").last();
      await answer.getByText("The first question asked about step zero.").waitFor();
      await page.waitForFunction(() => !document.querySelector(".send-button--stop"));
      await answer.getByTitle("Válasz másolása").waitFor();
      const inView = await answer.evaluate((e) => {
        const l = e.closest(".chat-messages").getBoundingClientRect();
        const r = e.getBoundingClientRect();
        return r.bottom <= l.bottom + 2 && r.top >= l.top - 2;
      });
      assert.ok(inView, "the new answer is scrolled into view");
      assert.ok((await drawn()) < COUNT, "after the send the list is back to its newest rows");

      // The page's find draws the whole chat: each question once, the new one after the oldest.
      await page.keyboard.press("Control+f");
      await page.waitForFunction((n) => document.querySelectorAll(".chat-messages .user-row, .chat-messages .answer").length >= n, COUNT + 2);
      const questions = await page.evaluate(() => [...document.querySelectorAll(".chat-messages .user-bubble__text")].map((e) => e.textContent));
      assert.equal(questions.length, COUNT / 2 + 1);
      assert.equal(new Set(questions).size, questions.length);
      assert.equal(questions[0], "Question 0: what does step 0 do?");
      assert.equal(questions.at(-1), "What is the first question about?");
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "long-chat-failure.png") }).catch(() => undefined);
      throw error;
    }
  });
});
