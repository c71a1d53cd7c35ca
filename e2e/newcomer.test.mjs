// What a newcomer meets in the first hour, in the running app: a wrong key is not shown as connected, a wrong
// MCP address is refused, Disconnect asks first, every dialog keeps the keyboard inside (focus on open, Tab ring,
// Esc, Enter), Run now on a card whose setup is not ready starts the setup, a failed setup counts as failed,
// Save as draft keeps a finished setup, and a completion refused three times in a row ends the run.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { activeProjectId, automationRecord, controlCaller, firstLine, logs, putProjectRecord, root, startSignedInApp, stopChild, stopSignedInApp, userSession } from "./support.mjs";

const USER = { email: "newcomer@example.test", password: "newcomer-pass-1", admin: true };
const SMALL = { width: 800, height: 600 };
const LARGE = { width: 1280, height: 800 };

let app;
let page;
let control;
let rest;
let userId;
let projectId;
let services;
const children = [];

const nav = (label) => page.locator(".nav-rail").getByRole("button", { name: label, exact: true }).first();

/** Screenshots at both sizes; at each, the given parts must lie wholly inside the window. */
async function shots(name, inView = []) {
  mkdirSync(logs, { recursive: true });
  for (const [size, viewport] of [["800", SMALL], ["1280", LARGE]]) {
    await page.setViewportSize(viewport);
    for (const part of inView) {
      const box = await part.boundingBox();
      assert.ok(box, `${name} at ${size}: a part is drawn`);
      assert.ok(box.y >= 0 && box.x >= 0 && box.y + box.height <= viewport.height && box.x + box.width <= viewport.width, `${name} at ${size}: ${JSON.stringify(box)} lies inside the window`);
    }
    await page.screenshot({ path: join(logs, `newcomer-${name}-${size}.png`) });
  }
  await page.setViewportSize(SMALL);
}

/** Whether the element is drawn in the app's failure colour. */
const inFailureColour = (locator) =>
  locator.evaluate((el) => {
    const probe = document.createElement("span");
    probe.style.color = "var(--danger)";
    document.body.append(probe);
    const danger = getComputedStyle(probe).color;
    probe.remove();
    return getComputedStyle(el).color === danger;
  });

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

/** Whether the focused element is inside the dialog. */
const focusInside = (dialog) => dialog.evaluate((el) => el.contains(document.activeElement));

/** Focus is inside on open, stays inside over more Tabs than the dialog has stops (both ways), and Esc closes it. */
async function keyboardRing(dialog, what) {
  await dialog.waitFor();
  for (let i = 0; i < 100 && !(await focusInside(dialog)); i++) await page.waitForTimeout(50);
  assert.equal(await focusInside(dialog), true, `${what}: focus is inside on open`);
  const stops = await dialog.evaluate((el) => el.querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex]").length);
  for (let i = 0; i < stops + 2; i++) {
    await page.keyboard.press("Tab");
    assert.equal(await focusInside(dialog), true, `${what}: Tab ${i + 1} stays inside`);
  }
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusInside(dialog), true, `${what}: Shift+Tab stays inside`);
  }
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
}

/** An automation stored where the active project's records live. */
async function putAutomation(id, name, extra = {}) {
  const record = automationRecord({ id, userId, workspaceId: projectId, name, prompt: "Write a greeting for the team into ~/greeting.txt.", autonomyMode: "full", ...extra });
  await putProjectRecord(rest, projectId, "automations", id, record);
}

const storedAutomation = async (id) => (await rest(`varnok_project_records?select=data&collection=eq.automations&id=eq.${id}`))[0]?.data;

const SETUP_STEP = { id: "setup-folder", title: "Make the folder", instruction: "Create ~/greetings.", referencedContext: [], required: true, order: 0 };

