import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { startMcpStandin, type McpStandin } from "../../../tools/standins/mcp";
import { freshMcp, USER, type McpRun } from "./setup";

let run: McpRun;
let standin: McpStandin;
beforeEach(async () => {
  run = await freshMcp();
  standin = await startMcpStandin();
});
afterEach(async () => {
  await standin.close();
});

async function connected(extra: Record<string, unknown> = {}) {
  const server = await run.mcp.createMcpServer({ userId: USER, name: "S", transport: "streamable_http", url: standin.url, ...extra });
  await run.mcp.connectMcpServer(server.id);
  const tools = await run.mcp.snapshotMcpTools(server.id);
  return { server, tools };
}

describe("MCP tools for the agent", () => {
  it("runs an approved, enabled tool through the registry and refuses the others", async () => {
    const { server, tools } = await connected();
    const fallback = { call: async () => ({ success: true, output: "from the registry" }) };
    const registry = run.mcp.withMcpTools(fallback, { userId: USER });
    const ref = `mcp:${server.id}:get_weather`;
    expect(await registry.call("mcp", ref, { city: "Győr" })).toMatchObject({ success: false, error: expect.stringMatching(/^mcp_tool_not_approved:get_weather/) });
    await run.mcp.setMcpToolApproval(tools.find((t) => t.name === "get_weather")!.id, { approved: true, enabled: true });
    expect(await registry.call("mcp", ref, { city: "Győr" })).toMatchObject({ success: true, output: "Sunny in Győr" });
    expect(await registry.call("github", "github.read_file", {})).toEqual({ success: true, output: "from the registry" });
    expect((await registry.call("mcp", "get_weather", {})).error).toMatch(/^mcp_tool_ref_invalid:get_weather/);
    expect((await registry.call("mcp", `mcp:${server.id}:nope`, {})).error).toBe("mcp_tool_not_found:nope");
  });

  it("another user's or another workspace's server is not found", async () => {
    const { server, tools } = await connected({ workspaceId: "w1" });
    await run.mcp.setMcpToolApproval(tools[0].id, { approved: true, enabled: true });
    const ref = `mcp:${server.id}:${tools[0].name}`;
    expect((await run.mcp.callMcpTool({ userId: "intruder" }, ref, {})).error).toBe(`mcp_server_not_found:${server.id}`);
    expect((await run.mcp.callMcpTool({ userId: USER, workspaceId: "w2" }, ref, {})).error).toBe(`mcp_server_not_found:${server.id}`);
    expect((await run.mcp.callMcpTool({ userId: USER, workspaceId: "w1" }, ref, { city: "X" })).success).toBe(true);
  });

  it("the action's risk class is the reviewed one", async () => {
    const { server, tools } = await connected({ trustLevel: "trusted" });
    const { setConnectionToolRiskLookup, classifyActionRisk } = await import("../../src/agent/core/risk");
    setConnectionToolRiskLookup(run.mcp.withMcpRisk(() => "external_read"));
    try {
      const sender = tools.find((t) => t.name === "send_message")!;
      expect(sender.risk).toBe("external_send");
      const action = { action: "connection.call", connection: "mcp", tool: `mcp:${server.id}:send_message`, args: {} };
      await run.mcp.setMcpToolApproval(sender.id, { approved: true, enabled: true });
      expect(classifyActionRisk(action)).toBe("external_send");
      expect(classifyActionRisk({ action: "connection.call", connection: "github", tool: "github.read_file" })).toBe("external_read");
      // Withdrawn approval leaves no reviewed risk behind; an unreviewed reference is always asked.
      await run.mcp.setMcpToolApproval(sender.id, { approved: false });
      expect(run.mcp.usableMcpToolRisk(`mcp:${server.id}:send_message`)).toBeUndefined();
      expect(classifyActionRisk({ ...action, tool: `mcp:${server.id}:get_weather` })).toBe("external_send");
      // Risks of earlier runs come back from the store.
      await run.mcp.setMcpToolApproval(sender.id, { approved: true });
      const backend = run.collections.getCoworkerBackend();
      const again = await freshMcp();
      again.collections.setCoworkerBackend(backend);
      expect(again.mcp.usableMcpToolRisk(`mcp:${server.id}:send_message`)).toBeUndefined();
      await again.mcp.loadMcpToolRisks();
      expect(again.mcp.usableMcpToolRisk(`mcp:${server.id}:send_message`)).toBe("external_send");
    } finally {
      setConnectionToolRiskLookup(undefined);
    }
  });
});
