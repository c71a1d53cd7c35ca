import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { AgentStep } from "../../src/agent/core/types";
import { AgentAnswerBox, type AgentAnswerBoxProps } from "../../src/chat/agent";

afterEach(cleanup);

const props = (over: Partial<AgentAnswerBoxProps>): AgentAnswerBoxProps => ({
  steps: [],
  status: "complete",
  onApprovalDecision: vi.fn(),
  askAnswer: "",
  setAskAnswer: vi.fn(),
  onAskSubmit: vi.fn(),
  onStop: vi.fn(),
  finalText: "",
  artifacts: [],
  onPreviewArtifact: vi.fn(),
  onArtifactsChanged: vi.fn(),
  onSteer: vi.fn(),
  ...over,
});

describe("the agent answer hosts the result cards", () => {
  it("draws a sheet query card per query result and the e-mail draft card", () => {
    const steps: AgentStep[] = [
      { id: "a", type: "tool_result", tool: "sheet.query", output: JSON.stringify({ matched_rows: 2, aggregates: { total: 5 } }), timestamp: "t" },
      { id: "b", type: "tool_result", tool: "sheet.query", output: "Could not read", timestamp: "t" },
    ];
    const draft = { id: "email-1-a", to: "a@b.hu", subject: "S", body: "B", status: "local_draft", gmailConnected: false, sources: [], updatedAt: "t" };
    render(<AgentAnswerBox {...props({ steps, emailDraft: draft })} />);
    expect(screen.getAllByTestId("sheet-query-card")).toHaveLength(1);
    expect(screen.getByTestId("email-draft-card")).toBeTruthy();
    expect(screen.getByText("Helyi vázlat (Gmail nincs csatlakoztatva)")).toBeTruthy();
  });

  it("draws no draft card for a record that is not a draft", () => {
    render(<AgentAnswerBox {...props({ emailDraft: "nope" })} />);
    expect(screen.queryByTestId("email-draft-card")).toBeNull();
  });
});
