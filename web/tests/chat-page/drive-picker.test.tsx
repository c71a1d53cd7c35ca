import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { DrivePicker, setDriveSource, type DriveSource } from "../../src/chat/composer/AttachMenu";
import type { DocumentReference } from "../../src/chat/references";

afterEach(() => {
  cleanup();
  setDriveSource(null);
});

const item = (id: string, label: string, kind = "google_doc"): DocumentReference => ({ id: `drive-${id}`, kind, label, driveFileId: id, source: "connection" });

describe("DrivePicker", () => {
  it("says how to connect when there is no Google login", async () => {
    render(<DrivePicker open userId="u" onPicked={() => undefined} onClose={() => undefined} />);
    expect(await screen.findByText("Google Workspace is not connected.")).toBeTruthy();
    expect(screen.getByText("Next step: open Connections and reconnect Google Workspace.")).toBeTruthy();
  });

  it("keeps the selection across a folder and a search and hands over every selected item in order", async () => {
    const source: DriveSource = {
      accessToken: async () => "token",
      recent: async () => [item("f1", "Plans", "google_drive_folder"), item("d1", "Budget")],
      folder: async (_u, id) => (id === "f1" ? [item("d2", "Roadmap")] : []),
      search: vi.fn(async (_u, q: string) => (q === "sheet" ? [item("s1", "Numbers", "google_sheet")] : [])),
    };
    setDriveSource(source);
    const onPicked = vi.fn();
    render(<DrivePicker open userId="u" onPicked={onPicked} onClose={() => undefined} />);
    fireEvent.click(await screen.findByLabelText("Budget"));
    await act(async () => fireEvent.click(screen.getByText("Open")));
    fireEvent.click(await screen.findByLabelText("Roadmap"));
    expect(screen.getByText("Plans")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Search name and content"), { target: { value: "sheet" } });
    await act(async () => fireEvent.keyDown(screen.getByPlaceholderText("Search name and content"), { key: "Enter" }));
    fireEvent.click(await screen.findByLabelText("Numbers"));
    expect(source.search).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Search results")).toBeTruthy();
    expect(screen.getByText("3 selected")).toBeTruthy();
    fireEvent.click(screen.getByText("Insert references"));
    expect(onPicked.mock.calls[0][0].map((r: DocumentReference) => r.label)).toEqual(["Budget", "Roadmap", "Numbers"]);
  });

  it("takes the focus when it opens, closes on Esc, and gives the focus back", async () => {
    const onClose = vi.fn();
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const view = render(<DrivePicker open userId="u" onPicked={() => undefined} onClose={onClose} />);
    const dialog = screen.getByRole("dialog", { name: "Google Drive" });
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    view.rerender(<DrivePicker open={false} userId="u" onPicked={() => undefined} onClose={onClose} />);
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
