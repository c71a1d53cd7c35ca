import { describe, expect, it } from "vitest";

import {
  asSlideDeck,
  escapeHtml,
  getSlideTheme,
  normalizeHexColor,
  renderSlideHtml,
  resolveDeckTheme,
  slideTypeLabel,
  truncateText,
  type SlideModel,
} from "../../src/artifacts/slides";

const ctx = { index: 0, total: 3, deckTitle: "Deck" };

function draw(slide: SlideModel, themeId = "varnok-dark"): Document {
  return new DOMParser().parseFromString(`<body>${renderSlideHtml(slide, getSlideTheme(themeId), ctx)}</body>`, "text/html");
}

describe("deck themes", () => {
  it("takes a six-digit accent override without '#' on the premium-dark base", () => {
    const theme = resolveDeckTheme({ themeId: "premium-dark", theme: { accent: "22D3EE" } });
    expect(theme).toMatchObject({ id: "premium-dark", name: "Premium Dark", dark: true, accent: "#22D3EE", primary: "#7C3AED" });
  });

  it.each([
    ["a named colour", "red", "#F4A261"],
    ["a text with quotes", `#fff" onload="x`, "#F4A261"],
    ["blank", "  ", "#F4A261"],
    ["a number", 123456, "#F4A261"],
    ["a short hex", " #abc ", "#abc"],
    ["five digits without '#'", "12345", "#F4A261"],
  ])("replaces %s by the base colour only when it is not hex", (_name, value, expected) => {
    expect(resolveDeckTheme({ themeId: "varnok-dark", theme: { accent: value } }).accent).toBe(expected);
    expect(normalizeHexColor(value, "#F4A261")).toBe(expected);
  });

  it("falls back to varnok-dark for an unknown theme and keeps the name override", () => {
    const theme = resolveDeckTheme({ themeId: "nope", theme: { name: "Mine" } });
    expect(theme.id).toBe("varnok-dark");
    expect(theme.name).toBe("Mine");
  });
});

describe("deck models", () => {
  it.each([
    ["slides with types", { slides: [{ type: "title" }, { type: "bullets" }] }, true],
    ["no slides", { slides: [] }, false],
    ["a slide without a type", { slides: [{ type: "title" }, { title: "x" }] }, false],
    ["not an object", "deck", false],
    ["null", null, false],
  ])("asSlideDeck with %s", (_name, model, accepted) => {
    expect(asSlideDeck(model) !== undefined).toBe(accepted);
  });

  it("labels slide types in Hungarian and leaves others as they are", () => {
    expect(slideTypeLabel("cards")).toBe("Kártyák");
    expect(slideTypeLabel("hero")).toBe("hero");
  });
});

describe("slide texts", () => {
  it("cuts long texts to n-1 characters and an ellipsis", () => {
    const long = `${"a".repeat(88)}  ${"b".repeat(10)}`;
    expect(truncateText(long, 90)).toBe(`${"a".repeat(88)}…`);
    expect(truncateText("short", 90)).toBe("short");
    expect(escapeHtml(`<b>&"`)).toBe(`&lt;b&gt;&amp;"`);
  });

  it("draws markup in a title as text", () => {
    const doc = draw({ type: "title", title: "<img src=x onerror=alert(1)>", subtitle: "<script>alert(2)</script>" });
    expect(doc.querySelector("img, script")).toBeNull();
    expect(doc.body.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(doc.body.textContent).toContain("VARNOK CLICK");
  });

  it("limits a heading-stack title to 90 characters", () => {
    const doc = draw({ type: "bullets", title: "x".repeat(120), bullets: ["one"] });
    expect(doc.body.textContent).toContain(`${"x".repeat(89)}…`);
    expect(doc.body.textContent).not.toContain("x".repeat(90));
  });

  it.each([
    [1, "1"],
    [2, "2"],
    [3, "3"],
    [4, "4"],
    [5, "4"],
  ])("lays %i cards out in %s columns", (count, columns) => {
    const cards = Array.from({ length: count }, (_, i) => ({ icon: "rocket", title: `Card ${i + 1}`, body: "b" }));
    const doc = draw({ type: "cards", title: "Cards", cards });
    const grid = doc.querySelector("[data-columns]")!;
    expect(grid.getAttribute("data-columns")).toBe(columns);
    expect(grid.children).toHaveLength(Math.min(count, 4));
  });

  it("shows only the frame and footer for an unknown type", () => {
    const doc = draw({ type: "hologram", title: "Hidden", bullets: ["nope"] });
    expect(doc.body.textContent?.replace(/\s+/g, " ").trim()).toBe("Deck1 / 3");
  });

  it("cuts comparison rows to the columns and takes the section marker from the position", () => {
    const doc = draw({ type: "comparison", title: "C", columns: ["", "A", "B"], rows: [["r1", "1", "2", "extra"]] });
    expect([...doc.querySelectorAll("tbody td")].map((td) => td.textContent)).toEqual(["r1", "1", "2"]);
    const section = new DOMParser().parseFromString(renderSlideHtml({ type: "section", title: "S" }, getSlideTheme("x"), { ...ctx, index: 2 }), "text/html");
    expect(section.body.textContent).toContain("03");
    expect(section.body.textContent).toContain("SZEKCIÓ");
  });

  it("keeps the theme's fonts and colours inside the style attributes", () => {
    const doc = draw({ type: "bullets", kicker: "Why", title: "Reasons", bullets: ["a"] }, "modern-light");
    const title = [...doc.querySelectorAll("div")].find((d) => d.textContent === "Reasons")!;
    expect(title.style.color).toBe("rgb(23, 32, 42)");
    expect(title.style.fontFamily).toContain("Segoe UI");
    const kicker = [...doc.querySelectorAll("div")].find((d) => d.textContent === "Why")!;
    expect(kicker.style.color).toBe("rgb(238, 126, 58)");
  });

  it("uses the resolved accent in the markup", () => {
    const html = renderSlideHtml({ type: "bullets", title: "T", bullets: ["a"] }, resolveDeckTheme({ themeId: "premium-dark", theme: { accent: "22D3EE" } }), ctx);
    expect(html).toContain("#22D3EE");
  });
});
