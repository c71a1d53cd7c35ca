import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ApprovalDecision } from "../../src/agent/core/approvals";
import { createTaskRun, getTaskRun, saveTaskRun } from "../../src/agent/core/task-runs";
import type { OperatorCallbacks, RunControl } from "../../src/agent/loop/operator-loop";
import { ChatPage } from "../../src/chat/ChatPage";
import { setMemoryPipeline } from "../../src/chat/send-flow";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { listChatSessions, listMessages, saveMessage, upsertChatSession } from "../../src/data/chats";
import { freshDatabasePerTest } from "../data/fresh-database";

// The loop is played by the test: it keeps the callbacks and the abort record of the run it was given.
const loop = vi.hoisted(() => ({
  runs: [] as { task: string; cb: OperatorCallbacks; control: RunControl; finish: () => void }[],
}));
vi.mock("../../src/agent/loop/operator-loop", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/agent/loop/operator-loop")>();
  return {
    ...actual,
    runOperatorTask: (task: string, _m: string, _u: string, cb: OperatorCallbacks, control: RunControl) =>
      new Promise<void>((resolve) => loop.runs.push({ task, cb, control, finish: resolve })),
  };
});
vi.mock("../../src/agent/transport", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/agent/transport")>();
  return { ...actual, completeOnce: async () => ({ content: '{"title":"T"}', usage: { inputTokens: 1, outputTokens: 1, costUsd: 0, model: "m" } }) };
});

freshDatabasePerTest("agentpage");
beforeEach(async () => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  loop.runs = [];
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  setMemoryPipeline(null);
});

const renderPage = (props: Partial<Parameters<typeof ChatPage>[0]> = {}) =>
  render(<ChatPage model="core" setModel={() => undefined} userEmail="anna.kis@example.com" userId="user-1" projectId={null} {...props} />);

async function send(text: string) {
  const editor = screen.getByRole("textbox");
  editor.textContent = text;
  fireEvent.input(editor);
  await act(async () => {
    fireEvent.keyDown(editor, { key: "Enter" });
  });
}

async function startedRun() {
  await waitFor(() => expect(loop.runs.length).toBe(1));
  return loop.runs[0];
}

async function agentRow() {
  const chat = (await listChatSessions(null))[0];
  const rows = await listMessages(chat.id);
  return rows.find((r) => r.message_type === "agent")!;
}

