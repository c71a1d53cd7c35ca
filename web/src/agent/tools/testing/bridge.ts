// Stand-in command bridges for node tests: a recording one with scripted answers, and one that runs
// the real native commands through build/bin/varnok-invoke.
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { ShellBridge } from "../../../shell/ipc";

type Handler = (name: string, args: Record<string, unknown>) => unknown;

export interface RecordingBridge {
  calls: { name: string; args: Record<string, unknown> }[];
  uninstall(): void;
}

function install(invoke: ShellBridge["invoke"]): () => void {
  const bridge: ShellBridge = {
    label: "main",
    transport: "webkit",
    invoke,
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  };
  const g = globalThis as { window?: { __VARNOK__?: ShellBridge } };
  const hadWindow = g.window !== undefined;
  g.window ??= {};
  g.window.__VARNOK__ = bridge;
  return () => {
    if (hadWindow) delete g.window?.__VARNOK__;
    else delete g.window;
  };
}

/** Answers with the handler's value; a thrown string becomes the command's error line. */
export function installRecordingBridge(handler: Handler): RecordingBridge {
  const calls: RecordingBridge["calls"] = [];
  const uninstall = install(async (name, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    calls.push({ name, args: a });
    const answer = await handler(name, a);
    // A handler that does not script path resolution gets the native's shape (each path as given), since
    // the policy asks about a path whose check cannot be made.
    if (name === "fs_resolve_paths" && !Array.isArray(answer) && Array.isArray(a.paths)) return a.paths.map(String);
    return answer;
  });
  return { calls, uninstall };
}

const binDir = process.env.VARNOK_BIN ?? fileURLToPath(new URL("../../../../../build/bin", import.meta.url));
export const invokeBinary = `${binDir}/varnok-invoke`;

export function hasNativeInvoke(): boolean {
  return existsSync(invokeBinary);
}

/** Every call runs the real command; env lets a test point the data folders at a temp folder. */
export function installNativeBridge(env: Record<string, string> = {}): () => void {
  return install(
    (name, args) =>
      new Promise((resolve, reject) => {
        execFile(invokeBinary, [name, JSON.stringify(args ?? {})], { env: { ...process.env, ...env }, maxBuffer: 64 * 1024 * 1024 }, (error, stdout) => {
          let value: unknown;
          try {
            value = JSON.parse(stdout);
          } catch {
            reject(error ? error.message : `varnok-invoke printed no JSON for ${name}`);
            return;
          }
          if (error) reject(value);
          else resolve(value);
        });
      }),
  );
}
