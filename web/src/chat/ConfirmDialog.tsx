import { createPortal } from "react-dom";

import { Icon } from "../ui/Icon";
import "./chat-page.css";
import { useDialog } from "../ui/use-dialog";

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/** A modal yes/no question; it never closes itself, its owner stops showing it. */
export function ConfirmDialog({ title, message, confirmLabel = "Megerősítés", cancelLabel = "Mégse", danger = false, onConfirm, onCancel }: ConfirmDialogProps) {
  const dialogRef = useDialog({ onClose: onCancel });
  return createPortal(
    <div className="confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="confirm-dialog" ref={dialogRef} role="dialog" aria-modal="true" aria-label={title}>
        <div className="confirm-dialog__header">
          {danger && (
            <span className="confirm-dialog__tile">
              <Icon name="trash" size={16} />
            </span>
          )}
          <div className="confirm-dialog__title">{title}</div>
        </div>
        <p className="confirm-dialog__message">{message}</p>
        <div className="confirm-dialog__buttons">
          <button type="button" className="confirm-dialog__cancel" onClick={onCancel}>
            {cancelLabel}
          </button>
          <button type="button" className={`confirm-dialog__confirm${danger ? " confirm-dialog__confirm--danger" : ""}`} onClick={onConfirm}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
