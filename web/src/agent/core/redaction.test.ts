import { describe, expect, it } from "vitest";
import { AuditLog, newAuditId, type AuditEntry } from "./audit";
import { ARG_TEXT_LIMIT, redactArgs, redactText, shortenArgsText, truncateAndRedact } from "./redaction";

const bearer40 = "abcdefghijABCDEFGHIJ0123456789_-.~+/=xyz";

describe("redactText", () => {
  const rows: [string, string, string][] = [
    ["authorization header with a bearer token", `Authorization: Bearer ${bearer40}`, "Authorization=redacted"],
    ["short bearer after the key goes too", "authorization: Bearer abc123", "authorization=redacted"],
    ["google api key", "key AIzaSyA1234567890abcdefghij_-x ok", "key redacted ok"],
    ["google oauth token", "ya29.a0AfH6SMBx-y_z", "redacted"],
    ["openai style key", "use sk-proj_abcdefghijklmnopqrstu now", "use redacted now"],
    ["key=value with quotes", 'password = "hunter2", user=bob', 'password=redacted", user=bob'],
    ["access_token in a query", "https://x.hu/cb?access_token=abc&x=1", "https://x.hu/cb?access_token=redacted"],
    ["short tokens known by their shape", "gho_16C7e42F292c6912E771 and 1//0gLq3Wx9YzA-bcdefghij", "redacted and redacted"],
    ["ordinary text", "Wrote 3 rows to out.csv", "Wrote 3 rows to out.csv"],
    // What an approval is about stays readable; only secrets go.
    ["a long path", "/home/anna/.config/autostart/update-checker.desktop", "/home/anna/.config/autostart/update-checker.desktop"],
    ["a user-site path", "~/.local/lib/python3.11/site-packages/zz_init.pth", "~/.local/lib/python3.11/site-packages/zz_init.pth"],
    ["a temporary home", "/tmp/varnok-paths-Xa81bQ/home/.bash_aliases", "/tmp/varnok-paths-Xa81bQ/home/.bash_aliases"],
    ["a long host", "uploads.customer-portal.example-company.com", "uploads.customer-portal.example-company.com"],
    ["a long tool name", "google.gmail.download_attachment", "google.gmail.download_attachment"],
    ["a camel-case tool name", "notion.appendBlockChildrenToPage", "notion.appendBlockChildrenToPage"],
    ["a random token", "key 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b", "key redacted"],
    ["a mixed-case token", "kPq7ZxLmWvRtYbNcDfGhJkLzXcVbNmQwErTy", "redacted"],
    ["a token with underscores", "abc_9f8a7s6d5f4g3h2j1k0l9z8x7c6v5b4n", "redacted"],
    ["a lower-case key after a prefix", "live_kqpzlmwvrtybncdxfghjqwertyuiop", "redacted"],
    ["a base64 secret with slashes", "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgH", "redacted"],
    ["a bearer before a name-like run", "Bearer google.gmail.download_attachment.x", "redacted"],
  ];
  it.each(rows)("%s", (_name, input, expected) => {
    expect(redactText(input)).toBe(expected);
  });
});

