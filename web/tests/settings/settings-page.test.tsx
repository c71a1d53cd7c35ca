// The settings page on a real SQLite settings row: what a stored row shows, writes, failed writes,
// saved applications, memory entries and who sees the developer surfaces.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { listMyApps } from "../../src/data/apps";
import { initDatabase } from "../../src/data/database";
import { getSettings, updateSettings } from "../../src/data/settings";
import { SettingsServicesContext, type SettingsServices } from "../../src/settings/services";
import { controlsFromRow, INITIAL_MEMORY, type SettingsControls } from "../../src/settings/settings-model";
import { SettingsPage } from "../../src/settings/SettingsPage";
import { secretPluginHandlers } from "../data/secret-plugin";
import { installSqliteBridge, type SqliteBridge } from "../data/sqlite-bridge";
import { fakeServices } from "./fake-services";

// A new user's database per test (the database module keeps the handle of one user), with the secret plug-in.
let bridge: SqliteBridge;
let count = 0;
let dbFile = "";
beforeAll(() => {
  bridge = installSqliteBridge({ handlers: secretPluginHandlers() });
});
afterAll(() => bridge?.dispose());
beforeEach(async () => {
  localStorage.clear();
  const user = `set${String(++count).padStart(4, "0")}`;
  dbFile = `varnok_${user}.db`;
  await initDatabase(user);
});
afterEach(cleanup);

const ADMIN = { id: "admin-1", email: "eva.admin@example.test", isAdmin: true };
const USER = { id: "user-1", email: "tom@example.test", isAdmin: false };

function open(services: SettingsServices, props: Partial<Parameters<typeof SettingsPage>[0]> = {}) {
  return render(
    <SettingsServicesContext.Provider value={services}>
      <SettingsPage user={USER} onClose={() => undefined} onSignOut={() => undefined} {...props} />
    </SettingsServicesContext.Provider>,
  );
}

const section = (label: string) => fireEvent.click(screen.getByRole("button", { name: label }));
const select = (label: string) => screen.getByRole("combobox", { name: label }) as HTMLSelectElement;
const switchOf = (label: string) => screen.getByRole("switch", { name: label });

describe("controlsFromRow", () => {
  const start: SettingsControls = { theme: "System", language: "English", autonomy: "Manual", memory: { ...INITIAL_MEMORY } };
  it.each([
    ["memory_enabled 2 is off", { memory_enabled: 2 }, (c: SettingsControls) => c.memory.memory_enabled, false],
    ["memory_suggestions 2 is on", { memory_suggestions: 2 }, (c: SettingsControls) => c.memory.memory_suggestions, true],
    ["memory_ask_client_data 0 is off", { memory_ask_client_data: 0 }, (c: SettingsControls) => c.memory.memory_ask_client_data, false],
    ["memory_auto_save null is off", { memory_auto_save: null }, (c: SettingsControls) => c.memory.memory_auto_save, false],
    ["theme LIGHT is Light", { theme: "LIGHT" }, (c: SettingsControls) => c.theme, "Light"],
    ["an unknown theme is Dark", { theme: "purple" }, (c: SettingsControls) => c.theme, "Dark"],
    ["an empty theme keeps the start", { theme: "" }, (c: SettingsControls) => c.theme, "System"],
    ["language de is Magyar", { language: "de" }, (c: SettingsControls) => c.language, "Magyar"],
    ["autonomy full", { autonomy_mode: "full" }, (c: SettingsControls) => c.autonomy, "Full autonomous"],
    ["an unknown autonomy is Semi-automatic", { autonomy_mode: "wild" }, (c: SettingsControls) => c.autonomy, "Semi-automatic"],
  ] as const)("%s", (_name, row, pick, expected) => {
    expect(pick(controlsFromRow(row, start))).toBe(expected);
  });
});

