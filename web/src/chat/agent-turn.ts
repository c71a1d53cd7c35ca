/** One agent task of the chat page: the loop's callbacks turned into the message's state and its stored row. */
import { tierLabel, type ModelTier } from "../agent/models";
import type { AgentStep } from "../agent/core/types";
import { policyForAutonomy } from "../agent/core/risk";
import { runOperatorTask, STOPPED_TEXT, type OperatorApprovalRequest, type RunControl } from "../agent/loop/operator-loop";
import type { HistoryTurn } from "../agent/history";
import { buildSearchEvidence, type SearchEvidence } from "../agent/tools/web-search";
import { asRecord } from "../agent/tools/types";
import type { ApprovalDecision } from "../agent/core/approvals";
import { touchChatSession, updateMessage, type MessageFields } from "../data/chats";
import { autonomyModeOf, getSettings, type AutonomyMode } from "../data/settings";
import { dedupeArtifactCards, normalizeArtifactManifest, parseArtifactManifest, type ArtifactCardModel, type ArtifactManifest } from "../artifacts/model";
import { assessWebAnswerQuality, buildModelMetadata, collectWebResearch, type ModelMetadata, type WebCitationLink, type WebSearchRun, type WebSource } from "../text/citations";
import type { ProjectContextUsage } from "./MessageBody";
import type { ReferenceItem } from "./references";

export const AGENT_MESSAGE_TYPE = "agent";
export const ASK_ANSWER_PREFIX = "Felhasználói válasz elküldve: ";
export const STOPPED_BY_USER = "Stopped by user.";
export const ROLE_KEY = "active_role_id";
export const WORKFLOW_TEMPLATE_KEY = "active_workflow_template_id";

export type AgentStatus = "planning" | "executing" | "waiting_user" | "complete" | "error";

export interface AgentRunState {
  content: string;
  status: AgentStatus;
  askQuestion: string | null;
  steps: AgentStep[];
  artifacts: ArtifactCardModel[];
  webSearchRuns: WebSearchRun[];
  webSources: WebSource[];
  webCitations: WebCitationLink[];
  modelMetadata: ModelMetadata | null;
  searchEvidence: SearchEvidence | null;
  projectContext: ProjectContextUsage | null;
}

export function initialAgentRunState(): AgentRunState {
  return {
    content: "",
    status: "planning",
    askQuestion: null,
    steps: [],
    artifacts: [],
    webSearchRuns: [],
    webSources: [],
    webCitations: [],
    modelMetadata: null,
    searchEvidence: null,
    projectContext: null,
  };
}

export function isRunningStatus(status: string | null | undefined): boolean {
  return status !== "complete" && status !== "error";
}

/** Screenshots and page images stay in memory; they never reach the database. */
export function withoutImageData<T extends { details?: Record<string, unknown> | unknown }>(steps: readonly T[]): T[] {
  return steps.map((step) => {
    const details = step.details;
    if (!details || typeof details !== "object" || Array.isArray(details) || !("imageDataUrls" in details)) return step;
    const { imageDataUrls: _dropped, ...rest } = details as Record<string, unknown>;
    return { ...step, details: rest };
  });
}

/** The whole row of an agent message as one update. */
export function agentRowFields(state: AgentRunState): MessageFields {
  return {
    content: state.content,
    message_type: AGENT_MESSAGE_TYPE,
    agent_status: state.status,
    agent_ask_question: state.askQuestion,
    agent_steps_json: JSON.stringify(withoutImageData(state.steps)),
    artifacts_json: JSON.stringify(state.artifacts),
    web_search_runs_json: JSON.stringify(state.webSearchRuns),
    web_sources_json: JSON.stringify(state.webSources),
    web_citations_json: JSON.stringify(state.webCitations),
    model_metadata_json: state.modelMetadata ? JSON.stringify(state.modelMetadata) : null,
    search_evidence_json: state.searchEvidence ? JSON.stringify(state.searchEvidence) : null,
    project_context_json: state.projectContext ? JSON.stringify(state.projectContext) : null,
  };
}

