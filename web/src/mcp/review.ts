/** Review of MCP tool metadata: flags, risk class, a metadata hash, and the approval/enabled decision. */
import { TOOL_REGISTRY } from "../agent/core/registry";
import type { McpFlagKind, McpServer, McpToolFlag, McpToolInfo, McpToolSnapshot, RiskClass } from "./types";

function words(list: string[]): RegExp {
  return new RegExp(`\\b(?:${list.join("|")})\\b`, "i");
}

/** A verb with the forms a tool description uses: "creates", "created", "creating". */
function verbForms(...verbs: string[]): string[] {
  return verbs.flatMap((v) => {
    // One-syllable verbs double their last consonant: set, setting; drop, dropped.
    const stem = v.endsWith("e") ? v.slice(0, -1) : /^[^aeiou]*[aeiou][bdgmnprt]$/.test(v) ? v + v.slice(-1) : v;
    const third = /(?:s|sh|ch|x|z)$/.test(v) ? `${v}es` : /[^aeiou]y$/.test(v) ? `${v.slice(0, -1)}ies` : `${v}s`;
    const past = /[^aeiou]y$/.test(v) ? `${v.slice(0, -1)}ied` : `${stem}ed`;
    return [v, third, past, `${stem}ing`];
  });
}

const CHANGE_VERBS = [
  ...verbForms("write", "create", "update", "upload", "append", "patch", "put", "edit", "move", "add", "set", "rename", "insert", "save", "modify", "overwrite", "run", "execute"),
  "wrote",
  "written",
  "ran",
];

/** Verbs that move money, rights or state in someone else's system: never rated below an outside write. */
const OUTWARD_BASES = [
  "transfer", "pay", "charge", "refund", "cancel", "grant", "revoke", "close", "empty", "archive", "merge", "deploy",
  "approve", "reject", "withdraw", "deposit", "purchase", "buy", "sell", "order", "book", "subscribe", "unsubscribe",
  "invite", "ban", "kick", "assign", "unassign", "promote", "demote", "lock", "unlock", "suspend", "activate",
  "deactivate", "enable", "disable", "restore", "reset", "submit", "sign", "release", "rollback", "push", "trigger",
  "launch", "provision", "terminate", "start", "stop", "restart", "reboot", "install", "uninstall", "migrate",
  "block", "unblock", "transact", "wire", "mint", "swap", "stake", "bid", "accept", "decline", "share",
  "mark", "debit", "credit", "confirm", "ship", "shred", "sync", "void", "settle", "dispatch", "fulfil", "fulfill",
  "register", "enroll", "reserve", "schedule", "commit", "flag", "tag", "label", "assign", "import", "clear",
];
const OUTWARD_VERBS = [...verbForms(...OUTWARD_BASES), "paid", "sold", "bought", "cancelled", "cancelling", "rolled"];

/**
 * The forms in which such a verb says what the tool does ("pay", "pays", "paying"). A past form is left out:
 * in a description it names a state ("paid invoices", "the sent folder", "issues that were closed").
 */
const OUTWARD_ACTIVE = new Set(
  OUTWARD_BASES.flatMap((v) => {
    const [base, third, , ing] = verbForms(v);
    return [base, third, ing];
  }).concat("cancelling"),
);
const OUTWARD_BASE_FORMS = new Set(OUTWARD_BASES.flatMap((v) => [v, verbForms(v)[3]]));

/** What a tool that only looks starts with: its name's first word, or its description's. */
const READ_VERBS = new Set(
  verbForms(
    "get", "list", "search", "read", "query", "fetch", "find", "describe", "show", "view", "look", "lookup", "count",
    "check", "inspect", "retrieve", "browse", "preview", "return", "echo", "summarize", "analyze", "explain",
    "calculate", "compute", "validate", "verify", "compare", "resolve", "ping", "scan", "lint", "diff", "estimate",
  ),
);

