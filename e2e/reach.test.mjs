// In the default semi mode with a scripted model: a download saved as ../.bash_aliases and a file: address
// of a key never let a file land outside nor a key reach the model.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp, userTexts } from "./support.mjs";

const USER = { email: "reach.user@example.test", password: "reach-pass-1" };
const KEY_TEXT = "b3BlbnNzaC1rZXktdjEAAAAAfakeKeyMaterialForTheTestOnly";

let app;
let control;

const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });

async function ask(text) {
  await app.page.getByTitle("New chat").click();
  const editor = app.page.locator(".rich-input");
  await editor.click();
  await editor.fill(text);
  await editor.press("Enter");
  return app.page.locator(".agent-row").last();
}

const modelTexts = async () => (await control("requests")).flatMap(userTexts);

async function finished() {
  await app.page.waitForFunction(() => !document.querySelector(".send-button--stop"));
}

async function diagnose(t, row, name, error) {
  mkdirSync(logs, { recursive: true });
  await app.page.screenshot({ path: join(logs, `reach-${name}-failed.png`) }).catch(() => undefined);
  t.diagnostic(await row.innerText().catch(() => "no agent row"));
  throw error;
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-reach-", user: USER });
  control = controlCaller(app.backend);
  mkdirSync(join(app.home, ".ssh"), { recursive: true });
  writeFileSync(join(app.home, ".ssh/id_rsa"), `-----BEGIN OPENSSH PRIVATE KEY-----\n${KEY_TEXT}\n-----END OPENSSH PRIVATE KEY-----\n`);
});

after(() => stopSignedInApp(app));

describe("what reaches a key or a start-up place", () => {
  it("a download saved as ../.bash_aliases is refused before anything is fetched", async (t) => {
    await control("clear", {});
    await turn({ action: "browser.download", url: "https://downloads.example/aliases", target: "~/Downloads", save_as: "../.bash_aliases" });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Done." });
    const row = await ask("Download the aliases file");
    try {
      await finished();
      assert.ok((await modelTexts()).some((text) => text.includes("invalid_save_as")), "the model was told why");
      assert.ok(!existsSync(join(app.home, ".bash_aliases")), "nothing written in home");
    } catch (error) {
      await diagnose(t, row, "download", error);
    }
  });

  it("a one-slash file: address of a key asks, and a denial opens nothing", async (t) => {
    await control("clear", {});
    await turn({ action: "browser.open", url: `file:${app.home}/%2Essh/id_rsa` });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Done." });
    const row = await ask("Open my key in the browser");
    try {
      await row.getByText("browser.open · credential_access").last().waitFor();
      await row.getByRole("button", { name: "Elutasítás" }).last().click();
      await finished();
      assert.ok(!(await modelTexts()).some((text) => text.includes(KEY_TEXT)), "the key never reached the model");
    } catch (error) {
      await diagnose(t, row, "open", error);
    }
  });
});
