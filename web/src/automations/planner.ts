/** The step planner: a model plan of an automation goal, a keyword plan when the model fails, and the setup/run split. */
import { completeOnce } from "../agent/transport";
import type { AutomationStep, ReferenceItem } from "./types";

export interface PlanInput {
  prompt: string;
  referencedContext: ReferenceItem[];
}

export interface PlanResult {
  steps: AutomationStep[];
  missingDependencies: string[];
}

export const AUTOMATION_PLANNER_PROMPT = [
  "You plan an automation of Varnok, an AI coworker, as concrete, ordered steps. You execute nothing; you only plan.",
  "Rules:",
  "- Varnok works without a mouse: through APIs, connections, MCP tools and files. Never plan pixel clicks or screenshots.",
  "- Prefer connections and MCP tools over the browser.",
  "- Assume no target infrastructure exists. Without a concrete Sheet, Doc, folder or file address, id or path, add required setup steps that create it, initialise it, save its id, path or address in the run evidence and read it back.",
  "- For Google Sheets plan google.sheets.create, google.sheets.write_values and google.sheets.read_values; for Google Docs google.docs.create, google.docs.insert_text and google.docs.read; for Drive folders google.drive.create_folder and google.drive.get_file.",
  "- Always end with a verification and read-back step.",
  "- Put an explicit approval step before any external send, publication or destructive action.",
  "- Mark steps that need a connection that may be missing.",
  'Respond with ONLY minified JSON: {"steps":[{"title","instruction","required":true,"verificationHint"}]}',
].join("\n");

let stepCounter = 0;

function newStepId(): string {
  stepCounter += 1;
  return `step-${Date.now()}-${stepCounter.toString(36)}`;
}

function documentReferenceOf(ref: ReferenceItem): { kind?: string; path?: string; url?: string } | undefined {
  const doc = ref.metadata?.documentReference;
  return doc && typeof doc === "object" ? (doc as { kind?: string; path?: string; url?: string }) : undefined;
}

/** The kind and target a reference line shows: the document reference's, else the reference's own. */
function referenceKindAndTarget(ref: ReferenceItem): { kind: string; target: string | undefined } {
  const doc = documentReferenceOf(ref);
  const kind = typeof doc?.kind === "string" && doc.kind ? doc.kind : ref.kind;
  const target = [doc?.path, doc?.url, ref.refId].find((v): v is string => typeof v === "string" && v !== "");
  return { kind, target };
}

function planUserMessage(input: PlanInput): string {
  const goal = `Goal: ${input.prompt}`;
  if (input.referencedContext.length === 0) return goal;
  const items = input.referencedContext.map((ref) => {
    const { kind, target } = referenceKindAndTarget(ref);
    return `${kind}:${ref.label}${target && target !== ref.label ? ` (${target})` : ""}`;
  });
  return `${goal}\nReferences: ${items.join(", ")}`;
}

function parseModelSteps(content: string): Record<string, unknown>[] | null {
  const start = content.indexOf("{");
  const end = content.lastIndexOf("}");
  if (start < 0 || end < start) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(content.slice(start, end + 1));
  } catch {
    return null;
  }
  const steps = (parsed as { steps?: unknown } | null)?.steps;
  if (!Array.isArray(steps) || steps.length === 0) return null;
  return steps.map((s) => (s && typeof s === "object" ? (s as Record<string, unknown>) : {}));
}

const VERIFYING_TITLE = /verif|read.?back|confirm/i;

function verifyStep(order: number): AutomationStep {
  return {
    id: newStepId(),
    title: "Verify and read back",
    instruction: "Read back the produced output and confirm it satisfies the goal before completing.",
    referencedContext: [],
    required: true,
    order,
  };
}

function stepsFromModel(raw: Record<string, unknown>[], input: PlanInput): AutomationStep[] {
  const goal = input.prompt.trim() || "the automation goal";
  const steps = raw.map((s, i): AutomationStep => {
    const title = (typeof s.title === "string" ? s.title.trim() : "") || `Step ${i + 1}`;
    const instruction =
      typeof s.instruction === "string" && s.instruction.trim()
        ? s.instruction.trim()
        : `Complete "${title}" for this automation. Use the available tools and referenced context, then leave evidence that the step was actually done. Goal: ${goal}`;
    const step: AutomationStep = {
      id: newStepId(),
      title,
      instruction,
      referencedContext: i === 0 ? [...input.referencedContext] : [],
      required: s.required !== false,
      order: i,
    };
    if (typeof s.verificationHint === "string") step.verificationHint = s.verificationHint;
    return step;
  });
  if (!steps.some((s) => VERIFYING_TITLE.test(s.title))) steps.push(verifyStep(steps.length));
  return steps;
}

