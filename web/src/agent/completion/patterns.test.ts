import { describe, expect, it } from "vitest";
import { uregex } from "./patterns";

describe("uregex", () => {
  it.each([
    { source: "\\bírj\\b", flags: "i", text: "Írj egy levelet", want: true },
    { source: "\\bírj\\b", flags: "i", text: "leírj most", want: false },
    { source: "\\bküld\\b", flags: "i", text: "küldés", want: false },
    { source: "\\bpdf\\b", flags: "", text: "a pdf-et", want: true },
    { source: "\\bprezentáció\\b", flags: "", text: "prezentációt", want: false },
    { source: "riport\\w*", flags: "", text: "riportkészítés!", want: true },
    { source: "id=[\\w.-]+$", flags: "", text: "id=ábc.1-x", want: true },
    { source: "a\\\\b", flags: "", text: "a\\b", want: true },
  ])("$source on $text", ({ source, flags, text, want }) => {
    expect(uregex(source, flags).test(text)).toBe(want);
  });

  it("keeps whole accented words in a match", () => {
    expect(uregex("\\w+").exec("Összesítő!")?.[0]).toBe("Összesítő");
  });
});
