/** A fresh run of the connections modules over a secret plug-in stand-in and an empty local storage. */
import { vi } from "vitest";

import { secretPluginHandlers } from "../data/secret-plugin";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface Modules {
  secrets: typeof import("../../src/data/secrets");
  manifests: typeof import("../../src/connections/manifests");
  accounts: typeof import("../../src/connections/accounts");
  oauth: typeof import("../../src/connections/oauth");
  credentials: typeof import("../../src/connections/credentials");
  desktop: typeof import("../../src/connections/desktop-oauth");
  registry: typeof import("../../src/connections/registry");
  hub: typeof import("../../src/connections/hub");
}

/** Installs a bridge whose commands are `handlers` (plus the secret plug-in) and loads fresh modules. */
export interface Callbacks {
  transformCallback(callback: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

export async function freshRun(
  handlers: Record<string, Handler> = {},
  build: Record<string, string> = {},
  callbacks: Callbacks = { transformCallback: () => 0, unregisterCallback: () => undefined },
): Promise<Modules> {
  const all: Record<string, Handler> = { ...secretPluginHandlers(), ...handlers };
  window.__VARNOK__ = {
    label: "main",
    transport: "harness",
    invoke: async (name, args) => {
      const h = all[name];
      if (!h) throw `Command ${name} not found`;
      return h((args ?? {}) as Record<string, unknown>);
    },
    transformCallback: callbacks.transformCallback,
    unregisterCallback: callbacks.unregisterCallback,
  };
  vi.resetModules();
  const secrets = await import("../../src/data/secrets");
  secrets.setBuildSettingsSource(() => build);
  return {
    secrets,
    manifests: await import("../../src/connections/manifests"),
    accounts: await import("../../src/connections/accounts"),
    oauth: await import("../../src/connections/oauth"),
    credentials: await import("../../src/connections/credentials"),
    desktop: await import("../../src/connections/desktop-oauth"),
    registry: await import("../../src/connections/registry"),
    hub: await import("../../src/connections/hub"),
  };
}
