import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { MessageBody } from "../../src/chat/MessageBody";

const parses = vi.hoisted(() => ({ texts: [] as string[] }));
vi.mock("../../src/chat/markdown", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/chat/markdown")>();
  return {
    ...actual,
    parseMarkdownBlocks: (text: string) => {
      parses.texts.push(text);
      return actual.parseMarkdownBlocks(text);
    },
  };
});

afterEach(() => {
  cleanup();
  parses.texts = [];
});

describe("MessageBody parsing", () => {
  it("parses a content once across re-renders and a new mount, and again only when it changes", () => {
    const content = "A **first** answer\n\n- one\n- two";
    const view = render(<MessageBody content={content} />);
    view.rerender(<MessageBody content={content} userId="u1" />);
    view.unmount();
    render(<MessageBody content={content} />);
    expect(parses.texts).toEqual([content]);
    expect(screen.getByText("first")).toBeTruthy();

    const grown = `${content}\n- three`;
    cleanup();
    render(<MessageBody content={grown} />);
    expect(parses.texts).toEqual([content, grown]);
    expect(screen.getByText("three")).toBeTruthy();
  });
});
