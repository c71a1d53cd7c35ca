import { describe, expect, it } from "vitest";

import { sanitizeHtmlByPatterns, sanitizeVisualizationHtml } from "../../src/text/visualization-html";
import { SANITIZE_CASES } from "./visualization-html-cases";

describe.each([
  ["with the HTML parser", sanitizeVisualizationHtml],
  ["by patterns", sanitizeHtmlByPatterns],
])("visualisation sanitiser %s", (_name, sanitize) => {
  it.each(SANITIZE_CASES)("$name", ({ html, gone, kept }) => {
    const out = sanitize(html);
    for (const text of gone) expect(out).not.toContain(text);
    for (const text of kept) expect(out).toContain(text);
  });
});

describe("sanitizeVisualizationHtml", () => {
  it("defeats parser tricks that hide a handler", () => {
    const out = sanitizeVisualizationHtml('<svg><p><style><img src=x onerror=alert(1)></style></p></svg><math><mi><style><img src=x onerror=alert(2)>');
    const doc = new DOMParser().parseFromString(`<div>${out}</div>`, "text/html");
    expect(doc.querySelectorAll("[onerror]")).toHaveLength(0);
  });

  it("empty input gives empty output", () => {
    expect(sanitizeVisualizationHtml("")).toBe("");
  });
});
