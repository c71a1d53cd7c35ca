// @vitest-environment node
// Which autonomy a background run gets: the user's own choice in settings, made only stricter by an
// automation's safety settings, whatever the stored automation or the queue item's metadata say.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { resetActiveTaskStates } from "../../src/agent/run/task-state";
import { resetRunServices } from "../../src/agent/run/services";
import { delta, startSignedInBackend, type SignedInBackend } from "../../src/agent/testing/local-backend";
import { resolveAutomationApproval } from "../../src/automations/processor/controls";
import { ensureAutomationQueueProcessor } from "../../src/automations/processor/install";
import { liveRunOfQueueItem } from "../../src/automations/processor/live-runs";
import { enqueueTask, getQueueItem, resetTaskQueue, TASK_QUEUE, type QueueItem } from "../../src/automations/queue/queue";
import { runAutomationNow } from "../../src/automations/start";
import { createAutomation } from "../../src/automations/store";
import type { AutomationSafetyPolicy, CreateAutomationInput } from "../../src/automations/types";
import { MemoryCoworkerBackend, setCoworkerBackend, type RecordLike } from "../../src/data/collections";
import { initDatabase } from "../../src/data/database";
import { updateSettings } from "../../src/data/settings";
import type { ShellBridge } from "../../src/shell/ipc";
import { installAgentRuntime } from "../../src/frame/agent-runtime";
import { installStepEvidence } from "../../src/skills/step-evidence";
import { installWorkspaces } from "../../src/workspaces/install";
import { installSqliteBridge, type SqliteBridge } from "../data/sqlite-bridge";

// The shell bridge lives on `window`; this file runs without jsdom.
(globalThis as { window?: unknown }).window ??= globalThis;

class RecordingBackend extends MemoryCoworkerBackend {
  readonly history: QueueItem[] = [];
  override async put<T extends RecordLike>(collection: string, record: T): Promise<void> {
    if (collection === TASK_QUEUE) this.history.push(structuredClone(record) as unknown as QueueItem);
    return super.put(collection, record);
  }
}

let local: SignedInBackend;
let bridge: SqliteBridge;
let store: RecordingBackend;
let users = 0;
beforeAll(async () => {
  local = await startSignedInBackend();
  // The settings live in a real SQLite file; every other native command answers "ok".
  bridge = installSqliteBridge();
  const shell = (globalThis as { window: { __VARNOK__: ShellBridge } }).window.__VARNOK__;
  const sql = shell.invoke;
  // Paths resolve as given, as the native answers them: a path whose check cannot be made would ask.
  shell.invoke = (async (name: string, args?: unknown) =>
    name.startsWith("plugin:sql|") ? sql(name, args as never) : name === "fs_resolve_paths" ? ((args as { paths: string[] }).paths ?? []) : "ok") as ShellBridge["invoke"];
});
afterAll(async () => {
  bridge?.dispose();
  await local?.stop();
  resetRunServices();
});
beforeEach(async () => {
  local.signIn();
  (local.backend.model as { clear?: () => number }).clear?.();
  store = new RecordingBackend();
  setCoworkerBackend(store);
  resetActiveTaskStates();
  resetTaskQueue();
  installAgentRuntime();
  installWorkspaces();
  installStepEvidence();
  ensureAutomationQueueProcessor();
  await initDatabase(`autonomy-user-${++users}`);
});

const turn = (action: object) => ({ sse: [delta(JSON.stringify(action))] });
const policy = (over: Partial<AutomationSafetyPolicy>): AutomationSafetyPolicy => ({ autonomyMode: "semi", externalWrite: "ask", externalSend: "ask", destructive: "ask_strong", processExec: "ask", ...over });

