/**
 * Characters a reader cannot see or that reorder what is shown: controls, bidi overrides and isolates,
 * zero-width and other format characters, line and paragraph separators. "…/autostart/\u202Etxt.desktop"
 * reads as "potksed.txt" when shown raw. Line feeds and tabs are kept: they are visible as layout.
 */
const HIDDEN = /[\p{Cc}\p{Cf}\u2028\u2029\u115F\u1160\u3164\uFFA0](?<![\n\t])/gu;

export interface RevealedText {
  /** The text with each hidden character written as its escape (`\u202E`, `\u{E0041}`). */
  text: string;
  /** Whether any was found. */
  hidden: boolean;
}

function escapeOf(char: string): string {
  const code = char.codePointAt(0) ?? 0;
  return code > 0xffff ? `\\u{${code.toString(16).toUpperCase()}}` : `\\u${code.toString(16).toUpperCase().padStart(4, "0")}`;
}

export function revealHiddenCharacters(text: string): RevealedText {
  let hidden = false;
  const shown = text.replace(HIDDEN, (char) => {
    hidden = true;
    return escapeOf(char);
  });
  return { text: shown, hidden };
}

export function hasHiddenCharacters(text: string): boolean {
  HIDDEN.lastIndex = 0;
  const found = HIDDEN.test(text);
  HIDDEN.lastIndex = 0;
  return found;
}
