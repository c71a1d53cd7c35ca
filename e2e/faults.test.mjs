// The chat with a fault proxy between the page and the local back end (and the model behind its proxy
// function): a stream cut off after some events, an error event inside a stream, a back end that refuses,
// one that hangs, a send stopped while the back end hangs, an agent task whose setup reads hang, and the back
// end's database stopped.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { startFaultProxy } from "./fault-proxy.mjs";
import { controlCaller, isBackgroundCall, logs, signInIfAsked, startSignedInApp, stopSignedInApp, until, userSession, userTexts, withUserDatabase } from "./support.mjs";

const USER = { email: "faults@varnok.local", password: "faults-pass-1" };
const MODEL_PATH = "/functions/v1/openrouter-proxy";
const delta = (content) => ({ choices: [{ index: 0, delta: { content } }] });

let app;
let proxy;
let control;
let page;

before(async () => {
  app = await startSignedInApp({
    prefix: "varnok-faults-",
    user: USER,
    frontBackend: async (backend) => {
      proxy = await startFaultProxy(backend.url);
      return proxy.url;
    },
  });
  ({ page } = app);
  control = controlCaller(app.backend);
  // A cloud project is active, so a chat answer first reads its context from the back end.
  const { userId, rest } = await userSession(app.backend, USER);
  const [project] = await rest("varnok_projects", {
    method: "POST",
    headers: { prefer: "return=representation" },
    body: JSON.stringify({ owner_user_id: userId, created_by_user_id: userId, name: "Fault drill", kind: "project" }),
  });
  await rest("varnok_user_project_preferences?on_conflict=user_id", {
    method: "POST",
    headers: { prefer: "resolution=merge-duplicates" },
    body: JSON.stringify({ user_id: userId, active_project_id: project.id }),
  });
  await page.reload();
  await signInIfAsked(page, USER);
  await until(() => page.evaluate((id) => localStorage.getItem("active_workspace_id") === id, project.id), "the project to be active");
});

after(async () => {
  await stopSignedInApp(app);
  await proxy?.stop();
});

async function ask(text) {
  await page.getByTitle("New chat").click();
  const editor = page.locator(".rich-input");
  await editor.click();
  await editor.fill(text);
  await editor.press("Enter");
}

const lastAnswer = () => page.locator(".answer").last();

/** The stored assistant row answering `question`, once `ready` holds for it. */
async function storedAnswer(question, ready) {
  return until(
    () =>
      withUserDatabase(app.home, (db) => {
        const user = db.prepare("SELECT session_id, rowid FROM messages WHERE role = 'user' AND content = ?").get(question);
        if (!user) return undefined;
        const row = db.prepare("SELECT content, message_type, failure_text, model_metadata_json FROM messages WHERE session_id = ? AND role = 'assistant' AND rowid > ?").get(user.session_id, user.rowid);
        return row && ready(row) ? row : undefined;
      }),
    `the stored answer to "${question}"`,
  );
}

const modelSaw = async (words) => (await control("requests")).some((r) => userTexts(r).some((t) => t.includes(words)));

