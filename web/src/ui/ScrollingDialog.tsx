/**
 * A modal that never outgrows the window: the title and the actions stay in view while the body between them
 * scrolls, so a tall form at 800×600 still shows its buttons and its result line.
 */
import type { ReactNode, Ref } from "react";
import { cardStyle } from "../frame/PageKit";
import "./scrolling-dialog.css";

export interface ScrollingDialogProps {
  /** The dialog hook's ref: it goes on the backdrop, which carries the dialog role. */
  dialogRef: Ref<HTMLDivElement>;
  label: string;
  /** The card's own class; its body and actions get the same name with __body and __actions. */
  className: string;
  width: number;
  head: ReactNode;
  actions: ReactNode;
  children: ReactNode;
}

export function ScrollingDialog({ dialogRef, label, className, width, head, actions, children }: ScrollingDialogProps) {
  return (
    <div ref={dialogRef} role="dialog" aria-label={label} className="modal-backdrop scrolling-dialog">
      <div className={`scrolling-dialog__card ${className}`} style={{ ...cardStyle, width: `min(${width}px, 100%)` }}>
        <div className="scrolling-dialog__head">{head}</div>
        <div className={`scrolling-dialog__body ${className}__body`}>{children}</div>
        <footer className={`scrolling-dialog__actions ${className}__actions`}>{actions}</footer>
      </div>
    </div>
  );
}
