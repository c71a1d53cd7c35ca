// The MCP pages in the running app: the reference MCP server ("everything") added over streamable HTTP with
// its tools grouped for review, Approve enabling a tool, and the list's search field once there are four.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { createRequire } from "node:module";
import { join } from "node:path";
import { logs, root, startSignedInApp, stopChild, stopSignedInApp } from "./support.mjs";

const USER = { email: "mcp.pages@example.test", password: "mcp-pages-1" };

let app;
let page;
let everything;
let everythingUrl;

async function freePort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

async function startEverything() {
  const entry = createRequire(join(root, "tools/standins/package.json")).resolve("@modelcontextprotocol/server-everything/dist/index.js");
  const port = await freePort();
  const child = spawn(process.execPath, [entry, "streamableHttp"], { env: { ...process.env, PORT: String(port) }, stdio: ["ignore", "ignore", "pipe"] });
  await new Promise((resolve, reject) => {
    let said = "";
    // A loaded machine can take long to start a node server; the bound only stops a hung start.
    const timer = setTimeout(() => reject(new Error(`everything server did not start: ${said}`)), 240_000);
    child.stderr.on("data", (chunk) => {
      said += chunk.toString();
      if (said.includes("listening on port")) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`everything server exited with ${code}: ${said}`));
    });
  });
  child.stderr.resume();
  return { child, url: `http://127.0.0.1:${port}/mcp` };
}

async function shot(name) {
  mkdirSync(logs, { recursive: true });
  await page.screenshot({ path: join(logs, name) });
}

before(async () => {
  ({ child: everything, url: everythingUrl } = await startEverything());
  app = await startSignedInApp({ prefix: "varnok-mcppages-", user: USER });
  page = app.page;
});
after(async () => {
  await stopSignedInApp(app);
  await stopChild(everything);
});

async function addServer({ name, url, command, headers }) {
  await page.getByRole("button", { name: "Add MCP server" }).click();
  const dialog = page.getByRole("dialog", { name: "Add MCP server" });
  await dialog.getByPlaceholder("My tool server").fill(name);
  if (command) {
    await dialog.getByRole("button", { name: "Local stdio (advanced)" }).click();
    await dialog.getByPlaceholder("npx -y my-mcp-server").fill(command);
  } else {
    await dialog.getByPlaceholder("https://tools.example.com/mcp").fill(url);
  }
  if (headers) await dialog.getByPlaceholder("Authorization: Bearer …").fill(headers);
  await dialog.getByRole("button", { name: "Connect & inspect" }).click();
  await page.locator(".mcp-server-detail").waitFor();
}

describe("MCP pages", () => {
  it("adds the reference server over HTTP and lists its tools by risk group; Approve enables a tool", async (t) => {
    try {
      await page.locator(".nav-route", { hasText: "MCP" }).click();
      await page.getByText("No MCP servers yet. Add a remote server URL to discover its tools.").waitFor();
      await addServer({ name: "Everything", url: everythingUrl, headers: "X-Api-Version: 2\nnot a header line" });
      const detail = page.locator(".mcp-server-detail");
      await detail.locator(".mcp-tool").first().waitFor();
      const groups = await detail.locator(".mcp-tool-group").evaluateAll((els) => els.map((e) => e.getAttribute("data-group")));
      assert.ok(groups.length >= 2, `groups: ${groups}`);
      const known = ["Read-only", "Write", "Send / publish", "Destructive / process", "Credentials"];
      assert.deepEqual(groups, known.filter((g) => groups.includes(g)), "groups in their fixed order");
      const names = await detail.locator(".mcp-tool").evaluateAll((els) => els.map((e) => e.getAttribute("data-tool")));
      assert.ok(names.includes("echo"), names.join(","));
      assert.match(await detail.innerText(), /connected/);

      const echo = detail.locator('.mcp-tool[data-tool="echo"]');
      assert.equal(await echo.getByRole("button", { name: "Enable" }).isDisabled(), true);
      await echo.getByRole("button", { name: "Approve" }).click();
      await echo.getByRole("button", { name: "Approved" }).waitFor();
      await echo.getByRole("button", { name: "Disable" }).waitFor();
      assert.equal(await echo.getByRole("button", { name: "Disable" }).isDisabled(), false);
      await shot("mcp-server-page.png");
    } catch (error) {
      await shot("mcp-pages-failed.png").catch(() => undefined);
      t.diagnostic(await page.locator("body").innerText().catch(() => ""));
      throw error;
    }
  });

  it("shows the search field with four servers and not with three", async (t) => {
    try {
      await page.getByRole("button", { name: "MCP servers" }).click();
      await addServer({ name: "Local one", command: "node one.js" });
      await page.getByRole("button", { name: "MCP servers" }).click();
      await addServer({ name: "Local two", command: "node two.js" });
      await page.getByRole("button", { name: "MCP servers" }).click();
      await page.locator(".mcp-server-row").nth(2).waitFor();
      assert.equal(await page.locator(".mcp-server-row").count(), 3);
      assert.equal(await page.getByPlaceholder("Search servers…").count(), 0);
      await addServer({ name: "Local three", command: "node three.js" });
      await page.getByRole("button", { name: "MCP servers" }).click();
      await page.getByPlaceholder("Search servers…").fill("local t");
      await page.locator(".mcp-server-row").nth(1).waitFor();
      assert.deepEqual((await page.locator(".mcp-server-row strong").allTextContents()).sort(), ["Local three", "Local two"]);
      await page.getByPlaceholder("Search servers…").fill("");
      await shot("mcp-server-list.png");
    } catch (error) {
      await shot("mcp-list-failed.png").catch(() => undefined);
      t.diagnostic(await page.locator("body").innerText().catch(() => ""));
      throw error;
    }
  });
});
