/** Pure parts of the MCP pages: header lines, the shown server address and the tool groups. */
import type { RiskClass } from "../../agent/core/registry";
import type { McpToolSnapshot } from "../types";

/** "Name: Value" per line, split at the first ":"; lines without a name before a ":" are skipped. */
export function parseHeaderLines(text: string): Record<string, string> | undefined {
  if (text.trim() === "") return undefined;
  const headers: Record<string, string> = {};
  for (const line of text.split(/\r?\n/)) {
    const at = line.indexOf(":");
    if (at <= 0) continue;
    const name = line.slice(0, at).trim();
    if (name === "") continue;
    headers[name] = line.slice(at + 1).trim();
  }
  return headers;
}

/** The headers the add dialog sends: the typed ones plus the OAuth client id, when one was typed. */
export function addDialogHeaders(text: string, clientId: string): Record<string, string> | undefined {
  const headers = parseHeaderLines(text);
  const id = clientId.trim();
  if (id === "") return headers;
  return { ...(headers ?? {}), "X-OAuth-Client-Id": id };
}

export function displayServerUrl(url: string): string {
  try {
    const parsed = new URL(url);
    return `${parsed.protocol}//${parsed.host}${parsed.pathname}`;
  } catch {
    return url;
  }
}

export interface ToolGroup {
  title: string;
  risks: readonly RiskClass[];
  danger: boolean;
}

/** Every risk class has a group, so a credential-reading tool is reviewed like any other. */
export const MCP_TOOL_GROUPS: readonly ToolGroup[] = [
  { title: "Read-only", risks: ["read_only", "external_read"], danger: false },
  { title: "Write", risks: ["local_write", "external_write"], danger: false },
  { title: "Send / publish", risks: ["external_send"], danger: true },
  { title: "Destructive / process", risks: ["destructive", "process_exec"], danger: true },
  { title: "Credentials", risks: ["credential_access"], danger: true },
];

export function groupTools(tools: readonly McpToolSnapshot[]): { group: ToolGroup; tools: McpToolSnapshot[] }[] {
  return MCP_TOOL_GROUPS.map((group) => ({ group, tools: tools.filter((t) => group.risks.includes(t.risk)) })).filter((g) => g.tools.length > 0);
}

const ALWAYS_ASK: ReadonlySet<RiskClass> = new Set(["external_send", "destructive", "process_exec", "credential_access"]);

export function alwaysAsks(risk: RiskClass): boolean {
  return ALWAYS_ASK.has(risk);
}

export function flagText(flag: { severity: string; kind: string }): string {
  return `${flag.severity}: ${flag.kind.replace(/_/g, " ")}`;
}

/** The change "Approve" / "Approved" makes: approving also enables, un-approving leaves enabled as it is. */
export function approvalToggle(tool: Pick<McpToolSnapshot, "approved">): { approved: boolean; enabled?: boolean } {
  return tool.approved ? { approved: false } : { approved: true, enabled: true };
}
