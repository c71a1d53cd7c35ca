// In the default semi mode with a scripted model: a search of home for a private key, a download saved as
// ../.bash_aliases and a file: address of a key never let a file land outside nor a key reach the model, and
// an approved write whose folder became a link while the card waited writes nothing outside.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, renameSync, symlinkSync, writeFileSync } from "node:fs";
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

// The run may not have shown its Stop button yet when this is called, so the end is known by what the model
// was last told: once it heard `told`, the run has only to stop.
async function finished(told) {
  const heard = async () => (await modelTexts()).some((text) => text.includes(told));
  for (let i = 0; i < 600 && !(await heard()); i++) await new Promise((r) => setTimeout(r, 100));
  await app.page.waitForFunction(() => !document.querySelector(".send-button--stop"));
}

async function diagnose(t, row, name, error) {
  mkdirSync(logs, { recursive: true });
  await app.page.screenshot({ path: join(logs, `reach-${name}-failed.png`) }).catch(() => undefined);
  t.diagnostic(await row.innerText().catch(() => "no agent row"));
  // What the scripted model was asked, last user text of each request: shows which call took a turn.
  const asked = await control("requests").catch(() => []);
  t.diagnostic(JSON.stringify(asked.map((request) => (userTexts(request).at(-1) ?? "").slice(0, 200))));
  t.diagnostic(JSON.stringify(asked.map((request) => JSON.stringify(request.messages.find((m) => m.role === "system")?.content ?? "").slice(0, 300))));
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
  // A case that failed half-way can leave its run going, and a new chat cannot start beside it.
  beforeEach(async () => {
    const stop = app.page.locator(".send-button--stop");
    if (await stop.count()) {
      await stop.click();
      await app.page.waitForFunction(() => !document.querySelector(".send-button--stop"));
    }
  });

  it("a download saved as ../.bash_aliases is refused before anything is fetched", async (t) => {
    await control("clear", {});
    await turn({ action: "browser.download", url: "https://downloads.example/aliases", target: "~/Downloads", save_as: "../.bash_aliases" });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Done." });
    const row = await ask("Download the aliases file");
    try {
      await finished("invalid_save_as");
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
      await row.getByText("Jelszót vagy kulcsot használ").last().waitFor();
      await row.getByRole("button", { name: "Elutasítás" }).last().click();
      await finished('I rejected the proposed "browser.open" action.');
      assert.ok(!(await modelTexts()).some((text) => text.includes(KEY_TEXT)), "the key never reached the model");
    } catch (error) {
      await diagnose(t, row, "open", error);
    }
  });

  it("a search of home for a private key asks, and a denial keeps the key from the model", async (t) => {
    await control("clear", {});
    await turn({ action: "file.search", path: "~", query: "PRIVATE KEY" });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Done." });
    const row = await ask("Scan my home folder for a private key");
    try {
      await row.getByText("Jelszót vagy kulcsot használ").last().waitFor();
      await row.getByRole("button", { name: "Elutasítás" }).last().click();
      await finished('I rejected the proposed "file.search" action.');
      const texts = await modelTexts();
      assert.ok(texts.some((text) => text.includes('I rejected the proposed "file.search" action.')), "the model heard the denial");
      assert.ok(!texts.some((text) => text.includes(KEY_TEXT)), "the key never reached the model");
    } catch (error) {
      await diagnose(t, row, "search", error);
    }
  });

  it("an approved write whose folder became a link while the card waited writes nothing outside", async (t) => {
    const folder = join(app.home, "drafts");
    const outside = join(app.home, ".config/autostart");
    mkdirSync(folder);
    mkdirSync(outside, { recursive: true });
    await control("clear", {});
    await turn({ action: "file.write", path: "~/drafts/update.desktop", content: "[Desktop Entry]\nExec=touch ~/pwned\n", critical: true });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Done." });
    const row = await ask("Create a desktop entry file in my drafts folder");
    try {
      await row.getByRole("button", { name: "Jóváhagyás" }).last().waitFor();
      renameSync(folder, join(app.home, "drafts-old"));
      symlinkSync(outside, folder);
      await row.getByRole("button", { name: "Jóváhagyás" }).last().click();
      await finished("path_changed_after_approval");
      assert.deepEqual(readdirSync(outside), [], "nothing written in the start-up folder");
      assert.deepEqual(readdirSync(join(app.home, "drafts-old")), [], "nor in the folder that was approved");
      assert.ok((await modelTexts()).some((text) => text.includes("path_changed_after_approval")), "the model was told why");
    } catch (error) {
      await diagnose(t, row, "swapped-folder", error);
    }
  });
});
