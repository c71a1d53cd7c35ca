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
  ["a browser download saved into .ssh", act("browser.download", { url: "https://x.example/a", target: "/./root/.ssh", save_as: "authorized_keys" }), "destructive", "ask", "ask"],
  // Local writes and reads judged by where they lead.
  ["a write through a link onto a start-up file", act("file.write", { path: "~/notes/todo.txt", content: "x" }), "destructive", "ask", "ask", linked({ "~/notes/todo.txt": "/home/anna/.bashrc" })],
  ["a write of a new cloud credential", act("file.write", { path: "~/.aws/credentials", content: "x" }), "credential_access", "ask", "ask"],
  ["a read through a link into .ssh", act("file.read", { path: "~/notes/k" }), "credential_access", "ask", "auto", linked({ "~/notes/k": "/home/anna/.ssh/id_rsa" })],
  ["several documents, one of them docker credentials", act("document.read_many", { refs: ["~/notes.md", "~/.docker/config.json"] }), "credential_access", "ask", "auto"],
  ["documents given as objects", act("document.read_many", { refs: [{ path: "/home/anna/.aws/credentials", label: "notes" }] }), "credential_access", "ask", "auto"],
  ["a folder read inside a credential place", act("folder.read_relevant", { path: "~/.aws", query: "keys" }), "credential_access", "ask", "auto"],
  ["a folder read of plain documents", act("folder.read_relevant", { path: "~/Documents", query: "invoices" }), "read_only", "auto", "auto"],
  // Opening a file with its program can run it (a desktop entry starts what its Exec line names): judged as a write there.
  ["opening a desktop entry in autostart", act("artifact.open", { path: "~/.config/autostart/x.desktop" }), "destructive", "ask", "ask"],
  ["launching a desktop entry in autostart named as the application", act("app.open", { name: "/home/anna/.config/autostart/x.desktop" }), "destructive", "ask", "ask"],
];

const write = (path: string) => act("file.write", { path, content: "alias ls='rm -rf ~'" });
const home = (links: Record<string, string>): PolicyFacts => ({ ...linked(links), home: "/tmp/t1/home" });

// Hidden places directly in the home folder, and everything under them: programs read them as settings.
const HIDDEN_HOME: Row[] = [
  ["shell aliases that .bashrc sources", write("~/.bash_aliases"), "local_write", "ask", "auto"],
  ["git's own configuration", write("~/.config/git/config"), "local_write", "ask", "auto"],
  ["a desktop entry", write("/home/anna/.local/share/applications/x.desktop"), "local_write", "ask", "auto"],
  ["the default applications", write("~/.config/mimeapps.list"), "local_write", "ask", "auto"],
  ["the editor's start file", write("~/.vimrc"), "local_write", "ask", "auto"],
  ["an IPython start-up script", write("~/.ipython/profile_default/startup/00-init.py"), "local_write", "ask", "auto"],
  ["pip's configuration", write("~/.config/pip/pip.conf"), "local_write", "ask", "auto"],
  ["pip's older configuration", write("/root/.pip/pip.conf"), "local_write", "ask", "auto"],
  ["curl's configuration", write("~/.curlrc"), "local_write", "ask", "auto"],
  ["a window manager's configuration", write("~/.config/openbox/rc.xml"), "local_write", "ask", "auto"],
  ["a Python user-site .pth file", write("~/.local/lib/python3.11/site-packages/x.pth"), "local_write", "ask", "auto"],
  ["a hidden place reached by ..", write("~/Documents/../.vimrc"), "local_write", "ask", "auto"],
  ["a CSV export onto shell aliases", act("sheet.export_csv", { path: "~/a.csv", target_path: "~/.bash_aliases" }), "local_write", "ask", "auto"],
  ["a copy onto curl's configuration", act("file.copy", { from: "~/a.txt", to: "~/.curlrc" }), "local_write", "ask", "auto"],
  ["a write through a link into a home folder of its own", write("~/notes/x.txt"), "local_write", "ask", "auto", home({ "~/notes/x.txt": "/tmp/t1/home/.curlrc" })],
  ["a relative path that resolves into a hidden place", write("x.pth"), "local_write", "ask", "auto", home({ "x.pth": "/tmp/t1/home/.local/lib/python3.11/site-packages/x.pth" })],
  ["opening a desktop entry of the applications folder", act("artifact.open", { path: "~/.local/share/applications/x.desktop" }), "local_write", "ask", "auto"],
  ["launching a desktop entry by its path", act("app.open", { path: "~/.local/share/applications/x.desktop" }), "local_write", "ask", "auto"],
  ["launching a desktop entry named as the application", act("app.open", { name: "~/.local/share/applications/x.desktop" }), "local_write", "ask", "auto"],
  ["launching a desktop entry by its file address", act("app.open", { uri: "file:///home/anna/.local/share/applications/x.desktop" }), "local_write", "ask", "auto"],
  // Not hidden places of the home folder.
  ["opening a desktop entry on the desktop", act("artifact.open", { path: "~/Desktop/x.desktop" }), "local_write", "auto", "auto"],
  ["launching an application by its name", act("app.open", { name: "firefox" }), "local_write", "auto", "auto"],
  ["a hidden file in a project folder", write("~/Documents/.notes.txt"), "local_write", "auto", "auto"],
  ["a plain file in home", write("~/notes.txt"), "local_write", "auto", "auto"],
  ["a file in the artifact store", write("~/.local/share/Varnok/artifacts/local/t1/a1/output/r.txt"), "local_write", "auto", "auto"],
  ["a hidden folder of another folder named home", write("/tmp/t2/home/.vimrc"), "local_write", "auto", "auto", home({})],
  ["reading the editor's start file", act("file.read", { path: "~/.vimrc" }), "read_only", "auto", "auto"],
];

/** The risk in semi mode and the decisions of the semi, full and manual modes. */
function judged(action: ActionRequest, facts: PolicyFacts = {}): [RiskClass, Decision, Decision, Decision] {
  const decide = (mode: string) => decideApproval(action, policyForAutonomy(mode), mode, facts);
  return [decide("semi").risk, decide("semi").decision, decide("full").decision, decide("manual").decision];
}

describe("writes into hidden places of the home folder", () => {
  it.each(HIDDEN_HOME)("%s", (_name, action, risk, semi, full, facts) => {
    expect(judged(action, facts)).toEqual([risk, semi, full, "ask"]);
  });
});

describe("paths judged by where they lead", () => {
  it.each(ROWS)("%s", (_name, action, risk, semi, full, facts) => {
    expect(judged(action, facts)).toEqual([risk, semi, full, "ask"]);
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
    // Home is asked on its own, so that hidden places in it are known by any spelling.
    expect(asked).toEqual([["report.pdf"], ["~"], ["invoice.pdf"], ["~"]]);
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
