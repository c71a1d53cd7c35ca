// Message cards in the running app: a hostile visualisation stays inside its frame, and the e-mail draft
// card saves, sends (after approval) and resends against the Gmail stand-in, which fails one resend.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp, webRequire, connectGoogleStandin } from "./support.mjs";

const { simpleParser } = webRequire("mailparser");

const USER = { email: "cards.user@example.test", password: "cards-pass-1" };
const TOKEN = "ya29.standin-access-token";

let app;
let control;
let google;
let trap;
const trapped = [];
const pageRequests = [];

const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });

async function ask(text) {
  const editor = app.page.locator(".rich-input");
  await editor.click();
  await editor.fill(text);
  await editor.press("Enter");
  return app.page.locator(".agent-row").last();
}

async function standin(path) {
  const res = await fetch(`${google}${path}`, { headers: { Authorization: `Bearer ${TOKEN}` } });
  assert.equal(res.status, 200, `stand-in ${path}`);
  return res.json();
}

async function sentMessages() {
  const { messages = [] } = await standin("/gmail/v1/users/me/messages?q=in:sent");
  return Promise.all(messages.map(async (m) => simpleParser(Buffer.from((await standin(`/gmail/v1/users/me/messages/${m.id}?format=raw`)).raw, "base64url"))));
}

async function shot(name) {
  mkdirSync(logs, { recursive: true });
  await app.page.screenshot({ path: join(logs, name) }).catch(() => undefined);
}

before(async () => {
  trap = createServer((req, res) => {
    trapped.push(req.url);
    res.end("");
  });
  await new Promise((resolve) => trap.listen(0, "127.0.0.1", resolve));
  app = await startSignedInApp({ prefix: "varnok-cards-", user: USER });
  control = controlCaller(app.backend);
  google = app.backend.google.VARNOK_GOOGLE_API_BASE;
  app.page.on("request", (r) => pageRequests.push(r.url()));
});

after(async () => {
  await stopSignedInApp(app);
  trap?.close();
});

