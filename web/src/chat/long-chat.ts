import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";

import { firstUserMessage, listMessages, listMessagesPage, type MessageCursor } from "../data/chats";
import { errorMessageOf, hydrateMessage, type ChatMessage } from "./chat-messages";
import { ROW_WINDOW } from "./ConversationRows";

/** A chat opens with its newest rows; the older ones follow in pages this many times larger each, up to a
 * size whose hydration is short enough not to hold up typing while it runs in the background. */
const FIRST_PAGE = ROW_WINDOW;
const PAGE_GROWTH = 4;
const OLDER_PAGE_MAX = 500;
/** Older rows are put in only after this long without a key press, so reading them never holds up typing. */
const TYPING_QUIET_MS = 250;

/** The messages of the open chat: read newest page first, the older rows after it in the background. */
export function useLongChat(openChatId: string | null, openChatRef: MutableRefObject<string | null>) {
  const [messages, setMessagesState] = useState<ChatMessage[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  // While older rows are read after the newest page: the chat's first user message, for the header.
  const [olderPending, setOlderPending] = useState<{ chatId: string; firstUser: string | null } | null>(null);

  // Mirrors of the state that the send path reads between awaits.
  const loadedChatRef = useRef<string | null>(null);
  const messagesRef = useRef<ChatMessage[]>([]);
  const loadGeneration = useRef(0);
  // The reading of the older rows of the open chat, and whether it was asked for everything at once.
  const olderLoad = useRef<{ chatId: string; generation: number; done: Promise<boolean>; hurry: boolean } | null>(null);
  const justCreated = useRef<string | null>(null);

  const setMessages = useCallback((update: ChatMessage[] | ((list: ChatMessage[]) => ChatMessage[])) => {
    const next = typeof update === "function" ? update(messagesRef.current) : update;
    messagesRef.current = next;
    setMessagesState(next);
  }, []);
  const patchMessage = useCallback((id: string, patch: Partial<ChatMessage>) => {
    setMessages((list) => (list.some((m) => m.id === id) ? list.map((m) => (m.id === id ? { ...m, ...patch } : m)) : list));
  }, [setMessages]);
  const markLoaded = (id: string | null) => {
    loadedChatRef.current = id;
  };

  // When the user last pressed a key: the background reading of older rows waits for a pause in typing.
  const lastKeyAt = useRef(0);
  useEffect(() => {
    const onKey = () => {
      lastKeyAt.current = Date.now();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const stopOlderLoad = useCallback(() => {
    olderLoad.current = null;
    setOlderPending(null);
  }, []);

  // Reads the rows before `oldest` page by page and puts each page in front of the list; true once the
  // whole chat is in the list, false when a newer load or another chat took over, or the read failed.
  const loadOlderMessages = useCallback(
    async (chatId: string, generation: number, oldest: MessageCursor): Promise<boolean> => {
      const current = () => generation === loadGeneration.current && openChatRef.current === chatId;
      const hurried = () => olderLoad.current?.generation === generation && olderLoad.current.hurry;
      const typingPause = async () => {
        for (let wait = lastKeyAt.current + TYPING_QUIET_MS - Date.now(); wait > 0 && !hurried() && current(); wait = lastKeyAt.current + TYPING_QUIET_MS - Date.now()) {
          await new Promise((resolve) => setTimeout(resolve, Math.min(wait, TYPING_QUIET_MS)));
        }
      };
      let before = oldest;
      let size = FIRST_PAGE * PAGE_GROWTH;
      try {
        for (;;) {
          const page = await listMessagesPage(chatId, { before, limit: hurried() ? undefined : size });
          await typingPause();
          if (!current()) return false;
          const older = page.rows.map(hydrateMessage);
          // A row the list already holds (it arrived some other way meanwhile) is not shown twice.
          setMessages((list) => {
            const ids = new Set(list.map((m) => m.id));
            return [...older.filter((m) => !ids.has(m.id)), ...list];
          });
          if (!page.hasOlder || page.rows.length === 0) break;
          before = page.rows[0];
          size = Math.min(size * PAGE_GROWTH, OLDER_PAGE_MAX);
        }
        markLoaded(chatId);
        stopOlderLoad();
        return true;
      } catch (error) {
        if (!current()) return false;
        stopOlderLoad();
        setLoadError(errorMessageOf(error) || "Could not load this chat.");
        return false;
      }
    },
    [setMessages, stopOlderLoad, openChatRef],
  );

  // Opening reads the newest page first; a reload of the open chat (after an artifact changed) reads it whole,
  // so the rows and artifacts already shown stay in the list.
  const loadChatMessages = useCallback(
    async (chatId: string, whole = false) => {
      const generation = ++loadGeneration.current;
      setLoading(true);
      setLoadError(null);
      stopOlderLoad();
      markLoaded(null);
      try {
        const [page, firstUser] = whole
          ? [{ rows: await listMessages(chatId), hasOlder: false }, null]
          : await Promise.all([listMessagesPage(chatId, { limit: FIRST_PAGE }), firstUserMessage(chatId)]);
        if (generation !== loadGeneration.current || openChatRef.current !== chatId) return;
        setMessages(page.rows.map(hydrateMessage));
        if (page.hasOlder) {
          setOlderPending({ chatId, firstUser: firstUser?.content ?? null });
          const load = { chatId, generation, done: Promise.resolve(false), hurry: false };
          olderLoad.current = load;
          load.done = loadOlderMessages(chatId, generation, page.rows[0]);
        } else markLoaded(chatId);
      } catch (error) {
        if (generation === loadGeneration.current) {
          setMessages([]);
          setLoadError(errorMessageOf(error) || "Could not load this chat.");
        }
        throw error;
      } finally {
        if (generation === loadGeneration.current) setLoading(false);
      }
    },
    [setMessages, stopOlderLoad, loadOlderMessages, openChatRef],
  );

  /** Waits until the whole open chat is in the list (reading the rest at once); false when it cannot be. */
  const wholeChatLoaded = async (chatId: string): Promise<boolean> => {
    if (loadedChatRef.current === chatId) return true;
    const load = olderLoad.current;
    if (!load || load.chatId !== chatId) return false;
    load.hurry = true;
    return (await load.done) && loadedChatRef.current === chatId;
  };
  const readAllOlder = useCallback(() => {
    if (olderLoad.current) olderLoad.current.hurry = true;
  }, []);

  /** Every message of the open chat, for a send: the list once its older rows are in, else the chat read whole. */
  const wholeChat = async (chatId: string): Promise<ChatMessage[]> => {
    if (await wholeChatLoaded(chatId)) return messagesRef.current;
    const history = (await listMessages(chatId)).map(hydrateMessage);
    setMessages(history);
    markLoaded(chatId);
    // The whole chat is in now, so a failed read of its older rows no longer stands.
    setLoadError(null);
    return history;
  };

  /** A chat the send flow just created starts empty and is not read from the store. */
  const adoptCreatedChat = (id: string) => {
    justCreated.current = id;
    markLoaded(id);
    setMessages([]);
  };

  /** Leaves the open chat's rows behind: a load under way no longer lands. */
  const dropChat = useCallback(() => {
    loadGeneration.current += 1;
    setMessages([]);
    setLoadError(null);
    stopOlderLoad();
  }, [setMessages, stopOlderLoad]);

  useEffect(() => {
    if (openChatId === null) {
      loadGeneration.current += 1;
      setMessages([]);
      setLoading(false);
      setLoadError(null);
      stopOlderLoad();
      markLoaded(null);
      return;
    }
    if (justCreated.current === openChatId) {
      justCreated.current = null;
      markLoaded(openChatId);
      return;
    }
    loadChatMessages(openChatId).catch(() => undefined);
  }, [openChatId, loadChatMessages, setMessages, stopOlderLoad]);

  return {
    messages,
    messagesRef,
    setMessages,
    patchMessage,
    loading,
    loadError,
    olderPending,
    loadChatMessages,
    wholeChatLoaded,
    wholeChat,
    readAllOlder,
    adoptCreatedChat,
    dropChat,
  };
}

export type LongChat = ReturnType<typeof useLongChat>;
