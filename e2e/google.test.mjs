// The Google tools in the running app: with a Google account connected against the local Google API stand-in
// (started beside the local back end), the agent's email.compose creates a real Gmail draft there, and a Drive
// export is saved on disk through the native file_write_bytes command.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp, userTexts, webRequire, connectGoogleStandin } from "./support.mjs";

const { simpleParser } = webRequire("mailparser");
const Database = webRequire("better-sqlite3");

const USER = { email: "gmail.user@example.test", password: "gmail-pass-1" };
const TOKEN = "ya29.standin-access-token";

let app;
let control;
let google;

async function standin(path, init = {}) {
  const res = await fetch(`${google}${path}`, { ...init, headers: { Authorization: `Bearer ${TOKEN}`, "Content-Type": "application/json" } });
  assert.equal(res.status, 200, `stand-in ${path}`);
  return res.json();
}

async function standinBytes(path) {
  const res = await fetch(`${google}${path}`, { headers: { Authorization: `Bearer ${TOKEN}` } });
  assert.equal(res.status, 200, `stand-in ${path}`);
  return Buffer.from(await res.arrayBuffer());
}

/** The steps of the user's last agent message, from the app's own database. */
function lastAgentSteps() {
  const found = [];
  const walk = (dir, depth) => {
    if (depth > 4 || !existsSync(dir)) return;
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (/^varnok_[0-9a-f]{8}\.db$/.test(name)) found.push(path);
      else if (statSync(path).isDirectory()) walk(path, depth + 1);
    }
  };
  walk(join(app.home, ".local/share"), 0);
  const db = new Database(found[0], { readonly: true, fileMustExist: true });
  try {
    const row = db.prepare("SELECT agent_steps_json FROM messages WHERE message_type = 'agent' ORDER BY rowid DESC LIMIT 1").get();
    return JSON.parse(row?.agent_steps_json ?? "[]");
  } finally {
    db.close();
  }
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-google-", user: USER });
  control = controlCaller(app.backend);
  google = app.backend.google.VARNOK_GOOGLE_API_BASE;
  await connectGoogleStandin(app, { id: "acc-google-e2e", token: TOKEN, user: USER });
});

after(async () => {
  await stopSignedInApp(app);
});

describe("Gmail in the running app", () => {
  it("turns the agent's email.compose into a Gmail draft on the connected account", async (t) => {
    const subject = "Őszi ajánlat – Varnok";
    const body = "**Kedves Anna**,\n\n- első pont\n- második pont\n\nÜdv";
    await control("clear", {});
    const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
    await turn({ action: "email.compose", to: "anna@example.test", subject, body });
    for (let i = 0; i < 2; i++) await turn({ action: "task.complete", summary: "The draft to Anna is in Gmail." });
    const editor = app.page.locator(".rich-input");
    await editor.click();
    await editor.fill("Draft an email to Anna about the autumn offer");
    await editor.press("Enter");
    const row = app.page.locator(".agent-row").last();
    try {
      await row.getByText("The draft to Anna is in Gmail.").waitFor();
      const { drafts = [] } = await standin("/gmail/v1/users/me/drafts");
      assert.equal(drafts.length, 1, "one draft on the stand-in");
      const draft = await standin(`/gmail/v1/users/me/drafts/${drafts[0].id}?format=raw`);
      const mail = await simpleParser(Buffer.from(draft.message.raw, "base64url"));
      assert.equal(mail.subject, subject);
      assert.equal(mail.to.text, "anna@example.test");
      assert.equal(mail.text.trim(), "Kedves Anna,\n\n• első pont\n• második pont\n\nÜdv");
      assert.match(mail.html, /<strong style="font-weight:700;">Kedves Anna<\/strong>/);

      const texts = (await control("requests")).flatMap(userTexts);
      const told = texts.find((x) => x.includes("[gmail_draft_created]"));
      assert.ok(told, "the model was told the draft was created");
      assert.ok(told.includes(`Gmail draft id: ${drafts[0].id}`), "with the draft's id");
      assert.ok(!texts.some((x) => x.includes("[local_draft]")), "no local fallback");

      let compose;
      for (let i = 0; i < 1200 && !compose; i++) {
        compose = lastAgentSteps().find((s) => s.tool === "email.compose" && s.type !== "tool_call" && s.details?.emailDraft);
        if (!compose) await new Promise((r) => setTimeout(r, 100));
      }
      assert.ok(compose, "the email.compose step is stored with its draft");
      assert.equal(compose.details.emailDraft.status, "gmail_draft_created");
      assert.equal(compose.details.emailDraft.gmailDraftId, drafts[0].id);
      assert.equal(compose.details.emailDraft.gmailConnected, true);

      const toggle = row.locator(".agent-header__toggle");
      if ((await toggle.getAttribute("aria-expanded")) === "false") await toggle.click();
      await row.getByText(/Gmail piszkozat létrehozva/).first().waitFor();
      mkdirSync(logs, { recursive: true });
      await app.page.screenshot({ path: join(logs, "google-gmail-draft.png") });
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await app.page.screenshot({ path: join(logs, "google-failed.png") }).catch(() => undefined);
      t.diagnostic(await row.innerText().catch(() => "no agent row"));
      throw error;
    }
  });
});

describe("Drive in the running app", () => {
  it("saves a Drive export through the host: the file on disk holds exactly the exported bytes", async (t) => {
    const xlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    const sheet = await standin("/drive/v3/files?fields=id,name", {
      method: "POST",
      body: JSON.stringify({ name: "Negyedéves forgalom", mimeType: "application/vnd.google-apps.spreadsheet" }),
    });
    const expected = await standinBytes(`/drive/v3/files/${sheet.id}/export?mimeType=${encodeURIComponent(xlsx)}`);
    assert.ok(expected.includes(0xff) && expected.includes(0x00), "the export holds bytes that are not text");
    // The task names the target, so the policy takes it as the user's own path and asks no approval; the
    // neutral file name keeps the task out of the spreadsheet intents, whose checks want a sheet written.
    const target = join(app.home, "exports", "negyedeves-forgalom.export");
    await control("clear", {});
    const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
    await turn({ action: "connection.call", connection: "google-workspace", tool: "google.drive.download_export", args: { fileId: sheet.id, targetPath: target } });
    for (let i = 0; i < 2; i++) await turn({ action: "task.complete", summary: "The export is saved." });
    await app.page.getByTitle("New chat").click();
    const editor = app.page.locator(".rich-input");
    await editor.click();
    await editor.fill(`Mentsd le a Drive-on lévő Negyedéves forgalom exportját ide: ${target}`);
    await editor.press("Enter");
    const row = app.page.locator(".agent-row").last();
    try {
      await row.getByText("The export is saved.").waitFor();
      const texts = (await control("requests")).flatMap(userTexts);
      assert.ok(texts.some((x) => x.includes(`Action result: Wrote binary file ${target}`)), "the model heard the host's answer");
      assert.deepEqual(readFileSync(target), expected);
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await app.page.screenshot({ path: join(logs, "google-drive-export-failed.png") }).catch(() => undefined);
      t.diagnostic(await row.innerText().catch(() => "no agent row"));
      t.diagnostic((await control("requests")).flatMap(userTexts).join("\n---\n").slice(-3000));
      throw error;
    }
  });
});
