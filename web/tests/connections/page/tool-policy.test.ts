import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { ConnectionTool, ToolPackManifest } from "../../../src/tools";
import { freshRun, type Modules } from "../setup";

let m: Modules;
let risk: typeof import("../../../src/agent/core/risk");
let policy: typeof import("../../../src/connections/tool-policy");
let model: typeof import("../../../src/connections/page/model");
let ran: string[];

const u1 = { userId: "u1" };
const tool = (name: string, r: ConnectionTool["risk"]): ConnectionTool => ({
  name,
  description: name,
  risk: r,
  run: async () => {
    ran.push(name);
    return { success: true, output: `ran ${name}` };
  },
});
const PACK: ToolPackManifest = {
  id: "x",
  name: "X",
  description: "X pack",
  auth: { type: "none", envVars: [] },
  tools: [tool("x.get_post", "external_read"), tool("x.delete_post", "destructive")],
};

beforeEach(async () => {
  localStorage.clear();
  ran = [];
  m = await freshRun();
  risk = await import("../../../src/agent/core/risk");
  policy = await import("../../../src/connections/tool-policy");
  model = await import("../../../src/connections/page/model");
  policy.installToolPolicies(() => u1);
});
afterEach(() => {
  risk.setConnectionToolPolicyLookup(undefined);
  delete (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS;
  delete window.__VARNOK__;
});

const call = (tool: string, connection = "x") => ({ action: "connection.call", connection, tool });
const setPolicy = (toolName: string, value: string, ctx: { userId: string; workspaceId?: string } = u1) =>
  localStorage.setItem(model.toolPolicyKey(ctx.userId, ctx.workspaceId, "x", toolName), value);

describe("per-tool policy at the dispatcher", () => {
  it.each([
    { name: "Block refuses a read in full mode", stored: "block", tool: "get_post", mode: "full", decision: "block" },
    { name: "Block refuses in manual mode", stored: "block", tool: "x.get_post", mode: "manual", decision: "block" },
    { name: "Block refuses in semi mode", stored: "block", tool: "x.delete_post", mode: "semi", decision: "block" },
    { name: "Ask makes a read ask in full mode", stored: "ask", tool: "get_post", mode: "full", decision: "ask" },
    { name: "Ask makes a read ask in semi mode", stored: "ask", tool: "x.get_post", mode: "semi", decision: "ask" },
    { name: "Allow does not lower a destructive tool", stored: "allow", tool: "x.delete_post", mode: "semi", decision: "ask" },
    { name: "no choice keeps the mode's decision", stored: null, tool: "x.get_post", mode: "full", decision: "auto" },
    { name: "an unknown stored value is no choice", stored: "never", tool: "x.get_post", mode: "semi", decision: "auto" },
  ])("$name", ({ stored, tool: name, mode, decision }) => {
    if (stored) setPolicy(name.startsWith("x.") ? name : `x.${name}`, stored);
    const verdict = risk.decideApproval(call(name), risk.policyForAutonomy(mode), mode);
    expect(verdict.decision).toBe(decision);
    if (decision === "block") expect(verdict.reason).toMatch(/^tool_blocked_by_policy: .* is set to Block in Connections$/);
  });

  it("reads the choice of the signed-in user and workspace only", () => {
    setPolicy("x.get_post", "block", { userId: "u2" });
    setPolicy("x.get_post", "block", { userId: "u1", workspaceId: "w1" });
    expect(risk.decideApproval(call("x.get_post"), risk.FULL_POLICY, "full").decision).toBe("auto");
  });

  it("refuses a blocked call with one clear line before asking anybody", async () => {
    const approvals = await import("../../../src/agent/core/approvals");
    setPolicy("x.delete_post", "block");
    let asked = 0;
    const result = await approvals.executeAction(
      call("x.delete_post"),
      { autonomyMode: "full", approvals: { request: async () => ((asked += 1), { approved: true }) } } as never,
      risk.FULL_POLICY,
      async () => ({ success: true, output: "dispatched" }),
    );
    expect(asked).toBe(0);
    expect(result).toMatchObject({ success: false, error: "tool_blocked_by_policy: x.delete_post is set to Block in Connections" });
  });
});

describe("per-tool policy at the registry", () => {
  it("a blocked tool is refused whoever calls the registry; other tools and users still run", async () => {
    (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS = true;
    setPolicy("x.delete_post", "block");
    const registry = m.registry.createConnectionRegistryForContext(u1, { manifests: [PACK] });
    expect(await registry.call("x", "delete_post", {})).toMatchObject({ success: false, error: "tool_blocked_by_policy:x.delete_post" });
    expect(await registry.call("x", "x.get_post", {})).toMatchObject({ success: true });
    const other = m.registry.createConnectionRegistryForContext({ userId: "u2" }, { manifests: [PACK] });
    expect(await other.call("x", "x.delete_post", {})).toMatchObject({ success: true });
    expect(ran).toEqual(["x.get_post", "x.delete_post"]);
  });

  it("names a pack tool as the registry resolves it", () => {
    expect(policy.policyToolName("x", "delete_post", [PACK])).toBe("x.delete_post");
    expect(policy.policyToolName("x", "x.delete_post", [PACK])).toBe("x.delete_post");
    expect(policy.policyToolName("linear", "create_issue", [PACK])).toBe("create_issue");
  });
});
