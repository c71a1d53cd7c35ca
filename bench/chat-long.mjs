// Chat page with long chats, run by hand against the harness (not part of the test suites), from web/:
//   node ../bench/chat-long.mjs [sizes...]     (VARNOK_BIN names a harness build other than build/bin)
// Fills chats of plain questions and markdown answers into the signed-in user's database, opens each from
// the chat list and prints the time until its last message is in the page, the page's element count and
// the time of 20 keystrokes in the composer (each the median of three opens), with the time of the page's
// first read of rows (its newest page) and the time until every row of the chat has been read.
import { startSignedInApp, stopSignedInApp } from "../e2e/support.mjs";

const SIZES = process.argv.slice(2).map(Number).filter((n) => n > 0);
const sizes = SIZES.length > 0 ? SIZES : [20, 500, 2000, 5000];
const USER = { email: "bench.long@example.test", password: "bench-long-pass-1" };
const KEYS = "abcdefghijklmnopqrst";

function answerText(i, last) {
  return [
    `Here is answer **${i}** with a short list:`,
    "",
    `- first point of ${i}`,
    "- second point with `inline code`",
    "- a [reference link](https://example.com/doc)",
    "",
    "```js",
    `const value${i} = compute(${i});`,
    "console.log(value);",
    "```",
    last ? `END-OF-CHAT-${last}` : "That is all.",
  ].join("\n");
}

/** Writes one chat of `count` rows through the page's own database handle. */
async function fillChat(page, count) {
  const id = `bench-${count}-${Date.now()}`;
  const rows = [];
  const start = Date.parse("2026-01-01T00:00:00Z");
  for (let i = 0; i < count; i++) {
    const user = i % 2 === 0;
    const created = new Date(start + i * 1000).toISOString();
    const content = user ? `Question ${i}: how does part ${i} of the report work?` : answerText(i, i === count - 1 ? count : 0);
    rows.push([`${id}-m${i}`, id, user ? "user" : "assistant", content, created]);
  }
  await page.evaluate(
    async ({ id, title, rows }) => {
      const db = globalThis.__varnokDb;
      await db.execute("INSERT INTO sessions (id, title) VALUES (?, ?)", [id, title]);
      for (let at = 0; at < rows.length; at += 200) {
        const batch = rows.slice(at, at + 200);
        await db.execute(`INSERT INTO messages (id, session_id, role, content, created_at) VALUES ${batch.map(() => "(?, ?, ?, ?, ?)").join(", ")}`, batch.flat());
      }
    },
    { id, title: `Long chat ${count}`, rows },
  );
}

async function measure(page, count) {
  await page.getByTitle("New chat").click();
  await page.waitForFunction(() => !document.querySelector(".chat-messages"));
  const marker = `END-OF-CHAT-${count}`;
  await page.evaluate(() => {
    globalThis.__benchReads = [];
    globalThis.__benchOpened = performance.now();
  });
  const started = performance.now();
  await page.locator(`.chat-row__button[title="Long chat ${count}"]`).click();
  await page.waitForFunction((m) => {
    const rows = document.querySelectorAll(".chat-messages .answer");
    return rows.length > 0 && rows[rows.length - 1].textContent.includes(m);
  }, marker, { polling: "raf", timeout: 300_000 });
  const openSeconds = (performance.now() - started) / 1000;
  const elements = await page.evaluate(() => document.querySelectorAll("*").length);
  const editor = page.locator(".rich-input");
  await editor.click();
  const typed = performance.now();
  await page.keyboard.type(KEYS);
  await page.waitForFunction((k) => (document.querySelector(".rich-input")?.textContent ?? "").includes(k), KEYS, { polling: "raf" });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  const typeSeconds = (performance.now() - typed) / 1000;
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Backspace");
  // The page's first read of message rows, and the time from the click until it had read every row (the
  // keystrokes above may overlap the reading of older rows, as a user's would).
  await page.waitForFunction((n) => new Set(globalThis.__benchReads.flatMap((r) => r.ids)).size >= n, count, { timeout: 300_000 });
  const { readSeconds, allReadSeconds } = await page.evaluate(() => {
    const reads = globalThis.__benchReads;
    return { readSeconds: (reads[0].end - reads[0].start) / 1000, allReadSeconds: (Math.max(...reads.map((r) => r.end)) - globalThis.__benchOpened) / 1000 };
  });
  return { count, openSeconds, readSeconds, allReadSeconds, elements, typeSeconds };
}

const app = await startSignedInApp({ prefix: "varnok-bench-chat-", user: USER, viewport: { width: 1280, height: 800 } });
try {
  const { page } = app;
  await page.waitForFunction(() => Boolean(globalThis.__varnokDb));
  for (const count of sizes) await fillChat(page, count);
  await page.reload();
  await page.waitForFunction(() => Boolean(globalThis.__varnokDb));
  // Times every read of message rows the page makes (the chat list's and the title's reads are other tables).
  await page.evaluate(() => {
    const db = globalThis.__varnokDb;
    const select = db.select.bind(db);
    db.select = async (query, values) => {
      const start = performance.now();
      const rows = await select(query, values);
      if (/FROM messages WHERE session_id = \?/.test(query) && !/role = 'user'/.test(query)) globalThis.__benchReads?.push({ start, end: performance.now(), ids: rows.map((r) => r.id) });
      return rows;
    };
  });
  await page.locator(".nav-rail").waitFor();
  await page.locator(`.chat-row__button[title="Long chat ${sizes[0]}"]`).waitFor();
  // One warm-up open so that the first measured chat does not pay for loading the page's code.
  await measure(page, sizes[0]);
  // The median of three opens of each chat, as a shared machine makes single figures noisy.
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const results = [];
  for (const count of sizes) {
    const runs = [];
    for (let i = 0; i < 3; i++) runs.push(await measure(page, count));
    const of = (key) => median(runs.map((r) => r[key]));
    results.push({ count, openSeconds: of("openSeconds"), readSeconds: of("readSeconds"), allReadSeconds: of("allReadSeconds"), elements: of("elements"), typeSeconds: of("typeSeconds") });
  }
  console.log("| messages in the chat | open until the last message is in the page | of which the first read of rows | every row read | page elements | 20 keystrokes in the composer |");
  console.log("|---|---|---|---|---|---|");
  for (const r of results) {
    console.log(`| ${r.count} | ${r.openSeconds.toFixed(2)} s | ${r.readSeconds.toFixed(2)} s | ${r.allReadSeconds.toFixed(2)} s | ${r.elements} | ${r.typeSeconds.toFixed(2)} s |`);
  }
  const first = results[0];
  const last = results[results.length - 1];
  console.log(`keystrokes ${last.count}/${first.count}: ${(last.typeSeconds / first.typeSeconds).toFixed(2)}x; open ${last.count}/${first.count}: ${(last.openSeconds / first.openSeconds).toFixed(2)}x`);
} finally {
  await stopSignedInApp(app);
}
