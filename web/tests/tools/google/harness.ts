// Shared set-up of the Google tool tests: the stand-in, its settings, and a host that reads and writes bytes in memory.
import { afterAll, beforeAll, beforeEach } from "vitest";

import { startGoogleStandin, type GoogleStandin } from "../../../../tools/standins/google/index";
import { setBuildSettingsSource } from "../../../src/data/secrets";
import { GOOGLE_WORKSPACE_MANIFEST } from "../../../src/tools/google";

export const TOKEN = "tok-google-2";
export const secrets = { GOOGLE_WORKSPACE_ACCESS_TOKEN: TOKEN };

export interface GoogleHarness {
  google: GoogleStandin;
  /** Files the host wrote, by path. */
  written: Map<string, number[]>;
  /** Files the host can read, by path. */
  local: Map<string, Uint8Array>;
  call(name: string, args: Record<string, unknown>, s?: Record<string, string>): ReturnType<(typeof GOOGLE_WORKSPACE_MANIFEST.tools)[number]["run"]>;
  sent(method: string, fragment: string): GoogleStandin["requests"];
}

export function useGoogleHarness(): GoogleHarness {
  const h = { written: new Map(), local: new Map() } as unknown as GoogleHarness;
  h.call = (name, args, s = secrets) => {
    const tool = GOOGLE_WORKSPACE_MANIFEST.tools.find((t) => t.name === name);
    if (!tool) throw new Error(`no tool ${name}`);
    return tool.run(args, s);
  };
  h.sent = (method, fragment) => h.google.requests.filter((r) => r.method === method && r.url.includes(fragment));
  beforeAll(async () => {
    h.google = await startGoogleStandin({ tokens: [TOKEN] });
    setBuildSettingsSource(() => h.google.settings());
    window.__VARNOK__ = {
      label: "main",
      transport: "harness",
      invoke: async (name: string, args?: Record<string, unknown>) => {
        const path = String(args?.path);
        if (name === "file_write_bytes") {
          h.written.set(path, args!.bytes as number[]);
          return `Wrote binary file ${path}`;
        }
        if (name === "file_read_bytes") {
          const bytes = h.local.get(path);
          if (!bytes) throw `file_read_bytes_failed:${path}: No such file or directory`;
          return Array.from(bytes);
        }
        throw `Command ${name} not found`;
      },
      transformCallback: () => 0,
      unregisterCallback: () => undefined,
    } as never;
  });
  afterAll(async () => {
    delete window.__VARNOK__;
    await h.google.stop();
  });
  beforeEach(() => {
    h.google.requests.length = 0;
    h.written.clear();
    h.local.clear();
  });
  return h;
}
