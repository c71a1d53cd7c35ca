/**
 * The secret store: secrets by key, cached in memory for synchronous reads and kept in local storage
 * (`connection_secret:<key>`) only in protected form, encrypted for the current OS user by the shell's
 * secret plug-in.
 */
import { errorText, invoke } from "../shell/ipc";

export const SECRET_ENTRY_PREFIX = "connection_secret:";

/** The secret plug-in's mark on every protected value; anything else was stored before protection. */
export const PROTECTED_PREFIX = "dp1:";

/** Build-time settings are read under this prefix first, then under the bare name. */
export const BUILD_SETTINGS_PREFIX = "VITE_";

const PLACEHOLDER_PATTERNS = [
  /^$/,
  /^changeme$/i,
  /^change_me$/i,
  /^todo$/i,
  /^your[_ -]?[a-z0-9_ -]*(key|token|secret|password|id|url).*$/i,
  /^paste[_ -]?(your|the)?[_ -]?.*(key|token|secret|password).*$/i,
  /^<.*>$/i,
  /^\[.*\]$/i,
];

/** True for an empty text and for the usual "put your key here" stand-ins. */
export function isPlaceholderSecret(value: unknown): boolean {
  if (value === null || value === undefined) return true;
  const text = String(value).trim();
  return PLACEHOLDER_PATTERNS.some((pattern) => pattern.test(text));
}

export function isProtectedSecret(value: string): boolean {
  return value.startsWith(PROTECTED_PREFIX);
}

/** Encrypts the text for the current OS user on this machine; the plug-in marks its answer as protected. */
export async function protectSecret(text: string): Promise<string> {
  const sealed = await invoke<unknown>("plugin:secret|protect", { text });
  if (typeof sealed !== "string" || !isProtectedSecret(sealed)) {
    throw new Error("secret_protection_failed: the shell answered no protected value");
  }
  return sealed;
}

/** Decrypts a value made by `protectSecret`; fails for a value this user cannot read. */
export async function unprotectSecret(protectedText: string): Promise<string> {
  if (!isProtectedSecret(protectedText)) throw new Error("secret_unprotect_failed: not a protected value");
  const text = await invoke<unknown>("plugin:secret|unprotect", { text: protectedText });
  if (typeof text !== "string") throw new Error("secret_unprotect_failed: the shell answered no text");
  return text;
}

// ---- cache and entries --------------------------------------------------------------------------------------

const cache = new Map<string, string>();
// Latest write per key, so that a slower earlier write never lands over a later one.
const writeSeq = new Map<string, number>();
const pendingWrites = new Map<string, Promise<unknown>>();
let seqCounter = 0;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function readEntry(key: string): string | null {
  try {
    return storage()?.getItem(SECRET_ENTRY_PREFIX + key) ?? null;
  } catch {
    return null;
  }
}

function writeEntry(key: string, value: string | null): void {
  try {
    const s = storage();
    if (!s) return;
    if (value === null) s.removeItem(SECRET_ENTRY_PREFIX + key);
    else s.setItem(SECRET_ENTRY_PREFIX + key, value);
  } catch {
    // Storage full or unavailable: the cache still answers for this run.
  }
}

/** Keeps a usable value in the cache; an empty or placeholder value removes the key. */
export function cacheSecret(key: string, value: string | null | undefined): void {
  if (value && !isPlaceholderSecret(value)) cache.set(key, value);
  else cache.delete(key);
}

function nextSeq(key: string): number {
  const seq = ++seqCounter;
  writeSeq.set(key, seq);
  return seq;
}

/** Stores (protected) or, for an empty value, deletes the key's secret. */
export async function setConnectionSecret(key: string, value: string): Promise<void> {
  cacheSecret(key, value);
  const seq = nextSeq(key);
  if (!value) {
    writeEntry(key, null);
    return;
  }
  const write = (async () => {
    const protectedText = await protectSecret(value);
    if (writeSeq.get(key) === seq) writeEntry(key, protectedText);
  })();
  pendingWrites.set(key, write);
  try {
    await write;
  } finally {
    if (pendingWrites.get(key) === write) pendingWrites.delete(key);
  }
}

// An entry stored before protection is taken as the plain secret and stored again protected.
async function reprotect(key: string, plain: string, seq: number): Promise<void> {
  try {
    const protectedText = await protectSecret(plain);
    if ((writeSeq.get(key) ?? 0) === seq && readEntry(key) === plain) writeEntry(key, protectedText);
  } catch (error) {
    console.warn(`Secret ${key} stays unprotected until protection is available:`, errorText(error));
  }
}

async function readStored(key: string, seq: number): Promise<string | null> {
  const stored = readEntry(key);
  if (stored === null || stored === "") return null;
  if (!isProtectedSecret(stored)) {
    await reprotect(key, stored, seq);
    return stored;
  }
  try {
    return await unprotectSecret(stored);
  } catch (error) {
    // Written by another OS user or damaged: never hand out the stored text.
    console.warn(`Secret ${key} cannot be read:`, errorText(error));
    return null;
  }
}

