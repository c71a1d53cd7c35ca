import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { freshRun, type Modules } from "./setup";

let m: Modules;
beforeEach(async () => {
  localStorage.clear();
  m = await freshRun({}, { VITE_SLACK_CLIENT_ID: "slack-build", NOTION_CLIENT_ID: "your_client_id_here" });
});
afterEach(() => {
  delete window.__VARNOK__;
});

describe("manifests", () => {
  it("keeps the 44 providers in table order", () => {
    const ids = m.manifests.PROVIDER_AUTH_MANIFESTS.map((x) => x.providerId);
    expect(ids).toHaveLength(44);
    expect(ids.slice(0, 6)).toEqual(["github", "notion", "google-workspace", "slack", "discord", "x"]);
    expect(ids.at(-1)).toBe("custom-mcp");
  });

  it.each([
    ["github", "oauth2_authorization_code_confidential", ["GITHUB_CLIENT_ID", "GITHUB_CLIENT_SECRET"], [], ["DEV_GITHUB_TOKEN"], "connected_account_store", false, true],
    ["x", "oauth2_authorization_code_pkce", ["X_CLIENT_ID"], ["X_CLIENT_SECRET", "X_APP_BEARER"], ["DEV_X_BEARER_TOKEN", "DEV_X_WRITE_ACCESS_TOKEN", "DEV_X_WRITE_ACCESS_TOKEN_SECRET"], "connected_account_store", true, true],
    ["wordpress", "api_key_user_entered", [], [], ["DEV_WORDPRESS_SITE_URL", "DEV_WORDPRESS_USERNAME", "DEV_WORDPRESS_APP_PASSWORD"], "secure_user_secret", false, true],
    ["hubspot", "pat_user_entered", [], [], ["DEV_HUBSPOT_PRIVATE_APP_TOKEN"], "secure_user_secret", false, true],
    ["canva", "oauth2_authorization_code_confidential", [], ["CANVA_CLIENT_ID", "CANVA_CLIENT_SECRET"], [], "connected_account_store", false, false],
    ["higgsfield", "mcp_url", ["HIGGSFIELD_MCP_URL"], [], [], "mcp_server_config", false, true],
    ["no-such-provider", "none", [], [], [], "none", false, false],
  ])("%s", (id, mode, required, optional, dev, storage, refresh, active) => {
    const x = m.manifests.getProviderAuthManifest(id);
    expect(x).toMatchObject({ providerId: id, authMode: mode, appRequired: required, appOptional: optional, devShortcut: dev });
    expect(x).toMatchObject({ userCredentialStorage: storage, supportsRefreshToken: refresh, active, supportsMultipleAccounts: true });
    expect([x.required, x.optional, x.advanced]).toEqual([required, optional, dev]);
  });
});

describe("app settings", () => {
  it.each([
    ["your_client_id_here", true],
    ["<paste>", true],
    ["   ", true],
    ["changeme", true],
    ["[x]", true],
    ["paste your token here", true],
    ["Iv1.8a61f9b3a7aba766", false],
    ["https://mcp.example.test/sse", false],
  ])("placeholder %j -> %s", (value, expected) => {
    expect(m.manifests.isPlaceholderValue(value)).toBe(expected);
  });

  it("reads the secret store, then build settings, and treats placeholders as missing", async () => {
    await m.secrets.setConnectionSecret("GITHUB_CLIENT_ID", "gh-id");
    await m.secrets.setConnectionSecret("GITHUB_CLIENT_SECRET", "<paste>");
    expect(m.manifests.resolveAppSetting("github", "GITHUB_CLIENT_ID")).toBe("gh-id");
    expect(m.manifests.appSettingSource("github", "GITHUB_CLIENT_ID")).toBe("secret_store");
    expect(m.manifests.missingAppSettings("github")).toEqual(["GITHUB_CLIENT_SECRET"]);
    expect(m.manifests.isAppConfigured("github")).toBe(false);
    expect(m.manifests.appSettingSource("slack", "SLACK_CLIENT_ID")).toBe("runtime_env");
    expect(m.manifests.appSettingSource("notion", "NOTION_CLIENT_ID")).toBe("missing");
    expect(m.manifests.appSettingsFor("slack")).toEqual({ SLACK_CLIENT_ID: "slack-build" });
    expect(m.manifests.appSettingsFor("github")).toEqual({ GITHUB_CLIENT_ID: "gh-id" });
  });

  it("falls back to the working folder's .env outside the shell only", async () => {
    const dir = mkdtempSync(join(tmpdir(), "varnok-env-"));
    try {
      writeFileSync(join(dir, ".env"), "GITHUB_CLIENT_SECRET=from-env\nSLACK_CLIENT_ID=env-slack\nVARNOK_ENABLE_DEV_PAT_SHORTCUTS=1\n");
      vi.spyOn(process, "cwd").mockReturnValue(dir);
      expect(m.manifests.appSettingSource("github", "GITHUB_CLIENT_SECRET")).toBe("missing");
      delete window.__VARNOK__;
      m.manifests.resetDeveloperEnvCache();
      expect(m.manifests.resolveAppSetting("github", "GITHUB_CLIENT_SECRET")).toBe("from-env");
      expect(m.manifests.appSettingSource("github", "GITHUB_CLIENT_SECRET")).toBe("dotenv");
      // The build-time setting comes first.
      expect(m.manifests.resolveAppSetting("slack", "SLACK_CLIENT_ID")).toBe("slack-build");
      expect(m.manifests.devShortcutsEnabled()).toBe(true);
    } finally {
      vi.restoreAllMocks();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("parses a developer .env file", () => {
    const env = m.manifests.parseDotEnv('# c\nA=1\n B = "two words" \nA=again\n=nokey\nC=\'x\'\nD\n');
    expect([...env]).toEqual([["A", "1"], ["B", "two words"], ["C", "x"]]);
  });
});
