/**
 * The web application's one door to the native side.
 *
 * Inside the desktop shell every page gets a bridge object, `window.__VARNOK__`, from the shell's page
 * script (src/shell/page/init.js on the native side). It carries the calling window's label and one call
 * primitive; the same object is installed by the test harness (build/bin/varnok-harness), whose pages reach
 * the same dispatcher and plug-ins over a loopback WebSocket. This module never cares which transport it is.
 *
 * - `invoke(name, args)` calls a native command ("fs_exists") or a plug-in command ("plugin:store|get") and
 *   resolves with its answer, or rejects with its error value: the exact error line as a string
 *   ("Command x not found", "Command plugin:opener|open_path not allowed by ACL", a command's own line).
 * - `invokeResult(name, args)` never rejects: {ok true, value} or {ok false, error} with that line as text.
 * - `isDesktopShell()` tells whether the bridge is present; outside it `invoke` rejects with
 *   "desktop_shell_unavailable: <name>".
 * - Events: `listen`, `once`, `emit`, `emitTo`. Events reach every page that listens, in every window.
 * - Typed wrappers for the plug-ins: `store`, `sql`, `opener`, `dialog`, `oauth`, `path`, `app`.
 *
 * Grants: only the "main" window may call plug-in commands; native commands are open to every window.
 * A new plug-in adds a wrapper here with the command names it registers on the native side
 * (src/shell/plugins/) and its grants (config/app_config.cpp).
 */

/** What the shell's page script installs on `window`. */
export interface ShellBridge {
  /** Label of the window this page lives in: "main" or "overlay". */
  readonly label: string;
  /** "webkit" inside the desktop shell, "harness" under the test harness. */
  readonly transport: "webkit" | "harness";
  /** Sends one call. Resolves with the answer, rejects with the error value (a JSON string). */
  invoke(name: string, args?: unknown): Promise<unknown>;
  /** Registers a callback the shell can run by number (event handlers); `once` drops it after one run. */
  transformCallback(callback: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __VARNOK__?: ShellBridge;
  }
}

export type Args = Record<string, unknown>;

/** Outcome of `invokeResult`. */
export type CommandOutcome<T> = { ok: true; value: T } | { ok: false; error: string };

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VARNOK__;
}

/** True when the page runs inside the desktop shell (or the harness that stands in for it). */
export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

/** The calling window's label, or undefined outside the shell. */
export function windowLabel(): string | undefined {
  return bridge()?.label;
}

/** Calls a native or plug-in command; rejects with the error value unchanged. */
export function invoke<T = unknown>(name: string, args: Args = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(`desktop_shell_unavailable: ${name}`);
  return b.invoke(name, args) as Promise<T>;
}

/** The text of a rejection: the error line itself when it is a string. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Calls a command and never fails: the answer, or the error line as text. */
export async function invokeResult<T = unknown>(name: string, args: Args = {}): Promise<CommandOutcome<T>> {
  try {
    return { ok: true, value: await invoke<T>(name, args) };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

// ---- events -----------------------------------------------------------------------------------------------

/** One delivered event. `id` is the listener's id. */
export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

/** Subscribes to an event by name; the returned function removes the subscription. */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) throw `desktop_shell_unavailable: plugin:event|listen`;
  const callbackId = b.transformCallback((data) => handler(data as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callbackId });
  } catch (error) {
    b.unregisterCallback(callbackId);
    throw error;
  }
  return async () => {
    b.unregisterCallback(callbackId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

/** Like `listen`, removed after the first event. */
export async function once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | undefined;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    handler(e);
    void unlisten?.().catch(() => undefined);
  });
  return unlisten;
}

/** Sends an event to every listener in every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

/** Sends an event to the listeners of one window, by label. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target: { kind: "WebviewWindow", label }, event, payload: payload ?? null });
}

// ---- settings store ---------------------------------------------------------------------------------------

export interface StoreOptions {
  /** Values the store starts with (and returns to on reset). */
  defaults?: Record<string, unknown>;
  /** Write the file after every change (the default), or not (call `save`). */
  autoSave?: boolean;
  /** Start empty even when the file exists. */
  createNew?: boolean;
}

/** A JSON key-value file in the application's data folder (for example "auth.dat"). */
export class Store {
  constructor(readonly rid: number) {}

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>("plugin:store|get", { rid: this.rid, key });
    return exists ? value : undefined;
  }
  set(key: string, value: unknown): Promise<void> {
    return invoke("plugin:store|set", { rid: this.rid, key, value });
  }
  has(key: string): Promise<boolean> {
    return invoke("plugin:store|has", { rid: this.rid, key });
  }
  delete(key: string): Promise<boolean> {
    return invoke("plugin:store|delete", { rid: this.rid, key });
  }
  clear(): Promise<void> {
    return invoke("plugin:store|clear", { rid: this.rid });
  }
  reset(): Promise<void> {
    return invoke("plugin:store|reset", { rid: this.rid });
  }
  keys(): Promise<string[]> {
    return invoke("plugin:store|keys", { rid: this.rid });
  }
  values<T = unknown>(): Promise<T[]> {
    return invoke("plugin:store|values", { rid: this.rid });
  }
  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke("plugin:store|entries", { rid: this.rid });
  }
  length(): Promise<number> {
    return invoke("plugin:store|length", { rid: this.rid });
  }
  reload(): Promise<void> {
    return invoke("plugin:store|reload", { rid: this.rid });
  }
  save(): Promise<void> {
    return invoke("plugin:store|save", { rid: this.rid });
  }
  close(): Promise<void> {
    return invoke("plugin:resources|close", { rid: this.rid });
  }
}

