import { useState } from "react";

import type { AgentStep } from "../../agent/core/types";
import { parseArtifactManifest } from "../../artifacts/model";
import { Icon } from "../../ui/Icon";
import { ArtifactManifestCard, asCodeRun, CodeRunCard } from "./cards";
import { iconColors, toolIcon, toolLabel } from "./tool-visuals";
import "./agent.css";

const SUBTITLE_KEYS = ["cmd", "path", "name", "question", "url", "domain", "target", "connection"] as const;
export const SUBTITLE_MAX = 80;
export const RESULT_LINE_MAX = 90;

function parseObject(text: string | undefined): Record<string, unknown> | undefined {
  if (!text) return undefined;
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

/** The line under a tool card's label: the first telling argument of the action. */
export function toolSubtitle(input: string | undefined): string {
  const args = parseObject(input);
  if (!args) return "";
  for (const key of SUBTITLE_KEYS) {
    const value = args[key];
    if (typeof value === "string" && value.trim()) return value.trim().slice(0, SUBTITLE_MAX);
    if (typeof value === "number" || typeof value === "boolean") return String(value).slice(0, SUBTITLE_MAX);
  }
  return "";
}

const LINE_TYPES = new Set(["thinking", "plan", "checklist", "verification", "handoff", "blocked", "narration"]);

function lineLook(step: AgentStep): { icon: string; tone: string } {
  const icon = step.type === "verification" ? "check" : step.type === "checklist" ? "fileText" : step.type === "narration" ? "circle" : "sparkle";
  let tone = "accent";
  if (step.type === "verification") tone = step.error ? "danger" : "success";
  else if (step.type === "blocked" || step.type === "handoff") tone = "danger";
  else if (step.type === "narration") tone = "hint";
  return { icon, tone };
}

function StepLine({ step }: { step: AgentStep }) {
  const { icon, tone } = lineLook(step);
  const text = step.output?.trim() ? step.output : step.type === "narration" ? "Progress update..." : "Thinking...";
  return (
    <div className={`agent-step-line agent-step-line--${tone}`} data-step-type={step.type}>
      <span className="agent-step-line__tile">
        <Icon name={icon} size={11} />
      </span>
      <span className="agent-step-line__text">{text}</span>
    </div>
  );
}

function ToolCard({ step }: { step: AgentStep }) {
  const [open, setOpen] = useState(false);
  const icon = toolIcon(step.tool);
  const colors = iconColors(icon);
  const subtitle = toolSubtitle(step.input);
  const head = (
    <>
      <span className="tool-card__tile" style={{ color: colors.color, background: colors.background, borderColor: colors.border }}>
        <Icon name={icon} size={13} />
      </span>
      <span className="tool-card__titles">
        <span className="tool-card__label">{toolLabel(step.tool) || "Tool"}</span>
        {subtitle && <span className="tool-card__subtitle">{subtitle}</span>}
      </span>
      {step.input && <Icon name="chevronDown" size={12} className="tool-card__chevron" style={{ transform: open ? undefined : "rotate(-90deg)" }} />}
    </>
  );
  return (
    <div className="tool-card" data-step-type="tool_call" data-tool={step.tool}>
      {step.input ? (
        <button type="button" className="tool-card__head" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          {head}
        </button>
      ) : (
        <div className="tool-card__head">{head}</div>
      )}
      {open && step.input && <pre className="agent-pre tool-card__input">{step.input}</pre>}
    </div>
  );
}

function ResultLine({ step }: { step: AgentStep }) {
  const [open, setOpen] = useState(false);
  const failed = Boolean(step.error);
  const text = (failed ? step.error : step.output) ?? "";
  const long = text.length > RESULT_LINE_MAX;
  const shown = long ? `${text.slice(0, RESULT_LINE_MAX)}…` : text;
  const mark = <span className={failed ? "result-line__mark result-line__mark--failed" : "result-line__mark"}>{failed ? "✕" : "✓"}</span>;
  return (
    <div className="result-line-wrap">
      {long ? (
        <button type="button" className="result-line result-line--toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          {mark}
          <span className="result-line__text">{shown}</span>
        </button>
      ) : (
        <div className="result-line">
          {mark}
          <span className="result-line__text">{shown}</span>
        </div>
      )}
      {open && long && <pre className="agent-pre result-line__full">{text}</pre>}
    </div>
  );
}

function ToolResult({ step }: { step: AgentStep }) {
  const run = asCodeRun(step.details?.codeRun);
  if (run) return <CodeRunCard run={run} running={false} />;
  const manifest = !step.error && step.tool?.startsWith("artifact.render_") && step.output ? parseArtifactManifest(step.output) : undefined;
  return (
    <div className="tool-result" data-step-type="tool_result">
      {manifest && <ArtifactManifestCard manifest={manifest} />}
      <ResultLine step={step} />
    </div>
  );
}

export function AgentStepView({ step }: { step: AgentStep }) {
  if (LINE_TYPES.has(step.type)) return <StepLine step={step} />;
  if (step.type === "tool_call") {
    if (step.tool === "code.execute") {
      const args = parseObject(step.input);
      if (args && typeof args.code === "string") {
        return (
          <CodeRunCard
            running
            run={{ stage: "ran", language: "python", code: args.code, label: typeof args.label === "string" ? args.label : "", allowNetwork: args.allow_network === true }}
          />
        );
      }
    }
    return <ToolCard step={step} />;
  }
  if (step.type === "tool_result") return <ToolResult step={step} />;
  return null;
}

/** Whether the step list draws anything for a step. */
export function isDrawnStep(step: AgentStep): boolean {
  return LINE_TYPES.has(step.type) || step.type === "tool_call" || step.type === "tool_result";
}
