// @vitest-environment node
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeEach, describe, expect, it } from "vitest";

import { hasNativeInvoke, installNativeBridge } from "../../src/agent/tools/testing/bridge";
import { findCliValue, parseCliJson } from "../../src/mcp/higgsfield-client";
import { findHiggsfieldTool, HIGGSFIELD_TOOLS, redactCliOutput } from "../../src/mcp/higgsfield";
import { freshMcp, USER, type McpRun } from "./setup";

describe("output masking", () => {
  const jwt = `${"a".repeat(30)}.${"b".repeat(10)}.${"c".repeat(10)}`;
  it.each([
    ["token: abc", "token: [redacted]"],
    ["Authorization=Bearer xyz more", "Authorization= [redacted] more"],
    ["authorization: Basic dXNlcjpwdw==", "authorization: [redacted]"],
    ["API_KEY = sk-123 trailing", "API_KEY = [redacted] trailing"],
    ["tokens: 5", "tokens: 5"],
    ["credits: 12\r\nsession: s-1", "credits: 12\nsession: [redacted]"],
    ["header Bearer abcdefghij12345 end", "header Bearer [redacted] end"],
    [`saw ${jwt} here`, "saw [redacted] here"],
    ["plain output", "plain output"],
    ["", ""],
  ])("%j", (input, output) => {
    expect(redactCliOutput(input)).toBe(output);
  });
});

describe("reading the tool's JSON", () => {
  it("takes JSON after a line of text, and finds ids and URLs in nested objects", () => {
    const parsed = parseCliJson('Job submitted\n{"data":{"job_id":"j1","url":"u"}}\n');
    expect(findCliValue(parsed, ["id", "job_id", "jobId", "generation_id"])).toBe("j1");
    expect(findCliValue(parsed, ["url", "output_url", "result_url", "asset_url"])).toBe("u");
    expect(findCliValue(parseCliJson('{"id":"top","result":{"id":"inner"}}'), ["id"])).toBe("top");
    expect(findCliValue(parseCliJson('{"job":{"generation":{"asset_url":"deep"}}}'), ["asset_url"])).toBe("deep");
    expect(parseCliJson("no json here")).toBeUndefined();
    // A masked line before the JSON holds a bracket of the other kind.
    expect(parseCliJson('token: [redacted]\n{"id":"x"}')).toEqual({ id: "x" });
    expect(parseCliJson('jobs: [{"id":"a"},{"id":"b"}] done')).toEqual([{ id: "a" }, { id: "b" }]);
  });

  it("the catalogue has sixteen tools with closed input schemas", () => {
    expect(HIGGSFIELD_TOOLS).toHaveLength(16);
    expect(HIGGSFIELD_TOOLS.every((t) => t.inputSchema.additionalProperties === false)).toBe(true);
    expect(findHiggsfieldTool("higgsfield.generate_list")?.argv({ limit: "many" })).toEqual(["generate", "list", "--limit", "20", "--json"]);
    expect(findHiggsfieldTool("higgsfield.generate_list")?.argv({})).toEqual(["generate", "list", "--json"]);
  });
});

// A stand-in `higgsfield` on PATH: it logs its arguments as JSON lines and answers by FAKE_MODE.
const FAKE = `#!/usr/bin/env python3
import json, os, sys
args = sys.argv[1:]
with open(os.environ["FAKE_LOG"], "a") as f:
    f.write(json.dumps(args) + "\\n")
mode = os.environ.get("FAKE_MODE", "ready")
if args[:1] == ["version"]:
    print("higgsfield 1.2.3")
elif args[:1] == ["account"]:
    if mode == "auth":
        print("Error: not authenticated, run higgsfield auth login", file=sys.stderr)
        sys.exit(1)
    print('{"email":"a@example.invalid","credits":7}')
elif args[:2] == ["generate", "create"]:
    print("token: abc")
    print('Job submitted {"data":{"job_id":"j1","url":"u"}}')
elif args[:2] == ["generate", "wait"]:
    print("Error: timed out waiting for job", file=sys.stderr)
    sys.exit(2)
else:
    print(json.dumps({"ok": True}))
`;

