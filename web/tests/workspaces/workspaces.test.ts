// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import {
  bindSessionWorkspace,
  createWorkspace,
  defaultWorkspaceId,
  deleteWorkspace,
  ensureDefaultWorkspace,
  formatWorkspaceBlock,
  getSessionWorkspace,
  getWorkspace,
  listWorkspaces,
  resetSessionBindings,
  sessionWorkspaceBinding,
  workspaceRootPath,
  WORKSPACES_COLLECTION,
  type Workspace,
} from "../../src/workspaces/workspaces";
import { formatRoleBlock, getRole, ROLE_TEMPLATES } from "../../src/workspaces/roles";

let backend: MemoryCoworkerBackend;
beforeEach(() => {
  backend = new MemoryCoworkerBackend();
  setCoworkerBackend(backend);
  resetSessionBindings();
});
afterEach(() => vi.useRealTimers());

describe("workspace records", () => {
  it.each([
    ["a long user id is cut to twelve characters", "0123456789abcdef", "ws-default-0123456789ab"],
    ["a short one is kept", "u1", "ws-default-u1"],
    ["an empty one is the local user", "", "ws-default-local"],
  ])("%s", (_name, userId, want) => {
    expect(defaultWorkspaceId(userId)).toBe(want);
  });

  it.each([
    ["blanks", "   ", "Untitled workspace"],
    ["padded", "  Clients  ", "Clients"],
    ["nothing", undefined, "Untitled workspace"],
  ])("names a workspace created with %s", async (_name, name, want) => {
    const ws = await createWorkspace({ userId: "u1", ...(name !== undefined ? { name } : {}), description: "   " });
    expect(ws.name).toBe(want);
    expect(ws).not.toHaveProperty("description");
    expect(ws).toMatchObject({ kind: "custom", autonomyMode: "semi", memoryScope: "workspace", skillLearningConfig: { autoLearnLowRisk: true } });
    expect(ws.id).toMatch(/^ws-\d+-[a-z0-9]{6}$/);
    expect(await getWorkspace(ws.id)).toEqual(ws);
  });

  it("creates the default workspace once and returns the stored record after that", async () => {
    const first = await ensureDefaultWorkspace("user-1");
    expect(first).toMatchObject({
      id: "ws-default-user-1",
      name: "Personal",
      kind: "personal",
      description: "Your default workspace. The agent works here when no other workspace is selected.",
    });
    await backend.put(WORKSPACES_COLLECTION, { ...first, name: "Renamed" });
    expect((await ensureDefaultWorkspace("user-1")).name).toBe("Renamed");
    expect(await backend.all(WORKSPACES_COLLECTION)).toHaveLength(1);
  });

  it("lists a user's workspaces oldest first, archived ones only when asked", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.parse("2026-03-01T10:00:00Z"));
    const a = await createWorkspace({ userId: "u1", name: "A" });
    vi.setSystemTime(Date.parse("2026-03-01T09:00:00Z"));
    const b = await createWorkspace({ userId: "u1", name: "B" });
    await createWorkspace({ userId: "u2", name: "Other" });
    await backend.put(WORKSPACES_COLLECTION, { ...a, archivedAt: "2026-03-02T00:00:00Z" });
    expect((await listWorkspaces("u1")).map((w) => w.name)).toEqual(["B"]);
    expect((await listWorkspaces("u1", true)).map((w) => w.id)).toEqual([b.id, a.id]);
  });
});

describe("session bindings", () => {
  it("uses the bound workspace while it is the user's and active, else the default", async () => {
    const own = await createWorkspace({ userId: "u1", name: "Own" });
    const foreign = await createWorkspace({ userId: "u2", name: "Foreign" });
    const archived = await createWorkspace({ userId: "u1", name: "Old" });
    await backend.put(WORKSPACES_COLLECTION, { ...archived, archivedAt: "2026-01-01T00:00:00Z" });
    const cases: [string, string | undefined, string][] = [
      ["s-own", own.id, own.id],
      ["s-foreign", foreign.id, "ws-default-u1"],
      ["s-archived", archived.id, "ws-default-u1"],
      ["s-missing", "ws-gone", "ws-default-u1"],
      ["s-unbound", undefined, "ws-default-u1"],
    ];
    for (const [session, bound, want] of cases) {
      if (bound) bindSessionWorkspace(session, bound);
      expect((await getSessionWorkspace(session, "u1")).id, session).toBe(want);
    }
  });

  it("drops the bindings of a deleted workspace", async () => {
    const ws = await createWorkspace({ userId: "u1", name: "Temp" });
    bindSessionWorkspace("s1", ws.id);
    bindSessionWorkspace("s2", "ws-other");
    await deleteWorkspace(ws.id);
    expect(await getWorkspace(ws.id)).toBeNull();
    expect([sessionWorkspaceBinding("s1"), sessionWorkspaceBinding("s2")]).toEqual([undefined, "ws-other"]);
  });
});

