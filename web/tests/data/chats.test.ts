import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { deleteLegacyMemoryEntry, deleteMyApp, listLegacyMemoryEntries, listMyApps, saveMyApp, type MyApp } from "../../src/data/apps";
import {
  assignUnprojectedChats,
  deleteChatSession,
  firstUserMessage,
  getChatSession,
  getHistorySummary,
  listChatSessions,
  listMessages,
  listMessagesPage,
  renameChatSession,
  saveHistorySummary,
  saveMessage,
  setChatAutoTitle,
  touchChatSession,
  updateMessage,
  upsertChatSession,
} from "../../src/data/chats";
import { initDatabase } from "../../src/data/database";
import { autonomyModeOf, getSettings, themeOf, updateSettings } from "../../src/data/settings";
import { secretPluginHandlers } from "./secret-plugin";
import { installSqliteBridge, type SqliteBridge } from "./sqlite-bridge";

const PROJECT = "3f2b8c1e-9d4a-4b7e-a1c2-0e5f6a7b8c9d";
const handlers = { ...secretPluginHandlers() };

let bridge: SqliteBridge;
let file: ReturnType<SqliteBridge["openFile"]>;
let userNumber = 0;

beforeAll(() => {
  bridge = installSqliteBridge({ handlers });
});
afterAll(() => bridge.dispose());

// Every test opens a database of its own by signing in as a new user.
beforeEach(async () => {
  Object.assign(handlers, secretPluginHandlers());
  const user = `user${String(++userNumber).padStart(4, "0")}`;
  await initDatabase(user);
  file = bridge.openFile(`varnok_${user}.db`);
});

const row = (sql: string, ...args: unknown[]) => file.prepare(sql).get(...args) as Record<string, unknown> | undefined;

