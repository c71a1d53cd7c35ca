/** The risk class of a shell command line, judged on its words and operators. */
import type { RiskClass } from "./registry";
import { isSecretPath, isStartupOrAppPath } from "./sensitive-paths";
import { isSubstituted, parseShellLine, type SimpleCommand } from "./shell-command";

export interface ShellFacts {
  /** Redirection targets (as written) known not to exist yet: writing them destroys nothing. */
  missingTargets?: ReadonlySet<string>;
}

const RANK: Readonly<Record<string, number>> = { read_only: 0, process_exec: 1, credential_access: 2, destructive: 3 };
type ShellRisk = "read_only" | "process_exec" | "credential_access" | "destructive";

function higher(a: ShellRisk, b: ShellRisk): ShellRisk {
  return RANK[b] > RANK[a] ? b : a;
}

const FORK_BOMB = /:\(\)\s*\{.*\}\s*;/;

const WRITE_REDIRECTS = new Set([">", ">>", ">|", "&>", "&>>", ">&", "<>"]);
const CLOBBER_REDIRECTS = new Set([">", ">|", "&>", ">&", "<>"]);
const DEVICES = new Set(["/dev/null", "/dev/stdout", "/dev/stderr", "/dev/tty", "nul"]);

const ELEVATE = new Set(["sudo", "doas", "su", "runas", "pkexec"]);
const ALWAYS_DESTRUCTIVE = new Set([
  "rm",
  "unlink",
  "shred",
  "wipe",
  "srm",
  "wipefs",
  "truncate",
  "mkswap",
  "fdisk",
  "sfdisk",
  "gdisk",
  "cfdisk",
  "parted",
  "format",
  "diskpart",
  "del",
  "erase",
  "kill",
  "pkill",
  "killall",
  "taskkill",
  "shutdown",
  "reboot",
  "poweroff",
  "halt",
  "remove-item",
  "ri",
  "clear-content",
  "format-volume",
  "clear-disk",
  "stop-process",
  "stop-computer",
  "restart-computer",
]);
const SHELLS = new Set(["sh", "bash", "dash", "zsh", "ksh", "mksh", "fish", "ash"]);
const INTERPRETERS = new Set([...SHELLS, "python", "python3", "perl", "ruby", "node", "php", "pwsh", "powershell", "iex", "invoke-expression"]);
/** Programs that run the command that follows their own options. */
const WRAPPERS = new Set(["busybox", "env", "nice", "nohup", "timeout", "time", "command", "builtin", "exec", "stdbuf", "ionice", "setsid", "unbuffer", "watch", "xargs", "chrt", "taskset", "flock", "caffeinate"]);
/** Their options that take a separate value. */
const WRAPPER_VALUE_OPTIONS = new Set(["-n", "-c", "-s", "-k", "-u", "-i", "-o", "-e", "-p", "-d", "-a", "-L", "-P", "-I", "-E", "--signal", "--kill-after"]);

/** Viewers that change nothing, with the options that would make them write or run something. */
const READERS: Readonly<Record<string, (args: readonly string[]) => boolean>> = {
  ls: () => true,
  dir: () => true,
  pwd: () => true,
  echo: () => true,
  cat: () => true,
  type: () => true,
  which: () => true,
  where: () => true,
  whoami: () => true,
  uname: () => true,
  hostname: (args) => args.length === 0,
  date: (args) => args.every((arg) => arg.startsWith("+") || arg === "-u" || arg === "-R" || arg === "-I"),
  head: () => true,
  tail: () => true,
  wc: () => true,
  stat: () => true,
  file: () => true,
  du: () => true,
  df: () => true,
  grep: () => true,
  egrep: () => true,
  fgrep: () => true,
  rg: (args) => !args.some((arg) => arg.startsWith("--pre")),
  tree: (args) => !args.some((arg) => arg === "-o" || arg.startsWith("-o") || arg.startsWith("--output")),
  sort: (args) => !args.some((arg) => /^-[a-z]*o/i.test(arg) || arg.startsWith("--output") || arg.startsWith("--compress-program")),
  find: (args) => !args.some((arg) => /^-(delete|exec|execdir|ok|okdir|fprint|fprint0|fprintf|fls)$/.test(arg)),
  node: (args) => args.length === 1 && args[0] === "--version",
  git: gitReads,
};

