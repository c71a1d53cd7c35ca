// @vitest-environment node
import { describe, expect, it } from "vitest";
import { citationsFromUrls, cleanDisplayText, displayDomain, mapUrlCitations, repairMojibake, stringHash32 } from "../text/citations";

const ann = (url: unknown, extra: Record<string, unknown> = {}) => ({ type: "url_citation", url_citation: { url, ...extra } });
// "á" read byte by byte as Latin-1: "Ã" followed by U+00A1.
const latin1 = (text: string) => String.fromCharCode(...new TextEncoder().encode(text));

describe("mapUrlCitations", () => {
  it("numbers distinct URLs in first-seen order; a later duplicate only fills gaps", () => {
    const out = mapUrlCitations(
      [
        ann(" https://www.Example.com/A ", { title: "  ", start_index: 3 }),
        { type: "file_citation", url_citation: { url: "https://skip.example" } },
        ann(""),
        ann(7),
        ann("https://other.example/x", { title: "Other", snippet: " s  one ", start_index: -1, end_index: Infinity }),
        ann("HTTPS://WWW.EXAMPLE.COM/a", { content: "filled", start_index: 9, end_index: 12, title: "ignored" }),
      ],
      "msg-1",
    );
    expect(out.map(({ retrieved_at: _r, ...rest }) => rest)).toEqual([
      {
        citation_id: `cite-1-${Math.abs(stringHash32("https://www.Example.com/A")).toString(36)}`,
        message_id: "msg-1",
        sequence_number: 1,
        url: "https://www.Example.com/A",
        title: "example.com",
        domain: "example.com",
        snippet: "filled",
        start_index: 3,
        end_index: 12,
      },
      {
        citation_id: `cite-2-${Math.abs(stringHash32("https://other.example/x")).toString(36)}`,
        message_id: "msg-1",
        sequence_number: 2,
        url: "https://other.example/x",
        title: "Other",
        domain: "other.example",
        snippet: "s one",
      },
    ]);
    expect(new Date(out[0].retrieved_at).toISOString()).toBe(out[0].retrieved_at);
  });

  it("never fails on junk", () => {
    expect(mapUrlCitations(null)).toEqual([]);
    expect(mapUrlCitations([null, 3, "x", { type: "url_citation" }])).toEqual([]);
    expect(citationsFromUrls(undefined, "m")).toEqual([]);
  });

  it("citationsFromUrls titles plain URLs by their domain", () => {
    const out = citationsFromUrls(["https://a.example/1", " ", "HTTPS://A.EXAMPLE/1", 5, "not a url/path"], "m");
    expect(out.map((c) => [c.sequence_number, c.title, c.domain, c.message_id, c.snippet])).toEqual([
      [1, "a.example", "a.example", "m", undefined],
      [2, "not a url", "not a url", "m", undefined],
    ]);
  });
});

describe("display text", () => {
  it.each([
    { input: latin1("Kávé és sütemény árak"), expected: "Kávé és sütemény árak" },
    { input: `${latin1("á")}\ufffd`, expected: `${latin1("á")}\ufffd` },
    { input: "Plain English title", expected: "Plain English title" },
  ])("repairMojibake($input)", ({ input, expected }) => {
    expect(repairMojibake(input)).toBe(expected);
  });

  it.each([
    { input: "  a \n b ", expected: "a b" },
    { input: "   ", expected: undefined },
    { input: 42, expected: undefined },
  ])("cleanDisplayText($input)", ({ input, expected }) => {
    expect(cleanDisplayText(input)).toBe(expected);
  });

  it("hashes like a 31-multiplier string hash and finds domains", () => {
    expect(stringHash32("hello")).toBe(99162322);
    // Wraps to a negative 32-bit value (reference figure from Python's unbounded integers, masked).
    expect(stringHash32("https://example.com/a-long-path-that-wraps")).toBe(-1581567129);
    expect(displayDomain("https://www.bbc.co.uk/news")).toBe("bbc.co.uk");
    expect(displayDomain("http://weird host/x")).toBe("weird host");
  });
});
