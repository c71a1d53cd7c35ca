import { useEffect, useState, type KeyboardEvent } from "react";

import { readImageAsDataUrl } from "../../agent/tools/documents";
import { errorText, opener } from "../../shell/ipc";
import { Icon } from "../../ui/Icon";
import { uiLanguage } from "../../ui/labels";
import { openExternalUrl } from "../open-url";
import { attachmentBadge, documentChipStyle, documentReferenceOf, isImageReference, KIND_COLORS, kindWord, type DocumentReference, type ReferenceItem } from "../references";

const THUMBNAIL_MAX_BYTES = 2_097_152;

function withAlpha(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  return m ? `rgba(${parseInt(m[1], 16)},${parseInt(m[2], 16)},${parseInt(m[3], 16)},${alpha})` : hex;
}

function Thumbnail({ path }: { path?: string }) {
  const [state, setState] = useState<{ url?: string; failed?: boolean }>({});
  useEffect(() => {
    if (!path) return;
    let live = true;
    readImageAsDataUrl(path, THUMBNAIL_MAX_BYTES)
      .then((url) => live && setState({ url }))
      .catch(() => live && setState({ failed: true }));
    return () => {
      live = false;
    };
  }, [path]);
  if (state.url) return <img className="attachment-card__thumb" src={state.url} alt="" />;
  return <Icon name={state.failed ? "image" : "camera"} size={16} />;
}

export function AttachmentCard({ reference, onRemove }: { reference: DocumentReference; onRemove?: (id: string) => void }) {
  const badge = attachmentBadge(reference);
  const image = isImageReference(reference);
  return (
    <div className="attachment-card" title={reference.path || reference.url || reference.label}>
      <span className="attachment-card__icon">{image ? <Thumbnail path={reference.path} /> : <Icon name={badge.icon} size={16} />}</span>
      <span className="attachment-card__text">
        <span className="attachment-card__label">{reference.label}</span>
        <span className="attachment-card__badge">{badge.label}</span>
      </span>
      {onRemove && (
        <button type="button" className="attachment-card__remove" title="Remove attachment" aria-label="Remove attachment" onClick={() => onRemove(reference.id)}>
          <Icon name="x" size={12} />
        </button>
      )}
    </div>
  );
}

export function AttachmentTray({ references, onRemove }: { references: readonly DocumentReference[]; onRemove: (id: string) => void }) {
  if (references.length === 0) return null;
  return (
    <div className="attachment-tray" role="group" aria-label="Attached files">
      {references.map((r) => (
        <AttachmentCard key={r.id} reference={r} onRemove={onRemove} />
      ))}
    </div>
  );
}

/** Shows a local file in the file manager; the file is not run or opened with another program. */
export function revealLocalFile(path: string): Promise<void> {
  return opener.revealItemInDir(path);
}

const REVEAL_FAILED = { en: "Could not show the file", hu: "Nem sikerült megmutatni a fájlt" } as const;

export function DocumentChip({ reference, onRemove }: { reference: DocumentReference; onRemove?: () => void }) {
  const style = documentChipStyle(reference);
  const [problem, setProblem] = useState<string>();
  const link = reference.webViewLink;
  const path = !link && reference.path ? reference.path : undefined;
  // A sent chip opens what it names: a web document in the browser, a local file in the file manager.
  const open = onRemove ? undefined : link ? () => void openExternalUrl(link) : path ? () => void revealLocalFile(path).then(() => setProblem(undefined), (e: unknown) => setProblem(errorText(e))) : undefined;
  const lang = uiLanguage();
  return (
    <span
      className={`document-chip${open ? " document-chip--open" : ""}`}
      title={problem ? `${REVEAL_FAILED[lang]}: ${problem}` : link || reference.path || reference.url || reference.label}
      style={{ color: style.color, background: style.background, borderColor: problem ? "var(--danger)" : style.border }}
      {...(open
        ? {
            role: "button",
            tabIndex: 0,
            onClick: open,
            onKeyDown: (e: KeyboardEvent<HTMLSpanElement>) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                open();
              }
            },
          }
        : {})}
    >
      <Icon name={problem ? "alert" : style.icon} size={13} />
      <span className="document-chip__label">{reference.label}</span>
      {problem && (
        <span className="document-chip__problem" role="status">
          {REVEAL_FAILED[lang]}
        </span>
      )}
      {onRemove && (
        <button type="button" className="chip-remove" title="Remove reference" aria-label="Remove reference" onClick={onRemove}>
          <Icon name="x" size={11} />
        </button>
      )}
    </span>
  );
}

export function ReferenceChip({ reference, onRemove }: { reference: ReferenceItem; onRemove?: () => void }) {
  const doc = documentReferenceOf(reference);
  const color = KIND_COLORS[reference.kind] ?? "#9CA3AF";
  const tooltip = [reference.label, doc?.path || doc?.url, reference.status].filter(Boolean).join(" - ");
  return (
    <span className="reference-chip" title={tooltip} style={{ color, background: withAlpha(color, 0.12), borderColor: withAlpha(color, 0.33) }}>
      <span className="reference-chip__kind">{kindWord(doc?.kind ?? reference.kind)}</span>
      <span className="reference-chip__label">{reference.label}</span>
      {onRemove && (
        <button type="button" className="chip-remove" title="Remove" aria-label="Remove" onClick={onRemove}>
          <Icon name="x" size={11} />
        </button>
      )}
    </span>
  );
}

/** A stored reference as the user bubble shows it. */
export function MessageReferenceChip({ reference }: { reference: ReferenceItem }) {
  const doc = documentReferenceOf(reference);
  return doc ? <DocumentChip reference={doc} /> : <ReferenceChip reference={reference} />;
}
