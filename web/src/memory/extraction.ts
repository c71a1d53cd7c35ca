/** From a finished turn to memory: rule and model candidates, their routing, and the memories of a task run. */
import { UTILITY_MODEL } from "../agent/models";
import { completeOnce } from "../agent/transport";
import {
  MEMORY_TYPES,
  clampConfidence,
  createMemoryEntry,
  createSuggestedMemory,
  findSimilarMemory,
  supersedeMemory,
  type CreateMemoryInput,
  type MemoryScope,
  type MemoryType,
} from "./entries";
import { containsSecret } from "./secrets";
import { loadMemorySettings, type MemorySettings } from "./settings";

export interface MemoryCandidate {
  type: MemoryType;
  title: string;
  content: string;
  tags: string[];
  confidence: number;
  reviewStatus: "pending";
  sensitivity?: "secret_reference";
  scope?: MemoryScope;
  clientId?: string;
  explicit?: boolean;
  rationale: string;
}

export interface RuleInput {
  userText: string;
  summary?: string;
  workspaceId?: string;
  repeatedStructuredSteps?: boolean;
  verified?: boolean;
}

export interface MemoryPipelineInput extends RuleInput {
  userId: string;
  settings?: MemorySettings;
}

// ---- text helpers -------------------------------------------------------------------------------------------

export function shortTitle(text: string): string {
  const first = text.split(/[.!?\n]/)[0].trim();
  return first.length > 80 ? `${first.slice(0, 77)}…` : first;
}

function tagsOf(text: string, stop: ReadonlySet<string>): string[] {
  const out: string[] = [];
  for (const piece of text.toLowerCase().split(/[^a-z0-9áéíóöőúüű]+/)) {
    if (piece.length >= 4 && !stop.has(piece) && !out.includes(piece)) out.push(piece);
    if (out.length === 5) break;
  }
  return out;
}

const CANDIDATE_TAG_STOP = new Set(["always", "please", "from", "that", "this", "with", "your", "mindig", "tone"]);
const TASK_TAG_STOP = new Set(["always", "please", "from", "that", "this", "with", "your", "task", "tasks", "mindig"]);

export const candidateTags = (text: string): string[] => tagsOf(text, CANDIDATE_TAG_STOP);
export const taskTags = (text: string): string[] => tagsOf(text, TASK_TAG_STOP);

