import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ChatMessage as ModelMessage, ChatStreamReport, ReasoningOptions, WebSearchOptions } from "../../src/agent/transport";
import { setBackendSettings } from "../../src/agent/backend-settings";
import { ChatPage } from "../../src/chat/ChatPage";
import { setMemoryPipeline } from "../../src/chat/send-flow";
import { serializeReferences, toMentionReference, fileReference } from "../../src/chat/references";
import { listChatSessions, listMessages, saveMessage, upsertChatSession } from "../../src/data/chats";
import { freshDatabasePerTest } from "../data/fresh-database";

type StreamScript = (call: {
  messages: ModelMessage[];
  onDelta: (t: string) => void;
  onDone: (r: ChatStreamReport) => void;
  onError: (m: string) => void;
  signal?: AbortSignal;
  search?: WebSearchOptions;
  reasoning?: ReasoningOptions;
}) => Promise<void> | void;

const model = vi.hoisted(() => ({
  script: null as null | ((call: never) => Promise<void> | void),
  calls: [] as { messages: unknown[]; search?: unknown }[],
  titles: 0,
}));

// The project context of a send: the real one unless a test holds it back (a back end that does not answer).
const projectReads = vi.hoisted(() => ({ hold: null as null | Promise<never>, calls: 0 }));
vi.mock("../../src/projects/retrieval", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/projects/retrieval")>();
  return {
    ...actual,
    projectTurnContext: (...args: Parameters<typeof actual.projectTurnContext>) => {
      projectReads.calls += 1;
      return projectReads.hold ?? actual.projectTurnContext(...args);
    },
  };
});

vi.mock("../../src/agent/transport", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/agent/transport")>();
  return {
    ...actual,
    streamChatCompletion: async (
      messages: ModelMessage[],
      _modelId: string,
      onDelta: (t: string) => void,
      onDone: (r: ChatStreamReport) => void,
      onError: (m: string) => void,
      signal?: AbortSignal,
      search?: WebSearchOptions,
      reasoning?: ReasoningOptions,
    ) => {
      model.calls.push({ messages, search });
      await (model.script as unknown as StreamScript)({ messages, onDelta, onDone, onError, signal, search, reasoning });
    },
    completeOnce: async (messages: ModelMessage[]) => {
      const system = String(messages[0]?.content ?? "");
      if (/title/i.test(system)) {
        model.titles += 1;
        return { content: '{"title":"Generated title"}', usage: { inputTokens: 1, outputTokens: 1, costUsd: 0, model: "m" } };
      }
      return { content: '{"mode":"chat","confidence":0.9,"reason":"test"}', usage: { inputTokens: 1, outputTokens: 1, costUsd: 0, model: "m" } };
    },
  };
});

const report = (extra: Partial<ChatStreamReport> = {}): ChatStreamReport => ({
  inputTokens: 10,
  outputTokens: 5,
  costUsd: 0.001,
  model: "anthropic/claude-sonnet-5",
  searchMode: "none",
  searchCostUsd: 0,
  citations: [],
  ...extra,
});

const answerWith = (pieces: string[]): StreamScript => ({ onDelta, onDone }) => {
  for (const p of pieces) onDelta(p);
  onDone(report());
};

function setScript(script: StreamScript) {
  model.script = script as never;
}

const db = freshDatabasePerTest("page");
beforeEach(async () => {
  projectReads.hold = null;
  projectReads.calls = 0;
  delete globalThis.__VARNOK_TIME_LIMITS__;
  model.calls = [];
  model.titles = 0;
  db.bridge.calls.length = 0;
  setScript(answerWith(["Hello", " there"]));
  localStorage.clear();
});
afterEach(() => cleanup());

function renderPage(props: Partial<Parameters<typeof ChatPage>[0]> = {}) {
  return render(<ChatPage model="core" setModel={() => undefined} userEmail="anna.kis@example.com" userId="user-1" projectId={null} {...props} />);
}

function type(text: string) {
  const editor = screen.getByRole("textbox");
  editor.textContent = text;
  const range = document.createRange();
  range.setStart(editor.firstChild!, text.length);
  range.collapse(true);
  const sel = window.getSelection()!;
  sel.removeAllRanges();
  sel.addRange(range);
  fireEvent.input(editor);
}

