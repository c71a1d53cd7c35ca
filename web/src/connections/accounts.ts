/**
 * Connected accounts: one list of records for every user of the installation, kept in local storage.
 * Records hold secret keys only; every token and typed credential lives in the secret store.
 */
import { accountTokenKey, getConnectionSecret, readConnectionSecretSync, setConnectionSecret, userCredentialKey } from "../data/secrets";

export { accountTokenKey, userCredentialKey };

export const ACCOUNTS_STORAGE_KEY = "connected_accounts";
/** Set once a signed-in user has taken over the accounts made before sign-in. */
export const LOCAL_ADOPTED_STORAGE_KEY = "connected_accounts_local_adopted";
export const LOCAL_USER_ID = "local";

export interface ConnectionContext {
  userId: string;
  workspaceId?: string;
}

export const DEFAULT_CONNECTION_CONTEXT: ConnectionContext = { userId: LOCAL_USER_ID };

export interface ConnectedAccount {
  id: string;
  userId: string;
  workspaceId?: string;
  providerId: string;
  accountLabel: string;
  externalAccountId?: string;
  externalAccountEmail?: string;
  externalWorkspaceId?: string;
  externalWorkspaceName?: string;
  authType: string;
  scopes: string[];
  status: string;
  expiresAt?: string;
  connectedAt: string;
  updatedAt: string;
  metadata?: Record<string, unknown>;
  tokenRef?: string;
  refreshTokenRef?: string;
  lastTestedAt?: string;
  /** How the last Test ended; a failed one leaves the account marked until a Test passes. */
  lastTestResult?: "passed" | "failed";
  lastTestMessage?: string;
}

export type TokenMap = Record<string, string | null | undefined>;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

let accounts: ConnectedAccount[] | null = null;

function list(): ConnectedAccount[] {
  if (accounts) return accounts;
  accounts = [];
  try {
    const raw = storage()?.getItem(ACCOUNTS_STORAGE_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : [];
    if (Array.isArray(parsed)) {
      accounts = parsed.filter((r): r is ConnectedAccount => !!r && typeof r === "object" && typeof (r as ConnectedAccount).id === "string");
    }
  } catch {
    accounts = [];
  }
  return accounts;
}

function save(): void {
  try {
    storage()?.setItem(ACCOUNTS_STORAGE_KEY, JSON.stringify(list()));
  } catch {
    // The in-memory list stays authoritative for this run.
  }
}

/** Drops the in-memory list so the next use reads storage again (a new run, in tests). */
export function resetConnectedAccountsCache(): void {
  accounts = null;
}

function nowIso(): string {
  return new Date().toISOString();
}

function newAccountId(): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // fall through
  }
  return `id-${Math.random().toString(36).slice(2)}-${Date.now()}`;
}

const copy = (a: ConnectedAccount): ConnectedAccount => structuredClone(a);

export interface CreateConnectedAccountInput {
  ctx: ConnectionContext;
  providerId: string;
  accountLabel: string;
  externalAccountId?: string;
  externalAccountEmail?: string;
  externalWorkspaceId?: string;
  externalWorkspaceName?: string;
  authType: string;
  scopes?: string[];
  status?: string;
  expiresAt?: string;
  metadata?: Record<string, unknown>;
  tokens?: TokenMap;
}

export async function createConnectedAccount(input: CreateConnectedAccountInput): Promise<ConnectedAccount> {
  const id = newAccountId();
  const now = nowIso();
  const record: ConnectedAccount = {
    id,
    userId: input.ctx.userId,
    ...(input.ctx.workspaceId ? { workspaceId: input.ctx.workspaceId } : {}),
    providerId: input.providerId,
    accountLabel: input.accountLabel,
    ...(input.externalAccountId !== undefined ? { externalAccountId: input.externalAccountId } : {}),
    ...(input.externalAccountEmail !== undefined ? { externalAccountEmail: input.externalAccountEmail } : {}),
    ...(input.externalWorkspaceId !== undefined ? { externalWorkspaceId: input.externalWorkspaceId } : {}),
    ...(input.externalWorkspaceName !== undefined ? { externalWorkspaceName: input.externalWorkspaceName } : {}),
    authType: input.authType,
    scopes: input.scopes ?? [],
    status: input.status ?? "connected",
    ...(input.expiresAt !== undefined ? { expiresAt: input.expiresAt } : {}),
    connectedAt: now,
    updatedAt: now,
    ...(input.metadata !== undefined ? { metadata: input.metadata } : {}),
  };
  for (const [kind, value] of Object.entries(input.tokens ?? {})) {
    if (!value) continue;
    const key = accountTokenKey(id, kind);
    await setConnectionSecret(key, value);
    if (kind === "refresh_token") record.refreshTokenRef = key;
    else if (!record.tokenRef) record.tokenRef = key;
  }
  list().push(record);
  save();
  return copy(record);
}

export type ConnectedAccountPatch = Partial<Omit<ConnectedAccount, "id">> & { tokens?: TokenMap };

