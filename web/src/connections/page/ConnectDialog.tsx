/** The connect dialog: the user's accounts of a provider, sign-in or credential form, remote MCP and developer setup. */
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { setConnectionSecret } from "../../data/secrets";
import { cardStyle, dangerButtonStyle, ghostButtonStyle, inputStyle, primaryButtonStyle } from "../../frame/PageKit";
import { connectProviderRemote, disconnectProviderRemote, getProviderRemoteState, saveProviderRemoteUrl, type McpConnectionState, type McpConnectionStateName } from "../../mcp/provider-flows";
import { failureMessage } from "../../mcp/types";
import {
  accountUsableIn,
  copyApiKeyAccountTo,
  deleteConnectedAccount,
  disconnectApiKeyAccount,
  listProviderAccounts,
  restoreApiKeyAccount,
  saveApiKeyAccount,
  snapshotApiKeyAccount,
  updateConnectedAccount,
  type ApiKeyAccountSnapshot,
  type ConnectedAccount,
  type ConnectionContext,
} from "../accounts";
import { connectOAuthProvider } from "../desktop-oauth";
import { invoke } from "../../shell/ipc";
import { hasWorkingPack, type ListedConnectorHubEntry } from "../hub";
import { appSettingSource, getProviderAuthManifest, missingAppSettings } from "../manifests";
import { oauthRedirectUri } from "../oauth";
import { createConnectionRegistry } from "../registry";
import {
  accountStatus,
  apiKeyAccountLabel,
  credentialFieldsForProvider,
  failureSentence,
  developerSetupVisible,
  missingFieldsMessage,
  oauthFailureMessage,
  packFor,
  savedDeveloperMessage,
  statusSentence,
} from "./model";
import { useDialog } from "../../ui/use-dialog";
import { ScrollingDialog } from "../../ui/ScrollingDialog";

export interface ConnectDialogProps {
  providerId: string;
  provider: ListedConnectorHubEntry;
  name: string;
  userId: string;
  isAdmin: boolean;
  projectId: string | null;
  onClose: () => void;
  onSaved: () => void;
}

const column: CSSProperties = { display: "flex", flexDirection: "column", gap: 8 };
const hint: CSSProperties = { fontSize: 13, color: "var(--text-secondary)" };

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label style={{ ...column, gap: 4, fontSize: 13 }}>
      <span>{label}</span>
      {children}
    </label>
  );
}

/** Copies text with the page's clipboard, or the system's through the native command where the page may not. */
async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    await invoke("clipboard_set", { text });
  }
}

/** The sign-in address while a sign-in waits: to open by hand when the browser did not open. */
function SignInAddress({ url, openerFailed }: { url: string; openerFailed?: string | undefined }) {
  const [copied, setCopied] = useState<string>("");
  return (
    <div className="oauth-sign-in-address" style={column}>
      {openerFailed ? (
        <span role="alert" style={{ color: "var(--warning)", fontSize: 13 }}>
          Your browser could not be opened ({openerFailed}). Copy this address into a browser to sign in:
        </span>
      ) : (
        <span style={hint}>If no browser window opened, copy this address into a browser to sign in:</span>
      )}
      <div style={{ display: "flex", gap: 8 }}>
        <input aria-label="Sign-in address" readOnly style={{ ...inputStyle, flex: 1, minWidth: 0 }} value={url} onFocus={(e) => e.currentTarget.select()} />
        <button
          type="button"
          style={ghostButtonStyle}
          onClick={() => {
            copyText(url).then(
              () => setCopied("Copied."),
              () => setCopied("Could not copy; select the address and copy it by hand."),
            );
          }}
        >
          Copy
        </button>
      </div>
      {copied && <span style={hint}>{copied}</span>}
    </div>
  );
}

export interface TestOutcome {
  ok: boolean;
  /** What the page shows: the tool's output, or the failure as a sentence. */
  text: string;
  /** The failure as the tool gave it, for the details toggle. */
  code?: string;
}

