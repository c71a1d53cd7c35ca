// The Tasks and Email pages in the running app: an approval the agent waits on is decided on the Tasks page
// and the run goes on; the Email page reads, labels, triages and answers mail in the Google API stand-in.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp, userTexts, webRequire, connectGoogleStandin } from "./support.mjs";

const { simpleParser } = webRequire("mailparser");

const USER = { email: "pages.user@example.test", password: "pages-pass-1" };
const TOKEN = "ya29.standin-access-token";

let app;
let page;
let control;
let google;

async function gmail(path, body) {
  const res = await fetch(`${google}/gmail/v1/users/me${path}`, {
    method: body === undefined ? "GET" : "POST",
    headers: { Authorization: `Bearer ${TOKEN}`, "content-type": "application/json" },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  assert.equal(res.status, 200, `stand-in ${path}`);
  return res.json();
}

/** Puts a message into the stand-in's inbox (sent, then moved to INBOX), with the given labels. */
async function deliver({ from, subject, text, labelIds = [] }) {
  const raw = Buffer.from(`From: ${from}\r\nTo: standin.user@example.test\r\nSubject: ${subject}\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n${text}\r\n`).toString("base64url");
  const sent = await gmail("/messages/send", { raw });
  await gmail(`/messages/${sent.id}/modify`, { addLabelIds: ["INBOX", ...labelIds], removeLabelIds: ["SENT"] });
  return sent.id;
}

async function shot(name, viewport) {
  mkdirSync(logs, { recursive: true });
  if (viewport) await page.setViewportSize(viewport);
  await page.screenshot({ path: join(logs, name) });
  const wide = await page.evaluate(() => [...document.querySelectorAll(".app-page *")].filter((el) => el.getBoundingClientRect().right > window.innerWidth + 1).map((el) => el.className).slice(0, 5));
  assert.deepEqual(wide, [], `nothing wider than the window in ${name}`);
}

const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-pages-", user: USER, viewport: { width: 1280, height: 800 } });
  ({ page } = app);
  control = controlCaller(app.backend);
  google = app.backend.google.VARNOK_GOOGLE_API_BASE;
  await connectGoogleStandin(app, { id: "acc-google-pages", token: TOKEN, user: USER });
});

after(() => stopSignedInApp(app));

const nav = (label) => page.locator(".nav-rail").getByRole("button", { name: label, exact: true }).first();

describe("the Tasks page", () => {
  it("an approval allowed on the Tasks page lets the waiting run carry the action out and finish", async (t) => {
    const target = join(app.home, "old-drafts");
    mkdirSync(target);
    writeFileSync(join(target, "a.txt"), "old\n");
    await control("clear", {});
    await turn({ action: "cli.run", cmd: "rm -fr ~/old-drafts" });
    await turn({ action: "file.list", path: app.home });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Removed the old drafts folder." });
    try {
      await page.getByTitle("New chat").click();
      const editor = page.locator(".rich-input");
      await editor.click();
      await editor.fill("Remove the old-drafts folder from my home folder with a shell command");
      await editor.press("Enter");
      await page.locator(".agent-row").last().getByText("Jóváhagyás szükséges").waitFor();

      await nav("Tasks").click();
      const card = page.getByRole("region", { name: "Pending approvals" });
      await card.getByText("Pending approvals (1)").waitFor();
      await card.getByText("Varnok wants to run the command “rm -fr ~/old-drafts”.", { exact: true }).waitFor();
      assert.deepEqual(await card.getByRole("button").allInnerTexts(), ["Allow once", "Deny"], "no Always for a destructive action");
      assert.ok(existsSync(join(target, "a.txt")), "nothing ran before the answer");
      await shot("tasks-approval-1280.png");
      await card.getByRole("button", { name: "Allow once" }).click();

      const told = async () => (await control("requests")).flatMap(userTexts).some((text) => text.startsWith("Action result:"));
      for (let i = 0; i < 1200 && !(await told()); i++) await new Promise((r) => setTimeout(r, 100));
      assert.ok(await told(), "the model heard the command's result");
      assert.ok(!existsSync(target), "the allowed removal ran");
      await page.getByRole("region", { name: "Pending approvals" }).waitFor({ state: "detached" });

      // The run's record reaches completed; the page shows it after a fresh open.
      let done = false;
      for (let i = 0; i < 600 && !done; i++) {
        await nav("Chat").click();
        await nav("Tasks").click();
        done = await page.locator(".tasks-card").filter({ hasText: "completed" }).count().then((n) => n > 0);
        if (!done) await new Promise((r) => setTimeout(r, 200));
      }
      assert.ok(done, "the task run is completed");
      await page.getByRole("group", { name: "Filter tasks" }).getByRole("button", { name: "completed" }).click();
      await page.locator(".tasks-card").first().click();
      await page.getByText("Evidence timeline").waitFor();
      await page.locator(".task-evidence__item").first().waitFor();
      // A listing and the skills the run loaded made nothing: no output chip, and the skill is named, not its instructions.
      assert.equal(await page.locator(".task-detail__outputs").count(), 0, "no output from a listing or a skill's text");
      const timeline = await page.locator(".task-evidence").innerText();
      assert.match(timeline, /Loaded skill /);
      assert.doesNotMatch(timeline, /## Active Skill|Allowed tools:/);
      await shot("tasks-detail-1280.png");
      await shot("tasks-detail-800.png", { width: 800, height: 600 });
      await page.getByText("All tasks").click();
      await shot("tasks-list-800.png");
      await page.setViewportSize({ width: 1280, height: 800 });
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "tasks-failed.png") }).catch(() => undefined);
      t.diagnostic(await page.locator(".app-page").innerText().catch(() => "no page"));
      t.diagnostic(JSON.stringify((await control("requests")).flatMap(userTexts).map((x) => x.slice(0, 300))));
      throw error;
    }
  });
});

