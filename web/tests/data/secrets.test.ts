import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { secretPluginHandlers } from "./secret-plugin";
import { installSqliteBridge, type SqliteBridge } from "./sqlite-bridge";

type SecretsModule = typeof import("../../src/data/secrets");

const handlers = { ...secretPluginHandlers() };
let bridge: SqliteBridge;
let secrets: SecretsModule;

beforeAll(() => {
  bridge = installSqliteBridge({ handlers });
});
afterAll(() => bridge.dispose());

// A fresh module is a fresh run: an empty cache over whatever local storage holds.
async function restart(): Promise<SecretsModule> {
  vi.resetModules();
  secrets = await import("../../src/data/secrets");
  secrets.setBuildSettingsSource(() => ({}));
  return secrets;
}

beforeEach(async () => {
  localStorage.clear();
  Object.assign(handlers, secretPluginHandlers());
  await restart();
});

const entry = (key: string) => localStorage.getItem(`connection_secret:${key}`);

describe("placeholders", () => {
  it.each([
    ["", true],
    ["   ", true],
    ["changeme", true],
    ["CHANGE_ME", true],
    ["todo", true],
    ["your_api_key_here", true],
    ["Your Token", true],
    ["your-client-id", true],
    ["paste your key here", true],
    ["paste_the_secret", true],
    ["<token>", true],
    ["[secret]", true],
    ["ghp_abc123", false],
    ["yourself", false],
    ["todo-list-key", false],
    ["sk-live-1", false],
  ])("%j is a placeholder: %s", (value, expected) => {
    expect(secrets.isPlaceholderSecret(value)).toBe(expected);
  });
});

