/** Artifact planning, the presentation lint, the visual verifier and the e-mail draft helpers. */
import { UTILITY_MODEL } from "../models";
import { completeOnce, type ChatMessage, type ContentPart } from "../transport";
import { asRecord, errorMessage } from "./types";

export type ArtifactKind = "pptx" | "docx" | "xlsx" | "csv" | "html" | "pdf";

export interface ArtifactTemplate {
  id: string;
  name: string;
  kind: string[];
  category: string;
  style: string;
  description: string;
}

export const ARTIFACT_TEMPLATES: readonly ArtifactTemplate[] = [
  { id: "premium-dark-report", name: "Premium Dark Report", kind: ["pdf", "html"], category: "report", style: "premium_dark", description: "Dark editorial report with strong headings, orange accent, metric cards and polished tables." },
  { id: "modern-light-report", name: "Modern Light Report", kind: ["pdf", "docx", "html"], category: "report", style: "modern_light", description: "Clean light business report with airy spacing and readable tables." },
  { id: "invoice-blue-corporate", name: "Blue Corporate Invoice", kind: ["pdf", "docx", "html"], category: "invoice", style: "financial", description: "Professional invoice layout with issuer/client header, line items, VAT and total block." },
  { id: "invoice-green-minimal", name: "Green Minimal Invoice", kind: ["pdf", "docx", "html"], category: "invoice", style: "minimal", description: "Minimal invoice with calm green accent and compact totals." },
  { id: "pitch-deck-dark", name: "Pitch Deck Dark", kind: ["pptx"], category: "deck", style: "premium_dark", description: "Dark 16:9 deck theme with bold title slides, cards and timeline layouts." },
  { id: "pitch-deck-light", name: "Pitch Deck Light", kind: ["pptx"], category: "deck", style: "modern_light", description: "Light 16:9 deck theme for concise business presentations." },
  { id: "proposal-modern", name: "Modern Proposal", kind: ["pdf", "docx", "html"], category: "proposal", style: "corporate", description: "Proposal template with executive summary, scope cards, timeline and commercial table." },
  { id: "contract-clean-docx", name: "Clean Contract DOCX", kind: ["docx"], category: "contract", style: "legal", description: "Editable legal-style DOCX with conservative headings, clauses and signature area." },
  { id: "one-pager-startup", name: "Startup One-Pager", kind: ["pdf", "html"], category: "one_pager", style: "modern_light", description: "Single-page overview with hero summary, metric strip and concise sections." },
  { id: "technical-spec", name: "Technical Spec", kind: ["pdf", "docx", "html"], category: "generic", style: "technical", description: "Structured technical document for requirements, architecture notes and test matrices." },
];

export interface ArtifactPlan {
  title: string;
  primaryKind: ArtifactKind;
  secondaryKinds: ArtifactKind[];
  templateId: string;
  expectedText: string[];
  notes: string[];
}

// Word boundaries that count accented letters as letters.
const LETTER = "A-Za-z0-9_\\u00C0-\\u024F";
function word(alternatives: string): RegExp {
  return new RegExp(`(?<![${LETTER}])(?:${alternatives})(?![${LETTER}])`, "u");
}

const KIND_RULES: readonly [RegExp, ArtifactKind][] = [
  [word("pptx|deck|slide|slides|prezent[aá]ci[oó]|diavet[ií]t[eé]s|dia"), "pptx"],
  [word("docx|word|szerkeszthet[oő]|szerz[oő]d[eé]s"), "docx"],
  [word("xlsx|excel|t[aá]bl[aá]zat|spreadsheet"), "xlsx"],
  [word("csv"), "csv"],
  [word("html"), "html"],
];

export function primaryArtifactKind(request: string): ArtifactKind {
  const text = request.toLowerCase();
  for (const [pattern, kind] of KIND_RULES) if (pattern.test(text)) return kind;
  return "pdf";
}

const CATEGORY_RULES: readonly [RegExp, string][] = [
  [/sz[aá]mla|invoice|d[ií]jbek[eé]r[oő]|[aá]raj[aá]nlat/u, "invoice"],
  [/pitch|deck|prezent[aá]ci[oó]|slide|dia/u, "deck"],
  [/proposal|aj[aá]nlat/u, "proposal"],
  [/contract|szerz[oő]d[eé]s/u, "contract"],
  [/one[- ]pager|egyoldalas/u, "one_pager"],
];

