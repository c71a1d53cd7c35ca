// Documents written and read through varnok-invoke, checked with independent readers (Python, LibreOffice,
// img2pdf).
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/fixtures.hpp"
#include "support/support.hpp"

namespace varnok::fs {
namespace {

using testing::TempDir;
using testing::run_program;
using testing::soffice_argv;
namespace fx = fixtures;

// The answer of one command run by the invoke tool (exit 0), or "ERR" and the error value.
std::string invoke(const std::string& name, const Json& args) {
  const auto r = run_program({testing::invoke_path(), name, args.dump()});
  // Standard output must hold one JSON value even when the command fails, since the parse comes
  // before the exit code is looked at; anything else throws here and fails the test.
  const Json value = Json::parse(r.out);
  // A string answer loses its JSON quotes and escapes, so tests compare plain text; an object
  // stays JSON text, which the callers parse again.
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  return r.exit_code == 0 ? text : "ERR " + text;
}

std::string soffice_convert(const TempDir& tmp, const std::string& file, const std::string& to) {
  const std::string profile = "file://" + (tmp / "lo-profile").string();
  const auto r = run_program(soffice_argv({"-env:UserInstallation=" + profile, "--headless", "--convert-to", to,
                                           "--outdir", tmp.path().string(), file}));
  return r.out + r.err;
}

TEST(DocumentsEndToEnd, DocxWrittenReadsBackEverywhere) {
  TempDir tmp;
  // Neither new nor folder exists yet, so the write has to create both.
  const std::string docx = (tmp / "new/folder/report.docx").string();
  const Json args = {{"path", docx},
                     {"title", "Quarterly Review"},
                     {"content", "Revenue grew & costs fell.\nSecond paragraph <here>."},
                     {"tables", Json::parse(R"([[["Region", "Total"], ["North", "42"]]])")}};
  ASSERT_EQ(invoke("docx_write", args), "Wrote DOCX document " + docx);

  const auto names = run_program(
      {"python3", "-c", "import sys, zipfile; print('|'.join(zipfile.ZipFile(sys.argv[1]).namelist()))", docx});
  // The exact match pins the order of the entries as well as their set.
  EXPECT_EQ(names.out, "[Content_Types].xml|_rels/.rels|word/_rels/document.xml.rels|word/document.xml|word/styles.xml\n");

  soffice_convert(tmp, docx, "txt:Text");
  const std::string txt = testing::read_file(tmp / "report.txt");
  // Only the words are looked for, because the layout of LibreOffice's text is its own.
  for (const char* word : {"Quarterly Review", "Revenue grew & costs fell.", "Second paragraph <here>.", "Region",
                           "Total", "North", "42"})
    EXPECT_NE(txt.find(word), std::string::npos) << word << " in " << txt;

  // Title, paragraphs and cells come in document order, each set apart by one space.
  EXPECT_EQ(invoke("document_extract_text", {{"path", docx}}),
            "Quarterly Review Revenue grew & costs fell. Second paragraph <here>. Region Total North 42");

  // Writing again replaces the file whole.
  ASSERT_EQ(invoke("docx_write", {{"path", docx}, {"content", "Only this"}, {"title", nullptr}, {"tables", nullptr}}),
            "Wrote DOCX document " + docx);
  // Equality, not a search, proves the old title and table are gone; null for either counts as
  // absent.
  EXPECT_EQ(invoke("document_extract_text", {{"path", docx}}), "Only this");

  // A PDF made by LibreOffice from the document gives its text.
  soffice_convert(tmp, docx, "pdf");
  EXPECT_EQ(invoke("document_extract_text", {{"path", (tmp / "report.pdf").string()}}), "Only this");
  const Json rich = Json::parse(invoke("document_extract_rich", {{"path", (tmp / "report.pdf").string()}}));
  EXPECT_EQ(rich["pageCount"], 1);
  EXPECT_EQ(rich["text"], "Only this");

  // The folder to create is the path of the DOCX just written, a regular file, so creating it
  // fails.
  EXPECT_EQ(invoke("docx_write", {{"path", (tmp / "new/folder/report.docx/x.docx").string()}, {"content", "x"}}),
            "ERR docx_mkdir_failed: File exists (os error 17)");
}

TEST(DocumentsEndToEnd, ScannedPdfAnswersJpegPages) {
  TempDir tmp;
  std::vector<std::string> argv = {"img2pdf", "-o", (tmp / "scan.pdf").string()};
  for (int i = 0; i < 10; ++i) {
    const auto page = tmp / ("page" + std::to_string(i) + ".jpg");
    // The growing width, 40 to 49, makes the ten pictures differ from each other.
    testing::write_file(page, fx::make_jpeg(40 + i, 60));
    argv.push_back(page.string());
  }
  ASSERT_EQ(run_program(argv).exit_code, 0);
  const Json rich = Json::parse(invoke("document_extract_rich", {{"path", (tmp / "scan.pdf").string()}}));
  EXPECT_EQ(rich["method"], "image") << rich.dump().substr(0, 300);
  EXPECT_EQ(rich["pageCount"], 10);
  // Pictures stop at eight while pageCount still tells all ten. The size is asserted first, as the
  // loop after it would pass on an empty list.
  ASSERT_EQ(rich["images"].size(), 8u);
  // The bytes FF D8 FF that open a JPEG are /9j/ in base64.
  for (const auto& url : rich["images"]) EXPECT_TRUE(url.get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
}

TEST(DocumentsEndToEnd, FlateGrayPictureDecodesToItsSize) {
  TempDir tmp;
  std::string pixels;
  // One byte for each of the 5000 pixels. 251 shares no factor with the width of 100, so no two of
  // the 50 rows are alike.
  for (int i = 0; i < 100 * 50; ++i) pixels.push_back(static_cast<char>(i % 251));
  const std::string image = fx::stream(
      "/Type /XObject /Subtype /Image /Width 100 /Height 50 /ColorSpace /DeviceGray /BitsPerComponent 8 "
      "/Filter /FlateDecode",
      fx::deflate(pixels));
  // The page's only text is "1", too little to count as a text document, so the pictures are what
  // the record has to offer.
  testing::write_file(tmp / "gray.pdf", fx::text_pdf({"1"}, {image}));
  const Json rich = Json::parse(invoke("document_extract_rich", {{"path", (tmp / "gray.pdf").string()}}));
  ASSERT_EQ(rich["images"].size(), 1u);
  const std::string url = rich["images"][0];
  ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
  // Decode the PNG with Python's own zlib: size from IHDR, and the filtered rows must hold every pixel.
  const std::string script = R"(import sys, base64, struct, zlib
png = base64.b64decode(sys.stdin.read().split(',', 1)[1])
assert png[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, ihdr = 8, b'', None
while pos < len(png):
    n, kind = struct.unpack('>I4s', png[pos:pos+8]); body = png[pos+8:pos+8+n]; pos += 12 + n
    if kind == b'IHDR': ihdr = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT': idat += body
raw = zlib.decompress(idat)
print(ihdr[0], ihdr[1], ihdr[2], ihdr[3], len(raw)))";
  const auto r = run_program({"python3", "-c", script}, url);
  // Width 100, height 50, bit depth 8, colour type 0 for grey; then 50 rows of one filter byte and
  // 100 pixels, 50 * 101 = 5050.
  EXPECT_EQ(r.out, "100 50 8 0 5050\n") << r.err;
}

// python-docx follows the schema: it reads every cell of our tables (which need their grid), and the title's
// style from the styles part our package carries.
TEST(DocumentsEndToEnd, DocxWrittenReadsInPythonDocx) {
  // The probe and the real run below must name the same interpreter, since another python3 on the
  // PATH may have other packages.
  if (run_program({"/usr/bin/python3", "-c", "import docx"}).exit_code != 0) GTEST_SKIP() << "python3-docx is not installed";
  TempDir tmp;
  const std::string docx = (tmp / "tables.docx").string();
  // The second table has an empty middle cell, which must come back as "" in its place and not
  // shift "f" to the left.
  const Json tables = Json::parse(R"([[["Régió", "Összeg"], ["Észak", "42"]], [["a", "b", "c"], ["d", "", "f"]]])");
  ASSERT_EQ(invoke("docx_write", {{"path", docx}, {"title", "Jelentés"}, {"content", "Szöveg"}, {"tables", tables}}),
            "Wrote DOCX document " + docx);
  const auto r = run_program({"/usr/bin/python3", "-c", R"PY(
import json, sys, docx
d = docx.Document(sys.argv[1])
styles = [(str(rel.target_part.partname), rel.target_part.content_type)
          for rel in d.part.rels.values() if rel.reltype.endswith("/styles")]
print(json.dumps({
    "tables": [[[t.cell(i, j).text for j in range(len(t.columns))] for i in range(len(t.rows))] for t in d.tables],
    "title": [d.paragraphs[0].text, d.paragraphs[0].style.name],
    "stylesPart": styles,
    "styles": sorted(s.name for s in d.styles),
}))
)PY", docx});
  // Stops before the parse, which would throw on empty output and hide Python's own message.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json got = Json::parse(r.out);
  // The script takes the number of columns from the table's grid, so a missing grid would show
  // here as empty rows.
  EXPECT_EQ(got["tables"], tables);
  EXPECT_EQ(got["title"], Json::array({"Jelentés", "Title"}));
  EXPECT_EQ(got["stylesPart"],
            Json::parse(R"([["/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"]])"));
  // Exactly two names also proves the package's own part was read: without one python-docx falls
  // back on its default template, which has many more styles.
  EXPECT_EQ(got["styles"], Json::array({"Normal", "Title"}));
}

}  // namespace
}  // namespace varnok::fs
