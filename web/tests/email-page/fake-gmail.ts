import type { ToolResult } from "../../src/agent/core/types";

export type Handler = (args: Record<string, unknown>) => ToolResult | Promise<ToolResult>;

/** A registry whose Gmail tools answer from handlers and record every call in order. */
export function fakeGmail(handlers: Record<string, Handler>) {
  const calls: Array<{ tool: string; args: Record<string, unknown> }> = [];
  const registry = {
    async call(provider: string, tool: string, args: Record<string, unknown>): Promise<ToolResult> {
      if (provider !== "google-workspace") throw new Error(`unexpected provider ${provider}`);
      calls.push({ tool, args });
      const handler = handlers[tool];
      if (!handler) return { success: false, output: "", error: `unhandled ${tool}` };
      return handler(args);
    },
  };
  return { registry, calls, toolsCalled: () => calls.map((c) => c.tool) };
}

export const ok = (details: Record<string, unknown> = {}, output = "ok"): ToolResult => ({ success: true, output, details });
