// One user signed in on two machines (two harness processes with homes of their own) on one local back end,
// sharing a cloud project. A project automation is running on the first when the second signs in and starts
// up: the run goes on, ends completed on the first with no trace of an interruption, and the queue holds it
// once. Then a schedule comes due on both machines at once (each page's clock is moved past the due time, as
// when a lid is opened): exactly one of them claims the due time, and one run starts.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerBackgroundCalls, automationRecord, controlCaller, launchChromium, logs, startBackend, startHarness, stopChild, storedRecords, until, userTexts, webRequire } from "./support.mjs";

const { createClient } = webRequire("@supabase/supabase-js");
const ws = webRequire("ws");

const USER = { email: "two.machines@example.test", password: "machines-pass-1" };
const DIGEST_GOAL = "Write the line \"week 42 done\" into digest.txt.";
const DIGEST_PROMPT = `Automation: Weekly digest\n\n${DIGEST_GOAL}`;
const REPORT_PROMPT = "Write the hourly status report.";

let scratch, cloud, backend, browser, control, db, userId, projectId;
const machines = [];

const connect = (key) => createClient(backend.url, key, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: ws } });

const stored = async (collection) => {
  const { data, error } = await db.from("varnok_project_records").select("data").eq("collection", collection).eq("project_id", projectId);
  if (error) throw error;
  return data.map((r) => r.data);
};
const storedOne = async (collection, id) => (await stored(collection)).find((r) => r.id === id);
const put = async (collection, data) => {
  const { error } = await db.from("varnok_project_records").insert({ collection, id: data.id, project_id: projectId, data });
  if (error) throw error;
};

const turn = (content, extra = {}) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(content) } }] }], ...extra });

/** A harness with its own home and a page at the sign-in form whose clock the test can move; its console is kept. */
async function openMachine(name) {
  const home = join(scratch, name);
  mkdirSync(home);
  const machine = { name, home, console: [] };
  machines.push(machine);
  ({ child: machine.harness, info: machine.info } = await startHarness(home, { XDG_DATA_HOME: join(home, ".local/share") }));
  machine.context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // The page's clock runs on in real time until the test moves it forward.
  await machine.context.clock.install();
  await machine.context.addInitScript((settings) => {
    globalThis.__VARNOK_BACKEND__ = settings;
    localStorage.setItem("onboarding_complete", "true");
  }, { url: backend.url, anonKey: backend.anonKey });
  machine.page = await machine.context.newPage();
  machine.page.setDefaultTimeout(60_000);
  machine.page.on("console", (message) => machine.console.push(message.text()));
  await machine.page.goto(machine.info.url);
  await machine.page.goto(`${machine.info.origin}/`);
  await machine.page.getByPlaceholder("Email").waitFor();
  return machine;
}

async function signIn(machine) {
  await machine.page.getByPlaceholder("Email").fill(USER.email);
  await machine.page.getByPlaceholder("Password").fill(USER.password);
  await machine.page.getByRole("button", { name: "Sign in" }).click();
  await machine.page.locator(".nav-rail").waitFor();
  return machine;
}

const logged = (machine, text) => machine.console.some((line) => line.includes(text));

/** A project automation of the shared user. */
const projectAutomation = (id, name, trigger, prompt, extra = {}) => automationRecord({ id, userId, workspaceId: projectId, name, trigger, prompt, verificationChecklist: [], ...extra });

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "varnok-machines-"));
  chmodSync(scratch, 0o711);
  ({ child: cloud, backend } = await startBackend(scratch, ["--control", "--user", `${USER.email}:${USER.password}`]));
  await answerBackgroundCalls(backend);
  control = controlCaller(backend);
  db = connect(backend.anonKey);
  const signedIn = await db.auth.signInWithPassword(USER);
  if (signedIn.error) throw signedIn.error;
  userId = signedIn.data.user.id;
  const made = await db.from("varnok_projects").insert({ owner_user_id: userId, created_by_user_id: userId, name: "Two machines" }).select().single();
  if (made.error) throw made.error;
  projectId = made.data.id;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const machine of machines) await stopChild(machine.harness);
  await stopChild(cloud);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

