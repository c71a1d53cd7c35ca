/** Higgsfield in place of a provider detail: its command-line adapter, its remote MCP server and its tool review. */
import { useCallback, useEffect, useState, type CSSProperties } from "react";
import { StatusPill, cardStyle, dangerButtonStyle, ghostButtonStyle, inputStyle, primaryButtonStyle } from "../../frame/PageKit";
import { getHiggsfieldCliStatus } from "../../mcp/higgsfield";
import {
  connectHiggsfieldCli,
  connectHiggsfieldRemote,
  defaultHiggsfieldMcpUrl,
  disconnectHiggsfield,
  getHiggsfieldConnectionState,
  saveHiggsfieldRemoteUrl,
  type McpConnectionState,
  type McpConnectionStateName,
} from "../../mcp/provider-flows";
import { getMcpClient } from "../../mcp/router";
import { setMcpToolApproval } from "../../mcp/store";
import { failureMessage, type McpToolSnapshot } from "../../mcp/types";
import { ProviderIcon } from "../ProviderIcon";
import { failureSentence, riskColor } from "./model";

export const HIGGSFIELD_STATE_LABELS: Readonly<Record<McpConnectionStateName, string>> = {
  not_configured: "Add MCP URL or use CLI",
  ready_to_inspect: "Ready to inspect",
  auth_required: "Sign in to Higgsfield",
  cli_not_installed: "CLI not installed",
  connected: "Connected",
  review_tools: "Review tools",
  ready: "Ready to use",
  error: "Error",
};

/** The review label of a discovered tool and its colour. */
export function toolReviewLabel(tool: McpToolSnapshot): { text: string; color: string } {
  if (tool.flags.some((f) => f.kind === "metadata_changed")) return { text: "changed — re-review", color: "var(--warning)" };
  if (tool.approved && tool.enabled) return { text: "approved", color: "var(--success)" };
  if (!tool.enabled && tool.flags.some((f) => f.severity === "critical")) return { text: "blocked", color: "var(--danger)" };
  return { text: "pending review", color: "var(--text-hint)" };
}

/** "Test connection": the command-line tool when there is no server or the server is the CLI one, else the server. */
export async function testHiggsfield(state: McpConnectionState | null): Promise<string> {
  const server = state?.server;
  if (!server || server.transport === "cli_adapter") {
    const cli = await getHiggsfieldCliStatus();
    return `${cli.state === "ready" ? "✓" : "✗"} ${cli.message}${cli.version ? ` (${cli.version})` : ""}`;
  }
  const health = await getMcpClient().healthCheck(server.id);
  return health.ok ? `✓ ${health.message}` : `✗ ${failureSentence("Higgsfield", health.message).sentence}`;
}

const section: CSSProperties = { ...cardStyle, display: "flex", flexDirection: "column", gap: 8 };
const hint: CSSProperties = { fontSize: 13, color: "var(--text-secondary)" };

