/** Folder-watch triggers: folder snapshots through dir_list/fs_metadata, polling, and the per-file debounce. */
import { invoke } from "../shell/ipc";
import { isAutomationArmed } from "./records";
import type { Automation, AutomationTrigger, FolderWatchEvent, TriggerPayload } from "./types";

export const DEFAULT_POLL_INTERVAL_MS = 2_500;
export const MIN_POLL_INTERVAL_MS = 500;
export const DEFAULT_DEBOUNCE_MS = 750;
/** How many folders deep a watch with subfolders goes. */
export const MAX_WATCH_DEPTH = 12;

type FolderWatchTrigger = Extract<AutomationTrigger, { kind: "folder_watch" }>;
export type FileEvent = "file_created" | "file_modified";

export interface SnapshotEntry {
  path: string;
  signature: string;
}

/** Normalised path -> entry; only files whose name matches the trigger's pattern. */
export type FolderSnapshot = Map<string, SnapshotEntry>;

export interface FolderChange {
  filePath: string;
  event: FileEvent;
}

export interface FolderWatchServices {
  /** The user's automations of every workspace, drafts left out. */
  listAutomations(userId: string): Promise<Automation[]>;
  startRun(automationId: string, payload: TriggerPayload): Promise<unknown>;
}

export function normalizeWatchPath(path: string): string {
  return path.replace(/[\\/]+$/, "").toLowerCase();
}

export function lastPathComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

function globToRegExp(pattern: string): RegExp {
  let source = "";
  for (const ch of pattern) {
    if (ch === "*") source += "[\\s\\S]*";
    else if (ch === "?") source += "[\\s\\S]";
    else source += ch.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
  }
  return new RegExp(`^${source}$`, "iu");
}

/** A "*"/"?" glob over the whole last path component, ignoring letter case; blank matches everything. */
export function matchesFilePattern(filePath: string, pattern?: string): boolean {
  if (!pattern || pattern.trim() === "") return true;
  return globToRegExp(pattern).test(lastPathComponent(filePath));
}

interface Metadata {
  is_dir?: boolean;
  is_file?: boolean;
  size?: number;
  modified_unix?: number;
}

async function readMetadata(path: string): Promise<Metadata | null> {
  try {
    const answer = await invoke<unknown>("fs_metadata", { path });
    const parsed = typeof answer === "string" ? JSON.parse(answer) : answer;
    return parsed && typeof parsed === "object" ? (parsed as Metadata) : null;
  } catch {
    return null;
  }
}

function signatureOf(meta: Metadata | null): string {
  const size = typeof meta?.size === "number" ? meta.size : 0;
  const modified = typeof meta?.modified_unix === "number" ? meta.modified_unix : 0;
  return `${size}:${modified}`;
}

function childPath(folder: string, name: string): string {
  const sep = folder.includes("\\") ? "\\" : "/";
  return `${folder.replace(/[\\/]+$/, "")}${sep}${name}`;
}

async function listNames(folder: string): Promise<string[] | null> {
  try {
    const answer = await invoke<unknown>("dir_list", { path: folder });
    return Array.isArray(answer) ? answer.filter((n): n is string => typeof n === "string") : null;
  } catch {
    return null;
  }
}

/** The folder with its links followed, so that a link back up is seen as a folder already walked. */
async function realFolder(folder: string): Promise<string> {
  try {
    const answer = await invoke<unknown>("fs_resolve_paths", { paths: [folder], workingDir: null });
    return Array.isArray(answer) && typeof answer[0] === "string" && answer[0] !== "" ? answer[0] : normalizeWatchPath(folder);
  } catch {
    return normalizeWatchPath(folder);
  }
}

interface Walk {
  trigger: FolderWatchTrigger;
  previous: FolderSnapshot | null;
  out: FolderSnapshot;
  /** Real paths of the folders walked in this snapshot. */
  visited: Set<string>;
}

async function collect(folder: string, walk: Walk, depth: number): Promise<boolean> {
  const { trigger, previous, out } = walk;
  const names = await listNames(folder);
  if (names === null) {
    // An unreadable subfolder keeps what it held, so its files do not all come back as new later.
    if (previous) {
      const prefix = normalizeWatchPath(folder);
      for (const [key, entry] of previous) if (key.startsWith(`${prefix}/`) || key.startsWith(`${prefix}\\`)) out.set(key, entry);
    }
    return false;
  }
  for (const name of names) {
    const path = childPath(folder, name);
    const meta = await readMetadata(path);
    if (meta?.is_dir) {
      if (!trigger.includeSubfolders || depth >= MAX_WATCH_DEPTH) continue;
      const real = await realFolder(path);
      if (walk.visited.has(real)) continue;
      walk.visited.add(real);
      await collect(path, walk, depth + 1);
      continue;
    }
    if (meta && meta.is_file === false) continue;
    if (!matchesFilePattern(path, trigger.pattern)) continue;
    out.set(normalizeWatchPath(path), { path, signature: signatureOf(meta) });
  }
  return true;
}

