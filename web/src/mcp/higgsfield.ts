/**
 * The Higgsfield command-line tool as a fixed catalogue of tools. The program is started through the
 * native `cli_run` command with an argument vector and a time limit, so no argument passes a shell.
 */
import { errorText, invoke } from "../shell/ipc";
import { listMcpTools, upsertMcpToolSnapshot } from "./store";
import type { McpToolInfo, McpToolSnapshot, RiskClass } from "./types";

export const HIGGSFIELD_PROGRAM = "higgsfield";
export const HIGGSFIELD_CALL_TIMEOUT_MS = 60_000;
export const HIGGSFIELD_POLL_TIMEOUT_MS = 200_000;

type Args = Record<string, unknown>;

export interface HiggsfieldTool {
  name: string;
  title: string;
  description: string;
  risk: RiskClass;
  polling: boolean;
  inputSchema: { type: "object"; properties: Record<string, unknown>; required: string[]; additionalProperties: false };
  argv(args: Args): string[];
}

function str(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

function finite(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** Structured inputs travel as one JSON argument each; empty ones are left out. */
function jsonOption(flag: string, value: unknown): string[] {
  return isObject(value) && Object.keys(value).length > 0 ? [flag, JSON.stringify(value)] : [];
}

function imageIdOptions(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.map(str).filter((id) => id !== "").flatMap((id) => ["--image-id", id]);
}

const S = { type: "string" } as const;
const N = { type: "number" } as const;
const O = { type: "object" } as const;

function schema(properties: Record<string, unknown>, required: string[] = []): HiggsfieldTool["inputSchema"] {
  return { type: "object", properties, required, additionalProperties: false };
}

function tool(name: string, title: string, risk: RiskClass, description: string, inputSchema: HiggsfieldTool["inputSchema"], argv: (a: Args) => string[], polling = false): HiggsfieldTool {
  return { name, title, description, risk, polling, inputSchema, argv };
}

const upload = (kind: string) =>
  tool(
    `higgsfield.upload_${kind}`,
    `Upload ${kind}`,
    "external_write",
    `Upload a local ${kind} file to Higgsfield for use as input. Sends a user file externally.`,
    schema({ path: S }, ["path"]),
    (a) => ["upload", str(a.path), "--json"],
  );

export const HIGGSFIELD_TOOLS: readonly HiggsfieldTool[] = [
  tool("higgsfield.account_status", "Account status", "read_only", "Show the signed-in Higgsfield account and remaining credits.", schema({}), () => ["account", "--json"]),
  tool("higgsfield.model_list", "List models", "read_only", "List available Higgsfield generation models.", schema({}), () => ["model", "list", "--json"]),
  tool("higgsfield.model_get", "Get model", "read_only", "Inspect the parameter schema for a single Higgsfield model.", schema({ model_id: S }, ["model_id"]), (a) => ["model", str(a.model_id), "--json"]),
  tool(
    "higgsfield.generate_cost",
    "Estimate generation cost",
    "read_only",
    "Estimate the credit cost of a generation before running it.",
    schema({ model_id: S, prompt: S, params: O }),
    (a) => [
      "generate",
      "cost",
      ...(str(a.model_id) ? [str(a.model_id)] : []),
      ...(str(a.prompt) ? ["--prompt", str(a.prompt)] : []),
      ...jsonOption("--params", a.params),
      "--json",
    ],
  ),
  tool(
    "higgsfield.generate_create",
    "Generate (create job)",
    "external_write",
    "Create a Higgsfield generation job (image/video/audio) from a prompt and model. Costs credits.",
    schema({ model_id: S, prompt: S, aspect_ratio: S, params: O }, ["model_id", "prompt"]),
    (a) => [
      "generate",
      "create",
      str(a.model_id),
      "--prompt",
      str(a.prompt),
      ...(str(a.aspect_ratio) ? ["--aspect-ratio", str(a.aspect_ratio)] : []),
      ...jsonOption("--params", a.params),
      "--json",
    ],
  ),
  tool("higgsfield.generate_get", "Get generation", "external_read", "Get the status and result of a generation job by id.", schema({ job_id: S }, ["job_id"]), (a) => ["generate", "get", str(a.job_id), "--json"]),
  tool(
    "higgsfield.generate_wait",
    "Wait for generation",
    "external_read",
    "Poll a generation job until it completes or the timeout elapses, then return the result URL.",
    schema({ job_id: S, timeout_seconds: N }, ["job_id"]),
    (a) => ["generate", "wait", str(a.job_id), "--wait-timeout", `${finite(a.timeout_seconds) ?? 180}s`, "--json"],
    true,
  ),
  tool("higgsfield.generate_list", "List generations", "read_only", "List recent generation jobs for the account.", schema({ limit: N }), (a) => [
    "generate",
    "list",
    ...(a.limit !== undefined && a.limit !== null ? ["--limit", String(finite(a.limit) ?? 20)] : []),
    "--json",
  ]),
  upload("image"),
  upload("video"),
  upload("audio"),
  tool(
    "higgsfield.soul_id_create",
    "Create Soul ID",
    "external_write",
    "Create a Higgsfield Soul ID (character/identity) from uploaded references. Costs credits.",
    schema({ name: S, image_ids: { type: "array", items: S } }, ["name"]),
    (a) => ["soul-id", "create", "--name", str(a.name), ...imageIdOptions(a.image_ids), "--json"],
  ),
  tool(
    "higgsfield.soul_id_wait",
    "Wait for Soul ID",
    "external_read",
    "Poll a Soul ID training job until ready or timeout.",
    schema({ soul_id: S, timeout_seconds: N }, ["soul_id"]),
    (a) => ["soul-id", "wait", str(a.soul_id), "--wait-timeout", `${finite(a.timeout_seconds) ?? 300}s`, "--json"],
    true,
  ),
  tool("higgsfield.workflow_list", "List workflows", "read_only", "List available Higgsfield workflows.", schema({}), () => ["workflow", "list", "--json"]),
  tool("higgsfield.workflow_get", "Get workflow", "read_only", "Get details and inputs for a single Higgsfield workflow.", schema({ workflow_id: S }, ["workflow_id"]), (a) => [
    "workflow",
    "get",
    str(a.workflow_id),
    "--json",
  ]),
  tool(
    "higgsfield.generate_workflow",
    "Run workflow",
    "external_write",
    "Run a Higgsfield workflow with inputs to produce a generation. Costs credits.",
    schema({ workflow_id: S, inputs: O }, ["workflow_id"]),
    (a) => ["generate", "workflow", str(a.workflow_id), ...jsonOption("--inputs", a.inputs), "--json"],
  ),
];

export const HIGGSFIELD_TOOL_RISKS: Readonly<Record<string, RiskClass>> = Object.fromEntries(HIGGSFIELD_TOOLS.map((t) => [t.name, t.risk]));

export function listHiggsfieldTools(): McpToolInfo[] {
  // The adapter is ours: it marks the tools it declares read-only as a server would.
  return HIGGSFIELD_TOOLS.map((t) => ({
    name: t.name,
    title: t.title,
    description: t.description,
    inputSchema: t.inputSchema,
    ...(t.risk === "read_only" ? { annotations: { readOnlyHint: true } } : {}),
  }));
}

/**
 * The first argument whose text would stand in the command line as an option of its own ("--config=…"):
 * each model-written value is one argument of the vector, so one that begins with "-" is refused.
 */
export function optionLikeHiggsfieldArgument(args: Args): string | undefined {
  for (const [key, value] of Object.entries(args)) {
    const texts = Array.isArray(value) ? value.map(str) : typeof value === "string" ? [value] : [];
    if (texts.some((text) => text.trimStart().startsWith("-"))) return key;
  }
  return undefined;
}

export function findHiggsfieldTool(name: string): HiggsfieldTool | undefined {
  return HIGGSFIELD_TOOLS.find((t) => t.name === name);
}

const SECRET_WORD = /(?:authorization|bearer|token|apikey|api_key|api-key|secret|password|refreshtoken|refresh_token|refresh-token|accesstoken|access_token|access-token|cookie|session)\b/i;

/** Masks credentials in the tool's output before anything shows or stores it. */
export function redactCliOutput(text: string): string {
  if (!text) return "";
  const lines = text
    .split(/\r?\n/)
    // An auth scheme word is masked together with the credential after it.
    .map((line) => (SECRET_WORD.test(line) ? line.replace(/([:=])\s*(?:(?:bearer|basic|token)\s+)?\S*/i, "$1 [redacted]") : line))
    .join("\n");
  return lines
    .replace(/Bearer\s+[A-Za-z0-9._~+/=-]{10,}/gi, "Bearer [redacted]")
    .replace(/\b[A-Za-z0-9_-]{24,}\.[A-Za-z0-9_-]{8,}(?:\.[A-Za-z0-9_-]{8,})?\b/g, "[redacted]");
}

export interface CliRunResult {
  success: boolean;
  stdout: string;
  stderr: string;
  exitCode: number;
}

interface NativeCliAnswer {
  success?: boolean;
  stdout?: string;
  stderr?: string;
  exit_code?: number;
  timed_out?: boolean;
}

export async function runHiggsfieldCli(args: string[], timeoutMs: number = HIGGSFIELD_CALL_TIMEOUT_MS): Promise<CliRunResult> {
  try {
    const answer = await invoke<NativeCliAnswer>("cli_run", { program: HIGGSFIELD_PROGRAM, args, timeoutMs });
    let stderr = answer.stderr ?? "";
    if (answer.timed_out) stderr = `${stderr}${stderr && !stderr.endsWith("\n") ? "\n" : ""}higgsfield timed out after ${Math.round(timeoutMs / 1000)} s`;
    return {
      success: answer.success === true && !answer.timed_out,
      stdout: redactCliOutput(answer.stdout ?? ""),
      stderr: redactCliOutput(stderr),
      exitCode: answer.exit_code ?? 0,
    };
  } catch (error) {
    return { success: false, stdout: "", stderr: redactCliOutput(errorText(error)), exitCode: -1 };
  }
}

export interface HiggsfieldCliStatus {
  state: "not_installed" | "auth_required" | "ready" | "error";
  version?: string;
  message: string;
}

const STATUS_AUTH_WORDS = ["login", "log in", "sign in", "unauth", "not authenticated", "auth required", "expired", "401"];

export async function getHiggsfieldCliStatus(): Promise<HiggsfieldCliStatus> {
  let probe = await runHiggsfieldCli(["version"]);
  if (!probe.success) probe = await runHiggsfieldCli(["--version"]);
  if (!probe.success) return { state: "not_installed", message: "Higgsfield CLI is not installed. Install it, then sign in." };
  const first = probe.stdout.trim().split("\n")[0]?.trim();
  const version = first ? { version: first } : {};
  const account = await runHiggsfieldCli(["account", "--json"]);
  if (account.success && account.stdout.trim() !== "") return { state: "ready", ...version, message: "Higgsfield CLI is installed and signed in." };
  const said = `${account.stdout} ${account.stderr}`.toLowerCase();
  if (!account.success || STATUS_AUTH_WORDS.some((w) => said.includes(w))) {
    return { state: "auth_required", ...version, message: "Sign in to Higgsfield: run `higgsfield auth login` in a terminal." };
  }
  return { state: "error", ...version, message: account.stderr.trim() || "Higgsfield CLI returned an unexpected response." };
}

/** Brings each snapshot's risk to the catalogue's declared one. */
export async function syncHiggsfieldToolRisks(serverId: string): Promise<McpToolSnapshot[]> {
  const out: McpToolSnapshot[] = [];
  for (const snapshot of await listMcpTools(serverId)) {
    const declared = HIGGSFIELD_TOOL_RISKS[snapshot.name];
    out.push(declared && declared !== snapshot.risk ? await upsertMcpToolSnapshot({ ...snapshot, risk: declared }) : snapshot);
  }
  return out;
}
