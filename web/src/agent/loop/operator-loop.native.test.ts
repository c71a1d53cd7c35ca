// One run from the first turn to an accepted completion over the real native commands.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { delta, startSignedInBackend, type SignedInBackend } from "../testing/local-backend";
import { hasNativeInvoke, installNativeBridge } from "../tools/testing/bridge";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../data/collections";
import { listTaskEvidence, listTaskRuns, setStepEvidenceMappers } from "../core/task-runs";
import { installStepEvidence } from "../../skills/step-evidence";
import { resetActiveTaskStates } from "../run/task-state";
import { runOperatorTask, type OperatorCallbacks } from "./operator-loop";
import type { AgentStep } from "../core/types";

const MODEL = "anthropic/claude-sonnet-5";

describe.runIf(hasNativeInvoke())("an operator run on the real native commands", () => {
  let local: SignedInBackend;
  let dir = "";
  let uninstall = () => {};

  beforeAll(async () => {
    local = await startSignedInBackend();
    dir = mkdtempSync(join(tmpdir(), "varnok-loop-"));
    uninstall = installNativeBridge({ HOME: dir, XDG_DATA_HOME: join(dir, "data"), LOCALAPPDATA: join(dir, "local") });
    setCoworkerBackend(new MemoryCoworkerBackend());
    resetActiveTaskStates();
    installStepEvidence();
  });
  afterAll(async () => {
    setStepEvidenceMappers(undefined);
    uninstall();
    await local?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it("writes a CSV with sheet.write, reads it back and completes", async () => {
    const path = join(dir, "sales.csv");
    const rows = [
      ["region", "amount"],
      ["North", "1200"],
      ["Dél", "950"],
    ];
    const turn = (action: object) => local.backend.model.enqueue({ sse: [delta(JSON.stringify(action))] });
    turn({ action: "sheet.write", path, rows });
    turn({ action: "sheet.read", path });
    turn({ action: "task.complete", summary: `Wrote ${path} with 2 data rows and read it back.` });

    const steps: AgentStep[] = [];
    const ended: string[] = [];
    const callbacks: OperatorCallbacks = {
      onStatus: () => {},
      onStep: (s) => steps.push(s),
      onAskUser: async () => "no",
      onComplete: (t) => ended.push(`complete: ${t}`),
      onError: (m) => ended.push(`error: ${m}`),
    };
    await runOperatorTask(`Create the file ${path} with the regional sales and check it`, MODEL, "u1", callbacks, null, { autonomyMode: "full", workspaceRoot: dir });

    expect(ended).toEqual([`complete: Wrote ${path} with 2 data rows and read it back.`]);
    const lines = readFileSync(path, "utf8").trim().split(/\r?\n/);
    expect(lines).toEqual(["region,amount", "North,1200", "Dél,950"]);

    const readBack = steps.find((s) => s.type === "tool_result" && s.tool === "sheet.read");
    expect(readBack?.output).toContain("Dél");
    const [run] = await listTaskRuns({ userId: "u1" });
    expect(run.status).toBe("completed");
    await vi.waitFor(async () => {
      const evidence = await listTaskEvidence(run.id);
      expect(evidence.find((e) => e.kind === "read_back")?.content).toContain("North");
    }, { timeout: 30_000 });
  });
});
