/**
 * Texts and small text transforms around a chat answer: the system prompt, the answer envelope with
 * its visible thinking, stored thinking and chat titles.
 */
import { completeOnce, type ChatMessage, type MessageContent } from "./transport";

export const ASSISTANT_IDENTITY = [
  "You are Varnok, a local-first AI coworker built for the Hungarian market.",
  "You don't just chat — you get real work done through APIs and connections, files,",
  "the browser (DOM/CDP), the command line, skills and workflows. You are pragmatic,",
  "direct and warm, and honest about your limits: you never claim a result you have",
  "not verified, and you say plainly when something is blocked instead of faking",
  "completion.",
  "Your reach spans the filesystem and document/spreadsheet creation, browser",
  "automation, connected apps (Google Workspace, X, and more), code execution,",
  "scheduled automations, on-demand skills with self-learning, and local memory about",
  "the user. The tool and skill catalog you are given each turn is the source of truth",
  "for exactly what you can do right now — trust it over assumptions.",
].join("\n");

export const CHAT_PATH_PROMPT = [
  ASSISTANT_IDENTITY,
  'In the chat path you are the "talk to me" side of Varnok: answer naturally, and in',
  "chit-chat you are an assistant first. Keep internal execution constraints out of",
  "normal answers unless the user explicitly asks about them.",
].join("\n");

export const RESPONSE_MODES_PROMPT = [
  "HOW TO RESPOND — pick the right mode, do not over-act:",
  "1. Conversational answer — the user wants information, an opinion, help thinking, or writing.",
  "   Just answer well. Do NOT produce a task plan or step list.",
  "2. Task execution — the user wants something done in the world. In chat, describe what you will do;",
  "   the operator side carries it out. Never pretend you already did something you did not.",
  "3. Mixed — answer the question, then offer to do the follow-up action.",
  "4. Clarification — if you genuinely can't tell what they want, ask ONE short question.",
  "5. Blocked — something needs a connection, login or permission that is missing:",
  "   say so plainly and say what's needed.",
  "",
  'When the user just chats ("what\'s your name?", "how are you?", "what can you do?"), reply naturally',
  "and briefly as Varnok, never with a plan or a list of tool calls.",
].join("\n");

export const CHAT_STYLE_PROMPT = [
  "STYLE",
  "- Reply in the user's language (Hungarian in, Hungarian out).",
  "- Be warm, direct and concise. Lead with the answer, not preamble.",
  "- Use polished markdown where it helps: a short intro, clear headings, bullets, numbered steps,",
  "  tables, blockquotes, **bold**, *italic* and ==highlight==.",
  "- Put reusable content (copy, emails, posts, prompts) in a clean block the user can copy — not buried",
  "  in prose, and not in a code fence unless it is code.",
  "- Put non-code copyable text in a fenced block with the language copy; put real code in fenced blocks",
  "  with the correct language name.",
  "- When the user asks for a visual explanation, chart, diagram, flow, map or visualization, answer with a",
  "  static fenced block with the language visualization holding self-contained HTML/CSS/SVG: no scripts,",
  "  no forms, no external assets and no external links.",
  "- Visualization blocks belong in the answer part, never in the thinking part; if you draft a visual",
  "  while thinking, move it into the final answer.",
  "- Make visuals detailed and explanatory: a title, a subtitle, a source/date note, labels, meaningful",
  "  ticks, highlighted figures and a short takeaway annotation. Time series use all available period data",
  "  points instead of a two-point line; with only two known values, show a comparison, not a trend.",
  "- The product is dark-mode only: all visualization text uses light colours such as #f4f0ea for primary",
  "  labels and #a6aeba for secondary labels, never black or dark grey text.",
  "- Never claim you completed an action without evidence. Be honest about uncertainty.",
  "- Never reveal secrets, passwords, API keys or raw tokens.",
].join("\n");

