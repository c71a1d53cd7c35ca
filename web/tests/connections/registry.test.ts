import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { ConnectionTool, RiskClass, ToolPackManifest, ToolResult, ToolSecrets } from "../../src/tools";
import { freshRun, type Modules } from "./setup";

let m: Modules;
let calls: { tool: string; args: Record<string, unknown>; secrets: ToolSecrets }[];

async function run(build: Record<string, string> = {}) {
  localStorage.clear();
  calls = [];
  m = await freshRun({}, build);
}
beforeEach(() => run());
afterEach(() => {
  delete window.__VARNOK__;
  delete (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS;
});

// Packs made by the test, standing where the working packs stand; each tool records how it was run.
function recording(name: string, risk: RiskClass = "external_read"): ConnectionTool {
  return {
    name,
    description: name,
    risk,
    run: async (args, secrets): Promise<ToolResult> => {
      calls.push({ tool: name, args, secrets });
      return { success: true, output: `ran ${name}`, details: { token: secrets.GITHUB_TOKEN ?? null } };
    },
  };
}
function pack(id: string, name: string, tools: ConnectionTool[]): ToolPackManifest {
  return { id, name, description: `${name} pack`, auth: { type: id === "google-workspace" ? "oauth" : "api_key", envVars: [] }, tools };
}
const throwing = (name: string, value: unknown): ConnectionTool => ({
  name,
  description: name,
  risk: "external_read",
  run: async () => {
    throw value;
  },
});
const FIXTURES = () => [
  pack("github", "GitHub", [recording("github.test_connection"), recording("github.read_file"), throwing("github.boom", new Error("boom")), throwing("github.odd", "odd")]),
  pack("notion", "Notion", [recording("notion.search")]),
  pack("google-workspace", "Google Workspace", [recording("google.gmail.create_draft", "external_write"), recording("google.gmail.send", "external_send")]),
  pack("x", "X / Twitter", [recording("x.search_recent", "external_read"), recording("x.post", "external_send")]),
];
// The working packs whose place the fixtures take are left out.
const otherPacks = () => m.registry.ALL_MANIFESTS.filter((p) => !FIXTURES().some((f) => f.id === p.id));

const u1 = { userId: "u1", workspaceId: "proj-1" };
function registry(ctx: { userId: string; workspaceId?: string } = u1, hooks?: import("../../src/connections/registry").RegistryHooks) {
  return m.registry.createConnectionRegistryForContext(ctx, { manifests: [...FIXTURES(), ...otherPacks()], ...(hooks ? { hooks } : {}) });
}
const account = (providerId: string, extra: Record<string, unknown> = {}, ctx: { userId: string } = u1) =>
  m.accounts.createConnectedAccount({ ctx, providerId, accountLabel: providerId, authType: "oauth2", tokens: { access_token: `tok-${providerId}` }, ...extra });

describe("call", () => {
  it.each([
    ["foo", "anything", "unknown_connection:foo"],
    ["slack", "slack.send_message", "connection_scaffold:slack"],
    ["Airtable", "create_record", "connection_scaffold:airtable"],
    ["notion", "nope", "unknown_tool:nope"],
    ["github", "github.nope", "unknown_tool:github.nope"],
  ])("refuses %s / %s with %s and runs nothing", async (provider, tool, error) => {
    await account("github");
    await account("notion");
    await account("slack");
    expect(await registry().call(provider, tool, {})).toEqual({ success: false, output: "", error });
    expect(calls).toEqual([]);
  });

  it("answers an unknown Google tool with the three-line hint and the suggested tools", async () => {
    const result = await registry().call("gmail", "google.drive.nope", {});
    expect(result).toEqual({
      success: false,
      output: [
        "Use email.compose for editable email drafts.",
        "Use connection.call with tool google.gmail.send for explicit sends after approval.",
        "Available Google Workspace tools: google.gmail.create_draft, google.gmail.send",
      ].join("\n"),
      error: "unknown_tool:google.drive.nope; suggested=email.compose|google.gmail.create_draft|google.gmail.send",
      details: { suggestedTools: ["email.compose", "google.gmail.create_draft", "google.gmail.send"], availableTools: ["google.gmail.create_draft", "google.gmail.send"] },
    });
  });

  it.each([
    ["Google", "gmail_send", "google.gmail.send"],
    ["gmail", " GMAIL.Send_Message ", "google.gmail.send"],
    ["google-workspace", "gmail.compose", "google.gmail.create_draft"],
    ["google-sheets", "gmail_create_draft", "google.gmail.create_draft"],
    ["github", "read_file", "github.read_file"],
    [" GitHub ", "github.read_file", "github.read_file"],
  ])("%s / %s runs %s", async (provider, tool, ran) => {
    await account("google-workspace");
    await account("github");
    const result = await registry().call(provider, tool, { path: "README.md" });
    expect(result.success).toBe(true);
    expect(calls.map((c) => c.tool)).toEqual([ran]);
    expect(calls[0]!.args).toEqual({ path: "README.md" });
  });

  it("gives the tool the account's secrets with the user, workspace and account ids", async () => {
    const acc = await account("github");
    expect(await registry().call("github", "read_file", {})).toEqual({ success: true, output: "ran github.read_file", details: { token: "tok-github" } });
    expect(calls[0]!.secrets).toEqual({
      GITHUB_TOKEN: "tok-github",
      VARNOK_CONNECTED_ACCOUNT_ID: acc.id,
      VARNOK_CONNECTED_ACCOUNT_COUNT: "1",
      VARNOK_USER_ID: "u1",
      VARNOK_WORKSPACE_ID: "proj-1",
    });
  });

  it("uses the account the args name", async () => {
    await account("github");
    const second = await account("github", { accountLabel: "second", tokens: { access_token: "tok-second" } });
    await registry().call("github", "read_file", { connectedAccountId: second.id });
    expect(calls[0]!.secrets.GITHUB_TOKEN).toBe("tok-second");
  });

  it("refuses an expired account with the exact missing-auth sentence and does not run the tool", async () => {
    await account("github", { status: "expired" });
    expect(await registry().call("github", "read_file", {})).toEqual({
      success: false,
      output: "",
      error:
        "missing_auth (expired): GitHub is not connected — cannot run github.read_file. Connect GitHub in Connections, then retry. Your github connection is expired. Reconnect it.",
      details: { missingAuth: true, blocker: "expired", provider: "GitHub" },
    });
    expect(calls).toEqual([]);
  });

  it("runs the tool without credentials only when mock connections are allowed", async () => {
    const missing = await registry().call("notion", "search", {});
    expect(missing.error).toBe(
      "missing_auth (developer_setup_missing): Notion is not connected — cannot run notion.search. Connect Notion in Connections, then retry. " +
        "Varnok developer credentials for notion are not configured (NOTION_CLIENT_ID, NOTION_CLIENT_SECRET).",
    );
    expect(calls).toEqual([]);
    (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS = "true";
    expect((await registry().call("notion", "search", {})).success).toBe(true);
    expect(calls[0]!.secrets).toEqual({ VARNOK_USER_ID: "u1", VARNOK_WORKSPACE_ID: "proj-1" });
  });

  it("lets an X read run on the app bearer but not an X post", async () => {
    await run({ X_APP_BEARER: "app-bearer", X_CLIENT_ID: "xc" });
    expect((await registry().call("x", "search_recent", {})).success).toBe(true);
    expect(calls[0]!.secrets).toMatchObject({ X_BEARER_TOKEN: "app-bearer", VARNOK_APP_ONLY_READ: "true" });
    expect((await registry().call("x", "post", {})).error).toMatch(/^missing_auth \(not_connected\): X \/ Twitter is not connected — cannot run x\.post\./);
    expect(calls).toHaveLength(1);
  });

  it.each([
    ["github.boom", "connection_error: Error: boom"],
    ["github.odd", "connection_error: odd"],
  ])("turns what %s throws into %s", async (tool, error) => {
    await account("github");
    expect(await registry().call("github", tool, {})).toEqual({ success: false, output: "", error });
  });

  it("acts for the local user when created with an empty user id", async () => {
    await account("github", {}, { userId: "local" });
    const reg = m.registry.createConnectionRegistry("", undefined, { manifests: FIXTURES() });
    expect(reg.context).toEqual({ userId: "local" });
    expect((await reg.call("github", "read_file")).success).toBe(true);
    expect(calls[0]!.secrets.VARNOK_USER_ID).toBe("local");
    expect(calls[0]!.secrets.VARNOK_WORKSPACE_ID).toBeUndefined();
  });

  it("finds tools beyond the packs through its hook and refuses tools the policy blocks", async () => {
    await account("github");
    const hooks = {
      findTool: (provider: string, tool: string) => (provider === "custom-mcp" && tool === "echo" ? { tool: recording("mcp.echo"), secrets: { MCP_HEADER: "h" } } : undefined),
      toolPolicy: (_ctx: unknown, provider: string, tool: string) => (provider === "github" && tool === "github.read_file" ? ("block" as const) : undefined),
    };
    expect((await registry(u1, hooks).call("custom-mcp", "echo", { a: 1 })).output).toBe("ran mcp.echo");
    expect(calls[0]).toMatchObject({ tool: "mcp.echo", args: { a: 1 }, secrets: { MCP_HEADER: "h", VARNOK_USER_ID: "u1" } });
    expect(await registry(u1, hooks).call("github", "read_file", {})).toEqual({ success: false, output: "", error: "tool_blocked_by_policy:github.read_file" });
    expect((await registry(u1, hooks).call("github", "test_connection", {})).success).toBe(true);
    expect((await registry(u1, hooks).call("other-mcp", "echo", {})).error).toBe("unknown_connection:other-mcp");
    expect(calls.map((c) => c.tool)).toEqual(["mcp.echo", "github.test_connection"]);
  });
});

describe("status", () => {
  it("says configured only for a usable pack of a known provider", async () => {
    await account("github");
    await account("slack");
    const reg = registry();
    expect(["github", "notion", "slack", "foo", "GITHUB"].map((p) => reg.isConfigured(p))).toEqual([true, false, false, false, true]);
  });

  it("lists the packs with the status of the signed-in user's accounts", async () => {
    await account("github");
    const packs = [...FIXTURES(), ...otherPacks()];
    const mine = m.registry.listConnections(u1, packs);
    const local = m.registry.listConnections(undefined, packs);
    expect(mine[0]).toEqual({
      id: "github",
      name: "GitHub",
      description: "GitHub pack",
      status: "configured",
      authType: "api_key",
      scopes: [],
      tools: ["github.test_connection", "github.read_file", "github.boom", "github.odd"],
    });
    expect(local[0]!.status).toBe("missing_auth");
    expect(mine.filter((e) => e.status === "scaffold")).toHaveLength(30);
    expect(m.registry.listConnections(u1).filter((e) => e.status !== "scaffold").map((e) => [e.id, e.status])).toEqual([["google-workspace", "missing_auth"]]);
  });

  it.each([
    ["higgsfield", {}, "developer_setup_missing"],
    ["higgsfield", { HIGGSFIELD_MCP_URL: "http://127.0.0.1:1/mcp" }, "mcp_available"],
    ["custom-mcp", {}, "mcp_available"],
    ["github", {}, "developer_setup_missing"],
    ["github", { GITHUB_CLIENT_ID: "a", GITHUB_CLIENT_SECRET: "b" }, "ready_to_connect"],
    ["github", { VARNOK_ENABLE_DEV_PAT_SHORTCUTS: "true", DEV_GITHUB_TOKEN: "ghp" }, "dev_shortcut_active"],
    ["wordpress", {}, "api_key_required"],
    ["hubspot", {}, "api_key_required"],
    ["microsoft-365", {}, "developer_setup_missing"],
  ])("%s with no account and %j is %s", async (provider, build, state) => {
    await run(build);
    expect(m.registry.providerRuntimeState(provider, u1)).toBe(state);
  });

  it("reads the account's status, and the local user's accounts only until they were adopted", async () => {
    await account("notion", { status: "revoked" });
    expect(m.registry.providerRuntimeState("notion", u1)).toBe("needs_reconnect");
    await account("github", {}, { userId: "local" });
    expect(m.registry.providerRuntimeState("github", u1)).toBe("connected");
    expect(m.registry.providerRuntimeState("github")).toBe("connected");
    m.accounts.adoptLegacyLocalConnectedAccounts("u2");
    expect(m.registry.providerRuntimeState("github", u1)).toBe("developer_setup_missing");
    expect(m.registry.providerRuntimeState("github", { userId: "u2" })).toBe("connected");
  });
});
