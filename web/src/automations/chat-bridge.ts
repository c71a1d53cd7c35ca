/** Mirrors automation runs into their linked chat on the chat page. */
import type { AgentStep } from "../agent/core/types";
import { APPROVAL_TEXTS, approvalView } from "../chat/agent/approval-view";
import { uiLanguage } from "../ui/labels";
import type { Lang } from "../ui/plain-text";
import { normalizeArtifactManifest, parseArtifactManifest, type ArtifactCardModel, type ArtifactManifest } from "../artifacts/model";
import { getChatSession, saveMessage, touchChatSession, updateMessage, type MessageFields } from "../data/chats";
import { newRecordId } from "../data/collections";
import { createAutomationLinkedChat } from "./linked-chats";
import { effectiveChatMode } from "./records";
import { getAutomation, updateAutomation, updateAutomationRun } from "./store";
import type { Automation, AutomationRun, TriggerPayload } from "./types";

export { createAutomationLinkedChat, getLinkedChatTitle } from "./linked-chats";
export { effectiveChatMode } from "./records";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Chat writes never reach the caller: the run goes on without its mirror. */
async function guarded<T>(write: () => Promise<T>): Promise<T | null> {
  try {
    return await write();
  } catch (error) {
    console.warn("[automation chat-bridge] skipped:", errorText(error));
    return null;
  }
}

async function chatExists(id: string | undefined): Promise<boolean> {
  return !!id && (await getChatSession(id)) !== null;
}

/** The chat a run of this automation writes to, creating one for "create_new" when it is gone. */
export async function ensureAutomationChatSession(automation: Automation): Promise<string | null> {
  return guarded(async () => {
    const mode = effectiveChatMode(automation);
    if (mode === "none") return null;
    const linked = automation.linkedChatSessionId;
    if (mode === "append_to_existing") {
      if (!linked) return null;
      if (await chatExists(linked)) return linked;
      console.warn(`[automations] linked chat ${linked} no longer exists; not auto-creating for append_to_existing.`);
      return null;
    }
    if (await chatExists(linked)) return linked!;
    const chat = await createAutomationLinkedChat({ automationName: automation.name, projectId: automation.workspaceId });
    if (!chat) return null;
    await updateAutomation(automation.id, { linkedChatSessionId: chat.sessionId });
    return chat.sessionId;
  });
}

function triggerLine(automation: Automation, payload: TriggerPayload): string {
  if (payload.fileName) return `Trigger: new file detected — ${payload.fileName}`;
  if (payload.reason === "manual_run") return "Trigger: run now (manual)";
  if (payload.reason === "test_run") return "Trigger: test run";
  const kind = payload.kind ?? automation.trigger?.kind;
  if (kind === "schedule") return "Trigger: scheduled run";
  return `Trigger: ${kind}`;
}

export function automationStartText(automation: Automation, payload: TriggerPayload): string {
  const lines = [`**Automation started: ${automation.name}**`, triggerLine(automation, payload)];
  const folder = payload.folderPath ?? payload.watchedPath;
  if (payload.filePath) lines.push(`File: ${payload.filePath}`);
  if (folder) lines.push(`Folder: ${folder}`);
  if (payload.pattern) lines.push(`Pattern: ${payload.pattern}`);
  return lines.join("\n");
}

export async function appendAutomationRunStartedMessage(input: {
  automation: Automation;
  run: AutomationRun;
  triggerPayload: TriggerPayload;
}): Promise<{ sessionId: string; messageId: string } | null> {
  if (effectiveChatMode(input.automation) === "none") return null;
  return guarded(async () => {
    const sessionId = input.run.chatSessionId ?? (await ensureAutomationChatSession((await getAutomation(input.automation.id)) ?? input.automation));
    if (!sessionId) return null;
    await saveMessage(newRecordId("msg"), sessionId, "user", automationStartText(input.automation, input.triggerPayload), { message_type: "automation_trigger" });
    const messageId = newRecordId("msg");
    await saveMessage(messageId, sessionId, "assistant", "", {
      message_type: "agent",
      agent_status: "planning",
      agent_steps_json: "[]",
      agent_ask_question: "",
      artifacts_json: "[]",
    });
    await updateAutomationRun(input.run.id, { chatSessionId: sessionId, chatMessageId: messageId });
    return { sessionId, messageId };
  });
}

