import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { DocumentChip } from "../../src/chat/composer/chips";
import { fileReference, type DocumentReference } from "../../src/chat/references";
import { installBridge } from "../artifacts/fixtures";

afterEach(() => {
  cleanup();
  delete window.__VARNOK__;
  localStorage.clear();
});

const local: DocumentReference = fileReference("/home/anna/Documents/budget.xlsx");

describe("an attached file's chip in a sent message", () => {
  it.each([
    ["a click", (chip: HTMLElement) => fireEvent.click(chip)],
    ["Enter", (chip: HTMLElement) => fireEvent.keyDown(chip, { key: "Enter" })],
  ])("%s shows the local file in the file manager through the opener", async (_name, act) => {
    const calls = installBridge(() => null);
    render(<DocumentChip reference={local} />);
    const chip = screen.getByRole("button", { name: /budget\.xlsx/ });
    expect(chip.tabIndex).toBe(0);
    act(chip);
    await waitFor(() => expect(calls).toEqual([{ name: "plugin:opener|reveal_item_in_dir", args: { paths: [local.path] } }]));
  });

  it("a file that is gone says so on the chip, in the window's language", async () => {
    localStorage.setItem("varnok_language", "en");
    installBridge(() => {
      throw "Failed to reveal /home/anna/Documents/budget.xlsx: No such file or directory (os error 2)";
    });
    render(<DocumentChip reference={local} />);
    fireEvent.click(screen.getByRole("button", { name: /budget\.xlsx/ }));
    expect((await screen.findByRole("status")).textContent).toBe("Could not show the file");
    expect(screen.getByRole("button", { name: /budget\.xlsx/ }).title).toContain("No such file or directory");
  });

  it("a web document opens its link; a chip being composed opens nothing", async () => {
    const calls = installBridge(() => null);
    const { path: _path, ...web } = local;
    render(<DocumentChip reference={{ ...web, webViewLink: "https://docs.example.com/d/1" }} />);
    fireEvent.click(screen.getByRole("button", { name: /budget\.xlsx/ }));
    await waitFor(() => expect(calls.map((c) => c.name)).toEqual(["plugin:opener|open_url"]));
    cleanup();
    const onRemove = vi.fn();
    render(<DocumentChip reference={local} onRemove={onRemove} />);
    expect(screen.queryByRole("button", { name: /budget\.xlsx/ })).toBeNull();
  });
});
