// @vitest-environment node
import { describe, expect, it } from "vitest";

import {
  EMAIL_STYLES,
  base64UrlDecodeText,
  base64UrlEncode,
  buildMimeMessage,
  emailHtmlDocument,
  encodeHeaderWord,
  markdownToEmailHtml,
  markdownToPlainText,
  prepareMailBodies,
} from "../../../src/tools/google/mail";
import { readMessage } from "./mime-reader";

const S = EMAIL_STYLES;
const wrap = (inner: string) => `<div style="${S.container}">${inner}</div>`;

describe("markdown-like text to e-mail HTML", () => {
  it("writes the exact container style", () => {
    expect(S.container).toBe(
      "max-width:600px;margin:0 auto;padding:8px 4px;font-family:-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Arial, sans-serif;font-size:15px;line-height:1.6;color:#1a1a1a;",
    );
  });

  it.each([
    ["a heading of each level", "# One\n## Two\n### Three", `<h1 style="${S.h1}">One</h1>\n<h2 style="${S.h2}">Two</h2>\n<h3 style="${S.h3}">Three</h3>`],
    [
      "a bold name over two bullets",
      "**Anna**\n- first\n- second",
      `<p style="${S.p}"><strong style="font-weight:700;">Anna</strong></p>\n<ul style="margin:0 0 14px;padding-left:22px;"><li style="margin:0 0 6px;">first</li><li style="margin:0 0 6px;">second</li></ul>`,
    ],
    ["rules of three marks, a dash list item is not a rule", "---\n***\n___\n- item", `<hr style="${S.hr}" />\n<hr style="${S.hr}" />\n<hr style="${S.hr}" />\n<ul style="${S.ul}"><li style="${S.li}">item</li></ul>`],
    ["three quoted lines as one quote", "> a\n>b\n> c", `<blockquote style="${S.blockquote}">a<br />b<br />c</blockquote>`],
    ["paragraph lines joined with a blank", "one\ntwo\n\nthree", `<p style="${S.p}">one two</p>\n<p style="${S.p}">three</p>`],
    ["an ordered list", "3. x\n7) y", `<ol style="${S.ol}"><li style="${S.li}">x</li><li style="${S.li}">y</li></ol>`],
    [
      "code, italic and underscore marks",
      "`a<b>` and *it* and __bo__ and _em_",
      `<p style="${S.p}"><code style="${S.code}">a&lt;b&gt;</code> and <em style="${S.em}">it</em> and <strong style="${S.strong}">bo</strong> and <em style="${S.em}">em</em></p>`,
    ],
    ["typed angle brackets and quotes escaped", `<script>"x" & 'y'</script>`, `<p style="${S.p}">&lt;script&gt;&quot;x&quot; &amp; 'y'&lt;/script&gt;</p>`],
    [
      "links of the allowed schemes, others to #",
      "[a](https://x.test/?q=1&r=\"2\") [b](mailto:me@x.test) [c](javascript:alert(1)) [d]( data:text/html,x)",
      `<p style="${S.p}"><a href="https://x.test/?q=1&amp;r=&quot;2&quot;" style="${S.a}">a</a> <a href="mailto:me@x.test" style="${S.a}">b</a> <a href="#" style="${S.a}">c</a>) <a href="#" style="${S.a}">d</a></p>`,
    ],
    ["an escaped link label", "[<b>](http://x.test)", `<p style="${S.p}"><a href="http://x.test" style="${S.a}">&lt;b&gt;</a></p>`],
  ])("renders %s", (_name, text, inner) => {
    expect(markdownToEmailHtml(text)).toBe(wrap(inner));
  });

  it("puts the fragment into the fixed document", () => {
    expect(emailHtmlDocument("hi")).toBe(
      `<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"></head><body style="margin:0;padding:0;background:#ffffff;">${wrap(`<p style="${S.p}">hi</p>`)}</body></html>`,
    );
    expect(markdownToEmailHtml(undefined)).toBe(wrap(""));
  });
});