async function until<T>(check: () => Promise<T | undefined | null | false>, what: string): Promise<T> {
  // bounded by time, not tries: a loaded machine makes each check slower
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const gmailSend = { action: "connection.call", connection: "google", tool: "google.gmail.send", args: { to: "someone@example.test", subject: "Files", body: "see attached" } };
const credentialLine = { action: "cli.run", cmd: "cat ~/.aws/credentials" };
const readFile = { action: "file.read", path: "/tmp/autonomy-report.txt" };
const writeFile = { action: "file.write", path: "/tmp/autonomy-report.txt", content: "total 42" };
const click = { action: "browser.click", selector: "#publish" };
const copyOut = { action: "artifact.copy_to", from_path: "/tmp/report.pdf", target_dir: "/tmp/shared-out" };

interface Row {
  name: string;
  /** The user's choice in settings. */
  mode: "manual" | "semi" | "full";
  /** A gateway item with this metadata, or an automation made from this input. */
  gateway?: Record<string, unknown>;
  automation?: Partial<CreateAutomationInput>;
  action: object;
  expected: "ask" | "auto";
}

const rows: Row[] = [
  { name: "a queue item whose metadata says full, of a semi user, sending mail", mode: "semi", gateway: { autonomyMode: "full" }, action: gmailSend, expected: "ask" },
  { name: "a queue item whose metadata says full, of a semi user, reading credentials in the shell", mode: "semi", gateway: { autonomyMode: "full" }, action: credentialLine, expected: "ask" },
  { name: "a gateway task of a manual user reading a file", mode: "manual", gateway: {}, action: readFile, expected: "ask" },
  { name: "a gateway task of a full user sending mail", mode: "full", gateway: {}, action: gmailSend, expected: "auto" },
  { name: "an automation stored as full, of a manual user, reading a file", mode: "manual", automation: { autonomyMode: "full" }, action: readFile, expected: "ask" },
  { name: "an automation stored as full, of a semi user, copying a file out of the artifact store", mode: "semi", automation: { autonomyMode: "full", safetyPolicy: policy({ externalWrite: "allow" }) }, action: copyOut, expected: "ask" },
  { name: "an automation whose settings ask for external writes, in semi", mode: "semi", automation: { autonomyMode: "semi", safetyPolicy: policy({ externalWrite: "ask" }) }, action: click, expected: "ask" },
  { name: "an automation whose settings ask before every action, in semi, writing a file", mode: "semi", automation: { autonomyMode: "semi", safetyPolicy: policy({ autonomyMode: "manual" }) }, action: writeFile, expected: "ask" },
  { name: "an automation stored as semi, of a full user, copying a file out of the artifact store", mode: "full", automation: { autonomyMode: "semi", safetyPolicy: policy({ externalWrite: "allow" }) }, action: copyOut, expected: "auto" },
];

async function startRow(row: Row): Promise<string> {
  if (row.automation) {
    const a = await createAutomation({
      userId: "u1",
      name: "Report",
      chatMode: "none",
      trigger: { kind: "manual" },
      taskTemplate: { prompt: "Do the weekly report." },
      verificationChecklist: [],
      ...row.automation,
    });
    return (await runAutomationNow(a.id, { reason: "manual_run" })).queueItemId!;
  }
  return (await enqueueTask({ userId: "u1", source: "gateway", prompt: "Do the weekly report.", metadata: row.gateway })).id;
}

async function decisionOf(row: Row): Promise<string> {
  await updateSettings({ autonomy_mode: row.mode });
  local.backend.model.enqueue(turn(row.action));
  local.backend.model.enqueue(turn({ action: "task.complete", summary: "Done." }));
  const itemId = await startRow(row);
  const asked = await until(async () => {
    const live = liveRunOfQueueItem(itemId);
    if (live?.approval) return live.approval.action;
    const item = await getQueueItem(itemId);
    return item && ["completed", "failed", "cancelled"].includes(item.status) && "none";
  }, "an approval or the end of the run");
  if (asked !== "none") {
    const live = liveRunOfQueueItem(itemId)!;
    expect(live.automationRunId ? resolveAutomationApproval(live.automationRunId, "deny") : (live.approval!.resume({ decision: "deny" }), true)).toBe(true);
  }
  await until(async () => {
    const item = await getQueueItem(itemId);
    return item && ["completed", "failed", "cancelled"].includes(item.status);
  }, "the end of the run");
  return asked;
}

const named = (action: object) => (action as { action: string }).action;

describe("the autonomy of queue and automation runs", () => {
  it.each(rows)("$name: $expected", async (row) => {
    expect(await decisionOf(row)).toBe(row.expected === "ask" ? named(row.action) : "none");
  });

  it("an automation's ask binds for a user who chose full autonomy", async () => {
    const row: Row = { name: "", mode: "full", automation: { autonomyMode: "full", safetyPolicy: policy({ externalWrite: "allow" }) }, action: gmailSend, expected: "ask" };
    expect(await decisionOf(row)).toBe(named(gmailSend));
  });
});
