// The task queue across a hard stop: the application is killed with SIGKILL while an automation run is
// under way; after a restart its queue item is marked interrupted, its workspace slot is free, so the next
// queued item of the same workspace starts, and no record is lost from the store.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { automationRecord, controlCaller, findUserDatabase, launchChromium, logs, signInIfAsked, startHarness, startSignedInApp, stopSignedInApp, storedRecords, until, userSession, withUserDatabase } from "./support.mjs";

const USER = { email: "queue.user@example.test", password: "queue-pass-1" };
const WORKSPACE = "ws-queue-e2e";

let app;
let control;

const databaseFile = () => findUserDatabase(app.home);

const withDatabase = (use) => withUserDatabase(app.home, use);
const records = (collection) => storedRecords(app.home, collection);
const record = (collection, id) => records(collection).find((r) => r.id === id);

/** A held model turn: the run that takes it stays under way until the test ends. */
const holdTurn = () => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: '{"action":"file.read",' } }] }], hold: true });

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-queue-", user: USER });
  control = controlCaller(app.backend);
});

after(() => stopSignedInApp(app));

describe("the task queue after a hard stop", () => {
  it("marks the item that was running interrupted, frees its slot and keeps every record", async (t) => {
    try {
      const { userId } = await userSession(app.backend, USER);
      await until(() => databaseFile() && withDatabase((db) => db.prepare("SELECT name FROM sqlite_master WHERE name = 'coworker_kv'").get()), "the collection table");

      // One automation with two queued runs in one workspace, as runAutomationNow leaves them.
      const now = Date.now();
      const automation = automationRecord({
        id: `auto-${now}-e2eaaa`,
        userId,
        workspaceId: WORKSPACE,
        name: "Nightly digest",
        prompt: "Summarise the notes.",
        autonomyMode: "full",
        verificationChecklist: [],
        createdAt: new Date(now).toISOString(),
        updatedAt: new Date(now).toISOString(),
      });
      const runs = [1, 2].map((n) => ({ id: `auto-run-${now}-e2er0${n}`, automationId: automation.id, workspaceId: WORKSPACE, status: "running", startedAt: new Date(now + n).toISOString(), triggerPayload: { reason: "manual_run", automationPhase: "run" } }));
      const items = [1, 2].map((n) => ({
        id: `queue-${now}-e2eq0${n}`,
        userId,
        workspaceId: WORKSPACE,
        source: "automation",
        prompt: `Automation: Nightly digest\n\nSummarise the notes. (${n})`,
        priority: "normal",
        status: "queued",
        createdAt: new Date(now + n).toISOString(),
        metadata: { automationId: automation.id, automationRunId: runs[n - 1].id, autonomyMode: "full" },
      }));
      runs.forEach((run, i) => (run.queueItemId = items[i].id));
      withDatabase((db) => {
        const put = db.prepare("INSERT INTO coworker_kv (collection, id, data) VALUES (?, ?, ?)");
        put.run("automations", automation.id, JSON.stringify(automation));
        for (const run of runs) put.run("automation_runs", run.id, JSON.stringify(run));
        for (const item of items) put.run("task_queue", item.id, JSON.stringify(item));
      });

      // A new start of the page runs the start-up chain, which picks the older item; its model turn is held.
      await holdTurn();
      await app.page.reload();
      await signInIfAsked(app.page, USER);
      await until(() => record("task_queue", items[0].id)?.status === "running" && record("task_queue", items[0].id).progress !== "Running", "the first item to run");
      assert.equal(record("task_queue", items[1].id).status, "queued", "one item per workspace");
      await until(async () => (await control("requests")).length > 0, "the run's model call");

      // kill -9 of the application: the native process and its web view go at once.
      app.harness.kill("SIGKILL");
      await app.browser.close();
      await new Promise((resolve) => (app.harness.exitCode !== null || app.harness.signalCode !== null ? resolve() : app.harness.once("exit", resolve)));
      assert.equal(record("task_queue", items[0].id).status, "running", "the stop left the item running");

      await holdTurn();
      ({ child: app.harness, info: app.info } = await startHarness(app.home, { XDG_DATA_HOME: join(app.home, ".local/share") }));
      app.browser = await launchChromium();
      const context = await app.browser.newContext({ viewport: { width: 1400, height: 900 } });
      await context.addInitScript((settings) => {
        globalThis.__VARNOK_BACKEND__ = settings;
        localStorage.setItem("onboarding_complete", "true");
      }, { url: app.backend.url, anonKey: app.backend.anonKey });
      app.page = await context.newPage();
      app.page.setDefaultTimeout(60_000);
      await app.page.goto(app.info.url);
      await app.page.goto(`${app.info.origin}/`);
      await signInIfAsked(app.page, USER);

      const interrupted = await until(() => record("task_queue", items[0].id)?.status === "failed" && record("task_queue", items[0].id), "the interrupted item");
      assert.equal(interrupted.progress, "Interrupted");
      assert.equal(interrupted.error, "Interrupted: the application stopped while this task was running.");
      assert.ok(interrupted.completedAt);
      // the automation run follows its queue item in a write of its own
      const interruptedRun = await until(() => record("automation_runs", runs[0].id)?.status === "failed" && record("automation_runs", runs[0].id), "the interrupted run");
      assert.equal(interruptedRun.error, interrupted.error);
      // the freed slot goes to the next item of the same workspace
      await until(() => record("task_queue", items[1].id)?.status === "running", "the second item to start");
      assert.equal(record("automation_runs", runs[1].id).status, "running");
      // nothing was lost
      assert.ok(record("automations", automation.id));
      assert.deepEqual(records("task_queue").filter((i) => i.workspaceId === WORKSPACE).map((i) => i.id).sort(), items.map((i) => i.id).sort());
      assert.equal(records("automation_runs").filter((r) => r.automationId === automation.id).length, 2);
      const notes = records("notifications").filter((n) => n.metadata?.queueItemId === items[0].id);
      assert.deepEqual(notes.map((n) => [n.kind, n.title]), [["task_failed", "Feladat sikertelen"]]);
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await app.page?.screenshot({ path: join(logs, "automation-queue-failed.png") }).catch(() => undefined);
      t.diagnostic(JSON.stringify(existsSync(databaseFile() ?? "") ? records("task_queue") : "no database"));
      throw error;
    }
  });
});
