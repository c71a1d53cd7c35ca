// The Logins page over the real saved-login, app-profile and browser-profile stores, with the secret
// plug-in stand-in behind the bridge; the browser commands answer as a browser that is not running.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createAppProfile, getSavedLogin, listAppProfiles, resetAppProfilesCache, resetBrowserProfilesCache, resetNativeAutofillMemory, resetSavedLoginsCache } from "../../src/agent/logins";
import { LoginsPage } from "../../src/logins/LoginsPage";
import { filterApps, profileFromForm } from "../../src/logins/logins-model";
import { secretPluginHandlers } from "../data/secret-plugin";

type Handler = (name: string, args: Record<string, unknown>) => unknown;
interface RecordingBridge {
  calls: { name: string; args: Record<string, unknown> }[];
  uninstall(): void;
}

/** The page's bridge: every call recorded, answered by the handler; a thrown string is the error line. */
function installRecordingBridge(handler: Handler): RecordingBridge {
  const calls: RecordingBridge["calls"] = [];
  const w = window as unknown as { __VARNOK__?: unknown };
  w.__VARNOK__ = {
    label: "main",
    transport: "webkit",
    invoke: async (name: string, args?: Record<string, unknown>) => {
      calls.push({ name, args: args ?? {} });
      return handler(name, args ?? {});
    },
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  };
  return { calls, uninstall: () => delete w.__VARNOK__ };
}

let bridge: RecordingBridge;
let release: (() => void) | null = null;

beforeEach(() => {
  localStorage.clear();
  resetSavedLoginsCache();
  resetAppProfilesCache();
  resetBrowserProfilesCache();
  resetNativeAutofillMemory();
  const secrets = secretPluginHandlers();
  bridge = installRecordingBridge(async (name, args) => {
    if (name in secrets) return secrets[name](args);
    if (name === "browser_open") {
      // Held until the test lets it go, so a test can look at the page while a sign-in runs.
      if (release === null) await new Promise<void>((resolve) => (release = resolve));
      throw "browser_open_failed: no browser could be started";
    }
    return null;
  });
});
afterEach(() => {
  cleanup();
  release = null;
  bridge.uninstall();
});

const secretKeys = () => Object.keys(localStorage).filter((k) => k.includes("login_pw:"));

describe("filterApps and the profile form", () => {
  const apps = [
    { id: "1", label: "Shop Admin", domain: "shop.example.com", username: "Anna.Kiss@Example.com", kind: "web", createdAt: "", updatedAt: "" },
    { id: "2", label: "Books", domain: "books.example.org", kind: "web", createdAt: "", updatedAt: "" },
  ];
  it.each([
    ["", ["1", "2"]],
    ["anna.kiss", ["1"]],
    ["SHOP", ["1"]],
    ["example.org", ["2"]],
    ["nothing", []],
  ])("search %j", (text, ids) => expect(filterApps(apps, text).map((a) => a.id)).toEqual(ids));

  it("sends texts of other kinds along and drops a port that is no number", () => {
    expect(profileFromForm({ kind: "agent_edge", label: " ", executablePath: "/opt/c", cdpEndpoint: "", port: "abc", profileDir: " p " }, "Agent Edge (managed)")).toEqual({
      label: "Agent Edge (managed)",
      kind: "agent_edge",
      executablePath: "/opt/c",
      profileDir: "p",
    });
    expect(profileFromForm({ kind: "agent_chrome", label: "A", executablePath: "", cdpEndpoint: "", port: "9333", profileDir: "" }, "x").remoteDebuggingPort).toBe(9333);
  });
});