before(async () => {
  const child = spawn(process.execPath, ["--import", "tsx", "services/cli.ts", "start"], { cwd: join(root, "tools/standins"), stdio: ["ignore", "pipe", "inherit"] });
  children.push(child);
  ({ settings: services } = await firstLine(child, "the service stand-ins"));
  const settings = Object.fromEntries(Object.entries(services).filter(([key]) => key.startsWith("VARNOK_")));
  app = await startSignedInApp({ prefix: "varnok-newcomer-", user: USER, viewport: SMALL, pageGlobals: { __VARNOK_START_SETTINGS__: settings } });
  page = app.page;
  control = controlCaller(app.backend);
  ({ userId, rest } = await userSession(app.backend, USER));
  projectId = await activeProjectId(rest, userId);
});
after(async () => {
  await stopSignedInApp(app);
  for (const child of children) await stopChild(child);
});

async function openConnect(providerId) {
  await nav("Connections").click();
  await page.locator(`.provider-card[data-provider="${providerId}"]`).first().click();
  await page.locator(".provider-detail").getByRole("button", { name: /^(Connect|Add API key|Manage|Reconnect)$/ }).click();
  return page.locator(".connect-dialog");
}

describe("a key is checked when it is saved", () => {
  it("a wrong Billingo key is refused and not kept; the right one is connected and verified, by Enter", async () => {
    const dialog = await openConnect("billingo");
    const key = dialog.getByLabel("Billingo API key", { exact: true });
    await key.fill("wrong-key");
    await dialog.getByRole("button", { name: "Connect", exact: true }).click();
    const message = dialog.locator(".connect-message");
    await message.filter({ hasText: "Not connected" }).waitFor();
    assert.match(await message.innerText(), /^Not connected: Billingo did not accept these credentials/);
    assert.equal(await inFailureColour(message), true, "the refusal is drawn as a failure");
    assert.equal(await dialog.locator(".connected-account").count(), 0, "a refused key is not listed as connected");
    await shots("wrong-key", [message, dialog.getByRole("button", { name: "Close" })]);
    await key.fill(services.BILLINGO_API_KEY);
    await key.press("Enter");
    await message.filter({ hasText: "Connected and verified" }).waitFor();
    assert.equal(await inFailureColour(message), false);
    assert.equal(await dialog.locator(".connected-account").count(), 1);
    assert.doesNotMatch(await dialog.locator(".account-status").innerText(), /not verified/);
    const kept = await dialog.locator(".connected-account").getAttribute("data-account");

    // Another wrong key later costs nothing: the key that worked stays connected.
    await key.fill("another-wrong-key");
    await key.press("Enter");
    await message.filter({ hasText: "Not connected" }).waitFor();
    assert.match(await message.innerText(), /The credentials saved before stay as they were\./);
    assert.deepEqual(await dialog.locator(".connected-account").evaluateAll((rows) => rows.map((r) => r.dataset.account)), [kept]);
    assert.doesNotMatch(await dialog.locator(".account-status").innerText(), /not verified|test failed/);
    await shots("wrong-key-after-good", [message, dialog.getByRole("button", { name: "Close" })]);
    await dialog.locator(".connected-account").getByRole("button", { name: "Test" }).click();
    await page.waitForFunction(() => !document.querySelector(".connect-message")?.textContent?.startsWith("Not connected"));
    assert.equal(await inFailureColour(message), false, "the kept key still passes its test");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.locator(".provider-detail").getByRole("button", { name: "← Connections" }).click();
  });
});

