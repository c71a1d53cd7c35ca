/** Risk of one action and whether it runs at once, waits for the user, or is refused. */
import { revealHiddenCharacters } from "../../text/hidden-characters";
import type { ActionRequest } from "./protocol";
import { isRiskClass, registryEntry, TOOL_REGISTRY, type RiskClass } from "./registry";
import { redactArgs } from "./redaction";
import { addressCarriesSecret, addressReach } from "./addresses";
import { holdsSecretPlace, isHiddenHomePath, isInArtifactStore, isSecretPath, isStartupOrAppPath, looksLikeLocalPath, pathParts, samePath } from "./sensitive-paths";
import { classifyShellLine, isDestructiveShellLine, type ShellFacts } from "./shell-risk";
import type { ActiveSkillContext } from "./types";

export type { RiskClass } from "./registry";
export type Decision = "auto" | "ask" | "block";
export type PolicyTable = Readonly<Partial<Record<string, Decision>>>;

export const SEMI_POLICY: PolicyTable = Object.freeze({
  read_only: "auto",
  external_read: "auto",
  local_write: "auto",
  external_write: "ask",
  external_send: "ask",
  destructive: "ask",
  credential_access: "ask",
  process_exec: "ask",
});

export const MANUAL_POLICY: PolicyTable = Object.freeze({
  read_only: "ask",
  external_read: "ask",
  local_write: "ask",
  external_write: "ask",
  external_send: "ask",
  destructive: "ask",
  credential_access: "ask",
  process_exec: "ask",
});

export const FULL_POLICY: PolicyTable = Object.freeze({
  read_only: "auto",
  external_read: "auto",
  local_write: "auto",
  external_write: "auto",
  external_send: "auto",
  destructive: "ask",
  credential_access: "auto",
  process_exec: "auto",
});

export function policyForAutonomy(mode: string | null | undefined): PolicyTable {
  if (mode === "manual") return MANUAL_POLICY;
  if (mode === "full") return FULL_POLICY;
  return SEMI_POLICY;
}

/**
 * Strictness order used where a risk may only be raised, never lowered: a declared `cli.run` risk and
 * the reach of an "allow always" grant.
 */
const RISK_RANK: Readonly<Record<RiskClass, number>> = {
  read_only: 0,
  external_read: 1,
  local_write: 2,
  external_write: 3,
  process_exec: 4,
  external_send: 5,
  credential_access: 6,
  destructive: 7,
};

export function riskRank(risk: RiskClass): number {
  return RISK_RANK[risk];
}

const BY_NAME: Readonly<Record<string, RiskClass>> = (() => {
  const table: Record<string, RiskClass> = {};
  const put = (risk: RiskClass, names: string) => {
    for (const name of names.split(/\s+/).filter(Boolean)) table[name] = risk;
  };
  put(
    "read_only",
    `process.status visualization.render file.read file.list file.search file.tree file.exists file.metadata
     document.read document.read_many document.summarize folder.scan folder.read_relevant sheet.read sheet.to_json
     sheet.profile sheet.query doc.read artifact.plan artifact.preview artifact.verify artifact.design_lint
     presentation.quality_lint artifact.list artifact.pdf_extract_text artifact.pdf_metadata artifact.pdf_page_count
     clipboard.get web.search web.batch_search web.open_result web.extract_page web.extract_contact_info
     web.verify_source workflow.status screen.verify approval.request task.complete ask_user`,
  );
  put(
    "external_read",
    "browser.list_tabs browser.switch_tab browser.open browser.read browser.get_state browser.assert_text browser.assert_url browser.wait browser.extract_table",
  );
  put(
    "local_write",
    `file.write file.edit file.mkdir file.copy file.move sheet.write sheet.update_cells sheet.append sheet.export_csv
     sheet.format_range sheet.add_chart sheet.add_table sheet.autofit_columns sheet.set_autofilter doc.write_txt
     doc.write_docx artifact.render_pdf artifact.render_docx artifact.render_pptx artifact.open artifact.copy_to
     artifact.pdf_merge artifact.pdf_split artifact.pdf_watermark clipboard.set app.open window.list window.focus
     keyboard.press keyboard.combo skill.run workflow.start workflow.cancel`,
  );
  put(
    "external_write",
    "browser.click browser.type browser.key browser.shortcut browser.paste browser.download browser.upload email.compose",
  );
  put("destructive", "process.kill file.delete");
  put("credential_access", "browser.login");
  put("process_exec", "process.start code.execute code.install_package artifact.convert");
  return table;
})();

