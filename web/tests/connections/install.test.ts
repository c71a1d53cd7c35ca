import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { freshRun, type Modules } from "./setup";

let m: Modules;
beforeEach(async () => {
  localStorage.clear();
  m = await freshRun();
});
afterEach(() => {
  delete window.__VARNOK__;
});

async function app() {
  const install = await import("../../src/connections/install");
  const dispatch = await import("../../src/agent/dispatch");
  const services = await import("../../src/agent/dispatch/services");
  const { testContext } = await import("../../src/agent/dispatch/testing");
  const risk = await import("../../src/agent/core/risk");
  const run = await import("../../src/agent/run/services");
  const startup = await import("../../src/frame/startup");
  return { install, dispatch, services, testContext, risk, run, startup };
}

describe("the connections platform in the application", () => {
  it("puts the registry behind connection.call and email.compose, and the declared risks behind the policy", async () => {
    const { install, dispatch, services, testContext, risk } = await app();
    const context = testContext({ userId: "u1" });
    const call = { action: "connection.call", connection: "slack", tool: "slack.send_message", args: { text: "hi" } };
    expect(await dispatch.dispatchAction(call, context)).toEqual({ success: false, output: "", error: "connections_unavailable" });
    expect(risk.classifyActionRisk({ action: "connection.call", tool: "higgsfield.mcp_tools" })).toBe("external_read");

    install.installConnections();
    expect(await dispatch.dispatchAction(call, context)).toEqual({ success: false, output: "", error: "connection_scaffold:slack" });
    expect((await dispatch.dispatchAction({ action: "connection.call", connection: "nowhere", tool: "x" }, context)).error).toBe("unknown_connection:nowhere");
    expect(risk.classifyActionRisk({ action: "connection.call", tool: "higgsfield.mcp_tools" })).toBe("external_write");

    // Without a Google pack the registry cannot make a Gmail draft, so the draft stays local.
    const draft = await dispatch.dispatchAction({ action: "email.compose", to: "ada@example.test", subject: "Hi", body: "Hello" }, context);
    expect(draft.success).toBe(true);
    expect(draft.output).toContain("[local_draft]");

    // A registry the run was given still wins over the installed one.
    const own = { call: async () => ({ success: true, output: "own registry" }) };
    expect((await dispatch.dispatchAction(call, testContext({ connections: own }))).output).toBe("own registry");

    services.setConnectionRegistryFactory(undefined);
    expect((await dispatch.dispatchAction(call, context)).error).toBe("connections_unavailable");
  });

  it("adopts the accounts made before sign-in and lists the hub for the signed-in user", async () => {
    const { install, run, startup } = await app();
    install.installConnections();
    await m.accounts.createConnectedAccount({ ctx: { userId: "local" }, providerId: "github", accountLabel: "gh", authType: "oauth2", tokens: { access_token: "t" } });
    localStorage.setItem("active_workspace_id", "proj-9");
    const hub = () => run.getRunServices().connections!.listConnectorHubEntries().find((e) => e.id === "github")!.runtime;
    expect(install.currentConnectionContext()).toEqual({ userId: "local" });

    await startup.runLoginBackgroundSteps("u1");
    expect(install.currentConnectionContext()).toEqual({ userId: "u1", workspaceId: "proj-9" });
    expect(m.accounts.listConnectedAccounts({ userId: "u1" })).toHaveLength(1);
    expect(hub()).toBe("connected");

    startup.stopBackgroundWork();
    expect(install.currentConnectionContext()).toEqual({ userId: "local" });
    expect(hub()).toBe("developer_setup_missing");
  });
});
