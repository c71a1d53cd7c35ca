import { useState, type MutableRefObject, type RefObject } from "react";

import { buildChatTurnSystemMessages, serializeThinking, splitAnswerEnvelope, type VisibleThinking } from "../agent/chat-prompts";
import { buildTrimmedHistory } from "../agent/history";
import { modelLimits, tierOrDefault } from "../agent/models";
import { routeMessage, type RouteDecision } from "../agent/router";
import { isWebSearchConfigured } from "../agent/tools/web-search";
import { estimateTokens, streamChatCompletion, type ChatMessage as ModelMessage, type ChatStreamReport } from "../agent/transport";
import { saveMessage, upsertChatSession } from "../data/chats";
import { getSettings, type Settings } from "../data/settings";
import { isUuid } from "../frame/projects";
import { projectTurnContext, type ProjectContextUsage } from "../projects/retrieval";
import { saveRecentSearchSources } from "../text/citations";
import type { ActiveRunState } from "./active-run";
import type { AgentRun } from "./agent-run";
import { AGENT_MESSAGE_TYPE } from "./agent-turn";
import { CUT_OFF_MESSAGE_TYPE, ERROR_MESSAGE_TYPE, errorMessageOf, newId, viewRecord, type ChatMessage } from "./chat-messages";
import type { ChatComposerHandle } from "./composer/ChatComposer";
import type { LongChat } from "./long-chat";
import { messageReferences, serializeReferences, type ReferenceItem } from "./references";
import {
  BLOCKED_SEARCH_TEXT,
  blockedAnswerFields,
  buildUserContent,
  EMPTY_TEXT_STAND_IN,
  finishedAnswerFields,
  historyTurns,
  intentLabel,
  planSend,
  startMemoryPipeline,
  STOPPED_TEXT,
  webSearchOptions,
  type ReasoningLevel,
  type WebMode,
} from "./send-flow";
import { boundedRead, isSendStopped, sendReadLimitMs, throwIfStopped } from "./send-limits";
import { decideWebRoute } from "./web-route";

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

export interface SendFlowHost {
  model: string;
  userId?: string | null;
  projectId?: string | null;
  webMode: WebMode;
  deepToggle: boolean;
  reasoning: ReasoningLevel;
  composerRef: RefObject<ChatComposerHandle | null>;
  openChatRef: MutableRefObject<string | null>;
  setOpenChatId: (id: string | null) => void;
  refreshList: () => void;
  run: ActiveRunState;
  chat: LongChat;
  startAgentRun: AgentRun["startAgentRun"];
  generateTitleForChat: (chatId: string, userText: string, assistantText: string) => Promise<void>;
}

/** A send from the composer, an edit or a regenerated answer: the user row, the routing, and either an agent
 * task or a streamed chat answer with its stored record. */