const GIT_READS = new Set(["status", "log", "diff", "show"]);
const GIT_BRANCH_CHANGES = /^(-d|-D|--delete|-m|-M|--move|-c|-C|--copy|-f|--force|-u|--set-upstream-to.*|--unset-upstream|--edit-description|-t|--track.*|--no-track)$/;

function gitReads(args: readonly string[]): boolean {
  const sub = args[0];
  if (sub === "--version") return args.length === 1;
  if (GIT_READS.has(sub)) return !args.some((arg) => arg.startsWith("--output") || arg.startsWith("--ext-diff"));
  if (sub === "branch") {
    const rest = args.slice(1);
    if (rest.some((arg) => GIT_BRANCH_CHANGES.test(arg))) return false;
    const listing = rest.some((arg) => arg === "-l" || arg === "--list" || arg.startsWith("--contains") || arg.startsWith("--merged") || arg.startsWith("--no-merged") || arg.startsWith("--points-at"));
    return listing || rest.every((arg) => arg.startsWith("-"));
  }
  return false;
}

function programName(word: string): string {
  const base = word.replace(/\\/g, "/").split("/").pop() ?? word;
  return base.toLowerCase().replace(/\.(exe|cmd|bat|com)$/, "");
}

/** The value part of "--opt=value" and "of=value" words, else the word. */
function valueOf(word: string): string {
  const eq = word.indexOf("=");
  return eq > 0 && /^[-A-Za-z_]+$/.test(word.slice(0, eq)) ? word.slice(eq + 1) : word;
}

function namesSecret(words: readonly string[]): boolean {
  return words.some((word) => isSecretPath(valueOf(word)));
}

function namesStartupOrApp(words: readonly string[]): boolean {
  return words.some((word) => isStartupOrAppPath(valueOf(word)));
}

function classifyWords(words: readonly string[], depth: number): ShellRisk {
  if (words.length === 0) return "process_exec";
  const program = programName(words[0]);
  const args = words.slice(1);
  const lower = args.map((arg) => arg.toLowerCase());

  if (ELEVATE.has(program)) return "destructive";
  if (ALWAYS_DESTRUCTIVE.has(program)) return "destructive";
  if (/^mkfs(\.|$)|^mke2fs$/.test(program)) return "destructive";
  if (program === "dd" && args.some((arg) => arg.startsWith("of="))) return "destructive";
  if ((program === "rmdir" || program === "rd") && lower.includes("/s")) return "destructive";
  if (program === "reg" && /^(delete|add|import|restore)$/.test(lower[0] ?? "")) return "destructive";
  if (program === "net" && lower[0] === "user") return "destructive";
  if (program === "git" && lower[0] === "clean" && lower.some((arg) => /^-[a-z]*f/.test(arg) || arg === "--force")) return "destructive";
  if (program === "crontab" && !(args.length === 1 && (args[0] === "-l" || args[0] === "-u"))) return args.includes("-l") ? "process_exec" : "destructive";
  if (program === "schtasks" && lower.some((arg) => /^\/(create|delete|change)$/.test(arg))) return "destructive";
  if (program === "systemctl" && lower.some((arg) => /^(enable|disable|mask|link|preset)$/.test(arg))) return "destructive";
  let floor: ShellRisk = "read_only";
  if (program === "find") {
    if (lower.includes("-delete")) return "destructive";
    args.forEach((arg, i) => {
      if (!/^-(exec|execdir|ok|okdir)$/.test(arg)) return;
      const end = args.findIndex((a, j) => j > i && (a === ";" || a === "+"));
      floor = higher(floor, depth < 8 ? classifyWords(args.slice(i + 1, end < 0 ? undefined : end), depth + 1) : "process_exec");
    });
  }
  if (WRAPPERS.has(program)) {
    if (program === "env" && args.every((arg) => arg.startsWith("-") || arg.includes("="))) return args.length === 0 ? "credential_access" : "process_exec";
    let i = 0;
    while (i < args.length && (args[i].startsWith("-") || /^[A-Za-z_][A-Za-z0-9_]*=/.test(args[i]) || /^\d+(\.\d+)?[smhd]?$/.test(args[i]))) {
      if (WRAPPER_VALUE_OPTIONS.has(args[i]) && i + 1 < args.length) i++;
      i++;
    }
    const inner = depth < 8 ? classifyWords(args.slice(i), depth + 1) : "process_exec";
    return higher("process_exec", inner);
  }
  if (SHELLS.has(program) || program === "cmd" || program === "pwsh" || program === "powershell" || program === "eval") {
    const flag = program === "eval" ? -1 : lower.findIndex((arg) => arg === "-c" || arg === "/c" || arg === "/k" || arg === "-command" || arg === "-lc" || arg === "-ic");
    if (program === "eval" || flag >= 0) {
      const script = program === "eval" || program === "cmd" ? args.slice(flag + 1).join(" ") : (args[flag + 1] ?? "");
      return higher("process_exec", depth < 8 ? classifyLine(script, {}, depth + 1) : "process_exec");
    }
  }
  return higher(floor, ownRisk(program, args, lower));
}

