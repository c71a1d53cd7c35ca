// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../data/collections";
import { addTaskEvidence, addTaskOutputRef, createTaskRun, setTaskRunStatus } from "../core/task-runs";
import { createAppProfile } from "../logins/app-profiles";
import { freshLoginsEnvironment } from "../logins/testing";
import { buildRunContext, formatRecentOutputsBlock, markMemoriesUsed, resolveReferences, type ReferenceItem } from "./run-context";
import { resetRunServices, setRunServices, type ConnectionServices, type MemoryEntry, type Workspace, type WorkspaceServices } from "./services";

let restoreLogins: () => void;
beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  resetRunServices();
  restoreLogins = freshLoginsEnvironment().restore;
});
afterEach(() => {
  restoreLogins();
  resetRunServices();
  vi.restoreAllMocks();
});

const item = (kind: string, refId: string, label = refId, metadata?: Record<string, unknown>): ReferenceItem => ({ id: `ref-${kind}-${refId}`, kind, label, refId, ...(metadata ? { metadata } : {}) });

function workspaceServices(records: Workspace[]): WorkspaceServices & { bound: [string, string][] } {
  const bound: [string, string][] = [];
  const personal: Workspace = { id: "ws-personal", userId: "u1", name: "Personal", kind: "personal", rootPaths: [] };
  return {
    bound,
    getWorkspace: async (id) => records.find((w) => w.id === id),
    bindSessionWorkspace: (s, w) => void bound.push([s, w]),
    getSessionWorkspace: async () => personal,
    listEnabledConnectionIds: async () => ["google-workspace"],
    formatWorkspaceBlock: (w, { enabledConnectionNames }) => `name: ${w.name}\nconnections: ${enabledConnectionNames.join(", ")}`,
  };
}

describe("buildRunContext", () => {
  const mine: Workspace = { id: "ws-a", userId: "u1", name: "Acme", rootPaths: [{ uri: "https://x", kind: "url" }, { uri: "/work/acme", kind: "local_folder" }] };
  const theirs: Workspace = { id: "ws-b", userId: "u2", name: "Other" };
  const archived: Workspace = { id: "ws-c", userId: "u1", name: "Old", archivedAt: "2026-01-01T00:00:00.000Z" };

  it.each([
    ["own workspace is used and bound", "ws-a", "Acme", true],
    ["another user's workspace falls back", "ws-b", "Personal", false],
    ["an archived workspace falls back", "ws-c", "Personal", false],
  ])("%s", async (_name, workspaceId, expected, binds) => {
    const ws = workspaceServices([mine, theirs, archived]);
    setRunServices({ workspaces: ws });
    const context = await buildRunContext({ userId: "u1", sessionId: "s1", task: "do it", workspaceId });
    expect(context.workspace?.name).toBe(expected);
    expect(context.promptBlock.startsWith(`## Workspace context\nname: ${expected}\nconnections: google-workspace`)).toBe(true);
    expect(ws.bound).toEqual(binds ? [["s1", "ws-a"]] : []);
    if (binds) expect(context.workspaceRoot).toBe("/work/acme");
  });

  it("joins the role, memory, skill and workflow blocks in order and reports what it used", async () => {
    const memories: { entry: MemoryEntry }[] = [{ entry: { id: "mem-1", title: "t", scope: "global", type: "fact", content: "c", status: "active" } }];
    let routed: unknown;
    setRunServices({
      workspaces: workspaceServices([]),
      roles: { getRole: (id) => (id === "analyst" ? { id, name: "Analyst" } : null), formatRoleBlock: (r) => `## Active role: ${r.name}` },
      memory: {
        findRelevantMemories: async () => memories,
        formatMemoryBlock: () => "## Relevant memory\n- c",
        markMemoryUsed: async () => undefined,
        getMemoryEntry: async () => null,
        loadMemorySettings: async () => ({ enabled: true, suggestions: true }),
        learnMemoriesFromTask: async () => [],
        createSuggestedMemory: async () => undefined,
      },
      skills: {
        listAvailableRuntimeSkills: async () => [{ id: "s" }],
        routeSkills: (_skills, input) => {
          routed = input;
          return { selectedSkills: [], selectedChain: [] };
        },
        formatSkillRouteBlock: () => "## Relevant skills\n- google-sheets",
        resolveSkillReference: async () => null,
        describeSkillForPrompt: () => "",
      },
      workflows: { getWorkflowTemplate: async (id) => ({ id }), formatWorkflowBlock: (t) => `## Workflow: ${t.id}` },
    });
    const context = await buildRunContext({ userId: "u1", sessionId: "s1", task: "Fill the google sheet", roleId: "analyst", workflowTemplateId: "wf-1" });
    expect(context.promptBlock.split("\n\n").map((b) => b.split("\n")[0])).toEqual(["## Workspace context", "## Active role: Analyst", "## Relevant memory", "## Relevant skills", "## Workflow: wf-1"]);
    expect(context).toMatchObject({ usedMemoryIds: ["mem-1"], roleId: "analyst", workflowTemplateId: "wf-1" });
    expect(routed).toMatchObject({ task: "Fill the google sheet", userMessage: "Fill the google sheet", currentSurface: "unknown", preflightIntent: "spreadsheet_cloud", availableConnections: ["google-workspace"] });
    expect((routed as { availableTools: string[] }).availableTools).toContain("connection.call");
  });

  it("a failure gives an empty context with the warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    setRunServices({ workspaces: { ...workspaceServices([]), getSessionWorkspace: async () => Promise.reject(new Error("boom")) } });
    expect(await buildRunContext({ userId: "u1", sessionId: "s1", task: "x" })).toEqual({ promptBlock: "", usedMemoryIds: [] });
    expect(warn).toHaveBeenCalledWith("Coworker prompt context unavailable:", expect.any(Error));
  });
});

