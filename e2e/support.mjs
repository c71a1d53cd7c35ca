// What the end-to-end files share: where things are, Debian's Chromium, and starting the harness and the
// local back end as child processes that announce themselves on their first line of output.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { join } from "node:path";
import { createInterface } from "node:readline";

const require = createRequire(new URL("../web/package.json", import.meta.url));
const { chromium } = require("playwright-core");

export const root = new URL("..", import.meta.url).pathname;
export const bin = process.env.VARNOK_BIN ?? join(root, "build/bin");
export const logs = join(root, "build/test-logs");
export const webRequire = require;

const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function launchChromium() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: chromiumFlags, headless: true });
}

/**
 * The JSON of a child's first output line. A loaded machine can take long to start a sanitized build, so
 * the bound is generous; it is cleared once the child has answered, so it holds up no test process.
 */
export function firstLine(child, what, limitMs = 240_000) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const onExit = (code, signal) => settle(() => reject(new Error(`${what} exited with ${code ?? signal} before it was ready`)));
    const timer = setTimeout(() => settle(() => reject(new Error(`${what} did not start within ${limitMs / 1000} s`))), limitMs);
    function settle(finish) {
      clearTimeout(timer);
      child.off("exit", onExit);
      lines.removeAllListeners("line");
      finish();
    }
    lines.once("line", (line) => {
      settle(() => {
        try {
          resolve(JSON.parse(line));
        } catch {
          reject(new Error(`${what} printed no JSON first: ${line.slice(0, 200)}`));
        }
      });
    });
    child.once("exit", onExit);
  });
}

/** The harness with its data in home; resolves to the child and what it announced (url, origin, port). */
export async function startHarness(home, env = {}) {
  const child = spawn(join(bin, "varnok-harness"), [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: home, ...env },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return { child, info: await firstLine(child, "the harness") };
}

/** The local back end (tools/standins cloud/cli.ts start) with the given arguments; its temporary files in scratch. */
export async function startBackend(scratch, args) {
  const standins = join(root, "tools/standins");
  // One node process (no tsx wrapper), so that stopChild's signal reaches the back end itself.
  const child = spawn(process.execPath, ["--import", "tsx", "cloud/cli.ts", "start", ...args], {
    cwd: standins,
    env: { ...process.env, TMPDIR: scratch },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return { child, backend: await firstLine(child, "the local back end") };
}

/** Ends a child and waits for it to be gone; one that ignores SIGTERM for a minute is killed. */
export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const force = setTimeout(() => child.kill("SIGKILL"), 60_000);
  await ended;
  clearTimeout(force);
}
