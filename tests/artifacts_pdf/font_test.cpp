/*
 * Exercises font loading, measuring, encoding, wrapping, subsetting and PDF embedding with the
 * installed DejaVu faces. load_embedded_font fills an EmbeddedFont; encode_text then turns text
 * into hex glyph ids and records the glyphs in used_glyphs. The subset, its tag, the ToUnicode map
 * and the PDF objects are built from that record, so text has to be encoded first. Measuring and
 * wrapping work on a const font and leave the record alone. Results are checked by outside readers
 * too: FreeType for outlines, qpdf and poppler's tools for the finished PDF.
 */
#include <gtest/gtest.h>

#include "artifacts/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <regex>
#include "pdf_fixtures.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

// These paths are both test input and the expected search result, so the tests need the DejaVu
// fonts installed exactly here.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Throws on failure because gtest's ASSERT macros cannot be used in a function that returns a
// value. Each call loads a fresh font with an empty glyph record, so one test's text never reaches
// another.
EmbeddedFont regular_font() {
  auto font = load_embedded_font(kDejaVu, "VarnokSans", "F1");
  if (!font) throw std::runtime_error(font.error().line);
  return std::move(*font);
}

TEST(FontSearch, FindsTheInstalledFaces) {
  auto found = find_system_fonts();
  ASSERT_TRUE(found) << found.error().line;
  // The pair holds the regular face first, then the bold one.
  EXPECT_EQ(found->first, kDejaVu);
  EXPECT_EQ(found->second, kDejaVuBold);
}

TEST(FontSearch, FirstExistingPath) {
  TempDir dir;
  write_file(dir / "b.ttf", "x");
  fs::create_directory(dir / "folder");
  const std::string a = (dir / "a.ttf").string(), b = (dir / "b.ttf").string(), folder = (dir / "folder").string();
  // The order of the list decides: b wins here because a does not exist, even though the folder
  // does too.
  EXPECT_EQ(first_existing_path({a, b, folder}), b);
  EXPECT_EQ(first_existing_path({a, folder, b}), folder);  // any kind of entry counts
  EXPECT_EQ(first_existing_path({a}), std::nullopt);
  EXPECT_EQ(first_existing_path({}), std::nullopt);
}

