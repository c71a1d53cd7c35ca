/** The "memory" route: review, add, edit, pin, archive, merge, summarise, export and delete memories. */
import { useCallback, useState } from "react";

import {
  EmptyState,
  ErrorBox,
  LoadingState,
  PageBody,
  PageHeader,
  SearchBox,
  StatusPill,
  TabBar,
  ghostButtonStyle,
  inputStyle,
  primaryButtonStyle,
  useAsyncItems,
} from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { createDailySummary, localDateKey } from "../daily-summary";
import {
  MEMORY_SCOPES,
  MEMORY_TYPES,
  approveMemory,
  createMemoryEntry,
  exportMemories,
  findDuplicateMemoryGroups,
  listMemoryEntries,
  listPendingMemories,
  mergeMemories,
  rejectMemory,
  type MemoryEntry,
  type MemoryScope,
  type MemorySource,
  type MemoryType,
} from "../entries";
import { shownLabel } from "../../ui/labels";
import { MemoryDetail } from "./MemoryDetail";
import { SOURCE_OPTIONS, percent, relativeAge, sourceLabel, typeColor } from "./labels";
import "./memory-page.css";

type TabId = "active" | "suggested" | "summaries" | "archived";

export const MEMORY_PAGE_SUBTITLE = "Things Varnok remembers to work better with you. Kept on this computer; relevant memories are sent to the model with your requests.";

const EMPTY_TEXTS: Record<TabId, string> = {
  active: "No active memories yet. Varnok will suggest some as you work.",
  suggested: "No suggestions to review.",
  summaries: "No daily summaries yet. Use “Summarize today” or let the nightly job run.",
  archived: "Nothing archived.",
};