function asRecord(value: unknown): Record<string, unknown> | undefined {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

/** The artifact cards the steps produced, one per artifact id. */
export function artifactsFromSteps(steps: readonly AgentStep[]): ArtifactCardModel[] {
  const cards = new Map<string, ArtifactCardModel>();
  for (const step of steps) {
    if (step.type !== "tool_result" || !step.tool) continue;
    if (step.tool.startsWith("artifact.render_") && step.output) {
      const manifest = parseArtifactManifest(step.output);
      if (manifest) {
        const card = normalizeArtifactManifest(manifest);
        if (!cards.has(card.id)) cards.set(card.id, card);
      }
    } else if (step.tool === "code.execute") {
      const files = asRecord(asRecord(step.details)?.codeRun)?.files;
      if (!Array.isArray(files)) continue;
      for (const file of files) {
        const manifest = asRecord(asRecord(file)?.artifactManifest);
        if (!manifest || typeof manifest.id !== "string") continue;
        const card = normalizeArtifactManifest(manifest as unknown as ArtifactManifest);
        if (!cards.has(card.id)) cards.set(card.id, card);
      }
    }
  }
  return [...cards.values()];
}

async function rewrite(sessionId: string | undefined, messageId: string | undefined, columns: MessageFields): Promise<void> {
  if (!sessionId || !messageId) return;
  await guarded(async () => {
    await updateMessage(messageId, columns);
    await touchChatSession(sessionId);
  });
}

export async function appendAutomationAgentStepMessage(input: { sessionId?: string; messageId?: string; steps: readonly AgentStep[]; status?: string }): Promise<void> {
  const artifacts = artifactsFromSteps(input.steps);
  await rewrite(input.sessionId, input.messageId, {
    message_type: "agent",
    agent_status: input.status ?? "running",
    agent_steps_json: JSON.stringify(input.steps),
    ...(artifacts.length ? { artifacts_json: JSON.stringify(artifacts) } : {}),
  });
}

export async function appendAutomationAskUserMessage(input: { sessionId?: string; messageId?: string; question: string; steps: readonly AgentStep[] }): Promise<void> {
  await rewrite(input.sessionId, input.messageId, {
    message_type: "agent",
    agent_status: "waiting_user",
    agent_ask_question: input.question,
    agent_steps_json: JSON.stringify(input.steps),
  });
}

export interface ApprovalSummary {
  action: string;
  risk: string;
  reason: string;
  argsSummary?: string;
}

/** The approval as the linked chat asks it: the action as a sentence and its values, no raw arguments or run prompt. */
export function approvalQuestion(approval: ApprovalSummary, lang: Lang = uiLanguage()): string {
  const view = approvalView({ action: approval.action, risk: approval.risk, argsSummary: approval.argsSummary ?? "" }, lang);
  const head = `${APPROVAL_TEXTS[lang].title} — ${view.sentence} (${view.risk})`;
  return [head, ...view.facts.map((fact) => `${fact.label}: ${fact.value}`)].join("\n");
}

export async function appendAutomationApprovalMessage(input: { sessionId?: string; messageId?: string; approval: ApprovalSummary; steps: readonly AgentStep[] }): Promise<void> {
  await appendAutomationAskUserMessage({ sessionId: input.sessionId, messageId: input.messageId, question: approvalQuestion(input.approval), steps: input.steps });
}

export async function appendAutomationCompletedMessage(input: {
  sessionId?: string;
  messageId?: string;
  summary: string;
  steps: readonly AgentStep[];
  artifacts?: readonly unknown[];
}): Promise<void> {
  await rewrite(input.sessionId, input.messageId, {
    content: input.summary,
    message_type: "agent",
    agent_status: "complete",
    agent_ask_question: "",
    agent_steps_json: JSON.stringify(input.steps),
    artifacts_json: JSON.stringify(input.artifacts ?? artifactsFromSteps(input.steps)),
  });
}

export async function appendAutomationFailedMessage(input: { sessionId?: string; messageId?: string; error: string; steps: readonly AgentStep[] }): Promise<void> {
  await rewrite(input.sessionId, input.messageId, {
    content: `Automation failed: ${input.error}`,
    message_type: "agent",
    agent_status: "error",
    agent_ask_question: "",
    agent_steps_json: JSON.stringify(input.steps),
  });
}
