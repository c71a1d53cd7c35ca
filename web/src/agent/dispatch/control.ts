/** Visualisations, visual checks and the control actions that only echo. */
import { sanitizeVisualizationHtml } from "../../text/visualization-html";
import { invokeResult } from "../../shell/ipc";
import type { ActionContext, ToolResult } from "../core/types";
import { verifyScreenshots } from "../tools/artifacts";
import { readDocument } from "../tools/documents";
import { completeOnce } from "../transport";
import { answerText, failResult, pretty, referenceFromAction, text, type ActionHandler } from "./common";

export const VISUALIZATION_MIN_HEIGHT = 220;
export const VISUALIZATION_MAX_HEIGHT = 820;
const MAX_PREVIEW_IMAGES = 4;

const renderVisualization: ActionHandler = async (a) => {
  const raw = typeof a.html === "string" ? a.html.trim() : "";
  if (!raw) return failResult("visualization.render requires html");
  const html = sanitizeVisualizationHtml(raw);
  const height =
    typeof a.height === "number" && Number.isFinite(a.height)
      ? Math.min(VISUALIZATION_MAX_HEIGHT, Math.max(VISUALIZATION_MIN_HEIGHT, Math.round(a.height)))
      : undefined;
  const title = text(a.title).trim() || "Visualization";
  return { success: true, output: `Visualization rendered: ${title}`, details: { visualization: { title, html, height } } };
};

function captureImage(value: unknown): string | undefined {
  const base64 = value !== null && typeof value === "object" ? (value as { base64?: unknown }).base64 : undefined;
  return typeof base64 === "string" && base64 !== "" ? `data:image/jpeg;base64,${base64}` : undefined;
}

async function previewImages(a: Record<string, unknown>, context: ActionContext): Promise<string[] | ToolResult> {
  if (typeof a.path !== "string" || a.path === "") return failResult('screen.verify surface "artifact" requires a path.');
  const preview = await invokeResult<unknown>("artifact_preview", { path: a.path, pages: a.pages ?? null });
  if (!preview.ok) return failResult(`artifact_preview_failed: ${preview.error}`);
  let paths: unknown;
  try {
    paths = typeof preview.value === "string" ? JSON.parse(preview.value) : preview.value;
  } catch {
    paths = [];
  }
  const images: string[] = [];
  for (const path of (Array.isArray(paths) ? paths : []).slice(0, MAX_PREVIEW_IMAGES)) {
    if (typeof path !== "string") continue;
    const read = await readDocument(referenceFromAction(context, { path }, "file"));
    if (read.imageDataUrl) images.push(read.imageDataUrl);
  }
  return images;
}

const screenVerify: ActionHandler = async (a, context) => {
  const surface = typeof a.surface === "string" && a.surface ? a.surface : "browser";
  let images: string[] = [];
  if (surface === "browser" || surface === "desktop") {
    const command = surface === "browser" ? "browser_screenshot" : "desktop_capture_screen";
    const shot = await invokeResult<unknown>(command, {});
    if (!shot.ok) return failResult(`screen_capture_failed (${surface}): ${shot.error}`);
    const image = captureImage(typeof shot.value === "string" ? safeJson(shot.value) : shot.value);
    if (image) images = [image];
  } else {
    const found = await previewImages(a, context);
    if (!Array.isArray(found)) return found;
    images = found;
  }
  if (images.length === 0) return failResult("screen.verify captured no usable image.");
  const verdict = await verifyScreenshots({
    imageDataUrls: images,
    criteria: Array.isArray(a.criteria) ? a.criteria.map((c) => text(c)) : [],
    goal: context.task,
    userId: context.userId,
    ...(typeof a.question === "string" ? { question: a.question } : {}),
    call: async (messages, modelId) => {
      const answer = await completeOnce(messages, modelId);
      context.addCost?.(answer.usage.costUsd);
      return answer;
    },
  });
  return { success: true, output: pretty(verdict), details: { visualVerdict: verdict, imageDataUrls: images } };
};

function safeJson(value: string): unknown {
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

export const CONTROL_HANDLERS: Record<string, ActionHandler> = {
  "visualization.render": renderVisualization,
  "screen.verify": screenVerify,
  "approval.request": async (a) => ({
    success: true,
    output: answerText(a.reason),
    approvalRequired: true,
    details: { proposed_action: a.proposed_action },
  }),
  "task.complete": async (a) => ({ success: true, output: answerText(a.summary) }),
  ask_user: async (a) => ({ success: true, output: answerText(a.question) }),
};
