// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  buildChatSystemPrompt,
  buildChatTurnMessages,
  CHAT_PATH_PROMPT,
  CLARIFY_SYSTEM_MESSAGE,
  CUSTOM_INSTRUCTIONS_HEADING,
  DEEP_RESEARCH_SECTION,
  generateChatTitle,
  GOOGLE_CARDS_PROMPT,
  parseThinking,
  RESPONSE_ENVELOPE_PROMPT,
  RESPONSE_MODES_PROMPT,
  CHAT_STYLE_PROMPT,
  serializeThinking,
  splitAnswerEnvelope,
  TITLE_PROMPT,
  WEB_SEARCH_OFF_SECTION,
  WEB_SEARCH_REQUIRED_SECTION,
  type SplitAnswer,
} from "./chat-prompts";
import { setSessionProvider } from "./backend-settings";
import { startSignedInBackend, type SignedInBackend } from "./testing/local-backend";

const T = "<varnok_visible_thinking>";
const TC = "</varnok_visible_thinking>";
const A = "<varnok_answer>";
const AC = "</varnok_answer>";
const VIS = "```visualization html\n<svg></svg>\n```";

describe("splitAnswerEnvelope", () => {
  const cases: { name: string; text: string; expected: SplitAnswer }[] = [
    { name: "no tags: all answer, unchanged", text: "  Hello\n", expected: { answer: "  Hello\n", hasEnvelope: false } },
    { name: "streaming thinking", text: `${T}Plan`, expected: { thinking: { content: "Plan" }, answer: "", hasEnvelope: true } },
    { name: "streaming answer after thinking", text: `${T}Plan${TC}\n${A}Hi`, expected: { thinking: { content: "Plan" }, answer: "Hi", hasEnvelope: true } },
    { name: "closed envelope, text after it ignored", text: `${T} P ${TC}${A}\n  Done\n${AC}tail`, expected: { thinking: { content: "P" }, answer: "Done\n", hasEnvelope: true } },
    { name: "no answer tag after a closed thinking", text: `${T}P${TC}\n\n  rest of it`, expected: { thinking: { content: "P" }, answer: "rest of it", hasEnvelope: true } },
    { name: "blank thinking gives none", text: `${T}  \n ${TC}${A}x${AC}`, expected: { answer: "x", hasEnvelope: true } },
    { name: "answer tag alone", text: `${A}only`, expected: { answer: "only", hasEnvelope: true } },
    {
      name: "a visualization drafted in the thinking moves after the answer",
      text: `${T}Idea\n\n\n${VIS}\n\n\n\nMore${TC}${A}The answer  \n${AC}`,
      expected: { thinking: { content: "Idea\n\nMore" }, answer: `The answer\n\n${VIS}`, hasEnvelope: true },
    },
    {
      name: "a visualization in still-open thinking is the answer so far",
      text: `${T}Idea ${"```Visualization"}\n<b/>\n${"```"} and`,
      expected: { thinking: { content: "Idea  and" }, answer: "```Visualization\n<b/>\n```", hasEnvelope: true },
    },
  ];
  it.each(cases)("$name", ({ text, expected }) => {
    expect(splitAnswerEnvelope(text)).toEqual(expected);
  });

  it("accepts every prefix of an answer", () => {
    const full = `${T}Plan it${TC}\n${A}\nHi there${AC}`;
    for (let i = 0; i <= full.length; i++) expect(() => splitAnswerEnvelope(full.slice(0, i))).not.toThrow();
    expect(splitAnswerEnvelope(full).answer).toBe("Hi there");
  });
});

describe("stored thinking", () => {
  it.each([
    { stored: serializeThinking({ content: "  deep thought " }), expected: { content: "deep thought" } },
    { stored: '{"content":"   "}', expected: undefined },
    { stored: "not json", expected: undefined },
    { stored: '{"content":5}', expected: undefined },
    { stored: null, expected: undefined },
  ])("parseThinking($stored)", ({ stored, expected }) => {
    expect(parseThinking(stored)).toEqual(expected);
  });
  it("blank thinking is stored as null", () => {
    expect(serializeThinking({ content: " \n" })).toBeNull();
    expect(serializeThinking(undefined)).toBeNull();
    expect(serializeThinking({ content: " a " })).toBe('{"content":"a"}');
  });
});

