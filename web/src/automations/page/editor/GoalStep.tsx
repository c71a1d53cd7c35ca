/** The first step: the automation's name, its goal with the references it names, and the chat its runs write to. */
import { ghostButtonStyle, inputStyle } from "../../../frame/PageKit";
import type { ChatMode, ReferenceItem } from "../../types";
import { withReferences } from "../editor-model";
import { RefButtons, ReferenceChips, type ReferenceKind } from "./references";
import { SeededMentionInput } from "./SeededMentionInput";

export interface GoalStepProps {
  userId: string;
  workspaceId?: string | null;
  name: string;
  setName: (name: string) => void;
  description: string;
  setDescription: (description: string) => void;
  goal: string;
  setGoal: (goal: string) => void;
  references: ReferenceItem[];
  setReferences: (update: (list: ReferenceItem[]) => ReferenceItem[]) => void;
  addGlobal: (kind: ReferenceKind) => void;
  chat: ChatConnectionProps;
}

export function GoalStep({ userId, workspaceId, name, setName, description, setDescription, goal, setGoal, references, setReferences, addGlobal, chat }: GoalStepProps) {
  return (
    <div className="editor-section">
      <label className="editor-field">
        <span>Automation name</span>
        <input style={inputStyle} value={name} placeholder="Daily executive brief" onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="editor-field">
        <span>Description</span>
        <input style={inputStyle} value={description} placeholder="What this automation is for..." onChange={(e) => setDescription(e.target.value)} />
      </label>
      <div className="editor-field">
        <span>What should Varnok do?</span>
        <RefButtons onPick={addGlobal} />
        <ReferenceChips list={references} onRemove={(ref) => setReferences((list) => list.filter((r) => r !== ref))} />
        <SeededMentionInput
          value={goal}
          references={[]}
          userId={userId}
          workspaceId={workspaceId ?? null}
          minHeight={120}
          placeholder="Every morning, summarise my unread @Gmail and today's @Google Calendar events into a short brief."
          onChange={(text, refs) => {
            setGoal(text);
            if (refs.length > 0) setReferences((list) => withReferences(list, refs));
          }}
        />
      </div>
      <ChatConnection {...chat} name={name} />
    </div>
  );
}

export interface ChatConnectionProps {
  chatMode: ChatMode;
  setChatMode: (mode: ChatMode) => void;
  linkedChatId: string | undefined;
  setLinkedChatId: (id: string | undefined) => void;
  chatTitle: string | null | undefined;
  creatingChat: boolean;
  createChatNow: () => void;
  openChatDialog: () => void;
  onOpenChat?: (chatId: string) => void;
  onClose: () => void;
}

function ChatConnection({ name, chatMode, setChatMode, linkedChatId, setLinkedChatId, chatTitle, creatingChat, createChatNow, openChatDialog, onOpenChat, onClose }: ChatConnectionProps & { name: string }) {
  const linkedLine = linkedChatId && chatMode !== "none";
  return (
    <div className="editor-field">
      <span>Chat connection</span>
      <div className="editor-choices">
        {(
          [
            ["create_new", "Create a dedicated chat", `A "${name.trim() || "new automation"}" chat is created, and every run writes here.`],
            ["append_to_existing", "Attach to an existing chat", "Pick a chat where this automation's runs will appear."],
            ["none", "Don't write to chat", "Runs only show in the Automations / run monitor."],
          ] as const
        ).map(([mode, title, text]) => (
          <button
            key={mode}
            type="button"
            className={`editor-choice${chatMode === mode ? " on" : ""}`}
            aria-pressed={chatMode === mode}
            onClick={() => {
              setChatMode(mode);
              if (mode === "none") setLinkedChatId(undefined);
              if (mode === "append_to_existing" && !linkedChatId) openChatDialog();
            }}
          >
            <strong>{title}</strong>
            <span>{text}</span>
          </button>
        ))}
      </div>
      {linkedLine ? (
        <div className="editor-chat-line">
          <span>Linked chat: {chatTitle ?? "…"}</span>
          {onOpenChat && (
            <button
              type="button"
              style={ghostButtonStyle}
              onClick={() => {
                onOpenChat(linkedChatId!);
                onClose();
              }}
            >
              Open chat
            </button>
          )}
          <button type="button" style={ghostButtonStyle} onClick={openChatDialog}>
            Change
          </button>
          <button
            type="button"
            style={ghostButtonStyle}
            onClick={() => {
              setChatMode("none");
              setLinkedChatId(undefined);
            }}
          >
            Detach
          </button>
        </div>
      ) : chatMode === "append_to_existing" ? (
        <button type="button" style={ghostButtonStyle} onClick={openChatDialog}>
          Attach existing chat
        </button>
      ) : chatMode === "create_new" ? (
        <div className="editor-chat-line">
          <span>A dedicated chat will be created when you save.</span>
          <button type="button" style={ghostButtonStyle} disabled={creatingChat} onClick={createChatNow}>
            {creatingChat ? "Creating…" : "Create now"}
          </button>
        </div>
      ) : (
        <p className="editor-warning">Runs will not appear in chat.</p>
      )}
    </div>
  );
}