/** Runs the provider's safest read-only tool with this account and records when and how it was tested. */
export async function testConnectedAccount(providerId: string, account: ConnectedAccount, ctx: ConnectionContext, providerName = providerId): Promise<TestOutcome> {
  const tools = packFor(providerId)?.tools ?? [];
  const tool = tools.find((t) => t.name.endsWith(".test_connection")) ?? tools.find((t) => t.risk === "read_only" || t.risk === "external_read");
  if (!tool) return { ok: false, text: "No safe read-only test is implemented for this provider yet." };
  const result = await createConnectionRegistry(ctx.userId, ctx.workspaceId).call(providerId, tool.name, { connectedAccountId: account.id });
  const testedAt = new Date().toISOString();
  if (!result.success) {
    const { sentence, code } = failureSentence(providerName, result.error);
    await updateConnectedAccount(account.id, { lastTestedAt: testedAt, lastTestResult: "failed", lastTestMessage: sentence });
    return { ok: false, text: `Test failed: ${sentence}`, code };
  }
  await updateConnectedAccount(account.id, { lastTestedAt: testedAt, lastTestResult: "passed", lastTestMessage: "" });
  return { ok: true, text: result.output || `Connection test passed for ${account.accountLabel}.` };
}

export interface KeyCheck {
  outcome: "verified" | "refused" | "not_verified";
  text: string;
  code?: string;
}

/**
 * Runs the pack's test on credentials just saved. Credentials the service refuses are removed again and the ones
 * they replaced are put back, so a wrong key is never shown as connected and never costs a key that worked; where
 * the test cannot run or cannot reach the service the new ones stay, not verified.
 */
export async function checkSavedKey(providerId: string, account: ConnectedAccount, ctx: ConnectionContext, providerName: string, previous: ApiKeyAccountSnapshot): Promise<KeyCheck> {
  let outcome: TestOutcome;
  try {
    outcome = await testConnectedAccount(providerId, account, ctx, providerName);
  } catch (error) {
    const { sentence, code } = failureSentence(providerName, failureMessage(error));
    outcome = { ok: false, text: sentence, code };
  }
  if (outcome.ok) return { outcome: "verified", text: `Connected and verified: ${providerName} accepted the credentials. They are stored as user secrets, never in .env.` };
  if (outcome.code === undefined) return { outcome: "not_verified", text: `Saved, not verified: ${providerName} has no safe test, so the credentials could not be checked.` };
  if (/(?:^|\s)[a-z][a-z0-9]*(?:_[a-z0-9]+)*_40[13]:/.test(outcome.code)) {
    await restoreApiKeyAccount(previous);
    const kept = previous.accounts.length > 0 ? " The credentials saved before stay as they were." : "";
    return { outcome: "refused", text: `Not connected: ${providerName} did not accept these credentials, so they were not kept. Check them and connect again.${kept}`, code: outcome.code };
  }
  return { outcome: "not_verified", text: `Saved, not verified: ${outcome.text.replace(/^Test failed: /, "")}`, code: outcome.code };
}

/** A message line, drawn as a failure when it is one; a failure's code sits behind a "Details" toggle. */
export function MessageLine({ text, code, failed = false }: { text: string; code?: string | undefined; failed?: boolean | undefined }) {
  return (
    <span className={failed ? "connect-message failure-note" : "connect-message"} role="status" style={failed ? undefined : { color: "var(--text-primary)" }}>
      {text}
      {code && code !== text && (
        <details style={{ marginTop: 4 }}>
          <summary style={{ cursor: "pointer", color: "var(--text-hint)" }}>Details</summary>
          <code style={{ fontSize: 11, whiteSpace: "pre-wrap", wordBreak: "break-word" }}>{code}</code>
        </details>
      )}
    </span>
  );
}

const REMOTE_LABELS: Readonly<Record<McpConnectionStateName, string>> = {
  not_configured: "Add MCP URL",
  ready_to_inspect: "Ready to inspect",
  auth_required: "Sign in required",
  cli_not_installed: "Error",
  connected: "Connected",
  review_tools: "Review tools",
  ready: "Ready to use",
  error: "Error",
};

