/**
 * The rules that complete what the automation architect drafted, or build the whole draft from the text:
 * steps and checks, the one-time setup plan with its infrastructure steps and binding specs, the approval step.
 */
import { splitSetupSteps } from "../automations/planner";
import { defaultVerificationChecklist } from "../automations/records";
import type { AutomationStep, NormalizedSetupPlan, ReferenceItem, SetupBindingSpec, VerificationCheck } from "../automations/types";
import { normalizeProviderId } from "../connections/credentials";
import {
  cleanText,
  concreteDoc,
  concreteDriveFolder,
  concreteSheet,
  docsMention,
  driveMention,
  googleMention,
  hasApprovalWord,
  isObject,
  localId,
  localOutput,
  outputPathsInText,
  sheetsMention,
} from "./text-rules";

export interface InfrastructureEntry {
  resource: string;
  status: "existing" | "create_on_run" | "blocked";
  tool?: string;
  verification?: string;
}

export type DraftBindingSpec = SetupBindingSpec & { kind: SetupBindingSpec["kind"] | "url"; required: boolean };

export const AUTOMATION_CHECK_KINDS = ["file_exists", "file_read_back", "connection_read_back", "sheet_values_match", "doc_read_back", "contains_text", "manual_review", "custom"];
const BINDING_KINDS = ["google_sheet", "google_doc", "drive_folder", "local_folder", "local_file", "url", "other"];

const renumber = (steps: AutomationStep[]): AutomationStep[] => steps.map((s, order) => ({ ...s, order }));

export function normalizeDraftSteps(list: unknown, references: readonly ReferenceItem[]): AutomationStep[] {
  if (!Array.isArray(list)) return [];
  const steps: AutomationStep[] = [];
  list.forEach((item, i) => {
    if (!isObject(item)) return;
    const instruction = cleanText(item.instruction, 1200) ?? cleanText(item.prompt, 1200) ?? cleanText(item.description, 1200);
    if (instruction === undefined) return;
    const hint = cleanText(item.verificationHint, 300) ?? cleanText(item.verify, 300);
    steps.push({
      id: cleanText(item.id, 80) ?? localId("step"),
      title: cleanText(item.title, 100) ?? `Step ${i + 1}`,
      instruction,
      referencedContext: i === 0 ? [...references] : [],
      required: item.required !== false,
      order: 0,
      ...(hint !== undefined ? { verificationHint: hint } : {}),
    });
  });
  return renumber(steps);
}

const READ_BACK_TITLE = /read.?back|verify|confirm/i;

export function normalizeDraftChecks(list: unknown): VerificationCheck[] {
  const checks: VerificationCheck[] = [];
  if (Array.isArray(list)) {
    list.forEach((item, i) => {
      if (!isObject(item)) return;
      const description = cleanText(item.description, 400);
      checks.push({
        id: cleanText(item.id, 80) ?? localId("v"),
        title: cleanText(item.title, 140) ?? `Verification ${i + 1}`,
        ...(description !== undefined ? { description } : {}),
        kind: typeof item.kind === "string" && AUTOMATION_CHECK_KINDS.includes(item.kind) ? item.kind : "file_read_back",
        required: item.required !== false,
        ...(isObject(item.config) ? { config: item.config } : {}),
      });
    });
  }
  if (!checks.some((c) => c.kind === "file_read_back" || READ_BACK_TITLE.test(c.title))) checks.push(...defaultVerificationChecklist());
  return checks;
}

const isGoogleConnection = (r: ReferenceItem) => r.kind === "connection" && normalizeProviderId(r.refId) === "google-workspace";

function planText(prompt: string, plan: readonly InfrastructureEntry[], withStatus: boolean): string {
  const lines = plan.map((e) => [e.resource, withStatus ? e.status : undefined, e.tool].filter(Boolean).join(" "));
  return [prompt, ...lines].join("\n");
}

const hasLocalOutput = (text: string) => localOutput(text) || outputPathsInText(text).length > 0;