describe("LoginsPage", () => {
  it("adds an app with a saved login, finds it by username, and deleting it removes its password", async () => {
    render(<LoginsPage />);
    screen.getByText("No apps yet. Add one so you can @mention it in chat.");
    fireEvent.click(screen.getByRole("button", { name: /Add app/ }));
    const dialog = screen.getByRole("dialog", { name: "Add app" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add app" }));
    within(dialog).getByText("Give the app a name.");
    fireEvent.change(within(dialog).getByPlaceholderText("e.g. Shopify Client Store"), { target: { value: "Shop Admin" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add app" }));
    within(dialog).getByText("Add the app website or login URL.");
    fireEvent.change(within(dialog).getByPlaceholderText("https://…/login"), { target: { value: "https://shop.example.com/login" } });
    fireEvent.change(within(dialog).getByPlaceholderText("you@example.com"), { target: { value: "Anna.Kiss@example.com" } });
    fireEvent.change(within(dialog).getByPlaceholderText("Password"), { target: { value: "Shop-Pw-5521" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add app" }));
    await screen.findByText("Ready");
    const [app] = listAppProfiles();
    expect(secretKeys()).toEqual([`connection_secret:login_pw:${app.credentialId}`]);
    expect(document.body.textContent).not.toContain("Shop-Pw-5521");

    fireEvent.change(screen.getByPlaceholderText("Search apps…"), { target: { value: "ANNA.KISS" } });
    expect(screen.getAllByTestId("app-card")).toHaveLength(1);
    fireEvent.change(screen.getByPlaceholderText("Search apps…"), { target: { value: "bob" } });
    screen.getByText("No apps match your search.");
    fireEvent.change(screen.getByPlaceholderText("Search apps…"), { target: { value: "" } });

    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await screen.findByText("No apps yet. Add one so you can @mention it in chat.");
    expect(secretKeys()).toEqual([]);
    expect(getSavedLogin(app.credentialId)).toBeNull();
  });

  it("removes the password of an app whose saved-login record was lost", async () => {
    const app = await createAppProfile({ label: "Orphan", loginUrl: "https://orphan.example.com/login", username: "o", password: "Orphan-Pw-1" });
    localStorage.setItem("login_credentials", "[]");
    resetSavedLoginsCache();
    render(<LoginsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await screen.findByText("No apps yet. Add one so you can @mention it in chat.");
    expect(localStorage.getItem(`connection_secret:login_pw:${app.credentialId}`)).toBeNull();
  });

  it("keeps the saved password when an edit leaves it blank", async () => {
    const app = await createAppProfile({ label: "Books", loginUrl: "https://books.example.org/login", username: "eve", password: "Books-Pw-1" });
    const before = localStorage.getItem(`connection_secret:login_pw:${app.credentialId}`);
    render(<LoginsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    const dialog = screen.getByRole("dialog", { name: "Edit app" });
    expect((within(dialog).getByPlaceholderText("Leave blank to keep") as HTMLInputElement).value).toBe("");
    fireEvent.change(within(dialog).getByPlaceholderText("e.g. Product edits and order lookup."), { target: { value: "Order lookup" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(listAppProfiles()[0].usageHints).toBe("Order lookup"));
    expect(localStorage.getItem(`connection_secret:login_pw:${app.credentialId}`)).toBe(before);
  });

  it("lists the default browser profile first without Remove, counts it, and refuses a bad endpoint", async () => {
    render(<LoginsPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browser profiles \(1\)/ }));
    fireEvent.click(screen.getByRole("button", { name: /Add browser profile/ }));
    const dialog = screen.getByRole("dialog", { name: "Add browser profile" });
    fireEvent.change(within(dialog).getByRole("combobox"), { target: { value: "existing_cdp" } });
    fireEvent.change(within(dialog).getByPlaceholderText("http://127.0.0.1:9223"), { target: { value: "ftp://127.0.0.1:9223" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add profile" }));
    within(dialog).getByText("CDP endpoint must be an http(s) URL.");
    fireEvent.change(within(dialog).getByPlaceholderText("http://127.0.0.1:9223"), { target: { value: "http://127.0.0.1:9444" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add profile" }));
    await screen.findByText(/Browser profiles \(2\)/);
    const rows = screen.getAllByTestId("browser-profile");
    expect(rows.map((r) => r.querySelector("strong")?.textContent)).toEqual(["Agent Chrome (managed)", "Existing CDP endpoint"]);
    expect(within(rows[0]).queryByRole("button", { name: "Remove" })).toBeNull();
    within(rows[0]).getByText("Default");
    fireEvent.click(within(rows[1]).getByRole("button", { name: "Remove" }));
    await screen.findByText(/Browser profiles \(1\)/);
  });

  it("blocks every test button while one sign-in runs and shows its failure on the card", async () => {
    await createAppProfile({ label: "Alpha", loginUrl: "https://alpha.example.com/login", username: "a", password: "Alpha-Pw" });
    await createAppProfile({ label: "Beta", loginUrl: "https://beta.example.com/login", username: "b", password: "Beta-Pw" });
    render(<LoginsPage />);
    const [first, second] = screen.getAllByRole("button", { name: "Test login" });
    fireEvent.click(first);
    await screen.findByRole("button", { name: "Testing…" });
    expect((second as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(release).not.toBeNull());
    release!();
    await screen.findByText("✗ browser_open_failed: no browser could be started");
    expect(screen.getAllByRole("button", { name: "Test login" }).every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
    expect(JSON.stringify(bridge.calls.filter((c) => !c.name.startsWith("plugin:secret")))).not.toContain("Alpha-Pw");
  });
});
