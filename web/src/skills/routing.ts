/** Picks the skills that fit a task, scores them, and writes the "## Relevant skills" prompt block. */
import { mandatorySkillsForIntent } from "../agent/completion/mandatory-skills";
import { normalizeProviderId } from "../connections/credentials";
import type { RuntimeSkill } from "./runtime";
import { requestWords } from "../text/request-words";

export interface MissingRequirement {
  kind: "tool" | "connection" | "status";
  id: string;
  reason: string;
}

export interface SkillRouteCandidate {
  skillId: string;
  name: string;
  score: number;
  confidence: number;
  reason: string;
  missingRequirements: MissingRequirement[];
  manifest: RuntimeSkill;
}

export interface SkillRoute {
  selectedSkills: SkillRouteCandidate[];
  selectedChain: SkillRouteCandidate[];
  primarySkill?: SkillRouteCandidate;
  confidence: number;
  reason: string;
  missingRequirements: MissingRequirement[];
  shouldAskUser: boolean;
}

export interface RoutingReference {
  kind: string;
  path?: string;
  url?: string;
  label?: string;
}

export interface SkillRoutingContext {
  task: string;
  userMessage: string;
  activeWorkspaceId?: string;
  availableConnections: readonly string[];
  availableTools: readonly string[];
  enabledSkillIds: readonly string[];
  currentSurface: string;
  preflightIntent: string;
  references?: readonly RoutingReference[];
  recentTaskHistory?: readonly { outcome: string; failedSkillIds?: readonly string[] }[];
}

export const CONFIDENCE_FULL_SCORE = 18;
export const MAX_SELECTED_SKILLS = 5;
export const MISSING_REQUIREMENT_FACTOR = 0.72;
export const TASK_VERIFICATION = "task-verification";
const NEW_SHEET_ADDRESS = /sheets\.new/i;

const RISK_ADJUSTMENT: Readonly<Record<string, number>> = {
  read_only: 0,
  local_write: 0,
  external_read: -0.05,
  external_write: -0.1,
  external_send: -0.2,
  destructive: -0.45,
  credential_access: -0.25,
  process_exec: -0.15,
};

const SYNONYMS: readonly { patterns: readonly RegExp[]; terms: readonly string[] }[] = [
  { patterns: [/sz[aá]mla|k[oö]nyvel|bizonylat|receipt|invoice/i], terms: ["document-accounting", "invoice", "receipt", "accounting"] },
  {
    patterns: [/google\s*(t[aá]bl[aá]zat|sheet|sheets)/i, /online\s*(t[aá]bl[aá]zat|spreadsheet)/i, NEW_SHEET_ADDRESS],
    terms: ["google-sheets", "google-workspace", "cloud spreadsheet"],
  },
  { patterns: [/\b(xlsx|excel|csv|local spreadsheet|helyi t[aá]bl[aá]zat)\b/i], terms: ["local-office", "spreadsheet-builder", "csv-cleaner"] },
  { patterns: [/\b(docx|pdf|document|dokumentum)\b|\bword[\s-]+(document|doc|file|fajl|dokumentum)/i], terms: ["local-office", "document-reader", "pdf"] },
  { patterns: [/\b(github|repo|pr|pull request|issue|branch)\b/i], terms: ["github-maintainer", "repo-auditor", "code-reviewer"] },
  { patterns: [/landing page|weboldal sz[oö]veg|hero copy/i], terms: ["landing-page-copy", "content-production"] },
  { patterns: [/blog|seo|cikk|article|poszt/i], terms: ["content-production", "seo-audit"] },
  { patterns: [/heti riport|dashboard|analytics|marketing report/i], terms: ["marketing-report", "data-reporting"] },
  {
    patterns: [/korrel|regresszi|\btrend\b|sz[oó]r[aá]s|kiugr[oó]|anom[aá]li|outlier|statisztik|eloszl[aá]s|diagram|grafikon|\bpython\b|elemz[eé]s/i],
    terms: ["data-analysis-and-code", "analysis", "statistics", "chart"],
  },
  { patterns: [/form|űrlap|urlap|browser|webapp/i], terms: ["browser-automation", "form-filler"] },
  { patterns: [/\b(e-?mail|gmail)\b|email|level(et|ek)|üzenetet\s+küld|piszkozat/i], terms: ["email-ops", "email"] },
  {
    patterns: [/keres[eé]?s?\b|interneten|web\s*search|\blatest\b|\bnews\b|h[ií]rek?|forr[aá]s|ut[aá]nan[eé]z/i],
    terms: ["web-research-standard", "web", "research"],
  },
  { patterns: [/vizualiz|\bchart\b|\bgraph\b|visual\s*map|process\s*view|flow\s*chart|[aá]bra\b/i], terms: ["chat-visualization", "visualization", "chart"] },
];

