// The frame, the chat page, the artifact panel and the Artifacts page at the window sizes the app runs at,
// from the main window's 800x600 up: nothing may be cut off or scrolled out of the window.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, renderKnownPdf, startSignedInApp, stopSignedInApp } from "./support.mjs";

const USER = { email: "layout.user@example.test", password: "layout-pass-1" };
const SIZES = [
  { width: 800, height: 600 },
  { width: 1280, height: 800 },
  { width: 1400, height: 900 },
  { width: 1920, height: 1080 },
];
const INVOICE = { kind: "invoice", invoiceNumber: "L-1", seller: { name: "Varnok Kft." }, buyer: { name: "Anna Kiss" }, lineItems: [{ description: "Item", quantity: 1, unitPrice: 10, vatRate: 27 }] };

let app;
let home;
let backend;
let page;
let knownPdf;

const control = (path, body) => controlCaller(backend)(path, body);

const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });

async function send(text) {
  const editor = page.locator(".rich-input");
  await editor.click();
  await editor.fill(text);
  await editor.press("Enter");
}

/** Every drawn box of the page's main parts that leaves the window, and whether anything scrolled sideways. */
function outOfWindow() {
  return page.evaluate(() => {
    const vw = window.innerWidth;
    const parts = [".nav-rail", ".chat-sidebar", ".chat-main", ".chat-header", ".composer", ".composer-toolbar", ".starter-card", ".av-panel", ".av-panel-header", ".av-panel-body", ".av-page-main", ".av-card"];
    const out = [];
    for (const selector of parts) {
      for (const el of document.querySelectorAll(selector)) {
        if (el.getClientRects().length === 0) continue;
        const r = el.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.left < -0.5 || r.right > vw + 0.5) out.push(`${selector} spans ${Math.round(r.left)}..${Math.round(r.right)} of ${vw}`);
      }
    }
    const frame = document.querySelector(".app-frame");
    if (document.scrollingElement.scrollLeft !== 0 || document.scrollingElement.scrollWidth > vw) out.push(`the document scrolls sideways (${document.scrollingElement.scrollWidth})`);
    if (frame && frame.scrollLeft !== 0) out.push(`the frame is scrolled by ${frame.scrollLeft}`);
    return out;
  });
}

const box = (selector) => page.locator(selector).first().boundingBox();

/** The PDF toolbar's buttons that are cut by it, by the preview or by the window (none may be), and a toolbar that
 * does not keep to one row. */
function cutToolbar() {
  return page.evaluate(() => {
    const bar = document.querySelector(".av-panel .av-pdf-toolbar");
    if (!bar) return ["no toolbar"];
    const area = bar.closest(".av-pdf-area").getBoundingClientRect();
    const own = bar.getBoundingClientRect();
    const right = Math.min(window.innerWidth, area.right, own.right);
    const left = Math.max(0, area.left, own.left);
    const out = [];
    for (const el of bar.querySelectorAll("button, .av-pdf-pageinfo, .av-pdf-percent")) {
      const r = el.getBoundingClientRect();
      const name = el.getAttribute("title") || el.textContent.trim();
      if (r.width === 0) out.push(`${name} is not drawn`);
      else if (r.left < left - 0.5 || r.right > right + 0.5) out.push(`${name} spans ${Math.round(r.left)}..${Math.round(r.right)} of ${Math.round(left)}..${Math.round(right)}`);
    }
    if (bar.scrollWidth > bar.clientWidth + 1) out.push(`the toolbar overflows (${bar.scrollWidth} > ${bar.clientWidth})`);
    const rows = new Set([...bar.querySelectorAll("button")].map((el) => Math.round(el.getBoundingClientRect().top / 8)));
    if (rows.size > 1) out.push(`the toolbar takes ${rows.size} rows`);
    return out;
  });
}

/** What is wrong with the first artifact card of the page: its names hidden or cut, its pill clipped, its meta line broken up. */
function crampedCard(scope) {
  return page.evaluate((scope) => {
    const card = document.querySelector(`${scope} .av-card`);
    const out = [];
    const c = card.getBoundingClientRect();
    for (const selector of [".av-card-name", ".av-card-file"]) {
      const el = card.querySelector(selector);
      const r = el.getBoundingClientRect();
      if (r.width < 60) out.push(`${selector} is ${Math.round(r.width)} px wide`);
      else if (el.scrollWidth > el.clientWidth + 1) out.push(`${selector} "${el.textContent}" is cut (${el.scrollWidth} > ${el.clientWidth})`);
    }
    const pill = card.querySelector(".av-kind-pill").getBoundingClientRect();
    if (pill.right > c.right - 1 || pill.left < c.left) out.push(`the kind pill spans ${Math.round(pill.left)}..${Math.round(pill.right)} of the card's ${Math.round(c.left)}..${Math.round(c.right)}`);
    const meta = card.querySelector(".av-card-meta");
    const style = getComputedStyle(meta);
    const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
    const lines = Math.round(meta.getBoundingClientRect().height / lineHeight);
    if (lines > 2) out.push(`the meta line "${meta.textContent}" takes ${lines} lines`);
    return out;
  }, scope);
}

async function expectInside(label, { composer = true } = {}) {
  assert.deepEqual(await outOfWindow(), [], label);
  // A focused composer must not pull the frame sideways.
  if (composer) {
    await page.locator(".rich-input").click();
    assert.deepEqual(await outOfWindow(), [], `${label}, composer focused`);
  }
  assert.equal((await box(".nav-rail")).x, 0, `${label}: the rail starts at the window's left edge`);
}

async function shot(name) {
  mkdirSync(logs, { recursive: true });
  await page.screenshot({ path: join(logs, `layout-${name}.png`) });
}

