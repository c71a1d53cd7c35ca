import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ActionRequest } from "./protocol";
import {
  approvalText,
  BASELINE_SKILL_TOOLS,
  checkSkillAllowedTools,
  classifyActionRisk,
  classifyConnectionToolName,
  classifyShellCommand,
  decideApproval,
  getCodeExecApprovalMode,
  policyForAutonomy,
  setCodeExecApprovalMode,
  setConnectionToolRiskLookup,
  type Decision,
  type PolicyTable,
  CODE_EXEC_APPROVAL_MODE_KEY,
} from "./risk";
import { TOOL_REGISTRY, type RiskClass } from "./registry";

/** A tiny localStorage for node. */
class MemoryStorage {
  private items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  clear() {
    this.items.clear();
  }
}

const storage = new MemoryStorage();
beforeEach(() => {
  storage.clear();
  (globalThis as { localStorage?: unknown }).localStorage = storage;
});
afterEach(() => {
  delete (globalThis as { localStorage?: unknown }).localStorage;
  setConnectionToolRiskLookup(undefined);
});

const act = (action: string, args: Record<string, unknown> = {}): ActionRequest => ({ action, ...args });

describe("classifyShellCommand", () => {
  const rows: [string, RiskClass][] = [
    ["dir", "read_only"],
    ["  ls -la", "read_only"],
    ["echo hi", "read_only"],
    ["git status", "read_only"],
    ["node --version", "read_only"],
    ["type secrets.txt", "read_only"],
    ["git log --format=oneline", "read_only"],
    ["rm -rf build", "destructive"],
    ["rm -r old", "destructive"],
    ["del /s /q C:\\tmp", "destructive"],
    ["RMDIR /S x", "destructive"],
    ["reg delete HKCU\\x", "destructive"],
    ["sudo ls", "destructive"],
    ["net user bob /add", "destructive"],
    [":(){ :|:& };:", "destructive"],
    ["cat .env", "credential_access"],
    ["Get-Content C:\\keys\\id.pem", "credential_access"],
    ["printenv", "credential_access"],
    ["set", "credential_access"],
    ["security find-generic-password -s x", "credential_access"],
    ["pip install pandas", "process_exec"],
    ["npm i left-pad", "process_exec"],
    ["winget install x", "process_exec"],
    ["x && ls", "process_exec"],
    ["python script.py", "process_exec"],
    ["lsblk", "process_exec"],
  ];
  it.each(rows)("%s → %s", (command, risk) => {
    expect(classifyShellCommand(command)).toBe(risk);
  });
});

describe("classifyConnectionToolName", () => {
  const rows: [string, RiskClass][] = [
    ["github.list_issues", "external_read"],
    ["google.gmail.list_labels", "external_read"],
    ["search_contacts", "external_read"],
    ["google.calendar.delete_event", "destructive"],
    ["google.gmail.send", "external_send"],
    ["slack.send_message", "external_send"],
    ["x.schedule_post", "external_send"],
    ["google.docs.create", "external_write"],
    ["github.open_pr", "external_write"],
    ["google.gmail.read", "external_read"],
    ["hubspot.ping", "external_read"],
  ];
  it.each(rows)("%s → %s", (tool, risk) => {
    expect(classifyConnectionToolName(tool)).toBe(risk);
  });
});

describe("classifyActionRisk", () => {
  it("registry names differ from their base risk only where intended", () => {
    const differing = TOOL_REGISTRY.filter((entry) => !["cli.run", "connection.call"].includes(entry.name))
      .filter((entry) => classifyActionRisk(act(entry.name)) !== entry.baseRisk)
      .map((entry) => entry.name);
    expect(differing.sort()).toEqual(
      ["window.list", "web.search", "web.batch_search", "web.open_result", "web.extract_page", "web.extract_contact_info", "web.verify_source"].sort(),
    );
  });

  const rows: [string, ActionRequest, RiskClass][] = [
    ["unknown action", act("desktop.teleport"), "process_exec"],
    ["declared risk may raise", act("cli.run", { cmd: "echo hi", risk: "external_send" }), "external_send"],
    ["declared risk cannot lower", act("cli.run", { cmd: "python x.py", risk: "read_only" }), "process_exec"],
    ["declared risk outside the classes is ignored", act("cli.run", { cmd: "echo hi", risk: "harmless" }), "read_only"],
    ["connection tool by name", act("connection.call", { connection: "slack", tool: "slack.send_message" }), "external_send"],
    ["connection risk the action names is ignored", act("connection.call", { tool: "slack.send_message", risk: "read_only" }), "external_send"],
  ];
  it.each(rows)("%s", (_name, action, risk) => {
    expect(classifyActionRisk(action)).toBe(risk);
  });

  it("the manifest's declared tool risk wins over the name", () => {
    setConnectionToolRiskLookup((tool) => (tool === "slack.send_message" ? "external_write" : undefined));
    expect(classifyActionRisk(act("connection.call", { tool: "slack.send_message" }))).toBe("external_write");
    expect(classifyActionRisk(act("connection.call", { tool: "slack.delete_channel" }))).toBe("destructive");
  });
});