export async function updateConnectedAccount(id: string, patch: ConnectedAccountPatch): Promise<ConnectedAccount | null> {
  if (!list().some((a) => a.id === id)) return null;
  const { tokens, ...fields } = patch;
  const refs: Partial<ConnectedAccount> = {};
  for (const [kind, value] of Object.entries(tokens ?? {})) {
    if (!value) continue;
    const key = accountTokenKey(id, kind);
    await setConnectionSecret(key, value);
    if (kind === "refresh_token") refs.refreshTokenRef = key;
    else refs.tokenRef = key;
  }
  // Applied to the list as it stands after the secret writes.
  const record = list().find((a) => a.id === id);
  if (!record) return null;
  Object.assign(record, fields, refs, { updatedAt: nowIso() });
  save();
  return copy(record);
}

export async function deleteConnectedAccount(id: string): Promise<void> {
  const record = list().find((a) => a.id === id);
  if (!record) return;
  for (const ref of [record.tokenRef, record.refreshTokenRef]) if (ref) await setConnectionSecret(ref, "");
  const current = list();
  const index = current.findIndex((a) => a.id === id);
  if (index >= 0) current.splice(index, 1);
  save();
}

export function listConnectedAccounts(ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ConnectedAccount[] {
  return list().filter((a) => a.userId === ctx.userId).map(copy);
}

export function listProviderAccounts(providerId: string, ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ConnectedAccount[] {
  return listConnectedAccounts(ctx).filter((a) => a.providerId === providerId);
}

/**
 * Whether the account works in the context's project: typed credentials are stored per project, signed-in
 * (OAuth) tokens belong to the account and work in every project.
 */
export function accountUsableIn(account: ConnectedAccount, ctx: ConnectionContext): boolean {
  return account.authType !== "api_key" || (account.workspaceId ?? "") === (ctx.workspaceId ?? "");
}

/** The user's accounts of the provider that work in the context's project. */
export function usableProviderAccounts(providerId: string, ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ConnectedAccount[] {
  return listProviderAccounts(providerId, ctx).filter((a) => accountUsableIn(a, ctx));
}

export function primaryOf(accounts: ConnectedAccount[]): ConnectedAccount | null {
  return accounts.find((a) => a.status === "connected") ?? accounts[0] ?? null;
}

export function primaryConnectedAccount(providerId: string, ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): ConnectedAccount | null {
  return primaryOf(usableProviderAccounts(providerId, ctx));
}

export function setConnectedAccountStatus(id: string, status: string): void {
  const record = list().find((a) => a.id === id);
  if (!record) return;
  const now = nowIso();
  Object.assign(record, { status, updatedAt: now, lastTestedAt: now });
  save();
}

/** Whether a signed-in user has taken over this installation's "local" accounts. */
export function localAccountsAdopted(): boolean {
  try {
    return storage()?.getItem(LOCAL_ADOPTED_STORAGE_KEY) === "true";
  } catch {
    return false;
  }
}

/** Moves the accounts made before sign-in to the signed-in user; the count moved. */
export function adoptLegacyLocalConnectedAccounts(userId: string): number {
  if (!userId || userId === LOCAL_USER_ID) return 0;
  let count = 0;
  const now = nowIso();
  for (const record of list()) {
    if (record.userId !== LOCAL_USER_ID) continue;
    record.userId = userId;
    record.updatedAt = now;
    count++;
  }
  if (count > 0) save();
  // From now on a signed-in user never falls back to "local" accounts, so a later user cannot inherit them.
  try {
    storage()?.setItem(LOCAL_ADOPTED_STORAGE_KEY, "true");
  } catch {
    // storage unreachable: nothing to remember
  }
  return count;
}

export async function readAccountSecret(key: string | null | undefined): Promise<string | null> {
  if (!key) return null;
  return readConnectionSecretSync(key) ?? (await getConnectionSecret(key));
}

export interface RefreshedTokens {
  accessToken: string;
  refreshToken?: string;
  expiresAt?: string;
}

export type Refresher = (refreshToken: string) => Promise<RefreshedTokens>;

export const REFRESH_WINDOW_MS = 60_000;

/** Refreshes the access token when it expires within a minute (or has no expiry); true when it did. */
export async function refreshAccountIfExpiring(id: string, refresher: Refresher): Promise<boolean> {
  const record = list().find((a) => a.id === id);
  if (!record?.refreshTokenRef) return false;
  if (record.expiresAt) {
    const at = Date.parse(record.expiresAt);
    if (Number.isFinite(at) && at - Date.now() > REFRESH_WINDOW_MS) return false;
  }
  const refreshToken = await readAccountSecret(record.refreshTokenRef);
  if (!refreshToken) return false;
  const next = await refresher(refreshToken);
  await updateConnectedAccount(id, {
    expiresAt: next.expiresAt,
    status: "connected",
    tokens: { access_token: next.accessToken, ...(next.refreshToken ? { refresh_token: next.refreshToken } : {}) },
  });
  return true;
}

// ---- user-entered credentials ----------------------------------------------------------------------------------

export async function readUserCredentials(ctx: ConnectionContext, providerId: string, fieldKeys: string[]): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const field of fieldKeys) {
    const key = userCredentialKey(ctx.userId, ctx.workspaceId, providerId, field);
    const value = readConnectionSecretSync(key) ?? (await getConnectionSecret(key));
    if (value) out[field] = value;
  }
  return out;
}

export function credentialFieldsOf(account: ConnectedAccount): string[] {
  const fields = account.metadata?.credentialFields;
  return Array.isArray(fields) ? fields.filter((f): f is string => typeof f === "string") : [];
}

export interface SaveApiKeyAccountInput {
  ctx?: ConnectionContext;
  providerId: string;
  fields: Record<string, string | null | undefined>;
  accountLabel: string;
  externalAccountEmail?: string;
  metadata?: Record<string, unknown>;
}

export async function saveApiKeyAccount(input: SaveApiKeyAccountInput): Promise<ConnectedAccount> {
  const ctx = input.ctx ?? DEFAULT_CONNECTION_CONTEXT;
  for (const [field, value] of Object.entries(input.fields)) {
    if (value) await setConnectionSecret(userCredentialKey(ctx.userId, ctx.workspaceId, input.providerId, field), value);
  }
  // Only this project's account is replaced; another project's credentials stay as they are.
  for (const old of usableProviderAccounts(input.providerId, ctx)) if (old.authType === "api_key") await deleteConnectedAccount(old.id);
  return createConnectedAccount({
    ctx,
    providerId: input.providerId,
    accountLabel: input.accountLabel,
    ...(input.externalAccountEmail !== undefined ? { externalAccountEmail: input.externalAccountEmail } : {}),
    authType: "api_key",
    status: "connected",
    metadata: { ...(input.metadata ?? {}), credentialFields: Object.keys(input.fields) },
  });
}

export async function disconnectApiKeyAccount(providerId: string, ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): Promise<void> {
  const account = usableProviderAccounts(providerId, ctx).find((a) => a.authType === "api_key") ?? null;
  if (!account) return;
  for (const field of credentialFieldsOf(account)) {
    await setConnectionSecret(userCredentialKey(ctx.userId, ctx.workspaceId, providerId, field), "");
  }
  await deleteConnectedAccount(account.id);
}

/** This project's typed-credential account of a provider and its stored values: what saving new ones replaces. */
export interface ApiKeyAccountSnapshot {
  providerId: string;
  ctx: ConnectionContext;
  accounts: ConnectedAccount[];
  values: Record<string, string>;
}

export async function snapshotApiKeyAccount(providerId: string, ctx: ConnectionContext = DEFAULT_CONNECTION_CONTEXT): Promise<ApiKeyAccountSnapshot> {
  const accounts = usableProviderAccounts(providerId, ctx).filter((a) => a.authType === "api_key");
  const fields = [...new Set(accounts.flatMap(credentialFieldsOf))];
  return { providerId, ctx, accounts, values: await readUserCredentials(ctx, providerId, fields) };
}

/**
 * Removes the credentials saved since the snapshot and puts back what it holds: the same account records, ids
 * and test results included, and their values, so credentials that worked before are not lost to a refused one.
 */
export async function restoreApiKeyAccount(snapshot: ApiKeyAccountSnapshot): Promise<void> {
  const { providerId, ctx } = snapshot;
  for (const account of usableProviderAccounts(providerId, ctx).filter((a) => a.authType === "api_key")) {
    for (const field of credentialFieldsOf(account)) await setConnectionSecret(userCredentialKey(ctx.userId, ctx.workspaceId, providerId, field), "");
    await deleteConnectedAccount(account.id);
  }
  for (const [field, value] of Object.entries(snapshot.values)) await setConnectionSecret(userCredentialKey(ctx.userId, ctx.workspaceId, providerId, field), value);
  list().push(...snapshot.accounts.map(copy));
  save();
}

/** Takes an account's typed credentials from the project they were stored for into the context's project. */
export async function copyApiKeyAccountTo(account: ConnectedAccount, ctx: ConnectionContext): Promise<ConnectedAccount> {
  const fields = credentialFieldsOf(account);
  const values = await readUserCredentials({ userId: account.userId, ...(account.workspaceId ? { workspaceId: account.workspaceId } : {}) }, account.providerId, fields);
  if (fields.length === 0 || Object.keys(values).length < fields.length) throw new Error(`credentials_missing: the stored ${account.providerId} credentials could not be read; enter them again`);
  const { credentialFields: _fields, ...metadata } = account.metadata ?? {};
  return saveApiKeyAccount({
    ctx,
    providerId: account.providerId,
    accountLabel: account.accountLabel,
    fields: values,
    ...(account.externalAccountEmail !== undefined ? { externalAccountEmail: account.externalAccountEmail } : {}),
    metadata,
  });
}
