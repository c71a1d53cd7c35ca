// Runs the real native commands in one long-lived test harness process, so that browser state
// (the live DevTools connection and the active profile) carries from one command to the next.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";
import type { ShellBridge } from "../../shell/ipc";

const binDir = process.env.VARNOK_BIN ?? fileURLToPath(new URL("../../../../build/bin", import.meta.url));
export const harnessBinary = `${binDir}/varnok-harness`;

export function hasHarness(): boolean {
  return existsSync(harnessBinary);
}

export interface HarnessBridge {
  calls: { name: string; args: unknown }[];
  stop(): Promise<void>;
}

function firstLine(child: ChildProcess): Promise<string> {
  return new Promise((resolve, reject) => {
    let buffered = "";
    child.stdout?.on("data", (chunk: Buffer) => {
      buffered += chunk.toString("utf8");
      const end = buffered.indexOf("\n");
      if (end >= 0) resolve(buffered.slice(0, end));
    });
    child.once("exit", (code) => reject(new Error(`varnok-harness exited with ${String(code)} before it started`)));
  });
}

/** `local` answers the named commands in the test itself (stand-ins for plug-ins the harness does not grant). */
export async function installHarnessBridge(
  env: Record<string, string>,
  local: Record<string, (args: Record<string, unknown>) => unknown> = {},
): Promise<HarnessBridge> {
  const child = spawn(harnessBinary, [], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  const { origin, token } = JSON.parse(await firstLine(child)) as { origin: string; token: string };
  const page = await (await fetch(`${origin}/index.html?token=${token}`)).text();
  const ticket = /init\.js\?ticket=([0-9a-f]+)/.exec(page)?.[1];
  if (!ticket) throw new Error("the harness page carried no ticket");
  const socket = new WebSocket(`${origin.replace(/^http/, "ws")}/__varnok/ipc?ticket=${ticket}&token=${token}`, { headers: { Origin: origin } });
  await new Promise<void>((resolve, reject) => {
    socket.once("open", () => resolve());
    socket.once("error", reject);
  });

  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  socket.on("message", (data) => {
    const m = JSON.parse(String(data)) as { id?: number; ok?: boolean; value?: unknown; error?: unknown; type?: string };
    if (m.type === "event" || m.id === undefined) return;
    const p = pending.get(m.id);
    pending.delete(m.id);
    if (m.ok) p?.resolve(m.value);
    else p?.reject(m.error);
  });
  let next = 1;
  const calls: HarnessBridge["calls"] = [];
  const bridge: ShellBridge = {
    label: "main",
    transport: "harness",
    invoke: (name, args) =>
      new Promise((resolve, reject) => {
        calls.push({ name, args });
        if (Object.hasOwn(local, name)) {
          Promise.resolve()
            .then(() => local[name]((args ?? {}) as Record<string, unknown>))
            .then(resolve, reject);
          return;
        }
        const id = next++;
        pending.set(id, { resolve, reject });
        socket.send(JSON.stringify({ id, message: JSON.stringify({ cmd: name, args: args ?? {} }) }));
      }),
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  };
  const g = globalThis as { window?: { __VARNOK__?: ShellBridge } };
  g.window ??= {};
  g.window.__VARNOK__ = bridge;

  return {
    calls,
    async stop() {
      delete g.window?.__VARNOK__;
      socket.close();
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    },
  };
}
