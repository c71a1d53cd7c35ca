import { beforeEach, describe, expect, it } from "vitest";

import { deriveCustomToolRisk } from "../../src/mcp/custom-api";
import { freshMcp, USER, type McpRun } from "./setup";

describe("custom tool risk", () => {
  it.each([
    ["get_items", "GET", "/items", "Read items from external API.", "external_read"],
    ["delete_item", "DELETE", "/items/{id}", "Remove one item.", "destructive"],
    ["list", "GET", "/posts", "List them.", "external_send"],
    ["clear", "POST", "/cache", "Truncate the cache.", "destructive"],
    ["notify_team", "PUT", "/x", "", "external_send"],
    ["update_item", "PATCH", "/items/{id}", "Change fields.", "external_write"],
    ["purge", "delete", "/x", "", "destructive"],
  ])("%s %s %s", (name, method, pathTemplate, description, risk) => {
    expect(deriveCustomToolRisk({ name, method, pathTemplate, description })).toBe(risk);
  });
});

describe("the unified tool list", () => {
  let run: McpRun;
  beforeEach(async () => {
    run = await freshMcp();
  });

  const packs = () => [
    { id: "github", auth: { type: "oauth2" }, tools: [{ name: "github.read_file", description: "Read a file.", risk: "external_read" as const }] },
    { id: "slack", auth: { type: "api_key" }, scaffold: true, tools: [{ name: "slack.post", description: "Post.", risk: "external_send" as const }] },
  ];

  async function mcpTool(serverId: string, name: string, approved: boolean, enabled: boolean) {
    return run.mcp.upsertMcpToolSnapshot({
      id: `mcp-tool-${serverId}-${name}`,
      serverId,
      name,
      title: name === "a_tool" ? "A tool" : undefined,
      risk: "external_write",
      flags: [],
      approved,
      enabled,
      metadataHash: "0123456789abcdef",
      firstSeenAt: "t",
      lastSeenAt: "t",
    });
  }

  it("orders builtin, connection, custom_api, mcp and keeps only usable MCP tools", async () => {
    const server = await run.mcp.createMcpServer({ userId: USER, name: "S", transport: "streamable_http", url: "http://127.0.0.1:1/mcp" });
    const disabledServer = await run.mcp.createMcpServer({ userId: USER, name: "Off", transport: "streamable_http", enabled: false });
    await mcpTool(server.id, "a_tool", true, true);
    await mcpTool(server.id, "b_tool", true, false);
    await mcpTool(server.id, "c_tool", false, true);
    await mcpTool(disabledServer.id, "d_tool", true, true);
    const conn = await run.mcp.createCustomApiConnection({ userId: USER, name: "Shop", baseUrl: "https://shop.example.invalid" });
    await run.mcp.createCustomApiTool({ connectionId: conn.id, name: "get_items", description: "Read items from external API.", method: "get", pathTemplate: "/items" });

    const list = await run.mcp.listUnifiedTools({ userId: USER }, packs);
    const sources = list.map((e) => e.source);
    expect(sources.indexOf("connection")).toBeGreaterThan(sources.lastIndexOf("builtin"));
    expect(sources.indexOf("custom_api")).toBeGreaterThan(sources.lastIndexOf("connection"));
    expect(sources.indexOf("mcp")).toBeGreaterThan(sources.lastIndexOf("custom_api"));
    expect(list.filter((e) => e.source === "mcp").map((e) => e.name)).toEqual(["a_tool"]);
    expect(list.find((e) => e.source === "mcp")).toMatchObject({
      id: `mcp:${server.id}:a_tool`,
      displayName: "A tool",
      description: "",
      risk: "external_write",
      approvalRequired: true,
      metadata: { metadataHash: "0123456789abcdef", flags: [] },
    });
    expect(list.find((e) => e.source === "custom_api")).toMatchObject({
      displayName: "Shop: get_items",
      risk: "external_read",
      approvalRequired: false,
      metadata: { method: "GET", pathTemplate: "/items" },
    });
    expect(list.find((e) => e.id === "builtin:file.read")).toMatchObject({ risk: "read_only", approvalRequired: false, enabled: true });
    expect(list.some((e) => e.id === "connection:slack:slack.post")).toBe(false);
    expect((await run.mcp.listUnifiedTools({ userId: USER, includeDisabled: true }, packs)).find((e) => e.id === "connection:slack:slack.post")?.enabled).toBe(false);
  });

  it("leaves a developer-panel mock server's approved tools out unless developer mocks are asked for", async () => {
    const mock = await run.mcp.createMcpServer({ userId: USER, name: "Mock", transport: "mock", trustLevel: "untrusted", mock: true });
    await mcpTool(mock.id, "mock_tool", true, true);
    const mcpNames = async (includeDeveloperMocks?: boolean) =>
      (await run.mcp.listUnifiedTools({ userId: USER, sources: ["mcp"], ...(includeDeveloperMocks === undefined ? {} : { includeDeveloperMocks }) }, packs)).map((e) => e.name);
    expect(await mcpNames()).not.toContain("mock_tool");
    expect(await mcpNames(false)).not.toContain("mock_tool");
    expect(await mcpNames(true)).toContain("mock_tool");
  });

  it("a disabled connection's tools need includeDisabled; sources and workspaces filter", async () => {
    const off = await run.mcp.createCustomApiConnection({ userId: USER, name: "Off", baseUrl: "https://x.invalid", enabled: false });
    await run.mcp.createCustomApiTool({ connectionId: off.id, name: "ping", description: "", method: "GET", pathTemplate: "/" });
    const w2 = await run.mcp.createCustomApiConnection({ userId: USER, workspaceId: "w2", name: "W2", baseUrl: "https://y.invalid" });
    await run.mcp.createCustomApiTool({ connectionId: w2.id, name: "pong", description: "", method: "GET", pathTemplate: "/" });
    const only = (q: Parameters<typeof run.mcp.listUnifiedTools>[0]) => run.mcp.listUnifiedTools({ sources: ["custom_api"], ...q }, packs).then((l) => l.map((e) => e.name));
    expect(await only({ userId: USER })).toEqual(["pong"]);
    expect(await only({ userId: USER, includeDisabled: true })).toEqual(["ping", "pong"]);
    expect(await only({ userId: USER, workspaceId: "w1", includeDisabled: true })).toEqual(["ping"]);
    expect(await only({ userId: "someone-else" })).toEqual([]);
  });

  it("stores tools with their derived risk and toggles them", async () => {
    const conn = await run.mcp.createCustomApiConnection({ userId: USER, name: "C", baseUrl: "https://c.invalid" });
    expect(conn).toMatchObject({ authType: "none", enabled: true });
    expect(conn.id).toMatch(/^custom-api-\d+-[0-9a-z]{6}$/);
    const tool = await run.mcp.createCustomApiTool({ connectionId: conn.id, name: "delete_item", description: "", method: "DELETE", pathTemplate: "/items/{id}" });
    expect(tool.risk).toBe("destructive");
    expect(tool.id).toMatch(/^custom-tool-\d+-[0-9a-z]{6}$/);
    expect((await run.mcp.setCustomApiToolEnabled(tool.id, false))?.enabled).toBe(false);
    expect(await run.mcp.setCustomApiToolEnabled("custom-tool-missing", true)).toBeNull();
  });
});
