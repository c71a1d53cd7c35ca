/** Artifact planning, rendering, verification and the PDF helpers. */
import { lintPresentationModel, planArtifact } from "../tools/artifacts";
import { arg, argOr, native, parsedDetail, pretty, text, type ActionHandler } from "./common";

/** The action's title, else the model's; a missing model there is a malformed action. */
function renderTitle(a: Record<string, unknown>): unknown {
  if (typeof a.title === "string" && a.title !== "") return a.title;
  const model = a.model;
  if (model === null || typeof model !== "object") throw new Error("artifact render needs a title or a model with a title");
  return (model as { title?: unknown }).title ?? null;
}

function renderArgs(a: Record<string, unknown>): Record<string, unknown> {
  return { title: renderTitle(a), model: arg(a, "model"), templateId: arg(a, "template_id"), outputName: arg(a, "output_name") };
}

export const ARTIFACT_HANDLERS: Record<string, ActionHandler> = {
  "artifact.plan": async (a) => {
    const references = Array.isArray(a.references) ? (a.references as string[]) : [];
    return { success: true, output: pretty(planArtifact(text(a.request), references)) };
  },
  "artifact.render_pdf": (a) => native("artifact_render_pdf", { ...renderArgs(a), options: null }, parsedDetail("artifact")),
  "artifact.render_docx": (a) => native("artifact_render_docx", renderArgs(a), parsedDetail("artifact")),
  "artifact.render_pptx": (a) => native("artifact_render_pptx", renderArgs(a), parsedDetail("artifact")),
  "artifact.convert": (a) =>
    native("artifact_convert", { fromPath: arg(a, "from_path"), to: arg(a, "to"), outputName: arg(a, "output_name") }, parsedDetail("artifact")),
  "artifact.preview": (a) => native("artifact_preview", { path: arg(a, "path"), pages: arg(a, "pages") }),
  "artifact.verify": (a) =>
    native(
      "artifact_verify",
      { path: arg(a, "path"), expectedText: argOr(a, "expected_text", []), expectedKind: arg(a, "expected_kind") },
      parsedDetail("artifactVerification"),
    ),
  "artifact.design_lint": (a) =>
    native("artifact_design_lint", { path: arg(a, "path"), kind: arg(a, "kind"), model: arg(a, "model") }, parsedDetail("artifactDesignLint")),
  "presentation.quality_lint": async (a) => {
    const expected = typeof a.expected_slide_count === "number" ? a.expected_slide_count : null;
    const report = lintPresentationModel(a.model, expected);
    return { success: true, output: pretty(report), details: { presentationLint: report } };
  },
  "artifact.list": (a) => native("artifact_list", { workspaceId: arg(a, "workspace_id"), taskId: arg(a, "task_id") }),
  "artifact.open": (a) => native("artifact_open", { path: arg(a, "path") }),
  "artifact.copy_to": (a) =>
    native("artifact_copy_to", { artifactId: arg(a, "artifact_id"), fromPath: arg(a, "from_path"), targetDir: arg(a, "target_dir") }),
  "artifact.pdf_extract_text": (a) => native("artifact_pdf_extract_text", { path: arg(a, "path") }),
  "artifact.pdf_metadata": (a) => native("artifact_pdf_metadata", { path: arg(a, "path") }),
  "artifact.pdf_page_count": (a) => native("artifact_pdf_page_count", { path: arg(a, "path") }, (value) => text(value)),
  "artifact.pdf_merge": (a) => native("artifact_pdf_merge", { paths: arg(a, "paths"), outputPath: arg(a, "output_path") }),
  "artifact.pdf_split": (a) => native("artifact_pdf_split", { path: arg(a, "path"), outputDir: arg(a, "output_dir"), pages: arg(a, "pages") }),
  "artifact.pdf_watermark": (a) => native("artifact_pdf_watermark", { path: arg(a, "path"), outputPath: arg(a, "output_path"), text: arg(a, "text") }),
};