export const store = {
  /** Opens (or creates) the store file; a relative path is in the application's data folder. */
  async load(path: string, options: StoreOptions = {}): Promise<Store> {
    return new Store(await invoke<number>("plugin:store|load", { path, options }));
  },
  /** The already loaded store of that path, if any. */
  async get(path: string): Promise<Store | undefined> {
    const rid = await invoke<number | null>("plugin:store|get_store", { path });
    return rid === null ? undefined : new Store(rid);
  },
};

// ---- SQL (SQLite) -----------------------------------------------------------------------------------------

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** One open database; statements take positional `?` values. */
export class Database {
  constructor(readonly path: string) {}

  execute(query: string, values: unknown[] = []): Promise<QueryResult> {
    return invoke("plugin:sql|execute", { db: this.path, query, values });
  }
  select<T = Record<string, unknown>[]>(query: string, values: unknown[] = []): Promise<T> {
    return invoke("plugin:sql|select", { db: this.path, query, values });
  }
  close(): Promise<boolean> {
    return invoke("plugin:sql|close", { db: this.path });
  }
}

export const sql = {
  /** Opens "sqlite:NAME" (NAME relative to the application's data folder); the same string names it later. */
  async load(connection: string): Promise<Database> {
    return new Database(await invoke<string>("plugin:sql|load", { db: connection }));
  },
};

// ---- URL opener -------------------------------------------------------------------------------------------

export const opener = {
  /** Opens an http, https, mailto or tel address with the system's default handler. */
  openUrl(url: string): Promise<void> {
    return invoke("plugin:opener|open_url", { url });
  },
  /** Shows a file or folder in the file manager. */
  revealItemInDir(path: string | string[]): Promise<void> {
    return invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(path) ? path : [path] });
  },
  /** Emitted with {url, message} when the handler openUrl started fails afterwards (no browser could start). */
  FAILED_EVENT: "opener://failed",
};

// ---- native dialogs ---------------------------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
}

export const dialog = {
  /** The chosen path (a list when `multiple`), or null when the user cancels. */
  open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
    return invoke("plugin:dialog|open", { options });
  },
  /** The chosen path, or null when the user cancels. */
  save(options: SaveDialogOptions = {}): Promise<string | null> {
    return invoke("plugin:dialog|save", { options });
  },
  /** Shows a message box; resolves with the label of the button that closed it. */
  message(message: string, options: MessageDialogOptions = {}): Promise<string> {
    return invoke("plugin:dialog|message", { message, title: options.title, kind: options.kind, okButtonLabel: options.okLabel });
  },
};

// ---- OAuth loopback listener ------------------------------------------------------------------------------

export interface OAuthConfig {
  /** Ports to try in order; the first that binds is used (none: any free port). */
  ports?: number[];
  /** The HTML page the browser gets back. */
  response?: string;
  /** The redirect's path and state: a request with another one is answered 404 and ignored. */
  path?: string;
  state?: string;
}

export const oauth = {
  /** Starts the one-shot loopback listener; resolves with the bound port. It emits "oauth://url". */
  start(config: OAuthConfig = {}): Promise<number> {
    return invoke("plugin:oauth|start", { config });
  },
  cancel(port: number): Promise<void> {
    return invoke("plugin:oauth|cancel", { port });
  },
  URL_EVENT: "oauth://url",
  INVALID_URL_EVENT: "oauth://invalid-url",
};

// ---- paths and application data ---------------------------------------------------------------------------

/** The base folders the shell resolves (numbered as the shell's path plug-in reads them). */
export enum BaseDirectory {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
}

export const path = {
  resolveDirectory(directory: BaseDirectory, sub?: string): Promise<string> {
    return invoke("plugin:path|resolve_directory", { directory, path: sub ?? null });
  },
  /** The application's per-user data folder (where the store and SQL files live). */
  appDataDir(): Promise<string> {
    return invoke("plugin:path|resolve_directory", { directory: BaseDirectory.AppData });
  },
  homeDir(): Promise<string> {
    return invoke("plugin:path|resolve_directory", { directory: BaseDirectory.Home });
  },
  join(...paths: string[]): Promise<string> {
    return invoke("plugin:path|join", { paths });
  },
  dirname(p: string): Promise<string> {
    return invoke("plugin:path|dirname", { path: p });
  },
  basename(p: string, ext?: string): Promise<string> {
    return invoke("plugin:path|basename", { path: p, ext: ext ?? null });
  },
  extname(p: string): Promise<string> {
    return invoke("plugin:path|extname", { path: p });
  },
  isAbsolute(p: string): Promise<boolean> {
    return invoke("plugin:path|is_absolute", { path: p });
  },
};

export const app = {
  getName(): Promise<string> {
    return invoke("plugin:app|name");
  },
  getVersion(): Promise<string> {
    return invoke("plugin:app|version");
  },
  getIdentifier(): Promise<string> {
    return invoke("plugin:app|identifier");
  },
};
