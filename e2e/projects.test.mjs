// The Projects page in Chromium through the harness against the local back end: a member who is not the
// owner manages the shared context, uploads sources, and a chat in the project answers from a source.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerBackgroundCalls, launchChromium, logs, startBackend, startHarness, stopChild, webRequire } from "./support.mjs";

const { createClient } = webRequire("@supabase/supabase-js");
const ws = webRequire("ws");

const OWNER = { email: "olga.owner@example.test", password: "owner-pass-1" };
const MEMBER = { email: "mark.member@example.test", password: "member-pass-1" };
const LATER = "Only text-based project sources are supported in this version. PDF/DOCX extraction will come later.";

let scratch;
let cloud;
let backend;
let harness;
let info;
let browser;
let page;
let projectId;

async function control(path, body) {
  const res = await fetch(`${backend.controlUrl}/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  const answer = await res.json();
  if (!res.ok) throw new Error(`control ${path}: ${answer.error}`);
  return answer;
}

async function cloudUser(who) {
  const db = createClient(backend.url, backend.anonKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: ws } });
  const { data, error } = await db.auth.signInWithPassword(who);
  if (error) throw error;
  return { db, id: data.user.id };
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "varnok-projects-"));
  chmodSync(scratch, 0o711);
  ({ child: cloud, backend } = await startBackend(scratch, ["--control", "--user", `${OWNER.email}:${OWNER.password}`, "--user", `${MEMBER.email}:${MEMBER.password}`]));
  await answerBackgroundCalls(backend);

  // The owner makes the project and invites the member, who accepts: the browser then runs as the member.
  const owner = await cloudUser(OWNER);
  const member = await cloudUser(MEMBER);
  const made = await owner.db.from("varnok_projects").insert({ owner_user_id: owner.id, created_by_user_id: owner.id, name: "Zephyr Launch", description: "Spring launch", kind: "project" }).select().single();
  assert.equal(made.error, null);
  projectId = made.data.id;
  const invited = await owner.db.rpc("invite_project_member", { p_project_id: projectId, p_email: MEMBER.email, p_message: "" });
  assert.equal(invited.error, null);
  assert.equal((await member.db.rpc("accept_project_invitation", { p_invitation_id: invited.data.id })).error, null);

  const home = join(scratch, "home");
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
  page.on("dialog", (d) => void d.accept());
  await page.goto(info.url);
  await page.getByPlaceholder("Email").fill(MEMBER.email);
  await page.getByPlaceholder("Password").fill(MEMBER.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.locator(".nav-rail").waitFor();
});

after(async () => {
  await browser?.close();
  await stopChild(harness);
  await stopChild(cloud);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const tab = (name) => page.getByRole("tab", { name }).click();
const file = (name, text, mimeType = "text/plain") => ({ name, mimeType, buffer: Buffer.from(text) });

describe("the Projects page for a member who is not the owner", () => {
  it("shows the project read-only and offers no owner controls", async () => {
    await page.locator(".nav-route", { hasText: "Projects" }).click();
    await page.locator(".projects-main h2", { hasText: "Zephyr Launch" }).waitFor();
    const name = page.locator(".project-label", { hasText: "Project name" }).locator("input");
    assert.equal(await name.inputValue(), "Zephyr Launch");
    assert.equal(await name.getAttribute("readonly"), "");
    assert.equal(await page.locator(".project-label", { hasText: "Description" }).locator("textarea").getAttribute("readonly"), "");
    assert.equal(await page.getByRole("button", { name: "Save changes" }).count(), 0);

    await tab("Members");
    await page.getByText(`${MEMBER.email} (you)`).waitFor();
    await page.getByText(OWNER.email).waitFor();
    assert.equal(await page.getByRole("button", { name: "Send invite" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Remove" }).count(), 0);
    assert.equal(await page.getByText("Pending invitations").count(), 0);
    await page.getByRole("button", { name: "Leave project" }).waitFor();

    await tab("Danger zone");
    await page.getByRole("button", { name: "Leave", exact: true }).waitFor();
    for (const owned of ["Transfer ownership", "Archive project"]) assert.equal(await page.getByText(owned).count(), 0, owned);
    assert.equal(await page.getByRole("button", { name: "Archive" }).count(), 0);
  });

  it("edits the shared brief", async () => {
    await tab("Context");
    const brief = page.getByLabel("Project Brief");
    await brief.fill("Launch Zephyr in Hungary; answer in Hungarian.");
    await page.getByRole("button", { name: "Save brief" }).click();
    await page.getByText("Saved.").waitFor();
  });

  it("uploads at most ten files and reports a PDF among three", async () => {
    await page.getByRole("button", { name: "Add source" }).click();
    const dialog = page.getByRole("dialog", { name: "Add project source" });
    await dialog.getByRole("button", { name: "Upload files" }).click();
    const picker = dialog.getByLabel("Choose files");
    await picker.setInputFiles(Array.from({ length: 11 }, (_, i) => file(`many-${i}.txt`, `file ${i}`)));
    await dialog.getByText("Upload up to 10 files at once.").waitFor();
    assert.equal(await page.locator(".source-row").count(), 0);

    await picker.setInputFiles([
      file("zephyr.md", "# Zephyr plan\nZephyr launch date: 14 March 2025, in Budapest.\n"),
      file("Scan.pdf", "%PDF-1.4 not really", "application/pdf"),
      file("notes.txt", "Budget notes for the launch team."),
    ]);
    const status = dialog.getByRole("status");
    await status.getByText("2 sources added.").waitFor();
    assert.equal(await status.innerText(), `2 sources added.\nScan.pdf: ${LATER}`);
    assert.match((await status.getAttribute("class")) ?? "", /\bhint\b/);
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await page.locator(".source-row").nth(1).waitFor();
    assert.deepEqual((await page.locator(".source-row .source-title").allTextContents()).sort(), ["notes.txt", "zephyr.md"]);
    await page.getByText("2 ready sources").waitFor();
    mkdirSync(logs, { recursive: true });
    await page.screenshot({ path: join(logs, "projects-context.png"), fullPage: false });
  });

  it("answers a chat in the project with the source's text in the prompt", async () => {
    await control("clear", {});
    const answer = "<varnok_visible_thinking>Reading the plan.</varnok_visible_thinking><varnok_answer>14 March 2025 [forrás: zephyr.md#1]</varnok_answer>";
    await control("enqueue", { sse: [{ choices: [{ index: 0, delta: { content: answer } }] }] });
    await page.locator(".nav-route", { hasText: "Chat" }).click();
    const editor = page.locator(".rich-input");
    await editor.click();
    await editor.fill("What is the zephyr launch date?");
    await editor.press("Enter");
    await page.getByText("14 March 2025").first().waitFor();
    const systemTexts = (await control("requests")).flatMap((r) => r.messages.filter((m) => m.role === "system").map((m) => String(m.content)));
    const retrieved = systemTexts.find((t) => t.startsWith("<retrieved_project_sources>"));
    assert.ok(retrieved, "the retrieved sources block is among the system messages");
    assert.match(retrieved, /Citation label: zephyr\.md#1\nRelevant excerpt:\n# Zephyr plan\nZephyr launch date: 14 March 2025, in Budapest\./);
    const block = systemTexts.find((t) => t.startsWith("<project_context>"));
    assert.match(block, /Project: Zephyr Launch/);
    assert.match(block, /Brief:\nLaunch Zephyr in Hungary; answer in Hungarian\./);
  });
});
