import { useCallback, useEffect, useImperativeHandle, useRef, useState, type ClipboardEvent, type KeyboardEvent, type Ref } from "react";

import { KIND_COLORS, kindWord, mentionQueryBefore, mentionReference, searchMentionResources, type MentionResource, type ReferenceItem } from "../references";
import { MentionMenu, type CaretRect } from "./MentionMenu";

export interface RichMentionInputHandle {
  insertReference(reference: ReferenceItem): void;
  setText(text: string): void;
  clear(): void;
  focus(): void;
}

export interface RichMentionInputProps {
  value: string;
  references: readonly ReferenceItem[];
  onChange: (text: string, references: ReferenceItem[]) => void;
  userId?: string | null;
  workspaceId?: string | null;
  kinds?: readonly string[];
  placeholder?: string;
  minHeight?: number;
  onKeyDown?: (e: KeyboardEvent<HTMLDivElement>) => void;
  onPaste?: (e: ClipboardEvent<HTMLDivElement>) => void;
  ref?: Ref<RichMentionInputHandle>;
}

const CHIP_CLASS = "mention-chip";
const BLOCKS = new Set(["DIV", "P", "LI", "BLOCKQUOTE", "PRE", "H1", "H2", "H3", "H4", "H5", "H6"]);

function isChip(node: Node | null | undefined): boolean {
  return !!node && node.nodeType === Node.ELEMENT_NODE && (node as HTMLElement).classList.contains(CHIP_CLASS);
}

export function chipElement(reference: ReferenceItem): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = CHIP_CLASS;
  span.contentEditable = "false";
  span.dataset.reference = encodeURIComponent(JSON.stringify(reference));
  span.dataset.kind = reference.kind;
  const color = KIND_COLORS[reference.kind] ?? "var(--accent)";
  span.style.color = color;
  span.style.borderColor = color;
  // textContent escapes the label.
  span.textContent = `${kindWord(reference.kind)} · ${reference.label}`;
  return span;
}

/** The editor's plain text (chips as their display text) and the references of its chips, in order. */
export function readEditor(root: HTMLElement): { text: string; references: ReferenceItem[] } {
  let text = "";
  const references: ReferenceItem[] = [];
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      text += node.textContent ?? "";
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const el = node as HTMLElement;
    if (isChip(el)) {
      try {
        const ref = JSON.parse(decodeURIComponent(el.dataset.reference ?? "")) as ReferenceItem;
        if (!ref || typeof ref.id !== "string") throw new Error("bad chip");
        if (!references.some((r) => r.id === ref.id)) references.push(ref);
        text += ref.displayText ?? `@${ref.label}`;
      } catch {
        text += el.textContent ?? "";
      }
      return;
    }
    if (el.tagName === "BR") {
      text += "\n";
      return;
    }
    const block = BLOCKS.has(el.tagName);
    if (block && text !== "" && !text.endsWith("\n")) text += "\n";
    el.childNodes.forEach(walk);
    if (block) text += "\n";
  };
  root.childNodes.forEach(walk);
  text = text.replace(/\u00a0/g, " ").replace(/[ \t]+\n/g, "\n").replace(/\n$/, "");
  return { text, references };
}

function caretRectOf(range: Range, editor: HTMLElement): CaretRect {
  const fallback = editor.getBoundingClientRect();
  if (typeof range.getBoundingClientRect !== "function") return fallback;
  let rect = range.getBoundingClientRect();
  if (rect.width === 0 && rect.height === 0) {
    // A collapsed caret has no box of its own in some engines: measure a zero-width space for a moment.
    const probe = document.createTextNode("\u200b");
    range.insertNode(probe);
    const probeRange = document.createRange();
    probeRange.selectNode(probe);
    rect = probeRange.getBoundingClientRect();
    const parent = probe.parentNode;
    probe.remove();
    parent?.normalize();
  }
  return rect.width === 0 && rect.height === 0 ? fallback : rect;
}

