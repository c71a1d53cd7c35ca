/** The "automations" route: the user's automations with filters, counters and cards, the detail page and the run view. */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { ProviderIcon } from "../../connections/ProviderIcon";
import { EmptyState, ErrorBox, LoadingState, PageBody, PageHeader, SearchBox, StatusPill, ghostButtonStyle, primaryButtonStyle, useAsyncItems } from "../../frame/PageKit";
import { ensureBuiltInAutomations } from "../packs/ensure";
import { ensureAutomationQueueProcessor, isAutomationQueueProcessorInstalled } from "../processor/install";
import { cancelAutomationRun } from "../processor/controls";
import { getLinkedChatTitle } from "../linked-chats";
import { effectiveChatMode, normalizeAutomation } from "../records";
import { describeError } from "../../ui/plain-text";
import { latestAutomationRuns, listAutomations, pauseAutomation, resumeAutomation } from "../store";
import { AUTOMATION_TEMPLATES, templateEditorInput } from "../templates";
import type { Automation, AutomationRun } from "../types";
import { AutomationCard } from "./AutomationCard";
import { AutomationDetail } from "./AutomationDetail";
import { AutomationEditor, type EditorInitial } from "./AutomationEditor";
import { AutomationRunView } from "./AutomationRunView";
import { LIST_FILTERS, counters, failedLastRun, filterAutomations, runsFingerprint, type ListFilter } from "./list-model";
import type { OpenRunView } from "./run-view-model";
import { runNowOrSetup } from "./run-now";
import "./automations.css";

export const AUTOMATIONS_SUBTITLE = "Create recurring, scheduled, manual, and event-triggered AI workflows.";
export const LIST_REFRESH_MS = 1800;

export interface AutomationsPageProps {
  userId: string | null;
  workspaceId: string | null;
  refreshKey?: number;
  onOpenChat?: (chatId: string) => void;
}

export interface OpenEditor {
  initial?: EditorInitial;
  automationId?: string;
}

/** What the editor opens with for an existing automation: its normalised content and its stored chat. */
export function editorInputOf(automation: Automation): OpenEditor {
  const a = normalizeAutomation(automation);
  return {
    automationId: a.id,
    initial: {
      name: a.name,
      ...(a.description ? { description: a.description } : {}),
      prompt: a.prompt,
      references: a.referencedContext,
      trigger: a.trigger,
      verification: a.verificationChecklist,
      steps: a.steps,
      setupPlan: a.setupPlan,
      safety: a.safetyPolicy,
      ...(automation.chatMode ? { chatMode: automation.chatMode } : {}),
      ...(automation.linkedChatSessionId ? { linkedChatSessionId: automation.linkedChatSessionId } : {}),
    },
  };
}