describe("the secret store", () => {
  it("stores only the protected form and answers both reads", async () => {
    await secrets.setConnectionSecret("cat:acc1:access_token", "tok-live-123");
    expect(entry("cat:acc1:access_token")).toMatch(/^dp1:/);
    expect(JSON.stringify({ ...localStorage })).not.toContain("tok-live-123");
    expect(secrets.readConnectionSecretSync("cat:acc1:access_token")).toBe("tok-live-123");
    expect(await secrets.getConnectionSecret("cat:acc1:access_token")).toBe("tok-live-123");
  });

  it("a synchronous read right after a set already sees the new value", async () => {
    const pending = secrets.setConnectionSecret("k", "v1");
    expect(secrets.readConnectionSecretSync("k")).toBe("v1");
    await pending;
  });

  it("a placeholder is stored but not read synchronously", async () => {
    await secrets.setConnectionSecret("usr:u:-:github:token", "changeme");
    expect(entry("usr:u:-:github:token")).toMatch(/^dp1:/);
    expect(secrets.readConnectionSecretSync("usr:u:-:github:token")).toBeNull();
    expect(await secrets.getConnectionSecret("usr:u:-:github:token")).toBe("changeme");
    expect(secrets.readConnectionSecretSync("usr:u:-:github:token")).toBeNull();
  });

  it("the empty text removes the entry and the cache line", async () => {
    await secrets.setConnectionSecret("k", "value-1");
    await secrets.setConnectionSecret("k", "");
    expect(entry("k")).toBeNull();
    expect(secrets.readConnectionSecretSync("k")).toBeNull();
    expect(await secrets.getConnectionSecret("k")).toBeNull();
  });

  it("an unknown key gives nothing from both reads", async () => {
    expect(secrets.readConnectionSecretSync("nope")).toBeNull();
    expect(await secrets.getConnectionSecret("nope")).toBeNull();
  });

  it("falls back to build-time settings, prefixed name first, never a placeholder", async () => {
    const rows: { settings: Record<string, unknown>; expected: string | null }[] = [
      { settings: { VITE_GITHUB_CLIENT_ID: "pref", GITHUB_CLIENT_ID: "bare" }, expected: "pref" },
      { settings: { GITHUB_CLIENT_ID: "bare" }, expected: "bare" },
      { settings: { VITE_GITHUB_CLIENT_ID: "your_client_id", GITHUB_CLIENT_ID: "bare" }, expected: "bare" },
      { settings: { VITE_GITHUB_CLIENT_ID: "<id>" }, expected: null },
    ];
    for (const { settings, expected } of rows) {
      secrets.setBuildSettingsSource(() => settings);
      expect(secrets.readConnectionSecretSync("GITHUB_CLIENT_ID")).toBe(expected);
    }
    await secrets.setConnectionSecret("GITHUB_CLIENT_ID", "stored");
    expect(secrets.readConnectionSecretSync("GITHUB_CLIENT_ID")).toBe("stored");
  });

  it("after a restart the saved secrets answer the synchronous read once loaded", async () => {
    await secrets.setConnectionSecret("GOOGLE_CLIENT_SECRET", "gcs-1");
    await secrets.setConnectionSecret("login_pw:l1", "pw-1");
    await restart();
    expect(secrets.readConnectionSecretSync("GOOGLE_CLIENT_SECRET")).toBeNull();
    await secrets.loadConnectionSecrets();
    expect(secrets.readConnectionSecretSync("GOOGLE_CLIENT_SECRET")).toBe("gcs-1");
    expect(secrets.readConnectionSecretSync("login_pw:l1")).toBe("pw-1");
  });

  it("an entry stored before protection is read and then protected", async () => {
    localStorage.setItem("connection_secret:legacy", "plain-old-token");
    expect(await secrets.getConnectionSecret("legacy")).toBe("plain-old-token");
    expect(entry("legacy")).toMatch(/^dp1:/);
    localStorage.setItem("connection_secret:legacy2", "plain-2");
    await secrets.loadConnectionSecrets();
    expect(secrets.readConnectionSecretSync("legacy2")).toBe("plain-2");
    expect(entry("legacy2")).toMatch(/^dp1:/);
    await restart();
    expect(await secrets.getConnectionSecret("legacy")).toBe("plain-old-token");
  });

  it("a value protected for another user is never given out", async () => {
    await secrets.setConnectionSecret("k", "mine");
    await restart();
    Object.assign(handlers, secretPluginHandlers());
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await secrets.loadConnectionSecrets();
    expect(secrets.readConnectionSecretSync("k")).toBeNull();
    expect(await secrets.getConnectionSecret("k")).toBeNull();
    expect(entry("k")).toMatch(/^dp1:/);
    warn.mockRestore();
  });

  it("without protection nothing is stored in the clear", async () => {
    delete (handlers as Record<string, unknown>)["plugin:secret|protect"];
    await expect(secrets.setConnectionSecret("k", "s3cret")).rejects.toBe("Command plugin:secret|protect not found");
    expect(entry("k")).toBeNull();
    // the run can still use it
    expect(secrets.readConnectionSecretSync("k")).toBe("s3cret");
  });

  it("a slower earlier write never lands over a later one", async () => {
    const protect = handlers["plugin:secret|protect"];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    handlers["plugin:secret|protect"] = async (args) => {
      if (args.text === "first") await gate;
      return protect(args);
    };
    const first = secrets.setConnectionSecret("k", "first");
    await secrets.setConnectionSecret("k", "second");
    release();
    await first;
    await restart();
    expect(await secrets.getConnectionSecret("k")).toBe("second");
  });

  it("without local storage the cache still answers for this run", async () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    try {
      await secrets.setConnectionSecret("k", "kept-in-memory");
      expect(secrets.readConnectionSecretSync("k")).toBe("kept-in-memory");
      expect(await secrets.getConnectionSecret("k")).toBeNull();
    } finally {
      setItem.mockRestore();
      getItem.mockRestore();
    }
  });

  it("builds the documented key shapes", () => {
    expect(secrets.accountTokenKey("acc", "refresh_token")).toBe("cat:acc:refresh_token");
    expect(secrets.userCredentialKey("u1", null, "hubspot", "api_key")).toBe("usr:u1:-:hubspot:api_key");
    expect(secrets.userCredentialKey("u1", "ws-1", "hubspot", "api_key")).toBe("usr:u1:ws-1:hubspot:api_key");
    expect(secrets.loginPasswordKey("l9")).toBe("login_pw:l9");
  });
});
