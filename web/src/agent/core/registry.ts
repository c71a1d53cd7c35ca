/** The fixed catalogue of everything the operator may do in one turn. */

export type RiskClass =
  | "read_only"
  | "external_read"
  | "local_write"
  | "external_write"
  | "external_send"
  | "destructive"
  | "credential_access"
  | "process_exec";

export const RISK_CLASSES: readonly RiskClass[] = [
  "read_only",
  "external_read",
  "local_write",
  "external_write",
  "external_send",
  "destructive",
  "credential_access",
  "process_exec",
];

export function isRiskClass(value: unknown): value is RiskClass {
  return typeof value === "string" && (RISK_CLASSES as readonly string[]).includes(value);
}

/**
 * What an action does with a local path it is given: reads what the file holds, writes there (creates,
 * changes or removes), sends what it holds off the machine, or only looks at the entry or works in it.
 */
export type PathUse = "read" | "write" | "send" | "name";

export interface ToolRegistryEntry {
  readonly name: string;
  readonly category: string;
  readonly baseRisk: RiskClass;
  readonly description: string;
  /**
   * The arguments that name local paths, with what the action does there. A value may be a path, a list
   * of paths, or records (or lists of them) whose path-like keys hold the paths.
   */
  readonly paths?: Readonly<Record<string, readonly PathUse[]>>;
}

type Row = [name: string, category: string, baseRisk: RiskClass, description: string];

