// Text extraction, rich extraction and the DOCX document part, on fixtures made here.
#include "commands/documents/extract.hpp"

#include <gtest/gtest.h>

#include "commands/documents/bounded.hpp"
#include "commands/documents/internal.hpp"
#include "commands/documents/text.hpp"
#include "documents/fixtures.hpp"
#include "support/support.hpp"

namespace varnok::fs {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fx = fixtures;

// Calls the command inside the test process, without the invoke tool, and shapes the answer in the
// same way: strings bare, other values as JSON text, failures as "ERR " and the error line.
std::string run(const std::string& name, const Json& args) {
  const auto outcome = testing::call(name, args.dump());
  if (!outcome.ok) return "ERR " + testing::error_line(outcome);
  const auto value = testing::answer_of(outcome);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

TEST(XmlText, MarkupEntitiesAndBlanks) {
  struct Row {
    std::string xml;
    // Selects which entities are decoded: the rows show basic leaving &quot; as it stands, where
    // all5 turns it into a quotation mark.
    XmlEntities set;
    std::string expected;
  };
  // A tag counts as a blank, so two runs of one word give "Hel lo". Decoding is a single pass:
  // &amp;lt; ends as &lt; and not as <. Numeric references stay as written, a stray > becomes a
  // blank, and a no-break space (C2 A0) collapses like any other.
  const std::vector<Row> rows = {
      {"<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>", XmlEntities::all5, "Hel lo"},
      {"<a>&amp;lt; &lt;b&gt; &#65; &quot;q&quot; &apos;</a>", XmlEntities::all5, "&lt; <b> &#65; \"q\" '"},
      {"<a>&quot;q&quot; &amp;amp;</a>", XmlEntities::basic, "&quot;q&quot; &amp;"},
      {"<a>1 > 0</a>", XmlEntities::all5, "1 0"},
      {"  <x>\n\t a \xC2\xA0 b\r\n</x>  ", XmlEntities::all5, "a b"},
      {"", XmlEntities::all5, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(xml_text_of(r.xml, r.set), r.expected) << r.xml;
  // Escaping does not spare text that already looks like an entity: its & is escaped again, so one
  // decoding gives back exactly what was put in.
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f &amp;"), "a&amp;b&lt;c&gt;d&quot;e&apos;f &amp;amp;");
  // Control characters pass through here; the BodyPieces test shows that build_document_xml is
  // where forbidden ones are dropped.
  EXPECT_EQ(xml_escape(std::string("\x01\n", 2)), std::string("\x01\n", 2));
}

TEST(PdfText, ExtractorAndShownTextFallback) {
  TempDir tmp;
  write_file(tmp / "two.pdf", fx::text_pdf({"Hello", "World"}));
  EXPECT_EQ(run("document_extract_text", {{"path", (tmp / "two.pdf").string()}}), "Hello World");
  EXPECT_EQ(pdf_bytes_page_count(fx::text_pdf({"Hello", "World"})), 2u);
  // Bytes that do not load count as zero pages, not as an error.
  EXPECT_EQ(pdf_bytes_page_count("not a pdf"), 0u);

  struct Row {
    const char* name;
    std::string content;  // of the one content stream of a file the extractor cannot load
    bool deflated;
    std::string expected;
  };
  // Strings without letters, such as "12" and "3 - 4", are dropped as page numbers. Octal \101 is
  // 65, "A". In a TJ array the move of -20 joins "Kern" and "ing", while -400 puts a space before
  // "works". The hexadecimal string 0048004500 holds zero bytes and is passed over, yet the plain
  // string after it is still read. The last row nests 1,048,576 deep without closing, so the scan
  // must end there with no text and not exhaust the stack.
  const std::vector<Row> rows = {
      {"one Tj", "BT (Hello World) Tj ET", false, "Hello World"},
      {"compressed", "BT (Hello World) Tj ET", true, "Hello World"},
      {"page numbers dropped", "(12) Tj (Intro) Tj (3 - 4) '", false, "Intro"},
      {"escapes, octal too", R"((a\(b\)\\c\101) Tj)", false, "a(b)\\cA"},
      {"nested parentheses", "(f(x) = y) Tj", false, "f(x) = y"},
      {"operator after other operands", "(Far) 0 0 0 0 0 0 0 0 0 Tj", false, ""},
      {"unclosed", "(never closed Tj", false, ""},
      {"TJ array, wide moves are spaces", "[(Kern) -20 (ing) -400 (works)] TJ", false, "Kerning works"},
      {"hex strings", "<48656C6C6F> Tj", false, "Hello"},
      {"codes of a composite font are not text", "<0048004500> Tj (Plain) Tj", false, "Plain"},
      {"a string not shown", "(Label) /F1 12 Tf", false, ""},
      {"a megabyte of parentheses", std::string(1 << 20, '('), false, ""},
  };
  for (const auto& r : rows) {
    const std::string data = r.deflated ? fx::deflate(r.content) : r.content;
    // With no PDF header, cross-reference table or trailer, the single stream object has to be
    // found by scanning the bytes.
    const std::string bytes =
        "%broken\n1 0 obj\n" + fx::stream(r.deflated ? "/Filter /FlateDecode" : "", data) + "\nendobj\n";
    auto text = pdf_literal_fallback(bytes);
    // An empty expected value stands for the error line, so finding nothing is a failure here and
    // never an empty success.
    EXPECT_EQ(text ? *text : "ERR " + text.error().line,
              r.expected.empty() ? "ERR pdf_text_extraction_failed: no literal text objects found" : r.expected)
        << r.name;
  }
  // Outside a content stream, or in a picture, a font or a stream that does not inflate, nothing is text.
  const std::vector<std::string> not_text = {
      "%broken (Hello World) Tj",
      "1 0 obj\n" + fx::stream("/Subtype /Image /Width 1 /Height 1", "(Hello World) Tj") + "\nendobj",
      "1 0 obj\n" + fx::stream("/Length1 30", "(Hello World) Tj") + "\nendobj",
      "1 0 obj\n" + fx::stream("/Filter /DCTDecode", "(Hello World) Tj") + "\nendobj",
      "1 0 obj\n" + fx::stream("/Filter /FlateDecode", "(Hello World) Tj") + "\nendobj",
  };
  // Each entry holds the very bytes that give "Hello World" in a plain stream, so only the place
  // or the stream's dictionary keeps them out.
  for (const auto& bytes : not_text)
    EXPECT_EQ(pdf_literal_fallback(bytes).error().line,
              "pdf_text_extraction_failed: no literal text objects found")
        << bytes;
  // The stream is readable as it stands, but the /Encrypt key in the trailer decides first, with
  // an error of its own.
  EXPECT_EQ(pdf_literal_fallback("1 0 obj\n" + fx::stream("", "(Hello) Tj") +
                                 "\nendobj\ntrailer << /Encrypt 2 0 R >>")
                .error()
                .line,
            "pdf_text_extraction_failed: the document is protected by a password");
  const auto big = tmp / "big.pdf";
  write_file(big, "%PDF-1.4");
  // Grows the file to 64 MiB and one byte without writing that much data. The header is that of a
  // PDF, so the size alone is what gets it refused.
  std::filesystem::resize_file(big, 0x4000001);
  EXPECT_EQ(run("document_extract_text", {{"path", big.string()}}), "ERR pdf_too_large");
}

// Pages in a font whose ToUnicode map gives accented, CJK and astral characters and other white space, read
// through the commands and beside pdftotext, page by page.
TEST(PdfText, PagesAsPdftotextReadsThem) {
  // Codes 20 to 7E stand for themselves. 80 and 85 map to surrogate pairs that must be joined:
  // D83D DE00 is U+1F600 and D835 DD18 is U+1D518. 81 and 82 are a no-break and an ideographic
  // space.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "1 beginbfrange <20> <7E> <0020> endbfrange\n"
      "6 beginbfchar <80> <D83DDE00> <81> <00A0> <82> <3000> <83> <00E9> <84> <4E2D> <85> <D835DD18> "
      "endbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  // The middle page is empty and must add nothing to the text. A C++ hex escape swallows
  // hexadecimal digits that follow it, so the codes are followed by characters such as y and z,
  // never by a to f.
  const std::vector<std::string> contents = {
      "BT /F1 12 Tf 72 720 Td (Caf\x83 \x80 x\x81y\x82z \x84\x85) Tj 0 -14 Td (next line) Tj ET", "",
      "BT /F1 12 Tf 72 720 Td (last page) Tj ET"};
  std::string widths;
  // One width for each code from 32 to 133, 102 in all, to agree with /FirstChar and /LastChar.
  for (int c = 32; c <= 133; ++c) widths += " 500";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 133 "
      "/Widths [" +
          widths + "] /ToUnicode 10 0 R >>"};
  // References rely on the place in the list, counted from 1: catalog, page tree and font are 1 to
  // 3, page i is 4 + 2i and its content 5 + 2i. Three pages fill 4 to 9, which leaves 10 for the
  // ToUnicode map, so it must be added after this loop.
  for (std::size_t i = 0; i < contents.size(); ++i) {
    objs.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objs.push_back(fx::stream("", contents[i]));
  }
  objs.push_back(fx::stream("", cmap));
  TempDir tmp;
  const auto pdf = tmp / "unicode.pdf";
  write_file(pdf, fx::make_pdf(objs));

  // Both special spaces, the line move and the page ends have each become one plain space.
  const std::string expected = "Caf\u00E9 \U0001F600 x y z \u4E2D\U0001D518 next line last page";
  EXPECT_EQ(run("document_extract_text", {{"path", pdf.string()}}), expected);
  EXPECT_EQ(run("artifact_pdf_extract_text", {{"path", pdf.string()}}), expected);
  std::string pages;
  for (int page = 1; page <= 3; ++page) {
    if (page > 1) pages += '\n';
    // pdftotext ends a page with a form feed, which collapse_whitespace removes together with the
    // line feeds before the comparison.
    pages += testing::run_program({"pdftotext", "-enc", "UTF-8", "-f", std::to_string(page), "-l",
                                   std::to_string(page), pdf.string(), "-"})
                 .out;
  }
  EXPECT_EQ(collapse_whitespace(pages), expected);
}

// The body first, then its notes, then headers and footers in archive order; slides without a slide list in
// archive order.
TEST(PackageText, DocxAndPptxPartsInReadingOrder) {
  TempDir tmp;
  const std::string docx = (tmp / "a.docx").string(), pptx = (tmp / "b.pptx").string();
  // The archive order is shuffled on purpose, with a header first and the body third, so the
  // expected order can only come from the reader. The styles part holds a text element that must
  // not show up.
  fx::python_zip(docx, {{"word/header1.xml", "<w:hdr><w:t>Head</w:t></w:hdr>"},
                        {"word/endnotes.xml", "<w:endnotes><w:endnote><w:p><w:t>End note</w:t></w:p></w:endnote></w:endnotes>"},
                        {"word/document.xml", "<w:body><w:p><w:t>First para</w:t></w:p><w:p><w:t>Second</w:t></w:p></w:body>"},
                        {"word/styles.xml", "<w:t>ignored</w:t>"},
                        {"word/footnotes.xml", "<w:footnotes><w:footnote><w:p><w:t>Foot note</w:t></w:p></w:footnote></w:footnotes>"},
                        {"word/footer1.xml", "<w:ftr> </w:ftr>"}});
  // Slide 10 is stored before slide 2 and no presentation part lists them, so sorting by number or
  // by name would not give the expected "Ten" and then "Two".
  fx::python_zip(pptx, {{"ppt/slides/slide10.xml", "<a:t>Ten</a:t>"},
                        {"ppt/slides/_rels/slide10.xml.rels", "<x>rels</x>"},
                        {"ppt/slides/slide2.xml", "<a:t>Two</a:t>"}});
  // Paragraphs of one part are joined by a space and parts by a line feed; the blank footer leaves
  // no empty line behind.
  EXPECT_EQ(docx_bytes_to_text(testing::read_file(docx)).value_or("?"),
            "First para Second\nFoot note\nEnd note\nHead");
  EXPECT_EQ(extract_pptx_text(pptx).value_or("?"), "Ten\nTwo");
  // The listing is raw: it keeps the relationships entry, which the slide text above leaves out.
  EXPECT_EQ(list_zip_entries(pptx).value(),
            (std::vector<std::string>{"ppt/slides/slide10.xml", "ppt/slides/_rels/slide10.xml.rels", "ppt/slides/slide2.xml"}));
  EXPECT_EQ(read_zip_entry(pptx, "ppt/slides/slide2.xml").value_or("?"), "<a:t>Two</a:t>");
  EXPECT_EQ(read_zip_entry(pptx, "nope").error().line, "zip_entry_missing:nope");
}

// The filter handed to zip_entry_plain_texts. An entry it turns down is neither read nor counted
// against the limits.
bool docx_part(std::string_view name) { return name == "word/document.xml" || name.starts_with("word/header"); }

// Declared and inflated sizes and the compression ratio are each bounded, with small limits to show each rule.
TEST(PackageText, HostilePackagesStopAtTheLimits) {
  TempDir tmp;
  // In order: bytes for one entry, bytes for all the parts read, the highest ratio, and the
  // inflated size up to which the ratio is not held against an entry.
  const ZipLimits limits{4000, 6000, 20, 1000};
  // The tags add 11 bytes to n, so text_of(4000) is 4011 bytes and passes the entry limit of 4000.
  const auto text_of = [](std::size_t n) { return "<w:t>" + std::string(n, 'a') + "</w:t>"; };
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    bool deflated;
    std::string expected;
  };
  // Each row trips one rule alone. Two parts of 3411 bytes fit the entry limit but make 6822
  // against 6000. 3011 bytes fit both sizes and fail on the ratio, while 911 bytes stay under the
  // 1000 where the ratio starts to matter. The 20000 bytes of media would break both size limits
  // if they were counted.
  const std::vector<Row> rows = {
      {"entry past its limit", {{"word/document.xml", text_of(4000)}}, false,
       "ERR zip_entry_too_large:word/document.xml: inflates past 4000 bytes"},
      {"parts past the package limit", {{"word/header1.xml", text_of(3400)}, {"word/document.xml", text_of(3400)}}, false,
       "ERR zip_package_too_large: the text parts inflate past 6000 bytes"},
      {"compressed too well", {{"word/document.xml", text_of(3000)}}, true,
       "ERR zip_entry_ratio_too_high:word/document.xml: compressed more than 20 to 1"},
      {"small entries may compress well", {{"word/document.xml", text_of(900)}}, true, std::string(900, 'a')},
      {"parts not read do not count", {{"word/media/big.bin", std::string(20000, 'x')}, {"word/document.xml", "<w:t>ok</w:t>"}},
       false, "ok"},
  };
  for (const auto& r : rows) {
    const std::string path = (tmp / "p.docx").string();
    fx::python_zip(path, r.entries, r.deflated);
    const std::string bytes = testing::read_file(path);
    auto parts = zip_entry_plain_texts(bytes, docx_part, "xml_read_failed", XmlEntities::all5, limits);
    std::string got;
    if (!parts) got = "ERR " + parts.error().line;
    // On failure the loop runs over an empty list, so got keeps only the error line.
    for (const auto& [name, text] : parts ? *parts : std::vector<std::pair<std::string, std::string>>{})
      if (!text.empty()) got += text;
    EXPECT_EQ(got, r.expected) << r.name;
  }
}

// A small DOCX whose body inflates to megabytes is refused by the command without inflating it whole.
TEST(PackageText, CompressionBombThroughTheCommand) {
  TempDir tmp;
  const std::string path = (tmp / "bomb.docx").string();
  fx::python_zip(path, {{"word/document.xml", "<w:t>" + std::string(4 << 20, 'a') + "</w:t>"}});
  // Makes sure the fixture really is compressed: stored as it is, the 4 MiB part would have a
  // ratio of about 1 to 1 and the rule under test would not apply.
  EXPECT_LT(std::filesystem::file_size(path), 64u * 1024);
  EXPECT_EQ(run("document_extract_text", {{"path", path}}),
            "ERR zip_entry_ratio_too_high:word/document.xml: compressed more than 200 to 1");
}

// A part streamed in pieces gives the same text as the part read whole, whatever the piece boundaries split.
TEST(PackageText, StreamedPartsMatchTheWholeText) {
  TempDir tmp;
  std::string xml = "<w:body><w:t>";
  // Mixes multi-byte characters, an entity and a tag over 30000 rounds, so the part is far longer
  // than one round. Every seventh round has another shape, which moves the places where a cut can
  // fall.
  for (int i = 0; i < 30000; ++i) xml += i % 7 == 0 ? "Ã© &amp;<w:br/>" : "â¬ðÃ©";
  xml += "</w:t></w:body>";
  const std::string path = (tmp / "wide.docx").string();
  fx::python_zip(path, {{"word/document.xml", xml}});
  // The expected text comes from xml_text_of on the whole string, so this checks that both paths
  // agree; the XmlText test checks the rules themselves.
  EXPECT_EQ(docx_bytes_to_text(testing::read_file(path)).value_or("?"), xml_text_of(xml, XmlEntities::all5));
}

TEST(DocumentExtractText, ErrorLines) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "old.doc", "binary");
  write_file(tmp / "notes.txt", "text");
  write_file(tmp / "fake.docx", "just text");
  write_file(tmp / "noext", "text");
  // A valid archive with no entries, unlike fake.docx, which is no archive: the two must end in
  // different errors.
  fx::python_zip(t + "/empty.docx", {});
  // A lone E9 byte is "é" in Latin-1 but broken UTF-8; the part is refused, not repaired with
  // replacement characters.
  fx::python_zip(t + "/latin.docx", {{"word/document.xml", "<w:t>caf\xE9</w:t>"}});
  write_file(tmp / "report.PDF", fx::text_pdf({"Quarterly"}));
  // The extractor cannot load these: only the text their content streams show is read then.
  write_file(tmp / "broken.pdf",
             "%broken\n1 0 obj\n" + fx::stream("", "BT (Hello World) Tj ET") + "\nendobj\n");
  // Its stream shows only a page number, which the fallback drops. The error reported is then the
  // extractor's own and not the fallback's "no literal text objects found".
  write_file(tmp / "digits.pdf", "%broken\n1 0 obj\n" + fx::stream("", "BT (12) Tj ET") + "\nendobj\n");
  struct Row {
    std::string path, expected;
  };
  // The path in an error is the one the caller gave, with ~ left as it is. The format is judged by
  // the extension: report.PDF passes in capitals, old.doc is refused whatever it holds, and a name
  // without an extension leaves nothing after the colon.
  const std::vector<Row> rows = {
      {"~/definitely-missing.pdf",
       "ERR document_read_failed:~/definitely-missing.pdf: No such file or directory (os error 2)"},
      {t + "/old.doc", "ERR unsupported_legacy_doc: convert .doc to .docx first"},
      {t + "/notes.txt", "ERR unsupported_document_extract_format:txt"},
      {t + "/noext", "ERR unsupported_document_extract_format:"},
      {t + "/fake.docx", "ERR zip_open_failed: Not a zip archive"},
      {t + "/empty.docx", "ERR no_text_extracted"},
      {t + "/latin.docx", "ERR xml_read_failed:word/document.xml: stream did not contain valid UTF-8"},
      {t + "/report.PDF", "Quarterly"},
      {t + "/broken.pdf", "Hello World"},
      {t + "/digits.pdf",
       "ERR pdf_text_extraction_failed: the file is damaged or not a PDF (poppler: Couldn't read xref "
       "table)"},
  };
  for (const auto& r : rows) EXPECT_EQ(run("document_extract_text", {{"path", r.path}}), r.expected) << r.path;
}

