import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { buildChatTurnSystemMessages, generateChatTitle, serializeThinking, splitAnswerEnvelope, type VisibleThinking } from "../agent/chat-prompts";
import { buildTrimmedHistory } from "../agent/history";
import { modelLimits, tierOrDefault } from "../agent/models";
import { routeMessage, type RouteDecision } from "../agent/router";
import { isWebSearchConfigured } from "../agent/tools/web-search";
import { estimateTokens, streamChatCompletion, type ChatMessage as ModelMessage, type ChatStreamReport } from "../agent/transport";
import type { ApprovalDecision } from "../agent/core/approvals";
import { findActiveSessionTaskRun, setTaskRunStatus, type TaskRun } from "../agent/core/task-runs";
import type { OperatorApprovalRequest, RunControl } from "../agent/loop/operator-loop";
import { suggestAgentMemories } from "../agent/run/task-state";
import { ArtifactPanel, type ArtifactPanelState } from "../artifacts/ArtifactPanel";
import { dedupeArtifactCards, type ArtifactCardModel } from "../artifacts/model";
import { firstUserMessage, listMessages, listMessagesPage, saveMessage, setChatAutoTitle, updateMessage, upsertChatSession, type MessageCursor } from "../data/chats";
import { getSettings, type Settings } from "../data/settings";
import { isUuid } from "../frame/projects";
import { projectTurnContext, type ProjectContextUsage } from "../projects/retrieval";
import { Icon } from "../ui/Icon";
import { saveRecentSearchSources } from "../text/citations";
import { AGENT_MESSAGE_TYPE, runAgentTurn, STOPPED_BY_USER, withoutImageData } from "./agent-turn";
import { ERROR_MESSAGE_TYPE, hydrateMessage, type ChatMessage } from "./chat-messages";
import { ChatSidebar } from "./ChatList";
import { ConfirmDialog } from "./ConfirmDialog";
import { ChatComposer, type ChatComposerHandle } from "./composer/ChatComposer";
import { AssistantBubble, ModelPicker, NewChatPanel, userInitials } from "./conversation";
import { ConversationRows, ROW_WINDOW, type RowActions } from "./ConversationRows";
import { mentionReference, messageReferences, serializeReferences, type ReferenceItem } from "./references";
import { takePendingChatSkill } from "../skills/page/handover";
import {
  BLOCKED_SEARCH_TEXT,
  blockedAnswerFields,
  buildUserContent,
  DEEP_RESEARCH_CONFIRM,
  EMPTY_TEXT_STAND_IN,
  finishedAnswerFields,
  historyTurns,
  intentLabel,
  planSend,
  readReasoningLevel,
  REASONING_KEY,
  startMemoryPipeline,
  STOPPED_TEXT,
  webSearchOptions,
  type ReasoningLevel,
  type WebMode,
} from "./send-flow";
import { decideWebRoute } from "./web-route";
import "./chat.css";
import "./chat-page.css";

