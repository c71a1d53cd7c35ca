import { beforeEach, describe, expect, it, vi } from "vitest";

import type { OperatorCallbacks, OperatorRunOptions, RunControl } from "../../src/agent/loop/operator-loop";
import type { AgentStep } from "../../src/agent/core/types";
import type { ApprovalDecision } from "../../src/agent/core/approvals";
import { AgentRowWriter, runAgentTurn, STOPPED_BY_USER, type AgentRunState, type AgentTurnHost, type ArtifactChange } from "../../src/chat/agent-turn";
import { listMessages, saveMessage, updateMessage, upsertChatSession } from "../../src/data/chats";
import { freshDatabasePerTest } from "../data/fresh-database";

// The loop is played by a script that drives the callbacks the way the real loop does.
type LoopScript = (cb: OperatorCallbacks, control: RunControl, options: OperatorRunOptions) => Promise<void>;
const loop = vi.hoisted(() => ({ script: null as null | LoopScript, options: [] as unknown[] }));
vi.mock("../../src/agent/loop/operator-loop", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/agent/loop/operator-loop")>();
  return {
    ...actual,
    runOperatorTask: async (_task: string, _model: string, _user: string, cb: OperatorCallbacks, control: RunControl, options: OperatorRunOptions) => {
      loop.options.push(options);
      await loop.script!(cb, control, options);
    },
  };
});

const MODEL = "anthropic/claude-sonnet-5";
freshDatabasePerTest("agent");
beforeEach(async () => {
  loop.options = [];
  localStorage.clear();
});

const step = (fields: Partial<AgentStep> & Pick<AgentStep, "id" | "type">): AgentStep => ({ timestamp: new Date().toISOString(), ...fields }) as AgentStep;

const manifest = (id: string, kind: string, mimeType: string) =>
  JSON.stringify({
    id,
    title: `Report ${id}`,
    kind,
    status: "ready",
    createdAt: "1700000000",
    outputFiles: [{ id: `${id}-out`, label: `${id}.${kind}`, mimeType, path: `/tmp/${id}.${kind}`, role: "output", sizeBytes: 2048 }],
    previewFiles: [],
    verification: { exists: true, readable: true, errors: [], warnings: [] },
  });

interface Recorded {
  shown: AgentRunState[];
  approvals: unknown[];
  artifacts: ArtifactChange[];
  thinking: string[];
  finished: number;
  afterComplete: { summary: string; stopped: boolean }[];
  answer: ((t: string) => void) | null;
  decide: ((d: ApprovalDecision) => void) | null;
}

async function setup() {
  const chatId = crypto.randomUUID();
  const messageId = crypto.randomUUID();
  await upsertChatSession(chatId, "Task", null);
  await saveMessage(messageId, chatId, "assistant", "", { message_type: "agent", agent_status: "planning", agent_steps_json: "[]", artifacts_json: "[]" });
  const rec: Recorded = { shown: [], approvals: [], artifacts: [], thinking: [], finished: 0, afterComplete: [], answer: null, decide: null };
  const control: RunControl = { aborted: false, steerMessage: null };
  const host: AgentTurnHost = {
    messageId,
    chatId,
    userId: "user-1",
    tier: { id: "core", name: "Core", openrouter_id: MODEL },
    reasoningEffort: "low",
    control,
    show: (s) => rec.shown.push(s),
    showThinking: (t) => rec.thinking.push(t),
    showApproval: (r) => rec.approvals.push(r),
    setPendingAnswer: (a) => {
      rec.answer = a;
    },
    setPendingDecision: (d) => {
      rec.decide = d;
    },
    addArtifacts: (change) => rec.artifacts.push(change),
    showEmailDraft: () => undefined,
    finished: () => {
      rec.finished += 1;
    },
    afterComplete: (summary, stopped) => rec.afterComplete.push({ summary, stopped }),
  };
  const stored = async () => (await listMessages(chatId)).find((m) => m.id === messageId)!;
  return { chatId, messageId, rec, control, host, stored };
}

const run = (host: AgentTurnHost) => runAgentTurn({ task: "Make the report", modelId: MODEL, history: [], references: [] }, host);

