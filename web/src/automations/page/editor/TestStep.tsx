/** The last step: where a test run's output goes, and the button that starts one. */
import { ghostButtonStyle, primaryButtonStyle } from "../../../frame/PageKit";
import type { ChatMode } from "../../types";

export interface TestStepProps {
  chatMode: ChatMode;
  setChatMode: (mode: ChatMode) => void;
  linkedChatId: string | undefined;
  chatTitle: string | null | undefined;
  openChatDialog: () => void;
  onOpenChat?: (chatId: string) => void;
  /** Another editor action is under way. */
  busy: boolean;
  testing: boolean;
  test: () => void;
}

export function TestStep({ chatMode, setChatMode, linkedChatId, chatTitle, openChatDialog, onOpenChat, busy, testing, test }: TestStepProps) {
  const linkedLine = linkedChatId && chatMode !== "none";
  return (
    <div className="editor-section">
      <p>Run once now to verify it works, then enable it.</p>
      <div className="editor-card">
        {linkedLine ? (
          <div className="editor-chat-line">
            <span>Test run output will appear in: {chatTitle ?? "linked chat"}</span>
            {onOpenChat && (
              <button type="button" style={ghostButtonStyle} onClick={() => onOpenChat(linkedChatId!)}>
                Open chat
              </button>
            )}
            <button type="button" style={ghostButtonStyle} onClick={openChatDialog}>
              Change
            </button>
          </div>
        ) : chatMode === "create_new" ? (
          <span>A dedicated chat will be created on the first run.</span>
        ) : (
          <div className="editor-chat-line">
            <span>This test run will only appear in the run monitor.</span>
            <button
              type="button"
              style={ghostButtonStyle}
              onClick={() => {
                setChatMode("append_to_existing");
                openChatDialog();
              }}
            >
              Attach a chat
            </button>
          </div>
        )}
      </div>
      <button type="button" style={primaryButtonStyle} disabled={busy} onClick={() => test()}>
        {testing ? "Starting…" : "Run once now"}
      </button>
    </div>
  );
}
