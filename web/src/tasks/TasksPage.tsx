/** The "tasks" route: every task run with its evidence, the pending approvals, and the background count. */
import { useCallback, useMemo, useState } from "react";

import { listApprovalRequests, resolveApprovalRequest, type ApprovalRequest, type ApprovalStatus } from "../agent/core/approvals";
import { listTaskRuns, type TaskRun } from "../agent/core/task-runs";
import { listQueueItems } from "../automations/queue/queue";
import { ErrorBox, PageBody, PageHeader, SearchBox, StatusPill, ghostButtonStyle, statusColor, useAsyncItems } from "../frame/PageKit";
import { TaskDetail } from "./TaskDetail";
import { approvalView } from "../chat/agent/approval-view";
import { TASK_FILTERS, approvalButtons, backgroundCount, backgroundText, filterTaskRuns, shownStatus, taskRunLine, type TaskFilter } from "./task-view";
import { WindowedList } from "./WindowedList";
import "./tasks.css";

export const TASKS_SUBTITLE = "Every run Varnok performs is recorded with a verified evidence timeline.";

/** Row height of a task card plus its gap; the cards are one title line and one detail line. */
const TASK_ROW = 78;

export interface TasksPageProps {
  userId: string | null;
  /** The user's queue items; the background line counts those still waiting or working. */
  listQueue?: (userId: string) => Promise<{ status: string }[]>;
}

const userQueue = (userId: string) => listQueueItems({ userId });

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function TasksPage({ userId, listQueue = userQueue }: TasksPageProps) {
  const [filter, setFilter] = useState<TaskFilter>("all");
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState<TaskRun | null>(null);
  const [deciding, setDeciding] = useState<string | null>(null);
  const [decisionError, setDecisionError] = useState("");

  const runs = useAsyncItems(() => (userId ? listTaskRuns({ userId }) : Promise.resolve([])), [userId]);
  const approvals = useAsyncItems(() => (userId ? listApprovalRequests({ userId, status: "pending" }) : Promise.resolve([])), [userId]);
  const queue = useAsyncItems(() => (userId ? listQueue(userId) : Promise.resolve([])), [userId, listQueue]);

  const decide = useCallback(
    async (request: ApprovalRequest, status: ApprovalStatus) => {
      setDeciding(request.id);
      setDecisionError("");
      try {
        await resolveApprovalRequest(request.id, status);
      } catch (error) {
        setDecisionError(errorText(error));
      } finally {
        setDeciding(null);
        approvals.reload();
        runs.reload();
        queue.reload();
      }
    },
    [approvals, runs, queue],
  );

  const kept = useMemo(() => filterTaskRuns(runs.items, filter, search), [runs.items, filter, search]);
  const background = backgroundCount(queue.items);

  if (open) {
    return (
      <div className="app-page tasks-page">
        <PageBody>
          <TaskDetail run={open} onBack={() => setOpen(null)} />
        </PageBody>
      </div>
    );
  }

  return (
    <div className="app-page tasks-page">
      <PageHeader title="Tasks" subtitle={TASKS_SUBTITLE} />
      <PageBody>
        {approvals.items.length > 0 && (
          <section className="tasks-approvals" aria-label="Pending approvals">
            <h2>Pending approvals ({approvals.items.length})</h2>
            {approvals.items.map((request) => (
              <div key={request.id} className="tasks-approval">
                <div className="tasks-approval__head">
                  <span className="tasks-approval__action">{approvalView({ action: request.actionName, risk: String(request.risk), argsSummary: request.argsSummary }, "en").sentence}</span>
                  <StatusPill text={String(request.risk)} color="var(--warning)" />
                </div>
                {request.reason && <p className="tasks-approval__reason">{request.reason}</p>}
                <div className="tasks-approval__buttons">
                  {approvalButtons(String(request.risk)).map((button) => (
                    <button key={button.status} type="button" style={ghostButtonStyle} disabled={deciding !== null} onClick={() => void decide(request, button.status)}>
                      {button.label}
                    </button>
                  ))}
                </div>
              </div>
            ))}
            {decisionError && <ErrorBox text={decisionError} />}
          </section>
        )}
        {background > 0 && (
          <p className="tasks-background">
            <span className="tasks-background__dot" aria-hidden="true" />
            {backgroundText(background)}
          </p>
        )}
        <div className="tasks-toolbar">
          <SearchBox value={search} onChange={setSearch} placeholder="Search tasks…" />
          <div className="tasks-filters" role="group" aria-label="Filter tasks">
            {TASK_FILTERS.map((id) => (
              <button key={id} type="button" className={id === filter ? "on" : ""} aria-pressed={id === filter} onClick={() => setFilter(id)}>
                {shownStatus(id)}
              </button>
            ))}
          </div>
        </div>
        {runs.loading && runs.items.length === 0 ? (
          <p className="tasks-loading">Loading tasks…</p>
        ) : runs.error ? (
          <ErrorBox text={runs.error} />
        ) : kept.length === 0 ? (
          <p className="tasks-empty">No tasks yet. Ask Varnok to do something in Chat.</p>
        ) : (
          <WindowedList
            className="tasks-list"
            items={kept}
            rowHeight={TASK_ROW}
            keyOf={(run) => run.id}
            render={(run) => (
              <button type="button" className="tasks-card" onClick={() => setOpen(run)}>
                <span className="tasks-card__head">
                  <span className="tasks-card__title">{run.title}</span>
                  <StatusPill text={shownStatus(run.status)} color={statusColor(run.status)} />
                </span>
                <span className="tasks-card__line">{taskRunLine(run)}</span>
              </button>
            )}
          />
        )}
      </PageBody>
    </div>
  );
}