export function chooseArtifactTemplate(kind: string, request: string): ArtifactTemplate {
  const text = request.toLowerCase();
  const category = CATEGORY_RULES.find(([p]) => p.test(text))?.[1] ?? "report";
  const dark = /dark|s[oö]t[eé]t|premium/u.test(text);
  return (
    ARTIFACT_TEMPLATES.find((t) => t.kind.includes(kind) && t.category === category && (!dark || t.style === "premium_dark")) ??
    ARTIFACT_TEMPLATES.find((t) => t.kind.includes(kind)) ??
    ARTIFACT_TEMPLATES[0]
  );
}

export function artifactTitle(request: string): string {
  const flat = request.replace(/\s+/g, " ").trim();
  if (!flat) return "Generated artifact";
  return flat.replace(/^(k[eé]sz[ií]ts|csin[aá]lj|generate|create|write)\s+/iu, "").slice(0, 80);
}

export function planArtifact(request: string, expectedTexts?: readonly string[] | null): ArtifactPlan {
  const primaryKind = primaryArtifactKind(request);
  const text = request.toLowerCase();
  const secondaryKinds: ArtifactKind[] = [];
  if (primaryKind !== "pdf" && word("pdf").test(text)) secondaryKinds.push("pdf");
  if (primaryKind !== "docx" && word("docx|word").test(text)) secondaryKinds.push("docx");
  if (primaryKind !== "pptx" && word("pptx|deck|prezent[aá]ci[oó]").test(text)) secondaryKinds.push("pptx");
  const expected: string[] = [];
  const add = (value: string | undefined) => {
    const v = value?.trim();
    if (v && !expected.includes(v)) expected.push(v);
  };
  for (const t of expectedTexts ?? []) add(typeof t === "string" ? t : undefined);
  add(/varnok click/i.exec(request)?.[0]);
  add(word("\\d{3,}").exec(request)?.[0]);
  return {
    title: artifactTitle(request),
    primaryKind,
    secondaryKinds,
    templateId: chooseArtifactTemplate(primaryKind, request).id,
    expectedText: expected,
    notes: ["Create a structured source model before rendering.", "Save outputs in local artifact storage.", "Run artifact.verify before task.complete."],
  };
}

// ---- presentation lint -----------------------------------------------------------------------------------

export interface LintCheck {
  id: string;
  ok: boolean;
  severity: "fail" | "warn";
  detail: string;
}

export interface PresentationLintReport {
  status: "pass" | "warn" | "fail";
  failures: string[];
  warnings: string[];
  slideCount: number;
  checks: LintCheck[];
}

function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.map(str) : [];
}

