/** How each agent action looks in the step list: its icon, the icon's colours and a readable label. */

const ICON_ACTIONS: Record<string, readonly string[]> = {
  command: ["cli.run", "process.start", "process.status", "process.kill", "browser.click", "browser.type", "browser.key", "browser.shortcut"],
  cpu: ["code.execute"],
  upload: [
    "code.install_package",
    "file.write",
    "file.edit",
    "sheet.write",
    "sheet.update_cells",
    "sheet.append",
    "sheet.export_csv",
    "doc.write_txt",
    "doc.write_docx",
    "artifact.convert",
    "clipboard.set",
    "browser.paste",
    "browser.upload",
  ],
  image: ["visualization.render"],
  fileText: [
    "file.read",
    "document.read",
    "document.read_many",
    "document.summarize",
    "sheet.read",
    "sheet.to_json",
    "doc.read",
    "artifact.plan",
    "artifact.render_pdf",
    "artifact.render_docx",
    "artifact.render_pptx",
    "artifact.preview",
    "artifact.pdf_extract_text",
    "artifact.pdf_metadata",
    "clipboard.get",
    "browser.read",
    "browser.extract_table",
    "browser.download",
    "web.extract_page",
    "web.extract_contact_info",
  ],
  folder: ["file.list", "file.tree", "file.search", "file.mkdir", "file.copy", "file.move", "file.delete", "folder.scan", "folder.read_relevant", "artifact.list", "artifact.copy_to"],
  check: ["artifact.verify", "artifact.pdf_page_count", "browser.assert_text", "browser.assert_url", "web.verify_source", "task.complete"],
  externalLink: ["artifact.open", "app.open", "browser.open", "browser.switch_tab", "web.open_result", "connection.call"],
  monitor: ["window.focus", "window.list", "browser.list_tabs", "browser.get_state", "workflow.start"],
  clock: ["browser.wait"],
  lock: ["browser.login"],
  search: ["web.search", "web.batch_search"],
  sparkle: ["skill.run", "approval.request", "ask_user"],
};

export const TOOL_ICONS: ReadonlyMap<string, string> = new Map(Object.entries(ICON_ACTIONS).flatMap(([icon, actions]) => actions.map((a) => [a, icon] as const)));

export function toolIcon(action: string | undefined): string {
  return (action && TOOL_ICONS.get(action)) || "circle";
}

export interface IconColors {
  color: string;
  background: string;
  border: string;
}

const ACCENT: IconColors = { color: "var(--accent)", background: "rgba(var(--accent-rgb), 0.13)", border: "rgba(var(--accent-rgb), 0.25)" };

export const ICON_COLORS: Readonly<Record<string, IconColors>> = {
  folder: { color: "#9BA8FF", background: "rgba(155,168,255,0.12)", border: "rgba(155,168,255,0.22)" },
  fileText: { color: "#FF7A7A", background: "rgba(255,107,107,0.12)", border: "rgba(255,107,107,0.22)" },
  upload: ACCENT,
  sparkle: ACCENT,
  check: { color: "var(--success)", background: "rgba(62,207,142,0.12)", border: "rgba(62,207,142,0.22)" },
  search: { color: "#C9A2FF", background: "rgba(201,162,255,0.12)", border: "rgba(201,162,255,0.22)" },
  externalLink: { color: "#6EA8FE", background: "rgba(110,168,254,0.13)", border: "rgba(110,168,254,0.24)" },
  lock: { color: "#F5B544", background: "rgba(245,181,68,0.12)", border: "rgba(245,181,68,0.22)" },
};

export const DEFAULT_ICON_COLORS: IconColors = {
  color: "var(--text-muted)",
  background: "rgba(var(--agent-overlay-rgb), 0.06)",
  border: "rgba(var(--agent-overlay-rgb), 0.10)",
};

export function iconColors(icon: string): IconColors {
  return ICON_COLORS[icon] ?? DEFAULT_ICON_COLORS;
}

export const TOOL_LABELS: Readonly<Record<string, string>> = {
  "cli.run": "Running command",
  "process.start": "Starting process",
  "code.execute": "Running Python",
  "code.install_package": "Installing Python package",
  "visualization.render": "Rendering visualization",
  "file.read": "Reading file",
  "file.write": "Writing file",
  "file.edit": "Editing file",
  "file.list": "Listing files",
  "file.search": "Searching files",
  "document.read": "Reading document",
  "document.read_many": "Reading documents",
  "document.summarize": "Summarizing document",
  "folder.scan": "Scanning folder",
  "folder.read_relevant": "Reading folder",
  "sheet.read": "Reading sheet",
  "sheet.write": "Writing sheet",
  "sheet.update_cells": "Updating cells",
  "sheet.append": "Appending to sheet",
  "doc.write_docx": "Writing document",
  "artifact.plan": "Planning artifact",
  "artifact.render_pdf": "Rendering PDF",
  "artifact.render_docx": "Rendering Word document",
  "artifact.render_pptx": "Rendering presentation",
  "artifact.convert": "Converting artifact",
  "artifact.preview": "Preparing preview",
  "artifact.verify": "Verifying artifact",
  "artifact.list": "Listing artifacts",
  "artifact.open": "Opening artifact",
  "artifact.copy_to": "Saving copy",
  "artifact.pdf_extract_text": "Reading PDF text",
  "artifact.pdf_metadata": "Reading PDF metadata",
  "artifact.pdf_page_count": "Counting PDF pages",
  "app.open": "Opening app",
  "window.focus": "Focusing window",
  "browser.open": "Opening page",
  "browser.list_tabs": "Listing browser tabs",
  "browser.switch_tab": "Switching browser tab",
  "browser.read": "Reading page",
  "browser.get_state": "Reading page",
  "browser.click": "Clicking",
  "browser.type": "Filling form",
  "browser.paste": "Pasting",
  "browser.wait": "Waiting for page",
  "browser.assert_text": "Verifying page",
  "browser.assert_url": "Verifying page",
  "browser.extract_table": "Extracting table",
  "browser.download": "Downloading",
  "browser.upload": "Uploading",
  "browser.login": "Signing in",
  "web.search": "Searching web",
  "web.batch_search": "Searching web",
  "web.open_result": "Opening result",
  "web.extract_page": "Reading source",
  "web.extract_contact_info": "Extracting contact info",
  "web.verify_source": "Verifying source",
  "connection.call": "Using connection",
  "skill.run": "Running skill",
  "workflow.start": "Starting workflow",
  "approval.request": "Asking approval",
  "task.complete": "Finishing up",
  ask_user: "Needs your help",
};

export function toolLabel(action: string | undefined): string {
  if (!action) return "";
  return Object.hasOwn(TOOL_LABELS, action) ? TOOL_LABELS[action] : action;
}