const ADD_SCOPES: readonly MemoryScope[] = ["global", "workspace", "project"];

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Hands the text to the browser as a file download. */
function downloadText(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export function MemoryPage({ userId, projectId }: { userId: string | null; projectId: string | null }) {
  const [tab, setTab] = useState<TabId>("active");
  const [query, setQuery] = useState("");
  const [type, setType] = useState<MemoryType | "">("");
  const [scope, setScope] = useState<MemoryScope | "">("");
  const [source, setSource] = useState<MemorySource | "">("");
  const [detail, setDetail] = useState<MemoryEntry | null>(null);
  const [running, setRunning] = useState<"summary" | "merge" | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);

  const filters = { ...(type ? { type } : {}), ...(scope ? { scope } : {}), ...(source ? { source } : {}), query };
  const none = () => Promise.resolve([] as MemoryEntry[]);
  const active = useAsyncItems(() => (userId ? listMemoryEntries({ userId, status: "active", ...filters }) : none()), [userId, type, scope, source, query]);
  const suggested = useAsyncItems(() => (userId ? listPendingMemories(userId) : none()), [userId]);
  const summaries = useAsyncItems(
    () => (userId ? listMemoryEntries({ userId, type: "episodic", status: ["active", "suggested"], query }) : none()),
    [userId, query],
  );
  const archived = useAsyncItems(() => (userId ? listMemoryEntries({ userId, status: "archived", ...filters }) : none()), [userId, type, scope, source, query]);
  const lists = { active, suggested, summaries, archived };

  const reloadAll = useCallback(() => {
    active.reload();
    suggested.reload();
    summaries.reload();
    archived.reload();
  }, [active.reload, suggested.reload, summaries.reload, archived.reload]); // eslint-disable-line react-hooks/exhaustive-deps

  /** Runs a change and reloads after it succeeds; a failure is shown on the page. */
  const act = useCallback(
    async (change: () => Promise<unknown>): Promise<boolean> => {
      setActionError(null);
      try {
        await change();
        reloadAll();
        return true;
      } catch (error) {
        setActionError(errorText(error));
        return false;
      }
    },
    [reloadAll],
  );

  const summarize = async () => {
    if (!userId || running) return;
    setRunning("summary");
    setActionError(null);
    try {
      const result = await createDailySummary(userId, localDateKey(), { workspaceId: projectId ?? undefined, force: true });
      reloadAll();
      if (result.created) setTab("summaries");
      else setActionError("Memory is turned off in Settings.");
    } catch (error) {
      setActionError(`Summarize today failed: ${errorText(error)}`);
    } finally {
      setRunning(null);
    }
  };

  const merge = async () => {
    if (!userId || running) return;
    setRunning("merge");
    setActionError(null);
    try {
      const groups = await findDuplicateMemoryGroups(userId, { workspaceId: projectId ?? undefined });
      for (const [keeper, ...others] of groups) {
        await mergeMemories(
          keeper.id,
          others.map((o) => o.id),
        );
      }
      reloadAll();
    } catch (error) {
      setActionError(`Merge duplicates failed: ${errorText(error)}`);
    } finally {
      setRunning(null);
    }
  };

  const exportAll = () =>
    void act(async () => {
      if (!userId) return;
      downloadText(`varnok-memory-${localDateKey()}.json`, await exportMemories(userId));
    });

  const current = lists[tab];
  const showFilters = tab === "active" || tab === "archived";

  return (
    <div className="app-page memory-page">
      <PageHeader
        title="Memory"
        subtitle={MEMORY_PAGE_SUBTITLE}
        actions={
          <>
            <button type="button" style={ghostButtonStyle} className="memory-button" disabled={running === "summary"} onClick={() => void summarize()}>
              <Icon name="clock" size={15} />
              {running === "summary" ? "Summarizing…" : "Summarize today"}
            </button>
            <button type="button" style={ghostButtonStyle} className="memory-button" onClick={exportAll}>
              <Icon name="arrowDown" size={15} />
              Export
            </button>
          </>
        }
      />
      <PageBody>
        <div className="memory-toolbar">
          <TabBar
            tabs={[
              { id: "active", label: "Active", count: active.items.length },
              { id: "suggested", label: "Suggested", count: suggested.items.length },
              { id: "summaries", label: "Daily summaries", count: summaries.items.length },
              { id: "archived", label: "Archived", count: archived.items.length },
            ]}
            value={tab}
            onChange={(id) => setTab(id as TabId)}
          />
          {tab === "active" && (
            <div className="memory-toolbar__actions">
              <button type="button" style={ghostButtonStyle} className="memory-button" onClick={() => setAdding(true)}>
                <Icon name="plus" size={15} />
                Add memory
              </button>
              <button type="button" style={ghostButtonStyle} className="memory-button" disabled={running === "merge"} onClick={() => void merge()}>
                {running === "merge" ? "Merging…" : "Merge duplicates"}
              </button>
            </div>
          )}
        </div>
        {actionError && <ErrorBox text={actionError} />}
        {tab === "active" && adding && userId && (
          <AddMemoryForm
            onCancel={() => setAdding(false)}
            onSave={async (form) => {
              const ok = await act(() =>
                createMemoryEntry({
                  userId,
                  type: form.type,
                  title: form.title,
                  content: form.content,
                  source: "user",
                  scope: form.scope,
                  ...(form.scope === "workspace" && projectId ? { workspaceId: projectId } : {}),
                }),
              );
              if (ok) setAdding(false);
              return ok;
            }}
          />
        )}
        {(showFilters || tab === "summaries") && (
          <div className="memory-filters">
            <SearchBox value={query} onChange={setQuery} placeholder="Search memories…" />
            {showFilters && (
              <>
                <select aria-label="Type" value={type} onChange={(e) => setType(e.target.value as MemoryType | "")}>
                  <option value="">All types</option>
                  {MEMORY_TYPES.map((t) => (
                    <option key={t} value={t}>
                      {shownLabel(t)}
                    </option>
                  ))}
                </select>
                <select aria-label="Scope" value={scope} onChange={(e) => setScope(e.target.value as MemoryScope | "")}>
                  <option value="">All scopes</option>
                  {MEMORY_SCOPES.map((s) => (
                    <option key={s} value={s}>
                      {s}
                    </option>
                  ))}
                </select>
                <select aria-label="Source" value={source} onChange={(e) => setSource(e.target.value as MemorySource | "")}>
                  <option value="">All sources</option>
                  {SOURCE_OPTIONS.map((s) => (
                    <option key={s.value} value={s.value}>
                      {s.label}
                    </option>
                  ))}
                </select>
              </>
            )}
          </div>
        )}
        {tab === "suggested" && suggested.items.length > 0 && (
          <p className="memory-hint">Varnok noticed these from your chats and tasks. Accept to make them active, or reject.</p>
        )}
        {current.loading ? (
          <LoadingState />
        ) : current.error ? (
          <ErrorBox text={current.error} />
        ) : current.items.length === 0 ? (
          <EmptyState text={EMPTY_TEXTS[tab]} icon="cpu" />
        ) : (
          <div className="memory-list">
            {current.items.map((entry) =>
              tab === "suggested" ? (
                <SuggestionCard
                  key={entry.id}
                  entry={entry}
                  onSave={() => void act(() => approveMemory(entry.id))}
                  onDismiss={() => void act(() => rejectMemory(entry.id, true))}
                />
              ) : (
                <MemoryCard key={entry.id} entry={entry} onOpen={() => setDetail(entry)} />
              ),
            )}
          </div>
        )}
      </PageBody>
      {detail && (
        <MemoryDetail
          key={detail.id}
          entry={detail}
          onClose={() => setDetail(null)}
          onChanged={(updated) => {
            reloadAll();
            if (updated) setDetail(updated);
            else setDetail(null);
          }}
        />
      )}
    </div>
  );
}

