// Workflows in the running app: an agent task that starts a workflow moves it through the steps it reports
// and ends it with the run; a later task reads it back as finished and cannot cancel it. The prompt the
// model gets carries the workspace, skill and workflow context.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp, userTexts } from "./support.mjs";

const USER = { email: "workflows.user@example.test", password: "workflows-pass-1" };

let app;
let home;
let backend;
let page;

const control = (path, body) => controlCaller(backend)(path, body);
const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
const systemTexts = (request) => request.messages.filter((m) => m.role === "system").map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content)));

async function send(text) {
  const editor = page.locator(".rich-input");
  await editor.click();
  await editor.fill(text);
  await editor.press("Enter");
}

/** Waits for the run in the last agent row to end, allowing any approval it asks for on the way. */
async function finishRun(summary) {
  const row = page.locator(".agent-row").last();
  for (let i = 0; i < 900; i++) {
    const text = (await row.count()) ? await row.innerText({ timeout: 2000 }).catch(() => "") : "";
    if (text.includes(summary) && !(await page.locator(".send-button--stop").count())) return row;
    const allow = row.getByRole("button", { name: "Jóváhagyás", exact: true });
    if (await allow.count()) await allow.first().click().catch(() => undefined);
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the run did not end with "${summary}"`);
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-workflows-", user: USER });
  ({ home, backend, page } = app);
});

after(() => stopSignedInApp(app));

describe("workflows started by the agent", () => {
  it("follow the run's steps, end with it, and read back as finished", async (t) => {
    try {
      await turn({ action: "workflow.start", workflow: "weekly-marketing-report", input: { week: 7 } });
      await turn({ action: "file.write", path: "~/report.txt", content: "Marketing report\nvisits: 120\n" });
      await turn({ action: "file.read", path: "~/report.txt" });
      await turn({ action: "task.complete", summary: "Wrote the marketing report to ~/report.txt and read it back." });
      await page.getByTitle("New chat").click();
      await send("Create the marketing report in my home folder and track it as a workflow");
      await finishRun("Wrote the marketing report to ~/report.txt and read it back.");
      assert.equal(readFileSync(join(home, "report.txt"), "utf8"), "Marketing report\nvisits: 120\n");

      const first = await control("requests");
      const system = first.flatMap(systemTexts).join("\n");
      for (const block of ["## Workspace context\nName: Personal (personal)", "Autonomy: semi (auto for low-risk, approval for risky/external actions)", "## Relevant skills"])
        assert.ok(system.includes(block), `the prompt carries ${JSON.stringify(block)}`);
      const started = first.flatMap(userTexts).map((text) => /Workflow started: (wf-\d+-\d+) \(weekly-marketing-report\)/.exec(text)).find(Boolean);
      assert.ok(started, "the model was told the workflow started");
      const id = started[1];

      await control("clear", {});
      await turn({ action: "workflow.status", workflow_id: id });
      await turn({ action: "workflow.cancel", workflow_id: id });
      // The routed skills want a read-back before the run may complete.
      await turn({ action: "file.read", path: "~/report.txt" });
      for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "The report workflow is finished." });
      await send(`Run a status check of workflow ${id} and cancel it if it still runs`);
      await finishRun("The report workflow is finished.");
      const texts = (await control("requests")).flatMap(userTexts);
      assert.ok(texts.some((text) => text.includes(`Workflow ${id}: finished @ finished`)), "the status reads finished");
      assert.ok(texts.some((text) => text.includes(`workflow_already_finished:${id}`)), "a finished workflow is not cancelled");
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "workflows-failed.png") }).catch(() => undefined);
      t.diagnostic(`agent rows: ${(await page.locator(".agent-row").allInnerTexts().catch(() => [])).join("\n---\n")}`);
      const requests = await control("requests").catch(() => []);
      for (const r of requests.slice(-4)) t.diagnostic("> " + userTexts(r).slice(-1).map((x) => x.slice(0, 400)).join("\n"));
      throw error;
    }
  });
});