describe("the Email page", () => {
  it("lists the inbox, filters by a label with a blank, triages, applies labels and sends a reply after approval", async (t) => {
    const label = await gmail("/labels", { name: "My Label" });
    await deliver({ from: '"Kiss Anna" <anna@example.test>', subject: "Számla március", text: "Csatolva a márciusi számla, kérem a visszaigazolást." });
    await deliver({ from: "Szolgáltató <billing@example.test>", subject: "Számla április", text: "Az áprilisi számla." });
    await deliver({ from: "Hírek <news@example.test>", subject: "Heti hírlevél", text: "A hét hírei.", labelIds: [label.id] });
    try {
      await nav("Email").click();
      const list = page.locator(".email-page__list");
      await list.getByText("Heti hírlevél").waitFor();
      assert.equal(await list.locator(".email-page__row").count(), 3);

      await page.getByRole("button", { name: "🏷 My Label" }).click();
      await page.waitForFunction(() => document.querySelectorAll(".email-page__row").length === 1);
      await list.getByText("Heti hírlevél").waitFor();
      await page.getByRole("button", { name: "Beérkező" }).click();
      await page.waitForFunction(() => document.querySelectorAll(".email-page__row").length === 3);

      // The triage answer numbers the newest first as the search lists them: 0 newsletter, 1 April, 2 March.
      await control("answer-always", {
        contains: "You triage an e-mail inbox.",
        answer: {
          json: {
            choices: [
              {
                index: 0,
                message: {
                  role: "assistant",
                  content:
                    '```json\n[{"index":2,"category":"Számla","priority":"Sürgős","summary":"Márciusi számla visszaigazolásra vár.","suggestedLabel":"Számla"},' +
                    '{"index":0,"category":"Hírlevél","priority":"alacsony","summary":"Heti hírlevél.","suggestedLabel":"Hírlevél"},' +
                    '{"index":1,"category":"Számla","priority":"normal","summary":"Áprilisi számla.","suggestedLabel":"Számla"}]\n```',
                },
              },
            ],
          },
        },
      });
      await page.getByRole("button", { name: "AI rendezés" }).click();
      const triage = page.getByRole("region", { name: "AI rendezés" });
      await triage.getByText("3 levél elemezve. Nézd át, majd alkalmazd a javasolt címkéket.").waitFor();
      await list.getByText("Márciusi számla visszaigazolásra vár.").waitFor();
      await triage.getByRole("button", { name: "Javasolt címkék alkalmazása" }).click();
      await triage.getByText("3 levél címkézve.").waitFor();
      const { labels } = await gmail("/labels");
      const created = labels.filter((l) => l.name === "Számla");
      assert.equal(created.length, 1, "one Számla label");
      const { messages = [] } = await gmail(`/messages?q=${encodeURIComponent("label:Számla")}`);
      assert.equal(messages.length, 2, "both invoices carry it");
      await page.getByRole("button", { name: "🏷 Számla" }).waitFor();
      await shot("email-triage-1280.png");

      await list.getByText("Számla március").click();
      const thread = page.getByRole("region", { name: "Szál" });
      await thread.getByText("Csatolva a márciusi számla, kérem a visszaigazolást.").waitFor();
      await thread.getByPlaceholder("Válasz írása… (Markdown támogatott)").fill("**Köszönöm**, a számlát megkaptam.");
      await thread.getByRole("button", { name: "Válasz küldése" }).click();
      const approval = page.getByTestId("email-reply-approval");
      await approval.waitFor();
      const { drafts = [] } = await gmail("/drafts");
      assert.equal(drafts.length, 1, "the reply waits as a draft before approval");
      await page.setViewportSize({ width: 800, height: 600 });
      await approval.scrollIntoViewIfNeeded();
      await shot("email-reply-800.png");
      await approval.getByRole("button", { name: "Jóváhagyás" }).click();
      await thread.getByText("✓ Válasz elküldve.").waitFor();
      assert.equal((await gmail("/drafts")).drafts?.length ?? 0, 0, "the draft was sent");
      const sent = await gmail(`/messages/${drafts[0].message.id}?format=raw`);
      assert.ok(sent.labelIds.includes("SENT"));
      const mail = await simpleParser(Buffer.from(sent.raw, "base64url"));
      assert.equal(mail.subject, "Re: Számla március");
      assert.match(mail.to.text, /anna@example\.test/);
      assert.match(mail.text, /Köszönöm/);
      await page.setViewportSize({ width: 1280, height: 800 });
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "email-failed.png") }).catch(() => undefined);
      t.diagnostic(await page.locator(".app-page").innerText().catch(() => "no page"));
      throw error;
    }
  });
});
