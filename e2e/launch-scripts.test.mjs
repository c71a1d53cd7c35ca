// The start scripts, on stand-in projects in a temporary folder: scripts/web-build builds web/dist only when
// something it is built from changed, and a signal to scripts/run ends the application it started too.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
let work;

before(() => {
  work = mkdtempSync(join(tmpdir(), "varnok-launch-"));
});
after(() => rmSync(work, { recursive: true, force: true }));

function write(path, text, mode) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
  if (mode) chmodSync(path, mode);
}

// Polls until `check` holds; the bound is only for a hang.
async function until(check, what) {
  for (let i = 0; i < 2400; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Gone, or ended and waiting for its parent to collect it.
function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return true;
  }
}

describe("scripts/web-build", () => {
  // A web project whose build writes dist/ from its source and counts the builds.
  function project(name) {
    const web = join(work, name);
    write(join(web, "package.json"), JSON.stringify({ scripts: { build: "node build.mjs" } }));
    write(join(web, "node_modules/.bin/vite"), "#!/bin/sh\n", 0o755);
    write(join(web, "src/main.ts"), "export const a = 1;\n");
    write(join(web, "public/overlay.html"), "<!doctype html>\n");
    write(
      join(web, "build.mjs"),
      `import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
mkdirSync("dist", { recursive: true });
writeFileSync("dist/index.html", readFileSync("src/main.ts", "utf8") + (process.env.VITE_SUPABASE_URL ?? ""));
appendFileSync("builds.log", "built\\n");
`,
    );
    return web;
  }
  const builds = (web) => (existsSync(join(web, "builds.log")) ? readFileSync(join(web, "builds.log"), "utf8").split("\n").length - 1 : 0);
  function build(web, env = {}) {
    const r = spawnSync(join(root, "scripts/web-build"), [web], { env: { ...process.env, ...env }, encoding: "utf8" });
    assert.equal(r.status, 0, r.stderr);
  }

  const cases = [
    { name: "nothing changed", change: () => {}, rebuilds: false },
    { name: "a source changed", change: (web) => write(join(web, "src/main.ts"), "export const a = 2;\n"), rebuilds: true },
    { name: "a public file was added", change: (web) => write(join(web, "public/logo.svg"), "<svg/>"), rebuilds: true },
    { name: "the package lock changed", change: (web) => write(join(web, "package-lock.json"), "{}"), rebuilds: true },
    { name: "a setting baked into the build changed", env: { VITE_SUPABASE_URL: "http://127.0.0.1:1" }, change: () => {}, rebuilds: true },
    { name: "dist was removed", change: (web) => rmSync(join(web, "dist"), { recursive: true }), rebuilds: true },
    { name: "dist was rebuilt by hand from other settings", change: (web) => write(join(web, "dist/index.html"), "other"), rebuilds: true },
  ];
  for (const c of cases) {
    it(`${c.rebuilds ? "rebuilds" : "does not rebuild"} when ${c.name}`, () => {
      const web = project(c.name.replaceAll(" ", "-"));
      build(web);
      assert.equal(builds(web), 1);
      c.change(web);
      build(web, c.env);
      assert.equal(builds(web), c.rebuilds ? 2 : 1);
    });
  }

  it("builds again after a build that failed", () => {
    const web = project("failed");
    build(web);
    write(join(web, "src/main.ts"), "broken\n");
    write(join(web, "package.json"), JSON.stringify({ scripts: { build: "node build.mjs && exit 1" } }));
    const failed = spawnSync(join(root, "scripts/web-build"), [web], { encoding: "utf8" });
    assert.notEqual(failed.status, 0);
    write(join(web, "package.json"), JSON.stringify({ scripts: { build: "node build.mjs" } }));
    build(web);
    assert.equal(builds(web), 3);
  });
});

describe("scripts/run", () => {
  it("ends the application and what it started when it is sent SIGTERM", async () => {
    // The real script, with set-up and build left out and an application that starts a child of its own.
    const copy = join(work, "repo");
    cpSync(join(root, "scripts"), join(copy, "scripts"), { recursive: true });
    write(join(copy, "scripts/setup"), "#!/bin/sh\n", 0o755);
    write(join(copy, "scripts/build"), "#!/bin/sh\n", 0o755);
    const pids = join(work, "app.pids");
    write(join(copy, "build/app/bin/varnok"), `#!/bin/bash\nsleep 600 &\necho "$$ $!" >"${pids}.tmp" && mv "${pids}.tmp" "${pids}"\nwait\n`, 0o755);
    const run = spawn(join(copy, "scripts/run"), [], {
      stdio: "ignore",
      env: { ...process.env, VARNOK_BACKEND_URL: "http://127.0.0.1:9", VARNOK_BACKEND_ANON_KEY: "anon", VARNOK_REAL_SERVICES: "1", DISPLAY: ":99" },
    });
    const exited = new Promise((resolve) => run.on("exit", (code, signal) => resolve({ code, signal })));
    await until(() => existsSync(pids), "the application to start");
    const [app, child] = readFileSync(pids, "utf8").trim().split(" ").map(Number);
    run.kill("SIGTERM");
    const end = await exited;
    assert.deepEqual(end, { code: 143, signal: null });
    await until(() => ended(app) && ended(child), "the application and its child to end");
  });
});
