// The memory in the running app, in Chromium through the harness, signed in against the local back end
// whose scripted model answers the chat: a stated name becomes a memory, suggestions are reviewed and the
// memories are exported from the Memory page.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp, webRequire } from "./support.mjs";

const Database = webRequire("better-sqlite3");

const USER = { email: "memory.user@example.test", password: "memory-pass-1" };

let scratch;
let app;
let home;
let backend;
let page;

const control = (path, body) => controlCaller(backend)(path, body);

const modelJson = (content) => control("enqueue", { json: { choices: [{ message: { content } }] } });
const modelStream = (content) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content } }] }] });
const systemTexts = async () => (await control("requests")).flatMap((r) => r.messages.filter((m) => m.role === "system").map((m) => String(m.content)));

/** Every memory record of the user's database, as stored. */
function storedMemories() {
  const found = [];
  const walk = (dir, depth) => {
    if (depth > 5 || !existsSync(dir)) return;
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (/^varnok_[0-9a-f]{8}\.db$/.test(name)) found.push(path);
      else if (statSync(path).isDirectory()) walk(path, depth + 1);
    }
  };
  walk(home, 0);
  assert.ok(found.length > 0, "the user's database exists");
  const db = new Database(found[0], { readonly: true, fileMustExist: true });
  try {
    return db.prepare("SELECT data FROM coworker_kv WHERE collection = 'memory_entries'").all().map((r) => JSON.parse(r.data));
  } finally {
    db.close();
  }
}

async function waitForStored(check) {
  for (let i = 0; i < 1200; i++) {
    const records = storedMemories();
    if (check(records)) return records;
    await new Promise((r) => setTimeout(r, 100));
  }
  return storedMemories();
}

/** One chat exchange: the router's classification, then the streamed answer. */
async function chat(text, answer) {
  await modelJson('{"mode":"chat","confidence":0.9,"reason":"chat","requiredCapabilities":[]}');
  await modelStream(answer);
  await page.getByRole("button", { name: "Chat", exact: true }).click();
  await page.getByTitle("New chat").click();
  const editor = page.locator(".rich-input");
  await editor.click();
  await editor.fill(text);
  await editor.press("Enter");
  await page.getByText(answer).waitFor();
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-memory-", user: USER, contextOptions: { acceptDownloads: true }, standingAnswers: false });
  ({ scratch, home, backend, page } = app);
});

after(() => stopSignedInApp(app));

describe("memory in the app", () => {
  afterEach(async (t) => {
    await control("clear", {}).catch(() => undefined);
    if (!t.passed) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, `memory-failed-${t.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 40)}.png`) }).catch(() => undefined);
    }
  });

  it("remembers a stated name from a chat message and shows it on the Memory page, never used", async () => {
    await chat("call me Anna", "Rendben, Anna!");
    const records = await waitForStored((r) => r.some((m) => m.type === "user_profile"));
    const name = records.find((m) => m.type === "user_profile");
    assert.equal(name.content, "User prefers to be called Anna.");
    assert.equal(name.status, "active");
    assert.ok((await systemTexts()).some((t) => t.startsWith("You watch one turn of a chat")), "the model was asked for memories too");

    await page.getByRole("button", { name: "Memory", exact: true }).click();
    const card = page.getByTestId("memory-card").filter({ hasText: "Preferred name" });
    await card.waitFor();
    assert.match(await card.innerText(), /User prefers to be called Anna\./);
    assert.match(await card.innerText(), /Learned from chat · 85% · used never/);
    await page.getByText("relevant memories are sent to the model", { exact: false }).waitFor();
    mkdirSync(logs, { recursive: true });
    await page.screenshot({ path: join(logs, "memory-page.png") });
  });

  it("suggests a correction, and Not now removes it for good", async () => {
    await chat("No, that's wrong: the invoice total is 300", "Értem, javítom.");
    await waitForStored((r) => r.some((m) => m.type === "correction"));
    await page.getByRole("button", { name: "Memory", exact: true }).click();
    await page.getByRole("tab", { name: /Suggested/ }).click();
    const suggestion = page.getByTestId("memory-suggestion").filter({ hasText: "the invoice total is 300" });
    await suggestion.waitFor();
    await page.screenshot({ path: join(logs, "memory-suggested.png") });
    await suggestion.getByRole("button", { name: "Not now" }).click();
    await page.getByText("No suggestions to review.").waitFor();
    assert.equal(storedMemories().filter((m) => m.type === "correction").length, 0);
    await page.getByRole("tab", { name: /Archived/ }).click();
    await page.getByText("Nothing archived.").waitFor();
  });

  it("exports every memory as varnok-memory-<date>.json", async () => {
    await page.getByRole("button", { name: "Memory", exact: true }).click();
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export" }).click()]);
    const now = new Date();
    const pad = (n) => String(n).padStart(2, "0");
    assert.equal(download.suggestedFilename(), `varnok-memory-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.json`);
    const target = join(scratch, "export.json");
    await download.saveAs(target);
    const text = readFileSync(target, "utf8");
    assert.ok(text.startsWith('{\n  "version": 2,'));
    const parsed = JSON.parse(text);
    assert.ok(parsed.entries.some((e) => e.content === "User prefers to be called Anna."));
  });
});