export function HiggsfieldPanel({ projectId, userId = "local", onBack, framed = true }: { projectId: string | null; userId?: string; onBack: () => void; framed?: boolean }) {
  const ctx = { userId, ...(projectId ? { workspaceId: projectId } : {}) };
  const [state, setState] = useState<McpConnectionState | null>(null);
  const [url, setUrl] = useState(defaultHiggsfieldMcpUrl() ?? "");
  const [busy, setBusy] = useState<"" | "test" | "cli" | "remote">("");
  const [message, setMessage] = useState("");
  const [steps, setSteps] = useState(false);

  const load = useCallback(async () => {
    try {
      setState(await getHiggsfieldConnectionState({ userId, ...(projectId ? { workspaceId: projectId } : {}) }));
    } catch (error) {
      setMessage(`Failed: ${failureMessage(error)}`);
    }
  }, [userId, projectId]);
  useEffect(() => {
    void load();
  }, [load]);

  const act = async (kind: "test" | "cli" | "remote", run: () => Promise<string>) => {
    setBusy(kind);
    try {
      setMessage(await run());
    } catch (error) {
      setMessage(`Failed: ${failureMessage(error)}`);
    } finally {
      setBusy("");
      await load();
    }
  };
  const connected = async (run: () => Promise<McpConnectionState>) => {
    const result = await run();
    setState(result);
    return result.message;
  };

  const current = state?.state ?? "not_configured";
  const tools = state?.tools ?? [];
  const toReview = tools.filter((t) => !(t.approved && t.enabled)).length;
  const body = (
    <div className="higgsfield-panel" style={{ display: "flex", flexDirection: "column", gap: 14 }}>
      <div>
        <button type="button" style={ghostButtonStyle} onClick={onBack}>
          ← Connections
        </button>
      </div>
      <div style={{ display: "flex", gap: 14, alignItems: "center", flexWrap: "wrap" }}>
        <ProviderIcon providerId="higgsfield" size={52} />
        <div style={{ flex: 1 }}>
          <h2 style={{ margin: 0 }}>Higgsfield</h2>
          <div style={{ display: "flex", gap: 6, marginTop: 4, flexWrap: "wrap" }}>
            <StatusPill text={HIGGSFIELD_STATE_LABELS[current]} />
            <StatusPill text="MCP available" color="var(--accent)" />
            <StatusPill text="CLI available" color="var(--accent)" />
            <StatusPill text="No API key" />
          </div>
          <div style={{ ...hint, marginTop: 6 }}>Generate images, video and audio through your Higgsfield account.</div>
        </div>
        <button type="button" style={ghostButtonStyle} disabled={busy !== ""} onClick={() => void act("test", () => testHiggsfield(state))}>
          {busy === "test" ? "Testing…" : "Test connection"}
        </button>
        {state?.server && state.server.status !== "not_connected" && (
          <button type="button" style={dangerButtonStyle} onClick={() => void act("test", async () => (await disconnectHiggsfield(state.server!.id), "Disconnected."))}>
            Disconnect
          </button>
        )}
      </div>
      <section style={section}>
        <strong>Overview</strong>
        <span style={hint}>Create images, videos and audio with Higgsfield models, upload reference media and follow generation jobs.</span>
        <span style={hint}>
          <strong>Auth:</strong> your Higgsfield account (CLI login or MCP). No API key, no developer app keys.
        </span>
      </section>
      <section style={section}>
        <strong>Setup</strong>
        <div style={{ fontWeight: 600 }}>Higgsfield CLI (recommended)</div>
        <div style={{ display: "flex", gap: 8 }}>
          <button type="button" style={primaryButtonStyle} disabled={busy !== ""} onClick={() => void act("cli", () => connected(() => connectHiggsfieldCli(ctx)))}>
            {busy === "cli" ? "Inspecting…" : "Use CLI login & inspect"}
          </button>
          <button type="button" style={ghostButtonStyle} onClick={() => setSteps((v) => !v)}>
            {steps ? "Hide steps" : "Show steps"}
          </button>
        </div>
        {steps && (
          <ol style={hint}>
            <li>
              Install the Higgsfield command-line tool as its documentation describes, so that <code>higgsfield</code> runs in a terminal.
            </li>
            <li>
              Sign in: <code>higgsfield auth login</code>
            </li>
            <li>Come back and press "Use CLI login & inspect".</li>
          </ol>
        )}
        <div style={{ fontWeight: 600 }}>Remote MCP server</div>
        <input aria-label="Higgsfield MCP URL" style={inputStyle} value={url} onChange={(e) => setUrl(e.target.value)} placeholder="https://.../mcp" />
        <div style={{ display: "flex", gap: 8 }}>
          <button type="button" style={ghostButtonStyle} disabled={busy !== "" || url.trim() === ""} onClick={() => void act("remote", async () => (await saveHiggsfieldRemoteUrl(url.trim(), ctx), "MCP URL saved. Click Connect & inspect."))}>
            Add MCP URL
          </button>
          <button type="button" style={primaryButtonStyle} disabled={busy !== "" || url.trim() === ""} onClick={() => void act("remote", () => connected(() => connectHiggsfieldRemote(url.trim(), ctx)))}>
            {busy === "remote" ? "Connecting…" : "Connect & inspect"}
          </button>
        </div>
        <div style={{ fontSize: 13 }}>
          {HIGGSFIELD_STATE_LABELS[current]}
          {message && <span className="higgsfield-message"> · {message}</span>}
        </div>
        {current === "auth_required" && (
          <span style={hint}>
            Run <code>higgsfield auth login</code> in a terminal, then Test connection.
          </span>
        )}
      </section>
      <section style={section}>
        <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
          <strong>Discovered tools ({tools.length})</strong>
          {toReview > 0 && <StatusPill text={`${toReview} to review`} color="var(--warning)" />}
        </div>
        {tools.length === 0 && <span style={hint}>No tools yet. Connect & inspect to discover the Higgsfield tool catalog.</span>}
        {tools.map((tool) => {
          const review = toolReviewLabel(tool);
          return (
            <div key={tool.id} className="higgsfield-tool" data-tool={tool.name} style={{ borderTop: "1px solid var(--border)", paddingTop: 8 }}>
              <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
                <strong>{tool.title || tool.name}</strong>
                <code style={{ fontSize: 12 }}>{tool.name}</code>
                <StatusPill text={tool.risk} color={riskColor(tool.risk)} />
                <StatusPill text={review.text} color={review.color} />
                <span style={{ flex: 1 }} />
                <button type="button" style={ghostButtonStyle} onClick={async () => (await setMcpToolApproval(tool.id, { approved: true, enabled: true }), await load())}>
                  Approve
                </button>
                <button type="button" style={dangerButtonStyle} onClick={async () => (await setMcpToolApproval(tool.id, { approved: false, enabled: false }), await load())}>
                  Block
                </button>
              </div>
              {tool.description && <div style={hint}>{tool.description}</div>}
              {tool.flags.map((f, i) => (
                <div key={i} style={{ fontSize: 12, color: "var(--warning)" }}>
                  ⚠ {f.message}
                </div>
              ))}
            </div>
          );
        })}
        <span style={{ fontSize: 12, color: "var(--text-hint)" }}>Generation and uploads are approval-gated at run time. Unapproved tools are never exposed to the agent.</span>
      </section>
      <section style={section}>
        <strong>Evidence & safety</strong>
        <span style={hint}>Every tool starts unapproved; generation and uploads ask before they run.</span>
        <strong>Troubleshooting</strong>
        <span style={hint}>
          <strong>CLI not found:</strong> install the Higgsfield command-line tool and make sure <code>higgsfield</code> is on your PATH.
        </span>
        <span style={hint}>
          <strong>Auth required:</strong> run <code>higgsfield auth login</code>.
        </span>
        <span style={hint}>
          <strong>Remote MCP needs sign-in:</strong> complete the server’s OAuth, or use the CLI path.
        </span>
      </section>
    </div>
  );
  return framed ? <div style={{ maxWidth: 960 }}>{body}</div> : body;
}