describe.runIf(hasNativeInvoke())("the adapter with a fake higgsfield program on PATH", () => {
  const dir = mkdtempSync(join(tmpdir(), "higgsfield-"));
  const bin = join(dir, "bin");
  const log = join(dir, "calls.log");
  let run: McpRun;
  let uninstall: (() => void) | undefined;
  afterAll(() => {
    uninstall?.();
    rmSync(dir, { recursive: true, force: true });
  });

  function bridge(mode: string, withProgram = true): void {
    uninstall?.();
    writeFileSync(log, "");
    const path = withProgram ? `${bin}:${process.env.PATH}` : "/usr/bin:/bin";
    uninstall = installNativeBridge({ PATH: path, FAKE_LOG: log, FAKE_MODE: mode });
  }

  function calls(): string[][] {
    return readFileSync(log, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line) as string[]);
  }

  beforeEach(async () => {
    run = await freshMcp();
    const { mkdirSync } = await import("node:fs");
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, "higgsfield"), FAKE);
    chmodSync(join(bin, "higgsfield"), 0o755);
  });

  it.each([
    ["missing", false, { state: "not_installed", message: "Higgsfield CLI is not installed. Install it, then sign in." }],
    ["auth", true, { state: "auth_required", version: "higgsfield 1.2.3", message: "Sign in to Higgsfield: run `higgsfield auth login` in a terminal." }],
    ["ready", true, { state: "ready", version: "higgsfield 1.2.3", message: "Higgsfield CLI is installed and signed in." }],
  ])("status when %s", async (mode, withProgram, status) => {
    bridge(mode, withProgram);
    expect(await run.mcp.getHiggsfieldCliStatus()).toEqual(status);
  });

  it("arguments reach the program unchanged, output is masked, and ids come from the JSON", async () => {
    bridge("ready");
    const state = await run.mcp.connectHiggsfieldCli({ userId: USER });
    expect(state.state).toBe("review_tools");
    expect(state.message).toBe("Connected to Higgsfield CLI. Review 16 discovered tool(s).");
    expect(state.tools.find((t) => t.name === "higgsfield.generate_create")?.risk).toBe("external_write");
    expect(state.tools.find((t) => t.name === "higgsfield.model_list")).toMatchObject({ risk: "read_only", enabled: true });
    const serverId = state.server!.id;
    writeFileSync(log, "");

    const prompt = `a "cat" & echo pwned; 100% $HOME`;
    const result = await run.mcp.getMcpClient().callTool(serverId, "higgsfield.generate_create", { model_id: "kling-2.1", prompt, params: { duration: 5 } });
    expect(result).toMatchObject({
      success: true,
      output: 'token: [redacted]\nJob submitted {"data":{"job_id":"j1","url":"u"}}\n',
      details: { transport: "cli_adapter", providerId: "higgsfield", toolName: "higgsfield.generate_create", jobId: "j1", outputUrl: "u" },
    });
    expect(calls()).toEqual([["generate", "create", "kling-2.1", "--prompt", prompt, "--params", '{"duration":5}', "--json"]]);
  });

  it("the waiting tools bound themselves and report a poll timeout; image ids and inputs are passed on", async () => {
    bridge("ready");
    const server = await run.mcp.createMcpServer({ userId: USER, name: "H", transport: "cli_adapter", trustLevel: "trusted" });
    const client = run.mcp.getMcpClient();
    await client.connect(server);
    writeFileSync(log, "");
    expect(await client.callTool(server.id, "higgsfield.generate_wait", { job_id: "j1" })).toMatchObject({ success: false, error: "higgsfield_poll_timeout" });
    await client.callTool(server.id, "higgsfield.generate_wait", { job_id: "j1", timeout_seconds: 90 });
    await client.callTool(server.id, "higgsfield.soul_id_create", { name: "Me", image_ids: ["i1", "i2"] });
    await client.callTool(server.id, "higgsfield.generate_workflow", { workflow_id: "w", inputs: { a: 1 } });
    expect(calls()).toEqual([
      ["generate", "wait", "j1", "--wait-timeout", "180s", "--json"],
      ["generate", "wait", "j1", "--wait-timeout", "90s", "--json"],
      ["soul-id", "create", "--name", "Me", "--image-id", "i1", "--image-id", "i2", "--json"],
      ["generate", "workflow", "w", "--inputs", '{"a":1}', "--json"],
    ]);
    expect((await client.callTool(server.id, "higgsfield.nope", {})).error).toBe("higgsfield_unknown_tool:higgsfield.nope");
  });

  it.each([
    ["higgsfield.model_get", { model_id: "--config=/tmp/x" }, "model_id"],
    ["higgsfield.upload_image", { path: " -rf" }, "path"],
    ["higgsfield.soul_id_create", { name: "Me", image_ids: ["i1", "--output=/tmp/y"] }, "image_ids"],
    ["higgsfield.generate_create", { model_id: "m", prompt: "--help" }, "prompt"],
  ])("%s refuses a value that would read as an option", async (name, args, key) => {
    bridge("ready");
    const server = await run.mcp.createMcpServer({ userId: USER, name: "H", transport: "cli_adapter", trustLevel: "trusted" });
    const client = run.mcp.getMcpClient();
    await client.connect(server);
    writeFileSync(log, "");
    expect(await client.callTool(server.id, name, args)).toEqual({ success: false, output: "", error: `higgsfield_invalid_argument: ${key} may not begin with "-"` });
    expect(calls()).toEqual([]);
  });

  it("a signed-out program fails connect and calls with higgsfield_auth_required", async () => {
    bridge("auth");
    const server = await run.mcp.createMcpServer({ userId: USER, name: "H", transport: "cli_adapter" });
    await expect(run.mcp.getMcpClient().connect(server)).rejects.toThrow("higgsfield_auth_required");
    expect((await run.mcp.getMcpClient().callTool(server.id, "higgsfield.account_status", {})).error).toBe("higgsfield_auth_required");
    const state = await run.mcp.connectHiggsfieldCli({ userId: USER });
    expect(state).toMatchObject({ state: "auth_required", message: "Sign in to Higgsfield: run `higgsfield auth login` in a terminal, then re-check." });
  });
});
