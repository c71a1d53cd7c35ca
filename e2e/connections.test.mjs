// The connections platform in the running app: the agent's connection.call reaches the registry, and the
// composer's @ offers the connector hub's services. Chromium drives the harness, signed in against the local
// back end whose scripted model plays the agent.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp, webRequire } from "./support.mjs";

const Database = webRequire("better-sqlite3");

const USER = { email: "conn.user@example.test", password: "conn-pass-1" };

let app;
let home;
let backend;
let page;

const control = (path, body) => controlCaller(backend)(path, body);

const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
const userTexts = (request) => request.messages.filter((m) => m.role === "user").map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content)));

function lastAgentRow() {
  const found = [];
  const walk = (dir, depth) => {
    if (depth > 4 || !existsSync(dir)) return;
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (/^varnok_[0-9a-f]{8}\.db$/.test(name)) found.push(path);
      else if (statSync(path).isDirectory()) walk(path, depth + 1);
    }
  };
  walk(join(home, ".local/share"), 0);
  assert.ok(found.length > 0, "the user's database exists");
  const db = new Database(found[0], { readonly: true, fileMustExist: true });
  try {
    return db.prepare("SELECT agent_status, agent_steps_json FROM messages WHERE message_type = 'agent' ORDER BY rowid DESC LIMIT 1").get();
  } finally {
    db.close();
  }
}

async function storedWhen(check) {
  for (let i = 0; i < 1200; i++) {
    const row = lastAgentRow();
    if (row && check(row)) return row;
    await new Promise((r) => setTimeout(r, 100));
  }
  return lastAgentRow();
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-connections-", user: USER, pageGlobals: { VARNOK_ALLOW_MOCK_CONNECTIONS: true } });
  ({ home, backend, page } = app);
});

after(() => stopSignedInApp(app));

describe("connections in the running app", () => {
  it("runs the agent's connection.call through the registry and shows its answer in the step", async (t) => {
    await control("clear", {});
    await turn({ action: "connection.call", connection: "slack", tool: "slack.search_messages", args: { query: "launch" } });
    await turn({ action: "file.write", path: "~/slack-notes.txt", content: "Slack cannot be searched yet.\n" });
    await turn({ action: "file.read", path: "~/slack-notes.txt" });
    for (let i = 0; i < 2; i++) await turn({ action: "task.complete", summary: "Slack cannot be searched yet; noted in ~/slack-notes.txt." });
    const editor = page.locator(".rich-input");
    await editor.click();
    await editor.fill("Scan my Slack channels for messages about the launch");
    await editor.press("Enter");
    const row = page.locator(".agent-row").last();
    let stored;
    try {
      await row.getByText("Slack cannot be searched yet; noted in ~/slack-notes.txt.").waitFor();
      stored = await storedWhen((r) => r.agent_status === "complete");
      assert.equal(stored.agent_status, "complete");
      const steps = JSON.parse(stored.agent_steps_json);
      const call = steps.find((s) => s.tool === "connection.call" && s.type !== "tool_call");
      assert.ok(call, "the connection.call has a result step");
      assert.equal(call.error, "connection_scaffold:slack");
      assert.ok(!stored.agent_steps_json.includes("connections_unavailable"));
      const texts = (await control("requests")).flatMap(userTexts);
      assert.ok(texts.some((x) => x.includes("connection_scaffold:slack")), "the model was told the registry's answer");
      const toggle = row.locator(".agent-header__toggle");
      if ((await toggle.getAttribute("aria-expanded")) === "false") await toggle.click();
      await row.getByText(/connection_scaffold:slack/).first().waitFor();
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "connections-agent-step.png") });
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "connections-failed.png") }).catch(() => undefined);
      t.diagnostic(await row.innerText().catch(() => "no agent row"));
      throw error;
    }
  });

  it("offers the hub's services as @ mentions with their state", async () => {
    await page.getByTitle("New chat").click();
    const editor = page.locator(".rich-input");
    await editor.click();
    await editor.fill("");
    await editor.pressSequentially("use @Linea");
    const option = page.getByRole("option", { name: /Linear/ });
    await option.waitFor();
    assert.match(await option.textContent(), /productivity · mcp available/);
  });
});
