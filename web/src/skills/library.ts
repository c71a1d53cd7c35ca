/**
 * The skill library: built-in, builder and approved shared skills in one editable shape. For each name
 * it shows the skill the agent's own precedence picks, so the page and the agent never disagree.
 */
import {
  createBuilderSkill,
  deleteBuilderSkill,
  listBuilderSkills,
  loadBuilderSkill,
  setBuilderSkillEnabled,
  updateBuilderSkill,
  type BuilderSkill,
  type BuilderSkillInput,
  type BuilderSkillPatch,
  type BuilderVerificationItem,
  type SkillLearning,
  type SkillTarget,
} from "./builder";
import { mergeSkillsByPrecedence, type LoadedSkill } from "./parser";
import { loadBuiltinSkills, toRuntimeSkill } from "./runtime";
import { listApprovedSharedSkills } from "./shared";

export type LibraryChecklistKind =
  | "read_back"
  | "contains_text"
  | "file_exists"
  | "connection_read_back"
  | "sheet_values_match"
  | "doc_read_back"
  | "manual_review"
  | "custom";

export interface LibraryStep {
  id: string;
  title: string;
  instruction: string;
  required: boolean;
  preferredTools: string[];
  referencedContext: unknown[];
}

export interface LibraryChecklistItem {
  id: string;
  title: string;
  description?: string;
  kind: LibraryChecklistKind | (string & {});
  required: boolean;
  config?: Record<string, unknown>;
}

export interface LibraryExample {
  id: string;
  title: string;
  userPrompt: string;
  expectedBehavior: string;
}

export interface SkillLibraryItem {
  id: string;
  name: string;
  version: string;
  description: string;
  source: string;
  workspaceId?: string;
  status?: string;
  checksum?: string;
  approvedAt?: string;
  approvedBy?: string;
  originTaskRunId?: string;
  originAutomationId?: string;
  kind: "workflow" | "app_profile";
  target?: SkillTarget;
  learning?: SkillLearning;
  categories: string[];
  triggerPhrases: string[];
  whenToUse: string[];
  whenNotToUse: string[];
  requiredConnections: string[];
  requiredMcpServers: string[];
  allowedTools: string[];
  riskLevel: string;
  instructionBody: string;
  steps: LibraryStep[];
  verificationChecklist: LibraryChecklistItem[];
  examples: LibraryExample[];
  assets: unknown[];
  enabled: boolean;
  createdAt: string;
  updatedAt: string;
  /** Set when the record cannot be compiled into a loadable skill: the agent never runs it. */
  loadError?: string;
}

export interface LibraryOwner {
  userId: string;
  workspaceId?: string | null;
}

const BUILTIN_TIME = "2026-01-01T00:00:00.000Z";

export function builderKindToLibrary(kind: string): LibraryChecklistKind {
  switch (kind) {
    case "read_back":
      return "read_back";
    case "assert_text":
      return "contains_text";
    case "file_exists":
      return "file_exists";
    case "connection_read":
      return "connection_read_back";
    case "manual_review":
      return "manual_review";
    default:
      return "custom";
  }
}

export function libraryKindToBuilder(kind: string): string {
  if (kind === "contains_text") return "assert_text";
  if (kind === "connection_read_back") return "connection_read";
  if (kind === "file_read_back" || kind === "doc_read_back" || kind === "sheet_values_match") return "read_back";
  return kind;
}

export function libraryChecklistToBuilder(items: readonly LibraryChecklistItem[]): BuilderVerificationItem[] {
  return items.map((item) => ({
    id: item.id,
    title: item.title,
    description: item.description ?? item.title,
    kind: libraryKindToBuilder(item.kind),
    required: item.required,
    ...(item.config !== undefined ? { config: item.config } : {}),
  }));
}

function checklistKindOfTitle(title: string): LibraryChecklistKind {
  const t = title.toLowerCase();
  if (/file.*exist/.test(t)) return "file_exists";
  if (t.includes("sheet") || t.includes("values")) return "sheet_values_match";
  if (t.includes("doc") || t.includes("document")) return "doc_read_back";
  if (t.includes("manual") || t.includes("approval") || t.includes("review")) return "manual_review";
  if (t.includes("read back") || t.includes("read-back") || t.includes("readback")) return "read_back";
  return "custom";
}

const STEP_LINE = /^\s*(?:\d+\.|-)\s+(\S.*)$/;