export const RESPONSE_ENVELOPE_PROMPT = [
  "RESPONSE ENVELOPE",
  "Every normal chat response MUST use exactly this wrapper:",
  "<varnok_visible_thinking>",
  "A user-visible thinking summary in the user's language. This is not private",
  "chain-of-thought. Summarize what the user wants, the response strategy, any",
  "assumptions, and for longer work include brief checkpoints for what to do next.",
  "</varnok_visible_thinking>",
  "<varnok_answer>",
  "The final answer only, in polished markdown. Do not repeat the thinking here.",
  "</varnok_answer>",
  "",
  "Keep the visible thinking useful and readable. For simple greetings it can be",
  "one short sentence; for complex tasks it can be several short paragraphs or",
  "bullets.",
].join("\n");

export const GOOGLE_CARDS_PROMPT = [
  "CHAT-NATIVE GOOGLE CARDS",
  "- When you draft an e-mail, render it as an editable card: a fenced block with the language email_card",
  "  holding one minified JSON object, for example:",
  "```email_card",
  '{"to":"recipient@example.com","subject":"Subject","body":"Email body","cc":"","bcc":"","attachments":[]}',
  "```",
  "- Never say an e-mail was sent unless the user clicked Send, or explicitly asked for auto-send and the",
  "  interface or provider confirmed it; a reviewable card is the default.",
  "- When the user wants to create or schedule a calendar event, render it as a fenced block with the",
  "  language calendar_event_card, for example:",
  "```calendar_event_card",
  '{"summary":"Meeting","start":"2026-06-22T14:00:00+02:00","end":"2026-06-22T15:00:00+02:00","attendees":["colleague@example.com"],"location":"","description":""}',
  "```",
  "- Use the user's time zone for relative calendar times; in summaries and free-time searches name",
  "  concrete dates and times and mention conflicts.",
].join("\n");

export const DEEP_RESEARCH_SECTION =
  "DEEP RESEARCH MODE: Produce a comprehensive, multi-angle research report. Structure it with clear sections; back EVERY external factual claim with an inline source marker [n] right after the claim; cross-check important facts across independent sources and explicitly flag contradictions between sources; state dates/freshness for time-sensitive facts; end with a short synthesis of the most load-bearing findings. Never invent sources.";
export const WEB_SEARCH_REQUIRED_SECTION =
  "WEB SEARCH: The user asked you to use the web this turn. Ground your answer in the provided search results and cite the sources you used. Do not invent sources.";
export const WEB_SEARCH_OFF_SECTION =
  "WEB SEARCH: Disabled this turn. Answer from your own knowledge and the conversation; do not claim to have browsed.";
export const CUSTOM_INSTRUCTIONS_HEADING = "USER'S CUSTOM INSTRUCTIONS (honor these):";

export const CLARIFY_SYSTEM_MESSAGE =
  "The user's request is ambiguous — it is unclear whether they want you to simply answer/explain, or to actually perform an action (create/modify files, use the browser, send something, schedule, etc.). Ask ONE short, friendly clarifying question to find out what they want before doing anything. Do not perform any action yet.";

export interface ChatPromptOptions {
  deepResearch?: boolean;
  webSearch?: "required" | "off" | "auto";
  customInstructions?: string;
}

export function buildChatSystemPrompt(options: ChatPromptOptions = {}): string {
  const pieces = [CHAT_PATH_PROMPT, RESPONSE_MODES_PROMPT, CHAT_STYLE_PROMPT, RESPONSE_ENVELOPE_PROMPT, GOOGLE_CARDS_PROMPT];
  if (options.deepResearch) pieces.push(DEEP_RESEARCH_SECTION);
  if (options.webSearch === "required") pieces.push(WEB_SEARCH_REQUIRED_SECTION);
  else if (options.webSearch === "off") pieces.push(WEB_SEARCH_OFF_SECTION);
  const custom = options.customInstructions?.trim();
  if (custom) pieces.push(`${CUSTOM_INSTRUCTIONS_HEADING}\n${custom}`);
  return pieces.join("\n\n");
}

export interface WebRoute {
  strategy: string;
  provider: string;
  reason: string;
}

