import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { AgentStep } from "../../src/agent/core/types";
import { STOPPED_TEXT } from "../../src/agent/loop/run-state";
import { normalizeArtifactManifest } from "../../src/artifacts/model";
import { AgentAnswerBox } from "../../src/chat/agent/AgentAnswerBox";
import { installBridge, manifest } from "./fixtures";

afterEach(() => {
  cleanup();
  delete window.__VARNOK__;
});

const PATH = "C:\\Users\\me\\out\\Report.pdf";
const made = manifest();
const card = normalizeArtifactManifest(made);
let n = 0;
const at = () => `2026-01-01T00:00:${String(n++).padStart(2, "0")}Z`;

function action(tool: string, args: Record<string, unknown>, result: { output?: string; error?: string }): AgentStep[] {
  const id = `c${n}`;
  return [
    { id, type: "tool_call", tool, input: JSON.stringify({ action: tool, ...args }), timestamp: at() },
    { id: `${id}-result`, type: result.error ? "error" : "tool_result", tool, ...result, timestamp: at() },
  ];
}

const renderPdf = () => action("artifact.render_pdf", { title: "Report" }, { output: JSON.stringify(made) });
const verify = (readable: boolean, errors: string[] = []) =>
  action("artifact.verify", { path: PATH }, { output: JSON.stringify({ exists: true, readable, errors, containsExpectedText: [], warnings: [] }) });
const verifyRefused = () => action("artifact.verify", { path: PATH }, { error: "artifact_verify: no such file" });
const editPdf = () => action("artifact.pdf_watermark", { path: PATH, text: "DRAFT" }, { output: "ok" });
const verifyOther = () => action("artifact.verify", { path: "C:\\Users\\me\\out\\Other.pdf" }, { output: JSON.stringify({ exists: true, readable: true, errors: [] }) });

const STATUS = { completed: ["complete", "Kész."], failed: ["error", "A feladat nem sikerült."], stopped: ["complete", STOPPED_TEXT] } as const;

function badges(steps: AgentStep[], end: keyof typeof STATUS) {
  installBridge(() => {
    throw "no preview";
  });
  const [status, finalText] = STATUS[end];
  const { container } = render(
    <AgentAnswerBox
      steps={steps}
      status={status}
      finalText={finalText}
      isError={status === "error"}
      artifacts={[card]}
      onApprovalDecision={vi.fn()}
      askAnswer=""
      setAskAnswer={vi.fn()}
      onAskSubmit={vi.fn()}
      onStop={vi.fn()}
      onPreviewArtifact={vi.fn()}
      onArtifactsChanged={vi.fn()}
      onSteer={vi.fn()}
    />,
  );
  return [...container.querySelectorAll(".av-card .av-badge")].map((b) => `${b.className.replace(/.*av-badge--/, "")}:${b.textContent}`).filter((b) => !b.startsWith("neutral"));
}

const GREEN = ["ok:exists", "ok:readable", "ok:verified"];

describe("an artifact card in its own run", () => {
  it.each([
    ["completed, rendered only", () => renderPdf(), "completed", GREEN],
    ["failed, rendered only", () => renderPdf(), "failed", ["warn:not verified"]],
    ["stopped, rendered only", () => renderPdf(), "stopped", ["warn:not verified"]],
    ["failed, checked after the render", () => [...renderPdf(), ...verify(true)], "failed", GREEN],
    ["stopped, checked and then changed", () => [...renderPdf(), ...verify(true), ...editPdf()], "stopped", ["warn:not verified"]],
    ["failed, changed and checked again", () => [...renderPdf(), ...editPdf(), ...verify(true)], "failed", GREEN],
    ["failed, only another file was checked", () => [...renderPdf(), ...verifyOther()], "failed", ["warn:not verified"]],
    ["completed, the last check failed", () => [...renderPdf(), ...verify(true), ...verify(false, ["no text layer"])], "completed", ["warn:check failed"]],
    ["failed, the check itself was refused", () => [...renderPdf(), ...verifyRefused()], "failed", ["warn:check failed"]],
    ["completed, a failed check then a passing one", () => [...renderPdf(), ...verify(false), ...verify(true)], "completed", GREEN],
  ] as const)("%s", (_name, steps, end, expected) => {
    expect(badges(steps(), end)).toEqual(expected);
  });

  it("the details say why: the failed check's reason, or that nothing checked the file after its last change", () => {
    badges([...renderPdf(), ...verify(false, ["no text layer"])], "failed");
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(screen.getByText("Verification:").parentElement!.textContent).toBe("Verification: check failed: no text layer");
    cleanup();
    badges(renderPdf(), "stopped");
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(screen.getByText("Verification:").parentElement!.textContent).toBe("Verification: not checked after the last change");
  });
});