const chatRow = (text) => page.locator(".chat-row", { hasText: text }).first();

async function closePanel() {
  const close = page.getByRole("button", { name: "Close preview" });
  if (await close.count()) await close.click();
  await page.locator(".av-panel").waitFor({ state: "detached" });
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-layout-", user: USER, viewport: SIZES[1] });
  ({ home, backend, page } = app);
  knownPdf = renderKnownPdf(home, INVOICE);

  // A chat with a rendered PDF and a long answer, and a chat with a short one.
  await turn({ action: "artifact.render_pdf", title: "Invoice L-1", model: INVOICE });
  await turn({ action: "artifact.verify", path: knownPdf, expected_kind: "pdf" });
  await turn({ action: "artifact.design_lint", path: knownPdf, kind: "pdf", model: INVOICE });
  const long = "Rendered the invoice L-1 as a PDF. " + "The invoice lists one item, its VAT and the amount due; ".repeat(12);
  for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: long });
  await send("Create the invoice L-1 as a PDF file");
  await page.locator(".agent-row .av-card").first().waitFor();
  await page.locator(".av-panel").waitFor();
  await page.locator(".agent-row", { hasText: "Rendered the invoice L-1" }).waitFor();
  await closePanel();

  await control("clear", {});
  await turn({ action: "file.write", path: "~/short.txt", content: "ok\n" });
  await turn({ action: "file.read", path: "~/short.txt" });
  for (let i = 0; i < 2; i++) await turn({ action: "task.complete", summary: "Wrote short.txt." });
  await page.getByTitle("New chat").click();
  await send("Write a file short.txt that says ok");
  await page.locator(".agent-row", { hasText: "Wrote short.txt." }).waitFor();
});

after(() => stopSignedInApp(app));

describe("layout at every window size from 800x600 up", () => {
  afterEach(async (t) => {
    if (!t.passed) await shot(`failed-${t.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 40)}`);
  });

  for (const size of SIZES) {
    const name = `${size.width}x${size.height}`;
    it(`keeps the chat page, the panel and the Artifacts page inside a ${name} window`, async () => {
      await page.setViewportSize(size);
      await page.locator(".nav-route", { hasText: /^Chat$/ }).click();

      await page.getByTitle("New chat").click();
      await page.locator(".starter-card").first().waitFor();
      await expectInside(`${name} new chat`);
      await shot(`${name}-new-chat`);

      // The conversation column does not follow its content: the same place in a short and a long chat.
      await chatRow("short.txt").click();
      await page.locator(".agent-row", { hasText: "Wrote short.txt." }).waitFor();
      const shortMain = await box(".chat-main");
      const shortComposer = await box(".composer");
      await chatRow("invoice L-1").click();
      const row = page.locator(".agent-row", { hasText: "Rendered the invoice L-1" });
      await row.waitFor();
      assert.deepEqual(await box(".chat-main"), shortMain, `${name}: the conversation column keeps its place`);
      assert.deepEqual(await box(".composer"), shortComposer, `${name}: the composer keeps its place`);
      await expectInside(`${name} chat`);

      await row.locator(".av-card-thumb").first().click();
      await page.locator('.av-panel .av-pdf-page[data-rendered="true"]').first().waitFor();
      await expectInside(`${name} chat with the preview`);
      const panel = await box(".av-panel");
      const main = await box(".chat-main");
      // The panel keeps 520 px where the window has room; in a small one it gives way so that the conversation
      // keeps 320 px above 1100 px and 300 px below.
      assert.ok(panel.width >= Math.min(519, size.width - 365), `${name}: the panel keeps its minimum width (${panel.width})`);
      const least = size.width > 1100 ? 319 : 299;
      assert.ok(main.x + main.width <= panel.x + 1, `${name}: the conversation ends where the panel starts`);
      assert.ok(main.width >= least, `${name}: the conversation keeps a usable width (${main.width})`);
      assert.deepEqual(await cutToolbar(), [], `${name}: every button of the preview toolbar is whole`);
      assert.deepEqual(await crampedCard(".agent-row"), [], `${name}: the card in the conversation reads`);
      await shot(`${name}-chat-panel`);

      // Dragging the grip far to the left cannot push anything out of the window.
      const grip = await box(".av-panel-resize");
      await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
      await page.mouse.down();
      await page.mouse.move(grip.x - 1500, grip.y + grip.height / 2, { steps: 5 });
      await page.mouse.up();
      await expectInside(`${name} chat after widening the panel`);
      assert.ok((await box(".chat-main")).width >= least, `${name}: the widened panel leaves the conversation usable`);
      await page.locator(".av-panel-resize").dblclick();
      await closePanel();

      await page.locator(".nav-route", { hasText: /^Artifacts$/ }).click();
      const card = page.locator(".av-page .av-card").first();
      await card.waitFor();
      await card.locator(".av-card-thumb").click();
      await page.locator(".av-panel").waitFor();
      await page.getByPlaceholder("Search artifacts...").click();
      await expectInside(`${name} Artifacts page with the preview`, { composer: false });
      const list = await box(".av-page-main");
      assert.ok(list.width >= (size.width > 1100 ? 319 : 299), `${name}: the card list stays usable (${list.width})`);
      assert.deepEqual(await crampedCard(".av-page"), [], `${name}: the card beside the preview reads`);
      await page.locator('.av-panel .av-pdf-page[data-rendered="true"]').first().waitFor();
      assert.deepEqual(await cutToolbar(), [], `${name}: every button of the preview toolbar is whole beside the list`);
      await shot(`${name}-artifacts-panel`);
      await closePanel();
    });
  }
});
