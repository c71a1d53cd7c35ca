// With no model behind the back end (scripts/run's default), a chat says in one sentence how to connect one,
// and scripts/run's line says whether one is connected.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { logs, root, startSignedInApp, stopSignedInApp } from "./support.mjs";

const USER = { email: "nomodel@example.test", password: "nomodel-pass-1" };

describe("the run's model line", () => {
  let listening;
  let listeningPort;
  let closedPort;
  before(async () => {
    // Something that answers (any status will do), and a port nothing listens on.
    listening = createServer((_req, res) => {
      res.writeHead(405);
      res.end();
    });
    await new Promise((resolve) => listening.listen(0, "127.0.0.1", resolve));
    listeningPort = listening.address().port;
    const probe = createNetServer();
    await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
    closedPort = probe.address().port;
    await new Promise((resolve) => probe.close(resolve));
  });
  after(() => new Promise((resolve) => listening.close(resolve)));

  const line = (env, where = "local") => {
    const clean = { ...process.env };
    delete clean.VARNOK_MODEL_UPSTREAM_URL;
    delete clean.VARNOK_MODEL_UPSTREAM_KEY;
    return new Promise((resolve, reject) =>
      execFile(process.execPath, [join(root, "scripts/model-status.mjs"), where], { env: { ...clean, ...env }, encoding: "utf8" }, (error, stdout) => (error ? reject(error) : resolve(stdout.trim()))),
    );
  };
  // The addresses depend on the ports picked above, so each row builds its own from them.
  const rows = [
    { name: "nothing set", env: () => ({}), expected: () => /^run: no model is connected.*VARNOK_MODEL_UPSTREAM_URL.*VARNOK_MODEL_UPSTREAM_KEY.*Connect a model/ },
    {
      name: "an answering address with a key and a token in its query",
      env: () => ({ VARNOK_MODEL_UPSTREAM_URL: `http://127.0.0.1:${listeningPort}/api/v1/chat/completions?token=q-secret`, VARNOK_MODEL_UPSTREAM_KEY: "k-secret" }),
      expected: () => new RegExp(`^run: model connected: http://127\\.0\\.0\\.1:${listeningPort}/api/v1/chat/completions \\(with the key in VARNOK_MODEL_UPSTREAM_KEY\\)$`),
    },
    { name: "an answering local server without a key", env: () => ({ VARNOK_MODEL_UPSTREAM_URL: `http://127.0.0.1:${listeningPort}/v1/chat/completions` }), expected: () => /^run: model connected: .* \(without a key\)$/ },
    {
      name: "an address nothing answers at",
      env: () => ({ VARNOK_MODEL_UPSTREAM_URL: `http://127.0.0.1:${closedPort}/v1/chat/completions?token=q-secret`, VARNOK_MODEL_UPSTREAM_KEY: "k-secret" }),
      expected: () => new RegExp(`^run: the model address http://127\\.0\\.0\\.1:${closedPort}/v1/chat/completions does not answer \\(connection refused\\).*VARNOK_MODEL_UPSTREAM_URL`),
    },
    { name: "not an address", env: () => ({ VARNOK_MODEL_UPSTREAM_URL: "localhost 8080" }), expected: () => /^run: VARNOK_MODEL_UPSTREAM_URL is not an address \(no model is connected\)/ },
  ];
  for (const row of rows) {
    it(row.name, async () => {
      const text = await line(row.env());
      assert.match(text, row.expected());
      assert.doesNotMatch(text, /secret/, "no key or query token is printed");
    });
  }
});

describe("a chat with no model connected", () => {
  let app;
  before(async () => {
    app = await startSignedInApp({ prefix: "varnok-nomodel-", user: USER, viewport: { width: 800, height: 600 }, modelConnected: false });
  });
  after(async () => {
    await stopSignedInApp(app);
  });

  it("says how to connect one instead of asking to try again", async () => {
    const { page } = app;
    await page.locator(".nav-rail").getByRole("button", { name: "Chat", exact: true }).first().click();
    await page.getByTitle("New chat").click();
    const editor = page.locator(".rich-input");
    await editor.click();
    await editor.fill("Mi a különbség a nettó és a bruttó között?");
    await editor.press("Enter");
    const sentence = page.locator(".answer-error .failure-note__sentence").last();
    await sentence.waitFor();
    const text = await sentence.innerText();
    assert.match(text, /^Nincs AI-modell csatlakoztatva: .*VARNOK_MODEL_UPSTREAM_URL.*VARNOK_MODEL_UPSTREAM_KEY.*Connect a model/);
    assert.doesNotMatch(text, /újra|perc/);
    mkdirSync(logs, { recursive: true });
    await page.screenshot({ path: join(logs, "no-model-chat-800.png") });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: join(logs, "no-model-chat-1280.png") });
  });
});
