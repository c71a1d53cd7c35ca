/** The skills a task must load before it works, by intent and by the kind of document asked for. */
import type { TaskIntent } from "../run/task-state";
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

const CREATION = anyCase(
  "(k[eé]sz[ií]ts\\w*|csin[aá]lj\\w*|gener[aá]lj\\w*|[aá]ll[ií]ts\\w*\\s+ki|hozz\\w*\\s+l[eé]tre|[ií]rj\\w*|export[aá]lj\\w*|create|generate|make|write|build|draft|produce|export)\\b",
);
const DECK = anyCase("\\b(pptx|prezent[aá]ci[oó]\\w*|diavet[ií]t[eé]s\\w*|deck|slides?|di[aá]k?s?)\\b");
const INVOICE = anyCase(
  "([aá]ll[ií]ts\\w*\\s+ki|k[eé]sz[ií]ts\\w*|gener[aá]lj\\w*|hozz\\w*\\s+l[eé]tre|create|generate|issue|make)\\s+(?:[\\w().\"'„”“]+\\s+){0,3}(sz[aá]ml[aá]\\w*|invoice|d[ií]jbek[eé]r[oő]\\w*)",
);
const BOOKKEEPING = anyCase("(k[oö]nyvel|mapp[aá]|folder|lek[oö]nyvel)");
const OFFER = anyCase("\\b(aj[aá]nlat\\w*|[aá]raj[aá]nlat\\w*|proposal|offer)\\b");
const REPORT = anyCase("\\b(riport\\w*|reports?|besz[aá]mol[oó]\\w*|[oö]sszefoglal[oó]\\w*|executive summary)\\b");
const EDITABLE = anyCase("\\b(docx|word|szerkeszthet[oő]\\w*)\\b");
const PDF = anyCase("\\bpdf\\b");

/** The artifact skill for a request to create a document, or undefined when the text asks for none. */
export function artifactSkillForRequest(text: string): string | undefined {
  if (!CREATION.test(text)) return undefined;
  if (DECK.test(text)) return ARTIFACT_PRESENTATION;
  if (INVOICE.test(text) && !BOOKKEEPING.test(text)) return ARTIFACT_INVOICE;
  if (OFFER.test(text)) return ARTIFACT_PROPOSAL;
  const report = REPORT.test(text);
  const editable = EDITABLE.test(text);
  if (report && editable) return ARTIFACT_WORD_DOCUMENT;
  if (report && PDF.test(text)) return ARTIFACT_BUSINESS_REPORT;
  if (editable) return ARTIFACT_WORD_DOCUMENT;
  if (PDF.test(text)) return ARTIFACT_PDF_DOCUMENT;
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