describe("buildChatSystemPrompt", () => {
  const base = [CHAT_PATH_PROMPT, RESPONSE_MODES_PROMPT, CHAT_STYLE_PROMPT, RESPONSE_ENVELOPE_PROMPT, GOOGLE_CARDS_PROMPT];
  it.each([
    { options: undefined, extra: [] },
    { options: { customInstructions: "   " }, extra: [] },
    { options: { webSearch: "auto" as const }, extra: [] },
    { options: { deepResearch: true, webSearch: "required" as const, customInstructions: "  Tegezz.  " }, extra: [DEEP_RESEARCH_SECTION, WEB_SEARCH_REQUIRED_SECTION, `${CUSTOM_INSTRUCTIONS_HEADING}\nTegezz.`] },
    { options: { webSearch: "off" as const }, extra: [WEB_SEARCH_OFF_SECTION] },
  ])("$options", ({ options, extra }) => {
    expect(buildChatSystemPrompt(options)).toBe([...base, ...extra].join("\n\n"));
  });

  it("the identity and envelope texts keep their exact lines", () => {
    expect(CHAT_PATH_PROMPT.split("\n")).toHaveLength(14);
    expect(RESPONSE_ENVELOPE_PROMPT.split("\n")).toHaveLength(14);
    expect(TITLE_PROMPT.split("\n")).toHaveLength(7);
    expect(GOOGLE_CARDS_PROMPT).toContain("```email_card");
    expect(GOOGLE_CARDS_PROMPT).toContain("```calendar_event_card");
    expect(CHAT_STYLE_PROMPT).toContain("#f4f0ea");
  });

  it("a chat turn places web route, clarify, prompt and project blocks before history and the user message", () => {
    const msgs = buildChatTurnMessages({
      webRoute: { strategy: "provider_native", provider: "openrouter", reason: "Fresh facts." },
      clarify: true,
      prompt: { webSearch: "required" },
      projectBlocks: ["<sources/>", "", "<context/>"],
      history: [{ role: "assistant", content: "earlier" }],
      userContent: "now",
    });
    expect(msgs.map((m) => m.role)).toEqual(["system", "system", "system", "system", "system", "assistant", "user"]);
    expect((msgs[0].content as string).split("\n")[0]).toBe("Runtime web route: provider_native. Search provider: openrouter. Fresh facts.");
    expect((msgs[0].content as string).split("\n")).toHaveLength(7);
    expect(msgs[1].content).toBe(CLARIFY_SYSTEM_MESSAGE);
    expect(msgs[2].content).toBe(buildChatSystemPrompt({ webSearch: "required" }));
    expect(msgs.slice(3, 5).map((m) => m.content)).toEqual(["<sources/>", "<context/>"]);
  });
});

describe("generateChatTitle", () => {
  let local: SignedInBackend;
  beforeAll(async () => {
    local = await startSignedInBackend();
  });
  afterAll(async () => {
    await local?.stop();
  });
  beforeEach(() => local.signIn());

  const answer = (content: string) => ({ json: { choices: [{ message: { content } }] } });
  const seventy = "Word ".repeat(14).trim(); // 69 characters

  it.each([
    { name: "quoted, with a full stop", reply: answer('{"title":"\\"Budget Review Plan.\\""}'), user: "x", title: "Budget Review Plan" },
    { name: "no braces: the whole answer", reply: answer("  'Trip   To Rome'  "), user: "x", title: "Trip To Rome" },
    { name: "long title is cut to 60 with an ellipsis", reply: answer(JSON.stringify({ title: `${seventy}X` })), user: "x", title: `${`${seventy}X`.slice(0, 60).trimEnd()}…` },
    { name: "unparsable JSON falls back to the user text", reply: answer("{title: nope}"), user: "  Plan   my week ", title: "Plan my week" },
    { name: "failed request with empty user text", reply: { status: 500, body: "x" }, user: "", title: "New chat" },
  ])("$name", async ({ reply, user, title }) => {
    local.backend.model.enqueue(reply);
    expect(await generateChatTitle({ userText: user, assistantText: "" }, "google/gemini-3.1-flash-lite")).toBe(title);
  });

  it("sends the title prompt with both texts clipped to 600 characters", async () => {
    local.backend.model.enqueue(answer('{"title":"T"}'));
    await generateChatTitle({ userText: ` ${"u".repeat(700)} `, assistantText: "Hi!" }, "anthropic/claude-sonnet-5");
    const all = local.backend.model.requests();
    const body = all[all.length - 1].body as { model: string; messages: { role: string; content: string }[] };
    expect(body.model).toBe("anthropic/claude-sonnet-5");
    expect(body.messages).toEqual([
      { role: "system", content: TITLE_PROMPT },
      { role: "user", content: `User: ${"u".repeat(600)}…\nAssistant: Hi!` },
    ]);
  });

  it("not signed in: the user text", async () => {
    setSessionProvider(null);
    expect(await generateChatTitle({ userText: "a".repeat(65) }, "m")).toBe(`${"a".repeat(60)}…`);
  });
});