export function addInferredChecks(checks: readonly VerificationCheck[], prompt: string, references: readonly ReferenceItem[], plan: readonly InfrastructureEntry[] = []): VerificationCheck[] {
  const text = planText(prompt, plan, false);
  const out = [...checks];
  const add = (kind: string, title: string, description: string) => {
    if (out.some((c) => c.kind === kind || c.title.toLowerCase() === title.toLowerCase())) return;
    out.push({ id: localId("v"), title, description, kind, required: true });
  };
  if (googleMention(text) || references.some(isGoogleConnection)) {
    add("connection_read_back", "Google Workspace connection call succeeded", "A required Google Workspace API call returned usable data.");
  }
  if (sheetsMention(text)) add("sheet_values_match", "Google Sheet was read back with expected structure", "The target Google Sheet exists and the expected headers or rows were read back.");
  if (docsMention(text)) add("doc_read_back", "Google Doc was read back", "The target Google Doc exists and its content was read back.");
  if (hasLocalOutput(text)) {
    add("file_exists", "Local output exists", "The created local file or folder exists before completion.");
    add("file_read_back", "Local output was read back", "The produced local output was read back before completion.");
  }
  return out;
}

export function bindingSpecsFromText(prompt: string, references: readonly ReferenceItem[], plan: readonly InfrastructureEntry[] = []): DraftBindingSpec[] {
  const text = planText(prompt, plan, true);
  const specs: DraftBindingSpec[] = [];
  if (sheetsMention(text)) specs.push({ key: "target_sheet", label: "Target Google Sheet", kind: "google_sheet", required: true, description: "Reusable spreadsheet created or validated during setup." });
  if (docsMention(text)) specs.push({ key: "target_doc", label: "Target Google Doc", kind: "google_doc", required: true, description: "Reusable document created or validated during setup." });
  if (driveMention(text)) specs.push({ key: "target_drive_folder", label: "Target Drive folder", kind: "drive_folder", required: true, description: "Reusable Drive folder created or validated during setup." });
  if (hasLocalOutput(text) || references.some((r) => r.kind === "folder")) {
    specs.push({ key: "local_output", label: "Local output location", kind: "local_file", required: false, description: "Reusable local output path prepared during setup when needed." });
  }
  return specs;
}

export const SETUP_STEP_TEXTS = {
  "Validate Google Sheet":
    "Use the provided Google Sheet URL or spreadsheetId as an existing target. Before writing or reading business data, call google.sheets.get_metadata or google.sheets.read_values to prove the sheet exists and is accessible. If it is not accessible, report the blocker instead of inventing a replacement.",
  "Create Google Sheet infrastructure":
    "No concrete Google Sheet was provided. Create the required Google Sheet with google.sheets.create, choose a clear business title, write the needed headers/template rows with google.sheets.write_values, then call google.sheets.read_values. Keep the spreadsheetId and URL from the tool result in the run evidence and use that same sheet for all later steps.",
  "Validate Google Doc":
    "Use the provided Google Doc URL or documentId as an existing target. Before updating it, call google.docs.get_metadata or google.docs.read to prove the document exists and is accessible. If it is not accessible, report the blocker instead of inventing a replacement.",
  "Create Google Doc infrastructure":
    "No concrete Google Doc was provided. Create the required Google Doc with google.docs.create, insert the initial section structure/template with google.docs.insert_text or google.docs.batch_update, then call google.docs.read. Keep the documentId and URL from the tool result in the run evidence and use that same doc for all later steps.",
  "Validate Drive folder":
    "Use the provided Drive folder URL or folderId as an existing target. Call google.drive.get_file to prove the folder exists and is accessible before writing files into it.",
  "Create Drive folder infrastructure":
    "No concrete Drive folder was provided. Create the required folder with google.drive.create_folder, choose a clear business name, and verify it with google.drive.get_file before storing outputs there. Keep the folderId and URL in the run evidence for later steps.",
  "Prepare local output infrastructure":
    "If the workflow needs a local output file or folder, create the parent folder with file.mkdir when needed, create the durable output with the appropriate file/document/sheet/artifact tool, and verify it with file.exists plus a read-back. Do not treat a missing output path as a missing input.",
} as const;

type SetupTitle = keyof typeof SETUP_STEP_TEXTS;