/**
 * The matching files under the watched folder. Fails when the folder itself cannot be listed: a folder
 * that is briefly unreadable must not look empty, or every file in it would count as new afterwards.
 * Subfolders are walked once each by their real path and at most `MAX_WATCH_DEPTH` deep, so folder links
 * that lead back up end.
 */
export async function takeFolderSnapshot(trigger: FolderWatchTrigger, previous: FolderSnapshot | null = null): Promise<FolderSnapshot> {
  const root = trigger.path.trim();
  const out: FolderSnapshot = new Map();
  const visited = new Set<string>(trigger.includeSubfolders ? [await realFolder(root)] : []);
  if (!(await collect(root, { trigger, previous, out, visited }, 0))) throw new Error(`folder_unreadable:${root}`);
  return out;
}

export function diffSnapshots(previous: FolderSnapshot, next: FolderSnapshot): FolderChange[] {
  const changes: FolderChange[] = [];
  for (const [key, entry] of next) {
    const before = previous.get(key);
    if (!before) changes.push({ filePath: entry.path, event: "file_created" });
    else if (before.signature !== entry.signature) changes.push({ filePath: entry.path, event: "file_modified" });
  }
  return changes;
}

function eventMatches(wanted: FolderWatchEvent | undefined, event: FileEvent): boolean {
  const want = wanted ?? "file_created";
  return want === "file_created_or_modified" || want === event;
}

const debounceTimers = new Map<string, ReturnType<typeof setTimeout>>();

export function clearFolderDebounces(): void {
  for (const timer of debounceTimers.values()) clearTimeout(timer);
  debounceTimers.clear();
}

/** Starts, after the trigger's debounce and stable-for wait, one run per matching automation and file. */
export async function dispatchFolderEvent(
  services: FolderWatchServices,
  input: { userId: string; watchedPath: string; filePath: string; event: FileEvent },
): Promise<void> {
  const watched = normalizeWatchPath(input.watchedPath);
  const automations = await services.listAutomations(input.userId);
  for (const automation of automations) {
    const trigger = automation.trigger;
    if (!isAutomationArmed(automation) || trigger.kind !== "folder_watch") continue;
    if (normalizeWatchPath(trigger.path) !== watched || !eventMatches(trigger.event, input.event) || !matchesFilePattern(input.filePath, trigger.pattern)) continue;
    const key = `${automation.id}:${input.filePath}`;
    const pending = debounceTimers.get(key);
    if (pending !== undefined) clearTimeout(pending);
    const wait = (trigger.debounceMs ?? DEFAULT_DEBOUNCE_MS) + (trigger.stableForMs ?? 0);
    debounceTimers.set(
      key,
      setTimeout(() => {
        debounceTimers.delete(key);
        const payload: TriggerPayload = {
          kind: "folder_watch",
          reason: "folder_watch",
          watchedPath: input.watchedPath,
          folderPath: input.watchedPath,
          filePath: input.filePath,
          fileName: lastPathComponent(input.filePath),
          eventType: input.event,
          detectedAt: new Date().toISOString(),
          pattern: trigger.pattern,
        };
        if (payload.pattern === undefined) delete payload.pattern;
        services.startRun(automation.id, payload).catch(() => undefined);
      }, wait),
    );
  }
}

export interface FolderWatchHandle {
  stop(): void;
  /** Settles when the first snapshot has been taken (or failed). */
  ready: Promise<void>;
}

/** Polls one automation's folder; files present when the watch starts are never reported. */
export function startFolderWatch(services: FolderWatchServices, automation: Automation): FolderWatchHandle | null {
  const trigger = automation.trigger;
  if (trigger.kind !== "folder_watch" || trigger.path.trim() === "") return null;
  const watchedPath = trigger.path;
  const interval = Math.max(MIN_POLL_INTERVAL_MS, trigger.pollIntervalMs ?? DEFAULT_POLL_INTERVAL_MS);
  let stopped = false;
  let snapshot: FolderSnapshot | null = null;
  let polling = false;

  const poll = async (): Promise<void> => {
    // A tick that finds the previous poll still running is skipped: slow listings never pile up.
    if (polling || stopped) return;
    polling = true;
    try {
      let next: FolderSnapshot;
      try {
        next = await takeFolderSnapshot(trigger, snapshot);
      } catch {
        return;
      }
      if (stopped) return;
      const previous = snapshot;
      snapshot = next;
      if (previous === null) return;
      for (const change of diffSnapshots(previous, next)) {
        await dispatchFolderEvent(services, { userId: automation.userId, watchedPath, filePath: change.filePath, event: change.event }).catch(() => undefined);
      }
    } finally {
      polling = false;
    }
  };

  const ready = poll();
  const timer = setInterval(() => void poll(), interval);
  return {
    ready,
    stop() {
      stopped = true;
      clearInterval(timer);
      snapshot = null;
    },
  };
}