function wordCut(text: string, max: number): string {
  if (text.length <= max) return text;
  const cut = text.slice(0, max - 1);
  const space = cut.lastIndexOf(" ");
  return `${(space > max / 2 ? cut.slice(0, space) : cut).replace(/[\s,;:.]+$/, "")}…`;
}

/** A step as one line: the instruction alone when the title is only its beginning, else "title: instruction". */
export function stepLine(step: Pick<LibraryStep, "title" | "instruction">): string {
  const title = step.title.replace(/…$/, "").trim();
  if (title === "" || step.instruction.startsWith(title)) return step.instruction;
  return `${step.title}: ${step.instruction}`;
}

/** Numbered or bulleted body lines as steps, at most twelve. */
export function stepsFromBody(body: string): LibraryStep[] {
  const steps: LibraryStep[] = [];
  body.split("\n").forEach((line, index) => {
    if (steps.length >= 12) return;
    const match = STEP_LINE.exec(line);
    if (!match) return;
    const text = match[1].trim();
    const colon = text.indexOf(":");
    const before = colon >= 0 ? text.slice(0, colon).trim() : text;
    const after = colon >= 0 ? text.slice(colon + 1).trim() : "";
    // A line without a label is its own instruction; its title is a whole-word cut of it.
    steps.push({ id: `step-${index}`, title: colon >= 0 ? before.slice(0, 80) : wordCut(text, 80), instruction: after || text, required: true, preferredTools: [], referencedContext: [] });
  });
  return steps;
}

export function builtinToLibraryItem(skill: LoadedSkill): SkillLibraryItem {
  const rt = toRuntimeSkill(skill);
  const whenToUse =
    rt.whenToUse.length > 0
      ? rt.whenToUse
      : [
          `Use ${rt.name} when the user's task clearly matches ${rt.categories.length > 0 ? rt.categories.join(", ") : "this workflow"}.`,
          "Use it when the task needs repeatable procedure, explicit tool choices, and verification evidence.",
        ];
  const whenNotToUse =
    rt.whenNotToUse.length > 0
      ? rt.whenNotToUse
      : [
          `Do not use ${rt.name} when the user only wants a quick explanation or brainstorming.`,
          ...(rt.requiredConnections.length > 0
            ? [`Do not use it for live external work until ${rt.requiredConnections.join(", ")} is configured or the user approves a fallback.`]
            : []),
          "Do not use any mouse, cursor, screenshot, OCR-click, or pixel-control path.",
        ];
  return {
    id: rt.id,
    name: rt.name,
    version: rt.version,
    description: rt.description,
    source: "built_in",
    kind: rt.kind,
    ...(rt.target !== undefined ? { target: rt.target as SkillTarget } : {}),
    ...(rt.learning !== undefined ? { learning: rt.learning as SkillLearning } : {}),
    categories: rt.categories,
    triggerPhrases: rt.trigger,
    whenToUse,
    whenNotToUse,
    requiredConnections: rt.requiredConnections,
    requiredMcpServers: rt.requiredMcpServers,
    allowedTools: rt.allowedTools,
    riskLevel: rt.risk,
    instructionBody: skill.body.trim(),
    steps: stepsFromBody(skill.body),
    verificationChecklist: rt.verificationChecklist.map((title, i) => ({ id: `v-${i}`, title, kind: checklistKindOfTitle(title), required: true })),
    examples: [
      {
        id: "ex-1",
        title: "Direct request",
        userPrompt: `Use @${rt.name} for this task.`,
        expectedBehavior: "Load the full skill package, follow its steps, and satisfy its verification checklist before completion.",
      },
    ],
    assets: [],
    enabled: skill.enabled && rt.enabledByDefault,
    createdAt: BUILTIN_TIME,
    updatedAt: BUILTIN_TIME,
  };
}