const GITHUB_WORDING = /github|pull request|\bpr\b|repo/i;
const GOOGLE_SHEET_WORDING = /google.*(sheet|sheets|tablazat|t[aá]bl[aá]zat)/i;
const ORGANIZE_WORDING = /\b(move|rename|organize|sort|clean|rendez|folder|mappa)\b/i;
const WATCH_WORDING = /\b(watch|automation|trigger|new file|changed file|figyel|automacio)\b/i;

export function foldText(text: string): string {
  return text.toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g, "");
}

export function routingTokens(text: string): string[] {
  return foldText(text)
    .split(/[^a-z0-9]+/)
    .filter((t) => t.length >= 3);
}

/** Words that say nothing about a task (English and Hungarian, folded, and the parts of every web address): they count neither as trigger words nor as shared words. */
const STOP_WORDS = new Set([
  "the", "and", "for", "open", "with", "from", "into", "onto", "this", "that", "these", "those", "then", "than", "them",
  "they", "there", "here", "your", "yours", "you", "our", "are", "was", "were", "been", "being", "has", "have", "had",
  "not", "but", "all", "any", "can", "could", "should", "would", "will", "shall", "may", "might", "must", "its", "it's",
  "out", "off", "over", "under", "about", "what", "when", "where", "which", "who", "whom", "how", "why", "also", "just",
  "some", "such", "each", "per", "via", "use", "using", "get", "make", "please", "one", "more", "most", "other",
  "add", "create", "update", "set", "put", "show", "give", "take", "want", "need", "http", "https", "www", "html", "htm",
  "egy", "es", "az", "meg", "hogy", "nem", "van", "volt", "lesz", "ezt", "azt", "ami", "amit", "aki", "akit", "mint",
  "vagy", "majd", "csak", "mar", "ide", "oda", "itt", "ott", "kell", "lehet", "nekem", "neki", "ezen", "azon",
  "ebben", "abban", "erre", "arra", "ezzel", "azzal", "kerlek", "kerem", "minden", "nagyon", "mert",
]);

export function isStopWord(word: string): boolean {
  return STOP_WORDS.has(foldText(word).trim());
}

function foldedContains(text: string, phrase: string): boolean {
  const folded = foldText(phrase);
  return folded !== "" && foldText(text).includes(folded);
}

export function skillMentions(message: string): string[] {
  return [...message.matchAll(/@([\p{L}\p{N}][\p{L}\p{N}_-]*)/gu)].map((m) => foldText(m[1]!));
}

export function matchedSynonymTerms(text: string): string[] {
  const terms: string[] = [];
  for (const row of SYNONYMS) if (row.patterns.some((p) => p.test(text))) terms.push(...row.terms);
  return terms;
}

function strings(value: unknown): string[] {
  if (typeof value === "string") return value ? [value] : [];
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : [];
}

function targetTerms(skill: RuntimeSkill): string[] {
  const target = skill.target && typeof skill.target === "object" ? (skill.target as Record<string, unknown>) : {};
  return ["appName", "domain", "preferredBrowserProfileId", "urlPatterns", "windowTitlePatterns"].flatMap((key) => strings(target[key]));
}

function referenceHints(reference: RoutingReference): string[] {
  const hints = [reference.kind];
  const where = [reference.path, reference.url, reference.label].find((v) => typeof v === "string" && v !== "");
  if (!where) return hints;
  const lower = where.toLowerCase();
  if (lower.endsWith(".pdf")) hints.push("pdf", "document");
  if (/\.(xlsx|xls|csv)$/.test(lower)) hints.push("excel", "csv", "spreadsheet");
  if (lower.includes("github.com")) hints.push("github");
  if (lower.includes("docs.google.com/spreadsheets")) hints.push("google-sheets");
  if (lower.includes("docs.google.com/document")) hints.push("google-docs");
  return hints;
}

function requiresConnection(skill: RuntimeSkill, id: string): boolean {
  return skill.requiredConnections.some((c) => normalizeProviderId(c) === id);
}

