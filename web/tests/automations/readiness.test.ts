import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { mentionReference } from "../../src/chat/references";
import { createConnectedAccount, resetConnectedAccountsCache } from "../../src/connections/accounts";
import { getCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { MemoryCoworkerBackend } from "../../src/data/collections";
import { createMcpServer, MCP_TOOL_SNAPSHOTS } from "../../src/mcp/store";
import { archiveMemoryEntry, createMemoryEntry } from "../../src/memory/entries";
import { checkAutomationReadiness } from "../../src/automations/readiness";
import type { Automation, AutomationTrigger, ReferenceItem } from "../../src/automations/types";
import { automationRecord } from "./record";

const U = { userId: "u1", workspaceId: "ws-1" };

function automation(extra: Partial<Automation> = {}, trigger: AutomationTrigger = { kind: "manual" }): Automation {
  return automationRecord({ workspaceId: "ws-1", enabled: false, status: "disabled", trigger, ...extra });
}

const mention = (kind: string, refId: string, label: string, metadata: Record<string, unknown> = {}): ReferenceItem => ({
  ...mentionReference({ kind: "skill", refId, label, detail: "", available: true, metadata }),
  kind,
});
const documentRef = (kind: "file" | "folder", label: string, doc: Record<string, unknown>) => mention(kind, String(doc.path ?? doc.url ?? label), label, { documentReference: { kind, ...doc } });

let root: string;

// fs_metadata as the native command answers it: a JSON text, or its one-line error.
beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), "varnok-ready-"));
  writeFileSync(join(root, "notes.txt"), "n");
  window.__VARNOK__ = {
    label: "main",
    transport: "harness",
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
    invoke: async (name, raw) => {
      const args = (raw ?? {}) as Record<string, unknown>;
      if (name !== "fs_metadata") throw `Command ${name} not found`;
      let st;
      try {
        st = statSync(String(args.path));
      } catch {
        throw "metadata failed: No such file or directory (os error 2)";
      }
      return JSON.stringify({ path: args.path, is_dir: st.isDirectory(), is_file: st.isFile(), size: st.size, readonly: false, modified_unix: Math.floor(st.mtimeMs / 1000) });
    },
  };
});
afterAll(() => {
  delete window.__VARNOK__;
  rmSync(root, { recursive: true, force: true });
});
afterEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
  localStorage.clear();
  resetConnectedAccountsCache();
});

const messages = (issues: { message: string }[]) => issues.map((i) => i.message);