TEST(RichExtraction, TextThreshold) {
  struct Row {
    std::string text;
    std::size_t pages;
    bool enough;
  };
  // The rows fit a need of 12 letters or digits per page and at least 16 in all: two pages ask for
  // 24, so 20 fail and 24 pass, and with no pages 15 fail and 16 pass. Blanks and dots do not
  // count.
  const std::vector<Row> rows = {
      {"abcdefghij klmnopqrst", 2, false},  // 20 letters, needs 24
      {"abcdefghijklmnopqrstuvwx", 2, true},
      {"abcdefghijklmno", 0, false},       // under 16
      {"abcdefghijklmnop", 0, true},
      {"1234567890123456", 1, true},
      {"............................", 1, false},
  };
  for (const auto& r : rows) EXPECT_EQ(has_enough_text(r.text, r.pages), r.enough) << r.text;
}

std::string gray_image(int w, int h, const std::string& colorspace) {
  // One byte per pixel whatever colour space is named. With /DeviceRGB a 100 by 50 picture
  // therefore brings 5000 bytes where 15000 are needed, which PictureRules relies on.
  std::string pixels(static_cast<std::size_t>(w * h), '\x80');
  return fx::stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                        " /ColorSpace " + colorspace + " /BitsPerComponent 8 /Filter /FlateDecode",
                    fx::deflate(pixels));
}