export function RichMentionInput({
  value,
  references,
  onChange,
  userId,
  workspaceId,
  kinds,
  placeholder = "Describe what Varnok should do... type @ to add context.",
  minHeight = 90,
  onKeyDown,
  onPaste,
  ref,
}: RichMentionInputProps) {
  const editorRef = useRef<HTMLDivElement>(null);
  const lastRange = useRef<Range | null>(null);
  const [menu, setMenu] = useState<{ query: string; caret: CaretRect } | null>(null);
  const [candidates, setCandidates] = useState<MentionResource[]>([]);
  const [empty, setEmpty] = useState(true);
  const menuOpen = menu !== null;

  const report = useCallback(() => {
    const editor = editorRef.current;
    if (!editor) return;
    const read = readEditor(editor);
    const hasChip = editor.querySelector(`.${CHIP_CLASS}`) !== null;
    if (read.text === "" && !hasChip && editor.innerHTML !== "") editor.innerHTML = "";
    setEmpty(read.text === "" && !hasChip);
    onChange(read.text, read.references);
  }, [onChange]);

  const remember = () => {
    const sel = window.getSelection();
    const editor = editorRef.current;
    if (!sel || sel.rangeCount === 0 || !editor) return;
    const range = sel.getRangeAt(0);
    if (editor.contains(range.startContainer)) lastRange.current = range.cloneRange();
  };

  const detectMention = () => {
    const editor = editorRef.current;
    const sel = window.getSelection();
    if (!editor || !sel || sel.rangeCount === 0 || !sel.isCollapsed) return setMenu(null);
    const node = sel.anchorNode;
    if (!node || node.nodeType !== Node.TEXT_NODE || !editor.contains(node)) return setMenu(null);
    const query = mentionQueryBefore((node.textContent ?? "").slice(0, sel.anchorOffset));
    if (query === undefined) return setMenu(null);
    setMenu({ query, caret: caretRectOf(sel.getRangeAt(0), editor) });
  };

  // Keyed by content: a kind list made anew on every render must not reload the candidates each time.
  const kindsKey = kinds ? kinds.join(",") : null;
  useEffect(() => {
    if (!menuOpen) return;
    let current = true;
    searchMentionResources({ userId, workspaceId, kinds: kindsKey === null ? undefined : kindsKey.split(",").filter(Boolean) })
      .then((list) => current && setCandidates(list))
      .catch(() => current && setCandidates([]));
    return () => {
      current = false;
    };
  }, [menuOpen, userId, workspaceId, kindsKey]);

  const placeCaret = (range: Range) => {
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(range);
    lastRange.current = range.cloneRange();
  };

  const caretAtEnd = (): Range => {
    const range = document.createRange();
    range.selectNodeContents(editorRef.current!);
    range.collapse(false);
    return range;
  };

  const workingRange = (): Range => {
    const editor = editorRef.current!;
    const saved = lastRange.current;
    return saved && editor.contains(saved.startContainer) ? saved.cloneRange() : caretAtEnd();
  };

  const insertReference = (reference: ReferenceItem) => {
    const editor = editorRef.current;
    if (!editor) return;
    const range = workingRange();
    const container = range.startContainer;
    if (container.nodeType === Node.TEXT_NODE) {
      const before = (container.textContent ?? "").slice(0, range.startOffset);
      const query = mentionQueryBefore(before);
      if (query !== undefined) range.setStart(container, range.startOffset - query.length - 1);
    }
    range.deleteContents();
    const chip = chipElement(reference);
    const space = document.createTextNode(" ");
    range.insertNode(space);
    range.insertNode(chip);
    const after = document.createRange();
    after.setStart(space, 1);
    after.collapse(true);
    placeCaret(after);
    setMenu(null);
    report();
  };

  const insertPlainText = (text: string) => {
    const range = workingRange();
    range.deleteContents();
    const node = document.createTextNode(text);
    range.insertNode(node);
    const after = document.createRange();
    after.setStartAfter(node);
    after.collapse(true);
    placeCaret(after);
    report();
  };

  useImperativeHandle(ref, () => ({
    insertReference,
    setText(text: string) {
      const editor = editorRef.current;
      if (!editor) return;
      editor.textContent = text;
      placeCaret(caretAtEnd());
      report();
    },
    clear() {
      const editor = editorRef.current;
      if (!editor) return;
      editor.innerHTML = "";
      lastRange.current = null;
      setMenu(null);
      setEmpty(true);
      onChange("", []);
    },
    focus() {
      const editor = editorRef.current;
      if (!editor) return;
      editor.focus();
      placeCaret(workingRange());
    },
  }));

  useEffect(() => {
    const editor = editorRef.current;
    if (editor && value === "" && references.length === 0 && editor.innerHTML !== "") {
      editor.innerHTML = "";
      setEmpty(true);
    }
  }, [value, references.length]);

  const handleKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Backspace") {
      const sel = window.getSelection();
      if (sel && sel.isCollapsed && sel.rangeCount > 0) {
        const { startContainer, startOffset } = sel.getRangeAt(0);
        let chip: Node | null = null;
        if (startContainer.nodeType === Node.TEXT_NODE && startOffset === 0) chip = startContainer.previousSibling;
        else if (startContainer === editorRef.current && startOffset > 0) chip = startContainer.childNodes[startOffset - 1];
        if (chip && isChip(chip)) {
          e.preventDefault();
          chip.parentNode?.removeChild(chip);
          report();
          return;
        }
      }
    }
    onKeyDown?.(e);
  };

  const handlePaste = (e: ClipboardEvent<HTMLDivElement>) => {
    onPaste?.(e);
    if (e.defaultPrevented) return;
    const text = e.clipboardData?.getData("text/plain") ?? "";
    e.preventDefault();
    if (text) insertPlainText(text.replace(/\r\n?/g, "\n"));
  };

  return (
    <>
      <div
        ref={editorRef}
        className={`rich-input${empty ? " rich-input--empty" : ""}`}
        contentEditable
        suppressContentEditableWarning
        role="textbox"
        aria-multiline="true"
        aria-label={placeholder}
        data-placeholder={placeholder}
        style={{ minHeight }}
        onInput={() => {
          remember();
          report();
          detectMention();
        }}
        onKeyDown={handleKeyDown}
        onKeyUp={remember}
        onMouseUp={remember}
        onFocus={remember}
        onBlur={remember}
        onPaste={handlePaste}
      />
      <MentionMenu
        open={menuOpen}
        caret={menu?.caret ?? null}
        candidates={candidates}
        query={menu?.query ?? ""}
        kinds={kinds}
        onPick={(c) => insertReference(mentionReference(c))}
        onClose={() => setMenu(null)}
      />
    </>
  );
}