describe("MCP servers", () => {
  it("a wrong address is refused with a sentence, and Disconnect asks first", async () => {
    await nav("MCP").click();
    await page.getByRole("button", { name: "Add MCP server" }).click();
    const dialog = page.getByRole("dialog", { name: "Add MCP server" });
    await dialog.getByPlaceholder("My tool server").fill("Nowhere");
    await dialog.getByPlaceholder("https://tools.example.com/mcp").fill(`http://127.0.0.1:${await freePort()}/mcp`);
    await dialog.getByPlaceholder("https://tools.example.com/mcp").press("Enter");
    const error = dialog.locator(".add-mcp-error");
    await error.filter({ hasText: "not added" }).waitFor();
    // Plain words; curl's own line is only under Details, folded.
    assert.equal(await error.locator(".failure-note__sentence").innerText(), "Nowhere could not be reached, so the server was not added. Check the address.");
    assert.equal(await error.locator("details").getAttribute("open"), null);
    assert.match(await error.locator(".failure-note__raw").textContent(), /^mcp_network_error: .*curl: \(7\)/);
    assert.equal(await inFailureColour(error.locator(".failure-note__sentence")), true);
    // The fields scroll; the title, the sentence and both buttons stay in the window.
    await shots("mcp-wrong-address", [dialog.getByRole("heading", { name: "Add MCP server" }), error, dialog.getByRole("button", { name: "Cancel" }), dialog.getByRole("button", { name: "Connect & inspect" })]);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.locator(".mcp-server-row").count(), 0, "nothing was added");

    // A local server is kept even when it does not start; its page's Disconnect asks before deleting.
    await page.getByRole("button", { name: "Add MCP server" }).click();
    await dialog.getByPlaceholder("My tool server").fill("Local one");
    await dialog.getByRole("button", { name: "Local stdio (advanced)" }).click();
    await dialog.getByPlaceholder("npx -y my-mcp-server").fill("node one.js");
    await dialog.getByRole("button", { name: "Connect & inspect" }).click();
    const detail = page.locator(".mcp-server-detail");
    await detail.waitFor();
    await detail.getByRole("button", { name: "Disconnect" }).click();
    const confirm = page.getByRole("dialog", { name: "Disconnect Local one?" });
    await shots("mcp-disconnect-confirm");
    await keyboardRing(confirm, "the Disconnect question");
    assert.equal(await detail.count(), 1, "Esc keeps the server");
    await detail.getByRole("button", { name: "Disconnect" }).click();
    await confirm.getByRole("button", { name: "Disconnect" }).click();
    await page.getByText("No MCP servers yet. Add a remote server URL to discover its tools.").waitFor();
  });
});

async function openSettings() {
  await page.getByTitle("Settings", { exact: true }).click();
  return page.getByRole("dialog", { name: "Settings" });
}

/** A dialog over Settings closes alone on Esc; Settings is still there and closes on the next one. */
async function closeSettingsLeftOpen() {
  const settings = page.getByRole("dialog", { name: "Settings" });
  assert.equal(await settings.isVisible(), true, "Esc closed only the dialog over Settings");
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });
}

async function openNewAutomation() {
  await nav("Automations").click();
  await page.getByRole("heading", { name: "Automations", exact: true }).waitFor();
  await page.getByRole("button", { name: /^(New automation|Create your first automation)$/ }).first().click();
}

