// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  ALL_MANIFESTS,
  AIRTABLE_MANIFEST,
  PACK_ORDER,
  SCAFFOLD_MANIFESTS,
  SLACK_MANIFEST,
  TOOL_RISK_BY_NAME,
  buildToolRiskMap,
  connectionToolDeclaredRisk,
  isMockCall,
  missingAuthResult,
  mockConnectionsAllowed,
  mockOrMissingResult,
  newMockId,
  scaffoldTool,
  shortToolName,
  toolFail,
  toolOk,
  type RiskClass,
  type ToolPackManifest,
} from "../../src/tools";

// The packs ahead of the declared ones, in their places; only names and risks matter to the risk map.
function declaredPack(id: string, tools: [string, RiskClass][]): ToolPackManifest {
  return { id, name: id, description: "", auth: { type: "api_key", envVars: [] }, tools: tools.map(([name, risk]) => ({ ...scaffoldTool(name, "", risk) })) };
}
const GITHUB = declaredPack("github", [
  ["github.test_connection", "external_read"],
  ["github.read_file", "external_read"],
]);
const GOOGLE = declaredPack("google-workspace", [
  ["google.test_connection", "external_read"],
  ["google.gmail.send", "external_send"],
  ["google.calendar.create_event", "external_send"],
  ["google.calendar.search_events", "external_read"],
]);

