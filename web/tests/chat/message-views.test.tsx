import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ModelMetadata, SearchCitation, WebSource } from "../../src/text/citations";
import { webSourcesFromCitations } from "../../src/text/citations";
import { FencedBlockViewsContext, MessageBody } from "../../src/chat/MessageBody";
// Loaded up front so the opener's lazy import resolves at once.
import "../../src/shell/ipc";
import type { ShellBridge } from "../../src/shell/ipc";

afterEach(() => {
  cleanup();
  delete window.__VARNOK__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function installOpener() {
  const opened: unknown[] = [];
  window.__VARNOK__ = {
    label: "main",
    transport: "webkit",
    invoke: async (name, args) => {
      if (name === "plugin:opener|open_url") opened.push((args as { url: string }).url);
      return null;
    },
    transformCallback: () => 1,
    unregisterCallback: () => undefined,
  } satisfies ShellBridge;
  return opened;
}

const cite = (n: number, domain: string, extra: Partial<SearchCitation> = {}): SearchCitation => ({
  citation_id: `cite-${n}`,
  sequence_number: n,
  url: `https://${domain}/page${n}`,
  title: `Title ${n}`,
  domain,
  retrieved_at: "2026-01-01T00:00:00Z",
  ...extra,
});

describe("MessageBody blocks", () => {
  it("renumbers numbered items from 1 and nests bullets", () => {
    const { container } = render(<MessageBody content={"3. first\n7. second\n\n- top\n  - inner\n      - deeper\n- next"} />);
    expect([...container.querySelectorAll(".rm-badge")].map((b) => b.textContent)).toEqual(["1", "2"]);
    expect(container.querySelector(".rm-numbered")!.textContent).toContain("first");
    const top = container.querySelector(".rm-bullets")!;
    expect(top.children).toHaveLength(2);
    const nested = top.children[0].querySelector(".rm-bullets--nested")!;
    expect([...nested.querySelectorAll(":scope > li > .rm-bullet-row")].map((r) => r.textContent)).toEqual(["●inner"]);
    // Six spaces after two: one level further, however deep the indentation.
    const deeper = nested.querySelector(".rm-bullets--nested")!;
    expect(deeper.textContent).toBe("●deeper");
  });

  it("renders a table with alternate rows and inline cells", () => {
    const { container } = render(<MessageBody content={"| Name | Value |\n|---|---|\n| a | **1** |\n| b | 2 |\n| c | 3 |"} />);
    expect([...container.querySelectorAll(".rm-th")].map((c) => c.textContent)).toEqual(["Name", "Value"]);
    const rows = container.querySelectorAll("tbody tr");
    expect([...rows].map((r) => r.className)).toEqual(["", "rm-tr-alt", ""]);
    expect(rows[0].querySelector("strong")!.textContent).toBe("1");
  });

  it("shows model text as text, never as markup", () => {
    const { container } = render(<MessageBody content={'<img src=x onerror="alert(1)"> **<b>x</b>**'} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="alert(1)">');
  });

  it.each([
    ["http link", "[1](http://x.example/)", "http://x.example/"],
    ["mailto link", "[mail](mailto:a@b.example)", "mailto:a@b.example"],
  ])("%s opens through the shell's opener", async (_name, content, url) => {
    const opened = installOpener();
    const { container } = render(<MessageBody content={content} />);
    const link = container.querySelector("a.rm-link")!;
    expect(link.getAttribute("href")).toBe(url);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(opened).toEqual([url]), { timeout: 50_000 });
  });

  it.each(["javascript:alert`1`", "JavaScript:location='//x.example'", "data:text/html,<b>x</b>", "file:///etc/passwd", "/relative"])("a %s link is plain text", (url) => {
    const { container } = render(<MessageBody content={`see [here](${url}) now`} />);
    expect(container.querySelector("a")).toBeNull();
    expect(container.textContent).toBe("see here now");
  });

  it("falls back to a new window when the opener fails", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const { container } = render(<MessageBody content="[x](https://x.example/)" />);
    fireEvent.click(container.querySelector("a")!);
    await vi.waitFor(() => expect(open).toHaveBeenCalled(), { timeout: 50_000 });
    expect(open).toHaveBeenCalledWith("https://x.example/", "_blank", "noopener,noreferrer");
  });

  it("keeps a four-digit bracket as text and an unknown citation as its marker", () => {
    const { container } = render(<MessageBody content={"year [1234] and [5] and [^9]"} />);
    expect(container.querySelector(".rm-paragraph")!.textContent).toBe("year [1234] and [5] and [9]");
    expect(container.querySelector("sup.citation-missing")!.textContent).toBe("[9]");
    expect(container.querySelector(".citation-chip")).toBeNull();
  });

  it("turns known markers into chips labelled by domain", () => {
    const citations = [cite(1, "a.example"), cite(2, "b.example")];
    const { container } = render(<MessageBody content={"Fact[^1,2] and [2]."} citations={citations} />);
    const chips = container.querySelectorAll(".citation-chip");
    expect([...chips].map((c) => c.textContent)).toEqual(["a.example+1", "b.example"]);
  });

  it("a chip with one item opens it on click; several open the popover with a pager", async () => {
    const opened = installOpener();
    const citations = [cite(1, "a.example", { snippet: "first snippet" }), cite(2, "b.example")];
    const { container } = render(<MessageBody content={"One[1] two[1,2]"} citations={citations} />);
    const [single, multi] = container.querySelectorAll(".citation-chip");
    fireEvent.click(single);
    await vi.waitFor(() => expect(opened).toEqual(["https://a.example/page1"]), { timeout: 50_000 });
    fireEvent.click(multi);
    const popover = document.body.querySelector(".citation-popover") as HTMLElement;
    expect(popover.textContent).toContain("first snippet");
    fireEvent.click(within(popover).getByLabelText("Következő forrás"));
    expect(popover.textContent).toContain("Title 2");
    expect(popover.textContent).toContain("2/2");
    fireEvent.click(within(popover).getByLabelText("Következő forrás"));
    expect(popover.textContent).toContain("1/2");
  });

  it("the popover closes 180 ms after the pointer leaves, unless it comes back", () => {
    vi.useFakeTimers();
    const { container } = render(<MessageBody content={"a[1,2]"} citations={[cite(1, "a.example"), cite(2, "b.example")]} />);
    const chip = container.querySelector(".citation-chip")!;
    const popover = () => document.body.querySelector(".citation-popover");
    fireEvent.mouseEnter(chip);
    fireEvent.mouseLeave(chip);
    act(() => vi.advanceTimersByTime(100));
    fireEvent.mouseEnter(popover()!);
    act(() => vi.advanceTimersByTime(500));
    expect(popover()).not.toBeNull();
    fireEvent.mouseLeave(popover()!);
    act(() => vi.advanceTimersByTime(179));
    expect(popover()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(popover()).toBeNull();
  });

  it("shows project citation chips from the project context", () => {
    const { container } = render(
      <MessageBody
        content={"As noted [forrás: Brief#3] and [forras: Other]."}
        projectContext={{ project_context_used: true, citations: [{ label: "Brief#3", sourceTitle: "Project brief", quotePreview: "an excerpt" }] }}
      />,
    );
    const chips = container.querySelectorAll(".citation-chip");
    expect([...chips].map((c) => c.textContent)).toEqual(["📄Project brief", "📄Other"]);
    fireEvent.mouseEnter(chips[0]);
    const popover = document.body.querySelector(".citation-popover")!;
    expect(popover.textContent).toContain("Projektforrás · 3. részlet");
    expect(popover.textContent).toContain("an excerpt");
    expect(popover.textContent).not.toContain("Megnyitás");
  });
});

describe("fenced blocks", () => {
  const Card = ({ raw, userId }: { raw: string; userId?: string }) => <div data-testid="card">{`${raw}|${userId ?? ""}`}</div>;
  const Viz = ({ html }: { html: string }) => <div data-testid="viz">{html}</div>;

  it.each([
    ["Email_Card", "email_card", '{"to":"a@b"}|u1'],
    ["calendar_event_card", "calendar_event_card", '{"to":"a@b"}|u1'],
    ["X_POST_CARD", "x_post_card", '{"to":"a@b"}|'],
  ])("a %s fence shows its card", (lang, key, shown) => {
    render(
      <FencedBlockViewsContext.Provider value={{ [key]: Card }}>
        <MessageBody content={"```" + lang + '\n{"to":"a@b"}\n```'} userId="u1" />
      </FencedBlockViewsContext.Provider>,
    );
    expect(screen.getByTestId("card").textContent).toBe(shown);
  });

  it("a visualisation fence goes to the visualisation view", () => {
    render(
      <FencedBlockViewsContext.Provider value={{ visualization: Viz }}>
        <MessageBody content={"```visualization\n<svg></svg>\n```"} />
      </FencedBlockViewsContext.Provider>,
    );
    expect(screen.getByTestId("viz").textContent).toBe("<svg></svg>");
  });

  it("by default an email_card fence draws the e-mail card", () => {
    render(<MessageBody content={"```email_card\n{\"to\":\"a@b.hu\"}\n```"} />);
    expect(screen.getByTestId("email-card")).toBeTruthy();
  });

  it("without a card view the block is shown as code", () => {
    const { container } = render(
      <FencedBlockViewsContext.Provider value={{}}>
        <MessageBody content={"```email_card\n{}\n```"} />
      </FencedBlockViewsContext.Provider>,
    );
    expect(container.querySelector(".code-block-lang")!.textContent).toBe("email_card");
  });

  it("code blocks highlight, label the language and copy with a 2 second confirmation", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { container } = render(<MessageBody content={"```\nconst a = 1;\n```\n```Python\ndef f(): pass\n```"} />);
    const [plain, python] = container.querySelectorAll(".code-block");
    expect(plain.querySelector(".code-block-lang")!.textContent).toBe("code");
    expect(python.querySelector(".code-block-lang")!.textContent).toBe("Python");
    expect(python.querySelector(".hljs-keyword")!.textContent).toBe("def");
    const button = python.querySelector(".code-copy-btn")!;
    await act(async () => {
      fireEvent.click(button);
    });
    expect(writeText).toHaveBeenCalledWith("def f(): pass");
    expect(button.textContent).toBe("✓ Copied");
    expect(button.className).toContain("code-copy-btn--done");
    await act(async () => {
      vi.advanceTimersByTime(1999);
    });
    expect(button.textContent).toBe("✓ Copied");
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(button.textContent).toBe("Copy");
    Reflect.deleteProperty(navigator, "clipboard");
  });

  it("a copy block copies through the fallback when the clipboard fails and still confirms", async () => {
    const exec = vi.fn(() => true);
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => Promise.reject(new Error("denied")) }, configurable: true });
    const { container } = render(<MessageBody content={"```copy\nDear team,\nthanks\n```"} />);
    expect(container.querySelector(".copy-block-pre")!.textContent).toBe("Dear team,\nthanks");
    const button = container.querySelector(".copy-block-btn")!;
    await act(async () => {
      fireEvent.click(button);
    });
    expect(exec).toHaveBeenCalledWith("copy");
    expect(button.textContent).toBe("Copied");
    expect(document.querySelector("textarea")).toBeNull();
    Reflect.deleteProperty(navigator, "clipboard");
  });
});

