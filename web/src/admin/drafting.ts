/**
 * Automation drafting for administrators: the architect's answer (or nothing, when it fails) completed by
 * deterministic rules into a whole automation, stored disabled until reviewed.
 */
import { UTILITY_MODEL } from "../agent/models";
import { describeFailure } from "../ui/plain-text";
import { automationPolicyFromAutonomy } from "../automations/records";
import type {
  ApprovalPolicy,
  Automation,
  AutomationSafetyPolicy,
  AutomationStep,
  AutomationTrigger,
  CreateAutomationInput,
  FolderWatchEvent,
  ReferenceItem,
  SetupPlan,
} from "../automations/types";
import { fileReference, mentionReference, urlReference, type DocumentReference, type MentionResource } from "../chat/references";
import { normalizeProviderId } from "../connections/credentials";
import { buildSetupPlan, addInferredChecks, dropInfrastructureSteps, insertApprovalStep, normalizeDraftChecks, normalizeDraftSteps, type InfrastructureEntry } from "./setup-plan";
import { parseJsonObject, type CompleteFn, type SkillDraft, type SkillDraftsResult, type GenerateSkillDraftsInput } from "./skill-generator";
import { cleanText, googleMention, hasDestroyWord, hasSendWord, isObject, localId, outputPathsInText, pathIsFile, webAddressesInText, windowsPathsInText } from "./text-rules";

export const ADMIN_REQUIRED = "admin_required";
export const EMPTY_AUTOMATION_TEXT = "empty_automation_text";
export const DEFAULT_DRAFT_NAME = "Admin automation draft";

export interface ReadinessItem {
  kind: string;
  refId: string;
  label: string;
  message: string;
  action?: unknown;
}

export interface ReadinessReport {
  blockers: ReadinessItem[];
  warnings: ReadinessItem[];
  ok: boolean;
}

export interface AutomationDraftResult {
  automation: Automation;
  dependencyReport: ReadinessReport;
  warnings: string[];
  setupRunId?: string;
  skillDrafts: SkillDraft[];
}

export interface DraftAutomationInput {
  userId: string;
  projectId?: string | null;
  isAdmin: boolean;
  text: string;
}

/** What drafting reaches outside its own rules; the application's wiring is in draft-services.ts. */
export interface DraftServices {
  /** The back end's answer to whether the signed-in caller is an administrator. */
  isAdminInBackend(): Promise<boolean>;
  searchMentionResources(input: { userId: string; workspaceId?: string | null }): Promise<MentionResource[]>;
  complete: CompleteFn;
  createAutomation(input: CreateAutomationInput): Promise<Automation>;
  getAutomation(id: string): Promise<Automation | null | undefined>;
  checkAutomationReadiness(automation: Automation, context: { userId: string; workspaceId?: string }): Promise<ReadinessReport>;
  hasSetupWork(plan: SetupPlan | undefined): boolean;
  runAutomationSetup(automationId: string, options: { reason: string }): Promise<{ status: string; automationRunId?: string }>;
  planFromReferencedContext(input: { prompt: string; referencedContext: ReferenceItem[] }): AutomationStep[];
  generateSkillDrafts(input: GenerateSkillDraftsInput): Promise<SkillDraftsResult>;
}

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

// ---- trigger and policy ---------------------------------------------------------------------------------------

const positiveRounded = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.round(v) : undefined);
const FOLDER_EVENTS: FolderWatchEvent[] = ["file_created", "file_modified", "file_created_or_modified"];

function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