export function builderToLibraryItem(skill: BuilderSkill): SkillLibraryItem {
  const steps = skill.steps ?? [];
  const body = (skill.instructionBody ?? "").trim();
  const generated = [
    `# ${skill.name}`,
    skill.description,
    "",
    "## Process",
    ...(steps.length > 0 ? steps.map((s, i) => `${i + 1}. ${s.title}: ${s.instruction}`) : ["Plan the work and verify the result."]),
  ].join("\n");
  const optional = <K extends keyof BuilderSkill>(key: K) => (skill[key] !== undefined && skill[key] !== null ? { [key]: skill[key] } : {});
  return {
    id: skill.id,
    name: skill.name,
    version: skill.version,
    description: skill.description,
    source: skill.source,
    ...optional("workspaceId"),
    ...optional("status"),
    ...optional("checksum"),
    ...optional("approvedAt"),
    ...optional("approvedBy"),
    ...optional("originTaskRunId"),
    ...optional("originAutomationId"),
    kind: skill.kind === "app_profile" ? "app_profile" : "workflow",
    ...optional("target"),
    ...optional("learning"),
    categories: skill.categories ?? [],
    triggerPhrases: skill.triggerPhrases ?? [],
    whenToUse: skill.whenToUse ?? [],
    whenNotToUse: skill.whenNotToUse ?? [],
    requiredConnections: skill.requiredConnections ?? [],
    requiredMcpServers: skill.requiredMcpServers ?? [],
    allowedTools: skill.allowedTools ?? [],
    riskLevel: skill.riskLevel,
    instructionBody: body !== "" ? body : generated,
    steps: steps.map((s) => ({ id: s.id, title: s.title, instruction: s.instruction, required: s.required !== false, preferredTools: s.preferredTools ?? [], referencedContext: [] })),
    verificationChecklist: (skill.verificationChecklist ?? []).map((c) => ({
      id: c.id,
      title: c.title,
      ...(c.description !== undefined ? { description: c.description } : {}),
      kind: builderKindToLibrary(c.kind),
      required: c.required !== false,
      ...(c.config !== undefined ? { config: c.config } : {}),
    })),
    examples: (skill.examplePrompts ?? []).map((prompt, i) => ({
      id: `ex-${i}`,
      title: `Example ${i + 1}`,
      userPrompt: prompt,
      expectedBehavior: skill.exampleRuns?.[i] ?? "Follow the skill instructions and verify the output before completing.",
    })),
    assets: [],
    enabled: skill.enabled !== false,
    createdAt: skill.createdAt,
    updatedAt: skill.updatedAt,
  };
}

export async function listSkillLibrary(input: LibraryOwner & { includeSuggested?: boolean }): Promise<SkillLibraryItem[]> {
  const workspaceId = input.workspaceId || undefined;
  const items = new Map<LoadedSkill, SkillLibraryItem>();
  const builtins = loadBuiltinSkills();
  for (const skill of builtins) items.set(skill, builtinToLibraryItem(skill));

  let records: BuilderSkill[] = [];
  try {
    records = await listBuilderSkills({ userId: input.userId, workspaceId, includeSuggested: true });
  } catch {
    records = [];
  }
  const builder: LoadedSkill[] = [];
  const unloadable: SkillLibraryItem[] = [];
  const suggested: SkillLibraryItem[] = [];
  for (const record of records) {
    const item = builderToLibraryItem(record);
    if (record.source === "suggested") {
      if (input.includeSuggested) suggested.push(item);
      continue;
    }
    const loaded = loadBuilderSkill(record);
    if (loaded.error !== undefined) {
      unloadable.push({ ...item, loadError: loaded.error });
      continue;
    }
    items.set(loaded, item);
    builder.push(loaded);
  }

  const shared: LoadedSkill[] = [];
  try {
    for (const s of await listApprovedSharedSkills({ userId: input.userId, workspaceId })) {
      if (s.manifestJson.enabled === false || s.status === "blocked" || s.status === "deprecated") continue;
      const loaded = loadBuilderSkill({ ...s.manifestJson, source: "workspace" });
      if (loaded.error !== undefined) continue;
      items.set(loaded, { ...builderToLibraryItem(s.manifestJson), id: s.id });
      shared.push(loaded);
    }
  } catch {
    // Without the shared list the library shows the local skills.
  }

  const winners = new Set(mergeSkillsByPrecedence(builtins, builder, shared));
  const pick = (list: LoadedSkill[]) => list.filter((s) => winners.has(s)).map((s) => items.get(s) as SkillLibraryItem);
  return [...pick(builder), ...unloadable, ...pick(shared), ...suggested, ...pick(builtins)];
}

export async function resolveSkillReference(reference: string, owner: LibraryOwner): Promise<SkillLibraryItem | null> {
  const items = await listSkillLibrary({ ...owner, includeSuggested: true });
  return items.find((item) => item.id === reference || item.name === reference || item.id.endsWith(`:${reference}`)) ?? null;
}

export const findSkillInLibrary = resolveSkillReference;

