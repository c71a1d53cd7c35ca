import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { AgentStep } from "../../src/agent/core/types";
import type { ArtifactCardModel } from "../../src/artifacts/model";
import { AgentAnswerBox, AgentMessageRow, GoogleOutputCard, SteeringBox, type AgentAnswerBoxProps } from "../../src/chat/agent";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

let seq = 0;
const step = (over: Partial<AgentStep>): AgentStep => ({ id: `s${++seq}`, type: "thinking", timestamp: "2026-01-01T00:00:00Z", ...over });
const call = (tool: string, args: Record<string, unknown> = {}): AgentStep => step({ type: "tool_call", tool, input: JSON.stringify({ action: tool, ...args }, null, 2) });

function props(over: Partial<AgentAnswerBoxProps> = {}): AgentAnswerBoxProps {
  return {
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
  };
}

const header = () => document.querySelector(".agent-header__toggle") as HTMLButtonElement;

describe("AgentAnswerBox header", () => {
  const three = [call("file.read", { path: "/a" }), step({ type: "tool_result", tool: "file.read", output: "ok" }), call("file.list"), call("cli.run", { cmd: "ls" })];
  it.each([
    ["finished: number of tool calls", "complete", three, "3 művelet", "muted"],
    ["no status counts as running", undefined, [], "Gondolkodom…", "running"],
    ["running: progress of the last step", "executing", three, "Parancs futtatása…", "running"],
    ["failed", "error", three, "Sikertelen", "danger"],
  ])("%s", (_name, status, steps, label, tone) => {
    render(<AgentAnswerBox {...props({ status, steps })} />);
    expect(header().textContent).toBe(label);
    expect(header().className).toContain(`agent-header__toggle--${tone}`);
    expect(screen.queryByText("Stop") !== null).toBe(tone === "running");
  });

  it("Stop calls onStop while running", () => {
    const onStop = vi.fn();
    render(<AgentAnswerBox {...props({ status: "executing", onStop })} />);
    expect(screen.getByText("or ESC")).toBeTruthy();
    fireEvent.click(screen.getByText("Stop"));
    expect(onStop).toHaveBeenCalledOnce();
  });
});

describe("AgentAnswerBox step list", () => {
  it("is collapsed at first and shows Getting ready… for a running run without steps", () => {
    render(<AgentAnswerBox {...props({ status: "planning" })} />);
    expect(screen.queryByText("Getting ready…")).toBeNull();
    fireEvent.click(header());
    expect(screen.getByText("Getting ready…")).toBeTruthy();
    fireEvent.click(header());
    expect(screen.queryByText("Getting ready…")).toBeNull();
  });

  it("draws only the drawable steps", () => {
    const steps = [
      step({ type: "plan", output: "Terv: beolvasom" }),
      step({ type: "error", error: "parse failed", output: "raw junk" }),
      step({ type: "approval", tool: "file.delete", output: "reason text" }),
      call("file.read", { path: "/a.txt" }),
      step({ type: "complete", output: "complete text" }),
    ];
    render(<AgentAnswerBox {...props({ steps })} />);
    fireEvent.click(header());
    const list = document.querySelector(".agent-steps")!;
    expect(list.children).toHaveLength(2);
    expect(list.textContent).toContain("Terv: beolvasom");
    expect(list.textContent).toContain("Reading file");
    expect(screen.queryByText("Getting ready…")).toBeNull();
  });
});

