/*
 * Runs the artifact_render_pdf and artifact_convert commands end to end and checks both the
 * manifest they return and the files they leave on disk. Every test builds a PrivateStore before
 * it issues a command, because the store location is taken from environment variables that the
 * object redirects to a fresh folder. The answer is parsed by manifest_of, and the output path
 * found in it is then handed to external PDF tools. PATH decides which converter is met: the
 * installed LibreOffice, a scripted soffice that copies a prepared file, or none at all. Tests
 * that need the real LibreOffice skip themselves when it is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "artifacts/libreoffice.hpp"
#include "artifacts/simple_pdf.hpp"
#include "env.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using test::PrivateStore;
using testing::answer_of;
using testing::call;
using testing::error_line;
using testing::run_program;

// The answer is a JSON string that itself holds the manifest text, so it is taken out as a string
// and parsed a second time. A failed outcome records a test failure with its error line and yields
// an empty object, so the parse is not tried on it.
Json manifest_of(const Outcome& outcome) {
  EXPECT_TRUE(outcome.ok) << error_line(outcome);
  if (!outcome.ok) return Json::object();
  return Json::parse(answer_of(outcome).get<std::string>());
}

// The "-" argument makes the tool write the text to standard output, which is where the out field
// gets it from, instead of to a file beside the PDF.
std::string pdftotext(const fs::path& pdf) {
  return run_program({"/usr/bin/pdftotext", pdf.string(), "-"}).out;
}

// The producer line of pdfinfo, so a test can tell LibreOffice's PDF from the simple one.
std::string producer(const fs::path& pdf) {
  const std::string info = run_program({"/usr/bin/pdfinfo", pdf.string()}).out;
  const auto at = info.find("Producer:");
  // The result starts at the label itself and stops before the line break. With no such line it is
  // empty, so a search for "LibreOffice" in it fails in the same way as for another producer.
  return at == std::string::npos ? std::string() : info.substr(at, info.find('\n', at) - at);
}

// The three level-1 headings matter: the model has no "toc" key, yet the report test looks for the
// contents title "Tartalomjegyzék", which the headings bring in. The space at the end of the bold
// run "Erős " is also needed, since the two runs must read as "Erős növekedés" in the extracted
// text.
const char* kReport = R"({
  "title": "Éves jelentés 2025",
  "language": "hu",
  "sections": [
    {"type": "cover", "kicker": "Belső", "title": "Éves jelentés 2025", "summary": "Összefoglaló"},
    {"type": "heading", "level": 1, "text": "Bevezető gondolatok"},
    {"type": "paragraph", "runs": [{"text": "Erős ", "bold": true}, {"text": "növekedés"}]},
    {"type": "heading", "level": 1, "text": "Pénzügyi eredmények"},
    {"type": "table", "tableId": "t1"},
    {"type": "heading", "level": 1, "text": "Jövőbeli célkitűzések"},
    {"type": "metrics", "items": [{"value": "12%", "label": "Bevétel"}]}
  ],
  "tables": [{"id": "t1", "title": "Negyedévek", "columns": ["Negyedév", "Összeg"], "rows": [["Q1", "1 200 Ft"]]}]
})";

TEST(RenderPdf, ReportThroughLibreOffice) {
  if (!find_libreoffice()) GTEST_SKIP() << "LibreOffice is not installed";
  PrivateStore store;
  const Json model = Json::parse(kReport);
  const Json m = manifest_of(call("artifact_render_pdf", Json{{"title", "Éves jelentés 2025"},
                                                              {"model", model},
                                                              {"templateId", "modern-light-report"},
                                                              {"options", {{"x", 1}}}}
                                                             .dump()));
  EXPECT_EQ(m["kind"], "pdf");
  EXPECT_EQ(m["status"], "ready");
  EXPECT_EQ(m["templateId"], "modern-light-report");
  EXPECT_EQ(m["title"], "Éves jelentés 2025");
  const fs::path pdf = m["outputFiles"][0]["path"].get<std::string>();
  // File names keep ASCII letters and digits, drop accented letters and turn spaces into dashes.
  // "Éves jelentés 2025" thus loses É and é and becomes "ves-jelents-2025".
  EXPECT_EQ(pdf.filename(), "ves-jelents-2025.pdf");
  EXPECT_EQ(m["outputFiles"][0]["mimeType"], "application/pdf");
  EXPECT_EQ(m["verification"]["containsExpectedText"], Json::array({"Éves jelentés 2025"}));
  EXPECT_EQ(m["verification"]["errors"], Json::array());

  // Rendering also succeeds without LibreOffice by writing a simple PDF, so a ready status does
  // not show which route ran. The producer line does.
  EXPECT_NE(producer(pdf).find("LibreOffice"), std::string::npos) << producer(pdf);
  EXPECT_EQ(run_program({"/usr/bin/qpdf", "--check", pdf.string()}).exit_code, 0);
  const std::string text = pdftotext(pdf);
  for (const char* s : {"Bevezető gondolatok", "Pénzügyi eredmények", "Jövőbeli célkitűzések",
                        "Tartalomjegyzék", "Negyedév", "1 200 Ft", "Erős növekedés", "Bevétel"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;

  // The page stays beside the PDF; the model is the source file.
  const fs::path dir = test::only_artifact_dir(store.root());
  EXPECT_TRUE(fs::exists(dir / "output" / "ves-jelents-2025.html"));
  // Both sides are compared as parsed JSON, so the layout of the saved text does not matter, only
  // its content.
  EXPECT_EQ(Json::parse(testing::read_file(dir / "source" / "document.json")), model);
  EXPECT_EQ(m["sourceFiles"][0]["path"], (dir / "source" / "document.json").string());
  EXPECT_TRUE(fs::exists(dir / "preview" / "thumbnail.png"));
  // The manifest given back to the caller and the one stored in the artifact folder must be the
  // same document.
  EXPECT_EQ(Json::parse(testing::read_file(dir / "artifact.json")), m);
}

// The longest run of dark pixels in any pixel row of the PDF's first pages, rastered at 50 dpi in grey.
// A table header drawn as a filled bar gives a run far longer than any stroke of text can.
std::size_t longest_dark_run(const fs::path& pdf, const fs::path& dir) {
  const fs::path prefix = dir / "page";
  // Pages land in dir as separate .pgm files that start with the prefix. The folder must exist
  // beforehand and hold no other .pgm files, because the loop below measures each one it finds.
  EXPECT_EQ(run_program({"/usr/bin/pdftoppm", "-r", "50", "-gray", "-f", "1", "-l", "4", pdf.string(), prefix.string()}).exit_code, 0);
  std::size_t longest = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".pgm") continue;
    const std::string bytes = testing::read_file(entry.path());
    std::istringstream head(bytes);
    std::string magic;
    std::size_t width = 0, height = 0, maxval = 0;
    head >> magic >> width >> height >> maxval;
    // Reading maxval stops right after its last digit, and one whitespace byte separates it from
    // the pixels. For a header "P5\n413 585\n255\n" the position is 14, so the pixels start at
    // byte 15.
    const std::size_t start = static_cast<std::size_t>(head.tellg()) + 1;
    EXPECT_EQ(magic, "P5");
    // The pixel loop indexes the buffer directly, so a file shorter than its header promises is
    // passed over before any pixel is read.
    if (magic != "P5" || bytes.size() < start + width * height) continue;
    for (std::size_t y = 0; y < height; ++y) {
      // The run restarts on each row, so dark pixels at the end of one row cannot join those at
      // the start of the next.
      std::size_t run = 0;
      for (std::size_t x = 0; x < width; ++x) {
        // The cast is needed because char may be signed: a white byte of 255 would read as -1 and
        // count as dark. Pixels of 90, 90, 200 and 80 give runs of 1, 2, 0 and 1, so the longest
        // is 2.
        run = static_cast<unsigned char>(bytes[start + y * width + x]) < 100 ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
  }
  return longest;
}

TEST(RenderPdf, TableHeaderRowIsVisibleInLibreOfficesPdf) {
  if (!find_libreoffice()) GTEST_SKIP() << "LibreOffice is not installed";
  PrivateStore store;
  const Json m = manifest_of(call("artifact_render_pdf", Json{{"title", "Táblázat"}, {"model", Json::parse(kReport)}}.dump()));
  const fs::path pdf = m["outputFiles"][0]["path"].get<std::string>();
  // The measurement below is about LibreOffice's import of the page styles, so the test stops here
  // if another writer made the PDF.
  ASSERT_NE(producer(pdf).find("LibreOffice"), std::string::npos) << producer(pdf);
  const fs::path raster = store.dir() / "raster";
  fs::create_directories(raster);
  // 30 px at 50 dpi is 15 mm of solid colour: only the header bar (dark primary behind white text) has it;
  // the strokes of the largest title stay near 10 px, as does the page when the header is left white.
  EXPECT_GE(longest_dark_run(pdf, raster), 30u);
}

TEST(RenderPdf, WithoutLibreOfficeTheSimplePdfIsWritten) {
  PrivateStore store;
  // Nothing creates this folder, so the search for soffice along PATH finds nothing even on a
  // machine that has LibreOffice. The external tools still run because they are called by full
  // path.
  store.set_path((store.dir() / "empty").string());
  const Json m = manifest_of(call(
      "artifact_render_pdf",
      Json{{"title", "Éves jelentés 2025"}, {"model", Json::parse(kReport)}, {"outputName", "Q3 report.pdf"}}
          .dump()));
  EXPECT_EQ(m["status"], "ready");
  // No template id was passed, and the manifest records that as null instead of filling in a
  // default for a plain report.
  EXPECT_EQ(m["templateId"], nullptr);
  const fs::path pdf = m["outputFiles"][0]["path"].get<std::string>();
  // The requested name is cleaned like a title, and the extension it already carries is not
  // doubled.
  EXPECT_EQ(pdf.filename(), "Q3-report.pdf");
  EXPECT_EQ(m["verification"]["pageCount"], 1);
  auto check = run_program({"/usr/bin/qpdf", "--check", pdf.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_EQ(producer(pdf).find("LibreOffice"), std::string::npos);
  const std::string text = pdftotext(pdf);
  // Only the plain ASCII start of "Negyedévek" is searched for, so the check does not depend on
  // how accented letters come through in the simple PDF.
  EXPECT_NE(text.find("Negyed"), std::string::npos) << text;
  // The page is still written under the title's name.
  EXPECT_TRUE(fs::exists(pdf.parent_path() / "ves-jelents-2025.html"));
}

TEST(RenderPdf, ConvertedFileMovesToTheRequestedName) {
  PrivateStore store;
  test::EnvOverride env;
  test::scripted_soffice(store.dir() / "bin");
  // PATH now holds only the folder of the scripted soffice. The script sets its own PATH on its
  // first line, since it needs basename and cp.
  store.set_path((store.dir() / "bin").string());
  ASSERT_TRUE(write_simple_pdf(store.dir() / "made.pdf", {{"title", "Made by the stand-in"}}));
  env.set("FAKE_MODE", "copy");
  env.set("FAKE_SRC", (store.dir() / "made.pdf").string());
  env.set("FAKE_ARGS", (store.dir() / "args.txt").string());
  const Json m = manifest_of(
      call("artifact_render_pdf", R"({"title":"Made by the stand-in","model":{},"outputName":"a.pdf.pdf"})"));
  const std::string args = testing::read_file(store.dir() / "args.txt");
  // The script writes one argument per line, so this text checks both the values and their order.
  // The line break at the front means at least one other argument comes before the filter.
  EXPECT_NE(args.find("\n--infilter=HTML (StarWriter)\n--headless\n--convert-to\npdf\n--outdir\n"),
            std::string::npos)
      << args;
  EXPECT_TRUE(args.ends_with("/output/Made-by-the-stand-in.html\n")) << args;
  const fs::path pdf = m["outputFiles"][0]["path"].get<std::string>();
  // The repeated extension in "a.pdf.pdf" collapses to a single one.
  EXPECT_EQ(pdf.filename(), "a.pdf");
  EXPECT_EQ(testing::read_file(pdf), testing::read_file(store.dir() / "made.pdf"));
  EXPECT_FALSE(fs::exists(pdf.parent_path() / "Made-by-the-stand-in.pdf"));
  EXPECT_TRUE(fs::exists(pdf.parent_path() / "Made-by-the-stand-in.html"));
  EXPECT_EQ(m["verification"]["containsExpectedText"], Json::array({"Made by the stand-in"}));
}

TEST(RenderPdf, RouteChoice) {
  struct Row {
    std::string name, model;
    bool invoice;
  };
  // Each row gives a model and whether it should take the invoice route. The exact kind "invoice"
  // is enough on its own. Otherwise an invoiceNumber key, even a null one, counts only together
  // with a non-empty lineItems array: a null number with one item is an invoice, while "INV-1"
  // with an empty array is not.
  const std::vector<Row> rows = {
      {"kind invoice without line items", R"({"kind":"invoice"})", true},
      {"null invoice number with a line item", R"({"invoiceNumber":null,"lineItems":[{}]})", true},
      {"invoice number with no line items", R"({"invoiceNumber":"INV-1","lineItems":[]})", false},
      {"kind spelt with a capital", R"({"kind":"Invoice","invoiceNumber":"1","lineItems":{}})", false},
      {"not an object", R"([1,2])", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new store for each row keeps one artifact per root, which only_artifact_dir needs: with
    // two it would return an empty path.
    PrivateStore store;
    store.set_path((store.dir() / "empty").string());
    const auto outcome =
        call("artifact_render_pdf", R"({"title":"Route","templateId":"","model":)" + row.model + "}");
    const fs::path dir = test::only_artifact_dir(store.root());
    ASSERT_FALSE(dir.empty());
    // The HTML page is the sign of the report route. Its absence can be checked even when the
    // invoice command itself fails, as the artifact folder is expected either way.
    EXPECT_EQ(fs::exists(dir / "output" / "Route.html"), !row.invoice);
    if (!row.invoice) {
      const Json m = manifest_of(outcome);
      EXPECT_EQ(m["templateId"], "");
      EXPECT_TRUE(fs::exists(dir / "output" / "Route.pdf"));
    } else if (outcome.ok) {
      // The empty template id is recorded as given, not replaced by the invoice default.
      EXPECT_EQ(manifest_of(outcome)["templateId"], "");
    }
  }
}

TEST(Convert, ArgumentsAndManifest) {
  PrivateStore store;
  test::EnvOverride env;
  test::scripted_soffice(store.dir() / "bin");
  store.set_path((store.dir() / "bin").string());
  ASSERT_TRUE(write_simple_pdf(store.dir() / "made.pdf", {{"title", "Converted text"}}));
  env.set("FAKE_MODE", "copy");
  env.set("FAKE_SRC", (store.dir() / "made.pdf").string());
  const fs::path home = store.dir() / "home";
  testing::write_file(home / "report.docx", "docx bytes");

  auto out = call("artifact_convert", R"({"fromPath":"~/missing.docx","to":"pdf"})");
  EXPECT_EQ(error_line(out), "convert_source_missing:" + (home / "missing.docx").string());
  // A missing source must be refused before the store folder is created, so a failed call leaves
  // nothing behind.
  EXPECT_FALSE(fs::exists(store.root()));
  // The format has to be a plain word: path parts, an empty text, spaces and filter options are
  // all refused. The message repeats the format unchanged, so for the empty one it ends at the
  // colon.
  for (const char* bad : {"pdf/../../x", "", "pdf x", "pdf:{\"a\":1}"}) {
    out = call("artifact_convert", Json{{"fromPath", "~/report.docx"}, {"to", bad}}.dump());
    EXPECT_EQ(error_line(out), std::string("blocked: unsupported_convert_format:") + bad);
  }
  EXPECT_FALSE(fs::exists(store.root()));

  const Json m = manifest_of(call("artifact_convert", R"({"fromPath":"~/report.docx","to":"pdf"})"));
  EXPECT_EQ(m["title"], "report");
  EXPECT_EQ(m["kind"], "pdf");
  EXPECT_EQ(m["templateId"], nullptr);
  EXPECT_EQ(m["status"], "ready");
  EXPECT_EQ(m["sourceFiles"][0]["path"], (home / "report.docx").string());
  // Conversion records the generic type for the source and for the output, even when the output is
  // a PDF, unlike rendering, which records "application/pdf".
  EXPECT_EQ(m["sourceFiles"][0]["mimeType"], "application/octet-stream");
  EXPECT_EQ(m["sourceFiles"][0]["label"], "report.docx");
  EXPECT_EQ(m["outputFiles"][0]["mimeType"], "application/octet-stream");
  const fs::path pdf = m["outputFiles"][0]["path"].get<std::string>();
  EXPECT_EQ(pdf.filename(), "report.pdf");
  EXPECT_EQ(pdf.parent_path().filename(), "output");
  EXPECT_EQ(m["verification"]["containsExpectedText"], Json::array());
  EXPECT_EQ(m["verification"]["warnings"], Json::array());
  EXPECT_TRUE(fs::exists(pdf.parent_path().parent_path() / "preview" / "thumbnail.png"));
  // The source is read where it lies and must keep its bytes after the conversion.
  EXPECT_EQ(testing::read_file(home / "report.docx"), "docx bytes");

  // An empty output name titles the artifact with the empty text; the folder falls back to "artifact".
  const Json e =
      manifest_of(call("artifact_convert", R"({"fromPath":"~/report.docx","to":"pdf","outputName":""})"));
  EXPECT_EQ(e["title"], "");
  const fs::path e_pdf = e["outputFiles"][0]["path"].get<std::string>();
  EXPECT_TRUE(e_pdf.parent_path().parent_path().filename().string().ends_with("-artifact"))
      << e_pdf.parent_path().parent_path();

  // In this mode the script exits with 0 but writes no file, so the command has to look for the
  // output and not rely on the exit code.
  env.set("FAKE_MODE", "none");
  out = call("artifact_convert", R"({"fromPath":"~/report.docx","to":"odt"})");
  EXPECT_TRUE(error_line(out).starts_with("libreoffice_output_missing:")) << error_line(out);
  store.set_path((store.dir() / "empty").string());
  out = call("artifact_convert", R"({"fromPath":"~/report.docx","to":"pdf"})");
  EXPECT_EQ(error_line(out), "blocked: LibreOffice is not installed or not on PATH");
}

TEST(Convert, DocxToPdfWithLibreOffice) {
  if (!find_libreoffice()) GTEST_SKIP() << "LibreOffice is not installed";
  PrivateStore store;
  const fs::path docx = store.dir() / "notes.final.docx";
  // This Python script zips the three parts of a minimal Word document: the content types, the
  // relationship that points to the main part, and a body with one accented paragraph.
  const std::string script =
      "import sys, zipfile\n"
      "ct = '<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/"
      "content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></"
      "Types>'\n"
      "rels = '<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/"
      "package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/"
      "2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>'\n"
      "doc = '<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/"
      "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>Árvíztűrő tükörfúrógép jegyzet</w:t></w:r></w:p>"
      "</w:body></w:document>'\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('[Content_Types].xml', ct)\n"
      "    z.writestr('_rels/.rels', rels)\n"
      "    z.writestr('word/document.xml', doc)\n";
  ASSERT_EQ(run_program({"/usr/bin/python3", "-c", script, docx.string()}).exit_code, 0);

  const Json m =
      manifest_of(call("artifact_convert", Json{{"fromPath", docx.string()}, {"to", "pdf"}}.dump()));
  // Only the last extension is removed, so the inner dot of "notes.final.docx" survives in both
  // the title and the output name.
  EXPECT_EQ(m["title"], "notes.final");
  EXPECT_EQ(m["status"], "ready");
  EXPECT_EQ(m["verification"]["pageCount"], 1);
  const fs::path pdf = m["outputFiles"][0]["path"].get<std::string>();
  EXPECT_EQ(pdf.filename(), "notes.final.pdf");
  EXPECT_NE(pdftotext(pdf).find("Árvíztűrő tükörfúrógép jegyzet"), std::string::npos) << pdftotext(pdf);
}

}  // namespace
}  // namespace varnok::artifacts

namespace varnok::artifacts {
namespace {

TEST(RenderPdf, InvoiceRouteRecordsItsTemplate) {
  PrivateStore store;
  const auto outcome =
      call("artifact_render_pdf", R"({"title":"Számla 7","model":{"kind":"invoice","invoiceNumber":"INV-7",)"
                                  R"("lineItems":[{"description":"Munka","quantity":1,"unitPrice":1000}]}})");
  if (!outcome.ok && error_line(outcome).starts_with("command_not_available"))
    GTEST_SKIP() << "the invoice writer is not built yet";
  const Json m = manifest_of(outcome);
  // The request names no template, so the invoice route fills in its own default here, where an
  // empty id would have been kept.
  EXPECT_EQ(m["templateId"], "invoice-blue-premium");
  EXPECT_EQ(m["kind"], "pdf");
  EXPECT_EQ(m["outputFiles"][0]["mimeType"], "application/pdf");
  const fs::path pdf = m["outputFiles"][0]["path"].get<std::string>();
  EXPECT_EQ(pdf.filename(), "Szmla-7.pdf");
  EXPECT_FALSE(fs::exists(pdf.parent_path() / "Szmla-7.html"));
  EXPECT_EQ(run_program({"/usr/bin/qpdf", "--check", pdf.string()}).exit_code, 0);
}

}  // namespace
}  // namespace varnok::artifacts
