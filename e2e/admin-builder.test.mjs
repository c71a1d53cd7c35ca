// The administrator's builder chat in the running app: pasted workflow text becomes an automation draft, stored
// disabled (a draft), with a skill draft card, and the draft shows on the automations list.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { controlCaller, findUserDatabase, logs, startSignedInApp, stopSignedInApp, storedRecords } from "./support.mjs";

const USER = { email: "ada.admin@example.test", password: "ada-pass-1", admin: true };

let app;
let page;

const databaseFile = () => findUserDatabase(app.home);

/** Automations on this machine and, for a cloud project, in the back end's project records. */
async function storedAutomations() {
  const local = databaseFile() ? storedRecords(app.home, "automations") : [];
  const key = app.backend.serviceKey;
  const res = await fetch(`${app.backend.url}/rest/v1/varnok_project_records?collection=eq.automations&select=data`, { headers: { apikey: key, Authorization: `Bearer ${key}` } });
  assert.ok(res.ok, `project records: ${res.status}`);
  return [...local, ...(await res.json()).map((r) => r.data)];
}


const control = (path, body) => controlCaller(app.backend)(path, body);
const answer = (value) => control("enqueue", { json: { choices: [{ index: 0, message: { role: "assistant", content: JSON.stringify(value) } }] } });

const ARCHITECT = {
  name: "Weekly invoice digest",
  description: "Collects the week's invoices into a digest.",
  trigger: { kind: "weekly" },
  runPlan: {
    prompt: "Collect this week's invoices from the mailbox and email the digest to finance.",
    steps: [
      { title: "Gather invoices", instruction: "Read the invoices received this week." },
      { title: "Write digest", instruction: "Summarise totals per supplier." },
      { title: "Send digest", instruction: "Email the digest to finance." },
    ],
  },
  safetyPolicy: { externalWrite: "block", externalSend: "block" },
  warnings: ["Finance address is assumed to be known."],
};

const SKILLS = { skills: [{ name: "Invoice digest", description: "Summarise a week of invoices.", allowedTools: ["file.read", "email.compose"], steps: [{ title: "Read", instruction: "Read invoices." }] }] };

before(async () => {
  app = await startSignedInApp({ prefix: "varnok-admin-builder-", user: USER });
  ({ page } = app);
});

after(() => stopSignedInApp(app));

describe("admin builder chat", () => {
  it("drafts an automation that is stored disabled and listed as a draft", async (t) => {
    await answer(ARCHITECT);
    await answer(SKILLS);
    try {
      await page.getByTitle("Admin Assistant").click();
      await page.getByText("Paste the workflow instructions and I will create a full automation draft.").waitFor();
      await page.getByPlaceholder("Paste the full workflow instructions...").fill("Every Friday collect the invoices from the mailbox and email a digest to finance.");
      await page.getByRole("button", { name: "Create draft" }).click();
      const created = page.locator(".admin-builder-bubble", { hasText: /^Draft created: Weekly invoice digest\./ });
      await created.waitFor();
      const text = await created.textContent();
      assert.match(text, /AI builder warning: Finance address is assumed to be known\./);
      await page.getByText("Skill draft").waitFor();
      await page.getByText("Tools: file.read, email.compose · Risk: external_send").waitFor();
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "admin-builder-draft.png") });

      // What the architect was told: the administrator's text and the JSON-only contract.
      const requests = (await control("requests")).filter((r) => JSON.stringify(r.messages).includes("automation architect for Varnok"));
      assert.equal(requests.length, 1);
      assert.equal(JSON.parse(requests[0].messages[1].content).adminText, "Every Friday collect the invoices from the mailbox and email a digest to finance.");

      // Stored disabled until reviewed; the prompt's email keeps sending on ask although the architect said block.
      const [stored] = (await storedAutomations()).filter((a) => a.name === "Weekly invoice digest");
      assert.ok(stored, "the draft is in the store");
      assert.equal(stored.enabled, false);
      assert.equal(stored.status, "disabled");
      assert.deepEqual(stored.trigger, { kind: "manual" });
      assert.equal(stored.safetyPolicy.externalSend, "ask");
      assert.equal(stored.safetyPolicy.externalWrite, "ask");
      assert.deepEqual(
        stored.steps.map((s) => s.title),
        ["Gather invoices", "Write digest", "Request approval", "Send digest"],
      );

      await page.getByRole("complementary", { name: "Admin Assistant" }).getByRole("button", { name: "Automations" }).click();
      await page.getByTitle("Close").click();
      // A weekly trigger without a time is manual; the draft is listed as such.
      const card = page.getByRole("article", { name: "Weekly invoice digest" });
      await card.waitFor();
      await card.getByText("draft", { exact: true }).waitFor();
      assert.match(await card.locator(".automation-card__trigger").textContent(), /manual/i);
      await page.screenshot({ path: join(logs, "admin-builder-list.png") });
    } catch (error) {
      mkdirSync(logs, { recursive: true });
      await page.screenshot({ path: join(logs, "admin-builder-failed.png") }).catch(() => undefined);
      t.diagnostic(`builder: ${(await page.locator(".admin-builder-messages").allInnerTexts().catch(() => [])).join("\n---\n")}`);
      throw error;
    }
  });
});
