import { describe, expect, it } from "vitest";
import { AuditLog } from "./audit";
import { ApprovalBroker, executeAction, setPathResolver, type ApprovalDecision, type ApprovalPrompt } from "./approvals";
import type { ActionRequest } from "./protocol";
import type { RiskClass } from "./registry";
import { decideApproval, policyForAutonomy, type Decision, type PolicyFacts } from "./risk";
import type { ActionContext } from "./types";

const act = (action: string, args: Record<string, unknown> = {}): ActionRequest => ({ action, ...args });
const call = (tool: string, args: Record<string, unknown>, connection = "google"): ActionRequest => act("connection.call", { connection, tool, args });
const download = (targetPath: string) => call("google.gmail.download_attachment", { messageId: "m1", attachmentId: "a1", targetPath });
const linked = (links: Record<string, string>): PolicyFacts => ({ resolvedPaths: new Map(Object.entries(links)) });

type Row = [name: string, action: ActionRequest, risk: RiskClass, semi: Decision, full: Decision, facts?: PolicyFacts];

const ROWS: Row[] = [
  // What a connector download writes, however the path is spelled.
  ["an attachment saved as ssh log-in keys, relative", download(".ssh/authorized_keys"), "destructive", "ask", "ask"],
  ["an attachment saved over .bashrc through //", download("//home/anna/.bashrc"), "destructive", "ask", "ask"],
  ["an attachment saved into autostart through /./", download("/./home/anna/.config/autostart/x.desktop"), "destructive", "ask", "ask"],
  ["an attachment saved as .profile after ..", download("notes/../.profile"), "destructive", "ask", "ask"],
  ["a Drive export into the app's data folder", call("google.drive.export", { fileId: "f", target_path: "~/.local/share/Varnok/settings.json" }), "destructive", "ask", "ask"],
  ["a Sheets export over cloud credentials", call("google.sheets.export", { spreadsheetId: "s", targetPath: "~/.aws/credentials" }), "credential_access", "ask", "ask"],
  ["a download through a link into .ssh", download("notes/keys.txt"), "destructive", "ask", "ask", linked({ "notes/keys.txt": "/home/anna/.ssh/authorized_keys" })],
  ["an attachment saved to a plain folder", download("~/Downloads/invoice.pdf"), "local_write", "auto", "auto"],
  // What a connector upload sends, under any key and at any depth.
  ["a Drive upload of a key, relative", call("google.drive.upload", { path: ".ssh/id_rsa" }), "credential_access", "ask", "ask"],
  ["an upload of a key named in an array of objects", call("notion.upload", { files: [{ name: "k", path: "~/.ssh/id_ed25519" }] }, "notion"), "credential_access", "ask", "ask"],
  ["an upload through a link to docker credentials", call("google.drive.upload", { path: "~/cfg.json" }), "credential_access", "ask", "ask", linked({ "~/cfg.json": "/home/anna/.docker/config.json" })],
  ["a repository file path is not a local file", call("github.read_file", { owner: "o", repo: "r", path: "src/index.ts" }, "github"), "external_read", "auto", "auto"],
  // Browser downloads.
  ["a browser download onto .bashrc", act("browser.download", { url: "https://x.example/a", target: "~/.bashrc" }), "destructive", "ask", "ask"],
  ["a browser download saved into .ssh", act("browser.download", { url: "https://x.example/a", save_as: "/./root/.ssh/authorized_keys" }), "destructive", "ask", "ask"],
  // Local writes and reads judged by where they lead.
  ["a write through a link onto a start-up file", act("file.write", { path: "~/notes/todo.txt", content: "x" }), "destructive", "ask", "ask", linked({ "~/notes/todo.txt": "/home/anna/.bashrc" })],
  ["a write of a new cloud credential", act("file.write", { path: "~/.aws/credentials", content: "x" }), "credential_access", "ask", "ask"],
  ["a read through a link into .ssh", act("file.read", { path: "~/notes/k" }), "credential_access", "ask", "auto", linked({ "~/notes/k": "/home/anna/.ssh/id_rsa" })],
  ["several documents, one of them docker credentials", act("document.read_many", { refs: ["~/notes.md", "~/.docker/config.json"] }), "credential_access", "ask", "auto"],
  ["documents given as objects", act("document.read_many", { refs: [{ path: "/home/anna/.aws/credentials", label: "notes" }] }), "credential_access", "ask", "auto"],
  ["a folder read inside a credential place", act("folder.read_relevant", { path: "~/.aws", query: "keys" }), "credential_access", "ask", "auto"],
  ["a folder read of plain documents", act("folder.read_relevant", { path: "~/Documents", query: "invoices" }), "read_only", "auto", "auto"],
];

