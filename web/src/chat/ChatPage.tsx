import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { generateChatTitle } from "../agent/chat-prompts";
import { tierOrDefault } from "../agent/models";
import { ArtifactPanel, type ArtifactPanelState } from "../artifacts/ArtifactPanel";
import { dedupeArtifactCards, type ArtifactCardModel } from "../artifacts/model";
import { setChatAutoTitle } from "../data/chats";
import { Icon } from "../ui/Icon";
import { useActiveRun } from "./active-run";
import { useAgentRun } from "./agent-run";
import type { ChatMessage } from "./chat-messages";
import { ChatSidebar } from "./ChatList";
import { ComposerTools, useComposerChoices } from "./ComposerTools";
import { ConfirmDialog } from "./ConfirmDialog";
import { ChatComposer, type ChatComposerHandle } from "./composer/ChatComposer";
import { AssistantBubble, NewChatPanel, userInitials } from "./conversation";
import { ConversationRows, type RowActions } from "./ConversationRows";
import { useLongChat } from "./long-chat";
import { mentionReference } from "./references";
import { DEEP_RESEARCH_CONFIRM } from "./send-flow";
import { useSendFlow } from "./sending";
import { takePendingChatSkill } from "../skills/page/handover";
import { useLanguage } from "../ui/language";
import { CHAT_TEXTS } from "./chat-texts";
import "./chat.css";
import "./chat-page.css";

// What the application frame takes from the chat page, in one place.
export { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";
export { fileReference, mentionReference, searchMentionResources, urlReference, type DocumentReference, type MentionResource, type ReferenceItem } from "./references";
export type { SendOptions } from "./sending";

export interface ChatPageProps {
  model: string;
  setModel: (id: string) => void;
  userEmail?: string | null;
  userId?: string | null;
  projectId?: string | null;
  openSessionId?: string | null;
  onSessionOpened?: () => void;
}

export type { ArtifactPanelState } from "../artifacts/ArtifactPanel";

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
  const texts = CHAT_TEXTS[useLanguage()];
  const [openChatId, setOpenChatIdState] = useState<string | null>(null);
  // Mirror of the open chat that the send path reads between awaits.
  const openChatRef = useRef<string | null>(null);
  const chat = useLongChat(openChatId, openChatRef);
  const { messages, loading, loadError, olderPending, loadChatMessages, readAllOlder, dropChat } = chat;
  const run = useActiveRun();
  const { busy, activeRun } = run;
  const { webMode, setWebMode, deepToggle, setDeepToggle, reasoning, setReasoning } = useComposerChoices();
  const [refreshKey, setRefreshKey] = useState(0);
  const [artifactPanel, setArtifactPanel] = useState<ArtifactPanelState>({ isOpen: false, mode: "preview" });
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
  const setOpenChatId = useCallback((id: string | null) => {
    openChatRef.current = id;
    setOpenChatIdState(id);
  }, []);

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
    setOpenChatId(null);
    dropChat();
    refreshList();
  }, [projectId, refreshList, setOpenChatId, dropChat]);

  const generateTitleForChat = async (chatId: string, userText: string, assistantText: string) => {
    if (!userId) return;
    try {
      const title = await generateChatTitle({ userText, assistantText }, tierOrDefault(model).openrouter_id);
      if (await setChatAutoTitle(chatId, title)) refreshList();
    } catch (error) {
      console.warn("Title generation failed:", error);
    }
  };

  const agent = useAgentRun({ userId, projectId, openChatId, reasoning, run, chat, refreshList, setArtifactPanel, generateTitleForChat });
  const { approval, askAnswer, setAskAnswer, interrupted, stopActiveRun, submitAskAnswer, decideAgentApproval, steerRun, updateEmailDraft, dismissInterruptedTask } = agent;
  const send = useSendFlow({
    model,
    userId,
    projectId,
    webMode,
    deepToggle,
    reasoning,
    composerRef,
    openChatRef,
    setOpenChatId,
    refreshList,
    run,
    chat,
    startAgentRun: agent.startAgentRun,
    generateTitleForChat,
  });
  const { editing, routing, deepQuestion, sendChatMessage, regenerateAnswer, startEditMessage, cancelEdit } = send;

  const resumeInterruptedTask = () => {
    const prompt = agent.resumeInterruptedTask();
    if (prompt !== null) void sendChatMessage(prompt);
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
      retry: (m) => void latest.current.regenerateAnswer(m, { retry: true }),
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
      <ComposerTools
        model={model}
        setModel={setModel}
        webMode={webMode}
        setWebMode={setWebMode}
        deepToggle={deepToggle}
        setDeepToggle={setDeepToggle}
        reasoning={reasoning}
        setReasoning={setReasoning}
      />
    ),
    [model, setModel, webMode, setWebMode, deepToggle, setDeepToggle, reasoning, setReasoning],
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
              <span>{texts.editBanner}</span>
              <button type="button" className="btn btn-ghost" onClick={cancelEdit}>
                {texts.cancel}
              </button>
            </div>
          )}
          <ChatComposer
            ref={composerRef}
            userId={userId}
            workspaceId={projectId}
            running={running}
            sendBlocked={sendBlocked}
            sendTitle={runElsewhere ? texts.runElsewhere : texts.send}
            runOfOpenChat={runOfOpenChat}
            scopeId={dropScope}
            onSend={sendFromComposer}
            onStop={stopFromComposer}
            tools={composerTools}
          />
          <div className="chat-hint">
            {routing ? (
              <>
                <span className="dot answer-intent__dot--pulse" /> {texts.routing}
              </>
            ) : (
              texts.hint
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
