import { memo, useEffect, useRef, useState } from "react";
import { useDismiss } from "../ui/use-dismiss";

import { deleteChatSession, listChatSessions, renameChatSession } from "../data/chats";
import { Icon, LogoMark } from "../ui/Icon";
import { ConfirmDialog } from "./ConfirmDialog";
import { userInitials } from "./conversation";
import "./chat-page.css";

export interface ChatListItem {
  id: string;
  title: string;
  updatedAt: string | null;
}

/** The age label of a chat: minutes, hours, "Yesterday", days. */
export function relativeTime(time: string | null | undefined, now: number = Date.now()): string {
  const at = time ? Date.parse(time) : NaN;
  if (Number.isNaN(at)) return "just now";
  const m = Math.floor((now - at) / 60_000);
  if (m < 1) return "just now";
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  return d === 1 ? "Yesterday" : `${d}d ago`;
}

export interface ChatRowProps {
  chat: ChatListItem;
  active: boolean;
  onSelect: () => void;
  onRename: (title: string) => void;
  onDelete: () => void;
}

export function ChatRow({ chat, active, onSelect, onRename, onDelete }: ChatRowProps) {
  const [hovered, setHovered] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState(chat.title);
  const [, setTick] = useState(0);
  const menuRef = useRef<HTMLDivElement>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const committed = useRef(false);

  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), 45_000);
    return () => clearInterval(timer);
  }, []);

  useDismiss(menuOpen, () => setMenuOpen(false), [menuRef, moreRef], moreRef);

  useEffect(() => {
    if (renaming) {
      inputRef.current?.focus();
      inputRef.current?.select();
    }
  }, [renaming]);

  const commit = () => {
    if (committed.current) return;
    committed.current = true;
    const title = draft.trim();
    setRenaming(false);
    if (title) onRename(title);
    else setDraft(chat.title);
  };

  const showTools = (hovered || menuOpen) && !renaming;
  return (
    <div className={`chat-row${active ? " chat-row--active" : ""}`} onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      {renaming ? (
        <input
          ref={inputRef}
          className="chat-row__input"
          value={draft}
          aria-label="Chat title"
          onChange={(e) => setDraft(e.target.value)}
          onClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
            else if (e.key === "Escape") {
              committed.current = true;
              setDraft(chat.title);
              setRenaming(false);
            }
          }}
          onBlur={commit}
        />
      ) : (
        <button type="button" className="chat-row__button" title={chat.title} onClick={onSelect}>
          <span className="chat-row__title">{chat.title}</span>
          {!hovered && !menuOpen && <span className="chat-row__time">{relativeTime(chat.updatedAt)}</span>}
        </button>
      )}
      {showTools && (
        <button
          ref={moreRef}
          type="button"
          className="chat-row__more"
          aria-label="Chat actions"
          aria-expanded={menuOpen}
          onClick={(e) => {
            e.stopPropagation();
            setMenuOpen((o) => !o);
          }}
        >
          <Icon name="more" size={14} />
        </button>
      )}
      {menuOpen && (
        <div ref={menuRef} className="chat-row__menu" role="menu">
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenuOpen(false);
              setDraft(chat.title);
              committed.current = false;
              setRenaming(true);
            }}
          >
            <Icon name="pencil" size={13} /> Rename
          </button>
          <div className="chat-row__divider" />
          <button
            type="button"
            role="menuitem"
            className="chat-row__delete"
            onClick={() => {
              setMenuOpen(false);
              onDelete();
            }}
          >
            <Icon name="trash" size={13} /> Delete
          </button>
        </div>
      )}
    </div>
  );
}

export interface ChatSidebarProps {
  activeChat: string | null;
  onChatChange: (id: string | null) => void;
  userEmail?: string | null;
  projectId?: string | null;
  refreshKey: number;
}

// Drawn again only when its own inputs change, not on every update of the open conversation.
export const ChatSidebar = memo(function ChatSidebar({ activeChat, onChatChange, userEmail, projectId, refreshKey }: ChatSidebarProps) {
  const [chats, setChats] = useState<ChatListItem[]>([]);
  const [pendingDelete, setPendingDelete] = useState<ChatListItem | null>(null);

  useEffect(() => {
    let live = true;
    listChatSessions(projectId ?? null)
      .then((rows) => live && setChats(rows.map((r) => ({ id: r.id, title: r.title, updatedAt: r.updated_at }))))
      .catch((error) => console.warn("Failed to load chats:", error));
    return () => {
      live = false;
    };
  }, [refreshKey, projectId]);

  const rename = async (id: string, title: string) => {
    try {
      await renameChatSession(id, title);
      setChats((list) => list.map((c) => (c.id === id ? { ...c, title } : c)));
    } catch (error) {
      console.warn("Failed to rename chat:", error);
    }
  };

  const confirmDelete = async () => {
    const chat = pendingDelete;
    if (!chat) return;
    try {
      await deleteChatSession(chat.id);
    } catch (error) {
      console.warn("Failed to delete chat:", error);
      return;
    }
    setChats((list) => list.filter((c) => c.id !== chat.id));
    if (activeChat === chat.id) onChatChange(null);
    setPendingDelete(null);
  };

  const name = userEmail ? userEmail.split("@")[0] : "User";
  return (
    <aside className="chat-sidebar">
      <div className="chat-sidebar__brand">
        <LogoMark size={26} radius={8} glow />
        <span>Varnok</span>
      </div>
      <div className="chat-sidebar__section">Chats</div>
      <button type="button" className={`chat-sidebar__new${activeChat === null ? " chat-sidebar__new--active" : ""}`} title="New chat" onClick={() => onChatChange(null)}>
        <Icon name="plus" size={14} /> New chat
      </button>
      <div className="chat-sidebar__list scroll">
        {chats.length === 0 ? (
          <div className="chat-sidebar__empty">No chats yet</div>
        ) : (
          chats.map((chat) => (
            <ChatRow
              key={chat.id}
              chat={chat}
              active={chat.id === activeChat}
              onSelect={() => onChatChange(chat.id)}
              onRename={(title) => void rename(chat.id, title)}
              onDelete={() => setPendingDelete(chat)}
            />
          ))
        )}
      </div>
      <div className="chat-sidebar__user">
        <span className="chat-sidebar__avatar">{userInitials(userEmail)}</span>
        <span className="chat-sidebar__who">
          <span className="chat-sidebar__name">{name || "User"}</span>
          <span className="chat-sidebar__caption">Workspace</span>
        </span>
      </div>
      {pendingDelete && (
        <ConfirmDialog
          title="Cset törlése"
          message={`Biztosan törlöd a(z) „${pendingDelete.title}” csetet? Az összes üzenete véglegesen elvész, ez nem vonható vissza.`}
          confirmLabel="Törlés"
          danger
          onConfirm={() => void confirmDelete()}
          onCancel={() => setPendingDelete(null)}
        />
      )}
    </aside>
  );
});