export function missingSkillRequirements(skill: RuntimeSkill, context: Pick<SkillRoutingContext, "availableTools" | "availableConnections">): MissingRequirement[] {
  const missing: MissingRequirement[] = [];
  for (const tool of skill.allowedTools) {
    if (tool && !context.availableTools.includes(tool)) missing.push({ kind: "tool", id: tool, reason: `${skill.name} requires unavailable tool ${tool}.` });
  }
  const available = new Set(context.availableConnections.map(normalizeProviderId));
  for (const id of skill.requiredConnections) {
    if (!available.has(normalizeProviderId(id))) missing.push({ kind: "connection", id, reason: `${skill.name} requires ${id}.` });
  }
  if (skill.status === "blocked" || skill.status === "disabled") missing.push({ kind: "status", id: skill.status, reason: `${skill.name} is ${skill.status}.` });
  return missing;
}

export function scoreSkillForTask(skill: RuntimeSkill, context: SkillRoutingContext): { score: number; reasons: string[]; missingRequirements: MissingRequirement[] } {
  const text = `${context.task} ${context.userMessage}`;
  const synonyms = matchedSynonymTerms(text);
  const reasons: string[] = [];
  let score = 0;
  const name = foldText(skill.name);
  const idTail = foldText(skill.id.split(":").pop() ?? "");

  // 1
  const mentions = skillMentions(context.userMessage);
  if (mentions.includes(name) || (idTail !== "" && mentions.includes(idTail))) {
    score += 100;
    reasons.push("explicit @skill mention");
  }
  // 2
  for (const word of skill.trigger) {
    if (word.length >= 3 && !isStopWord(word) && foldedContains(text, word)) {
      score += 5;
      reasons.push(`trigger "${word}"`);
    }
  }
  // 3
  if (foldedContains(text, skill.name)) {
    score += 12;
    reasons.push("skill name match");
  }
  // 4
  const skillWords = new Set(
    routingTokens([skill.name, ...skill.categories, ...skill.tags, ...skill.trigger, skill.description, ...skill.whenToUse, ...targetTerms(skill)].join(" ")),
  );
  const taskWords = new Set(
    routingTokens([text, ...synonyms, ...(context.references ?? []).flatMap(referenceHints)].join(" ")).filter((w) => !STOP_WORDS.has(w)),
  );
  for (const word of taskWords) if (skillWords.has(word)) score += 1.2;
  // 5, 6
  for (const phrase of skill.whenToUse) if (phrase.trim() && foldedContains(text, phrase)) score += 4;
  let negative = false;
  for (const phrase of skill.whenNotToUse) {
    if (phrase.trim() && foldedContains(text, phrase)) {
      score -= 10;
      negative = true;
    }
  }
  if (negative) reasons.push("negative when-not-to-use match");
  // 7
  const triggers = skill.trigger.map(foldText);
  if (synonyms.some((term) => name.includes(foldText(term)) || triggers.some((t) => t.includes(foldText(term))))) {
    score += 8;
    reasons.push("language/domain synonym match");
  }
  // 8
  if (/google/i.test(text) && requiresConnection(skill, "google-workspace")) score += 8;
  if (GITHUB_WORDING.test(text) && requiresConnection(skill, "github")) score += 8;
  if (/notion/i.test(text) && requiresConnection(skill, "notion")) score += 8;
  // 9
  if (skill.source === "workspace" || skill.source === "user") score += 10;
  // 10-13
  if (GOOGLE_SHEET_WORDING.test(text) || NEW_SHEET_ADDRESS.test(text)) {
    if (skill.name === "google-sheets") score += 24;
    if (skill.name === "google-workspace") score -= 10;
  }
  if (GITHUB_WORDING.test(text) && skill.name === "github-maintainer") score += 24;
  if (ORGANIZE_WORDING.test(text) && (skill.name === "file-organizer" || skill.name === "folder-cleanup")) score += 16;
  if (skill.name === "folder-watch-processor" && !WATCH_WORDING.test(text)) score -= 30;
  // 14
  if (skill.kind === "app_profile" && targetTerms(skill).some((term) => foldedContains(text, term))) {
    score += 18;
    reasons.push("app/site profile target match");
  }
  // 15
  if ((context.recentTaskHistory ?? []).some((h) => h.outcome === "failed" && (h.failedSkillIds ?? []).includes(skill.id))) score -= 6;
  // 16
  if (mandatorySkillsForIntent(context.preflightIntent, requestWords(text)).includes(skill.name)) {
    score += 20;
    reasons.push("preflight intent map");
  }
  // 17, 18
  score += RISK_ADJUSTMENT[skill.risk] ?? 0;
  const missingRequirements = missingSkillRequirements(skill, context);
  if (missingRequirements.some((m) => m.kind === "connection" || m.kind === "status")) score *= MISSING_REQUIREMENT_FACTOR;
  return { score, reasons, missingRequirements };
}

