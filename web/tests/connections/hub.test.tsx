import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";

import { ProviderIcon } from "../../src/connections/ProviderIcon";
import { luminance, pathIconFill, providerIconData } from "../../src/connections/icons";
import { freshRun, type Modules } from "./setup";

let m: Modules;
async function run(build: Record<string, string> = {}) {
  localStorage.clear();
  m = await freshRun({}, build);
}
beforeEach(() => run());
afterEach(() => {
  cleanup();
  delete window.__VARNOK__;
  document.documentElement.removeAttribute("data-theme");
});

const u1 = { userId: "u1" };
const runtimeOf = (id: string, ctx = u1) => m.hub.listConnectorHubEntries(ctx).find((e) => e.id === id)?.runtime;

describe("connector hub", () => {
  it("lists the 41 services in order with what each supports", () => {
    const entries = m.hub.listConnectorHubEntries(u1);
    expect(entries).toHaveLength(41);
    expect(new Set(entries.map((e) => e.id)).size).toBe(41);
    expect(entries.slice(0, 4).map((e) => e.id)).toEqual(["github", "notion", "google-workspace", "slack"]);
    expect(entries.slice(-2).map((e) => e.id)).toEqual(["resend", "sendgrid"]);
    for (const e of entries) expect(e.docsUrl).toMatch(/^https:\/\//);
    const byId = Object.fromEntries(entries.map((e) => [e.id, e]));
    expect(byId.github).toMatchObject({ status: "working", supportsNativeApi: true, supportsMcp: true, userEditableMcpUrl: true, nativeToolCount: 8 });
    expect(byId.github!.env).toEqual({ required: ["GITHUB_CLIENT_ID", "GITHUB_CLIENT_SECRET"], optional: [], advanced: ["DEV_GITHUB_TOKEN"] });
    expect(byId.figma).toMatchObject({ supportsNativeApi: false, supportsMcp: true });
    expect(byId.unas).toMatchObject({ supportsNativeApi: false, supportsMcp: false, description: byId.shoprenter!.description });
    expect(byId["microsoft-365"]!.implementations[0]).toEqual({ kind: "native_api", authType: "oauth2", providerModule: "microsoft" });
    expect(byId.supabase!.implementations[0]).toMatchObject({ kind: "remote_mcp", userEditableUrl: true, defaultServerUrl: expect.stringMatching(/^https:\/\//) });
    expect(byId.higgsfield).toMatchObject({ nativeToolCount: 16, status: "mcp_available" });
    expect(entries.filter((e) => e.status === "working").map((e) => e.id)).toEqual(["github", "notion", "google-workspace", "hubspot", "billingo", "woocommerce", "x"]);
  });

  it("counts on each card the tools its detail page lists", () => {
    const entries = m.hub.listConnectorHubEntries(u1);
    const packed = entries.filter((e) => e.supportsNativeApi && m.registry.ALL_MANIFESTS.some((p) => p.id === e.id && p.tools.length > 0));
    expect(packed.map((e) => e.id)).toEqual(expect.arrayContaining(["github", "hubspot"]));
    for (const e of packed) expect([e.id, e.nativeToolCount]).toEqual([e.id, m.registry.ALL_MANIFESTS.find((p) => p.id === e.id)!.tools.length]);
  });

  it("shows the live state of the user's connection to each", async () => {
    expect(runtimeOf("linear")).toBe("mcp_available");
    expect(runtimeOf("microsoft-365")).toBe("coming_soon");
    expect(runtimeOf("wordpress")).toBe("api_key_required");
    expect(runtimeOf("github")).toBe("developer_setup_missing");
    expect(runtimeOf("hubspot")).toBe("api_key_required");
    expect(runtimeOf("shoprenter")).toBe("coming_soon");
    await m.accounts.saveApiKeyAccount({ ctx: u1, providerId: "wordpress", fields: { WORDPRESS_SITE_URL: "https://wp.test" }, accountLabel: "wp" });
    await m.accounts.createConnectedAccount({ ctx: u1, providerId: "github", accountLabel: "gh", authType: "oauth2", tokens: { access_token: "t" } });
    await m.accounts.createConnectedAccount({ ctx: u1, providerId: "linear", accountLabel: "ln", authType: "api_key", status: "expired" });
    expect(runtimeOf("wordpress")).toBe("connected");
    expect(runtimeOf("github")).toBe("connected");
    expect(runtimeOf("linear")).toBe("mcp_available");
    expect(runtimeOf("wordpress", { userId: "someone-else" })).toBe("api_key_required");
  });

  it("offers the services as mentions, usable only when connected", async () => {
    await m.accounts.createConnectedAccount({ ctx: u1, providerId: "github", accountLabel: "gh", authType: "oauth2", tokens: { access_token: "t" } });
    const mentions = m.hub.connectionMentionCandidates(u1);
    expect(mentions).toHaveLength(41);
    expect(mentions[0]).toEqual({
      kind: "connection",
      refId: "github",
      label: "GitHub",
      detail: "development · connected",
      available: true,
      metadata: { status: "working", runtime: "connected", category: "development" },
    });
    expect(mentions.find((c) => c.refId === "wordpress")).toMatchObject({ available: false, detail: "marketing · api key required" });
    expect(mentions.find((c) => c.refId === "figma")?.available).toBe(true);
  });

  it.each([
    ["x", { authMode: "oauth2_authorization_code_pkce", supportsOAuth: true, supportsIncrementalScopes: true, supportsUserApiKey: false, supportsMcp: false, supportsRefreshToken: true }, 7],
    ["github", { supportsOAuth: true, appCredentials: { requiredEnv: ["GITHUB_CLIENT_ID", "GITHUB_CLIENT_SECRET"], optionalEnv: [] }, devShortcutEnv: ["DEV_GITHUB_TOKEN"] }, 2],
    ["wordpress", { supportsOAuth: false, supportsUserApiKey: true, userCredentialStorage: "secure_user_secret" }, 0],
    ["higgsfield", { supportsMcp: true, supportsOAuth: false, userCredentialStorage: "mcp_server_config" }, 0],
    ["acme", { authMode: "none", supportsOAuth: false, supportsUserApiKey: false }, 0],
  ])("auth profile of %s", (id, expected, scopes) => {
    const profile = m.hub.getProviderAuthProfile(id);
    expect(profile).toMatchObject({ providerId: id, supportsMultipleAccounts: true, ...expected });
    expect(profile.scopes).toHaveLength(scopes);
  });

  it("marks the write scopes", () => {
    const google = m.hub.getProviderAuthProfile("google-workspace").scopes;
    expect(google.map((s) => [s.scope.replace("https://www.googleapis.com/auth/", ""), !!s.write])).toEqual([
      ["userinfo.email", false],
      ["drive", true],
      ["spreadsheets", true],
      ["documents", true],
      ["gmail.modify", true],
      ["calendar", true],
    ]);
  });
});

describe("provider icons", () => {
  it.each([
    ["acme", { kind: "monogram", hex: "6B7280", letters: "A", title: "acme" }],
    ["", { kind: "monogram", hex: "6B7280", letters: "C", title: "Custom" }],
    ["sendgrid", { kind: "monogram", hex: "1A82E2", letters: "SG" }],
    ["microsoft-365", { kind: "monogram", hex: "D83B01", letters: "M" }],
    ["slack", { kind: "monogram", hex: "611f69", letters: "S", title: "Slack" }],
    ["google-workspace", { kind: "path", title: "Google" }],
    ["langsmith", { kind: "path", title: "LangChain" }],
    ["twitter", { kind: "path", title: "X" }],
  ])("%s", (key, expected) => {
    expect(providerIconData(key)).toMatchObject(expected);
  });

  it("draws near-black brand marks in the theme's ink", () => {
    expect(luminance("FFFFFF")).toBeCloseTo(1);
    expect(luminance("181717")).toBeLessThan(0.16);
    expect([pathIconFill("181717", "light"), pathIconFill("181717", "dark"), pathIconFill("FF7A59", "light")]).toEqual(["#1B1A17", "#e9e9ec", "#FF7A59"]);
  });

  it("renders a grey monogram tile for an unknown key and a bordered mark for a brand", () => {
    const { container } = render(
      <>
        <ProviderIcon providerId="acme" />
        <ProviderIcon providerId="github" size={50} radius={4} />
      </>,
    );
    const [mono, mark] = Array.from(container.querySelectorAll<HTMLElement>(".provider-icon"));
    expect(mono!.textContent).toBe("A");
    expect(mono!.title).toBe("acme");
    expect(mono!.style.background).toBe("rgb(107, 114, 128)");
    expect(mono!.style.color).toBe("rgb(255, 255, 255)");
    expect(mono!.style.width).toBe("38px");
    expect(mono!.style.borderRadius).toBe("10px");
    expect(mono!.style.fontSize).toBe("16px");
    expect(mark!.title).toBe("GitHub");
    expect(mark!.style.width).toBe("50px");
    expect(mark!.querySelector("svg")!.getAttribute("width")).toBe("28");
    expect(mark!.querySelector("path")!.getAttribute("fill")).toBe("#e9e9ec");
  });
});
