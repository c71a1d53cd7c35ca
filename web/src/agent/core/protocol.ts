/** One model turn = one progress sentence + exactly one flat JSON action object. */

export type ActionRequest = { action: string; [key: string]: unknown };

export const ALLOWED_ACTIONS: ReadonlySet<string> = new Set([
  "cli.run",
  "process.start",
  "process.status",
  "process.kill",
  "code.execute",
  "code.install_package",
  "visualization.render",
  "file.read",
  "file.write",
  "file.edit",
  "file.list",
  "file.mkdir",
  "file.copy",
  "file.move",
  "file.delete",
  "file.search",
  "file.tree",
  "file.exists",
  "file.metadata",
  "document.read",
  "document.read_many",
  "document.summarize",
  "folder.scan",
  "folder.read_relevant",
  "sheet.read",
  "sheet.write",
  "sheet.update_cells",
  "sheet.append",
  "sheet.export_csv",
  "sheet.to_json",
  "sheet.profile",
  "sheet.query",
  "sheet.format_range",
  "sheet.add_chart",
  "sheet.add_table",
  "sheet.autofit_columns",
  "sheet.set_autofilter",
  "doc.read",
  "doc.write_txt",
  "doc.write_docx",
  "artifact.plan",
  "artifact.render_pdf",
  "artifact.render_docx",
  "artifact.render_pptx",
  "artifact.convert",
  "artifact.preview",
  "artifact.verify",
  "artifact.design_lint",
  "artifact.list",
  "artifact.open",
  "artifact.copy_to",
  "artifact.pdf_merge",
  "artifact.pdf_split",
  "artifact.pdf_watermark",
  "artifact.pdf_extract_text",
  "artifact.pdf_metadata",
  "artifact.pdf_page_count",
  "presentation.quality_lint",
  "clipboard.get",
  "clipboard.set",
  "app.open",
  "window.list",
  "window.focus",
  "keyboard.press",
  "keyboard.combo",
  "browser.open",
  "browser.read",
  "browser.get_state",
  "browser.click",
  "browser.type",
  "browser.key",
  "browser.shortcut",
  "browser.paste",
  "browser.assert_text",
  "browser.assert_url",
  "browser.wait",
  "browser.extract_table",
  "browser.download",
  "browser.upload",
  "browser.list_tabs",
  "browser.switch_tab",
  "browser.login",
  "web.search",
  "web.batch_search",
  "web.open_result",
  "web.extract_page",
  "web.extract_contact_info",
  "web.verify_source",
  "email.compose",
  "screen.verify",
  "connection.call",
  "skill.run",
  "workflow.start",
  "workflow.status",
  "workflow.cancel",
  "approval.request",
  "task.complete",
  "ask_user",
]);

export const INVALID_ACTION_MESSAGE = 'Invalid action JSON. Return exactly one allowed action object with an "action" field.';
export const INVALID_ACTION_ERROR = "invalid_control_action";
export const RETIRED_ACTION_ERROR = "mouse_cursor_visual_not_supported";

export function retiredActionRejection(name: string): string {
  return (
    `Rejected "${name}": that retired desktop-control action is unavailable. Use structured tools such as CLI, files, ` +
    "browser DOM, connections, skills, visualization.render, or ask_user for a manual handoff."
  );
}

const RETIRED_EXACT = new Set(["desktop_click_point", "click_visual_target", "ground_visual_target", "soc.visual"]);
const RETIRED_PATTERNS: readonly RegExp[] = [
  /^(mouse|soc|visual|cursor)[._]/,
  /mouse_(click|double_click|move|drag)/,
  /(click|tap|ground)_?(visual|target|point|bbox|coordinate)/,
  /\b(bbox|grid_click|screenshot_click|ocr[_ ]?click)\b/,
];

export function isRetiredDesktopAction(name: string): boolean {
  const lower = name.toLowerCase();
  return RETIRED_EXACT.has(lower) || RETIRED_PATTERNS.some((pattern) => pattern.test(lower));
}

/** The first `"action"`/`"tool"` string value in the raw turn, even when the JSON around it is broken. */
export function findNamedAction(text: string): string | undefined {
  const match = /"(?:action|tool)"\s*:\s*"((?:[^"\\]|\\.)*)"/.exec(text);
  return match?.[1];
}