function enabledSkills(skills: readonly RuntimeSkill[], enabledIds: readonly string[]): RuntimeSkill[] {
  if (enabledIds.length) return skills.filter((s) => enabledIds.includes(s.id) || enabledIds.includes(s.name));
  return skills.filter((s) => s.enabledByDefault && s.status !== "disabled" && s.status !== "blocked");
}

export function selectSkillChain(selected: readonly SkillRouteCandidate[], allSkills: readonly RuntimeSkill[]): SkillRouteCandidate[] {
  const chain: SkillRouteCandidate[] = [];
  const profile = selected.find((c) => c.manifest.kind === "app_profile");
  if (profile) chain.push(profile);
  const main = selected.find((c) => c.manifest.kind !== "app_profile" && c.name !== TASK_VERIFICATION);
  if (main) chain.push(main);
  if (main && main.manifest.risk !== "read_only" && !chain.some((c) => c.name === TASK_VERIFICATION)) {
    const picked = selected.find((c) => c.name === TASK_VERIFICATION);
    const skill = picked ? undefined : allSkills.find((s) => s.name === TASK_VERIFICATION);
    if (picked) chain.push(picked);
    else if (skill)
      chain.push({ skillId: skill.id, name: skill.name, score: 0, confidence: 1, reason: "verification required for active workflow", missingRequirements: [], manifest: skill });
  }
  if (!chain.length && selected[0]) chain.push(selected[0]);
  return chain;
}

export function routeSkills(skills: readonly RuntimeSkill[], context: SkillRoutingContext): SkillRoute {
  const candidates: SkillRouteCandidate[] = enabledSkills(skills, context.enabledSkillIds).map((skill) => {
    const { score, reasons, missingRequirements } = scoreSkillForTask(skill, context);
    return {
      skillId: skill.id,
      name: skill.name,
      score,
      confidence: Math.min(1, Math.max(0, score / CONFIDENCE_FULL_SCORE)),
      reason: reasons.length ? reasons.slice(0, 3).join(", ") : "matched task wording",
      missingRequirements,
      manifest: skill,
    };
  });
  // Array sort is stable: equal scores keep the skills' order.
  const selected = candidates
    .filter((c) => c.score > 0)
    .sort((a, b) => b.score - a.score)
    .slice(0, MAX_SELECTED_SKILLS);
  const primary = selected[0];
  const missingRequirements = selected.flatMap((c) => c.missingRequirements);
  return {
    selectedSkills: selected,
    selectedChain: selectSkillChain(selected, skills),
    ...(primary ? { primarySkill: primary } : {}),
    confidence: primary?.confidence ?? 0,
    reason: primary ? `${primary.name}: ${primary.reason}` : "No confident skill match.",
    missingRequirements,
    shouldAskUser: missingRequirements.some((m) => m.kind === "connection" || m.kind === "status"),
  };
}

const percent = (confidence: number) => `${Math.round(confidence * 100)}%`;

export function formatSkillRouteBlock(route: SkillRoute): string {
  if (!route.selectedSkills.length) return "";
  const lines = [
    "## Relevant skills",
    "Runtime rule: if the primary skill confidence is at least 60%, skill.run must happen before improvising. Explicit @skill mentions must be loaded unless disabled/blocked.",
    `Primary: ${route.primarySkill?.name ?? "none"} (${percent(route.confidence)})`,
    route.selectedChain.length ? `Skill chain: ${route.selectedChain.map((c) => c.name).join(" -> ")}` : "",
    `Reason: ${route.reason}`,
    ...route.selectedSkills.map((c) => {
      const missing = c.missingRequirements.length ? ` Missing: ${c.missingRequirements.map((m) => `${m.kind}:${m.id}`).join(", ")}.` : "";
      return `- ${c.name} (${percent(c.confidence)}): ${c.manifest.description}.${missing}`;
    }),
  ];
  return lines.filter((l) => l !== "").join("\n");
}