function remoteStateColor(state: McpConnectionStateName): string {
  if (state === "ready" || state === "connected") return "var(--success)";
  if (state === "error" || state === "auth_required" || state === "cli_not_installed") return "var(--danger)";
  if (state === "review_tools") return "var(--warning)";
  return "var(--text-hint)";
}

export function RemoteMcpPanel({ providerId, name, defaultUrl, userId, projectId, onChanged }: { providerId: string; name: string; defaultUrl?: string; userId: string; projectId: string | null; onChanged: () => void }) {
  const ctx: ConnectionContext = { userId, ...(projectId ? { workspaceId: projectId } : {}) };
  const [url, setUrl] = useState(defaultUrl ?? "");
  const [state, setState] = useState<McpConnectionState | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");

  const load = async () => {
    try {
      const loaded = await getProviderRemoteState(providerId, ctx);
      setState(loaded);
      if (loaded.server?.url) setUrl(loaded.server.url);
    } catch (error) {
      setMessage(failureMessage(error));
    }
  };
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [providerId, userId, projectId]);

  const current = state?.state ?? "not_configured";
  const live = current === "connected" || current === "ready";
  const connect = async () => {
    if (url.trim() === "") return setMessage("Enter the MCP server URL to connect.");
    setBusy(true);
    try {
      const result = await connectProviderRemote(providerId, name, url.trim(), ctx);
      setState(result);
      setMessage(result.message);
    } catch (error) {
      setMessage(`Connect failed: ${failureMessage(error)}`);
    } finally {
      setBusy(false);
      onChanged();
    }
  };
  return (
    <section className="remote-mcp-panel" style={{ ...cardStyle, ...column }}>
      <strong>Connect via MCP server</strong>
      <span style={hint}>
        {defaultUrl ? `One click connects ${name} through its hosted MCP server. Varnok inspects the tools before any run.` : `Paste a ${name} MCP server URL. Varnok inspects the tools before any run.`}
      </span>
      <input aria-label="MCP server URL" style={inputStyle} value={url} onChange={(e) => setUrl(e.target.value)} placeholder="https://example.com/mcp" />
      <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
        <button type="button" data-dialog-submit style={primaryButtonStyle} disabled={busy} onClick={() => void connect()}>
          {busy ? "Connecting..." : live ? "Reconnect & inspect" : "Connect & inspect"}
        </button>
        {!defaultUrl && (
          <button
            type="button"
            style={ghostButtonStyle}
            disabled={url.trim() === ""}
            onClick={async () => {
              try {
                await saveProviderRemoteUrl(providerId, name, url.trim(), ctx);
                setMessage("MCP URL saved.");
                await load();
              } catch (error) {
                setMessage(failureMessage(error));
              }
              onChanged();
            }}
          >
            Save URL
          </button>
        )}
        {(live || current === "review_tools") && state?.server && (
          <button
            type="button"
            style={dangerButtonStyle}
            onClick={async () => {
              try {
                await disconnectProviderRemote(state.server!.id);
                setMessage("Disconnected.");
                await load();
              } catch (error) {
                setMessage(failureMessage(error));
              }
              onChanged();
            }}
          >
            Disconnect
          </button>
        )}
      </div>
      <div style={{ display: "flex", gap: 6, alignItems: "center", fontSize: 13 }}>
        <span style={{ width: 8, height: 8, borderRadius: 4, background: remoteStateColor(current) }} />
        <span>{REMOTE_LABELS[current]}</span>
        {message && <span style={hint}> {message}</span>}
      </div>
      <span style={{ fontSize: 12, color: "var(--warning)" }}>Only connect providers and MCP servers you trust. Discovered tools start unapproved and must be reviewed before use.</span>
    </section>
  );
}