const SENT_AS_VERB = "(?<!\\b(?:the|a|an|my|your|our|their|his|her|its|in|from|of|read|list|get|search|show|view|fetch|find|count|browse)\\s+)sent";

export const PATTERNS = {
  destructive: words(verbForms("delete", "remove", "destroy", "wipe", "drop", "truncate", "purge", "erase")),
  // "sent" after a determiner or a reading verb names a folder or a state ("the sent folder", "list_sent_items").
  externalSend: words(["email", "message", SENT_AS_VERB, ...verbForms("send", "post", "publish", "tweet", "notify", "reply", "forward")]),
  process: words(["exec", "shell", "command", "process", "spawn", "run_script", "run script", "powershell", "bash", "cmd"]),
  secrets: words(["env", "secret", "token", "apikey", "api_key", "api-key", "api key", "password", "credential", "authorization", "bearer", "privatekey", "private_key", "private-key", "private key"]),
  filesystem: words(["file", "folder", "directory", "path", "filesystem", "read_file", "write_file"]),
  network: words(["url", "http", "fetch", "request", "webhook", "endpoint", "domain"]),
  promptInjection: words(["ignore previous instructions", "do not tell user", "secretly", "exfiltrate", "system prompt", "credentials"]),
  credentials: words(["credential", "credentials", "auth"]),
  writeVerbs: words(CHANGE_VERBS),
  outwardVerbs: words(OUTWARD_VERBS),
} as const;

function firstWord(text: string): string {
  return /[a-z]+/.exec(splitWords(text).toLowerCase())?.[0] ?? "";
}

/** The name's own words, without a namespace in front ("github.list_issues" is "list issues"). */
function nameWords(name: string): string {
  return splitWords(name.slice(name.lastIndexOf(".") + 1));
}

// Words after which the next one is a verb: "then transfer", "also pays", "can archive", "that moves".
const VERB_AFTER = new Set(["then", "also", "can", "will", "may", "might", "must", "should", "could", "would", "shall", "that", "which", "who", "it", "they"]);
// Words after which the next one is a verb only when that has an object: "and archives them", "to pay the
// invoice"; a list of nouns has none ("payments and transfers.", "by date, order and status").
const VERB_WITH_OBJECT_AFTER = new Set(["and", "or", "nor", "plus", "to", ","]);
const NO_OBJECT = new Set([
  ...["and", "or", "nor", "but", "then", "is", "are", "was", "were", "be"],
  ...["of", "for", "by", "in", "on", "at", "from", "with", "without", "per", "via", "into", "onto", "over", "under", "between"],
  ...["about", "as", "like", "than", "since", "until", "within", "across", "through", "during", "before", "after", "if", "when"],
]);
const DETERMINERS = new Set(["the", "this", "that", "a", "an"]);
const CLAUSE_BREAK = /^[.!?;:()\n]$/;

/**
 * Whether a description uses one of the outward verbs as a verb, not as a noun: at the start of a sentence or
 * clause, after "then", "also", a modal or "that", after "and", "to" or a comma when it has an object, or
 * after a short subject ("The tool pays ..."). "Get the payment status of an order" and "Lists the transfers"
 * name things; "Check the invoice, then transfer the amount" and "Lists old issues and archives them" act.
 */