describe("markMemoriesUsed", () => {
  it("stamps every id and ignores failures", async () => {
    const stamped: string[] = [];
    setRunServices({
      memory: {
        markMemoryUsed: async (id: string) => {
          stamped.push(id);
          if (id === "bad") throw new Error("gone");
        },
      } as never,
    });
    await expect(markMemoriesUsed(["mem-1", "bad", "mem-2"])).resolves.toBeUndefined();
    expect(stamped).toEqual(["mem-1", "bad", "mem-2"]);
  });
});

describe("formatRecentOutputsBlock", () => {
  it("shows the four newest runs with outputs or a summary, four outputs and two short evidence excerpts each", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const runs = [];
    for (let i = 0; i < 6; i++) {
      vi.setSystemTime(new Date(Date.UTC(2026, 0, 1, 10, i)));
      const run = await createTaskRun({ userId: "u1", sessionId: "s1", title: `Run ${i}`, originalPrompt: "p", modelId: "m", autonomyMode: "semi" });
      runs.push(run);
    }
    vi.useRealTimers();
    await createTaskRun({ userId: "u1", sessionId: "s1", title: "Empty run", originalPrompt: "p", modelId: "m", autonomyMode: "semi" });
    await setTaskRunStatus(runs[5].id, "completed", { summary: "Done." });
    for (let k = 0; k < 5; k++) await addTaskOutputRef(runs[4].id, { kind: "local_file", label: `f${k}.txt`, uri: `/out/f${k}.txt` });
    await addTaskEvidence({ taskRunId: runs[4].id, userId: "u1", kind: "read_back", title: "a", content: "first", success: true });
    await addTaskEvidence({ taskRunId: runs[4].id, userId: "u1", kind: "file_output", title: "b", content: `second\n\n${"word ".repeat(80)}`, success: true });
    await addTaskEvidence({ taskRunId: runs[4].id, userId: "u1", kind: "tool_call", title: "c", content: "not shown", success: true });
    await addTaskEvidence({ taskRunId: runs[4].id, userId: "u1", kind: "verification", title: "d", content: "third", success: true });
    await addTaskEvidence({ taskRunId: runs[4].id, userId: "u1", kind: "read_back", title: "e", content: "failed", success: false });
    for (const r of runs.slice(0, 4)) await setTaskRunStatus(r.id, "completed", { summary: `Summary ${r.title}` });

    const lines = (await formatRecentOutputsBlock("u1", undefined, "s1")).split("\n");
    expect(lines[0]).toBe("## Recent outputs from this chat");
    expect(lines[1]).toBe("- Run 5 — Done.");
    expect(lines[2]).toBe("- Run 4");
    expect(lines[3]).toBe("  Outputs: " + [0, 1, 2, 3].map((k) => `local_file: f${k}.txt </out/f${k}.txt>`).join("; "));
    expect(lines[4]).toBe(`  Evidence: ${`second ${"word ".repeat(80)}`.slice(0, 240)} | third`);
    expect(lines.slice(5, 7)).toEqual(["- Run 3 — Summary Run 3", "- Run 2 — Summary Run 2"]);
    expect(lines[7]).toMatch(/^Rule: if the user says "this"/);
    expect(lines).toHaveLength(8);
  });

  it("no qualifying run gives an empty text", async () => {
    await createTaskRun({ userId: "u1", sessionId: "s1", originalPrompt: "p", modelId: "m", autonomyMode: "semi" });
    expect(await formatRecentOutputsBlock("u1", undefined, "s1")).toBe("");
  });
});

