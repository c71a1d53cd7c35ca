/** The view record of one stored message row, read leniently from its JSON columns. */
import { parseThinking, type VisibleThinking } from "../agent/chat-prompts";
import type { ChatMessageRow, MessageRow } from "../data/chats";
import {
  parseJsonArray,
  parseJsonObject,
  parseStoredCitations,
  webSourcesFromCitations,
  type ModelMetadata,
  type SearchCitation,
  type WebCitationLink,
  type WebSearchRun,
  type WebSource,
} from "../text/citations";
import type { ProjectContextUsage } from "./MessageBody";
import { storedReferenceItems, type ReferenceItem } from "./references";

/** A failed answer is stored with this message type so that it stays an error and never reaches the model. */
export const ERROR_MESSAGE_TYPE = "error";
/** An answer whose stream broke off: its content is what arrived, its failure_text the failure line. */
export const CUT_OFF_MESSAGE_TYPE = "cut_off";

/** The text an error row shows for a failure. */
export function errorMessageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export interface StoredStep {
  id: string;
  type: string;
  timestamp: string;
  tool?: string;
  input?: string;
  output?: string;
  error?: string;
  details?: Record<string, unknown>;
}

export interface StoredArtifact {
  id: string;
  artifactId: string;
  kind: string;
  [key: string]: unknown;
}

export type ChatMessage = Partial<Omit<MessageRow, "id" | "session_id" | "role" | "content" | "created_at">> & {
  id: string;
  session_id: string;
  role: "user" | "assistant";
  content: string;
  created_at: string;
  isAgent: boolean;
  agentStatus?: string | null;
  agentSteps: StoredStep[];
  emailDraft?: Record<string, unknown>;
  askQuestion?: string | null;
  isError: boolean;
  /** The failure line of an answer that broke off after it had started; its content is what arrived. */
  cutOff?: string;
  references: ReferenceItem[];
  artifacts: StoredArtifact[];
  searchCitations: SearchCitation[];
  searchMode: string;
  webSearchRuns: WebSearchRun[];
  webSources: WebSource[];
  webCitations: WebCitationLink[];
  modelMetadata?: ModelMetadata;
  searchEvidence?: Record<string, unknown>;
  thinking?: VisibleThinking;
  /** The live thinking of a running agent task; never stored. */
  agentThinking?: string;
  projectContext?: ProjectContextUsage;
  streaming?: boolean;
  intent?: string;
};

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

const hasText = (r: Record<string, unknown>, ...keys: string[]) => keys.every((k) => typeof r[k] === "string");

export function newId(): string {
  return crypto.randomUUID();
}

/** A message as the page shows it: what is given, and nothing else attached. */
export function viewRecord(fields: Partial<ChatMessage> & Pick<ChatMessage, "id" | "session_id" | "role" | "content" | "created_at">): ChatMessage {
  return {
    isAgent: false,
    agentSteps: [],
    isError: false,
    references: [],
    artifacts: [],
    searchCitations: [],
    searchMode: "none",
    webSearchRuns: [],
    webSources: [],
    webCitations: [],
    ...fields,
  };
}

export function hydrateMessage(row: MessageRow | ChatMessageRow): ChatMessage {
  try {
    const isAgent = row.message_type === "agent" || !!row.agent_status || !!row.agent_steps_json || !!row.agent_ask_question;
    const steps = parseJsonArray(row.agent_steps_json, (v): v is StoredStep => isRecord(v) && hasText(v, "id", "type", "timestamp"));
    let emailDraft: Record<string, unknown> | undefined;
    for (const s of steps) if (isRecord(s.details?.emailDraft)) emailDraft = s.details.emailDraft as Record<string, unknown>;
    const citations = parseStoredCitations(row.search_citations_json);
    let sources = parseJsonArray(row.web_sources_json, (v): v is WebSource => isRecord(v) && typeof v.url === "string");
    if (sources.length === 0) sources = webSourcesFromCitations(citations);
    const role = row.role === "user" ? "user" : "assistant";
    return {
      ...row,
      role,
      content: row.content ?? "",
      created_at: row.created_at ?? new Date().toISOString(),
      isAgent,
      agentStatus: row.agent_status,
      agentSteps: steps,
      emailDraft,
      askQuestion: row.agent_ask_question,
      isError: (isAgent && row.agent_status === "error") || row.message_type === ERROR_MESSAGE_TYPE,
      ...(row.message_type === CUT_OFF_MESSAGE_TYPE ? { cutOff: row.failure_text ?? "" } : {}),
      references: storedReferenceItems(row.references_json),
      artifacts: parseJsonArray(row.artifacts_json, (v): v is StoredArtifact => isRecord(v) && hasText(v, "id", "artifactId", "kind")),
      searchCitations: citations,
      searchMode: row.search_mode || "none",
      webSearchRuns: parseJsonArray(row.web_search_runs_json, (v): v is WebSearchRun => isRecord(v) && typeof v.query === "string"),
      webSources: sources,
      webCitations: parseJsonArray(row.web_citations_json, (v): v is WebCitationLink => isRecord(v) && typeof v.sourceId === "string"),
      modelMetadata: parseJsonObject(row.model_metadata_json, (v): v is ModelMetadata => isRecord(v) && typeof v.modelId === "string"),
      searchEvidence: parseJsonObject(row.search_evidence_json, (v): v is Record<string, unknown> => isRecord(v) && typeof v.mode === "string"),
      thinking: parseThinking(row.thinking_json),
      projectContext: parseJsonObject(
        row.project_context_json,
        (v): v is ProjectContextUsage => isRecord(v) && typeof v.project_id === "string" && Array.isArray(v.project_sources_used),
      ),
    };
  } catch (error) {
    console.warn("Failed to hydrate message metadata:", error);
    const r = (row ?? {}) as Partial<MessageRow>;
    const role = r.role === "user" ? "user" : "assistant";
    const content = typeof r.content === "string" ? r.content : "";
    return viewRecord({
      id: typeof r.id === "string" ? r.id : newId(),
      session_id: typeof r.session_id === "string" ? r.session_id : "",
      role,
      content,
      created_at: typeof r.created_at === "string" ? r.created_at : new Date().toISOString(),
      isError: role === "assistant" && content === "",
    });
  }
}
