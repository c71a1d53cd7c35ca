import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ProjectSource } from "../../src/projects/sources";

const chunks = Array.from({ length: 10 }, (_, i) => ({ id: `c${i}`, sourceId: "s", projectId: "p", chunkIndex: i, heading: i === 0 ? "Intro" : null, content: `chunk body ${i}`, charCount: 12, tokenEstimate: 3, metadataJson: {}, createdAt: "" }));
const reindex = vi.fn(async () => {
  throw new Error("This project has reached the chunk limit.");
});
vi.mock("../../src/projects/sources", async (original) => ({
  ...(await original<typeof import("../../src/projects/sources")>()),
  listChunksForSource: vi.fn(async () => chunks),
  reindexProjectSource: () => reindex(),
}));

const { ProjectSourceList } = await import("../../src/projects/ProjectContextSection");

const source = (over: Partial<ProjectSource> = {}): ProjectSource =>
  ({
    id: "s",
    projectId: "p",
    title: "Long notes",
    sourceType: "upload_text",
    fileName: null,
    contentText: "a".repeat(12_001),
    charCount: 12_001,
    chunkCount: 10,
    summary: "",
    status: "ready",
    isEnabled: true,
    lastIndexedAt: null,
    lastUsedAt: null,
    ...over,
  }) as ProjectSource;

afterEach(cleanup);

describe("source list", () => {
  it("previews 12,000 characters with [truncated] and at most 8 chunks", async () => {
    render(<ProjectSourceList sources={[source()]} reload={async () => undefined} />);
    expect(screen.getByText(/uploaded text · /)).toBeTruthy();
    expect(screen.getByText("Indexed never")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    await screen.findByText("Chunk 1 · Intro");
    const pre = document.querySelector(".source-preview")!.textContent!;
    expect(pre).toBe("a".repeat(12_000) + "\n[truncated]");
    expect(screen.getAllByText(/^Chunk \d+/)).toHaveLength(8);
    expect(screen.getByText("No summary yet.")).toBeTruthy();
  });

  it("keeps a row whose re-index fails and shows the error under the list", async () => {
    const reload = vi.fn(async () => undefined);
    render(<ProjectSourceList sources={[source({ status: "failed" })]} reload={reload} />);
    expect(screen.getByText("FAILED")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Re-index" }));
    await screen.findByText("This project has reached the chunk limit.");
    await waitFor(() => expect(reload).toHaveBeenCalled());
    expect(screen.getByText("Long notes")).toBeTruthy();
  });
});
