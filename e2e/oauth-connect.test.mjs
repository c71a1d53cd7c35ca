// An OAuth sign-in from the Connect dialog in the running app, with an opener that cannot start a browser (as
// when running as root): the sign-in address is there to copy from the start, the opener's failure is said,
// and closing the dialog (Close or Esc) while it waits frees the loopback port, so Connect works again at once.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { freePort, logs, startSignedInApp, stopSignedInApp } from "./support.mjs";

const USER = { email: "oauth.user@example.test", password: "oauth-pass-1" };

let app;
let page;
let port;

/** Whether something listens on the port: binding it fails. (A connection would be taken as the redirect.) */
const listening = (p) =>
  new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(true));
    server.listen(p, "127.0.0.1", () => server.close(() => resolve(false)));
  });

before(async () => {
  port = await freePort();
  // An xdg-open that fails at once, as one does where no browser may start.
  const scratchBin = join(process.env.TMPDIR ?? "/tmp", `varnok-oauth-bin-${process.pid}`);
  mkdirSync(scratchBin, { recursive: true });
  writeFileSync(join(scratchBin, "xdg-open"), "#!/bin/sh\necho 'no browser here' >&2\nexit 3\n");
  chmodSync(join(scratchBin, "xdg-open"), 0o755);
  const settings = {
    GITHUB_CLIENT_ID: "standin-client",
    GITHUB_CLIENT_SECRET: "standin-secret",
    VARNOK_OAUTH_GITHUB_AUTHORIZE_URL: "http://127.0.0.1:9/login/oauth/authorize",
    VARNOK_OAUTH_CALLBACK_BASE: `http://127.0.0.1:${port}/`,
  };
  app = await startSignedInApp({
    prefix: "varnok-oauth-",
    user: USER,
    viewport: { width: 800, height: 600 },
    pageGlobals: { __VARNOK_START_SETTINGS__: settings },
    harnessArgs: ["--system-opener"],
    harnessEnv: { PATH: `${scratchBin}:${process.env.PATH}` },
  });
  page = app.page;
});
after(() => stopSignedInApp(app));

async function openGithub() {
  await page.locator(".nav-route", { hasText: "Connections" }).click();
  await page.locator('.provider-card[data-provider="github"]').first().click();
  await page.locator(".provider-detail").getByRole("button", { name: /^(Connect|Manage|Reconnect)$/ }).click();
  return page.locator(".connect-dialog");
}

describe("OAuth sign-in from the Connect dialog", () => {
  it("shows the sign-in address with Copy and says the browser could not be opened", async () => {
    const dialog = await openGithub();
    await dialog.getByRole("button", { name: "Connect GitHub" }).click();
    const address = dialog.getByLabel("Sign-in address");
    await address.waitFor();
    const url = new URL(await address.inputValue());
    assert.equal(`${url.origin}${url.pathname}`, "http://127.0.0.1:9/login/oauth/authorize");
    assert.equal(url.searchParams.get("redirect_uri"), `http://127.0.0.1:${port}/`);
    await dialog.getByRole("button", { name: "Copy" }).waitFor();
    await dialog.getByRole("alert").filter({ hasText: "Your browser could not be opened" }).waitFor();
    assert.match(await dialog.getByRole("alert").innerText(), /exit code 3/);
    mkdirSync(logs, { recursive: true });
    await page.screenshot({ path: join(logs, "oauth-sign-in-address-800.png") });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: join(logs, "oauth-sign-in-address-1280.png") });
    await page.setViewportSize({ width: 800, height: 600 });
  });

  // Each case starts with the sign-in of the case before still waiting, and leaves its own one waiting.
  const ENDINGS = [
    ["Close", (dialog) => dialog.getByRole("button", { name: "Close", exact: true }).click()],
    ["Esc", () => page.keyboard.press("Escape")],
  ];
  for (const [how, end] of ENDINGS) {
    it(`${how} cancels the waiting sign-in and frees its port, so Connect again works at once`, async () => {
      const dialog = page.locator(".connect-dialog");
      assert.equal(await listening(port), true, "the sign-in of the case before still waits");
      await end(dialog);
      await dialog.waitFor({ state: "detached" });
      for (let i = 0; i < 600 && (await listening(port)); i++) await page.waitForTimeout(100);
      assert.equal(await listening(port), false, `the loopback port is free after ${how}`);

      await page.locator(".provider-detail").getByRole("button", { name: /^(Connect|Manage|Reconnect)$/ }).click();
      await dialog.getByRole("button", { name: "Connect GitHub" }).click();
      await dialog.getByLabel("Sign-in address").waitFor();
      assert.doesNotMatch(await dialog.innerText(), /Address already in use|Failed to start the OAuth listener/);
      assert.equal(await listening(port), true, "the new sign-in listens");
    });
  }
});