describe("ChatPage agent mode", () => {
  it("a stop while an approval is open denies it, shows Leállítva. and remembers nothing", async () => {
    const memory = vi.fn(async () => ({}));
    setMemoryPipeline(memory);
    renderPage();
    await send("Delete the old reports folder");
    const run = await startedRun();
    let decision: ApprovalDecision | undefined;
    await act(async () => {
      run.cb.onStatus("executing");
      void run.cb.onApproval!({ action: "file.delete", risk: "destructive", reason: "Deletes a folder", argsSummary: "path=~/old" }).then((d) => {
        decision = d;
      });
    });
    expect(await screen.findByText("Jóváhagyás szükséges")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByTitle("Leállítás"));
    });
    expect(decision).toEqual({ decision: "deny" });
    expect(run.control.aborted).toBe(true);
    expect(screen.queryByText("Jóváhagyás szükséges")).toBeNull();
    expect(screen.getByText("Leállítva.")).toBeTruthy();
    // The loop notices the stop, completes with its stop text and returns.
    await act(async () => {
      run.cb.onStatus("complete");
      run.cb.onComplete("Leállítva.");
      run.finish();
    });
    await waitFor(async () => expect((await agentRow()).agent_status).toBe("complete"));
    const row = await agentRow();
    expect(row.content).toBe("Leállítva.");
    expect(JSON.parse(row.agent_steps_json!).map((s: { type: string }) => s.type)).toEqual(["approval"]);
    expect(memory).not.toHaveBeenCalled();
  });

  it("Escape stops the open chat's run; a finished run feeds the memory pipeline", async () => {
    const memory = vi.fn(async () => ({}));
    setMemoryPipeline(memory);
    renderPage();
    await send("Create a summary file of my notes");
    const run = await startedRun();
    await act(async () => {
      run.cb.onComplete("Wrote ~/summary.md.");
      run.finish();
    });
    await waitFor(() => expect(memory).toHaveBeenCalledWith(expect.objectContaining({ userText: "Create a summary file of my notes", summary: "Wrote ~/summary.md.", verified: true })));

    await send("Create another summary file");
    await waitFor(() => expect(loop.runs.length).toBe(2));
    await act(async () => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(loop.runs[1].control.aborted).toBe(true);
    await waitFor(() => expect(document.querySelector(".send-button--stop")).toBeNull());
  });

  it("offers to resume an interrupted task and dismisses it as asked", async () => {
    await upsertChatSession("c1", "Report", null);
    await saveMessage("u1", "c1", "user", "Make the monthly report", {});
    await saveMessage("a1", "c1", "assistant", "", { message_type: "agent", agent_status: "waiting_user", agent_ask_question: "Which month?", agent_steps_json: "[]" });
    const task = await createTaskRun({ userId: "user-1", sessionId: "c1", title: "Monthly report", originalPrompt: "Make the monthly report", modelId: "m", autonomyMode: "semi" });
    renderPage({ openSessionId: "c1" });
    const banner = await screen.findByText('Ez a feladat megszakadt: „Monthly report". Folytatod?');
    expect(banner).toBeTruthy();
    // The stored question comes back, but with no run behind it an answer does nothing and stays typed.
    const answer = screen.getByPlaceholderText("Válaszod…") as HTMLInputElement;
    fireEvent.change(answer, { target: { value: "March" } });
    fireEvent.click(within(screen.getByTestId("question-card")).getByRole("button", { name: "Küldés" }));
    expect(answer.value).toBe("March");

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Elvetés" }));
    });
    expect(screen.queryByText(/Ez a feladat megszakadt/)).toBeNull();
    await waitFor(async () => expect((await getTaskRun(task.id))?.status).toBe("cancelled"));
    expect((await getTaskRun(task.id))?.summary).toBe("A felhasználó elvetette az újraindítást.");
  });

  it.each([
    { name: "a task left running by an app that ended is stored as interrupted", startedAt: "2020-03-01T10:00:00.000Z", stored: "interrupted" },
    { name: "a task this app started is left as it is", startedAt: undefined, stored: "running" },
  ])("$name when its chat is opened", async ({ startedAt, stored }) => {
    await upsertChatSession("c3", "Report", null);
    const made = await createTaskRun({ userId: "user-1", sessionId: "c3", title: "Quarterly sheet", originalPrompt: "Fill the quarterly sheet", modelId: "m", autonomyMode: "semi" });
    if (startedAt) await saveTaskRun({ ...made, startedAt });
    renderPage({ openSessionId: "c3" });
    await screen.findByText('Ez a feladat megszakadt: „Quarterly sheet". Folytatod?');
    await waitFor(async () => expect((await getTaskRun(made.id))?.status).toBe(stored));
    if (stored === "interrupted") expect((await getTaskRun(made.id))?.summary).toBe("Az alkalmazás leállt, miközben a feladat futott.");
    // Dismissing it still ends it for good.
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Elvetés" }));
    });
    await waitFor(async () => expect((await getTaskRun(made.id))?.status).toBe("cancelled"));
  });

  it("a task whose model call broke off fails with a sentence, and Retry runs the task again", async () => {
    renderPage();
    await send("Create a summary file of my notes");
    const run = await startedRun();
    await act(async () => {
      run.cb.onError("model_stream_cut: network error");
      run.finish();
    });
    await waitFor(async () => expect((await agentRow()).agent_status).toBe("error"));
    await screen.findByText("A kapcsolat megszakadt, miközben a válasz érkezett. Semmi nem változott. Próbáld újra.");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Újrapróbálás" }));
    });
    await waitFor(() => expect(loop.runs.length).toBe(2));
    expect(loop.runs[1].task).toBe("Create a summary file of my notes");
    await act(async () => {
      loop.runs[1].cb.onComplete("done");
      loop.runs[1].finish();
    });
  });

  it("resuming sends the original prompt as a new agent task", async () => {
    await upsertChatSession("c2", "Report", null);
    const task = await createTaskRun({ userId: "user-1", sessionId: "c2", title: "Weekly export", originalPrompt: "Export the weekly sheet", modelId: "m", autonomyMode: "semi" });
    renderPage({ openSessionId: "c2" });
    await screen.findByText(/Ez a feladat megszakadt/);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Folytatás" }));
    });
    const run = await startedRun();
    expect(run.task).toBe("Folytasd a megszakadt feladatot: Export the weekly sheet");
    await waitFor(async () => expect((await getTaskRun(task.id))?.summary).toBe("Folytatva egy új futásban."));
    await act(async () => {
      run.cb.onComplete("done");
      run.finish();
    });
  });
});