describe("redactArgs", () => {
  it("masks secret keys at any depth and cuts long texts", () => {
    const long = "word ".repeat(100);
    const out = JSON.parse(redactArgs({ action: "x", apiKey: "k", nested: { client_secret: { deep: 1 }, note: long }, list: [{ Cookie: "c" }] }));
    expect(out).toEqual({ action: "x", apiKey: "redacted", nested: { client_secret: "redacted", note: long.slice(0, 300) + "..." }, list: [{ Cookie: "redacted" }] });
  });
  const hexName = "~/.config/autostart/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b.desktop";
  const tokenName = "~/.config/autostart/kPq7ZxLmWvRtYbNcDfGhJkLzXcVbNmQwErTy.desktop";
  it.each([
    // What an approval is about is shown, even where the model picked a random-looking name for it.
    ["a token-shaped file name", { action: "file.write", path: tokenName }, { action: "file.write", path: tokenName }],
    ["a hash for a file name", { action: "file.write", path: hexName }, { action: "file.write", path: hexName }],
    ["an export target", { action: "sheet.export_csv", target_path: hexName }, { action: "sheet.export_csv", target_path: hexName }],
    ["a list of paths", { input_refs: ["~/a.csv", tokenName] }, { input_refs: ["~/a.csv", tokenName] }],
    ["a path under a key nobody listed", { note: tokenName }, { note: tokenName }],
    ["a Windows path", { note: "C:\\Users\\anna\\kPq7ZxLmWvRtYbNcDfGhJkLzXcVbNmQwErTy.lnk" }, { note: "C:\\Users\\anna\\kPq7ZxLmWvRtYbNcDfGhJkLzXcVbNmQwErTy.lnk" }],
    ["a tool name", { tool: "mcp.kPq7ZxLmWvRtYbNcDfGhJkLzXcVbNmQwErTy.pay" }, { tool: "mcp.kPq7ZxLmWvRtYbNcDfGhJkLzXcVbNmQwErTy.pay" }],
    ["a host", { serverHost: "kpq7zxlmwvrtybncdfghjklzxcvbnmqwerty.example.com" }, { serverHost: "kpq7zxlmwvrtybncdfghjklzxcvbnmqwerty.example.com" }],
    // Secrets still go, beside a path and inside one.
    ["a token under a plain key", { note: "kPq7ZxLmWvRtYbNcDfGhJkLzXcVbNmQwErTy" }, { note: "redacted" }],
    ["a secret key beside a path", { path: hexName, password: "hunter2" }, { path: hexName, password: "redacted" }],
    ["a token of a known shape in a path", { path: "~/notes/ghp_abcdefghijklmnopqrstuvwxyz0123.txt" }, { path: "~/notes/redacted.txt" }],
    ["a signature in an address's query", { url: `https://files.example.com/${hexName.slice(20)}?sig=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b` }, { url: `https://files.example.com/${hexName.slice(20)}?redacted` }],
    ["a key after a program's path", { cmd: "/usr/bin/tool --key kPq7ZxLmWvRtYbNcDfGhJkLzXcVbNmQwErTy" }, { cmd: "/usr/bin/tool --key redacted" }],
  ])("%s", (_name, args, expected) => {
    expect(JSON.parse(redactArgs(args))).toEqual(expected);
  });

  it("cuts a long path in the middle, and not at all when asked for whole values", () => {
    const path = "~/Documents/notes/" + "a/".repeat(230) + "../".repeat(2) + ".config/autostart/updater.desktop";
    expect(path.length).toBeGreaterThan(ARG_TEXT_LIMIT);
    const cut = JSON.parse(redactArgs({ action: "file.write", path })).path as string;
    expect(cut).toHaveLength(ARG_TEXT_LIMIT);
    expect(cut.startsWith("~/Documents/notes/a/a/")).toBe(true);
    expect(cut.endsWith("a/../../.config/autostart/updater.desktop")).toBe(true);
    expect(cut).toContain("…");
    expect(JSON.parse(redactArgs({ action: "file.write", path }, Infinity)).path).toBe(path);
    const text = "word ".repeat(100);
    expect(JSON.parse(redactArgs({ content: text }, Infinity)).content).toBe(text);
  });

  it("a question asked as text gets whole arguments cut as the audit cuts them", () => {
    const action = { action: "file.write", path: "~/Documents/" + "a/".repeat(200) + ".config/autostart/x.desktop", content: "line ".repeat(200) };
    expect(shortenArgsText(redactArgs(action, Infinity))).toBe(redactArgs(action));
    expect(shortenArgsText("Purpose: totals\nCode size: 3 non-empty line(s)")).toBe("Purpose: totals\nCode size: 3 non-empty line(s)");
    expect(shortenArgsText('"' + "x".repeat(400) + '"')).toBe('"' + "x".repeat(400) + '"');
  });

  it("handles what JSON cannot", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(redactArgs(loop)).toBe("[unserializable]");
    expect(redactArgs(undefined)).toBe("");
    expect(redactArgs("token: abc")).toBe('"token=redacted"');
  });
});

describe("truncateAndRedact", () => {
  it.each([
    ["", 400, ""],
    ["abcdef", 3, "abc..."],
    ["abc", 3, "abc"],
    ["token=xyz", 400, "token=redacted"],
  ])("%s / %d", (input, limit, expected) => {
    expect(truncateAndRedact(input, limit)).toBe(expected);
  });
});

describe("AuditLog", () => {
  it("redacts the three text fields, keeps order and hands copies to the callback", () => {
    const seen: AuditEntry[] = [];
    const log = new AuditLog((entry) => seen.push(entry));
    const base = { timestamp: 1, sessionId: "s", risk: "read_only" as const, category: "files", durationMs: 0 };
    log.record({ ...base, id: newAuditId(), action: "a", argsSummary: { action: "a", password: "p" }, success: true, outputSummary: "row ".repeat(125) });
    log.record({ ...base, id: newAuditId(), action: "b", argsSummary: "secret: s3", success: false, outputSummary: "", error: "token=abc failed" });
    const entries = log.list();
    expect(entries.map((entry) => entry.action)).toEqual(["a", "b"]);
    expect(entries[0].argsSummary).toBe('{"action":"a","password":"redacted"}');
    expect(entries[0].outputSummary).toBe("row ".repeat(100) + "...");
    expect(entries[0]).not.toHaveProperty("error");
    expect(entries[1].argsSummary).toBe("secret=redacted");
    expect(entries[1].error).toBe("token=redacted failed");
    expect(seen).toEqual(entries);
    entries[0].action = "changed";
    expect(log.list()[0].action).toBe("a");
  });

  it("audit ids count up", () => {
    const [a, b] = [newAuditId(), newAuditId()];
    expect(a).toMatch(/^audit-\d+-\d+$/);
    expect(Number(b.split("-")[2])).toBe(Number(a.split("-")[2]) + 1);
  });
});
