// The scheduler in the running application: after sign-in the start-up chain restores a schedule whose
// due time passed long ago as a skipped run, and arms a folder watch that sees, through the real dir_list
// and fs_metadata commands, a file added to a real folder, and not the file that was there before.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { automationRecord, findUserDatabase, logs, signInIfAsked, startSignedInApp, stopSignedInApp, storedRecords, until, userSession, withUserDatabase } from "./support.mjs";

const USER = { email: "triggers.user@example.test", password: "triggers-pass-1" };

let app;

const databaseFile = () => findUserDatabase(app.home);

const withDatabase = (use) => withUserDatabase(app.home, use);
const records = (collection) => storedRecords(app.home, collection);

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-triggers-", user: USER });
});

after(() => stopSignedInApp(app));

describe("automation triggers in the application", () => {
  it("records a long-missed schedule as skipped and starts a run for a new file in a watched folder", async (t) => {
    try {
      const { userId } = await userSession(app.backend, USER);
      await until(() => databaseFile() && withDatabase((db) => db.prepare("SELECT name FROM sqlite_master WHERE name = 'coworker_kv'").get()), "the collection table", 900);

      const inbox = join(app.home, "Invoices In");
      mkdirSync(inbox);
      writeFileSync(join(inbox, "old.pdf"), "already here");
      const now = Date.now();
      const base = (id, name, trigger, extra = {}) =>
        automationRecord({ id, userId, name, trigger, prompt: "Read the invoice.", createdAt: new Date(now).toISOString(), updatedAt: new Date(now).toISOString(), ...extra });
      const due = new Date(now - 3 * 3_600_000).toISOString();
      const schedule = base(`auto-${now}-e2esch`, "Hourly digest", { kind: "schedule", intervalMinutes: 60 }, { nextRunAt: due });
      const watch = base(`auto-${now}-e2ewat`, "Invoice intake", { kind: "folder_watch", path: `${inbox}/`, pattern: "*.pdf", pollIntervalMs: 500, debounceMs: 0 });
      withDatabase((db) => {
        const put = db.prepare("INSERT INTO coworker_kv (collection, id, data) VALUES (?, ?, ?)");
        put.run("automations", schedule.id, JSON.stringify(schedule));
        put.run("automations", watch.id, JSON.stringify(watch));
      });

      // The page's listings of the inbox: the watch's first look is over once a second one has been asked for.
      let inboxListings = 0;
      app.page.on("websocket", (ws) =>
        ws.on("framesent", ({ payload }) => {
          const frame = String(payload);
          if (frame.includes("dir_list") && frame.includes("Invoices In")) inboxListings++;
        }),
      );
      // A new start of the page runs the start-up chain, whose scheduler step restores both.
      await app.page.reload();
      await signInIfAsked(app.page, USER);

      const skipped = await until(() => records("automation_runs").find((r) => r.automationId === schedule.id), "the skipped schedule run", 900);
      assert.equal(skipped.status, "skipped");
      assert.equal(skipped.triggerPayload.reason, "missed_threshold_exceeded");
      assert.equal(skipped.triggerPayload.dueAt, due);
      assert.ok(skipped.triggerPayload.missedByMs >= 3 * 3_600_000);
      const rescheduled = await until(() => {
        const stored = records("automations").find((a) => a.id === schedule.id);
        return stored.nextRunAt !== due && stored;
      }, "the next due time", 900);
      assert.ok(Date.parse(rescheduled.nextRunAt) > now);

      // The watch has taken its first look once polls have happened with nothing to report.
      await until(() => inboxListings >= 2, "two looks of the watch at the inbox", 1200);
      assert.deepEqual(records("automation_runs").filter((r) => r.automationId === watch.id), []);
      writeFileSync(join(inbox, "Invoice 7.PDF"), "new invoice");
      writeFileSync(join(inbox, "Invoice 8.pdf.part"), "not yet");
      const started = await until(() => records("automation_runs").find((r) => r.automationId === watch.id), "the folder-watch run", 900);
      assert.equal(started.triggerPayload.reason, "folder_watch");
      assert.equal(started.triggerPayload.fileName, "Invoice 7.PDF");
      assert.equal(started.triggerPayload.filePath, `${inbox}/Invoice 7.PDF`);
      assert.equal(started.triggerPayload.eventType, "file_created");
      // Two more looks at the folder would have reported the partial file, had it matched.
      const looked = inboxListings;
      await until(() => inboxListings >= looked + 2, "two more looks of the watch at the inbox", 1200);
      assert.deepEqual(
        records("automation_runs").filter((r) => r.automationId === watch.id).map((r) => r.triggerPayload.fileName),
        ["Invoice 7.PDF"],
      );
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await app.page?.screenshot({ path: join(logs, "automation-triggers-failed.png") }).catch(() => undefined);
      if (databaseFile()) t.diagnostic(JSON.stringify(records("automation_runs")));
      throw error;
    }
  });
});
