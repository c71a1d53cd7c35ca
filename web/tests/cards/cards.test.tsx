import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CalendarEventCard, EmailCard, SheetQueryResultCard, VisualizationBlock, XPostCard, XUserCard } from "../../src/chat/cards";
import { MessageBody } from "../../src/chat/MessageBody";

afterEach(cleanup);

describe("SheetQueryResultCard", () => {
  it("shows the first 50 of many groups and says so", () => {
    const groups = Array.from({ length: 60 }, (_, i) => ({ key: { region: `R${i}` }, aggregates: { sum_net: i * 1000 } }));
    const { container } = render(<SheetQueryResultCard result={{ matched_rows: 600, total_rows: 1200, groups, group_count: 60 }} />);
    expect(container.querySelectorAll("tbody tr")).toHaveLength(50);
    expect(screen.getByText("60 csoportból az első 50 látszik.")).toBeTruthy();
    expect(screen.getByText("Region")).toBeTruthy();
    expect(screen.getByText("Sum Net")).toBeTruthy();
    expect(screen.getByText(`600 / ${(1200).toLocaleString("hu-HU")} sor`)).toBeTruthy();
  });

  it("draws tiles for an ungrouped result", () => {
    render(<SheetQueryResultCard result={{ matched_rows: 3, aggregates: { avg_price: 2.5 } }} />);
    expect(screen.getByText("Avg Price")).toBeTruthy();
    expect(screen.queryByText(/csoportból/)).toBeNull();
  });
});

describe("VisualizationBlock", () => {
  it("renders into an empty sandbox and copies only the sanitised fragment", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.assign(navigator, { clipboard: { writeText } });
    render(<VisualizationBlock html={'<p>Chart</p><script>alert(1)</script>'} title="Sales" height={2000} />);
    const frame = screen.getByTitle("Varnok visualization - Sales") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.style.height).toBe("820px");
    expect(frame.getAttribute("srcdoc")).not.toContain("<script");
    fireEvent.click(screen.getByText("Copy HTML"));
    await waitFor(() => expect(writeText).toHaveBeenCalled());
    const copied = writeText.mock.calls[0]![0] as string;
    expect(copied).toContain("<p>Chart</p>");
    expect(copied).not.toContain("<style>");
    expect(await screen.findByText("Copied")).toBeTruthy();
  });
});

describe("X cards", () => {
  it("shows counts and loads no picture the card names, offering the media as a link", () => {
    const raw = JSON.stringify({
      id: "42",
      text: "Hello",
      author: { username: "varnok", name: "Varnok", profileImageUrl: "https://pbs.example/me.png?d=secret" },
      mediaPreviewUrl: "https://pbs.example/m.png?d=secret",
      metrics: { like_count: 1500, reply_count: -3 },
    });
    const { container } = render(<XPostCard raw={raw} />);
    expect(screen.getByText("1.5K likes")).toBeTruthy();
    expect(screen.getByText("0 replies")).toBeTruthy();
    expect(container.querySelectorAll("img")).toHaveLength(0);
    expect(screen.getByText("Open image").getAttribute("title")).toBe("https://pbs.example/m.png?d=secret");
    expect(screen.getByText("Open on X")).toBeTruthy();
    cleanup();
    const user = render(<XUserCard raw={JSON.stringify({ username: "v", profileImageUrl: "https://pbs.example/u.png?d=secret" })} />);
    expect(user.container.querySelectorAll("img")).toHaveLength(0);
  });

  it("marks a verified user", () => {
    render(<XUserCard raw={JSON.stringify({ username: "v", name: "V", verified: true, metrics: { followers_count: 2_000_000 } })} />);
    expect(screen.getByText("V ✓")).toBeTruthy();
    expect(screen.getByText("2.0M followers")).toBeTruthy();
  });
});

describe("Google cards", () => {
  it.each([
    ["Kiss Anna", false],
    ["anna@pelda.hu", true],
    ["Anna <anna@>", false],
  ])("To %s shows the new recipient pill: %s", (to, shown) => {
    render(<EmailCard raw={JSON.stringify({ to })} />);
    expect(screen.queryByText("New recipient") !== null).toBe(shown);
  });

  it("fails without a signed-in user and keeps the fields", async () => {
    render(<EmailCard raw={JSON.stringify({ to: "a@b.hu", subject: "Szia" })} />);
    fireEvent.click(screen.getByText("Send"));
    expect(await screen.findByText("Google operation needs a signed-in user.")).toBeTruthy();
    expect(screen.getByText("failed")).toBeTruthy();
    expect((screen.getByDisplayValue("Szia") as HTMLInputElement).disabled).toBe(false);
    fireEvent.click(screen.getByText("Edit"));
    expect(screen.getByText("draft")).toBeTruthy();
  });

  it("cannot create an event without an end", () => {
    render(<CalendarEventCard raw={JSON.stringify({ summary: "Meeting", start: "2026-01-01T10:00" })} />);
    expect((screen.getByText("Create") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("fenced card blocks in a message", () => {
  it("draws a card and a visualisation for their languages", () => {
    const content = ["```x_post_card", '{"text":"Poszt","metrics":{"like_count":3}}', "```", "", "```visualization", "<p>V</p>", "```"].join("\n");
    render(<MessageBody content={content} />);
    expect(screen.getByTestId("x-post-card")).toBeTruthy();
    expect(screen.getByTitle("Varnok visualization - Visualization")).toBeTruthy();
  });
});
