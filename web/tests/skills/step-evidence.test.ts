// @vitest-environment node
import { describe, expect, it } from "vitest";

import type { AgentStep } from "../../src/agent/core/types";
import { outputRefFromStep, stepArtifactUri, stepToEvidence } from "../../src/skills/step-evidence";

const owner = { taskRunId: "task-1", userId: "u1", workspaceId: "w1" };
const step = (fields: Partial<AgentStep> & Pick<AgentStep, "type">): AgentStep => ({ id: "s1", timestamp: "2026-12-15T10:00:00Z", ...fields }) as AgentStep;

describe("stepToEvidence", () => {
  it.each([
    ["narration", step({ type: "narration", output: "Looking" }), { kind: "thinking", title: "Thinking", content: "Looking" }],
    ["a write result", step({ type: "tool_result", tool: "file.write", output: "Wrote ~/a.txt" }), { kind: "file_output", title: "Output file.write", success: true }],
    ["sheet.to_json", step({ type: "tool_result", tool: "sheet.to_json", output: "[]" }), { kind: "read_back", title: "Read-back sheet.to_json" }],
    ["doc.write_txt", step({ type: "tool_result", tool: "doc.write_txt", output: "ok" }), { kind: "file_output" }],
    ["screen.verify", step({ type: "tool_result", tool: "screen.verify", output: "{}" }), { kind: "visual_verification", title: "Visual check" }],
    ["a connection result", step({ type: "tool_result", tool: "connection.call", output: "{}" }), { kind: "connection_output", title: "Connection connection.call" }],
    ["other results", step({ type: "tool_result", tool: "artifact.render_pdf", output: "{}" }), { kind: "tool_result", title: "Step artifact.render_pdf" }],
    ["a failed verification", step({ type: "verification", tool: "task.complete", error: "no read-back" }), { kind: "verification", title: "Verification failed", success: false, content: "no read-back" }],
    ["a call without output", step({ type: "tool_call", tool: "file.read", input: '{"path":"a"}' }), { kind: "tool_call", title: "Called file.read", content: '{"path":"a"}' }],
    ["a blocker", step({ type: "blocked", output: "login" }), { kind: "manual_handoff", title: "Manual handoff required" }],
  ])("%s", (_name, s, want) => {
    expect(stepToEvidence(s, owner)).toMatchObject({ taskRunId: "task-1", userId: "u1", workspaceId: "w1", ...want });
  });

  it("leaves no evidence for unknown step types and cuts long contents", () => {
    expect(stepToEvidence(step({ type: "mystery" as AgentStep["type"] }), owner)).toBeUndefined();
    const long = stepToEvidence(step({ type: "tool_result", tool: "file.read", output: "x".repeat(2001) }), owner)!;
    expect(long.content).toHaveLength(2000);
    expect(long.content.endsWith("…")).toBe(true);
    expect(stepToEvidence(step({ type: "tool_result", tool: "file.read", output: "x".repeat(2000) }), owner)!.content).toHaveLength(2000);
  });
});

describe("step addresses and output references", () => {
  it.each([
    ["a details URL first", { details: { url: "https://x.test/a", path: "/tmp/a.txt" } }, "https://x.test/a"],
    ["a document id", { details: { documentId: "d1" } }, "https://docs.google.com/document/d/d1"],
    ["a target path", { details: { targetPath: "/home/u/out.csv" } }, "/home/u/out.csv"],
    ["an artifact output file", { details: { artifact: { outputFiles: [{ path: "" }, { path: "/s/a.pdf" }] } } }, "/s/a.pdf"],
    ["a web address in the output", { output: 'saved at "https://x.test/p?q=1" ok' }, "https://x.test/p?q=1"],
    ["a POSIX path in the output", { output: "Wrote /home/u/report.csv." }, "/home/u/report.csv"],
    ["the earlier of two paths", { output: "C:\\out\\a.txt then /x/b.txt" }, "C:\\out\\a.txt"],
    ["nothing", { output: "done" }, undefined],
  ])("%s", (_name, fields, want) => {
    expect(stepArtifactUri(step({ type: "tool_result", tool: "file.write", ...fields }))).toBe(want);
  });

  it.each([
    ["a Google document", { tool: "google.docs.create", details: { documentId: "d1" } }, { kind: "google_doc", uri: "https://docs.google.com/document/d/d1", metadata: { documentId: "d1" } }],
    ["a local sheet", { tool: "google.sheets.export_xlsx", details: { targetPath: "/tmp/s.xlsx" } }, { kind: "local_file", label: "s.xlsx" }],
    ["a pull request", { tool: "connection.call", output: "Opened https://github.com/o/r/pull/7" }, { kind: "github_pr", label: "github.com/o/r/pull/7" }],
    ["an issue", { tool: "connection.call", output: "https://github.com/o/r/issues/3" }, { kind: "github_issue" }],
    ["an artifact", { tool: "artifact.render_pdf", details: { artifact: { id: "a1", kind: "pdf", title: "Invoice", outputFiles: [{ path: "/s/i.pdf", label: "i.pdf" }] } } }, { kind: "local_file", label: "Invoice", metadata: { artifactId: "a1", kind: "pdf" } }],
  ])("%s", (_name, fields, want) => {
    expect(outputRefFromStep(step({ type: "tool_result", ...fields }))).toMatchObject(want);
  });

  // The text a skill.run gives back is the skill's instructions; the one it loads for verification names tools.
  const instructions = "## Active Skill\nName: task-verification\nVersion: 1.0.0\n- Files: file.exists and file.read (or file.list/file.tree) on the result.";
  it.each([
    ["a loaded skill's instructions", { tool: "skill.run", output: instructions, details: { skill: "task-verification", runtimeContext: { name: "task-verification" } } }],
    ["a command's output naming a file", { tool: "cli.run", output: "removed /home/u/old-drafts/a.txt" }],
    ["search results", { tool: "web.search", output: "1. Report https://example.test/report" }],
    ["a connection's text naming a local path", { tool: "connection.call", output: "synced /srv/data/export.json" }],
  ])("takes no address from text that names no written file: %s", (_name, fields) => {
    const s = step({ type: "tool_result", ...fields });
    expect(outputRefFromStep(s)).toBeUndefined();
    expect(stepToEvidence(s, owner)!.artifactUri).toBeUndefined();
  });

  it("takes a written file's path from the write's own text", () => {
    expect(outputRefFromStep(step({ type: "tool_result", tool: "file.write", output: "Wrote /home/u/report.csv" }))).toMatchObject({ kind: "local_file", label: "report.csv", uri: "/home/u/report.csv" });
  });

  it("gives no reference for calls, failed results or results without an address", () => {
    expect(outputRefFromStep(step({ type: "tool_call", tool: "file.write", details: { path: "/a.txt" } }))).toBeUndefined();
    expect(outputRefFromStep(step({ type: "tool_result", tool: "file.write", error: "denied", details: { path: "/a.txt" } }))).toBeUndefined();
    expect(outputRefFromStep(step({ type: "tool_result", tool: "file.write", output: "ok" }))).toBeUndefined();
    // A listing of the home folder looked at it; it made nothing.
    expect(outputRefFromStep(step({ type: "tool_result", tool: "file.tree", details: { path: "/home/u" }, output: "/home/u/a.txt" }))).toBeUndefined();
  });
});