const ROWS: Row[] = [
  ["cli.run", "runtime", "process_exec", "Run a shell command."],
  ["process.start", "runtime", "process_exec", "Start a (background) process."],
  ["process.status", "runtime", "read_only", "Check a started process."],
  ["process.kill", "runtime", "destructive", "Kill a started process."],
  [
    "code.execute",
    "runtime",
    "process_exec",
    "Run agent-authored Python in an isolated Varnok venv + throwaway run dir (input files copied in, output files/charts harvested out). For statistics, correlation, anomaly detection, custom transforms and chart generation that sheet.query cannot do. No filesystem-escape or network unless explicitly allowed (network always needs approval).",
  ],
  ["code.install_package", "runtime", "process_exec", "Approval-gated pip install of ONE package outside the base allowlist into the Varnok venv."],
  [
    "visualization.render",
    "runtime",
    "read_only",
    "Render a static HTML/CSS/SVG visualization directly inside the chat. Use for charts, diagrams and visual explanations after data is known; scripts, forms, event handlers and external resources are stripped.",
  ],
  ["file.read", "files", "read_only", "Read a file."],
  ["file.write", "files", "local_write", "Write/overwrite a file."],
  ["file.edit", "files", "local_write", "Find/replace edit a file."],
  ["file.list", "files", "read_only", "List a directory."],
  ["file.mkdir", "files", "local_write", "Create a directory."],
  ["file.copy", "files", "local_write", "Copy a file/folder."],
  ["file.move", "files", "local_write", "Move/rename a file/folder."],
  ["file.delete", "files", "destructive", "Delete a file/folder (approval)."],
  ["file.search", "files", "read_only", "Search file contents."],
  ["file.tree", "files", "read_only", "Print a directory tree."],
  ["file.exists", "files", "read_only", "Check if a path exists."],
  ["file.metadata", "files", "read_only", "Read file metadata."],
  ["document.read", "documents", "read_only", "Read and extract a referenced document."],
  ["document.read_many", "documents", "read_only", "Read several referenced documents."],
  ["folder.scan", "documents", "read_only", "Inventory a folder recursively with limits."],
  ["folder.read_relevant", "documents", "read_only", "Scan a folder and read relevant files."],
  ["document.summarize", "documents", "read_only", "Read and summarize a document."],
  ["sheet.read", "data", "read_only", "Read a spreadsheet/CSV."],
  ["sheet.write", "data", "local_write", "Write a spreadsheet/CSV."],
  [
    "sheet.update_cells",
    "data",
    "local_write",
    "Update explicit spreadsheet cells in place, preserving existing rows/columns and creating a backup for source-preserving formats when needed.",
  ],
  ["sheet.append", "data", "local_write", "Append rows to a spreadsheet/CSV."],
  ["sheet.export_csv", "data", "local_write", "Export a local sheet to CSV."],
  ["sheet.to_json", "data", "read_only", "Read a local sheet as JSON."],
  [
    "sheet.profile",
    "data",
    "read_only",
    "Profile a large sheet/CSV natively: per-column type/null/unique stats + numeric min/max/mean/sum + a small sample, without dumping raw rows. Use this FIRST for files over ~200 rows.",
  ],
  [
    "sheet.query",
    "data",
    "read_only",
    "Filter/aggregate/group a sheet/CSV natively and return only the result (e.g. a sum or per-group totals), not raw rows. Use for exact answers over large data.",
  ],
  [
    "sheet.format_range",
    "data",
    "local_write",
    "Apply native Excel formatting to a cell range: fill, font, border, number format, column width, freeze panes, and value-threshold conditional fills (e.g. red for negatives).",
  ],
  ["sheet.add_chart", "data", "local_write", "Insert a native chart (bar/line/pie/area/doughnut/scatter) from sheet-qualified data ranges."],
  [
    "sheet.add_table",
    "data",
    "local_write",
    "Create a native Excel Table (ListObject) over a header+data range for instant filter/sort. Pass totals_row:true for a bold SUBTOTAL totals row below the data.",
  ],
  ["sheet.autofit_columns", "data", "local_write", "Auto-size columns to their measured content width (whole sheet or a range)."],
  ["sheet.set_autofilter", "data", "local_write", "Add filter dropdowns on the header row of a range without creating a native table."],
  ["doc.read", "documents", "read_only", "Read a local document through the document reader."],
  ["doc.write_txt", "documents", "local_write", "Write a local text document."],
  ["doc.write_docx", "documents", "local_write", "Write a DOCX placeholder document."],
  ["artifact.plan", "artifacts", "read_only", "Plan a local document artifact and choose format/template."],
  ["artifact.render_pdf", "artifacts", "local_write", "Render a structured document model to a local PDF artifact."],
  ["artifact.render_docx", "artifacts", "local_write", "Render a structured document model to an editable DOCX artifact."],
  ["artifact.render_pptx", "artifacts", "local_write", "Render a structured presentation model to a PPTX artifact."],
  ["artifact.convert", "artifacts", "process_exec", "Convert artifacts through a local fallback such as LibreOffice when available."],
  ["artifact.preview", "artifacts", "read_only", "Generate or return local preview thumbnails for an artifact."],
  ["artifact.verify", "artifacts", "read_only", "Verify an artifact exists, is readable, and contains expected text/counts."],
  [
    "artifact.design_lint",
    "artifacts",
    "read_only",
    "Run the design + content quality gate on a rendered document (accents, structure, totals, embedded font).",
  ],
  [
    "presentation.quality_lint",
    "artifacts",
    "read_only",
    "Run the presentation quality gate on a deck model (slide count, titles, visual variety, accents, not skeleton/overstuffed).",
  ],
  ["artifact.list", "artifacts", "read_only", "List generated local artifacts."],
  ["artifact.open", "artifacts", "local_write", "Open a generated local artifact with the OS default app."],
  ["artifact.copy_to", "artifacts", "local_write", "Save a copy of an artifact to a selected local folder."],
  ["artifact.pdf_merge", "artifacts", "local_write", "Merge PDF files into a new local PDF."],
  ["artifact.pdf_split", "artifacts", "local_write", "Split a PDF into local output pages."],
  ["artifact.pdf_watermark", "artifacts", "local_write", "Create a watermarked copy of a PDF."],
  ["artifact.pdf_extract_text", "artifacts", "read_only", "Extract text from a PDF."],
  ["artifact.pdf_metadata", "artifacts", "read_only", "Read PDF metadata."],
  ["artifact.pdf_page_count", "artifacts", "read_only", "Count PDF pages."],
  ["clipboard.get", "clipboard", "read_only", "Read the clipboard."],
  ["clipboard.set", "clipboard", "local_write", "Set the clipboard."],
  ["app.open", "apps", "local_write", "Launch/focus an app or URI."],
  ["window.list", "apps", "read_only", "List open windows."],
  ["window.focus", "apps", "local_write", "Focus a window."],
  ["keyboard.press", "apps", "local_write", "Press one deterministic key."],
  ["keyboard.combo", "apps", "local_write", "Press a deterministic shortcut."],
  ["browser.open", "browser", "external_read", "Open a URL (CDP/DOM)."],
  ["browser.read", "browser", "external_read", "Read page URL/title/inputs/buttons/focus."],
  ["browser.get_state", "browser", "external_read", "Get structured page state (URL/title/focus/inputs)."],
  ["browser.click", "browser", "external_write", "Click a DOM element by text/selector."],
  ["browser.type", "browser", "external_write", "Type into a DOM field (errors on ambiguity)."],
  ["browser.key", "browser", "external_write", "Send a key to the page."],
  ["browser.shortcut", "browser", "external_write", "Send a key combo (e.g. ctrl+v) to the page."],
  ["browser.paste", "browser", "external_write", "Set clipboard (optional) and paste into the focused field/grid."],
  ["browser.assert_text", "browser", "external_read", "Assert visible text is present on the page."],
  ["browser.assert_url", "browser", "external_read", "Assert the current URL matches."],
  ["browser.wait", "browser", "external_read", "Wait for text/selector."],
  ["browser.extract_table", "browser", "external_read", "Extract a table as rows."],
  ["browser.download", "browser", "external_write", "Download a file."],
  ["browser.upload", "browser", "external_write", "Upload a file to an input."],
  ["browser.list_tabs", "browser", "external_read", "List the open browser tabs with their ids."],
  ["browser.switch_tab", "browser", "external_read", "Make another open tab the active one (by its id from browser.list_tabs)."],
  [
    "browser.login",
    "browser",
    "credential_access",
    "Sign in to a site using a SAVED login (pass {domain} or {url}). The password is filled from the vault automatically — never type or read passwords yourself.",
  ],
  [
    "web.search",
    "web",
    "external_read",
    "Programmatic web search returning normalized URLs/snippets. Use for ordinary internet lookup instead of browser.open search pages.",
  ],
  ["web.batch_search", "web", "external_read", "Run many web searches with a concurrency limit and normalized results for bulk enrichment."],
  ["web.open_result", "web", "external_read", "Open one selected search result URL in the browser when interactive reading is needed."],
  ["web.extract_page", "web", "external_read", "Fetch and extract readable text from a selected URL without opening the browser when possible."],
  ["web.extract_contact_info", "web", "external_read", "Extract emails, phone numbers and useful contact links from fetched page text/html."],
  ["web.verify_source", "web", "external_read", "Check whether a URL/domain supports a claim before writing factual data into a table."],
  [
    "email.compose",
    "connections",
    "external_write",
    "Surface an editable email draft as a chat card; creates a real Gmail draft when Gmail is connected.",
  ],
  ["connection.call", "connections", "external_read", "Call a connection tool."],
  ["skill.run", "skills", "local_write", "Run a skill workflow."],
  ["workflow.start", "workflows", "local_write", "Start a long-running workflow."],
  ["workflow.status", "workflows", "read_only", "Check workflow status."],
  ["workflow.cancel", "workflows", "local_write", "Cancel a workflow."],
  [
    "screen.verify",
    "runtime",
    "read_only",
    "Capture the current browser/desktop/artifact screen and visually verify it against the task success criteria with a vision model. Read-only perception that returns a done/progress verdict — never pixel control. Use after a browser/app change and before task.complete on a visual surface.",
  ],
  ["approval.request", "approvals", "read_only", "Request human approval."],
  ["task.complete", "runtime", "read_only", "Finish the task."],
  ["ask_user", "runtime", "read_only", "Ask the user a question / manual handoff."],
];

