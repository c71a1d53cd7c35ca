// @vitest-environment node
// The MCP client against a server that behaves as real ones do: initialize answered late and unevenly,
// sessions dropped under load, a tool that works for longer than one request's default limit, a stop in
// the middle of a call, and a 401 after initialize.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { startMcpStandin, type McpStandin, type StandinTool } from "../../../tools/standins/mcp";
import { hasNativeInvoke, installNativeBridge } from "../../src/agent/tools/testing/bridge";
import { nativeServiceTransport, setServiceTransport } from "../../src/shell/service-fetch";
import { freshMcp, USER, type McpRun } from "./setup";

const ECHO: StandinTool = {
  name: "echo",
  description: "Echoes its text.",
  inputSchema: { type: "object", properties: { text: { type: "string" } } },
  reply: (args) => ({ text: `echo ${String(args.text)}` }),
};

/** Works `seconds` seconds, reporting progress every `every` seconds; ends early when cancelled. */
function slowJob(started: () => void, cancelled: () => void): StandinTool {
  return {
    name: "slow_job",
    description: "Runs a long job.",
    inputSchema: { type: "object", properties: { seconds: { type: "number" }, every: { type: "number" } } },
    run: async (args, work) => {
      started();
      const seconds = Number(args.seconds);
      const every = Number(args.every);
      for (let done = 0; done < seconds; done += every) {
        await work.progress(done, seconds);
        const aborted = await new Promise<boolean>((resolve) => {
          const timer = setTimeout(() => resolve(false), every * 1000);
          work.signal.addEventListener("abort", () => (clearTimeout(timer), resolve(true)), { once: true });
        });
        if (aborted) {
          cancelled();
          return { text: "cancelled", isError: true };
        }
      }
      return { text: `finished after ${seconds} s` };
    },
  };
}

let run: McpRun;
let standin: McpStandin | undefined;
beforeEach(async () => {
  run = await freshMcp();
});
afterEach(async () => {
  setServiceTransport(null);
  await standin?.close();
  standin = undefined;
});

async function serverAt(url: string) {
  return run.mcp.createMcpServer({ userId: USER, name: "S", transport: "streamable_http", url });
}

const UNEVEN_MS = [700, 40, 1500, 5, 300];

describe("overlapping calls share one session", () => {
  it("16 calls at once from a cold start open one session, and every call after initialize carries its id", async () => {
    standin = await startMcpStandin({ tools: [ECHO], initializeDelayMs: (n) => UNEVEN_MS[n % UNEVEN_MS.length] });
    const server = await serverAt(standin.url);
    const router = run.mcp.getMcpClient();
    const results = await Promise.all(Array.from({ length: 16 }, (_, i) => router.callTool(server.id, "echo", { text: String(i) })));
    expect(results.map((r) => r.output)).toEqual(Array.from({ length: 16 }, (_, i) => `echo ${i}`));
    expect(standin.sessionsOpened()).toBe(1);
    const calls = standin.log.filter((r) => r.method === "tools/call");
    expect(calls).toHaveLength(16);
    expect(new Set(calls.map((r) => r.sessionId)).size).toBe(1);
    expect(calls[0].sessionId).toBeTruthy();
  });

  it("a connect that overlaps calls joins the session being opened", async () => {
    standin = await startMcpStandin({ tools: [ECHO], initializeDelayMs: (n) => UNEVEN_MS[n % UNEVEN_MS.length] });
    const server = await serverAt(standin.url);
    const router = run.mcp.getMcpClient();
    const calls = Array.from({ length: 8 }, (_, i) => router.callTool(server.id, "echo", { text: String(i) }));
    await run.mcp.connectMcpServer(server.id);
    expect((await Promise.all(calls)).every((r) => r.success)).toBe(true);
    expect(standin.sessionsOpened()).toBe(1);
  });

  it("16 calls that meet a dropped session renew it once for all of them", async () => {
    standin = await startMcpStandin({ tools: [ECHO], initializeDelayMs: (n) => (n === 0 ? 0 : UNEVEN_MS[n % UNEVEN_MS.length]) });
    const server = await serverAt(standin.url);
    const router = run.mcp.getMcpClient();
    expect((await router.callTool(server.id, "echo", { text: "warm" })).success).toBe(true);
    await standin.dropSessions();
    const results = await Promise.all(Array.from({ length: 16 }, (_, i) => router.callTool(server.id, "echo", { text: String(i) })));
    expect(results.filter((r) => !r.success)).toEqual([]);
    expect(standin.sessionsOpened()).toBe(2);
  });
});

describe("a call that works for a long time", () => {
  it("a stop sends notifications/cancelled and ends the wait at once", async () => {
    let started!: () => void;
    const running = new Promise<void>((resolve) => (started = resolve));
    let cancelled!: () => void;
    const serverStopped = new Promise<void>((resolve) => (cancelled = resolve));
    standin = await startMcpStandin({ tools: [slowJob(started, cancelled)] });
    const server = await serverAt(standin.url);
    const stop = new AbortController();
    const call = run.mcp.getMcpClient().callTool(server.id, "slow_job", { seconds: 600, every: 5 }, { signal: stop.signal });
    await running;
    stop.abort();
    const result = await call;
    expect(result.success).toBe(false);
    expect(result.error).toMatch(/^mcp_call_cancelled: slow_job was stopped/);
    await serverStopped;
    const cancel = standin.log.find((r) => r.method === "notifications/cancelled");
    expect(cancel?.sessionId).toBe(standin.log.find((r) => r.method === "tools/call")?.sessionId);
  });

  // Through the native request path, whose single requests end after 30 s unless the caller asks for more.
  it.runIf(hasNativeInvoke())(
    "a 45 s tool reporting progress every 5 s answers through the native request path",
    async () => {
      const uninstall = installNativeBridge();
      setServiceTransport(nativeServiceTransport);
      try {
        standin = await startMcpStandin({ tools: [slowJob(() => undefined, () => undefined)] });
        const server = await serverAt(standin.url);
        const result = await run.mcp.getMcpClient().callTool(server.id, "slow_job", { seconds: 45, every: 5 });
        expect(result).toMatchObject({ success: true, output: "finished after 45 s" });
      } finally {
        uninstall();
      }
    },
    180_000,
  );
});

describe("a server that refuses after initialize", () => {
  it("a 401 to tools/list ends the record in auth_required and the dialog says sign in", async () => {
    standin = await startMcpStandin({ unauthorizedAfterInitialize: true });
    const ctx = { userId: USER, workspaceId: "w1" };
    const state = await run.mcp.connectProviderRemote("supabase", "Supabase", standin.url, ctx);
    expect(state).toMatchObject({ state: "auth_required", message: "Sign in required for this Supabase MCP server." });
    expect(state.server?.status).toBe("auth_required");
    expect((await run.mcp.getProviderRemoteState("supabase", ctx)).message).toBe("Sign in required.");

    const plain = await serverAt(standin.url);
    await run.mcp.connectMcpServer(plain.id);
    await expect(run.mcp.snapshotMcpTools(plain.id)).rejects.toThrow(/^mcp_http_401: /);
    expect((await run.mcp.getMcpServer(plain.id))?.status).toBe("auth_required");
  });
});