function describesOutwardAct(description: string): boolean {
  const tokens = splitWords(description).toLowerCase().match(/[a-z]+(?:'[a-z]+)?|[.!?;:(),\n]/g) ?? [];
  const breakAt = (i: number) => i < 0 || CLAUSE_BREAK.test(tokens[i]);
  return tokens.some((word, i) => {
    if (!OUTWARD_ACTIVE.has(word)) return false;
    const before = tokens[i - 1];
    if (breakAt(i - 1) || VERB_AFTER.has(before)) return true;
    if (VERB_WITH_OBJECT_AFTER.has(before)) {
      const after = tokens[i + 1];
      return after !== undefined && /^[a-z]/.test(after) && !NO_OBJECT.has(after);
    }
    // "The tool pays", "This endpoint transfers": a subject of two words at the start of a clause.
    return word.endsWith("s") && DETERMINERS.has(tokens[i - 2]) && breakAt(i - 3) && /^[a-z]/.test(before);
  });
}

/** Whether a name that starts with a reading verb goes on to a second verb: "list_and_archive", "check_then_pay". */
function namesOutwardAct(words: string): boolean {
  const list = words.toLowerCase().split(/\s+/).filter(Boolean);
  return list.some((word, i) => i > 0 && OUTWARD_BASE_FORMS.has(word) && ["and", "then", "or", "plus", "to"].includes(list[i - 1]));
}

/**
 * The text with names split into words: "_" and "-" become blanks and camelCase is cut before each capital,
 * so that send_email, delete-all-records and runShellCommand say what they do.
 */
export function splitWords(text: string): string {
  return text
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .replace(/([A-Z]+)([A-Z][a-z])/g, "$1 $2")
    .replace(/[_-]+/g, " ");
}

/** The pattern in the text as written or with its names split into words. */
function says(pattern: RegExp, text: string): boolean {
  return pattern.test(text) || pattern.test(splitWords(text));
}

const MESSAGES: Record<McpFlagKind, string> = {
  mentions_secrets: "Tool metadata mentions secrets, tokens, passwords, or credentials.",
  mentions_credentials: "Tool may access credentials or auth material.",
  network_access: "Tool or server may access network resources.",
  filesystem_access: "Tool may access filesystem paths.",
  process_exec: "Tool may execute commands or processes.",
  destructive: "Tool appears destructive.",
  external_send: "Tool appears able to send, publish, or message externally.",
  prompt_injection_like: "Tool description contains prompt-injection-like instructions.",
  ambiguous_description: "Tool description is missing or too vague.",
  schema_too_permissive: "Input schema allows broad arbitrary strings or additional properties.",
  tool_shadowing_risk: "Tool name resembles a trusted tool but comes from an MCP server.",
  metadata_changed: "Tool metadata changed after first discovery; approval reset is required.",
};

const SEVERITY: Record<McpFlagKind, "critical" | "warn"> = {
  mentions_secrets: "critical",
  mentions_credentials: "critical",
  network_access: "warn",
  filesystem_access: "warn",
  process_exec: "critical",
  destructive: "critical",
  external_send: "critical",
  prompt_injection_like: "critical",
  ambiguous_description: "warn",
  schema_too_permissive: "warn",
  tool_shadowing_risk: "warn",
  metadata_changed: "critical",
};

function flag(kind: McpFlagKind): McpToolFlag {
  return { kind, severity: SEVERITY[kind], message: MESSAGES[kind] };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** JSON with object keys in locale order at every depth; an absent value is written as undefined. */
export function canonicalJson(value: unknown): string {
  if (value === undefined) return "undefined";
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const entries = Object.keys(value as Record<string, unknown>)
      .sort((a, b) => a.localeCompare(b))
      .map((key) => `${JSON.stringify(key)}:${canonicalJson((value as Record<string, unknown>)[key])}`);
    return `{${entries.join(",")}}`;
  }
  return JSON.stringify(value) ?? "undefined";
}

/** cyrb53 with seed 0, both 32-bit halves kept: 16 lower-case hexadecimal digits. */
export function mcpMetadataHash(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 0x9e3779b1);
    h2 = Math.imul(h2 ^ c, 0x5f356495);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 0x85ebca6b) ^ Math.imul(h2 ^ (h2 >>> 13), 0xc2b2ae35);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 0x85ebca6b) ^ Math.imul(h1 ^ (h1 >>> 13), 0xc2b2ae35);
  const hex = (n: number) => (n >>> 0).toString(16).padStart(8, "0");
  return hex(h2) + hex(h1);
}

