import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { createMemoryEntry, createSuggestedMemory, getMemoryEntry, listMemoryEntries } from "../../src/memory/entries";
import { relativeAge } from "../../src/memory/page/labels";
import { MemoryPage } from "../../src/memory/page/MemoryPage";

const USER = "user-1";
let backend: MemoryCoworkerBackend;

beforeEach(() => {
  backend = new MemoryCoworkerBackend();
  setCoworkerBackend(backend);
  // Without a database the settings read gives the defaults and the day's chats are empty.
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const tab = (name: RegExp) => screen.getByRole("tab", { name });

describe("relative ages", () => {
  const now = Date.parse("2026-03-10T12:00:00Z");
  it.each([
    [undefined, "never"],
    ["2026-03-10T11:00:00Z", "today"],
    ["2026-03-11T11:00:00Z", "today"],
    ["2026-03-09T11:00:00Z", "yesterday"],
    ["2026-02-10T12:00:00Z", "28d ago"],
    ["2026-01-01T12:00:00Z", "2mo ago"],
  ])("%s → %s", (time, label) => {
    expect(relativeAge(time, now)).toBe(label);
  });
});

describe("the memory page", () => {
  it("says that relevant memories go to the model, and shows a card never used", async () => {
    await createMemoryEntry({ userId: USER, type: "user_profile", title: "Preferred name", content: "User prefers to be called Anna.", source: "agent", confidence: 0.85 });
    render(<MemoryPage userId={USER} projectId={null} />);
    const card = await screen.findByTestId("memory-card");
    expect(card.textContent).toContain("Learned from chat · 85% · used never");
    expect(screen.queryByText(/never shared/)).toBeNull();
    expect(screen.getByText(/relevant memories are sent to the model/)).toBeTruthy();
    expect(tab(/Active/).textContent).toBe("Active 1");
  });

  it("saves a suggestion, and Not now removes one for good", async () => {
    const keep = await createSuggestedMemory({ userId: USER, type: "preference", title: "Short replies", content: "Keep\nit short", metadata: { rationale: "User said so." } });
    const drop = await createSuggestedMemory({ userId: USER, type: "correction", title: "Wrong total", content: "c" });
    render(<MemoryPage userId={USER} projectId={null} />);
    fireEvent.click(await waitFor(() => tab(/Suggested 2/)));
    await screen.findByText("Varnok noticed these from your chats and tasks. Accept to make them active, or reject.");
    const cards = await screen.findAllByTestId("memory-suggestion");
    const byTitle = (title: string) => cards.find((c) => c.textContent!.includes(title))!;
    expect(byTitle("Short replies").querySelector(".memory-card__rationale")?.textContent).toBe("User said so.");
    expect(byTitle("Wrong total").querySelector(".memory-card__rationale")).toBeNull();
    fireEvent.click(within(byTitle("Wrong total")).getByText("Not now"));
    await waitFor(() => expect(screen.getAllByTestId("memory-suggestion")).toHaveLength(1));
    expect(await getMemoryEntry(drop.id)).toBeNull();
    fireEvent.click(within(screen.getByTestId("memory-suggestion")).getByText("Save"));
    await screen.findByText("No suggestions to review.");
    expect((await getMemoryEntry(keep.id))?.status).toBe("active");
    fireEvent.click(tab(/Archived/));
    await screen.findByText("Nothing archived.");
  });

  it("Add memory opens its form with the caret in the title", async () => {
    render(<MemoryPage userId={USER} projectId={null} />);
    await screen.findByText("No active memories yet. Varnok will suggest some as you work.");
    fireEvent.click(screen.getByText("Add memory"));
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Title"));
  });

  it("adds a workspace memory without a project as scope workspace and no workspace id; blank fields save nothing", async () => {
    render(<MemoryPage userId={USER} projectId={null} />);
    await screen.findByText("No active memories yet. Varnok will suggest some as you work.");
    fireEvent.click(screen.getByText("Add memory"));
    fireEvent.change(screen.getByPlaceholderText("Title"), { target: { value: "Units" } });
    fireEvent.click(screen.getByText("Save"));
    expect(await listMemoryEntries({ userId: USER })).toEqual([]);
    fireEvent.change(screen.getByPlaceholderText("What should Varnok remember?"), { target: { value: "Metric" } });
    fireEvent.change(screen.getByLabelText("Memory scope"), { target: { value: "workspace" } });
    fireEvent.click(screen.getByText("Save"));
    await screen.findByTestId("memory-card");
    const [entry] = await listMemoryEntries({ userId: USER });
    expect(entry).toMatchObject({ title: "Units", content: "Metric", type: "preference", scope: "workspace", source: "user" });
    expect(entry.workspaceId).toBeUndefined();
    expect(screen.queryByPlaceholderText("Title")).toBeNull();
  });

  it("summarises an empty day on request and switches to the daily summaries", async () => {
    render(<MemoryPage userId={USER} projectId="proj-1" />);
    await screen.findByText("No active memories yet. Varnok will suggest some as you work.");
    fireEvent.click(screen.getByText("Summarize today"));
    await waitFor(() => expect(tab(/Daily summaries/).getAttribute("aria-selected")).toBe("true"));
    const card = await screen.findByTestId("memory-card");
    expect(card.textContent).toContain("Daily summary — ");
    const [entry] = await listMemoryEntries({ userId: USER, status: ["suggested"] });
    expect(entry).toMatchObject({ type: "episodic", workspaceId: "proj-1", scope: "workspace" });
  });

  it("shows a failed merge on the page and keeps the lists", async () => {
    await createMemoryEntry({ userId: USER, type: "preference", title: "alpha beta gamma", content: "" });
    await createMemoryEntry({ userId: USER, type: "preference", title: "alpha beta gamma", content: "" });
    render(<MemoryPage userId={USER} projectId={null} />);
    await waitFor(() => expect(screen.getAllByTestId("memory-card")).toHaveLength(2));
    backend.put = () => Promise.reject(new Error("disk full"));
    fireEvent.click(screen.getByText("Merge duplicates"));
    await screen.findByText("Error: Merge duplicates failed: disk full");
    expect(screen.getAllByTestId("memory-card")).toHaveLength(2);
    expect(screen.getByText("Merge duplicates")).toBeTruthy();
  });

  it("merges duplicates into the first entry", async () => {
    await createMemoryEntry({ userId: USER, type: "preference", title: "alpha beta gamma", content: "one" });
    await createMemoryEntry({ userId: USER, type: "preference", title: "alpha beta gamma", content: "two" });
    render(<MemoryPage userId={USER} projectId={null} />);
    await waitFor(() => expect(screen.getAllByTestId("memory-card")).toHaveLength(2));
    fireEvent.click(screen.getByText("Merge duplicates"));
    await waitFor(() => expect(screen.getAllByTestId("memory-card")).toHaveLength(1));
    expect(await listMemoryEntries({ userId: USER, status: "archived" })).toHaveLength(1);
  });

  it("exports the user's memories as varnok-memory-<date>.json", async () => {
    await createMemoryEntry({ userId: USER, type: "preference", title: "t", content: "c" });
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return "blob:memory";
    });
    URL.revokeObjectURL = vi.fn();
    const names: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    render(<MemoryPage userId={USER} projectId={null} />);
    await screen.findByTestId("memory-card");
    fireEvent.click(screen.getByText("Export"));
    await waitFor(() => expect(names).toHaveLength(1));
    expect(names[0]).toMatch(/^varnok-memory-\d{4}-\d{2}-\d{2}\.json$/);
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(blobs[0]);
    });
    const parsed = JSON.parse(text);
    expect(parsed.version).toBe(2);
    expect(parsed.entries).toHaveLength(1);
  });

  it("opens the detail dialog, edits, pins and archives", async () => {
    const entry = await createMemoryEntry({ userId: USER, type: "correction", title: "Totals", content: "Use net totals", tags: ["invoice"], metadata: { rationale: "Corrected." } });
    render(<MemoryPage userId={USER} projectId={null} />);
    fireEvent.click(await screen.findByTestId("memory-card"));
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("Why saved");
    expect(dialog.textContent).toContain("#invoice");
    expect(dialog.textContent).toContain("Source: Added by you");
    expect(dialog.textContent).toContain("Used never");
    fireEvent.click(within(dialog).getByText("Edit"));
    fireEvent.change(within(dialog).getByLabelText("Content"), { target: { value: "Use gross totals" } });
    fireEvent.click(within(dialog).getByText("Save"));
    await waitFor(() => expect(screen.getByRole("dialog").textContent).toContain("Use gross totals"));
    fireEvent.click(within(screen.getByRole("dialog")).getByText("Pin"));
    await waitFor(() => within(screen.getByRole("dialog")).getByText("Unpin"));
    expect(await getMemoryEntry(entry.id)).toMatchObject({ content: "Use gross totals", pinned: true });
    fireEvent.click(within(screen.getByRole("dialog")).getByText("Archive"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((await getMemoryEntry(entry.id))?.status).toBe("archived");
  });
});
