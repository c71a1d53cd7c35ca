/** The settings page: a modal panel with the Personal sections and the active project's sections. */
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { setCurrentLanguage } from "../ui/language";
import { getCodeExecApprovalMode, setCodeExecApprovalMode } from "../agent/core/risk";
import { ConfirmDialog } from "../chat/ConfirmDialog";
import { deleteMyApp, listMyApps, saveMyApp, type MyApp } from "../data/apps";
import { getSettings, updateSettings, type SettingsChanges } from "../data/settings";
import type { Project } from "../frame/projects";
import { countText } from "../ui/plain-text";
import { emailInitials } from "../frame/routes";
import type { SignedInUser } from "../frame/session";
import { applyTheme, getStoredTheme, normalizeTheme, themeLabel } from "../frame/theme";
import { BrandMark, Icon } from "../ui/Icon";
import { MyAppCard, MyAppEditor, RemoveAppDialog } from "./apps";
import { runDoctor, SANDBOX_PRESETS, type DoctorReport } from "./doctor/doctor";
import { CapabilitiesOverview, CustomApiPanel, MockMcpPanel, ToolCatalogPanel } from "./doctor/panels";
import { useSettingsServices, type MemoryEntry } from "./services";
import {
  AUTONOMY_OPTIONS,
  autonomyValue,
  CODE_EXEC_OPTIONS,
  controlsFromRow,
  displayName,
  INITIAL_MEMORY,
  LANGUAGE_OPTIONS,
  languageValue,
  memoryChange,
  shortDate,
  THEME_OPTIONS,
  type AutonomyLabel,
  type CodeExecLabel,
  type LanguageLabel,
  type MemorySwitch,
  type SettingsControls,
  type ThemeLabel,
} from "./settings-model";
import { AUTONOMY_SUBTEXT, EXTERNAL_WRITES_SUBTEXT, SANDBOX_NOTE, TOOL_SAFETY_SUBTEXT } from "./texts";
import "./settings.css";
import { useDialog } from "../ui/use-dialog";
import { shownLabel } from "../ui/labels";

export interface SettingsSection {
  id: string;
  icon: string;
  label: string;
}

export const PERSONAL_SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { id: "account", icon: "user", label: "Account" },
  { id: "appearance", icon: "eye", label: "Appearance" },
  { id: "assistant", icon: "sparkle", label: "Assistant" },
  { id: "memory", icon: "cpu", label: "Memory" },
  { id: "connections", icon: "globe", label: "Connections" },
  { id: "apps", icon: "globe", label: "Apps" },
  { id: "notifications", icon: "alert", label: "Notifications" },
  { id: "advanced", icon: "command", label: "Advanced" },
];

export const PROJECT_SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { id: "overview", icon: "folder", label: "Overview" },
  { id: "context", icon: "cpu", label: "Context" },
  { id: "members", icon: "user", label: "Members" },
  { id: "automations", icon: "zap", label: "Automations" },
  { id: "skills", icon: "sparkle", label: "Skills" },
  { id: "requirements", icon: "link", label: "Requirements" },
  { id: "danger", icon: "alert", label: "Danger zone" },
];

export interface SettingsPageProps {
  onClose: () => void;
  user?: SignedInUser | null;
  onSignOut: () => void;
  activeProject?: Project | null;
  onProjectsChanged?: () => void;
}

const DEVELOPER_KEY = "developer_mode";

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeLocal(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // local storage failures are ignored
  }
}

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function SettingRow({ label, sub, children }: { label: string; sub?: string; children: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-row-text">
        <div className="setting-row-label">{label}</div>
        {sub && <div className="setting-row-sub">{sub}</div>}
      </div>
      <div className="setting-row-control">{children}</div>
    </div>
  );
}

export function ToggleSwitch({ checked, onChange, label }: { checked: boolean; onChange: (on: boolean) => void; label?: string }) {
  return <button role="switch" aria-checked={checked} aria-label={label} className={`toggle-switch${checked ? " on" : ""}`} onClick={() => onChange(!checked)} />;
}

