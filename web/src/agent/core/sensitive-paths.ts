/**
 * Places on disk that matter to the approval policy: start-up and scheduled-task locations, the
 * application's own data folder, secrets, and the artifact store. Pure: paths are compared by their
 * components after normalising, never by asking the file system.
 */

/** The folder names under which the application keeps its data and settings. */
const APP_FOLDERS = new Set(["varnok", "voveda-zezav", "vovedazezav", "com.varnok.app"]);
const APP_PARENTS: readonly string[][] = [
  [".local", "share"],
  [".config"],
  [".cache"],
  ["appdata", "roaming"],
  ["appdata", "local"],
  ["library", "application support"],
];

const SHELL_START_FILES = new Set([
  ".bashrc",
  ".bash_profile",
  ".bash_login",
  ".bash_logout",
  ".profile",
  ".zshrc",
  ".zshenv",
  ".zprofile",
  ".zlogin",
  ".zlogout",
  ".kshrc",
  ".cshrc",
  ".tcshrc",
  ".login",
  ".logout",
  ".xprofile",
  ".xinitrc",
  ".xsession",
  ".xsessionrc",
  ".pam_environment",
  ".inputrc",
  ".npmrc",
  ".gitconfig",
  "microsoft.powershell_profile.ps1",
  "profile.ps1",
]);

/** Component sequences that hold things run at log-in or on a schedule. */
const START_FOLDERS: readonly string[][] = [
  [".ssh"],
  [".config", "autostart"],
  [".config", "systemd"],
  [".config", "fish"],
  [".config", "environment.d"],
  [".config", "plasma-workspace", "env"],
  [".local", "share", "systemd"],
  ["etc", "cron.d"],
  ["etc", "cron.daily"],
  ["etc", "cron.hourly"],
  ["etc", "cron.weekly"],
  ["etc", "cron.monthly"],
  ["etc", "crontab"],
  ["etc", "profile"],
  ["etc", "profile.d"],
  ["etc", "bash.bashrc"],
  ["etc", "environment"],
  ["etc", "xdg", "autostart"],
  ["etc", "systemd"],
  ["etc", "init.d"],
  ["var", "spool", "cron"],
  ["library", "launchagents"],
  ["library", "launchdaemons"],
  ["start menu", "programs", "startup"],
  ["windows", "system32", "tasks"],
  ["windows", "tasks"],
];

/** Component sequences holding credentials or signed-in browser profiles. */
const SECRET_FOLDERS: readonly string[][] = [
  [".ssh"],
  [".gnupg"],
  [".aws"],
  [".azure"],
  [".kube"],
  [".docker"],
  [".config", "gcloud"],
  [".config", "gh"],
  [".config", "chromium"],
  [".config", "google-chrome"],
  [".config", "bravesoftware"],
  [".config", "microsoft-edge"],
  [".mozilla"],
  [".password-store"],
  [".local", "share", "keyrings"],
  ["appdata", "local", "google", "chrome", "user data"],
  ["appdata", "local", "microsoft", "edge", "user data"],
  ["appdata", "roaming", "mozilla"],
  ["library", "keychains"],
];