describe("checkAutomationReadiness", () => {
  it("blocks on a required connection until it is connected", async () => {
    const a = automation({ taskTemplate: { prompt: "p", requiredConnectionIds: ["gmail"] }, referencedContext: [mention("connection", "google-workspace", "Google")] });
    const before = await checkAutomationReadiness(a, U);
    expect(before.ok).toBe(false);
    expect(before.blockers).toEqual([
      { kind: "connection", refId: "google-workspace", label: "Google", message: "Google is not connected. Connect it before enabling this automation.", action: "connect" },
    ]);
    await createConnectedAccount({ ctx: { userId: "u1", workspaceId: "ws-1" }, providerId: "google-workspace", accountLabel: "me", authType: "oauth2" });
    expect(await checkAutomationReadiness(a, U)).toEqual({ blockers: [], warnings: [], ok: true });
  });

  it("warns about missing or disabled skills and MCP servers without approved tools; blocks a missing server", async () => {
    await getCoworkerBackend().put("builder_skills", { id: "skill-1", userId: "u1", workspaceId: "ws-1", name: "Invoice helper", source: "user", enabled: false, createdAt: "2026-01-01T00:00:00Z" });
    const server = await createMcpServer({ userId: "u1", workspaceId: "ws-1", name: "Files MCP", transport: "http", url: "http://127.0.0.1:1/mcp" } as never);
    await getCoworkerBackend().put(MCP_TOOL_SNAPSHOTS, { id: "t1", serverId: server.id, name: "read", approved: true, enabled: false });
    const a = automation({
      taskTemplate: { prompt: "p", skillIds: ["email-ops", "nope"] },
      referencedContext: [mention("skill", "skill-1", "Invoice helper"), mention("mcp", server.id, "Files MCP"), mention("mcp", "mcp-gone", "Gone")],
    });
    const result = await checkAutomationReadiness(a, U);
    expect(messages(result.warnings)).toEqual(['Referenced skill "nope" was not found.', 'Skill "Invoice helper" is disabled.', 'MCP server "Files MCP" has no approved tools. Approve tools before use.']);
    expect(result.warnings.map((w) => w.action)).toEqual([undefined, "enable", "approve"]);
    expect(messages(result.blockers)).toEqual(['MCP server "mcp-gone" was not found.']);

    await getCoworkerBackend().put(MCP_TOOL_SNAPSHOTS, { id: "t1", serverId: server.id, name: "read", approved: true, enabled: true });
    expect(messages((await checkAutomationReadiness(a, U)).warnings)).not.toContain('MCP server "Files MCP" has no approved tools. Approve tools before use.');
  });

  it("checks referenced memories and workflows once each, also in steps and setup steps", async () => {
    const kept = await createMemoryEntry({ userId: "u1", type: "project", title: "Old fact", content: "x" });
    await archiveMemoryEntry(kept.id);
    const memory = mention("memory", kept.id, "Old fact");
    const step = { id: "s1", title: "t", instruction: "i", referencedContext: [memory, mention("workflow", "wf-missing", "Quarterly close")], required: true, order: 0 };
    const a = automation({
      referencedContext: [memory, mention("memory", "mem-gone", "Client notes")],
      steps: [step],
      setupPlan: { status: "pending", steps: [{ ...step, id: "s2" }] },
    });
    const result = await checkAutomationReadiness(a, U);
    expect(messages(result.blockers)).toEqual(['Referenced memory "Client notes" was not found.', 'Referenced workflow "Quarterly close" was not found.']);
    expect(messages(result.warnings)).toEqual(['Referenced memory "Old fact" is archived.']);
  });

  it.each([
    { name: "a blank path", path: "  ", message: "Folder watch needs a folder path before this automation can run." },
    { name: "a file", path: "FILE", message: "Folder watch path must be a folder, but this path is a file: FILE." },
    { name: "a missing folder", path: "MISSING", message: "Folder watch path is not accessible: MISSING. metadata failed: No such file or directory (os error 2)" },
    { name: "a readable folder", path: "ROOT", message: null },
  ])("a folder watch on $name", async ({ path, message }) => {
    const real = path.replace("FILE", join(root, "notes.txt")).replace("MISSING", join(root, "missing")).replace("ROOT", root);
    const result = await checkAutomationReadiness(automation({}, { kind: "folder_watch", path: real }), U);
    expect(result.blockers).toEqual(message ? [{ kind: "trigger", refId: "folder_watch.path", label: "Folder watch", message: message.replace(path, real) }] : []);
  });

  it("checks file, folder and URL references", async () => {
    const a = automation({
      referencedContext: [
        documentRef("file", "Link", { kind: "url", url: "ftp://x" }),
        documentRef("file", "Site", { kind: "url", url: "https://example.com/a" }),
        documentRef("folder", "Notes", { path: join(root, "notes.txt") }),
        documentRef("file", "Root", { path: root }),
        documentRef("file", "Gone", { path: join(root, "gone.pdf") }),
        documentRef("file", "Fine", { path: join(root, "notes.txt") }),
        mention("folder", "", "Nowhere"),
      ],
    });
    expect(messages((await checkAutomationReadiness(a, U)).blockers)).toEqual([
      "URL reference is invalid: ftp://x",
      `Referenced folder "Notes" points to a file: ${join(root, "notes.txt")}.`,
      `Referenced file "Root" points to a folder: ${root}.`,
      `Referenced file is not accessible: ${join(root, "gone.pdf")}. metadata failed: No such file or directory (os error 2)`,
      'Referenced folder "Nowhere" has no local path.',
    ]);
  });
});