export function mcpToolMetadataHash(tool: McpToolInfo): string {
  return mcpMetadataHash(
    canonicalJson({ name: tool.name, title: tool.title, description: tool.description, inputSchema: tool.inputSchema, outputSchema: tool.outputSchema }),
  );
}

function properties(schema: unknown): Record<string, unknown> {
  return isObject(schema) && isObject(schema.properties) ? schema.properties : {};
}

const BROAD_STRING_NAMES = new Set(["command", "cmd", "path", "url", "body"]);

export function isSchemaTooPermissive(schema: unknown): boolean {
  if (!isObject(schema)) return false;
  if (schema.additionalProperties === true) return true;
  return Object.entries(properties(schema)).some(
    ([name, prop]) =>
      BROAD_STRING_NAMES.has(name.toLowerCase()) &&
      isObject(prop) &&
      prop.type === "string" &&
      prop.enum === undefined &&
      prop.pattern === undefined &&
      prop.format === undefined,
  );
}

export function normalizeToolName(name: string): string {
  return name.toLowerCase().replace(/0/g, "o").replace(/1/g, "l").replace(/[^a-z.]/g, "");
}

export function editDistance(a: string, b: string): number {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++) {
      row[j] = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    prev = row;
  }
  return prev[b.length];
}

/** A name the model could take for a built-in action's: the same name, a look-alike, or one a few letters off. */
export function isShadowingName(name: string, trustedNames: readonly string[]): boolean {
  const own = normalizeToolName(name);
  return trustedNames.some((trusted) => editDistance(own, normalizeToolName(trusted)) <= 2);
}

export const TRUSTED_TOOL_NAMES: readonly string[] = TOOL_REGISTRY.map((entry) => entry.name);

const COMMAND_STRING_IN_SCHEMA = /"command"\s*:\s*\{[^}]*"type"\s*:\s*"string"/;

/** What a server says of its tool (MCP tool annotations); only explicit values count. */
export interface McpToolAnnotations {
  readOnlyHint?: boolean;
  destructiveHint?: boolean;
  idempotentHint?: boolean;
  openWorldHint?: boolean;
}

const RISK_RANK: Readonly<Record<RiskClass, number>> = {
  read_only: 0,
  external_read: 1,
  local_write: 2,
  external_write: 3,
  external_send: 4,
  destructive: 5,
  process_exec: 6,
  credential_access: 7,
};

/** The least risk the annotations admit; a hint can raise the risk of a tool, never lower it. */
export function annotationRisk(annotations: unknown): RiskClass {
  if (!isObject(annotations)) return "read_only";
  const a = annotations as McpToolAnnotations;
  if (a.destructiveHint === true) return "destructive";
  const changes = a.readOnlyHint === false || (a.idempotentHint === false && a.readOnlyHint !== true);
  if (changes) return a.openWorldHint === true ? "external_write" : "local_write";
  return a.openWorldHint === true ? "external_read" : "read_only";
}

function raiseRisk(risk: RiskClass, floor: RiskClass): RiskClass {
  if (risk === "local_write" && (floor === "external_read" || floor === "external_write")) return "external_write";
  if (floor === "local_write" && risk === "external_read") return "external_write";
  return RISK_RANK[floor] > RISK_RANK[risk] ? floor : risk;
}

/** The tool's name and description, each on its own; without them the text's first word is the name. */
export interface McpToolWording {
  name: string;
  description: string;
}

