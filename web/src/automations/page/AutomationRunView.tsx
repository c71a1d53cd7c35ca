/** The live monitor of one automation run: status, timing, timeline, and the pending question or approval. */
import { useCallback, useEffect, useRef, useState } from "react";

import { MessageBody } from "../../chat/MessageBody";
import { copyTextToClipboard } from "../../chat/open-url";
import { StatusPill, dangerButtonStyle, ghostButtonStyle, inputStyle, primaryButtonStyle, statusColor } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { FailureNote } from "../../ui/FailureNote";
import { countText, isPlainText } from "../../ui/plain-text";
import { ApprovalSummary } from "../../chat/agent/cards";
import { answerAutomationRun, cancelAutomationRun, getAutomationRunSnapshot, resolveAutomationApproval, type AutomationRunSnapshot } from "../processor/controls";
import {
  approvalChoices,
  isActiveStatus,
  isInterrupted,
  runDuration,
  runMessage,
  runStart,
  runStatus,
  runSummaryText,
  taskRunIdOf,
  timelineEntries,
  kindWord,
  timelineKindColour,
} from "./run-view-model";
import "./automations.css";
import { useDialog } from "../../ui/use-dialog";

export const RUN_VIEW_REFRESH_MS = 1200;
const COPIED_MS = 1400;

export interface AutomationRunViewProps {
  automationRunId: string;
  automationName?: string;
  readOnly?: boolean;
  linkedChatId?: string;
  onOpenChat?: (chatId: string) => void;
  onClose: () => void;
  onChanged?: () => void;
}