/** Whole-row writes on one chain: they land in the order of the changes and never overlap. */
export class AgentRowWriter {
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly messageId: string,
    private readonly chatId: string,
    private readonly write: (id: string, fields: MessageFields) => Promise<void> = updateMessage,
    private readonly touch: (chatId: string) => Promise<void> = touchChatSession,
  ) {}

  queue(state: AgentRunState): void {
    const fields = agentRowFields(state);
    this.chain = this.chain.then(async () => {
      try {
        await this.write(this.messageId, fields);
        await this.touch(this.chatId);
      } catch (error) {
        console.warn("Failed to persist agent message state:", error);
      }
    });
  }

  drain(): Promise<void> {
    return this.chain;
  }
}

export function upsertStep(steps: readonly AgentStep[], step: AgentStep): AgentStep[] {
  const at = steps.findIndex((s) => s.id === step.id);
  if (at < 0) return [...steps, step];
  const next = [...steps];
  next[at] = step;
  return next;
}

export interface ArtifactChange {
  cards: ArtifactCardModel[];
  /** Open the panel (a rendered document, or a code run that produced an image). */
  openPanel: boolean;
  /** The artifact to select; absent keeps the selection. */
  selectId?: string;
}

function isImageCard(card: ArtifactCardModel): boolean {
  return card.kind === "image" || card.mimeType.startsWith("image/");
}

/** The artifact cards a finished step brings, and how the panel reacts to them. */
export function artifactsFromStep(step: AgentStep): ArtifactChange | null {
  if (step.type !== "tool_result" || !step.tool) return null;
  if (step.tool.startsWith("artifact.render_") && step.output) {
    const manifest = parseArtifactManifest(step.output);
    if (!manifest) return null;
    const card = normalizeArtifactManifest(manifest);
    return { cards: [card], openPanel: true, selectId: card.id };
  }
  if (step.tool === "code.execute") {
    const run = asRecord(asRecord(step.details)?.codeRun);
    if (!run || run.language !== "python" || !Array.isArray(run.files)) return null;
    const cards: ArtifactCardModel[] = [];
    for (const file of run.files) {
      const manifest = asRecord(asRecord(file)?.artifactManifest);
      if (manifest && typeof manifest.id === "string") cards.push(normalizeArtifactManifest(manifest as unknown as ArtifactManifest));
    }
    if (cards.length === 0) return null;
    const image = cards.find(isImageCard);
    return { cards, openPanel: image !== undefined, ...(image ? { selectId: image.id } : {}) };
  }
  return null;
}

export function emailDraftOf(step: AgentStep): Record<string, unknown> | undefined {
  if (step.type !== "tool_result" && step.type !== "verification") return undefined;
  return asRecord(asRecord(step.details)?.emailDraft);
}