describe("decideApproval", () => {
  const semi = policyForAutonomy("semi");
  const manual = policyForAutonomy("manual");
  const full = policyForAutonomy("full");
  const blocking: PolicyTable = { ...full, process_exec: "block", destructive: "block" };
  type Row = { name: string; action: ActionRequest; table: PolicyTable; mode: string | undefined; codeMode?: string; expected: [RiskClass, Decision] };
  const rows: Row[] = [
    { name: "semi file.write", action: act("file.write", { path: "a" }), table: semi, mode: "semi", expected: ["local_write", "auto"] },
    { name: "semi file.write critical", action: act("file.write", { critical: true }), table: semi, mode: "semi", expected: ["local_write", "ask"] },
    { name: "semi critical as text", action: act("file.write", { critical: "true" }), table: semi, mode: "semi", expected: ["local_write", "auto"] },
    { name: "semi browser.login", action: act("browser.login"), table: semi, mode: "semi", expected: ["credential_access", "ask"] },
    { name: "semi file.delete", action: act("file.delete"), table: semi, mode: "semi", expected: ["destructive", "ask"] },
    { name: "semi send tool", action: act("connection.call", { tool: "x.send_message" }), table: semi, mode: "semi", expected: ["external_send", "ask"] },
    { name: "semi unknown action", action: act("desktop.teleport"), table: semi, mode: "semi", expected: ["process_exec", "ask"] },
    { name: "semi tab listing reads the browser", action: act("browser.list_tabs"), table: semi, mode: "semi", expected: ["external_read", "auto"] },
    { name: "full process.kill", action: act("process.kill"), table: full, mode: "full", expected: ["destructive", "ask"] },
    { name: "full cli.run dir", action: act("cli.run", { cmd: "dir" }), table: full, mode: "full", expected: ["read_only", "auto"] },
    { name: "full cli.run format as an option", action: act("cli.run", { cmd: "git log --format=oneline" }), table: full, mode: "full", expected: ["read_only", "auto"] },
    { name: "full cli.run format as the command", action: act("cli.run", { cmd: "format C: /q" }), table: full, mode: "full", expected: ["destructive", "ask"] },
    { name: "full cat .env", action: act("cli.run", { cmd: "cat .env" }), table: full, mode: "full", expected: ["credential_access", "auto"] },
    { name: "semi cat .env", action: act("cli.run", { cmd: "cat .env" }), table: semi, mode: "semi", expected: ["credential_access", "ask"] },
    { name: "manual cat .env", action: act("cli.run", { cmd: "cat .env" }), table: manual, mode: "manual", expected: ["credential_access", "ask"] },
    {
      name: "declared read_only rm -rf asks in full",
      action: act("cli.run", { cmd: "rm -rf build", risk: "read_only" }),
      table: full,
      mode: "full",
      expected: ["destructive", "ask"],
    },
    { name: "manual file.read", action: act("file.read"), table: manual, mode: "manual", expected: ["read_only", "ask"] },
    { name: "full unknown action", action: act("desktop.teleport"), table: full, mode: "full", expected: ["process_exec", "auto"] },
    { name: "manual unknown action", action: act("desktop.teleport"), table: manual, mode: "manual", expected: ["process_exec", "ask"] },
    { name: "other mode uses the table", action: act("process.start"), table: semi, mode: undefined, expected: ["process_exec", "ask"] },
    { name: "code.execute default asks in full", action: act("code.execute", { code: "1" }), table: full, mode: "full", expected: ["process_exec", "ask"] },
    {
      name: "code.execute auto_local runs in manual",
      action: act("code.execute", { code: "1" }),
      table: manual,
      mode: "manual",
      codeMode: "auto_local",
      expected: ["process_exec", "auto"],
    },
    {
      name: "code.execute with network asks even in auto_local",
      action: act("code.execute", { code: "1", allow_network: true }),
      table: full,
      mode: "full",
      codeMode: "auto_local",
      expected: ["process_exec", "ask"],
    },
    {
      name: "code.execute auto_local still asks with a private key among its inputs",
      action: act("code.execute", { code: "1", input_refs: ["~/data.csv", "~/.ssh/id_ed25519"] }),
      table: full,
      mode: "full",
      codeMode: "auto_local",
      expected: ["credential_access", "ask"],
    },
    {
      name: "auto_local in capitals does not count",
      action: act("code.execute", { code: "1" }),
      table: full,
      mode: "full",
      codeMode: "AUTO_LOCAL",
      expected: ["process_exec", "ask"],
    },
    { name: "install always asks", action: act("code.install_package", { package: "x" }), table: full, mode: "full", expected: ["process_exec", "ask"] },
    { name: "automation block in full", action: act("process.start"), table: blocking, mode: "full", expected: ["process_exec", "block"] },
    { name: "automation block in semi too", action: act("process.start"), table: blocking, mode: "semi", expected: ["process_exec", "block"] },
    { name: "block beats the destructive-command ask", action: act("cli.run", { cmd: "rm -rf /" }), table: blocking, mode: "semi", expected: ["destructive", "block"] },
    {
      name: "block beats auto_local code runs",
      action: act("code.execute", { code: "1" }),
      table: blocking,
      mode: "manual",
      codeMode: "auto_local",
      expected: ["process_exec", "block"],
    },
    { name: "declared risk outside the table asks", action: act("file.read"), table: {}, mode: "full", expected: ["read_only", "ask"] },
  ];
  it.each(rows)("$name", ({ action, table, mode, codeMode, expected }) => {
    if (codeMode) storage.setItem(CODE_EXEC_APPROVAL_MODE_KEY, codeMode);
    const { risk, decision } = decideApproval(action, table, mode);
    expect([risk, decision]).toEqual(expected);
  });

  it("the default table is the semi table", () => {
    expect(decideApproval(act("file.delete")).decision).toBe("ask");
    expect(decideApproval(act("file.read")).decision).toBe("auto");
  });
});

