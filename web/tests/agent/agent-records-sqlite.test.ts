import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createApprovalRequest, listApprovalRequests } from "../../src/agent/core/approvals";
import { setStepEvidenceMappers, startTaskTracking } from "../../src/agent/core/task-runs";
import type { AgentStep } from "../../src/agent/core/types";
import { installSqlCoworkerBackend } from "../../src/data/collections";
import { initDatabase } from "../../src/data/database";
import { installSqliteBridge, type SqliteBridge } from "../data/sqlite-bridge";

let bridge: SqliteBridge;
let dbFile = "";
let userCount = 0;
let warn: ReturnType<typeof vi.spyOn>;
beforeEach(async () => {
  // No cloud client here: reads of the cloud-bound collections warn and fall back to the local table.
  warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  bridge = installSqliteBridge();
  // A new user per test: the database module keeps the open handle of the same user.
  userCount += 1;
  const userId = `agent${userCount}00-user`;
  dbFile = `varnok_${userId.slice(0, 8)}.db`;
  await initDatabase(userId);
  await installSqlCoworkerBackend();
});
afterEach(() => {
  warn.mockRestore();
  setStepEvidenceMappers(undefined);
  bridge.dispose();
});

function rows(collection: string): Record<string, unknown>[] {
  const file = bridge.openFile(dbFile);
  try {
    const found = file.prepare("SELECT data FROM coworker_kv WHERE collection = ?").all(collection) as { data: string }[];
    return found.map((row) => JSON.parse(row.data) as Record<string, unknown>);
  } finally {
    file.close();
  }
}

describe("agent records in the local database", () => {
  it("a tracked run keeps every concurrently recorded step, with secrets masked", async () => {
    setStepEvidenceMappers({
      stepToEvidence: (step, owner) => ({ ...owner, kind: "tool_result", title: step.tool ?? "", content: step.output ?? "" }),
      outputRefFromStep: (step) => ({ kind: "url", label: step.id, uri: `https://example.test/${step.id}` }),
    });
    const tracker = await startTaskTracking({ userId: "u1", workspaceId: "personal", sessionId: "chat-1", task: "Fetch", modelId: "m", autonomyMode: "semi" });
    const steps: AgentStep[] = Array.from({ length: 10 }, (_, i) => ({
      id: `step-${i}`,
      type: "tool_result",
      tool: "web.extract_page",
      output: `page ${i} api_key=abc${i}`,
      timestamp: new Date().toISOString(),
    }));
    await Promise.all(steps.map((step) => tracker.recordStep(step)));
    await tracker.setStatus("completed", { summary: "ok" });

    const [run] = rows("task_runs");
    const evidence = rows("task_evidence");
    expect(run).toMatchObject({ id: tracker.taskRunId, status: "completed", summary: "ok" });
    expect(evidence).toHaveLength(10);
    expect([...(run.evidenceIds as string[])].sort()).toEqual(evidence.map((item) => item.id as string).sort());
    expect(run.outputRefs as unknown[]).toHaveLength(10);
    expect(evidence.every((item) => !(item.content as string).includes("abc"))).toBe(true);
  });

  it("an overdue request is written back as expired", async () => {
    await createApprovalRequest({
      userId: "u1",
      actionName: "file.delete",
      risk: "destructive",
      reason: "r",
      argsSummary: "a",
      expiresAt: new Date(Date.now() - 60_000).toISOString(),
    });
    expect((await listApprovalRequests({ userId: "u1" })).map((r) => r.status)).toEqual(["expired"]);
    expect(rows("approval_requests").map((r) => r.status)).toEqual(["expired"]);
    expect(rows("notifications").map((n) => n.kind)).toEqual(["approval_needed"]);
  });
});
