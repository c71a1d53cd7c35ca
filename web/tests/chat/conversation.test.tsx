import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  AnswerActions,
  AssistantBubble,
  ModelPicker,
  modelPopoverPosition,
  NewChatPanel,
  ProjectSourcesUsage,
  STARTER_PROMPTS,
  ThinkingDisclosure,
  UserBubble,
  userInitials,
} from "../../src/chat/conversation";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("userInitials", () => {
  it.each([
    ["anna.kis@example.com", "AK"],
    ["x@example.com", "X"],
    ["a..b@example.com", "AB"],
    ["_bob@example.com", "_B"],
    ["john-smith_jr@example.com", "JS"],
    [undefined, "U"],
    ["", "U"],
  ])("%s → %s", (email, initials) => {
    expect(userInitials(email)).toBe(initials);
  });
});

describe("ModelPicker", () => {
  function Harness({ initial }: { initial: string }) {
    const [model, setModel] = useState(initial);
    return (
      <>
        <ModelPicker model={model} setModel={setModel} />
        <output data-testid="model">{model}</output>
        <div data-testid="outside">outside</div>
      </>
    );
  }

  it("shows Core for an unknown tier and highlights it in the list", () => {
    render(<Harness initial="nonsense" />);
    const pill = document.querySelector(".model-picker") as HTMLElement;
    expect(pill.textContent).toBe("Core");
    fireEvent.click(pill);
    expect(screen.getByText("Model")).toBeTruthy();
    const options = screen.getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["Zudav - FastEveryday tasks", "Core - BalancedComplex workflows", "Zuda - PowerfulMulti-step automation"]);
    expect(options.map((o) => o.getAttribute("aria-selected"))).toEqual(["false", "true", "false"]);
  });

  it("selects a tier and closes; Escape and an outside press close too", () => {
    render(<Harness initial="core" />);
    const pill = document.querySelector(".model-picker") as HTMLElement;
    fireEvent.click(pill);
    fireEvent.click(screen.getAllByRole("option")[2]);
    expect(screen.getByTestId("model").textContent).toBe("zuda");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(pill.textContent).toBe("Zuda");
    fireEvent.click(pill);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(pill);
    fireEvent.pointerDown(screen.getByTestId("outside"));
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(pill);
    fireEvent.pointerDown(screen.getAllByRole("option")[0]);
    expect(screen.queryByRole("listbox")).not.toBeNull();
  });

  const viewport = { width: 1000, height: 800 };
  it.each([
    { name: "above when there is room", pill: { top: 700, bottom: 730, left: 100 }, height: 200, expected: { top: 490, left: 100, width: 282, placement: "above" } },
    { name: "below when the pill is closer to the top than height + 22", pill: { top: 221, bottom: 251, left: 100 }, height: 200, expected: { top: 261, left: 100, width: 282, placement: "below" } },
    { name: "exactly height + 22 stays above", pill: { top: 222, bottom: 252, left: 100 }, height: 200, expected: { top: 12, left: 100, width: 282, placement: "above" } },
    { name: "unmeasured height counts as 238", pill: { top: 250, bottom: 280, left: 5 }, height: undefined, expected: { top: 290, left: 12, width: 282, placement: "below" } },
    { name: "kept inside the right edge", pill: { top: 700, bottom: 730, left: 900 }, height: 200, expected: { top: 490, left: 706, width: 282, placement: "above" } },
  ])("popover $name", ({ pill, height, expected }) => {
    expect(modelPopoverPosition(pill, height, viewport)).toEqual(expected);
  });

  it("narrow windows get a narrower popover, never under 220", () => {
    expect(modelPopoverPosition({ top: 700, bottom: 730, left: 0 }, 200, { width: 260, height: 800 }).width).toBe(236);
    expect(modelPopoverPosition({ top: 700, bottom: 730, left: 0 }, 200, { width: 200, height: 800 }).width).toBe(220);
  });
});