describe("code-execution approval mode", () => {
  it("round-trips and falls back to always_ask", () => {
    expect(getCodeExecApprovalMode()).toBe("always_ask");
    setCodeExecApprovalMode("auto_local");
    expect(getCodeExecApprovalMode()).toBe("auto_local");
    delete (globalThis as { localStorage?: unknown }).localStorage;
    expect(getCodeExecApprovalMode()).toBe("always_ask");
    expect(() => setCodeExecApprovalMode("auto_local")).not.toThrow();
  });
});

describe("checkSkillAllowedTools", () => {
  const browsing = { name: "web-browse", allowedTools: ["browser.open", "browser.read"] };
  it.each([
    ["file.write", [browsing], true],
    ["browser.read", [browsing], true],
    ["ask_user", [browsing], true],
    ["file.delete", [browsing], false],
    ["cli.run", [{ name: "open", allowedTools: [] }], true],
    ["cli.run", [], true],
  ] as const)("%s", (name, skills, ok) => {
    expect(checkSkillAllowedTools(act(name), { activeSkills: [...skills] }).ok).toBe(ok);
  });

  it("the refusal names the skills and the allowed list in order", () => {
    const other = { name: "mail", allowedTools: ["connection.call", "browser.read"] };
    const verdict = checkSkillAllowedTools(act("cli.run"), { activeSkills: [browsing, other] });
    expect(verdict).toEqual({
      ok: false,
      reason:
        "blocked_by_active_skill_allowed_tools:cli.run; active=web-browse, mail; allowed=browser.open, browser.read, connection.call, " +
        BASELINE_SKILL_TOOLS.join(", "),
    });
  });

  it("the baseline holds 52 names ending with screen.verify", () => {
    expect(BASELINE_SKILL_TOOLS).toHaveLength(52);
    expect(BASELINE_SKILL_TOOLS).not.toContain("file.delete");
    expect(BASELINE_SKILL_TOOLS).not.toContain("artifact.convert");
    expect(BASELINE_SKILL_TOOLS.at(-1)).toBe("screen.verify");
  });
});

describe("approvalText", () => {
  it("code.execute summary", () => {
    const text = approvalText(act("code.execute", { code: "import x\r\n\n  \nprint(1)\n", input_refs: ["a.csv", "ref-2"], allow_network: true }), "process_exec");
    expect(text.argsSummary).toBe(
      "Purpose: Python data analysis / transformation\nCode size: 2 non-empty line(s)\nInputs: a.csv, ref-2\nTimeout: 45s\nNetwork: requested (requires approval)",
    );
  });
  it("install with a reason", () => {
    expect(approvalText(act("code.install_package", { package: "polars", reason: "speed" }), "process_exec").argsSummary).toBe("Package: polars\nReason: speed");
  });
  it("other actions show the redacted action", () => {
    const text = approvalText(act("browser.login", { domain: "x.hu", password: "hunter2" }), "credential_access");
    expect(text.reason).toBe("Action browser.login is classified credential_access and needs approval.");
    expect(text.argsSummary).toBe('{"action":"browser.login","domain":"x.hu","password":"redacted"}');
  });
});
