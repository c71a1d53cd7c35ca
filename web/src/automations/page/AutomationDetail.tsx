/** One automation: goal, steps, setup, checks, safety, linked chat and run history, with its actions. */
import { useCallback, useEffect, useState } from "react";

import { StatusPill, dangerButtonStyle, ghostButtonStyle, primaryButtonStyle, statusColor } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { getLinkedChatTitle } from "../linked-chats";
import { checkAutomationReadiness, type ReadinessIssue } from "../readiness";
import { effectiveChatMode, hasSetupWork, normalizeAutomation } from "../records";
import { createAutomation, deleteAutomation, getAutomation, listAutomationRuns, pauseAutomation, resumeAutomation } from "../store";
import { describeTrigger } from "../triggers";
import type { Automation, AutomationRun, NormalizedAutomation } from "../types";
import { shownLabel } from "../../ui/labels";
import { describeFailure } from "../../ui/plain-text";
import { duplicateInput, exportFileName, exportText, goalOf, isDraft, listStatus, localDateTime, safetyLine } from "./list-model";
import { WindowedList } from "../../tasks/WindowedList";
import { triggerFileName, type OpenRunView } from "./run-view-model";
import { runNowOrSetup } from "./run-now";

/** A run history row: one line of time, status, reason and actions, plus its gap. */
const RUN_ROW = 52;

export interface AutomationDetailProps {
  automationId: string;
  onBack: () => void;
  onOpenRun: (view: OpenRunView) => void;
  onOpenChat?: (chatId: string) => void;
  onEdit: (automation: Automation) => void;
  /** Changes when the page saved something elsewhere (the editor), so the detail reads it again. */
  refreshKey?: number;
}

