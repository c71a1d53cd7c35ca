// End-to-end tests of the web application against build/bin/varnok-harness (the real asset table,
// dispatcher and plug-ins over loopback) in Debian's Chromium, driven by playwright-core.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, startHarness, stopChild } from "./support.mjs";

let harness;
let info;
let browser;
let context;
let dataHome;

// A raw request, so that the test chooses the Host and Origin headers itself.
function rawGet(path, headers) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port: info.port, path, headers }, (res) => {
      res.resume();
      res.on("end", () => resolve(res.statusCode));
    });
    req.on("error", reject);
    req.end();
  });
}

async function harnessLog() {
  const page = await context.newPage();
  const res = await page.goto(`${info.origin}/__varnok/test/log`);
  const log = await res.json();
  await page.close();
  return log;
}

async function openPage(path) {
  const page = await context.newPage();
  await page.goto(`${info.origin}${path}`);
  await page.waitForFunction(() => window.__VARNOK__ !== undefined);
  return page;
}

// Runs invoke in the page and settles to {ok, value} or {ok: false, error} instead of throwing.
function callIn(page, name, args) {
  return page.evaluate(
    ([n, a]) =>
      window.__VARNOK__.invoke(n, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    [name, args],
  );
}

before(async () => {
  dataHome = mkdtempSync(join(tmpdir(), "varnok-e2e-"));
  ({ child: harness, info } = await startHarness(dataHome));
  browser = await launchChromium();
  context = await browser.newContext();
  // The first request carries the token; the harness answers with its cookie for every later one.
  const page = await context.newPage();
  await page.goto(info.url);
  await page.close();
});

after(async () => {
  await browser?.close();
  await stopChild(harness);
  if (dataHome) rmSync(dataHome, { recursive: true, force: true });
});

describe("the application in Chromium through the harness", () => {
  it("loads the main page from the asset table, with local fonts only", async () => {
    const page = await context.newPage();
    const foreign = [];
    page.on("request", (r) => {
      if (!r.url().startsWith(info.origin) && !r.url().startsWith("data:")) foreign.push(r.url());
    });
    await page.goto(`${info.origin}/`);
    assert.equal(await page.title(), "Varnok");
    // Without back-end settings the root says which settings are missing.
    await page.locator(".stage-message").waitFor();
    assert.match(await page.locator(".stage-message").textContent(), /VITE_SUPABASE_URL/);
    // The version comes from the shell's application plug-in through the bridge.
    assert.deepEqual(await callIn(page, "plugin:app|version", {}), { ok: true, value: "0.1.0" });
    await page.evaluate(() => document.fonts.ready);
    const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family));
    assert.ok(fonts.some((f) => f.includes("Geist")), `loaded fonts: ${fonts}`);
    assert.deepEqual(foreign, []);
    // An unknown path is answered with the main page.
    const res = await page.goto(`${info.origin}/no/such/page`);
    assert.equal(res.headers()["content-type"], "text/html");
    assert.match(res.headers()["content-security-policy"], /script-src 'self'/);
    await page.close();
  });

  it("answers native commands through invoke, with the dispatcher's exact lines", async () => {
    const page = await openPage("/index.html");
    assert.deepEqual(await callIn(page, "fs_exists", {}), {
      ok: false,
      error: "invalid args `path` for command `fs_exists`: command fs_exists missing required key path",
    });
    assert.deepEqual(await callIn(page, "no_such_command", {}), { ok: false, error: "Command no_such_command not found" });
    assert.deepEqual(await callIn(page, "plugin:path|join", { paths: ["/a", "b"] }), { ok: true, value: "/a/b" });
    assert.deepEqual(await callIn(page, "plugin:opener|open_path", { path: "/" }), {
      ok: false,
      error: "Command plugin:opener|open_path not allowed by ACL",
    });
    // The settings store keeps its file in the data folder.
    const rid = (await callIn(page, "plugin:store|load", { path: "auth.dat" })).value;
    assert.equal(typeof rid, "number");
    assert.deepEqual(await callIn(page, "plugin:store|set", { rid, key: "theme", value: "dark" }), { ok: true, value: null });
    assert.deepEqual(await callIn(page, "plugin:store|get", { rid, key: "theme" }), { ok: true, value: ["dark", true] });
    await page.close();
  });

  it("refuses a deeply nested message with one line and keeps serving", async () => {
    const page = await openPage("/index.html");
    const deep = await page.evaluate(() => {
      let v = 0;
      for (let i = 0; i < 5000; i++) v = [v];
      return window.__VARNOK__.invoke("fs_exists", { path: v }).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      );
    });
    assert.deepEqual(deep, { ok: false, error: "invalid IPC message: JSON nested deeper than 128 levels" });
    assert.deepEqual(await callIn(page, "plugin:app|version", {}), { ok: true, value: "0.1.0" });
    await page.close();
  });

  it("takes a call past 16 MiB as the application's bridge does", async () => {
    const page = await openPage("/index.html");
    // 5 MiB of bytes travel as a list of numbers, about 18 MB of JSON.
    const target = join(dataHome, "big.bin");
    const written = await page.evaluate((path) => {
      const bytes = Array.from({ length: 5 * 1024 * 1024 }, (_, i) => (i * 7) % 256);
      return window.__VARNOK__.invoke("file_write_bytes", { path, bytes }).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      );
    }, target);
    assert.equal(written.ok, true, JSON.stringify(written));
    const file = readFileSync(target);
    assert.equal(file.length, 5 * 1024 * 1024);
    assert.equal(file[file.length - 1], ((file.length - 1) * 7) % 256);
    assert.deepEqual(await callIn(page, "plugin:app|version", {}), { ok: true, value: "0.1.0" });
    await page.close();
  });

  it("fails a call on a closed connection at once instead of leaving it unanswered", async () => {
    // The page's WebSocket passes through a route, so that the test can close it as a refusal would.
    const page = await context.newPage();
    let route;
    await page.routeWebSocket(/\/__varnok\/ipc/, (ws) => {
      route = ws;
      ws.connectToServer();
    });
    await page.goto(`${info.origin}/index.html`);
    await page.waitForFunction(() => window.__VARNOK__ !== undefined);
    assert.deepEqual(await callIn(page, "plugin:app|version", {}), { ok: true, value: "0.1.0" });
    await route.close();
    await page.waitForFunction(() =>
      window.__VARNOK__.invoke("plugin:app|version", {}).then(
        () => false,
        (error) => error === "the harness connection closed",
      ),
    );
    assert.deepEqual(await callIn(page, "fs_exists", { path: "/" }), { ok: false, error: "the harness connection closed" });
    await page.close();
  });

  it("refuses plug-in commands to the overlay page but answers its native calls", async () => {
    const page = await openPage("/overlay.html");
    assert.equal(await page.title(), "Varnok Overlay");
    assert.equal(await page.evaluate(() => window.__VARNOK__.label), "overlay");
    assert.deepEqual(await callIn(page, "plugin:sql|close", {}), { ok: false, error: "Command plugin:sql|close not allowed by ACL" });
    assert.deepEqual(await callIn(page, "plugin:event|listen", { event: "x", handler: 1 }), {
      ok: false,
      error: "Command plugin:event|listen not allowed by ACL",
    });
    const native = await callIn(page, "fs_exists", {});
    assert.match(native.error, /^invalid args `path` for command `fs_exists`/);
    await page.close();
  });

  it("delivers an event emitted by one page to a listener in another", async () => {
    const listener = await openPage("/index.html");
    const sender = await openPage("/index.html");
    await listener.evaluate(async () => {
      window.__got = [];
      const b = window.__VARNOK__;
      const handler = b.transformCallback((e) => window.__got.push(e));
      await b.invoke("plugin:event|listen", { event: "agent-overlay-update", target: { kind: "Any" }, handler });
    });
    assert.deepEqual(await callIn(sender, "plugin:event|emit", { event: "agent-overlay-update", payload: { step: 3 } }), {
      ok: true,
      value: null,
    });
    await listener.waitForFunction(() => window.__got.length === 1);
    const got = await listener.evaluate(() => window.__got[0]);
    assert.equal(got.event, "agent-overlay-update");
    assert.deepEqual(got.payload, { step: 3 });
    await listener.close();
    await sender.close();
  });

  it("keeps page behaviours and the policy: outside links, alert, no inline script, checked requests", async () => {
    const page = await openPage("/index.html");
    await page.evaluate(() => {
      for (const [id, href] of [["out", "https://example.com/docs"], ["ftp", "ftp://example.com/f"]]) {
        const a = document.createElement("a");
        a.id = id;
        a.href = href;
        a.target = "_blank";
        a.textContent = id;
        document.body.prepend(a);
      }
    });
    await page.click("#out");
    await page.evaluate(() => window.alert("Kész"));
    const inline = await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__inline = true";
      document.head.append(s);
      return window.__inline === true;
    });
    assert.equal(inline, false, "an inline script ran despite the content security policy");
    let log = [];
    for (let i = 0; i < 1200 && log.length < 2; i++) {
      log = await harnessLog();
      if (log.length < 2) await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(
      log.filter((e) => e.kind === "launch").map((e) => e.target),
      ["https://example.com/docs"],
    );
    assert.deepEqual(
      log.filter((e) => e.kind === "message").map((e) => [e.window, e.message]),
      [["main", "Kész"]],
    );
    await page.close();

    const host = `127.0.0.1:${info.port}`;
    assert.equal(await rawGet("/index.html", { Host: host }), 403, "no token");
    assert.equal(await rawGet(`/index.html?token=${info.token}`, { Host: host }), 200);
    assert.equal(await rawGet(`/index.html?token=${info.token}`, { Host: `evil.example:${info.port}` }), 403, "wrong host");
    assert.equal(await rawGet(`/index.html?token=${info.token}`, { Host: host, Origin: "http://evil.example" }), 403, "wrong origin");
  });
});