/** The web research, evidence and metadata of a finished agent answer. */
export function completionFields(input: {
  summary: string;
  steps: readonly AgentStep[];
  tier: Pick<ModelTier, "id" | "name" | "openrouter_id">;
  modelId: string;
  reasoningEffort?: "low" | "medium" | "high";
  latencyMs: number;
}): Pick<AgentRunState, "webSearchRuns" | "webSources" | "modelMetadata" | "searchEvidence"> {
  const research = collectWebResearch(input.steps);
  const hasSources = research.sources.length > 0;
  const evidence = buildSearchEvidence({
    mode: hasSources ? "server_side" : "browser_fallback",
    provider: research.runs[0]?.provider ?? "none",
    modelId: input.modelId,
    queries: research.runs.map((r) => r.query),
    sources: research.sources.map((s) => ({ title: s.title, url: s.url, domain: s.domain, snippet: s.snippet, cited: true })),
    citations: [],
    usedBrowserOpen: input.steps.some((s) => s.type === "tool_result" && s.tool === "browser.open"),
    usedSearchEnginePage: false,
  });
  const webSearchMode = hasSources ? "fast" : "none";
  const quality = assessWebAnswerQuality(input.summary, research.sources, { webSearchMode });
  if (evidence.quality === "failed") {
    quality.ok = false;
    for (const warning of evidence.warnings) if (!quality.reasons.includes(warning)) quality.reasons.push(warning);
  }
  const toolsUsed: string[] = [];
  for (const step of input.steps) if (step.tool && !toolsUsed.includes(step.tool)) toolsUsed.push(step.tool);
  const metadata = buildModelMetadata({
    provider: "openrouter",
    modelId: input.modelId,
    displayName: input.tier.name || input.modelId,
    tier: tierLabel(input.tier as ModelTier),
    reasoningEffort: input.reasoningEffort,
    latencyMs: input.latencyMs,
    toolsUsed,
    webSearchMode,
    ...(hasSources ? { searchStrategy: "server_side_search_adapter" } : {}),
    ...(research.runs[0]?.provider ? { searchProvider: research.runs[0].provider } : {}),
    webSearchRunsCount: research.runs.length,
    webSourcesCount: research.sources.length,
    quality,
  });
  return { webSearchRuns: research.runs, webSources: research.sources, modelMetadata: metadata, searchEvidence: evidence };
}

/** What the page gives one run: its view, its waiting states and what happens when it ends. */
export interface AgentTurnHost {
  messageId: string;
  chatId: string;
  userId: string;
  projectId?: string | null;
  tier: Pick<ModelTier, "id" | "name" | "openrouter_id">;
  reasoningEffort?: "low" | "medium" | "high";
  control: RunControl;
  /** The send's stop and the limit of each back-end read before the task's first model call. */
  signal?: AbortSignal;
  readLimit?: number;
  writer?: AgentRowWriter;
  /** The message on screen follows the state at once, before its write lands. */
  show(state: AgentRunState): void;
  showThinking(text: string): void;
  showApproval(request: OperatorApprovalRequest | null): void;
  setPendingAnswer(answer: ((text: string) => void) | null): void;
  setPendingDecision(decide: ((decision: ApprovalDecision) => void) | null): void;
  addArtifacts(change: ArtifactChange, all: ArtifactCardModel[]): void;
  showEmailDraft(draft: Record<string, unknown>): void;
  /** The page stops being busy and the run ends when it is this message's. */
  finished(): void;
  /** Title, memory pipeline and memory suggestions of a finished task. */
  afterComplete(summary: string, stopped: boolean): void;
}

export interface AgentTurnInput {
  task: string;
  modelId: string;
  history: HistoryTurn[];
  references: ReferenceItem[];
  /** Which project sources the run's context drew on, kept with the answer. */
  projectContext?: ProjectContextUsage | null;
}

function readLocal(key: string, remove = false): string | undefined {
  try {
    const value = localStorage.getItem(key);
    if (remove && value !== null) localStorage.removeItem(key);
    return value || undefined;
  } catch {
    return undefined;
  }
}

