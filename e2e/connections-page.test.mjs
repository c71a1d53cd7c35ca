// The connections page in the running app: the hub grid with its upcoming section, a provider's detail with
// the per-tool policy panel, and a Block chosen there refusing the agent's call before any approval.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, logs, startSignedInApp, stopSignedInApp, userTexts } from "./support.mjs";

const USER = { email: "pages.user@example.test", password: "pages-pass-1" };

let app;
let page;
const control = (path, body) => controlCaller(app.backend)(path, body);

async function turn(action) {
  await control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
}

async function shot(name) {
  mkdirSync(logs, { recursive: true });
  await page.screenshot({ path: join(logs, name), fullPage: false });
}

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-connpage-", user: USER });
  page = app.page;
});
after(() => stopSignedInApp(app));

const card = (id) => page.locator(`.provider-card[data-provider="${id}"]`);

describe("connections page", () => {
  it("keeps coming-soon services under Available soon until Show upcoming, and opens a provider's detail", async (t) => {
    try {
      await page.locator(".nav-route", { hasText: "Connections" }).click();
      await card("github").waitFor();
      assert.equal(await card("microsoft-365").count(), 0);
      assert.equal(await page.getByText("Available soon").count(), 0);
      await shot("connections-grid.png");
      await page.getByRole("button", { name: "Show upcoming" }).click();
      const soon = page.locator("section.available-soon");
      await soon.locator('.provider-card[data-provider="microsoft-365"]').waitFor();
      const states = await soon.locator(".provider-state").allTextContents();
      assert.ok(states.length > 0 && states.every((s) => s === "Coming soon"), states.join(","));
      const gridStates = await page.locator(".connections-list > div > .provider-card .provider-state").allTextContents();
      assert.ok(gridStates.length > 0 && !gridStates.includes("Coming soon"));
      await page.getByRole("button", { name: "Hide upcoming" }).click();

      await card("x").click();
      await page.locator(".provider-detail").getByText("What Varnok can do").waitFor();
      await shot("connections-provider-detail.png");
    } catch (error) {
      await shot("connections-page-failed.png").catch(() => undefined);
      t.diagnostic(await page.locator("body").innerText().catch(() => ""));
      throw error;
    }
  });

  it("stores Allow for a destructive tool, and a Block there makes the agent's call fail with a clear line", async (t) => {
    try {
      const row = page.locator('.policy-tool[data-tool="x.delete_post"]');
      assert.equal(await row.getByRole("button", { name: "Ask" }).getAttribute("aria-pressed"), "true");
      await row.getByRole("button", { name: "Allow" }).click();
      // The choice is kept per user and workspace: the active project, or "personal" without one.
      const stored = await page.evaluate(() => {
        const key = Object.keys(localStorage).find((k) => k.startsWith("conn_tool_policy:") && k.endsWith(":x:x.delete_post"));
        return key ? { key, value: localStorage.getItem(key), workspace: localStorage.getItem("active_workspace_id") || "personal" } : null;
      });
      assert.ok(stored, "a policy key was stored");
      const [, userId, workspace] = stored.key.split(":");
      assert.ok(userId !== "local" && userId !== "", stored.key);
      assert.equal(workspace, stored.workspace);
      assert.equal(stored.value, "allow");
      await row.getByRole("button", { name: "Block" }).click();
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), stored.key), "block");

      // A destructive call would wait for approval; a Block refuses it before anybody is asked.
      await control("clear", {});
      await turn({ action: "connection.call", connection: "x", tool: "delete_post", args: { id: "123" } });
      for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "The post stays: its deletion is blocked." });
      await page.locator(".nav-route", { hasText: "Chat" }).click();
      await page.getByTitle("New chat").click();
      const editor = page.locator(".rich-input");
      await editor.click();
      await editor.fill("Delete my X post 123");
      await editor.press("Enter");
      const told = async () =>
        (await control("requests")).flatMap(userTexts).some((x) => /tool_blocked_by_policy: (x\.)?delete_post is set to Block in Connections/.test(x));
      for (let i = 0; i < 1200 && !(await told()); i++) await new Promise((r) => setTimeout(r, 100));
      assert.ok(await told(), "the model was told the call is blocked");
      assert.equal(await page.getByText("Jóváhagyás szükséges").count(), 0, "nobody was asked");
    } catch (error) {
      await shot("connections-policy-failed.png").catch(() => undefined);
      t.diagnostic((await control("requests").catch(() => [])).flatMap(userTexts).join("\n---\n").slice(0, 3000));
      throw error;
    }
  });
});