describe("the plain-text alternative", () => {
  it.each([
    ["a bold name over bullets", "**Anna**\n- first\n* second", "Anna\n\n• first\n• second"],
    ["an ordered list renumbered from 1", "3. three\n7. seven", "1. three\n2. seven"],
    ["a rule, a quote and a link", "# Hi\n\n---\n> q1\n> q2\n\nsee [docs](https://d.test) and `code`", "Hi\n\n----------\n\n> q1\n> q2\n\nsee docs (https://d.test) and code"],
    ["crlf lines", "a\r\nb\r\n\r\n_c_", "a b\n\nc"],
  ])("%s", (_name, text, plain) => {
    expect(markdownToPlainText(text)).toBe(plain);
  });

  it("keeps a blank body as it is and without HTML", () => {
    expect(prepareMailBodies("   ")).toEqual({ plain: "   " });
    expect(prepareMailBodies("x", "  ").html).toBe(emailHtmlDocument("x"));
    expect(prepareMailBodies("x", "<p>own</p>")).toEqual({ plain: "x", html: "<p>own</p>" });
  });
});

describe("Base64 and header words", () => {
  it("encodes base64url without padding and decodes it back", () => {
    expect(base64UrlEncode("ő?>")).toBe("xZE_Pg");
    expect(base64UrlDecodeText("xZE_Pg")).toBe("ő?>");
  });

  it("encodes a non-ASCII subject as a padded UTF-8 word and leaves ASCII alone", () => {
    expect(encodeHeaderWord("Árvíztűrő")).toBe(`=?UTF-8?B?${Buffer.from("Árvíztűrő").toString("base64")}?=`);
    expect(encodeHeaderWord("Plain subject")).toBe("Plain subject");
  });
});

