/** The MCP client for servers of transport "cli_adapter": the Higgsfield command-line catalogue. */
import {
  findHiggsfieldTool,
  getHiggsfieldCliStatus,
  HIGGSFIELD_CALL_TIMEOUT_MS,
  HIGGSFIELD_POLL_TIMEOUT_MS,
  listHiggsfieldTools,
  optionLikeHiggsfieldArgument,
  runHiggsfieldCli,
} from "./higgsfield";
import type { McpClient, McpHealth, McpPromptInfo, McpResourceInfo, McpServer, McpToolInfo, ToolResult } from "./types";

const CALL_AUTH_WORDS = ["login", "sign in", "unauth", "401", "not authenticated", "expired"];

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The whole trimmed text as JSON, else the span between the first opening and last matching bracket. */
export function parseCliJson(text: string): unknown {
  const trimmed = text.trim();
  try {
    return JSON.parse(trimmed);
  } catch {
    // Tools often print a line of text before their JSON.
  }
  // The first bracket decides; the other kind is tried next, since masking writes "[redacted]" into text lines.
  const opens = (["{", "["] as const).filter((c) => trimmed.includes(c)).sort((a, b) => trimmed.indexOf(a) - trimmed.indexOf(b));
  for (const open of opens) {
    const start = trimmed.indexOf(open);
    const end = trimmed.lastIndexOf(open === "{" ? "}" : "]");
    if (end <= start) continue;
    try {
      return JSON.parse(trimmed.slice(start, end + 1));
    } catch {
      // try the other kind
    }
  }
  return undefined;
}

const NESTED = ["data", "result", "generation", "job"];

/** The first text value under one of `keys`, looking into data, result, generation and job depth first. */
export function findCliValue(value: unknown, keys: readonly string[]): string | undefined {
  if (!isObject(value)) return undefined;
  for (const key of keys) if (typeof value[key] === "string") return value[key] as string;
  for (const nested of NESTED) {
    const found = findCliValue(value[nested], keys);
    if (found !== undefined) return found;
  }
  return undefined;
}

export class HiggsfieldCliClient implements McpClient {
  async connect(server: McpServer): Promise<void> {
    if (!server.enabled) throw new Error("mcp_server_disabled");
    const status = await getHiggsfieldCliStatus();
    if (status.state === "not_installed") throw new Error("higgsfield_cli_not_installed");
    if (status.state === "auth_required") throw new Error("higgsfield_auth_required");
    if (status.state === "error") throw new Error(`higgsfield_cli_error: ${status.message}`);
  }

  async disconnect(): Promise<void> {}

  async listTools(): Promise<McpToolInfo[]> {
    return listHiggsfieldTools();
  }

  async listResources(): Promise<McpResourceInfo[]> {
    return [];
  }

  async listPrompts(): Promise<McpPromptInfo[]> {
    return [];
  }

  async callTool(_serverId: string, name: string, args: Record<string, unknown>): Promise<ToolResult> {
    const tool = findHiggsfieldTool(name);
    if (!tool) return { success: false, output: "", error: `higgsfield_unknown_tool:${name}` };
    const optionLike = optionLikeHiggsfieldArgument(args ?? {});
    if (optionLike !== undefined) return { success: false, output: "", error: `higgsfield_invalid_argument: ${optionLike} may not begin with "-"` };
    const run = await runHiggsfieldCli(tool.argv(args ?? {}), tool.polling ? HIGGSFIELD_POLL_TIMEOUT_MS : HIGGSFIELD_CALL_TIMEOUT_MS);
    const output = run.stdout || run.stderr;
    if (!run.success) {
      const said = `${run.stdout} ${run.stderr}`.toLowerCase();
      if (CALL_AUTH_WORDS.some((w) => said.includes(w))) return { success: false, output: "", error: "higgsfield_auth_required" };
      if (tool.polling && (said.includes("timeout") || said.includes("timed out"))) return { success: false, output, error: "higgsfield_poll_timeout" };
      return { success: false, output: "", error: `higgsfield_cli_failed: ${run.stderr || `exit ${run.exitCode}`}` };
    }
    const parsed = parseCliJson(output);
    const jobId = findCliValue(parsed, ["id", "job_id", "jobId", "generation_id"]);
    const outputUrl = findCliValue(parsed, ["url", "output_url", "result_url", "asset_url"]);
    return {
      success: true,
      output,
      details: { transport: "cli_adapter", providerId: "higgsfield", toolName: name, ...(jobId !== undefined ? { jobId } : {}), ...(outputUrl !== undefined ? { outputUrl } : {}) },
    };
  }

  async readResource(): Promise<ToolResult> {
    return { success: false, output: "", error: "higgsfield_no_resources" };
  }

  async getPrompt(): Promise<ToolResult> {
    return { success: false, output: "", error: "higgsfield_no_prompts" };
  }

  async healthCheck(): Promise<McpHealth> {
    const status = await getHiggsfieldCliStatus();
    return { ok: status.state === "ready", message: status.message };
  }
}
