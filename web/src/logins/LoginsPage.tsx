/** "Apps & Logins": app profiles with their saved logins, the browser's own autofill, and browser profiles. */
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { AutoApproveBroker } from "../agent/core/approvals";
import { AuditLog } from "../agent/core/audit";
import type { ActionContext } from "../agent/core/types";
import { dispatchAction } from "../agent/dispatch";
import {
  addBrowserProfile,
  appProfileStatus,
  createAppProfile,
  DEFAULT_BROWSER_PROFILE,
  deleteAppProfile,
  getNativeAutofillSettings,
  listAppProfiles,
  listBrowserProfiles,
  removeBrowserProfile,
  setNativeAutofillEnabled,
  updateAppProfile,
  validateBrowserProfile,
  type AppProfile,
  type BrowserProfile,
  type BrowserProfileKind,
  type NativeAutofillSettings,
} from "../agent/logins";
import { EmptyState, PageBody, PageHeader, SearchBox, StatusPill } from "../frame/PageKit";
import { Icon } from "../ui/Icon";
import { filterApps, emptyDraft, draftOf, profileFromForm, serviceIcon, type AppDraft, type ProfileForm } from "./logins-model";
import "./logins.css";
import { useDialog } from "../ui/use-dialog";

export const BROWSER_PROFILE_KINDS: readonly { kind: BrowserProfileKind; label: string; hint: string }[] = [
  { kind: "agent_chrome", label: "Agent Chrome (managed)", hint: "Varnok launches a dedicated Chrome with remote debugging. Recommended." },
  { kind: "agent_edge", label: "Agent Edge (managed)", hint: "Varnok launches Microsoft Edge with remote debugging." },
  { kind: "custom_chromium", label: "Custom Chromium", hint: "Point to a Chromium-based browser executable." },
  { kind: "existing_cdp", label: "Existing CDP endpoint", hint: "Connect to a browser already started with --remote-debugging-port." },
];

const SYNC_SETTINGS_URL = "chrome://settings/people";

function pageContext(sessionPrefix: string, task: string): ActionContext {
  return {
    userId: "local",
    sessionId: `${sessionPrefix}${Date.now()}`,
    workspaceRoot: "~",
    task,
    references: [],
    // Nothing of these direct actions is kept: the log goes with the context.
    audit: new AuditLog(),
    approvals: new AutoApproveBroker(),
    activeSkills: [],
    autonomyMode: "semi",
  };
}