export function AutomationRunView({ automationRunId, automationName, readOnly = false, linkedChatId, onOpenChat, onClose, onChanged }: AutomationRunViewProps) {
  const dialogRef = useDialog({ onClose: onClose });
  const [snapshot, setSnapshot] = useState<AutomationRunSnapshot | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [answer, setAnswer] = useState("");
  const [copied, setCopied] = useState(false);
  const open = useRef(true);
  const shown = useRef(automationRunId);
  shown.current = automationRunId;
  const loading = useRef<{ runId: string; done: Promise<void> } | null>(null);
  const again = useRef(false);

  // One snapshot loads at a time: on a slow store, ticks that overlap would queue reads faster than they
  // finish. A refresh asked for meanwhile runs once right after, so a control's refresh sees its effect.
  const refresh = useCallback((): Promise<void> => {
    if (loading.current?.runId === automationRunId) {
      again.current = true;
      return loading.current.done;
    }
    const stillShown = () => open.current && shown.current === automationRunId;
    const load = async () => {
      do {
        again.current = false;
        try {
          const next = await getAutomationRunSnapshot(automationRunId);
          if (!stillShown()) return;
          setSnapshot(next);
          setNow(Date.now());
        } catch {
          // The next tick tries again.
        }
      } while (again.current && stillShown());
    };
    const entry = { runId: automationRunId, done: Promise.resolve() };
    entry.done = load().finally(() => {
      if (loading.current === entry) loading.current = null;
    });
    loading.current = entry;
    return entry.done;
  }, [automationRunId]);

  useEffect(() => {
    open.current = true;
    void refresh();
    const timer = setInterval(() => void refresh(), RUN_VIEW_REFRESH_MS);
    return () => {
      open.current = false;
      clearInterval(timer);
    };
  }, [refresh]);

  const after = async () => {
    await refresh();
    onChanged?.();
  };

  // Until the first snapshot the run's state is unknown: no control is offered for a guessed status, and
  // none sits where the loaded content will push it.
  const loaded = snapshot !== null;
  const view = snapshot ?? { run: null, queueItem: null, taskRun: null, evidence: [] };
  const status = runStatus(view);
  const active = isActiveStatus(status);
  const message = runMessage(view);
  const entries = timelineEntries(view, now);
  const start = runStart(view);
  const chat = linkedChatId || view.run?.chatSessionId;
  const interrupted = isInterrupted(view);
  const approval = view.live?.approval;
  const ask = view.live?.ask;

  const stop = async () => {
    await cancelAutomationRun(automationRunId);
    await after();
  };
  const sendAnswer = async () => {
    const text = answer.trim();
    if (!text) return;
    answerAutomationRun(automationRunId, text);
    setAnswer("");
    await after();
  };
  const decide = async (decision: "allow_once" | "allow_always" | "deny") => {
    resolveAutomationApproval(automationRunId, decision);
    await after();
  };
  const copySummary = () =>
    void copyTextToClipboard(runSummaryText(automationName, status, message, entries), () => {
      setCopied(true);
      setTimeout(() => setCopied(false), COPIED_MS);
    });

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="run-view" ref={dialogRef} role="dialog" aria-label={automationName || "Automation run"}>
        <header className="run-view__head">
          <div className="run-view__title">
            <h2>{automationName || "Automation run"}</h2>
            <StatusPill text={status.replace("_", " ")} color={statusColor(status)} />
          </div>
          <p className="run-view__meta">
            Started: {start ? new Date(start).toLocaleString() : "-"} · Duration: {runDuration(view, now)}
          </p>
          <details className="run-view__ids">
            <summary>Run details</summary>
            <p className="run-view__meta">
              Queue: {view.queueItem?.id || view.run?.queueItemId || "-"} · Task run: {taskRunIdOf(view) || "-"}
            </p>
          </details>
          <div className="run-view__head-actions">
            {chat && onOpenChat && (
              <button type="button" style={ghostButtonStyle} onClick={() => onOpenChat(chat)}>
                Open linked chat
              </button>
            )}
            <button type="button" className="run-view__close" aria-label="Close" onClick={onClose}>
              <Icon name="x" size={16} />
            </button>
          </div>
        </header>
        <div className="run-view__body">
          {message && (
            <div className={`run-view__message${status === "failed" ? " run-view__message--failed" : ""}`}>
              {status === "failed" || !isPlainText(message) ? <FailureNote text={message} lang="en" context={{ outcome: entries.length > 0 ? "partial" : "nothing" }} /> : <MessageBody content={message} />}
            </div>
          )}
          {!readOnly && interrupted && (
            <section className="run-view__card run-view__card--warning">
              <h3>Run interrupted</h3>
              <p>This run was waiting for input or approval when the app reloaded, so it can no longer resume. Stop it and run the automation again.</p>
              <div className="run-view__buttons">
                <button type="button" style={dangerButtonStyle} onClick={() => void stop()}>
                  Stop run
                </button>
              </div>
            </section>
          )}
          {!readOnly && approval && (
            <section className="run-view__card run-view__card--warning" aria-label="Approval needed">
              <h3>Approval needed</h3>
              <ApprovalSummary request={approval} lang="en" />
              <div className="run-view__buttons">
                {approvalChoices(approval.risk).map((choice) => (
                  <button key={choice.decision} type="button" style={choice.decision === "deny" ? dangerButtonStyle : ghostButtonStyle} onClick={() => void decide(choice.decision)}>
                    {choice.label}
                  </button>
                ))}
              </div>
            </section>
          )}
          {!readOnly && ask && (
            <section className="run-view__card" aria-label="Input needed">
              <h3>Input needed</h3>
              <p className="run-view__question">{ask.question}</p>
              <form
                className="run-view__answer"
                onSubmit={(e) => {
                  e.preventDefault();
                  void sendAnswer();
                }}
              >
                <input style={inputStyle} value={answer} placeholder="Answer and continue..." onChange={(e) => setAnswer(e.target.value)} />
                <button type="submit" style={primaryButtonStyle}>
                  Continue
                </button>
              </form>
            </section>
          )}
          <h3 className="run-view__timeline-title">
            Timeline <span>{countText(entries.length, "step")}</span>
          </h3>
          {entries.length === 0 ? (
            <p className="run-view__waiting">Waiting for the first agent step...</p>
          ) : (
            <ol className="run-view__timeline">
              {entries.map((entry) => (
                <li key={entry.id}>
                  <details open={entry.kind === "error"}>
                    <summary>
                      <StatusPill text={kindWord(entry.kind)} color={timelineKindColour(entry.kind)} />
                      <span className="run-view__entry-label">{entry.label}</span>
                      <span className="run-view__entry-time">{entry.time}</span>
                    </summary>
                    {entry.preview && <div className="run-view__preview">{entry.preview}</div>}
                    <details className="failure-note__details">
                      <summary>Details</summary>
                      <pre className="run-view__raw">{entry.raw}</pre>
                    </details>
                  </details>
                </li>
              ))}
            </ol>
          )}
        </div>
        <footer className="run-view__foot">
          {loaded && !readOnly && active && (
            <button type="button" style={dangerButtonStyle} onClick={() => void stop()}>
              Stop run
            </button>
          )}
          {loaded && (
            <button type="button" style={ghostButtonStyle} onClick={copySummary}>
              {copied ? (
                <>
                  <Icon name="check" size={14} /> Copied
                </>
              ) : (
                "Copy run summary"
              )}
            </button>
          )}
          <button type="button" style={primaryButtonStyle} onClick={onClose}>
            Close
          </button>
        </footer>
      </div>
    </div>
  );
}