// What the application frame takes from the chat page, in one place.
export { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";
export { fileReference, mentionReference, searchMentionResources, urlReference, type DocumentReference, type MentionResource, type ReferenceItem } from "./references";

export interface ChatPageProps {
  model: string;
  setModel: (id: string) => void;
  userEmail?: string | null;
  userId?: string | null;
  projectId?: string | null;
  openSessionId?: string | null;
  onSessionOpened?: () => void;
}

export interface SendOptions {
  skipUserMessage?: boolean;
  forceChat?: boolean;
  historyOverride?: ChatMessage[];
  userSourceMessageId?: string;
  userMessageVariant?: string;
  assistantSourceMessageId?: string;
  assistantMessageVariant?: string;
  /** References of a send that does not come from the composer (a regenerated answer's question). */
  references?: ReferenceItem[];
}

interface ActiveRun {
  kind: "chat" | "agent";
  assistantMessageId: string;
  sessionId: string;
}

export type { ArtifactPanelState } from "../artifacts/ArtifactPanel";

const WEB_MODE_NEXT: Record<WebMode, WebMode> = { auto: "always", always: "never", never: "auto" };
const WEB_MODE_TEXT: Record<WebMode, string> = { auto: "Auto", always: "Web", never: "No web" };
const REASONING_NEXT: Record<ReasoningLevel, ReasoningLevel> = { low: "medium", medium: "high", high: "low" };
const REASONING_TEXT: Record<ReasoningLevel, string> = { low: "Normál", medium: "Kiterjesztett", high: "Maximális" };

function readStoredReasoning(): ReasoningLevel {
  try {
    return readReasoningLevel(localStorage.getItem(REASONING_KEY));
  } catch {
    return "low";
  }
}

/** A chat opens with its newest rows; the older ones follow in pages this many times larger each, up to a
 * size whose hydration is short enough not to hold up typing while it runs in the background. */
const FIRST_PAGE = ROW_WINDOW;
const PAGE_GROWTH = 4;
const OLDER_PAGE_MAX = 500;
/** Older rows are put in only after this long without a key press, so reading them never holds up typing. */
const TYPING_QUIET_MS = 250;

function errorMessageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function newId(): string {
  return crypto.randomUUID();
}

function viewRecord(fields: Partial<ChatMessage> & Pick<ChatMessage, "id" | "session_id" | "role" | "content" | "created_at">): ChatMessage {
  return {
    isAgent: false,
    agentSteps: [],
    isError: false,
    references: [],
    artifacts: [],
    searchCitations: [],
    searchMode: "none",
    webSearchRuns: [],
    webSources: [],
    webCitations: [],
    ...fields,
  };
}

/** The chat's artifacts in message order; the same list as before while no message's artifacts changed. */
function useChatArtifacts(messages: readonly ChatMessage[]): ArtifactCardModel[] {
  const kept = useRef<{ sources: unknown[]; cards: ArtifactCardModel[] }>({ sources: [], cards: [] });
  const sources = messages.filter((m) => m.artifacts.length > 0).map((m) => m.artifacts);
  const old = kept.current.sources;
  if (sources.length !== old.length || sources.some((a, i) => a !== old[i])) {
    kept.current = { sources, cards: dedupeArtifactCards(sources.flat() as unknown as ArtifactCardModel[]) };
  }
  return kept.current.cards;
}

export function ChatPage({ model, setModel, userEmail, userId, projectId, openSessionId, onSessionOpened }: ChatPageProps) {
  const [openChatId, setOpenChatIdState] = useState<string | null>(null);
  const [messages, setMessagesState] = useState<ChatMessage[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  // While older rows are read after the newest page: the chat's first user message, for the header.
  const [olderPending, setOlderPending] = useState<{ chatId: string; firstUser: string | null } | null>(null);

  const [editing, setEditing] = useState<{ id: string; content: string } | null>(null);

  const [busy, setBusyState] = useState(false);
  const [routing, setRouting] = useState(false);
  const [activeRun, setActiveRunState] = useState<ActiveRun | null>(null);
  const [webMode, setWebMode] = useState<WebMode>("auto");
  const [deepToggle, setDeepToggle] = useState(false);
  const [reasoning, setReasoning] = useState<ReasoningLevel>(readStoredReasoning);
  const [refreshKey, setRefreshKey] = useState(0);
  const [deepQuestion, setDeepQuestion] = useState<((go: boolean) => void) | null>(null);
  const [artifactPanel, setArtifactPanel] = useState<ArtifactPanelState>({ isOpen: false, mode: "preview" });
  const [approval, setApproval] = useState<{ messageId: string; request: OperatorApprovalRequest } | null>(null);
  const [askAnswer, setAskAnswer] = useState("");
  const [interrupted, setInterrupted] = useState<TaskRun | null>(null);

  // Mirrors of the state that the send path reads between awaits.
  const openChatRef = useRef<string | null>(null);
  const loadedChatRef = useRef<string | null>(null);
  const messagesRef = useRef<ChatMessage[]>([]);
  const busyRef = useRef(false);
  const activeRunRef = useRef<ActiveRun | null>(null);
  const abortRef = useRef<AbortController | null>(null);
  const agentControlRef = useRef<RunControl | null>(null);
  const pendingAnswerRef = useRef<((answer: string) => void) | null>(null);
  const pendingDecisionRef = useRef<((decision: ApprovalDecision) => void) | null>(null);
  const loadGeneration = useRef(0);
  // The reading of the older rows of the open chat, and whether it was asked for everything at once.
  const olderLoad = useRef<{ chatId: string; generation: number; done: Promise<boolean>; hurry: boolean } | null>(null);
  const justCreated = useRef<string | null>(null);
  const composerRef = useRef<ChatComposerHandle>(null);

  // A skill handed over from the skills page starts the composer.
  useEffect(() => {
    const pending = takePendingChatSkill();
    if (!pending) return;
    if (pending.draft) composerRef.current?.setText(pending.draft);
    composerRef.current?.insertReference(mentionReference({ kind: "skill", refId: pending.skillId, label: pending.label, detail: "", available: true, metadata: {} }));
    // A test prompt from the skill wizard runs once the composer holds it.
    if (pending.send) setTimeout(() => void latest.current.sendChatMessage(), 0);
  }, []);

  const refreshList = useCallback(() => setRefreshKey((k) => k + 1), []);
  const setMessages = useCallback((update: ChatMessage[] | ((list: ChatMessage[]) => ChatMessage[])) => {
    const next = typeof update === "function" ? update(messagesRef.current) : update;
    messagesRef.current = next;
    setMessagesState(next);
  }, []);
  const patchMessage = useCallback((id: string, patch: Partial<ChatMessage>) => {
    setMessages((list) => (list.some((m) => m.id === id) ? list.map((m) => (m.id === id ? { ...m, ...patch } : m)) : list));
  }, [setMessages]);
  const setBusy = (value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  };
  const setActiveRun = (run: ActiveRun | null) => {
    activeRunRef.current = run;
    setActiveRunState(run);
  };
  const endRunOf = (assistantMessageId: string) => {
    if (activeRunRef.current?.assistantMessageId === assistantMessageId) setActiveRun(null);
  };
  const markLoaded = (id: string | null) => {
    loadedChatRef.current = id;
  };
  const setOpenChatId = useCallback((id: string | null) => {
    openChatRef.current = id;
    setOpenChatIdState(id);
  }, []);

  useEffect(() => {
    try {
      localStorage.setItem(REASONING_KEY, reasoning);
    } catch {
      // Storage may be unavailable; the choice then lasts for this page only.
    }
  }, [reasoning]);

  // When the user last pressed a key: the background reading of older rows waits for a pause in typing.
  const lastKeyAt = useRef(0);
  useEffect(() => {
    const onKey = () => {
      lastKeyAt.current = Date.now();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const stopOlderLoad = useCallback(() => {
    olderLoad.current = null;
    setOlderPending(null);
  }, []);

  // Reads the rows before `oldest` page by page and puts each page in front of the list; true once the
  // whole chat is in the list, false when a newer load or another chat took over, or the read failed.
  const loadOlderMessages = useCallback(
    async (chatId: string, generation: number, oldest: MessageCursor): Promise<boolean> => {
      const current = () => generation === loadGeneration.current && openChatRef.current === chatId;
      const hurried = () => olderLoad.current?.generation === generation && olderLoad.current.hurry;
      const typingPause = async () => {
        for (let wait = lastKeyAt.current + TYPING_QUIET_MS - Date.now(); wait > 0 && !hurried() && current(); wait = lastKeyAt.current + TYPING_QUIET_MS - Date.now()) {
          await new Promise((resolve) => setTimeout(resolve, Math.min(wait, TYPING_QUIET_MS)));
        }
      };
      let before = oldest;
      let size = FIRST_PAGE * PAGE_GROWTH;
      try {
        for (;;) {
          const page = await listMessagesPage(chatId, { before, limit: hurried() ? undefined : size });
          await typingPause();
          if (!current()) return false;
          const older = page.rows.map(hydrateMessage);
          // A row the list already holds (it arrived some other way meanwhile) is not shown twice.
          setMessages((list) => {
            const ids = new Set(list.map((m) => m.id));
            return [...older.filter((m) => !ids.has(m.id)), ...list];
          });
          if (!page.hasOlder || page.rows.length === 0) break;
          before = page.rows[0];
          size = Math.min(size * PAGE_GROWTH, OLDER_PAGE_MAX);
        }
        markLoaded(chatId);
        stopOlderLoad();
        return true;
      } catch (error) {
        if (!current()) return false;
        stopOlderLoad();
        setLoadError(errorMessageOf(error) || "Could not load this chat.");
        return false;
      }
    },
    [setMessages, stopOlderLoad],
  );

  // Opening reads the newest page first; a reload of the open chat (after an artifact changed) reads it whole,
  // so the rows and artifacts already shown stay in the list.
  const loadChatMessages = useCallback(
    async (chatId: string, whole = false) => {
      const generation = ++loadGeneration.current;
      setLoading(true);
      setLoadError(null);
      stopOlderLoad();
      markLoaded(null);
      try {
        const [page, firstUser] = whole
          ? [{ rows: await listMessages(chatId), hasOlder: false }, null]
          : await Promise.all([listMessagesPage(chatId, { limit: FIRST_PAGE }), firstUserMessage(chatId)]);
        if (generation !== loadGeneration.current || openChatRef.current !== chatId) return;
        setMessages(page.rows.map(hydrateMessage));
        if (page.hasOlder) {
          setOlderPending({ chatId, firstUser: firstUser?.content ?? null });
          const load = { chatId, generation, done: Promise.resolve(false), hurry: false };
          olderLoad.current = load;
          load.done = loadOlderMessages(chatId, generation, page.rows[0]);
        } else markLoaded(chatId);
      } catch (error) {
        if (generation === loadGeneration.current) {
          setMessages([]);
          setLoadError(errorMessageOf(error) || "Could not load this chat.");
        }
        throw error;
      } finally {
        if (generation === loadGeneration.current) setLoading(false);
      }
    },
    [setMessages, stopOlderLoad, loadOlderMessages],
  );

  /** Waits until the whole open chat is in the list (reading the rest at once); false when it cannot be. */
  const wholeChatLoaded = async (chatId: string): Promise<boolean> => {
    if (loadedChatRef.current === chatId) return true;
    const load = olderLoad.current;
    if (!load || load.chatId !== chatId) return false;
    load.hurry = true;
    return (await load.done) && loadedChatRef.current === chatId;
  };
  const readAllOlder = useCallback(() => {
    if (olderLoad.current) olderLoad.current.hurry = true;
  }, []);

  useEffect(() => {
    if (openChatId === null) {
      loadGeneration.current += 1;
      setMessages([]);
      setLoading(false);
      setLoadError(null);
      stopOlderLoad();
      markLoaded(null);
      return;
    }
    if (justCreated.current === openChatId) {
      justCreated.current = null;
      markLoaded(openChatId);
      return;
    }
    loadChatMessages(openChatId).catch(() => undefined);
  }, [openChatId, loadChatMessages, setMessages, stopOlderLoad]);

  useEffect(() => {
    if (!openSessionId) return;
    setOpenChatId(openSessionId);
    refreshList();
    onSessionOpened?.();
  }, [openSessionId, onSessionOpened, refreshList, setOpenChatId]);

  const shownProject = useRef(projectId);
  useEffect(() => {
    if (shownProject.current === projectId) return;
    shownProject.current = projectId;
    loadGeneration.current += 1;
    setOpenChatId(null);
    setMessages([]);
    setLoadError(null);
    stopOlderLoad();
    refreshList();
  }, [projectId, refreshList, setMessages, setOpenChatId, stopOlderLoad]);

  useEffect(() => {
    setInterrupted(null);
    if (!userId || !openChatId) return;
    let current = true;
    findActiveSessionTaskRun(userId, openChatId)
      .then((run) => {
        if (current) setInterrupted(run);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [userId, openChatId]);

  const askDeepResearch = () =>
    new Promise<boolean>((resolve) => {
      setDeepQuestion(() => (go: boolean) => {
        setDeepQuestion(null);
        resolve(go);
      });
    });

  const generateTitleForChat = async (chatId: string, userText: string, assistantText: string) => {
    if (!userId) return;
    try {
      const title = await generateChatTitle({ userText, assistantText }, tierOrDefault(model).openrouter_id);
      if (await setChatAutoTitle(chatId, title)) refreshList();
    } catch (error) {
      console.warn("Title generation failed:", error);
    }
  };

  const startAgentRun = async (run: {
    task: string;
    chatId: string;
    tier: ReturnType<typeof tierOrDefault>;
    messageId: string;
    history: ReturnType<typeof historyTurns>;
    references: ReferenceItem[];
    firstExchange: boolean;
  }) => {
    if (!userId) return;
    const control: RunControl = { aborted: false, steerMessage: null };
    agentControlRef.current = control;
    const { messageId, chatId } = run;
    let projectUsage: ProjectContextUsage | null = null;
    if (isUuid(projectId)) {
      try {
        projectUsage = (await projectTurnContext(projectId, run.task)).usage;
      } catch (error) {
        console.error("Project Context usage metadata unavailable for agent run:", error);
      }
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

  const sendChatMessage = async (textArg?: string, options: SendOptions = {}) => {
    const fromComposer = textArg === undefined;
    const draft = fromComposer ? composerRef.current?.read() : undefined;
    const textValue = (fromComposer ? (draft?.text ?? "") : textArg).trim();
    const edit = fromComposer ? editing : null;
    const references = fromComposer ? messageReferences(draft?.mentions ?? [], draft?.attachments ?? []) : (options.references ?? []);
    if ((!textValue && references.length === 0) || busyRef.current || activeRunRef.current || !userId) return;

    const effectiveText = textValue || EMPTY_TEXT_STAND_IN;
    const tier = tierOrDefault(model);
    const plan = planSend(effectiveText, webMode, deepToggle);
    const route = decideWebRoute({
      userPrompt: effectiveText,
      selectedModel: { provider: "openrouter", modelId: tier.openrouter_id, displayName: tier.name },
      webMode: plan.webSetting,
      serverSideSearchAvailable: isWebSearchConfigured(),
    });
    if (plan.deep && !(await askDeepResearch())) return;

    setBusy(true);
    if (fromComposer) {
      composerRef.current?.clear();
      setEditing(null);
    }

    let sessionId: string | null = openChatRef.current;
    let assistantId: string | null = null;
    let assistantStored = false;
    const sourceId = options.assistantSourceMessageId ?? null;
    const variant = options.assistantMessageVariant ?? null;
    let controller: AbortController | null = null;
    try {
      let history: ChatMessage[];
      if (sessionId) {
        if (options.historyOverride) history = options.historyOverride;
        else if (await wholeChatLoaded(sessionId)) history = messagesRef.current;
        else {
          history = (await listMessages(sessionId)).map(hydrateMessage);
          setMessages(history);
          markLoaded(sessionId);
          // The whole chat is in now, so a failed read of its older rows no longer stands.
          setLoadError(null);
        }
      } else {
        const id = newId();
        const title = (textValue || references[0]?.label || "Referenced task").slice(0, 40) || "Referenced task";
        await upsertChatSession(id, title, projectId ?? null);
        sessionId = id;
        justCreated.current = id;
        setOpenChatId(id);
        markLoaded(id);
        setMessages([]);
        history = [];
        refreshList();
      }
      const chatId = sessionId;
      const firstExchange = !history.some((m) => m.role === "user" || m.role === "assistant") && !options.skipUserMessage;

      if (!options.skipUserMessage) {
        const userRow = {
          id: newId(),
          created_at: new Date().toISOString(),
          references_json: serializeReferences(references),
          source_message_id: options.userSourceMessageId ?? edit?.id ?? null,
          message_variant: options.userMessageVariant ?? (edit ? "edited_user" : null),
        };
        setMessages((list) => [
          ...list,
          viewRecord({ ...userRow, session_id: chatId, role: "user", content: effectiveText, references }),
        ]);
        await saveMessage(userRow.id, chatId, "user", effectiveText, userRow);
        refreshList();
      }

      let decision: RouteDecision;
      if (options.forceChat) decision = { mode: "chat", confidence: 1, reason: "forced", requiredCapabilities: [] };
      else {
        setRouting(true);
        try {
          decision = await routeMessage({ text: textValue || effectiveText, hasReferences: references.length > 0 }, tier.openrouter_id);
        } catch {
          decision = { mode: "chat", confidence: 0.3, reason: "fallback", requiredCapabilities: [] };
        } finally {
          setRouting(false);
        }
      }
      if (decision.mode === "agent") {
        const agentId = newId();
        assistantId = agentId;
        const turns = historyTurns(history);
        setMessages((list) => [
          ...list,
          viewRecord({ id: agentId, session_id: chatId, role: "assistant", content: "", created_at: new Date().toISOString(), isAgent: true, agentStatus: "planning" }),
        ]);
        setActiveRun({ kind: "agent", assistantMessageId: agentId, sessionId: chatId });
        try {
          await saveMessage(agentId, chatId, "assistant", "", {
            message_type: AGENT_MESSAGE_TYPE,
            agent_status: "planning",
            agent_steps_json: "[]",
            artifacts_json: "[]",
            agent_ask_question: null,
          });
        } catch (error) {
          console.warn("Failed to save agent message shell:", error);
        }
        assistantStored = true;
        await startAgentRun({ task: effectiveText, chatId, tier, messageId: agentId, history: turns, references, firstExchange });
        return;
      }

      const answerId = newId();
      assistantId = answerId;
      const createdAt = new Date().toISOString();
      setMessages((list) => [
        ...list,
        viewRecord({
          id: answerId,
          session_id: chatId,
          role: "assistant",
          content: "",
          created_at: createdAt,
          searchMode: plan.searchMode,
          streaming: true,
          intent: intentLabel(plan.searchMode, decision.mode),
          source_message_id: sourceId,
          message_variant: variant,
        }),
      ]);
      setActiveRun({ kind: "chat", assistantMessageId: answerId, sessionId: chatId });
      await saveMessage(answerId, chatId, "assistant", "", { created_at: createdAt, search_mode: plan.searchMode, source_message_id: sourceId, message_variant: variant });
      assistantStored = true;

      if (plan.webSetting === "required" && route.strategy === "blocked_missing_search_capability") {
        const { metadata, evidence } = blockedAnswerFields(route, tier, plan.searchMode, effectiveText);
        patchMessage(answerId, { content: BLOCKED_SEARCH_TEXT, isError: true, streaming: false, modelMetadata: metadata, searchEvidence: evidence as unknown as Record<string, unknown> });
        try {
          await saveMessage(answerId, chatId, "assistant", BLOCKED_SEARCH_TEXT, {
            message_type: ERROR_MESSAGE_TYPE,
            search_mode: plan.searchMode,
            source_message_id: sourceId,
            message_variant: variant,
            web_search_runs_json: "[]",
            web_sources_json: "[]",
            web_citations_json: "[]",
            model_metadata_json: JSON.stringify(metadata),
            search_evidence_json: JSON.stringify(evidence),
          });
        } catch (error) {
          console.warn("Failed to save blocked assistant message:", error);
        }
        setBusy(false);
        endRunOf(answerId);
        return;
      }

      const turns = historyTurns(history);
      let settings: Settings | null = null;
      try {
        settings = await getSettings();
      } catch {
        settings = null;
      }
      let project: { blocks: string[]; usage: ProjectContextUsage } | null = null;
      if (isUuid(projectId)) {
        try {
          project = await projectTurnContext(projectId, effectiveText);
        } catch (error) {
          console.error("Project Context unavailable for this chat turn:", error);
        }
      }
      const systemMessages: ModelMessage[] = buildChatTurnSystemMessages({
        webRoute: plan.searchMode !== "none" ? route : undefined,
        clarify: decision.mode === "clarify",
        prompt: { customInstructions: settings?.custom_instructions?.trim() || undefined, webSearch: plan.webSetting, deepResearch: plan.deep },
        projectBlocks: project?.blocks,
      });
      const userContent = await buildUserContent(effectiveText, references);
      const trimmed = await buildTrimmedHistory({
        sessionId: chatId,
        modelId: tier.openrouter_id,
        turns,
        reservedTokens: {
          systemPrompt: systemMessages.reduce((n, m) => n + estimateTokens(m.content), 0),
          output: modelLimits(tier.openrouter_id).maxOutputTokens,
          newMessage: estimateTokens(userContent),
        },
      });
      const request: ModelMessage[] = [...systemMessages, ...trimmed, { role: "user", content: userContent }];

      controller = new AbortController();
      abortRef.current = controller;
      const startedAt = Date.now();
      let raw = "";
      let reasoningText = "";
      let envelopeThinking: VisibleThinking | undefined;
      const shownThinking = (): VisibleThinking | undefined => (reasoningText.trim() ? { content: reasoningText } : envelopeThinking);
      const stores: Promise<void>[] = [];

      const onDone = (report: ChatStreamReport) => {
        saveRecentSearchSources(userId, report.citations ?? []);
        const split = splitAnswerEnvelope(raw);
        const done = finishedAnswerFields({
          report,
          answer: split.answer,
          route,
          tier,
          searchMode: plan.searchMode,
          effectiveText,
          messageId: answerId,
          reasoningEffort: reasoning,
          latencyMs: Date.now() - startedAt,
        });
        const thinking = shownThinking();
        const projectContext = project ? JSON.stringify(project.usage) : null;
        patchMessage(answerId, {
          projectContext: project?.usage,
          content: done.finalAnswer,
          streaming: false,
          thinking,
          searchCitations: done.citations,
          webSources: done.sources,
          webCitations: done.links,
          webSearchRuns: done.runs,
          modelMetadata: done.metadata,
          searchEvidence: done.evidence as unknown as Record<string, unknown>,
        });
        stores.push(
          (async () => {
            try {
              await saveMessage(answerId, chatId, "assistant", done.finalAnswer, {
                source_message_id: sourceId,
                message_variant: variant,
                search_citations_json: JSON.stringify(done.citations),
                search_mode: plan.searchMode,
                web_search_runs_json: JSON.stringify(done.runs),
                web_sources_json: JSON.stringify(done.sources),
                web_citations_json: JSON.stringify(done.links),
                model_metadata_json: JSON.stringify(done.metadata),
                search_evidence_json: JSON.stringify(done.evidence),
                thinking_json: serializeThinking(thinking),
                project_context_json: projectContext,
              });
            } catch (error) {
              console.warn("Failed to save assistant message:", error);
            }
            setBusy(false);
            endRunOf(answerId);
            refreshList();
            if (firstExchange) void generateTitleForChat(chatId, effectiveText, done.finalAnswer);
            startMemoryPipeline({ userId, ...(projectId ? { workspaceId: projectId } : {}), userText: effectiveText });
          })(),
        );
      };
      const onError = (message: string) => {
        patchMessage(answerId, { content: message, isError: true, streaming: false });
        stores.push(
          (async () => {
            try {
              await saveMessage(answerId, chatId, "assistant", message, {
                message_type: ERROR_MESSAGE_TYPE,
                source_message_id: sourceId,
                message_variant: variant,
                search_mode: plan.searchMode,
              });
            } catch (error) {
              console.warn("Failed to save assistant error:", error);
            }
            setBusy(false);
            endRunOf(answerId);
          })(),
        );
      };

      await streamChatCompletion(
        request,
        tier.openrouter_id,
        (delta) => {
          raw += delta;
          const split = splitAnswerEnvelope(raw);
          envelopeThinking = split.thinking;
          patchMessage(answerId, { content: split.answer, thinking: shownThinking() });
        },
        onDone,
        onError,
        controller.signal,
        webSearchOptions(plan.searchMode, answerId),
        {
          reasoning: { effort: reasoning },
          onReasoning: (piece) => {
            reasoningText += piece;
            patchMessage(answerId, { thinking: shownThinking() });
          },
        },
      );
      for (const store of stores) await store;

      if (controller.signal.aborted) {
        const answer = splitAnswerEnvelope(raw).answer;
        const content = answer.trim() ? answer : raw.trim() ? raw : STOPPED_TEXT;
        const thinking = shownThinking();
        patchMessage(answerId, { content, thinking, streaming: false });
        try {
          await saveMessage(answerId, chatId, "assistant", content, { source_message_id: sourceId, message_variant: variant, thinking_json: serializeThinking(thinking) });
        } catch (error) {
          console.warn("Failed to save stopped assistant message:", error);
        }
      }
    } catch (error) {
      const message = errorMessageOf(error);
      if (assistantId) {
        patchMessage(assistantId, { content: message, isError: true, streaming: false });
        if (assistantStored && sessionId) {
          await saveMessage(assistantId, sessionId, "assistant", message, { message_type: ERROR_MESSAGE_TYPE, source_message_id: sourceId, message_variant: variant }).catch((e) =>
            console.warn("Failed to save assistant error:", e),
          );
        }
      } else {
        const chat = sessionId ?? "unsaved";
        setMessages((list) => [...list, viewRecord({ id: newId(), session_id: chat, role: "assistant", content: message, created_at: new Date().toISOString(), isError: true })]);
      }
    } finally {
      if (abortRef.current === controller) abortRef.current = null;
      setBusy(false);
      if (assistantId) endRunOf(assistantId);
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

  const resumeInterruptedTask = () => {
    const run = interrupted;
    if (!run) return;
    setInterrupted(null);
    setTaskRunStatus(run.id, "cancelled", { summary: "Folytatva egy új futásban." }).catch(() => undefined);
    void sendChatMessage(`Folytasd a megszakadt feladatot: ${run.originalPrompt}`);
  };

  const dismissInterruptedTask = () => {
    const run = interrupted;
    if (!run) return;
    setInterrupted(null);
    setTaskRunStatus(run.id, "cancelled", { summary: "A felhasználó elvetette az újraindítást." }).catch(() => undefined);
  };

  const regenerateAnswer = async (answer: ChatMessage) => {
    const chatId = openChatRef.current;
    if (busyRef.current || activeRunRef.current || !chatId || !userId) return;
    // The question's history is every message before it, so the older rows must all be in.
    if (!(await wholeChatLoaded(chatId))) return;
    if (busyRef.current || activeRunRef.current || openChatRef.current !== chatId) return;
    const list = messagesRef.current;
    const at = list.findIndex((m) => m.id === answer.id);
    for (let i = at - 1; i >= 0; i--) {
      const m = list[i];
      if (m.role === "user" && m.content.trim()) {
        void sendChatMessage(m.content, {
          skipUserMessage: true,
          forceChat: true,
          historyOverride: list.slice(0, i),
          assistantSourceMessageId: answer.id,
          assistantMessageVariant: "regenerated_assistant",
          references: m.references,
        });
        return;
      }
    }
  };

  const startEditMessage = (message: ChatMessage) => {
    if (busyRef.current || activeRunRef.current) return;
    setEditing({ id: message.id, content: message.content });
    composerRef.current?.startEdit(message.content);
  };

  const cancelEdit = () => {
    setEditing(null);
    composerRef.current?.clear();
  };

  const runOfOpenChat = activeRun !== null && activeRun.sessionId === openChatId;
  const runElsewhere = activeRun !== null && !runOfOpenChat;
  const sendBlocked = busy || runElsewhere || loading || !userId;
  const running = busy || routing || runOfOpenChat;
  const initials = userInitials(userEmail);
  const olderOfOpenChat = olderPending !== null && olderPending.chatId === openChatId;
  const headerText = olderOfOpenChat ? olderPending.firstUser : (messages.find((m) => m.role === "user")?.content ?? null);
  const showEmpty = openChatId === null && messages.length === 0;

  useEffect(() => {
    if (!messages.some((m) => m.artifacts.length > 0)) setArtifactPanel((s) => (s.isOpen ? { ...s, isOpen: false } : s));
  }, [messages]);

  const stopRef = useRef(stopActiveRun);
  stopRef.current = stopActiveRun;
  const agentRunOfOpenChat = runOfOpenChat && activeRun?.kind === "agent";
  useEffect(() => {
    if (!agentRunOfOpenChat) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") stopRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [agentRunOfOpenChat]);

  const chatArtifacts = useChatArtifacts(messages);
  const previewArtifact = (artifactId: string) => {
    const card = chatArtifacts.find((a) => a.artifactId === artifactId || a.id === artifactId);
    setArtifactPanel((panel) => ({ ...panel, isOpen: true, mode: "preview", selectedArtifactId: card?.id ?? artifactId }));
  };
  const reloadOpenChat = () => {
    if (openChatRef.current) loadChatMessages(openChatRef.current, true).catch(() => undefined);
  };
  const showBanner = interrupted !== null && !runOfOpenChat && !busy;

  // Rows and the composer get stable callbacks that always reach this render's handlers.
  const latest = useRef({ startEditMessage, regenerateAnswer, decideAgentApproval, submitAskAnswer, stopActiveRun, previewArtifact, reloadOpenChat, updateEmailDraft, steerRun, sendChatMessage, runOfOpenChat, approval });
  latest.current = { startEditMessage, regenerateAnswer, decideAgentApproval, submitAskAnswer, stopActiveRun, previewArtifact, reloadOpenChat, updateEmailDraft, steerRun, sendChatMessage, runOfOpenChat, approval };
  const rowActions = useMemo<RowActions>(
    () => ({
      startEdit: (m) => latest.current.startEditMessage(m),
      regenerate: (m) => void latest.current.regenerateAnswer(m),
      decideApproval: (messageId, decision, feedback) => {
        if (latest.current.approval?.messageId === messageId) latest.current.decideAgentApproval(decision as "allow_once" | "deny" | "steer", feedback);
      },
      setAskAnswer: (answer) => setAskAnswer(answer),
      submitAsk: (messageId) => latest.current.submitAskAnswer(messageId),
      stop: () => {
        if (latest.current.runOfOpenChat) latest.current.stopActiveRun();
      },
      previewArtifact: (artifactId) => latest.current.previewArtifact(artifactId),
      reloadChat: () => latest.current.reloadOpenChat(),
      updateEmailDraft: (messageId, draft) => latest.current.updateEmailDraft(messageId, draft),
      steer: (text) => latest.current.steerRun(text),
    }),
    [],
  );
  const sendFromComposer = useCallback(() => void latest.current.sendChatMessage(), []);
  const stopFromComposer = useCallback(() => latest.current.stopActiveRun(), []);
  const dropScope = useCallback(() => openChatRef.current ?? "draft", []);
  const composerTools = useMemo(
    () => (
      <>
        <ModelPicker model={model} setModel={setModel} />
        <button
          type="button"
          className={`tool-pill${webMode !== "auto" ? " tool-pill--on" : ""}`}
          title="Webes keresés: Automatikus / Mindig / Soha"
          onClick={() => setWebMode((m) => WEB_MODE_NEXT[m])}
        >
          <Icon name="globe" size={13} />
          {WEB_MODE_TEXT[webMode]}
        </button>
        <button
          type="button"
          className={`tool-pill${deepToggle ? " tool-pill--on" : ""}`}
          title="Mélykutatás (Perplexity Sonar Deep Research)"
          aria-pressed={deepToggle}
          onClick={() => setDeepToggle((d) => !d)}
        >
          Deep
        </button>
        <button
          type="button"
          className={`tool-pill${reasoning !== "low" ? " tool-pill--on" : ""}`}
          title="Gondolkodás erőssége: Normál / Kiterjesztett / Maximális"
          onClick={() => setReasoning((r) => REASONING_NEXT[r])}
        >
          {REASONING_TEXT[reasoning]}
        </button>
      </>
    ),
    [model, setModel, webMode, deepToggle, reasoning],
  );

  return (
    <div className={`chat-page${artifactPanel.isOpen ? " chat-page--panel" : ""}`}>
      <ChatSidebar activeChat={openChatId} onChatChange={setOpenChatId} userEmail={userEmail} projectId={projectId} refreshKey={refreshKey} />
      <main className="chat-main">
        {showEmpty ? (
          <div className="chat-main__empty scroll">
            <NewChatPanel onStarter={(prompt) => setTimeout(() => composerRef.current?.setText(prompt), 0)} />
          </div>
        ) : (
          <>
            <header className="chat-header">
              <Icon name="message" size={15} />
              <span className="chat-header__title">{headerText !== null ? headerText.slice(0, 80) : "Chat"}</span>
            </header>
            <ConversationRows
              chatKey={openChatId}
              messages={messages}
              initials={initials}
              userId={userId ?? undefined}
              canEdit={!busy && !activeRun}
              canRegenerate={!busy && !activeRun && openChatId !== null}
              approval={approval}
              askAnswer={askAnswer}
              selectedArtifactId={artifactPanel.isOpen ? artifactPanel.selectedArtifactId : undefined}
              actions={rowActions}
              olderPending={olderOfOpenChat}
              onNeedAll={readAllOlder}
            >
              {loading && messages.length === 0 && <AssistantBubble>Loading conversation...</AssistantBubble>}
              {loadError && !loading && (
                <AssistantBubble>
                  <span>Could not load this conversation.</span>{" "}
                  <button type="button" className="btn" onClick={() => openChatId && loadChatMessages(openChatId).catch(() => undefined)}>
                    Retry
                  </button>
                </AssistantBubble>
              )}
            </ConversationRows>
          </>
        )}
        <footer className="chat-footer">
          {showBanner && interrupted && (
            <div className="interrupted-banner" role="status">
              <Icon name="alert" size={13} />
              <span className="interrupted-banner__text">{`Ez a feladat megszakadt: „${interrupted.title}". Folytatod?`}</span>
              <button type="button" className="btn btn-primary" onClick={resumeInterruptedTask}>
                Folytatás
              </button>
              <button type="button" className="btn btn-ghost" onClick={dismissInterruptedTask}>
                Elvetés
              </button>
            </div>
          )}
          {editing && !busy && (
            <div className="edit-banner">
              <Icon name="pencil" size={13} />
              <span>Saját üzenet módosítása</span>
              <button type="button" className="btn btn-ghost" onClick={cancelEdit}>
                Mégse
              </button>
            </div>
          )}
          <ChatComposer
            ref={composerRef}
            userId={userId}
            workspaceId={projectId}
            running={running}
            sendBlocked={sendBlocked}
            sendTitle={runElsewhere ? "Egy másik csetben fut egy feladat — várd meg, amíg befejeződik." : "Küldés (Enter)"}
            runOfOpenChat={runOfOpenChat}
            scopeId={dropScope}
            onSend={sendFromComposer}
            onStop={stopFromComposer}
            tools={composerTools}
          />
          <div className="chat-hint">
            {routing ? (
              <>
                <span className="dot answer-intent__dot--pulse" /> Varnok eldönti, hogyan segítsen…
              </>
            ) : (
              "Varnok válaszol a kérdésekre és automatikusan futtat feladatokat · Enter a küldéshez"
            )}
          </div>
        </footer>
      </main>
      <ArtifactPanel artifacts={chatArtifacts} state={artifactPanel} onStateChange={setArtifactPanel} onChanged={reloadOpenChat} />
      {deepQuestion && (
        <ConfirmDialog title="Mélykutatás" message={DEEP_RESEARCH_CONFIRM} confirmLabel="Indítás" onConfirm={() => deepQuestion(true)} onCancel={() => deepQuestion(false)} />
      )}
    </div>
  );
}