export function normalizeTrigger(value: unknown): AutomationTrigger {
  if (!isObject(value)) return { kind: "manual" };
  const kind = (typeof value.kind === "string" ? value.kind : typeof value.type === "string" ? value.type : "").toLowerCase();
  if (kind === "folder_watch" || kind === "folder-watch" || kind === "folder") {
    const pattern = cleanText(value.pattern, 80);
    return {
      kind: "folder_watch",
      path: cleanText(value.path, 500) ?? cleanText(value.folderPath, 500) ?? "",
      ...(pattern !== undefined ? { pattern } : {}),
      event: FOLDER_EVENTS.includes(value.event as FolderWatchEvent) ? (value.event as FolderWatchEvent) : "file_created_or_modified",
      debounceMs: positiveRounded(value.debounceMs) ?? 500,
      stableForMs: positiveRounded(value.stableForMs) ?? 1000,
      includeSubfolders: value.includeSubfolders === true,
      pollIntervalMs: positiveRounded(value.pollIntervalMs) ?? 30000,
    };
  }
  if (["schedule", "cron", "interval", "daily", "weekly", "monthly"].includes(kind)) {
    const cron = cleanText(value.cron, 80);
    const intervalMinutes = positiveRounded(value.intervalMinutes) ?? positiveRounded(value.minutes);
    if (cron === undefined && intervalMinutes === undefined) return { kind: "manual" };
    return {
      kind: "schedule",
      ...(cron !== undefined ? { cron } : {}),
      ...(intervalMinutes !== undefined ? { intervalMinutes } : {}),
      timezone: cleanText(value.timezone, 80) ?? systemTimeZone(),
    };
  }
  if (kind === "connection_event" || kind === "connection-event") {
    const providerId = cleanText(value.providerId, 80) ?? cleanText(value.provider, 80);
    const eventType = cleanText(value.eventType, 80) ?? cleanText(value.event, 80);
    if (providerId === undefined || eventType === undefined) return { kind: "manual" };
    return { kind: "connection_event", providerId, eventType, ...(isObject(value.filter) ? { filter: value.filter as { keywords?: string[] } } : {}) };
  }
  return { kind: "manual" };
}

/** The model's policy may tighten but never loosen what the prompt's wording implies. */
export function buildSafetyPolicy(model: unknown, prompt: string): AutomationSafetyPolicy {
  const m = isObject(model) ? model : {};
  const base = automationPolicyFromAutonomy("semi");
  const sends = hasSendWord(prompt);
  const destroys = hasDestroyWord(prompt);
  const maxRuntimeMinutes = positiveRounded(m.maxRuntimeMinutes);
  const maxToolCalls = positiveRounded(m.maxToolCalls);
  return {
    ...base,
    autonomyMode: m.autonomyMode === "manual" || m.autonomyMode === "safe_reads" || m.autonomyMode === "semi" ? m.autonomyMode : "safe_reads",
    externalWrite: sends || destroys ? "ask" : m.externalWrite === "ask" || m.externalWrite === "block" ? m.externalWrite : "allow",
    externalSend: sends ? "ask" : m.externalSend === "block" ? "block" : "ask",
    destructive: destroys ? "ask_strong" : m.destructive === "block" ? "block" : "ask_strong",
    processExec: m.processExec === "block" ? "block" : "ask",
    ...(maxRuntimeMinutes !== undefined ? { maxRuntimeMinutes } : {}),
    ...(maxToolCalls !== undefined ? { maxToolCalls } : {}),
  };
}

// ---- name, description, references ------------------------------------------------------------------------------

export function draftName(answer: Record<string, unknown>, text: string): string {
  const given = cleanText(answer.name, 80);
  if (given !== undefined) return given;
  const first = text
    .split(/[.!?\n]/)
    .map((p) => p.trim())
    .find((p) => p !== "");
  return first !== undefined ? first.slice(0, 72) : DEFAULT_DRAFT_NAME;
}

const REFERENCE_KINDS = ["app", "skill", "connection", "mcp", "memory", "workflow", "web_source", "x_post", "x_user", "file", "folder", "drive_file", "drive_folder"];

function referenceFromDocument(doc: DocumentReference, kind: string): ReferenceItem {
  return {
    id: localId("ref"),
    kind,
    label: doc.label,
    refId: doc.url || doc.path || doc.id,
    displayText: `@${doc.label}`,
    metadata: { documentReference: doc },
    insertedAt: new Date().toISOString(),
    status: "available",
    resolvedAtSendTime: true,
  };
}

const referenceKey = (kind: string, refId: string) => `${kind}:${kind === "connection" ? normalizeProviderId(refId) : refId}`.toLowerCase();

export const GOOGLE_PLACEHOLDER: MentionResource = {
  kind: "connection",
  refId: "google-workspace",
  label: "Google",
  available: false,
  detail: "Required for Google Workspace tools",
  metadata: {},
};