describe("AgentAnswerBox cards", () => {
  it("shows the question card with Enter and Küldés submitting only a non-blank answer", () => {
    const onAskSubmit = vi.fn();
    function Host() {
      const [answer, setAnswer] = useState("");
      return <AgentAnswerBox {...props({ status: "waiting_user", askQuestion: "Melyik mappába?", askAnswer: answer, setAskAnswer: setAnswer, onAskSubmit })} />;
    }
    render(<Host />);
    expect(screen.getByText("Melyik mappába?")).toBeTruthy();
    const input = screen.getByPlaceholderText("Válaszod…");
    expect(document.activeElement).toBe(input);
    const send = screen.getByText("Küldés") as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onAskSubmit).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: "Dokumentumok" } });
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    expect(onAskSubmit).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.click(send);
    expect(onAskSubmit).toHaveBeenCalledTimes(2);
    expect(screen.queryByPlaceholderText("Üzenj a futó feladatnak… (irányítás leállítás nélkül)")).toBeNull();
  });

  it("shows the approval card instead of the question and the steering box", () => {
    const onApprovalDecision = vi.fn();
    render(
      <AgentAnswerBox
        {...props({ status: "waiting_user", askQuestion: "Kérdés?", approvalRequest: { action: "cli.run", risk: "system", reason: "Parancs", argsSummary: "" }, onApprovalDecision })}
      />,
    );
    expect(screen.queryByText("Kérdés?")).toBeNull();
    expect(screen.queryByPlaceholderText("Üzenj a futó feladatnak… (irányítás leállítás nélkül)")).toBeNull();
    fireEvent.click(screen.getByText("Elutasítás"));
    expect(onApprovalDecision).toHaveBeenCalledWith("deny");
  });

  it("names the skill an approval would load instead of showing its JSON", () => {
    const argsSummary = JSON.stringify({ action: "skill.run", skill: "pdf-report", input: { task: "Készíts PDF-et", autoSelected: false } });
    render(<AgentAnswerBox {...props({ status: "waiting_user", approvalRequest: { action: "skill.run", risk: "read_only", reason: "Kell a PDF skill", argsSummary } })} />);
    expect(screen.getByText("A Varnok be szeretné tölteni a „pdf-report” skillt.")).toBeTruthy();
    expect(document.body.textContent).not.toContain('"autoSelected"');
    expect(document.body.textContent).not.toContain("Készíts PDF-et");
  });

  it.each([
    ["running", "executing", true],
    ["finished", "complete", false],
  ])("steering box while %s: %s", (_name, status, shown) => {
    render(<AgentAnswerBox {...props({ status })} />);
    expect(screen.queryByPlaceholderText("Üzenj a futó feladatnak… (irányítás leállítás nélkül)") !== null).toBe(shown);
  });

  it("draws the final text as markdown, or as plain danger text for an error", () => {
    const ok = render(<AgentAnswerBox {...props({ finalText: "**Kész** a riport", steps: [call("file.read")] })} />);
    expect(ok.container.querySelector("strong")?.textContent).toBe("Kész");
    expect(ok.container.querySelector(".agent-final--ruled")).toBeTruthy();
    ok.unmount();
    const failed = render(<AgentAnswerBox {...props({ status: "error", isError: true, finalText: "**OpenRouter error 500**" })} />);
    expect(failed.container.querySelector(".agent-final__error")?.textContent).toBe("**OpenRouter error 500**");
    expect(failed.container.querySelector(".agent-final--ruled")).toBeNull();
  });

  it("shows skill pills once per skill and the thinking of the steps", () => {
    const steps = [call("skill.run", { skill: "invoice" }), call("skill.run", { skill: "invoice" }), call("skill.run", { skill: "report" }), step({ type: "plan", output: "Először a számlákat nézem." })];
    render(<AgentAnswerBox {...props({ steps, status: "executing" })} />);
    const pills = [...document.querySelectorAll(".agent-skill")].map((p) => p.textContent);
    expect(pills).toEqual(["📘 Skill: invoice", "📘 Skill: report"]);
    expect(document.querySelector(".agent-skill")?.getAttribute("title")).toBe("Betöltött skill");
    expect(screen.getByText("THINKING")).toBeTruthy();
    expect(screen.getByText("Először a számlákat nézem.")).toBeTruthy();
  });

  it("prefers the live thinking text over the steps' thinking", () => {
    render(<AgentAnswerBox {...props({ steps: [step({ type: "plan", output: "step plan" })], status: "executing", thinking: "live reasoning" })} />);
    expect(screen.getByText("live reasoning")).toBeTruthy();
    expect(screen.queryByText("step plan")).toBeNull();
  });

  it("draws visualisations sanitised in an empty sandbox frame", () => {
    const steps = [step({ type: "tool_result", tool: "visualization.render", output: "Visualization rendered: Bevétel", details: { visualization: { title: "Bevétel", html: "<div>chart</div><script>alert(1)</script>", height: 2000 } } })];
    render(<AgentAnswerBox {...props({ steps })} />);
    const frame = document.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.getAttribute("title")).toBe("Varnok visualization - Bevétel");
    expect(frame.getAttribute("srcdoc")).toContain("chart");
    expect(frame.getAttribute("srcdoc")).not.toContain("script");
    expect(frame.style.height).toBe("820px");
    expect(screen.getByText("Bevétel")).toBeTruthy();
  });

  it("shows one Google card per touched document", () => {
    const steps = [
      { ...call("connection.call", { connection: "google-workspace", tool: "google.sheets.read_values", args: { spreadsheetId: "sh1" } }), id: "g1" },
      step({ id: "g1-result", type: "tool_result", tool: "connection.call", output: "{}", details: { spreadsheetId: "sh1", title: "Kiadások", values: [["Hónap", "Összeg"], ["Jan", "10"]] } }),
    ];
    render(<AgentAnswerBox {...props({ steps })} />);
    const card = screen.getByTestId("google-card");
    expect(card.textContent).toContain("Kiadások");
    expect(card.textContent).toContain("Google Sheet");
    expect(card.textContent).toContain("verified");
    expect(card.textContent).toContain("2 row(s)");
    expect(card.querySelector("tr strong")?.textContent).toBe("Hónap");
  });

  it.each([
    ["opens a web address outside the page", "https://docs.google.com/spreadsheets/d/sh1/edit", true],
    ["leaves a script address alone", "javascript:alert(1)", false],
  ])("Google card Open %s", async (_name, url, opens) => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    render(<GoogleOutputCard preview={{ kind: "google_doc", providerId: "d1", title: "Jegyzet", url, verified: false, textPreview: "első sor\nmásodik sor" }} />);
    expect(screen.getByText("Google Document")).toBeTruthy();
    expect(screen.queryByText("verified")).toBeNull();
    fireEvent.click(screen.getByText("Open"));
    await vi.waitFor(() => expect(open.mock.calls.length > 0 || !opens).toBe(true), { timeout: 30_000 });
    expect(open.mock.calls).toEqual(opens ? [[url, "_blank", "noopener,noreferrer"]] : []);
    open.mockRestore();
  });

  it("draws the message's artifact cards and reports a preview by card id", () => {
    const card: ArtifactCardModel = {
      id: "a1:f1",
      artifactId: "a1",
      title: "Riport",
      kind: "pdf",
      status: "ready",
      mimeType: "application/pdf",
      fileName: "riport.pdf",
      displayName: "Riport",
      verification: { warnings: [], errors: [] },
    };
    const onPreviewArtifact = vi.fn();
    render(<AgentAnswerBox {...props({ artifacts: [card, { ...card, id: "a2:f1", artifactId: "a2" }], selectedArtifactId: "a1:f1", onPreviewArtifact })} />);
    const cards = [...document.querySelectorAll(".av-card")];
    expect(cards.map((c) => c.classList.contains("av-card--selected"))).toEqual([true, false]);
    fireEvent.click(cards[1].querySelector("[title='Open preview']")!);
    expect(onPreviewArtifact).toHaveBeenCalledExactlyOnceWith("a2:f1");
  });
});

