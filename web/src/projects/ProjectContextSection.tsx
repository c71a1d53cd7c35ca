/** The Project Context section: brief, instructions, sources with their dialogs, summary and recent retrievals. */
import { useCallback, useEffect, useRef, useState } from "react";
import { Icon } from "../ui/Icon";
import type { Project } from "../frame/projects";
import { addPastedSource, addSourceFiles } from "./add-sources";
import {
  deleteProjectSource,
  getProjectContext,
  listChunksForSource,
  listEvents,
  listProjectSources,
  ProjectContextLimits,
  reindexProjectSource,
  setProjectSourceEnabled,
  upsertProjectContext,
  type ProjectContext,
  type ProjectContextEvent,
  type ProjectSource,
  type ProjectSourceChunk,
} from "./sources";
import { countText } from "../ui/plain-text";
import "./projects.css";
import { useDialog } from "../ui/use-dialog";

const dateTime = (iso: string | null | undefined) => (iso ? new Date(iso).toLocaleString() : "");
const grouped = (n: number) => n.toLocaleString();
const usable = (s: ProjectSource) => s.isEnabled && s.status === "ready";

export function ProjectContextSection({ project, userId }: { project: Project; userId: string }) {
  const [context, setContext] = useState<ProjectContext | null>(null);
  const [sources, setSources] = useState<ProjectSource[]>([]);
  const [events, setEvents] = useState<ProjectContextEvent[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [adding, setAdding] = useState(false);

  const reload = useCallback(async () => {
    setLoading(true);
    setError("");
    try {
      const [c, s] = await Promise.all([getProjectContext(project.id), listProjectSources(project.id)]);
      setContext(c);
      setSources(s);
      setEvents(await listEvents(project.id, "retrieval_used", 8).catch(() => []));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setLoading(false);
    }
  }, [project.id]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const ready = sources.filter(usable);
  const titles = new Map(sources.map((s) => [s.id, s.title]));
  return (
    <div className="project-section">
      <div className="project-context-header">
        <Icon name="cpu" size={20} />
        <div>
          <h2>Project Context</h2>
          <p className="hint">Shared project knowledge for {project.name}. Varnok injects a short memory block and retrieves only relevant source chunks.</p>
          <div className="pill-row">
            <span className="pill pill-blue">Memory</span>
            <span className="pill">{countText(ready.length, "ready source")}</span>
            {context?.updatedAt && <span className="pill">Updated {dateTime(context.updatedAt)}</span>}
          </div>
        </div>
      </div>
      {loading && <p className="hint">Loading Project Context...</p>}
      {error && <p className="danger">{error}</p>}
      <div className="project-meter" aria-label="Project Context usage">
        <div>
          <strong>
            {sources.length}/{ProjectContextLimits.maxSourcesPerProject}
          </strong>
          <span>sources</span>
        </div>
        <div>
          <strong>
            {grouped(ready.reduce((n, s) => n + s.charCount, 0))}/{grouped(ProjectContextLimits.maxCharsPerProject)}
          </strong>
          <span>chars</span>
        </div>
        <div>
          <strong>
            {sources.reduce((n, s) => n + (s.chunkCount || 0), 0)}/{ProjectContextLimits.maxChunksPerProject}
          </strong>
          <span>chunks</span>
        </div>
      </div>
      <h3>Project Brief</h3>
      <ContextTextEditor
        label="Project Brief"
        stored={context?.brief ?? ""}
        rows={7}
        placeholder="Purpose, audience, business model, constraints, preferred language, output style, things to remember or avoid..."
        button="Save brief"
        save={(text) => upsertProjectContext(project.id, { brief: text })}
        onSaved={setContext}
      />
      <h3>Instructions</h3>
      <ContextTextEditor
        label="Instructions"
        stored={context?.instructions ?? ""}
        rows={5}
        placeholder="Rules Varnok should follow inside this project. These are shared project instructions, not private memory."
        button="Save instructions"
        save={(text) => upsertProjectContext(project.id, { instructions: text })}
        onSaved={setContext}
      />
      <div className="project-row-between">
        <h3>Sources</h3>
        <button className="ghost-button" onClick={() => setAdding(true)}>
          <Icon name="plus" size={15} /> Add source
        </button>
      </div>
      <ProjectSourceList sources={sources} reload={reload} />
      <h3>AI Summary</h3>
      <p className="pre-line">
        {context?.aiSummary || context?.sourceSummary || "Extractive project memory will appear here as sources are added. LLM summary generation can be added later."}
      </p>
      {events.length > 0 && (
        <>
          <h3>Legutóbbi lekérések</h3>
          <ul className="retrieval-list">
            {events.map((e, i) => {
              const query = typeof e.details.query === "string" && e.details.query ? e.details.query : "";
              const ids = Array.isArray(e.details.sourceIds) ? (e.details.sourceIds as unknown[]) : [];
              const names = ids.map((id) => (typeof id === "string" ? titles.get(id) : undefined)).filter((t): t is string => !!t);
              const count = typeof e.details.chunkCount === "number" ? `${e.details.chunkCount} részlet` : "";
              const when = dateTime(e.createdAt);
              return (
                <li key={i}>
                  <div>{query ? `„${query}"` : "—"}</div>
                  <div className="hint">{[count, names.join(", "), when].filter((p) => p).join(" · ")}</div>
                </li>
              );
            })}
          </ul>
        </>
      )}
      {adding && (
        <AddProjectSourceDialog
          projectId={project.id}
          userId={userId}
          onClose={() => setAdding(false)}
          onAdded={reload}
        />
      )}
    </div>
  );
}

function ContextTextEditor(props: {
  label: string;
  stored: string;
  rows: number;
  placeholder: string;
  button: string;
  save: (text: string) => Promise<ProjectContext>;
  onSaved: (context: ProjectContext) => void;
}) {
  const [text, setText] = useState(props.stored);
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  useEffect(() => setText(props.stored), [props.stored]);
  const submit = async () => {
    setSaving(true);
    setOutcome(null);
    try {
      props.onSaved(await props.save(text));
      setOutcome({ ok: true, text: "Saved." });
    } catch (e) {
      setOutcome({ ok: false, text: e instanceof Error ? e.message : String(e) });
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="project-editor">
      <textarea className="field" aria-label={props.label} rows={props.rows} placeholder={props.placeholder} value={text} onChange={(e) => setText(e.target.value)} />
      <div className="project-row">
        <button className="ghost-button" disabled={saving || text === props.stored} onClick={() => void submit()}>
          {saving ? "Saving..." : props.button}
        </button>
        {outcome && <span className={outcome.ok ? "hint" : "danger"}>{outcome.text}</span>}
      </div>
    </div>
  );
}

function statusColor(status: string): string {
  if (status === "ready") return "var(--success)";
  if (status === "failed") return "var(--danger)";
  if (status === "disabled") return "var(--text-hint)";
  return "var(--warning)";
}

const deleteQuestion = (s: ProjectSource) => `Delete "${s.title}" from Project Context?`;

export function ProjectSourceList({ sources, reload }: { sources: ProjectSource[]; reload: () => Promise<void> }) {
  const [busy, setBusy] = useState<string | null>(null);
  const [preview, setPreview] = useState<ProjectSource | null>(null);
  const [error, setError] = useState("");
  const act = async (source: ProjectSource, run: () => Promise<unknown>) => {
    setBusy(source.id);
    setError("");
    try {
      await run();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
    await reload();
    setPreview((p) => (p?.id === source.id ? null : p));
    setBusy(null);
  };
  const actions = {
    toggle: (s: ProjectSource) => void act(s, () => setProjectSourceEnabled(s.id, !s.isEnabled)),
    reindex: (s: ProjectSource) => void act(s, () => reindexProjectSource(s.id)),
    remove: (s: ProjectSource) => {
      if (!window.confirm(deleteQuestion(s))) return;
      void act(s, () => deleteProjectSource(s.id));
    },
  };
  if (sources.length === 0)
    return (
      <div className="project-empty">
        <Icon name="fileText" size={18} />
        <span>No project sources yet.</span>
      </div>
    );
  return (
    <div className="source-list">
      {sources.map((s) => (
        <div key={s.id} className="source-row" data-source-id={s.id}>
          <div className="project-row">
            <Icon name="fileText" size={16} />
            <span className="source-title" title={s.title}>
              {s.title}
            </span>
            <span className="source-status" style={{ color: statusColor(s.status) }}>
              {s.status.toUpperCase()}
            </span>
          </div>
          <div className="hint">
            {s.sourceType === "upload_text" ? s.fileName || "uploaded text" : "pasted text"} · {grouped(s.charCount)} chars · {countText(s.chunkCount || 0, "chunk")}
          </div>
          {s.summary && <div className="source-summary">{s.summary.length > 180 ? s.summary.slice(0, 180) + "..." : s.summary}</div>}
          <div className="hint">
            Indexed {s.lastIndexedAt ? dateTime(s.lastIndexedAt) : "never"}
            {s.lastUsedAt ? ` · used ${dateTime(s.lastUsedAt)}` : ""}
          </div>
          <div className="project-row">
            <button className="icon-button" title="Preview" aria-label="Preview" disabled={busy === s.id} onClick={() => setPreview(s)}>
              <Icon name="eye" size={15} />
            </button>
            <button className="icon-button" title={s.isEnabled ? "Disable" : "Enable"} aria-label={s.isEnabled ? "Disable" : "Enable"} disabled={busy === s.id} onClick={() => actions.toggle(s)}>
              <Icon name={s.isEnabled ? "square" : "play"} size={15} />
            </button>
            <button className="icon-button" title="Re-index" aria-label="Re-index" disabled={busy === s.id} onClick={() => actions.reindex(s)}>
              <Icon name="refresh" size={15} />
            </button>
            <button className="icon-button danger" title="Delete" aria-label="Delete" disabled={busy === s.id} onClick={() => actions.remove(s)}>
              <Icon name="trash" size={15} />
            </button>
          </div>
        </div>
      ))}
      {error && <p className="danger">{error}</p>}
      {preview && <ProjectSourcePreviewDialog source={preview} onClose={() => setPreview(null)} onReindex={() => actions.reindex(preview)} onDelete={() => actions.remove(preview)} />}
    </div>
  );
}

const PREVIEW_CHARS = 12_000;

export function ProjectSourcePreviewDialog(props: { source: ProjectSource; onClose: () => void; onReindex: () => void; onDelete: () => void }) {
  const dialogRef = useDialog({ onClose: props.onClose });
  const { source } = props;
  const [chunks, setChunks] = useState<ProjectSourceChunk[]>([]);
  useEffect(() => {
    let live = true;
    listChunksForSource(source.id)
      .then((c) => live && setChunks(c))
      .catch(() => live && setChunks([]));
    return () => {
      live = false;
    };
  }, [source.id]);
  return (
    <div className="modal-backdrop" onClick={props.onClose}>
      <div className="modal project-modal wide" ref={dialogRef} role="dialog" aria-label={source.title} onClick={(e) => e.stopPropagation()}>
        <div className="project-row-between">
          <div className="project-row">
            <Icon name="fileText" size={18} />
            <div>
              <h2>{source.title}</h2>
              <div className="hint">
                {grouped(source.charCount)} chars · {countText(chunks.length, "chunk")} · {source.sourceType === "upload_text" ? "uploaded text" : source.sourceType === "pasted_text" ? "pasted text" : source.sourceType.replace(/_/g, " ")}
              </div>
            </div>
          </div>
          <button className="icon-button" aria-label="Close" onClick={props.onClose}>
            <Icon name="x" size={16} />
          </button>
        </div>
        <h3>Extractive summary</h3>
        <p className="pre-line">{source.summary || "No summary yet."}</p>
        <h3>Text preview</h3>
        <pre className="source-preview">
          {source.contentText.slice(0, PREVIEW_CHARS)}
          {source.contentText.length > PREVIEW_CHARS ? "\n[truncated]" : ""}
        </pre>
        <h3>Chunks</h3>
        {chunks.slice(0, 8).map((c) => (
          <div key={c.id} className="chunk-card">
            <div className="hint">
              Chunk {c.chunkIndex + 1}
              {c.heading ? ` · ${c.heading}` : ""}
            </div>
            <div>{c.content.length > 420 ? c.content.slice(0, 420) + "..." : c.content}</div>
          </div>
        ))}
        <div className="modal-actions">
          <button className="ghost-button" onClick={props.onReindex}>
            Re-index
          </button>
          <button className="ghost-button danger" onClick={props.onDelete}>
            Delete
          </button>
        </div>
      </div>
    </div>
  );
}

const ACCEPT = ".txt,.md,.csv,.json,.yaml,.yml,.xml,.html,.log,text/*,application/json,application/xml";

export function AddProjectSourceDialog(props: { projectId: string; userId: string; onClose: () => void; onAdded: () => Promise<void> }) {
  const dialogRef = useDialog({ onClose: props.onClose });
  const [mode, setMode] = useState<"paste" | "upload">("paste");
  const [title, setTitle] = useState("");
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const picker = useRef<HTMLInputElement>(null);
  const deps = { projectId: props.projectId, userId: props.userId, confirm: (q: string) => window.confirm(q) };

  const addPasted = async () => {
    setBusy(true);
    const outcome = await addPastedSource(title, text, deps);
    setBusy(false);
    if (outcome.added) {
      await props.onAdded();
      props.onClose();
    } else if (outcome.message !== null) setMessage(outcome.message);
  };

  const upload = async (files: File[]) => {
    if (files.length === 0) return;
    setBusy(true);
    try {
      const outcome = await addSourceFiles(files, deps);
      if (outcome.ran) await props.onAdded();
      setMessage(outcome.message);
      if (outcome.close) props.onClose();
    } finally {
      setBusy(false);
      if (picker.current) picker.current.value = "";
    }
  };

  return (
    <div className="modal-backdrop" onClick={props.onClose}>
      <div className="modal project-modal" ref={dialogRef} role="dialog" aria-label="Add project source" onClick={(e) => e.stopPropagation()}>
        <div className="project-row-between">
          <h2>Add project source</h2>
          <button className="icon-button" aria-label="Close" onClick={props.onClose}>
            <Icon name="x" size={16} />
          </button>
        </div>
        <div className="project-row">
          <button className={`ghost-button${mode === "paste" ? " on" : ""}`} aria-pressed={mode === "paste"} onClick={() => setMode("paste")}>
            <Icon name="fileText" size={15} /> Paste text
          </button>
          <button className={`ghost-button${mode === "upload" ? " on" : ""}`} aria-pressed={mode === "upload"} onClick={() => setMode("upload")}>
            <Icon name="upload" size={15} /> Upload files
          </button>
        </div>
        {mode === "paste" ? (
          <div className="project-editor">
            <input className="field" placeholder="Source title" value={title} onChange={(e) => setTitle(e.target.value)} />
            <textarea className="field" rows={10} placeholder="Paste text-based project knowledge here..." value={text} onChange={(e) => setText(e.target.value)} />
            <button className="primary-button" disabled={busy || text.trim() === ""} onClick={() => void addPasted()}>
              {busy ? "Adding..." : "Add source"}
            </button>
          </div>
        ) : (
          <div className="project-editor">
            <input ref={picker} type="file" multiple accept={ACCEPT} disabled={busy} aria-label="Choose files" onChange={(e) => void upload(Array.from(e.target.files ?? []))} />
            <p className="hint">Supported: .txt, .md, .csv, .json, .yaml, .yml, .xml, .html, .log. PDF/DOCX extraction will come later.</p>
          </div>
        )}
        {message && (
          <p className={`pre-line ${message.includes("added") ? "hint" : "danger"}`} role="status">
            {message}
          </p>
        )}
      </div>
    </div>
  );
}