export async function runAgentTurn(input: AgentTurnInput, host: AgentTurnHost): Promise<void> {
  const writer = host.writer ?? new AgentRowWriter(host.messageId, host.chatId);
  let state: AgentRunState = { ...initialAgentRunState(), projectContext: input.projectContext ?? null };
  let thinking = "";
  let ended = false;
  host.control.aborted = false;
  host.control.steerMessage = null;

  // After a stop the message stays stopped on screen and in its row, whatever the loop still reports.
  const current = (): AgentRunState =>
    host.control.aborted && state.status !== "error" ? { ...state, content: STOPPED_TEXT, status: "complete", askQuestion: null } : state;
  const commit = (change: Partial<AgentRunState>) => {
    state = { ...state, ...change };
    const shown = current();
    host.show(shown);
    writer.queue(shown);
  };
  commit({});

  let autonomyMode: AutonomyMode = "semi";
  try {
    autonomyMode = autonomyModeOf(await getSettings());
  } catch {
    autonomyMode = "semi";
  }
  const startedAt = Date.now();
  const roleId = readLocal(ROLE_KEY);
  const workflowTemplateId = readLocal(WORKFLOW_TEMPLATE_KEY, true);

  const fail = (message: string) => {
    if (ended) return;
    ended = true;
    commit({ content: message, status: "error", askQuestion: null });
    host.showApproval(null);
    host.finished();
  };

  try {
    await runOperatorTask(
      input.task,
      input.modelId,
      host.userId,
      {
        // An ending status arrives before its text; the ending itself (onComplete, onError) writes both at once,
        // so no row ever reads complete with an empty answer.
        onStatus: (status) => {
          if (isRunningStatus(status)) commit({ status });
        },
        onStep: (step) => {
          commit({ steps: upsertStep(state.steps, step) });
          const draft = emailDraftOf(step);
          if (draft) host.showEmailDraft(draft);
          const change = artifactsFromStep(step);
          if (change) {
            const artifacts = dedupeArtifactCards([...state.artifacts, ...change.cards]);
            commit({ artifacts });
            host.addArtifacts(change, artifacts);
          }
        },
        onThinkingDelta: (_iteration, text) => {
          thinking += text;
          host.showThinking(thinking);
        },
        onAskUser: (question) =>
          new Promise<string>((resolve) => {
            commit({ status: "waiting_user", askQuestion: question });
            const answer = (text: string) => {
              host.setPendingAnswer(null);
              const now = Date.now();
              const step: AgentStep = { id: `ask-answer-${now}`, type: "narration", tool: "ask_user", output: ASK_ANSWER_PREFIX + text, timestamp: new Date(now).toISOString() };
              commit({ steps: upsertStep(state.steps, step), status: "executing", askQuestion: null });
              resolve(text);
            };
            host.setPendingAnswer(answer);
          }),
        onApproval: (request) =>
          new Promise<ApprovalDecision>((resolve) => {
            const now = Date.now();
            const step: AgentStep = { id: `approval-${now}`, type: "approval", tool: request.action, risk: request.risk, output: request.reason, timestamp: new Date(now).toISOString() };
            commit({ steps: upsertStep(state.steps, step), status: "waiting_user" });
            host.showApproval(request);
            host.setPendingDecision((decision) => {
              host.setPendingDecision(null);
              commit({ status: "executing" });
              host.showApproval(null);
              resolve(decision);
            });
          }),
        onComplete: (summary) => {
          if (ended) return;
          ended = true;
          const stopped = host.control.aborted;
          const fields = completionFields({
            summary,
            steps: state.steps,
            tier: host.tier,
            modelId: input.modelId,
            reasoningEffort: host.reasoningEffort,
            latencyMs: Date.now() - startedAt,
          });
          commit({ content: summary, status: "complete", askQuestion: null, webCitations: [], ...fields });
          host.showApproval(null);
          host.finished();
          host.afterComplete(summary, stopped);
        },
        onError: fail,
      },
      host.control,
      {
        sessionId: host.chatId,
        history: input.history,
        references: input.references,
        autonomyMode,
        reasoningEffort: host.reasoningEffort,
        policy: policyForAutonomy(autonomyMode),
        ...(host.projectId ? { workspaceId: host.projectId } : {}),
        ...(roleId ? { roleId } : {}),
        ...(workflowTemplateId ? { workflowTemplateId } : {}),
        ...(host.signal ? { signal: host.signal } : {}),
        ...(host.readLimit !== undefined ? { readLimitMs: host.readLimit } : {}),
      },
    );
  } catch (error) {
    fail(error instanceof Error ? error.message : String(error));
  }
  // A loop that returned without reporting its end must not leave the message running.
  if (!ended && host.control.aborted) {
    ended = true;
    commit({ content: STOPPED_TEXT, status: "complete", askQuestion: null });
    host.showApproval(null);
    host.finished();
  } else if (!ended) fail("The agent run ended without a result.");
  await writer.drain();
}
