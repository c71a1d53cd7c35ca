// @vitest-environment node
import { describe, expect, it } from "vitest";

import {
  formatCellNumber,
  formatCompactCount,
  httpsUrl,
  humanizeKey,
  parseCardJson,
  parseSheetQueryResult,
  visualizationDocument,
  visualizationHeight,
} from "../../src/chat/cards";

describe("formatCompactCount", () => {
  it.each([
    [1500, "1.5K"],
    [999, "999"],
    [1000, "1.0K"],
    [2_345_678, "2.3M"],
    [0, "0"],
    [-5, "0"],
    [undefined, "0"],
    [Number.NaN, "0"],
    [Number.POSITIVE_INFINITY, "0"],
  ])("%s → %s", (value, expected) => expect(formatCompactCount(value)).toBe(expected));
});

describe("formatCellNumber and humanizeKey", () => {
  it.each([
    [undefined, "—"],
    [null, "—"],
    [1234567, (1234567).toLocaleString("hu-HU")],
    [3.14159, (3.14).toLocaleString("hu-HU")],
    ["alma", "alma"],
  ])("formatCellNumber(%s)", (value, expected) => expect(formatCellNumber(value)).toBe(expected));

  it("turns keys into words", () => {
    expect(humanizeKey("sum_of_net_total")).toBe("Sum Of Net Total");
    expect(humanizeKey("régió")).toBe("Régió");
  });
});

describe("parseSheetQueryResult", () => {
  it.each([
    [undefined, false],
    ["not json", false],
    ['{"matched_rows": 3}', false],
    ["[1,2]", false],
    ['{"matched_rows": 3, "aggregates": {"sum": 1}}', true],
    ['{"groups": []}', true],
  ])("%s accepted: %s", (text, accepted) => expect(parseSheetQueryResult(text) !== undefined).toBe(accepted));
});

describe("card inputs", () => {
  it("reads anything but a JSON object as empty", () => {
    expect(parseCardJson("{bad")).toEqual({});
    expect(parseCardJson("[1]")).toEqual({});
    expect(parseCardJson('{"to":"a"}')).toEqual({ to: "a" });
  });

  it.each([
    ["https://pbs.example/a.png", "https://pbs.example/a.png"],
    ["http://pbs.example/a.png", undefined],
    ["javascript:alert(1)", undefined],
    ["data:image/png;base64,AAAA", undefined],
    ["//pbs.example/a.png", undefined],
    [42, undefined],
  ])("httpsUrl(%s)", (value, expected) => expect(httpsUrl(value)).toBe(expected));
});

describe("visualisation frame", () => {
  it.each([
    [2000, 820],
    [100, 220],
    [400.6, 401],
    [undefined, undefined],
    [Number.NaN, undefined],
  ])("height %s → %s", (height, expected) => expect(visualizationHeight(height)).toBe(expected));

  it("wraps the fragment in a document with its own load policy", () => {
    const doc = visualizationDocument("<p>hi</p>");
    expect(doc.startsWith("<!doctype html>")).toBe(true);
    expect(doc).toContain(`content="default-src 'none'; style-src 'unsafe-inline'; img-src data:"`);
    expect(doc).toContain("<body><p>hi</p></body>");
  });
});