export function lintPresentationModel(model: unknown, expectedSlideCount?: number | null): PresentationLintReport {
  const deck = asRecord(model) ?? {};
  const slides = (Array.isArray(deck.slides) ? deck.slides : []).map((s) => asRecord(s) ?? {});
  const requested = asRecord(deck.metadata)?.requestedSlideCount;
  const expected = typeof expectedSlideCount === "number" ? expectedSlideCount : typeof requested === "number" ? requested : undefined;
  const count = slides.length;
  const typeOf = (s: Record<string, unknown>) => str(s.type);
  const titleOf = (s: Record<string, unknown>) => ("title" in s ? str(s.title) : typeOf(s) === "quote" ? str(s.quote) : "");
  const textLength = (s: Record<string, unknown>) => {
    switch (typeOf(s)) {
      case "bullets":
        return strings(s.bullets).join(" ").length;
      case "cards":
        return (Array.isArray(s.cards) ? s.cards : [])
          .map((c) => asRecord(c) ?? {})
          .map((c) => `${str(c.title)}${str(c.body)}`)
          .join(" ").length;
      case "agenda":
        return strings(s.items).join(" ").length;
      default:
        return 0;
    }
  };
  const checks: LintCheck[] = [];
  const check = (id: string, severity: "fail" | "warn", ok: boolean, detail: string) => checks.push({ id, ok, severity, detail });

  if (expected !== undefined) check("slide_count", "fail", count === expected, `expected ${expected} slides, deck has ${count}`);
  check("has_slides", "fail", count >= 2, "a deck needs at least 2 slides");
  check("has_title_slide", "warn", count > 0 && typeOf(slides[0]) === "title", "first slide should be a title slide");
  check("has_closing_slide", "warn", slides.some((s) => typeOf(s) === "closing"), "deck should end with a closing/CTA slide");
  check("every_slide_titled", "fail", slides.every((s) => titleOf(s).trim() !== ""), "every slide must carry a title or message");
  check("has_theme", "fail", asRecord(deck.theme)?.background !== undefined && asRecord(deck.theme)?.background !== null, "deck must have a resolved theme");
  check("every_slide_typed", "fail", slides.every((s) => typeOf(s) !== ""), "every slide must declare a layout type");
  const bulletSlides = slides.filter((s) => typeOf(s) === "bullets").length;
  check("not_bullet_only", "warn", !(count > 2 && bulletSlides >= count - 1), "deck is almost entirely bullet slides — add cards/timeline/metrics");
  if (count > 4) {
    const visual = slides.filter((s) => ["cards", "timeline", "process", "metrics", "comparison"].includes(typeOf(s))).length;
    check("has_visual_slides", "warn", visual >= 2, "decks over 4 slides should have ≥2 visual (cards/timeline/metrics) slides");
  }
  const overstuffed = slides.some(
    (s) =>
      textLength(s) > 600 ||
      (typeOf(s) === "bullets" && strings(s.bullets).length > 6) ||
      (typeOf(s) === "cards" && Array.isArray(s.cards) && s.cards.length > 4),
  );
  check("not_overstuffed", "warn", !overstuffed, "a slide has too much content — split it (≤6 bullets, ≤4 cards)");
  check("title_length", "warn", slides.every((s) => titleOf(s).length <= 90), "a slide title exceeds 90 characters");
  if (str(deck.language).startsWith("hu")) {
    const allText = slides.map((s) => JSON.stringify(s)).join(" ");
    check("accents_present", "fail", /[áéíóöőúüűÁÉÍÓÖŐÚÜŰ]/.test(allText), "Hungarian deck must contain accented characters");
    check("no_mojibake", "fail", !allText.includes("\uFFFD"), "deck content contains replacement characters — broken encoding");
  }
  const failures = checks.filter((c) => !c.ok && c.severity === "fail").map((c) => c.id);
  const warnings = checks.filter((c) => !c.ok && c.severity === "warn").map((c) => c.id);
  return { status: failures.length > 0 ? "fail" : warnings.length > 0 ? "warn" : "pass", failures, warnings, slideCount: count, checks };
}

// ---- visual verifier -------------------------------------------------------------------------------------

export interface VisualVerdict {
  done: boolean;
  progress: number;
  metCriteria: string[];
  unmetCriteria: string[];
  blockers: string[];
  observation: string;
  nextStepHint: string;
  confidence: number;
}

export const VISUAL_VERIFIER_PROMPT = [
  "You are a strict VISUAL VERIFIER for an AI operator.",
  "You are shown a screenshot of the operator's current screen (a browser page, a",
  "desktop app window, or a document preview), plus the task goal and a list of",
  "success criteria.",
  "",
  "Your ONLY job is to judge, from what is VISIBLE in the screenshot, whether each",
  "success criterion is satisfied.",
  "You are a perception/verification component:",
  "- NEVER output coordinates, pixel locations, bounding boxes, or click instructions.",
  "- NEVER claim something is done if it is not clearly visible. When unsure, mark it unmet.",
  "- Detect manual blockers that make the outcome impossible to confirm: login/sign-in",
  "  walls, CAPTCHA / \"I am not a robot\", permission prompts, and error dialogs/toasts.",
  "",
  "Reply with ONLY a JSON object, no prose, no markdown fences, in exactly this shape:",
  "{",
  '  "done": boolean,',
  '  "progress": number,            // 0-100',
  '  "metCriteria": string[],       // criteria visibly satisfied (copy their text)',
  '  "unmetCriteria": string[],     // criteria not satisfied / not visible',
  '  "blockers": string[],          // visible blockers, [] if none',
  '  "observation": string,         // one short sentence of what is on screen',
  '  "nextStepHint": string,        // what to do next if not done (structured, no pixels)',
  '  "confidence": number           // 0-1',
  "}",
  "",
  '"done" is true ONLY when every listed criterion is in metCriteria and there are no',
  "blockers.",
].join("\n");

export function inconclusiveVerdict(why: string): VisualVerdict {
  return {
    done: false,
    progress: 0,
    metCriteria: [],
    unmetCriteria: [],
    blockers: [],
    observation: `Visual check inconclusive: ${why}`,
    nextStepHint: "Re-capture the screen and verify again, or fall back to a structured read-back.",
    confidence: 0,
  };
}

