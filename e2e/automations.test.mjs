// The automations pages in the running app: the list, the detail page with its run history, export and
// duplicate, and the live run view over the real operator loop with the scripted model.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { activeProjectId, automationRecord, controlCaller, logs, putProjectRecord, signInIfAsked, startSignedInApp, stopSignedInApp, userSession } from "./support.mjs";

const USER = { email: "auto.admin@example.test", password: "auto-pass-1", admin: true };

let app;
let page;
let control;
let userId;
let rest;
let projectId;

const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });


/** Writes records into the app's collection store where a project's records live: the cloud table. */
async function putRecords(collection, records) {
  for (const record of records) await putProjectRecord(rest, projectId, collection, record.id, { ...record, workspaceId: projectId });
}

async function shot(name, viewport) {
  mkdirSync(logs, { recursive: true });
  if (viewport) await page.setViewportSize(viewport);
  await page.screenshot({ path: join(logs, name) });
  const wide = await page.evaluate(() =>
    [...document.querySelectorAll(".app-page *, .run-view *")].filter((el) => el.getBoundingClientRect().right > window.innerWidth + 1).map((el) => el.className).slice(0, 5),
  );
  assert.deepEqual(wide, [], `nothing wider than the window in ${name}`);
}

const nav = (label) => page.locator(".nav-rail").getByRole("button", { name: label, exact: true }).first();

async function openAutomations() {
  await nav("Chat").click();
  await nav("Automations").click();
  await page.getByRole("heading", { name: "Automations", exact: true }).waitFor();
}

/** The open list has loaded; each load runs the page's seeding of built-in packs to its end first. */
const listLoaded = () => page.locator('.automations-page[aria-busy="false"]').waitFor();


before(async () => {
  app = await startSignedInApp({ prefix: "varnok-automations-", user: USER, viewport: { width: 1280, height: 800 } });
  ({ page } = app);
  control = controlCaller(app.backend);
  ({ userId, rest } = await userSession(app.backend, USER));
  projectId = await activeProjectId(rest, userId);
});

after(() => stopSignedInApp(app));

