import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";

import type { tierOrDefault } from "../agent/models";
import type { ApprovalDecision } from "../agent/core/approvals";
import { findActiveSessionTaskRun, markInterruptedRun, setTaskRunStatus, type TaskRun } from "../agent/core/task-runs";
import type { OperatorApprovalRequest, RunControl } from "../agent/loop/operator-loop";
import { suggestAgentMemories } from "../agent/run/task-state";
import type { ArtifactPanelState } from "../artifacts/ArtifactPanel";
import { updateMessage } from "../data/chats";
import { isUuid } from "../frame/projects";
import { projectTurnContext, type ProjectContextUsage } from "../projects/retrieval";
import type { ActiveRunState } from "./active-run";
import { AGENT_MESSAGE_TYPE, runAgentTurn, STOPPED_BY_USER, withoutImageData } from "./agent-turn";
import type { ChatMessage } from "./chat-messages";
import type { LongChat } from "./long-chat";
import type { ReferenceItem } from "./references";
import { BACKEND_READ_LIMIT_MS, boundedRead, isSendStopped } from "./send-limits";
import { startMemoryPipeline, STOPPED_TEXT, type historyTurns, type ReasoningLevel } from "./send-flow";

export interface AgentRunStart {
  task: string;
  chatId: string;
  tier: ReturnType<typeof tierOrDefault>;
  messageId: string;
  history: ReturnType<typeof historyTurns>;
  references: ReferenceItem[];
  firstExchange: boolean;
  /** The send's stop: a task stopped before its loop starts never starts it. */
  signal?: AbortSignal;
  /** The limit of each back-end read before the task's first model call. */
  readLimit?: number;
}

export interface AgentRunHost {
  userId?: string | null;
  projectId?: string | null;
  openChatId: string | null;
  reasoning: ReasoningLevel;
  run: ActiveRunState;
  chat: Pick<LongChat, "messagesRef" | "patchMessage">;
  refreshList: () => void;
  setArtifactPanel: Dispatch<SetStateAction<ArtifactPanelState>>;
  generateTitleForChat: (chatId: string, userText: string, assistantText: string) => Promise<void>;
}

/** The page's side of an agent task: its run, the questions and approvals it waits on, stop, steer, and an
 * interrupted task of the open chat offered for resuming. The stop ends a streaming chat answer as well. */
