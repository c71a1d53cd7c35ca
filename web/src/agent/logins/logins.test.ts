import { afterEach, describe, expect, it } from "vitest";
import { readConnectionSecretSync } from "../../data/secrets";
import {
  addBrowserProfile,
  appProfileStatus,
  browserProfileArgFor,
  createAppProfile,
  deleteAppProfile,
  findSavedLoginByDomain,
  getAppProfile,
  getBrowserProfile,
  getNativeAutofillSettings,
  getSavedLogin,
  getSavedLoginPassword,
  listAppProfiles,
  listBrowserProfiles,
  normalizeDomain,
  recordNativeAutofillSuccess,
  removeBrowserProfile,
  resetSavedLoginsCache,
  setNativeAutofillEnabled,
  updateAppProfile,
  validateBrowserProfile,
  createSavedLogin,
  NATIVE_AUTOFILL_KEY,
  LOGIN_CREDENTIALS_KEY,
} from "./index";
import { freshLoginsEnvironment } from "./testing";

let env: ReturnType<typeof freshLoginsEnvironment> | undefined;
afterEach(() => env?.restore());

function fresh() {
  env = freshLoginsEnvironment();
  return env;
}

describe("normalizeDomain", () => {
  it.each([
    ["example.com", "example.com"],
    ["WWW.Example.COM/login?x=1", "example.com"],
    ["https://www.example.com/a", "example.com"],
    ["  http://sub.example.com:8080/  ", "sub.example.com"],
    ["", ""],
    ["http://[bad", "[bad"],
  ])("%s gives %s", (input, host) => {
    expect(normalizeDomain(input)).toBe(host);
  });
});

describe("saved logins", () => {
  it("keep the password only in the secret store, protected at rest", async () => {
    const { storage } = fresh();
    const login = await createSavedLogin({ label: " ", loginUrl: " https://www.shop.example.com/login ", username: " anna ", password: "pw-Fixture-1" });
    expect(login).toMatchObject({ label: "shop.example.com", domain: "shop.example.com", username: "anna", secretRef: `login_pw:${login.id}` });
    expect(storage.getItem(LOGIN_CREDENTIALS_KEY)).not.toContain("pw-Fixture-1");
    const stored = storage.getItem(`connection_secret:login_pw:${login.id}`);
    expect(stored?.startsWith("dp1:")).toBe(true);
    expect(stored).not.toContain("pw-Fixture-1");
    resetSavedLoginsCache();
    expect(await getSavedLoginPassword(login.id)).toBe("pw-Fixture-1");
  });

  it("find a parent or child domain when no exact match exists", async () => {
    fresh();
    const parent = await createSavedLogin({ loginUrl: "https://example.com", username: "p", password: "x" });
    const child = await createSavedLogin({ loginUrl: "https://accounts.other.org/in", username: "c", password: "y" });
    expect(findSavedLoginByDomain("https://app.example.com/x")?.id).toBe(parent.id);
    expect(findSavedLoginByDomain("other.org")?.id).toBe(child.id);
    expect(findSavedLoginByDomain("notexample.com")).toBeNull();
    expect(findSavedLoginByDomain("")).toBeNull();
  });

  it("a stored list that is not JSON counts as empty", () => {
    const { storage } = fresh();
    storage.setItem(LOGIN_CREDENTIALS_KEY, "{broken");
    resetSavedLoginsCache();
    expect(findSavedLoginByDomain("example.com")).toBeNull();
  });
});

describe("app profiles", () => {
  it("status follows the address, username and saved login", async () => {
    fresh();
    const noPassword = await createAppProfile({ label: "CRM", homeUrl: "https://crm.example.com", username: "anna" });
    expect(noPassword.credentialId).toBeUndefined();
    expect(appProfileStatus(noPassword)).toBe("needs_password");
    const bare = await createAppProfile({ label: "Nowhere" });
    expect(appProfileStatus(bare)).toBe("needs_setup");
    const ready = await createAppProfile({ label: "Shop", domain: "www.shop.example.com", username: "anna", password: "pw" });
    expect(appProfileStatus(ready)).toBe("ready");
    expect(getSavedLogin(ready.credentialId)).toMatchObject({ loginUrl: "https://shop.example.com", username: "anna", label: "Shop" });
    expect(listAppProfiles().map((p) => p.label)).toEqual(["CRM", "Nowhere", "Shop"]);
  });

  it("notes alone leave the saved login alone; a new password reaches the secret store", async () => {
    fresh();
    const app = await createAppProfile({ label: "Shop", loginUrl: "https://shop.example.com/in", username: "anna", password: "old-pw" });
    const before = getSavedLogin(app.credentialId);
    await updateAppProfile(app.id, { notes: "  two-factor on  " });
    expect(getSavedLogin(app.credentialId)).toEqual(before);
    expect(getAppProfile(app.id)?.notes).toBe("two-factor on");
    await updateAppProfile(app.id, { password: "new-pw" });
    expect(await getSavedLoginPassword(app.credentialId!)).toBe("new-pw");
  });

  it("giving a username and password later creates the saved login", async () => {
    fresh();
    const app = await createAppProfile({ label: "Wiki", homeUrl: "https://wiki.example.com" });
    const updated = await updateAppProfile(app.id, { username: "bob", password: "pw-2" });
    expect(appProfileStatus(updated!)).toBe("ready");
    expect(getSavedLogin(updated!.credentialId)).toMatchObject({ username: "bob", loginUrl: "https://wiki.example.com" });
  });

  it("deleting a profile removes its saved login and password", async () => {
    fresh();
    const app = await createAppProfile({ label: "Shop", loginUrl: "https://shop.example.com", username: "anna", password: "pw-del" });
    const secretRef = getSavedLogin(app.credentialId)!.secretRef;
    await deleteAppProfile(app.id);
    expect(getAppProfile(app.id)).toBeNull();
    expect(getSavedLogin(app.credentialId)).toBeNull();
    expect(readConnectionSecretSync(secretRef)).toBeNull();
  });
});