const SECRET_FILES = new Set([".netrc", ".pgpass", ".git-credentials", ".npmrc", ".pypirc", "credentials", "credentials.json", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"]);

function isSecretName(name: string): boolean {
  if (SECRET_FILES.has(name)) return true;
  if (/^id_[a-z0-9_-]+$/.test(name) && !name.endsWith(".pub")) return true;
  if (name === ".env" || name.startsWith(".env.")) return true;
  return /\.(pem|key|p12|pfx|keystore|jks|kdbx)$/.test(name);
}

/** The lower-cased components of a path, "." and ".." resolved, "~" and a drive kept as a first part. */
export function pathParts(path: string): string[] {
  let value = path.trim().replace(/^file:\/\//i, "");
  value = value.replace(/\\/g, "/");
  const parts: string[] = [];
  for (const raw of value.split("/")) {
    const part = raw.toLowerCase();
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length > 0 && parts[parts.length - 1] !== "..") parts.pop();
      else parts.push("..");
      continue;
    }
    parts.push(part);
  }
  return parts;
}

function indexOfRun(parts: readonly string[], run: readonly string[], from = 0): number {
  outer: for (let i = from; i + run.length <= parts.length; i++) {
    for (let j = 0; j < run.length; j++) if (parts[i + j] !== run[j]) continue outer;
    return i;
  }
  return -1;
}

function holdsRun(parts: readonly string[], run: readonly string[]): boolean {
  return indexOfRun(parts, run) >= 0;
}

/** Index of the application folder's component (under one of its parents), or -1. */
function appFolderIndex(parts: readonly string[]): number {
  for (const parent of APP_PARENTS) {
    for (let at = indexOfRun(parts, parent); at >= 0; at = indexOfRun(parts, parent, at + 1)) {
      const folder = parts[at + parent.length];
      if (folder !== undefined && APP_FOLDERS.has(folder)) return at + parent.length;
    }
  }
  return -1;
}

/** Inside the artifact store: "artifacts" in the application's data folder. */
export function isInArtifactStore(path: string): boolean {
  const parts = pathParts(path);
  if (parts.includes("..")) return false;
  const at = appFolderIndex(parts);
  return at >= 0 && parts[at + 1] === "artifacts" && parts.length > at + 2;
}

/**
 * A write here changes what runs at log-in, on a schedule or with every shell, or the application's
 * own settings and approval grants.
 */
export function isStartupOrAppPath(path: string): boolean {
  const parts = pathParts(path);
  const name = parts.at(-1) ?? "";
  if (SHELL_START_FILES.has(name)) return true;
  if (START_FOLDERS.some((run) => holdsRun(parts, run))) return true;
  return appFolderIndex(parts) >= 0 && !isInArtifactStore(path);
}

/** Private keys, credential files, keyrings, browser profiles and .env files. */
export function isSecretPath(path: string): boolean {
  const parts = pathParts(path);
  const name = parts.at(-1) ?? "";
  if (isSecretName(name)) return true;
  return SECRET_FOLDERS.some((run) => holdsRun(parts, run));
}

/** The path as written relative to the home folder, when it starts there; else its normal form. */
function homeRelative(path: string): string {
  const parts = pathParts(path);
  if (parts[0] === "~") return parts.slice(1).join("/");
  if (parts[0] === "home" && parts.length > 2) return parts.slice(2).join("/");
  if (parts[0] === "users" && parts.length > 2) return parts.slice(2).join("/");
  if (/^[a-z]:$/.test(parts[0] ?? "") && parts[1] === "users" && parts.length > 3) return parts.slice(3).join("/");
  return "/" + parts.join("/");
}

/** The components below the home folder, for a path that lies in it (spelled from "~", a user folder or `home`). */
function homeParts(path: string, home?: string): string[] | undefined {
  const parts = pathParts(path);
  if (parts.includes("..")) return undefined;
  if (home) {
    const own = pathParts(home);
    if (own.length > 0 && own.every((part, i) => parts[i] === part)) return parts.slice(own.length);
  }
  if (parts[0] === "~") return parts.slice(1);
  if (parts[0] === "root") return parts.slice(1);
  if ((parts[0] === "home" || parts[0] === "users") && parts.length > 1) return parts.slice(2);
  if (/^[a-z]:$/.test(parts[0] ?? "") && parts[1] === "users" && parts.length > 2) return parts.slice(3);
  return undefined;
}

/**
 * A hidden file or folder directly in the home folder, or anything under one: where programs keep what
 * they read at start (shell, editor, git, pip, curl, Python's user site, desktop entries). The artifact
 * store is the application's own output.
 */
export function isHiddenHomePath(path: string, home?: string): boolean {
  const below = homeParts(path, home);
  return below !== undefined && (below[0] ?? "").startsWith(".") && !isInArtifactStore(path);
}

export function samePath(a: string, b: string): boolean {
  const left = pathParts(a);
  const right = pathParts(b);
  if (left.length === right.length && left.every((part, i) => part === right[i])) return true;
  return homeRelative(a) === homeRelative(b);
}

const SYSTEM_ROOTS = new Set(["home", "users", "root", "etc", "tmp", "var", "mnt", "media", "opt", "srv", "usr", "proc", "dev", "run", "private", "volumes"]);

/** Looks like a path on this machine rather than a URL, an id or a path inside some service. */
export function looksLikeLocalPath(value: string): boolean {
  const v = value.trim();
  if (v === "" || v.length > 4096 || v.includes("\n")) return false;
  if (/^file:\/\//i.test(v) || v === "~" || /^~[\\/]/.test(v)) return true;
  if (/^[A-Za-z]:[\\/]/.test(v) || /^\.{1,2}[\\/]/.test(v)) return true;
  // "//home/…" and "/./home/…" name the same place as "/home/…".
  return v.startsWith("/") && SYSTEM_ROOTS.has(pathParts(v)[0] ?? "");
}

/**
 * A folder with a credential place somewhere below it: the root, the home folder or a folder above it, or
 * one on the way to such a place ("~/.config" holds ".config/gh"). A search or scan from here reaches keys.
 */
export function holdsSecretPlace(path: string, home?: string): boolean {
  if (isSecretPath(path)) return true;
  const parts = pathParts(path);
  const spelled = path.trim().replace(/^file:\/\//i, "");
  if (parts.length === 0) return /^[\\/]/.test(spelled);
  if (parts.length === 1 && (["home", "users"].includes(parts[0]) || /^[a-z]:$/.test(parts[0]))) return true;
  if (parts.length === 2 && /^[a-z]:$/.test(parts[0]) && parts[1] === "users") return true;
  if (home) {
    const own = pathParts(home);
    if (parts.length <= own.length && parts.every((part, i) => own[i] === part)) return true;
  }
  const below = homeParts(path, home);
  if (below === undefined) return false;
  return SECRET_FOLDERS.some((run) => run.length > below.length && below.every((part, i) => run[i] === part)) || below.length === 0;
}

/** Whether `path` is `folder` or lies inside it, both as the file system gave them (absolute). */
export function isWithin(path: string, folder: string): boolean {
  const base = folder.replace(/[\\/]+$/, "");
  if (base === "") return path.startsWith("/");
  return path === base || path.startsWith(`${base}/`) || path.startsWith(`${base}\\`);
}
