import { useState } from "react";

import type { AgentStep } from "../../agent/core/types";
import { parseArtifactManifest } from "../../artifacts/model";
import { Icon } from "../../ui/Icon";
import { LOADED_SKILL, loadedSkill, skillResultText } from "../../ui/plain-text";
import { ArtifactManifestCard, asCodeRun, CodeRunCard } from "./cards";
import { iconColors, toolIcon, toolLabel } from "./tool-visuals";
import "./agent.css";

const SUBTITLE_KEYS = ["cmd", "path", "name", "skill", "question", "url", "domain", "target", "connection"] as const;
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
  const failedCheck = step.type === "verification" && Boolean(step.error);
  const icon = failedCheck ? "x" : step.type === "verification" ? "check" : step.type === "checklist" ? "fileText" : step.type === "narration" ? "circle" : "sparkle";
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

/** What became of an action: it failed, the user denied or redirected it, or its completion check passed. */
export interface StepOutcome {
  kind: "failed" | "denied" | "redirected" | "passed";
  text: string;
}

const DANGER_COLORS = { color: "var(--danger)", background: "var(--danger-bg)", border: "rgba(239,68,68,0.3)" };

/**
 * The outcome of each action call, keyed by the call's step id. A failed action, a denial and a steer are
 * recorded as steps of their own under "<call id>-result", "-rejected" and "-steer"; task.complete is followed
 * by its verification.
 */
export function stepOutcomes(steps: readonly AgentStep[]): Map<string, StepOutcome> {
  const byId = new Map(steps.map((s) => [s.id, s]));
  const out = new Map<string, StepOutcome>();
  steps.forEach((call, index) => {
    if (call.type !== "tool_call") return;
    const failed = byId.get(`${call.id}-result`);
    const rejected = byId.get(`${call.id}-rejected`);
    const steered = byId.get(`${call.id}-steer`);
    if (failed?.type === "error") out.set(call.id, { kind: "failed", text: failed.error?.trim() || failed.output?.trim() || "The action failed." });
    else if (rejected) out.set(call.id, { kind: "denied", text: rejected.output?.trim() || "Denied." });
    else if (steered) out.set(call.id, { kind: "redirected", text: steered.output?.trim() || "Redirected." });
    else if (call.tool === "skill.run" && byId.get(`${call.id}-result`)?.type === "tool_result") out.set(call.id, { kind: "passed", text: "" });
    else if (call.tool === "task.complete") {
      for (const later of steps.slice(index + 1)) {
        if (later.type === "tool_call") break;
        if (later.type !== "verification") continue;
        out.set(call.id, later.error ? { kind: "failed", text: later.output?.trim() || later.error } : { kind: "passed", text: later.output?.trim() ?? "" });
        break;
      }
    }
  });
  return out;
}

const OUTCOME_PREFIX: Record<StepOutcome["kind"], string> = { failed: "Failed: ", denied: "Denied: ", redirected: "Redirected: ", passed: "" };

function ToolCard({ step, outcome }: { step: AgentStep; outcome?: StepOutcome }) {
  const [open, setOpen] = useState(false);
  const bad = outcome?.kind === "failed" || outcome?.kind === "denied";
  // A refused completion must not keep its check mark.
  const icon = bad && step.tool === "task.complete" ? "x" : toolIcon(step.tool);
  const colors = bad ? DANGER_COLORS : iconColors(icon);
  const subtitle = toolSubtitle(step.input);
  const skill = step.tool === "skill.run";
  // A skill is named by the subtitle; the action's JSON says nothing more to the user.
  const input = skill ? undefined : step.input;
  const label = skill && outcome?.kind === "passed" ? LOADED_SKILL : toolLabel(step.tool) || "Tool";
  const head = (
    <>
      <span className="tool-card__tile" style={{ color: colors.color, background: colors.background, borderColor: colors.border }}>
        <Icon name={icon} size={13} />
      </span>
      <span className="tool-card__titles">
        <span className="tool-card__label">{label}</span>
        {subtitle && <span className="tool-card__subtitle">{subtitle}</span>}
      </span>
      {input && <Icon name="chevronDown" size={12} className="tool-card__chevron" style={{ transform: open ? undefined : "rotate(-90deg)" }} />}
    </>
  );
  return (
    <div className={`tool-card${bad ? " tool-card--failed" : ""}`} data-step-type="tool_call" data-tool={step.tool} data-outcome={outcome?.kind}>
      {input ? (
        <button type="button" className="tool-card__head" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          {head}
        </button>
      ) : (
        <div className="tool-card__head">{head}</div>
      )}
      {open && input && <pre className="agent-pre tool-card__input">{input}</pre>}
      {/* task.complete's verdict is drawn by the verification line that follows it. */}
      {outcome && outcome.kind !== "passed" && step.tool !== "task.complete" && (
        <div className="tool-card__outcome">
          <ResultText text={OUTCOME_PREFIX[outcome.kind] + outcome.text} failed={outcome.kind !== "redirected"} mark={outcome.kind === "redirected" ? "↪" : undefined} />
        </div>
      )}
    </div>
  );
}

function ResultLine({ step }: { step: AgentStep }) {
  const failed = Boolean(step.error);
  return <ResultText text={(failed ? step.error : step.output) ?? ""} failed={failed} />;
}

function ResultText({ text, failed, mark: glyph }: { text: string; failed: boolean; mark?: string }) {
  const [open, setOpen] = useState(false);
  const long = text.length > RESULT_LINE_MAX;
  const shown = long ? `${text.slice(0, RESULT_LINE_MAX)}…` : text;
  const mark = <span className={failed ? "result-line__mark result-line__mark--failed" : "result-line__mark"}>{glyph ?? (failed ? "✕" : "✓")}</span>;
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
  const skill = step.tool === "skill.run" && !step.error ? loadedSkill(step) : undefined;
  if (skill) {
    return (
      <div className="tool-result" data-step-type="tool_result">
        <ResultText text={skillResultText(skill)} failed={false} />
      </div>
    );
  }
  const manifest = !step.error && step.tool?.startsWith("artifact.render_") && step.output ? parseArtifactManifest(step.output) : undefined;
  return (
    <div className="tool-result" data-step-type="tool_result">
      {manifest && <ArtifactManifestCard manifest={manifest} />}
      <ResultLine step={step} />
    </div>
  );
}

export function AgentStepView({ step, outcome }: { step: AgentStep; outcome?: StepOutcome }) {
  if (LINE_TYPES.has(step.type)) return <StepLine step={step} />;
  if (step.type === "tool_call") {
    if (step.tool === "code.execute") {
      const args = parseObject(step.input);
      if (args && typeof args.code === "string") {
        const ended = outcome?.kind === "failed" || outcome?.kind === "denied";
        return (
          <CodeRunCard
            running={!ended}
            run={{
              stage: "ran",
              language: "python",
              code: args.code,
              label: typeof args.label === "string" ? args.label : "",
              allowNetwork: args.allow_network === true,
              ...(ended ? { success: false, error: OUTCOME_PREFIX[outcome.kind] + outcome.text } : {}),
            }}
          />
        );
      }
    }
    return <ToolCard step={step} outcome={outcome} />;
  }
  if (step.type === "tool_result") return <ToolResult step={step} />;
  return null;
}

/** Whether the step list draws anything for a step. */
export function isDrawnStep(step: AgentStep): boolean {
  return LINE_TYPES.has(step.type) || step.type === "tool_call" || step.type === "tool_result";
}