export function TypeBadge({ type }: { type: string }) {
  return <StatusPill text={type} color={typeColor(type)} />;
}

function SuggestionCard({ entry, onSave, onDismiss }: { entry: MemoryEntry; onSave: () => void; onDismiss: () => void }) {
  const rationale = typeof entry.metadata?.rationale === "string" && entry.metadata.rationale ? entry.metadata.rationale : null;
  return (
    <div className="memory-card memory-card--suggested" data-testid="memory-suggestion">
      <div className="memory-card__head">
        <span className="memory-card__title">{entry.title}</span>
        <TypeBadge type={entry.type} />
      </div>
      <div className="memory-card__content memory-card__content--full">{entry.content}</div>
      {rationale && <div className="memory-card__rationale">{rationale}</div>}
      <div className="memory-card__foot">
        <span>{sourceLabel(entry.source)}</span>
        <span className="memory-card__buttons">
          <button type="button" style={primaryButtonStyle} onClick={onSave}>
            Save
          </button>
          <button type="button" style={ghostButtonStyle} onClick={onDismiss}>
            Not now
          </button>
        </span>
      </div>
    </div>
  );
}

function MemoryCard({ entry, onOpen }: { entry: MemoryEntry; onOpen: () => void }) {
  const footer = [sourceLabel(entry.source), percent(entry.confidence)].join(" · ") + ` · used ${relativeAge(entry.lastUsedAt)}`;
  return (
    <button type="button" className="memory-card memory-card--button" data-testid="memory-card" onClick={onOpen}>
      <div className="memory-card__head">
        {entry.pinned && <Icon name="sparkle" size={14} />}
        <span className="memory-card__title memory-card__title--one-line">{entry.title}</span>
        <TypeBadge type={entry.type} />
        <StatusPill text={entry.scope} />
      </div>
      <div className="memory-card__content memory-card__content--clamped">{entry.content}</div>
      <div className="memory-card__foot">
        <span>
          {footer}
          {entry.sensitivity !== "normal" ? ` · ${entry.sensitivity}` : ""}
        </span>
      </div>
    </button>
  );
}

interface AddForm {
  title: string;
  content: string;
  type: MemoryType;
  scope: MemoryScope;
}

function AddMemoryForm({ onCancel, onSave }: { onCancel: () => void; onSave: (form: AddForm) => Promise<boolean> }) {
  const empty: AddForm = { title: "", content: "", type: "preference", scope: "global" };
  const [form, setForm] = useState<AddForm>(empty);
  const [missing, setMissing] = useState("");
  const save = async () => {
    const text = missingFieldsText(form);
    setMissing(text);
    if (text) return;
    if (await onSave(form)) setForm(empty);
  };
  return (
    <div className="memory-card memory-add">
      <input style={inputStyle} autoFocus placeholder="Title" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} />
      <textarea
        style={{ ...inputStyle, minHeight: 80, resize: "vertical" }}
        placeholder="What should Varnok remember?"
        value={form.content}
        onChange={(e) => setForm({ ...form, content: e.target.value })}
      />
      <div className="memory-add__row">
        <select aria-label="Memory type" value={form.type} onChange={(e) => setForm({ ...form, type: e.target.value as MemoryType })}>
          {MEMORY_TYPES.map((t) => (
            <option key={t} value={t}>
              {shownLabel(t)}
            </option>
          ))}
        </select>
        <select aria-label="Memory scope" value={form.scope} onChange={(e) => setForm({ ...form, scope: e.target.value as MemoryScope })}>
          {ADD_SCOPES.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
        <span className="memory-add__spacer" />
        <button type="button" style={ghostButtonStyle} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" style={primaryButtonStyle} onClick={() => void save()}>
          Save
        </button>
      </div>
      {missing && (
        <p className="memory-add__missing" role="alert">
          {missing}
        </p>
      )}
    </div>
  );
}

/** What a blank add form lacks, as a sentence; empty when both fields are filled. */
export function missingFieldsText(form: { title: string; content: string }): string {
  const title = !form.title.trim();
  const content = !form.content.trim();
  if (title && content) return "Add a title and what Varnok should remember, then save.";
  if (title) return "Add a title, then save.";
  if (content) return "Add what Varnok should remember, then save.";
  return "";
}