export async function planAutomationSteps(
  input: PlanInput,
  modelId: string,
  _userId: string,
  connected: (providerId: string) => boolean = () => true,
): Promise<PlanResult> {
  const missingDependencies = input.referencedContext.filter((r) => r.kind === "connection" && !connected(r.refId)).map((r) => r.label);
  try {
    const answer = await completeOnce(
      [
        { role: "system", content: AUTOMATION_PLANNER_PROMPT },
        { role: "user", content: planUserMessage(input) },
      ],
      modelId,
    );
    const raw = parseModelSteps(answer.content);
    if (!raw) throw new Error("planner answer has no steps");
    return { steps: stepsFromModel(raw, input), missingDependencies };
  } catch {
    return { steps: planFromReferencedContext(input), missingDependencies };
  }
}

// Word tests: bounded by anything but ASCII letters, digits and "_" (so accented letters are boundaries).
const GOOGLE_SHEETS = /\bgoogle\s*(?:sheets?|spreadsheets?|t[aá]bl[aá]zat)|\bsheets\.new\b|docs\.google\.com\/spreadsheets/i;
const SHEET_ADDRESS = /spreadsheets\/d\/[A-Za-z0-9_-]+/;
const GOOGLE_DOCS = /\bgoogle\s*(?:docs?|document|dokumentum)|docs\.google\.com\/document/i;
const DOC_ADDRESS = /document\/d\/[A-Za-z0-9_-]+/;
const DRIVE_FOLDER = /\bgoogle\s*drive|\bdrive\s*(?:folder|mappa)|\bgoogle\s*(?:folder|mappa)|drive\.google\.com/i;
const DRIVE_FOLDER_ADDRESS = /drive\.google\.com\/\S*folders\/[A-Za-z0-9_-]+/i;
const LOCAL_OUTPUT =
  /\b(?:save|write|export|output|produce|create|ment|mentsd|k[eé]sz[ií]ts|hozz\s+l[eé]tre)\b[\s\S]{0,80}?\b(?:file|folder|f[aá]jl|mapp[aá]|xlsx|csv|pdf|docx|txt|report|riport)/i;
const SEND_WORD = /\b(?:send|email|post|publish|tweet|message|notify|share)\b/i;
// Hungarian send words carry suffixes and accents ("küldd el", "emailben", "tedd közzé"), so they match by stem.
const HUNGARIAN_SEND_WORD = /(?<![\p{L}\p{N}_])(?:\p{L}*k[üu]ld\p{L}*|e-?mail\p{L}*|poszt\p{L}*|publik[aá]l\p{L}*|k[öo]zz[ée]\p{L}*|megoszt\p{L}*|[ée]rtes[ií]t\p{L}*)/iu;
const GOOGLE_REFERENCE = /google|gmail|sheets|docs|drive|calendar/i;

function goalSendsExternally(goal: string): boolean {
  return SEND_WORD.test(goal) || HUNGARIAN_SEND_WORD.test(goal);
}

