import { beforeEach, describe, expect, it } from "vitest";

import { freshMcp, USER, type McpRun } from "./setup";

let run: McpRun;
beforeEach(async () => {
  run = await freshMcp();
});

const base = { userId: USER, name: "S", transport: "streamable_http" };

describe("server store", () => {
  it("a server created disabled starts in status disabled, an enabled one not_connected", async () => {
    const off = await run.mcp.createMcpServer({ ...base, enabled: false });
    const on = await run.mcp.createMcpServer(base);
    expect(off.status).toBe("disabled");
    expect(on.status).toBe("not_connected");
    expect(on.trustLevel).toBe("untrusted");
    expect(on.id).toMatch(/^mcp-\d+-[0-9a-z]{6}$/);
  });

  it("lists by workspace: that workspace and none, newest first", async () => {
    const a = await run.mcp.createMcpServer({ ...base, name: "A", createdAt: "2026-01-01T00:00:00.000Z" });
    const b = await run.mcp.createMcpServer({ ...base, name: "B", workspaceId: "w1", createdAt: "2026-01-02T00:00:00.000Z" });
    await run.mcp.createMcpServer({ ...base, name: "C", workspaceId: "w2", createdAt: "2026-01-03T00:00:00.000Z" });
    await run.mcp.createMcpServer({ ...base, name: "D", userId: "other" });
    expect((await run.mcp.listMcpServers({ userId: USER, workspaceId: "w1" })).map((s) => s.name)).toEqual([b.name, a.name]);
    expect((await run.mcp.listMcpServers({ userId: USER })).map((s) => s.name)).toEqual(["C", "B", "A"]);
  });

  it("an update patch with an absent field removes it", async () => {
    const s = await run.mcp.createMcpServer({ ...base, lastError: "boom" });
    const next = await run.mcp.updateMcpServer(s.id, { status: "connected", lastError: undefined });
    expect(next?.status).toBe("connected");
    expect(next && "lastError" in next).toBe(false);
    expect(await run.mcp.updateMcpServer("mcp-nope", { status: "x" })).toBeNull();
  });

  it("header values go to the secret store, never into the record, and leave with the server", async () => {
    const s = await run.mcp.createMcpServer({ ...base, url: "http://127.0.0.1:1/mcp", headers: { Authorization: "Bearer sk-live-123" } });
    const stored = await run.collections.getCoworkerBackend().get(run.mcp.MCP_SERVERS, s.id);
    expect(JSON.stringify(stored)).not.toContain("sk-live-123");
    expect(JSON.stringify(window.localStorage)).not.toContain("sk-live-123");
    expect(await run.mcp.mcpServerHeaders(s)).toEqual({ Authorization: "Bearer sk-live-123" });
    await run.mcp.deleteMcpServer(s.id);
    expect(await run.secrets.getConnectionSecret(run.mcp.mcpHeaderSecretKey(s.id, "Authorization"))).toBeNull();
  });

  it("deleting a server removes its snapshots; an upsert takes the server's workspace", async () => {
    const s = await run.mcp.createMcpServer({ ...base, workspaceId: "w1" });
    const other = await run.mcp.createMcpServer(base);
    const snap = (serverId: string, name: string) => ({
      id: `mcp-tool-${name}`,
      serverId,
      name,
      risk: "read_only" as const,
      flags: [],
      enabled: true,
      approved: true,
      metadataHash: "0".repeat(16),
      firstSeenAt: "t",
      lastSeenAt: "t",
    });
    expect((await run.mcp.upsertMcpToolSnapshot(snap(s.id, "b"))).workspaceId).toBe("w1");
    await run.mcp.upsertMcpToolSnapshot(snap(s.id, "a"));
    await run.mcp.upsertMcpToolSnapshot(snap(other.id, "c"));
    expect((await run.mcp.listMcpTools(s.id)).map((t) => t.name)).toEqual(["a", "b"]);
    await run.mcp.deleteMcpServer(s.id);
    expect((await run.mcp.listMcpTools()).map((t) => t.name)).toEqual(["c"]);
    expect(await run.mcp.getMcpServer(s.id)).toBeNull();
  });
});

describe("router", () => {
  it("a stdio server is never connected: it stays not_connected with the reason", async () => {
    const s = await run.mcp.createMcpServer({ ...base, transport: "stdio", command: "my-server" });
    await expect(run.mcp.connectMcpServer(s.id)).rejects.toThrow(run.mcp.STDIO_NOT_STARTED);
    const after = await run.mcp.getMcpServer(s.id);
    expect(after?.status).toBe("not_connected");
    expect(after?.lastError).toBe(run.mcp.STDIO_NOT_STARTED);
    await expect(run.mcp.getMcpClient().listTools(s.id)).rejects.toThrow("mcp_stdio_not_supported");
    expect((await run.mcp.getMcpClient().callTool(s.id, "notes.read", {})).error).toBe(run.mcp.STDIO_NOT_STARTED);
  });

  it("a streamable HTTP server without a URL is refused, not served by the mock", async () => {
    const s = await run.mcp.createMcpServer(base);
    await expect(run.mcp.connectMcpServer(s.id)).rejects.toThrow("mcp_missing_url");
    expect((await run.mcp.getMcpServer(s.id))?.status).toBe("not_connected");
  });

  it("an unknown server id fails connectMcpServer and routes to the mock", async () => {
    await expect(run.mcp.connectMcpServer("mcp-missing")).rejects.toThrow("mcp_server_not_found:mcp-missing");
    await expect(run.mcp.getMcpClient().listTools("mcp-missing")).rejects.toThrow("mcp_not_connected:mcp-missing");
    expect(await run.mcp.getMcpClient().healthCheck("mcp-missing")).toEqual({ ok: false, message: "not_connected" });
  });

  it("the mock serves its default tool once connected", async () => {
    const mock = new run.mcp.MockMcpClient();
    const server = await run.mcp.createMcpServer({ ...base, transport: "mock" });
    await expect(mock.listTools(server.id)).rejects.toThrow(`mcp_not_connected:${server.id}`);
    await mock.connect(server);
    expect((await mock.listTools(server.id)).map((t) => t.name)).toEqual(["notes.read"]);
    expect(await mock.callTool(server.id, "notes.read", { q: 1 })).toMatchObject({ success: true, output: 'Mock MCP notes.read result for {"q":1}' });
    expect((await mock.callTool(server.id, "nope", {})).error).toBe("mcp_tool_not_found");
    await expect(mock.connect({ ...server, enabled: false })).rejects.toThrow("mcp_server_disabled");
  });
});
