/** The connections page: the connector hub as a filterable grid of provider cards, and a provider's detail. */
import { useCallback, useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { EmptyState, PageBody, PageHeader, SearchBox, StatusPill, cardStyle, ghostButtonStyle, primaryButtonStyle } from "../../frame/PageKit";
import { getHiggsfieldConnectionState, getProviderRemoteState } from "../../mcp/provider-flows";
import { primaryOf, usableProviderAccounts, type ConnectionContext } from "../accounts";
import { getProviderAuthProfile, listConnectorHubEntries, type ConnectorImplementation, type ListedConnectorHubEntry } from "../hub";
import { ProviderIcon } from "../ProviderIcon";
import { ConnectDialog } from "./ConnectDialog";
import { HiggsfieldPanel } from "./HiggsfieldPanel";
import {
  PAGE_FILTERS,
  SETTINGS_FILTERS,
  STATE_COLORS,
  STATE_LABELS,
  accountLine,
  actionLabel,
  developerSetupVisible,
  initialFilterFor,
  mapMcpState,
  statusSentence,
  visibleEntries,
} from "./model";
import { ToolPolicyPanel } from "./ToolPolicyPanel";
import { useDialog } from "../../ui/use-dialog";

export interface ConnectionsPageProps {
  userId: string | null;
  projectId: string | null;
  isAdmin: boolean;
  variant?: "page" | "settings";
  initialFilter?: string;
  compact?: boolean;
  showHeader?: boolean;
  showSearch?: boolean;
  showFilters?: boolean;
  showUpcomingToggle?: boolean;
  onConnectionChanged?: () => void;
}

export function connectionContextOf(userId: string | null, projectId: string | null): ConnectionContext {
  return { userId: userId || "local", ...(projectId ? { workspaceId: projectId } : {}) };
}

/** The hub entries with the live state of their MCP connections laid over the stored one. */
export async function loadConnectionEntries(ctx: ConnectionContext): Promise<ListedConnectorHubEntry[]> {
  const entries = listConnectorHubEntries(ctx);
  await Promise.all(
    entries
      .filter((e) => e.status === "mcp_available")
      .map(async (entry) => {
        try {
          const state = entry.id === "higgsfield" ? await getHiggsfieldConnectionState(ctx) : await getProviderRemoteState(entry.id, ctx);
          const mapped = mapMcpState(state.state);
          if (mapped) entry.runtime = mapped;
        } catch {
          // The stored state stands when the MCP state cannot be read.
        }
      }),
  );
  return entries;
}

function Dot({ color }: { color: string }) {
  return <span style={{ width: 8, height: 8, borderRadius: 4, background: color, display: "inline-block", flex: "none" }} />;
}

function Badges({ entry }: { entry: ListedConnectorHubEntry }) {
  return (
    <span style={{ display: "inline-flex", gap: 6 }}>
      {entry.supportsNativeApi && <StatusPill text="Native API" color="var(--accent)" />}
      {entry.supportsMcp && <StatusPill text="MCP" color="var(--text-secondary)" />}
    </span>
  );
}

export function ProviderCard({ entry, ctx, compact, showDeveloper, onOpen }: { entry: ListedConnectorHubEntry; ctx: ConnectionContext; compact: boolean; showDeveloper: boolean; onOpen: () => void }) {
  // Only an account that works in this project is named on the card.
  const account = entry.runtime === "connected" || entry.runtime === "needs_reconnect" ? primaryOf(usableProviderAccounts(entry.parentProviderId ?? entry.id, ctx)) : null;
  const usable = entry.runtime === "connected" || entry.runtime === "dev_shortcut_active";
  const style: CSSProperties = { ...cardStyle, cursor: "pointer", display: "flex", flexDirection: "column", gap: 8, opacity: usable ? 1 : 0.86, textAlign: "left" };
  return (
    <div className="provider-card" data-provider={entry.id} role="button" tabIndex={0} style={style} onClick={onOpen} onKeyDown={(e) => e.key === "Enter" && onOpen()}>
      <div style={{ display: "flex", gap: 10, alignItems: "center" }}>
        <ProviderIcon providerId={entry.id} size={compact ? 34 : 38} />
        <div style={{ minWidth: 0 }}>
          <div style={{ fontWeight: 600 }}>{entry.name}</div>
          <div style={{ fontSize: 12, color: "var(--text-hint)" }}>{entry.category}</div>
        </div>
      </div>
      <div style={{ fontSize: 13, color: "var(--text-secondary)" }}>{entry.description}</div>
      <div style={{ display: "flex", gap: 6, alignItems: "center", fontSize: 12 }}>
        <Dot color={STATE_COLORS[entry.runtime]} />
        <span className="provider-state">{STATE_LABELS[entry.runtime]}</span>
        <Badges entry={entry} />
      </div>
      <div className="provider-line" style={{ fontSize: 12, color: account?.lastTestResult === "failed" ? "var(--warning)" : "var(--text-hint)" }}>
        {account ? accountLine(account) : statusSentence(entry, showDeveloper)}
      </div>
      {entry.nativeToolCount > 0 && <div style={{ fontSize: 12, color: "var(--text-hint)" }}>{entry.nativeToolCount} tools</div>}
      <div>
        <button
          type="button"
          style={ghostButtonStyle}
          onClick={(e) => {
            e.stopPropagation();
            onOpen();
          }}
        >
          {actionLabel(entry.runtime)}
        </button>
      </div>
    </div>
  );
}

function implementationRow(entry: ListedConnectorHubEntry, impl: ConnectorImplementation): { title: string; text: string } {
  if (impl.kind === "native_api") {
    if (entry.parentProviderId) return { title: "Native API", text: "Uses the primary provider connection." };
    const mode = getProviderAuthProfile(entry.id).authMode;
    if (impl.authType === "oauth2") return { title: "Connect with OAuth", text: "Users connect their own account. App-level OAuth credentials only enable the sign-in flow." };
    const userKey = mode === "pat_user_entered" || mode === "api_key_user_entered";
    if (impl.authType === "personal_access_token") return { title: "Connect with personal access token", text: userKey ? "User-entered credentials are stored as connected-account secrets, never in .env." : "Native integration is available when runtime tools exist." };
    if (impl.authType === "api_key") return { title: "Connect with API key", text: userKey ? "User-entered credentials are stored as connected-account secrets, never in .env." : "Native integration is available when runtime tools exist." };
    return { title: "Native API", text: "Native integration is available when runtime tools exist." };
  }
  if (impl.kind === "remote_mcp") return { title: "Connect via remote MCP server", text: "Varnok saves the MCP server URL, inspects discovered tools, and requires review before use." };
  if (impl.kind === "local_mcp") return { title: "Connect via local MCP server", text: "Run a local MCP server in Developer Mode." };
  return { title: "Manual setup", text: impl.instructions };
}

export function ProviderDetail(props: {
  entry: ListedConnectorHubEntry;
  ctx: ConnectionContext;
  isAdmin: boolean;
  compact: boolean;
  onBack: () => void;
  onChanged: () => void;
}) {
  const { entry, ctx, isAdmin, compact } = props;
  const [dialogOpen, setDialogOpen] = useState(false);
  const scopes = getProviderAuthProfile(entry.parentProviderId ?? entry.id).scopes;
  const hasTools = entry.nativeToolCount > 0;
  const section: CSSProperties = { ...cardStyle, display: "flex", flexDirection: "column", gap: 8 };
  return (
    <div className="provider-detail" style={{ display: "flex", flexDirection: "column", gap: 14 }}>
      <div>
        <button type="button" style={ghostButtonStyle} onClick={props.onBack}>
          ← Connections
        </button>
      </div>
      <div style={{ display: "flex", gap: 14, alignItems: "center" }}>
        <ProviderIcon providerId={entry.id} size={compact ? 44 : 52} />
        <div style={{ flex: 1 }}>
          <h2 style={{ margin: 0 }}>{entry.name}</h2>
          <div style={{ display: "flex", gap: 6, marginTop: 4 }}>
            <StatusPill text={STATE_LABELS[entry.runtime]} color={STATE_COLORS[entry.runtime]} />
            <Badges entry={entry} />
          </div>
          <div style={{ marginTop: 6, color: "var(--text-secondary)" }}>{entry.description}</div>
        </div>
        {(entry.supportsNativeApi || entry.supportsMcp) && (
          <button type="button" style={primaryButtonStyle} onClick={() => setDialogOpen(true)}>
            {actionLabel(entry.runtime)}
          </button>
        )}
      </div>
      <section style={{ ...section, ...(entry.runtime === "developer_setup_missing" ? { borderColor: "var(--warning)" } : {}) }}>
        <strong>Status</strong>
        <span className="provider-status">{statusSentence(entry, isAdmin)}</span>
      </section>
      <section style={section}>
        <strong>How Varnok can use this</strong>
        {entry.implementations.map((impl, i) => {
          const row = implementationRow(entry, impl);
          return (
            <div key={i}>
              <div style={{ fontWeight: 600 }}>{row.title}</div>
              <div style={{ fontSize: 13, color: "var(--text-secondary)" }}>{row.text}</div>
            </div>
          );
        })}
        {entry.supportsMcp && <div style={{ color: "var(--warning)", fontSize: 13 }}>Only connect providers and MCP servers you trust. MCP tools can read and modify data depending on permissions.</div>}
      </section>
      {(scopes.length > 0 || entry.setupInstructions || entry.docsUrl) && (
        <section style={section}>
          <strong>Permissions and setup</strong>
          {scopes.map((s) => (
            <div key={s.scope} style={{ fontSize: 13, color: s.write ? "var(--warning)" : "var(--text-secondary)" }}>
              <code>{s.scope}</code> — {s.description}
            </div>
          ))}
          {entry.setupInstructions && <div style={{ fontSize: 13 }}>{entry.setupInstructions}</div>}
          {entry.docsUrl && (
            <a href={entry.docsUrl} target="_blank" rel="noreferrer">
              {entry.docsUrl}
            </a>
          )}
        </section>
      )}
      <ToolPolicyPanel providerId={entry.parentProviderId ?? entry.id} userId={ctx.userId} workspaceId={ctx.workspaceId ?? null} />
      {entry.status === "coming_soon" && !hasTools && (
        <div style={{ color: "var(--text-hint)" }}>
          This integration is on the roadmap. Its native tools are not implemented yet{entry.supportsMcp ? " - but you can connect it via an MCP server when available." : "."}
        </div>
      )}
      {dialogOpen && (
        <ConnectDialog
          providerId={entry.parentProviderId ?? entry.id}
          provider={entry}
          name={entry.parentProviderId === "google-workspace" ? "Google Workspace" : entry.name}
          userId={ctx.userId}
          isAdmin={isAdmin}
          projectId={ctx.workspaceId ?? null}
          onClose={() => setDialogOpen(false)}
          onSaved={props.onChanged}
        />
      )}
    </div>
  );
}

/** The provider detail over the settings dialog: a dialog of its own, so Esc closes it and not the settings. */
function ProviderDetailModal({ name, onClose, children }: { name: string; onClose: () => void; children: ReactNode }) {
  const dialogRef = useDialog({ onClose });
  return (
    <div className="modal-backdrop" style={{ position: "fixed", inset: 0, background: "rgba(0,0,0,0.45)", display: "flex", justifyContent: "center", alignItems: "flex-start", padding: 24, overflow: "auto", zIndex: 50, boxSizing: "border-box" }}>
      {/* The card scrolls inside the window, so its top and its close stay where the user looks. */}
      <div ref={dialogRef} role="dialog" aria-modal="true" aria-label={name} style={{ ...cardStyle, width: "min(880px, 100%)", maxHeight: "calc(100vh - 48px)", overflowY: "auto", boxSizing: "border-box" }}>
        {children}
      </div>
    </div>
  );
}

export function ConnectionsPage(props: ConnectionsPageProps) {
  const variant = props.variant ?? "page";
  const compact = props.compact ?? false;
  const showHeader = props.showHeader ?? variant === "page";
  const showSearch = props.showSearch ?? true;
  const showFilters = props.showFilters ?? true;
  const showUpcomingToggle = props.showUpcomingToggle ?? variant === "page";
  const ctx = connectionContextOf(props.userId, props.projectId);
  const [entries, setEntries] = useState<ListedConnectorHubEntry[]>([]);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState(() => initialFilterFor(variant, props.initialFilter));
  const [showUpcoming, setShowUpcoming] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const onConnectionChanged = props.onConnectionChanged;

  const reload = useCallback(async () => {
    setEntries(await loadConnectionEntries(connectionContextOf(props.userId, props.projectId)));
  }, [props.userId, props.projectId]);

  useEffect(() => {
    void reload();
  }, [reload]);

  // A detail opened from far down the grid starts at its top.
  useEffect(() => {
    document.querySelector(".page-body")?.scrollTo?.(0, 0);
  }, [openId]);

  const changed = () => {
    void reload();
    onConnectionChanged?.();
  };

  const showDeveloper = developerSetupVisible(props.isAdmin);
  const opened = openId ? entries.find((e) => e.id === openId) : undefined;
  const shown = visibleEntries(entries, search, filter);
  const grid = variant === "page" ? shown.filter((e) => e.runtime !== "coming_soon") : shown;
  const upcoming = variant === "page" ? shown.filter((e) => e.runtime === "coming_soon") : [];
  const gridStyle: CSSProperties = { display: "grid", gridTemplateColumns: `repeat(auto-fill, minmax(${compact ? 205 : 240}px, 1fr))`, gap: 12 };
  const cards = (list: ListedConnectorHubEntry[]) => (
    <div style={gridStyle}>
      {list.map((entry) => (
        <ProviderCard key={entry.id} entry={entry} ctx={ctx} compact={compact} showDeveloper={showDeveloper} onOpen={() => setOpenId(entry.id)} />
      ))}
    </div>
  );

  const back = () => {
    setOpenId(null);
    void reload();
  };
  const detail =
    opened &&
    (opened.id === "higgsfield" ? (
      <HiggsfieldPanel projectId={props.projectId} userId={ctx.userId} onBack={back} framed={variant === "page"} />
    ) : (
    <ProviderDetail
      entry={opened}
      ctx={ctx}
      isAdmin={props.isAdmin}
      compact={compact}
      onBack={() => {
        setOpenId(null);
        void reload();
      }}
      onChanged={changed}
    />
    ));

  const list = (
    <div className="connections-list" style={{ display: "flex", flexDirection: "column", gap: 14 }}>
      {(showSearch || showFilters || showUpcomingToggle) && (
        <div style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "center" }}>
          {showSearch && <SearchBox value={search} onChange={setSearch} placeholder="Search connections..." />}
          {showFilters &&
            (variant === "page" ? PAGE_FILTERS : SETTINGS_FILTERS).map((f) => (
              <button key={f} type="button" aria-pressed={filter === f} style={filter === f ? primaryButtonStyle : ghostButtonStyle} onClick={() => setFilter(f)}>
                {f}
              </button>
            ))}
          {showUpcomingToggle && (
            <button type="button" style={ghostButtonStyle} onClick={() => setShowUpcoming((v) => !v)}>
              {showUpcoming ? "Hide upcoming" : "Show upcoming"}
            </button>
          )}
        </div>
      )}
      {shown.length === 0 ? <EmptyState text="No connections match your search." /> : cards(grid)}
      {showUpcoming && upcoming.length > 0 && (
        <section className="available-soon">
          <h3>Available soon</h3>
          {cards(upcoming)}
        </section>
      )}
    </div>
  );

  if (variant === "settings") {
    return (
      <>
        {list}
        {detail && opened && (
          <ProviderDetailModal name={opened.name} onClose={back}>
            {detail}
          </ProviderDetailModal>
        )}
      </>
    );
  }
  return (
    <div className="app-page">
      {showHeader && <PageHeader title="Connections" subtitle="Connect Varnok to the tools you already use." />}
      <PageBody>{detail || list}</PageBody>
    </div>
  );
}