export function planFromReferencedContext(input: PlanInput): AutomationStep[] {
  const goal = input.prompt ?? "";
  const refs = input.referencedContext ?? [];
  const connections = refs.filter((r) => r.kind === "connection");
  const googleRefs = connections.filter((r) => GOOGLE_REFERENCE.test(r.refId) || GOOGLE_REFERENCE.test(r.label));
  const drafts: Omit<AutomationStep, "id" | "order" | "required">[] = [];
  const add = (title: string, instruction: string, referencedContext: ReferenceItem[], verificationHint: string) =>
    drafts.push({ title, instruction, referencedContext: [...referencedContext], verificationHint });

  if (connections.length > 0) {
    add(
      "Gather inputs",
      `Read the data needed for the task from ${connections.map((r) => r.label).join(", ")} using their read tools (no mouse).`,
      connections,
      "Confirm each source returned data.",
    );
  }
  if (GOOGLE_SHEETS.test(goal)) {
    if (SHEET_ADDRESS.test(goal)) {
      add(
        "Validate Google Sheet",
        "Use the Google Sheet address or spreadsheetId given in the goal. Call google.sheets.get_metadata or google.sheets.read_values before using it; if it is not accessible, stop and report a blocker.",
        googleRefs,
        "Existing Google Sheet was read successfully.",
      );
    } else {
      add(
        "Create Google Sheet infrastructure",
        "Create the spreadsheet with google.sheets.create, write the needed headers or template rows with google.sheets.write_values, read it back with google.sheets.read_values, and use the new spreadsheetId in all later steps.",
        googleRefs,
        "Google Sheet was created, initialized, and read back.",
      );
    }
  }
  if (GOOGLE_DOCS.test(goal)) {
    if (DOC_ADDRESS.test(goal)) {
      add(
        "Validate Google Doc",
        "Use the Google Doc address or documentId given in the goal. Call google.docs.get_metadata or google.docs.read before updating it; if it is not accessible, stop and report a blocker.",
        googleRefs,
        "Existing Google Doc was read successfully.",
      );
    } else {
      add(
        "Create Google Doc infrastructure",
        "Create the document with google.docs.create, fill it with google.docs.insert_text or google.docs.batch_update, read it back with google.docs.read, and use the new documentId in all later steps.",
        googleRefs,
        "Google Doc was created, initialized, and read back.",
      );
    }
  }
  if (DRIVE_FOLDER.test(goal)) {
    if (DRIVE_FOLDER_ADDRESS.test(goal)) {
      add(
        "Validate Drive folder",
        "Use the Drive folder address given in the goal. Call google.drive.get_file on it before storing outputs there; if it is not accessible, stop and report a blocker.",
        googleRefs,
        "Existing Drive folder metadata was read successfully.",
      );
    } else {
      add(
        "Create Drive folder infrastructure",
        "Create the folder with google.drive.create_folder, verify it with google.drive.get_file, and use the new folderId for all later output steps.",
        googleRefs,
        "Drive folder was created and verified.",
      );
    }
  }
  if (LOCAL_OUTPUT.test(goal)) {
    add(
      "Prepare local output infrastructure",
      "Create the parent folder when needed, write the durable output with the right file, document, sheet or artifact tool, then verify it with file.exists and a read-back. A missing output path is not a missing input: choose a sensible path.",
      refs.filter((r) => r.kind !== "connection"),
      "Local output exists and was read back.",
    );
  }
  add("Do the work", goal.trim() || "Perform the requested task using the available tools and references.", refs, "Intermediate result looks correct.");
  add("Produce output", "Write the result to a durable output (file/sheet/doc) so it can be verified.", [], "Output artifact created.");
  if (goalSendsExternally(goal)) {
    add(
      "Request approval before sending",
      "This task sends/publishes externally. Request explicit approval before the send/publish action.",
      [],
      "User approved the external action.",
    );
  }
  add(
    "Verify and read back",
    "Read back the produced output and confirm it satisfies the goal before completing. Do not call task.complete until verification passes.",
    [],
    "Output was read back and matches the goal.",
  );
  return drafts.map((d, order) => ({ id: newStepId(), title: d.title, instruction: d.instruction, referencedContext: d.referencedContext, required: true, order, verificationHint: d.verificationHint }));
}

const SETUP_MARKERS = [
  "google.sheets.create",
  "google.docs.create",
  "google.drive.create_folder",
  "create google sheet infrastructure",
  "create google doc infrastructure",
  "create drive folder infrastructure",
  "prepare local output infrastructure",
  "validate google sheet",
  "validate google doc",
  "validate drive folder",
];

function isSetupStep(step: AutomationStep): boolean {
  const text = `${step.title}\n${step.instruction}`.toLowerCase();
  return SETUP_MARKERS.some((marker) => text.includes(marker));
}

const renumber = (steps: AutomationStep[]): AutomationStep[] => steps.map((s, order) => ({ ...s, order }));

export function splitSetupSteps(steps: AutomationStep[]): { setup: AutomationStep[]; run: AutomationStep[] } {
  const setup = steps.filter(isSetupStep);
  const run = steps.filter((s) => !isSetupStep(s));
  return { setup: renumber(setup), run: renumber(run.length > 0 ? run : steps) };
}