describe("SettingsPage", () => {
  it("applies the stored row when it opens: LIGHT theme, language de as hu, memory switches", async () => {
    await updateSettings({ theme: "LIGHT", language: "de", memory_enabled: 1, memory_suggestions: 2, memory_auto_save: 0 });
    open(fakeServices().services);
    section("Appearance");
    await waitFor(() => expect(select("Theme").value).toBe("Light"));
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem("varnok_theme")).toBe("light");
    expect(select("Language").value).toBe("Magyar");
    expect(localStorage.getItem("varnok_language")).toBe("hu");
    section("Memory");
    expect(switchOf("Suggested memories").getAttribute("aria-checked")).toBe("true");
    expect(switchOf("Auto-save low-risk facts").getAttribute("aria-checked")).toBe("false");
  });

  it("writes a change at once, and puts the old value back with a message when the write fails", async () => {
    await updateSettings({ theme: "dark" });
    open(fakeServices().services);
    section("Appearance");
    await waitFor(() => expect(select("Theme").value).toBe("Dark"));
    fireEvent.change(select("Theme"), { target: { value: "Light" } });
    await waitFor(async () => expect((await getSettings())?.theme).toBe("light"));
    expect(document.documentElement.dataset.theme).toBe("light");

    const file = bridge.openFile(dbFile);
    file.exec("CREATE TRIGGER refuse BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    file.close();
    fireEvent.change(select("Theme"), { target: { value: "System" } });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toMatch(/^Theme was not saved: .*database or disk is full/);
    expect(select("Theme").value).toBe("Light");
    expect(localStorage.getItem("varnok_theme")).toBe("light");
    expect((await getSettings())?.theme).toBe("light");

    section("Assistant");
    fireEvent.change(select("Autonomy mode"), { target: { value: "Manual" } });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toMatch(/^Autonomy mode was not saved/));
    expect(select("Autonomy mode").value).toBe("Semi-automatic");
  });

  it("stores language, autonomy, code execution and memory switches where each lives", async () => {
    open(fakeServices().services);
    section("Appearance");
    fireEvent.change(select("Language"), { target: { value: "English" } });
    section("Assistant");
    fireEvent.change(select("Autonomy mode"), { target: { value: "Full autonomous" } });
    fireEvent.change(select("Code execution approval"), { target: { value: "Auto for local read-only" } });
    section("Memory");
    fireEvent.click(switchOf("Daily summary"));
    await waitFor(async () => expect(await getSettings()).toMatchObject({ language: "en", autonomy_mode: "full", memory_daily_summary: 0 }));
    expect(localStorage.getItem("varnok_language")).toBe("en");
    expect(localStorage.getItem("varnok.codeExec.approvalMode")).toBe("auto_local");

    fireEvent.click(switchOf("Memory enabled"));
    expect(screen.queryByRole("switch", { name: "Daily summary" })).toBeNull();
    fireEvent.click(switchOf("Memory enabled"));
    expect(switchOf("Daily summary").getAttribute("aria-checked")).toBe("false");
    await waitFor(async () => expect((await getSettings())?.memory_enabled).toBe(1));
  });

  it("does not save an app with a blank name, keeps the URL of a desktop app, and removes an app", async () => {
    open(fakeServices().services);
    section("Apps");
    fireEvent.click(screen.getByRole("button", { name: /Add app/ }));
    const dialog = screen.getByRole("dialog", { name: "Add app" });
    fireEvent.change(within(dialog).getByPlaceholderText("e.g. Gmail"), { target: { value: "   " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add app" }));
    expect(screen.getByRole("dialog", { name: "Add app" })).toBeTruthy();
    expect(await listMyApps()).toEqual([]);

    fireEvent.change(within(dialog).getByPlaceholderText("e.g. Gmail"), { target: { value: "  Billing desk " } });
    fireEvent.change(within(dialog).getByPlaceholderText("https://..."), { target: { value: "https://billing.example.test" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "desktop" }));
    expect(within(dialog).queryByPlaceholderText("https://...")).toBeNull();
    fireEvent.change(within(dialog).getByPlaceholderText("Password"), { target: { value: "Desk-Pw-771" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add app" }));
    await screen.findByText("1 app connected");
    const [saved] = await listMyApps();
    expect(saved).toMatchObject({ name: "Billing desk", app_type: "desktop", url: "https://billing.example.test", credential_password: "Desk-Pw-771" });
    const file = bridge.openFile(dbFile);
    const stored = file.prepare("SELECT credential_password FROM my_apps").get() as { credential_password: string };
    file.close();
    expect(stored.credential_password).not.toContain("Desk-Pw-771");

    fireEvent.click(screen.getByRole("button", { name: "Remove Billing desk" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Remove app?" })).getByRole("button", { name: "Remove" }));
    await screen.findByText("0 apps connected");
    expect(await listMyApps()).toEqual([]);
  });

  it("lists global memories, adds with a 60-character title, ignores a blank one, and clears every scope", async () => {
    const { services, memory } = fakeServices();
    const base = { userId: USER.id, status: "active", title: "t", createdAt: "2026-12-14T10:00:00.000Z" };
    memory.entries.push({ ...base, id: "g1", scope: "global", content: "Prefers short answers" }, { ...base, id: "p1", scope: "project", content: "Client is Acme" });
    open(services);
    section("Memory");
    await screen.findByText("Prefers short answers");
    expect(screen.queryByText("Client is Acme")).toBeNull();
    screen.getByText("Dec 14");

    fireEvent.click(screen.getByRole("button", { name: /Add memory/ }));
    fireEvent.change(screen.getByPlaceholderText("Enter a memory entry…"), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(memory.calls).toEqual([]);
    const long = "x".repeat(100);
    fireEvent.change(screen.getByPlaceholderText("Enter a memory entry…"), { target: { value: long } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(screen.getAllByTestId("memory-entry")).toHaveLength(2));
    expect(memory.calls).toEqual([`create:global:${"x".repeat(60)}`]);

    section("Advanced");
    fireEvent.click(screen.getByRole("button", { name: "Clear memories" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Clear all memories?" })).getByRole("button", { name: "Clear memories" }));
    await waitFor(() => expect(memory.entries.every((e) => e.status === "archived")).toBe(true));
    expect(memory.calls.filter((c) => c.startsWith("archive:")).sort()).toEqual(["archive:g1", "archive:m1", "archive:p1"]);
  });

  it("shows developer surfaces only to an administrator with developer mode on", async () => {
    localStorage.setItem("developer_mode", "true");
    const user = open(fakeServices().services);
    expect(screen.queryByRole("switch", { name: "Developer mode" })).toBeNull();
    section("Advanced");
    expect(screen.queryByRole("tab", { name: "Mock MCP" })).toBeNull();
    user.unmount();

    localStorage.setItem("developer_mode", "false");
    open(fakeServices().services, { user: ADMIN });
    fireEvent.click(switchOf("Developer mode"));
    expect(localStorage.getItem("developer_mode")).toBe("true");
    section("Advanced");
    screen.getByRole("tab", { name: "Channels (gateway)" });
    screen.getByText("Tool catalog");
  });

  it("says there is no active project in every project section", () => {
    open(fakeServices().services);
    fireEvent.click(screen.getByRole("button", { name: "Project" }));
    for (const label of ["Overview", "Members", "Danger zone"]) {
      section(label);
      expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(`Project · ${label}`);
      screen.getByText("No active project. Create or select a project from the sidebar to manage its settings.");
    }
  });

  it("runs the Doctor from the Advanced section", async () => {
    open(fakeServices().services);
    section("Advanced");
    fireEvent.click(screen.getByRole("button", { name: "Run diagnostics" }));
    await waitFor(() => expect(screen.getAllByTestId("doctor-check")).toHaveLength(10));
    screen.getByText("8 pass · 2 warn · 0 fail");
  });
});