describe("every dialog and the keyboard", () => {
  const DIALOGS = [
    {
      name: "Connect",
      open: async () => {
        await openConnect("hubspot");
        return page.locator('[role="dialog"]', { has: page.locator(".connect-dialog") });
      },
      after: () => page.locator(".provider-detail").getByRole("button", { name: "← Connections" }).click(),
    },
    {
      name: "Add MCP server",
      open: async () => {
        await nav("MCP").click();
        await page.getByRole("button", { name: "Add MCP server" }).click();
        return page.getByRole("dialog", { name: "Add MCP server" });
      },
    },
    {
      name: "Settings",
      open: async () => {
        await page.getByTitle("Settings", { exact: true }).click();
        return page.getByRole("dialog", { name: "Settings" });
      },
    },
    {
      name: "New project",
      open: async () => {
        await page.getByTitle("Switch project").click();
        await page.getByRole("menuitem", { name: "New project" }).click();
        return page.getByRole("dialog", { name: "New project" });
      },
    },
    {
      name: "New automation",
      open: async () => {
        await openNewAutomation();
        return page.getByRole("dialog", { name: "New automation" });
      },
    },
    {
      name: "Provider detail in Settings",
      shot: "provider-detail-settings",
      open: async () => {
        const settings = await openSettings();
        await settings.locator(".settings-section-button", { hasText: "Connections" }).click();
        await settings.locator('.provider-card[data-provider="hubspot"]').first().click();
        return page.getByRole("dialog", { name: "HubSpot" });
      },
      after: closeSettingsLeftOpen,
    },
    {
      name: "Google Drive picker",
      shot: "drive-picker",
      open: async () => {
        await nav("Chat").click();
        await page.getByRole("button", { name: "Fájl vagy mappa csatolása" }).click();
        await page.getByRole("menuitem", { name: "From Google Drive..." }).click();
        return page.getByRole("dialog", { name: "Google Drive" });
      },
    },
    {
      name: "Add app",
      shot: "add-app",
      open: async () => {
        await nav("Apps").click();
        await page.getByRole("button", { name: /Add app/ }).first().click();
        return page.getByRole("dialog", { name: "Add app" });
      },
    },
    {
      name: "Memory detail",
      shot: "memory-detail",
      open: async () => {
        await nav("Memory").click();
        await page.getByRole("button", { name: "Add memory" }).first().click();
        const form = page.locator(".memory-add");
        await form.getByPlaceholder("Title").fill("Keyboard memory");
        await form.getByPlaceholder("What should Varnok remember?").fill("Invoices are due in 8 days.");
        await form.getByRole("button", { name: "Save" }).click();
        await page.getByTestId("memory-card").filter({ hasText: "Keyboard memory" }).first().click();
        return page.getByRole("dialog", { name: "Keyboard memory" });
      },
    },
    {
      name: "Skill detail",
      shot: "skill-detail",
      open: async () => {
        await nav("Skills").click();
        await page.getByPlaceholder("Search skills...").fill("artifact-business-report");
        await page.locator(".skill-card", { hasText: "artifact-business-report" }).first().click();
        return page.getByRole("dialog", { name: "artifact-business-report" });
      },
    },
    {
      name: "Skill wizard",
      open: async () => {
        await nav("Skills").click();
        await page.getByRole("button", { name: "New skill" }).click();
        return page.getByRole("dialog", { name: "New skill" });
      },
    },
    {
      name: "Add project source over Settings",
      open: async () => {
        const settings = await openSettings();
        await settings.getByRole("button", { name: "Project", exact: true }).click();
        await settings.locator(".settings-section-button", { hasText: "Context" }).click();
        await settings.getByRole("button", { name: "Add source" }).click();
        return page.getByRole("dialog", { name: "Add project source" });
      },
      after: closeSettingsLeftOpen,
    },
    {
      name: "Attach chat over the editor",
      shot: "attach-chat",
      open: async () => {
        await openNewAutomation();
        await page.getByRole("dialog", { name: "New automation" }).getByRole("button", { name: /Attach to an existing chat/ }).click();
        return page.getByRole("dialog", { name: "Attach an existing chat" });
      },
      after: async () => {
        const editor = page.getByRole("dialog", { name: "New automation" });
        assert.equal(await editor.isVisible(), true, "Esc closed only the chat picker, not the editor under it");
        await page.keyboard.press("Escape");
        await editor.waitFor({ state: "detached" });
      },
    },
  ];
  for (const d of DIALOGS) {
    it(`${d.name}: focus inside on open, Tab kept inside, Esc closes`, async () => {
      const dialog = await d.open();
      if (d.shot) {
        await dialog.waitFor();
        await shots(d.shot);
      }
      await keyboardRing(dialog, d.name);
      await d.after?.();
    });
  }

  const ENTERS = [
    {
      name: "the name field of Add MCP server",
      open: async () => {
        await nav("MCP").click();
        await page.getByRole("button", { name: "Add MCP server" }).click();
        const dialog = page.getByRole("dialog", { name: "Add MCP server" });
        await dialog.getByPlaceholder("My tool server").fill("Only a name");
        return { dialog, field: dialog.getByPlaceholder("My tool server") };
      },
      says: "Remote MCP server URL is required.",
    },
    {
      name: "a credential field of Connect",
      open: async () => {
        const inner = await openConnect("woocommerce");
        await inner.getByLabel("Store URL", { exact: true }).fill("https://shop.example.test");
        return { dialog: inner, field: inner.getByLabel("Store URL", { exact: true }) };
      },
      says: "Enter Consumer key, Consumer secret to connect.",
      after: () => page.locator(".provider-detail").getByRole("button", { name: "← Connections" }).click(),
    },
  ];
  for (const e of ENTERS) {
    it(`Enter in ${e.name} presses the dialog's main action`, async () => {
      const { dialog, field } = await e.open();
      await field.press("Enter");
      await dialog.getByText(e.says, { exact: true }).waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await e.after?.();
    });
  }
});

