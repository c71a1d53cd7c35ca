// browser.login against a local two-step login site in Debian's Chromium, through the real browser commands.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { dispatchAction } from "../dispatch";
import { testContext } from "../dispatch/testing";
import { hasHarness, installHarnessBridge, type HarnessBridge } from "./harness";
import { addBrowserProfile, createAppProfile, createSavedLogin, resetAppProfilesCache, resetBrowserProfilesCache, resetSavedLoginsCache } from "./index";
import { MemoryStorage } from "./testing";
import { secretPluginHandlers } from "../../../tests/data/secret-plugin";

const CHROMIUM = "/usr/bin/chromium";
const PASSWORD = "Browser-Fixture-Pw-4410";
const runnable = hasHarness() && existsSync(CHROMIUM);

interface Seen {
  emails: string[];
  passwords: string[];
}

function loginSite(seen: Seen): Server {
  return createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    const html = (body: string) => {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><html><head><title>Fixture</title></head><body>${body}</body></html>`);
    };
    if (url.pathname === "/login") {
      html('<h1>Sign in</h1><form method="get" action="/password"><input type="email" name="email"><button type="submit">Next</button></form>');
    } else if (url.pathname === "/password") {
      seen.emails.push(url.searchParams.get("email") ?? "");
      html('<h1>Password</h1><form method="post" action="/session"><input type="password" name="password"><button type="submit">Sign in</button></form>');
    } else if (url.pathname === "/session" && req.method === "POST") {
      let body = "";
      req.on("data", (chunk: Buffer) => (body += chunk.toString("utf8")));
      req.on("end", () => {
        seen.passwords.push(new URLSearchParams(body).get("password") ?? "");
        html("<h1>Welcome back</h1><p>Dashboard</p>");
      });
    } else {
      res.writeHead(404).end();
    }
  });
}

async function waitForFile(path: string, tries = 2400): Promise<string> {
  for (let i = 0; i < tries; i++) {
    if (existsSync(path)) {
      const text = readFileSync(path, "utf8");
      if (text.includes("\n")) return text;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${path} did not appear`);
}

/** Ends the browser and every helper process it started, and waits until none is left. */
async function endProcessGroup(child: ChildProcess): Promise<void> {
  const group = -(child.pid as number);
  const signal = (name: NodeJS.Signals | 0): boolean => {
    try {
      process.kill(group, name);
      return true;
    } catch {
      return false;
    }
  };
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once("exit", resolve));
    signal("SIGTERM");
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5_000))]);
  }
  signal("SIGKILL");
  for (let i = 0; i < 1200 && signal(0); i++) await new Promise((resolve) => setTimeout(resolve, 50));
}

describe.runIf(runnable)("browser.login in Chromium", () => {
  const seen: Seen = { emails: [], passwords: [] };
  let dir = "";
  let site: Server;
  let sitePort = 0;
  let chromium: ChildProcess | undefined;
  let harness: HarnessBridge | undefined;
  let profileId = "";

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "varnok-login-"));
    site = loginSite(seen);
    await new Promise<void>((resolve) => site.listen(0, "127.0.0.1", resolve));
    sitePort = (site.address() as AddressInfo).port;

    const profileDir = join(dir, "chromium");
    chromium = spawn(
      CHROMIUM,
      [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        `--user-data-dir=${profileDir}`,
        "--remote-debugging-port=0",
        "about:blank",
      ],
      // Its own process group, so the teardown can end the helper processes as well as the browser.
      { stdio: "ignore", detached: true },
    );
    const devtoolsPort = (await waitForFile(join(profileDir, "DevToolsActivePort"))).split("\n")[0].trim();

    (globalThis as { localStorage?: Storage }).localStorage = new MemoryStorage();
    resetSavedLoginsCache();
    resetAppProfilesCache();
    resetBrowserProfilesCache();
    harness = await installHarnessBridge({ HOME: dir, XDG_DATA_HOME: join(dir, "data"), LOCALAPPDATA: join(dir, "local") }, secretPluginHandlers());
    profileId = addBrowserProfile({ label: "Test Chromium", kind: "existing_cdp", cdpEndpoint: `http://127.0.0.1:${devtoolsPort}` }).id;
  }, 60_000);

  afterAll(async () => {
    await harness?.stop();
    if (chromium?.pid) await endProcessGroup(chromium);
    await new Promise((resolve) => site?.close(resolve));
    delete (globalThis as { localStorage?: Storage }).localStorage;
    try {
      if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (error) {
      // A leftover temporary profile is not a fault of the code under test.
      console.warn(`could not remove ${dir}: ${String(error)}`);
    }
  });

  it("fills a two-step form from a saved login and never echoes the password", async () => {
    const app = await createAppProfile({
      label: "Fixture",
      loginUrl: `http://127.0.0.1:${sitePort}/login`,
      username: "anna@example.com",
      password: PASSWORD,
      preferredBrowserId: profileId,
    });
    const context = testContext();
    const result = await dispatchAction({ action: "browser.login", app_id: app.id }, context);
    expect(result).toEqual({ success: true, output: "Signed in to 127.0.0.1 as anna@example.com." });
    expect(seen.emails).toEqual(["anna@example.com"]);
    expect(seen.passwords).toEqual([PASSWORD]);
    expect(JSON.stringify(result)).not.toContain(PASSWORD);
    const withPassword = harness!.calls.filter((c) => JSON.stringify(c.args).includes(PASSWORD));
    expect(withPassword.map((c) => c.name).every((name) => name === "browser_type" || name === "plugin:secret|protect")).toBe(true);

    const page = await dispatchAction({ action: "browser.assert_url", url: "/session" }, context);
    expect(page).toEqual({ success: true, output: `assert_url ok: http://127.0.0.1:${sitePort}/session` });
  }, 60_000);

  it("refuses to fill a page of another origin", async () => {
    const login = await createSavedLogin({ loginUrl: `http://127.0.0.1:${sitePort}/login`, username: "bob@example.com", password: PASSWORD });
    const before = { emails: seen.emails.length, passwords: seen.passwords.length };
    const typedBefore = harness!.calls.filter((c) => c.name === "browser_type").length;
    const result = await dispatchAction(
      { action: "browser.login", credential_id: login.id, url: `http://localhost:${sitePort}/login`, browser_profile_id: profileId },
      testContext(),
    );
    expect(result).toEqual({
      success: false,
      output: "",
      error: `login_origin_mismatch: the page is http://localhost:${sitePort}, the saved login is for 127.0.0.1`,
    });
    expect(harness!.calls.filter((c) => c.name === "browser_type")).toHaveLength(typedBefore);
    expect({ emails: seen.emails.length, passwords: seen.passwords.length }).toEqual(before);
  }, 60_000);
});