describe("runAgentTurn", () => {
  it("keeps the stored row equal to the shown state and never stores image data", async () => {
    loop.script = async (cb) => {
      cb.onStatus("executing");
      cb.onThinkingDelta?.(1, "Planning ");
      cb.onThinkingDelta?.(1, "the report");
      cb.onStep(step({ id: "c1", type: "tool_call", tool: "screen.capture", input: "{}" }));
      cb.onStep(step({ id: "r1", type: "tool_result", tool: "screen.capture", output: "ok", details: { imageDataUrls: ["data:image/png;base64,AAAA"], width: 10 } }));
      cb.onStep(step({ id: "c2", type: "tool_call", tool: "artifact.render_pdf", input: "{}" }));
      cb.onStep(step({ id: "r2", type: "tool_result", tool: "artifact.render_pdf", output: manifest("a1", "pdf", "application/pdf") }));
      cb.onStep(step({ id: "r2", type: "tool_result", tool: "artifact.render_pdf", output: manifest("a1", "pdf", "application/pdf") }));
      cb.onComplete("The report is ready.");
    };
    const { rec, host, stored } = await setup();
    await run(host);

    const last = rec.shown[rec.shown.length - 1];
    expect(last.status).toBe("complete");
    expect(last.content).toBe("The report is ready.");
    expect(last.steps.map((s) => s.id)).toEqual(["c1", "r1", "c2", "r2"]);
    expect(rec.thinking).toEqual(["Planning ", "Planning the report"]);
    expect(rec.finished).toBe(1);
    expect(rec.afterComplete).toEqual([{ summary: "The report is ready.", stopped: false }]);
    expect(rec.artifacts[0]).toMatchObject({ openPanel: true, selectId: last.artifacts[0].id });
    expect(last.artifacts).toHaveLength(1);

    const row = await stored();
    expect(row.content).toBe("The report is ready.");
    expect(row.message_type).toBe("agent");
    expect(row.agent_status).toBe("complete");
    expect(row.agent_steps_json).not.toContain("data:image");
    expect(JSON.parse(row.agent_steps_json!)[1].details).toEqual({ width: 10 });
    expect(JSON.parse(row.artifacts_json!)).toHaveLength(1);
    expect(row.web_citations_json).toBe("[]");
    const evidence = JSON.parse(row.search_evidence_json!);
    expect(evidence.quality).toBe("failed");
    expect(evidence.warnings).toEqual(expect.arrayContaining(["Only browser fallback was used.", "No clickable search sources were captured."]));
    const metadata = JSON.parse(row.model_metadata_json!);
    expect(metadata.quality.ok).toBe(false);
    expect(metadata.quality.reasons).toEqual(expect.arrayContaining(["Only browser fallback was used.", "No clickable search sources were captured."]));
    expect(metadata.toolsUsed).toEqual(["screen.capture", "artifact.render_pdf"]);
  });

  it("never shows or stores a finished task without its answer", async () => {
    loop.script = async (cb) => {
      cb.onStatus("executing");
      cb.onStatus("complete");
      cb.onComplete("All done.");
    };
    const { rec, host, messageId, chatId, stored } = await setup();
    const written: Record<string, unknown>[] = [];
    host.writer = new AgentRowWriter(messageId, chatId, async (id, fields) => {
      written.push(fields);
      await updateMessage(id, fields);
    });
    await run(host);
    for (const s of rec.shown.filter((x) => x.status === "complete")) expect(s.content).toBe("All done.");
    for (const f of written.filter((x) => x.agent_status === "complete")) expect(f.content).toBe("All done.");
    expect((await stored()).content).toBe("All done.");
  });

  it("lands the last state even when earlier writes are slower", async () => {
    loop.script = async (cb) => {
      for (let i = 0; i < 6; i++) cb.onStep(step({ id: `s${i}`, type: "narration", output: `step ${i}` }));
      cb.onComplete("done");
    };
    const { rec, host, stored, messageId, chatId } = await setup();
    let delay = 60;
    host.writer = new AgentRowWriter(messageId, chatId, async (id, fields) => {
      delay = Math.max(0, delay - 10);
      await new Promise((r) => setTimeout(r, delay));
      await updateMessage(id, fields);
    });
    await run(host);
    const row = await stored();
    const last = rec.shown[rec.shown.length - 1];
    expect(row.content).toBe("done");
    expect(JSON.parse(row.agent_steps_json!).map((s: AgentStep) => s.id)).toEqual(last.steps.map((s) => s.id));
  });

  it("a stop while a question is open answers it and ends stopped, remembering nothing", async () => {
    let answered = "";
    loop.script = async (cb, control) => {
      cb.onStatus("executing");
      answered = await cb.onAskUser("Which folder?");
      expect(control.aborted).toBe(true);
      cb.onStatus("complete");
      cb.onComplete("Leállítva.");
    };
    const { rec, host, control, stored } = await setup();
    const done = run(host);
    await vi.waitFor(() => expect(rec.answer).not.toBeNull(), { timeout: 30_000 });
    expect(rec.shown[rec.shown.length - 1]).toMatchObject({ status: "waiting_user", askQuestion: "Which folder?" });
    // What the page's stop does: mark the record, then answer the open question.
    control.aborted = true;
    rec.answer!(STOPPED_BY_USER);
    await done;
    expect(answered).toBe(STOPPED_BY_USER);
    const last = rec.shown[rec.shown.length - 1];
    expect(last).toMatchObject({ status: "complete", content: "Leállítva.", askQuestion: null });
    expect(last.steps.find((s) => s.type === "narration")?.output).toBe("Felhasználói válasz elküldve: Stopped by user.");
    // Nothing after the stop shows the task as running again.
    const stopAt = rec.shown.findIndex((s) => s.steps.some((x) => x.tool === "ask_user"));
    for (const s of rec.shown.slice(stopAt)) expect(s.status).toBe("complete");
    expect(rec.afterComplete).toEqual([{ summary: "Leállítva.", stopped: true }]);
    expect((await stored()).agent_status).toBe("complete");
  });

  it("an approval adds its step, waits for the decision and returns it to the loop", async () => {
    let decision: ApprovalDecision | undefined;
    loop.script = async (cb) => {
      decision = await cb.onApproval!({ action: "file.delete", risk: "destructive", reason: "Deletes a file", argsSummary: "path=/tmp/a" });
      cb.onComplete("ok");
    };
    const { rec, host } = await setup();
    const done = run(host);
    await vi.waitFor(() => expect(rec.decide).not.toBeNull(), { timeout: 30_000 });
    const waiting = rec.shown[rec.shown.length - 1];
    expect(waiting.status).toBe("waiting_user");
    expect(waiting.steps[0]).toMatchObject({ type: "approval", tool: "file.delete", risk: "destructive", output: "Deletes a file" });
    expect(rec.approvals[rec.approvals.length - 1]).toMatchObject({ action: "file.delete" });
    rec.decide!({ decision: "steer", feedback: "Move it to the bin instead" });
    await done;
    expect(decision).toEqual({ decision: "steer", feedback: "Move it to the bin instead" });
    expect(rec.approvals).toContain(null);
    expect(rec.shown.some((s) => s.status === "executing")).toBe(true);
  });

  it.each([
    ["an error the loop reports", async (cb: OperatorCallbacks) => cb.onError("Reached maximum iterations (40)"), "Reached maximum iterations (40)"],
    ["an exception of the loop", async () => {
      throw new Error("model down");
    }, "model down"],
  ])("%s ends the message as an error", async (_name, script, text) => {
    loop.script = script as LoopScript;
    const { rec, host, stored } = await setup();
    await run(host);
    expect(rec.shown[rec.shown.length - 1]).toMatchObject({ status: "error", content: text });
    expect(rec.finished).toBe(1);
    expect(rec.afterComplete).toEqual([]);
    expect(await stored()).toMatchObject({ agent_status: "error", content: text });
  });

  it("code runs add their artifact cards; only an image opens the panel", async () => {
    const file = (id: string, kind: string, mime: string) => ({ name: `${id}.${kind}`, path: `/tmp/${id}.${kind}`, kind, size: 10, artifactManifest: JSON.parse(manifest(id, kind, mime)) });
    loop.script = async (cb) => {
      cb.onStep(step({ id: "p1", type: "tool_result", tool: "code.execute", output: "ok", details: { codeRun: { language: "python", files: [file("t1", "csv", "text/csv")] } } }));
      cb.onStep(step({ id: "p2", type: "tool_result", tool: "code.execute", output: "ok", details: { codeRun: { language: "python", files: [file("t2", "csv", "text/csv"), file("i1", "png", "image/png")] } } }));
      cb.onStep(step({ id: "p3", type: "tool_result", tool: "code.execute", output: "ok", details: { codeRun: { language: "python", files: [{ name: "x.txt", path: "/tmp/x.txt", kind: "text", size: 1 }] } } }));
      cb.onComplete("ok");
    };
    const { rec, host } = await setup();
    await run(host);
    expect(rec.artifacts).toHaveLength(2);
    expect(rec.artifacts[0].openPanel).toBe(false);
    expect(rec.artifacts[0].selectId).toBeUndefined();
    expect(rec.artifacts[1].openPanel).toBe(true);
    expect(rec.artifacts[1].selectId).toBe(rec.artifacts[1].cards[1].id);
    expect(rec.shown[rec.shown.length - 1].artifacts).toHaveLength(3);
  });

  it("reads the role every run and the workflow template for one run only", async () => {
    localStorage.setItem("active_role_id", "role-7");
    localStorage.setItem("active_workflow_template_id", "wf-2");
    loop.script = async (cb) => cb.onComplete("ok");
    const first = await setup();
    await run(first.host);
    const second = await setup();
    await run(second.host);
    expect(loop.options[0]).toMatchObject({ roleId: "role-7", workflowTemplateId: "wf-2", autonomyMode: "semi", sessionId: first.chatId });
    expect(loop.options[1]).toMatchObject({ roleId: "role-7" });
    expect((loop.options[1] as OperatorRunOptions).workflowTemplateId).toBeUndefined();
    expect(localStorage.getItem("active_workflow_template_id")).toBeNull();
  });
});
