/**
 * Whether an artifact was checked after the run last changed it, read from the run's own steps: the last
 * artifact.verify of its file after the render or write that made it what it is now.
 */
import type { AgentStep } from "../agent/core/types";
import { fileNameFromPath, parseArtifactManifest, type ArtifactCardModel } from "./model";

export type ArtifactCheckState = "passed" | "failed" | "unchecked";

export interface ArtifactRunCheck {
  state: ArtifactCheckState;
  /** The failed check's error or output. */
  error?: string;
}

/** How the run that shows the card ended. */
export type RunEnd = "running" | "completed" | "failed" | "stopped";

const WRITES = new Set(["file.write", "file.edit", "doc.write_txt", "doc.write_docx", "sheet.write", "sheet.update_cells", "sheet.append", "artifact.pdf_watermark", "artifact.pdf_merge"]);

function inputPath(step: AgentStep | undefined): string | undefined {
  if (!step?.input) return undefined;
  try {
    const args = JSON.parse(step.input) as Record<string, unknown>;
    const path = [args.path, args.target_path, args.output_path].find((v) => typeof v === "string" && v.trim());
    return typeof path === "string" ? path.trim() : undefined;
  } catch {
    return undefined;
  }
}

function samePath(path: string | undefined, card: ArtifactCardModel): boolean {
  if (!path) return false;
  if (card.localPath) return path === card.localPath || (!/[\\/]/.test(path) && fileNameFromPath(card.localPath) === path);
  return fileNameFromPath(path) === card.fileName;
}

function passed(output: string | undefined): boolean {
  return /"exists"\s*:\s*true/.test(output ?? "") && /"readable"\s*:\s*true/.test(output ?? "");
}

/** A failed check in a line: the step's error, else the report's errors, else that the file was not readable. */
function failure(result: AgentStep): string {
  if (result.error?.trim()) return result.error.trim();
  try {
    const report = JSON.parse(result.output ?? "") as { exists?: unknown; errors?: unknown };
    const errors = Array.isArray(report.errors) ? report.errors.filter((e): e is string => typeof e === "string" && e.trim() !== "") : [];
    if (errors.length) return errors.join(", ");
    return report.exists === false ? "the file does not exist" : "the file could not be read";
  } catch {
    return result.output?.trim() || "the check failed";
  }
}

export function artifactRunCheck(card: ArtifactCardModel, steps: readonly AgentStep[]): ArtifactRunCheck {
  const position = new Map(steps.map((s, i) => [s.id, i]));
  let lastChange = -1;
  let lastCheck: { at: number; check: ArtifactRunCheck } | undefined;
  steps.forEach((step, i) => {
    const tool = step.tool ?? "";
    if (step.type === "tool_result" && (tool.startsWith("artifact.render_") || tool === "artifact.convert") && step.output) {
      if (parseArtifactManifest(step.output)?.id === card.artifactId) lastChange = Math.max(lastChange, i);
    }
    if (step.type !== "tool_call" || !samePath(inputPath(step), card)) return;
    const at = position.get(`${step.id}-result`);
    if (at === undefined) return;
    const result = steps[at]!;
    if (WRITES.has(tool) && result.type === "tool_result") lastChange = Math.max(lastChange, at);
    if (tool === "artifact.verify" && (!lastCheck || at > lastCheck.at)) {
      const ok = result.type === "tool_result" && !result.error && passed(result.output);
      lastCheck = { at, check: ok ? { state: "passed" } : { state: "failed", error: failure(result) } };
    }
  });
  // A check before the last change says nothing about the file as it is now.
  return lastCheck && lastCheck.at > lastChange ? lastCheck.check : { state: "unchecked" };
}

/**
 * What the card may claim. A run that ended failed or stopped claims "verified" only after a check that passed
 * after the last change; a failed check is shown in any run.
 */
export function artifactClaims(card: ArtifactCardModel, check: ArtifactRunCheck | undefined, end: RunEnd | undefined): { verified: boolean; trusted: boolean; note?: "not verified" | "check failed" } {
  const rendered = card.verification.exists === true && card.verification.readable === true && card.status === "ready";
  if (check?.state === "failed") return { verified: false, trusted: false, note: "check failed" };
  if (check?.state === "passed") return { verified: card.status === "ready", trusted: true };
  if (end === "failed" || end === "stopped") return { verified: false, trusted: false, note: "not verified" };
  return { verified: rendered, trusted: true };
}
