import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ChatSidebar, relativeTime } from "../../src/chat/ChatList";
import { ConfirmDialog } from "../../src/chat/ConfirmDialog";
import { getChatSession, saveMessage, setChatAutoTitle, upsertChatSession } from "../../src/data/chats";
import { freshDatabasePerTest } from "../data/fresh-database";

const db = freshDatabasePerTest("list");
afterEach(() => cleanup());

describe("relativeTime", () => {
  const now = Date.parse("2026-03-10T12:00:00Z");
  const ago = (minutes: number) => new Date(now - minutes * 60_000).toISOString();
  it.each([
    [0, "just now"],
    [-5, "just now"],
    [1, "1m ago"],
    [59, "59m ago"],
    [60, "1h ago"],
    [24 * 60 - 1, "23h ago"],
    [24 * 60, "Yesterday"],
    [48 * 60, "2d ago"],
  ])("%d minutes ago → %s", (minutes, label) => {
    expect(relativeTime(ago(minutes), now)).toBe(label);
  });
});

describe("ConfirmDialog", () => {
  it("cancels on a press on the backdrop only, and confirms by its button", () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<ConfirmDialog title="T" message="M" onConfirm={onConfirm} onCancel={onCancel} />);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector(".confirm-backdrop")!);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Mégse")).toBeTruthy();
    fireEvent.click(screen.getByText("Megerősítés"));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});

async function openMenu(title: string) {
  const row = screen.getByTitle(title).closest(".chat-row") as HTMLElement;
  fireEvent.mouseEnter(row);
  fireEvent.click(row.querySelector(".chat-row__more")!);
  return row;
}

describe("ChatSidebar", () => {
  it("lists the chats with the user block, and renames with a trimmed, locked title", async () => {
    await upsertChatSession("c1", "First", null);
    const onChatChange = vi.fn();
    render(<ChatSidebar activeChat={null} onChatChange={onChatChange} userEmail="anna.kis@example.com" refreshKey={0} />);
    await screen.findByTitle("First");
    expect(screen.getByText("AK")).toBeTruthy();
    expect(screen.getByText("anna.kis")).toBeTruthy();

    await openMenu("First");
    fireEvent.click(screen.getByText("Rename"));
    const input = screen.getByLabelText("Chat title") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.getByTitle("First")).toBeTruthy();
    expect((await getChatSession("c1"))?.title_locked).toBe(0);

    await openMenu("First");
    fireEvent.click(screen.getByText("Rename"));
    fireEvent.change(screen.getByLabelText("Chat title"), { target: { value: "  Budget plan  " } });
    fireEvent.blur(screen.getByLabelText("Chat title"));
    await screen.findByTitle("Budget plan");
    expect(await getChatSession("c1")).toMatchObject({ title: "Budget plan", title_locked: 1 });
    expect(await setChatAutoTitle("c1", "Generated")).toBe(false);
    expect(onChatChange).not.toHaveBeenCalled();
  });

  it("closes a row menu on Esc", async () => {
    await upsertChatSession("c1", "Only", null);
    render(<ChatSidebar activeChat={null} onChatChange={vi.fn()} refreshKey={0} />);
    await screen.findByTitle("Only");
    await openMenu("Only");
    expect(screen.getByText("Rename")).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByText("Rename")).toBeNull();
  });

  it("closes a row menu on a press outside it without selecting anything", async () => {
    await upsertChatSession("c1", "Only", null);
    const onChatChange = vi.fn();
    render(<ChatSidebar activeChat={null} onChatChange={onChatChange} refreshKey={0} />);
    await screen.findByTitle("Only");
    const row = await openMenu("Only");
    expect(row.querySelector(".chat-row__time")).toBeNull();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByText("Rename")).toBeNull();
    expect(onChatChange).not.toHaveBeenCalled();
    expect(screen.getByText("U")).toBeTruthy();
  });

  it("deletes a chat with its messages after the confirmation, and closes it when it was open", async () => {
    await upsertChatSession("c1", "Doomed", null);
    await saveMessage("m1", "c1", "user", "hi");
    const onChatChange = vi.fn();
    render(<ChatSidebar activeChat="c1" onChatChange={onChatChange} refreshKey={0} />);
    await screen.findByTitle("Doomed");

    await openMenu("Doomed");
    fireEvent.click(screen.getByText("Delete"));
    expect(screen.getByText("Cset törlése")).toBeTruthy();
    expect(screen.getByText("Biztosan törlöd a(z) „Doomed” csetet? Az összes üzenete véglegesen elvész, ez nem vonható vissza.")).toBeTruthy();
    fireEvent.click(screen.getByText("Mégse"));
    expect(screen.queryByText("Cset törlése")).toBeNull();
    expect(await getChatSession("c1")).not.toBeNull();

    await openMenu("Doomed");
    fireEvent.click(screen.getByText("Delete"));
    await act(async () => fireEvent.click(screen.getByText("Törlés")));
    await waitFor(() => expect(screen.queryByTitle("Doomed")).toBeNull());
    expect(screen.queryByText("Cset törlése")).toBeNull();
    expect(onChatChange).toHaveBeenCalledWith(null);
    expect(await getChatSession("c1")).toBeNull();
    const file = db.bridge.openFile(`varnok_${db.user}.db`);
    expect(file.prepare("SELECT COUNT(*) AS n FROM messages WHERE session_id = 'c1'").get()).toEqual({ n: 0 });
    expect(screen.getByText("No chats yet")).toBeTruthy();
  });

  it("keeps the dialog open and the chat listed when the delete fails", async () => {
    await upsertChatSession("c1", "Sticky", null);
    render(<ChatSidebar activeChat={null} onChatChange={() => undefined} refreshKey={0} />);
    await screen.findByTitle("Sticky");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const original = window.__VARNOK__!.invoke;
    window.__VARNOK__ = { ...window.__VARNOK__!, invoke: (name, args) => (String((args as { query?: string })?.query ?? "").startsWith("DELETE") ? Promise.reject("locked") : original(name, args)) };
    try {
      await openMenu("Sticky");
      fireEvent.click(screen.getByText("Delete"));
      await act(async () => fireEvent.click(screen.getByText("Törlés")));
      expect(screen.getByText("Cset törlése")).toBeTruthy();
      expect(screen.getByTitle("Sticky")).toBeTruthy();
    } finally {
      window.__VARNOK__ = { ...window.__VARNOK__!, invoke: original };
      warn.mockRestore();
    }
  });
});