describe("browser profiles", () => {
  it("the default is listed first, never stored, and gives no profile argument", () => {
    fresh();
    expect(listBrowserProfiles()[0]).toMatchObject({ id: "agent-chrome", isDefault: true });
    expect(getBrowserProfile("")).toBeNull();
    expect(browserProfileArgFor("agent-chrome")).toBeNull();
    expect(browserProfileArgFor("no-such-profile")).toBeNull();
    expect(browserProfileArgFor(undefined)).toBeNull();
  });

  it("a stored profile becomes the command's profile argument and can be removed", () => {
    fresh();
    const profile = addBrowserProfile({ label: "Mine", kind: "existing_cdp", cdpEndpoint: "http://127.0.0.1:9333" });
    expect(profile.isDefault).toBe(false);
    expect(browserProfileArgFor(profile.id)).toEqual({
      kind: "existing_cdp",
      executablePath: null,
      profileDir: null,
      remoteDebuggingPort: null,
      cdpEndpoint: "http://127.0.0.1:9333",
    });
    removeBrowserProfile(profile.id);
    expect(browserProfileArgFor(profile.id)).toBeNull();
  });

  const validation: { name: string; profile: Record<string, unknown>; error?: string }[] = [
    { name: "agent edge", profile: { kind: "agent_edge" } },
    { name: "custom without path", profile: { kind: "custom_chromium", executablePath: "  " }, error: "A path to a Chromium-based browser executable is required." },
    { name: "cdp blank", profile: { kind: "existing_cdp", cdpEndpoint: "" }, error: "A CDP endpoint URL is required (e.g. http://127.0.0.1:9223)." },
    { name: "cdp unparsable", profile: { kind: "existing_cdp", cdpEndpoint: "not a url" }, error: "CDP endpoint is not a valid URL." },
    { name: "cdp ftp", profile: { kind: "existing_cdp", cdpEndpoint: "ftp://127.0.0.1:21" }, error: "CDP endpoint must be an http(s) URL." },
    { name: "cdp remote host", profile: { kind: "existing_cdp", cdpEndpoint: "http://10.0.0.5:9222" }, error: "CDP endpoint must be a loopback address (127.0.0.1, ::1 or localhost)." },
    { name: "cdp localhost", profile: { kind: "existing_cdp", cdpEndpoint: "http://localhost:9222" } },
    { name: "firefox", profile: { kind: "firefox" }, error: "Varnok can only automate Chromium-based browsers (Chrome/Edge/Chromium) through CDP right now." },
  ];
  it.each(validation)("$name", ({ profile, error }) => {
    fresh();
    expect(validateBrowserProfile(profile)).toEqual(error === undefined ? { ok: true } : { ok: false, error });
    if (error !== undefined) {
      expect(() => addBrowserProfile({ label: "x", ...profile } as never)).toThrow(error);
      expect(listBrowserProfiles()).toHaveLength(1);
    }
  });
});

describe("native autofill settings", () => {
  it("records normalised domains once, sorted, and keeps them across reads", () => {
    const { storage } = fresh();
    expect(getNativeAutofillSettings()).toEqual({ enabled: false, successfulDomains: [] });
    setNativeAutofillEnabled(true);
    recordNativeAutofillSuccess("https://www.zeta.example/login");
    recordNativeAutofillSuccess("ALPHA.example");
    recordNativeAutofillSuccess("zeta.example");
    recordNativeAutofillSuccess("  ");
    expect(getNativeAutofillSettings()).toEqual({ enabled: true, successfulDomains: ["alpha.example", "zeta.example"] });
    storage.setItem(NATIVE_AUTOFILL_KEY, JSON.stringify({ enabled: "yes", successfulDomains: ["B.example", "", "b.example", 3] }));
    expect(getNativeAutofillSettings()).toEqual({ enabled: false, successfulDomains: ["b.example"] });
    storage.setItem(NATIVE_AUTOFILL_KEY, "not json");
    expect(getNativeAutofillSettings()).toEqual({ enabled: false, successfulDomains: [] });
  });
});