describe("automations", () => {
  it("Run now on a card whose setup is not ready starts the setup, and its run view closes with Esc", async () => {
    await putAutomation("auto-setup-pending", "Greeting with setup", { setupPlan: { status: "pending", steps: [SETUP_STEP] } });
    await putAutomation("auto-setup-failed", "Greeting whose setup failed", { setupPlan: { status: "failed", steps: [SETUP_STEP] } });
    await nav("Chat").click();
    await nav("Automations").click();
    const card = page.locator(".automation-card", { hasText: "Greeting with setup" });
    await card.waitFor();
    assert.match(await page.getByLabel("Counters").innerText(), /1\s*Failed last run/);
    await card.getByRole("button", { name: "Run now" }).click();
    const run = page.getByRole("dialog", { name: "Greeting with setup setup" });
    await run.waitFor();
    await shots("setup-run-view");
    await keyboardRing(run, "the run view");
  });

  it("Run now on a card whose setup cannot be started says why on that card", async () => {
    await putAutomation("auto-setup-running", "Greeting being set up", { setupPlan: { status: "running", steps: [SETUP_STEP] } });
    await nav("Chat").click();
    await nav("Automations").click();
    const card = page.locator(".automation-card", { hasText: "Greeting being set up" });
    await card.getByRole("button", { name: "Run now" }).click();
    const error = card.locator(".automation-card__error");
    await error.waitFor();
    assert.equal(await error.innerText(), "The one-time setup of Greeting being set up is running and could not be started.");
    assert.equal(await page.getByRole("dialog").count(), 0, "no run view opens");
    await error.scrollIntoViewIfNeeded();
    await shots("run-now-error");
  });

  it("Save as draft in the editor keeps a setup that finished while it was open", async () => {
    await putAutomation("auto-draft", "Draft greeting", { enabled: false, status: "disabled", setupPlan: { status: "pending", steps: [SETUP_STEP] } });
    await nav("Chat").click();
    await nav("Automations").click();
    const card = page.locator(".automation-card", { hasText: "Draft greeting" });
    await card.getByRole("button", { name: "Enable…" }).click();
    const editor = page.getByRole("dialog", { name: "Edit automation" });
    await editor.waitFor();
    // The setup run finishes meanwhile and stores its outcome.
    const stored = await storedAutomation("auto-draft");
    await putAutomation("auto-draft", "Draft greeting", { ...stored, setupPlan: { ...stored.setupPlan, status: "ready", completedAt: new Date().toISOString() } });
    await editor.getByRole("button", { name: "Save as draft" }).click();
    await editor.waitFor({ state: "detached" });
    assert.equal((await storedAutomation("auto-draft")).setupPlan.status, "ready");
  });
});

describe("a completion refused again and again", () => {
  it("three identical refused completions end the run as failed with the reason", async () => {
    await control("clear", {});
    await control("enqueue", { json: { choices: [{ message: { content: '{"mode":"agent","confidence":0.9,"reason":"file task","requiredCapabilities":[]}' } }] } });
    const turn = (action) => control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: JSON.stringify(action) } }] }] });
    for (let i = 0; i < 3; i++) await turn({ action: "task.complete", summary: "The spreadsheet is ready." });
    for (let i = 0; i < 5; i++) await turn({ action: "task.complete", summary: "The spreadsheet is ready." });
    await nav("Chat").click();
    await page.getByTitle("New chat").click();
    const editor = page.locator(".rich-input");
    await editor.click();
    await editor.fill("Create a spreadsheet file report.xlsx with the quarterly sales");
    await editor.press("Enter");
    const sentence = page.locator(".agent-row").last().locator(".agent-final__error .failure-note__sentence");
    await sentence.waitFor();
    assert.match(await sentence.innerText(), /^Stopped: the task\.complete step was refused 3 times in a row for the same reason: /);
    const { queued } = await control("queued");
    assert.ok(queued >= 4, `the run stopped instead of using the rest of its turns (${queued} answers left)`);
    await shots("refused-completions");
  });
});