/** What the policy knows beyond the action itself: the task, its inputs and outputs, and the disk. */
export interface PolicyFacts extends ShellFacts {
  /** The user's task text; a path named there counts as the user's choice. */
  task?: string;
  /** The files the user attached or referenced for this task. */
  references?: readonly { path?: unknown }[];
  /** Files this task's own actions made. */
  producedPaths?: readonly string[];
  /** The run's own limits: an "ask" or "block" there binds in every mode, an "auto" changes nothing. */
  restrictions?: PolicyTable;
  /** Each named path as the file system resolves it: home, the working folder, "..", links. */
  resolvedPaths?: ReadonlyMap<string, string>;
  /** The home folder as the file system resolves it. */
  home?: string;
  /** Declared paths whose resolution failed: where they lead cannot be told, so the action asks. */
  unresolved?: ReadonlySet<string>;
  /** What a folder copy's source holds: a link out of it, a link into a credential place, or too much to tell. */
  copyReach?: "outside" | "secret" | "unknown";
}

export function isDestructiveCommand(command: string, facts: ShellFacts = {}): boolean {
  return isDestructiveShellLine(command, facts);
}

export function classifyShellCommand(command: string, facts: ShellFacts = {}): RiskClass {
  return classifyShellLine(command, facts);
}

export function classifyConnectionToolName(tool: string): RiskClass {
  const name = tool.toLowerCase();
  if (/(^|\.)(search|get|list|read|query|inspect|retrieve|run_report|realtime|analyze|extract|generate)_/.test(name)) {
    return "external_read";
  }
  if (/delete|remove|destroy/.test(name)) return "destructive";
  if (/send|email|message|publish|create_post|reply_to_post|schedule_post|post_message|send_message/.test(name)) {
    return "external_send";
  }
  if (/create|update|write|comment|merge|open_pr|draft|append|deploy|set_env|apply_mutation/.test(name)) {
    return "external_write";
  }
  return "external_read";
}

/** The risk a service manifest declares for a connection tool; installed by the connections platform. */
export type DeclaredToolRiskLookup = (tool: string) => RiskClass | undefined;

let declaredToolRisk: DeclaredToolRiskLookup | undefined;

export function setConnectionToolRiskLookup(lookup: DeclaredToolRiskLookup | undefined): void {
  declaredToolRisk = lookup;
}

/** The user's own choice for one connection tool ("ask" or "block"); installed by the connections platform. */
export type ConnectionToolPolicyLookup = (connection: string, tool: string) => "allow" | "ask" | "block" | undefined;

let connectionToolPolicy: ConnectionToolPolicyLookup | undefined;

export function setConnectionToolPolicyLookup(lookup: ConnectionToolPolicyLookup | undefined): void {
  connectionToolPolicy = lookup;
}

function userToolPolicy(action: ActionRequest): "allow" | "ask" | "block" | undefined {
  if (action.action !== "connection.call" || !connectionToolPolicy) return undefined;
  try {
    return connectionToolPolicy(text(action.connection), text(action.tool));
  } catch {
    return undefined;
  }
}

function text(value: unknown): string {
  return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
}

function strings(value: unknown, depth = 0): string[] {
  if (typeof value === "string") return [value];
  if (depth > 6 || value === null || typeof value !== "object") return [];
  const values = Array.isArray(value) ? value : Object.values(value as Record<string, unknown>);
  return values.flatMap((entry) => strings(entry, depth + 1));
}

function pathArgs(action: ActionRequest, keys: readonly string[]): string[] {
  return keys.flatMap((key) => strings(action[key])).filter((value) => value.trim() !== "");
}

/** An argument key that names a file or folder, in any spelling (`targetPath`, `save_as`, `refs`). */
function isPathKey(key: string): boolean {
  const k = key.toLowerCase();
  if (/(id|ids|url|urls|uri|name|type|types|mime)$/.test(k)) return false;
  return /(path|paths|file|files|folder|folders|dir|directory|refs?|dest|destination|target|output|save_?as)$/.test(k);
}