describe("one user on two machines", () => {
  it("a live run on one machine survives the other's start-up, and a due time starts one run", async (t) => {
    try {
      const now = Date.now();
      // A project automation run as runAutomationNow leaves it: the run "running", its item queued.
      const digest = projectAutomation(`auto-${now}-digest`, "Weekly digest", { kind: "manual" }, DIGEST_GOAL);
      const digestRun = { id: `auto-run-${now}-digest`, automationId: digest.id, workspaceId: projectId, status: "running", startedAt: new Date(now).toISOString(), triggerPayload: { reason: "manual_run", automationPhase: "run" } };
      const digestItem = {
        id: `queue-${now}-digest`,
        userId,
        workspaceId: projectId,
        source: "automation",
        prompt: DIGEST_PROMPT,
        priority: "normal",
        status: "queued",
        createdAt: new Date(now).toISOString(),
        metadata: { automationId: digest.id, automationRunId: digestRun.id, autonomyMode: "semi" },
      };
      digestRun.queueItemId = digestItem.id;
      // A schedule whose next due time lies ahead of both sign-ins; the test moves the clocks past it.
      const dueAt = new Date(Math.ceil((now + 20 * 60_000) / 60_000) * 60_000).toISOString();
      const report = projectAutomation(`auto-${now}-report`, "Hourly report", { kind: "schedule", intervalMinutes: 60 }, REPORT_PROMPT, { nextRunAt: dueAt });
      await put("automations", digest);
      await put("automations", report);
      await put("automation_runs", digestRun);
      await put("task_queue", digestItem);

      // The first machine signs in; its start-up picks the digest, whose model turn is held.
      // Both machines are started before the run; the model holds its answer only while the second signs in,
      // well inside the page's wait for a silent stream.
      const first = await openMachine("first");
      const second = await openMachine("second");
      const digestFile = join(first.home, "digest.txt");
      const held = await turn({ action: "file.write", path: digestFile, content: "week 42 done\n" }, { hold: true });
      await signIn(first);
      await until(async () => (await control("queued")).queued === 0, "the digest's held model turn", 1800);
      const running = await storedOne("task_queue", digestItem.id);
      assert.equal(running.status, "running");
      assert.ok(running.lease?.machineId, JSON.stringify(running));
      await until(() => logged(first, `${report.id} armed for ${dueAt}`), "the first machine to arm the schedule", 1800);

      // The second machine signs in and starts up while the digest runs on the first.
      await signIn(second);
      // Its scheduler step comes after the queue's release step in the start-up chain.
      await until(() => logged(second, `${report.id} armed for ${dueAt}`), "the second machine to arm the schedule", 1800);
      const during = await storedOne("task_queue", digestItem.id);
      assert.equal(during.status, "running", "the second start-up left the live run alone");
      assert.equal(during.error, undefined);
      assert.equal(during.lease.machineId, running.lease.machineId, "the first machine still holds it");
      assert.equal((await storedOne("automation_runs", digestRun.id)).status, "running");

      // The digest's answer arrives; the run ends on the first machine.
      await turn({ action: "file.read", path: digestFile });
      for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Digest written and read back." });
      await control(`release/${held.handle}`, {});
      const done = await until(async () => {
        const item = await storedOne("task_queue", digestItem.id);
        return item && !["queued", "running"].includes(item.status) && item;
      }, "the digest to finish", 1800);
      assert.equal(done.status, "completed", JSON.stringify(done));
      assert.equal(done.error, undefined);
      assert.notEqual(done.progress, "Interrupted");
      assert.equal(done.lease, undefined, "the finished item gave up its lease");
      const doneRun = await until(async () => {
        const run = await storedOne("automation_runs", digestRun.id);
        return run?.status === "completed" && run;
      }, "the digest run to complete");
      assert.equal(doneRun.error, undefined);
      // The task run lives in the project, or on the machine that ran it when it names no workspace.
      const taskRuns = [...(await stored("task_runs")), ...storedRecords(first.home, "task_runs"), ...storedRecords(second.home, "task_runs")].filter((r) => r.sessionId === `automation:${digestRun.id}`);
      assert.equal(taskRuns.length, 1, "one task run for the digest");
      assert.equal(taskRuns[0].id, done.taskRunId);
      assert.equal(taskRuns[0].error, undefined);
      assert.notEqual(taskRuns[0].status, "failed");
      assert.equal((await storedOne("automations", digest.id)).metadata?.lastError, undefined);
      assert.equal(readFileSync(digestFile, "utf8"), "week 42 done\n", "the run did its work");
      // The queue shows one run: one item, one automation run, one model conversation.
      assert.deepEqual((await stored("task_queue")).filter((i) => i.metadata?.automationId === digest.id).map((i) => i.id), [digestItem.id]);
      assert.deepEqual((await stored("automation_runs")).filter((r) => r.automationId === digest.id).map((r) => r.id), [digestRun.id]);
      const digestStarts = (await control("requests")).filter((r) => userTexts(r).some((text) => text.includes(DIGEST_PROMPT)) && r.messages.filter((m) => m.role === "assistant").length === 0);
      assert.equal(digestStarts.length, 1, "the digest was started once");
      for (const machine of [first, second]) {
        const failed = storedRecords(machine.home, "notifications").filter((n) => n.metadata?.queueItemId === digestItem.id && n.kind === "task_failed");
        assert.deepEqual(failed, [], `no failure notice on the ${machine.name} machine`);
      }

      // The schedule comes due on both machines at once.
      await control("clear", {});
      await turn({ action: "task.complete", summary: "Report written." }, { hold: true });
      const ahead = Math.max(0, Date.parse(dueAt) - Date.now() + 5_000);
      await Promise.all([first.context.clock.fastForward(ahead), second.context.clock.fastForward(ahead)]);
      const verdicts = await until(() => {
        const lines = [first, second].map((m) => m.console.find((line) => line.includes(`due time ${dueAt} of ${report.id}:`)));
        return lines.every(Boolean) && lines;
      }, "both machines to judge the due time", 1800);
      assert.deepEqual(verdicts.map((line) => line.endsWith("claimed here")).sort(), [false, true], verdicts.join("\n"));
      const reportRuns = await until(async () => {
        const runs = (await stored("automation_runs")).filter((r) => r.automationId === report.id);
        return runs.length > 0 && runs.every((r) => r.queueItemId) && runs;
      }, "the scheduled run");
      assert.equal(reportRuns.length, 1, JSON.stringify(reportRuns));
      assert.deepEqual(reportRuns[0].triggerPayload, { reason: "schedule", dueAt, automationPhase: "run" });
      assert.equal((await stored("task_queue")).filter((i) => i.metadata?.automationId === report.id).length, 1);
      const moved = await storedOne("automations", report.id);
      assert.ok(Date.parse(moved.nextRunAt) > Date.parse(dueAt), `the next run moved on: ${moved.nextRunAt}`);
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      for (const machine of machines) {
        await machine.page?.screenshot({ path: join(logs, `automation-machines-${machine.name}-failed.png`) }).catch(() => undefined);
        t.diagnostic(`${machine.name}: ${machine.console.filter((l) => l.includes("[automations]") || l.includes("[queue]")).join(" | ")}`);
      }
      t.diagnostic(JSON.stringify(await stored("task_queue").catch(() => "no queue")));
      const requests = await control("requests").catch(() => []);
      for (const r of requests) t.diagnostic(`model: ${r.stream ? "stream" : "once"} ${userTexts(r).at(-1)?.slice(0, 300)}`);
      throw error;
    }
  });
});