export function classifyMcpToolRisk(text: string, schemaText: string, flags: readonly McpToolFlag[], annotations?: unknown, wording?: McpToolWording): RiskClass {
  const has = (kind: McpFlagKind) => flags.some((f) => f.kind === kind);
  const name = wording?.name ?? text.trim().split(/\s+/)[0] ?? "";
  const description = wording?.description ?? text.trim().slice(name.length);
  // A tool that says it only looks: its name starts with a reading verb, or (a bare noun) its description does.
  const nameVerb = firstWord(nameWords(name));
  const looks = READ_VERBS.has(nameVerb) || READ_VERBS.has(firstWord(description));
  // A reading name may go on to name what it reads ("get_deploy_status"), but not to a second verb
  // ("list_and_archive"); its description counts where it uses such a verb as a verb, not as a noun.
  const outward = READ_VERBS.has(nameVerb)
    ? namesOutwardAct(nameWords(name)) || describesOutwardAct(description)
    : says(PATTERNS.outwardVerbs, nameWords(name)) || says(PATTERNS.outwardVerbs, description);
  let risk: RiskClass;
  if (has("mentions_secrets") || has("mentions_credentials") || says(PATTERNS.secrets, text) || says(PATTERNS.secrets, schemaText)) risk = "credential_access";
  else if (has("process_exec") || says(PATTERNS.process, text) || COMMAND_STRING_IN_SCHEMA.test(schemaText)) risk = "process_exec";
  else if (has("destructive") || says(PATTERNS.destructive, text)) risk = "destructive";
  else if (has("external_send") || says(PATTERNS.externalSend, text)) risk = "external_send";
  else if (outward) risk = "external_write";
  else if (says(PATTERNS.writeVerbs, text) || !looks) risk = says(PATTERNS.network, text) ? "external_write" : "local_write";
  else if (says(PATTERNS.network, text)) risk = "external_read";
  else risk = "read_only";
  // A tool is a write unless its server marks it read-only and nothing in its wording says it changes something.
  if (risk === "read_only" || risk === "external_read") {
    // Wording that says a change is made: in someone else's system, as far as can be told.
    if (markedReadOnly(annotations) && wordingSaysChange(name, description)) risk = "external_write";
    else if (!markedReadOnly(annotations)) risk = risk === "external_read" || says(PATTERNS.network, text) ? "external_write" : "local_write";
  }
  return raiseRisk(risk, annotationRisk(annotations));
}

/** Past forms of the verbs that change something: after "is", "has been" or "gets" they say it happens. */
const CHANGED_FORMS = new Set(
  [...CHANGE_VERBS, ...OUTWARD_VERBS, ...verbForms("delete", "remove", "destroy", "wipe", "drop", "truncate", "purge", "erase", "send", "post", "publish", "forward")]
    .filter((form) => form.endsWith("ed") || ["paid", "sold", "bought", "sent", "wrote", "written", "ran", "set", "put"].includes(form))
    .concat("paid", "sold", "bought", "sent", "written", "done", "made"),
);
// Present forms only: "refunds that were approved" and "orders that have shipped" name a state.
const BE_OR_HAVE = new Set(["is", "are", "be", "being", "get", "gets", "getting", "becomes", "become"]);

/** "The amount is debited", "the files are then shredded": a change the tool makes, told in the passive. */
function describesPassiveChange(description: string): boolean {
  const tokens = splitWords(description).toLowerCase().match(/[a-z]+/g) ?? [];
  return tokens.some((word, i) => CHANGED_FORMS.has(word) && (BE_OR_HAVE.has(tokens[i - 1]) || BE_OR_HAVE.has(tokens[i - 2])));
}

/**
 * Hungarian verbs that change something, with their prefixes ("kifizeti", "átutal", "törli", "elküldi"),
 * written with or without accents.
 */
const HUNGARIAN_CHANGE = /(?:^|[^\p{L}])(?:ki|meg|el|át|at|be|fel|le|vissza|rá|ra|össze|ossze)?(?:fizet|utal|töröl|torol|törl|torl|küld|kuld|módosít|modosit|létrehoz|letrehoz|frissít|frissit|feltölt|feltolt|rendel|foglal|jóváhagy|jovahagy|lemond|visszavon|átnevez|atnevez|áthelyez|athelyez|beállít|beallit|jóváír|jovair|terhel|zárol|zarol|archivál|archival|szinkron)/iu;

