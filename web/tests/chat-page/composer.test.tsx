import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { chipElement, readEditor, RichMentionInput, type RichMentionInputHandle } from "../../src/chat/composer/RichMentionInput";
import type { ReferenceItem } from "../../src/chat/references";

afterEach(() => cleanup());

const ref = (id: string, label: string, kind = "skill"): ReferenceItem => ({ id, kind, label, refId: `${kind}-${id}`, displayText: `@${label}`, insertedAt: "", status: "available", resolvedAtSendTime: true });

function editorOf(html: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
}

describe("readEditor", () => {
  it("reads chips as their display text and lists each chip once", () => {
    const root = editorOf("Use ");
    root.append(chipElement(ref("r1", "Report <writer>")), document.createTextNode(" and @Report <writer> again "), chipElement(ref("r1", "Report <writer>")));
    const read = readEditor(root);
    expect(read.text).toBe("Use @Report <writer> and @Report <writer> again @Report <writer>");
    expect(read.references.map((r) => r.id)).toEqual(["r1"]);
    expect(root.querySelector(".mention-chip")!.innerHTML).toBe("Skill · Report &lt;writer&gt;");
  });

  it.each([
    ["a<br>b", "a\nb"],
    ["<div>one</div><div>two</div>", "one\ntwo"],
    ["x<div>y</div>", "x\ny"],
    ["tail  <br>next&nbsp;", "tail\nnext "],
    ["<p>para</p>", "para"],
    ["<span>in<b>line</b></span>", "inline"],
  ])("%j reads as %j", (html, text) => {
    expect(readEditor(editorOf(html)).text).toBe(text);
  });

  it("keeps the visible text of a chip whose data cannot be read", () => {
    const root = editorOf('<span class="mention-chip" data-reference="%7Bbroken">Skill · X</span>');
    expect(readEditor(root)).toEqual({ text: "Skill · X", references: [] });
  });
});

function setup() {
  const onChange = vi.fn();
  const handle = createRef<RichMentionInputHandle>();
  const view = render(<RichMentionInput ref={handle} value="" references={[]} onChange={onChange} kinds={["skill"]} />);
  const editor = view.container.querySelector(".rich-input") as HTMLElement;
  return { onChange, handle, editor };
}

function caretAt(node: Node, offset: number) {
  const range = document.createRange();
  range.setStart(node, offset);
  range.collapse(true);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
}

describe("RichMentionInput", () => {
  it("inserts a chip in place of the typed query, then a blank, and removes it again with Backspace", () => {
    const { onChange, handle, editor } = setup();
    editor.textContent = "ask @rep";
    caretAt(editor.firstChild!, 8);
    fireEvent.input(editor);
    act(() => handle.current!.insertReference(ref("r1", "Report writer")));
    expect(onChange).toHaveBeenLastCalledWith("ask @Report writer ", [expect.objectContaining({ id: "r1" })]);
    const space = editor.querySelector(".mention-chip")!.nextSibling!;
    caretAt(space, 0);
    fireEvent.keyDown(editor, { key: "Backspace" });
    expect(editor.querySelector(".mention-chip")).toBeNull();
    expect(onChange).toHaveBeenLastCalledWith("ask  ", []);
  });

  it("pastes plain text with line feeds only, and leaves a paste to the page when it takes it", () => {
    const onPaste = vi.fn();
    const onChange = vi.fn();
    const view = render(<RichMentionInput value="" references={[]} onChange={onChange} onPaste={onPaste} />);
    const editor = view.container.querySelector(".rich-input") as HTMLElement;
    editor.focus();
    fireEvent.paste(editor, { clipboardData: { getData: (t: string) => (t === "text/plain" ? "one\r\ntwo\rthree" : "<b>x</b>") } });
    expect(onChange).toHaveBeenLastCalledWith("one\ntwo\nthree", []);
    onPaste.mockImplementation((e: Event) => e.preventDefault());
    fireEvent.paste(editor, { clipboardData: { getData: () => "ignored" } });
    expect(editor.textContent).toBe("one\ntwo\nthree");
  });

  it("clears to the empty placeholder state and reports nothing left", () => {
    const { onChange, handle, editor } = setup();
    act(() => handle.current!.setText("draft"));
    expect(onChange).toHaveBeenLastCalledWith("draft", []);
    expect(editor.classList.contains("rich-input--empty")).toBe(false);
    act(() => handle.current!.clear());
    expect(editor.innerHTML).toBe("");
    expect(onChange).toHaveBeenLastCalledWith("", []);
    expect(editor.classList.contains("rich-input--empty")).toBe(true);
  });
});