describe("chat answers when the back end or the stream fails", () => {
  it("a stream cut after two events keeps its text on screen and in the row, says it was cut, and offers Retry", async () => {
    // Every stream through the proxy function is cut (a background call answered with one JSON body passes whole),
    // so a call the app makes meanwhile cannot take the fault meant for the answer.
    proxy.set({ path: MODEL_PATH, fault: "cut", afterEvents: 2, holdCut: true });
    await control("enqueue", { sse: [delta("Az első rész. "), delta("A második rész."), delta(" Ez már nem ér ide.")] });
    await ask("What is the first part?");
    // The break comes once the page shows what arrived, as a socket that fails in the middle of an answer.
    await lastAnswer().getByText("Az első rész. A második rész.").waitFor();
    proxy.cut();
    const note = lastAnswer().locator(".answer-cut-off .failure-note__sentence");
    await note.waitFor();
    assert.equal(await note.textContent(), "A válasz itt megszakadt; ami megérkezett, fent olvasható. A kapcsolat megszakadt, miközben a válasz érkezett. Próbáld újra.");
    const shown = await lastAnswer().textContent();
    assert.match(shown, /Az első rész\. A második rész\./);
    assert.doesNotMatch(shown, /nem ér ide/);
    await lastAnswer().getByRole("button", { name: "Újrapróbálás" }).waitFor();
    const row = await storedAnswer("What is the first part?", (r) => r.message_type === "cut_off");
    assert.equal(row.content, "Az első rész. A második rész.");
    assert.match(row.failure_text, /^model_stream_cut: /);
    await page.screenshot({ path: join(logs, "faults-cut-stream.png") });
  });

  it("an error event after the first chunk is a failure, not a finished answer with a token count", async () => {
    proxy.set();
    await control("enqueue", {
      sse: [delta("Elkezdtem. "), { error: { message: "Provider returned error", code: 502 } }, { choices: [], usage: { prompt_tokens: 12, completion_tokens: 40 } }],
    });
    await ask("What is the error event?");
    const note = lastAnswer().locator(".answer-cut-off .failure-note__sentence");
    await note.waitFor();
    assert.equal(
      await note.textContent(),
      "A válasz itt megszakadt; ami megérkezett, fent olvasható. Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni. Üzenet: „Provider returned error”. Próbáld újra egy perc múlva.",
    );
    const row = await storedAnswer("What is the error event?", (r) => r.message_type === "cut_off");
    assert.equal(row.content, "Elkezdtem. ");
    assert.equal(row.model_metadata_json, null);
  });

  it("a back end that refuses every connection: a sentence saying the service cannot be reached", async () => {
    proxy.set({ path: "/", fault: "refuse" });
    await ask("What is the unreachable answer?");
    const sentence = lastAnswer().locator(".answer-error .failure-note__sentence");
    await sentence.waitFor();
    assert.equal(
      await sentence.textContent(),
      "A Varnok szolgáltatás nem érhető el: nem sikerült kapcsolódni hozzá. Semmi nem változott. Ellenőrizd a hálózati kapcsolatot, aztán próbáld újra.",
    );
    await lastAnswer().getByRole("button", { name: "Újrapróbálás" }).waitFor();
    proxy.set();
  });

  it("a back end that accepts and never answers: the send ends with a sentence within its limits", async () => {
    await page.evaluate(() => (globalThis.__VARNOK_TIME_LIMITS__ = { backendReadMs: 2_000, modelIdleMs: 2_000 }));
    proxy.set({ path: "/", fault: "hang" });
    await ask("What is the hung answer?");
    const sentence = lastAnswer().locator(".answer-error .failure-note__sentence");
    // Two limits of 2 s each (the project context, then the model proxy); the wait is only a bound for a hang.
    await sentence.waitFor({ timeout: 60_000 });
    assert.equal(await sentence.textContent(), "A Varnok szolgáltatás nem válaszolt időben, ezért a kérést leállítottam. Semmi nem változott. Próbáld újra egy perc múlva.");
    proxy.set();
    await proxy.release();
    await page.evaluate(() => (globalThis.__VARNOK_TIME_LIMITS__ = { modelIdleMs: 120_000 }));
  });

  it("a send stopped while the back end hangs never reaches the model, even once the back end answers again", async () => {
    proxy.set({ path: "/rest/v1/", fault: "hang" });
    await ask("What is the stopped question?");
    const stop = page.getByTitle("Leállítás");
    await stop.waitFor();
    await until(() => proxy.hung() > 0, "a read of the project context to hang");
    await stop.click();
    await lastAnswer().getByText("Leállítva.").waitFor();
    proxy.set();
    assert.ok((await proxy.release()) > 0, "the hung reads were answered");
    // The next question goes all the way to the model: by then a stopped send that went on would have too.
    await control("enqueue", { sse: [delta("Itt a folytatás.")] });
    await ask("What is the follow-up question?");
    await lastAnswer().getByText("Itt a folytatás.").waitFor();
    assert.equal(await modelSaw("What is the follow-up question?"), true);
    assert.equal(await modelSaw("What is the stopped question?"), false);
    const row = await storedAnswer("What is the stopped question?", (r) => r.content === "Leállítva.");
    assert.equal(row.message_type, "text");
  });

  it("an agent task whose setup reads hang ends with a sentence within its limits and never asks the model", async () => {
    const task = "Put the hung drill notes in a file.";
    await page.evaluate(() => (globalThis.__VARNOK_TIME_LIMITS__ = { backendReadMs: 2_000, modelIdleMs: 2_000 }));
    // The router (the model proxy function) still answers; only the back end's data reads hang.
    proxy.set({ path: "/rest/v1/", fault: "hang" });
    await control("enqueue", { json: { choices: [{ message: { content: '{"mode":"agent","confidence":0.9,"reason":"file task","requiredCapabilities":[]}' } }] } });
    const before = (await control("requests")).length;
    await ask(task);
    const sentence = page.getByText("A Varnok szolgáltatás nem válaszolt időben, ezért a kérést leállítottam. Semmi nem változott. Próbáld újra egy perc múlva.");
    // A few limits of 2 s each; the wait is only a bound for a hang.
    await sentence.waitFor({ timeout: 60_000 });
    const row = await storedAnswer(task, (r) => r.message_type === "agent" && r.content.startsWith("backend_timeout: "));
    assert.match(row.content, /did not answer within 2 s$/);
    // The failed task may still name its chat or look for memories in the background; those calls do no task work.
    const asked = (await control("requests")).slice(before).filter((r) => !isBackgroundCall(r));
    assert.equal(asked.length, 1, "only the router was asked");
    proxy.set();
    await proxy.release();
    await page.evaluate(() => (globalThis.__VARNOK_TIME_LIMITS__ = { modelIdleMs: 120_000 }));
  });

  it("the back end's database stopped: a sentence saying the service failed, not a refused sign-in", async () => {
    proxy.set();
    await control("database/stop", {});
    await ask("What is the database answer?");
    const sentence = lastAnswer().locator(".answer-error .failure-note__sentence");
    await sentence.waitFor();
    assert.equal(await sentence.textContent(), "A Varnok szolgáltatás hibára futott, és nem tudott válaszolni. Semmi nem változott. Próbáld újra egy perc múlva.");
    await page.screenshot({ path: join(logs, "faults-database-down.png") });
  });
});