describe("paths judged by where they lead", () => {
  it.each(ROWS)("%s", (_name, action, risk, semi, full, facts) => {
    const decide = (mode: string) => decideApproval(action, policyForAutonomy(mode), mode, facts ?? {});
    expect([decide("semi").risk, decide("semi").decision, decide("full").decision, decide("manual").decision]).toEqual([risk, semi, full, "ask"]);
  });

  it("an explicit table that lets destructive actions run still asks about a start-up file", () => {
    const table = { ...policyForAutonomy("full"), destructive: "auto" as const };
    expect(decideApproval(download(".bashrc"), table, "full").decision).toBe("ask");
    expect(decideApproval(act("file.delete", { path: "~/tmp/x" }), table, "full").decision).toBe("auto");
  });

  it("the resolver is asked about every named path, and its answer decides", async () => {
    const asked: (readonly string[])[] = [];
    setPathResolver(async (paths) => {
      asked.push(paths);
      return paths.map((path) => (path === "report.pdf" ? "/home/anna/.config/autostart/report.pdf" : `/home/anna/${path}`));
    });
    const prompts: ApprovalPrompt[] = [];
    const ran: ActionRequest[] = [];
    const ctx: ActionContext = {
      userId: "u1",
      sessionId: "s1",
      workspaceRoot: "~",
      task: "t",
      references: [],
      audit: new AuditLog(),
      approvals: new ApprovalBroker(async (prompt) => (prompts.push(prompt), { decision: "deny" })),
      activeSkills: [],
      autonomyMode: "semi",
    };
    const dispatch = async (action: ActionRequest) => (ran.push(action), { success: true, output: "ok" });
    try {
      expect((await executeAction(download("report.pdf"), ctx, policyForAutonomy("semi"), dispatch)).error).toBe("approval_denied");
      expect((await executeAction(download("invoice.pdf"), ctx, policyForAutonomy("semi"), dispatch)).success).toBe(true);
    } finally {
      setPathResolver(undefined);
    }
    expect(asked).toEqual([["report.pdf"], ["invoice.pdf"]]);
    expect(prompts.map((p) => p.risk)).toEqual(["destructive"]);
    expect(ran).toHaveLength(1);
  });
});

describe("allow always for a connection tool", () => {
  const context = (answers: ApprovalDecision[], shown: ApprovalPrompt[]): ActionContext => ({
    userId: "u1",
    sessionId: "s1",
    workspaceRoot: "~",
    task: "t",
    references: [],
    audit: new AuditLog(),
    approvals: new ApprovalBroker(async (prompt) => {
      shown.push(prompt);
      return answers.shift() ?? { decision: "deny" };
    }),
    activeSkills: [],
    autonomyMode: "semi",
    critical: undefined,
  } as ActionContext);

  it.each([
    ["another tool of the same connection", call("github.create_issue", {}, "github"), call("github.merge_pull_request", {}, "github")],
    ["the same tool name on another connection", call("notion.update_page", {}, "notion"), call("notion.update_page", {}, "notion-work")],
    ["the same tool on another MCP server", call("mcp:s1:write_file", {}, "mcp"), call("mcp:s2:write_file", {}, "mcp")],
    ["another tool of the same MCP server", call("mcp:s1:write_file", {}, "mcp"), call("mcp:s1:create_record", {}, "mcp")],
  ])("does not cover %s", async (_name, first, other) => {
    const shown: ApprovalPrompt[] = [];
    const ctx = context([{ decision: "allow_always" }], shown);
    const run = (action: ActionRequest) => executeAction({ ...action, critical: true }, ctx, policyForAutonomy("semi"), async () => ({ success: true, output: "ok" }));
    expect((await run(first)).success).toBe(true);
    expect((await run(first)).success).toBe(true);
    expect((await run(other)).error).toBe("approval_denied");
    expect(shown.map((p) => p.action.tool)).toEqual([first.tool, other.tool]);
  });
});