const STATUS_BADGES = {
  ready: ["Ready", "var(--success)"],
  needs_password: ["Needs password", "var(--warning)"],
  needs_setup: ["Needs setup", "var(--text-hint)"],
} as const;

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function LoginsPage() {
  const [apps, setApps] = useState<AppProfile[]>([]);
  const [profiles, setProfiles] = useState<BrowserProfile[]>([]);
  const [search, setSearch] = useState("");
  const [draft, setDraft] = useState<AppDraft | null>(null);
  const [addingProfile, setAddingProfile] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [testing, setTesting] = useState<string | null>(null);
  const [results, setResults] = useState<Record<string, string>>({});
  const [autofill, setAutofill] = useState<NativeAutofillSettings>(getNativeAutofillSettings);
  const [syncStatus, setSyncStatus] = useState("");

  const refresh = useCallback(() => {
    setApps(listAppProfiles());
    setProfiles(listBrowserProfiles());
    setAutofill(getNativeAutofillSettings());
  }, []);
  useEffect(refresh, [refresh]);

  const testLogin = async (app: AppProfile) => {
    setTesting(app.id);
    setResults((r) => ({ ...r, [app.id]: "" }));
    let text: string;
    try {
      const result = await dispatchAction({ action: "browser.login", app_id: app.id }, pageContext("apps-", "test login"));
      text = result.success ? `✓ ${result.output}` : `✗ ${result.error ?? ""}`;
    } catch (failure) {
      text = `✗ ${message(failure)}`;
    }
    setResults((r) => ({ ...r, [app.id]: text }));
    refresh();
    setTesting(null);
  };

  const openSync = async () => {
    setSyncStatus("Opening Agent Chrome settings. Sign in and enable password sync there.");
    try {
      const result = await dispatchAction(
        { action: "browser.open", url: SYNC_SETTINGS_URL, browser_profile_id: DEFAULT_BROWSER_PROFILE.id },
        pageContext("browser-sync-", "open Agent Chrome sync setup"),
      );
      setSyncStatus(result.success ? "Agent Chrome settings opened. Complete sign-in manually in the browser." : `Could not open Agent Chrome settings: ${result.error ?? ""}`);
    } catch (failure) {
      setSyncStatus(`Could not open Agent Chrome settings: ${message(failure)}`);
    }
  };

  const profileLabel = (id: string | undefined) => profiles.find((p) => p.id === id)?.label ?? DEFAULT_BROWSER_PROFILE.label;
  const shown = filterApps(apps, search);

  return (
    <div className="app-page">
      <PageHeader
        title="Apps & Logins"
        subtitle="Save the apps you use so Varnok can open and sign in to them when you @mention them in chat. Passwords are stored encrypted on this device and never sent to the AI."
        actions={
          <button className="primary-button logins-primary" onClick={() => setDraft(emptyDraft())}>
            <Icon name="plus" size={14} /> Add app
          </button>
        }
      />
      <PageBody>
        <SearchBox value={search} onChange={setSearch} placeholder="Search apps…" />
        {shown.length === 0 ? (
          <EmptyState icon="lock" text={apps.length === 0 ? "No apps yet. Add one so you can @mention it in chat." : "No apps match your search."} />
        ) : (
          <div className="logins-list">
            {shown.map((app) => {
              const [badge, color] = STATUS_BADGES[appProfileStatus(app)];
              const result = results[app.id];
              return (
                <div key={app.id} className="logins-card" data-testid="app-card">
                  <div className="logins-card-row">
                    <span className="logins-service">{serviceIcon(app)}</span>
                    <div className="logins-card-text">
                      <div className="logins-card-title">
                        <strong>{app.label}</strong> <StatusPill text={badge} color={color} />
                      </div>
                      <div className="logins-card-sub">
                        {app.domain || "no domain"}
                        {app.username ? ` · ${app.username}` : ""} · {profileLabel(app.preferredBrowserId)}
                      </div>
                    </div>
                    <button className="ghost-button" disabled={testing !== null} onClick={() => void testLogin(app)}>
                      {testing === app.id ? "Testing…" : "Test login"}
                    </button>
                    <button className="ghost-button" onClick={() => setDraft(draftOf(app))}>
                      Edit
                    </button>
                    <button
                      className="ghost-button logins-danger"
                      onClick={async () => {
                        await deleteAppProfile(app.id);
                        refresh();
                      }}
                    >
                      Delete
                    </button>
                  </div>
                  {result && (
                    <div className="logins-result" style={{ color: result.startsWith("✓") ? "var(--success)" : "var(--warning)" }}>
                      {result}
                    </div>
                  )}
                </div>
              );
            })}
          </div>
        )}

        <div className="logins-card">
          <div className="logins-card-row">
            <Icon name="lock" size={18} />
            <div className="logins-card-text">
              <strong>Browser native autofill</strong>
              <div className="logins-card-sub">Let Varnok try Agent Chrome's own saved-password autofill before falling back to the Varnok vault. Password values stay inside Chrome.</div>
            </div>
            <label className="logins-check">
              <input type="checkbox" checked={autofill.enabled} onChange={(e) => setAutofill(setNativeAutofillEnabled(e.target.checked))} /> Enabled
            </label>
          </div>
          <div className="logins-sync">
            <button className="ghost-button" onClick={() => void openSync()}>
              Open Agent Chrome sync setup
            </button>
            <span className="logins-card-sub">Setup is manual so Google sign-in, 2FA and Sync consent stay in Chrome.</span>
          </div>
          {syncStatus && <div className="logins-card-sub">{syncStatus}</div>}
          {autofill.successfulDomains.length > 0 && (
            <div className="logins-domains">
              <span className="logins-card-sub">Previously succeeded via native autofill</span>
              {autofill.successfulDomains.map((d) => (
                <StatusPill key={d} text={d} />
              ))}
            </div>
          )}
        </div>

        <button className="link-button logins-toggle" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
          <span style={{ display: "inline-flex", transform: expanded ? undefined : "rotate(-90deg)" }}>
            <Icon name="chevronDown" size={14} />
          </span>{" "}
          Browser profiles ({profiles.length})
        </button>
        {expanded && (
          <div className="logins-profiles">
            <p className="logins-card-sub">
              Which browser Varnok drives. Only Chromium-based browsers can be automated (via CDP). A normal running browser can't be controlled unless it was started with a remote-debugging port.
            </p>
            {profiles.map((p) => (
              <div key={p.id} className="logins-card logins-card-row" data-testid="browser-profile">
                <Icon name="monitor" size={16} />
                <div className="logins-card-text">
                  <div>
                    <strong>{p.label}</strong> {p.isDefault && <StatusPill text="Default" color="var(--accent)" />}
                  </div>
                  <div className="logins-card-sub">
                    {p.kind}
                    {p.cdpEndpoint ? ` · ${p.cdpEndpoint}` : ""}
                    {p.executablePath ? ` · ${p.executablePath}` : ""}
                  </div>
                </div>
                {!p.isDefault && (
                  <button
                    className="ghost-button logins-danger"
                    onClick={() => {
                      removeBrowserProfile(p.id);
                      refresh();
                    }}
                  >
                    Remove
                  </button>
                )}
              </div>
            ))}
            <button className="ghost-button" onClick={() => setAddingProfile(true)}>
              <Icon name="plus" size={14} /> Add browser profile
            </button>
          </div>
        )}
      </PageBody>
      {draft && (
        <AppEditorDialog
          draft={draft}
          profiles={profiles}
          onClose={() => setDraft(null)}
          onSaved={() => {
            setDraft(null);
            refresh();
          }}
        />
      )}
      {addingProfile && (
        <AddBrowserProfileDialog
          onClose={() => setAddingProfile(false)}
          onAdded={() => {
            setAddingProfile(false);
            refresh();
          }}
        />
      )}
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="logins-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

export function AppEditorDialog({ draft, profiles, onClose, onSaved }: { draft: AppDraft; profiles: readonly BrowserProfile[]; onClose: () => void; onSaved: () => void }) {
  const dialogRef = useDialog({ onClose: onClose });
  const [values, setValues] = useState<AppDraft>(draft);
  const [error, setError] = useState<string | null>(null);
  const editing = draft.id !== undefined;
  const set = (key: keyof AppDraft) => (e: { target: { value: string } }) => setValues((v) => ({ ...v, [key]: e.target.value }));
  const save = async () => {
    if (!values.label.trim()) return setError("Give the app a name.");
    if (!values.homeUrl.trim() && !values.loginUrl.trim()) return setError("Add the app website or login URL.");
    const input = {
      label: values.label,
      homeUrl: values.homeUrl,
      loginUrl: values.loginUrl,
      username: values.username,
      preferredBrowserId: values.preferredBrowserId,
      notes: values.notes,
      usageHints: values.usageHints,
      ...(values.password ? { password: values.password } : {}),
    };
    try {
      if (values.id !== undefined) await updateAppProfile(values.id, input);
      else await createAppProfile(input);
      onSaved();
    } catch (failure) {
      setError(message(failure));
    }
  };
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal logins-modal" ref={dialogRef} role="dialog" aria-label={editing ? "Edit app" : "Add app"}>
        <h2>{editing ? "Edit app" : "Add app"}</h2>
        <p className="logins-card-sub">Varnok can use this app when you mention it in chat. Passwords are stored encrypted on this device and never sent to the model.</p>
        <Field label="App name">
          <input className="field" placeholder="e.g. Shopify Client Store" value={values.label} onChange={set("label")} />
        </Field>
        <Field label="Website / app URL">
          <input className="field" placeholder="https://shop.example.com/admin" value={values.homeUrl} onChange={set("homeUrl")} />
        </Field>
        <Field label="Login URL (optional)">
          <input className="field" placeholder="https://…/login" value={values.loginUrl} onChange={set("loginUrl")} />
        </Field>
        <div className="logins-pair">
          <Field label="Username / email">
            <input className="field" placeholder="you@example.com" value={values.username} onChange={set("username")} />
          </Field>
          <Field label="Password">
            <input className="field" type="password" autoComplete="new-password" placeholder={editing ? "Leave blank to keep" : "Password"} value={values.password} onChange={set("password")} />
          </Field>
        </div>
        <Field label="Preferred browser">
          <select className="field" value={values.preferredBrowserId} onChange={set("preferredBrowserId")}>
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Notes (account type, 2FA info)">
          <textarea className="field" rows={2} placeholder="e.g. admin account, 2FA via authenticator app" value={values.notes} onChange={set("notes")} />
        </Field>
        <Field label="Usage hints (what Varnok should use it for)">
          <textarea className="field" rows={2} placeholder="e.g. Product edits and order lookup." value={values.usageHints} onChange={set("usageHints")} />
        </Field>
        {error && <div className="logins-warning">{error}</div>}
        <div className="modal-actions">
          <button className="ghost-button" onClick={onClose}>
            Cancel
          </button>
          <button className="primary-button logins-primary" data-dialog-submit onClick={() => void save()}>
            {editing ? "Save" : "Add app"}
          </button>
        </div>
      </div>
    </div>
  );
}

export function AddBrowserProfileDialog({ onClose, onAdded }: { onClose: () => void; onAdded: () => void }) {
  const dialogRef = useDialog({ onClose: onClose });
  const [form, setForm] = useState<ProfileForm>({ kind: "agent_edge", label: "", executablePath: "", cdpEndpoint: "", port: "", profileDir: "" });
  const [error, setError] = useState<string | null>(null);
  const kind = BROWSER_PROFILE_KINDS.find((k) => k.kind === form.kind) ?? BROWSER_PROFILE_KINDS[1];
  const set = (key: keyof ProfileForm) => (e: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: e.target.value }));
  const add = () => {
    const profile = profileFromForm(form, kind.label);
    const check = validateBrowserProfile(profile);
    if (!check.ok) return setError(check.error || "Invalid configuration.");
    try {
      addBrowserProfile(profile);
      onAdded();
    } catch (failure) {
      setError(message(failure));
    }
  };
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal logins-modal" ref={dialogRef} role="dialog" aria-label="Add browser profile">
        <h2>Add browser profile</h2>
        <p className="logins-card-sub">Varnok can only automate Chromium-based browsers (Chrome / Edge / Chromium) through CDP.</p>
        <Field label="Type">
          <select className="field" value={form.kind} onChange={set("kind")}>
            {BROWSER_PROFILE_KINDS.map((k) => (
              <option key={k.kind} value={k.kind}>
                {k.label}
              </option>
            ))}
          </select>
        </Field>
        <p className="logins-card-sub">{kind.hint}</p>
        <Field label="Label">
          <input className="field" placeholder={kind.label} value={form.label} onChange={set("label")} />
        </Field>
        {form.kind === "custom_chromium" && (
          <Field label="Executable path">
            <input className="field" placeholder="C:\Program Files\Chromium\chrome.exe" value={form.executablePath} onChange={set("executablePath")} />
          </Field>
        )}
        {form.kind === "existing_cdp" && (
          <Field label="CDP endpoint">
            <input className="field" placeholder="http://127.0.0.1:9223" value={form.cdpEndpoint} onChange={set("cdpEndpoint")} />
          </Field>
        )}
        {form.kind !== "existing_cdp" && (
          <div className="logins-pair">
            <Field label="Debug port (optional)">
              <input className="field" placeholder="auto" value={form.port} onChange={set("port")} />
            </Field>
            <Field label="Profile dir (optional)">
              <input className="field" placeholder="auto" value={form.profileDir} onChange={set("profileDir")} />
            </Field>
          </div>
        )}
        {error && <div className="logins-warning">{error}</div>}
        <div className="modal-actions">
          <button className="ghost-button" onClick={onClose}>
            Cancel
          </button>
          <button className="primary-button logins-primary" data-dialog-submit onClick={add}>
            Add profile
          </button>
        </div>
      </div>
    </div>
  );
}
