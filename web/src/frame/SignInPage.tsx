/** Sign-in with e-mail and password; registration happens on the product's web site. */
import { useState, type FormEvent } from "react";
import { readConnectionSecretSync } from "../data/secrets";
import { opener } from "../shell/ipc";
import { BrandMark } from "../ui/Icon";
import { mapSignInError, signIn, type SignedInUser } from "./session";

const DEFAULT_SITE = "https://varnok.app";

export function productSiteUrl(): string {
  return (readConnectionSecretSync("VARNOK_APP_URL") ?? DEFAULT_SITE).replace(/\/+$/, "");
}

export async function openExternalUrl(address: string): Promise<void> {
  try {
    await opener.openUrl(address);
  } catch {
    window.open(address, "_blank", "noopener");
  }
}

export function SignInPage({ onLogin }: { onLogin: (user: SignedInUser) => Promise<void> }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const disabled = busy || email.trim() === "" || password === "";
  const registerUrl = `${productSiteUrl()}/register`;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (email.trim() === "" || password === "" || busy) return;
    setError("");
    setBusy(true);
    try {
      const user = await signIn(email.trim(), password);
      await onLogin(user);
    } catch (failure) {
      setError(mapSignInError(failure instanceof Error ? failure.message : String(failure ?? "")));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="auth-stage">
      <div className="auth-card">
        <div className="auth-brand">
          <BrandMark size={32} radius={10} glow />
          <span>Varnok</span>
        </div>
        <p className="auth-sub">Sign in to your Varnok account</p>
        <form className="auth-form" onSubmit={submit}>
          <input className="field" type="email" inputMode="email" autoComplete="email" placeholder="Email" required value={email} onChange={(e) => setEmail(e.target.value)} />
          <div className="password-wrap">
            <input
              className="field"
              type={shown ? "text" : "password"}
              autoComplete="current-password"
              placeholder="Password"
              required
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <button type="button" className="password-toggle" onClick={() => setShown((s) => !s)}>
              {shown ? "Hide" : "Show"}
            </button>
          </div>
          {error && (
            <div className="auth-error" role="alert">
              {error}
            </div>
          )}
          <button className="primary-button" type="submit" disabled={disabled}>
            {busy ? "Signing in…" : "Sign in"}
          </button>
        </form>
        <div className="auth-footer">
          Don't have an account?
          <button className="link-button" type="button" onClick={() => void openExternalUrl(registerUrl)}>
            Register at {registerUrl}
          </button>
        </div>
      </div>
    </div>
  );
}
