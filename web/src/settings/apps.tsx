/** The saved applications of the Apps section: card, editor and the removal question. */
import { useState } from "react";
import type { MyApp } from "../data/apps";
import { Icon } from "../ui/Icon";
import { useDialog } from "../ui/use-dialog";

export function MyAppCard({ app, onEdit, onDelete }: { app: MyApp; onEdit: () => void; onDelete: () => void }) {
  const description = app.description ?? "";
  return (
    <div className="settings-card my-app-card" data-testid="my-app">
      <Icon name={app.app_type === "web" ? "globe" : "monitor"} size={18} />
      <div className="my-app-text">
        <div>
          <strong>{app.name}</strong> <span className="tag">{app.app_type}</span>
        </div>
        {description && <div className="hint">{description.length > 80 ? `${description.slice(0, 80)}…` : description}</div>}
      </div>
      <button className="icon-button" aria-label={`Edit ${app.name}`} onClick={onEdit}>
        <Icon name="pencil" size={15} />
      </button>
      <button className="icon-button" aria-label={`Remove ${app.name}`} style={{ color: "var(--danger)" }} onClick={onDelete}>
        <Icon name="trash" size={15} />
      </button>
    </div>
  );
}

export function MyAppEditor({ app, onSave, onClose }: { app: MyApp | null; onSave: (app: MyApp) => Promise<void> | void; onClose: () => void }) {
  const dialogRef = useDialog({ onClose: onClose });
  const [name, setName] = useState(app?.name ?? "");
  const [appType, setAppType] = useState(app?.app_type || "web");
  const [url, setUrl] = useState(app?.url ?? "");
  const [description, setDescription] = useState(app?.description ?? "");
  const [email, setEmail] = useState(app?.credential_email ?? "");
  const [password, setPassword] = useState(app?.credential_password ?? "");
  const [showPassword, setShowPassword] = useState(false);
  const save = () => {
    if (!name.trim()) return;
    void onSave({
      id: app?.id ?? crypto.randomUUID(),
      name: name.trim(),
      app_type: appType,
      url,
      description,
      usage_notes: app?.usage_notes ?? "",
      credential_email: email,
      credential_password: password,
    });
  };
  return (
    <div className="modal-backdrop settings-overlay-dialog" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal" ref={dialogRef} role="dialog" aria-label={app ? `Edit — ${app.name}` : "Add app"}>
        <h2>{app ? `Edit — ${app.name}` : "Add app"}</h2>
        <label className="settings-field">
          <span>App name</span>
          <input className="field" placeholder="e.g. Gmail" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <div className="settings-field">
          <span>Type</span>
          <div className="segmented">
            {(["web", "desktop"] as const).map((t) => (
              <button key={t} className={appType === t ? "on" : ""} onClick={() => setAppType(t)}>
                {t}
              </button>
            ))}
          </div>
        </div>
        {appType === "web" && (
          <label className="settings-field">
            <span>URL</span>
            <input className="field" placeholder="https://..." value={url} onChange={(e) => setUrl(e.target.value)} />
          </label>
        )}
        <label className="settings-field">
          <span>Description</span>
          <textarea className="field" rows={3} placeholder="How should the assistant use this app?" value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <div className="settings-field">
          <span>
            Credentials <span className="hint">(optional)</span>
          </span>
          <input className="field" placeholder="Email" value={email} onChange={(e) => setEmail(e.target.value)} />
          <div className="password-wrap" style={{ marginTop: 6 }}>
            <input className="field" type={showPassword ? "text" : "password"} placeholder="Password" value={password} onChange={(e) => setPassword(e.target.value)} />
            <button className="password-toggle" aria-label={showPassword ? "Hide password" : "Show password"} onClick={() => setShowPassword(!showPassword)}>
              <Icon name="eye" size={15} />
            </button>
          </div>
        </div>
        <div className="modal-actions">
          <button className="ghost-button" onClick={onClose}>
            Cancel
          </button>
          <button className="primary-button" data-dialog-submit style={{ width: "auto", padding: "9px 16px" }} onClick={save}>
            {app ? "Save" : "Add app"}
          </button>
        </div>
      </div>
    </div>
  );
}

export function RemoveAppDialog({ name, onConfirm, onClose }: { name: string; onConfirm: () => void; onClose: () => void }) {
  const dialogRef = useDialog({ onClose: onClose });
  return (
    <div className="modal-backdrop settings-overlay-dialog" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal" ref={dialogRef} role="dialog" aria-label="Remove app?">
        <h2>Remove app?</h2>
        <p>
          <strong>{name}</strong> will be removed. All saved instructions and credentials for this app will be deleted.
        </p>
        <div className="modal-actions">
          <button className="ghost-button" onClick={onClose}>
            Cancel
          </button>
          <button className="primary-button" style={{ width: "auto", padding: "9px 16px", background: "var(--danger)" }} onClick={onConfirm}>
            Remove
          </button>
        </div>
      </div>
    </div>
  );
}
