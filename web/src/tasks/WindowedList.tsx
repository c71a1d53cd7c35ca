/** A list of fixed-height rows that draws only the rows inside the window, whichever ancestor scrolls. */
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

export interface WindowedListProps<T> {
  items: readonly T[];
  /** Height of one row including the gap below it, in px. */
  rowHeight: number;
  keyOf: (item: T, index: number) => string;
  render: (item: T, index: number) => ReactNode;
  /** Rows drawn beyond each edge of the window. */
  overscan?: number;
  className?: string;
}

export interface RowRange {
  start: number;
  end: number;
}

/** The rows of a list whose top is `top` px from the window's top that a window `height` px high shows. */
export function visibleRows(count: number, rowHeight: number, top: number, height: number, overscan: number): RowRange {
  if (count === 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, -top) / rowHeight);
  const last = Math.ceil(Math.max(0, height - top) / rowHeight);
  return { start: Math.max(0, Math.min(count, first - overscan)), end: Math.max(0, Math.min(count, last + overscan)) };
}

export function WindowedList<T>({ items, rowHeight, keyOf, render, overscan = 4, className }: WindowedListProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const [range, setRange] = useState<RowRange>(() => visibleRows(items.length, rowHeight, 0, windowHeight(), overscan));

  const measure = useRef(() => undefined as void);
  measure.current = () => {
    const el = box.current;
    if (!el) return;
    const next = visibleRows(items.length, rowHeight, el.getBoundingClientRect().top, windowHeight(), overscan);
    setRange((old) => (old.start === next.start && old.end === next.end ? old : next));
  };

  useLayoutEffect(() => measure.current(), [items.length, rowHeight, overscan]);
  useEffect(() => {
    let frame = 0;
    const onChange = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        measure.current();
      });
    };
    // Capture sees the scroll of every ancestor, not only the window's own.
    window.addEventListener("scroll", onChange, true);
    window.addEventListener("resize", onChange);
    return () => {
      window.removeEventListener("scroll", onChange, true);
      window.removeEventListener("resize", onChange);
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);

  const rows: ReactNode[] = [];
  for (let i = range.start; i < range.end; i++) {
    const item = items[i];
    if (item === undefined) continue;
    rows.push(
      <div key={keyOf(item, i)} className="windowed-list__row" style={{ position: "absolute", left: 0, right: 0, top: i * rowHeight, height: rowHeight }}>
        {render(item, i)}
      </div>,
    );
  }
  return (
    <div ref={box} className={className} style={{ position: "relative", height: items.length * rowHeight }}>
      {rows}
    </div>
  );
}

function windowHeight(): number {
  return typeof window === "undefined" ? 800 : window.innerHeight || 800;
}