/** The stored secret (placeholders included), or null. */
export async function getConnectionSecret(key: string): Promise<string | null> {
  const pending = pendingWrites.get(key);
  if (pending) await pending.catch(() => undefined);
  const seq = writeSeq.get(key) ?? 0;
  const value = await readStored(key, seq);
  if (!value) return null;
  if ((writeSeq.get(key) ?? 0) === seq) cacheSecret(key, value);
  return value;
}

type BuildSettings = Record<string, unknown>;

declare global {
  // Settings the application was started with (scripts/run puts the local stand-ins' addresses here).
  var __VARNOK_START_SETTINGS__: Record<string, unknown> | undefined;
}

// Start settings come before the build's, and after everything the secret store holds.
let buildSettings: () => BuildSettings = () => ({ ...((import.meta.env ?? {}) as BuildSettings), ...(globalThis.__VARNOK_START_SETTINGS__ ?? {}) });

/** Replaces the build-time settings map (tests). */
export function setBuildSettingsSource(source: () => BuildSettings): void {
  buildSettings = source;
}

function buildSetting(name: string): string | null {
  const value = buildSettings()[name];
  return typeof value === "string" && !isPlaceholderSecret(value) ? value : null;
}

/** True when the secret store itself (not the build-time settings) holds a usable value for the key. */
export function hasCachedSecret(key: string): boolean {
  return cache.has(key);
}

/** The cached secret, else the build-time setting (prefixed name, then bare); never a placeholder. */
export function readConnectionSecretSync(key: string): string | null {
  const cached = cache.get(key);
  if (cached !== undefined) return cached;
  return buildSetting(BUILD_SETTINGS_PREFIX + key) ?? buildSetting(key);
}

/** Reads every saved secret into the cache, so synchronous reads answer for secrets of earlier runs. */
export async function loadConnectionSecrets(): Promise<void> {
  const s = storage();
  if (!s) return;
  const keys: string[] = [];
  try {
    for (let i = 0; i < s.length; i++) {
      const name = s.key(i);
      if (name?.startsWith(SECRET_ENTRY_PREFIX)) keys.push(name.slice(SECRET_ENTRY_PREFIX.length));
    }
  } catch {
    return;
  }
  await Promise.all(
    keys.map(async (key) => {
      const seq = writeSeq.get(key) ?? 0;
      const value = await readStored(key, seq);
      // A secret set while loading is newer than what was stored.
      if ((writeSeq.get(key) ?? 0) === seq && value) cacheSecret(key, value);
    }),
  );
}

// ---- key shapes ---------------------------------------------------------------------------------------------

/** "cat:<account id>:<token kind>": one token of a connected account. */
export function accountTokenKey(accountId: string, kind: string): string {
  return `cat:${accountId}:${kind}`;
}

/** "usr:<user id>:<workspace id or ->:<provider id>:<field>": a credential field the user typed. */
export function userCredentialKey(userId: string, workspaceId: string | null | undefined, providerId: string, field: string): string {
  return `usr:${userId}:${workspaceId || "-"}:${providerId}:${field}`;
}

/** "login_pw:<login id>": the password of a saved login. */
export function loginPasswordKey(loginId: string): string {
  return `login_pw:${loginId}`;
}

/** The developer credentials and application settings of the connections pages, by group. */
export const APPLICATION_SECRET_GROUPS: ReadonlyArray<{ title: string; keys: readonly string[] }> = [
  {
    title: "Varnok core",
    keys: [
      "VARNOK_ENV",
      "VARNOK_APP_URL",
      "VARNOK_API_URL",
      "VARNOK_CONNECTIONS_STRICT",
      "VARNOK_ALLOW_MOCK_CONNECTIONS",
      "VARNOK_ENABLE_DEV_PAT_SHORTCUTS",
      "VARNOK_AUTH_EXCHANGE_MODE",
      "VARNOK_OAUTH_CALLBACK_BASE",
    ],
  },
  { title: "Google OAuth app", keys: ["GOOGLE_CLIENT_ID", "GOOGLE_CLIENT_SECRET"] },
  { title: "GitHub OAuth app", keys: ["GITHUB_CLIENT_ID", "GITHUB_CLIENT_SECRET"] },
  { title: "Notion OAuth app", keys: ["NOTION_CLIENT_ID", "NOTION_CLIENT_SECRET"] },
  { title: "Slack OAuth app", keys: ["SLACK_CLIENT_ID", "SLACK_CLIENT_SECRET", "SLACK_SIGNING_SECRET"] },
  { title: "X / Twitter OAuth app", keys: ["X_CLIENT_ID", "X_CLIENT_SECRET", "X_APP_BEARER"] },
  { title: "Meta app", keys: ["META_APP_ID", "META_APP_SECRET"] },
  { title: "Microsoft OAuth app", keys: ["MICROSOFT_CLIENT_ID", "MICROSOFT_CLIENT_SECRET", "MICROSOFT_TENANT_ID"] },
  { title: "Discord app", keys: ["DISCORD_CLIENT_ID", "DISCORD_CLIENT_SECRET"] },
  {
    title: "MCP provider URLs",
    keys: ["HIGGSFIELD_MCP_URL", "CANVA_MCP_URL", "FIGMA_MCP_URL", "LINEAR_MCP_URL", "SUPABASE_MCP_URL", "VERCEL_MCP_URL"],
  },
];