type Uses = PathUse | PathUse[];

const READ_PATH: Record<string, Uses> = { path: "read" };
const WRITE_PATH: Record<string, Uses> = { path: "write" };

/** The path arguments of each action, as its dispatcher row passes them on. */
const PATH_ARGS: Readonly<Record<string, Readonly<Record<string, Uses>>>> = {
  "cli.run": { working_dir: "name" },
  "process.start": { working_dir: "name" },
  "code.execute": { input_refs: "read" },
  "file.read": READ_PATH,
  "file.write": WRITE_PATH,
  "file.edit": { path: ["read", "write"] },
  "file.list": { path: "name" },
  "file.mkdir": WRITE_PATH,
  "file.copy": { from: "read", to: "write" },
  "file.move": { from: ["read", "write"], to: "write" },
  "file.delete": WRITE_PATH,
  "file.search": READ_PATH,
  "file.tree": { path: "name" },
  "file.exists": { path: "name" },
  "file.metadata": { path: "name" },
  "document.read": READ_PATH,
  "document.read_many": { refs: "read" },
  "folder.scan": { path: "name" },
  "folder.read_relevant": READ_PATH,
  "document.summarize": READ_PATH,
  "sheet.read": READ_PATH,
  "sheet.write": WRITE_PATH,
  "sheet.update_cells": WRITE_PATH,
  "sheet.append": WRITE_PATH,
  "sheet.export_csv": { path: "read", target_path: "write" },
  "sheet.to_json": READ_PATH,
  "sheet.profile": READ_PATH,
  "sheet.query": READ_PATH,
  "sheet.format_range": WRITE_PATH,
  "sheet.add_chart": WRITE_PATH,
  "sheet.add_table": WRITE_PATH,
  "sheet.autofit_columns": WRITE_PATH,
  "sheet.set_autofilter": WRITE_PATH,
  "doc.read": READ_PATH,
  "doc.write_txt": WRITE_PATH,
  "doc.write_docx": WRITE_PATH,
  "artifact.render_pdf": { model: "read" },
  "artifact.render_docx": { model: "read" },
  "artifact.render_pptx": { model: "read" },
  "artifact.convert": { from_path: "read" },
  "artifact.preview": READ_PATH,
  "artifact.verify": READ_PATH,
  // A document model is judged by the images it names wherever it is passed on.
  "artifact.design_lint": { path: "read", model: "read" },
  // Opening a file with its default program can run it (a .desktop file, a script): judged as a write.
  "artifact.open": { path: "write" },
  "artifact.copy_to": { from_path: "read", target_dir: "write" },
  "artifact.pdf_merge": { paths: "read", output_path: "write" },
  "artifact.pdf_split": { path: "read", output_dir: "write" },
  "artifact.pdf_watermark": { path: "read", output_path: "write" },
  "artifact.pdf_extract_text": READ_PATH,
  "artifact.pdf_metadata": READ_PATH,
  "artifact.pdf_page_count": READ_PATH,
  "app.open": { path: "write" },
  "browser.download": { target: "write", save_as: "write" },
  "browser.upload": { path: "send" },
  "email.compose": { attachments: "send", attachment: "send" },
  "screen.verify": READ_PATH,
};