export function parseActionRequest(text: string): ActionRequest | undefined {
  const cleaned = text.replace(/```(?:json)?/g, "").trim();
  const start = cleaned.indexOf("{");
  const end = cleaned.lastIndexOf("}");
  if (start < 0 || end < start) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(cleaned.slice(start, end + 1));
  } catch {
    return undefined;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return undefined;
  const record = parsed as Record<string, unknown>;
  const raw = record.action ?? record.tool;
  const name = typeof raw === "string" ? raw : "";
  if (!name || isRetiredDesktopAction(name) || !ALLOWED_ACTIONS.has(name)) return undefined;
  return { ...record, action: name };
}

const FILLER =
  /^(?:here's|here is|okay|ok|sure|alright|now|next|let me|i will|i'll|i am going to|i'm going to)(?![\p{L}\p{N}_'])[,:]?\s*/iu;

const HIDDEN_SENTENCE: readonly RegExp[] = [
  /no[ -]?mouse/i,
  /mouse\s*\/\s*cursor/i,
  /cursor\s*\/\s*visual/i,
  /visual control/i,
  /screenshots?/i,
  /pixels?/i,
  /bounding box(?:es)?/i,
  /ocr[ -]?click/i,
];

export const NARRATION_MAX_CHARS = 280;

export function extractNarration(text: string): string {
  if (!text) return "";
  let body = text.replace(/```(?:json)?/gi, "");
  const last = body.lastIndexOf("}");
  if (last >= 0) {
    let depth = 0;
    for (let i = last; i >= 0; i--) {
      const ch = body[i];
      if (ch === "}") depth++;
      else if (ch === "{") depth--;
      if (depth === 0) {
        body = body.slice(0, i);
        break;
      }
    }
  }
  let sentence = body.replace(/\s+/g, " ").trim();
  for (let i = 0; i < 3; i++) {
    const next = sentence.replace(FILLER, "");
    if (next === sentence) break;
    sentence = next;
  }
  if (/^[\p{L}\p{N}]/u.test(sentence)) sentence = sentence[0].toUpperCase() + sentence.slice(1);
  if (/^["{[]/.test(sentence) || /"action"\s*:/.test(sentence)) return "";
  if (sentence.length > NARRATION_MAX_CHARS) sentence = sentence.slice(0, NARRATION_MAX_CHARS - 1) + "…";
  return sentence
    .split(/(?<=[.!?])\s+|\n+/)
    .map((part) => part.trim())
    .filter((part) => part && !HIDDEN_SENTENCE.some((pattern) => pattern.test(part)))
    .join(" ");
}

/** Whether an extracted narration is worth a step of its own. */
export function isSubstantialNarration(narration: string): boolean {
  return narration.length >= 12 && narration.includes(" ");
}

export type AutonomyMode = "manual" | "semi" | "full";

export function autonomyModeBlock(mode: string | null | undefined): string {
  if (mode === "manual") {
    return [
      "## Autonomy mode: MANUAL",
      "Every action you emit is paused for the user to approve, reject, or redirect",
      "before it runs. Keep each step small and clearly explain in your one-line",
      "progress sentence WHY this step is needed, so the user can decide quickly.",
      "If the user rejects or redirects a step, re-plan from their instruction.",
    ].join("\n");
  }
  if (mode === "full") {
    return [
      "## Autonomy mode: FULL AUTONOMOUS",
      "You run end-to-end without asking for approval. Do not stop to confirm steps;",
      "only use ask_user when you are genuinely blocked and cannot proceed. The",
      "`critical` flag is not needed in this mode.",
    ].join("\n");
  }
  return [
    "## Autonomy mode: SEMI-AUTONOMOUS",
    "You decide what needs confirmation. For EACH action, judge whether it is",
    "high-consequence or irreversible — for example: sending an email or message,",
    "deleting data, making a payment, publishing externally, or changing permissions.",
    'If it is, add `"critical": true` and a short `"confirm_reason"` to that action;',
    "the system will then ask the user to approve it. Leave trivial, reversible steps",
    "(reading, renaming/moving a file, dragging a card, editing a local draft) UNflagged",
    "so they run automatically. Truly destructive/irreversible actions are always",
    "confirmed even if you forget to flag them. If the user redirects an action, re-plan.",
  ].join("\n");
}