export function collectDraftReferences(answer: Record<string, unknown>, catalog: readonly MentionResource[], text: string): ReferenceItem[] {
  const outputs = new Set(outputPathsInText(text).map((p) => p.toLowerCase()));
  const out: ReferenceItem[] = [];
  const seen = new Set<string>();
  const add = (ref: ReferenceItem) => {
    if ((ref.kind === "file" || ref.kind === "folder") && outputs.has(ref.refId.toLowerCase())) return;
    const key = referenceKey(ref.kind, ref.refId);
    if (seen.has(key)) return;
    seen.add(key);
    out.push(ref);
  };
  for (const path of windowsPathsInText(text)) {
    const kind = pathIsFile(path) ? "file" : "folder";
    add(referenceFromDocument(fileReference(path, kind), kind));
  }
  for (const address of webAddressesInText(text)) add(referenceFromDocument(urlReference(address), "web_source"));
  for (const item of Array.isArray(answer.references) ? answer.references : []) {
    if (!isObject(item)) continue;
    const kind = typeof item.kind === "string" ? item.kind : undefined;
    if (kind !== undefined && !REFERENCE_KINDS.includes(kind)) continue;
    const refId = (cleanText(item.refId, 180) ?? cleanText(item.id, 180))?.toLowerCase();
    const label = (cleanText(item.label, 180) ?? cleanText(item.name, 180))?.toLowerCase();
    const match = catalog.find(
      (e) =>
        (kind === undefined || e.kind === kind) &&
        ((refId !== undefined && e.refId.toLowerCase() === refId) || (label !== undefined && (e.label.toLowerCase() === label || e.refId.toLowerCase() === label))),
    );
    if (match) add(mentionReference(match));
  }
  const lower = text.toLowerCase();
  for (const entry of catalog) {
    const label = entry.label.toLowerCase();
    if (label.length >= 4 && lower.includes(label)) add(mentionReference(entry));
  }
  return out;
}

/** A Google task needs the Google Workspace connection: the catalog's, else a placeholder that needs setup. */
export function withGoogleConnection(references: readonly ReferenceItem[], catalog: readonly MentionResource[], text: string, prompt: string): ReferenceItem[] {
  const isGoogle = (kind: string, refId: string) => kind === "connection" && normalizeProviderId(refId) === "google-workspace";
  if (!(googleMention(text) || googleMention(prompt)) || references.some((r) => isGoogle(r.kind, r.refId))) return [...references];
  const entry = catalog.find((e) => isGoogle(e.kind, e.refId)) ?? GOOGLE_PLACEHOLDER;
  return [...references, mentionReference(entry)];
}

function infrastructurePlanOf(answer: Record<string, unknown>): InfrastructureEntry[] {
  const entries: InfrastructureEntry[] = [];
  for (const item of Array.isArray(answer.infrastructurePlan) ? answer.infrastructurePlan : []) {
    if (!isObject(item)) continue;
    const resource = cleanText(item.resource, 160) ?? cleanText(item.name, 160);
    const status = cleanText(item.status, 40);
    if (resource === undefined || (status !== "existing" && status !== "create_on_run" && status !== "blocked")) continue;
    const tool = cleanText(item.tool, 120);
    const verification = cleanText(item.verification, 240);
    entries.push({ resource, status, ...(tool !== undefined ? { tool } : {}), ...(verification !== undefined ? { verification } : {}) });
  }
  return entries;
}

const texts = (list: unknown, n: number) =>
  (Array.isArray(list) ? list.slice(0, 8) : []).map((w) => cleanText(w, n)).filter((w): w is string => w !== undefined);

const nonEmptyList = (...lists: unknown[]) => lists.find((l) => Array.isArray(l) && l.length > 0);

const unique = (items: readonly string[]) => [...new Set(items)];

// ---- the architect --------------------------------------------------------------------------------------------

