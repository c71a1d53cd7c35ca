// Agent tasks in the chat page, in Chromium through the harness with the real native commands, signed in
// against the local back end whose scripted model plays the agent turn by turn.
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, renderKnownPdf, startSignedInApp, stopSignedInApp, userTexts, webRequire } from "./support.mjs";

const Database = webRequire("better-sqlite3");

const USER = { email: "agent.user@example.test", password: "agent-pass-1" };

let app;
let home;
let backend;
let page;
let knownPdf;

// A PDF at a path the scripted model can name, written by the native invoice renderer.
const KNOWN_INVOICE = { kind: "invoice", invoiceNumber: "K-1", seller: { name: "Varnok Kft." }, buyer: { name: "Anna Kiss" }, lineItems: [{ description: "Item", quantity: 1, unitPrice: 10, vatRate: 27 }] };
const control = (path, body) => controlCaller(backend)(path, body);

/** Queues one streamed model turn whose text is the action; with hold its end waits for release(). */
async function turn(action, { hold = false } = {}) {
  const content = typeof action === "string" ? action : JSON.stringify(action);
  const { handle } = await control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content } }] }], hold });
  return { release: () => control(`release/${handle}`, {}) };
}

const modelRequests = () => control("requests");
const clearModel = () => control("clear", {});

function database() {
  const dirs = [join(home, ".local/share"), home];
  const found = [];
  const walk = (dir, depth) => {
    if (depth > 4 || !existsSync(dir)) return;
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (/^varnok_[0-9a-f]{8}\.db$/.test(name)) found.push(path);
      else if (statSync(path).isDirectory()) walk(path, depth + 1);
    }
  };
  for (const dir of dirs) walk(dir, 0);
  assert.ok(found.length > 0, "the user's database exists");
  return new Database(found[0], { readonly: true, fileMustExist: true });
}

function storedAgentRows() {
  const db = database();
  try {
    return db.prepare("SELECT id, content, agent_status, agent_steps_json, artifacts_json FROM messages WHERE message_type = 'agent' ORDER BY rowid").all();
  } finally {
    db.close();
  }
}

async function send(text) {
  const editor = page.locator(".rich-input");
  await editor.click();
  await editor.fill(text);
  await editor.press("Enter");
}

const lastAgent = () => page.locator(".agent-row").last();

/** The stored row follows the screen through a chain of writes: wait for the last one to land. */
async function storedWhen(check) {
  for (let i = 0; i < 1200; i++) {
    const row = storedAgentRows().at(-1);
    if (row && check(row)) return row;
    await new Promise((r) => setTimeout(r, 100));
  }
  return storedAgentRows().at(-1);
}

