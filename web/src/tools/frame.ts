/**
 * The records every service tool pack is made of, the result helpers the packs share, and the two mock
 * mechanisms (the development switch and per-call mock mode).
 */
import type { RiskClass } from "../agent/core/registry";
import type { ToolResult } from "../agent/core/types";

export type { RiskClass, ToolResult };

export type PackAuthType = "api_key" | "oauth" | "custom" | "none";

export interface ToolPackAuth {
  type: PackAuthType;
  envVars: string[];
  envVarGroups?: string[][];
  scopes?: string[];
}

/** The flat credential map one call gets: the pack's keys plus VARNOK_USER_ID and friends. */
export type ToolSecrets = Record<string, string>;

export interface ConnectionTool {
  name: string;
  description: string;
  risk: RiskClass;
  run(args: Record<string, unknown>, secrets: ToolSecrets): Promise<ToolResult>;
}

export interface ToolPackManifest {
  id: string;
  name: string;
  description: string;
  auth: ToolPackAuth;
  tools: ConnectionTool[];
  scaffold?: true;
  skills?: string[];
  risk?: RiskClass;
}

export function toolOk(output: string, details?: Record<string, unknown>): ToolResult {
  return { success: true, output, ...(details !== undefined ? { details } : {}) };
}

export function toolFail(error: string): ToolResult {
  return { success: false, output: "", error };
}

/** Per-call mock mode: the agent's args carry `mock` or `__mock` set to true. */
export function isMockCall(args: Record<string, unknown> | null | undefined): boolean {
  return args?.mock === true || args?.__mock === true;
}

/** "prefix-<ms>-<six base-36 characters>", the id of a record in a pack's mock store. */
export function newMockId(prefix: string): string {
  let tail = "";
  while (tail.length < 6) tail += Math.random().toString(36).slice(2);
  return `${prefix}-${Date.now()}-${tail.slice(0, 6)}`;
}

export const MOCK_SWITCH = "VARNOK_ALLOW_MOCK_CONNECTIONS";

function buildSetting(name: string): unknown {
  try {
    return (import.meta.env as Record<string, unknown> | undefined)?.[name];
  } catch {
    return undefined;
  }
}

/** True only when a development switch is on; the shipped configuration sets none of them. */
export function mockConnectionsAllowed(): boolean {
  const flag = (globalThis as Record<string, unknown>)[MOCK_SWITCH];
  if (flag === true || flag === "true") return true;
  if (buildSetting(`VITE_${MOCK_SWITCH}`) === "true") return true;
  const env = (globalThis as { process?: { env?: Record<string, string | undefined> } }).process?.env;
  return env?.[MOCK_SWITCH] === "true";
}

/** The one missing-credential failure every caller shows. */
export function missingAuthResult(providerName: string, tool: string, message?: string, blocker = "missing_connection"): ToolResult {
  let error = `missing_auth (${blocker}): ${providerName} is not connected — cannot run ${tool}. Connect ${providerName} in Connections, then retry.`;
  if (message) error += ` ${message}`;
  return { success: false, output: "", error, details: { missingAuth: true, blocker, provider: providerName } };
}

/** What a tool answers without its token: a labelled mock result when mocks are allowed, else missing_auth. */
export function mockOrMissingResult(providerName: string, tool: string, mockText: string, hint: string): ToolResult {
  if (mockConnectionsAllowed()) return { success: true, output: `[mock] ${mockText}`, details: { mock: true } };
  return missingAuthResult(providerName, tool, hint, "missing_connection");
}

export const SCAFFOLD_NOT_IMPLEMENTED = "connection_scaffold_not_implemented";

/** A declared tool that cannot run yet: it reads nothing and sends nothing. */
export function scaffoldTool(name: string, description: string, risk: RiskClass = "external_read"): ConnectionTool {
  return {
    name,
    description,
    risk,
    run: async () => toolFail(`${SCAFFOLD_NOT_IMPLEMENTED}:${name}`),
  };
}

export type ScaffoldToolSpec = readonly [name: string, description: string, risk: RiskClass];

/** A declared provider: the pack risk is external_send when any tool sends, else external_write. */
export function scaffoldManifest(id: string, name: string, description: string, envVars: string[], tools: readonly ScaffoldToolSpec[]): ToolPackManifest {
  const built = tools.map(([toolName, toolDescription, risk]) => scaffoldTool(toolName, toolDescription, risk));
  return {
    id,
    name,
    description,
    auth: { type: envVars.length > 0 ? "api_key" : "custom", envVars: [...envVars] },
    tools: built,
    scaffold: true,
    risk: built.some((t) => t.risk === "external_send") ? "external_send" : "external_write",
  };
}
