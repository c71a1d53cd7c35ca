import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ChatStreamReport } from "../../src/agent/transport";
import { ChatPage } from "../../src/chat/ChatPage";
import { ROW_WINDOW } from "../../src/chat/ConversationRows";
import { setMemoryPipeline } from "../../src/chat/send-flow";
import { saveMessage, upsertChatSession } from "../../src/data/chats";
import { freshDatabasePerTest } from "../data/fresh-database";

// Counts the message bodies drawn, by content, to see which rows a change re-renders.
const drawn = vi.hoisted(() => ({ bodies: [] as string[] }));
vi.mock("../../src/chat/MessageBody", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/chat/MessageBody")>();
  const { createElement } = await import("react");
  return {
    ...actual,
    MessageBody: (props: Parameters<typeof actual.MessageBody>[0]) => {
      drawn.bodies.push(props.content);
      return createElement(actual.MessageBody, props);
    },
  };
});

const stream = vi.hoisted(() => ({ pieces: [] as string[], release: null as null | (() => void) }));
vi.mock("../../src/agent/transport", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/agent/transport")>();
  return {
    ...actual,
    streamChatCompletion: async (_m: unknown, _id: string, onDelta: (t: string) => void, onDone: (r: ChatStreamReport) => void) => {
      for (const piece of stream.pieces) {
        await new Promise<void>((resolve) => (stream.release = resolve));
        onDelta(piece);
      }
      onDone({ inputTokens: 1, outputTokens: 1, costUsd: 0, model: "m", searchMode: "none", searchCostUsd: 0, citations: [] });
    },
    completeOnce: async () => ({ content: '{"title":"T"}', usage: { inputTokens: 1, outputTokens: 1, costUsd: 0, model: "m" } }),
  };
});

// Laid-out sizes for jsdom: every drawn row is 100 px high in a 500 px list, and scrollTop is kept.
const ROW_HEIGHT = 100;
const scrollTops = new WeakMap<Element, number>();
function listRows(list: Element): number {
  return list.querySelectorAll(":scope > .user-row, :scope > .answer, :scope > .assistant-row").length;
}
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("chat-messages") ? listRows(this) * ROW_HEIGHT : 0;
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("chat-messages") ? 500 : 0;
  });
  Object.defineProperty(HTMLElement.prototype, "scrollTop", {
    configurable: true,
    get(this: HTMLElement) {
      return scrollTops.get(this) ?? 0;
    },
    set(this: HTMLElement, value: number) {
      scrollTops.set(this, Math.max(0, Math.min(value, this.scrollHeight - this.clientHeight)));
    },
  });
});

const db = freshDatabasePerTest("long");
beforeEach(() => {
  drawn.bodies = [];
  stream.pieces = [];
  setMemoryPipeline(async () => ({ autoSaved: 0, suggested: 0 }));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const question = (i: number) => `Question ${i}: what does step ${i} do?`;
const answer = (i: number) => `Step ${i} does **this**.`;

/** A stored chat of `pairs` questions and answers, opened in the page. */
async function openLongChat(pairs: number) {
  await upsertChatSession("long", "Long chat");
  const start = Date.parse("2026-01-01T00:00:00Z");
  for (let i = 0; i < pairs; i++) {
    await saveMessage(`q${i}`, "long", "user", question(i), { created_at: new Date(start + i * 2000).toISOString() });
    await saveMessage(`a${i}`, "long", "assistant", answer(i), { created_at: new Date(start + i * 2000 + 1000).toISOString() });
  }
  render(<ChatPage model="core" setModel={() => undefined} userEmail="anna.kis@example.com" userId={db.user} projectId={null} openSessionId="long" />);
  await screen.findByText(question(pairs - 1));
  return document.querySelector(".chat-messages") as HTMLElement;
}

function typeInComposer(text: string) {
  const editor = screen.getByRole("textbox");
  editor.textContent = text;
  const range = document.createRange();
  range.setStart(editor.firstChild!, text.length);
  range.collapse(true);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  fireEvent.input(editor);
}

describe("a long chat in the chat page", () => {
  it("opens with the newest rows at the bottom and brings older rows in above, keeping the view", async () => {
    const list = await openLongChat(100);
    expect(listRows(list)).toBe(ROW_WINDOW);
    expect(within(list).queryByText(question(0))).toBeNull();
    expect(list.scrollTop).toBe(ROW_WINDOW * ROW_HEIGHT - 500);

    // Near the top, one more window comes in and the rows on screen stay where they were.
    await act(async () => {
      list.scrollTop = 50;
      fireEvent.scroll(list);
    });
    expect(listRows(list)).toBe(2 * ROW_WINDOW);
    expect(list.scrollTop).toBe(50 + ROW_WINDOW * ROW_HEIGHT);

    for (let i = 0; i < 10 && !within(list).queryByText(question(0)); i++) {
      await act(async () => {
        list.scrollTop = 0;
        fireEvent.scroll(list);
      });
    }
    expect(listRows(list)).toBe(200);
    expect(within(list).getByText(question(0))).toBeTruthy();
  });

  it("draws the whole chat for the page's find, keeping the rows on screen in place", async () => {
    const list = await openLongChat(100);
    const top = list.scrollTop;
    await act(async () => {
      fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    });
    expect(listRows(list)).toBe(200);
    expect(list.scrollTop).toBe(top + (200 - ROW_WINDOW) * ROW_HEIGHT);
    expect(within(list).getByText(question(0))).toBeTruthy();
  });

  it("draws older rows at once when the newest ones do not fill the list", async () => {
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("chat-messages") ? listRows(this) * 5 : 0;
    });
    const list = await openLongChat(60);
    await waitFor(() => expect(listRows(list)).toBe(120));
  });

  it("re-renders no row while the user types, and only the streaming row while an answer streams", async () => {
    const list = await openLongChat(30);
    drawn.bodies = [];
    for (const text of ["W", "Wh", "What", "What is step one?"]) typeInComposer(text);
    expect(drawn.bodies).toEqual([]);
    expect((screen.getByLabelText("Küldés") as HTMLButtonElement).disabled).toBe(false);

    stream.pieces = ["Step one ", "is the start."];
    await act(async () => {
      fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    });
    await waitFor(() => expect(stream.release).not.toBeNull());
    drawn.bodies = [];
    for (let i = 0; i < stream.pieces.length; i++) {
      await act(async () => {
        stream.release?.();
        await new Promise((r) => setTimeout(r, 0));
      });
    }
    await screen.findByText("Step one is the start.");
    const others = drawn.bodies.filter((c) => !"Step one is the start.".startsWith(c));
    expect(others).toEqual([]);
    expect(drawn.bodies.length).toBeGreaterThan(0);
    // The newest rows are the ones drawn after the send, and the question shows in its bubble.
    expect(within(list).getByText("What is step one?")).toBeTruthy();
    expect(within(list).getAllByText(question(29)).length).toBe(1);
  });
});
