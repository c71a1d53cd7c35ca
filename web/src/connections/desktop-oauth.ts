/**
 * Connecting an OAuth provider from the desktop app: a one-shot loopback listener in the shell, the
 * provider's page in the user's browser, the code back to the listener, exchange, check and save.
 */
import { errorText, isDesktopShell, listen, oauth, opener, type UnlistenFn } from "../shell/ipc";
import type { ConnectedAccount, ConnectionContext } from "./accounts";
import { resolveAppSetting } from "./manifests";
import {
  OAUTH_LOOPBACK_HOST,
  OAUTH_LOOPBACK_PORT,
  buildAuthorizationUrl,
  createOAuthState,
  createPkcePair,
  exchangeAuthorizationCode,
  getOAuthEndpoint,
  saveOAuthAccount,
  stateMatches,
  verifyOAuthAccount,
} from "./oauth";

export { isDesktopShell, OAUTH_LOOPBACK_PORT };

export const OAUTH_REDIRECT_TIMEOUT_MS = 180_000;

export const OAUTH_SUCCESS_PAGE = `<!doctype html>
<html lang="hu">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Varnok – csatlakozva</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { background: #0b1220; color: #e6edf6; font-family: system-ui, -apple-system, "Segoe UI", Roboto, Ubuntu, sans-serif;
    display: flex; align-items: center; justify-content: center; text-align: center; }
  main { max-width: 420px; padding: 24px; }
  .mark { font-size: 46px; line-height: 1; }
  h1 { font-size: 22px; margin: 16px 0 8px; }
  p { margin: 0; opacity: 0.7; }
  #hint { font-size: 13px; opacity: 0.45; margin-top: 16px; min-height: 1em; }
</style>
</head>
<body>
<main>
  <div class="mark">✓</div>
  <h1>Sikeresen csatlakoztál a Varnokhoz</h1>
  <p>Visszatérhetsz az alkalmazásba — ez az ablak bezárható.</p>
  <div id="hint"></div>
</main>
<script>
  try { window.close(); } catch (e) {}
  setTimeout(function () {
    try { window.close(); } catch (e) {}
    var hint = document.getElementById("hint");
    if (hint) hint.textContent = "Bezárhatod ezt a lapot.";
  }, 400);
</script>
</body>
</html>
`;

/** The listener port: the explicit port of VARNOK_OAUTH_CALLBACK_BASE, else 14200. */
export function loopbackPort(): number {
  const base = resolveAppSetting("", "VARNOK_OAUTH_CALLBACK_BASE");
  if (base) {
    try {
      const port = new URL(base).port;
      if (port) return Number(port);
    } catch {
      // not a URL: the default port
    }
  }
  return OAUTH_LOOPBACK_PORT;
}

export interface LoopbackHandle {
  port: number;
  /** Subscribes now; `redirect` settles with the first redirect, an invalid one, or the time-out. */
  armRedirect(timeoutMs?: number): Promise<{ redirect: Promise<string>; stop(): void }>;
  waitForRedirect(timeoutMs?: number): Promise<string>;
  cancel(): Promise<void>;
}

/** With `path` and `state`, the listener answers only the sign-in's own redirect; other local requests are ignored. */
export async function startOAuthLoopback(options: { port?: number; path?: string; state?: string } = {}): Promise<LoopbackHandle> {
  if (!isDesktopShell()) throw new Error("oauth_loopback_unavailable: connecting an account requires the Varnok desktop app.");
  let port: number;
  try {
    port = await oauth.start({
      ports: [options.port ?? loopbackPort()],
      response: OAUTH_SUCCESS_PAGE,
      ...(options.path !== undefined ? { path: options.path } : {}),
      ...(options.state !== undefined ? { state: options.state } : {}),
    });
  } catch (error) {
    throw new Error(errorText(error));
  }

  // The pending redirect is wrapped: an async function returning a bare promise would wait for it.
  const armRedirect = async (timeoutMs = OAUTH_REDIRECT_TIMEOUT_MS): Promise<{ redirect: Promise<string>; stop(): void }> => {
    const unlisteners: UnlistenFn[] = [];
    let settled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let settle: (outcome: { url: string } | { error: string }) => void = () => undefined;
    const result = new Promise<string>((resolve, reject) => {
      settle = (outcome) => {
        if (settled) return;
        settled = true;
        if (timer !== undefined) clearTimeout(timer);
        for (const un of unlisteners.splice(0)) void un().catch(() => undefined);
        if ("url" in outcome) resolve(outcome.url);
        else reject(new Error(outcome.error));
      };
    });
    try {
      unlisteners.push(await listen<string>(oauth.URL_EVENT, (e) => settle({ url: String(e.payload) })));
      unlisteners.push(await listen<string>(oauth.INVALID_URL_EVENT, (e) => settle({ error: `oauth_invalid_redirect: ${String(e.payload)}` })));
    } catch (error) {
      settle({ error: errorText(error) });
      return { redirect: result, stop: () => undefined };
    }
    if (!settled) timer = setTimeout(() => settle({ error: "oauth_cancelled: timed out waiting for the provider redirect." }), timeoutMs);
    return { redirect: result, stop: () => settle({ error: "oauth_cancelled: the connection flow ended." }) };
  };

  return {
    port,
    armRedirect,
    async waitForRedirect(timeoutMs) {
      const { redirect } = await armRedirect(timeoutMs);
      return redirect;
    },
    async cancel() {
      await oauth.cancel(port).catch(() => undefined);
    },
  };
}

export async function openInBrowser(url: string): Promise<void> {
  await opener.openUrl(url);
}

