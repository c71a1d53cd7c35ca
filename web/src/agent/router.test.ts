// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setSessionProvider } from "./backend-settings";
import { inferCapabilities, routeHeuristic, routeMessage, ROUTER_PROMPT, type RouteDecision } from "./router";
import { startSignedInBackend, type SignedInBackend } from "./testing/local-backend";
import type { ScriptedAnswer } from "./testing/node-helpers.mjs";

let local: SignedInBackend;
beforeAll(async () => {
  local = await startSignedInBackend();
});
afterAll(async () => {
  await local?.stop();
});
beforeEach(() => local.signIn());

const model = "google/gemini-3.1-flash-lite";

interface RouteCase {
  name: string;
  text: string;
  refs?: boolean;
  /** The model's answer; absent: no request may be sent. "fail": the proxy fails. */
  answer?: ScriptedAnswer | "fail";
  /** The user message the classifier must receive. */
  sent?: string;
  expected: RouteDecision;
}

const chat = (confidence: number, reason: string, requiredCapabilities: string[] = []): RouteDecision => ({ mode: "chat", confidence, reason, requiredCapabilities });
const modelSays = (content: string): ScriptedAnswer => ({ json: { choices: [{ message: { content } }] } });

const cases: RouteCase[] = [
  { name: "plain question, heuristic only", text: "What is a pivot table?", expected: chat(0.85, "Conversational/explanatory request.") },
  {
    name: "action request goes to the agent",
    text: "Create a spreadsheet of my expenses",
    expected: { mode: "agent", confidence: 0.82, reason: 'Action verb: "create".', requiredCapabilities: ["sheets"] },
  },
  {
    name: "action phrase inside another word still counts",
    text: "makeup tips?",
    expected: { mode: "agent", confidence: 0.82, reason: 'Action verb: "make".', requiredCapabilities: [] },
  },
  { name: "attachment with an analysis question stands at 0.8", text: "summarize this", refs: true, expected: chat(0.8, "Analysis-only question about attachment.") },
  {
    name: "unsure: the model decides",
    text: "How do I export a PDF?",
    answer: modelSays('Sure: {"mode":"agent","confidence":0.7,"reason":"wants a file","requiredCapabilities":["files",3]} done'),
    sent: "How do I export a PDF?",
    expected: { mode: "agent", confidence: 0.7, reason: "wants a file", requiredCapabilities: ["files", "3"] },
  },
  {
    name: "model mode outside the three gives chat 0.6 with inferred capabilities",
    text: "  the web browser thing  ",
    answer: modelSays('{"mode":"task"}'),
    sent: "  the web browser thing  ",
    expected: chat(0.6, "Model classification.", ["browser"]),
  },
  { name: "model answer without braces", text: "hmm", answer: modelSays("agent, surely"), sent: "hmm", expected: chat(0.6, "Model classification.") },
  {
    name: "attachment without text: clarify kept when the proxy fails",
    text: "",
    refs: true,
    answer: "fail",
    sent: "[user attached file(s)] ",
    expected: { mode: "clarify", confidence: 0.6, reason: "Attachment with no instruction.", requiredCapabilities: [] },
  },
  { name: "no heuristic decision and the proxy fails: fallback", text: "hmm", answer: "fail", sent: "hmm", expected: chat(0.4, "Classifier unavailable; answering normally.") },
];

describe("routeMessage", () => {
  it.each(cases)("$name", async (c) => {
    const before = local.backend.model.requests().length;
    if (c.answer === "fail") local.backend.model.enqueue({ status: 503, body: "down" });
    else if (c.answer) local.backend.model.enqueue(c.answer);
    const decision = await routeMessage({ text: c.text, hasReferences: c.refs ?? false }, model);
    expect(decision).toEqual(c.expected);
    const sent = local.backend.model.requests().slice(before);
    if (c.answer === undefined) {
      expect(sent).toEqual([]);
    } else {
      expect(sent).toHaveLength(1);
      const body = sent[0].body as { model: string; messages: { role: string; content: string }[] };
      expect(body.model).toBe(model);
      expect(body.messages).toEqual([
        { role: "system", content: ROUTER_PROMPT },
        { role: "user", content: c.sent },
      ]);
    }
  });

  it("not signed in counts as a failed classification", async () => {
    setSessionProvider(null);
    expect(await routeMessage({ text: "ok", hasReferences: false }, model)).toEqual(chat(0.4, "Classifier unavailable; answering normally."));
  });
});

describe("routeHeuristic", () => {
  it.each([
    { text: "", refs: false, expected: chat(0.5, "Empty message.") },
    { text: "Nézd meg ezt", refs: true, expected: undefined },
    { text: "küldd el a levél másolatát a naptár eseményről", refs: false, expected: { mode: "agent", confidence: 0.82, reason: 'Action verb: "küldd".', requiredCapabilities: ["email", "calendar"] } },
    { text: "Open the file", refs: true, expected: { mode: "agent", confidence: 0.85, reason: "Action/output requested on attachment.", requiredCapabilities: ["files"] } },
    { text: "is it ok?", refs: false, expected: chat(0.7, "Question with no action.") },
  ])("$text (refs $refs)", ({ text, refs, expected }) => {
    expect(routeHeuristic({ text, hasReferences: refs })).toEqual(expected);
  });

  it("capabilities come in table order, each once", () => {
    expect(inferCapabilities("run the shell command every day, email the excel file from the website")).toEqual(["files", "browser", "sheets", "email", "schedule", "cli"]);
  });
});
