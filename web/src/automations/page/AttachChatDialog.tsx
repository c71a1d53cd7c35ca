/** Picks an existing chat for an automation's runs: the project's chats and those without a project. */
import { useEffect, useState } from "react";

import { listChatSessions, type ChatSession } from "../../data/chats";
import { ghostButtonStyle, inputStyle, primaryButtonStyle } from "../../frame/PageKit";
import { useDialog } from "../../ui/use-dialog";

export function mergedChats(projectChats: readonly ChatSession[], globalChats: readonly ChatSession[]): ChatSession[] {
  const byId = new Map<string, ChatSession>();
  for (const chat of [...projectChats, ...globalChats]) if (!byId.has(chat.id)) byId.set(chat.id, chat);
  const time = (c: ChatSession) => Date.parse(c.updated_at ?? "") || 0;
  return [...byId.values()].sort((a, b) => time(b) - time(a));
}

export function AttachChatDialog({ projectId, onCancel, onChoose }: { projectId?: string | null; onCancel: () => void; onChoose: (chat: { id: string; title: string }) => void }) {
  const dialogRef = useDialog({ onClose: onCancel });
  const [chats, setChats] = useState<ChatSession[] | null>(null);
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState<ChatSession | null>(null);
  useEffect(() => {
    let alive = true;
    void Promise.all([projectId ? listChatSessions(projectId) : Promise.resolve([]), listChatSessions(null)])
      .then(([own, global]) => alive && setChats(mergedChats(own, global)))
      .catch(() => alive && setChats([]));
    return () => {
      alive = false;
    };
  }, [projectId]);
  const needle = search.trim().toLowerCase();
  const shown = (chats ?? []).filter((c) => (c.title || "Untitled chat").toLowerCase().includes(needle));
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="modal attach-chat" ref={dialogRef} role="dialog" aria-label="Attach an existing chat">
        <h2>Attach an existing chat</h2>
        <input style={inputStyle} autoFocus value={search} placeholder="Search chats…" onChange={(e) => setSearch(e.target.value)} />
        <div className="attach-chat__list">
          {chats === null ? (
            <p>Loading chats…</p>
          ) : shown.length === 0 ? (
            <p>No chats found.</p>
          ) : (
            shown.map((chat) => (
              <button key={chat.id} type="button" className={`attach-chat__row${chosen?.id === chat.id ? " on" : ""}`} onClick={() => setChosen(chat)}>
                <span className="attach-chat__title">{chat.title || "Untitled chat"}</span>
                <span className="attach-chat__meta">
                  {chat.project_id ? "" : "global · "}Updated {chat.updated_at ? new Date(chat.updated_at).toLocaleString() : "—"}
                </span>
              </button>
            ))
          )}
        </div>
        <div className="attach-chat__foot">
          <button type="button" style={ghostButtonStyle} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" style={primaryButtonStyle} disabled={!chosen} onClick={() => chosen && onChoose({ id: chosen.id, title: chosen.title || "Untitled chat" })}>
            Use selected chat
          </button>
        </div>
      </div>
    </div>
  );
}
