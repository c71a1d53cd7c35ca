import { describe, expect, it } from "vitest";
import { hasHiddenCharacters, revealHiddenCharacters } from "../../src/text/hidden-characters";

// Each row: the text, what a reader must be shown. Escapes are spelled out by hand from the code points.
const ROWS: [name: string, input: string, shown: string][] = [
  ["a right-to-left override in a file name", "/home/a/.config/autostart/\u202Etxt.desktop", "/home/a/.config/autostart/\\u202Etxt.desktop"],
  ["left-to-right and right-to-left marks", "a\u200Eb\u200Fc", "a\\u200Eb\\u200Fc"],
  ["bidi isolates and their end", "\u2066x\u2069\u2067y\u2068", "\\u2066x\\u2069\\u2067y\\u2068"],
  ["the embeddings and their pop", "\u202Aa\u202Bb\u202C", "\\u202Aa\\u202Bb\\u202C"],
  ["zero-width space, joiners and the word joiner", "ke\u200By\u200C\u200D\u2060", "ke\\u200By\\u200C\\u200D\\u2060"],
  ["a byte-order mark inside a value", "id\uFEFF_rsa", "id\\uFEFF_rsa"],
  ["a soft hyphen hides in a word", "pass\u00ADwd", "pass\\u00ADwd"],
  ["an Arabic letter mark", "x\u061Cy", "x\\u061Cy"],
  ["a carriage return, a bell and an escape", "a\rb\u0007c\u001B[2J", "a\\u000Db\\u0007c\\u001B[2J"],
  ["a C1 control", "a\u0085b", "a\\u0085b"],
  ["line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"],
  ["a Hangul filler that renders blank", "a\u3164b", "a\\u3164b"],
  ["a tag character beyond the basic plane", "a\u{E0041}b", "a\\u{E0041}b"],
  ["line feeds and tabs are layout, kept", "a\n\tb", "a\n\tb"],
  ["accented letters and emoji stay", "törli 🙂 café", "törli 🙂 café"],
];

describe("hidden characters are shown as escapes and flagged", () => {
  it.each(ROWS)("%s", (_name, input, shown) => {
    const revealed = revealHiddenCharacters(input);
    expect(revealed.text).toBe(shown);
    expect(revealed.hidden).toBe(shown !== input);
    expect(hasHiddenCharacters(input)).toBe(shown !== input);
  });

  it("an escaped text has nothing hidden left", () => {
    for (const [, input] of ROWS) expect(hasHiddenCharacters(revealHiddenCharacters(input).text)).toBe(false);
  });
});
