// Against the protocol's reference server ("everything"), which this project did not write.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { StreamableHttpMcpClient } from "../../src/mcp/http-client";
import { startEverythingServer, type EverythingServer } from "../../../tools/standins/mcp";
import { freshMcp, USER } from "./setup";

interface Exchange {
  method: string;
  sessionHeader: string | null;
  replySessionId: string | null;
  contentType: string;
  body: string;
}

let everything: EverythingServer;
beforeAll(async () => {
  everything = await startEverythingServer();
});
afterAll(async () => {
  await everything?.close();
});

/** fetch, with every exchange kept: the request's method and session header, the reply's headers and body. */
function recordingFetch(log: Exchange[]): typeof fetch {
  return async (input, init) => {
    const response = await fetch(input, init);
    const text = await response.text();
    const headers = new Headers(init?.headers);
    log.push({
      method: String(JSON.parse(String(init?.body)).method),
      sessionHeader: headers.get("mcp-session-id"),
      replySessionId: response.headers.get("mcp-session-id"),
      contentType: response.headers.get("content-type") ?? "",
      body: text,
    });
    return new Response(text, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
}

describe("the reference MCP server over streamable HTTP", () => {
  it("initializes, keeps the session, lists and calls tools, reads a resource and sees progress first", async () => {
    const run = await freshMcp();
    const server = await run.mcp.createMcpServer({ userId: USER, name: "Everything", transport: "streamable_http", url: everything.url });
    const log: Exchange[] = [];
    const client = new StreamableHttpMcpClient(recordingFetch(log));
    await client.connect(server);

    expect(log[0].method).toBe("initialize");
    const sessionId = log[0].replySessionId;
    expect(sessionId).toBeTruthy();
    expect(log[1].method).toBe("notifications/initialized");
    expect(log[1].sessionHeader).toBe(sessionId);

    const tools = await client.listTools(server.id);
    const names = tools.map((t) => t.name);
    expect(names).toEqual(expect.arrayContaining(["echo", "get-sum", "trigger-long-running-operation"]));
    expect(tools.find((t) => t.name === "echo")?.inputSchema).toMatchObject({ type: "object", properties: { message: { type: "string" } } });

    expect(await client.callTool(server.id, "echo", { message: "szia & 100%" })).toEqual({
      success: true,
      output: "Echo: szia & 100%",
      details: { serverId: server.id, toolName: "echo" },
    });
    const wrong = await client.callTool(server.id, "get-sum", { a: "one", b: 2 });
    expect(wrong.success).toBe(false);
    expect(wrong.error).toMatch(/invalid|validation/i);

    const resources = await client.listResources(server.id);
    expect(resources.length).toBeGreaterThan(0);
    const readable = resources.find((r) => r.mimeType?.startsWith("text/")) ?? resources[0];
    const read = await client.readResource(server.id, readable.uri);
    expect(read.success).toBe(true);
    expect(read.output.length).toBeGreaterThan(0);

    const slow = await client.callTool(server.id, "trigger-long-running-operation", { duration: 0.2, steps: 2 });
    expect(slow).toMatchObject({ success: true, output: "Long running operation completed. Duration: 0.2 seconds, Steps: 2." });
    const call = log[log.length - 1];
    expect(call.contentType).toContain("text/event-stream");
    const progressAt = call.body.indexOf('"notifications/progress"');
    expect(progressAt).toBeGreaterThanOrEqual(0);
    expect(progressAt).toBeLessThan(call.body.indexOf('"result"'));

    expect(log.slice(1).every((e) => e.sessionHeader === sessionId)).toBe(true);
  });

  it("a scan reviews every tool: all off on an untrusted server, the environment dump flagged as secrets", async () => {
    const run = await freshMcp();
    const server = await run.mcp.createMcpServer({ userId: USER, name: "Everything", transport: "streamable_http", url: everything.url });
    await run.mcp.connectMcpServer(server.id);
    const snapshots = await run.mcp.snapshotMcpTools(server.id);
    expect(snapshots.length).toBeGreaterThan(5);
    expect(snapshots.every((s) => !s.enabled && !s.approved && /^[0-9a-f]{16}$/.test(s.metadataHash))).toBe(true);
    expect(snapshots.every((s) => s.flags.some((f) => f.kind === "network_access"))).toBe(true);
    const env = snapshots.find((s) => s.name === "get-env");
    expect(env?.risk).toBe("credential_access");
    expect(env?.flags.map((f) => f.kind)).toContain("mentions_secrets");
    const echo = snapshots.find((s) => s.name === "echo");
    expect(echo?.flags.filter((f) => f.severity === "critical")).toEqual([]);

    // A second scan keeps the ids and first-seen times.
    const again = await run.mcp.snapshotMcpTools(server.id);
    expect(again.find((s) => s.name === "echo")?.id).toBe(echo?.id);
    expect(again.find((s) => s.name === "echo")?.firstSeenAt).toBe(echo?.firstSeenAt);
  });
});
