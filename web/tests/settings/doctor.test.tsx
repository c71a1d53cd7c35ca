// The Doctor over the real action registry, built-in skills and task store, and the developer panels.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { TOOL_REGISTRY } from "../../src/agent/core/registry";
import { listTaskRuns } from "../../src/agent/core/task-runs";
import { buildDoctorReport, gatherDoctorInputs, runDoctor, testStatusColor, type DoctorCheck, type DoctorInputs, type DoctorReport } from "../../src/settings/doctor/doctor";
import { MockMcpPanel, ToolCatalogPanel } from "../../src/settings/doctor/panels";
import { BUILTIN_SKILL_TEXTS } from "../../src/skills/builtin";
import { SettingsServicesContext, type McpService, type McpToolSnapshot, type SettingsServices } from "../../src/settings/services";
import { freshDatabasePerTest } from "../data/fresh-database";
import { fakeServices } from "./fake-services";

freshDatabasePerTest("doc");
afterEach(cleanup);

const byId = (report: DoctorReport, id: string): DoctorCheck => {
  const found = report.checks.find((c) => c.id === id);
  if (!found) throw new Error(`no check ${id}`);
  return found;
};

describe("runDoctor", () => {
  it("gives 8 pass and 2 warn with the full registry, every store working and Google not connected", async () => {
    const report = await runDoctor("unknown", fakeServices().services);
    expect(report.summary).toEqual({ pass: 8, warn: 2, fail: 0 });
    expect(byId(report, "no-mouse-core").detail).toBe("8/8 required tools present.");
    expect(byId(report, "browser-cdp")).toEqual({ id: "browser-cdp", label: "Browser (CDP) control", status: "warn", detail: "Browser availability unknown (not probed)." });
    expect(byId(report, "google-workspace").status).toBe("warn");
    // the task probe ran on the real collection store and left nothing behind
    expect(await listTaskRuns({ userId: "__doctor__" })).toEqual([]);
  });

  it("gives 9 pass and 1 warn once Google Workspace is configured", async () => {
    const { services } = fakeServices({ connections: { googleWorkspaceStatus: async () => "configured", listConnections: async () => [] } });
    expect((await runDoctor("unknown", services)).summary).toEqual({ pass: 9, warn: 1, fail: 0 });
  });

  it("fails the skills check for a skill text without front matter, even when the rest load", async () => {
    const { services } = fakeServices({ builtinSkillTexts: () => [...BUILTIN_SKILL_TEXTS, "# Just a heading\n\nNo front matter here."] });
    const skills = byId(await runDoctor("unknown", services), "skills");
    expect(skills).toMatchObject({ status: "fail", detail: "1 skill(s) failed to load: invalid: missing_frontmatter", remedy: "Fix the skill frontmatter." });
  });

  it("fails a store whose probe record cannot be removed, and passes the real stores", async () => {
    const { services } = fakeServices({ workspaces: { createWorkspace: async () => ({ id: "w" }), deleteWorkspace: async () => Promise.reject(new Error("locked")) } });
    const report = await runDoctor("unknown", { ...services, memory: fakeServices().services.memory });
    expect(byId(report, "workspace-store")).toMatchObject({ status: "fail", detail: "Store is not working." });
    const bare = await gatherDoctorInputs(false);
    expect([bare.workspaceStoreOk, bare.memoryStoreOk, bare.taskStoreOk, bare.googleWorkspaceStatus]).toEqual([true, true, true, "missing_auth"]);
  });
});

describe("buildDoctorReport", () => {
  const full: DoctorInputs = {
    toolNames: TOOL_REGISTRY.map((t) => t.name),
    bundledSkillCount: 3,
    skillLoadErrors: [],
    googleWorkspaceStatus: "configured",
    browserCdpAvailable: true,
    workspaceStoreOk: true,
    memoryStoreOk: true,
    taskStoreOk: true,
  };
  it.each([
    ["missing core tools", { toolNames: ["file.read", "sheet.read"] }, "no-mouse-core", "fail", "Missing: cli.run, file.write, file.list, document.read, sheet.write, task.complete"],
    ["a retired mouse action", { toolNames: [...full.toolNames, "desktop.mouse_click"] }, "no-legacy-mouse", "fail", "Forbidden actions present: desktop.mouse_click"],
    ["no document summary", { toolNames: full.toolNames.filter((t) => t !== "document.summarize") }, "document-extract", "warn", "document extraction tools not all present."],
    ["browser not available", { browserCdpAvailable: false }, "browser-cdp", "warn", "CDP browser is not currently available."],
    ["a scaffold Google provider", { googleWorkspaceStatus: "scaffold" }, "google-workspace", "warn", "Google Workspace status unknown."],
    ["no skills", { bundledSkillCount: 0 }, "skills", "fail", "No skills loaded."],
    ["a broken task store", { taskStoreOk: false }, "task-store", "fail", "Store is not working."],
  ] as const)("%s", (_name, change, id, status, detail) => {
    const report = buildDoctorReport({ ...full, ...change } as DoctorInputs, new Date("2026-05-01T08:00:00Z"));
    expect(byId(report, id)).toMatchObject({ status, detail });
    expect(report.ranAt).toBe("2026-05-01T08:00:00.000Z");
    expect(report.summary.pass + report.summary.warn + report.summary.fail).toBe(report.checks.length);
  });
});