describe("workspace block", () => {
  const base: Workspace = {
    id: "w",
    userId: "u",
    name: "Clients",
    kind: "custom",
    rootPaths: [],
    connectedProviderIds: ["github"],
    enabledSkillIds: [],
    memoryScope: "workspace",
    autonomyMode: "semi",
    skillLearningConfig: { autoLearnLowRisk: true },
    createdAt: "",
    updatedAt: "",
  };

  it.each([
    ["manual", "Autonomy: manual (ask before every write/external action)"],
    ["full", "Autonomy: full (act autonomously within risk policy)"],
    ["semi", "Autonomy: semi (auto for low-risk, approval for risky/external actions)"],
    ["something-else", "Autonomy: semi (auto for low-risk, approval for risky/external actions)"],
  ])("labels the %s autonomy mode", (mode, line) => {
    expect(formatWorkspaceBlock({ ...base, autonomyMode: mode }).split("\n")).toContain(line);
  });

  it("prints every line of a full workspace", () => {
    const ws: Workspace = {
      ...base,
      description: "Client work",
      rootPaths: [
        { label: "Docs", uri: "/home/u/docs", kind: "local_folder", enabled: true },
        { label: "Off", uri: "/off", kind: "local_folder", enabled: false },
        { label: "Site", uri: "https://example.com", kind: "url", enabled: true },
      ],
      enabledSkillIds: ["google-sheets"],
      defaultModelId: "model-x",
    };
    expect(formatWorkspaceBlock(ws, { enabledConnectionNames: ["google-workspace", "notion"] })).toBe(
      [
        "Name: Clients (custom)",
        "Purpose: Client work",
        "Roots: Docs [local_folder] /home/u/docs; Site [url] https://example.com",
        "Connections: google-workspace, notion",
        "Skills enabled: google-sheets",
        "Autonomy: semi (auto for low-risk, approval for risky/external actions)",
        "Preferred model: model-x",
      ].join("\n"),
    );
    expect(workspaceRootPath(ws)).toBe("/home/u/docs");
  });

  it("falls back for roots, connections and skills that are not there", () => {
    const ws: Workspace = { ...base, connectedProviderIds: [], rootPaths: [{ label: "Off", uri: "/off", kind: "local_folder", enabled: false }] };
    const lines = formatWorkspaceBlock(ws, { enabledConnectionNames: [] }).split("\n");
    expect(lines).toEqual(
      expect.arrayContaining(["Roots: (none configured — operate from the user-provided paths)", "Connections: (none enabled)", "Skills enabled: (workspace default set)"]),
    );
    expect(workspaceRootPath(ws)).toBeUndefined();
    expect(formatWorkspaceBlock(base, { enabledConnectionNames: [] }).split("\n")).toContain("Connections: github");
  });
});

describe("roles", () => {
  it("has the eight roles in order, only the QA verifier overriding the risk policy", () => {
    expect(ROLE_TEMPLATES.map((r) => r.id)).toEqual([
      "developer",
      "marketing-strategist",
      "researcher",
      "data-analyst",
      "document-operator",
      "qa-verifier",
      "admin-assistant",
      "client-success",
    ]);
    expect(ROLE_TEMPLATES.filter((r) => r.riskPolicyOverride).map((r) => [r.id, r.riskPolicyOverride])).toEqual([["qa-verifier", "manual"]]);
  });

  it("writes the role block and knows no other role", () => {
    expect(formatRoleBlock(getRole("qa-verifier")!)).toBe(
      [
        "## Active role: QA Verifier",
        'Act as a QA verifier. Prove the requested outcome with a read-back appropriate to the surface; never trust "done". If a blocker prevents verification, hand off to the user.',
        "Preferred skills: task-verification.",
      ].join("\n"),
    );
    expect(formatRoleBlock({ name: "Bare", systemInstructions: "Do it.", defaultSkills: [] })).toBe("## Active role: Bare\nDo it.");
    expect(getRole("nobody")).toBeUndefined();
  });
});
