/** A fresh run of the MCP modules over an in-memory collection store and a secret plug-in stand-in. */
import { vi } from "vitest";

import { secretPluginHandlers } from "../data/secret-plugin";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface McpRun {
  mcp: typeof import("../../src/mcp");
  collections: typeof import("../../src/data/collections");
  secrets: typeof import("../../src/data/secrets");
  calls: { name: string; args: Record<string, unknown> }[];
}

export async function freshMcp(handlers: Record<string, Handler> = {}, build: Record<string, string> = {}): Promise<McpRun> {
  const all: Record<string, Handler> = { ...secretPluginHandlers(), ...handlers };
  const calls: McpRun["calls"] = [];
  // Works in jsdom and, for the native-command cases, in the node environment (no local storage there).
  const g = globalThis as { window?: Window & typeof globalThis };
  g.window ??= {} as Window & typeof globalThis;
  g.window.localStorage?.clear();
  g.window.__VARNOK__ = {
    label: "main",
    transport: "harness",
    invoke: async (name, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ name, args: a });
      const h = all[name];
      if (!h) throw `Command ${name} not found`;
      return h(a);
    },
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  };
  vi.resetModules();
  const secrets = await import("../../src/data/secrets");
  secrets.setBuildSettingsSource(() => build);
  const collections = await import("../../src/data/collections");
  collections.setCoworkerBackend(new collections.MemoryCoworkerBackend());
  return { mcp: await import("../../src/mcp"), collections, secrets, calls };
}

export const USER = "user-1";
