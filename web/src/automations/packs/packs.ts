/** The nine built-in automation packs: complete automations every user finds as drafts. */
import { mentionReference } from "../../chat/references";
import { machineTimeZone } from "../templates";
import type {
  AutomationSafetyPolicy,
  AutomationStep,
  AutomationTrigger,
  CreateAutomationInput,
  ReferenceItem,
  SetupPlan,
  VerificationCheck,
  VerificationCheckKind,
} from "../types";

export const PACK_VERSION = 1;

export interface AutomationPackStep {
  id: string;
  title: string;
  instruction: string;
  required: boolean;
  verificationHint: string;
  connectionRefs?: string[];
}

export interface AutomationPack {
  packId: string;
  name: string;
  description: string;
  trigger: AutomationTrigger;
  skillIds: string[];
  requiredConnectionIds: string[];
  referenceConnectionIds: string[];
  prompt: string;
  steps: AutomationPackStep[];
  verificationChecklist: VerificationCheck[];
  safetyPolicy: AutomationSafetyPolicy;
  setupPlan?: SetupPlan;
}

const READ_MOSTLY: AutomationSafetyPolicy = {
  autonomyMode: "safe_reads",
  externalWrite: "ask",
  externalSend: "ask",
  destructive: "ask_strong",
  processExec: "block",
  maxRuntimeMinutes: 20,
  maxToolCalls: 50,
};
const WORKING: AutomationSafetyPolicy = { ...READ_MOSTLY, autonomyMode: "semi" };

const GOOGLE = "google-workspace";

function step(id: string, title: string, instruction: string, verificationHint: string, options: { optional?: boolean; connectionRefs?: string[] } = {}): AutomationPackStep {
  const s: AutomationPackStep = { id, title, instruction, required: !options.optional, verificationHint };
  if (options.connectionRefs) s.connectionRefs = options.connectionRefs;
  return s;
}

function check(id: string, title: string, kind: VerificationCheckKind, description?: string): VerificationCheck {
  const c: VerificationCheck = { id, title, kind, required: true };
  if (description) c.description = description;
  return c;
}

const lines = (...text: string[]) => text.join("\n");

