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

/** The JSON of a child's first output line; a loaded machine can take long to start a sanitized build. */
export function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve(JSON.parse(line)));
    child.once("exit", (code) => reject(new Error(`${what} exited with ${code}`)));
    setTimeout(() => reject(new Error(`${what} did not start`)), 90_000);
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
  const child = spawn(join(standins, "node_modules/.bin/tsx"), ["cloud/cli.ts", "start", ...args], {
    cwd: standins,
    env: { ...process.env, TMPDIR: scratch },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return { child, backend: await firstLine(child, "the local back end") };
}

/** Ends a child and waits for it to be gone. */
export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  await ended;
}