// The data must already be encoded as the filter says; nothing is encoded here. The dictionary
// says 16 by 16 whatever the JPEG holds.
std::string jpeg_image(const std::string& jpeg, const std::string& filter = "/DCTDecode") {
  return fx::stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8 /Filter " + filter,
                    jpeg);
}

TEST(RichExtraction, PictureRules) {
  const std::string jpeg = fx::make_jpeg(16, 16);
  std::string huge = jpeg;
  // One byte over 3 MiB. The zeros come after the JPEG, so its start is still valid and only the
  // size rules it out.
  huge.resize(0x300001, '\0');
  // Four of the eight survive, in their order in the file: the first, fifth, seventh and eighth
  // become urls[0] to urls[3]. The last names no bit depth, and its four bytes fit 2 by 2 pixels
  // at 8 bits.
  const std::vector<std::string> images = {
      gray_image(100, 50, "/DeviceGray"),                          // PNG
      gray_image(10, 10, "/DeviceCMYK"),                           // skipped: colour space
      gray_image(100, 50, "/DeviceRGB"),                           // skipped: too few bytes for RGB
      jpeg_image(huge),                                            // skipped: over 3 MiB
      jpeg_image(fx::deflate(jpeg), "[/FlateDecode /DCTDecode]"),  // inflated to the JPEG
      jpeg_image(jpeg, "[/ASCIIHexDecode /DCTDecode]"),            // skipped: its bytes are no hexadecimal text
      jpeg_image(jpeg),                                            // JPEG as stored
      fx::stream("/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray", "abcd"),  // unfiltered: PNG
  };
  const auto urls = pdf_image_data_urls(fx::text_pdf({"x"}, images));
  ASSERT_EQ(urls.size(), 4u);
  // The PNG signature begins this way in base64.
  EXPECT_TRUE(urls[0].starts_with("data:image/png;base64,iVBORw0KGgo"));
  const std::string jpeg_url = "data:image/jpeg;base64," + base64_encode(jpeg);
  // The chained and the plain JPEG end as the same bytes, and both are kept: equal pictures are
  // not merged.
  EXPECT_EQ(urls[1], jpeg_url);
  EXPECT_EQ(urls[2], jpeg_url);
  EXPECT_TRUE(urls[3].starts_with("data:image/png;base64,iVBORw0KGgo"));
  // Unreadable input gives an empty list, not an error.
  EXPECT_TRUE(pdf_image_data_urls("garbage").empty());
}