describe("testStatusColor", () => {
  it.each([
    ["approved", "var(--success)"],
    ["external_write", "var(--warning)"],
    ["destructive", "var(--danger)"],
    ["credential_access", "var(--danger)"],
    ["unknown", "var(--text-hint)"],
  ])("%s", (text, color) => expect(testStatusColor(text)).toBe(color));
});

function withServices(services: SettingsServices, node: ReactNode) {
  return render(<SettingsServicesContext.Provider value={services}>{node}</SettingsServicesContext.Provider>);
}

describe("ToolCatalogPanel", () => {
  it("shows invalid json with an empty checksum for a non-JSON paste and keeps Import disabled", async () => {
    const validated: unknown[] = [];
    const base = fakeServices().services;
    const services: SettingsServices = {
      ...base,
      skillPackages: {
        ...base.skillPackages,
        validateSkillPackage: (pkg) => (validated.push(pkg), { ok: true, errors: [], dangerousPermissions: [], checksum: "abc123", signatureVerified: false }),
        listUnifiedTools: async () => Array.from({ length: 95 }, (_, i) => ({ id: `t${i}`, displayName: `Tool ${i}`, source: "builtin", risk: "read_only", requiresApproval: false })),
      },
    };
    withServices(services, <ToolCatalogPanel userId="u1" />);
    const area = screen.getByPlaceholderText("Paste package JSON here");
    fireEvent.change(area, { target: { value: "{not json" } });
    expect(screen.getByTestId("package-validation").textContent).toBe("checksum  · invalid json");
    expect((screen.getByRole("button", { name: "Import package" }) as HTMLButtonElement).disabled).toBe(true);
    expect(validated).toEqual([]);
    fireEvent.change(area, { target: { value: '{"skills":[]}' } });
    expect(screen.getByTestId("package-validation").textContent).toBe("checksum abc123 · valid");
    expect((screen.getByRole("button", { name: "Import package" }) as HTMLButtonElement).disabled).toBe(false);
    await waitFor(() => expect(screen.getAllByTestId("unified-tool")).toHaveLength(80));
  });
});

describe("MockMcpPanel", () => {
  it("adds the mock server as untrusted and mock, and approving a disabled tool enables it", async () => {
    const created: unknown[] = [];
    let tools: McpToolSnapshot[] = [];
    const servers: { id: string; name: string; transport: string; status: string; trustLevel: string; description: string }[] = [];
    const mcp: McpService = {
      listMcpServers: async () => servers.map((s) => ({ ...s })),
      createMcpServer: async (input) => {
        created.push(input);
        const server = { id: "s1", name: input.name, transport: input.transport, status: "disconnected", trustLevel: input.trustLevel, description: input.description };
        servers.push(server);
        return server;
      },
      registerMockMcpTools: async (_id, defs) => {
        tools = defs.map((d, i) => ({ id: `tool${i}`, name: d.name, title: d.title, description: d.description, risk: "read_only", approved: false, enabled: false, reviewFlags: [] }));
      },
      connectMcpServer: async () => void (servers[0].status = "connected"),
      snapshotMcpTools: async () => undefined,
      listMcpTools: async () => tools.map((t) => ({ ...t })),
      setMcpToolApproval: async (id, state) => {
        tools = tools.map((t) => (t.id === id ? { ...t, ...state } : t));
      },
    };
    withServices({ ...fakeServices().services, mcp }, <MockMcpPanel userId="u1" />);
    fireEvent.click(screen.getByRole("button", { name: "Add mock MCP" }));
    await waitFor(() => expect(screen.getAllByTestId("mcp-tool")).toHaveLength(3));
    expect(created).toEqual([
      expect.objectContaining({ name: "Mock workspace MCP", transport: "stdio", command: "mock-mcp", trustLevel: "untrusted", mock: true }),
    ]);
    screen.getByText("stdio · connected · untrusted");
    fireEvent.click(screen.getAllByRole("button", { name: "Approve explicitly" })[0]);
    await waitFor(() => expect(tools[0]).toMatchObject({ approved: true, enabled: true }));
    await screen.findByRole("button", { name: "Approved" });
    fireEvent.click(screen.getByRole("button", { name: "Approved" }));
    await waitFor(() => expect(tools[0]).toMatchObject({ approved: false, enabled: true }));
  });
});
