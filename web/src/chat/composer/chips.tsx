import { useEffect, useState } from "react";

import { readImageAsDataUrl } from "../../agent/tools/documents";
import { Icon } from "../../ui/Icon";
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

export function DocumentChip({ reference, onRemove }: { reference: DocumentReference; onRemove?: () => void }) {
  const style = documentChipStyle(reference);
  const link = reference.webViewLink;
  return (
    <span
      className="document-chip"
      title={link || reference.path || reference.url || reference.label}
      style={{ color: style.color, background: style.background, borderColor: style.border, cursor: !onRemove && link ? "pointer" : undefined }}
      onClick={!onRemove && link ? () => void openExternalUrl(link) : undefined}
    >
      <Icon name={style.icon} size={13} />
      <span className="document-chip__label">{reference.label}</span>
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