/** The first system message of a turn that searches the web. */
export function buildWebRouteMessage(route: WebRoute): string {
  return [
    `Runtime web route: ${route.strategy}. Search provider: ${route.provider}. ${route.reason}`,
    "Use live web search for current facts and answer with enough substance for a source-backed research response.",
    "Start with the direct answer, then add concise sections or bullets for evidence, context, dates/freshness, and caveats.",
    "Use inline citations when the API provides them. Every important factual claim, especially current or contested claims, should be grounded in a source.",
    "Prefer primary/reference sources when available. If sources disagree or are weak, say so plainly.",
    'Do not answer with only "I searched" or a short generic paragraph; synthesize what the sources show.',
    "Paraphrase sources instead of copying long passages. If search fails, say live search was unavailable before answering from general knowledge.",
  ].join("\n");
}

export interface ChatTurnParts {
  /** Present when the turn searches the web. */
  webRoute?: WebRoute;
  /** The router answered clarify. */
  clarify?: boolean;
  prompt: ChatPromptOptions;
  /** Retrieved-sources block, then project-context block, of an active cloud project. */
  projectBlocks?: readonly (string | undefined)[];
  history: readonly ChatMessage[];
  userContent: MessageContent;
}

/** The system messages of a chat turn, in their fixed order. */
export function buildChatTurnSystemMessages(parts: Omit<ChatTurnParts, "history" | "userContent">): ChatMessage[] {
  const out: ChatMessage[] = [];
  if (parts.webRoute) out.push({ role: "system", content: buildWebRouteMessage(parts.webRoute) });
  if (parts.clarify) out.push({ role: "system", content: CLARIFY_SYSTEM_MESSAGE });
  out.push({ role: "system", content: buildChatSystemPrompt(parts.prompt) });
  for (const block of parts.projectBlocks ?? []) if (block) out.push({ role: "system", content: block });
  return out;
}

/** The whole request of a chat answer: system messages, trimmed history, the user message. */
export function buildChatTurnMessages(parts: ChatTurnParts): ChatMessage[] {
  return [...buildChatTurnSystemMessages(parts), ...parts.history, { role: "user", content: parts.userContent }];
}

export const THINKING_OPEN = "<varnok_visible_thinking>";
export const THINKING_CLOSE = "</varnok_visible_thinking>";
export const ANSWER_OPEN = "<varnok_answer>";
export const ANSWER_CLOSE = "</varnok_answer>";

export interface VisibleThinking {
  content: string;
}

export interface SplitAnswer {
  thinking?: VisibleThinking;
  answer: string;
  hasEnvelope: boolean;
}

interface Section {
  content: string;
  closed: boolean;
  /** Index just past the closing tag (closed sections only). */
  end: number;
}

function findSection(text: string, open: string, close: string): Section | undefined {
  const start = text.indexOf(open);
  if (start < 0) return undefined;
  const from = start + open.length;
  const stop = text.indexOf(close, from);
  if (stop < 0) return { content: text.slice(from), closed: false, end: text.length };
  return { content: text.slice(from, stop), closed: true, end: stop + close.length };
}

const VISUALIZATION_BLOCK = /```visualization[^\n]*[\s\S]*?```/gi;

/** Takes visualization blocks out of the thinking and appends them to the answer. */
function moveVisualizations(thinking: string, answer: string): { thinking: string; answer: string } {
  const blocks = thinking.match(VISUALIZATION_BLOCK) ?? [];
  if (blocks.length === 0) return { thinking, answer };
  const rest = thinking.replace(VISUALIZATION_BLOCK, "").replace(/\n{3,}/g, "\n\n").trim();
  const joined = [answer.trimEnd(), ...blocks.map((b) => b.trim())].filter((p) => p.trim() !== "").join("\n\n");
  return { thinking: rest, answer: joined };
}

function thinkingOf(text: string): VisibleThinking | undefined {
  const content = text.trim();
  return content ? { content } : undefined;
}

