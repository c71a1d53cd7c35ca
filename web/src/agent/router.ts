/**
 * Decides whether a chat message is a question to answer, a task for the agent, or unclear: a keyword
 * heuristic first, and one short model classification when the heuristic is unsure.
 */
import { completeOnce } from "./transport";

export type RouteMode = "chat" | "agent" | "clarify";

export interface RouteDecision {
  mode: RouteMode;
  confidence: number;
  reason: string;
  requiredCapabilities: string[];
}

export interface RouteInput {
  text: string;
  hasReferences: boolean;
}

export const ACTION_PHRASES: readonly string[] = [
  "create", "make", "write a file", "open ", "update", "upload", "download", "send", "email", "schedule",
  "connect ", "connect to", "organi", "organise", "organize", "sort", "clean", "rename", "move", "delete",
  "export", "import", "fill out", "fill in", "submit", "post", "publish", "run ", "execute", "install",
  "commit", "push", "deploy", "read this folder", "read the folder", "scan", "spreadsheet", "sheet",
  "hozz létre", "készíts", "nyisd", "nyiss", "írd", "írj egy fájl", "töltsd", "küldd", "küldj", "ütemezz",
  "rendszerezd", "rendezd", "olvasd vissza", "olvasd be", "exportáld", "mentsd", "frissítsd", "töröld",
  "nevezd át",
];

export const QUESTION_PHRASES: readonly string[] = [
  "what do you think", "what is", "what's", "whats", "explain", "how does", "why ", "who ", "when ", "where ",
  "can you explain", "tell me about", "difference between", "should i", "help me understand", "summarize this",
  "summarise this", "what are the pros", "give me ideas", "brainstorm", "mi a különbség", "mi az",
  "mit gondolsz", "magyarázd", "miért", "hogyan működik", "sorolj fel", "adj ötlet", "mesélj",
];

export const OUTPUT_PHRASES: readonly string[] = [
  "into a file", "to a file", "save as", "save it", "export", "create a", "spreadsheet", "pdf", "docx",
  "fájlba", "mentsd", "exportáld",
];

const CAPABILITIES: readonly [string, readonly string[]][] = [
  ["files", ["file", "fájl", "folder", "mappa", "desktop", "asztal"]],
  ["browser", ["browser", "web", "website", "oldal", "url", "http"]],
  ["sheets", ["sheet", "spreadsheet", "excel", "táblázat"]],
  ["email", ["email", "gmail", "mail", "levél"]],
  ["calendar", ["calendar", "naptár", "event"]],
  ["schedule", ["schedule", "recurring", "ütemez", "naponta", "every day"]],
  ["cli", ["command", "cli", "shell", "terminal", "parancs"]],
];

export const ROUTER_PROMPT = [
  "You route a user's chat message for an AI coworker named Varnok.",
  "Classify into exactly one mode:",
  '- "chat": questions, explanations, brainstorming, advice, copywriting with no file/system output requested.',
  '- "agent": the user wants Varnok to DO something — create/modify files, use the browser, update sheets/docs, send/email, schedule, call a connection, run commands, or any multi-step real-world task.',
  '- "clarify": genuinely ambiguous; you cannot tell whether they want an answer or an action.',
  'Respond with ONLY minified JSON: {"mode","confidence","reason","requiredCapabilities"}.',
  'confidence is 0..1. requiredCapabilities is a short array like ["files","browser","sheets","email"].',
].join("\n");

export const ATTACHMENT_PREFIX = "[user attached file(s)] ";
export const SURE_CONFIDENCE = 0.8;

export function inferCapabilities(lowerText: string): string[] {
  return CAPABILITIES.filter(([, needles]) => needles.some((n) => lowerText.includes(n))).map(([word]) => word);
}

const firstFound = (list: readonly string[], m: string) => list.find((p) => m.includes(p));

const decision = (mode: RouteMode, confidence: number, reason: string, requiredCapabilities: string[] = []): RouteDecision => ({
  mode,
  confidence,
  reason,
  requiredCapabilities,
});

export function routeHeuristic(input: RouteInput): RouteDecision | undefined {
  const m = input.text.trim().toLowerCase();
  if (!m) {
    return input.hasReferences ? decision("clarify", 0.6, "Attachment with no instruction.") : decision("chat", 0.5, "Empty message.");
  }
  const action = firstFound(ACTION_PHRASES, m);
  const question = firstFound(QUESTION_PHRASES, m);
  const output = firstFound(OUTPUT_PHRASES, m);
  const asks = ["what", "how", "why", "mi ", "mi a", "miért"].some((w) => m.startsWith(w));

  if (input.hasReferences) {
    if (action || output) return decision("agent", 0.85, "Action/output requested on attachment.", inferCapabilities(m));
    if (question) return decision("chat", 0.8, "Analysis-only question about attachment.");
  }
  if (question && !output && asks) return decision("chat", 0.85, "Conversational/explanatory request.");
  if (action && !asks) return decision("agent", 0.82, `Action verb: "${action.trim()}".`, inferCapabilities(m));
  if (question && !action) return decision("chat", 0.85, "Conversational/explanatory request.");
  if (m.endsWith("?") && !action) return decision("chat", 0.7, "Question with no action.");
  return undefined;
}

function parseAnswerObject(answer: string): Record<string, unknown> {
  const open = answer.indexOf("{");
  const close = answer.lastIndexOf("}");
  if (open < 0 || close < open) return {};
  try {
    const parsed: unknown = JSON.parse(answer.slice(open, close + 1));
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** Routes one message; never throws. */
export async function routeMessage(input: RouteInput, modelId: string): Promise<RouteDecision> {
  const heuristic = routeHeuristic(input);
  if (heuristic && heuristic.confidence >= SURE_CONFIDENCE) return heuristic;
  try {
    const user = (input.hasReferences ? ATTACHMENT_PREFIX : "") + input.text;
    const { content } = await completeOnce(
      [
        { role: "system", content: ROUTER_PROMPT },
        { role: "user", content: user },
      ],
      modelId,
    );
    const answer = parseAnswerObject(content);
    const mode: RouteMode = answer.mode === "agent" || answer.mode === "clarify" ? answer.mode : "chat";
    const confidence = typeof answer.confidence === "number" ? answer.confidence : 0.6;
    const reason = typeof answer.reason === "string" ? answer.reason : "Model classification.";
    const requiredCapabilities = Array.isArray(answer.requiredCapabilities)
      ? answer.requiredCapabilities.map((c) => (typeof c === "string" ? c : JSON.stringify(c) ?? String(c)))
      : inferCapabilities(input.text.toLowerCase());
    return { mode, confidence, reason, requiredCapabilities };
  } catch {
    return heuristic ?? decision("chat", 0.4, "Classifier unavailable; answering normally.");
  }
}
