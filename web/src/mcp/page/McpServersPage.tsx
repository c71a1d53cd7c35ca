/** The MCP pages: the user's servers, the add dialog, and a server's page where its tools are reviewed. */
import { useCallback, useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { EmptyState, LoadingState, PageBody, PageHeader, SearchBox, StatusPill, cardStyle, dangerButtonStyle, ghostButtonStyle, inputStyle, primaryButtonStyle } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { ConfirmDialog } from "../../chat/ConfirmDialog";
import { failureSentence, riskColor } from "../../connections/page/model";
import { connectMcpServer } from "../router";
import { snapshotMcpTools } from "../scan";
import { createMcpServer, deleteMcpServer, listMcpServers, listMcpTools, setMcpToolApproval } from "../store";
import { failureMessage, type McpServer, type McpToolSnapshot, type McpTransport } from "../types";
import { addDialogHeaders, alwaysAsks, approvalToggle, displayServerUrl, flagText, groupTools } from "./model";
import { useDialog } from "../../ui/use-dialog";
import { FailureLines } from "../../ui/FailureNote";
import { ScrollingDialog } from "../../ui/ScrollingDialog";

const column: CSSProperties = { display: "flex", flexDirection: "column", gap: 8 };
const mono: CSSProperties = { fontFamily: "var(--font-mono, monospace)", fontSize: 12, color: "var(--text-hint)" };

function statusColor(status: string): string {
  if (status === "connected") return "var(--success)";
  if (status === "error") return "var(--danger)";
  if (status === "auth_required" || status === "connecting") return "var(--warning)";
  return "var(--text-hint)";
}

function trustColor(level: string): string {
  return level === "trusted" ? "var(--success)" : "var(--warning)";
}

function serverAddress(server: McpServer): string {
  return server.transport === "streamable_http" ? displayServerUrl(server.url ?? "") : (server.command ?? "");
}

function Choice<T extends string>({ options, value, onChange }: { options: readonly { value: T; label: string }[]; value: T; onChange: (v: T) => void }) {
  return (
    <div style={{ display: "flex", gap: 6 }}>
      {options.map((o) => (
        <button key={o.value} type="button" aria-pressed={value === o.value} style={value === o.value ? primaryButtonStyle : ghostButtonStyle} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label style={{ ...column, gap: 4, fontSize: 13 }}>
      <span>{label}</span>
      {children}
    </label>
  );
}

/** A row of choice buttons; not a label, which would name only the first button. */
function ChoiceField({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div role="group" aria-label={label} style={{ ...column, gap: 4, fontSize: 13 }}>
      <span>{label}</span>
      {children}
    </div>
  );
}

const SIGN_IN_WANTED = /\bmcp_http_40[13]\b/;

/** Why a remote server was not added, in plain words with what to check; the raw failure goes under Details. */
export function notAddedSentence(name: string, code: string): string {
  const status = /\bmcp_http_(\d{3})\b/.exec(code)?.[1];
  const why = /mcp_network_error|failed to fetch|econnrefused|could ?n[o']t (?:connect|resolve)/i.test(code)
    ? "could not be reached"
    : status === "404"
      ? "was not found at this address"
      : status?.startsWith("5")
        ? "had a server error"
        : "did not answer as an MCP server";
  return `${name} ${why}, so the server was not added. Check the address.`;
}

export function AddMcpServerDialog({ userId, projectId, onClose, onCreated }: { userId: string; projectId: string | null; onClose: () => void; onCreated: (id: string) => void }) {
  const dialogRef = useDialog({ onClose: onClose });
  const [name, setName] = useState("");
  const [transport, setTransport] = useState<McpTransport>("streamable_http");
  const [url, setUrl] = useState("");
  const [command, setCommand] = useState("");
  const [clientId, setClientId] = useState("");
  const [headerText, setHeaderText] = useState("");
  const [trust, setTrust] = useState<"untrusted" | "trusted">("untrusted");
  const [busy, setBusy] = useState(false);
  const [error, setErrorState] = useState<{ sentence: string; detail?: string } | null>(null);
  const setError = (sentence: string, detail?: string) => setErrorState(sentence ? { sentence, ...(detail ? { detail } : {}) } : null);
  const remote = transport === "streamable_http";

  const submit = async () => {
    if (name.trim() === "") return setError("Name is required.");
    if (remote && url.trim() === "") return setError("Remote MCP server URL is required.");
    setBusy(true);
    setError("");
    let server: McpServer;
    try {
      const headers = addDialogHeaders(headerText, clientId);
      server = await createMcpServer({
        userId,
        ...(projectId ? { workspaceId: projectId } : {}),
        name: name.trim(),
        description: remote ? url.trim() : command.trim(),
        transport,
        ...(remote ? { url: url.trim() } : { command: command.trim() }),
        ...(headers ? { headers } : {}),
        trustLevel: trust,
      });
    } catch (e) {
      setBusy(false);
      return setError("The server could not be saved. Try again.", failureMessage(e));
    }
    try {
      await connectMcpServer(server.id);
      await snapshotMcpTools(server.id);
    } catch (e) {
      const code = failureMessage(e);
      // An address that does not answer as an MCP server is not added; one that wants a sign-in is, to sign in on its page.
      if (remote && !SIGN_IN_WANTED.test(code)) {
        await deleteMcpServer(server.id).catch(() => undefined);
        setBusy(false);
        return setError(notAddedSentence(name.trim(), code), code);
      }
      // A local server keeps the status the failed connect gave it; its page shows it.
    }
    setBusy(false);
    onCreated(server.id);
  };

  return (
    <ScrollingDialog
      dialogRef={dialogRef}
      label="Add MCP server"
      className="add-mcp-dialog"
      width={560}
      head={
        <>
          <h2 style={{ margin: 0 }}>Add MCP server</h2>
          <span style={{ fontSize: 13, color: "var(--text-secondary)" }}>Connect a custom tool server. Tools are reviewed before Varnok can use them.</span>
        </>
      }
      actions={
        <>
          {error && <FailureLines className="failure-note add-mcp-error" sentence={error.sentence} detail={error.detail} />}
          <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
            <button type="button" style={ghostButtonStyle} onClick={onClose}>
              Cancel
            </button>
            <button type="button" data-dialog-submit style={primaryButtonStyle} disabled={busy} onClick={() => void submit()}>
              {busy ? "Connecting…" : "Connect & inspect"}
            </button>
          </div>
        </>
      }
    >
      <Field label="Name">
        <input style={inputStyle} placeholder="My tool server" value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <ChoiceField label="Transport">
        <Choice
          options={[
            { value: "streamable_http", label: "Remote HTTP" },
            { value: "stdio", label: "Local stdio (advanced)" },
          ]}
          value={transport}
          onChange={setTransport}
        />
      </ChoiceField>
      {remote ? (
        <Field label="Remote MCP server URL">
          <input style={inputStyle} placeholder="https://tools.example.com/mcp" value={url} onChange={(e) => setUrl(e.target.value)} />
        </Field>
      ) : (
        <Field label="Command">
          <input style={inputStyle} placeholder="npx -y my-mcp-server" value={command} onChange={(e) => setCommand(e.target.value)} />
        </Field>
      )}
      <Field label="OAuth Client ID (optional)">
        <input style={inputStyle} placeholder="optional" value={clientId} onChange={(e) => setClientId(e.target.value)} />
      </Field>
      <Field label="Headers (optional, one per line: Key: Value)">
        <textarea style={{ ...inputStyle, minHeight: 70 }} placeholder="Authorization: Bearer …" value={headerText} onChange={(e) => setHeaderText(e.target.value)} />
      </Field>
      <ChoiceField label="Trust level">
        <Choice
          options={[
            { value: "untrusted", label: "untrusted" },
            { value: "trusted", label: "trusted" },
          ]}
          value={trust}
          onChange={setTrust}
        />
      </ChoiceField>
    </ScrollingDialog>
  );
}

function ToolRow({ tool, onChange }: { tool: McpToolSnapshot; onChange: () => void }) {
  const apply = async (patch: { approved?: boolean; enabled?: boolean }) => {
    await setMcpToolApproval(tool.id, patch);
    onChange();
  };
  return (
    <div className="mcp-tool" data-tool={tool.name} style={{ ...cardStyle, ...column, gap: 6, padding: 12 }}>
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <strong style={{ flex: 1 }}>{tool.title || tool.name}</strong>
        <StatusPill text={tool.risk} color={riskColor(tool.risk)} />
        <button type="button" style={tool.approved ? primaryButtonStyle : ghostButtonStyle} onClick={() => void apply(approvalToggle(tool))}>
          {tool.approved ? "Approved" : "Approve"}
        </button>
        <button type="button" style={ghostButtonStyle} disabled={!tool.approved} onClick={() => void apply({ enabled: !tool.enabled })}>
          {tool.enabled ? "Disable" : "Enable"}
        </button>
      </div>
      {tool.description && <div style={{ fontSize: 13, color: "var(--text-secondary)" }}>{tool.description}</div>}
      {tool.flags.length > 0 && (
        <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
          {tool.flags.map((flag, i) => (
            <StatusPill key={i} text={flagText(flag)} color={flag.severity === "critical" ? "var(--danger)" : "var(--warning)"} />
          ))}
        </div>
      )}
      {alwaysAsks(tool.risk) && <div style={{ fontSize: 12, color: "var(--danger)" }}>Ask every time — cannot auto-run</div>}
    </div>
  );
}

export function McpServerDetail({ server, onBack, onChanged }: { server: McpServer; onBack: () => void; onChanged: () => void }) {
  const [tools, setTools] = useState<McpToolSnapshot[] | null>(null);
  const [scanning, setScanning] = useState(false);
  const [message, setMessage] = useState<{ sentence: string; code: string } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const loadTools = useCallback(async () => setTools(await listMcpTools(server.id)), [server.id]);
  useEffect(() => {
    void loadTools();
  }, [loadTools]);

  const rescan = async () => {
    setScanning(true);
    setMessage(null);
    try {
      await connectMcpServer(server.id);
      await snapshotMcpTools(server.id);
    } catch (error) {
      setMessage(failureSentence(server.name, failureMessage(error)));
    }
    setScanning(false);
    await loadTools();
    onChanged();
  };

  return (
    <div className="mcp-server-detail" style={{ ...column, gap: 14 }}>
      <div>
        <button type="button" style={ghostButtonStyle} onClick={onBack}>
          ← MCP servers
        </button>
      </div>
      <div style={{ display: "flex", gap: 10, alignItems: "center", flexWrap: "wrap" }}>
        <h2 style={{ margin: 0 }}>{server.name}</h2>
        <StatusPill text={server.status} color={statusColor(server.status)} />
        <StatusPill text={server.trustLevel} color={trustColor(server.trustLevel)} />
        <span style={{ flex: 1 }} />
        <button type="button" style={ghostButtonStyle} disabled={scanning} onClick={() => void rescan()}>
          {scanning ? "Scanning…" : "Re-scan"}
        </button>
        <button type="button" style={dangerButtonStyle} onClick={() => setConfirming(true)}>
          Disconnect
        </button>
      </div>
      {confirming && (
        <ConfirmDialog
          title={`Disconnect ${server.name}?`}
          message="The server and its reviewed tools are removed from Varnok; the agent can no longer use them. Add it again to reconnect."
          confirmLabel="Disconnect"
          cancelLabel="Cancel"
          danger
          onCancel={() => setConfirming(false)}
          onConfirm={async () => {
            setConfirming(false);
            await deleteMcpServer(server.id);
            onChanged();
            onBack();
          }}
        />
      )}
      <div style={mono}>{serverAddress(server)}</div>
      {message && (
        <div className="mcp-scan-failure" role="status" style={{ color: "var(--danger)", fontSize: 13 }}>
          {message.sentence}
          <details style={{ marginTop: 4 }}>
            <summary style={{ cursor: "pointer", color: "var(--text-hint)" }}>Details</summary>
            <code style={{ fontSize: 11, whiteSpace: "pre-wrap", wordBreak: "break-word" }}>{message.code}</code>
          </details>
        </div>
      )}
      <div style={{ fontSize: 13, color: "var(--warning)" }}>
        Tools from this server are untrusted by default and only run when explicitly approved. If the server changes a tool's metadata, its approval is reset.
      </div>
      {tools === null ? (
        <div>Loading tools…</div>
      ) : tools.length === 0 ? (
        <EmptyState text="No tools discovered yet. Try Re-scan." />
      ) : (
        groupTools(tools).map(({ group, tools: list }) => (
          <section key={group.title} className="mcp-tool-group" data-group={group.title} style={column}>
            <h3 style={{ margin: "6px 0", color: group.danger ? "var(--danger)" : undefined }}>{group.title}</h3>
            {list.map((tool) => (
              <ToolRow key={tool.id} tool={tool} onChange={() => void loadTools()} />
            ))}
          </section>
        ))
      )}
    </div>
  );
}

export function McpServersPage({ userId, projectId }: { userId: string | null; projectId: string | null }) {
  const owner = userId || "local";
  const [servers, setServers] = useState<McpServer[] | null>(null);
  const [search, setSearch] = useState("");
  const [adding, setAdding] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);

  const reload = useCallback(async () => {
    setServers(await listMcpServers({ userId: owner, ...(projectId ? { workspaceId: projectId } : {}) }));
  }, [owner, projectId]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const opened = openId && servers ? servers.find((s) => s.id === openId) : undefined;
  useEffect(() => {
    if (openId && servers && !opened) setOpenId(null);
  }, [openId, servers, opened]);

  const needle = search.trim().toLowerCase();
  const shown = (servers ?? []).filter((s) => needle === "" || s.name.toLowerCase().includes(needle));
  return (
    <div className="app-page">
      <PageHeader
        title="MCP"
        subtitle="Connect custom tool servers to Varnok."
        actions={
          <button type="button" style={primaryButtonStyle} onClick={() => setAdding(true)}>
            <Icon name="plus" size={14} /> Add MCP server
          </button>
        }
      />
      <PageBody>
        {opened ? (
          <McpServerDetail server={opened} onBack={() => setOpenId(null)} onChanged={() => void reload()} />
        ) : (
          <div style={{ ...column, gap: 10 }}>
            {servers && servers.length > 3 && <SearchBox value={search} onChange={setSearch} placeholder="Search servers…" />}
            {servers === null ? (
              <LoadingState />
            ) : shown.length === 0 ? (
              <EmptyState text="No MCP servers yet. Add a remote server URL to discover its tools." />
            ) : (
              shown.map((server) => (
                <button key={server.id} type="button" className="mcp-server-row" data-server={server.id} style={{ ...cardStyle, ...column, gap: 4, textAlign: "left", cursor: "pointer", color: "inherit" }} onClick={() => setOpenId(server.id)}>
                  <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
                    <strong>{server.name}</strong>
                    <StatusPill text={server.status} color={statusColor(server.status)} />
                    <StatusPill text={server.trustLevel} color={trustColor(server.trustLevel)} />
                  </div>
                  <span style={mono}>{serverAddress(server)}</span>
                </button>
              ))
            )}
          </div>
        )}
      </PageBody>
      {adding && (
        <AddMcpServerDialog
          userId={owner}
          projectId={projectId}
          onClose={() => setAdding(false)}
          onCreated={async (id) => {
            setAdding(false);
            await reload();
            setOpenId(id);
          }}
        />
      )}
    </div>
  );
}
