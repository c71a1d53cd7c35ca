/** One task run: its outcome, outputs and evidence timeline. */
import { listTaskEvidence, type TaskRun } from "../agent/core/task-runs";
import { ErrorBox, StatusPill, statusColor, useAsyncItems } from "../frame/PageKit";
import { Icon } from "../ui/Icon";
import { FailureNote } from "../ui/FailureNote";
import { evidenceBorder, evidenceViews, localDateTime, shownStatus } from "./task-view";

export function TaskDetail({ run, onBack }: { run: TaskRun; onBack: () => void }) {
  const evidence = useAsyncItems(() => listTaskEvidence(run.id), [run.id]);
  return (
    <div className="task-detail">
      <button type="button" className="task-detail__back" onClick={onBack}>
        <Icon name="arrowLeft" size={15} />
        All tasks
      </button>
      <section className="task-detail__card">
        <div className="tasks-card__head">
          <h1 className="task-detail__title">{run.title}</h1>
          <StatusPill text={shownStatus(run.status)} color={statusColor(run.status)} />
        </div>
        {run.summary && <p className="task-detail__summary">{run.summary}</p>}
        {run.error && <FailureNote text={run.error} lang="en" context={{ outcome: run.evidenceIds.length > 0 ? "partial" : "nothing" }} className="failure-note task-detail__error" />}
        <p className="task-detail__meta">{localDateTime(run.startedAt)}</p>
        {run.outputRefs.length > 0 && (
          <div className="task-detail__outputs">
            <span className="task-detail__label">Outputs</span>
            {run.outputRefs.map((ref) => (
              <StatusPill key={ref.id} text={ref.label} color="var(--accent)" />
            ))}
          </div>
        )}
      </section>
      <h2 className="task-detail__heading">Evidence timeline</h2>
      {evidence.loading ? (
        <p className="tasks-loading">Loading evidence…</p>
      ) : evidence.error ? (
        <ErrorBox text={evidence.error} />
      ) : evidence.items.length === 0 ? (
        <p className="tasks-empty">No evidence recorded for this task.</p>
      ) : (
        <ol className="task-evidence">
          {evidenceViews(evidence.items, run.status).map((view) => {
            const item = view.item;
            return (
              <li key={item.id} className="task-evidence__item" style={{ borderLeftColor: evidenceBorder(item.success) }} data-success={item.success === undefined ? "none" : String(item.success)}>
                <div className="task-evidence__head">
                  <span className="task-evidence__title">{view.title}</span>
                  <span className="task-evidence__kind">{item.kind.replace(/_/g, " ")}</span>
                </div>
                {view.sentence && <div className="task-evidence__content">{view.sentence}</div>}
                {view.detail && (
                  <details className="failure-note__details">
                    <summary>Details</summary>
                    <pre className="failure-note__raw">{view.detail}</pre>
                  </details>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
