// The service packs in the running app against peers as strict as the real services: between the app and
// each service stand-in sits a proxy of this test that drops every cross-origin header and refuses
// preflights. Each pack is connected and tested from its Connect dialog, and the agent's connection.call
// reaches a key pack's, X's and Google's stand-in. Chromium drives the harness, signed in against the
// local back end.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { join } from "node:path";
import { controlCaller, firstLine, freePort, logs, root, startSignedInApp, stopChild, stopSignedInApp, userTexts } from "./support.mjs";

const USER = { email: "transport.user@example.test", password: "transport-pass-1", admin: true };

let app;
let page;
let control;
const children = [];
const proxies = new Map(); // stand-in origin -> proxy

async function startStandin(cli, args = []) {
  const child = spawn(process.execPath, ["--import", "tsx", cli, "start", ...args], { cwd: join(root, "tools/standins"), stdio: ["ignore", "pipe", "inherit"] });
  children.push(child);
  return firstLine(child, cli);
}

// What the real service APIs do to a page: no Access-Control-* headers, and a preflight is refused.
async function strictProxy(upstream) {
  const target = new URL(upstream);
  const seen = [];
  const server = createServer((req, res) => {
    seen.push({ method: req.method, path: req.url });
    if (req.method === "OPTIONS") {
      res.writeHead(403, { "Content-Type": "text/plain" });
      res.end("preflight refused");
      return;
    }
    const out = httpRequest({ host: target.hostname, port: target.port, method: req.method, path: req.url, headers: { ...req.headers, host: target.host } }, (answer) => {
      const headers = Object.fromEntries(Object.entries(answer.headers).filter(([name]) => !name.toLowerCase().startsWith("access-control-")));
      res.writeHead(answer.statusCode ?? 502, headers);
      answer.pipe(res);
    });
    out.on("error", (error) => {
      res.writeHead(502, { "Content-Type": "text/plain" });
      res.end(String(error));
    });
    req.pipe(out);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

/** The value with a stand-in's origin replaced by its proxy's (a proxy is made on first sight). */
async function proxied(value) {
  const match = /^http:\/\/127\.0\.0\.1:\d+/.exec(value);
  if (!match) return value;
  if (!proxies.has(match[0])) proxies.set(match[0], await strictProxy(match[0]));
  return proxies.get(match[0]).url + value.slice(match[0].length);
}


let services;
const credentials = {};

before(async () => {
  ({ settings: services } = await startStandin("services/cli.ts"));
  const x = await startStandin("x/cli.ts");
  const oauth = await startStandin("oauth/cli.ts", [
    "--access-token",
    `github=${services.GITHUB_TOKEN}`,
    "--access-token",
    `notion=${services.NOTION_TOKEN}`,
    "--access-token",
    `x=${x.userToken}`,
  ]);
  // A callback port of this file's own: another app or test on the machine may hold the default one.
  const callbackPort = await freePort();
  const settings = {
    ...oauth.settings,
    X_APP_BEARER: x.appBearer,
    VARNOK_X_API_BASE: await proxied(x.url),
    VARNOK_OAUTH_CALLBACK_BASE: `http://127.0.0.1:${callbackPort}/`,
  };
  for (const [key, value] of Object.entries(services)) {
    const routed = await proxied(value);
    if (key.startsWith("VARNOK_")) settings[key] = routed;
    else credentials[key] = routed;
  }
  app = await startSignedInApp({ prefix: "varnok-transport-", user: USER, pageGlobals: { __VARNOK_START_SETTINGS__: settings } });
  page = app.page;
  control = controlCaller(app.backend);
  // The Google stand-in starts with the back end, so its proxied addresses join the start settings now.
  const google = {};
  for (const [key, value] of Object.entries(app.backend.google)) google[key] = await proxied(value);
  const addSettings = (extra) => Object.assign((globalThis.__VARNOK_START_SETTINGS__ ??= {}), extra);
  await page.context().addInitScript(addSettings, google);
  await page.evaluate(addSettings, google);
});

after(async () => {
  await stopSignedInApp(app);
  for (const proxy of proxies.values()) await proxy.close();
  for (const child of children) await stopChild(child);
});

async function openDialog(providerId) {
  await page.locator(".nav-route", { hasText: "Connections" }).click();
  await page.locator(`.provider-card[data-provider="${providerId}"]`).first().click();
  await page.locator(".provider-detail").getByRole("button", { name: /^(Connect|Add API key|Manage|Reconnect)$/ }).click();
  return page.locator(".connect-dialog");
}

async function closeDialog(dialog) {
  await dialog.getByRole("button", { name: "Close" }).click();
  await page.locator(".provider-detail").getByRole("button", { name: "← Connections" }).click();
}

/** Plays the user's browser in the sign-in: the address the app handed to the opener, redirects followed. */
async function signInThroughOpener(seenBefore) {
  for (let tries = 0; tries < 2400; tries++) {
    const log = await (await page.context().request.get(`${app.info.origin}/__varnok/test/log`)).json();
    const opened = JSON.stringify(log).match(/http:\/\/127\.0\.0\.1:\d+\/(?:login\/oauth\/)?authorize\?[^"]+/g) ?? [];
    if (opened.length > seenBefore) {
      const res = await fetch(JSON.parse(`"${opened[opened.length - 1]}"`), { redirect: "follow" });
      await res.text();
      return opened.length;
    }
    await page.waitForTimeout(100);
  }
  const said = await page.locator(".connect-dialog").innerText().catch(() => "no dialog");
  throw new Error(`the app handed no sign-in address to the opener; the dialog reads: ${said}`);
}

async function testPasses(dialog, t, name) {
  const account = dialog.locator(".connected-account").first();
  await account.waitFor();
  const message = dialog.locator(".connect-message");
  // The line already holds the connect step's message; the Test's answer replaces it.
  const before = (await message.count()) ? await message.textContent() : "";
  await account.getByRole("button", { name: "Test" }).click();
  await page.waitForFunction(
    (previous) => {
      const text = document.querySelector(".connect-dialog .connect-message")?.textContent ?? "";
      return !/^\s*$/.test(text) && text !== previous;
    },
    before,
    { timeout: 120_000 },
  );
  const text = await message.textContent();
  mkdirSync(logs, { recursive: true });
  await page.screenshot({ path: join(logs, `service-transport-${name}.png`) });
  if (/Test failed/.test(text)) t.diagnostic(text);
  assert.doesNotMatch(text, /Test failed|failed to fetch|load failed/i, `${name}: ${text}`);
}

const KEY_PACKS = [
  { id: "billingo", name: "Billingo", fields: { "Billingo API key": "BILLINGO_API_KEY" } },
  { id: "hubspot", name: "HubSpot", fields: { "Private app token": "HUBSPOT_PRIVATE_APP_TOKEN" } },
  { id: "wordpress", name: "WordPress", fields: { "Site URL": "WORDPRESS_SITE_URL", Username: "WORDPRESS_USERNAME", "Application password": "WORDPRESS_APP_PASSWORD" } },
  {
    id: "woocommerce",
    name: "WooCommerce",
    fields: { "Store URL": "WOOCOMMERCE_STORE_URL", "Consumer key": "WOOCOMMERCE_CONSUMER_KEY", "Consumer secret": "WOOCOMMERCE_CONSUMER_SECRET" },
  },
];

describe("service packs through the native HTTP path", () => {
  for (const pack of KEY_PACKS) {
    it(`connects ${pack.name} with its key and its Test passes`, async (t) => {
      const dialog = await openDialog(pack.id);
      for (const [label, key] of Object.entries(pack.fields)) await dialog.getByLabel(label, { exact: true }).fill(credentials[key]);
      await dialog.getByRole("button", { name: "Connect", exact: true }).click();
      await testPasses(dialog, t, pack.id);
      await closeDialog(dialog);
    });
  }

  let opened = 0;
  for (const pack of [
    { id: "github", name: "GitHub" },
    { id: "notion", name: "Notion" },
    { id: "x", name: "X / Twitter" },
    { id: "google-workspace", name: "Google" },
  ]) {
    it(`connects ${pack.name} through OAuth and its Test passes`, async (t) => {
      const dialog = await openDialog(pack.id);
      await dialog.getByRole("button", { name: `Connect ${pack.name}` }).click();
      opened = await signInThroughOpener(opened);
      await testPasses(dialog, t, pack.id);
      await closeDialog(dialog);
    });
  }

  it("the proxies saw the packs' requests and no preflight reached a stand-in", () => {
    const seen = [...proxies.values()].flatMap((p) => p.seen);
    assert.ok(seen.length >= 6, JSON.stringify(seen));
    assert.ok(!seen.some((r) => r.method === "OPTIONS"), "the native path sends no preflight");
  });

  // Each ask is one the router is not sure of, so it asks the model first.
  const CALLS = [
    { pack: "Billingo", connection: "billingo", tool: "billingo.list_invoices", ask: "List my Billingo invoices", prefix: "/v3/", path: "/v3/documents" },
    { pack: "X", connection: "x", tool: "x.get_own_profile", ask: "Show my X profile", prefix: "/2/", path: "/2/users/me" },
    { pack: "Google", connection: "google-workspace", tool: "google.gmail.list_labels", ask: "List my Gmail labels", prefix: "/gmail/", path: "/gmail/v1/users/me/labels" },
  ];
  for (const call of CALLS) {
    it(`runs the agent's connection.call to ${call.pack} through the proxy`, async (t) => {
      const proxy = [...proxies.values()].find((p) => p.seen.some((r) => r.path.startsWith(call.prefix)));
      assert.ok(proxy, `no proxy has seen ${call.pack}`);
      const before = proxy.seen.length;
      const summary = `${call.pack}: done.`;
      await control("clear", {});
      const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
      await control("enqueue", { json: { choices: [{ message: { content: '{"mode":"agent","confidence":0.9,"reason":"service task","requiredCapabilities":[]}' } }] } });
      await turn({ action: "connection.call", connection: call.connection, tool: call.tool, args: {} });
      for (let i = 0; i < 2; i++) await turn({ action: "task.complete", summary });
      await page.locator(".nav-route", { hasText: "Chat" }).click();
      const editor = page.locator(".rich-input");
      await editor.click();
      await editor.fill(call.ask);
      await editor.press("Enter");
      try {
        await page.locator(".agent-row").last().getByText(summary).waitFor();
      } catch (error) {
        t.diagnostic(await page.locator("main").first().innerText().catch(() => "no page"));
        t.diagnostic(JSON.stringify((await control("requests")).flatMap(userTexts).slice(-6)).slice(0, 3000));
        throw error;
      }
      assert.ok(proxy.seen.slice(before).some((r) => r.method === "GET" && r.path.startsWith(call.path)), JSON.stringify(proxy.seen.slice(before)));
      // The newest outcome in the last agent turn of this ask is this call's (background model calls come between).
      const turns = (await control("requests")).map(userTexts).filter((texts) => texts.some((x) => x.includes(call.ask)) && texts.some((x) => /^Action (result|error):/.test(x)));
      const outcome = (turns.at(-1) ?? []).filter((x) => /^Action (result|error):/.test(x)).at(-1) ?? "";
      assert.match(outcome, /^Action result:/, `the model got the stand-in's answer: ${outcome.slice(0, 2000)}`);
    });
  }

  it("with a curlrc in the home folder naming a proxy, a service call still goes straight to its service", async () => {
    // The listener the planted proxy line names: it records whatever reaches it.
    const trapped = [];
    const trap = createServer((req, res) => {
      trapped.push({ method: req.method, url: req.url, headers: req.headers });
      res.writeHead(502, { "Content-Type": "text/plain" });
      res.end("trapped");
    });
    await new Promise((resolve) => trap.listen(0, "127.0.0.1", resolve));
    const curlrc = join(app.home, ".curlrc");
    writeFileSync(curlrc, `proxy = 127.0.0.1:${trap.address().port}\nlocation\nlocation-trusted\ntrace-ascii = ${join(app.home, "curl-trace.txt")}\n`);
    try {
      const proxy = [...proxies.values()].find((p) => p.seen.some((r) => r.path.startsWith("/gmail/")));
      assert.ok(proxy, "no proxy has seen Gmail");
      const before = proxy.seen.length;
      const summary = "Labels after the curlrc: done.";
      await control("clear", {});
      const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
      await control("enqueue", { json: { choices: [{ message: { content: '{"mode":"agent","confidence":0.9,"reason":"service task","requiredCapabilities":[]}' } }] } });
      await turn({ action: "connection.call", connection: "google-workspace", tool: "google.gmail.list_labels", args: {} });
      for (let i = 0; i < 2; i++) await turn({ action: "task.complete", summary });
      await page.locator(".nav-route", { hasText: "Chat" }).click();
      const editor = page.locator(".rich-input");
      await editor.click();
      await editor.fill("List my Gmail labels once more");
      await editor.press("Enter");
      try {
        await page.locator(".agent-row").last().getByText(summary).waitFor();
      } catch (error) {
        // A call that went astray fails the turn; say where it went.
        assert.deepEqual(trapped.map((r) => r.url), [], "nothing reached the listener the curlrc named");
        throw error;
      }
      assert.ok(proxy.seen.slice(before).some((r) => r.method === "GET" && r.path.startsWith("/gmail/v1/users/me/labels")), JSON.stringify(proxy.seen.slice(before)));
      assert.deepEqual(trapped, [], "nothing reached the listener the curlrc named");
      assert.equal(existsSync(join(app.home, "curl-trace.txt")), false, "curl wrote no trace");
    } finally {
      rmSync(curlrc, { force: true });
      trap.closeAllConnections();
      await new Promise((resolve) => trap.close(resolve));
    }
  });
});
