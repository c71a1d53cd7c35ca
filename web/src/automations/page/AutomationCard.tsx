/** One automation on the list: its state, trigger, last and next run, linked chat, and quick actions. */
import { StatusPill, ghostButtonStyle, primaryButtonStyle, statusColor } from "../../frame/PageKit";
import { effectiveChatMode, normalizeSetupPlan } from "../records";
import { describeTrigger, nextRunLabel } from "../triggers";
import type { Automation, AutomationRun } from "../types";
import { isDraft, listStatus, localDateTime, setupPillColour, willRun } from "./list-model";
import { isActiveStatus } from "./run-view-model";

const SHOWN_REFERENCES = 5;

export interface AutomationCardProps {
  automation: Automation;
  latestRun?: AutomationRun;
  /** The last run failed (of any kind: a run, a setup, a test); shown even while the automation is a draft. */
  failedLastRun?: boolean;
  /** The linked chat's title: undefined while loading, null when the chat is gone. */
  chatTitle?: string | null;
  busy: boolean;
  /** Why the last action on this card did not happen. */
  error?: string;
  onRunNow: () => void;
  onWatch: (runId: string) => void;
  onStop: (runId: string) => void;
  onPauseResume: () => void;
  onOpen: () => void;
  onOpenChat?: (chatId: string) => void;
  onAttachChat?: () => void;
  /** Opens the editor, where a draft is enabled once it is ready. */
  onEnable?: () => void;
}

export function AutomationCard({ automation: a, latestRun, failedLastRun = false, chatTitle, busy, error, onRunNow, onWatch, onStop, onPauseResume, onOpen, onOpenChat, onAttachChat, onEnable }: AutomationCardProps) {
  const status = listStatus(a);
  const setup = normalizeSetupPlan(a.setupPlan);
  const running = latestRun && isActiveStatus(latestRun.status) ? latestRun : undefined;
  const linked = a.linkedChatSessionId && effectiveChatMode(a) !== "none" ? a.linkedChatSessionId : undefined;
  return (
    <article className="automation-card" aria-label={a.name}>
      <div className="automation-card__head">
        <h3>{a.name}</h3>
        <StatusPill text={status} color={statusColor(status === "draft" ? "pending" : status)} />
        {setup.status !== "not_required" && <StatusPill text={`setup ${setup.status}`} color={setupPillColour(setup.status)} />}
        {running && <StatusPill text={running.status.replace("_", " ")} color={statusColor(running.status)} />}
        {failedLastRun && !running && status !== "failed" && setup.status !== "failed" && <StatusPill text="last run failed" color="var(--danger)" />}
      </div>
      <p className="automation-card__trigger">{describeTrigger(a.trigger)}</p>
      {a.referencedContext.length > 0 && (
        <div className="automation-card__chips">
          {a.referencedContext.slice(0, SHOWN_REFERENCES).map((ref) => (
            <span key={`${ref.kind}:${ref.refId}`} className="automation-chip">
              {ref.label}
            </span>
          ))}
        </div>
      )}
      <p className="automation-card__meta">
        Last run: {localDateTime(a.lastRunAt)}
        {willRun(a) && ` · Next: ${nextRunLabel(a.nextRunAt, a.trigger)}`}
      </p>
      <p className="automation-card__meta">{linked ? `Linked chat: ${chatTitle === undefined ? "…" : (chatTitle ?? "…")}` : "No linked chat"}</p>
      {error && (
        <p className="automation-card__error" role="alert">
          {error}
        </p>
      )}
      <div className="automation-card__actions">
        {running ? (
          <>
            <button type="button" style={primaryButtonStyle} onClick={() => onWatch(running.id)}>
              Watch live
            </button>
            <button type="button" style={ghostButtonStyle} disabled={busy} onClick={() => onStop(running.id)}>
              Stop
            </button>
          </>
        ) : (
          <button type="button" style={primaryButtonStyle} disabled={busy} onClick={onRunNow}>
            Run now
          </button>
        )}
        {isDraft(a) ? (
          onEnable && (
            <button type="button" style={ghostButtonStyle} disabled={busy} onClick={onEnable}>
              Enable…
            </button>
          )
        ) : (
          <button type="button" style={ghostButtonStyle} disabled={busy} onClick={onPauseResume}>
            {a.enabled ? "Pause" : "Resume"}
          </button>
        )}
        <button type="button" style={ghostButtonStyle} onClick={onOpen}>
          Open
        </button>
        {linked && onOpenChat && (
          <button type="button" style={ghostButtonStyle} onClick={() => onOpenChat(linked)}>
            Open chat
          </button>
        )}
        {!a.linkedChatSessionId && onAttachChat && (
          <button type="button" style={ghostButtonStyle} onClick={onAttachChat}>
            Attach chat
          </button>
        )}
      </div>
    </article>
  );
}