function DeveloperSetup({ providerId, onSaved, onMessage }: { providerId: string; onSaved: () => void; onMessage: (text: string) => void }) {
  const manifest = getProviderAuthManifest(providerId);
  const requiredMissing = missingAppSettings(providerId).length > 0;
  const [open, setOpen] = useState(requiredMissing);
  const [values, setValues] = useState<Record<string, string>>({});
  const keys = [...manifest.appRequired.map((key) => ({ key, optional: false })), ...manifest.appOptional.map((key) => ({ key, optional: true }))];
  const save = async () => {
    const entered = keys.map(({ key }) => [key, (values[key] ?? "").trim()] as const).filter(([, value]) => value !== "");
    try {
      for (const [key, value] of entered) await setConnectionSecret(key, value);
    } catch (error) {
      onMessage(failureMessage(error));
      return;
    }
    setValues({});
    onMessage(savedDeveloperMessage(entered.length));
    if (entered.length > 0) onSaved();
  };
  return (
    <section className="developer-setup" style={{ ...cardStyle, ...column }}>
      <button type="button" style={ghostButtonStyle} onClick={() => setOpen((v) => !v)}>
        {open ? "Hide developer setup" : "Developer setup"}
        {requiredMissing ? " required" : " ready"}
      </button>
      {open && (
        <>
          <span style={hint}>
            App-level OAuth credentials are configured once by the Varnok developer so users can connect their own accounts. Developer credentials are not user tokens. Register {oauthRedirectUri()} as the
            redirect URI.
          </span>
          {keys.map(({ key, optional }) => (
            <Field key={key} label={`${key}${optional ? " (optional)" : ""}`}>
              <input
                type="password"
                aria-label={key}
                style={inputStyle}
                value={values[key] ?? ""}
                placeholder={appSettingSource(providerId, key) !== "missing" ? "Configured: ******" : "Paste value"}
                onChange={(e) => setValues((v) => ({ ...v, [key]: e.target.value }))}
              />
            </Field>
          ))}
          <button type="button" data-dialog-submit style={primaryButtonStyle} onClick={() => void save()}>
            Save developer credentials
          </button>
        </>
      )}
    </section>
  );
}