describe("resolveReferences", () => {
  const hub: ConnectionServices = {
    listConnectorHubEntries: () => [
      { id: "notion", name: "Notion", category: "docs", status: "missing_auth", runtime: "ready_to_connect" },
      { id: "github", name: "GitHub", category: "dev", status: "configured", runtime: "connected" },
    ],
    getMcpServer: async (id) =>
      id === "mcp-1" ? { id, name: "Files", status: "connected", trustLevel: "untrusted" } : id === "mcp-2" ? { id, name: "Video", status: "not_connected", trustLevel: "trusted" } : null,
    listMcpTools: async (id) => {
      if (id === "mcp-2") throw new Error("store down");
      return [{ name: "read", approved: false, enabled: true }, { name: "list", approved: true, enabled: false }];
    },
    resolveConnectionCredentials: async () => ({ ok: false }),
  };

  it("no references: no block, no blockers, no documents", async () => {
    expect(await resolveReferences({ references: [], userId: "u1" })).toEqual({ promptBlock: "", blockers: [], documentReferences: [] });
  });

  it("turns files and Drive items into document references, keeping a stored one unchanged", async () => {
    const stored = { id: "drive-abc", kind: "google_sheet", label: "Budget", driveFileId: "abc", source: "connection", mimeType: "x" };
    const r = await resolveReferences({
      references: [item("file", "/d/a.txt", "a.txt"), item("drive_folder", "F1", "Team"), item("drive_file", "abc", "Budget", { documentReference: stored }), item("unknown_kind", "z")],
      userId: "u1",
    });
    expect(r.documentReferences).toEqual([
      { id: "ref-file-/d/a.txt", kind: "file", label: "a.txt", path: "/d/a.txt", source: "user_reference" },
      { id: "ref-drive_folder-F1", kind: "google_drive_folder", label: "Team", driveFileId: "F1", source: "connection" },
      stored,
    ]);
    expect(r.promptBlock).toBe("");
  });

  const cases: { name: string; refs: ReferenceItem[]; blockers: string[]; blockHas?: string[] }[] = [
    {
      name: "an unconnected connection gives a blocker and its block",
      refs: [item("connection", "notion", "Notion")],
      blockers: ['Connection "Notion" needs setup before this task can use it.'],
      blockHas: ["## Explicit referenced context\n## Connection: Notion\nid: notion\nstatus: ready_to_connect\ncategory: docs\nrisk defaults: missing_auth"],
    },
    { name: "a connected connection gives only its block", refs: [item("connection", "github")], blockers: [], blockHas: ["## Connection: GitHub"] },
    { name: "an unknown connection", refs: [item("connection", "nope", "Nope")], blockers: ['Referenced connection "Nope" was not found.'] },
    { name: "a connected MCP server without approved tools", refs: [item("mcp", "mcp-1")], blockers: ['MCP server "Files" has no approved enabled tools.'], blockHas: ["approved tools: none"] },
    {
      name: "a disconnected MCP server whose tools cannot be listed",
      refs: [item("mcp", "mcp-2")],
      blockers: ['MCP server "Video" is not_connected.', 'MCP server "Video" has no approved enabled tools.'],
      blockHas: ["## MCP server: Video\nid: mcp-2\nstatus: not_connected\ntrust: trusted\napproved tools: none"],
    },
    { name: "an unknown MCP server", refs: [item("mcp", "mcp-9", "Nine")], blockers: ['Referenced MCP server "Nine" was not found.'] },
    { name: "an archived memory", refs: [item("memory", "mem-old", "Old fact")], blockers: ['Referenced memory "Old fact" is missing or inactive.'] },
    { name: "a workflow without the subsystem", refs: [item("workflow", "wf-1", "Weekly")], blockers: ['Referenced workflow "Weekly" was not found.'] },
    { name: "a skill without the subsystem", refs: [item("skill", "sk", "Sheets")], blockers: ['Referenced skill "Sheets" was not found.'] },
    { name: "an app that does not exist", refs: [item("app", "app-missing", "CRM")], blockers: ['Referenced app "CRM" was not found.'] },
    {
      name: "an X post from the cache",
      refs: [item("x_post", "123", "Launch post", { url: "https://x.com/a/status/123", post: { text: "hi" } })],
      blockers: [],
      blockHas: ['## X reference: Launch post\nkind: x_post\nid: 123\nurl: https://x.com/a/status/123\npost: {"text":"hi"}\nusage: Use this known X id directly.'],
    },
    {
      name: "a web source",
      refs: [item("web_source", "https://e.test/a", "E", { source: { url: "https://e.test/a", domain: "e.test", snippet: "s" } })],
      blockers: [],
      blockHas: ["## Web source: E\nurl: https://e.test/a\ndomain: e.test\nsnippet: s\nusage: The user is referring"],
    },
  ];
  it.each(cases)("$name", async ({ refs, blockers, blockHas }) => {
    setRunServices({
      connections: hub,
      memory: {
        getMemoryEntry: async (id: string) => (id === "mem-old" ? { id, title: "Old", scope: "global", type: "fact", content: "c", status: "archived" } : null),
      } as never,
    });
    const r = await resolveReferences({ references: refs, userId: "u1" });
    expect(r.blockers).toEqual(blockers);
    for (const text of blockHas ?? []) expect(r.promptBlock).toContain(text);
  });

  it("connections resolve as needing setup before the connections platform is installed", async () => {
    const r = await resolveReferences({ references: [item("connection", "notion", "Notion")], userId: "u1" });
    expect(r.blockers).toEqual(['Connection "Notion" needs setup before this task can use it.']);
  });

  it("an app without a saved password gets its block and a blocker; with one it is ready", async () => {
    const bare = await createAppProfile({ label: "CRM", loginUrl: "https://crm.test/login" });
    const ready = await createAppProfile({ label: "Shop", homeUrl: "https://shop.test", username: "me", password: "pw-1" });
    const r = await resolveReferences({ references: [item("app", bare.id, "CRM"), item("app", ready.id, "Shop")], userId: "u1" });
    expect(r.blockers).toEqual(['App "CRM" has no saved password yet — login may require manual help.']);
    expect(r.promptBlock).toContain(
      `## App: CRM\ndomain: crm.test\nloginUrl: https://crm.test/login\npreferredBrowser: Agent Chrome (managed)\ncredential: none\nusage: To act in this app, open https://crm.test/login with browser_profile_id "agent-chrome". If login is required, call browser.login with app_id "${bare.id}"`,
    );
    expect(r.promptBlock).toContain("credential: saved\naccount: me");
    expect(r.promptBlock).not.toContain("pw-1");
  });
});
