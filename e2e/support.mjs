// What the end-to-end files share: where things are, Debian's Chromium, and starting the harness and the
// local back end as child processes that announce themselves on their first line of output.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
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

// Debian's headless build of Chromium when it is installed: the same engine without the desktop browser's
// start-up work, which costs a second of processor time per launch. The binaries themselves, not the
// /usr/bin wrappers, whose shell start and desktop flags a headless run does not need.
const headlessShell = "/usr/lib/chromium/chromium-headless-shell";
export const chromiumPath = process.env.VARNOK_E2E_CHROMIUM ?? (existsSync(headlessShell) ? headlessShell : "/usr/lib/chromium/chromium");

/**
 * Chromium with contexts whose pages wait up to a minute for what they act on: Playwright's 30 s default is
 * short for a sanitized harness on a loaded machine. A file may still set its own bound.
 */
export async function launchChromium() {
  const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumFlags, headless: true });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(60_000);
    return context;
  };
  return browser;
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

/**
 * The harness with its data in home, which is also its working folder (relative paths of the file commands
 * land there); resolves to the child and what it announced (url, origin, port).
 */
export async function startHarness(home, env = {}, args = []) {
  const child = spawn(join(bin, "varnok-harness"), args, {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_DATA_HOME: home, ...env },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return { child, info: await firstLine(child, "the harness") };
}

/**
 * The temporary folder for the stand-ins: the run's shared one when the suite gives one (so that the
 * transpiled stand-ins and the database template are made once per run, not once per file), else scratch.
 */
export const standinTmp = (scratch) => process.env.VARNOK_E2E_SHARED_TMP || scratch;

/** The local back end (tools/standins cloud/cli.ts start) with the given arguments; its temporary files in scratch or the run's shared folder. */
export async function startBackend(scratch, args) {
  const standins = join(root, "tools/standins");
  // One node process (no tsx wrapper), so that stopChild's signal reaches the back end itself.
  const child = spawn(process.execPath, ["--import", "tsx", "cloud/cli.ts", "start", ...args], {
    cwd: standins,
    env: { ...process.env, TMPDIR: standinTmp(scratch) },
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

/**
 * A scratch folder, the local back end with one user and its control endpoint, the harness with its data in
 * scratch/home, and a Chromium page signed in as that user past onboarding (an administrator when user.admin). stopSignedInApp ends it all.
 * pageGlobals are set on the page before its scripts run; standingAnswers: false lets background model calls
 * reach the scripted queue (for tests of those calls); modelConnected: false leaves the back end without a model;
 * harnessArgs and harnessEnv go to the harness (e.g. --system-opener with a PATH of its own); frontBackend(backend)
 * gives the address the page uses for the back end instead of its own (a proxy in front of it).
 */
export async function startSignedInApp({ prefix, user, viewport = { width: 1400, height: 900 }, contextOptions = {}, pageGlobals = {}, standingAnswers = true, modelConnected = true, harnessArgs = [], harnessEnv = {}, frontBackend }) {
  const scratch = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(scratch, 0o711);
  const app = { scratch };
  // modelConnected: false starts the back end as scripts/run does, with no model behind its proxy.
  const control = modelConnected ? ["--control"] : [];
  ({ child: app.cloud, backend: app.backend } = await startBackend(scratch, [...control, "--user", `${user.email}:${user.password}${user.admin ? ":admin" : ""}`]));
  if (standingAnswers && modelConnected) await answerBackgroundCalls(app.backend);
  app.home = join(scratch, "home");
  mkdirSync(app.home);
  ({ child: app.harness, info: app.info } = await startHarness(app.home, { XDG_DATA_HOME: join(app.home, ".local/share"), ...harnessEnv }, harnessArgs));
  app.browser = await launchChromium();
  const pageBackendUrl = frontBackend ? await frontBackend(app.backend) : app.backend.url;
  const context = await app.browser.newContext({ viewport, ...contextOptions });
  await context.addInitScript(({ settings, globals }) => {
    globalThis.__VARNOK_BACKEND__ = settings;
    Object.assign(globalThis, globals);
    // Onboarding has its own test; this user has been through it.
    localStorage.setItem("onboarding_complete", "true");
  }, { settings: { url: pageBackendUrl, anonKey: app.backend.anonKey }, globals: pageGlobals });
  // The harness's first address carries its access token; later pages of the origin are let in.
  app.page = await context.newPage();
  app.page.setDefaultTimeout(60_000);
  await app.page.goto(app.info.url);
  await app.page.goto(`${app.info.origin}/`);
  await app.page.getByPlaceholder("Email").fill(user.email);
  await app.page.getByPlaceholder("Password").fill(user.password);
  await app.page.getByRole("button", { name: "Sign in" }).click();
  await app.page.locator(".nav-rail").waitFor();
  return app;
}

export async function stopSignedInApp(app) {
  await app?.browser?.close();
  await stopChild(app?.harness);
  await stopChild(app?.cloud);
  if (app?.scratch) rmSync(app.scratch, { recursive: true, force: true });
}

/** A call of the local back end's control endpoint (the scripted model); a refused call throws its error. */
export function controlCaller(backend) {
  return async (path, body) => {
    const res = await fetch(`${backend.controlUrl}/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    const answer = await res.json();
    if (!res.ok) throw new Error(`control ${path}: ${answer.error}`);
    return answer;
  };
}

// Model calls the app makes besides the scripted turns — in the background after a turn, or on its own at the
// start of a run — whenever they happen to come; from the queue they would take a test's scripted turn. Each
// gets a standing answer instead.
const BACKGROUND_CALLS = [
  // memory extraction after an exchange: nothing worth keeping
  { contains: "decide whether anything durable is worth remembering", answer: { json: { choices: [{ index: 0, message: { role: "assistant", content: "[]" } }] } } },
  // the chat title after the first exchange: it fails, so the title stays the user's own words
  { contains: "You name a chat conversation for a sidebar", answer: { status: 503 } },
  // skill-gap research a run may start on its own (its web search, its summary, the learned-skill draft): it fails
  // and the run goes on, as it does without a search service
  { contains: "official docs API workflow", answer: { status: 503 } },
  { contains: "Summarize research for a reusable Varnok skill", answer: { status: 503 } },
  { contains: "Create a conservative Varnok SkillBuilderSkill draft", answer: { status: 503 } },
];

/** Whether a recorded model request is one of the background calls above rather than a turn of the task. */
export const isBackgroundCall = (request) => {
  const text = JSON.stringify(request);
  return BACKGROUND_CALLS.some((call) => text.includes(call.contains));
};

export async function answerBackgroundCalls(backend) {
  const control = controlCaller(backend);
  for (const call of BACKGROUND_CALLS) await control("answer-always", call);
}

/** A port on 127.0.0.1 that nothing listens on now. */
export const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port: found } = server.address();
      server.close(() => resolve(found));
    });
  });

/** The user texts of a model request the scripted model recorded. */
export const userTexts = (request) => request.messages.filter((m) => m.role === "user").map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content)));

/** An invoice PDF rendered by the native renderer and copied to home/known.pdf, a path the scripted model can name. */
export function renderKnownPdf(home, model) {
  const out = execFileSync(join(bin, "varnok-invoke"), ["artifact_render_pdf", JSON.stringify({ title: "Known", model })], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, ".local/share") },
    encoding: "utf8",
  });
  const target = join(home, "known.pdf");
  copyFileSync(JSON.parse(JSON.parse(out)).outputFiles[0].path, target);
  return target;
}

/** The signed-in user's own SQLite database under the app's home, or undefined before it exists. */
export function findUserDatabase(home) {
  const walk = (dir, depth) => {
    if (depth > 5 || !existsSync(dir)) return undefined;
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (/^varnok_[0-9a-f]{8}\.db$/.test(name)) return path;
      if (statSync(path).isDirectory()) {
        const found = walk(path, depth + 1);
        if (found) return found;
      }
    }
    return undefined;
  };
  return walk(home, 0);
}

/** Runs `use` with the user's SQLite database open (it must exist) and closes it again. */
export function withUserDatabase(home, use) {
  const Database = require("better-sqlite3");
  const db = new Database(findUserDatabase(home), { fileMustExist: true });
  try {
    return use(db);
  } finally {
    db.close();
  }
}

/** The stored records of one collection of the user's database. */
export const storedRecords = (home, collection) =>
  withUserDatabase(home, (db) => db.prepare("SELECT data FROM coworker_kv WHERE collection = ?").all(collection).map((r) => JSON.parse(r.data)));

/** Asks `check` every 100 ms until it gives something, and gives that; throws after `tries` asks. */
export async function until(check, what, tries = 600) {
  for (let i = 0; i < tries; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** After a reload: signs in again when the page asks for it, then waits for the frame. */
export async function signInIfAsked(page, user) {
  const email = page.getByPlaceholder("Email");
  const frame = page.locator(".nav-rail");
  await Promise.race([email.waitFor(), frame.waitFor()]);
  // A new browser profile has no saved-session mark, so the first screen is the sign-in page even while the
  // harness's saved session is being restored; the frame then comes by itself and the page typed into goes.
  // So each step is short and tried again until the frame is there.
  for (const end = Date.now() + 240_000; !(await frame.isVisible()); await new Promise((r) => setTimeout(r, 200))) {
    if (Date.now() > end) throw new Error("neither the frame nor a sign-in page that signs in came within 240 s");
    if (!(await email.isVisible())) continue;
    try {
      await email.fill(user.email, { timeout: 5_000 });
      await page.getByPlaceholder("Password").fill(user.password, { timeout: 5_000 });
      await page.getByRole("button", { name: "Sign in" }).click({ timeout: 5_000 });
      await frame.waitFor({ timeout: 60_000 });
    } catch {
      // the page changed under a step; look again
    }
  }
}

/** The signed-in user's REST calls to the local back end, as the app's cloud client makes them. */
export function restCaller(backend, accessToken) {
  return async (path, init = {}) => {
    const res = await fetch(`${backend.url}/rest/v1/${path}`, {
      ...init,
      headers: { apikey: backend.anonKey, authorization: `Bearer ${accessToken}`, "content-type": "application/json", ...(init.headers ?? {}) },
    });
    const text = await res.text();
    assert.ok(res.ok, `REST ${path}: ${res.status} ${text.slice(0, 300)}`);
    return text ? JSON.parse(text) : null;
  };
}

/**
 * The user signed in at the local back end by password, as the app signs in: the user's id, access token and
 * REST caller. An answer without both is a failed sign-in, named with what the back end said.
 */
export async function userSession(backend, user) {
  const res = await fetch(`${backend.url}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { apikey: backend.anonKey, "content-type": "application/json" },
    body: JSON.stringify({ email: user.email, password: user.password }),
  });
  const text = await res.text();
  let session;
  try {
    session = JSON.parse(text);
  } catch {
    session = undefined;
  }
  const userId = session?.user?.id;
  const accessToken = session?.access_token;
  if (!userId || !accessToken) throw new Error(`signing in ${user.email} at the local back end: ${res.status} ${text.slice(0, 300)}`);
  return { userId, accessToken, rest: restCaller(backend, accessToken) };
}

/** The id of the user's active project; a user without one throws. */
export async function activeProjectId(rest, userId) {
  const rows = await rest(`varnok_user_project_preferences?select=active_project_id&user_id=eq.${userId}`);
  const projectId = rows?.[0]?.active_project_id;
  if (!projectId) throw new Error(`user ${userId} has no active project: ${JSON.stringify(rows)}`);
  return projectId;
}

/**
 * An enabled manual automation record as the app stores one, its task template asking for prompt; extra
 * sets or replaces any key (the trigger, workspaceId, steps, the timestamps, ...).
 */
export function automationRecord({ id, userId, name, prompt, ...extra }) {
  const now = new Date().toISOString();
  return {
    id,
    userId,
    name,
    enabled: true,
    trigger: { kind: "manual" },
    taskTemplate: { prompt },
    prompt,
    autonomyMode: "semi",
    approvalPolicy: { externalSendRequiresApproval: true, destructiveRequiresApproval: true },
    status: "active",
    chatMode: "none",
    chatVisibility: "private_local",
    referencedContext: [],
    steps: [],
    createdAt: now,
    updatedAt: now,
    ...extra,
  };
}

/** Writes one record of a project's collection into the cloud table, replacing a record of the same id. */
export const putProjectRecord = (rest, projectId, collection, id, data) =>
  rest("varnok_project_records?on_conflict=project_id,collection,owner_user_id,id", {
    method: "POST",
    headers: { prefer: "resolution=merge-duplicates" },
    body: JSON.stringify({ collection, id, project_id: projectId, data }),
  });

/**
 * A Google account connected before sign-in (the user takes it over when signing in), its token in the secret
 * store and the API base settings pointing at the stand-in; the app starts over with them.
 */
export async function connectGoogleStandin(app, { id, token, user }) {
  await app.page.evaluate(
    ({ id, settings, token }) => {
      const now = new Date().toISOString();
      const accounts = JSON.parse(localStorage.getItem("connected_accounts") ?? "[]");
      accounts.push({
        id,
        userId: "local",
        providerId: "google-workspace",
        accountLabel: "standin.user@example.test",
        externalAccountEmail: "standin.user@example.test",
        authType: "oauth",
        scopes: [],
        status: "connected",
        connectedAt: now,
        updatedAt: now,
        tokenRef: `cat:${id}:access_token`,
      });
      localStorage.setItem("connected_accounts", JSON.stringify(accounts));
      localStorage.setItem(`connection_secret:cat:${id}:access_token`, token);
      for (const [key, value] of Object.entries(settings)) localStorage.setItem(`connection_secret:${key}`, value);
    },
    { id, settings: app.backend.google, token },
  );
  await app.page.reload();
  await signInIfAsked(app.page, user);
}
