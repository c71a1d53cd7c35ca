import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { filterMentionCandidates, KIND_COLORS, type MentionResource } from "../references";

export interface CaretRect {
  top: number;
  bottom: number;
  left: number;
}

/** Where the menu goes: under the caret when it fits, else above it, always inside the window. */
export function mentionMenuPosition(caret: CaretRect, measuredHeight: number | undefined, viewport: { width: number; height: number }) {
  const width = Math.min(420, viewport.width - 24);
  const height = Math.min(420, Math.max(220, measuredHeight ?? 320), viewport.height - 24);
  let top = caret.bottom + 8;
  if (top + height > viewport.height - 12) top = Math.max(12, caret.top - 8 - height);
  const left = Math.max(12, Math.min(caret.left, viewport.width - width - 12));
  return { top, left, width, maxHeight: height };
}

export interface MentionMenuProps {
  open: boolean;
  caret: CaretRect | null;
  candidates: readonly MentionResource[];
  query: string;
  kinds?: readonly string[];
  onPick: (candidate: MentionResource) => void;
  onClose: () => void;
}

export function MentionMenu({ open, caret, candidates, query, kinds, onPick, onClose }: MentionMenuProps) {
  const groups = filterMentionCandidates(candidates, query, kinds);
  const rows = groups.flatMap((g) => g.items);
  const [highlight, setHighlight] = useState(0);
  const [measured, setMeasured] = useState<number | undefined>(undefined);
  const ref = useRef<HTMLDivElement>(null);
  const live = useRef({ rows, highlight, onPick, onClose });
  live.current = { rows, highlight, onPick, onClose };

  useEffect(() => setHighlight(0), [query, rows.length]);

  useLayoutEffect(() => {
    if (open && ref.current) setMeasured(ref.current.scrollHeight || undefined);
  }, [open, rows.length]);

  useEffect(() => {
    if (!open) return;
    // Capture on the window: the menu sees these keys before the editor and the page do.
    const onKey = (e: KeyboardEvent) => {
      const { rows: r, highlight: h } = live.current;
      if (e.key === "Escape") live.current.onClose();
      else if (e.key === "ArrowDown") setHighlight(Math.min(h + 1, Math.max(0, r.length - 1)));
      else if (e.key === "ArrowUp") setHighlight(Math.max(h - 1, 0));
      else if (e.key === "Enter" && r[h]) live.current.onPick(r[h]);
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);

  if (!open) return null;
  const position = mentionMenuPosition(caret ?? { top: 0, bottom: 0, left: 12 }, measured, { width: window.innerWidth, height: window.innerHeight });
  let index = -1;
  return createPortal(
    <div
      ref={ref}
      className="mention-menu"
      role="listbox"
      aria-label="Mentions"
      style={{ top: position.top, left: position.left, width: position.width, maxHeight: position.maxHeight }}
      onMouseDown={(e) => e.preventDefault()}
    >
      <div className="mention-menu__header">{query ? `Search: ${query}` : "Mention a skill, connection, MCP server, memory, workflow, file or folder"}</div>
      {rows.length === 0 && <div className="mention-menu__empty">No matching references.</div>}
      {groups.map((group) => (
        <div key={group.kind} className="mention-menu__group">
          <div className="mention-menu__title" style={{ color: KIND_COLORS[group.kind] }}>{group.title.toUpperCase()}</div>
          {group.items.map((c) => {
            index += 1;
            const i = index;
            return (
              <button
                key={`${c.kind}:${c.refId}`}
                type="button"
                role="option"
                aria-selected={i === highlight}
                className={`mention-row${i === highlight ? " mention-row--active" : ""}`}
                onMouseEnter={() => setHighlight(i)}
                onClick={() => onPick(c)}
              >
                <span className="dot" style={{ background: KIND_COLORS[c.kind] }} />
                <span className="mention-row__text">
                  <span className="mention-row__label">{c.label}</span>
                  <span className="mention-row__detail">{c.detail}</span>
                </span>
                {!c.available && <span className="mention-row__setup">Needs setup</span>}
              </button>
            );
          })}
        </div>
      ))}
    </div>,
    document.body,
  );
}
