/** The skills a task must load before it works, by intent and by the kind of document asked for. */
import type { TaskIntent } from "../run/task-state";
import { requestedDocumentKinds } from "./document-request";
import { anyCase } from "./patterns";

export const ARTIFACT_PRESENTATION = "artifact-presentation";
export const ARTIFACT_INVOICE = "artifact-invoice";
export const ARTIFACT_PROPOSAL = "artifact-proposal";
export const ARTIFACT_WORD_DOCUMENT = "artifact-word-document";
export const ARTIFACT_BUSINESS_REPORT = "artifact-business-report";
export const ARTIFACT_PDF_DOCUMENT = "artifact-pdf-document";

const INTENT_SKILLS: ReadonlyMap<string, string> = new Map<TaskIntent, string>([
  ["spreadsheet_local", "local-office"],
  ["spreadsheet_cloud", "google-sheets"],
  ["document_cloud", "google-docs"],
  ["email", "gmail-draft-and-send"],
  ["web_lookup", "web-research-standard"],
]);

const INVOICE = anyCase(
  "([aá]ll[ií]ts\\w*\\s+ki|k[eé]sz[ií]ts\\w*|gener[aá]lj\\w*|hozz\\w*\\s+l[eé]tre|create|generate|issue|make)\\s+(?:[\\w().\"'„”“]+\\s+){0,3}(sz[aá]ml[aá]\\w*|invoice|d[ií]jbek[eé]r[oő]\\w*)",
);
const BOOKKEEPING = anyCase("(k[oö]nyvel|mapp[aá]|folder|lek[oö]nyvel)");

/** The artifact skill for a request to create a document, or undefined when the text asks for none. */
export function artifactSkillForRequest(text: string): string | undefined {
  const kinds = requestedDocumentKinds(text);
  if (kinds.has("deck")) return ARTIFACT_PRESENTATION;
  if (INVOICE.test(text) && !BOOKKEEPING.test(text)) return ARTIFACT_INVOICE;
  if (kinds.has("proposal")) return ARTIFACT_PROPOSAL;
  const report = kinds.has("report") || kinds.has("summary");
  const editable = kinds.has("word");
  if (report && editable) return ARTIFACT_WORD_DOCUMENT;
  if (report && kinds.has("pdf")) return ARTIFACT_BUSINESS_REPORT;
  if (editable) return ARTIFACT_WORD_DOCUMENT;
  if (kinds.has("pdf")) return ARTIFACT_PDF_DOCUMENT;
  return undefined;
}

/** The skills, in order and without repeats, that a task of this intent must run before it works. */
export function mandatorySkillsForIntent(intent: TaskIntent | string | undefined, text: string): string[] {
  const names: string[] = [];
  const add = (name: string | undefined) => {
    if (name && !names.includes(name)) names.push(name);
  };
  const artifact = artifactSkillForRequest(text);
  add(artifact);
  if (intent === "document_local") {
    if (!artifact) add("local-office");
  } else if (intent) {
    add(INTENT_SKILLS.get(intent));
  }
  return names;
}