function pathUses(name: string): Readonly<Record<string, readonly PathUse[]>> | undefined {
  const args = PATH_ARGS[name];
  if (!args) return undefined;
  return Object.freeze(Object.fromEntries(Object.entries(args).map(([key, uses]) => [key, Object.freeze(Array.isArray(uses) ? [...uses] : [uses])])));
}

export const TOOL_REGISTRY: readonly ToolRegistryEntry[] = Object.freeze(
  ROWS.map(([name, category, baseRisk, description]) => {
    const paths = pathUses(name);
    return Object.freeze({ name, category, baseRisk, description, ...(paths ? { paths } : {}) });
  }),
);

const BY_NAME: ReadonlyMap<string, ToolRegistryEntry> = new Map(TOOL_REGISTRY.map((entry) => [entry.name, entry]));

export function registryEntry(name: string): ToolRegistryEntry | undefined {
  return BY_NAME.get(name);
}

export function categoryOfAction(name: string): string {
  return BY_NAME.get(name)?.category ?? "runtime";
}

const CATALOG_TEXT: string = (() => {
  const groups = new Map<string, string[]>();
  for (const entry of TOOL_REGISTRY) {
    const names = groups.get(entry.category);
    if (names) names.push(entry.name);
    else groups.set(entry.category, [entry.name]);
  }
  return [...groups].map(([category, names]) => `- ${category}: ${names.join(", ")}`).join("\n");
})();

export function toolCatalogText(): string {
  return CATALOG_TEXT;
}