export const AUTOMATION_PACKS: readonly AutomationPack[] = [
  {
    packId: "email-triage-reply-drafts",
    name: "Email triage and reply drafts",
    description: "Triage recent unread or important mail and prepare reply drafts in the original threads; never sends.",
    trigger: { kind: "manual" },
    skillIds: ["email-ops"],
    requiredConnectionIds: [GOOGLE],
    referenceConnectionIds: [GOOGLE],
    prompt: lines(
      "Triage my recent unread or important Gmail messages.",
      "Read each whole thread before deciding anything, and classify it as urgent reply, normal reply, waiting/no action, newsletter/noise or uncertain.",
      "Create reply drafts only inside the original threads. Never send an email.",
      "Ask before applying labels, archiving or any other mailbox change.",
      "Finish with a summary of the handled threads, the draft ids and the uncertain items.",
    ),
    steps: [
      step("email-search", "Search inbox", "Search Gmail for recent unread or important messages.", "Gmail search returned concrete message or thread ids.", { connectionRefs: [GOOGLE] }),
      step("email-read", "Read threads", "Read every selected thread in full before classifying it.", "Each classified thread was read through the Gmail tools.", { connectionRefs: [GOOGLE] }),
      step(
        "email-classify",
        "Classify priority",
        "Classify each thread as urgent reply, normal reply, waiting/no action, newsletter/noise or uncertain.",
        "Every thread has exactly one class.",
      ),
      step(
        "email-organize",
        "Prepare safe organization",
        "Propose labels or archiving for the classified threads and ask for approval before changing the mailbox.",
        "No mailbox change was made without approval.",
        { connectionRefs: [GOOGLE] },
      ),
      step(
        "email-drafts",
        "Create reply drafts",
        "Create reply drafts in the original threads for the threads that need a reply; do not send them.",
        "Draft ids were returned by Gmail.",
        { connectionRefs: [GOOGLE] },
      ),
      step("email-report", "Report outcome", "Report the handled threads, the draft ids and the uncertain items.", "The report names every handled thread and draft id."),
    ],
    verificationChecklist: [
      check("email-v-read", "Gmail messages or threads were read", "connection_read_back"),
      check("email-v-draft", "Reply draft ids were created or explicitly reported as not needed", "contains_text", "The final output names draft ids or states why no draft was needed."),
      check("email-v-nosend", "No email was sent without approval", "manual_review"),
    ],
    safetyPolicy: READ_MOSTLY,
  },
  {
    packId: "daily-agenda-inbox-brief",
    name: "Daily agenda and inbox brief",
    description: "Each morning, a brief of today's calendar and important unread mail.",
    trigger: { kind: "schedule", cron: "0 8 * * *" },
    skillIds: ["email-ops", "document-ops"],
    requiredConnectionIds: [GOOGLE],
    referenceConnectionIds: [GOOGLE],
    prompt: lines(
      "Read today's Google Calendar events and my important unread Gmail messages.",
      "Flag overlapping events, tight gaps, urgent replies, missing preparation and open decisions.",
      "Write the brief to the linked chat; without a linked chat, save it as a local markdown file and read it back.",
      "Do not create, move, send or delete anything.",
    ),
    steps: [
      step("brief-calendar", "Read calendar", "Read today's events from Google Calendar.", "Calendar returned today's events or an explicit empty list.", { connectionRefs: [GOOGLE] }),
      step("brief-email", "Read important inbox items", "Read the important and unread Gmail messages of the last day.", "Gmail returned concrete message ids or an empty result.", {
        connectionRefs: [GOOGLE],
      }),
      step(
        "brief-analyze",
        "Analyze day",
        "Find overlaps, tight gaps, urgent replies, missing preparation and open decisions.",
        "Each flag names the event or message it comes from.",
      ),
      step("brief-output", "Write brief", "Write the brief to the linked chat, or to a local markdown file when there is no linked chat.", "The brief exists in the chat or as a file."),
      step("brief-verify", "Read back brief", "Read the written brief back and check it covers the calendar and the inbox.", "The read-back text matches the written brief."),
    ],
    verificationChecklist: [
      check("brief-v-conn", "Calendar and/or Gmail data was read", "connection_read_back"),
      check("brief-v-readback", "Brief output was read back", "file_read_back"),
    ],
    safetyPolicy: READ_MOSTLY,
  },
  {
    packId: "document-search-summary-prep",
    name: "Document search and summary prep",
    description: "Search the referenced files, Drive, Docs or Notion and write a verified summary.",
    trigger: { kind: "manual" },
    skillIds: ["document-ops"],
    requiredConnectionIds: [],
    referenceConnectionIds: [],
    prompt: lines(
      "Search the referenced local files and folders, Google Drive, Google Docs or Notion for the documents this task needs.",
      "Read each document before summarising it.",
      "Write the summary as a verified markdown file, Google Doc, DOCX or PDF, with the list of sources.",
      "When no source is attached, ask which documents to use.",
    ),
    steps: [
      step("doc-resolve", "Resolve sources", "Resolve the referenced files, folders and documents, or ask for sources when none are attached.", "Each source has a concrete path, id or address."),
      step("doc-read", "Read selected documents", "Read every selected document in full before summarising.", "Each summarised document was read by a tool."),
      step("doc-summarize", "Create summary", "Write the summary with the source of every point.", "The summary lists its sources."),
      step("doc-output", "Prepare output", "Save the summary as markdown, a Google Doc, DOCX or PDF.", "The output exists at a concrete path or address."),
      step("doc-verify", "Read back output", "Read the saved output back and compare it with the summary.", "The read-back matches the summary."),
    ],
    verificationChecklist: [check("doc-v-sources", "Source list included", "contains_text"), check("doc-v-output", "Output was read back", "file_read_back")],
    safetyPolicy: READ_MOSTLY,
  },
  {
    packId: "invoice-folder-intake",
    name: "Invoice folder intake",
    description: "When an invoice arrives in the watched folder, extract its fields into the invoice sheet or CSV.",
    trigger: { kind: "folder_watch", path: "", pattern: "*.pdf", event: "file_created_or_modified", debounceMs: 750, stableForMs: 1000, includeSubfolders: false },
    skillIds: ["document-ops", "spreadsheet-refresh"],
    requiredConnectionIds: [],
    referenceConnectionIds: [],
    prompt: lines(
      "Read the invoice file that triggered this run.",
      "Extract vendor, invoice number, invoice date, due date, net amount, tax, gross amount, currency and your confidence.",
      "Append exactly one row to the provisioned invoice sheet or CSV and read the changed row back.",
      "If the output target is missing, ask for setup instead of losing the data.",
    ),
    steps: [
      step("invoice-read", "Read trigger invoice", "Read the trigger file's text or image content.", "The invoice file was read by a tool."),
      step(
        "invoice-extract",
        "Extract fields",
        "Extract vendor, invoice number, dates, net, tax, gross, currency and confidence.",
        "Every field has a value or is marked unknown.",
      ),
      step("invoice-append", "Append row", "Append one row with the extracted fields and the file path to the provisioned output.", "The write reported the changed range or line."),
      step("invoice-verify", "Read changed row", "Read the appended row back and compare it with the extracted fields.", "The read-back row matches the extracted values."),
    ],
    verificationChecklist: [check("invoice-v-read", "Invoice file was read", "file_read_back"), check("invoice-v-sheet", "Changed invoice row was read back", "sheet_values_match")],
    safetyPolicy: WORKING,
    setupPlan: {
      status: "pending",
      steps: [
        {
          id: "invoice-setup-folder",
          title: "Choose watched folder",
          instruction: "Ask the user to choose or confirm the folder where invoices arrive, then verify it can be listed.",
          referencedContext: [],
          required: true,
          order: 0,
          verificationHint: "The folder was listed successfully.",
        },
        {
          id: "invoice-setup-output",
          title: "Choose output target",
          instruction:
            "Create or validate a Google Sheet or local CSV with the columns vendor, invoice number, invoice date, due date, net, tax, gross, currency, file path and confidence, then read it back.",
          referencedContext: [],
          required: true,
          order: 1,
          verificationHint: "The header row was read back.",
        },
      ],
      verificationChecklist: [
        check("invoice-setup-v-folder", "Watched folder was verified", "file_read_back"),
        check("invoice-setup-v-output", "Output target was read back", "sheet_values_match"),
      ],
      bindingSpecs: [
        { key: "watched_invoice_folder", label: "Watched invoice folder", kind: "local_folder", required: true, description: "Folder where invoice PDFs or images arrive." },
        {
          key: "invoice_output",
          label: "Invoice output sheet or CSV",
          kind: "other",
          required: true,
          description: "Google Sheet, local CSV, or equivalent durable target for extracted invoice rows.",
        },
      ],
      bindings: [],
    },
  },
  {
    packId: "spreadsheet-refresh-anomaly-summary",
    name: "Spreadsheet refresh and anomaly summary",
    description: "Refresh a spreadsheet with the narrowest update and summarise its anomalies.",
    trigger: { kind: "manual" },
    skillIds: ["spreadsheet-refresh"],
    requiredConnectionIds: [],
    referenceConnectionIds: [],
    prompt: lines(
      "Profile the referenced spreadsheet: headers, sample rows and formulas.",
      "Apply the narrowest update that refreshes it, without touching unrelated ranges.",
      "Flag duplicates, blanks, changed totals and invalid dates, and read every changed range back.",
    ),
    steps: [
      step("sheet-read", "Read and profile sheet", "Read the headers, sample rows and formulas of the sheet.", "Headers and sample values were read."),
      step("sheet-plan", "Plan narrow update", "Decide the smallest set of ranges the refresh must change.", "The plan names each range to change."),
      step("sheet-apply", "Apply refresh", "Write only the planned ranges.", "The write reported the changed ranges."),
      step("sheet-anomalies", "Summarize anomalies", "List duplicates, blanks, changed totals and invalid dates.", "Each anomaly names its cell or row."),
      step("sheet-verify", "Read changed ranges", "Read every changed range back and compare it with what was written.", "The read-back values match the written values."),
    ],
    verificationChecklist: [
      check("sheet-v-before", "Sheet was read before change", "sheet_values_match"),
      check("sheet-v-after", "Changed range was read back", "sheet_values_match"),
    ],
    safetyPolicy: WORKING,
  },
  {
    packId: "meeting-notes-to-actions",
    name: "Meeting notes to actions",
    description: "Turn meeting notes into decisions, action items and a follow-up draft.",
    trigger: { kind: "manual" },
    skillIds: ["meeting-to-actions", "email-ops"],
    requiredConnectionIds: [],
    referenceConnectionIds: [],
    prompt: lines(
      "Read the referenced meeting notes.",
      "Extract the decisions, action items, owners, due dates and blockers; write unknown where a value is missing.",
      "Prepare unambiguous CRM or task updates and a follow-up email draft.",
      "Ask before writing to any system or sending anything.",
    ),
    steps: [
      step("meeting-read", "Read meeting notes", "Read the referenced notes in full.", "The notes were read by a tool."),
      step("meeting-extract", "Extract actions", "List decisions, action items with owner and due date, and blockers.", "Every action item has an owner and due date or says unknown."),
      step("meeting-crm", "Prepare CRM or task updates", "Prepare the CRM or task updates and ask before writing them.", "No write happened without approval."),
      step("meeting-email", "Draft follow-up email", "Draft the follow-up email as a draft only.", "A draft id or draft text exists."),
      step("meeting-verify", "Verify outputs", "Read back every draft or write that was made.", "Each output was read back."),
    ],
    verificationChecklist: [
      check("meeting-v-actions", "Action items include owner/due date or explicit unknown", "contains_text"),
      check("meeting-v-reads", "Drafts or writes were read back", "connection_read_back"),
      check("meeting-v-send", "No follow-up was sent without approval", "manual_review"),
    ],
    safetyPolicy: WORKING,
  },
  {
    packId: "client-materials-pack",
    name: "Client materials pack",
    description: "Build a verified client document from the client context, with an optional delivery draft.",
    trigger: { kind: "manual" },
    skillIds: ["client-materials", "artifact-proposal", "artifact-business-report"],
    requiredConnectionIds: [],
    referenceConnectionIds: [],
    prompt: lines(
      "Read the referenced client context.",
      "Choose the structure and tone that fit the client, and generate a durable artifact such as a proposal or report.",
      "Verify the artifact, and optionally draft a delivery email.",
      "Never send anything without approval.",
    ),
    steps: [
      step("client-read", "Read client context", "Read every referenced client document.", "The client sources were read by a tool."),
      step("client-plan", "Plan material", "Choose the structure, sections and tone of the material.", "The plan lists the sections."),
      step("client-render", "Generate artifact", "Generate the artifact with the artifact tools.", "The artifact file exists."),
      step("client-verify", "Verify artifact", "Open the artifact again and check its content and pages.", "The artifact was read back."),
      step("client-draft", "Draft delivery", "Draft a delivery email as a draft only.", "A draft exists and nothing was sent.", { optional: true }),
    ],
    verificationChecklist: [
      check("client-v-source", "Source context was read", "file_read_back"),
      check("client-v-artifact", "Artifact exists and was verified/read back", "file_read_back"),
      check("client-v-send", "Delivery email is draft-only unless approved", "manual_review"),
    ],
    safetyPolicy: WORKING,
  },
  {
    packId: "system-to-system-data-copy",
    name: "System-to-system data copy",
    description: "Copy records from one system to another with a field map and a read-back.",
    trigger: { kind: "manual" },
    skillIds: ["data-transfer-ops"],
    requiredConnectionIds: [],
    referenceConnectionIds: [],
    prompt: lines(
      "Read the source records and the source and target schemas.",
      "Map the fields; ask on conflicts and before any external write.",
      "Write only the approved records, then read the target back and compare counts and keys.",
    ),
    steps: [
      step("copy-source", "Read source data and schema", "Read the source records and their schema.", "The source count is known."),
      step("copy-target", "Read target schema", "Read the target's fields and required values.", "The target schema was read."),
      step("copy-map", "Map fields and conflicts", "Map each source field to a target field and list conflicts; ask where a mapping is unclear.", "Every field is mapped or marked skipped."),
      step("copy-write", "Write approved records", "Ask for approval, then write only the approved records.", "The write reported the written keys."),
      step("copy-verify", "Read target back", "Read the target back and compare counts and key fields with the source.", "Counts and keys match."),
    ],
    verificationChecklist: [
      check("copy-v-source", "Source count is known", "contains_text"),
      check("copy-v-target", "Target read-back count/key fields match", "connection_read_back"),
    ],
    safetyPolicy: WORKING,
  },
  {
    packId: "workspace-maintenance-audit",
    name: "Workspace maintenance audit",
    description: "Every Friday, a read-only audit of the connected surfaces with approved fixes only.",
    trigger: { kind: "schedule", cron: "0 9 * * 5" },
    skillIds: ["workspace-maintenance"],
    requiredConnectionIds: [],
    referenceConnectionIds: [],
    prompt: lines(
      "Make a read-only inventory of the connected surfaces: Gmail, Drive, Notion, HubSpot, local folders and records.",
      "List stale, duplicate, missing or misfiled items.",
      "Request approval for the proposed changes and apply only the approved ones.",
      "Read every changed item back and produce a maintenance report.",
    ),
    steps: [
      step("maintenance-inventory", "Read-only inventory", "List the items of every connected surface without changing anything.", "The inventory names its sources."),
      step("maintenance-detect", "Detect issues", "Find stale, duplicate, missing or misfiled items.", "Each issue names its item."),
      step("maintenance-approve", "Request approval", "Ask for approval of the proposed changes.", "The approval answer was recorded."),
      step("maintenance-apply", "Apply approved changes", "Apply only the approved changes.", "Each change was approved.", { optional: true }),
      step("maintenance-report", "Verify and report", "Read the changed items back and write the maintenance report.", "The report was read back."),
    ],
    verificationChecklist: [
      check("maintenance-v-audit", "Read-only audit completed first", "contains_text"),
      check("maintenance-v-report", "Maintenance report produced", "file_read_back"),
      check("maintenance-v-approved", "Only approved writes were applied", "manual_review"),
    ],
    safetyPolicy: WORKING,
  },
];