describe("SteeringBox", () => {
  it("sends the trimmed text on Enter, clears the input and shows the notice for 8 seconds", () => {
    vi.useFakeTimers();
    const onSteer = vi.fn();
    render(<SteeringBox onSteer={onSteer} />);
    const input = screen.getByPlaceholderText("Üzenj a futó feladatnak… (irányítás leállítás nélkül)") as HTMLInputElement;
    const button = screen.getByText("Irányítás") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onSteer).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: "  inkább CSV-t  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onSteer).toHaveBeenCalledExactlyOnceWith("inkább CSV-t");
    expect(input.value).toBe("");
    expect(screen.getByText("Elküldve — a következő lépésnél veszi figyelembe.")).toBeTruthy();
    act(() => vi.advanceTimersByTime(7999));
    expect(screen.queryByText("Elküldve — a következő lépésnél veszi figyelembe.")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("Elküldve — a következő lépésnél veszi figyelembe.")).toBeNull();
    fireEvent.change(input, { target: { value: "még egy" } });
    fireEvent.click(button);
    expect(onSteer).toHaveBeenLastCalledWith("még egy");
  });
});

describe("AgentMessageRow cowork hint", () => {
  const hint = () => screen.queryByText("Ez egy Cowork feladat.");

  it("shows while running, and Értem hides it on every row for good", () => {
    const first = render(
      <>
        <AgentMessageRow {...props({ status: "executing" })} running />
        <AgentMessageRow {...props({ status: "executing" })} running />
      </>,
    );
    expect(screen.getAllByText("Ez egy Cowork feladat.")).toHaveLength(2);
    expect(document.querySelector(".cowork-hint")?.textContent).toBe(
      "💡 Ez egy Cowork feladat. Varnok lépésenként dolgozik: a THINKING panelben látod a gondolkodását, a lépéslista lenyitható, futás közben az „Irányítás\" mezővel üzenhetsz neki, és a kockázatos műveletekhez jóváhagyást kér.Értem",
    );
    expect(document.querySelector(".assistant-avatar--running")).toBeTruthy();
    fireEvent.click(screen.getAllByText("Értem")[0]);
    expect(hint()).toBeNull();
    expect(localStorage.getItem("varnok_cowork_onboarding_dismissed")).toBe("1");
    first.unmount();
    render(<AgentMessageRow {...props({ status: "executing" })} running />);
    expect(hint()).toBeNull();
  });

  it("is not shown on a finished message", () => {
    render(<AgentMessageRow {...props()} running={false} />);
    expect(hint()).toBeNull();
    expect(document.querySelector(".assistant-avatar--running")).toBeNull();
  });
});

