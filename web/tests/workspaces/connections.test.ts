import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import type { ConnectionTool, ToolPackManifest } from "../../src/tools";
import { freshRun, type Modules } from "../connections/setup";

let m: Modules;
let ws: typeof import("../../src/workspaces/connections");
let install: typeof import("../../src/workspaces/install");
let backend: MemoryCoworkerBackend;

beforeEach(async () => {
  localStorage.clear();
  m = await freshRun();
  ws = await import("../../src/workspaces/connections");
  install = await import("../../src/workspaces/install");
  backend = new MemoryCoworkerBackend();
  setCoworkerBackend(backend);
});
afterEach(() => {
  delete window.__VARNOK__;
});

const U = { userId: "u1" };
const connect = (providerId: string) =>
  m.accounts.createConnectedAccount({ ctx: U, providerId, accountLabel: providerId, authType: "oauth2", tokens: { access_token: `tok-${providerId}` } });
let seq = 0;
const instance = (providerId: string, enabled: boolean, workspaceId?: string, userId = "u1") =>
  backend.put(ws.CONNECTION_INSTANCES_COLLECTION, {
    id: `ci-${++seq}`,
    userId,
    providerId,
    enabled,
    createdAt: `2026-01-0${seq}T00:00:00Z`,
    ...(workspaceId ? { workspaceId } : {}),
  });

const fixturePack = (id: string, scaffold = false): ToolPackManifest => ({
  id,
  name: id,
  description: `${id} pack`,
  auth: { type: "oauth", envVars: [] },
  tools: [],
  ...(scaffold ? { scaffold: true as const } : {}),
});
// Stand-ins for the working packs, in their order; slack stays a scaffold.
const PACKS = ["github", "notion", "google-workspace", "x"].map((id) => fixturePack(id)).concat(fixturePack("slack", true));

describe("usable connections", () => {
  it("lists connected packs in manifest order and drops what an instance switches off", async () => {
    for (const id of ["x", "notion", "google-workspace", "github"]) await connect(id);
    const usable = () => ws.listEnabledConnectionIds({ ...U, workspaceId: "ws-a" }, PACKS);
    expect(await usable()).toEqual(["github", "notion", "google-workspace", "x"]);
    await instance("gmail", false, "ws-a");
    expect(await usable()).toEqual(["github", "notion", "x"]);
    await instance("GitHub", false);
    expect(await usable()).toEqual(["notion", "x"]);
    // another workspace's and another user's switches do not apply, nor does an enabled instance
    await instance("notion", false, "ws-b");
    await instance("notion", false, "ws-a", "u2");
    await instance("x", true, "ws-a");
    expect(await usable()).toEqual(["notion", "x"]);
  });

  it("never lists a scaffold pack, connected or not", async () => {
    await connect("slack");
    await connect("github");
    expect(m.registry.providerRuntimeState("slack", U)).toBe("connected");
    expect(await ws.listEnabledConnectionIds({ ...U, workspaceId: "ws-a" }, PACKS)).toEqual(["github"]);
  });

  it("lists instances of the workspace and of every workspace, oldest first", async () => {
    await instance("github", true, "ws-a");
    await instance("notion", false);
    await instance("x", false, "ws-b");
    expect((await ws.listConnectionInstances({ ...U, workspaceId: "ws-a" })).map((i) => i.providerId)).toEqual(["github", "notion"]);
  });
});

describe("the registry sees a switched-off provider", () => {
  const tool: ConnectionTool = { name: "github.read_file", description: "read", risk: "external_read", run: async () => ({ success: true, output: "ran" }) };
  const packs: ToolPackManifest[] = [{ id: "github", name: "GitHub", description: "", auth: { type: "api_key", envVars: ["GITHUB_TOKEN"] }, tools: [tool] }];

  it.each([
    ["the cloud project's workspace", { userId: "u1", workspaceId: "proj-1" }, "proj-1", "connection_disabled:github"],
    ["the default workspace the agent works in", { userId: "u1", workspaceId: "proj-1" }, "ws-default-u1", "connection_disabled:github"],
    ["another workspace", { userId: "u1", workspaceId: "proj-1" }, "ws-other", undefined],
  ])("for %s", async (_name, ctx, instanceWorkspace, error) => {
    await connect("github");
    install.installWorkspaces();
    await instance("github", false, instanceWorkspace);
    const result = await m.registry.createConnectionRegistryForContext(ctx, { manifests: packs }).call("github", "read_file", {});
    expect(result.error).toBe(error);
    expect(result.success).toBe(error === undefined);
  });
});

describe("connection summary", () => {
  const pack = (id: string, auth: ToolPackManifest["auth"], scaffold = false): ToolPackManifest => ({
    id,
    name: id,
    description: `${id} pack`,
    auth,
    tools: [{ name: `${id}.t`, description: "t", risk: "read_only", run: async () => ({ success: true, output: "" }) }],
    ...(scaffold ? { scaffold: true as const } : {}),
  });

  it.each([
    ["github", "development"],
    ["gmail-extra", "communication"],
    ["hubspot", "marketing"],
    ["bigquery", "data"],
    ["google-workspace", "productivity"],
    ["weird", "custom"],
  ])("puts %s in %s", (id, category) => {
    expect(ws.connectionCategory(id)).toBe(category);
  });

  it.each([
    ["oauth with an access-token variable", { type: "oauth", envVars: ["GOOGLE_WORKSPACE_access_token"] }, "access_token"],
    ["plain oauth", { type: "oauth", envVars: ["CLIENT_ID"] }, "oauth"],
    ["api key", { type: "api_key", envVars: [] }, "api_key"],
    ["none", { type: "none", envVars: [] }, "none"],
    ["custom", { type: "custom", envVars: [] }, "local"],
  ] as const)("auth type of %s", (_name, auth, want) => {
    expect(ws.summaryAuthType({ auth: { ...auth, envVars: [...auth.envVars] } })).toBe(want);
  });

  it("describes a pack by its normalised id with its status", async () => {
    const packs = [
      pack("google-workspace", { type: "oauth", envVars: ["GOOGLE_WORKSPACE_ACCESS_TOKEN"], scopes: ["s1"] }),
      pack("local-thing", { type: "none", envVars: [] }),
      pack("slack", { type: "oauth", envVars: [] }, true),
    ];
    expect(ws.describeConnection("Gmail", U, packs)).toMatchObject({
      id: "google-workspace",
      category: "productivity",
      authType: "access_token",
      status: "missing_auth",
      scaffold: false,
      envVars: ["GOOGLE_WORKSPACE_ACCESS_TOKEN"],
      scopes: ["s1"],
      tools: [{ name: "google-workspace.t", description: "t", risk: "read_only" }],
    });
    expect(ws.describeConnection("local-thing", U, packs)?.status).toBe("configured");
    expect(ws.describeConnection("slack", U, packs)).toMatchObject({ status: "available", scaffold: true, scopes: [] });
    expect(ws.describeConnection("nothing", U, packs)).toBeUndefined();
  });
});