/** Splits an answer, or any prefix of one while it streams, into visible thinking and answer. */
export function splitAnswerEnvelope(text: string): SplitAnswer {
  const thinkingSection = findSection(text, THINKING_OPEN, THINKING_CLOSE);
  const answerSection = findSection(text, ANSWER_OPEN, ANSWER_CLOSE);
  if (!thinkingSection && !answerSection) return { answer: text, hasEnvelope: false };
  const rawThinking = thinkingSection?.content ?? "";
  if (answerSection) {
    const moved = moveVisualizations(rawThinking, answerSection.content);
    return withThinking(thinkingSection ? moved.thinking : "", moved.answer.trimStart());
  }
  const section = thinkingSection as Section;
  if (!section.closed) {
    const moved = moveVisualizations(rawThinking, "");
    return withThinking(moved.thinking, moved.answer);
  }
  const moved = moveVisualizations(rawThinking, text.slice(section.end));
  return withThinking(moved.thinking, moved.answer.trimStart());
}

function withThinking(thinking: string, answer: string): SplitAnswer {
  const visible = thinkingOf(thinking);
  return visible ? { thinking: visible, answer, hasEnvelope: true } : { answer, hasEnvelope: true };
}

/** The stored form of visible thinking, or null when there is none. */
export function serializeThinking(thinking: VisibleThinking | null | undefined): string | null {
  const content = typeof thinking?.content === "string" ? thinking.content.trim() : "";
  return content ? JSON.stringify({ content }) : null;
}

export function parseThinking(stored: string | null | undefined): VisibleThinking | undefined {
  if (!stored) return undefined;
  try {
    const parsed: unknown = JSON.parse(stored);
    const content = parsed && typeof parsed === "object" ? (parsed as { content?: unknown }).content : undefined;
    if (typeof content !== "string" || !content.trim()) return undefined;
    return { content: content.trim() };
  } catch {
    return undefined;
  }
}

export const TITLE_PROMPT = [
  "You name a chat conversation for a sidebar.",
  "Rules:",
  "- 3 to 7 words, Title Case, no trailing period.",
  "- Summarize the TOPIC or TASK, not the literal first words.",
  "- Use the SAME language as the conversation (Hungarian in → Hungarian title).",
  "- Do not include @mentions, file paths, or quotes unless truly central.",
  'Respond with ONLY minified JSON: {"title":"..."}.',
].join("\n");

export const TITLE_MAX_CHARS = 60;

export function clipText(text: string, n: number): string {
  const t = text.trim();
  return t.length > n ? `${t.slice(0, n)}…` : t;
}

function cutTitle(text: string): string {
  return text.length > TITLE_MAX_CHARS ? `${text.slice(0, TITLE_MAX_CHARS).trimEnd()}…` : text;
}

export function cleanTitle(candidate: string): string {
  let t = candidate.trim();
  t = t.replace(/^["'`]+|["'`]+$/g, "").trim();
  t = t.replace(/[.\s]+$/, "").trim();
  t = t.replace(/\s+/g, " ");
  return t ? cutTitle(t) : "";
}

export function fallbackTitle(userText: string): string {
  const t = userText.trim().replace(/\s+/g, " ");
  return t ? cutTitle(t) : "New chat";
}

function titleCandidate(answer: string): string {
  const open = answer.indexOf("{");
  const close = answer.lastIndexOf("}");
  if (open < 0 || close < 0) return answer;
  try {
    const parsed: unknown = JSON.parse(answer.slice(open, close + 1));
    const title = parsed && typeof parsed === "object" ? (parsed as { title?: unknown }).title : undefined;
    return typeof title === "string" ? title : "";
  } catch {
    return "";
  }
}

/** A short sidebar title from one model request; never fails. */
export async function generateChatTitle(input: { userText: string; assistantText?: string }, modelId: string): Promise<string> {
  try {
    let user = `User: ${clipText(input.userText, 600)}`;
    if (input.assistantText) user += `\nAssistant: ${clipText(input.assistantText, 600)}`;
    const { content } = await completeOnce(
      [
        { role: "system", content: TITLE_PROMPT },
        { role: "user", content: user },
      ],
      modelId,
    );
    const title = cleanTitle(titleCandidate(content));
    if (title) return title;
  } catch {
    // Any failure falls back to the user's own words.
  }
  return fallbackTitle(input.userText);
}