TEST(RichExtraction, RecordsThroughTheCommand) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  // 49 letters on two pages, well over the 24 needed, so the method is text and no pictures are
  // returned.
  write_file(tmp / "born.pdf", fx::text_pdf({"A paragraph of text on page one", "And another paragraph on two"}));
  const std::string jpeg = fx::make_jpeg(16, 16);
  std::vector<std::string> many;
  for (int i = 0; i < 10; ++i) many.push_back(jpeg_image(jpeg));
  // "Scan 1" and "p2" have 7 letters and digits against the 24 needed for two pages, so the
  // pictures are taken, eight of the ten, and the little text is still handed over.
  write_file(tmp / "thin.pdf", fx::text_pdf({"Scan 1", "p2"}, many));
  fx::python_zip(t + "/memo.docx", {{"word/document.xml", "<w:t>Memo body</w:t>"}});
  write_file(tmp / "old.doc", "x");
  write_file(tmp / "junk.pdf", "not a pdf at all");

  EXPECT_EQ(run("document_extract_rich", {{"path", t + "/born.pdf"}}),
            R"({"images":[],"method":"text","pageCount":2,"text":"A paragraph of text on page one And another paragraph on two"})");
  const Json thin = Json::parse(run("document_extract_rich", {{"path", t + "/thin.pdf"}}));
  EXPECT_EQ(thin["method"], "image");
  EXPECT_EQ(thin["pageCount"], 2);
  EXPECT_EQ(thin["text"], "Scan 1 p2");
  EXPECT_EQ(thin["images"].size(), 8u);
  // A DOCX has no page count, and its 8 letters are enough: the threshold that thin.pdf fails is
  // not applied to it.
  EXPECT_EQ(run("document_extract_rich", {{"path", t + "/memo.docx"}}),
            R"({"images":[],"method":"text","pageCount":0,"text":"Memo body"})");
  // Here a .doc gives an empty record, while document_extract_text answers the same kind of file
  // with an error.
  EXPECT_EQ(run("document_extract_rich", {{"path", t + "/old.doc"}}),
            R"({"images":[],"method":"empty","pageCount":0,"text":""})");
  // A file that is no PDF cannot be read at all, and the record does not pass that off as an empty document.
  EXPECT_EQ(
      run("document_extract_rich", {{"path", t + "/junk.pdf"}}),
      "ERR pdf_text_extraction_failed: the file is damaged or not a PDF (poppler: Couldn't read xref table)");
  EXPECT_EQ(run("document_extract_rich", {{"path", t + "/gone.pdf"}}),
            "ERR document_read_failed:" + t + "/gone.pdf: No such file or directory (os error 2)");
}

