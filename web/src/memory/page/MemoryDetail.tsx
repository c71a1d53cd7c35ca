/** The detail dialog of one memory: read, edit, pin, archive, delete. */
import { useState } from "react";

import { ErrorBox, StatusPill, dangerButtonStyle, ghostButtonStyle, inputStyle, primaryButtonStyle, statusColor } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { archiveMemoryEntry, deleteMemoryEntry, pinMemory, updateMemoryEntry, type MemoryEntry } from "../entries";
import { percent, relativeAge, sourceLabel, typeColor } from "./labels";
import { useDialog } from "../../ui/use-dialog";

export function MemoryDetail({
  entry,
  onClose,
  onChanged,
}: {
  entry: MemoryEntry;
  onClose: () => void;
  /** Called after a change succeeded, with the entry as it is now, or nothing when it left the view. */
  onChanged: (entry: MemoryEntry | null) => void;
}) {
  const dialogRef = useDialog({ onClose: onClose });
  const [editing, setEditing] = useState(false);
  const [title, setTitle] = useState(entry.title);
  const [content, setContent] = useState(entry.content);
  const [error, setError] = useState<string | null>(null);
  const rationale = typeof entry.metadata?.rationale === "string" && entry.metadata.rationale ? entry.metadata.rationale : null;

  const run = async (change: () => Promise<MemoryEntry | null | void>, close: boolean) => {
    setError(null);
    try {
      const updated = await change();
      onChanged(close ? null : (updated ?? entry));
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  };

  return (
    <div className="modal-backdrop memory-detail-backdrop" onClick={onClose}>
      <div className="memory-detail" ref={dialogRef} role="dialog" aria-label={entry.title} onClick={(e) => e.stopPropagation()}>
        <div className="memory-detail__head">
          {entry.pinned && <Icon name="sparkle" size={16} />}
          {editing ? (
            <input style={inputStyle} aria-label="Title" value={title} onChange={(e) => setTitle(e.target.value)} />
          ) : (
            <h2>{entry.title}</h2>
          )}
          <button type="button" className="icon-button" title="Close" onClick={onClose}>
            <Icon name="x" size={16} />
          </button>
        </div>
        <div className="memory-detail__badges">
          <StatusPill text={entry.type} color={typeColor(entry.type)} />
          <StatusPill text={entry.scope} />
          <StatusPill text={entry.status} color={statusColor(entry.status)} />
          {entry.sensitivity !== "normal" && <StatusPill text={entry.sensitivity} color="var(--warning)" />}
          <StatusPill text={`confidence ${percent(entry.confidence)}`} />
        </div>
        {editing ? (
          <textarea style={{ ...inputStyle, minHeight: 140, resize: "vertical" }} aria-label="Content" value={content} onChange={(e) => setContent(e.target.value)} />
        ) : (
          <div className="memory-detail__content">{entry.content}</div>
        )}
        {!editing && rationale && (
          <div className="memory-detail__why">
            <div className="memory-detail__why-label">Why saved</div>
            {rationale}
          </div>
        )}
        {entry.tags.length > 0 && (
          <div className="memory-detail__tags">
            {entry.tags.map((tag) => (
              <span key={tag}>#{tag}</span>
            ))}
          </div>
        )}
        <div className="memory-detail__meta">
          <div>Source: {sourceLabel(entry.source)}</div>
          <div>
            Created {relativeAge(entry.createdAt)} · Updated {relativeAge(entry.updatedAt)} · Used {relativeAge(entry.lastUsedAt)}
          </div>
          {entry.sourceTaskRunId && <div>From task run: {entry.sourceTaskRunId}</div>}
          {entry.supersedesId && <div>Supersedes: {entry.supersedesId}</div>}
          {entry.contradictsId && <div style={{ color: "var(--danger)" }}>Contradicts: {entry.contradictsId}</div>}
        </div>
        {error && <ErrorBox text={error} />}
        <div className="memory-detail__actions">
          {editing ? (
            <>
              <button
                type="button"
                style={primaryButtonStyle}
                onClick={() =>
                  void run(async () => {
                    const updated = await updateMemoryEntry(entry.id, { title, content });
                    setEditing(false);
                    return updated;
                  }, false)
                }
              >
                Save
              </button>
              <button
                type="button"
                style={ghostButtonStyle}
                onClick={() => {
                  setTitle(entry.title);
                  setContent(entry.content);
                  setEditing(false);
                }}
              >
                Cancel
              </button>
            </>
          ) : (
            <button type="button" style={ghostButtonStyle} className="memory-button" onClick={() => setEditing(true)}>
              <Icon name="pencil" size={14} />
              Edit
            </button>
          )}
          <button type="button" style={ghostButtonStyle} onClick={() => void run(() => pinMemory(entry.id, !entry.pinned), false)}>
            {entry.pinned ? "Unpin" : "Pin"}
          </button>
          {entry.status !== "archived" && (
            <button type="button" style={ghostButtonStyle} onClick={() => void run(() => archiveMemoryEntry(entry.id), true)}>
              Archive
            </button>
          )}
          <button type="button" style={dangerButtonStyle} className="memory-button" onClick={() => void run(() => deleteMemoryEntry(entry.id), true)}>
            <Icon name="trash" size={14} />
            Delete
          </button>
        </div>
      </div>
    </div>
  );
}