describe("MIME messages read back by an independent parser", () => {
  it("carries the accented subject, both parts and the boundary", async () => {
    const body = "**Szia Anna**,\n\n- első pont\n- második pont\n\nÜdv, [Varnok](https://varnok.test)";
    const bodies = prepareMailBodies(body);
    const raw = buildMimeMessage("anna@example.test", "Árajánlat – őszi kampány", bodies.plain, { cc: "b@example.test", bcc: "c@example.test", html: bodies.html });
    expect(raw).toMatch(/^[A-Za-z0-9_-]+$/);
    const { head, parsed, text } = await readMessage(raw);
    expect(parsed.subject).toBe("Árajánlat – őszi kampány");
    expect(parsed.to?.text).toBe("anna@example.test");
    expect(parsed.cc?.text).toBe("b@example.test");
    expect(head).toMatch(/^Bcc: c@example\.test$/m);
    expect(parsed.text?.trim()).toBe("Szia Anna,\n\n• első pont\n• második pont\n\nÜdv, Varnok (https://varnok.test)");
    expect(parsed.html).toBe(bodies.html);
    const boundary = /boundary="(varnok_[0-9a-z]+_[0-9a-z]{8})"/.exec(head)?.[1];
    expect(boundary).toBeDefined();
    expect(text).toContain(`\r\n--${boundary}--`);
    expect(text.split(`--${boundary}\r\n`)).toHaveLength(3);
  });

  it("writes padded Base64 in lines of at most 76 characters", async () => {
    const long = "Hosszú sor ékezetekkel: árvíztűrő tükörfúrógép. ".repeat(40) + "vég";
    const { text, parsed } = await readMessage(buildMimeMessage("a@x.test", "s", long));
    const bodyLines = text.split("\r\n\r\n")[1]!.split("\r\n");
    expect(bodyLines.every((l) => l.length <= 76)).toBe(true);
    expect(bodyLines.at(-1)).toMatch(/=*$/);
    expect(bodyLines.join("").length % 4).toBe(0);
    expect(parsed.text).toBe(long);
  });

  it("gives a blank body one text/plain part", async () => {
    const bodies = prepareMailBodies("  ");
    const { head, parsed } = await readMessage(buildMimeMessage("a@x.test", "Hi", bodies.plain, {}));
    expect(head).toContain('Content-Type: text/plain; charset="UTF-8"');
    expect(head).not.toContain("multipart");
    expect(parsed.html).toBe(false);
  });

  it("keeps a line break in the subject or recipients from adding a header", async () => {
    const { head, parsed } = await readMessage(buildMimeMessage("a@x.test\r\nBcc: evil@x.test", "Hi\nBcc: evil@x.test", "body"));
    expect(head.split("\r\n").filter((l) => /^Bcc:/i.test(l))).toEqual([]);
    expect(parsed.subject).toBe("Hi Bcc: evil@x.test");
    expect(parsed.headers.has("bcc")).toBe(false);
  });

  it.each([
    {
      label: "accented display names in To, Cc and Bcc",
      to: "Kovács Anna <anna@example.test>, bob@example.test",
      cc: '"Szabó, Éva" <eva@example.test>',
      bcc: "Győri Ödön <odon@example.test>",
      subject: "Hi",
      expected: { to: [["Kovács Anna", "anna@example.test"], ["", "bob@example.test"]], cc: [["Szabó, Éva", "eva@example.test"]], subject: "Hi" },
    },
    {
      label: "a long ASCII subject",
      to: "a@x.test",
      subject: Array.from({ length: 300 }, (_, i) => `word${i}`).join(" "),
      expected: { to: [["", "a@x.test"]], subject: Array.from({ length: 300 }, (_, i) => `word${i}`).join(" ") },
    },
    {
      label: "a subject with one 1,500-character run",
      to: "a@x.test",
      subject: `ref ${"x".repeat(1500)} end`,
      expected: { to: [["", "a@x.test"]], subject: `ref ${"x".repeat(1500)} end` },
    },
    {
      label: "forty recipients",
      to: Array.from({ length: 40 }, (_, i) => `Ügyfél ${i} <c${i}@example.test>`).join(", "),
      subject: "Hírlevél",
      expected: { to: Array.from({ length: 40 }, (_, i) => [`Ügyfél ${i}`, `c${i}@example.test`]), subject: "Hírlevél" },
    },
  ])("$label: every header line fits in 998 octets and a mail reader gets the names back", async ({ to, cc, bcc, subject, expected }) => {
    const { head, parsed } = await readMessage(buildMimeMessage(to, subject, "b", { ...(cc ? { cc } : {}), ...(bcc ? { bcc } : {}) }));
    const lines = head.split("\r\n");
    expect(lines.filter((l) => new TextEncoder().encode(l).length > 998)).toEqual([]);
    expect(lines.every((l) => /^[\x00-\x7f]*$/.test(l))).toBe(true);
    const pairs = (field: unknown) => ((field as { value: { name: string; address: string }[] } | undefined)?.value ?? []).map((v) => [v.name, v.address]);
    expect(pairs(parsed.to)).toEqual(expected.to);
    if (expected.cc) expect(pairs(parsed.cc)).toEqual(expected.cc);
    expect(parsed.subject).toBe(expected.subject);
    if (bcc) expect(head).toMatch(/^Bcc: =\?UTF-8\?B\?[^?]+\?= <odon@example\.test>$/m);
  });

  it("folds a long accented subject into words of at most 75 characters", async () => {
    const subject = "Ünnepi ajánlat: ".repeat(12).trim();
    const { head, parsed } = await readMessage(buildMimeMessage("a@x.test", subject, "b"));
    const words = head.match(/=\?UTF-8\?B\?[^?]*\?=/g) ?? [];
    expect(words.length).toBeGreaterThan(1);
    expect(words.every((w) => w.length <= 75)).toBe(true);
    expect(parsed.subject).toBe(subject);
  });
});