describe("ThinkingDisclosure", () => {
  it("shows nothing for blank thinking", () => {
    const { container } = render(<ThinkingDisclosure thinking={{ content: "  \n " }} running />);
    expect(container.innerHTML).toBe("");
  });

  it("is open while running, closes at the end, then keeps the user's choice", () => {
    const thinking = { content: "Checking **sources**" };
    const { container, rerender } = render(<ThinkingDisclosure thinking={thinking} running />);
    expect(container.querySelector(".thinking__body")!.textContent).toBe("Checking sources");
    expect(container.querySelector(".thinking__pulse")).not.toBeNull();
    rerender(<ThinkingDisclosure thinking={thinking} running={false} />);
    expect(container.querySelector(".thinking__body")).toBeNull();
    fireEvent.click(screen.getByText("THINKING"));
    expect(container.querySelector(".thinking__body")).not.toBeNull();
    rerender(<ThinkingDisclosure thinking={thinking} running={false} />);
    expect(container.querySelector(".thinking__body")).not.toBeNull();
  });
});

describe("bubbles", () => {
  it("user bubble shows the edited label, children, actions and initials", () => {
    render(
      <UserBubble initials="AK" variant="edited_user" actions={<button>act</button>}>
        hello
      </UserBubble>,
    );
    expect(document.querySelector(".user-bubble")!.textContent).toBe("Módosítvahello");
    expect(document.querySelector(".user-avatar")!.textContent).toBe("AK");
    expect(screen.getByText("act")).toBeTruthy();
  });

  it("assistant bubble renders rich content with thinking and a cursor while streaming, else its children", () => {
    const { container, rerender } = render(<AssistantBubble content={"**Hi**"} thinking={{ content: "plan" }} streaming />);
    expect(container.querySelector(".assistant-avatar--running")).not.toBeNull();
    expect(container.querySelector(".thinking__body")!.textContent).toBe("plan");
    expect(container.querySelector(".message-body strong")!.textContent).toBe("Hi");
    expect(container.querySelector(".stream-cursor")).not.toBeNull();
    rerender(<AssistantBubble>Load failed</AssistantBubble>);
    expect(container.querySelector(".assistant-row__body")!.textContent).toBe("Load failed");
    expect(container.querySelector(".stream-cursor")).toBeNull();
  });

  it("answer actions confirm a copy for 2 seconds and show the regenerated mark", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const regenerate = vi.fn();
    render(<AnswerActions text="answer" onRegenerate={regenerate} variant="regenerated_assistant" />);
    const copy = screen.getByTitle("Válasz másolása");
    await act(async () => {
      fireEvent.click(copy);
    });
    expect(writeText).toHaveBeenCalledWith("answer");
    expect(copy.querySelector("[data-icon]")!.getAttribute("data-icon")).toBe("check");
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    expect(copy.querySelector("[data-icon]")!.getAttribute("data-icon")).toBe("copy");
    fireEvent.click(screen.getByTitle("Válasz újragenerálása"));
    expect(regenerate).toHaveBeenCalledOnce();
    expect(screen.getByText("Újragenerálva")).toBeTruthy();
    Reflect.deleteProperty(navigator, "clipboard");
  });
});

describe("ProjectSourcesUsage", () => {
  it.each([
    { name: "not used", usage: { project_context_used: false }, text: "" },
    { name: "searched, none used", usage: { project_context_used: true, searched_project_sources: 4, project_sources_used: [] }, text: "4 projektforrás átvizsgálva" },
    {
      name: "used sources",
      usage: { project_context_used: true, searched_project_sources: 4, project_sources_used: [{ sourceId: "a", title: "Brief" }, { sourceId: "b", title: "Notes" }] },
      text: "Felhasznált forrásokBriefNotes",
    },
  ])("$name", ({ usage, text }) => {
    const { container } = render(<ProjectSourcesUsage usage={usage} />);
    expect(container.textContent).toBe(text);
  });
});

describe("NewChatPanel", () => {
  it("shows six starters and hands the clicked prompt over", () => {
    const onStarter = vi.fn();
    render(<NewChatPanel onStarter={onStarter} />);
    expect(screen.getByText("How can I help you?")).toBeTruthy();
    expect(document.querySelectorAll(".starter-card")).toHaveLength(6);
    fireEvent.click(screen.getByText("Export data to a PDF file"));
    expect(onStarter).toHaveBeenCalledWith(STARTER_PROMPTS[4].prompt);
  });
});