export function ConnectDialog(props: ConnectDialogProps) {
  const dialogRef = useDialog({ onClose: props.onClose });
  const { providerId, provider, name } = props;
  const ctx: ConnectionContext = { userId: props.userId, ...(props.projectId ? { workspaceId: props.projectId } : {}) };
  const manifest = getProviderAuthManifest(providerId);
  const mode = manifest.authMode;
  const oauth = mode.startsWith("oauth2") && hasWorkingPack(provider);
  const userEntered = (mode === "api_key_user_entered" || mode === "pat_user_entered") && hasWorkingPack(provider);
  const [, redraw] = useState(0);
  const [message, setMessageState] = useState<{ text: string; code?: string; failed?: boolean }>({ text: "" });
  const setMessage = (text: string, code?: string, failed = false) => setMessageState({ text, ...(code ? { code } : {}), ...(failed ? { failed } : {}) });
  const setFailure = (text: string, code?: string) => setMessage(text, code, true);
  const [label, setLabel] = useState("");
  const [values, setValues] = useState<Record<string, string>>({});
  const [running, setRunning] = useState(false);
  const [checking, setChecking] = useState(false);
  // Only a provider with working tools takes credentials; a declared one is reached through MCP, if at all.
  const working = hasWorkingPack(provider);
  const allAccounts = working ? listProviderAccounts(providerId, ctx) : [];
  const accounts = allAccounts.filter((a) => accountUsableIn(a, ctx));
  const elsewhere = allAccounts.filter((a) => !accountUsableIn(a, ctx));
  const fields = credentialFieldsForProvider(providerId);
  const showDeveloper = developerSetupVisible(props.isAdmin);
  const hasAppSettings = manifest.appRequired.length + manifest.appOptional.length > 0;
  const defaultMcpUrl = provider.implementations.find((i): i is Extract<typeof i, { kind: "remote_mcp" }> => i.kind === "remote_mcp")?.defaultServerUrl;

  const changed = () => {
    redraw((n) => n + 1);
    props.onSaved();
  };

  // A sign-in still waiting when the dialog closes is cancelled, which frees its loopback port at once.
  const signInAbort = useRef<AbortController | null>(null);
  const [signIn, setSignIn] = useState<{ url: string; openerFailed?: string } | null>(null);
  useEffect(() => () => signInAbort.current?.abort(), []);

  const connectOAuth = async () => {
    const abort = new AbortController();
    signInAbort.current = abort;
    setRunning(true);
    setMessage("Opening your browser to sign in...");
    try {
      const account = await connectOAuthProvider(providerId, ctx, {
        ...(label.trim() ? { accountLabel: label.trim() } : {}),
        signal: abort.signal,
        onAuthorizeUrl: (url) => setSignIn({ url }),
        onOpenerFailed: (why) => {
          if (abort.signal.aborted) return;
          setSignIn((current) => (current ? { ...current, openerFailed: why } : current));
          setMessage("Waiting for sign-in in a browser you open with the address above...");
        },
      });
      if (abort.signal.aborted) return;
      setMessage(`Connected ${account.accountLabel}.`);
      setLabel("");
    } catch (error) {
      if (abort.signal.aborted) return;
      setFailure(oauthFailureMessage(failureMessage(error)));
    } finally {
      if (signInAbort.current === abort) signInAbort.current = null;
      if (!abort.signal.aborted) {
        setRunning(false);
        setSignIn(null);
        changed();
      }
    }
  };

  const connectKey = async () => {
    const trimmed = Object.fromEntries(fields.map((f) => [f.key, (values[f.key] ?? "").trim()]));
    const missing = missingFieldsMessage(fields, trimmed);
    if (missing) return setMessage(missing);
    setChecking(true);
    try {
      const previous = await snapshotApiKeyAccount(providerId, ctx);
      const account = await saveApiKeyAccount({ ctx, providerId, accountLabel: apiKeyAccountLabel(label, trimmed, name), fields: trimmed, metadata: { authMode: mode } });
      const checked = await checkSavedKey(providerId, account, ctx, name, previous);
      if (checked.outcome !== "refused") {
        setValues({});
        setLabel("");
      }
      setMessage(checked.text, checked.code, checked.outcome === "refused");
    } catch (error) {
      setFailure(`Connect failed: ${failureMessage(error)}`);
    } finally {
      setChecking(false);
    }
    changed();
  };

  const subtitle = oauth ? "Sign in with your account" : userEntered ? "Add your user credentials" : mode.replace(/_/g, " ");
  return (
    <ScrollingDialog
      dialogRef={dialogRef}
      label={`Connect ${name}`}
      className="connect-dialog"
      width={640}
      head={
        <>
          <h2 style={{ margin: 0 }}>Connect {name}</h2>
          <span style={hint}>{subtitle}</span>
        </>
      }
      actions={
        <div style={{ ...column, fontSize: 12, color: "var(--text-hint)" }}>
          {message.text && <MessageLine text={message.text} code={message.code} failed={message.failed} />}
          <div>
            <button type="button" style={ghostButtonStyle} onClick={props.onClose}>
              Close
            </button>
          </div>
        </div>
      }
    >
      {accounts.length > 0 && (
        <section style={column}>
          <strong>Connected accounts</strong>
          {accounts.map((account) => (
            <div key={account.id} className="connected-account" data-account={account.id} style={{ display: "flex", gap: 8, alignItems: "center" }}>
              <div style={{ flex: 1 }}>
                <div>{account.accountLabel}</div>
                <div className="account-status" style={{ fontSize: 12, color: accountStatus(account).healthy ? "var(--success)" : "var(--warning)" }}>
                  {accountStatus(account).text}
                </div>
              </div>
              <button
                type="button"
                style={ghostButtonStyle}
                onClick={async () => {
                  try {
                    const outcome = await testConnectedAccount(providerId, account, ctx, name);
                    setMessage(outcome.text, outcome.code, !outcome.ok);
                  } catch (error) {
                    const { sentence, code } = failureSentence(name, failureMessage(error));
                    setFailure(`Test failed: ${sentence}`, code);
                  }
                  changed();
                }}
              >
                Test
              </button>
              <button
                type="button"
                style={dangerButtonStyle}
                onClick={async () => {
                  try {
                    if (account.authType === "api_key") await disconnectApiKeyAccount(providerId, ctx);
                    else await deleteConnectedAccount(account.id);
                    setMessage("Account disconnected.");
                  } catch (error) {
                    setFailure(failureMessage(error));
                  }
                  changed();
                }}
              >
                Disconnect
              </button>
            </div>
          ))}
        </section>
      )}
      {elsewhere.length > 0 && accounts.length === 0 && (
        <section style={column} className="other-project-accounts">
          <strong>Stored for another project</strong>
          <span style={hint}>These credentials were entered in another project. Use them here too, or enter other ones below.</span>
          {elsewhere.map((account) => (
            <div key={account.id} className="connected-account" data-account={account.id} style={{ display: "flex", gap: 8, alignItems: "center" }}>
              <div style={{ flex: 1 }}>
                <div>{account.accountLabel}</div>
                <div style={{ fontSize: 12, color: "var(--warning)" }}>Not usable in this project yet</div>
              </div>
              <button
                type="button"
                style={primaryButtonStyle}
                onClick={async () => {
                  try {
                    await copyApiKeyAccountTo(account, ctx);
                    setMessage(`${name} can now be used in this project.`);
                  } catch (error) {
                    setFailure(`${name} could not be set up here. Enter the credentials again below.`, failureMessage(error));
                  }
                  changed();
                }}
              >
                Use in this project
              </button>
            </div>
          ))}
        </section>
      )}
      {!working && <span style={hint}>{statusSentence({ ...provider, runtime: "coming_soon" }, showDeveloper)}</span>}
      {oauth &&
        (missingAppSettings(providerId).length === 0 ? (
          <section style={column}>
            <span style={hint}>Click connect, sign in to {name} in your browser, and Varnok will store your connected account token securely.</span>
            <Field label="Label this account (optional, e.g. work)">
              <input style={inputStyle} value={label} onChange={(e) => setLabel(e.target.value)} />
            </Field>
            <button type="button" data-dialog-submit style={primaryButtonStyle} disabled={running} onClick={() => void connectOAuth()}>
              {running ? "Waiting for sign-in..." : accounts.length > 0 ? `Connect another ${name} account` : `Connect ${name}`}
            </button>
            {running && signIn && <SignInAddress url={signIn.url} openerFailed={signIn.openerFailed} />}
          </section>
        ) : (
          <span style={{ color: "var(--warning)" }}>{statusSentence(provider, showDeveloper, props.isAdmin)}</span>
        ))}
      {userEntered && (
        <section style={column}>
          <span style={hint}>Paste your API key, PAT, or provider credential fields. They are stored as user secrets, never in .env.</span>
          <Field label="Label this account (optional)">
            <input style={inputStyle} value={label} onChange={(e) => setLabel(e.target.value)} />
          </Field>
          {fields.map((f) => (
            <Field key={f.key} label={f.label}>
              <input type={f.secret ? "password" : "text"} style={inputStyle} placeholder={f.placeholder} value={values[f.key] ?? ""} onChange={(e) => setValues((v) => ({ ...v, [f.key]: e.target.value }))} />
            </Field>
          ))}
          <button type="button" data-dialog-submit style={primaryButtonStyle} disabled={checking} onClick={() => void connectKey()}>
            {checking ? "Checking..." : "Connect"}
          </button>
        </section>
      )}
      {working && !oauth && !userEntered && <span style={hint}>{provider.supportsMcp ? "Connect this provider through its MCP server below." : "This connection is not configurable yet."}</span>}
      {provider.supportsMcp && <RemoteMcpPanel providerId={providerId} name={name} {...(defaultMcpUrl ? { defaultUrl: defaultMcpUrl } : {})} userId={props.userId} projectId={props.projectId} onChanged={changed} />}
      {hasAppSettings && showDeveloper && <DeveloperSetup providerId={providerId} onSaved={changed} onMessage={setMessage} />}
      <div style={{ ...column, fontSize: 12, color: "var(--text-hint)" }}>
        <span>Write, send, publish, and destructive tools require approval before Varnok runs them.</span>
        {manifest.notes && <span>{manifest.notes}</span>}
        {provider.docsUrl && <span>Provider docs: {provider.docsUrl}</span>}
      </div>
    </ScrollingDialog>
  );
}