function textList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.map((v) => (typeof v === "string" ? v : v === null || v === undefined ? "" : typeof v === "object" ? JSON.stringify(v) : String(v)).trim()).filter((v) => v !== "");
}

function clamp(value: unknown, lo: number, hi: number, fallback: number): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : fallback;
}

export function parseVisualVerdict(answer: string): VisualVerdict {
  const cleaned = answer.replace(/```(?:json)?/gi, "").trim();
  const start = cleaned.indexOf("{");
  const end = cleaned.lastIndexOf("}");
  if (start < 0 || end < start) return inconclusiveVerdict("no JSON in vision response");
  let parsed: Record<string, unknown>;
  try {
    parsed = asRecord(JSON.parse(cleaned.slice(start, end + 1))) ?? {};
  } catch {
    return inconclusiveVerdict("vision response was not valid JSON");
  }
  const metCriteria = textList(parsed.metCriteria);
  const unmetCriteria = textList(parsed.unmetCriteria);
  const blockers = textList(parsed.blockers);
  const done = parsed.done === true && unmetCriteria.length === 0 && blockers.length === 0;
  return {
    done,
    progress: clamp(parsed.progress, 0, 100, done ? 100 : 0),
    metCriteria,
    unmetCriteria,
    blockers,
    observation: str(parsed.observation),
    nextStepHint: str(parsed.nextStepHint),
    confidence: clamp(parsed.confidence, 0, 1, 0.5),
  };
}

export type ModelCall = (messages: ChatMessage[], modelId: string) => Promise<{ content: string }>;

export interface VerifyScreenshotsInput {
  imageDataUrls: readonly string[];
  criteria: readonly string[];
  goal: string;
  userId?: string | null;
  question?: string;
  call?: ModelCall;
}

export async function verifyScreenshots(input: VerifyScreenshotsInput): Promise<VisualVerdict> {
  if (input.imageDataUrls.length === 0) return inconclusiveVerdict("no screenshot was captured");
  const criteria =
    input.criteria.length > 0
      ? input.criteria.map((c, i) => `${i + 1}. ${c}`).join("\n")
      : "(no explicit criteria — judge whether the goal is visibly accomplished)";
  let prompt = `TASK GOAL:\n${input.goal}\n\nSUCCESS CRITERIA:\n${criteria}`;
  if (input.question) prompt += `\n\nFOCUS QUESTION: ${input.question}`;
  prompt += "\n\nJudge ONLY from the attached screenshot(s). Reply with the JSON verdict.";
  const content: ContentPart[] = [{ type: "text", text: prompt }, ...input.imageDataUrls.map((url) => ({ type: "image_url", image_url: { url } }))];
  const call = input.call ?? completeOnce;
  try {
    const answer = await call(
      [
        { role: "system", content: VISUAL_VERIFIER_PROMPT },
        { role: "user", content },
      ],
      UTILITY_MODEL,
    );
    return parseVisualVerdict(answer.content);
  } catch (error) {
    return inconclusiveVerdict(errorMessage(error));
  }
}

// ---- e-mail drafts ---------------------------------------------------------------------------------------

export interface EmailSource {
  label: string;
  kind?: string;
  fileId?: string;
  url?: string;
}

export function newEmailDraftId(): string {
  const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return `email-${Date.now()}-${Array.from(bytes, (b) => alphabet[b % 36]).join("")}`;
}

export function gmailDraftsUrl(draftId: string | null | undefined): string | undefined {
  return draftId ? "https://mail.google.com/mail/u/0/#drafts" : undefined;
}

export function gmailSentUrl(messageId: string | null | undefined): string | undefined {
  return messageId ? "https://mail.google.com/mail/u/0/#sent" : undefined;
}

export function normalizeEmailSources(list: unknown): EmailSource[] {
  if (!Array.isArray(list)) return [];
  const out: EmailSource[] = [];
  for (const entry of list) {
    if (typeof entry === "string") {
      out.push({ label: entry });
      continue;
    }
    const r = asRecord(entry);
    if (!r) continue;
    const label = typeof r.label === "string" ? r.label : typeof r.title === "string" ? r.title : "";
    if (!label) continue;
    const fileId = typeof r.fileId === "string" ? r.fileId : typeof r.file_id === "string" ? r.file_id : undefined;
    out.push({
      label,
      ...(typeof r.kind === "string" ? { kind: r.kind } : {}),
      ...(fileId !== undefined ? { fileId } : {}),
      ...(typeof r.url === "string" ? { url: r.url } : {}),
    });
  }
  return out;
}
