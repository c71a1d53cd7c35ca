/** The "automations" route: the user's automations with filters, counters and cards, the detail page and the run view. */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { EmptyState, ErrorBox, LoadingState, PageBody, PageHeader, SearchBox, useAsyncItems } from "../../frame/PageKit";
import { ensureAutomationQueueProcessor, isAutomationQueueProcessorInstalled } from "../processor/install";
import { cancelAutomationRun } from "../processor/controls";
import { getLinkedChatTitle } from "../linked-chats";
import { effectiveChatMode } from "../records";
import { runAutomationNow } from "../start";
import { listAutomationRuns, listAutomations, pauseAutomation, resumeAutomation } from "../store";
import type { Automation, AutomationRun } from "../types";
import { AutomationCard } from "./AutomationCard";
import { AutomationDetail } from "./AutomationDetail";
import { AutomationRunView } from "./AutomationRunView";
import { LIST_FILTERS, counters, filterAutomations, type ListFilter } from "./list-model";
import "./automations.css";

export const AUTOMATIONS_SUBTITLE = "Create recurring, scheduled, manual, and event-triggered AI workflows.";
export const LIST_REFRESH_MS = 1800;

export interface AutomationsPageProps {
  userId: string | null;
  workspaceId: string | null;
  refreshKey?: number;
  onOpenChat?: (chatId: string) => void;
}

export interface OpenRunView {
  runId: string;
  name?: string;
  readOnly?: boolean;
  chatId?: string;
}

export function AutomationsPage({ userId, workspaceId, refreshKey = 0, onOpenChat }: AutomationsPageProps) {
  const [tick, setTick] = useState(0);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  const list = useAsyncItems<Automation>(
    () => (userId ? listAutomations({ userId, ...(workspaceId ? { workspaceId } : {}), includeDisabled: true }) : Promise.resolve([])),
    [userId, workspaceId, refreshKey, tick],
  );
  const [processorReady, setProcessorReady] = useState(true);
  const [filter, setFilter] = useState<ListFilter>("All");
  const [search, setSearch] = useState("");
  const [detailId, setDetailId] = useState<string | null>(null);
  const [runView, setRunView] = useState<OpenRunView | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  const latestRuns = useLatestRuns(list.items);
  const chatTitles = useChatTitles(list.items);

  useEffect(() => {
    ensureAutomationQueueProcessor();
    setProcessorReady(isAutomationQueueProcessorInstalled());
  }, []);

  const act = async (id: string, work: () => Promise<unknown>) => {
    setBusyId(id);
    try {
      await work();
    } catch {
      // A failed start leaves its own failed run and notification behind.
    } finally {
      setBusyId(null);
      reload();
    }
  };

  const kept = useMemo(() => filterAutomations(list.items, filter, search), [list.items, filter, search]);
  const count = counters(list.items);
  const openChat = onOpenChat;

  if (detailId) {
    return (
      <div className="app-page automations-page">
        <PageBody>
          <AutomationDetail
            automationId={detailId}
            onBack={() => {
              setDetailId(null);
              reload();
            }}
            onOpenRun={setRunView}
            onOpenChat={openChat}
          />
        </PageBody>
        {runView && <RunViewDialog view={runView} onClose={() => setRunView(null)} onOpenChat={openChat} onChanged={reload} />}
      </div>
    );
  }

  return (
    <div className="app-page automations-page">
      <PageHeader title="Automations" subtitle={AUTOMATIONS_SUBTITLE} />
      <PageBody>
        {!processorReady && (
          <div className="automations-warning">Automation runner is not connected. Manual runs will only be queued until the agent queue processor is registered.</div>
        )}
        {list.items.length > 0 && (
          <div className="automations-counters" aria-label="Counters">
            <span style={{ color: "var(--success)" }}>
              <strong>{count.active}</strong> Active
            </span>
            <span style={{ color: "var(--warning)" }}>
              <strong>{count.waiting}</strong> Waiting
            </span>
            <span style={{ color: "var(--danger)" }}>
              <strong>{count.failed}</strong> Failed last run
            </span>
          </div>
        )}
        {list.loading && list.items.length === 0 ? (
          <LoadingState />
        ) : list.error ? (
          <ErrorBox text={list.error} />
        ) : list.items.length === 0 ? (
          <section className="automations-empty">
            <h2>Build your first automation</h2>
            <p>Start from a template, or create one from scratch.</p>
          </section>
        ) : (
          <>
            <div className="automations-toolbar">
              <SearchBox value={search} onChange={setSearch} placeholder="Search automations…" />
              <div className="automations-filters" role="group" aria-label="Filter automations">
                {LIST_FILTERS.map((f) => (
                  <button key={f} type="button" className={f === filter ? "on" : ""} aria-pressed={f === filter} onClick={() => setFilter(f)}>
                    {f}
                  </button>
                ))}
              </div>
            </div>
            {kept.length === 0 ? (
              <EmptyState text="No automations match this filter." icon="zap" />
            ) : (
              <div className="automations-grid">
                {kept.map((a) => (
                  <AutomationCard
                    key={a.id}
                    automation={a}
                    latestRun={latestRuns.get(a.id)}
                    chatTitle={chatTitles.get(a.id)}
                    busy={busyId === a.id}
                    onRunNow={() =>
                      void act(a.id, async () => {
                        const started = await runAutomationNow(a.id, { reason: "manual_run" });
                        setRunView({ runId: started.automationRunId, name: a.name, chatId: a.linkedChatSessionId });
                      })
                    }
                    onWatch={(runId) => setRunView({ runId, name: a.name, chatId: a.linkedChatSessionId })}
                    onStop={(runId) => void act(a.id, () => cancelAutomationRun(runId))}
                    onPauseResume={() => void act(a.id, () => (a.enabled ? pauseAutomation(a.id) : resumeAutomation(a.id)))}
                    onOpen={() => setDetailId(a.id)}
                    onOpenChat={openChat}
                  />
                ))}
              </div>
            )}
          </>
        )}
      </PageBody>
      {runView && <RunViewDialog view={runView} onClose={() => setRunView(null)} onOpenChat={openChat} onChanged={reload} />}
    </div>
  );
}