TEST(DocxDocumentPart, BodyPieces) {
  // Content and cell paragraphs share this opening with xml:space, which keeps blanks at the ends
  // of a line; the title's opening has a style in its place.
  const std::string p = "<w:p><w:r><w:t xml:space=\"preserve\">";
  const std::string e = "</w:t></w:r></w:p>";
  const std::string title = "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>";
  const std::string tbl = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
  struct Row {
    const char* name;
    std::optional<std::string> title;
    std::string content;
    std::optional<Tables> tables;
    std::string body;
  };
  // Content is split at line feeds alone: "a\nb\n" makes three paragraphs, the last one empty, and
  // empty content still makes one. A title of blanks makes no paragraph. The length of 9 covers
  // every byte of the forbidden characters row, where the tab survives and EF BF BF, U+FFFF, goes.
  // Two columns share 9360 as 4680 each, the short second row is not padded, and a table without
  // rows keeps an empty grid.
  const std::vector<Row> rows = {
      {"two lines", std::nullopt, "a\nb", std::nullopt, p + "a" + e + p + "b" + e},
      {"final line feed", std::nullopt, "a\nb\n", std::nullopt, p + "a" + e + p + "b" + e + p + e},
      {"empty content", std::nullopt, "", std::nullopt, p + e},
      {"carriage return stays", std::nullopt, "a\r\nb", std::nullopt, p + "a\r" + e + p + "b" + e},
      {"blank title", std::string("   "), "x", std::nullopt, p + "x" + e},
      {"title kept untrimmed", std::string(" T"), "x", std::nullopt, title + " T" + e + p + "x" + e},
      {"escaping", std::nullopt, "&<>\"' &amp;", std::nullopt, p + "&amp;&lt;&gt;&quot;&apos; &amp;amp;" + e},
      {"characters XML forbids dropped", std::nullopt, std::string("a\x01\x0b\x1f\tb\xEF\xBF\xBF", 9), std::nullopt,
       p + "a\tb" + e},
      {"table after paragraphs", std::nullopt, "x", Tables{{{"1", "2"}, {"3"}}, {}},
       p + "x" + e + tbl + "<w:tblGrid><w:gridCol w:w=\"4680\"/><w:gridCol w:w=\"4680\"/></w:tblGrid><w:tr><w:tc>" + p + "1" +
           e + "</w:tc><w:tc>" + p + "2" + e + "</w:tc></w:tr><w:tr><w:tc>" + p + "3" + e + "</w:tc></w:tr></w:tbl>" + tbl +
           "<w:tblGrid></w:tblGrid></w:tbl>"},
  };
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n<w:body>";
  // Sizes are in twentieths of a point, 1440 to the inch: the page is 8.5 by 11 inches. 12240 less
  // two margins of 1440 leaves the 9360 that the columns share.
  const std::string tail =
      "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
      "w:left=\"1440\"/></w:sectPr></w:body>\n</w:document>";
  // The whole part is compared byte for byte, so even a change in attribute order or line breaks
  // fails every row.
  for (const auto& r : rows) EXPECT_EQ(build_document_xml(r.title, r.content, r.tables), head + r.body + tail) << r.name;
}

}  // namespace
}  // namespace varnok::fs