export function AutomationsPage({ userId, workspaceId, refreshKey = 0, onOpenChat }: AutomationsPageProps) {
  const [tick, setTick] = useState(0);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  const list = useAsyncItems<Automation>(
    async () => {
      if (!userId) return [];
      const owner = { userId, ...(workspaceId ? { workspaceId } : {}) };
      await ensureBuiltInAutomations(owner).catch((error: unknown) => console.warn("[automations] built-in automations unavailable:", error));
      return listAutomations({ ...owner, includeDisabled: true });
    },
    [userId, workspaceId, refreshKey, tick],
  );
  const [processorReady, setProcessorReady] = useState(true);
  const [filter, setFilter] = useState<ListFilter>("All");
  const [search, setSearch] = useState("");
  const [detailId, setDetailId] = useState<string | null>(null);
  const [runView, setRunView] = useState<OpenRunView | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [editor, setEditor] = useState<OpenEditor | null>(null);
  const [showTemplates, setShowTemplates] = useState(false);
  const latestRuns = useLatestRuns(list.items);
  const chatTitles = useChatTitles(list.items);

  useEffect(() => {
    ensureAutomationQueueProcessor();
    setProcessorReady(isAutomationQueueProcessorInstalled());
  }, []);

  // Why the last action on a card did not happen, shown on that card.
  const [cardError, setCardError] = useState<{ id: string; text: string } | null>(null);
  const act = async (id: string, work: () => Promise<unknown>) => {
    setBusyId(id);
    setCardError(null);
    try {
      await work();
    } catch (error) {
      setCardError({ id, text: describeError(error).sentence });
    } finally {
      setBusyId(null);
      reload();
    }
  };

  // A run that ends (or starts) while the page is open rewrites its automation: read the list again then.
  const fingerprint = runsFingerprint(latestRuns);
  const seenRuns = useRef<string | null>(null);
  useEffect(() => {
    if (seenRuns.current !== null && seenRuns.current !== fingerprint) reload();
    seenRuns.current = fingerprint;
  }, [fingerprint, reload]);

  const kept = useMemo(() => filterAutomations(list.items, filter, search, latestRuns), [list.items, filter, search, latestRuns]);
  const count = counters(list.items, latestRuns);
  const openChat = onOpenChat;
  const editorDialog = editor && userId && (
    <AutomationEditor
      key={editor.automationId ?? "new"}
      userId={userId}
      workspaceId={workspaceId}
      initial={editor.initial}
      automationId={editor.automationId}
      onClose={() => setEditor(null)}
      onSaved={reload}
      onOpenChat={openChat}
    />
  );

  const gallery = (
    <section className="automations-gallery" aria-label="Templates">
      <h2 className="automations-heading">Templates</h2>
      <div className="automation-templates">
        {AUTOMATION_TEMPLATES.map((template) => (
          <button
            key={template.id}
            type="button"
            className="automation-template"
            onClick={() => userId && setEditor({ initial: templateEditorInput(template, { userId }) })}
          >
            <ProviderIcon providerId={template.iconProviderId} size={30} radius={8} />
            <strong>{template.name}</strong>
            <span>{template.description}</span>
            <em>Use template →</em>
          </button>
        ))}
      </div>
    </section>
  );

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
            onEdit={(automation) => setEditor(editorInputOf(automation))}
            refreshKey={tick}
          />
        </PageBody>
        {editorDialog}
        {runView && <RunViewDialog view={runView} onClose={() => setRunView(null)} onOpenChat={openChat} onChanged={reload} />}
      </div>
    );
  }

  return (
    <div className="app-page automations-page" aria-busy={list.loading}>
      <PageHeader
        title="Automations"
        subtitle={AUTOMATIONS_SUBTITLE}
        actions={
          <>
            {list.items.length > 0 && (
              <button type="button" style={ghostButtonStyle} aria-expanded={showTemplates} onClick={() => setShowTemplates((v) => !v)}>
                {showTemplates ? "Hide templates" : "Templates"}
              </button>
            )}
            <button type="button" style={primaryButtonStyle} disabled={!userId} onClick={() => setEditor({})}>
              New automation
            </button>
          </>
        }
      />
      <PageBody>
        {!processorReady && (
          <div className="automations-warning">Automation runner is not connected. Manual runs will only be queued until the agent queue processor is registered.</div>
        )}
        <section className="automations-builtins" aria-label="Built-in automations">
          <h2>Built-in automations</h2>
          <p>Nine local starter automations are ready to edit, test, enable, pause, or run.</p>
          <StatusPill text="9 included" color="var(--accent)" />
        </section>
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
          <>
            <section className="automations-empty">
              <h2>Build your first automation</h2>
              <p>Start from a template, or create one from scratch.</p>
              <button type="button" style={primaryButtonStyle} onClick={() => setEditor({})}>
                Create your first automation
              </button>
            </section>
            {gallery}
          </>
        ) : (
          <>
            {showTemplates && gallery}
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
                    failedLastRun={failedLastRun(a, latestRuns)}
                    chatTitle={chatTitles.get(a.id)}
                    busy={busyId === a.id}
                    {...(cardError?.id === a.id ? { error: cardError.text } : {})}
                    onRunNow={() =>
                      void act(a.id, async () => {
                        const view = await runNowOrSetup(a);
                        if (view) setRunView(view);
                      })
                    }
                    onWatch={(runId) => setRunView({ runId, name: a.name, chatId: a.linkedChatSessionId })}
                    onStop={(runId) => void act(a.id, () => cancelAutomationRun(runId))}
                    onPauseResume={() => void act(a.id, () => (a.enabled ? pauseAutomation(a.id) : resumeAutomation(a.id)))}
                    onOpen={() => setDetailId(a.id)}
                    onOpenChat={openChat}
                    onAttachChat={() => setEditor(editorInputOf(a))}
                    onEnable={() => setEditor(editorInputOf(a))}
                  />
                ))}
              </div>
            )}
          </>
        )}
      </PageBody>
      {editorDialog}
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

/**
 * The first run of each automation, loaded at once and every 1,800 ms: one read of the runs for all cards, and
 * a tick that finds the last read still going is skipped. A failed read keeps what was shown.
 */
function useLatestRuns(automations: readonly Automation[]): Map<string, AutomationRun> {
  const [runs, setRuns] = useState<Map<string, AutomationRun>>(new Map());
  const ids = automations.map((a) => a.id).join("\n");
  useEffect(() => {
    let alive = true;
    let busy = false;
    const list = ids ? ids.split("\n") : [];
    const load = async () => {
      if (busy) return;
      busy = true;
      try {
        const latest = await latestAutomationRuns(list);
        if (alive) setRuns(latest);
      } catch {
        // The next tick tries again.
      } finally {
        busy = false;
      }
    };
    void load();
    const timer = setInterval(() => void load(), LIST_REFRESH_MS);
    return () => {
      alive = false;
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