const CONNECTION_LABELS: Readonly<Record<string, string>> = { "google-workspace": "Google", hubspot: "HubSpot", notion: "Notion" };

function connectionReference(providerId: string): ReferenceItem {
  return mentionReference({ kind: "connection", refId: providerId, label: CONNECTION_LABELS[providerId] ?? providerId, detail: "", available: false, metadata: {} });
}

function packTrigger(trigger: AutomationTrigger): AutomationTrigger {
  const copy = structuredClone(trigger);
  return copy.kind === "schedule" ? { ...copy, timezone: machineTimeZone() } : copy;
}

function packSteps(pack: AutomationPack, references: ReferenceItem[]): AutomationStep[] {
  return pack.steps.map((s, order) => {
    const step: AutomationStep = {
      id: s.id,
      title: s.title,
      instruction: s.instruction,
      referencedContext: references.filter((r) => (s.connectionRefs ?? []).includes(r.refId)),
      required: s.required,
      order,
      verificationHint: s.verificationHint,
    };
    return step;
  });
}

function packMetadata(pack: AutomationPack): Record<string, unknown> {
  return { isBuiltIn: true, builtInPackId: pack.packId, builtInVersion: PACK_VERSION, userCustomized: false };
}

export function automationFromPack(pack: AutomationPack, owner: { userId: string; workspaceId?: string }): CreateAutomationInput {
  const references = pack.referenceConnectionIds.map(connectionReference);
  const input: CreateAutomationInput = {
    userId: owner.userId,
    workspaceId: owner.workspaceId,
    name: pack.name,
    description: pack.description,
    enabled: false,
    chatMode: "none",
    chatVisibility: "private_local",
    trigger: packTrigger(pack.trigger),
    taskTemplate: { prompt: pack.prompt, skillIds: [...pack.skillIds], requiredConnectionIds: [...pack.requiredConnectionIds] },
    autonomyMode: "semi",
    approvalPolicy: { externalSendRequiresApproval: true, destructiveRequiresApproval: true },
    prompt: pack.prompt,
    referencedContext: references,
    steps: packSteps(pack, references),
    verificationChecklist: pack.verificationChecklist.map((c) => ({ ...c })),
    safetyPolicy: { ...pack.safetyPolicy },
    setupPlan: pack.setupPlan ? structuredClone(pack.setupPlan) : undefined,
    metadata: packMetadata(pack),
  };
  if (input.workspaceId === undefined) delete input.workspaceId;
  if (input.setupPlan === undefined) delete input.setupPlan;
  return input;
}
