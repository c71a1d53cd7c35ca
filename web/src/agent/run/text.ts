/** Text folding and word tests shared by the task classifiers. */

/** Lower case, combining accents removed, typographic apostrophes made plain. */
export function foldText(text: string): string {
  return text.toLowerCase().normalize("NFD").replace(/\p{M}+/gu, "").replace(/[\u2018\u2019]/g, "'");
}

const LETTER = "[\\p{L}\\p{N}_]";

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "\\s+");
}

export type WordMode = "word" | "stem" | "anywhere" | "end";

/** A case-insensitive Unicode regex for one of the phrases; accented letters count as letters. */
export function wordPattern(phrases: readonly string[], mode: WordMode = "word"): RegExp {
  const body = phrases.map(escape).join("|");
  const before = mode === "word" || mode === "stem" ? `(?<!${LETTER})` : "";
  const after = mode === "word" || mode === "end" ? `(?!${LETTER})` : "";
  return new RegExp(`${before}(?:${body})${after}`, "iu");
}

/** Whether the folded text holds one of the (folded) phrases in the given mode. */
export function hasAny(folded: string, phrases: readonly string[], mode: WordMode = "word"): boolean {
  return wordPattern(phrases.map(foldText), mode).test(folded);
}

export function randomBase36(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  let out = "";
  for (const b of bytes) out += (b % 36).toString(36);
  return out;
}