describe("automations list and detail", () => {
  it("shows run durations, exports by name and duplicates as a draft copy", async (t) => {
    const start = Date.parse("2026-03-10T08:00:00.000Z");
    const at = (seconds) => new Date(start + seconds * 1000).toISOString();
    await putRecords("automations", [automationRecord({ id: "auto-1773129600000-brief1", userId, name: "Daily brief: March", prompt: "Write the daily brief." })]);
    await putRecords("automation_runs", [
      { id: "auto-run-1773129600000-r59aaa", automationId: "auto-1773129600000-brief1", status: "completed", startedAt: at(0), completedAt: at(59), triggerPayload: { reason: "manual_run" } },
      { id: "auto-run-1773129500000-r75aaa", automationId: "auto-1773129600000-brief1", status: "failed", startedAt: at(-200), completedAt: at(-125), triggerPayload: { reason: "manual_run" }, error: "Missing verification evidence for: Output was read back" },
    ]);
    try {
      await openAutomations();
      const card = page.getByRole("article", { name: "Daily brief: March", exact: true });
      await card.waitFor();
      assert.match(await page.getByLabel("Counters").innerText(), /1\s*Active/);
      await shot("automations-list-1280.png");
      await card.getByRole("button", { name: "Open", exact: true }).click();
      await page.getByRole("heading", { name: "Run history" }).waitFor();
      const runs = page.locator(".automation-run");
      // the history loads after its heading
      await runs.nth(1).waitFor();
      assert.equal(await runs.count(), 2);

      const durations = [];
      for (let i = 0; i < 2; i++) {
        await runs.nth(i).getByRole("button", { name: "Open run" }).click();
        const dialog = page.getByRole("dialog");
        const meta = dialog.locator(".run-view__meta").first();
        await meta.filter({ hasText: /Duration: \d/ }).waitFor();
        durations.push((await meta.innerText()).replace(/^.*Duration: /, ""));
        assert.equal(await dialog.getByRole("button", { name: "Stop run" }).count(), 0, "a history run is read-only");
        if (i === 1) await shot("automations-run-view-readonly-800.png", { width: 800, height: 600 });
        await dialog.locator(".run-view__foot").getByRole("button", { name: "Close" }).click();
      }
      assert.deepEqual(durations, ["59s", "1m 15s"]);
      await page.setViewportSize({ width: 1280, height: 800 });

      const download = page.waitForEvent("download");
      await page.getByRole("button", { name: "Export" }).click();
      const file = await download;
      assert.equal(file.suggestedFilename(), "Daily-brief-March.automation.json");
      const exported = JSON.parse(await (await import("node:fs/promises")).readFile(await file.path(), "utf8"));
      assert.equal(exported.name, "Daily brief: March");
      assert.equal(exported.verificationChecklist[0].id, "v-readback", "the export is the normalised record");

      await page.getByRole("button", { name: "Duplicate" }).click();
      const copy = page.getByRole("article", { name: "Daily brief: March (copy)" });
      await copy.waitFor();
      assert.match(await copy.innerText(), /draft/);
      assert.match(await page.getByLabel("Counters").innerText(), /1\s*Active/);
      await page.getByRole("group", { name: "Filter automations" }).getByRole("button", { name: "Paused" }).click();
      await copy.waitFor();
      assert.equal(await page.getByRole("article", { name: "Daily brief: March", exact: true }).count(), 0);
      await shot("automations-list-800.png", { width: 800, height: 600 });
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.getByRole("group", { name: "Filter automations" }).getByRole("button", { name: "All" }).click();
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "automations-failed.png") }).catch(() => undefined);
      t.diagnostic(await page.locator("body").innerText().catch(() => "no page"));
      throw error;
    }
  });

  it("a destructive approval offers only once and deny; after a reload the waiting run is interrupted and can only be stopped", async (t) => {
    const folder = join(app.home, "old-exports");
    mkdirSync(folder);
    await control("clear", {});
    await turn({ action: "cli.run", cmd: "rm -fr ~/old-exports" });
    await putRecords("automations", [automationRecord({ id: "auto-1773129700000-clean1", userId, name: "Clean old exports", prompt: "Remove the folder ~/old-exports with a shell command." })]);
    try {
      await openAutomations();
      const card = page.getByRole("article", { name: "Clean old exports", exact: true });
      await card.getByRole("button", { name: "Run now" }).click();
      const dialog = page.getByRole("dialog");
      const approval = dialog.getByRole("region", { name: "Approval needed" });
      await approval.waitFor();
      await approval.getByText("Varnok wants to run the command “rm -fr ~/old-exports”.").waitFor();
      assert.deepEqual(await approval.getByRole("button").allInnerTexts(), ["Details", "Allow once", "Deny"]);
      await shot("automations-run-view-approval-1280.png");
      assert.ok(existsSync(folder), "nothing ran before an answer");

      await page.reload();
      await signInIfAsked(page, USER);
      await openAutomations();
      const watch = page.getByRole("article", { name: "Clean old exports", exact: true }).getByRole("button", { name: "Watch live" });
      await watch.click();
      const view = page.getByRole("dialog");
      await view.getByText("Run interrupted").waitFor();
      assert.equal(await view.getByRole("region", { name: "Approval needed" }).count(), 0, "no approval to answer after the reload");
      assert.deepEqual(await view.locator(".run-view__card").getByRole("button").allInnerTexts(), ["Stop run"]);
      await shot("automations-run-view-interrupted-800.png", { width: 800, height: 600 });
      await view.locator(".run-view__card").getByRole("button", { name: "Stop run" }).click();
      await view.locator(".status-pill").filter({ hasText: "cancelled" }).first().waitFor();
      assert.ok(existsSync(folder), "the stopped run removed nothing");
      await view.locator(".run-view__foot").getByRole("button", { name: "Close" }).click();
      await page.setViewportSize({ width: 1280, height: 800 });
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "automations-failed.png") }).catch(() => undefined);
      t.diagnostic(await page.locator("body").innerText().catch(() => "no page"));
      throw error;
    }
  });
});