// The next agent row is opened the moment it appears, before its first step can arrive, and whether it
// showed "Getting ready…" is noted.
function watchNextAgentRow() {
  return page.evaluate(() => {
    const before = document.querySelectorAll(".agent-row").length;
    window.__sawGettingReady = false;
    const observer = new MutationObserver(() => {
      const rows = document.querySelectorAll(".agent-row");
      if (rows.length <= before) return;
      const row = rows[rows.length - 1];
      const toggle = row.querySelector(".agent-header__toggle");
      if (toggle?.getAttribute("aria-expanded") === "false") toggle.click();
      if (row.textContent.includes("Getting ready…")) {
        window.__sawGettingReady = true;
        observer.disconnect();
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-agent-", user: USER });
  ({ home, backend, page } = app);
  knownPdf = renderKnownPdf(home, KNOWN_INVOICE);
});

after(() => stopSignedInApp(app));

// On a failure the page, the agent rows and what the model was asked tell what went wrong.
async function report(t) {
  const name = t.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 40);
  mkdirSync(logs, { recursive: true });
  await page.screenshot({ path: join(logs, `agent-failed-${name}.png`) }).catch(() => undefined);
  const rows = await page.locator(".agent-row").allInnerTexts().catch(() => []);
  console.log(`--- ${t.name}: agent rows\n${rows.join("\n-----\n")}`);
  const requests = await modelRequests().catch(() => []);
  console.log(`--- ${requests.length} model requests; last user texts:`);
  for (const r of requests.slice(-6)) console.log("> " + userTexts(r).slice(-1).map((x) => x.slice(0, 300)).join("\n"));
  const stored = (() => {
    try {
      return storedAgentRows();
    } catch {
      return [];
    }
  })();
  for (const r of stored.slice(-1)) console.log(JSON.parse(r.agent_steps_json).map((x) => `${x.type} ${x.tool ?? ""} ${(x.output ?? x.error ?? "").slice(0, 80)}`).join("\n"));
}

describe("agent tasks in the chat page", () => {
  afterEach(async (t) => {
    if (!t.passed || process.env.AGENT_E2E_DEBUG) await report(t);
  });
  // Each case scripts exactly its own turns in a chat of its own; what one leaves queued never answers the next.
  beforeEach(async () => {
    await clearModel();
    // A case that failed half-way can leave its run going; it must not hold up the next case.
    const stop = page.locator(".send-button--stop");
    if (await stop.count()) {
      await stop.click();
      await page.waitForFunction(() => !document.querySelector(".send-button--stop"));
    }
    // An open preview folds the chat list in a window of this width; a user closes it to reach the list.
    const closePreview = page.getByTitle("Close preview");
    if (await closePreview.count()) await closePreview.click();
    await page.getByTitle("New chat").click();
  });

  it("shows the steps of a task live and counts its actions when it is done", async () => {
    const first = await turn({ action: "file.write", path: "~/hello.txt", content: "Hello from Varnok\n" }, { hold: true });
    await watchNextAgentRow();
    await send("Create a text file hello.txt in my home directory that says Hello from Varnok");
    const row = lastAgent();
    await row.waitFor();
    await page.waitForFunction(() => window.__sawGettingReady === true);
    await turn({ action: "file.read", path: "~/hello.txt" });
    await turn({ action: "task.complete", summary: "Created ~/hello.txt and read it back." });
    await first.release();
    await row.getByText("Writing file").waitFor();
    // The two skills routing loads for a file task count as actions too, and so does the skill-gap search: the
    // file name reads as a site, and a routed skill (Drive) has no connection here.
    await row.getByText("6 művelet").waitFor();
    await row.getByText("Created ~/hello.txt and read it back.").waitFor();
    await row.getByText("Reading file").waitFor();
    assert.equal(readFileSync(join(home, "hello.txt"), "utf8"), "Hello from Varnok\n");
    const stored = await storedWhen((r) => r.agent_status === "complete");
    assert.equal(stored.agent_status, "complete");
    assert.equal(stored.content, "Created ~/hello.txt and read it back.");
    assert.deepEqual(JSON.parse(stored.agent_steps_json).filter((s) => s.type === "tool_call").map((s) => s.tool), ["web.search", "skill.run", "skill.run", "file.write", "file.read", "task.complete"]);
  });

  it("asks approval, takes a denial and a steer, and stops with a question open", async () => {
    writeFileSync(join(home, "hello.txt"), "Hello from Varnok\n");
    await turn({ action: "file.delete", path: "~/hello.txt" });
    await turn({ action: "file.delete", path: "~/hello.txt" });
    await send("Delete the file hello.txt from my home directory");
    const row = lastAgent();
    await row.getByText("Jóváhagyás szükséges").waitFor();
    await row.getByText("A Varnok törölni szeretné ezt: „~/hello.txt”.").waitFor();
    await row.getByText("Töröl vagy felülír").waitFor();
    await row.locator(".agent-header__toggle").click();
    mkdirSync(logs, { recursive: true });
    await page.screenshot({ path: join(logs, "agent-approval.png") });
    await row.getByRole("button", { name: "Elutasítás" }).click();

    await row.getByText("Jóváhagyás szükséges").waitFor();
    await turn({ action: "ask_user", question: "Which folder should the file go to?" });
    await row.getByRole("button", { name: "Egyéb" }).click();
    const steer = row.getByPlaceholder("Mit csináljon helyette? Írd le, és az AI újratervezi a következő lépéseket…");
    await steer.fill("Move it into ~/archive instead of deleting it");
    await steer.press("Control+Enter");

    // The question shows twice: in the step list and on its answer card.
    const question = row.getByTestId("question-card");
    await question.getByText("Which folder should the file go to?").waitFor();
    await question.getByPlaceholder("Válaszod…").waitFor();
    // Escape stops the open chat's run as the Stop button does.
    await page.locator(".chat-header").click();
    await page.keyboard.press("Escape");
    await row.getByText("Leállítva.").waitFor();
    assert.equal(await row.getByPlaceholder("Válaszod…").count(), 0);
    assert.ok(existsSync(join(home, "hello.txt")), "a denied delete leaves the file");

    const requests = await modelRequests();
    const texts = requests.flatMap(userTexts);
    assert.ok(texts.some((t) => t.includes("Move it into ~/archive instead of deleting it")), "the steer reached the model");
    await page.waitForFunction(() => !document.querySelector(".send-button--stop"));
    const stored = await storedWhen((r) => r.agent_steps_json.includes("Stopped by user."));
    assert.equal(stored.content, "Leállítva.");
    assert.equal(stored.agent_status, "complete");
    const steps = JSON.parse(stored.agent_steps_json);
    assert.ok(steps.some((s) => s.output === "Felhasználói válasz elküldve: Stopped by user."));
    const approvals = steps.filter((s) => s.type === "approval").map((s) => s.output);
    assert.deepEqual(approvals.filter((o) => o.includes("needs approval")).length, 2);
    assert.ok(approvals.includes('User rejected the "file.delete" action.'));
    assert.ok(approvals.some((o) => o.startsWith("User redirected instead of approving: Move it into ~/archive")));
  });

  it("adds a card for a rendered PDF, opens the panel, and stores no image data", async () => {
    await turn({
      action: "artifact.render_pdf",
      title: "Invoice INV-7",
      model: { kind: "invoice", invoiceNumber: "INV-7", seller: { name: "Varnok Kft." }, buyer: { name: "Anna Kiss" }, lineItems: [{ description: "Consulting", quantity: 2, unitPrice: 100, vatRate: 27 }] },
    });
    // A visual check of a PDF puts page images into the step's details, which must stay out of the row.
    await turn({ action: "screen.verify", surface: "artifact", path: knownPdf, criteria: ["The invoice shows its number"] });
    await control("enqueue", { json: { choices: [{ message: { content: '{"verdict":"done","confidence":0.9,"reason":"The number is shown."}' } }] } });
    await turn({ action: "artifact.list" });
    // The scripted model cannot know the new artifact's folder, so its verification names the fixture PDF.
    await turn({ action: "artifact.verify", path: knownPdf, expected_kind: "pdf" });
    await turn({ action: "artifact.design_lint", path: knownPdf, kind: "pdf", model: KNOWN_INVOICE });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Rendered the invoice INV-7 as a PDF." });
    await send("Create the invoice INV-7 as a PDF file");
    const row = lastAgent();
    await row.locator(".av-card").first().waitFor();
    await page.locator(".av-panel").waitFor();
    await row.getByText("Rendered the invoice INV-7 as a PDF.").waitFor();
    const stored = await storedWhen((r) => r.agent_status === "complete");
    const steps = JSON.parse(stored.agent_steps_json);
    assert.ok(steps.some((s) => s.type === "tool_result" && s.tool === "screen.verify"), "the visual check ran");
    for (const r of storedAgentRows()) assert.ok(!r.agent_steps_json.includes("data:image"), "no image data in stored steps");
    assert.equal(JSON.parse(stored.artifacts_json).length, 1);
    await row.locator(".agent-header__toggle").click();
    await page.screenshot({ path: join(logs, "agent-answer.png") });
  });

  it("offers to resume a task that a reload interrupted", async () => {
    const held = await turn({ action: "file.read", path: "~/hello.txt" }, { hold: true });
    await send("Write a file notes.txt that summarizes hello.txt");
    await lastAgent().waitFor();
    // The run is tracked before its first model turn: once the held turn is taken, a reload interrupts it.
    for (let i = 0; i < 600 && (await control("queued")).queued > 0; i++) await page.waitForTimeout(100);
    assert.equal((await control("queued")).queued, 0, "the agent asked for its first turn");
    await page.reload();
    await page.locator(".nav-rail").waitFor();
    await page.locator(".chat-row").first().click();
    const banner = page.locator(".interrupted-banner");
    await banner.waitFor();
    assert.match(await banner.textContent(), /Ez a feladat megszakadt: „.+"\. Folytatod\?/);
    await held.release();
    await clearModel();
    await turn({ action: "file.write", path: "~/notes.txt", content: "hello.txt says Hello from Varnok.\n" });
    await turn({ action: "file.read", path: "~/notes.txt" });
    for (let i = 0; i < 2; i++) await turn({ action: "task.complete", summary: "Resumed and finished the summary." });
    await page.getByRole("button", { name: "Folytatás" }).click();
    await page.getByText(/^Folytasd a megszakadt feladatot: /).waitFor();
    await lastAgent().getByText("Resumed and finished the summary.").waitFor();
    assert.equal(await banner.count(), 0);
  });
});
