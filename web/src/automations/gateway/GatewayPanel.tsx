/** The gateway test panel: local channels, a sender and a text to send, and the channel's messages. */
import { useCallback, useEffect, useState, type CSSProperties } from "react";

import { cardStyle, ghostButtonStyle, inputStyle, primaryButtonStyle } from "../../frame/PageKit";
import { createGatewayChannel, listGatewayChannels, listGatewayMessages, type GatewayChannel, type GatewayMessage } from "./channels";
import { handleGatewayInbound } from "./inbound";
import { shownLabel } from "../../ui/labels";

export const GATEWAY_PANEL_INTRO = "Mock/local gateway is fully functional. Telegram is stubbed in docs; unknown senders are rejected by trustedSenderIds.";
export const LOCAL_SENDER = "local-user";
export const INITIAL_GATEWAY_TEXT = "/task create a test file and verify it";

const COLOR_WORDS: readonly [string, readonly string[]][] = [
  ["var(--success)", ["completed", "active", "approved", "linked", "queued", "running"]],
  ["var(--warning)", ["waiting", "pending", "paused", "skipped"]],
  ["var(--danger)", ["failed", "error", "denied", "disabled", "cancelled"]],
];

export function gatewayStatusColor(text: string): string {
  const lower = text.toLowerCase();
  return COLOR_WORDS.find(([, words]) => words.some((w) => lower.includes(w)))?.[0] ?? "var(--text-hint)";
}

function activeWorkspaceId(): string | undefined {
  try {
    return localStorage.getItem("active_workspace_id") || undefined;
  } catch {
    return undefined;
  }
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const errorCard: CSSProperties = { ...cardStyle, borderColor: "var(--danger)", color: "var(--danger)" };

export function GatewayPanel({ userId }: { userId: string }) {
  const [channels, setChannels] = useState<GatewayChannel[]>([]);
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [messages, setMessages] = useState<GatewayMessage[]>([]);
  const [sender, setSender] = useState(LOCAL_SENDER);
  const [text, setText] = useState(INITIAL_GATEWAY_TEXT);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const selected = channels.find((c) => c.id === chosenId) ?? channels[0] ?? null;

  const loadChannels = useCallback(async () => {
    try {
      setChannels(await listGatewayChannels({ userId }));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  }, [userId]);

  const loadMessages = useCallback(async (channelId: string) => {
    try {
      setMessages(await listGatewayMessages(channelId));
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void loadChannels();
  }, [loadChannels]);

  const selectedId = selected?.id ?? null;
  useEffect(() => {
    if (selectedId) void loadMessages(selectedId);
    else setMessages([]);
  }, [selectedId, loadMessages]);

  const createChannel = async () => {
    try {
      const channel = await createGatewayChannel({ userId, displayName: "Local mock gateway", kind: "local", trustedSenderIds: [LOCAL_SENDER], workspaceId: activeWorkspaceId() });
      await loadChannels();
      setChosenId(channel.id);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const send = async () => {
    if (!selected || !text.trim() || busy) return;
    setBusy(true);
    try {
      const reply = await handleGatewayInbound({ channelId: selected.id, sender, text });
      await loadMessages(selected.id);
      if (reply.startsWith("Task queued")) setText(`/status ${reply.slice(reply.indexOf(":") + 1).trim()}`);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div style={{ display: "grid", gap: 12 }}>
      <div style={{ ...cardStyle, display: "flex", alignItems: "center", gap: 12, justifyContent: "space-between" }}>
        <span>{GATEWAY_PANEL_INTRO}</span>
        <button type="button" style={primaryButtonStyle} onClick={() => void createChannel()}>
          Create local channel
        </button>
      </div>
      {error ? (
        <div role="alert" style={errorCard}>
          {error}
        </div>
      ) : null}
      <div style={{ display: "grid", gridTemplateColumns: "220px 1fr", gap: 12 }}>
        <div style={{ display: "grid", gap: 8, alignContent: "start" }}>
          {channels.length === 0 ? <div style={{ color: "var(--text-hint)" }}>No gateway channels.</div> : null}
          {channels.map((c) => (
            <button
              key={c.id}
              type="button"
              aria-pressed={c.id === selected?.id}
              onClick={() => setChosenId(c.id)}
              style={{ ...ghostButtonStyle, textAlign: "left", display: "grid", gap: 2, borderColor: c.id === selected?.id ? "var(--accent)" : "var(--border-md)" }}
            >
              <span>{c.displayName}</span>
              <span style={{ fontSize: 12, color: gatewayStatusColor(c.authStatus) }}>
                {shownLabel(c.kind)} · {shownLabel(c.authStatus)}
              </span>
            </button>
          ))}
        </div>
        {selected ? (
          <div style={{ display: "grid", gap: 8, alignContent: "start" }}>
            <input aria-label="Sender" style={inputStyle} value={sender} onChange={(e) => setSender(e.target.value)} />
            <div style={{ display: "flex", gap: 8 }}>
              <input
                aria-label="Message"
                style={inputStyle}
                value={text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void send();
                }}
              />
              <button type="button" style={primaryButtonStyle} disabled={busy} onClick={() => void send()}>
                Send
              </button>
            </div>
            {messages.map((m) => (
              <div key={m.id} data-testid="gateway-message" style={{ ...cardStyle, padding: 10, borderLeft: `3px solid ${m.direction === "inbound" ? "var(--accent)" : "var(--success)"}` }}>
                <div style={{ fontSize: 12, color: "var(--text-hint)" }}>
                  {m.direction} · {m.sender} · {new Date(m.createdAt).toLocaleString()}
                </div>
                <div style={{ whiteSpace: "pre-wrap" }}>{m.text}</div>
              </div>
            ))}
          </div>
        ) : null}
      </div>
    </div>
  );
}
