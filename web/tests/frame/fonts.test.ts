import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it, vi } from "vitest";
import { FIRST_SCREEN_FONTS, loadFirstScreenFonts } from "../../src/frame/fonts";

const styles = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../src/styles.css"), "utf8");

function firstFamily(variable: string): string {
  const match = styles.match(new RegExp(`${variable}:\\s*"([^"]+)"`));
  if (!match) throw new Error(`${variable} is not set in styles.css`);
  return match[1];
}

describe("first-screen fonts", () => {
  it("are the faces the page sets its titles and text in", () => {
    const asked = FIRST_SCREEN_FONTS.map((font) => font.match(/"([^"]+)"/)?.[1]);
    expect(asked).toEqual([firstFamily("--font-display"), firstFamily("--font-body")]);
  });

  it("asks for each face, and a face that does not load is no error", async () => {
    const load = vi.fn(async (font: string) => {
      if (font.includes("Space Grotesk")) throw new Error("no such face");
      return [];
    });
    loadFirstScreenFonts({ load });
    expect(load.mock.calls.map(([font]) => font)).toEqual([...FIRST_SCREEN_FONTS]);
    await Promise.allSettled(load.mock.results.map((r) => r.value));
  });
});
