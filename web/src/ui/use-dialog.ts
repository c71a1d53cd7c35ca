/**
 * What every modal dialog does with the keyboard: focus moves inside when it opens (and back when it closes),
 * Tab and Shift+Tab stay inside, Esc closes it, and Enter in a one-line field presses the main action: the
 * nearest button marked `data-dialog-submit` around that field (a dialog with several forms marks one per form).
 * Only the dialog opened last answers, so a confirmation over a dialog closes alone.
 */
import { useCallback, useEffect, useRef, useState } from "react";

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';
const TEXT_INPUT_TYPES = new Set(["text", "password", "email", "url", "search", "tel", "number", ""]);

export interface DialogOptions {
  onClose: () => void;
  /** Overrides the data-dialog-submit button for Enter. */
  onSubmit?: () => void;
}

const open: HTMLElement[] = [];

function visible(el: HTMLElement): boolean {
  return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
}

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && visible(el));
}

function firstField(root: HTMLElement): HTMLElement | undefined {
  const marked = root.querySelector<HTMLElement>("[data-autofocus]");
  if (marked) return marked;
  const all = focusableIn(root);
  return all.find((el) => (el instanceof HTMLInputElement && !el.readOnly) || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) ?? all[0];
}

/** The main action around a field: the closest enclosing part of the dialog that holds a marked button. */
function submitButtonFor(field: HTMLElement, root: HTMLElement): HTMLButtonElement | undefined {
  for (let node: HTMLElement | null = field.parentElement; node; node = node.parentElement) {
    const button = node.querySelector<HTMLButtonElement>("button[data-dialog-submit]");
    if (button) return button.disabled ? undefined : button;
    if (node === root) break;
  }
  return undefined;
}

/** A ref for the dialog's own element (inside any backdrop). */
export function useDialog<T extends HTMLElement = HTMLDivElement>({ onClose, onSubmit }: DialogOptions) {
  // State, not a ref: a dialog element that appears after a first render (once loaded) still gets set up.
  const [root, setRoot] = useState<T | null>(null);
  const latest = useRef({ onClose, onSubmit });
  latest.current = { onClose, onSubmit };

  useEffect(() => {
    if (!root) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(root);
    if (!root.contains(document.activeElement)) (firstField(root) ?? root).focus();

    const onKey = (e: KeyboardEvent) => {
      if (open[open.length - 1] !== root || e.defaultPrevented) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        latest.current.onClose();
        return;
      }
      if (e.key === "Tab") {
        const items = focusableIn(root);
        if (items.length === 0) {
          e.preventDefault();
          root.focus();
          return;
        }
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
        e.preventDefault();
        items[next]!.focus();
        return;
      }
      if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
        const target = e.target as HTMLElement;
        const oneLine = target instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(target.type);
        if (!oneLine || !root.contains(target)) return;
        if (latest.current.onSubmit) {
          e.preventDefault();
          latest.current.onSubmit();
          return;
        }
        const button = submitButtonFor(target, root);
        if (button) {
          e.preventDefault();
          button.click();
        }
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      open.splice(open.indexOf(root), 1);
      if (before && before.isConnected) before.focus();
    };
  }, [root]);

  return useCallback((el: T | null) => {
    if (el && !el.hasAttribute("tabindex")) el.tabIndex = -1;
    setRoot(el);
  }, []);
}
