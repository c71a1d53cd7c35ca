/** A small coloured label of the skills page. */
import type { CSSProperties } from "react";

export function Badge({ text, color = "var(--text-hint)" }: { text: string; color?: string }) {
  const style: CSSProperties = { color, borderColor: `color-mix(in srgb, ${color} 35%, transparent)`, background: `color-mix(in srgb, ${color} 10%, transparent)` };
  return (
    <span className="skill-badge" style={style}>
      {text}
    </span>
  );
}
