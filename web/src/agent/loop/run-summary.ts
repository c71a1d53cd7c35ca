/** What the agent answer box draws out of a run's steps. */
import type { AgentStep } from "../core/types";

export interface VisualizationItem {
  id: string;
  title: string;
  html: string;
  height?: number;
}

export interface VisibleThinking {
  content: string;
}

export function contentHash36(a: string, b: string): string {
  const text = `${a}\n${b}`;
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h).toString(36);
}

export function collectVisualizations(steps: readonly AgentStep[]): VisualizationItem[] {
  const out: VisualizationItem[] = [];
  const seen = new Set<string>();
  for (const step of steps) {
    if (step.type !== "tool_result" || step.tool !== "visualization.render") continue;
    const v = step.details?.visualization as Record<string, unknown> | undefined;
    if (!v || typeof v !== "object" || typeof v.html !== "string" || !v.html.trim()) continue;
    const title = typeof v.title === "string" && v.title.trim() ? v.title.trim() : "Visualization";
    const key = `${title}\n${v.html}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ id: `${step.id}:${contentHash36(title, v.html)}`, title, html: v.html, ...(typeof v.height === "number" && Number.isFinite(v.height) ? { height: v.height } : {}) });
  }
  return out;
}

export const THINKING_NOISE_PATTERNS: readonly RegExp[] = [
  /^structured execution is ready\b/i,
  /^preparing the task target\b/i,
  /^verification (?:failed|passed):/i,
  /^no google docs create\/update action succeeded/i,
  /^google doc content was confirmed/i,
  /^google sheets? .*read-back/i,
];

export function collectVisibleThinking(steps: readonly AgentStep[]): VisibleThinking | undefined {
  const texts = steps
    .filter((s) => s.type === "thinking" || s.type === "plan" || s.type === "checklist")
    .map((s) => (s.output ?? "").replace(/\s+/g, " ").trim())
    .filter((t) => t && !THINKING_NOISE_PATTERNS.some((p) => p.test(t)));
  return texts.length ? { content: texts.join("\n\n") } : undefined;
}
