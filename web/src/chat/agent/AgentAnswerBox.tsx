import { useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import type { AgentStep } from "../../agent/core/types";
import { progressLabel } from "../../agent/loop/progress";
import { collectGoogleArtifacts, collectVisibleThinking, collectVisualizations, type VisualizationItem } from "../../agent/loop/run-summary";
import { ArtifactCard } from "../../artifacts/ArtifactCard";
import type { ArtifactCardModel } from "../../artifacts/model";
import { artifactRunCheck, type RunEnd } from "../../artifacts/run-check";
import { STOPPED_TEXT } from "../../agent/loop/run-state";
import { Icon } from "../../ui/Icon";
import { FailureNote } from "../../ui/FailureNote";
import type { ModelMetadata, WebSource } from "../../text/citations";
import { AssistantAvatar, ThinkingDisclosure } from "../conversation";
import { FencedBlockViewsContext, MessageBody, type ProjectContextUsage } from "../MessageBody";
import { sanitizeVisualizationHtml } from "../../text/visualization-html";
import { parseSheetQueryResult, SheetQueryResultCard } from "../cards";
import { EmailDraftCard, type EmailDraft } from "../../email";
import { ApprovalCard, GoogleOutputCard, SteeringBox, type AgentApprovalChoice, type ApprovalRequestView } from "./cards";
import { AgentStepView, isDrawnStep, stepOutcomes } from "./steps";
import "./agent.css";

export interface AgentAnswerBoxProps {
  steps: AgentStep[];
  status?: string;
  askQuestion?: string | null;
  approvalRequest?: ApprovalRequestView | null;
  onApprovalDecision(decision: AgentApprovalChoice, text?: string): void;
  askAnswer: string;
  setAskAnswer(value: string): void;
  onAskSubmit(): void;
  onStop(): void;
  finalText: string;
  isError?: boolean;
  artifacts: ArtifactCardModel[];
  onPreviewArtifact(artifactId: string): void;
  onArtifactsChanged(): void;
  selectedArtifactId?: string;
  userId?: string;
  emailDraft?: unknown;
  onEmailDraftChange?(draft: unknown): void;
  sources?: WebSource[];
  modelMetadata?: ModelMetadata | null;
  thinking?: string;
  projectContext?: ProjectContextUsage | null;
  onSteer(text: string): void;
}

function isEmailDraft(value: unknown): value is EmailDraft {
  const v = value as Partial<EmailDraft> | null;
  return !!v && typeof v === "object" && typeof v.id === "string" && typeof v.status === "string";
}

export function isAgentRunning(status: string | undefined): boolean {
  return status !== "complete" && status !== "error";
}

/** The distinct skill names that skill.run calls loaded, in order of first use. */
export function loadedSkills(steps: readonly AgentStep[]): string[] {
  const names: string[] = [];
  for (const step of steps) {
    if (step.type !== "tool_call" || step.tool !== "skill.run" || !step.input) continue;
    try {
      const skill = (JSON.parse(step.input) as Record<string, unknown> | null)?.skill;
      if (typeof skill === "string" && skill.trim() && !names.includes(skill.trim())) names.push(skill.trim());
    } catch {
      // A call whose input is not JSON names no skill.
    }
  }
  return names;
}

export function agentHeaderLabel(status: string | undefined, steps: readonly AgentStep[]): string {
  if (isAgentRunning(status)) return progressLabel(status ?? "idle", steps.at(-1));
  const denied = steps.filter((s) => s.type === "approval" && s.error === "approval_denied").length;
  if (denied > 0) {
    const what = denied === 1 ? "egy lépést" : `${denied} lépést`;
    return status === "error" ? `Elutasítottad ${what}, nem hajtottam végre · Sikertelen` : `Elutasítottad ${what}, nem hajtottam végre`;
  }
  if (status === "error") return "Sikertelen";
  return `${toolCalls(steps)} művelet`;
}

/** How the message's run ended; a stopped run is stored complete with the stop text as its answer. */
export function runEnd(status: string | undefined, finalText: string): RunEnd {
  if (isAgentRunning(status)) return "running";
  if (status === "error") return "failed";
  return finalText.trim() === STOPPED_TEXT ? "stopped" : "completed";
}

const toolCalls = (steps: readonly AgentStep[]) => steps.filter((s) => s.type === "tool_call").length;

function VisualizationFrame({ item }: { item: VisualizationItem }) {
  const html = useMemo(() => sanitizeVisualizationHtml(item.html), [item.html]);
  return (
    <figure className="agent-visualization">
      <figcaption className="agent-visualization__title">{item.title}</figcaption>
      <iframe
        className="agent-visualization__frame"
        sandbox=""
        srcDoc={html}
        title={`Varnok visualization - ${item.title}`}
        style={item.height !== undefined ? { height: Math.min(820, Math.max(220, Math.round(item.height))) } : undefined}
      />
    </figure>
  );
}

function QuestionCard({ question, answer, setAnswer, onSubmit }: { question: string; answer: string; setAnswer(v: string): void; onSubmit(): void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
  }, []);
  const blank = !answer.trim();
  return (
    <div className="agent-card question-card" data-testid="question-card">
      <div className="question-card__text">{question}</div>
      <div className="steering-box__row">
        <input
          ref={input}
          className="agent-field"
          placeholder="Válaszod…"
          value={answer}
          onChange={(e) => setAnswer(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              if (!blank) onSubmit();
            }
          }}
        />
        <button type="button" className="agent-button agent-button--primary" disabled={blank} onClick={onSubmit}>
          Küldés
        </button>
      </div>
    </div>
  );
}