export function clientSlug(name: string): string {
  return name
    .toLowerCase()
    .trim()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export function clipText(text: string, n: number): string {
  const flat = text.trim().replace(/\s+/g, " ");
  return flat.length > n ? `${flat.slice(0, n - 1)}…` : flat;
}

const collapse = (text: string) => text.trim().replace(/\s+/g, " ");

// ---- rules --------------------------------------------------------------------------------------------------

const NAME_PATTERN = /\b(?:call me|my name is|i'm called|hívj(?:ál)?(?: engem)?|a nevem)\s+([\p{L}][\p{L}\-' ]{1,40})/iu;
const TONE_PATTERN = /\bfor ([\p{L}][\p{L}\-&. ]{1,40}?),?\s+(?:always )?use (?:an?|the)?\s*([\p{L} ,]+?)\s+tone\b/iu;
const PREFERENCE_PATTERNS = [/\bi (?:always|usually|prefer|like to|want you to|tend to)\b/iu, /\bplease always\b/iu, /\bfrom now on\b/iu, /\bmindig\b/iu, /\bszeretném, hogy\b/iu];
const REMEMBER_PATTERN = /\b(remember (?:this|that|to)|please remember|note that|keep in mind|jegyezd meg|emlékezz(?: arra)?|ezt jegyezd)\b/iu;
// The last alternatives end in a non-ASCII letter, where an ASCII word boundary never falls.
const CORRECTION_PATTERNS = [
  /\bno,? that(?:'s| is) wrong\b/iu,
  /\bthat(?:'s| is) (?:not|incorrect)\b/iu,
  /\byou (?:didn't|did not|forgot|missed)\b/iu,
  /\bnem,? (?:ez|az)?\s*(?:rossz|nem jó|üres|hibás)(?![\p{L}\p{N}_])/iu,
];
const PRODUCT_DIRECTION = /\b(product direction|our product|we are building|the goal of|project is to)\b/i;

export const SECRET_REFERENCE_CONTENT =
  "The user referenced a secret/credential in chat. Stored as a reference only; the value is NOT kept in memory. Use the secure store/connection instead.";

export function extractRuleMemories(input: RuleInput): MemoryCandidate[] {
  const text = (input.userText ?? "").trim();
  const summary = input.summary?.trim() ? input.summary : undefined;
  const out: MemoryCandidate[] = [];
  const base = { reviewStatus: "pending" as const };
  if (text && containsSecret(text)) {
    out.push({
      ...base,
      type: "sensitive_reference",
      title: "Sensitive credential mentioned",
      content: SECRET_REFERENCE_CONTENT,
      tags: ["secret", "credential"],
      confidence: 0.6,
      sensitivity: "secret_reference",
      rationale: "A secret value appeared in chat; recorded as a reference without the value.",
    });
  }
  const name = NAME_PATTERN.exec(text);
  if (name) {
    out.push({
      ...base,
      type: "user_profile",
      title: "Preferred name",
      content: `User prefers to be called ${collapse(name[1])}.`,
      tags: ["name", "profile"],
      confidence: 0.85,
      scope: "global",
      explicit: true,
      rationale: "User stated how they want to be addressed.",
    });
  }
  const tone = TONE_PATTERN.exec(text);
  if (tone) {
    const client = collapse(tone[1]);
    const style = collapse(tone[2]);
    out.push({
      ...base,
      type: "client_profile",
      title: `${client} — tone`,
      content: `For ${client}, use a ${style} tone.`,
      tags: [...candidateTags(client), "tone"],
      confidence: 0.7,
      scope: input.workspaceId ? "workspace" : "global",
      clientId: clientSlug(client),
      rationale: "User specified communication tone for a client.",
    });
  }
  const remember = REMEMBER_PATTERN.exec(text);
  if (PREFERENCE_PATTERNS.some((p) => p.test(text))) {
    out.push({
      ...base,
      type: "preference",
      title: shortTitle(text),
      content: text,
      tags: candidateTags(text),
      confidence: 0.7,
      explicit: !!remember,
      rationale: "User stated a standing preference.",
    });
  }
  if (remember && !out.some((c) => c.explicit)) {
    const rest = text.replace(REMEMBER_PATTERN, "").trim();
    out.push({
      ...base,
      type: "preference",
      title: rest ? shortTitle(rest) : shortTitle(text),
      content: text,
      tags: candidateTags(text),
      confidence: 0.8,
      explicit: true,
      rationale: "User explicitly asked Varnok to remember this.",
    });
  }
  if (CORRECTION_PATTERNS.some((p) => p.test(text))) {
    out.push({
      ...base,
      type: "correction",
      title: `Correction: ${shortTitle(text)}`,
      content: text,
      tags: candidateTags(text),
      confidence: 0.7,
      rationale: "User corrected the agent; remember to avoid repeating the mistake.",
    });
  }
  if (input.repeatedStructuredSteps && summary) {
    out.push({
      ...base,
      type: "procedural",
      title: `Workflow: ${shortTitle(summary)}`,
      content: summary,
      tags: candidateTags(summary),
      confidence: 0.5,
      rationale: "Task involved a repeatable structured procedure.",
    });
  }
  if (input.verified && summary) {
    out.push({
      ...base,
      type: "evidence",
      title: `Verified outcome: ${shortTitle(summary)}`,
      content: summary,
      tags: candidateTags(summary),
      confidence: 0.6,
      rationale: "Outcome was verified by evidence; useful as a factual record.",
    });
  }
  return out.filter((c) => c.type === "sensitive_reference" || !containsSecret(c.content));
}

// ---- model --------------------------------------------------------------------------------------------------

export const MEMORY_EXTRACTION_PROMPT = [
  "You watch one turn of a chat between a user and an assistant and decide whether anything durable is worth remembering, the way a good human coworker would jot it down: a stated preference, a correction of a mistake, a standing fact about the user, their business or a client, or a reusable procedure.",
  "Most turns produce nothing. Do not extract one-off task details, small talk, questions or anything ephemeral.",
  'Never put a raw secret value (password, API key, token) into "content". A mentioned secret becomes an item of type "sensitive_reference" that only says that such a secret exists.',
  'Answer with only a minified JSON array, never markdown or prose. Each item has the keys "type", "title", "content", "tags", "confidence", "rationale", "explicit":',
  `- type: one of ${MEMORY_TYPES.join(", ")};`,
  "- title: a short label under 60 characters;",
  "- content: the self-contained fact;",
  "- tags: zero to five short lower-case keywords;",
  "- confidence: a number from 0 to 1;",
  "- rationale: one short sentence on why it is worth keeping;",
  "- explicit: true only when the user directly asked for it to be remembered.",
  "Return [] when nothing qualifies.",
].join("\n");

const TYPE_SET: ReadonlySet<string> = new Set(MEMORY_TYPES);

function readConfidence(value: unknown): number {
  if (typeof value === "number") return clampConfidence(value, 0.55);
  if (typeof value === "string" && value.trim() !== "") return clampConfidence(Number(value), 0.55);
  return 0.55;
}

export function parseMemoryCandidate(item: unknown): MemoryCandidate | null {
  if (!item || typeof item !== "object" || Array.isArray(item)) return null;
  const raw = item as Record<string, unknown>;
  if (typeof raw.type !== "string" || !TYPE_SET.has(raw.type)) return null;
  const title = typeof raw.title === "string" ? raw.title.trim() : "";
  const content = typeof raw.content === "string" ? raw.content.trim() : "";
  if (!title || !content) return null;
  const type = raw.type as MemoryType;
  const candidate: MemoryCandidate = {
    type,
    title: title.slice(0, 80),
    content,
    tags: (Array.isArray(raw.tags) ? raw.tags.filter((t): t is string => typeof t === "string") : []).slice(0, 5),
    confidence: readConfidence(raw.confidence),
    reviewStatus: "pending",
    explicit: raw.explicit === true,
    rationale: typeof raw.rationale === "string" && raw.rationale.trim() ? raw.rationale : "Identified by LLM-assisted memory extraction.",
  };
  if (type === "sensitive_reference") candidate.sensitivity = "secret_reference";
  return candidate;
}

/** The candidates of a model answer: the array between its first "[" and last "]". */
export function parseModelMemories(answer: string): MemoryCandidate[] {
  const start = answer.indexOf("[");
  const end = answer.lastIndexOf("]");
  if (start < 0 || end < start) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer.slice(start, end + 1));
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .map(parseMemoryCandidate)
    .filter((c): c is MemoryCandidate => c !== null)
    .filter((c) => c.type === "sensitive_reference" || !containsSecret(c.content))
    .slice(0, 5);
}

export async function extractModelMemories(input: { userId: string; userText: string; summary?: string }): Promise<MemoryCandidate[]> {
  const text = (input.userText ?? "").trim();
  if (!text) return [];
  try {
    let user = `User message:\n${text}`;
    if (input.summary) user += `\n\nOutcome summary:\n${input.summary}`;
    const { content } = await completeOnce(
      [
        { role: "system", content: MEMORY_EXTRACTION_PROMPT },
        { role: "user", content: user },
      ],
      UTILITY_MODEL,
    );
    return parseModelMemories(content);
  } catch (error) {
    console.warn("LLM-assisted memory extraction failed:", error);
    return [];
  }
}

// ---- routing and the pipeline -------------------------------------------------------------------------------

const NEEDS_REVIEW_TYPES: ReadonlySet<string> = new Set(["correction", "sensitive_reference", "project"]);
const LOW_RISK_TYPES: ReadonlySet<string> = new Set(["preference", "procedural", "user_profile"]);

export function routeMemoryCandidates(candidates: readonly MemoryCandidate[], settings: MemorySettings): { autoSave: MemoryCandidate[]; suggest: MemoryCandidate[] } {
  const autoSave: MemoryCandidate[] = [];
  const suggest: MemoryCandidate[] = [];
  if (!settings.enabled) return { autoSave, suggest };
  for (const c of candidates) {
    const needsReview = NEEDS_REVIEW_TYPES.has(c.type) || (c.type === "client_profile" && settings.askBeforeClientData);
    const lowRisk = LOW_RISK_TYPES.has(c.type);
    if (!needsReview && (c.explicit || (settings.autoSaveLowRisk && lowRisk))) autoSave.push(c);
    else if (settings.suggestions || c.explicit) suggest.push(c);
  }
  return { autoSave, suggest };
}

export function candidateToMemoryInput(candidate: MemoryCandidate, turn: { userId: string; workspaceId?: string }): CreateMemoryInput {
  const input: CreateMemoryInput = {
    userId: turn.userId,
    type: candidate.type,
    title: candidate.title,
    content: candidate.content,
    tags: candidate.tags,
    confidence: candidate.confidence,
    source: candidate.type === "correction" ? "correction" : "agent",
    metadata: { rationale: candidate.rationale, explicit: candidate.explicit ?? false },
  };
  // A global fact (the preferred name) is not tied to the workspace of the turn that taught it.
  if (turn.workspaceId && candidate.scope !== "global") input.workspaceId = turn.workspaceId;
  if (candidate.clientId) input.clientId = candidate.clientId;
  if (candidate.scope) input.scope = candidate.scope;
  if (candidate.sensitivity) input.sensitivity = candidate.sensitivity;
  return input;
}

export const MEMORY_EXTRACTION_FAILED = "Memory extraction failed:";

export async function runMemoryPipeline(input: MemoryPipelineInput): Promise<{ autoSaved: number; suggested: number }> {
  const counts = { autoSaved: 0, suggested: 0 };
  try {
    const settings = input.settings ?? (await loadMemorySettings());
    if (!settings.enabled) return counts;
    const rules = extractRuleMemories(input);
    const model = settings.suggestions || settings.autoSaveLowRisk ? await extractModelMemories(input) : [];
    const candidates = [...rules, ...model];
    if (candidates.length === 0) return counts;
    const routed = routeMemoryCandidates(candidates, settings);
    const turn = { userId: input.userId, workspaceId: input.workspaceId };
    for (const candidate of routed.autoSave) {
      const entryInput = candidateToMemoryInput(candidate, turn);
      const similar = await findSimilarMemory(input.userId, {
        type: entryInput.type,
        workspaceId: input.workspaceId,
        title: entryInput.title,
        content: entryInput.content,
        tags: entryInput.tags,
      });
      const created = await createMemoryEntry({ ...entryInput, status: "active" });
      if (similar) await supersedeMemory(similar.id, created.id);
      counts.autoSaved++;
    }
    for (const candidate of routed.suggest) {
      await createSuggestedMemory(candidateToMemoryInput(candidate, turn));
      counts.suggested++;
    }
  } catch (error) {
    console.warn(MEMORY_EXTRACTION_FAILED, error);
  }
  return counts;
}

// ---- task memories ------------------------------------------------------------------------------------------

export interface TaskMemoryInput {
  taskRunId: string;
  userId: string;
  workspaceId?: string;
  title: string;
  originalPrompt: string;
  summary: string;
  status: string;
  corrections: readonly string[];
  userText: string;
}

export interface TaskMemoryEvidence {
  id: string;
  kind: string;
  title: string;
  content: string;
  tool?: string;
  success?: boolean;
}

export function learnMemoriesFromTask(task: TaskMemoryInput, evidence: readonly TaskMemoryEvidence[]): CreateMemoryInput[] {
  const verified = evidence.some((e) => e.kind === "verification" && e.success === true);
  const title = task.title ?? "";
  const summary = task.summary?.trim() ? task.summary : "";
  const common = (rationale: string, extra: Partial<CreateMemoryInput> = {}): Partial<CreateMemoryInput> => ({
    userId: task.userId,
    ...(task.workspaceId ? { workspaceId: task.workspaceId } : {}),
    scope: task.workspaceId ? "workspace" : "global",
    writePolicy: "suggest_then_confirm",
    sourceTaskRunId: task.taskRunId,
    metadata: { rationale },
    ...extra,
  });
  const results: CreateMemoryInput[] = [];
  const add = (entry: Omit<CreateMemoryInput, "userId">, rationale: string, extra: Partial<CreateMemoryInput> = {}) =>
    results.push({ ...common(rationale, extra), ...entry, userId: task.userId } as CreateMemoryInput);

  for (const raw of task.corrections ?? []) {
    const correction = raw?.trim();
    if (!correction) continue;
    add(
      {
        type: "correction",
        title: `Correction: ${clipText(correction, 60)}`,
        content: `When working on "${title}"-style tasks: ${correction} — avoid repeating the mistake and verify the real target.`,
        tags: taskTags(`${correction} ${title}`),
        source: "correction",
        confidence: 0.8,
      },
      "You corrected the agent during this task; remember the lesson.",
    );
  }
  if (task.userText?.trim()) {
    for (const c of extractRuleMemories({ userText: task.userText, summary: summary || undefined })) {
      if (c.type !== "preference" && c.type !== "procedural") continue;
      add({ type: c.type, title: c.title, content: c.content, tags: c.tags, confidence: c.confidence, source: "task" }, c.rationale);
    }
  }
  const tools = evidence.filter((e) => e.kind === "tool_call" && e.tool).map((e) => e.tool as string);
  if (tools.length >= 3 && tools.some((t, i) => tools.indexOf(t) !== i)) {
    const sequence = tools.filter((t, i) => i === 0 || tools[i - 1] !== t).slice(0, 8);
    add(
      {
        type: "procedural",
        title: `Procedure: ${clipText(title, 50)}`,
        content: `For "${title}" tasks, a working sequence was: ${sequence.join(" → ")}. Reuse it and verify before completing.`,
        tags: taskTags(title),
        source: "task",
        confidence: 0.5,
      },
      "This task repeated a structured tool sequence worth reusing.",
    );
  }
  if (PRODUCT_DIRECTION.test(task.originalPrompt ?? "")) {
    add(
      {
        type: "project",
        title: `Project note: ${clipText(title, 50)}`,
        content: clipText(task.originalPrompt, 240),
        tags: taskTags(task.originalPrompt),
        source: "task",
        confidence: 0.5,
      },
      "The task stated project/product direction worth keeping.",
    );
  }
  if (verified && summary) {
    const artifact = evidence.find((e) => (e.kind === "file_output" || e.kind === "connection_output") && e.success === true);
    add(
      {
        type: "evidence",
        title: `Verified: ${clipText(title, 55)}`,
        content: artifact ? `${summary}\nArtifact: ${clipText(artifact.content ?? "", 120)}` : summary,
        tags: taskTags(title),
        source: "task",
        confidence: 0.6,
      },
      "A verified outcome — useful as a factual record.",
      artifact ? { sourceEvidenceId: artifact.id } : {},
    );
  }
  const seen = new Set<string>();
  return results
    .filter((r) => {
      const key = r.title.toLowerCase();
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    })
    .filter((r) => !containsSecret(r.title) && !containsSecret(r.content))
    .slice(0, 5);
}