export interface ConnectOAuthOptions {
  scopes?: string[];
  timeoutMs?: number;
  accountLabel?: string;
  /** Ends the wait for the sign-in and frees the loopback port (the dialog was closed). */
  signal?: AbortSignal;
  /** The provider's sign-in address, given before the browser is asked to open it, so it can be copied. */
  onAuthorizeUrl?: (url: string) => void;
  /** The browser could not be opened: the sign-in still waits for the address to be opened by hand. */
  onOpenerFailed?: (why: string) => void;
}

export const OAUTH_CANCELLED_BY_USER = "oauth_cancelled: the sign-in was closed before it finished.";
export const OAUTH_TAKEN_OVER = "oauth_cancelled: a newer sign-in took its place.";

/** Asks the system to open the address; a failure now or one the opener reports later goes to failed. */
async function openWatched(url: string, failed: (why: string) => void): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = async () => undefined;
  try {
    unlisten = await listen<{ url?: string; message?: string }>(opener.FAILED_EVENT, (e) => {
      if (e.payload?.url === url) failed(String(e.payload.message ?? "the browser could not be opened"));
    });
  } catch {
    // no event bridge: only a failure the call itself gives is seen
  }
  try {
    await openInBrowser(url);
  } catch (error) {
    failed(errorText(error));
  }
  return unlisten;
}

/** The sign-in that holds the loopback port: a new one takes over from it, as the user has moved on. */
let current: { takeOver(): void; ended: Promise<void> } | null = null;

export async function connectOAuthProvider(providerId: string, ctx: ConnectionContext, options: ConnectOAuthOptions = {}): Promise<ConnectedAccount> {
  const endpoint = getOAuthEndpoint(providerId);
  if (!endpoint) throw new Error(`oauth_unsupported_provider: ${providerId}`);
  const state = createOAuthState();
  let stopWaiting = () => undefined as void;
  let cancelled = false;
  const onAbort = () => {
    cancelled = true;
    stopWaiting();
  };
  let takenOver = false;
  const takeOver = () => {
    takenOver = true;
    onAbort();
  };
  let ended = () => undefined as void;
  const mine = { takeOver, ended: new Promise<void>((resolve) => (ended = resolve)) };
  const before = current;
  current = mine;
  before?.takeOver();
  // The earlier sign-in frees the port before this one binds it.
  if (before) await before.ended;
  let listener: LoopbackHandle;
  try {
    if (cancelled) throw new Error(OAUTH_TAKEN_OVER);
    if (options.signal?.aborted) throw new Error(OAUTH_CANCELLED_BY_USER);
    listener = await startOAuthLoopback({ port: loopbackPort(), path: "/", state });
  } catch (error) {
    if (current === mine) current = null;
    ended();
    throw error;
  }
  let stopWatching: UnlistenFn = async () => undefined;
  options.signal?.addEventListener("abort", onAbort);
  try {
    const redirectUri = `http://${OAUTH_LOOPBACK_HOST}:${listener.port}/`;
    const pkce = endpoint.pkce ? await createPkcePair() : null;
    const { url } = buildAuthorizationUrl({
      providerId,
      state,
      redirectUri,
      ...(pkce ? { codeChallenge: pkce.challenge } : {}),
      ...(options.scopes ? { scopes: options.scopes } : {}),
    });
    // Subscribed before the browser opens, so a fast redirect is not missed.
    const { redirect, stop } = await listener.armRedirect(options.timeoutMs ?? OAUTH_REDIRECT_TIMEOUT_MS);
    stopWaiting = stop;
    if (cancelled || options.signal?.aborted) stop();
    // An unhandled rejection must not escape while the browser is being opened.
    redirect.catch(() => undefined);
    options.onAuthorizeUrl?.(url);
    // A caller that shows no address ends the sign-in when no browser opens; one that shows it waits on.
    let openerError: string | undefined;
    stopWatching = await openWatched(url, (why) => {
      if (options.onOpenerFailed) return options.onOpenerFailed(why);
      openerError = why;
      stop();
    });
    let raw: string;
    try {
      raw = await redirect;
    } catch (error) {
      if (cancelled) throw new Error(takenOver ? OAUTH_TAKEN_OVER : OAUTH_CANCELLED_BY_USER);
      if (openerError !== undefined) throw new Error(openerError);
      throw error;
    }
    let back: URL;
    try {
      back = new URL(raw);
    } catch {
      throw new Error(`oauth_invalid_redirect: ${raw}`);
    }
    const error = back.searchParams.get("error");
    if (error !== null) throw new Error(`oauth_provider_error: ${error}`);
    if (!stateMatches(state, back.searchParams.get("state"))) throw new Error("oauth_state_mismatch: the redirect state did not match.");
    const code = back.searchParams.get("code");
    if (!code) throw new Error("oauth_no_code: no authorization code in the redirect.");

    const tokens = await exchangeAuthorizationCode({ providerId, code, redirectUri, ...(pkce ? { codeVerifier: pkce.verifier } : {}) });
    const { email } = await verifyOAuthAccount(providerId, tokens.accessToken);
    const label = options.accountLabel?.trim() || email || `${endpoint.slug} account`;
    return await saveOAuthAccount({
      ctx,
      providerId,
      accountLabel: label,
      tokens,
      ...(email ? { externalAccountEmail: email } : {}),
      scopes: options.scopes ?? endpoint.defaultScopes,
    });
  } finally {
    options.signal?.removeEventListener("abort", onAbort);
    stopWaiting();
    void stopWatching().catch(() => undefined);
    await listener.cancel();
    if (current === mine) current = null;
    ended();
  }
}