export async function createLibrarySkill(input: BuilderSkillInput): Promise<SkillLibraryItem> {
  return builderToLibraryItem(await createBuilderSkill(input));
}

export async function updateLibrarySkill(id: string, patch: BuilderSkillPatch): Promise<SkillLibraryItem | null> {
  const updated = await updateBuilderSkill(id, patch);
  return updated ? builderToLibraryItem(updated) : null;
}

export async function deleteLibrarySkill(id: string): Promise<void> {
  await deleteBuilderSkill(id);
}

/** A built-in cannot change, so its state is carried by a workspace copy that hides it. */
export async function setLibrarySkillEnabled(item: SkillLibraryItem, enabled: boolean, owner: LibraryOwner): Promise<SkillLibraryItem | null> {
  if (item.source !== "built_in") {
    const updated = await setBuilderSkillEnabled(item.id, enabled);
    return updated ? builderToLibraryItem(updated) : null;
  }
  const copy = await createBuilderSkill({
    userId: owner.userId,
    workspaceId: owner.workspaceId,
    name: item.name,
    description: item.description,
    kind: item.kind ?? "workflow",
    ...(item.target !== undefined ? { target: item.target } : {}),
    ...(item.learning !== undefined ? { learning: item.learning } : {}),
    instructionBody: item.instructionBody,
    triggerPhrases: item.triggerPhrases,
    categories: item.categories,
    whenToUse: item.whenToUse,
    whenNotToUse: item.whenNotToUse,
    requiredConnections: item.requiredConnections,
    requiredMcpServers: item.requiredMcpServers,
    allowedTools: item.allowedTools,
    riskLevel: item.riskLevel,
    steps: item.steps.map((s) => ({ id: s.id, title: s.title, instruction: s.instruction, preferredTools: s.preferredTools, required: s.required })),
    verificationChecklist: libraryChecklistToBuilder(item.verificationChecklist),
    fallbackStrategy: "If blocked, ask the user or pick a structured fallback; never use mouse/cursor/pixel automation.",
    examplePrompts: item.examples.map((e) => e.userPrompt),
    source: owner.workspaceId ? "workspace" : "user",
    enabled,
  });
  // The copy keeps the built-in's version, so the agent sees the same skill, switched.
  const versioned = await updateBuilderSkill(copy.id, { version: item.version });
  return builderToLibraryItem(versioned ?? copy);
}

export function describeSkillForPrompt(item: SkillLibraryItem): string {
  const lines: string[] = [
    `## Skill: ${item.name}`,
    `id: ${item.id}`,
    `source: ${item.source}`,
    `version: ${item.version}`,
    `risk: ${item.riskLevel}`,
    item.requiredConnections.length > 0 ? `required connections: ${item.requiredConnections.join(", ")}` : "required connections: none",
    item.requiredMcpServers.length > 0 ? `required MCP servers: ${item.requiredMcpServers.join(", ")}` : "",
    item.allowedTools.length > 0 ? `allowed tools: ${item.allowedTools.join(", ")}` : "",
    "### When to use",
    ...(item.whenToUse.length > 0 ? item.whenToUse.map((w) => `- ${w}`) : ["- When selected or explicitly mentioned."]),
    "### When not to use",
    ...(item.whenNotToUse.length > 0 ? item.whenNotToUse.map((w) => `- ${w}`) : ["- When the task target or available tools do not match."]),
    "### Full instructions",
    item.instructionBody,
    "### Steps",
    ...(item.steps.length > 0
      ? item.steps.map(
          (s, i) => `${i + 1}. [${s.required ? "required" : "optional"}] ${s.title}: ${s.instruction}${s.preferredTools.length > 0 ? ` (tools: ${s.preferredTools.join(", ")})` : ""}`,
        )
      : ["- Plan, act, verify."]),
    "### Verification checklist",
    ...(item.verificationChecklist.length > 0
      ? item.verificationChecklist.map((c) => `- [${c.required ? "required" : "optional"}] ${c.title} (${c.kind})${c.description ? `: ${c.description}` : ""}`)
      : ["- Read back the result before task.complete."]),
    "### Examples",
    ...(item.examples.length > 0
      ? item.examples.map((e) => `- ${e.title}: user says "${e.userPrompt}" -> ${e.expectedBehavior}`)
      : ["- Follow the skill instructions and verify before completing."]),
  ];
  return lines.filter((line) => line !== "").join("\n");
}