export function useAgentRun({ userId, projectId, openChatId, reasoning, run: active, chat, refreshList, setArtifactPanel, generateTitleForChat }: AgentRunHost) {
  const { activeRun, activeRunRef, abortRef, setBusy, setActiveRun, endRunOf } = active;
  const { messagesRef, patchMessage } = chat;
  const [approval, setApproval] = useState<{ messageId: string; request: OperatorApprovalRequest } | null>(null);
  const [askAnswer, setAskAnswer] = useState("");
  const [interrupted, setInterrupted] = useState<TaskRun | null>(null);

  const agentControlRef = useRef<RunControl | null>(null);
  const pendingAnswerRef = useRef<((answer: string) => void) | null>(null);
  const pendingDecisionRef = useRef<((decision: ApprovalDecision) => void) | null>(null);

  useEffect(() => {
    setInterrupted(null);
    if (!userId || !openChatId) return;
    let current = true;
    findActiveSessionTaskRun(userId, openChatId)
      .then(async (run) => {
        // A run left by an app that ended: its record says so from now on, as the banner does.
        const found = run ? await markInterruptedRun(run).catch(() => run) : null;
        if (current) setInterrupted(found);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [userId, openChatId]);

  const startAgentRun = async (run: AgentRunStart) => {
    if (!userId) return;
    const control: RunControl = { aborted: false, steerMessage: null };
    agentControlRef.current = control;
    const { messageId, chatId } = run;
    let projectUsage: ProjectContextUsage | null = null;
    const signal = run.signal ?? new AbortController().signal;
    if (isUuid(projectId)) {
      try {
        projectUsage = (await boundedRead("the project context", () => projectTurnContext(projectId, run.task), signal, run.readLimit ?? BACKEND_READ_LIMIT_MS)).usage;
      } catch (error) {
        if (!isSendStopped(error)) console.error("Project Context usage metadata unavailable for agent run:", error);
      }
    }
    // Stopped while its context was read: the stop has written the row, and the loop never starts.
    if (control.aborted || signal.aborted) {
      if (agentControlRef.current === control) agentControlRef.current = null;
      return;
    }
    try {
      await runAgentTurn(
        { task: run.task, modelId: run.tier.openrouter_id, history: run.history, references: run.references, projectContext: projectUsage },
        {
          messageId,
          chatId,
          userId,
          projectId,
          tier: run.tier,
          reasoningEffort: reasoning,
          control,
          signal,
          readLimit: run.readLimit ?? BACKEND_READ_LIMIT_MS,
          show: (state) =>
            patchMessage(messageId, {
              content: state.content,
              agentStatus: state.status,
              askQuestion: state.askQuestion,
              agentSteps: state.steps as ChatMessage["agentSteps"],
              artifacts: state.artifacts as unknown as ChatMessage["artifacts"],
              webSearchRuns: state.webSearchRuns,
              webSources: state.webSources,
              webCitations: state.webCitations,
              modelMetadata: state.modelMetadata ?? undefined,
              searchEvidence: (state.searchEvidence ?? undefined) as Record<string, unknown> | undefined,
              projectContext: state.projectContext ?? undefined,
              isError: state.status === "error",
            }),
          showThinking: (thinking) => patchMessage(messageId, { agentThinking: thinking }),
          showApproval: (request) => setApproval((old) => (request ? { messageId, request } : old?.messageId === messageId ? null : old)),
          setPendingAnswer: (answer) => {
            pendingAnswerRef.current = answer;
          },
          setPendingDecision: (decide) => {
            pendingDecisionRef.current = decide;
          },
          addArtifacts: (change) => {
            setArtifactPanel((panel) =>
              change.openPanel || panel.isOpen
                ? { ...panel, isOpen: panel.isOpen || change.openPanel, mode: "preview", selectedArtifactId: change.selectId ?? panel.selectedArtifactId }
                : panel,
            );
          },
          showEmailDraft: (draft) => patchMessage(messageId, { emailDraft: draft }),
          finished: () => {
            setBusy(false);
            endRunOf(messageId);
            refreshList();
            setInterrupted((old) => (old?.sessionId === chatId ? null : old));
          },
          afterComplete: (summary, stopped) => {
            if (run.firstExchange) void generateTitleForChat(chatId, run.task, summary);
            // A stopped task was not verified: nothing of it is remembered.
            if (stopped) return;
            const workspace = projectId ? { workspaceId: projectId } : {};
            startMemoryPipeline({ userId, ...workspace, userText: run.task, summary, verified: true });
            void suggestAgentMemories({ userId, sessionId: chatId, ...workspace, task: run.task, summary }).catch(() => undefined);
          },
        },
      );
    } finally {
      if (agentControlRef.current === control) agentControlRef.current = null;
      pendingAnswerRef.current = null;
      pendingDecisionRef.current = null;
    }
  };

  const stopActiveRun = () => {
    const run = activeRunRef.current;
    if (!run) return;
    if (run.kind === "agent") {
      setBusy(false);
      setActiveRun(null);
      const control = agentControlRef.current;
      if (control) control.aborted = true;
      abortRef.current?.abort();
      pendingAnswerRef.current?.(STOPPED_BY_USER);
      setAskAnswer("");
      pendingDecisionRef.current?.({ decision: "deny" });
      setApproval(null);
      patchMessage(run.assistantMessageId, { content: STOPPED_TEXT, agentStatus: "complete", askQuestion: null, isError: false });
      updateMessage(run.assistantMessageId, { content: STOPPED_TEXT, message_type: AGENT_MESSAGE_TYPE, agent_status: "complete", agent_ask_question: null }).catch((error) =>
        console.warn("Failed to persist stopped agent message:", error),
      );
      return;
    }
    setBusy(false);
    setActiveRun(null);
    abortRef.current?.abort();
    const current = messagesRef.current.find((m) => m.id === run.assistantMessageId);
    patchMessage(run.assistantMessageId, { content: current?.content ? current.content : STOPPED_TEXT, streaming: false });
  };

  const submitAskAnswer = (messageId: string) => {
    const answer = askAnswer.trim();
    const pending = pendingAnswerRef.current;
    if (!answer || !pending || activeRunRef.current?.assistantMessageId !== messageId) return;
    setAskAnswer("");
    pending(answer);
  };

  const decideAgentApproval = (decision: "allow_once" | "deny" | "steer", feedback?: string) => {
    const pending = pendingDecisionRef.current;
    pendingDecisionRef.current = null;
    pending?.({ decision, ...(feedback !== undefined ? { feedback } : {}) });
  };

  const steerRun = (steer: string) => {
    const control = agentControlRef.current;
    if (control) control.steerMessage = steer;
  };

  const updateEmailDraft = (messageId: string, draft: Record<string, unknown>) => {
    const message = messagesRef.current.find((m) => m.id === messageId);
    if (!message) return;
    const steps = [...message.agentSteps];
    for (let i = steps.length - 1; i >= 0; i--) {
      if (steps[i].details?.emailDraft && typeof steps[i].details?.emailDraft === "object") {
        steps[i] = { ...steps[i], details: { ...steps[i].details, emailDraft: draft } };
        break;
      }
    }
    patchMessage(messageId, { agentSteps: steps, emailDraft: draft });
    updateMessage(messageId, { agent_steps_json: JSON.stringify(withoutImageData(steps)) }).catch((error) => console.warn("Failed to persist email draft:", error));
  };

  /** Closes the offer of the interrupted task and gives the prompt that continues it, for the page to send. */
  const resumeInterruptedTask = (): string | null => {
    const run = interrupted;
    if (!run) return null;
    setInterrupted(null);
    setTaskRunStatus(run.id, "cancelled", { summary: "Folytatva egy új futásban." }).catch(() => undefined);
    return `Folytasd a megszakadt feladatot: ${run.originalPrompt}`;
  };

  const dismissInterruptedTask = () => {
    const run = interrupted;
    if (!run) return;
    setInterrupted(null);
    setTaskRunStatus(run.id, "cancelled", { summary: "A felhasználó elvetette az újraindítást." }).catch(() => undefined);
  };

  const stopRef = useRef(stopActiveRun);
  stopRef.current = stopActiveRun;
  const agentRunOfOpenChat = activeRun !== null && activeRun.sessionId === openChatId && activeRun.kind === "agent";
  useEffect(() => {
    if (!agentRunOfOpenChat) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") stopRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [agentRunOfOpenChat]);

  return {
    approval,
    askAnswer,
    setAskAnswer,
    interrupted,
    startAgentRun,
    stopActiveRun,
    submitAskAnswer,
    decideAgentApproval,
    steerRun,
    updateEmailDraft,
    resumeInterruptedTask,
    dismissInterruptedTask,
  };
}

export type AgentRun = ReturnType<typeof useAgentRun>;