describe("settings", () => {
  it("reads the default row and writes the given columns with updated_at", async () => {
    const before = await getSettings();
    expect(before).toMatchObject({ id: 1, autonomy_mode: "semi", theme: "dark", memory_enabled: 1 });
    await updateSettings({ theme: "light", memory_auto_save: true, language: "en" });
    const after = (await getSettings())!;
    expect(after).toMatchObject({ theme: "light", memory_auto_save: 1, language: "en", autonomy_mode: "semi" });
    expect(after.updated_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it("does nothing for an empty map and refuses names that are no settings column", async () => {
    file.prepare("UPDATE settings SET updated_at = 'unchanged'").run();
    await updateSettings({});
    expect(row("SELECT updated_at FROM settings")).toEqual({ updated_at: "unchanged" });
    await expect(updateSettings({ ["theme = 'x', id" as "theme"]: 2 })).rejects.toThrow("invalid_settings_column:theme = 'x', id");
    await expect(updateSettings({ id: 5 } as never)).rejects.toThrow("invalid_settings_column:id");
    expect(row("SELECT id, theme FROM settings")).toEqual({ id: 1, theme: "dark" });
  });

  it("gives null without a row", async () => {
    file.prepare("DELETE FROM settings").run();
    expect(await getSettings()).toBeNull();
  });

  it.each([
    { stored: "full", mode: "full", theme: "dark" },
    { stored: "manual", mode: "manual", theme: "dark" },
    { stored: null, mode: "semi", theme: "dark" },
    { stored: "LIGHT", mode: "semi", theme: "dark" },
    { stored: "light", mode: "semi", theme: "light" },
    { stored: "system", mode: "semi", theme: "system" },
  ])("reads autonomy and theme from $stored", ({ stored, mode, theme }) => {
    expect(autonomyModeOf({ autonomy_mode: stored })).toBe(mode);
    expect(themeOf({ theme: stored })).toBe(theme);
  });
});

describe("chats", () => {
  it("upsert keeps the title and fills only a missing project", async () => {
    await upsertChatSession("c1", "First");
    file.prepare("UPDATE sessions SET updated_at = '2020-01-01 00:00:00' WHERE id = 'c1'").run();
    await upsertChatSession("c1", "Other title", PROJECT);
    expect(row("SELECT title, project_id, updated_at FROM sessions WHERE id = 'c1'")).toEqual({
      title: "First",
      project_id: PROJECT,
      updated_at: "2020-01-01 00:00:00",
    });
    await upsertChatSession("c1", "Again", "another-project");
    expect((await getChatSession("c1"))!.project_id).toBe(PROJECT);
    expect(await getChatSession("missing")).toBeNull();
  });

  it("lists by project, newest first across both timestamp forms", async () => {
    await upsertChatSession("old-default", "a");
    await upsertChatSession("iso-newer", "b");
    await upsertChatSession("iso-older", "c");
    await upsertChatSession("in-project", "d", PROJECT);
    await upsertChatSession("archived", "e");
    file.prepare("UPDATE sessions SET updated_at = '2024-05-02 10:00:00' WHERE id = 'old-default'").run();
    file.prepare("UPDATE sessions SET updated_at = '2024-05-02T11:00:00.000Z' WHERE id = 'iso-newer'").run();
    // as text this sorts after "2024-05-02 10:…" ("T" > " "), by time it is earlier
    file.prepare("UPDATE sessions SET updated_at = '2024-05-02T09:00:00.000Z' WHERE id = 'iso-older'").run();
    file.prepare("UPDATE sessions SET is_archived = 1 WHERE id = 'archived'").run();
    expect((await listChatSessions()).map((s) => s.id)).toEqual(["iso-newer", "old-default", "iso-older"]);
    expect((await listChatSessions(PROJECT)).map((s) => s.id)).toEqual(["in-project"]);
  });

  it("assigns chats without a project", async () => {
    await upsertChatSession("a", "a");
    await upsertChatSession("b", "b", "p-other");
    await upsertChatSession("c", "c");
    expect(await assignUnprojectedChats("")).toBe(0);
    expect(await assignUnprojectedChats(PROJECT)).toBe(2);
    expect(await listChatSessions()).toEqual([]);
    expect(await assignUnprojectedChats(PROJECT)).toBe(0);
  });

  it("a hand-set title locks out automatic titles", async () => {
    await upsertChatSession("c", "New chat");
    expect(await setChatAutoTitle("c", "Auto one")).toBe(true);
    await renameChatSession("c", "Mine");
    const renamed = row("SELECT title, title_locked, updated_at FROM sessions WHERE id = 'c'")!;
    expect(renamed).toMatchObject({ title: "Mine", title_locked: 1 });
    expect(renamed.updated_at).toMatch(/Z$/);
    expect(await setChatAutoTitle("c", "Auto two")).toBe(false);
    expect(row("SELECT title FROM sessions WHERE id = 'c'")).toEqual({ title: "Mine" });
    expect(await setChatAutoTitle("missing", "x")).toBe(false);
  });

  it("history summary needs both the text and the through-id", async () => {
    await upsertChatSession("c", "c");
    file.prepare("UPDATE sessions SET updated_at = 'kept' WHERE id = 'c'").run();
    expect(await getHistorySummary("c")).toBeNull();
    await saveHistorySummary("c", "Earlier: things", "m7");
    const summary = (await getHistorySummary("c"))!;
    expect(summary).toMatchObject({ summary: "Earlier: things", throughMessageId: "m7" });
    expect(summary.updatedAt).toMatch(/Z$/);
    expect(row("SELECT updated_at FROM sessions WHERE id = 'c'")).toEqual({ updated_at: "kept" });
    file.prepare("UPDATE sessions SET history_summary_through_message_id = '' WHERE id = 'c'").run();
    expect(await getHistorySummary("c")).toBeNull();
    expect(await getHistorySummary("missing")).toBeNull();
  });

  it("deleting a chat removes its messages", async () => {
    await upsertChatSession("c", "c");
    await upsertChatSession("other", "o");
    await saveMessage("m1", "c", "user", "hi");
    await saveMessage("m2", "c", "assistant", "hello");
    await saveMessage("m3", "other", "user", "stays");
    await deleteChatSession("c");
    expect(file.prepare("SELECT id FROM messages").all()).toEqual([{ id: "m3" }]);
  });
});

describe("messages", () => {
  beforeEach(async () => {
    await upsertChatSession("s", "Chat");
    file.prepare("UPDATE sessions SET updated_at = 'before'").run();
  });

  it("saves optional columns, keeps the first created_at on a later save and touches the chat", async () => {
    await saveMessage("m", "s", "assistant", "draft", {
      created_at: "2024-01-01T00:00:00.000Z",
      message_type: "agent",
      agent_status: "running",
      agent_ask_question: null,
      thinking_json: undefined,
    });
    expect(row("SELECT updated_at FROM sessions")!.updated_at).toMatch(/Z$/);
    await saveMessage("m", "other-chat", "assistant", "final", { created_at: "2030-01-01T00:00:00.000Z", agent_status: "complete" });
    expect(row("SELECT * FROM messages WHERE id = 'm'")).toMatchObject({
      session_id: "s",
      content: "final",
      created_at: "2024-01-01T00:00:00.000Z",
      message_type: "agent",
      agent_status: "complete",
      search_mode: "none",
      thinking_json: null,
    });
  });

  it("an unknown column fails before anything is written", async () => {
    await expect(saveMessage("m", "s", "user", "x", { message_type: "text", "content); DROP TABLE messages; --": "x" })).rejects.toThrow(
      "invalid_message_column:content); DROP TABLE messages; --",
    );
    expect(file.prepare("SELECT count(*) AS n FROM messages").get()).toEqual({ n: 0 });
    expect(row("SELECT updated_at FROM sessions")).toEqual({ updated_at: "before" });
  });

  it("updateMessage writes the given columns only and leaves the chat alone", async () => {
    await saveMessage("m", "s", "assistant", "a");
    file.prepare("UPDATE sessions SET updated_at = 'before'").run();
    await updateMessage("m", { content: "b", agent_steps_json: "[]", agent_status: undefined, bogus: undefined });
    expect(row("SELECT content, agent_steps_json, agent_status FROM messages")).toEqual({ content: "b", agent_steps_json: "[]", agent_status: null });
    expect(row("SELECT updated_at FROM sessions")).toEqual({ updated_at: "before" });
    await updateMessage("m", {});
    const rows = [
      { changes: { session_id: "x" }, error: "invalid_message_column:session_id" },
      { changes: { id: "x" }, error: "invalid_message_column:id" },
      { changes: { content: "ok", nope: 1 }, error: "invalid_message_column:nope" },
    ];
    for (const { changes, error } of rows) await expect(updateMessage("m", changes)).rejects.toThrow(error);
    expect(row("SELECT content FROM messages")).toEqual({ content: "b" });
  });

  it("lists by time, unreadable dates first, ties in insertion order", async () => {
    await saveMessage("late", "s", "user", "3", { created_at: "2024-05-02T12:00:00.000Z" });
    await saveMessage("tie-b", "s", "user", "2", { created_at: "2024-05-02 10:00:00" });
    await saveMessage("tie-a", "s", "user", "2", { created_at: "2024-05-02T10:00:00.000Z" });
    await saveMessage("junk", "s", "user", "0", { created_at: "not a date" });
    await saveMessage("early", "s", "user", "1", { created_at: "2024-05-01 23:59:59" });
    const listed = await listMessages("s");
    expect(listed.map((m) => m.id)).toEqual(["junk", "early", "tie-b", "tie-a", "late"]);
    expect(listed.map((m) => m._rowid)).toEqual([4, 5, 2, 3, 1]);
    expect(await listMessages("none")).toEqual([]);
  });

  describe("read newest first in pages", () => {
    // Unreadable and missing dates, equal times in two text forms, and a neighbouring chat's rows.
    beforeEach(async () => {
      await upsertChatSession("other", "Other");
      const rows: [string, string, string, string | null][] = [
        ["late", "s", "user", "2024-05-02T12:00:00.000Z"],
        ["tie-b", "s", "assistant", "2024-05-02 10:00:00"],
        ["other-1", "other", "user", "2024-05-02T11:00:00.000Z"],
        ["tie-a", "s", "user", "2024-05-02T10:00:00.000Z"],
        ["junk", "s", "assistant", "not a date"],
        ["none", "s", "assistant", null],
        ["early", "s", "user", "2024-05-01 23:59:59"],
        ["tie-c", "s", "assistant", "2024-05-02T10:00:00Z"],
        ["last", "s", "assistant", "2024-05-03T00:00:00.000Z"],
      ];
      const insert = file.prepare("INSERT INTO messages (id, session_id, role, content, created_at) VALUES (?, ?, ?, 'x', ?)");
      for (const [id, session, role, created] of rows) insert.run(id, session, role, created);
    });

    async function readAll(limit: number | undefined) {
      const pages: { ids: string[]; hasOlder: boolean }[] = [];
      let before: Awaited<ReturnType<typeof listMessagesPage>>["rows"][number] | undefined;
      for (let i = 0; i < 20; i++) {
        const page = await listMessagesPage("s", { limit, before });
        pages.push({ ids: page.rows.map((r) => r.id), hasOlder: page.hasOlder });
        if (!page.hasOlder) break;
        before = page.rows[0];
      }
      return pages;
    }

    it.each([1, 2, 3, 7, 8, 100, undefined])("pages of %s together give listMessages' order, each row once", async (limit) => {
      const whole = (await listMessages("s")).map((r) => r.id);
      expect(whole).toEqual(["junk", "none", "early", "tie-b", "tie-a", "tie-c", "late", "last"]);
      const pages = await readAll(limit);
      expect(pages.map((p) => p.ids).reverse().flat()).toEqual(whole);
      expect(pages.map((p) => p.hasOlder)).toEqual(pages.map((_, i) => i < pages.length - 1));
      if (limit) for (const p of pages) expect(p.ids.length).toBeLessThanOrEqual(limit);
    });

    it("a message written after the first page is not read again with the older ones; one written before the cursor is", async () => {
      const first = await listMessagesPage("s", { limit: 3 });
      expect(first.rows.map((r) => r.id)).toEqual(["tie-c", "late", "last"]);
      await saveMessage("newest", "s", "user", "n", { created_at: "2024-06-01T00:00:00.000Z" });
      await saveMessage("back-dated", "s", "user", "b", { created_at: "2024-05-01T00:00:00.000Z" });
      const rest = await listMessagesPage("s", { before: first.rows[0] });
      expect(rest).toMatchObject({ hasOlder: false });
      expect(rest.rows.map((r) => r.id)).toEqual(["junk", "none", "back-dated", "early", "tie-b", "tie-a"]);
      expect(rest.rows.every((r) => typeof r._rowid === "number")).toBe(true);
    });

    it("gives an empty chat as one empty page and finds the first user message", async () => {
      expect(await listMessagesPage("missing", { limit: 5 })).toEqual({ rows: [], hasOlder: false });
      expect((await firstUserMessage("s"))?.id).toBe("early");
      expect(await firstUserMessage("missing")).toBeNull();
    });
  });

  it("touchChatSession stamps now", async () => {
    await touchChatSession("s");
    expect(row("SELECT updated_at FROM sessions")!.updated_at).toMatch(/^\d{4}-\d\d-\d\dT.*Z$/);
  });
});

describe("saved applications", () => {
  const app: MyApp = {
    id: "a1",
    name: "Billing",
    app_type: "web",
    url: "https://billing.example",
    description: "",
    usage_notes: "",
    credential_email: "me@example.test",
    credential_password: "hunter2-secret",
  };

  it("stores the password protected and lists it readable", async () => {
    await saveMyApp(app);
    await saveMyApp({ ...app, id: "a0", name: "Atlas", credential_password: "" });
    const stored = row("SELECT credential_password, created_at FROM my_apps WHERE id = 'a1'")!;
    expect(stored.credential_password).not.toContain("hunter2");
    expect(String(stored.credential_password)).toMatch(/^dp1:/);
    const listed = await listMyApps();
    expect(listed.map((a) => [a.name, a.credential_password])).toEqual([
      ["Atlas", ""],
      ["Billing", "hunter2-secret"],
    ]);
    file.prepare("UPDATE my_apps SET created_at = 'first', updated_at = 'first' WHERE id = 'a1'").run();
    await saveMyApp({ ...app, name: "Billing 2" });
    expect(row("SELECT name, created_at, updated_at FROM my_apps WHERE id = 'a1'")).toMatchObject({ name: "Billing 2", created_at: "first" });
    expect(row("SELECT updated_at FROM my_apps WHERE id = 'a1'")!.updated_at).not.toBe("first");
    await deleteMyApp("a1");
    expect((await listMyApps()).map((a) => a.id)).toEqual(["a0"]);
  });

  it("gives a password saved before protection as it is, and protects it on the next save", async () => {
    file.prepare("INSERT INTO my_apps (id, name, credential_password) VALUES ('old', 'Old', 'plain-pw')").run();
    const [listed] = await listMyApps();
    expect(listed.credential_password).toBe("plain-pw");
    await saveMyApp(listed);
    expect(String(row("SELECT credential_password FROM my_apps")!.credential_password)).toMatch(/^dp1:/);
  });

  it("never hands out a password protected for someone else", async () => {
    await saveMyApp(app);
    Object.assign(handlers, secretPluginHandlers());
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect((await listMyApps())[0].credential_password).toBe("");
    warn.mockRestore();
  });

  it("a save fails rather than storing the password in the clear", async () => {
    delete (handlers as Record<string, unknown>)["plugin:secret|protect"];
    await expect(saveMyApp(app)).rejects.toBe("Command plugin:secret|protect not found");
    expect(await listMyApps()).toEqual([]);
  });
});

describe("legacy memory", () => {
  it("lists newest first and deletes by id", async () => {
    file.exec(`INSERT INTO memory_entries (id, content, created_at) VALUES
      ('a', 'one', '2024-01-01 10:00:00'), ('b', 'two', '2024-01-01T11:00:00.000Z'), ('c', 'three', '2023-12-31 23:00:00')`);
    expect((await listLegacyMemoryEntries()).map((e) => e.id)).toEqual(["b", "a", "c"]);
    await deleteLegacyMemoryEntry("a");
    expect((await listLegacyMemoryEntries()).map((e) => e.id)).toEqual(["b", "c"]);
  });
});