export function architectSystemPrompt(): string {
  return [
    "You are an automation architect for Varnok. Convert admin workflow instructions into a complete automation that can run in the real world after it is tested/enabled.",
    "Think internally through exactly these stages before writing JSON: goal, trigger, inputs, existing resources, missing infrastructure, provisioning strategy, tool/API plan, data schema, safety/approval, verification.",
    "Return ONLY minified JSON with keys: name, description, prompt, trigger, references, setupPlan, runPlan, verificationChecklist, safetyPolicy, infrastructurePlan, assumptions, warnings.",
    "Triggers: manual, schedule with cron/intervalMinutes/timezone, connection_event, folder_watch.",
    'If no explicit trigger exists, use {"kind":"manual"}.',
    "Never pretend a Google Sheet, Google Doc, Drive folder, local file, or local folder exists unless the admin supplied a concrete URL/id/path or the resourceCatalog contains that exact resource.",
    "Split the workflow into setupPlan and runPlan. setupPlan is one-time provisioning/validation; runPlan is the recurring task that must not recreate setup infrastructure.",
    "If required infrastructure is missing but the needed connection/tool exists, put it in setupPlan with required steps that create it once, initialize its structure, save the resulting id/path/url in run evidence, and read it back. Do not put create-infrastructure steps in runPlan.",
    "For Google Sheets use google.sheets.create, google.sheets.write_values, then google.sheets.read_values. For existing Sheets validate with google.sheets.get_metadata or google.sheets.read_values before writing.",
    "For Google Docs use google.docs.create, insert_text or batch_update, then google.docs.read. For existing Docs validate with google.docs.get_metadata or google.docs.read.",
    "For Drive folders use google.drive.create_folder then google.drive.get_file; for existing folders validate metadata first.",
    "For local outputs create parent folders/files with file/document/sheet/artifact tools and verify file.exists plus read-back. Missing output paths are not missing input blockers.",
    'setupPlan shape: {"required":true,"steps":[...],"verificationChecklist":[...],"bindingSpecs":[{"key","label","kind","required":true}]}.',
    'runPlan shape: {"prompt":"...","steps":[...],"verificationChecklist":[...]}. runPlan steps may use provisioned bindings such as target_sheet or target_drive_folder but must not recreate them.',
    "Always include ordered concrete runPlan steps, a durable output, and at least one read-back verification.",
    "External send/publish/submit/destructive actions must keep approval/safety ask.",
    "Do not mention AI, assistant, draft source, or implementation provenance in user-visible fields.",
  ].join(" ");
}

/** The architect's answer as an object (empty when it holds none); a failed request throws. */
export async function askAutomationArchitect(text: string, catalog: readonly MentionResource[], complete: CompleteFn): Promise<Record<string, unknown>> {
  const user = JSON.stringify({
    adminText: text,
    explicitReferences: [],
    resourceCatalog: catalog.slice(0, 120).map((e) => ({ kind: e.kind, refId: e.refId, label: e.label, detail: e.detail, available: e.available })),
  });
  const { content } = await complete(
    [
      { role: "system", content: architectSystemPrompt() },
      { role: "user", content: user },
    ],
    UTILITY_MODEL,
  );
  return parseJsonObject(content);
}

// ---- the draft --------------------------------------------------------------------------------------------

export interface DraftPieces {
  input: CreateAutomationInput;
  warnings: string[];
}

/** Everything the rules make of the text and the architect's answer, before anything is stored. */
export function composeDraft(
  answer: Record<string, unknown>,
  text: string,
  catalog: readonly MentionResource[],
  context: { userId: string; projectId?: string | null; planFromReferencedContext: DraftServices["planFromReferencedContext"] },
): DraftPieces {
  const runPlan = isObject(answer.runPlan) ? answer.runPlan : {};
  const name = draftName(answer, text);
  const description = cleanText(answer.description, 300) ?? cleanText(text, 220) ?? "";
  const prompt = cleanText(runPlan.prompt, 4000) ?? cleanText(answer.prompt, 4000) ?? text;
  const references = withGoogleConnection(collectDraftReferences(answer, catalog, text), catalog, text, prompt);
  const trigger = normalizeTrigger(answer.trigger);
  const plan = infrastructurePlanOf(answer);
  const setupPlan = buildSetupPlan(answer, prompt, references, plan);
  let steps = normalizeDraftSteps(nonEmptyList(runPlan.steps, answer.steps), references);
  if (steps.length === 0) steps = context.planFromReferencedContext({ prompt, referencedContext: references });
  steps = insertApprovalStep(dropInfrastructureSteps(steps), prompt);
  const checks = addInferredChecks(normalizeDraftChecks(nonEmptyList(runPlan.verificationChecklist, answer.verificationChecklist)), prompt, references);
  const safetyPolicy = buildSafetyPolicy(answer.safetyPolicy, prompt);
  const warnings = [
    ...texts(answer.warnings, 240).map((w) => `AI builder warning: ${w}`),
    ...texts(answer.assumptions, 240).map((w) => `AI builder assumption: ${w}`),
    ...plan.filter((e) => e.status === "blocked").map((e) => `Infrastructure blocker: ${e.resource}${e.verification ? ` (${e.verification})` : ""}`),
  ];
  const approvalPolicy: ApprovalPolicy & { allowAlwaysSafeActions: boolean } = {
    externalSendRequiresApproval: true,
    destructiveRequiresApproval: true,
    allowAlwaysSafeActions: true,
  };
  const input: CreateAutomationInput = {
    userId: context.userId,
    ...(context.projectId ? { workspaceId: context.projectId } : {}),
    name,
    description,
    enabled: false,
    chatMode: "create_new",
    chatVisibility: "private_local",
    trigger,
    taskTemplate: {
      prompt,
      requiredConnectionIds: unique(references.filter((r) => r.kind === "connection").map((r) => normalizeProviderId(r.refId))),
      skillIds: unique(references.filter((r) => r.kind === "skill").map((r) => r.refId)),
    },
    autonomyMode: "semi",
    approvalPolicy,
    prompt,
    referencedContext: references,
    steps,
    verificationChecklist: checks,
    safetyPolicy,
    setupPlan,
  };
  return { input, warnings };
}

