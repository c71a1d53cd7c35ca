/** How the steps of an agent run become task evidence and output references. */
import type { AgentStep } from "../agent/core/types";
import { setStepEvidenceMappers, type TaskEvidenceInput, type TaskOutputRef } from "../agent/core/task-runs";
import { asRecord } from "../agent/tools/types";

export const EVIDENCE_CONTENT_MAX = 2000;
const DOCS_HOST = "docs.google.com";
const GITHUB_HOST = "github.com";

const STEP_KINDS: Readonly<Record<string, string>> = {
  thinking: "thinking",
  narration: "thinking",
  plan: "plan",
  checklist: "plan",
  tool_call: "tool_call",
  approval: "approval",
  verification: "verification",
  handoff: "manual_handoff",
  blocked: "manual_handoff",
  error: "error",
  complete: "complete",
};

function nonBlank(v: unknown): string | undefined {
  return typeof v === "string" && v.trim() !== "" ? v : undefined;
}

export function resultKind(tool: string | undefined): string {
  const name = tool ?? "";
  if (name === "screen.verify") return "visual_verification";
  if (name.startsWith("connection.")) return "connection_output";
  if (/read|list|tree|exists|get_state|assert|metadata|to_json/.test(name)) return "read_back";
  if (/write|mkdir|move|copy|append|export|download|upload|paste/.test(name)) return "file_output";
  return "tool_result";
}

function evidenceTitle(kind: string, step: AgentStep): string {
  const tool = step.tool ? ` ${step.tool}` : "";
  switch (kind) {
    case "tool_call":
      return `Called${tool}`;
    case "thinking":
      return "Thinking";
    case "plan":
      return "Plan";
    case "complete":
      return "Completed";
    case "read_back":
      return `Read-back${tool}`;
    case "file_output":
      return `Output${tool}`;
    case "connection_output":
      return `Connection${tool}`;
    case "verification":
      return step.error ? "Verification failed" : "Verification passed";
    case "visual_verification":
      return step.error ? "Visual check failed" : "Visual check";
    case "approval":
      return `Approval${tool}`;
    case "manual_handoff":
      return "Manual handoff required";
    case "error":
      return `Error${tool}`;
    default:
      return `Step${tool}`;
  }
}

function artifactOutputFiles(details: Record<string, unknown> | undefined): Record<string, unknown>[] {
  const files = asRecord(details?.artifact)?.outputFiles;
  return Array.isArray(files) ? files.map(asRecord).filter((f): f is Record<string, unknown> => f !== undefined) : [];
}

const WEB_ADDRESS = /https?:\/\/[^\s"')]+/i;
const WINDOWS_PATH = /[a-z]:[\\/][^\s"']*/i;
const POSIX_PATH = /\/[^\s"']*?\.[a-z0-9]{1,5}(?![a-z0-9])/i;

/**
 * The first address a step leaves behind: in its details, else one its output names. Only a write's output
 * names what it left (a file, or a web address such as an upload's), and a connection's a web address (the
 * item it made); any other text only mentions paths, as a loaded skill's instructions or a listing do.
 */
export function stepArtifactUri(step: AgentStep): string | undefined {
  const details = asRecord(step.details);
  if (details) {
    const link = nonBlank(details.url) ?? nonBlank(details.webViewLink) ?? nonBlank(details.alternateLink);
    if (link) return link;
    const documentId = nonBlank(details.documentId) ?? nonBlank(details.document_id);
    if (documentId) return `https://${DOCS_HOST}/document/d/${documentId}`;
    const path = nonBlank(details.targetPath) ?? nonBlank(details.target_path) ?? nonBlank(details.path);
    if (path) return path;
    const file = artifactOutputFiles(details).find((f) => nonBlank(f.path));
    if (file) return file.path as string;
  }
  const kind = resultKind(step.tool);
  if (step.type !== "tool_result" || (kind !== "file_output" && kind !== "connection_output")) return undefined;
  const output = step.output ?? "";
  const web = WEB_ADDRESS.exec(output);
  if (web) return web[0];
  if (kind !== "file_output") return undefined;
  const windows = WINDOWS_PATH.exec(output);
  const posix = POSIX_PATH.exec(output);
  if (windows && posix) return windows.index <= posix.index ? windows[0] : posix[0];
  return (windows ?? posix)?.[0];
}

export function stepToEvidence(step: AgentStep, owner: { taskRunId: string; userId: string; workspaceId?: string }): TaskEvidenceInput | undefined {
  const kind = step.type === "tool_result" ? resultKind(step.tool) : STEP_KINDS[step.type];
  if (!kind) return undefined;
  let content = step.output || step.error || step.input || "";
  if (content.length > EVIDENCE_CONTENT_MAX) content = content.slice(0, EVIDENCE_CONTENT_MAX - 1) + "…";
  const success = step.type === "error" || step.error ? false : step.type === "tool_result" ? true : undefined;
  const artifactUri = stepArtifactUri(step);
  return {
    taskRunId: owner.taskRunId,
    userId: owner.userId,
    ...(owner.workspaceId !== undefined ? { workspaceId: owner.workspaceId } : {}),
    kind,
    title: evidenceTitle(kind, step),
    content,
    ...(step.tool ? { tool: step.tool } : {}),
    ...(step.risk ? { risk: step.risk } : {}),
    ...(success !== undefined ? { success } : {}),
    ...(artifactUri ? { artifactUri } : {}),
  };
}

function outputKind(uri: string, tool: string | undefined): string {
  if (uri.includes(`${DOCS_HOST}/document`)) return "google_doc";
  if (uri.includes(`${DOCS_HOST}/spreadsheets`) || (tool ?? "").includes("sheets")) return uri.startsWith("http") ? "google_sheet" : "local_file";
  const github = new RegExp(`${GITHUB_HOST.replace(".", "\\.")}/[^\\s]*?/(pull|issues)(/|$)`).exec(uri);
  if (github) return github[1] === "pull" ? "github_pr" : "github_issue";
  if (uri.startsWith("http")) return "url";
  if (/^[a-z]:/i.test(uri) || uri.startsWith("/")) return "local_file";
  return "other";
}

export function outputRefFromStep(step: AgentStep): Omit<TaskOutputRef, "id"> | undefined {
  // A listing or read-back leaves nothing behind: the folder it looked at is not an output.
  if (step.type !== "tool_result" || step.error || resultKind(step.tool) === "read_back") return undefined;
  const uri = stepArtifactUri(step);
  if (!uri) return undefined;
  const details = asRecord(step.details);
  const artifact = asRecord(details?.artifact);
  const file = artifactOutputFiles(details).find((f) => nonBlank(f.path));
  const label =
    nonBlank(details?.title) ??
    nonBlank(artifact?.title) ??
    nonBlank(file?.label) ??
    (/^https?:\/\//i.test(uri) ? uri.replace(/^https?:\/\//i, "").slice(0, 60) : (uri.split(/[\\/]/).filter(Boolean).pop() ?? uri));
  const metadata: Record<string, unknown> = {};
  for (const key of ["documentId", "spreadsheetId", "fileId", "bytes", "targetPath"]) if (details && key in details) metadata[key] = details[key];
  if (artifact && "id" in artifact) metadata.artifactId = artifact.id;
  if (artifact && "kind" in artifact) metadata.kind = artifact.kind;
  return { kind: outputKind(uri, step.tool), label, uri, ...(Object.keys(metadata).length > 0 ? { metadata } : {}) };
}

/** Every run the app tracks records its steps as evidence from now on. */
export function installStepEvidence(): void {
  setStepEvidenceMappers({ stepToEvidence, outputRefFromStep });
}
