import { createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

import type { ApprovalDecision } from "../agent/core/approvals";
import type { AgentStep } from "../agent/core/types";
import type { OperatorApprovalRequest } from "../agent/loop/operator-loop";
import type { ArtifactCardModel } from "../artifacts/model";
import { AgentMessageRow } from "./agent";
import { isRunningStatus } from "./agent-turn";
import type { ChatMessage } from "./chat-messages";
import { MessageReferenceChip } from "./composer/chips";
import { MessageBody } from "./MessageBody";
import { AnswerActions, AssistantBubble, ProjectSourcesUsage, UserBubble, UserMessageActions } from "./conversation";
import { ANSWERING_INTENT } from "./send-flow";
import { DETAILS_LABEL, FailureNote } from "../ui/FailureNote";
import { useLanguage } from "../ui/language";
import { modelNotConnected } from "../ui/model-connection";
import { CHAT_TEXTS, type ChatTexts } from "./chat-texts";
import { Icon } from "../ui/Icon";
import { describeCutOff } from "../ui/plain-text";

/** What a row can ask of the page; the page keeps one stable object so rows need not re-render for it. */
export interface RowActions {
  startEdit(message: ChatMessage): void;
  regenerate(message: ChatMessage): void;
  /** Asks again for an answer that failed or broke off. */
  retry(message: ChatMessage): void;
  decideApproval(messageId: string, decision: ApprovalDecision["decision"], feedback?: string): void;
  setAskAnswer(answer: string): void;
  submitAsk(messageId: string): void;
  stop(): void;
  previewArtifact(artifactId: string): void;
  reloadChat(): void;
  updateEmailDraft(messageId: string, draft: Record<string, unknown>): void;
  steer(text: string): void;
}

// Whether editing and regenerating are open now: only the action buttons read it, so a send that starts
// or ends does not draw every row's body again.
const RowAbilities = createContext({ canEdit: false, canRegenerate: false });

function UserActions({ message, actions }: { message: ChatMessage; actions: RowActions }) {
  const { canEdit } = useContext(RowAbilities);
  return <UserMessageActions text={message.content} onEdit={canEdit ? () => actions.startEdit(message) : undefined} />;
}

/**
 * The Retry of a failed or cut-off answer; open when a new answer could be asked for. A failure that asking
 * again cannot mend (no model connected: the app must be started with one) gets none: its note says what does.
 */
function RetryAction({ message, actions, failure }: { message: ChatMessage; actions: RowActions; failure?: string }) {
  const { canRegenerate } = useContext(RowAbilities);
  const lang = useLanguage();
  if (failure !== undefined && modelNotConnected(failure, lang)) return null;
  return (
    <button type="button" className="msg-retry-btn" disabled={!canRegenerate} onClick={() => actions.retry(message)}>
      <Icon name="refresh" size={13} /> {CHAT_TEXTS[lang].retry}
    </button>
  );
}

function AnswerActionsOf({ message, actions }: { message: ChatMessage; actions: RowActions }) {
  const { canRegenerate } = useContext(RowAbilities);
  return <AnswerActions text={message.content} variant={message.message_variant} onRegenerate={canRegenerate ? () => actions.regenerate(message) : undefined} />;
}

interface MessageRowProps {
  message: ChatMessage;
  initials: string;
  userId?: string;
  approvalRequest: OperatorApprovalRequest | null;
  askAnswer: string;
  selectedArtifactId?: string;
  actions: RowActions;
}

function deepIntentLine(m: ChatMessage, t: ChatTexts): string | undefined {
  if (!m.streaming || m.searchMode !== "deep") return m.intent;
  if (m.content.trim()) return t.deepWriting;
  if (m.thinking?.content) return t.deepGathering;
  return t.deepPlanning;
}

/** The sentence under an answer that broke off, with the failure line behind Details. */
function CutOffNote({ line }: { line: string }) {
  const lang = useLanguage();
  const { sentence, detail } = describeCutOff(line, lang);
  return (
    <div className="failure-note answer-cut-off" role="status">
      <div className="failure-note__sentence">{sentence}</div>
      {detail && (
        <details className="failure-note__details">
          <summary>{DETAILS_LABEL[lang]}</summary>
          <pre className="failure-note__raw">{detail}</pre>
        </details>
      )}
    </div>
  );
}

/** The kind of the user-side line an automation run writes into its linked chat. */
export const AUTOMATION_TRIGGER_TYPE = "automation_trigger";

/** One message of the conversation; it renders again only when its own record or its own inputs change. */
export const MessageRow = memo(function MessageRow({ message: m, initials, userId, approvalRequest, askAnswer, selectedArtifactId, actions }: MessageRowProps) {
  const t = CHAT_TEXTS[useLanguage()];
  if (m.role === "assistant" && m.isAgent) {
    const failed = m.isError && !isRunningStatus(m.agentStatus);
    const row = (
      <AgentMessageRow
        running={isRunningStatus(m.agentStatus)}
        steps={m.agentSteps as unknown as AgentStep[]}
        status={m.agentStatus ?? undefined}
        askQuestion={m.askQuestion}
        approvalRequest={approvalRequest}
        onApprovalDecision={(decision, feedback) => actions.decideApproval(m.id, decision, feedback)}
        askAnswer={askAnswer}
        setAskAnswer={actions.setAskAnswer}
        onAskSubmit={() => actions.submitAsk(m.id)}
        onStop={actions.stop}
        finalText={m.content}
        isError={m.isError}
        artifacts={m.artifacts as unknown as ArtifactCardModel[]}
        onPreviewArtifact={actions.previewArtifact}
        onArtifactsChanged={actions.reloadChat}
        selectedArtifactId={selectedArtifactId}
        userId={userId}
        emailDraft={m.emailDraft}
        onEmailDraftChange={(draft) => actions.updateEmailDraft(m.id, draft as Record<string, unknown>)}
        sources={m.webSources}
        modelMetadata={m.modelMetadata ?? null}
        thinking={m.agentThinking}
        projectContext={m.projectContext ?? null}
        onSteer={actions.steer}
      />
    );
    if (!failed) return row;
    return (
      <>
        {row}
        <div className="msg-actions">
          <RetryAction message={m} actions={actions} failure={m.content} />
        </div>
      </>
    );
  }
  if (m.role === "user") {
    return (
      <UserBubble initials={initials} variant={m.message_variant} actions={<UserActions message={m} actions={actions} />}>
        {/* An automation writes its start line in markdown; what a person typed stays as typed. */}
        {m.message_type === AUTOMATION_TRIGGER_TYPE ? <MessageBody content={m.content} /> : <div className="user-bubble__text">{m.content}</div>}
        {m.references.length > 0 && (
          <div className="user-bubble__refs">
            {m.references.map((r) => (
              <MessageReferenceChip key={r.id} reference={r} />
            ))}
          </div>
        )}
      </UserBubble>
    );
  }
  const intentLine = m.isError || (!m.streaming && m.intent === ANSWERING_INTENT) ? undefined : deepIntentLine(m, t);
  return (
    <div className="answer">
      {intentLine && (
        <div className="answer-intent">
          <span className={`dot${m.streaming ? " answer-intent__dot--pulse" : ""}`} style={m.intent === "Megerősítés szükséges" ? { background: "var(--warning)" } : undefined} />
          <span>{intentLine}</span>
        </div>
      )}
      {m.isError ? (
        <AssistantBubble>
          <FailureNote text={m.content} context={{ outcome: "nothing" }} className="failure-note answer-error" />
        </AssistantBubble>
      ) : (
        <AssistantBubble
          content={m.content}
          thinking={m.thinking}
          streaming={m.streaming}
          userId={userId}
          citations={m.searchCitations}
          sources={m.webSources}
          modelMetadata={m.streaming ? null : m.modelMetadata}
          projectContext={m.projectContext}
        />
      )}
      {m.cutOff !== undefined && !m.streaming && <CutOffNote line={m.cutOff} />}
      <ProjectSourcesUsage usage={m.projectContext} />
      {!m.streaming &&
        (m.isError ? (
          <div className="msg-actions">
            <RetryAction message={m} actions={actions} failure={m.content} />
            {m.message_variant === "regenerated_assistant" && <span className="msg-variant-label">{t.regenerated}</span>}
          </div>
        ) : m.cutOff !== undefined ? (
          <>
            <div className="msg-actions">
              <RetryAction message={m} actions={actions} />
            </div>
            <AnswerActionsOf message={m} actions={actions} />
          </>
        ) : (
          <AnswerActionsOf message={m} actions={actions} />
        ))}
    </div>
  );
});

export interface ConversationRowsProps {
  /** Changes when another chat is shown; the window of drawn rows starts again from the newest. */
  chatKey: string | null;
  messages: readonly ChatMessage[];
  initials: string;
  userId?: string;
  canEdit: boolean;
  canRegenerate: boolean;
  approval: { messageId: string; request: OperatorApprovalRequest } | null;
  askAnswer: string;
  selectedArtifactId?: string;
  actions: RowActions;
  /** Older messages of the chat are still being read; they come in at the start of `messages`. */
  olderPending?: boolean;
  /** Asks for every older message at once (the page's find needs them all). */
  onNeedAll?: () => void;
  /** Lines drawn above the rows (loading and load-failure bubbles). */
  children?: ReactNode;
}

/** How many of the newest rows a chat opens with, and how many more come in as the user scrolls up. */
export const ROW_WINDOW = 40;
/** Distance from the top, in pixels, at which older rows are drawn. */
/** How far above the end the view may stand and still count as showing the end. */
const END_SLACK = 24;
const NEAR_TOP = 300;

/**
 * The scrolling list of a chat. Only the newest rows are drawn at first; older ones are added as the user
 * scrolls towards the top, with the scroll position kept, so opening a long chat costs the same as a short one.
 */
export function ConversationRows({
  chatKey,
  messages,
  initials,
  userId,
  canEdit,
  canRegenerate,
  approval,
  askAnswer,
  selectedArtifactId,
  actions,
  olderPending = false,
  onNeedAll,
  children,
}: ConversationRowsProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const [windowState, setWindowState] = useState({ chatKey, limit: ROW_WINDOW, lastId: messages.at(-1)?.id });
  const anchor = useRef<{ height: number; top: number } | null>(null);
  // The list's size and position after the last layout or scroll, and the rows it was drawn from.
  const seen = useRef<{ height: number; top: number; client: number; first?: ChatMessage; last?: ChatMessage; length: number }>({ height: 0, top: 0, client: 0, length: 0 });
  const needAll = useRef(onNeedAll);
  needAll.current = onNeedAll;

  // A new chat or a new newest message starts the window again from the newest rows.
  const lastId = messages.at(-1)?.id;
  let { limit } = windowState;
  if (windowState.chatKey !== chatKey || windowState.lastId !== lastId) {
    limit = ROW_WINDOW;
    setWindowState({ chatKey, limit, lastId });
  }
  const start = Math.max(0, messages.length - limit);

  const showOlder = useCallback((all = false) => {
    const list = listRef.current;
    if (!list) return;
    anchor.current = { height: list.scrollHeight, top: list.scrollTop };
    setWindowState((s) => ({ ...s, limit: all ? Number.MAX_SAFE_INTEGER : s.limit + ROW_WINDOW }));
  }, []);

  // The page's own find searches only drawn text, so asking for it draws the whole chat first. Listening from
  // the commit that hides rows, not a moment later, so no press in between is lost.
  const hidden = start > 0 || olderPending;
  useLayoutEffect(() => {
    if (!hidden) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f") {
        needAll.current?.();
        showOlder(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hidden, showOlder]);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const before = seen.current;
    // Older messages read in after the newest ones leave the view where it is; any other change follows the end.
    const prepended =
      before.length > 0 && messages.length > before.length && messages.at(-1) === before.last && messages[messages.length - before.length] === before.first;
    const kept = anchor.current ?? (prepended ? before : null);
    anchor.current = null;
    if (kept) list.scrollTop = kept.top + (list.scrollHeight - kept.height);
    else list.scrollTop = list.scrollHeight;
    seen.current = { height: list.scrollHeight, top: list.scrollTop, client: list.clientHeight, first: messages[0], last: messages.at(-1), length: messages.length };
    // Near the top (or with rows that do not fill the view) older rows are drawn at once: no scroll may follow.
    if (start > 0 && list.scrollTop < NEAR_TOP) showOlder();
  }, [messages, start, showOlder]);

  const abilities = useMemo(() => ({ canEdit, canRegenerate }), [canEdit, canRegenerate]);
  const onScroll = () => {
    const list = listRef.current;
    if (!list) return;
    seen.current = { ...seen.current, height: list.scrollHeight, top: list.scrollTop, client: list.clientHeight };
    if (start > 0 && !anchor.current && list.scrollTop < NEAR_TOP) showOlder();
  };

  // A list that gets smaller (a smaller window, a taller composer) keeps the newest answer in view when its
  // end was in view; a list scrolled up to read stays where it is.
  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const before = seen.current;
      if (before.height - before.top - before.client <= END_SLACK) list.scrollTop = list.scrollHeight;
      seen.current = { ...seen.current, height: list.scrollHeight, top: list.scrollTop, client: list.clientHeight };
    });
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  return (
    <RowAbilities.Provider value={abilities}>
      <div className="chat-messages scroll" ref={listRef} onScroll={onScroll}>
        {children}
        {messages.slice(start).map((m) => (
          <MessageRow
            key={m.id}
            message={m}
            initials={initials}
            userId={userId}
            approvalRequest={approval?.messageId === m.id ? approval.request : null}
            askAnswer={m.askQuestion ? askAnswer : ""}
            selectedArtifactId={m.artifacts.length > 0 ? selectedArtifactId : undefined}
            actions={actions}
          />
        ))}
      </div>
    </RowAbilities.Provider>
  );
}
