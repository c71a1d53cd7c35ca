/*
 * Writes one deck and one report from JSON models, has LibreOffice convert each to PDF, and looks
 * for the expected strings in the text that pdftotext reads back. Each test works in its own
 * temporary folder and stops early if the writer reports an error. Page layout decides where
 * spaces and line breaks fall in that text, so it is normalised before searching: runs of blanks
 * are collapsed for phrases and dropped altogether for page numbers and pdfinfo fields. The deck
 * test also reads the converted PDF a second time for its page count and size.
 */
#include <gtest/gtest.h>

#include "artifacts/docx/render.hpp"
#include "artifacts/pptx/deck.hpp"
#include "fixture.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Collapses each run of blanks to one space, so a phrase that was wrapped or padded in the PDF
// still matches. For example, "\n a  \n b " becomes "a b ": leading blanks vanish, a trailing run
// leaves one space. Only ASCII blanks are compared, so the bytes of accented UTF-8 letters pass
// through unchanged.
std::string squeeze(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (space) {
      // The check on out is what drops leading blanks, because blank starts as false.
      if (!blank && !out.empty()) out.push_back(' ');
    } else {
      out.push_back(c);
    }
    blank = space;
  }
  return out;
}

// Turns "2 / 4" into "2/4". It also joins neighbouring words, so search patterns used with it must
// contain no blanks themselves.
std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\f' && c != '\r') out.push_back(c);
  return out;
}

