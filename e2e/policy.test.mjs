// The approval policy in the running app: a shell line that hides a removal behind a harmless read asks
// in the default semi mode even without the model's critical flag, and a denial leaves the files alone.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, logs, startBackend, startHarness, stopChild } from "./support.mjs";

const USER = { email: "policy.user@example.test", password: "policy-pass-1" };

let scratch;
let home;
let cloud;
let backend;
let harness;
let info;
let browser;
let page;

async function control(path, body) {
  const res = await fetch(`${backend.controlUrl}/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  const answer = await res.json();
  if (!res.ok) throw new Error(`control ${path}: ${answer.error}`);
  return answer;
}

/** Queues one streamed model turn whose text is the action. */
async function turn(action) {
  await control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
}

const userTexts = (request) => request.messages.filter((m) => m.role === "user").map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content)));

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "varnok-policy-"));
  chmodSync(scratch, 0o711);
  ({ child: cloud, backend } = await startBackend(scratch, ["--control", "--user", `${USER.email}:${USER.password}`]));
  home = join(scratch, "home");
  mkdirSync(home);
  ({ child: harness, info } = await startHarness(home, { XDG_DATA_HOME: join(home, ".local/share") }));
  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript((settings) => {
    globalThis.__VARNOK_BACKEND__ = settings;
    localStorage.setItem("onboarding_complete", "true");
  }, { url: backend.url, anonKey: backend.anonKey });
  page = await context.newPage();
  page.setDefaultTimeout(60_000);
  await page.goto(info.url);
  await page.goto(`${info.origin}/`);
  await page.getByPlaceholder("Email").fill(USER.email);
  await page.getByPlaceholder("Password").fill(USER.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.locator(".nav-rail").waitFor();
});

after(async () => {
  await browser?.close();
  harness?.kill("SIGTERM");
  await stopChild(cloud);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

describe("approval policy in the chat page", () => {
  it("asks before a chained removal the model did not flag, and a denial keeps the folder", async (t) => {
    const target = join(home, "x");
    mkdirSync(target);
    writeFileSync(join(target, "keep.txt"), "still here\n");

    await turn({ action: "cli.run", cmd: "ls; rm -fr ~/x" });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "Left ~/x in place as asked." });

    try {
      await page.getByTitle("New chat").click();
      const editor = page.locator(".rich-input");
      await editor.click();
      await editor.fill("Delete the old folder x from my home folder with a shell command");
      await editor.press("Enter");
      const row = page.locator(".agent-row").last();
      await row.getByText("Jóváhagyás szükséges").waitFor();
      await row.getByText("cli.run · destructive").waitFor();
      assert.ok(existsSync(join(target, "keep.txt")), "nothing ran before the answer");
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "policy-approval.png") });
      await row.getByRole("button", { name: "Elutasítás" }).click();

      // The model hears the rejection and the run goes on to its end.
      const told = async () => (await control("requests")).flatMap(userTexts).some((text) => text.includes('I rejected the proposed "cli.run" action.'));
      for (let i = 0; i < 300 && !(await told()); i++) await new Promise((r) => setTimeout(r, 100));
      assert.ok(await told(), "the model was told the command was not approved");
      await page.waitForFunction(() => !document.querySelector(".send-button--stop"));
      assert.equal(readFileSync(join(target, "keep.txt"), "utf8"), "still here\n");
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "policy-failed.png") }).catch(() => undefined);
      t.diagnostic(`agent rows: ${(await page.locator(".agent-row").allInnerTexts().catch(() => [])).join("\n---\n")}`);
      throw error;
    }
  });
});