export function useSendFlow(host: SendFlowHost) {
  const { model, userId, projectId, webMode, deepToggle, reasoning, composerRef, openChatRef, setOpenChatId, refreshList, startAgentRun, generateTitleForChat } = host;
  const { busyRef, activeRunRef, abortRef, setBusy, setActiveRun, endRunOf } = host.run;
  const { messagesRef, setMessages, patchMessage, wholeChat, wholeChatLoaded, adoptCreatedChat } = host.chat;
  const [editing, setEditing] = useState<{ id: string; content: string } | null>(null);
  const [routing, setRouting] = useState(false);
  const [deepQuestion, setDeepQuestion] = useState<((go: boolean) => void) | null>(null);

  const askDeepResearch = () =>
    new Promise<boolean>((resolve) => {
      setDeepQuestion(() => (go: boolean) => {
        setDeepQuestion(null);
        resolve(go);
      });
    });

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
    // One stop for every step of this send: the reads before the answer as well as its stream.
    const controller = new AbortController();
    abortRef.current = controller;
    const signal = controller.signal;
    const readLimit = sendReadLimitMs();

    let sessionId: string | null = openChatRef.current;
    let assistantId: string | null = null;
    let assistantStored = false;
    const sourceId = options.assistantSourceMessageId ?? null;
    const variant = options.assistantMessageVariant ?? null;
    const storeStopped = async (row: { id: string; chatId: string; raw: string; thinking: () => VisibleThinking | undefined }) => {
      const answer = splitAnswerEnvelope(row.raw).answer;
      const content = answer.trim() ? answer : row.raw.trim() ? row.raw : STOPPED_TEXT;
      const thinking = row.thinking();
      patchMessage(row.id, { content, thinking, streaming: false });
      try {
        await saveMessage(row.id, row.chatId, "assistant", content, { source_message_id: sourceId, message_variant: variant, thinking_json: serializeThinking(thinking) });
      } catch (error) {
        console.warn("Failed to save stopped assistant message:", error);
      }
    };
    // What the answer has received and shows, for storing it when the send is stopped.
    let answerRow: { id: string; chatId: string; raw: string; thinking: () => VisibleThinking | undefined } | null = null;
    try {
      let history: ChatMessage[];
      if (sessionId) {
        if (options.historyOverride) history = options.historyOverride;
        else history = await wholeChat(sessionId);
      } else {
        const id = newId();
        const title = (textValue || references[0]?.label || "Referenced task").slice(0, 40) || "Referenced task";
        await upsertChatSession(id, title, projectId ?? null);
        sessionId = id;
        adoptCreatedChat(id);
        setOpenChatId(id);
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
          decision = await boundedRead(
            "the message router",
            () => routeMessage({ text: textValue || effectiveText, hasReferences: references.length > 0 }, tier.openrouter_id),
            signal,
            readLimit,
          );
        } catch (error) {
          if (isSendStopped(error)) throw error;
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
        await startAgentRun({ task: effectiveText, chatId, tier, messageId: agentId, history: turns, references, firstExchange, signal, readLimit });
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
      let raw = "";
      let reasoningText = "";
      let envelopeThinking: VisibleThinking | undefined;
      const shownThinking = (): VisibleThinking | undefined => (reasoningText.trim() ? { content: reasoningText } : envelopeThinking);
      answerRow = { id: answerId, chatId, raw: "", thinking: shownThinking };
      throwIfStopped(signal);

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
      throwIfStopped(signal);
      if (isUuid(projectId)) {
        try {
          project = await boundedRead("the project context", () => projectTurnContext(projectId, effectiveText), signal, readLimit);
        } catch (error) {
          if (isSendStopped(error)) throw error;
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
      throwIfStopped(signal);
      // Local reads only: the running summary is refreshed in the background, never awaited here.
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
      // The last look before the model is asked: a stopped send never reaches it.
      throwIfStopped(signal);

      const startedAt = Date.now();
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
        // What arrived before the failure stays, marked as cut off; with nothing shown yet it is an error answer.
        const partial = splitAnswerEnvelope(raw).answer;
        const cut = partial.trim() !== "";
        const thinking = shownThinking();
        if (cut) patchMessage(answerId, { content: partial, cutOff: message, thinking, streaming: false });
        else patchMessage(answerId, { content: message, isError: true, streaming: false });
        stores.push(
          (async () => {
            try {
              await saveMessage(
                answerId,
                chatId,
                "assistant",
                cut ? partial : message,
                cut
                  ? { message_type: CUT_OFF_MESSAGE_TYPE, failure_text: message, thinking_json: serializeThinking(thinking), source_message_id: sourceId, message_variant: variant, search_mode: plan.searchMode }
                  : { message_type: ERROR_MESSAGE_TYPE, source_message_id: sourceId, message_variant: variant, search_mode: plan.searchMode },
              );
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
          answerRow!.raw = raw;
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

      if (signal.aborted) await storeStopped(answerRow);
    } catch (error) {
      // A stop between the steps: the answer keeps what it had, nothing is shown as an error.
      if (isSendStopped(error) || signal.aborted) {
        if (answerRow) await storeStopped(answerRow);
        return;
      }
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

  /** A new answer to the question before `answer`; a retry of a failed agent task lets the router decide again. */
  const regenerateAnswer = async (answer: ChatMessage, how: { retry?: boolean } = {}) => {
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
          forceChat: !(how.retry && answer.isAgent),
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

  return { editing, routing, deepQuestion, sendChatMessage, regenerateAnswer, startEditMessage, cancelEdit };
}