function download(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** The same status as the list card shows, so a draft reads "draft" here too. */
const headStatus = (a: NormalizedAutomation): string => listStatus(a);

export function AutomationDetail({ automationId, onBack, onOpenRun, onOpenChat, onEdit, refreshKey = 0 }: AutomationDetailProps) {
  const [automation, setAutomation] = useState<NormalizedAutomation | null>(null);
  const [stored, setStored] = useState<Automation | null>(null);
  const [blockers, setBlockers] = useState<ReadinessIssue[]>([]);
  const [runs, setRuns] = useState<AutomationRun[]>([]);
  const [chatTitle, setChatTitle] = useState<string | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const load = useCallback(async () => {
    const found = await getAutomation(automationId);
    if (!found) {
      onBack();
      return;
    }
    const normal = normalizeAutomation(found);
    setStored(found);
    setAutomation(normal);
    void checkAutomationReadiness(found, { userId: found.userId, ...(found.workspaceId ? { workspaceId: found.workspaceId } : {}) })
      .then((result) => setBlockers(result.blockers))
      .catch(() => setBlockers([]));
    setRuns(await listAutomationRuns(automationId));
    setChatTitle(normal.linkedChatSessionId && effectiveChatMode(normal) !== "none" ? await getLinkedChatTitle(normal.linkedChatSessionId) : undefined);
  }, [automationId, onBack]);

  useEffect(() => {
    void load();
  }, [load, refreshKey]);

  if (!automation) return <p className="automation-detail__loading">Loading...</p>;
  const a = automation;

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };

  const runNow = () =>
    act(async () => {
      const view = await runNowOrSetup(a);
      if (view) onOpenRun(view);
      await load();
    });

  const linked = a.linkedChatSessionId && effectiveChatMode(a) !== "none" ? a.linkedChatSessionId : undefined;

  return (
    <div className="automation-detail">
      <button type="button" className="automation-detail__back" onClick={onBack}>
        <Icon name="arrowLeft" size={15} />
        Automations
      </button>
      <header className="automation-detail__head">
        <div className="automation-detail__title">
          <h1>{a.name}</h1>
          <StatusPill text={headStatus(a)} color={statusColor(headStatus(a) === "draft" ? "pending" : headStatus(a))} />
        </div>
        <p className="automation-detail__trigger">{describeTrigger(a.trigger)}</p>
        {a.description && <p className="automation-detail__description">{a.description}</p>}
      </header>
      <div className="automation-detail__actions">
        <button type="button" style={primaryButtonStyle} disabled={busy} onClick={() => void runNow()}>
          Run now
        </button>
        {isDraft(a) ? (
          // A draft is enabled through the editor, which checks readiness and the setup first.
          <button type="button" style={ghostButtonStyle} disabled={busy || !stored} onClick={() => stored && onEdit(stored)}>
            Enable…
          </button>
        ) : (
          <button type="button" style={ghostButtonStyle} disabled={busy} onClick={() =>
              void act(async () => {
                await (a.enabled ? pauseAutomation(a.id) : resumeAutomation(a.id));
                await load();
              })
            }
          >
            {a.enabled ? "Pause" : "Resume"}
          </button>
        )}
        <button type="button" style={ghostButtonStyle} disabled={busy || !stored} onClick={() => stored && onEdit(stored)}>
          Edit
        </button>
        <button
          type="button"
          style={ghostButtonStyle}
          disabled={busy}
          onClick={() =>
            void act(async () => {
              await createAutomation(duplicateInput(a));
              onBack();
            })
          }
        >
          Duplicate
        </button>
        <button type="button" style={ghostButtonStyle} onClick={() => download(exportFileName(a.name), exportText(a))}>
          Export
        </button>
        <button
          type="button"
          style={dangerButtonStyle}
          disabled={busy}
          onClick={() =>
            void act(async () => {
              await deleteAutomation(a.id);
              onBack();
            })
          }
        >
          Delete
        </button>
      </div>
      {error && <div className="automation-detail__error">{error}</div>}
      {blockers.length > 0 && (
        <div className="automation-detail__blockers" role="alert">
          <strong>Dependencies missing</strong>
          {blockers.map((b, i) => (
            <div key={i}>- {b.message}</div>
          ))}
        </div>
      )}
      <section className="automation-section">
        <h2>Linked chat</h2>
        {linked ? (
          <>
            <p>{chatTitle === null ? "Linked chat no longer exists — edit to choose another." : `Runs appear in ${chatTitle ?? "…"}`}</p>
            <div className="automation-detail__actions">
              {chatTitle && onOpenChat && (
                <button type="button" style={ghostButtonStyle} onClick={() => onOpenChat(linked)}>
                  Open chat
                </button>
              )}
              <button type="button" style={ghostButtonStyle} onClick={() => stored && onEdit(stored)}>
                Change
              </button>
            </div>
          </>
        ) : (
          <>
            <p>This automation does not write to a chat.</p>
            <div className="automation-detail__actions">
              <button type="button" style={ghostButtonStyle} onClick={() => stored && onEdit(stored)}>
                Attach a chat
              </button>
            </div>
          </>
        )}
      </section>
      <section className="automation-section">
        <h2>Goal &amp; context</h2>
        <p className="automation-section__text">{goalOf(a)}</p>
        {a.referencedContext.length > 0 && (
          <div className="automation-card__chips">
            {a.referencedContext.map((ref) => (
              <span key={`${ref.kind}:${ref.refId}`} className="automation-chip">
                {ref.label}
              </span>
            ))}
          </div>
        )}
      </section>
      {a.steps.length > 0 && (
        <section className="automation-section">
          <h2>Steps</h2>
          <ol className="automation-section__steps">
            {[...a.steps]
              .sort((x, y) => x.order - y.order)
              .map((step) => (
                <li key={step.id}>
                  <strong>
                    {step.order + 1}. {step.title}
                    {step.required ? "" : " (optional)"}
                  </strong>
                  {step.instruction && <p>{step.instruction}</p>}
                </li>
              ))}
          </ol>
        </section>
      )}
      {hasSetupWork(a.setupPlan) && (
        <section className="automation-section">
          <h2>Setup</h2>
          <p>
            Status: {a.setupPlan.status}
            {a.setupPlan.error ? ` / ${describeFailure(a.setupPlan.error).sentence}` : ""}
          </p>
          {a.setupPlan.bindings.map((b) => (
            <p key={b.key} className="automation-section__line">
              - {b.label}: {b.url ?? b.path ?? b.refId ?? b.kind}
            </p>
          ))}
          <ol className="automation-section__steps">
            {[...a.setupPlan.steps]
              .sort((x, y) => x.order - y.order)
              .map((step) => (
                <li key={step.id}>
                  <strong>
                    {step.order + 1}. {step.title}
                  </strong>
                  {step.instruction && <p>{step.instruction}</p>}
                </li>
              ))}
          </ol>
        </section>
      )}
      <section className="automation-section">
        <h2>Verification</h2>
        {a.verificationChecklist.map((check) => (
          <p key={check.id} className="automation-section__line">
            - {check.title} ({shownLabel(check.kind)})
          </p>
        ))}
      </section>
      <section className="automation-section">
        <h2>Safety</h2>
        <p className="automation-section__line">{safetyLine(a.safetyPolicy)}</p>
      </section>
      <section className="automation-section">
        <h2>Run history</h2>
        {runs.length === 0 ? (
          <p>No runs yet. Click Run now to start one.</p>
        ) : (
          <WindowedList
            className="automation-runs"
            items={runs}
            rowHeight={RUN_ROW}
            keyOf={(run) => run.id}
            render={(run) => (
              <div className="automation-run">
                <span className="automation-run__time">{localDateTime(run.startedAt ?? run.completedAt ?? new Date().toISOString())}</span>
                <StatusPill text={run.status.replace("_", " ")} color={statusColor(run.status)} />
                {run.triggerPayload?.kind === "folder_watch" && <span className="automation-run__text">Triggered by folder: {triggerFileName(run.triggerPayload)}</span>}
                {run.error && (
                  <span className="automation-run__text automation-run__error" title={run.error}>
                    {describeFailure(run.error).sentence}
                  </span>
                )}
                <button type="button" style={ghostButtonStyle} onClick={() => onOpenRun({ runId: run.id, name: a.name, readOnly: true, chatId: a.linkedChatSessionId })}>
                  Open run
                </button>
                {run.taskRunId && <span className="automation-run__text automation-run__task">Task run: {run.taskRunId}</span>}
              </div>
            )}
          />
        )}
      </section>
    </div>
  );
}