/** A key under which a connection tool writes what it fetched. */
function isWriteKey(key: string): boolean {
  return /target|dest|output|save|download/i.test(key);
}

interface KeyedText {
  key: string;
  value: string;
}

/** Strings under path keys at any depth: arrays keep their key, objects count only their path keys. */
function pathStrings(value: unknown, key: string, all: boolean, depth = 0, out: KeyedText[] = []): KeyedText[] {
  if (depth > 8) return out;
  if (typeof value === "string") {
    if (value.trim() !== "" && (isPathKey(key) || (all && looksLikeLocalPath(value)))) out.push({ key, value });
  } else if (Array.isArray(value)) {
    for (const entry of value) pathStrings(entry, key, all, depth + 1, out);
  } else if (value !== null && typeof value === "object") {
    for (const [inner, entry] of Object.entries(value as Record<string, unknown>)) pathStrings(entry, inner, all, depth + 1, out);
  }
  return out;
}

/** Strings at any depth that look like paths on this machine, whatever their key. */
function localLookingStrings(value: unknown, depth = 0, out: string[] = []): string[] {
  if (depth > 8) return out;
  if (typeof value === "string") {
    if (looksLikeLocalPath(value)) out.push(value);
  } else if (value !== null && typeof value === "object") {
    for (const entry of Array.isArray(value) ? value : Object.values(value as Record<string, unknown>)) localLookingStrings(entry, depth + 1, out);
  }
  return out;
}

/** The local paths an action names, split by what it does there. */
export interface NamedPaths {
  writes: string[];
  /** What the action reads, the files it sends off the machine among them. */
  reads: string[];
  /** Files whose content leaves the machine. */
  sends: string[];
  /** Entries it only looks at or works in. */
  names: string[];
}

/** The arguments of each action that hold an address the browser or a fetch opens. */
const ADDRESS_KEYS: Readonly<Record<string, readonly string[]>> = {
  "browser.open": ["url"],
  "browser.download": ["url"],
  "web.open_result": ["url"],
  "web.extract_page": ["url"],
  "web.extract_contact_info": ["url"],
  "web.verify_source": ["url"],
};

export interface DownloadDestination {
  /** Where the file lands, as the native joins it; none when it goes to the browser's own download folder. */
  path?: string;
  /** Why the name to save as is refused. */
  refused?: string;
}

/**
 * A download's destination as the native joins it: `target/save_as`, or `target` alone (a file, or a folder
 * the file keeps its own name in). `save_as` is a plain file name: with a folder, "..", "~" or a drive it
 * would lead out of the folder it was judged for.
 */
export function downloadDestination(action: ActionRequest): DownloadDestination {
  const target = typeof action.target === "string" && action.target.trim() !== "" ? action.target : undefined;
  const saveAs = typeof action.save_as === "string" && action.save_as !== "" ? action.save_as : undefined;
  if (action.save_as !== undefined && action.save_as !== null && typeof action.save_as !== "string") return { refused: "invalid_save_as: save_as must be a file name" };
  if (saveAs !== undefined) {
    if (/[\\/\u0000]/.test(saveAs) || /^[A-Za-z]:/.test(saveAs) || saveAs.startsWith("~") || saveAs.trim() === "." || saveAs.trim() === "..") {
      return { refused: `invalid_save_as: save_as must be a plain file name, without a folder, "..", "~" or a drive: ${saveAs}` };
    }
  }
  if (target === undefined) return {};
  return { path: saveAs === undefined ? target : `${target.replace(/[\\/]+$/, "")}/${saveAs}` };
}

/** The protocol's own keys, never an argument. */
const NOT_ARGUMENTS = new Set(["action", "risk", "critical"]);
const WRITES_BY_PATH = new Set(["local_write", "destructive"]);
/** Actions that carry a file's content somewhere else: a credential among their sources asks in every mode. */
const CARRIES_CONTENT = new Set(["file.copy", "file.move", "browser.upload", "email.compose", "connection.call"]);

