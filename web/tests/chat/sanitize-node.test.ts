// @vitest-environment node
import { describe, expect, it } from "vitest";

import { sanitizeVisualizationHtml } from "../../src/chat/sanitize";
import { SANITIZE_CASES } from "./sanitize-cases";

describe("sanitizeVisualizationHtml without a DOM", () => {
  it.each(SANITIZE_CASES)("$name", ({ html, gone, kept }) => {
    const out = sanitizeVisualizationHtml(html);
    for (const text of gone) expect(out).not.toContain(text);
    for (const text of kept) expect(out).toContain(text);
  });
});