describe("outcomes in the step list", () => {
  // Steps as the operator loop records them: a failure, a denial and a steer hang off their call's id.
  const cases: { name: string; steps: () => AgentStep[]; tool: string; outcome: string; line?: RegExp; mark?: string }[] = [
    {
      name: "a failed action shows its error line under its card",
      steps: () => {
        const c = { ...call("file.read", { path: "~/gone.txt" }), id: "c1" };
        return [c, step({ id: "c1-result", type: "error", tool: "file.read", error: "file_not_found: /home/u/gone.txt" })];
      },
      tool: "file.read",
      outcome: "failed",
      line: /^✕Failed: file_not_found: \/home\/u\/gone\.txt$/,
    },
    {
      name: "a denied action says it was denied",
      steps: () => {
        const c = { ...call("file.delete", { path: "~/a.txt" }), id: "c2" };
        return [c, step({ id: "c2-rejected", type: "approval", tool: "file.delete", error: "approval_denied", output: 'User rejected the "file.delete" action.' })];
      },
      tool: "file.delete",
      outcome: "denied",
      line: /^✕Denied: User rejected the "file\.delete" action\.$/,
    },
    {
      name: "a refused completion loses its check mark and its verification line is a failure",
      steps: () => {
        const c = { ...call("task.complete", { summary: "Done" }), id: "c3" };
        return [
          c,
          step({ type: "verification", tool: "task.complete", output: "Verification failed: no file was written", error: "completion_rejected" }),
          step({ type: "error", tool: "task.complete", error: "completion_rejected", output: "no file was written" }),
        ];
      },
      tool: "task.complete",
      outcome: "failed",
      mark: "x",
    },
    {
      name: "a passed completion keeps its check",
      steps: () => {
        const c = { ...call("task.complete", { summary: "Done" }), id: "c4" };
        return [c, step({ type: "verification", tool: "task.complete", output: "Verification passed: ok" })];
      },
      tool: "task.complete",
      outcome: "passed",
      mark: "check",
    },
  ];
  it.each(cases)("$name", ({ steps, tool, outcome, line, mark }) => {
    const { container } = render(<AgentAnswerBox {...props({ steps: steps() })} />);
    fireEvent.click(header());
    const card = container.querySelector(`.tool-card[data-tool="${tool}"]`)!;
    expect(card.getAttribute("data-outcome")).toBe(outcome);
    expect(card.classList.contains("tool-card--failed")).toBe(outcome === "failed" || outcome === "denied");
    const outcomeLine = card.querySelector(".tool-card__outcome");
    if (line) expect(outcomeLine?.textContent).toMatch(line);
    else expect(outcomeLine).toBeNull();
    if (mark) expect(card.querySelector(".tool-card__tile svg")?.getAttribute("data-icon")).toBe(mark);
    const verification = container.querySelector('[data-step-type="verification"]');
    if (verification) {
      const failed = outcome === "failed";
      expect(verification.className).toContain(failed ? "agent-step-line--danger" : "agent-step-line--success");
      expect(verification.querySelector("svg")?.getAttribute("data-icon")).toBe(failed ? "x" : "check");
    }
  });
});

describe("a failed run's final text", () => {
  it.each([
    ["model JSON error", 'OpenRouter error 500: {"error":{"message":"scripted status 500","code":500}}', "Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni.", true],
    ["model error without JSON", "OpenRouter error 429: Too many requests", "Az AI-szolgáltatás túl sok kérést kapott egyszerre. Üzenet: „Too many requests”.", true],
    ["model error with empty body", "OpenRouter error 502: ", "Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni. Semmi nem változott.", true],
    ["bare JSON", '{"error":"quota exceeded"}', "Valami hiba történt. Üzenet: „quota exceeded”.", true],
    ["a plain sentence stays", "Not signed in.", "Not signed in.", false],
  ])("%s", (_name, finalText, sentence, hasDetail) => {
    const { container } = render(<AgentAnswerBox {...props({ status: "error", isError: true, finalText })} />);
    const shown = container.querySelector(".failure-note__sentence")?.textContent ?? "";
    expect(shown.startsWith(sentence)).toBe(true);
    expect(shown).not.toMatch(/OpenRouter|HTTP|\{"/);
    const details = container.querySelector(".failure-note__details pre");
    expect(details?.textContent ?? null).toBe(hasDetail ? finalText.trim() : null);
  });
});
