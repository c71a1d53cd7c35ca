// The approval policy in the running app: a shell line that hides a removal behind a harmless read asks
// in the default semi mode even without the model's critical flag, and a denial leaves the files alone.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp, userTexts } from "./support.mjs";

const USER = { email: "policy.user@example.test", password: "policy-pass-1" };

let app;
let home;
let backend;
let page;

const control = (path, body) => controlCaller(backend)(path, body);

/** Queues one streamed model turn whose text is the action. */
async function turn(action) {
  await control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-policy-", user: USER });
  ({ home, backend, page } = app);
});

after(() => stopSignedInApp(app));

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
      await row.getByText("A Varnok futtatni szeretné ezt a parancsot: „ls; rm -fr ~/x”.").waitFor();
      await row.getByText("Töröl vagy felülír").waitFor();
      assert.ok(existsSync(join(target, "keep.txt")), "nothing ran before the answer");
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "policy-approval.png") });
      await row.getByRole("button", { name: "Elutasítás" }).click();

      // The model hears the rejection and the run goes on to its end.
      const told = async () => (await control("requests")).flatMap(userTexts).some((text) => text.includes('I rejected the proposed "cli.run" action.'));
      for (let i = 0; i < 1200 && !(await told()); i++) await new Promise((r) => setTimeout(r, 100));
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