describe("message cards", () => {
  it("a visualisation loads nothing, runs nothing and clamps its height", async (t) => {
    const bait = `http://127.0.0.1:${trap.address().port}`;
    const html = [
      `<style>@import url("${bait}/import.css"); .bg { background: url(${bait}/bg.png); height: 40px; }</style>`,
      `<script>new Image().src = "${bait}/script-ran"; document.title = "ran";</script>`,
      `<div class="bg"><h2>Negyedéves bevétel</h2><p class="muted">millió Ft</p></div>`,
      `<img src="${bait}/img.png" srcset="${bait}/set.png 2x" alt="x">`,
      `<svg width="300" height="120"><rect x="10" y="20" width="60" height="90" fill="#c48a3a"/><text x="12" y="15">Q1</text></svg>`,
    ].join("\n");
    const post = { id: "1790", text: "Új kiadás 🎉\nNézd meg!", author: { username: "varnok", name: "Varnok", profileImageUrl: `${bait}/avatar.png` }, metrics: { like_count: 1500, reply_count: 12, retweet_count: 3400, impression_count: 2_500_000 } };
    const answer = ["Kész.", "", "```visualization", html, "```", "", "```x_post_card", JSON.stringify(post), "```"].join("\n");
    await control("clear", {});
    for (let i = 0; i < 3; i++) await control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: answer } }] }] });
    await ask("What does the quarterly revenue look like?");
    const page = app.page;
    try {
      const frame = page.locator('iframe[title="Varnok visualization - Visualization"]').last();
      await frame.waitFor();
      assert.equal(await frame.getAttribute("sandbox"), "");
      await page.frameLocator('iframe[title="Varnok visualization - Visualization"]').last().getByText("Negyedéves bevétel").waitFor();
      await page.getByText("1.5K likes").last().waitFor();
      await frame.scrollIntoViewIfNeeded();
      // The screenshot after the scroll has been painted.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await shot("cards-visualization.png");
      await page.getByTestId("x-post-card").last().scrollIntoViewIfNeeded();
      await shot("cards-x-post.png");
      assert.deepEqual(trapped, [], "nothing reached the outside server");
      assert.deepEqual(pageRequests.filter((u) => u.startsWith(bait)), [], "no request left the page for it");
      assert.notEqual(await page.title(), "ran");

      await control("clear", {});
      await turn({ action: "visualization.render", title: "Magas", html: "<p>tall</p>", height: 2000 });
      await turn({ action: "visualization.render", title: "Alacsony", html: "<p>short</p>", height: 100 });
      for (let i = 0; i < 6; i++) await turn({ action: "task.complete", summary: "Kész." });
      const row = await ask("Create a visualization of the quarterly revenue");
      // The skills this task routes to do not list visualization.render, so each render asks first.
      const short = row.locator('iframe[title="Varnok visualization - Alacsony"]');
      for (let i = 0; i < 600 && (await short.count()) === 0; i++) {
        const approve = row.getByRole("button", { name: "Jóváhagyás", exact: true });
        if (await approve.count()) await approve.first().click().catch(() => undefined);
        await new Promise((r) => setTimeout(r, 100));
      }
      await short.waitFor();
      const tallBox = await row.locator('iframe[title="Varnok visualization - Magas"]').boundingBox();
      const shortBox = await short.boundingBox();
      assert.equal(Math.round(tallBox.height), 820);
      assert.equal(Math.round(shortBox.height), 220);
      // The run ends before the next case writes to the composer.
      await row.getByText(/^(Kész\.|Sikertelen)$/).first().waitFor();
    } catch (error) {
      await shot("cards-visualization-failed.png");
      t.diagnostic(await app.page.locator(".chat-main, main").first().innerText().catch(() => "no chat"));
      throw error;
    }
  });

  it("without a Google account the draft stays local and offers to connect", async (t) => {
    await control("clear", {});
    await turn({ action: "email.compose", to: "anna@example.test", subject: "Helyi", body: "Szia" });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "A piszkozat kész." });
    const row = await ask("Write an email to Anna");
    try {
      const card = row.getByTestId("email-draft-card");
      await card.getByText("Helyi vázlat (Gmail nincs csatlakoztatva)").waitFor();
      await card.getByText(/A Gmail még nincs csatlakoztatva/).waitFor();
      await card.getByRole("button", { name: "Gmail csatlakoztatása" }).waitFor();
      assert.equal(await card.getByRole("button", { name: "Küldés" }).count(), 0);
    } catch (error) {
      await shot("cards-local-failed.png");
      t.diagnostic(await row.innerText().catch(() => "no agent row"));
      throw error;
    }
  });

  it("saves, updates the saved draft, sends after approval, and resends after a failed resend", async (t) => {
    await connectGoogleStandin(app, { id: "acc-google-cards", token: TOKEN, user: USER });
    await app.page.getByTitle("New chat").click();

    const subject = "Kártya ajánlat";
    await control("clear", {});
    await turn({ action: "email.compose", to: "bela@example.test", subject, body: "**Kedves Béla**,\n\nÜdv" });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "A piszkozat a Gmailben van." });
    const row = await ask("Draft an email to Béla");
    const card = row.getByTestId("email-draft-card");
    try {
      await card.getByText("Gmail piszkozat létrehozva").waitFor();

      // A user template is kept under the signed-in user's own key.
      await card.getByRole("button", { name: "📋 Sablon" }).click();
      await card.getByText("⭐ Ajánlat").waitFor();
      await card.getByPlaceholder("Sablon neve").fill("Saját");
      await card.getByRole("button", { name: "Mentés sablonként" }).click();
      const stored = await app.page.evaluate(() =>
        Object.keys(localStorage)
          .filter((k) => k.startsWith("varnok_email_templates:"))
          .map((k) => [k, JSON.parse(localStorage.getItem(k)).map((x) => x.name)]),
      );
      assert.equal(stored.length, 1);
      assert.notEqual(stored[0][0], "varnok_email_templates:local");
      assert.deepEqual(stored[0][1], ["Saját"]);

      await card.getByRole("button", { name: "Piszkozat frissítése" }).click();
      await card.getByText("Gmail piszkozat létrehozva").waitFor();
      const { drafts = [] } = await standin("/gmail/v1/users/me/drafts");
      assert.equal(drafts.length, 1, "saving again updates the one Gmail draft");

      await card.getByRole("button", { name: "Küldés", exact: true }).click();
      const approval = card.getByTestId("email-send-approval");
      await approval.getByText(/Biztosan elküldöd ezt az emailt\?/).waitFor();
      await shot("cards-email-approval.png");
      assert.equal((await sentMessages()).length, 0, "nothing sent before approval");
      await approval.getByRole("button", { name: "Jóváhagyás" }).click();
      await card.getByText("Email elküldve.").waitFor();
      await card.getByText("Elküldve", { exact: true }).waitFor();
      let sent = await sentMessages();
      assert.equal(sent.length, 1);
      assert.equal(sent[0].subject, subject);
      assert.equal(sent[0].to.text, "bela@example.test");

      // Gmail itself refuses the next send: the card says so in words and keeps the one sent message.
      await control("google/fail-next", { path: "/gmail/v1/users/me/messages/send", method: "POST", status: 500 });
      await card.getByRole("button", { name: "Újraküldés másolatként" }).click();
      await approval.getByRole("button", { name: "Jóváhagyás" }).click();
      await card.getByText("Az újraküldés nem sikerült: A Gmail szolgáltatás átmeneti hibát adott (500). Próbáld újra kicsit később.", { exact: true }).waitFor();
      await card.getByText("Elküldve", { exact: true }).waitFor();
      await shot("cards-email-resend-failed.png");
      assert.equal((await sentMessages()).length, 1, "the failed resend sent nothing");

      await card.getByRole("button", { name: "Újraküldés másolatként" }).click();
      await approval.getByRole("button", { name: "Jóváhagyás" }).click();
      await card.getByText("Összesen 2 alkalommal elküldve.").waitFor();
      sent = await sentMessages();
      assert.equal(sent.length, 2);
      assert.ok(sent.every((m) => m.subject === subject));
      await card.scrollIntoViewIfNeeded();
      await shot("cards-email-draft.png");
    } catch (error) {
      await shot("cards-email-failed.png");
      t.diagnostic(await row.innerText().catch(() => "no agent row"));
      throw error;
    }
  });
});