function ownRisk(program: string, args: readonly string[], lower: readonly string[]): ShellRisk {
  if (program === "printenv" || (program === "set" && args.length === 0)) return "credential_access";
  if (program === "security" && lower[0] === "find-generic-password") return "credential_access";
  if (namesSecret(args)) return "credential_access";
  const reader = READERS[program];
  if (reader?.(args) && !args.some(isSubstituted)) return "read_only";
  if (namesStartupOrApp(args)) return "destructive";
  return "process_exec";
}

function classifyCommand(command: SimpleCommand, facts: ShellFacts, depth: number): ShellRisk {
  let risk = classifyWords(command.words, depth);
  if (command.assignments.length > 0) risk = higher(risk, "process_exec");
  if (command.pipedInto && command.words.length > 0 && INTERPRETERS.has(programName(command.words[0]))) {
    const scriptArgs = command.words.slice(1).filter((word) => !word.startsWith("-"));
    // Code read from a pipe (a download, as often as not) runs unseen.
    if (scriptArgs.length === 0) risk = "destructive";
  }
  for (const redirect of command.redirects) {
    const target = redirect.target;
    if (WRITE_REDIRECTS.has(redirect.op)) {
      if (redirect.op === ">&" && /^(\d+|-)$/.test(target)) continue;
      if (DEVICES.has(target.toLowerCase())) continue;
      if (isStartupOrAppPath(target)) return "destructive";
      if (CLOBBER_REDIRECTS.has(redirect.op) && !facts.missingTargets?.has(target)) risk = "destructive";
      else risk = higher(risk, "process_exec");
    } else if (isSecretPath(target)) {
      risk = higher(risk, "credential_access");
    }
  }
  return risk;
}

function classifyLine(line: string, facts: ShellFacts, depth: number): ShellRisk {
  if (FORK_BOMB.test(line)) return "destructive";
  const parsed = parseShellLine(line);
  if (parsed.commands.length === 0) return "process_exec";
  let risk: ShellRisk = "read_only";
  for (const command of parsed.commands) risk = higher(risk, classifyCommand(command, facts, depth));
  if (risk === "read_only" && (parsed.compound || parsed.commands.length > 1)) return "process_exec";
  return risk;
}

export function classifyShellLine(line: string, facts: ShellFacts = {}): RiskClass {
  return classifyLine(line, facts, 0);
}

export function isDestructiveShellLine(line: string, facts: ShellFacts = {}): boolean {
  return classifyLine(line, facts, 0) === "destructive";
}

/** The files a line's truncating redirections would overwrite, as written (devices and unknowns left out). */
export function clobberedTargets(line: string): string[] {
  const targets = new Set<string>();
  for (const command of parseShellLine(line).commands) {
    for (const redirect of command.redirects) {
      if (!CLOBBER_REDIRECTS.has(redirect.op)) continue;
      const target = redirect.target;
      if ((redirect.op === ">&" && /^(\d+|-)$/.test(target)) || DEVICES.has(target.toLowerCase())) continue;
      if (isSubstituted(target) || target.includes("$")) continue;
      targets.add(target);
    }
  }
  return [...targets];
}