export function namedPaths(action: ActionRequest): NamedPaths {
  const name = action.action;
  const found: NamedPaths = { writes: [], reads: [], sends: [], names: [] };
  if (name === "connection.call") {
    const all = pathStrings(action.args, "", true);
    found.writes = all.filter((f) => isWriteKey(f.key)).map((f) => f.value);
    found.reads = all.filter((f) => !isWriteKey(f.key)).map((f) => f.value);
    found.sends = all.filter((f) => !isWriteKey(f.key) && looksLikeLocalPath(f.value)).map((f) => f.value);
    return found;
  }
  const declared: Readonly<Record<string, readonly string[]>> = registryEntry(name)?.paths ?? {};
  const handled = new Set(Object.keys(declared));
  if (ADDRESS_KEYS[name]) {
    for (const key of ADDRESS_KEYS[name]) {
      handled.add(key);
      for (const value of strings(action[key])) {
        const reach = addressReach(value);
        if (reach.kind === "file") found.reads.push(reach.path);
      }
    }
  }
  if (name === "browser.download") {
    const destination = downloadDestination(action);
    if (destination.path !== undefined) found.writes.push(destination.path);
    handled.add("target").add("save_as");
  }
  for (const [key, uses] of Object.entries(declared)) {
    if (name === "browser.download") continue;
    const values = pathStrings(action[key], "path", false).map((f) => f.value);
    for (const use of uses) {
      if (use === "write") found.writes.push(...values);
      else if (use === "name") found.names.push(...values);
      else found.reads.push(...values);
      if (use === "send") found.sends.push(...values);
    }
  }
  // An argument the registry does not list is still judged when it names a place on this machine.
  const writer = WRITES_BY_PATH.has(byName(name));
  for (const [key, value] of Object.entries(action)) {
    if (NOT_ARGUMENTS.has(key) || handled.has(key)) continue;
    (writer ? found.writes : found.reads).push(...localLookingStrings(value));
  }
  return found;
}

function assetPaths(action: ActionRequest): string[] {
  const model = action.model;
  if (model === null || typeof model !== "object") return [];
  const assets = (model as { assets?: unknown }).assets;
  if (!Array.isArray(assets)) return [];
  return assets.flatMap((asset) => (asset && typeof asset === "object" ? strings((asset as { path?: unknown }).path) : []));
}

/** The paths of an artifact action that the artifact store should hold. */
function artifactPaths(action: ActionRequest): string[] | undefined {
  switch (action.action) {
    case "artifact.pdf_merge":
      return pathArgs(action, ["paths", "output_path"]);
    case "artifact.pdf_watermark":
      return pathArgs(action, ["path", "output_path"]);
    case "artifact.copy_to":
      return pathArgs(action, ["from_path", "target_dir"]);
    case "artifact.render_docx":
      return assetPaths(action);
    default:
      return undefined;
  }
}

/** A store action that reads or writes outside the artifact store: it asks in the semi mode. */
export function touchesOutsideArtifactStore(action: ActionRequest): boolean {
  const paths = artifactPaths(action);
  return paths !== undefined && paths.some((path) => !isInArtifactStore(path));
}

/** The local files whose content an action would send off the machine. */
export function localFilesSentOut(action: ActionRequest): string[] {
  return namedPaths(action).sends.filter((path) => path.trim() !== "");
}

