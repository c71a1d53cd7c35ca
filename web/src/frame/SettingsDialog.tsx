/** The settings dialog as far as the frame needs it: account, appearance and sign-out. */
import { useState } from "react";
import { BrandMark } from "../ui/Icon";
import { applyTheme, getStoredTheme, themeLabel, type ThemeChoice } from "./theme";

export function SettingsDialog({ email, onClose, onSignOut }: { email: string; onClose: () => void; onSignOut: () => void }) {
  const [theme, setTheme] = useState<ThemeChoice>(getStoredTheme);
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal" role="dialog" aria-label="Settings" onClick={(e) => e.stopPropagation()}>
        <h2>
          <BrandMark size={20} radius={6} />
          Settings
        </h2>
        <div className="modal-row">
          <span>Account</span>
          <span>{email}</span>
        </div>
        <div className="modal-row">
          <span>Appearance</span>
          <select
            className="field"
            style={{ width: "auto" }}
            value={theme}
            onChange={(e) => {
              const next = e.target.value as ThemeChoice;
              setTheme(next);
              applyTheme(next);
            }}
          >
            {(["dark", "light", "system"] as const).map((c) => (
              <option key={c} value={c}>
                {themeLabel(c)}
              </option>
            ))}
          </select>
        </div>
        <p style={{ color: "var(--text-hint)", fontSize: 13 }}>The other settings sections are not available in this build yet.</p>
        <div className="modal-actions">
          <button className="ghost-button" onClick={onSignOut}>
            Sign out
          </button>
          <button className="primary-button" style={{ width: "auto", padding: "9px 16px" }} onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}

/** A rail page whose feature is not part of this build. */
export function UnavailablePage({ title }: { title: string }) {
  return (
    <div className="app-page">
      <header className="page-header">
        <div>
          <h1>{title}</h1>
          <p>{title} is not available yet in this build of Varnok.</p>
        </div>
      </header>
    </div>
  );
}