TEST(OfficeFilesInLibreOffice, DeckOpensWithEverySlideText) {
  TempDir tmp;
  // The kicker is given in lower case but expected as "ÉVES TERV", so the capitals, accented
  // letter included, come from the written deck. The ampersand in the second bullet has to survive
  // XML escaping.
  const Json model{{"title", "Stratégia 2026"},
                   {"theme", {{"accent", "#2A9D8F"}}},
                   {"slides", Json::array({
                                  Json{{"type", "title"}, {"kicker", "éves terv"}, {"title", "Növekedési stratégia"}, {"subtitle", "Vezetői összefoglaló"}},
                                  Json{{"type", "bullets"}, {"title", "Fő irányok"}, {"bullets", {"Új piacok", "Árrés & hatékonyság"}}},
                                  Json{{"type", "metrics"}, {"title", "Számok"}, {"items", Json::array({Json{{"value", "42%"}, {"label", "Bővülés"}}})}},
                                  Json{{"type", "closing"}, {"title", "Köszönjük"}, {"cta", "Kérdések"}},
                              })}};
  const fs::path deck = tmp / "deck.pptx";
  auto n = pptx::write_pptx_deck(deck.string(), model);
  ASSERT_TRUE(n) << n.error().line;
  // The PDF stays behind as converted/deck.pdf in the temporary folder, where pdfinfo reads it
  // below.
  const std::string text = squeeze(office_test::libreoffice_pdf_text(deck, tmp.path()));
  for (const char* piece : {"ÉVES TERV", "Növekedési stratégia", "Vezetői összefoglaló", "Fő irányok", "Új piacok",
                            "Árrés & hatékonyság", "42%", "Bővülés", "Köszönjük", "Kérdések", "Stratégia 2026"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << " missing in: " << text;
  EXPECT_NE(without_blanks(text).find("2/4"), std::string::npos) << text;
  auto pages = testing::run_program({"pdfinfo", (tmp / "converted" / "deck.pdf").string()});
  EXPECT_NE(without_blanks(pages.out).find("Pages:4"), std::string::npos) << pages.out;
  // 16:9 from the presentation part (LibreOffice reports 960.009 x 540 after its unit rounding).
  EXPECT_NE(without_blanks(pages.out).find("Pagesize:960"), std::string::npos) << pages.out;
  // The width is matched only by its leading digits, the height together with its unit; 960 to 540
  // is 16:9.
  EXPECT_NE(without_blanks(pages.out).find("x540pts"), std::string::npos) << pages.out;
}

TEST(OfficeFilesInLibreOffice, DocumentOpensWithBlocksTablesAndPicture) {
  TempDir tmp;
  // Builds a 64 x 32 RGB picture using nothing beyond Python's standard library. Each row is a
  // zero filter byte plus 64 three-byte pixels, 193 bytes, and each chunk carries its length, its
  // type, its data and a CRC over type and data.
  auto png = testing::run_program({"/usr/bin/python3", "-c",
                                   "import struct,sys,zlib\n"
                                   "def c(k,d): return struct.pack('>I',len(d))+k+d+struct.pack('>I',zlib.crc32(k+d)&0xffffffff)\n"
                                   "raw=b''.join(b'\\x00'+bytes([200,60,40])*64 for _ in range(32))\n"
                                   "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',64,32,8,2,0,0,0))+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))\n",
                                   (tmp / "logo.png").string()});
  ASSERT_EQ(png.exit_code, 0) << png.err;
  // Tables and pictures are declared once and placed by id: the sections name "t1" and "logo",
  // which must match the ids under tables and assets.
  const Json model{
      {"title", "Projektjelentés"},
      {"subtitle", "Harmadik negyedév"},
      {"footer", "Bizalmas"},
      {"pageNumbers", true},
      {"assets", {Json{{"id", "logo"}, {"path", (tmp / "logo.png").string()}}}},
      {"tables", {Json{{"id", "t1"}, {"title", "Költségek"}, {"columns", {"Tétel", "Összeg"}}, {"rows", Json::array({Json::array({"Licenc", "1200"})})}, {"totalRow", {"Összesen", "1200"}}}}},
      {"sections", Json::array({
                       Json{{"type", "heading"}, {"level", 1}, {"text", "Áttekintés"}},
                       Json{{"type", "paragraph"}, {"runs", {Json{{"text", "Félkövér rész"}, {"bold", true}}, Json{{"text", " és hivatkozás"}, {"link", "https://example.com/"}}}}},
                       Json{{"type", "list"}, {"items", {Json{{"text", "Első pont"}, {"children", {Json{{"text", "Alpont"}}}}}}}},
                       Json{{"type", "table"}, {"tableId", "t1"}},
                       Json{{"type", "image"}, {"assetId", "logo"}, {"caption", "Logó felirat"}},
                       Json{{"type", "callout"}, {"tone", "warning"}, {"title", "Figyelem:"}, {"text", "határidő péntek"}},
                       Json{{"type", "heading"}, {"level", 2}, {"text", "Részletek"}},
                       Json{{"type", "heading"}, {"level", 1}, {"text", "Kockázatok"}},
                       Json{{"type", "heading"}, {"level", 1}, {"text", "Következő lépések"}},
                   })}};
  const fs::path doc = tmp / "report.docx";
  auto r = docx::render_docx_document(doc.string(), model);
  ASSERT_TRUE(r) << r.error().line;
  const std::string text = squeeze(office_test::libreoffice_pdf_text(doc, tmp.path()));
  // "Tartalomjegyzék" does not occur in the model; it is the heading of the contents list that the
  // renderer adds itself. The picture has no text of its own, so its caption stands in for it
  // here.
  for (const char* piece : {"Projektjelentés", "Harmadik negyedév", "Tartalomjegyzék", "Áttekintés", "Félkövér rész",
                            "és hivatkozás", "Első pont", "Alpont", "Költségek", "Tétel", "Összeg", "Licenc", "Összesen",
                            "Logó felirat", "Figyelem:", "határidő péntek", "Kockázatok", "Következő lépések", "Bizalmas"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << " missing in: " << text;
  // The footer's page fields: the contents list fills page 1, the body page 2.
  EXPECT_NE(without_blanks(text).find("Bizalmas1/2"), std::string::npos) << text;
  // Both checks depend on the total of 2. Sections added to the model can push the body onto a
  // third page and break them.
  EXPECT_NE(without_blanks(text).find("Bizalmas2/2"), std::string::npos) << text;
}

}  // namespace
}  // namespace varnok::artifacts