TEST(FontLoading, Errors) {
  TempDir dir;
  write_file(dir / "not-a-font.ttf", "this is plain text and no font at all");
  const std::string missing = (dir / "missing.ttf").string();
  auto gone = load_embedded_font(missing, "A", "F1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().line, "font_read_failed:" + missing + ": No such file or directory (os error 2)");
  auto junk = load_embedded_font((dir / "not-a-font.ttf").string(), "A", "F1");
  ASSERT_FALSE(junk);
  // Only the prefix is fixed; what follows it is left open.
  EXPECT_TRUE(junk.error().line.starts_with("font_parse_failed: ")) << junk.error().line;
}

TEST(FontLoading, Metrics) {
  const EmbeddedFont font = regular_font();
  // The whole file is kept unchanged, since the subset is cut from it later.
  EXPECT_EQ(font.data, read_file(kDejaVu));
  EXPECT_EQ(font.units_per_em, 2048);
  EXPECT_LT(font.bbox[0], 0);
  EXPECT_GT(font.bbox[2], font.units_per_em);
  EXPECT_GT(font.ascender, 0);
  // The descender lies below the baseline and keeps its negative sign.
  EXPECT_LT(font.descender, 0);
  EXPECT_TRUE(font.used_glyphs.empty());
}

TEST(FontText, MeasuringAndEncoding) {
  EmbeddedFont font = regular_font();
  EXPECT_EQ(text_width(font, "", 12), 0);
  EXPECT_EQ(encode_text(font, ""), "<>");
  EXPECT_TRUE(font.used_glyphs.empty());

  // The width is the plain sum of the glyph widths, with no kerning between neighbours, and grows
  // linearly with the size.
  EXPECT_FLOAT_EQ(text_width(font, "ŐőŐ", 10), 2 * text_width(font, "Ő", 10) + text_width(font, "ő", 10));
  EXPECT_FLOAT_EQ(text_width(font, "Ab", 20), 2 * text_width(font, "Ab", 10));

  const std::string hex = encode_text(font, "Aű");
  // Two glyphs of four hex digits plus the angle brackets make 10 characters; the second glyph
  // starts at offset 5.
  ASSERT_EQ(hex.size(), 10u);
  EXPECT_NE(hex.substr(5, 4), "0000");  // the accented letter has its own glyph
  ASSERT_EQ(font.used_glyphs.size(), 2u);
  // The record is ordered by glyph id, not by text position; A comes first because its id is the
  // lower one.
  EXPECT_EQ(font.used_glyphs.begin()->second.character, U'A');
}

TEST(FontText, GlyphZeroAndSharedGlyphs) {
  EmbeddedFont font = regular_font();
  // U+10FFFD is outside the font: glyph 0, whose width is embedded, but which a text reader must not read as
  // any character (it stands for every character the font lacks).
  EXPECT_EQ(encode_text(font, "A\U0010FFFD\U0010FFFE"), "<002400000000>");
  // Both missing characters map to glyph 0, so three characters leave two entries in the record.
  ASSERT_EQ(font.used_glyphs.count(0), 1u);
  const std::string cmap = to_unicode_cmap(font);
  // The search starts after the codespace range, because a two-byte range can itself read "<0000>
  // <FFFF>" and would match.
  EXPECT_EQ(cmap.find("<0000> <", cmap.find("endcodespacerange")), std::string::npos) << cmap;
  EXPECT_NE(cmap.find("\n1 beginbfchar\n<0024> <0041>\nendbfchar\n"), std::string::npos) << cmap;
  EXPECT_EQ(text_width(font, "\U0010FFFD", 10), text_width(font, "\U0010FFFE", 10));
}

TEST(FontText, Wrapping) {
  const EmbeddedFont font = regular_font();
  const float word = text_width(font, "alma", 10);
  const float two = text_width(font, "alma alma", 10);
  struct Row {
    const char* name;
    std::string text;
    float max_width;
    std::vector<std::string> lines;
  };
  // Blank text gives one empty line, not an empty list, and the no-break space counts as blank. A
  // word wider than the limit stays whole on its own line. Runs of blanks and newlines act as a
  // single space, so a newline does not force a break. A line exactly as wide as the limit fits;
  // 0.01 less breaks it.
  const std::vector<Row> rows = {
      {"empty", "", 100, {""}},
      {"blanks", " \t\n\u00A0 ", 100, {""}},
      {"one wide word", "Szuperhosszúszó", 1, {"Szuperhosszúszó"}},
      {"exact fit", "alma alma", two, {"alma alma"}},
      {"just over", "alma alma", two - 0.01f, {"alma", "alma"}},
      {"greedy", "  alma   alma alma\nalma ", two + word / 2, {"alma alma", "alma alma"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wrap_text(font, row.text, 10, row.max_width), row.lines);
  }
}

TEST(FontText, ToUnicodeBlocksHoldAHundredEntries) {
  EmbeddedFont font = regular_font();
  // With no glyphs recorded, no block is written at all, not even an empty one.
  EXPECT_EQ(to_unicode_cmap(font).find("beginbfchar"), std::string::npos);
  // The 94 printable ASCII characters and seven accented letters: 101 distinct glyphs.
  std::string text;
  for (char c = 0x21; c < 0x7F; ++c) text += c;
  // Called only for its effect on the record. The CMap format allows at most 100 entries in a
  // block, so the 101st glyph must open a second one.
  encode_text(font, text + "áéíóöőú");
  ASSERT_EQ(font.used_glyphs.size(), 101u);
  const std::string cmap = to_unicode_cmap(font);
  EXPECT_NE(cmap.find("\n100 beginbfchar\n"), std::string::npos);
  EXPECT_NE(cmap.find("endbfchar\n1 beginbfchar\n"), std::string::npos);
  EXPECT_TRUE(cmap.ends_with("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend"));
}

// A page drawn with two embedded faces, read back by poppler's tools.
TEST(FontEmbedding, EmbeddedFacesRenderAndExtract) {
  TempDir dir;
  const fs::path out = dir / "fonts.pdf";
  EmbeddedFont regular = regular_font();
  auto bold = load_embedded_font(kDejaVuBold, "VarnokSansBold", "F2");
  ASSERT_TRUE(bold);
  // No text is ever encoded with this font, which covers embedding with an empty record.
  EmbeddedFont unused = regular_font();
  unused.base_font_name = "Unused";
  // Encoding has to happen before add_font_objects below, which takes the glyphs to embed from the
  // record. Tm places the lines at heights 700 and 650, so the first is read first.
  const std::string ops = "BT /F1 14 Tf 1 0 0 1 50 700 Tm " + encode_text(regular, "Árvíztűrő tükörfúrógép") +
                          " Tj ET BT /F2 14 Tf 1 0 0 1 50 650 Tm " + encode_text(*bold, "VEVŐ ÁFA") + " Tj ET";
  {
    using H = QPDFObjectHandle;
    // The document and its writer live in this inner block and are gone before the tools open the
    // file.
    QPDF pdf;
    pdf.emptyPDF();
    H fonts = H::newDictionary();
    // add_font_objects returns the object number of the Type0 font; the generation is 0.
    fonts.replaceKey("/F1", pdf.getObject(add_font_objects(regular, pdf), 0));
    fonts.replaceKey("/F2", pdf.getObject(add_font_objects(*bold, pdf), 0));
    const int unused_id = add_font_objects(unused, pdf);
    fonts.replaceKey("/F3", pdf.getObject(unused_id, 0));
    H unused_cid = pdf.getObject(unused_id, 0).getKey("/DescendantFonts").getArrayItem(0);
    // The widths array must exist but stay empty when nothing was drawn.
    EXPECT_EQ(unused_cid.getKey("/W").getArrayNItems(), 0);
    // Adding the same font a second time must still give a complete Type0 font.
    EXPECT_EQ(pdf.getObject(add_font_objects(regular, pdf), 0).getKey("/Subtype").getName(), "/Type0");
    H page = H::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
    page.replaceKey("/Resources", H::newDictionary({{"/Font", fonts}}));
    H content = pdf.newStream();
    set_stream_data(content, ops);
    page.replaceKey("/Contents", content);
    H tree = pdf.getRoot().getKey("/Pages");
    page.replaceKey("/Parent", tree);
    // The page tree is linked by hand in both directions: Parent on the page, Kids and Count on
    // the tree. Kids must hold references, so the page becomes an indirect object here.
    tree.replaceKey("/Kids", H::newArray({pdf.makeIndirectObject(page)}));
    tree.replaceKey("/Count", H::newInteger(1));
    QPDFWriter writer(pdf, out.c_str());
    // Streams are written as they were built, so the filter checked below is the one
    // add_font_objects set.
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.write();
  }
  // qpdf exits with a non-zero code for warnings as well as errors.
  auto check = run_program({"qpdf", "--check", out.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const std::string text = test::pdftotext(out);
  EXPECT_TRUE(text.starts_with("Árvíztűrő tükörfúrógép\nVEVŐ ÁFA\n")) << text;
  const std::string fonts = run_program({"pdffonts", out.string()}).out;
  // The trailing space keeps "VarnokSans" from matching the bold face's line. The three yes
  // columns of pdffonts stand for embedded, subset and ToUnicode map.
  for (const char* name : {"VarnokSans ", "VarnokSansBold "}) {
    const std::regex line("(^|\n)[A-Z]{6}\\+" + std::string(name) + " *CID TrueType +Identity-H +yes yes yes");
    EXPECT_TRUE(std::regex_search(fonts, line)) << name << "\n" << fonts;
  }
  // The font file holds only the drawn glyphs (deflated); Length1 is the length of that program.
  QPDF reread;
  reread.processFile(out.c_str());
  QPDFObjectHandle page0 = reread.getAllPages().at(0);
  auto type0 = page0.getKey("/Resources").getKey("/Font").getKey("/F1");
  auto file = type0.getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor").getKey("/FontFile2");
  EXPECT_EQ(file.getDict().getKey("/Filter").getName(), "/FlateDecode");
  // getStreamData returns the inflated bytes, and Length1 has to give that size, not the
  // compressed one.
  auto data = file.getStreamData();
  EXPECT_EQ(file.getDict().getKey("/Length1").getIntValue(), static_cast<long long>(data->getSize()));
  EXPECT_LT(data->getSize(), read_file(kDejaVu).size() / 10);
  // Subsetting again from the same record must give identical bytes, so the result may depend only
  // on the font and its glyphs.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
            *subset_font_program(regular));
  // The tagged name has to agree in three places: the Type0 font, its descendant and the font
  // descriptor.
  const std::string base = type0.getKey("/BaseFont").getName();
  EXPECT_EQ(base, "/" + subset_tag(regular) + "VarnokSans");
  EXPECT_EQ(type0.getKey("/DescendantFonts").getArrayItem(0).getKey("/BaseFont").getName(), base);
  EXPECT_EQ(type0.getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor").getKey("/FontName").getName(),
            base);
}

// The defaulted comparison lets a test compare whole glyphs. A glyph without an outline has zero
// points and contours but may still have an advance.
struct GlyphShape {
  long advance = 0;
  int points = 0;
  int contours = 0;
  bool operator==(const GlyphShape&) const = default;
};

// Each glyph as FreeType draws it from the font program (composites resolved), by glyph id.
std::vector<GlyphShape> glyph_shapes(const std::string& program) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::vector<GlyphShape> out;
  if (FT_Init_FreeType(&lib) != 0) return out;
  // FreeType reads straight from this memory without copying it, so the program string must
  // outlive the face.
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(program.data()), static_cast<FT_Long>(program.size()), 0,
                         &face) == 0) {
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
      GlyphShape shape;
      // Without scaling the values are in font units, so they can be compared with the advance in
      // the record.
      if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0) {
        shape.advance = face->glyph->metrics.horiAdvance;
        shape.points = face->glyph->outline.n_points;
        shape.contours = face->glyph->outline.n_contours;
      }
      // Added even when loading fails, so the index in the list stays the glyph id.
      out.push_back(shape);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

TEST(FontSubset, KeepsTheDrawnGlyphsAtTheirIds) {
  EmbeddedFont font = regular_font();
  // Accented capitals are composite glyphs in this font: their parts must come along.
  encode_text(font, "Árvíztűrő tükörfúrógép ŐŰÉ 100%");
  const auto subset = subset_font_program(font);
  ASSERT_TRUE(subset);
  EXPECT_LT(subset->size(), font.data.size() / 10);

  const auto original = glyph_shapes(font.data);
  const auto cut = glyph_shapes(*subset);
  // The last key is the highest id drawn; this guards the indexing in the loop below.
  ASSERT_GT(cut.size(), font.used_glyphs.rbegin()->first);
  for (const auto& [glyph, used] : font.used_glyphs) {
    SCOPED_TRACE(glyph);
    EXPECT_EQ(cut[glyph], original[glyph]);
    EXPECT_EQ(cut[glyph].advance, used.advance);
  }
  EXPECT_GT(cut[0].points, 0);  // the missing-glyph shape stays
  // A second font looks up the id of Z without adding it to the tested record. Z is not in the
  // text, so its slot must remain, keeping later ids in place, but without an outline.
  EmbeddedFont probe = regular_font();
  encode_text(probe, "Z");
  const std::uint16_t z = probe.used_glyphs.begin()->first;
  ASSERT_LT(z, cut.size());
  EXPECT_GT(original[z].points, 0);
  EXPECT_EQ(cut[z].points, 0);  // not drawn, so not embedded
}

TEST(FontSubset, TagFollowsTheGlyphs) {
  EmbeddedFont a = regular_font();
  EmbeddedFont b = regular_font();
  encode_text(a, "alma");
  encode_text(b, "alma");
  EXPECT_TRUE(std::regex_match(subset_tag(a), std::regex("[A-Z]{6}\\+")));
  EXPECT_EQ(subset_tag(a), subset_tag(b));
  // The record grows, so b now holds the glyphs of both words and its tag must change.
  encode_text(b, "körte");
  EXPECT_NE(subset_tag(a), subset_tag(b));
  // Starting afresh brings the glyph set back to "alma", so only the font name differs from a.
  b = regular_font();
  b.base_font_name = "VarnokSansBold";
  encode_text(b, "alma");
  EXPECT_NE(subset_tag(a), subset_tag(b));
}

}  // namespace
}  // namespace varnok::artifacts
