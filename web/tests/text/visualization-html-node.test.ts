// @vitest-environment node
import { describe, expect, it } from "vitest";

import { sanitizeVisualizationHtml } from "../../src/text/visualization-html";
import { SANITIZE_CASES } from "./visualization-html-cases";

describe("sanitizeVisualizationHtml without a DOM", () => {
  it.each(SANITIZE_CASES)("$name", ({ html, gone, kept }) => {
    const out = sanitizeVisualizationHtml(html);
    for (const text of gone) expect(out).not.toContain(text);
    for (const text of kept) expect(out).toContain(text);
  });
});