describe("the automation editor", () => {
  it("built-in packs arrive as nine drafts, and enabling the invoice pack starts its setup run and leaves it a draft", async (t) => {
    const inbox = join(app.home, "invoices-in");
    mkdirSync(inbox);
    await control("clear", {});
    try {
      // A seeding an earlier open started must end before the resets: a new open joins it, and it read the store before them.
      await openAutomations();
      await listLoaded();
      await rest(`varnok_project_records?collection=eq.automations&project_id=eq.${projectId}`, { method: "DELETE" });
      await rest(`varnok_project_records?collection=eq.automation_runs&project_id=eq.${projectId}`, { method: "DELETE" });
      // the record of packs already given sits beside the automations, so the built-ins arrive again
      await rest(`varnok_project_records?collection=eq.automation_pack_records&project_id=eq.${projectId}`, { method: "DELETE" });
      await page.evaluate(() => {
        for (const key of Object.keys(localStorage)) if (key.includes("seeded") || key.includes("built_in") || key.includes("packs")) localStorage.removeItem(key);
      });
      await openAutomations();
      await page.getByRole("region", { name: "Built-in automations" }).getByText("9 included").waitFor();
      await page.waitForFunction(() => document.querySelectorAll(".automation-card").length === 9);
      assert.equal(await page.locator(".automation-card .status-pill", { hasText: /^draft$/ }).count(), 9, "every built-in starts as a draft");
      await shot("automations-builtins-1280.png");

      await page.getByRole("article", { name: "Invoice folder intake", exact: true }).getByRole("button", { name: "Open", exact: true }).click();
      await page.getByRole("button", { name: "Edit", exact: true }).click();
      const editor = page.getByRole("dialog", { name: "Edit automation" });
      await editor.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Trigger/ }).click();
      await editor.getByLabel("Folder", { exact: true }).fill(inbox);
      await editor.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Test/ }).click();
      await shot("automations-editor-test-step-800.png", { width: 800, height: 600 });
      await page.setViewportSize({ width: 1280, height: 800 });
      await editor.getByRole("button", { name: "Enable automation" }).click();
      const setupView = page.getByRole("dialog", { name: "Invoice folder intake setup" });
      await setupView.waitFor();
      await editor.getByText("Setup must finish successfully before enabling this automation.").waitFor();
      await setupView.locator(".run-view__foot").getByRole("button", { name: "Stop run" }).click();
      await setupView.locator(".run-view__foot").getByRole("button", { name: "Close" }).click();
      await editor.getByRole("button", { name: "Close" }).click();
      await page.locator(".automation-detail__back").click();
      const card = page.getByRole("article", { name: "Invoice folder intake", exact: true });
      await card.waitFor();
      assert.match(await card.innerText(), /draft/, "the pack stays a draft until its setup succeeds");
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "automations-editor-failed.png") }).catch(() => undefined);
      t.diagnostic(await page.locator("body").innerText().catch(() => "no page"));
      throw error;
    }
  });

  it("a template made into an automation in the editor runs from its detail page through the agent and finishes with its checks met", async (t) => {
    await control("clear", {});
    const report = join(app.home, "competitors.md");
    await page.reload();
    await signInIfAsked(page, USER);
    try {
      // The built-ins are seeded once, on the first open; after that, a user without automations sees the templates.
      await openAutomations();
      await page.locator(".automation-card").first().waitFor();
      await listLoaded();
      await rest(`varnok_project_records?collection=eq.automations&project_id=eq.${projectId}`, { method: "DELETE" });
      await openAutomations();
      await page.getByText("Build your first automation").waitFor();

      // A template whose connection is missing cannot be enabled: the editor stays on Context with the blocker.
      await page.getByRole("button", { name: /Daily calendar summary/ }).click();
      let editor = page.getByRole("dialog", { name: "New automation" });
      for (let i = 0; i < 7; i++) await editor.getByRole("button", { name: "Next" }).click();
      await editor.getByRole("button", { name: "Enable automation" }).click();
      await editor.getByText("Fix the dependency blockers before enabling this automation.").waitFor();
      await editor.locator(".editor-blocker").first().waitFor();
      assert.match(await editor.locator(".editor__step.on").innerText(), /Context/);
      await shot("automations-editor-blocker-1280.png");
      await editor.getByRole("button", { name: "Close" }).click();

      await page.getByRole("button", { name: /Competitor monitoring/ }).click();
      editor = page.getByRole("dialog", { name: "New automation" });
      await shot("automations-editor-goal-800.png", { width: 800, height: 600 });
      await page.setViewportSize({ width: 1280, height: 800 });
      await editor.getByRole("button", { name: "Next" }).click();
      await editor.getByRole("button", { name: /^Daily/ }).click();
      await editor.getByLabel("Time").fill("07:05");
      await shot("automations-editor-trigger-1280.png");
      await editor.getByRole("button", { name: "Save as draft" }).click();
      await editor.waitFor({ state: "detached" });

      const [stored] = await rest(`varnok_project_records?select=data&collection=eq.automations&project_id=eq.${projectId}`);
      const zone = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
      assert.deepEqual(stored.data.trigger, { kind: "schedule", cron: "5 7 * * *", timezone: zone });
      assert.equal(stored.data.safetyPolicy.maxRuntimeMinutes, 15, "the shown runtime limit is stored");
      assert.equal(stored.data.safetyPolicy.maxToolCalls, 40, "the shown tool-call limit is stored");
      assert.deepEqual(stored.data.verificationChecklist.map((c) => c.kind), ["file_exists", "file_read_back"]);

      await turn({ action: "file.write", path: report, content: "# Competitors\n\n- Acme: new pricing page\n" });
      await turn({ action: "file.exists", path: report });
      await turn({ action: "file.read", path: report });
      for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Competitor report written and read back." });
      const card = page.getByRole("article", { name: stored.data.name, exact: true });
      await card.getByRole("button", { name: "Open", exact: true }).click();
      await page.getByRole("button", { name: "Run now" }).click();
      const view = page.getByRole("dialog", { name: stored.data.name });
      await view.locator(".status-pill").filter({ hasText: "completed" }).first().waitFor({ timeout: 120_000 });
      await view.locator(".run-view__message").getByText("Competitor report written and read back.").waitFor();
      await shot("automations-run-view-completed-1280.png");
      const runs = (await rest(`varnok_project_records?select=data&collection=eq.automation_runs&project_id=eq.${projectId}`)).filter((r) => r.data.automationId === stored.data.id);
      assert.equal(runs.length, 1);
      assert.equal(runs[0].data.status, "completed", "the checklist was met by the run's evidence");
      assert.ok(existsSync(report));
      await view.locator(".run-view__foot").getByRole("button", { name: "Close" }).click();
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "automations-editor-failed.png") }).catch(() => undefined);
      t.diagnostic(await page.locator("body").innerText().catch(() => "no page"));
      throw error;
    }
  });
});
