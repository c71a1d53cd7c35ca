// The tool lists of the protocol's reference servers as they really are (recorded by
// tools/standins/mcp/record-reference-tools.mjs): a tool that changes data is never rated read_only and is
// never switched on by a scan alone, also on a trusted server.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

import { reviewMcpTool } from "../../src/mcp/review";
import type { McpToolInfo } from "../../src/mcp/types";
import { startMcpStandin, type McpStandin } from "../../../tools/standins/mcp";
import { freshMcp, USER } from "./setup";

interface Recorded {
  package: string;
  tools: (McpToolInfo & { annotations?: { readOnlyHint?: boolean }; inputSchema: Record<string, unknown> })[];
}

const load = (name: string): Recorded => JSON.parse(readFileSync(join(__dirname, "fixtures", `${name}.json`), "utf8")) as Recorded;
const SERVERS = { filesystem: load("filesystem"), memory: load("memory"), everything: load("everything") };
const changesData = (t: Recorded["tools"][number]) => t.annotations?.readOnlyHint !== true;
const TRUSTED = { transport: "stdio", trustLevel: "trusted" };

describe("reviews of the reference servers' tools", () => {
  it.each(Object.entries(SERVERS))("%s: no tool that changes data is read_only or enabled", (_name, recorded) => {
    const changing = recorded.tools.filter(changesData);
    expect(changing.length).toBeGreaterThan(0);
    for (const tool of changing) {
      const review = reviewMcpTool({ tool, server: TRUSTED });
      expect({ tool: tool.name, readOnly: review.risk === "read_only", enabled: review.enabled }).toEqual({ tool: tool.name, readOnly: false, enabled: false });
    }
    // Read-only tools without critical findings are still switched on, so the review is not simply "all off".
    const readers = recorded.tools.filter((t) => !changesData(t)).map((tool) => reviewMcpTool({ tool, server: TRUSTED }));
    if (recorded !== SERVERS.everything) expect(readers.some((r) => r.enabled)).toBe(true);
  });

  it.each([
    ["filesystem", ["write_file", "edit_file", "create_directory", "move_file"]],
    ["memory", ["create_entities", "create_relations", "add_observations", "delete_entities", "delete_observations", "delete_relations"]],
  ] as const)("%s: the names and descriptions alone already rate the writing tools above read_only", (name, writers) => {
    const tools = SERVERS[name].tools.filter((t) => (writers as readonly string[]).includes(t.name));
    expect(tools.map((t) => t.name).sort()).toEqual([...writers].sort());
    for (const { annotations: _dropped, ...tool } of tools) expect([tool.name, reviewMcpTool({ tool, server: TRUSTED }).risk]).not.toEqual([tool.name, "read_only"]);
  });
});

describe("a scan of a trusted server serving the filesystem server's real tool list", () => {
  let standin: McpStandin | undefined;
  afterEach(async () => {
    await standin?.close();
    standin = undefined;
  });

  it("keeps the annotations through the wire and switches on only the read-only tools", async () => {
    standin = await startMcpStandin({ tools: SERVERS.filesystem.tools.map((t) => ({ name: t.name, ...(t.title ? { title: t.title } : {}), ...(t.description ? { description: t.description } : {}), inputSchema: t.inputSchema, ...(t.annotations ? { annotations: t.annotations } : {}) })) });
    const run = await freshMcp();
    const server = await run.mcp.createMcpServer({ userId: USER, name: "Files", transport: "streamable_http", url: standin.url, trustLevel: "trusted" });
    await run.mcp.connectMcpServer(server.id);
    const snapshots = await run.mcp.snapshotMcpTools(server.id);
    expect(snapshots.find((s) => s.name === "edit_file")?.annotations).toMatchObject({ readOnlyHint: false, destructiveHint: true });
    const enabled = snapshots.filter((s) => s.enabled).map((s) => s.name);
    const changing = SERVERS.filesystem.tools.filter(changesData).map((t) => t.name);
    expect(enabled.filter((n) => changing.includes(n))).toEqual([]);
    expect(snapshots.filter((s) => changing.includes(s.name)).every((s) => s.risk !== "read_only")).toBe(true);
  });
});