export function infrastructureSteps(prompt: string, references: readonly ReferenceItem[], plan: readonly InfrastructureEntry[] = []): AutomationStep[] {
  const text = planText(prompt, plan, true);
  const google = references.filter(isGoogleConnection);
  const local = references.filter((r) => r.kind !== "connection");
  const steps: AutomationStep[] = [];
  const add = (title: SetupTitle, refs: readonly ReferenceItem[], verificationHint: string) =>
    steps.push({ id: localId("step"), title, instruction: SETUP_STEP_TEXTS[title], referencedContext: [...refs], required: true, order: steps.length, verificationHint });
  if (sheetsMention(text)) {
    if (concreteSheet(text, references)) add("Validate Google Sheet", google, "Existing Google Sheet metadata or values were read successfully.");
    else add("Create Google Sheet infrastructure", google, "Google Sheet was created, initialized, and read back with expected headers/template rows.");
  }
  if (docsMention(text)) {
    if (concreteDoc(text, references)) add("Validate Google Doc", google, "Existing Google Doc metadata or contents were read successfully.");
    else add("Create Google Doc infrastructure", google, "Google Doc was created, initialized, and read back.");
  }
  if (driveMention(text)) {
    if (concreteDriveFolder(text, references)) add("Validate Drive folder", google, "Existing Drive folder metadata was read successfully.");
    else add("Create Drive folder infrastructure", google, "Drive folder was created and metadata read-back succeeded.");
  }
  if (hasLocalOutput(text)) add("Prepare local output infrastructure", local, "Local output path exists and the produced content was read back.");
  return steps;
}

function specFromModel(item: unknown): DraftBindingSpec | undefined {
  if (!isObject(item)) return undefined;
  const key = cleanText(item.key, 80) ?? cleanText(item.id, 80) ?? cleanText(item.name, 80);
  const label = cleanText(item.label, 120) ?? cleanText(item.name, 120) ?? cleanText(item.key, 120);
  const kind = typeof item.kind === "string" ? item.kind : typeof item.type === "string" ? item.type : undefined;
  if (key === undefined || label === undefined || kind === undefined || !BINDING_KINDS.includes(kind)) return undefined;
  return { key, label, kind: kind as DraftBindingSpec["kind"], required: item.required !== false, description: cleanText(item.description, 300) ?? "" };
}

export function buildSetupPlan(answer: Record<string, unknown>, prompt: string, references: readonly ReferenceItem[], plan: readonly InfrastructureEntry[] = []): NormalizedSetupPlan {
  const setup = isObject(answer.setupPlan) ? answer.setupPlan : {};
  let steps = normalizeDraftSteps(setup.steps, references);
  if (steps.length === 0) steps = infrastructureSteps(prompt, references, plan);
  steps = renumber(steps);
  const modelSpecs = Array.isArray(setup.bindingSpecs) ? setup.bindingSpecs : Array.isArray(setup.bindings) ? setup.bindings : [];
  const specs = modelSpecs.map(specFromModel).filter((s): s is DraftBindingSpec => s !== undefined);
  for (const spec of bindingSpecsFromText(prompt, references, plan)) {
    if (!specs.some((s) => s.key === spec.key || (s.kind === spec.kind && s.label === spec.label))) specs.push(spec);
  }
  const needed = setup.required === true || steps.length > 0 || specs.some((s) => s.required);
  if (!needed) return { status: "not_required", steps: [], verificationChecklist: [], bindingSpecs: [], bindings: [] };
  const checks = steps.length > 0 ? addInferredChecks(normalizeDraftChecks(setup.verificationChecklist), prompt, references, plan) : [];
  return { status: "pending", steps, verificationChecklist: checks, bindingSpecs: specs as SetupBindingSpec[], bindings: [] };
}

/** The recurring run must not provision again; a list made only of such steps is kept whole. */
export function dropInfrastructureSteps(steps: readonly AutomationStep[]): AutomationStep[] {
  return splitSetupSteps([...steps]).run;
}

const APPROVAL_WORDING = /approval|approve|jóváhagy|confirm/i;

export function insertApprovalStep(steps: readonly AutomationStep[], prompt: string): AutomationStep[] {
  if (!hasApprovalWord(prompt) || steps.some((s) => APPROVAL_WORDING.test(`${s.title}\n${s.instruction}`))) return renumber([...steps]);
  const approval: AutomationStep = {
    id: localId("step"),
    title: "Request approval",
    instruction: "Before any external send, publish, submit, overwrite, or destructive action, ask the admin for explicit approval and wait for the answer.",
    referencedContext: [],
    required: true,
    order: 0,
    verificationHint: "Admin explicitly approved the external or destructive action.",
  };
  const out = [...steps];
  out.splice(Math.max(0, out.length - 1), 0, approval);
  return renumber(out);
}