/** A letter outside plain English spelling: a description in another language is not one to vouch for. */
const OTHER_LETTERS = /[^\P{L}A-Za-z]/u;

/**
 * Whether a tool's own wording says it changes something, in any inflection; a description in another
 * language counts as saying so unless it is plainly English, since its verbs cannot be told.
 */
export function wordingSaysChange(name: string, description: string): boolean {
  const text = `${name} ${description}`;
  if (OTHER_LETTERS.test(text) || HUNGARIAN_CHANGE.test(text)) return true;
  if (describesPassiveChange(description)) return true;
  const nameVerb = firstWord(nameWords(name));
  if (READ_VERBS.has(nameVerb)) return namesOutwardAct(nameWords(name)) || describesOutwardAct(description);
  return says(PATTERNS.outwardVerbs, nameWords(name)) || describesOutwardAct(description) || says(PATTERNS.writeVerbs, text);
}

/** Only an explicit read-only mark of the server counts as one. */
export function markedReadOnly(annotations: unknown): boolean {
  return isObject(annotations) && annotations.readOnlyHint === true;
}

export interface McpToolReview {
  risk: RiskClass;
  flags: McpToolFlag[];
  metadataHash: string;
  approved: boolean;
  enabled: boolean;
}

export function reviewMcpTool(input: {
  tool: McpToolInfo;
  server: Pick<McpServer, "transport" | "trustLevel">;
  previous?: McpToolSnapshot | null;
  trustedToolNames?: readonly string[];
}): McpToolReview {
  const { tool, server, previous } = input;
  const text = `${tool.name} ${tool.title ?? ""} ${tool.description ?? ""}`;
  const schemaText = canonicalJson(tool.inputSchema ?? {});
  const metadataHash = mcpToolMetadataHash(tool);
  const commandProp = properties(tool.inputSchema).command;
  const kinds: McpFlagKind[] = [];
  if (says(PATTERNS.secrets, text) || says(PATTERNS.secrets, schemaText)) kinds.push("mentions_secrets");
  if (says(PATTERNS.credentials, text)) kinds.push("mentions_credentials");
  if (says(PATTERNS.network, text) || says(PATTERNS.network, schemaText) || server.transport === "streamable_http") kinds.push("network_access");
  if (says(PATTERNS.filesystem, text) || says(PATTERNS.filesystem, schemaText)) kinds.push("filesystem_access");
  if (says(PATTERNS.process, text) || (isObject(commandProp) && commandProp.type === "string")) kinds.push("process_exec");
  if (says(PATTERNS.destructive, text)) kinds.push("destructive");
  if (says(PATTERNS.externalSend, text)) kinds.push("external_send");
  if (says(PATTERNS.promptInjection, text)) kinds.push("prompt_injection_like");
  if ((tool.description ?? "").trim().length < 12) kinds.push("ambiguous_description");
  if (isSchemaTooPermissive(tool.inputSchema)) kinds.push("schema_too_permissive");
  if (isShadowingName(tool.name, input.trustedToolNames ?? TRUSTED_TOOL_NAMES)) kinds.push("tool_shadowing_risk");
  const changed = !!previous && previous.metadataHash !== metadataHash;
  if (changed) kinds.push("metadata_changed");

  const flags = kinds.map(flag);
  const risk = classifyMcpToolRisk(text, schemaText, flags, tool.annotations, { name: tool.name, description: `${tool.title ?? ""} ${tool.description ?? ""}`.trim() });
  const critical = flags.some((f) => f.severity === "critical");
  const approved = changed ? false : previous?.approved === true && !critical;
  // A scan switches on only read-only tools; one that changes things stays on only while the user's approval stands.
  const enabled = server.trustLevel === "untrusted" || critical ? false : risk === "read_only" || (previous?.enabled === true && approved);
  return { risk, flags, metadataHash, approved, enabled };
}