export function AgentAnswerBox(props: AgentAnswerBoxProps) {
  const { steps, status, askQuestion, approvalRequest, finalText, isError = false, artifacts } = props;
  const [open, setOpen] = useState(false);
  const running = isAgentRunning(status);
  const views = useContext(FencedBlockViewsContext);
  const thinking = useMemo(() => (props.thinking?.trim() ? { content: props.thinking } : collectVisibleThinking(steps)), [props.thinking, steps]);
  const skills = useMemo(() => loadedSkills(steps), [steps]);
  const google = useMemo(() => collectGoogleArtifacts(steps), [steps]);
  const visualizations = useMemo(() => collectVisualizations(steps), [steps]);
  const drawn = steps.filter(isDrawnStep);
  const outcomes = useMemo(() => stepOutcomes(steps), [steps]);
  const tone = status === "error" ? "danger" : running ? "running" : "muted";
  const hasQuestion = Boolean(askQuestion?.trim());
  const Visualization = views.visualization;
  const sheetResults = useMemo(
    () => steps.flatMap((s) => (s.type === "tool_result" && s.tool === "sheet.query" ? [{ id: s.id, result: parseSheetQueryResult(s.output) }] : [])),
    [steps],
  );
  const emailDraft = isEmailDraft(props.emailDraft) ? props.emailDraft : undefined;

  return (
    <div className="agent-answer" data-status={status ?? "idle"}>
      <ThinkingDisclosure thinking={thinking} running={running} />
      {skills.length > 0 && (
        <div className="agent-skills">
          {skills.map((name) => (
            <span key={name} className="agent-skill" title="Betöltött skill">
              {`📘 Skill: ${name}`}
            </span>
          ))}
        </div>
      )}
      <div className="agent-header">
        <button type="button" className={`agent-header__toggle agent-header__toggle--${tone}`} aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          <Icon name="chevronDown" size={12} style={{ transform: open ? undefined : "rotate(-90deg)" }} />
          <span className="agent-header__label">{agentHeaderLabel(status, steps)}</span>
          {running && <span className="agent-header__pulse" aria-hidden="true" />}
        </button>
        {running && (
          <span className="agent-header__stop">
            <button type="button" className="agent-stop" onClick={props.onStop}>
              <Icon name="stop" size={11} />
              Stop
            </button>
            <span className="agent-header__hint">or ESC</span>
          </span>
        )}
      </div>
      {open && (
        <div className="agent-steps">
          {drawn.length > 0 ? drawn.map((step) => <AgentStepView key={step.id} step={step} outcome={outcomes.get(step.id)} />) : running && <div className="agent-steps__empty">Getting ready…</div>}
        </div>
      )}
      {approvalRequest && (
        <ApprovalCard request={approvalRequest} onDecision={props.onApprovalDecision} />
      )}
      {hasQuestion && !approvalRequest && <QuestionCard question={askQuestion!} answer={props.askAnswer} setAnswer={props.setAskAnswer} onSubmit={props.onAskSubmit} />}
      {running && !hasQuestion && !approvalRequest && <SteeringBox onSteer={props.onSteer} />}
      {finalText.trim() && (
        <div className={`agent-final${steps.length > 0 ? " agent-final--ruled" : ""}`}>
          {isError ? (
            <FailureNote text={finalText} context={{ outcome: toolCalls(steps) > 0 ? "partial" : "nothing" }} className="failure-note agent-final__error" />
          ) : (
            <MessageBody content={finalText} userId={props.userId} sources={props.sources} modelMetadata={props.modelMetadata} projectContext={props.projectContext} />
          )}
        </div>
      )}
      {google.map((preview) => (
        <GoogleOutputCard key={`${preview.kind}:${preview.providerId}`} preview={preview} />
      ))}
      {visualizations.map((item) =>
        Visualization ? <Visualization key={item.id} html={item.html} title={item.title} height={item.height} /> : <VisualizationFrame key={item.id} item={item} />,
      )}
      {sheetResults.map(({ id, result }) => result && <SheetQueryResultCard key={id} result={result} />)}
      {emailDraft && <EmailDraftCard draft={emailDraft} userId={props.userId} onChange={(d) => props.onEmailDraftChange?.(d)} />}
      {artifacts.length > 0 && (
        <div className="agent-artifacts">
          {artifacts.map((card) => (
            <ArtifactCard
              key={card.id}
              artifact={card}
              selected={card.id === props.selectedArtifactId}
              onPreview={(c) => props.onPreviewArtifact(c.id)}
              onChanged={props.onArtifactsChanged}
              check={artifactRunCheck(card, steps)}
              runEnd={runEnd(status, finalText)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

export const COWORK_HINT_KEY = "varnok_cowork_onboarding_dismissed";

// Every mounted agent row follows one flag, so dismissing the hint on one hides it on all.
const hintListeners = new Set<() => void>();

function readHintDismissed(): boolean {
  try {
    return localStorage.getItem(COWORK_HINT_KEY) === "1";
  } catch {
    return false;
  }
}

function subscribeHint(listener: () => void): () => void {
  hintListeners.add(listener);
  window.addEventListener("storage", listener);
  return () => {
    hintListeners.delete(listener);
    window.removeEventListener("storage", listener);
  };
}

// Only used when local storage refuses the write, so the hint still goes away for this session.
let hintDismissedInSession = false;

export function dismissCoworkHint(): void {
  try {
    localStorage.setItem(COWORK_HINT_KEY, "1");
  } catch (error) {
    hintDismissedInSession = true;
    console.warn("Failed to store the cowork hint dismissal:", error);
  }
  for (const listener of [...hintListeners]) listener();
}

function useHintDismissed(): boolean {
  return useSyncExternalStore(subscribeHint, () => hintDismissedInSession || readHintDismissed());
}

export function CoworkHint() {
  return (
    <div className="cowork-hint">
      <span>
        {"💡 "}
        <strong>Ez egy Cowork feladat.</strong>{" "}
        {"Varnok lépésenként dolgozik: a THINKING panelben látod a gondolkodását, a lépéslista lenyitható, futás közben az „Irányítás\" mezővel üzenhetsz neki, és a kockázatos műveletekhez jóváhagyást kér."}
      </span>
      <button
        type="button"
        className="agent-button"
        onClick={dismissCoworkHint}
      >
        Értem
      </button>
    </div>
  );
}

export interface AgentMessageRowProps extends AgentAnswerBoxProps {
  running: boolean;
}

export function AgentMessageRow(props: AgentMessageRowProps) {
  const dismissed = useHintDismissed();
  return (
    <div className="assistant-row agent-row">
      <AssistantAvatar running={props.running} />
      <div className="assistant-row__body">
        {props.running && !dismissed && <CoworkHint />}
        <AgentAnswerBox {...props} />
      </div>
    </div>
  );
}
