import { afterEach, describe, expect, it } from "vitest";
import { getBackendSettings, getSessionProvider } from "../../src/agent/backend-settings";
import {
  CLIENT_NOT_LOADED_MESSAGE,
  cloudClientOrNull,
  getCloudClient,
  installCloudSettings,
  loadCloudClient,
  MISSING_SETTINGS_MESSAGE,
  resetCloudClient,
} from "../../src/frame/cloud";

// Nothing listens there: building the client and asking for its (absent) session contact no one.
const settings = { url: "http://127.0.0.1:9/", anonKey: "anon-key" };

afterEach(() => {
  resetCloudClient();
  globalThis.__VARNOK_BACKEND__ = undefined;
});

describe("the lazily loaded cloud client", () => {
  it("is not there before the load, then one client for every caller", async () => {
    installCloudSettings(settings);
    expect(() => getCloudClient()).toThrow(CLIENT_NOT_LOADED_MESSAGE);
    expect(cloudClientOrNull()).toBeNull();
    const [a, b] = await Promise.all([loadCloudClient(), loadCloudClient()]);
    expect(a).toBe(b);
    expect(getCloudClient()).toBe(a);
    expect(cloudClientOrNull()).toBe(a);
    expect(await loadCloudClient()).toBe(a);
  });

  it("takes the injected settings when none were installed, and hands them to model access", async () => {
    globalThis.__VARNOK_BACKEND__ = settings;
    const client = await loadCloudClient();
    expect(getCloudClient()).toBe(client);
    expect(getBackendSettings()).toEqual({ url: "http://127.0.0.1:9", anonKey: "anon-key" });
  });

  it("answers the session for model access before anything loaded the client", async () => {
    installCloudSettings(settings);
    const provider = getSessionProvider();
    expect(provider).not.toBeNull();
    expect(await provider!()).toEqual({ accessToken: null });
    expect(cloudClientOrNull()).not.toBeNull();
  });

  it("names the missing settings, both ways", async () => {
    expect(() => getCloudClient()).toThrow(MISSING_SETTINGS_MESSAGE);
    await expect(loadCloudClient()).rejects.toThrow(MISSING_SETTINGS_MESSAGE);
    expect(cloudClientOrNull()).toBeNull();
  });
});