afterEach(() => {
  delete (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS;
  vi.unstubAllEnvs();
});

describe("ALL_MANIFESTS", () => {
  it("keeps the fixed order of the 38 packs, with the 30 declared providers at their places", () => {
    expect(PACK_ORDER).toEqual([
      "github", "notion", "google-workspace", "x", "slack", "billingo", "woocommerce", "hubspot", "airtable", "wordpress",
      "discord", "linear", "resend", "sendgrid", "supabase", "vercel", "stripe", "meta-ads", "instagram-business", "facebook-pages",
      "google-ads", "ga4", "search-console", "jira", "trello", "mailchimp", "brevo", "shopify", "netlify", "cloudflare",
      "sentry", "langsmith", "figma", "canva", "webflow", "framer", "microsoft-365", "higgsfield",
    ]);
    const ids = ALL_MANIFESTS.map((m) => m.id);
    expect(ids.map((id) => PACK_ORDER.indexOf(id))).toEqual([...ids.map((id) => PACK_ORDER.indexOf(id))].sort((a, b) => a - b));
    expect(ids.every((id) => PACK_ORDER.includes(id))).toBe(true);
    const scaffolds = ALL_MANIFESTS.filter((m) => m.scaffold);
    expect(scaffolds.map((m) => m.id)).toEqual(["slack", "airtable", ...SCAFFOLD_MANIFESTS.map((m) => m.id)]);
    expect(scaffolds).toHaveLength(30);
    expect(scaffolds.reduce((n, m) => n + m.tools.length, 0)).toBe(152);
    expect(SCAFFOLD_MANIFESTS.reduce((n, m) => n + m.tools.length, 0)).toBe(147);
  });

  it("declares every provider with api_key auth, its keys and no scopes; tool names are unique", () => {
    for (const pack of [SLACK_MANIFEST, AIRTABLE_MANIFEST, ...SCAFFOLD_MANIFESTS]) {
      expect(pack.auth.type).toBe("api_key");
      expect(pack.auth.envVars.length).toBeGreaterThan(0);
      expect(pack.auth.scopes).toBeUndefined();
    }
    const names = ALL_MANIFESTS.flatMap((m) => m.tools.map((t) => t.name));
    expect(new Set(names).size).toBe(names.length);
    expect(SCAFFOLD_MANIFESTS.find((m) => m.id === "instagram-business")?.auth.envVars).toEqual(["META_ACCESS_TOKEN", "INSTAGRAM_BUSINESS_ACCOUNT_ID"]);
  });

  it.each([
    ["slack", "external_send"],
    ["airtable", "external_write"],
    ["discord", "external_send"],
    ["linear", "external_write"],
    ["ga4", "external_write"],
    ["webflow", "external_send"],
    ["higgsfield", "external_write"],
  ])("derives the pack risk of %s as %s", (id, risk) => {
    expect(ALL_MANIFESTS.find((m) => m.id === id)?.risk).toBe(risk);
  });

  it("answers every declared tool with its not-implemented line, whatever it is given", async () => {
    for (const pack of ALL_MANIFESTS.filter((m) => m.scaffold)) {
      for (const tool of pack.tools) {
        expect(await tool.run({ mock: true, text: "hi" }, { SLACK_BOT_TOKEN: "xoxb-1" })).toEqual({
          success: false,
          output: "",
          error: `connection_scaffold_not_implemented:${tool.name}`,
        });
      }
    }
    expect((await SLACK_MANIFEST.tools[1]!.run({}, {})).error).toBe("connection_scaffold_not_implemented:slack.send_message");
    expect(scaffoldTool("a.b", "d").risk).toBe("external_read");
  });
});

describe("declared tool risk", () => {
  const withPacks = buildToolRiskMap([GITHUB, GOOGLE, ...ALL_MANIFESTS]);

  it.each([
    ["read_file", "external_read"],
    ["github.read_file", "external_read"],
    ["test_connection", "external_read"],
    ["google.gmail.send", "external_send"],
    ["gmail.send", "external_send"],
    // The Microsoft 365 tool's full name replaces the Google tool's short one set earlier.
    ["calendar.create_event", "external_write"],
    ["google.calendar.create_event", "external_send"],
    ["slack.send_message", "external_send"],
    ["outlook.send_email", "external_send"],
    ["mcp_tools", "external_write"],
  ])("%s -> %s", (name, risk) => {
    expect(withPacks.get(name)).toBe(risk);
  });

  it("gives a short name to the first pack in order; a later full name of the same text replaces it", () => {
    const map = buildToolRiskMap([
      declaredPack("a", [["a.do", "external_read"], ["b.do", "destructive"], ["a.go", "external_read"]]),
      declaredPack("b", [["b.do", "external_write"], ["x.go", "external_send"], ["do", "external_send"]]),
    ]);
    expect(Object.fromEntries(map)).toEqual({ "a.do": "external_read", "b.do": "external_write", "a.go": "external_read", go: "external_read", "x.go": "external_send", do: "external_send" });
    expect(shortToolName("google.gmail.send")).toBe("gmail.send");
    expect(shortToolName("plain")).toBe("plain");
  });

  it("is what connectionToolDeclaredRisk answers for the installed packs", () => {
    expect(connectionToolDeclaredRisk("calendar.create_event")).toBe("external_write");
    expect(connectionToolDeclaredRisk("send_message")).toBe("external_send");
    expect(connectionToolDeclaredRisk("airtable.create_record")).toBe("external_write");
    expect(connectionToolDeclaredRisk("nope")).toBeUndefined();
    expect(TOOL_RISK_BY_NAME.get("list_records")).toBe("external_read");
  });
});

describe("results and mocks", () => {
  it("builds results and mock ids in the packs' shapes", () => {
    expect(toolOk("done")).toEqual({ success: true, output: "done" });
    expect(toolOk("done", { verified: true })).toEqual({ success: true, output: "done", details: { verified: true } });
    expect(toolFail("missing_path")).toEqual({ success: false, output: "", error: "missing_path" });
    expect(newMockId("draft")).toMatch(/^draft-\d{13}-[0-9a-z]{6}$/);
  });

  it.each([
    [{ mock: true }, true],
    [{ __mock: true }, true],
    [{ mock: "true" }, false],
    [{ mock: false, __mock: false }, false],
    [{}, false],
  ])("isMockCall(%j) is %s", (args, expected) => {
    expect(isMockCall(args)).toBe(expected);
  });

  it("allows mocks only through a development switch", () => {
    expect(mockConnectionsAllowed()).toBe(false);
    for (const [value, allowed] of [[true, true], ["true", true], ["1", false], [false, false]] as const) {
      (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS = value;
      expect(mockConnectionsAllowed()).toBe(allowed);
    }
    delete (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS;
    vi.stubEnv("VITE_VARNOK_ALLOW_MOCK_CONNECTIONS", "true");
    expect(mockConnectionsAllowed()).toBe(true);
    vi.unstubAllEnvs();
    vi.stubEnv("VARNOK_ALLOW_MOCK_CONNECTIONS", "true");
    expect(mockConnectionsAllowed()).toBe(true);
  });

  it("answers a missing token with the one missing-auth sentence, or a labelled mock when allowed", () => {
    const missing = {
      success: false,
      output: "",
      error: "missing_auth (missing_connection): GitHub is not connected — cannot run github.read_file. Connect GitHub in Connections, then retry. Add a token.",
      details: { missingAuth: true, blocker: "missing_connection", provider: "GitHub" },
    };
    expect(mockOrMissingResult("GitHub", "github.read_file", "README", "Add a token.")).toEqual(missing);
    expect(missingAuthResult("Notion", "notion.search").error).toBe(
      "missing_auth (missing_connection): Notion is not connected — cannot run notion.search. Connect Notion in Connections, then retry.",
    );
    (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS = true;
    expect(mockOrMissingResult("GitHub", "github.read_file", "README", "Add a token.")).toEqual({ success: true, output: "[mock] README", details: { mock: true } });
  });
});