describe("sources list and metadata footer", () => {
  const nine = Array.from({ length: 9 }, (_, i) => cite(i + 1, `s${i + 1}.example`, { snippet: i === 4 ? "special words" : undefined }));

  it("summarises, opens, shows the filter from nine sources and filters", () => {
    const { container } = render(<MessageBody content="" citations={nine} />);
    expect(container.querySelectorAll(".message-body > :not(.sources-list):not(.model-meta)")).toHaveLength(0);
    const trigger = container.querySelector(".sources-list__trigger")!;
    expect(trigger.textContent).toBe("Sources: 9 · s1.example, s2.example, s3.example, ...");
    fireEvent.click(trigger);
    const filter = screen.getByPlaceholderText("Filter sources");
    expect(container.querySelectorAll(".sources-list__item")).toHaveLength(9);
    fireEvent.change(filter, { target: { value: "  SPECIAL " } });
    expect([...container.querySelectorAll(".sources-list__title")].map((t) => t.textContent)).toEqual(["Title 5"]);
    fireEvent.change(filter, { target: { value: "nothing like it" } });
    expect(screen.getByText("No matching sources.")).toBeTruthy();
  });

  it("has no filter with eight sources and drops duplicate URLs", () => {
    const sources: WebSource[] = webSourcesFromCitations(nine.slice(0, 8));
    const { container } = render(<MessageBody content="x" sources={[...sources, sources[0]]} />);
    const trigger = container.querySelector(".sources-list__trigger")!;
    expect(trigger.textContent).toContain("Sources: 8");
    fireEvent.click(trigger);
    expect(screen.queryByPlaceholderText("Filter sources")).toBeNull();
    expect(container.querySelector(".sources-list__meta")!.textContent).toBe("s1.example · unknown · low");
  });

  it("shows nothing without sources or metadata", () => {
    const { container } = render(<MessageBody content="" />);
    expect(container.querySelector(".message-body")!.children).toHaveLength(0);
  });

  it("the footer line and pills", () => {
    const metadata: ModelMetadata = {
      provider: "anthropic",
      modelId: "anthropic/claude-sonnet-5",
      displayName: "Core",
      tier: "balanced",
      inputTokens: 1000,
      outputTokens: 234,
      latencyMs: 1530,
      generatedAt: "t",
      toolsUsed: ["web.search", "web.extract_page"],
      webSourcesCount: 3,
      reasoningEffort: "medium",
      searchWarnings: ["thin"],
      quality: { ok: false, reasons: [], sourceCount: 3, citationCount: 0, hasEnoughDetail: true, hasDatesOrFreshness: true },
      costUsd: 0.5,
    };
    const { container } = render(<MessageBody content="" modelMetadata={metadata} />);
    const toggle = container.querySelector(".model-meta__toggle")!;
    expect(toggle.textContent).toBe(`Core · 3 sources · ${(1234).toLocaleString()} tok`);
    fireEvent.click(toggle);
    expect([...container.querySelectorAll(".model-meta .pill")].map((p) => p.textContent)).toEqual([
      "Model: anthropic/claude-sonnet-5",
      "Provider: anthropic",
      "Tier: balanced",
      "Gondolkodás: Kiterjesztett",
      "Latency: 1.5 s",
      "Tools: web.search, web.extract_page",
      "Web quality: needs review",
      "Reason: thin",
    ]);
    expect(container.querySelector(".pill-amber")!.textContent).toBe("Web quality: needs review");
  });
});
