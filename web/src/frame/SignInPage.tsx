/** Sign-in with e-mail and password; registration happens on the product's web site. */
import { useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { readConnectionSecretSync } from "../data/secrets";
import { opener } from "../shell/ipc";
import { BrandMark } from "../ui/Icon";
import { readFirstScreenEntry, releaseFirstScreenFields } from "./first-screen";
import { readCloudSettings } from "./cloud";
import { mapSignInError, signIn, type SignedInUser } from "./session";

const DEFAULT_SITE = "https://varnok.app";

export function productSiteUrl(): string {
  return (readConnectionSecretSync("VARNOK_APP_URL") ?? DEFAULT_SITE).replace(/\/+$/, "");
}

/** A back end on this machine (the local stand-in) has no web site to register on. */
export function isLocalBackend(url: string | undefined): boolean {
  if (!url) return false;
  try {
    const host = new URL(url).hostname.replace(/^\[|\]$/g, "").toLowerCase();
    return host === "localhost" || host.endsWith(".localhost") || host === "::1" || /^127(?:\.\d{1,3}){3}$/.test(host);
  } catch {
    return false;
  }
}

export async function openExternalUrl(address: string): Promise<void> {
  try {
    await opener.openUrl(address);
  } catch {
    window.open(address, "_blank", "noopener");
  }
}

export function SignInPage({ onLogin }: { onLogin: (user: SignedInUser) => Promise<void> }) {
  // Text typed on index.html's sign-in page, drawn before this one replaced it, carries over.
  const [entry] = useState(readFirstScreenEntry);
  const [email, setEmail] = useState(entry.email);
  const [password, setPassword] = useState(entry.password);
  const emailField = useRef<HTMLInputElement>(null);
  const passwordField = useRef<HTMLInputElement>(null);
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const disabled = busy || email.trim() === "" || password === "";
  const registerUrl = `${productSiteUrl()}/register`;
  const [local] = useState(() => isLocalBackend(readCloudSettings()?.url));

  useLayoutEffect(() => {
    releaseFirstScreenFields();
    const field = entry.focus?.field === "password" ? passwordField.current : emailField.current;
    field?.focus();
    if (!field || !entry.focus) return;
    if (entry.focus.start !== null && entry.focus.end !== null) field.setSelectionRange(entry.focus.start, entry.focus.end);
  }, [entry]);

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
          <input ref={emailField} className="field" type="email" inputMode="email" autoComplete="email" placeholder="Email" required value={email} onChange={(e) => setEmail(e.target.value)} />
          <div className="password-wrap">
            <input
              ref={passwordField}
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
        {!local && (
          <div className="auth-footer">
            Don't have an account?
            <button className="link-button" type="button" onClick={() => void openExternalUrl(registerUrl)}>
              Register at {registerUrl}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