export function SettingSelect<T extends string>({ value, options, onChange, label }: { value: T; options: readonly T[]; onChange: (value: T) => void; label?: string }) {
  return (
    <select className="field setting-select" aria-label={label} value={value} onChange={(e) => onChange(e.target.value as T)}>
      {options.map((o) => (
        <option key={o} value={o}>
          {o}
        </option>
      ))}
    </select>
  );
}

const MEMORY_ROWS: readonly [MemorySwitch, string, string][] = [
  ["memory_suggestions", "Suggested memories", "Varnok proposes things to remember from chats and tasks"],
  ["memory_auto_save", "Auto-save low-risk facts", "Save preferences and habits automatically (client data still asks first)"],
  ["memory_daily_summary", "Daily summary", "Compress each day into one episodic memory at your chosen time"],
  ["memory_ask_client_data", "Ask before saving client data", "Client/business facts always go to review first"],
];

/** The Apps page's own hint, so both places say what apps are for. */
export const APPS_HINT = "Save the apps you use so Varnok can open and sign in to them when you @mention them in chat. Passwords are stored encrypted on this device and never sent to the AI.";
export const NO_APPS_HINT = "No apps yet. Add one so you can @mention it in chat.";

export function SettingsPage({ onClose, user, onSignOut, activeProject = null, onProjectsChanged = () => undefined }: SettingsPageProps) {
  const dialogRef = useDialog({ onClose: onClose });
  const services = useSettingsServices();
  const userId = user?.id ?? "local";
  const isAdmin = user?.isAdmin ?? false;
  const [scope, setScope] = useState<"personal" | "project">("personal");
  const [section, setSection] = useState("account");
  const [projectSection, setProjectSection] = useState("overview");
  const [controls, setControls] = useState<SettingsControls>(() => ({ theme: themeLabel(getStoredTheme()), language: "Magyar", autonomy: "Semi-automatic", memory: { ...INITIAL_MEMORY } }));
  const [codeExec, setCodeExec] = useState<CodeExecLabel>(() => (getCodeExecApprovalMode() === "auto_local" ? "Auto for local read-only" : "Always ask"));
  const [developer, setDeveloper] = useState(() => readLocal(DEVELOPER_KEY) === "true");
  const [saveError, setSaveError] = useState<string | null>(null);
  const [apps, setApps] = useState<MyApp[]>([]);
  const [editing, setEditing] = useState<MyApp | null | undefined>(undefined);
  const [removing, setRemoving] = useState<MyApp | null>(null);
  const [entries, setEntries] = useState<MemoryEntry[]>([]);
  const [editEntry, setEditEntry] = useState<{ id: string; text: string } | null>(null);
  const [newEntry, setNewEntry] = useState<string | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [report, setReport] = useState<DoctorReport | null>(null);
  const [running, setRunning] = useState(false);
  const [devTab, setDevTab] = useState("mock-mcp");

  // Controls changed before the first read came back keep the user's choice over the stored one.
  const touched = useRef(new Set<string>());
  const loadApps = useCallback(() => listMyApps().then(setApps), []);
  const loadEntries = useCallback(
    () => services.memory.listMemoryEntries({ userId, scope: "global", status: "active" }).then(setEntries),
    [services, userId],
  );

  useEffect(() => {
    getSettings().then(
      (row) => {
        if (!row) return;
        setControls((start) => {
          const read = controlsFromRow(row, start);
          const keep = touched.current;
          const memory = { ...read.memory };
          for (const column of Object.keys(memory) as MemorySwitch[]) if (keep.has(column)) memory[column] = start.memory[column];
          const next: SettingsControls = {
            theme: keep.has("theme") ? start.theme : read.theme,
            language: keep.has("language") ? start.language : read.language,
            autonomy: keep.has("autonomy") ? start.autonomy : read.autonomy,
            memory,
          };
          if (row.theme && !keep.has("theme")) applyTheme(normalizeTheme(row.theme));
          if (row.language && !keep.has("language")) setCurrentLanguage(languageValue(next.language));
          return next;
        });
      },
      () => undefined,
    );
    loadApps().catch(() => undefined);
    loadEntries().catch(() => undefined);
  }, [loadApps, loadEntries]);

  /** Shows the new value at once; when the write fails, puts the old one back and says so. */
  const write = async (label: string, changes: SettingsChanges, undo: () => void) => {
    setSaveError(null);
    try {
      await updateSettings(changes);
    } catch (failure) {
      undo();
      setSaveError(`${label} was not saved: ${message(failure)}`);
    }
  };

  const changeTheme = (label: ThemeLabel) => {
    touched.current.add("theme");
    const before = controls.theme;
    const value = normalizeTheme(label.toLowerCase());
    setControls((c) => ({ ...c, theme: label }));
    applyTheme(value);
    void write("Theme", { theme: value }, () => {
      setControls((c) => ({ ...c, theme: before }));
      applyTheme(normalizeTheme(before.toLowerCase()));
    });
  };
  const changeLanguage = (label: LanguageLabel) => {
    touched.current.add("language");
    const before = controls.language;
    setControls((c) => ({ ...c, language: label }));
    setCurrentLanguage(languageValue(label));
    void write("Language", { language: languageValue(label) }, () => {
      setControls((c) => ({ ...c, language: before }));
      setCurrentLanguage(languageValue(before));
    });
  };
  const changeAutonomy = (label: AutonomyLabel) => {
    touched.current.add("autonomy");
    const before = controls.autonomy;
    setControls((c) => ({ ...c, autonomy: label }));
    void write("Autonomy mode", { autonomy_mode: autonomyValue(label) }, () => setControls((c) => ({ ...c, autonomy: before })));
  };
  const changeMemory = (column: MemorySwitch, on: boolean, label: string) => {
    touched.current.add(column);
    setControls((c) => ({ ...c, memory: { ...c.memory, [column]: on } }));
    void write(label, memoryChange(column, on), () => setControls((c) => ({ ...c, memory: { ...c.memory, [column]: !on } })));
  };

  const clearMemories = async () => {
    setConfirmClear(false);
    try {
      const all = await services.memory.listMemoryEntries({ userId, status: "active" });
      for (const entry of all) await services.memory.archiveMemoryEntry(entry.id);
      setEntries([]);
    } catch {
      // a failed memory operation leaves the list as it was
    }
  };

  const runChecks = async () => {
    setRunning(true);
    try {
      setReport(await runDoctor("unknown", services));
    } catch {
      // the previous report stays
    } finally {
      setRunning(false);
    }
  };

  const sections = scope === "personal" ? PERSONAL_SETTINGS_SECTIONS : PROJECT_SETTINGS_SECTIONS;
  const current = scope === "personal" ? section : projectSection;
  const currentLabel = sections.find((s) => s.id === current)?.label ?? "";
  const email = user?.email ?? "";

  const profile = (
    <div className="settings-profile">
      <span className="avatar settings-avatar">{emailInitials(email || null)}</span>
      <div>
        <div className="setting-row-label">{displayName(email)}</div>
        <div className="setting-row-sub">{email}</div>
      </div>
    </div>
  );

  const personal: Record<string, () => ReactNode> = {
    account: () => (
      <>
        {isAdmin && (
          <SettingRow label="Developer mode" sub="Show diagnostics, mock MCP/gateway, custom APIs and the raw tool registry">
            <ToggleSwitch
              label="Developer mode"
              checked={developer}
              onChange={(on) => {
                setDeveloper(on);
                writeLocal(DEVELOPER_KEY, on ? "true" : "false");
              }}
            />
          </SettingRow>
        )}
        {profile}
        <button className="settings-signout" onClick={onSignOut}>
          <Icon name="lock" size={15} /> Sign out
        </button>
      </>
    ),
    appearance: () => (
      <>
        <SettingRow label="Theme" sub="Colour scheme for the app">
          <SettingSelect label="Theme" value={controls.theme} options={THEME_OPTIONS} onChange={changeTheme} />
        </SettingRow>
        <SettingRow label="Language" sub="Saved preference for onboarding and future localized surfaces">
          <SettingSelect label="Language" value={controls.language} options={LANGUAGE_OPTIONS} onChange={changeLanguage} />
        </SettingRow>
      </>
    ),
    assistant: () => (
      <>
        <SettingRow label="Structured execution" sub="CLI, files, browser pages, connections and skills">
          <span className="fixed-text">Always on</span>
        </SettingRow>
        <SettingRow label="Autonomy mode" sub={AUTONOMY_SUBTEXT}>
          <SettingSelect label="Autonomy mode" value={controls.autonomy} options={AUTONOMY_OPTIONS} onChange={changeAutonomy} />
        </SettingRow>
        <SettingRow label="Code execution approval" sub="Python code runs always ask by default; local no-network analysis can auto-run only if you opt in">
          <SettingSelect
            label="Code execution approval"
            value={codeExec}
            options={CODE_EXEC_OPTIONS}
            onChange={(label) => {
              setCodeExec(label);
              setCodeExecApprovalMode(label === "Auto for local read-only" ? "auto_local" : "always_ask");
            }}
          />
        </SettingRow>
        <SettingRow label="External writes" sub={EXTERNAL_WRITES_SUBTEXT}>
          <span className="fixed-text">Policy enforced</span>
        </SettingRow>
      </>
    ),
    memory: () => (
      <>
        <SettingRow label="Memory enabled" sub="Remember context between sessions">
          <ToggleSwitch label="Memory enabled" checked={controls.memory.memory_enabled} onChange={(on) => changeMemory("memory_enabled", on, "Memory enabled")} />
        </SettingRow>
        {controls.memory.memory_enabled &&
          MEMORY_ROWS.map(([column, label, sub]) => (
            <SettingRow key={column} label={label} sub={sub}>
              <ToggleSwitch label={label} checked={controls.memory[column]} onChange={(on) => changeMemory(column, on, label)} />
            </SettingRow>
          ))}
        {profile}
        <div className="memory-list">
          {entries.map((entry) => (
            <div key={entry.id} className="settings-card memory-entry" data-testid="memory-entry">
              {editEntry?.id === entry.id ? (
                <div className="memory-editor">
                  <textarea className="field" rows={3} value={editEntry.text} onChange={(e) => setEditEntry({ id: entry.id, text: e.target.value })} />
                  <div className="modal-actions">
                    <button className="ghost-button" onClick={() => setEditEntry(null)}>
                      Cancel
                    </button>
                    <button
                      className="ghost-button"
                      onClick={async () => {
                        const text = editEntry.text;
                        try {
                          await services.memory.updateMemoryEntry(entry.id, { content: text, title: text.slice(0, 60) });
                          setEntries((list) => list.map((e) => (e.id === entry.id ? { ...e, content: text } : e)));
                          setEditEntry(null);
                        } catch {
                          // the list stays as it was
                        }
                      }}
                    >
                      Save
                    </button>
                  </div>
                </div>
              ) : (
                <>
                  <div className="memory-text">
                    <div>{entry.content}</div>
                    <div className="hint">{shortDate(entry.createdAt)}</div>
                  </div>
                  <button className="icon-button" aria-label="Edit memory" onClick={() => setEditEntry({ id: entry.id, text: entry.content })}>
                    <Icon name="pencil" size={14} />
                  </button>
                  <button
                    className="icon-button"
                    aria-label="Delete memory"
                    onClick={() =>
                      services.memory.deleteMemoryEntry(entry.id).then(
                        () => setEntries((list) => list.filter((e) => e.id !== entry.id)),
                        () => undefined,
                      )
                    }
                  >
                    <Icon name="trash" size={14} />
                  </button>
                </>
              )}
            </div>
          ))}
        </div>
        {newEntry !== null ? (
          <div className="memory-editor">
            <textarea className="field" rows={3} autoFocus placeholder="Enter a memory entry…" value={newEntry} onChange={(e) => setNewEntry(e.target.value)} />
            <div className="modal-actions">
              <button className="ghost-button" onClick={() => setNewEntry(null)}>
                Cancel
              </button>
              <button
                className="ghost-button"
                onClick={async () => {
                  const text = newEntry.trim();
                  if (!text) return;
                  try {
                    await services.memory.createMemoryEntry({ userId, type: "user_profile", scope: "global", source: "user", title: text.slice(0, 60), content: text });
                    await loadEntries();
                    setNewEntry(null);
                  } catch {
                    // the list stays as it was
                  }
                }}
              >
                Add
              </button>
            </div>
          </div>
        ) : (
          <button className="ghost-button" onClick={() => setNewEntry("")}>
            <Icon name="plus" size={14} /> Add memory
          </button>
        )}
      </>
    ),
    connections: () =>
      services.renderConnections ? (
        services.renderConnections({ userId, projectId: activeProject?.id ?? null, isAdmin })
      ) : (
        <p className="hint">Connections are managed on the Connections page.</p>
      ),
    apps: () => (
      <>
        <div className="apps-head">
          <span>{countText(apps.length, "app")} connected</span>
          <button className="ghost-button" onClick={() => setEditing(null)}>
            <Icon name="plus" size={14} /> Add app
          </button>
        </div>
        <p className="hint">{APPS_HINT}</p>
        {apps.length === 0 && <p className="hint">{NO_APPS_HINT}</p>}
        {apps.map((app) => (
          <MyAppCard key={app.id} app={app} onEdit={() => setEditing(app)} onDelete={() => setRemoving(app)} />
        ))}
      </>
    ),
    notifications: () => (
      <p className="hint">Project invitations and ownership transfers arrive here and under Notifications (the warning sign at the bottom of the sidebar). Accept or decline them from the notification panel.</p>
    ),
    advanced: () => (
      <>
        <SettingRow label="Structured tool safety" sub={TOOL_SAFETY_SUBTEXT}>
          <span className="fixed-text" style={{ color: "var(--success)" }}>
            Enforced
          </span>
        </SettingRow>
        <p className="hint">{SANDBOX_NOTE}</p>
        <div className="sandbox-grid">
          {SANDBOX_PRESETS.map((p) => (
            <div key={p.id} className="settings-card sandbox-card">
              <strong>{p.name}</strong>
              <div className="hint">{p.description}</div>
              <div className="hint">Allowed risk: {p.allowedRiskLevels.map((risk) => shownLabel(risk)).join(", ")}</div>
            </div>
          ))}
        </div>
        <SettingRow label="Varnok Doctor" sub={report ? `${report.summary.pass} pass · ${report.summary.warn} warn · ${report.summary.fail} fail` : "Run a health check across all coworker systems"}>
          <button className="ghost-button" disabled={running} onClick={() => void runChecks()}>
            {running ? "Running…" : "Run diagnostics"}
          </button>
        </SettingRow>
        {report?.checks.map((c) => (
          <div key={c.id} className="settings-card doctor-check" data-testid="doctor-check" data-check={c.id}>
            <div className="doctor-check-head">
              <strong>{c.label}</strong>
              <span style={{ color: c.status === "pass" ? "var(--success)" : c.status === "fail" ? "var(--danger)" : "var(--warning)" }}>{c.status.toUpperCase()}</span>
            </div>
            <div className="hint">{c.detail}</div>
            {c.status !== "pass" && c.remedy && <div className="hint">→ {c.remedy}</div>}
          </div>
        ))}
        {isAdmin && developer && (
          <>
            <p className="dev-notice">Advanced developer surfaces — mock servers and raw registries for testing. These never run in normal product flows.</p>
            <div className="tab-bar" role="tablist">
              {(
                [
                  ["mock-mcp", "Mock MCP"],
                  ["gateway", "Channels (gateway)"],
                  ["custom-api", "Custom API"],
                  ["registry", "Tool registry"],
                ] as const
              ).map(([id, label]) => (
                <button key={id} role="tab" aria-selected={devTab === id} className={devTab === id ? "on" : ""} onClick={() => setDevTab(id)}>
                  {label}
                </button>
              ))}
            </div>
            {devTab === "mock-mcp" && <MockMcpPanel userId={userId} />}
            {devTab === "gateway" && (services.renderGatewayPanel ? services.renderGatewayPanel({ userId }) : <p className="hint">The gateway channel test is not part of this build.</p>)}
            {devTab === "custom-api" && <CustomApiPanel userId={userId} />}
            {devTab === "registry" && <ToolCatalogPanel userId={userId} />}
            <CapabilitiesOverview />
          </>
        )}
        <div className="danger-zone">
          <strong>Danger zone</strong>
          <div className="hint">These actions are permanent and cannot be undone.</div>
          <SettingRow label="Clear all memories" sub="Permanently delete all stored AI memory entries">
            <button className="settings-danger-button" onClick={() => setConfirmClear(true)}>
              Clear memories
            </button>
          </SettingRow>
        </div>
      </>
    ),
  };

  const content =
    scope === "personal" ? (
      personal[section]?.()
    ) : activeProject ? (
      services.renderProjectSection ? (
        services.renderProjectSection({ sectionId: projectSection, project: activeProject, userId, onProjectsChanged })
      ) : (
        <p className="hint">Project settings are managed on the Projects page.</p>
      )
    ) : (
      <p className="hint">No active project. Create or select a project from the sidebar to manage its settings.</p>
    );

  return (
    <div className="modal-backdrop settings-backdrop">
      <div className="settings-panel" ref={dialogRef} role="dialog" aria-label="Settings">
        <aside className="settings-side">
          <div className="settings-title">
            <BrandMark size={20} radius={6} />
            <span>Settings</span>
          </div>
          <div className="segmented settings-scope">
            <button className={scope === "personal" ? "on" : ""} onClick={() => setScope("personal")}>
              Personal
            </button>
            <button className={scope === "project" ? "on" : ""} onClick={() => setScope("project")}>
              Project
            </button>
          </div>
          {sections.map((s) => (
            <button
              key={s.id}
              className={`settings-section-button${s.id === current ? " on" : ""}`}
              aria-current={s.id === current ? "page" : undefined}
              onClick={() => (scope === "personal" ? setSection(s.id) : setProjectSection(s.id))}
            >
              <Icon name={s.icon} size={15} />
              <span>{s.label}</span>
            </button>
          ))}
        </aside>
        <section className="settings-content">
          <header className="settings-header">
            <h2>{scope === "project" ? `Project · ${currentLabel}` : currentLabel}</h2>
            <button className="icon-button" aria-label="Close settings" onClick={onClose}>
              <Icon name="x" size={16} />
            </button>
          </header>
          {saveError && (
            <div className="settings-error" role="alert">
              {saveError}
            </div>
          )}
          <div className="settings-scroll">{content}</div>
        </section>
      </div>
      {editing !== undefined && (
        <MyAppEditor
          app={editing}
          onClose={() => setEditing(undefined)}
          onSave={async (app) => {
            try {
              await saveMyApp(app);
              await loadApps();
              setEditing(undefined);
            } catch {
              // the editor stays open
            }
          }}
        />
      )}
      {removing && (
        <RemoveAppDialog
          name={removing.name}
          onClose={() => setRemoving(null)}
          onConfirm={async () => {
            const id = removing.id;
            try {
              await deleteMyApp(id);
              setApps((list) => list.filter((a) => a.id !== id));
            } catch {
              // the application stays listed
            }
            setRemoving(null);
          }}
        />
      )}
      {confirmClear && (
        <ConfirmDialog
          title="Clear all memories?"
          message="This archives every active memory Varnok can use for this user. The action cannot be undone from this dialog."
          confirmLabel="Clear memories"
          danger
          onConfirm={() => void clearMemories()}
          onCancel={() => setConfirmClear(false)}
        />
      )}
    </div>
  );
}
