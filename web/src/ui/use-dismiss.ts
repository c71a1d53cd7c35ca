/**
 * What closes a pop-up panel or menu while it is open: a mouse press outside it (outside every element in
 * `inside`), and Esc from anywhere in the window, after which the control that opened it gets the focus back.
 */
import { useEffect, useRef, type RefObject } from "react";

export function useDismiss(open: boolean, close: () => void, inside: ReadonlyArray<RefObject<HTMLElement | null>>, returnFocus?: RefObject<HTMLElement | null>): void {
  const latest = useRef({ close, inside, returnFocus });
  latest.current = { close, inside, returnFocus };
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (latest.current.inside.some((ref) => ref.current?.contains(target))) return;
      latest.current.close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      latest.current.close();
      latest.current.returnFocus?.current?.focus();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
}