function RunViewDialog({ view, onClose, onOpenChat, onChanged }: { view: OpenRunView; onClose: () => void; onOpenChat?: (chatId: string) => void; onChanged: () => void }) {
  return (
    <AutomationRunView
      automationRunId={view.runId}
      automationName={view.name}
      readOnly={view.readOnly}
      linkedChatId={view.chatId}
      onOpenChat={onOpenChat}
      onClose={onClose}
      onChanged={onChanged}
    />
  );
}

/** The first run of each automation, loaded at once and every 1,800 ms. */
function useLatestRuns(automations: readonly Automation[]): Map<string, AutomationRun> {
  const [runs, setRuns] = useState<Map<string, AutomationRun>>(new Map());
  const ids = automations.map((a) => a.id).join("\n");
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    const list = ids ? ids.split("\n") : [];
    const load = async () => {
      const entries = await Promise.all(list.map(async (id) => [id, (await listAutomationRuns(id).catch(() => []))[0]] as const));
      if (!alive.current) return;
      setRuns(new Map(entries.filter((e): e is readonly [string, AutomationRun] => e[1] !== undefined)));
    };
    void load();
    const timer = setInterval(() => void load(), LIST_REFRESH_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [ids]);
  return runs;
}

/** Linked chat titles of automations that write to a chat: a title, or null for a chat that is gone. */
export function useChatTitles(automations: readonly Automation[]): Map<string, string | null> {
  const [titles, setTitles] = useState<Map<string, string | null>>(new Map());
  const wanted = automations
    .filter((a) => a.linkedChatSessionId && effectiveChatMode(a) !== "none")
    .map((a) => `${a.id}\t${a.linkedChatSessionId}`)
    .join("\n");
  useEffect(() => {
    let alive = true;
    const pairs = wanted ? wanted.split("\n").map((line) => line.split("\t") as [string, string]) : [];
    void Promise.all(pairs.map(async ([id, chat]) => [id, await getLinkedChatTitle(chat).catch(() => null)] as const)).then((entries) => {
      if (alive) setTitles(new Map(entries));
    });
    return () => {
      alive = false;
    };
  }, [wanted]);
  return titles;
}
