import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { startMcpStandin, type McpStandin } from "../../../tools/standins/mcp";
import { freshMcp, USER, type McpRun } from "./setup";

const ctx = { userId: USER, workspaceId: "w1" };
let run: McpRun;
let standin: McpStandin | undefined;

beforeEach(async () => {
  run = await freshMcp({
    // No higgsfield program on this machine.
    cli_run: () => {
      throw "cli_run: cannot start higgsfield: No such file or directory (os error 2)";
    },
  });
});
afterEach(async () => {
  await standin?.close();
  standin = undefined;
});

describe("remote provider flows", () => {
  it("a server answering 401 leaves the server auth_required with its sentence", async () => {
    standin = await startMcpStandin({ token: "needed" });
    const state = await run.mcp.connectProviderRemote("supabase", "Supabase", standin.url, ctx);
    expect(state).toMatchObject({ state: "auth_required", tools: [], message: "Sign in required for this Supabase MCP server." });
    expect(state.server?.status).toBe("auth_required");
    const higgs = await run.mcp.connectHiggsfieldRemote(standin.url, ctx);
    expect(higgs.message).toBe("Sign in required for this Higgsfield MCP server.");
    expect((await run.mcp.getProviderRemoteState("supabase", ctx)).message).toBe("Sign in required.");
  });

  it("a refused connection leaves the server in error with the failure as lastError", async () => {
    // A port below 1024 that fetch does not refuse itself: a closed stand-in's port can be handed to another
    // file's server meanwhile, but no test server is ever given this one.
    const state = await run.mcp.connectProviderRemote("linear", "Linear", "http://127.0.0.1:2/mcp", ctx);
    expect(state.state).toBe("error");
    expect(state.server?.status).toBe("error");
    expect(state.server?.lastError).toBe(state.message);
    expect(state.message).toMatch(/^mcp_network_error: .*ECONNREFUSED/);
  });

  it("three unapproved tools ask for review; connecting again with another URL keeps one server", async () => {
    standin = await startMcpStandin();
    const first = await run.mcp.connectProviderRemote("supabase", "Supabase", `  ${standin.url}  `, ctx);
    expect(first).toMatchObject({ state: "review_tools", message: "Connected to Supabase MCP server. Review 3 discovered tool(s)." });
    expect(first.server).toMatchObject({
      providerId: "supabase",
      name: "Supabase (MCP)",
      description: "Supabase via remote MCP server",
      url: standin.url,
      authType: "oauth2",
      trustLevel: "untrusted",
      status: "connected",
      workspaceId: "w1",
      metadata: { connectionKind: "remote" },
    });
    const other = await startMcpStandin();
    try {
      const second = await run.mcp.connectProviderRemote("supabase", "Supabase", other.url, ctx);
      expect(second.server?.id).toBe(first.server?.id);
      expect(second.server?.url).toBe(other.url);
    } finally {
      await other.close();
    }
    expect((await run.mcp.listMcpServers(ctx)).filter((s) => s.providerId === "supabase")).toHaveLength(1);
  });

  it("approving and enabling a tool makes the connection ready; a stored state needs no server", async () => {
    standin = await startMcpStandin();
    const state = await run.mcp.connectProviderRemote("vercel", "Vercel", standin.url, ctx);
    const weather = state.tools.find((t) => t.name === "get_weather");
    await run.mcp.setMcpToolApproval(weather!.id, { approved: true, enabled: true });
    await standin.close();
    standin = undefined;
    // After a restart the state comes from the stored status and snapshots only.
    expect(await run.mcp.getProviderRemoteState("vercel", ctx)).toMatchObject({ state: "ready", message: "Connected. 1 tool(s) approved." });
    await run.mcp.disconnectProviderRemote(state.server!.id);
    expect(await run.mcp.getProviderRemoteState("vercel", ctx)).toMatchObject({ state: "ready_to_inspect", message: "Ready to inspect." });
    expect(await run.mcp.getProviderRemoteState("figma", ctx)).toEqual({ state: "not_configured", tools: [], message: "Add an MCP server URL to connect." });
  });

  it("a changed description on a re-scan resets approval and stamps changedAt", async () => {
    standin = await startMcpStandin();
    const state = await run.mcp.connectProviderRemote("supabase", "Supabase", standin.url, ctx);
    const weather = state.tools.find((t) => t.name === "get_weather")!;
    await run.mcp.setMcpToolApproval(weather.id, { approved: true, enabled: true });
    standin.tools[0].description = "Returns the weather for a city, and more.";
    const rescanned = (await run.mcp.snapshotMcpTools(state.server!.id)).find((t) => t.name === "get_weather")!;
    expect(rescanned).toMatchObject({ id: weather.id, approved: false, enabled: false, firstSeenAt: weather.firstSeenAt, changedAt: rescanned.lastSeenAt });
    expect(rescanned.flags.map((f) => f.kind)).toContain("metadata_changed");
  });
});

describe("Higgsfield flows", () => {
  it("without the program the command-line server stays not_connected", async () => {
    const state = await run.mcp.connectHiggsfieldCli(ctx);
    expect(state).toMatchObject({ state: "cli_not_installed", tools: [], message: "Higgsfield CLI is not installed." });
    expect(state.server).toMatchObject({ name: "Higgsfield (CLI)", transport: "cli_adapter", trustLevel: "trusted", status: "not_connected", authType: "cli_login" });
    expect((await run.mcp.getHiggsfieldConnectionState(ctx)).state).toBe("ready_to_inspect");
  });

  it("the not-configured message depends on the default MCP URL", async () => {
    expect((await run.mcp.getHiggsfieldConnectionState(ctx)).message).toBe("Add an MCP URL or use the Higgsfield CLI.");
    const withUrl = await freshMcp({}, { HIGGSFIELD_MCP_URL: "https://mcp.example.invalid/mcp" });
    expect((await withUrl.mcp.getHiggsfieldConnectionState(ctx)).message).toBe("Connect & inspect, or use the Higgsfield CLI.");
  });

  it("saving a remote URL keeps one remote server and updates its URL", async () => {
    const a = await run.mcp.saveHiggsfieldRemoteUrl(" http://127.0.0.1:1/a ", ctx);
    const b = await run.mcp.saveHiggsfieldRemoteUrl("http://127.0.0.1:1/b", ctx);
    expect(b.id).toBe(a.id);
    expect(b).toMatchObject({ name: "Higgsfield (MCP)", url: "http://127.0.0.1:1/b", trustLevel: "untrusted", metadata: { connectionKind: "remote" } });
  });

  it("summaries: none, some to review, some ready", () => {
    const server = { id: "s" } as never;
    const tool = (approved: boolean, enabled: boolean) => ({ approved, enabled }) as never;
    expect(run.mcp.summarizeMcpConnection(server, [], "P.").message).toBe("P. No tools discovered yet.");
    expect(run.mcp.summarizeMcpConnection(server, [tool(true, false), tool(false, true)], "P.")).toMatchObject({ state: "review_tools", message: "P. Review 2 discovered tool(s)." });
    expect(run.mcp.summarizeMcpConnection(server, [tool(true, true), tool(true, false)], "P.")).toMatchObject({ state: "ready", message: "P. 2 tool(s) approved." });
  });
});