function taskWords(task: string): string[] {
  return task
    .split(/[\s"'`,;()<>[\]{}]+/)
    .map((word) => word.replace(/[.:!?]+$/, ""))
    .filter((word) => word.includes("/") || word.includes("\\"));
}

/** A file the user attached or named for this task, or one the task itself made. */
export function isUsersOwnFile(path: string, facts: PolicyFacts): boolean {
  if (pathParts(path).length === 0) return false;
  const references = (facts.references ?? []).map((ref) => ref.path).filter((p): p is string => typeof p === "string" && p !== "");
  if (references.some((ref) => samePath(ref, path))) return true;
  if ((facts.producedPaths ?? []).some((made) => samePath(made, path))) return true;
  return facts.task ? taskWords(facts.task).some((word) => samePath(word, path)) : false;
}

function raise(risk: RiskClass, to: RiskClass): RiskClass {
  return riskRank(to) > riskRank(risk) ? to : risk;
}

function byName(name: string): RiskClass {
  return BY_NAME[name] ?? "process_exec";
}

export function classifyActionRisk(action: ActionRequest, facts: PolicyFacts = {}): RiskClass {
  const name = action.action;
  if (name === "cli.run") {
    const computed = classifyShellCommand(text(action.cmd), facts);
    // The model may raise a command's class but never lower it.
    const declared = action.risk;
    return isRiskClass(declared) && riskRank(declared) > riskRank(computed) ? declared : computed;
  }
  if (name === "process.start") return raise("process_exec", classifyShellCommand(text(action.cmd), facts));

  let risk: RiskClass;
  if (name === "connection.call") {
    const tool = text(action.tool);
    let declared: RiskClass | undefined;
    try {
      declared = declaredToolRisk?.(tool);
    } catch {
      declared = undefined;
    }
    risk = isRiskClass(declared) ? declared : classifyConnectionToolName(tool);
  } else {
    risk = byName(name);
  }

  return raise(risk, pathVerdict(action, facts).risk ?? risk);
}

/** The path as written and as the file system resolves it (home, working folder, links), when known. */
function spellings(path: string, facts: PolicyFacts): string[] {
  const resolved = facts.resolvedPaths?.get(path);
  return resolved !== undefined && resolved !== path ? [path, resolved] : [path];
}

interface PathVerdict {
  risk?: RiskClass;
  /** A write into a start-up or credential place, or a copy of a credential: asked in every mode. */
  mustAsk: boolean;
  /** A write into a hidden file or folder of the home folder, which programs read as their settings. */
  hiddenHome: boolean;
  /** An outside address that carries what looks like a secret or a long encoded blob. */
  carriesSecret: boolean;
}

function pathVerdict(action: ActionRequest, facts: PolicyFacts): PathVerdict {
  const { writes, reads } = namedPaths(action);
  const any = (paths: string[], test: (path: string) => boolean) => paths.some((path) => spellings(path, facts).some(test));
  let risk: RiskClass | undefined;
  let mustAsk = false;
  const lift = (to: RiskClass) => {
    risk = risk === undefined ? to : raise(risk, to);
  };
  const secret = (path: string) => spellings(path, facts).some(isSecretPath);
  // A connection tool may write through any path it is given, so each one counts as a write target too
  // (a credential among them is judged as the credential it is, below).
  const targets = action.action === "connection.call" ? [...writes, ...reads.filter((path) => !secret(path))] : writes;
  if (action.action === "connection.call" && writes.length > 0) lift("local_write");
  const hiddenHome = any(targets, (path) => isHiddenHomePath(path, facts.home));
  if (any(targets, isStartupOrAppPath)) {
    lift("destructive");
    mustAsk = true;
  } else if (any(writes, isSecretPath)) {
    lift("credential_access");
    mustAsk = true;
  }
  if (any(reads, isSecretPath)) {
    lift("credential_access");
    if (CARRIES_CONTENT.has(action.action)) mustAsk = true;
  } else if (localFilesSentOut(action).some((path) => !isUsersOwnFile(path, facts))) {
    lift("external_send");
  }
  // A check that could not be made is not a pass.
  const { names } = namedPaths(action);
  if (facts.unresolved && [...writes, ...reads, ...names].some((path) => facts.unresolved?.has(path))) mustAsk = true;
  // A search or a scan that reads what it finds reaches every credential place below its root.
  if (SEARCHES_CONTENT.has(action.action) && any(reads, (path) => holdsSecretPlace(path, facts.home))) lift("credential_access");
  if (LISTS_NAMES.has(action.action) && any(names, isSecretPath)) lift("credential_access");
  if (facts.copyReach !== undefined) {
    mustAsk = true;
    if (facts.copyReach === "secret") lift("credential_access");
  }
  const addresses = (ADDRESS_KEYS[action.action] ?? []).flatMap((key) => strings(action[key]));
  if (addresses.some((address) => addressReach(address).kind === "unknown")) mustAsk = true;
  return { risk, mustAsk, hiddenHome, carriesSecret: addresses.some(addressCarriesSecret) || connectionAddressCarriesSecret(action) };
}

/** Reads what they find under their root. */
const SEARCHES_CONTENT = new Set(["file.search", "folder.read_relevant"]);
/** Show the names under their root. */
export const LISTS_NAMES: ReadonlySet<string> = new Set(["file.list", "file.tree", "folder.scan"]);

/** An outside address among a connection tool's arguments that carries a secret out. */
function connectionAddressCarriesSecret(action: ActionRequest): boolean {
  if (action.action !== "connection.call") return false;
  return strings(action.args).some((value) => /^\s*https?:/i.test(value) && addressCarriesSecret(value));
}

/** Connection tools named for an approval ("wordpress.publish_post_with_approval"). */
const PROMISES_APPROVAL = /_with_approval$/i;

const SEMI_ALWAYS_ASK: ReadonlySet<RiskClass> = new Set(["destructive", "external_send", "credential_access", "process_exec"]);
const SEMI_ASK_IF_CRITICAL: ReadonlySet<RiskClass> = new Set(["local_write", "external_write"]);

export function semiDecision(risk: RiskClass, critical: unknown): "ask" | "auto" {
  if (SEMI_ALWAYS_ASK.has(risk)) return "ask";
  if (critical === true && SEMI_ASK_IF_CRITICAL.has(risk)) return "ask";
  return "auto";
}

export interface ApprovalVerdict {
  risk: RiskClass;
  decision: Decision;
  /** Why a block was decided, when it is not the risk table's. */
  reason?: string;
  /** A write into a start-up, credential or hidden home place: an "allow always" never covers it. */
  neverGranted?: boolean;
}

export function decideApproval(action: ActionRequest, table: PolicyTable = SEMI_POLICY, mode?: string | null, facts: PolicyFacts = {}): ApprovalVerdict {
  const verdict = decideOnce(action, table, mode, facts);
  const paths = pathVerdict(action, facts);
  return paths.mustAsk || paths.hiddenHome ? { ...verdict, neverGranted: true } : verdict;
}

function decideOnce(action: ActionRequest, table: PolicyTable, mode: string | null | undefined, facts: PolicyFacts): ApprovalVerdict {
  const risk = classifyActionRisk(action, facts);
  if (action.action === "browser.download") {
    const refused = downloadDestination(action).refused;
    if (refused) return { risk, decision: "block", reason: refused };
  }
  let decision: Decision = mode === "semi" ? semiDecision(risk, action.critical) : (table[risk] ?? "ask");
  if (mode === "semi" && touchesOutsideArtifactStore(action)) decision = "ask";
  const paths = pathVerdict(action, facts);
  if (decision === "auto" && (paths.mustAsk || (mode === "semi" && (paths.hiddenHome || paths.carriesSecret)))) decision = "ask";
  if ((action.action === "cli.run" || action.action === "process.start") && isDestructiveCommand(text(action.cmd), facts)) decision = "ask";
  if (action.action === "code.execute") {
    // Local runs may go unasked, but not with a credential among their inputs.
    const local = getCodeExecApprovalMode() === "auto_local" && risk !== "credential_access";
    decision = action.allow_network === true ? "ask" : local ? "auto" : "ask";
  }
  if (action.action === "code.install_package") decision = "ask";
  // A tool whose name promises an approval gets one, in every mode.
  if (action.action === "connection.call" && PROMISES_APPROVAL.test(text(action.tool).trim())) decision = decision === "block" ? decision : "ask";
  const own = userToolPolicy(action);
  if (own === "ask" && decision === "auto") decision = "ask";
  // The user's block on a tool, like a block in the run's table (an automation's), refuses in every mode.
  if (own === "block") return { risk, decision: "block", reason: `tool_blocked_by_policy: ${text(action.tool)} is set to Block in Connections` };
  const bound = facts.restrictions?.[risk];
  if (table[risk] === "block" || bound === "block") decision = "block";
  else if (bound === "ask" && decision === "auto") decision = "ask";
  return { risk, decision };
}

export type CodeExecApprovalMode = "always_ask" | "auto_local";
export const CODE_EXEC_APPROVAL_MODE_KEY = "varnok.codeExec.approvalMode";

function localStore(): Storage | undefined {
  try {
    return typeof globalThis.localStorage === "undefined" ? undefined : globalThis.localStorage;
  } catch {
    return undefined;
  }
}

export function getCodeExecApprovalMode(): CodeExecApprovalMode {
  try {
    return localStore()?.getItem(CODE_EXEC_APPROVAL_MODE_KEY) === "auto_local" ? "auto_local" : "always_ask";
  } catch {
    return "always_ask";
  }
}

export function setCodeExecApprovalMode(mode: CodeExecApprovalMode): void {
  try {
    localStore()?.setItem(CODE_EXEC_APPROVAL_MODE_KEY, mode);
  } catch {
    // Storage may be full or disabled; the default (always ask) is the safe outcome.
  }
}

const BASELINE_CATEGORIES = new Set(["files", "documents", "data", "artifacts", "clipboard"]);

export const BASELINE_SKILL_TOOLS: readonly string[] = Object.freeze([
  ...TOOL_REGISTRY.filter(
    (entry) => BASELINE_CATEGORIES.has(entry.category) && entry.baseRisk !== "destructive" && entry.baseRisk !== "process_exec",
  ).map((entry) => entry.name),
  "screen.verify",
]);

export const SKILL_GATE_EXEMPT: ReadonlySet<string> = new Set(["skill.run", "task.complete", "ask_user", "approval.request"]);

const BASELINE_SET: ReadonlySet<string> = new Set(BASELINE_SKILL_TOOLS);

export type SkillGateResult = { ok: true } | { ok: false; reason: string };

export function checkSkillAllowedTools(action: ActionRequest, context: { activeSkills?: readonly ActiveSkillContext[] }): SkillGateResult {
  const active = (context.activeSkills ?? []).filter((skill) => (skill.allowedTools?.length ?? 0) > 0);
  const name = action.action;
  if (active.length === 0 || SKILL_GATE_EXEMPT.has(name) || BASELINE_SET.has(name)) return { ok: true };
  const allowed = [...new Set([...active.flatMap((skill) => [...(skill.allowedTools ?? [])]), ...BASELINE_SKILL_TOOLS])];
  if (allowed.includes(name)) return { ok: true };
  return {
    ok: false,
    reason:
      `blocked_by_active_skill_allowed_tools:${name}; active=${active.map((skill) => skill.name).join(", ")}` +
      `; allowed=${allowed.join(", ")}`,
  };
}

export const HIDDEN_CHARACTERS_NOTE = "Its arguments hold hidden or direction-changing characters, shown as \\u escapes.";

export interface ApprovalText {
  reason: string;
  argsSummary: string;
}

/** The card's texts, with hidden characters shown as escapes and said so in the reason. */
export function approvalText(action: ActionRequest, risk: RiskClass): ApprovalText {
  const plain = plainApprovalText(action, risk);
  const args = revealHiddenCharacters(plain.argsSummary);
  const reason = revealHiddenCharacters(plain.reason);
  const note = args.hidden || reason.hidden ? ` ${HIDDEN_CHARACTERS_NOTE}` : "";
  return { reason: reason.text + note, argsSummary: args.text };
}

function plainApprovalText(action: ActionRequest, risk: RiskClass): ApprovalText {
  if (action.action === "code.execute") {
    const code = text(action.code);
    const lines = code
      .split("\n")
      .map((line) => line.replace(/\r$/, ""))
      .filter((line) => line.trim() !== "").length;
    const refs = Array.isArray(action.input_refs) ? action.input_refs.map(text) : [];
    const label = text(action.label);
    const timeout = action.timeout_secs ?? 45;
    return {
      reason:
        "Run Python in the Varnok isolated code workspace. The run uses a dedicated venv, copies declared inputs into a throwaway folder, and harvests generated files back as artifacts.",
      argsSummary: [
        label ? `Purpose: ${label}` : "Purpose: Python data analysis / transformation",
        `Code size: ${lines} non-empty line(s)`,
        `Inputs: ${refs.length ? refs.join(", ") : "none"}`,
        `Timeout: ${text(timeout)}s`,
        `Network: ${action.allow_network === true ? "requested (requires approval)" : "off"}`,
      ].join("\n"),
    };
  }
  if (action.action === "code.install_package") {
    const reason = text(action.reason);
    return {
      reason: "Install one Python package into the Varnok venv. This never runs silently because it changes the code-execution environment.",
      argsSummary: `Package: ${text(action.package)}` + (reason ? `\nReason: ${reason}` : ""),
    };
  }
  return {
    reason: `Action ${action.action} is classified ${risk} and needs approval.`,
    // Whole values: the card shortens long ones and shows them in full on demand.
    argsSummary: redactArgs(action, Infinity),
  };
}