export async function draftAutomation(input: DraftAutomationInput, services: DraftServices): Promise<AutomationDraftResult> {
  if (!input.isAdmin) throw new Error(ADMIN_REQUIRED);
  // The page's flag is only a hint: the back end decides.
  let confirmed = false;
  try {
    confirmed = await services.isAdminInBackend();
  } catch {
    confirmed = false;
  }
  if (!confirmed) throw new Error(ADMIN_REQUIRED);
  const text = String(input.text ?? "").trim();
  if (text === "") throw new Error(EMPTY_AUTOMATION_TEXT);
  const projectId = input.projectId || undefined;
  const warnings: string[] = [];

  let catalog: MentionResource[] = [];
  try {
    catalog = await services.searchMentionResources({ userId: input.userId, workspaceId: projectId ?? null });
  } catch (error) {
    warnings.push(`Resource catalog unavailable: ${errorMessage(error)}`);
  }

  let answer: Record<string, unknown> = {};
  try {
    answer = await askAutomationArchitect(text, catalog, services.complete);
  } catch (error) {
    warnings.push(`AI draft unavailable; deterministic fallback was used: ${errorMessage(error)}`);
  }

  const pieces = composeDraft(answer, text, catalog, { userId: input.userId, projectId, planFromReferencedContext: services.planFromReferencedContext });
  warnings.push(...pieces.warnings);

  const stored = await services.createAutomation(pieces.input);
  const dependencyReport = await services.checkAutomationReadiness(stored, { userId: input.userId, ...(projectId ? { workspaceId: projectId } : {}) });

  let setupRunId: string | undefined;
  if (dependencyReport.ok && services.hasSetupWork(stored.setupPlan)) {
    try {
      setupRunId = (await services.runAutomationSetup(stored.id, { reason: "admin_builder_setup" })).automationRunId;
    } catch (error) {
      warnings.push(`Setup was not started: ${errorMessage(error)}`);
    }
  }

  let automation = stored;
  try {
    automation = (await services.getAutomation(stored.id)) ?? stored;
  } catch {
    automation = stored;
  }

  const skills = await services.generateSkillDrafts({
    userId: input.userId,
    workspaceId: projectId ?? null,
    adminText: text,
    automation,
    availableConnectionIds: automation.taskTemplate.requiredConnectionIds ?? [],
  });
  warnings.push(...skills.warnings);

  return { automation, dependencyReport, warnings, ...(setupRunId !== undefined ? { setupRunId } : {}), skillDrafts: skills.drafts };
}

/** The builder chat's line for how the draft's one-time setup run ended. */
export function setupEndedMessage(name: string, run: { status: string; error?: string } | null): string {
  if (!run) return `The one-time setup run of ${name} can no longer be found; open the automation to run its setup again.`;
  if (run.status === "completed") return `The one-time setup of ${name} finished. Review the draft and enable it when you are ready.`;
  if (run.status === "cancelled") return `The one-time setup of ${name} was stopped before it finished. Run it again from the automation's page.`;
  const reason = run.error ? ` ${describeFailure(run.error, "en", { outcome: "partial" }).sentence}` : "";
  return `The one-time setup of ${name} failed.${reason} Fix what it needs, then run the setup again from the automation's page.`;
}

/** The builder chat's line for a created draft. */
export function draftCreatedMessage(result: AutomationDraftResult): string {
  const blockers = result.dependencyReport.blockers.length;
  const readiness = blockers > 0 ? ` ${blockers} dependency blocker needs attention before enabling.` : " It is ready to review and test.";
  const setup = result.setupRunId ? " Its one-time setup run has started; I will tell you here how it ends." : "";
  const warnings = result.warnings.length > 0 ? ` ${result.warnings.join(" ")}` : "";
  return `Draft created: ${result.automation.name}.${readiness}${setup}${warnings}`;
}
