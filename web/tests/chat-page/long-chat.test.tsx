import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ChatMessage as ModelMessage } from "../../src/agent/transport";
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

// Reads of older rows wait for `gate` and fail with `fail`; every paged read and whole-chat read is counted.
const reads = vi.hoisted(() => ({
  gate: null as null | Promise<void>,
  fail: null as null | Error,
  pages: [] as { chat: string; older: boolean; limit?: number }[],
  whole: 0,
  answered: 0,
}));
vi.mock("../../src/data/chats", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/data/chats")>();
  return {
    ...actual,
    listMessages: (chat: string) => {
      reads.whole += 1;
      return actual.listMessages(chat);
    },
    listMessagesPage: async (chat: string, options: Parameters<typeof actual.listMessagesPage>[1] = {}) => {
      reads.pages.push({ chat, older: Boolean(options.before), limit: options.limit });
      if (options.before) {
        if (reads.gate) await reads.gate;
        if (reads.fail) throw reads.fail;
      }
      const page = await actual.listMessagesPage(chat, options);
      reads.answered += 1;
      return page;
    },
  };
});

const stream = vi.hoisted(() => ({ pieces: [] as string[], release: null as null | (() => void), requests: [] as ModelMessage[][] }));
vi.mock("../../src/agent/transport", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/agent/transport")>();
  return {
    ...actual,
    streamChatCompletion: async (request: ModelMessage[], _id: string, onDelta: (t: string) => void, onDone: (r: ChatStreamReport) => void) => {
      stream.requests.push(request);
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
let listHeight = 500;
const scrollTops = new WeakMap<Element, number>();
function listRows(list: Element): number {
  return list.querySelectorAll(":scope > .user-row, :scope > .answer, :scope > .assistant-row").length;
}
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("chat-messages") ? listRows(this) * ROW_HEIGHT : 0;
  });
  listHeight = 500;
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("chat-messages") ? listHeight : 0;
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
  stream.requests = [];
  Object.assign(reads, { gate: null, fail: null, pages: [], whole: 0, answered: 0 });
  setMemoryPipeline(async () => ({ autoSaved: 0, suggested: 0 }));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const question = (i: number) => `Question ${i}: what does step ${i} do?`;
const answer = (i: number) => `Step ${i} does **this**.`;

async function storeChat(id: string, pairs: number, text = question) {
  await upsertChatSession(id, `Chat ${id}`);
  const start = Date.parse("2026-01-01T00:00:00Z");
  for (let i = 0; i < pairs; i++) {
    await saveMessage(`${id}-q${i}`, id, "user", text(i), { created_at: new Date(start + i * 2000).toISOString() });
    await saveMessage(`${id}-a${i}`, id, "assistant", answer(i), { created_at: new Date(start + i * 2000 + 1000).toISOString() });
  }
}

const page = (open: string) => (
  <ChatPage model="core" setModel={() => undefined} userEmail="anna.kis@example.com" userId={db.user} projectId={null} openSessionId={open} />
);

/** A stored chat of `pairs` questions and answers, opened in the page. */
async function openLongChat(pairs: number) {
  await storeChat("long", pairs);
  render(page("long"));
  await screen.findByText(question(pairs - 1));
  return document.querySelector(".chat-messages") as HTMLElement;
}

/** Holds back every read of older rows until the returned function is called. */
function holdOlderReads(): () => Promise<void> {
  let open = () => undefined as void;
  reads.gate = new Promise<void>((resolve) => (open = resolve));
  return async () => {
    reads.gate = null;
    await act(async () => {
      open();
      await new Promise((r) => setTimeout(r, 20));
    });
  };
}

/** How often each question of the chat is drawn, once the whole chat is drawn through the page's find. */
async function questionCounts(list: HTMLElement, pairs: number) {
  await act(async () => {
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
  });
  await waitFor(() => expect(listRows(list)).toBeGreaterThanOrEqual(2 * pairs));
  return Array.from({ length: pairs }, (_, i) => within(list).queryAllByText(question(i)).length);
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

  it.each([
    ["at the end, the newest answer stays in view", true],
    ["scrolled up to read, the view stays where it is", false],
  ])("when the list gets smaller %s", async (_name, atEnd) => {
    const resized: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resized.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const list = await openLongChat(10);
    if (!atEnd) {
      await act(async () => {
        list.scrollTop = 600;
        fireEvent.scroll(list);
      });
    }
    const before = list.scrollTop;
    // The window shrinks to 800×600, or the composer grows: the list is 200 px shorter.
    listHeight = 300;
    await act(async () => resized.forEach((callback) => callback()));
    expect(list.scrollTop).toBe(atEnd ? list.scrollHeight - 300 : before);
    vi.unstubAllGlobals();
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

  it("opens from the newest page alone and reads the older rows after it, naming the first question meanwhile", async () => {
    const release = holdOlderReads();
    const list = await openLongChat(100);
    expect(listRows(list)).toBe(ROW_WINDOW);
    expect(reads.pages).toEqual([
      { chat: "long", older: false, limit: ROW_WINDOW },
      { chat: "long", older: true, limit: expect.any(Number) },
    ]);
    expect(reads.whole).toBe(0);
    expect(document.querySelector(".chat-header__title")?.textContent).toBe(question(0));

    await release();
    await waitFor(() => expect(reads.answered).toBe(2));
    // The rows on screen stayed where they were while older ones came in above the drawn window.
    expect(listRows(list)).toBe(ROW_WINDOW);
    expect(list.scrollTop).toBe(ROW_WINDOW * ROW_HEIGHT - 500);
    expect(await questionCounts(list, 100)).toEqual(Array(100).fill(1));
    expect(reads.whole).toBe(0);
  });

  it("scrolled to the top before older rows arrive, draws them as they come (after a pause in typing), keeping the view", async () => {
    const release = holdOlderReads();
    const list = await openLongChat(50);
    for (let i = 0; i < 5; i++) {
      await act(async () => {
        list.scrollTop = 0;
        fireEvent.scroll(list);
      });
    }
    expect(listRows(list)).toBe(ROW_WINDOW);
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "a" });
    await release();
    await waitFor(() => expect(listRows(list)).toBe(2 * ROW_WINDOW));
    expect(list.scrollTop).toBe(ROW_WINDOW * ROW_HEIGHT);
    expect(within(list).queryByText(question(0))).toBeNull();
  });

  it("a send while older rows are read waits for them: the model gets the whole chat and no row shows twice", async () => {
    const release = holdOlderReads();
    const list = await openLongChat(30);
    stream.pieces = ["All ", "clear."];
    typeInComposer("What was the first question?");
    await act(async () => {
      fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    });
    expect(stream.requests).toEqual([]);
    await release();
    await waitFor(() => expect(stream.release).not.toBeNull());
    for (let i = 0; i < stream.pieces.length; i++) {
      await act(async () => {
        stream.release?.();
        await new Promise((r) => setTimeout(r, 0));
      });
    }
    await screen.findByText("All clear.");
    const sent = stream.requests[0].map((m) => m.content);
    expect(sent.filter((c) => c === question(0))).toHaveLength(1);
    expect(sent.filter((c) => c === "What was the first question?")).toHaveLength(1);
    expect(within(list).getAllByText("What was the first question?")).toHaveLength(1);
    expect(await questionCounts(list, 30)).toEqual(Array(30).fill(1));
    expect(reads.whole).toBe(0);
  });

  it("asking for the page's find while older rows are read fetches all of them at once", async () => {
    const release = holdOlderReads();
    const list = await openLongChat(150);
    await act(async () => {
      fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    });
    await release();
    await waitFor(() => expect(listRows(list)).toBe(300));
    // The read that was under way goes on; the next one takes everything that is left.
    expect(reads.pages.slice(2)).toEqual([{ chat: "long", older: true, limit: undefined }]);
    expect(within(list).getAllByText(question(0))).toHaveLength(1);
  });

  it("a failed read of older rows keeps the rows shown, says so above them and reads the chat again on Retry", async () => {
    reads.fail = new Error("disk gone");
    const list = await openLongChat(60);
    await within(list).findByText("Could not load this conversation.");
    expect(within(list).getByText(question(59))).toBeTruthy();
    reads.fail = null;
    await act(async () => {
      fireEvent.click(within(list).getByText("Retry"));
    });
    await waitFor(() => expect(within(list).queryByText("Could not load this conversation.")).toBeNull());
    expect(await questionCounts(list, 60)).toEqual(Array(60).fill(1));
  });

  it("a send after a failed read of older rows reads the chat whole: the model gets every row and the failure goes", async () => {
    reads.fail = new Error("disk gone");
    const list = await openLongChat(60);
    await within(list).findByText("Could not load this conversation.");
    stream.pieces = ["Fine."];
    typeInComposer("And now?");
    await act(async () => {
      fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    });
    await waitFor(() => expect(stream.release).not.toBeNull());
    await act(async () => {
      stream.release?.();
      await new Promise((r) => setTimeout(r, 0));
    });
    await screen.findByText("Fine.");
    expect(reads.whole).toBe(1);
    expect(stream.requests[0].filter((m) => m.content === question(0))).toHaveLength(1);
    expect(within(list).queryByText("Could not load this conversation.")).toBeNull();
    expect(await questionCounts(list, 60)).toEqual(Array(60).fill(1));
  });

  it("older rows of a chat that was left meanwhile never reach the chat opened next", async () => {
    const other = (i: number) => `Other question ${i}`;
    await storeChat("long", 50);
    await storeChat("other", 50, other);
    const release = holdOlderReads();
    const view = render(page("long"));
    await screen.findByText(question(49));
    view.rerender(page("other"));
    await screen.findByText(other(49));
    await release();
    const list = document.querySelector(".chat-messages") as HTMLElement;
    await act(async () => {
      fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    });
    await waitFor(() => expect(listRows(list)).toBe(100));
    expect(within(list).queryAllByText(/^Question \d+:/)).toEqual([]);
    expect(within(list).getAllByText(other(0))).toHaveLength(1);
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
