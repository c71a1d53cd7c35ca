import { memo, useImperativeHandle, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent, type ReactNode, type Ref } from "react";

import { Icon } from "../../ui/Icon";
import { useLanguage } from "../../ui/language";
import { CHAT_TEXTS } from "../chat-texts";
import { attachDroppedData, attachPastedData, pasteHasFiles } from "../attachments";
import { mergeReferences, type DocumentReference, type ReferenceItem } from "../references";
import { AttachMenu } from "./AttachMenu";
import { AttachmentTray } from "./chips";
import { RichMentionInput, type RichMentionInputHandle } from "./RichMentionInput";

/** What a send takes from the composer. */
export interface ComposerDraft {
  text: string;
  mentions: ReferenceItem[];
  attachments: DocumentReference[];
}

export interface ChatComposerHandle {
  read(): ComposerDraft;
  clear(): void;
  setText(text: string): void;
  insertReference(reference: ReferenceItem): void;
  focus(): void;
  /** Puts a message's text into an emptied composer for editing. */
  startEdit(text: string): void;
}

export interface ChatComposerProps {
  ref?: Ref<ChatComposerHandle>;
  userId?: string | null;
  workspaceId?: string | null;
  running: boolean;
  /** A reason outside the composer not to send (busy, loading, no user, a run elsewhere). */
  sendBlocked: boolean;
  sendTitle: string;
  runOfOpenChat: boolean;
  /** The attachment scope of dropped and pasted files (the open chat id or "draft"). */
  scopeId: () => string;
  onSend: () => void;
  onStop: () => void;
  /** The model picker and the mode pills, drawn before the attach button. */
  tools: ReactNode;
}

/**
 * The composer box with its own draft state, so that typing, mentions and attachment chips re-render the
 * composer only and never the conversation above it.
 */
export const ChatComposer = memo(function ChatComposer({ ref, userId, workspaceId, running, sendBlocked, sendTitle, runOfOpenChat, scopeId, onSend, onStop, tools }: ChatComposerProps) {
  const texts = CHAT_TEXTS[useLanguage()];
  const [text, setText] = useState("");
  const [mentions, setMentions] = useState<ReferenceItem[]>([]);
  const [attachments, setAttachmentsState] = useState<DocumentReference[]>([]);
  const [dragOver, setDragOver] = useState(false);
  const [attachOpen, setAttachOpen] = useState(false);
  // The send path reads the draft between renders.
  const draft = useRef<ComposerDraft>({ text: "", mentions: [], attachments: [] });
  const input = useRef<RichMentionInputHandle>(null);
  const attachButtonRef = useRef<HTMLButtonElement>(null);

  const setAttachments = (update: (list: DocumentReference[]) => DocumentReference[]) => {
    const next = update(draft.current.attachments);
    draft.current = { ...draft.current, attachments: next };
    setAttachmentsState(next);
  };
  const clearAll = () => {
    input.current?.clear();
    draft.current = { text: "", mentions: [], attachments: [] };
    setText("");
    setMentions([]);
    setAttachmentsState([]);
  };

  useImperativeHandle(ref, () => ({
    read: () => draft.current,
    clear: clearAll,
    setText: (value) => input.current?.setText(value),
    insertReference: (reference) => input.current?.insertReference(reference),
    focus: () => input.current?.focus(),
    startEdit(value) {
      draft.current = { ...draft.current, mentions: [], attachments: [] };
      setMentions([]);
      setAttachmentsState([]);
      input.current?.setText(value);
      input.current?.focus();
    },
  }));

  const addAttachments = (refs: DocumentReference[]) => {
    if (refs.length === 0) return;
    setAttachments((old) => mergeReferences(old, refs));
    input.current?.focus();
  };

  const onDrop = async (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    setDragOver(false);
    try {
      addAttachments(await attachDroppedData(e.dataTransfer, { scopeId: scopeId() }));
    } catch (error) {
      console.warn("Failed to attach dropped file(s):", error);
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    if (!pasteHasFiles(e.clipboardData)) return;
    e.preventDefault();
    const data = e.clipboardData;
    // The clipboard's items must be taken while the event lasts.
    const items = Array.from(data.items).map((i) => ({ kind: i.kind, file: i.kind === "file" ? i.getAsFile() : null }));
    const files = Array.from(data.files);
    attachPastedData({ items: items.map((i) => ({ kind: i.kind, getAsFile: () => i.file })), files }, { scopeId: scopeId() })
      .then(addAttachments)
      .catch((error) => console.warn("Failed to attach pasted file(s):", error));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      onSend();
    }
  };

  const nothingToSend = !text.trim() && mentions.length === 0 && attachments.length === 0;
  return (
    <div
      className={`composer${running ? " composer--running" : ""}${dragOver ? " composer--drop" : ""}`}
      onDragOver={(e) => {
        e.preventDefault();
        setDragOver(true);
      }}
      onDragLeave={() => setDragOver(false)}
      onDrop={(e) => void onDrop(e)}
    >
      <AttachmentTray references={attachments} onRemove={(id) => setAttachments((list) => list.filter((r) => r.id !== id))} />
      <RichMentionInput
        ref={input}
        value={text}
        references={mentions}
        onChange={(t, refs) => {
          draft.current = { ...draft.current, text: t, mentions: refs };
          setText(t);
          setMentions(refs);
        }}
        userId={userId}
        workspaceId={workspaceId}
        placeholder={texts.composerPlaceholder}
        minHeight={36}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
      <div className="composer-toolbar">
        {tools}
        <button ref={attachButtonRef} type="button" className="tool-icon" title="Fájl vagy mappa csatolása" aria-label="Fájl vagy mappa csatolása" onClick={() => setAttachOpen((o) => !o)}>
          <Icon name="paperclip" size={15} />
        </button>
        <span className="composer-toolbar__spacer" />
        <button type="button" className="tool-icon" title="Hangbevitel (hamarosan)" aria-label="Hangbevitel (hamarosan)">
          <Icon name="mic" size={15} />
        </button>
        {runOfOpenChat ? (
          <button type="button" className="send-button send-button--stop" title="Leállítás" aria-label="Leállítás" onClick={onStop}>
            <Icon name="stop" size={14} />
          </button>
        ) : (
          <button type="button" className="send-button" title={sendTitle} aria-label="Küldés" disabled={sendBlocked || nothingToSend} onClick={onSend}>
            <Icon name="arrowUp" size={15} />
          </button>
        )}
      </div>
      <AttachMenu
        open={attachOpen}
        anchor={attachButtonRef}
        userId={userId}
        onClose={() => setAttachOpen(false)}
        onPicked={(refs) => {
          setAttachOpen(false);
          addAttachments(refs);
        }}
      />
    </div>
  );
});
