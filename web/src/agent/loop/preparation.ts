/** The steps before a run's first turn that feed the prompt: preloaded skills, referenced documents, project context, the messages. */
import { isReadTimedOut, isSendStopped } from "../bounded-read";
import { executeAction } from "../core/approvals";
import { OPERATOR_SYSTEM_PROMPT } from "../core/operator-prompt";
import { autonomyModeBlock, type ActionRequest } from "../core/protocol";
import { toolCatalogText } from "../core/registry";
import type { PolicyTable } from "../core/risk";
import type { ActionContext, ActiveSkillContext, DocumentReference } from "../core/types";
import { mandatorySkillsForIntent } from "../completion/mandatory-skills";
import { buildTrimmedHistory } from "../history";
import { modelLimits } from "../models";
import { deriveExpectedScope } from "../run/expectations";
import { formatReferencedDocumentsMessage, readReferencedDocuments, type ReferencedDocuments } from "../run/referenced-documents";
import type { RunContext } from "../run/run-context";
import { formatActiveTaskStateBlock, type ActiveTaskState } from "../run/task-state";
import { asRecord } from "../tools/types";
import { estimateTokens, type ChatMessage } from "../transport";
import { requestWords } from "../../text/request-words";
import { isUuid } from "../../data/identity";
import type { OperatorRun } from "./run-state";
import { getOperatorServices } from "./services";
import { preloadedSkills } from "./skill-gates";

/** Runs the skills the task needs before its first turn; returns the texts they add to the prompt. */
export async function preloadSkills(
  run: OperatorRun,
  taskState: ActiveTaskState,
  actionContext: ActionContext,
  policy: PolicyTable,
  route: RunContext["skillRoute"],
  addActiveSkill: (ctx: ActiveSkillContext) => void,
): Promise<string[]> {
  const { task, record, remember } = run;
  // A framed task (an automation's run prompt) carries rules that name tools and reports; the skills it
  // must load come from its goal, as in chat, so the same request meets the same completion checks.
  const request = run.options.goal?.trim() || task;
  const mandatory = mandatorySkillsForIntent(taskState.intent, requestWords(`${taskState.originalUserGoal}\n${request}`));
  taskState.mandatorySkills = mandatory;
  const skillTexts: string[] = [];
  for (const name of preloadedSkills(taskState, mandatory, route)) {
    const action: ActionRequest = { action: "skill.run", skill: name, input: { task, autoSelected: true } };
    const call = record("tool_call", "skill-run", { tool: "skill.run", input: JSON.stringify(action) });
    const result = await executeAction(action, actionContext, policy);
    record(result.success ? "tool_result" : "error", "skill-result", { id: `${call.id}-result`, tool: "skill.run", output: result.output, error: result.error, details: result.details });
    remember({ action: "skill.run", argsSummary: name, success: result.success, output: result.output, error: result.error });
    const runtime = asRecord(result.details?.runtimeContext);
    if (result.success && runtime) {
      addActiveSkill({ name, ...runtime } as ActiveSkillContext);
      if (result.output) skillTexts.push(result.output);
      run.save();
    }
  }
  return skillTexts;
}

/** Reads the documents and folders the task references, as recorded steps, and the scope they imply. */
export async function readReferences(run: OperatorRun, taskState: ActiveTaskState, references: readonly DocumentReference[]): Promise<ReferencedDocuments | undefined> {
  if (!references.length) return undefined;
  const { task, record, remember } = run;
  const documents = await readReferencedDocuments(references, task, { userId: run.userId });
  record("checklist", "refs-plan", {
    output: "Referenced inputs: " + references.map((r) => r.label).join(", ") + ". I will inspect them before using their contents.",
  });
  for (const r of documents.perRef) {
    const folder = r.kind === "folder";
    const tool = folder ? "folder.scan" : "document.read";
    record(r.ok ? "verification" : "error", folder ? "folder-scan" : "document-read", {
      tool,
      input: JSON.stringify(r.ref),
      output: r.output,
      error: r.error,
      details: folder ? { folderScan: r.folderScan } : { documentRead: r.documentRead },
    });
    remember({ action: tool, argsSummary: r.ref.label, success: r.ok, output: r.output, error: r.error });
  }
  taskState.filesRead = [...(taskState.filesRead ?? []), ...documents.filesRead];
  for (const r of documents.perRef) {
    const read = r.documentRead as unknown as Parameters<typeof deriveExpectedScope>[1] | undefined;
    if (r.ok && read) deriveExpectedScope(taskState, read, task);
  }
  run.save();
  return documents;
}

/** The context blocks of a cloud project, or nothing when the run is in none or the context is unavailable. */
export async function projectContextBlocks(run: OperatorRun): Promise<string> {
  const projectId = run.options.workspaceId;
  const projects = getOperatorServices().projectContext;
  if (!projects || !isUuid(projectId)) return "";
  try {
    const compiled = await run.read("the project context", () => projects.compileProjectContext(projectId));
    const chunks = await run.read("the project sources", () => projects.retrieveProjectSources({ projectId, query: run.task }));
    return [projects.formatProjectContextBlock(compiled), projects.formatRetrievedSourcesBlock(chunks)].filter((b) => b && b.trim()).join("\n\n");
  } catch (error) {
    // A back end that did not answer, or a stop, ends the run; any other failure only leaves the blocks out.
    if (isReadTimedOut(error) || isSendStopped(error)) throw error;
    console.warn("Project Context unavailable for agent run:", error);
    return "";
  }
}

export interface PromptParts {
  autonomyMode: "manual" | "semi" | "full";
  workspaceRoot: string;
  /** Context, references, project, skills and research blocks, in that order; empty ones are left out. */
  workspaceBlocks: readonly string[];
  taskState: ActiveTaskState;
}

export function buildSystemPrompt(task: string, parts: PromptParts): string {
  const workspaceSection = ["## Workspace\n" + parts.workspaceRoot, ...parts.workspaceBlocks].filter((p) => p && p.trim()).join("\n\n");
  return [
    OPERATOR_SYSTEM_PROMPT,
    autonomyModeBlock(parts.autonomyMode),
    "## Tool catalog\n" + toolCatalogText(),
    workspaceSection,
    formatActiveTaskStateBlock(parts.taskState),
    "## Current message\n" + task,
  ]
    .filter((p) => p && p.trim())
    .join("\n\n");
}

/** The first messages of the conversation: the system prompt, the trimmed history, the task and its documents. */
export async function openingMessages(run: OperatorRun, systemPrompt: string, documents: ReferencedDocuments | undefined): Promise<ChatMessage[]> {
  const { task, modelId } = run;
  const history = await buildTrimmedHistory({
    sessionId: run.sessionId,
    modelId,
    turns: run.options.history ?? [],
    reservedTokens: { systemPrompt: estimateTokens(systemPrompt), output: modelLimits(modelId).maxOutputTokens, newMessage: estimateTokens(task) },
  });
  const messages: ChatMessage[] = [{ role: "system", content: systemPrompt }, ...history, { role: "user", content: task }];
  if (documents) {
    const extra = formatReferencedDocumentsMessage(documents);
    if (extra && (typeof extra !== "string" || extra.trim())) messages.push({ role: "user", content: extra });
  }
  return messages;
}