async function send(text: string) {
  type(text);
  await act(async () => {
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
  });
}

function firstTitle(): unknown {
  const call = db.bridge.calls.find((c) => c.name === "plugin:sql|execute" && String(c.args.query).includes("INSERT INTO sessions"));
  return (call?.args.values as unknown[] | undefined)?.[1];
}

async function storedChat() {
  await waitFor(async () => expect((await listChatSessions(null)).length).toBe(1));
  return (await listChatSessions(null))[0];
}

async function settled(chatId: string, count: number) {
  await waitFor(async () => {
    const rows = await listMessages(chatId);
    expect(rows.length).toBe(count);
    expect(rows.filter((r) => r.role === "assistant").every((r) => r.content !== "")).toBe(true);
  });
  await waitFor(() => expect(document.querySelector(".send-button--stop")).toBeNull());
  return listMessages(chatId);
}

describe("ChatPage sending", () => {
  it("creates a chat titled by the first 40 characters, streams the answer and stores it with its metadata", async () => {
    const memory = vi.fn(async () => ({ autoSaved: 0, suggested: 0 }));
    setMemoryPipeline(memory);
    renderPage();
    expect(screen.getByText("How can I help you?")).toBeTruthy();
    const text = "Explain the difference between a list and a tuple in Python please";
    await send(text);
    const chat = await storedChat();
    const rows = await settled(chat.id, 2);
    expect(rows.map((r) => [r.role, r.content])).toEqual([
      ["user", text],
      ["assistant", "Hello there"],
    ]);
    expect(JSON.parse(rows[1].model_metadata_json!)).toMatchObject({ modelId: "anthropic/claude-sonnet-5", displayName: "Core", tier: "balanced", inputTokens: 10, reasoningEffort: "low" });
    expect(JSON.parse(rows[1].search_evidence_json!)).toMatchObject({ mode: "browser_fallback", quality: "failed" });
    expect(rows[1].search_mode).toBe("none");
    expect(rows[0].references_json).toBe("[]");
    await waitFor(async () => expect((await listChatSessions(null))[0].title).toBe("Generated title"));
    expect(firstTitle()).toBe(text.slice(0, 40));
    expect(screen.getByText("Hello there")).toBeTruthy();

    const request = model.calls[0].messages as ModelMessage[];
    expect(request.at(-1)).toEqual({ role: "user", content: text });
    expect(request.slice(0, -1).every((m) => m.role === "system")).toBe(true);
    expect(model.calls[0].search).toBeUndefined();
    expect(memory).toHaveBeenCalledWith({ userId: "user-1", userText: text });
    setMemoryPipeline(null);
  });

  it("stores a failed answer as an error that stays an error after a reload and never goes back to the model", async () => {
    setScript(({ onError }) => onError("OpenRouter error 500: down"));
    const view = renderPage();
    await send("first question?");
    const chat = await storedChat();
    const rows = await settled(chat.id, 2);
    expect(rows[1]).toMatchObject({ content: "OpenRouter error 500: down", message_type: "error" });
    expect(document.querySelector(".answer-error .failure-note__sentence")?.textContent).toBe("Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni. Üzenet: „down”. Semmi nem változott. Próbáld újra egy perc múlva.");

    setScript(answerWith(["fine"]));
    await send("second question?");
    await settled(chat.id, 4);
    const history = (model.calls[1].messages as ModelMessage[]).filter((m) => m.role !== "system");
    expect(history).toEqual([
      { role: "user", content: "first question?" },
      { role: "user", content: "second question?" },
    ]);

    view.unmount();
    const onSessionOpened = vi.fn();
    renderPage({ openSessionId: chat.id, onSessionOpened });
    await waitFor(() => expect(document.querySelector(".answer-error .failure-note__sentence")?.textContent).toBe("Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni. Üzenet: „down”. Semmi nem változott. Próbáld újra egy perc múlva."));
    expect(onSessionOpened).toHaveBeenCalled();
    expect(screen.getByText("fine")).toBeTruthy();
  });

  it("stores the stop text when the answer is stopped before anything arrived", async () => {
    setScript(({ signal }) =>
      new Promise<void>((resolve) => {
        signal?.addEventListener("abort", () => resolve());
      }));
    renderPage();
    await send("tell me a long story?");
    const stop = await screen.findByTitle("Leállítás");
    await act(async () => fireEvent.click(stop));
    const chat = await storedChat();
    const rows = await settled(chat.id, 2);
    expect(rows[1].content).toBe("Leállítva.");
    expect(screen.getByText("Leállítva.")).toBeTruthy();
  });

  it("keeps what arrived when stopped mid-answer", async () => {
    setScript(({ signal, onDelta }) =>
      new Promise<void>((resolve) => {
        onDelta("Once upon");
        signal?.addEventListener("abort", () => resolve());
      }));
    renderPage();
    await send("tell me a story?");
    await screen.findByText("Once upon");
    await act(async () => fireEvent.click(screen.getByTitle("Leállítás")));
    const chat = await storedChat();
    expect((await settled(chat.id, 2))[1].content).toBe("Once upon");
  });

  it("regenerates an answer as a new variant row without renaming the chat", async () => {
    renderPage();
    await send("what is a monad?");
    const chat = await storedChat();
    const first = await settled(chat.id, 2);
    await waitFor(() => expect(model.titles).toBe(1));
    setScript(answerWith(["Second take"]));
    await act(async () => fireEvent.click(screen.getByTitle("Válasz újragenerálása")));
    const rows = await settled(chat.id, 3);
    expect(rows[2]).toMatchObject({ role: "assistant", content: "Second take", message_variant: "regenerated_assistant", source_message_id: first[1].id });
    expect((model.calls[1].messages as ModelMessage[]).filter((m) => m.role !== "system")).toEqual([{ role: "user", content: "what is a monad?" }]);
    expect(await screen.findByText("Újragenerálva")).toBeTruthy();
    expect(model.titles).toBe(1);
  });

  it("sends an edit as a new user message that points at the edited one", async () => {
    renderPage();
    await send("how do magnets work?");
    const chat = await storedChat();
    const first = await settled(chat.id, 2);
    fireEvent.click(screen.getByTitle("Üzenet módosítása"));
    expect(screen.getByText("Saját üzenet módosítása")).toBeTruthy();
    expect(screen.getByRole("textbox").textContent).toBe("how do magnets work?");
    await send("how do electromagnets work?");
    const rows = await settled(chat.id, 4);
    expect(rows[2]).toMatchObject({ role: "user", content: "how do electromagnets work?", message_variant: "edited_user", source_message_id: first[0].id });
    expect(rows[0].content).toBe("how do magnets work?");
    expect(screen.queryByText("Saját üzenet módosítása")).toBeNull();
  });

  it("answers with the blocked-search text when search is required and no search back end is configured", async () => {
    renderPage();
    fireEvent.click(screen.getByTitle("Webes keresés: Automatikus / Mindig / Soha"));
    expect(screen.getByText("Web")).toBeTruthy();
    await send("who won the match?");
    const chat = await storedChat();
    const rows = await settled(chat.id, 2);
    expect(rows[1].content).toMatch(/^A webes kereső jelenleg nincs megfelelően bekötve/);
    expect(rows[1]).toMatchObject({ search_mode: "fast", web_search_runs_json: "[]", web_sources_json: "[]", web_citations_json: "[]", message_type: "error" });
    expect(JSON.parse(rows[1].model_metadata_json!)).toMatchObject({ searchStrategy: "blocked_missing_search_capability", webSearchRunsCount: 0 });
    expect(model.calls).toHaveLength(0);
  });

  it("searches through the back end when it is configured and stores citations, sources, evidence and the run", async () => {
    setBackendSettings({ url: "http://127.0.0.1:9", anonKey: "anon" });
    try {
      setScript(({ onDelta, onDone }) => {
        onDelta("Team A won [1].");
        onDone(
          report({
            searchMode: "fast",
            citations: [{ citation_id: "cite-1-x", message_id: "m", sequence_number: 1, url: "https://news.example/match", title: "Match report", domain: "news.example", retrieved_at: "2026-01-01T00:00:00Z" }],
          }),
        );
      });
      renderPage();
      fireEvent.click(screen.getByTitle("Webes keresés: Automatikus / Mindig / Soha"));
      await send("who won the match?");
      const chat = await storedChat();
      const rows = await settled(chat.id, 2);
      expect(model.calls[0].search).toMatchObject({ mode: "fast", contextSize: "medium", maxResults: 5, maxTotalResults: 10, messageId: rows[1].id });
      const system = (model.calls[0].messages as ModelMessage[]).filter((m) => m.role === "system").map((m) => String(m.content));
      expect(system[0]).toMatch(/^Runtime web route: server_side_search_adapter\. Search provider: openrouter\./);
      expect(JSON.parse(rows[1].search_citations_json!)).toHaveLength(1);
      expect(JSON.parse(rows[1].web_sources_json!)[0]).toMatchObject({ url: "https://news.example/match" });
      expect(JSON.parse(rows[1].web_search_runs_json!)).toHaveLength(1);
      expect(JSON.parse(rows[1].search_evidence_json!)).toMatchObject({ mode: "server_side", provider: "openrouter" });
      expect(JSON.parse(rows[1].model_metadata_json!)).toMatchObject({ toolsUsed: ["openrouter:web_search"], searchStrategy: "server_side_search_adapter", webSourcesCount: 1 });
      expect(rows[1].message_type).toBe("text");
    } finally {
      setBackendSettings({ url: "", anonKey: "" });
    }
  });

  it("asks before deep research: a no sends nothing, a yes answers in deep mode", async () => {
    renderPage();
    fireEvent.click(screen.getByTitle("Mélykutatás (Perplexity Sonar Deep Research)"));
    await send("history of the printing press?");
    expect(screen.getByText(/Perplexity Sonar Deep Research modellt/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Mégse")));
    expect(await listChatSessions(null)).toHaveLength(0);
    expect(screen.getByRole("textbox").textContent).toBe("history of the printing press?");
    await act(async () => fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" }));
    await act(async () => fireEvent.click(screen.getByText("Indítás")));
    const chat = await storedChat();
    const rows = await settled(chat.id, 2);
    expect(rows[1]).toMatchObject({ search_mode: "deep", message_type: "error" });
    expect(rows[1].content).toMatch(/^A webes kereső/);
  });

  it("sends attachments with an empty text as the referenced input, titles the chat by the attachment, and shows its chip after a reload", async () => {
    const view = renderPage();
    const invoke = window.__VARNOK__!.invoke;
    window.__VARNOK__ = {
      ...window.__VARNOK__!,
      invoke: (name, args) =>
        name === "fs_metadata" ? Promise.resolve(JSON.stringify({ is_dir: false, is_file: true, size: 5, modified_unix: 1 })) : name === "file_read" ? Promise.resolve("a,b\n1,2") : invoke(name, args),
    };
    try {
      const editor = screen.getByRole("textbox");
      await act(async () => {
        fireEvent.drop(editor.closest(".composer")!, { dataTransfer: { files: [], getData: (f: string) => (f === "text/plain" ? "/data/quarterly-figures-for-the-board-meeting.csv" : "") } });
      });
      await screen.findByText("quarterly-figures-for-the-board-meeting.csv");
      await act(async () => fireEvent.click(screen.getByTitle("Küldés (Enter)")));
      const chat = await storedChat();
      const rows = await settled(chat.id, 2);
      expect(firstTitle()).toBe("quarterly-figures-for-the-board-meeting.csv".slice(0, 40));
      expect(rows[0].content).toBe("Use the referenced input(s).");
      const refs = JSON.parse(rows[0].references_json!);
      expect(refs).toHaveLength(1);
      expect(refs[0]).toMatchObject({ kind: "file", refId: "/data/quarterly-figures-for-the-board-meeting.csv", metadata: { documentReference: { mimeType: "text/csv" } } });
      const userContent = (model.calls[0].messages as ModelMessage[]).at(-1)!.content as string;
      expect(userContent).toContain("Use the referenced input(s).");
      expect(userContent).toContain("a,b");
      view.unmount();
      renderPage({ openSessionId: chat.id });
      const chip = await screen.findByText("quarterly-figures-for-the-board-meeting.csv");
      expect(chip.closest(".document-chip")).toBeTruthy();
    } finally {
      window.__VARNOK__ = { ...window.__VARNOK__!, invoke };
    }
  });

  it("shows stored mentions of apps, web sources and X items as reference chips when a chat is opened", async () => {
    await upsertChatSession("c1", "Old", null);
    const mention = (kind: string, label: string) => ({ id: `ref-${kind}`, kind, label, refId: `${kind}-1`, displayText: `@${label}`, insertedAt: "", status: "available", resolvedAtSendTime: true });
    await saveMessage("u1", "c1", "user", "look", {
      references_json: serializeReferences([mention("app", "Billing"), mention("web_source", "Docs page"), mention("x_post", "A post"), toMentionReference(fileReference("/x/notes.md"))]),
    });
    renderPage({ openSessionId: "c1" });
    for (const label of ["Billing", "Docs page", "A post"]) expect((await screen.findByText(label)).closest(".reference-chip")).toBeTruthy();
    expect(screen.getByText("notes.md").closest(".document-chip")).toBeTruthy();
    expect(screen.getByText("Web source")).toBeTruthy();
  });

  it.each([
    ["an automation's start line renders its markdown", "automation_trigger", true],
    ["what a person typed stays as typed", undefined, false],
  ])("%s", async (_name, messageType, bold) => {
    await upsertChatSession("c1", "Old", null);
    await saveMessage("u1", "c1", "user", "**Automation started: Inbox sort**\nTrigger: run now (manual)", messageType ? { message_type: messageType } : {});
    renderPage({ openSessionId: "c1" });
    await screen.findAllByText(/Automation started: Inbox sort/);
    expect(document.querySelector(".user-bubble strong")?.textContent ?? null).toBe(bold ? "Automation started: Inbox sort" : null);
    expect(document.querySelector(".user-bubble")!.textContent!.includes("**")).toBe(!bold);
  });

  it("fails the send with the blocker list when a mentioned item needs setup", async () => {
    localStorage.setItem("app_profiles", JSON.stringify([{ id: "app-1", label: "Billing", kind: "web", domain: "billing.example", createdAt: "", updatedAt: "" }]));
    renderPage();
    type("explain @Bil");
    const row = await screen.findByRole("option", { name: /billing\.example/ });
    expect(row.textContent).toContain("Needs setup");
    await act(async () => fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" }));
    expect(screen.queryByRole("option")).toBeNull();
    expect(document.querySelector(".mention-chip")?.textContent).toBe("App · Billing");
    expect(await listChatSessions(null)).toHaveLength(0);
    await act(async () => fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" }));
    const chat = await storedChat();
    const rows = await settled(chat.id, 2);
    expect(rows[0].content).toBe("explain @Billing");
    expect(rows[1].content).toBe("Referenced context is not ready:\n- @Billing (App) needs setup before it can be used.");
    expect(rows[1].message_type).toBe("error");
    expect(model.calls).toHaveLength(0);
  });
});

describe("ChatPage answers that fail", () => {
  const cutNote = () => document.querySelector(".answer-cut-off .failure-note__sentence")?.textContent;
  const errorNote = () => document.querySelector(".answer-error .failure-note__sentence")?.textContent;
  const cases = [
    {
      name: "the stream breaks after two pieces: both stay, marked as cut off",
      pieces: ["Hel", "lo"],
      failure: "model_stream_cut: network error",
      stored: { content: "Hello", message_type: "cut_off", failure_text: "model_stream_cut: network error" },
      note: "A válasz itt megszakadt; ami megérkezett, fent olvasható. A kapcsolat megszakadt, miközben a válasz érkezett. Próbáld újra.",
    },
    {
      name: "an error event after the first piece keeps the piece and says the service failed",
      pieces: ["Part one"],
      failure: 'OpenRouter error 502: {"error":{"message":"Provider returned error","code":502}}',
      stored: { content: "Part one", message_type: "cut_off" },
      note: "A válasz itt megszakadt; ami megérkezett, fent olvasható. Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni. Üzenet: „Provider returned error”. Próbáld újra egy perc múlva.",
    },
    {
      name: "an unreachable back end before anything arrived is an error answer in a sentence",
      pieces: [],
      failure: "backend_unreachable: Failed to fetch",
      stored: { content: "backend_unreachable: Failed to fetch", message_type: "error" },
      error: "A Varnok szolgáltatás nem érhető el: nem sikerült kapcsolódni hozzá. Semmi nem változott. Ellenőrizd a hálózati kapcsolatot, aztán próbáld újra.",
    },
  ];
  it.each(cases)("$name; after a reload too, and Retry asks again", async (c) => {
    setScript(({ onDelta, onError }) => {
      for (const p of c.pieces) onDelta(p);
      onError(c.failure);
    });
    const view = renderPage();
    await send("what happened in 1848?");
    const chat = await storedChat();
    const rows = await settled(chat.id, 2);
    expect(rows[1]).toMatchObject(c.stored);
    const shown = () => (c.note ? cutNote() : errorNote());
    await waitFor(() => expect(shown()).toBe(c.note ?? c.error));
    if (c.note) expect(screen.getByText(c.stored.content)).toBeTruthy();

    view.unmount();
    renderPage({ openSessionId: chat.id, onSessionOpened: () => undefined });
    await waitFor(() => expect(shown()).toBe(c.note ?? c.error));

    setScript(answerWith(["Whole answer"]));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Újrapróbálás" })));
    const after = await settled(chat.id, 3);
    expect(after[2]).toMatchObject({ role: "assistant", content: "Whole answer", source_message_id: rows[1].id });
    // The failed answer is not presented to the model as something it said.
    expect((model.calls[1].messages as ModelMessage[]).filter((m) => m.role !== "system")).toEqual([{ role: "user", content: "what happened in 1848?" }]);
  });
});

describe("ChatPage failure notes follow the Language setting", () => {
  const unreachable = `OpenRouter error 502: ${JSON.stringify({ error: "upstream_unreachable", message: "x", address: "http://127.0.0.1:8080/v1/chat/completions", reason: "connection refused" })}`;
  const notConnected = 'OpenRouter error 503: {"error":"model_not_connected","message":"No model is connected."}';
  const cases = [
    { name: "unreachable model, English", lang: "en", failure: unreachable, sentence: /^The AI model at http:\/\/127\.0\.0\.1:8080\/v1\/chat\/completions could not be reached: connection refused\./, retry: "Retry", details: "Details" },
    { name: "unreachable model, Hungarian", lang: "hu", failure: unreachable, sentence: /^Az AI-modell címe \(http:\/\/127\.0\.0\.1:8080\/v1\/chat\/completions\) nem válaszol: a kapcsolatot elutasította\./, retry: "Újrapróbálás", details: "Részletek" },
    { name: "no model, English", lang: "en", failure: notConnected, sentence: /^No AI model is connected: /, retry: null, details: "Details" },
    { name: "no model, Hungarian", lang: "hu", failure: notConnected, sentence: /^Nincs AI-modell csatlakoztatva: /, retry: null, details: "Részletek" },
  ] as const;
  it.each(cases)("$name", async (c) => {
    localStorage.setItem("varnok_language", c.lang);
    setScript(({ onError }) => onError(c.failure));
    renderPage();
    await send("hello there");
    await waitFor(() => expect(document.querySelector(".answer-error .failure-note__sentence")?.textContent).toMatch(c.sentence));
    const note = document.querySelector(".answer-error")!;
    expect(note.querySelector("summary")?.textContent).toBe(c.details);
    const other = c.lang === "en" ? /Részletek|Újrapróbálás|Próbáld|nem válaszol/ : /\bDetails\b|\bRetry\b|could not/;
    expect(document.querySelector(".answer")?.textContent ?? "").not.toMatch(other);
    if (c.retry) expect(screen.getByRole("button", { name: c.retry })).toBeTruthy();
    else expect(screen.queryByRole("button", { name: /Retry|Újrapróbálás/ })).toBeNull();
  });
});

describe("ChatPage sends that wait on the back end", () => {
  const project = "3f2b8c1e-9d4a-4b7e-a1c2-0e5f6a7b8c9d";
  const projectChat = async () => {
    await waitFor(async () => expect((await listChatSessions(project)).length).toBe(1));
    return (await listChatSessions(project))[0];
  };

  it("a stop while the project context is read ends the send, and the model is never asked when the back end comes back", async () => {
    let comeBack: (v: never) => void = () => undefined;
    projectReads.hold = new Promise<never>((resolve) => (comeBack = resolve as (v: never) => void));
    renderPage({ projectId: project });
    await send("summarise our plan?");
    const stop = await screen.findByTitle("Leállítás");
    await waitFor(() => expect(projectReads.calls).toBe(1));
    await act(async () => fireEvent.click(stop));
    const chat = await projectChat();
    expect((await settled(chat.id, 2))[1].content).toBe("Leállítva.");
    await act(async () => {
      comeBack({ blocks: [], usage: undefined } as never);
      await projectReads.hold;
    });
    // Every step the send had left would have run by now; none asks the model.
    await waitFor(async () => expect((await listMessages(chat.id)).length).toBe(2));
    expect(model.calls).toHaveLength(0);
    expect(screen.queryByTitle("Leállítás")).toBeNull();
  });

  it("a project context read that never answers is given up, and the answer goes on without it", async () => {
    projectReads.hold = new Promise<never>(() => undefined);
    globalThis.__VARNOK_TIME_LIMITS__ = { backendReadMs: 50 };
    renderPage({ projectId: project });
    await send("summarise our plan?");
    const chat = await projectChat();
    const rows = await settled(chat.id, 2);
    expect(rows[1].content).toBe("Hello there");
    expect(model.calls).toHaveLength(1);
  });
});

describe("ChatPage projects", () => {
  it("closes the open chat and lists the new project's chats when the project changes", async () => {
    const project = "3f2b8c1e-9d4a-4b7e-a1c2-0e5f6a7b8c9d";
    await upsertChatSession("loose", "Loose chat", null);
    await saveMessage("u1", "loose", "user", "hello there");
    await upsertChatSession("proj", "Project chat", project);
    const view = renderPage({ openSessionId: "loose" });
    await screen.findAllByText("hello there");
    view.rerender(<ChatPage model="core" setModel={() => undefined} userEmail="anna.kis@example.com" userId="user-1" projectId={project} openSessionId={null} />);
    await screen.findByTitle("Project chat");
    expect(screen.queryByText("hello there")).toBeNull();
    expect(screen.queryByTitle("Loose chat")).toBeNull();
    expect(screen.getByText("How can I help you?")).toBeTruthy();
  });
});

describe("ChatPage toolbar", () => {
  it("cycles the reasoning effort and keeps it across pages", () => {
    localStorage.setItem("varnok_reasoning_effort", "bogus");
    const view = renderPage();
    const pill = screen.getByTitle("Gondolkodás erőssége: Normál / Kiterjesztett / Maximális");
    expect(pill.textContent).toBe("Normál");
    fireEvent.click(pill);
    fireEvent.click(pill);
    expect(pill.textContent).toBe("Maximális");
    expect(localStorage.getItem("varnok_reasoning_effort")).toBe("high");
    view.unmount();
    renderPage();
    expect(screen.getByTitle("Gondolkodás erőssége: Normál / Kiterjesztett / Maximális").textContent).toBe("Maximális");
  });

  it("disables sending without text or without a user", () => {
    const view = renderPage();
    expect((screen.getByTitle("Küldés (Enter)") as HTMLButtonElement).disabled).toBe(true);
    type("hi");
    expect((screen.getByTitle("Küldés (Enter)") as HTMLButtonElement).disabled).toBe(false);
    view.unmount();
    renderPage({ userId: null });
    type("hi");
    expect((screen.getByTitle("Küldés (Enter)") as HTMLButtonElement).disabled).toBe(true);
  });
});
