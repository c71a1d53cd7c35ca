#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unistd.h>

#include "artifacts/docx/image_size.hpp"
#include "artifacts/docx/render.hpp"
#include "artifacts/text_extract.hpp"
#include "commands/desktop/capture.hpp"
#include "fixture.hpp"

namespace varnok::artifacts::docx {
namespace {
namespace fs = std::filesystem;
using office_test::entry_names;
using office_test::read_package;
using testing::TempDir;

// A grey PNG of the given size, written by Python's zlib so that our reader is not its own witness.
void write_png(const fs::path& path, int width, int height) {
  const char* script = R"PY(
import struct, sys, zlib
w, h = int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
raw = b"".join(b"\x00" + bytes([128]) * w for _ in range(h))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
)PY";
  auto r = testing::run_program({"/usr/bin/python3", "-c", script, path.string(), std::to_string(width), std::to_string(height)});
  if (r.exit_code != 0) throw std::runtime_error(r.err);
}

class DocxRender : public ::testing::Test {
 protected:
  Json render(const Json& model) {
    const fs::path out = tmp_ / "doc.docx";
    auto r = render_docx_document(out.string(), model);
    if (!r) throw std::runtime_error(r.error().line);
    Json pkg = read_package(out);
    EXPECT_TRUE(pkg["xmlErrors"].empty()) << pkg["xmlErrors"].dump();
    return pkg;
  }
  std::string body(const Json& model) {
    const std::string doc = render(model)["texts"]["word/document.xml"];
    const auto start = doc.find("<w:body>") + 8;
    return doc.substr(start, doc.find("<w:sectPr>") - start);
  }
  TempDir tmp_;
};

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST_F(DocxRender, EmptyModelStillGivesTheWholePackage) {
  for (const Json& model : {Json::object(), Json("text"), Json(nullptr)}) {
    const Json pkg = render(model);
    EXPECT_EQ(entry_names(pkg), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                                          "word/styles.xml", "word/numbering.xml", "word/header1.xml",
                                                          "word/footer1.xml", "word/document.xml"}));
    for (const auto& e : pkg["entries"]) {
      EXPECT_EQ(e["date"], Json::array({1980, 1, 1, 0, 0, 0}));
      EXPECT_EQ(e["mode"], "0o644");
    }
    const auto& t = pkg["texts"];
    const std::string doc = t["word/document.xml"];
    EXPECT_NE(doc.find("<w:body><w:sectPr>"), std::string::npos);
    EXPECT_NE(doc.find(R"(<w:pgSz w:w="11906" w:h="16838"/>)"), std::string::npos);
    EXPECT_NE(t["word/header1.xml"].get<std::string>().find(R"(<w:t xml:space="preserve"></w:t>)"), std::string::npos);
    EXPECT_NE(t["word/footer1.xml"].get<std::string>().find(R"(<w:t xml:space="preserve"></w:t></w:r></w:p>)"), std::string::npos);
    const std::string types = t["[Content_Types].xml"];
    EXPECT_NE(types.find("ContentType=\"application/xml\"/>\n\n<Override"), std::string::npos);
    EXPECT_FALSE(types.ends_with("\n"));
  }
}

TEST_F(DocxRender, ContentsList) {
  auto h = [](Json level, const char* text) { return Json{{"type", "heading"}, {"level", level}, {"text", text}}; };
  const Json ten = [&] {
    Json s = Json::array();
    for (int i = 0; i < 10; ++i) s.push_back(h(1, "H"));
    return s;
  }();
  struct Row {
    const char* name;
    Json model;
    std::string front;  // expected contents paragraphs, or "" for none
  };
  const std::string head = R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t xml:space="preserve">Tartalomjegyzék</w:t></w:r></w:p>)";
  const std::string brk = R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
  auto entry = [](int indent, const char* text) {
    return std::string(R"(<w:p><w:pPr><w:ind w:left=")") + std::to_string(indent) +
           R"("/></w:pPr><w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r></w:p>";
  };
  const std::vector<Row> rows = {
      {"forced without headings", Json{{"toc", true}}, head + brk},
      {"suppressed with ten", Json{{"toc", false}, {"sections", ten}}, ""},
      {"three level-1 headings", Json{{"sections", {h(1, "A"), h(2, "a"), h(1, "B"), h(1, "C")}}},
       head + entry(0, "A") + entry(360, "a") + entry(0, "B") + entry(0, "C") + brk},
      {"two level-1 headings", Json{{"sections", {h(1, "A"), h(1, "B")}}}, ""},
      {"inside two columns", Json{{"sections", {Json{{"type", "two_column"}, {"left", {h(1, "A"), h(1, "B"), h(1, "C")}}}}}}, ""},
      {"level 0 does not count", Json{{"sections", {h(0, "Z"), h(1, "A"), h(1, "B")}}}, ""},
      {"levels 0, 3, 7 and text", Json{{"toc", true}, {"sections", {h(0, "Z"), h(3, "X"), h(7, "Y"), h("2", "S")}}},
       head + entry(0, "Z") + entry(0, "S") + brk},
  };
  for (const auto& row : rows) EXPECT_EQ(docx_front_matter(row.model, docx_palette(row.model)), row.front) << row.name;

  const std::string b = body(Json{{"sections", {h(0, "Z"), h(3, "X"), h(7, "Y"), h("2", "S"), h(-1, "N")}}});
  EXPECT_EQ(count(b, R"(<w:pStyle w:val="Heading1"/>)"), 3u);
  EXPECT_EQ(count(b, R"(<w:pStyle w:val="Heading3"/>)"), 2u);
}

TEST_F(DocxRender, ContentsHeadingLanguageAndTitleBlock) {
  struct Row {
    Json language;
    std::string heading;
  };
  for (const auto& r : std::vector<Row>{{"hu-HU", "Tartalomjegyzék"}, {"en", "Contents"}, {"h", "Contents"},
                                         {nullptr, "Tartalomjegyzék"}, {7, "Tartalomjegyzék"}}) {
    Json model{{"toc", true}};
    if (!r.language.is_null()) model["language"] = r.language;
    EXPECT_NE(docx_front_matter(model, docx_palette(model)).find(r.heading), std::string::npos) << r.language.dump();
  }
  const Json with_cover{{"title", "Fő cím"}, {"subtitle", "Al"}, {"sections", {Json{{"type", "cover"}, {"kicker", "k"}, {"summary", "S"}}}}};
  const Json pkg = render(with_cover);
  const std::string doc = pkg["texts"]["word/document.xml"];
  EXPECT_EQ(doc.find("Fő cím"), std::string::npos);
  EXPECT_EQ(doc.find(">Al<"), std::string::npos);
  EXPECT_NE(doc.find("<w:caps/>"), std::string::npos);
  EXPECT_NE(pkg["texts"]["word/header1.xml"].get<std::string>().find("Fő cím"), std::string::npos);

  const std::string plain = body(Json{{"title", ""}, {"subtitle", "Al"}, {"header", ""}});
  EXPECT_TRUE(plain.starts_with(R"(<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t xml:space="preserve"></w:t></w:r></w:p>)"));
  EXPECT_NE(plain.find(R"(<w:color w:val="6B7280"/><w:sz w:val="26"/>)"), std::string::npos);
}

TEST_F(DocxRender, BrandColoursAndRunColours) {
  struct Row {
    Json value;
    std::optional<std::string> normalised;
  };
  const std::vector<Row> rows = {{"#1f2937", "1F2937"}, {"##AbC123", "ABC123"}, {"  123456 ", "123456"},
                                 {"12345", std::nullopt}, {"12345G", std::nullopt}, {123456, std::nullopt},
                                 {"#12 345", std::nullopt}};
  for (const auto& r : rows) EXPECT_EQ(normalize_hex_color(r.value), r.normalised) << r.value.dump();

  const Json model{{"brand", {{"primary", "#0a0b0c"}, {"accent", "nope"}}},
                   {"sections", {Json{{"type", "paragraph"}, {"runs", {Json{{"text", "x"}, {"color", "zz"}}, Json{{"text", "y"}, {"color", "#abcdef"}}}}}}}};
  const Json pkg = render(model);
  const std::string styles = pkg["texts"]["word/styles.xml"];
  EXPECT_EQ(count(styles, R"(<w:color w:val="0A0B0C"/>)"), 3u);  // Title, Heading1, Heading2
  EXPECT_NE(styles.find(R"(<w:color w:val="EE7E3A"/><w:sz w:val="26"/>)"), std::string::npos);
  const std::string doc = pkg["texts"]["word/document.xml"];
  EXPECT_NE(doc.find(R"(<w:r><w:rPr></w:rPr><w:t xml:space="preserve">x</w:t></w:r>)"), std::string::npos);
  EXPECT_NE(doc.find(R"(<w:rPr><w:color w:val="ABCDEF"/></w:rPr><w:t xml:space="preserve">y)"), std::string::npos);
}

// Only pictures are embedded: a file is taken by its bytes (PNG, JPEG or GIF), never by its name, so a key file
// named as an image, a text under a picture's extension or a device embeds nothing.
TEST_F(DocxRender, PicturesAreSizedNamedAndRelated) {
  write_png(tmp_ / "wide.png", 640, 427);
  write_png(tmp_ / "photo.JPG", 300, 200);
  testing::write_file(tmp_ / "chart.webp", "not a picture");
  testing::write_file(tmp_ / "noext", "\x89PNG\r\n\x1a\n broken");
  testing::write_file(tmp_ / "id_rsa.png", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  const Json assets = Json::array({Json{{"id", "missing"}, {"path", (tmp_ / "gone.png").string()}},
                                   Json{{"id", "wide"}, {"path", (tmp_ / "wide.png").string()}},
                                   Json{{"id", "photo"}, {"path", (tmp_ / "photo.JPG").string()}},
                                   Json{{"id", "webp"}, {"path", (tmp_ / "chart.webp").string()}},
                                   Json{{"id", "noext"}, {"path", (tmp_ / "noext").string()}},
                                   Json{{"id", "secret"}, {"path", (tmp_ / "id_rsa.png").string()}},
                                   Json{{"id", "zero"}, {"path", "/dev/zero"}}});
  auto img = [](const char* id) { return Json{{"type", "image"}, {"assetId", id}, {"caption", id}}; };
  const Json model{{"assets", assets},
                   {"sections", {img("missing"), Json{{"type", "paragraph"}, {"runs", {Json{{"text", "l"}, {"link", "https://a.example/?q=1&r=\"2\""}}}}},
                                 img("wide"), img("photo"), img("webp"), img("noext"), img("wide"), img("absent"),
                                 img("secret"), img("zero")}}};
  const Json pkg = render(model);
  const auto names = entry_names(pkg);
  ASSERT_EQ(names.size(), 8u + 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 8, names.end()),
            (std::vector<std::string>{"word/media/image1.png", "word/media/image2.png", "word/media/image3.png",
                                      "word/media/image4.png"}));  // photo.JPG holds PNG bytes
  const std::string rels = pkg["texts"]["word/_rels/document.xml.rels"];
  EXPECT_NE(rels.find(R"(<Relationship Id="rId10" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://a.example/?q=1&amp;r=&quot;2&quot;" TargetMode="External"/>)"),
            std::string::npos);
  EXPECT_NE(rels.find(R"(<Relationship Id="rId11" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/>)"),
            std::string::npos);
  EXPECT_NE(rels.find(R"(Id="rId14")"), std::string::npos);
  EXPECT_EQ(rels.find(R"(Id="rId15")"), std::string::npos);
  const std::string types = pkg["texts"]["[Content_Types].xml"];
  EXPECT_EQ(count(types, R"(<Default Extension="png" ContentType="image/png"/>)"), 1u);
  EXPECT_EQ(types.find("jpeg"), std::string::npos);
  EXPECT_EQ(types.find("webp"), std::string::npos);

  const std::string doc = pkg["texts"]["word/document.xml"];
  for (const char* absent : {">missing<", ">webp<", ">secret<", ">zero<"}) EXPECT_EQ(doc.find(absent), std::string::npos) << absent;
  EXPECT_NE(doc.find(R"(<wp:extent cx="5486400" cy="3660457"/>)"), std::string::npos);  // 640 x 427, capped
  EXPECT_NE(doc.find(R"(<wp:extent cx="2857500" cy="1905000"/>)"), std::string::npos);  // 300 x 200
  EXPECT_EQ(count(doc, R"(<wp:extent cx="5486400" cy="4114800"/>)"), 1u);              // undecodable: 800 x 600
  EXPECT_NE(doc.find(R"(<wp:docPr id="1" name="Picture 1"/>)"), std::string::npos);
  EXPECT_NE(doc.find(R"(<wp:docPr id="4" name="Picture 4"/>)"), std::string::npos);
  EXPECT_NE(doc.find(R"(<a:blip r:embed="rId11"/>)"), std::string::npos);
  EXPECT_EQ(pkg["bytes"]["word/media/image1.png"], fs::file_size(tmp_ / "wide.png"));
}

TEST(PictureSize, KindsAndDamage) {
  auto jpeg = desktop::encode_jpeg(std::vector<std::uint8_t>(37 * 23 * 3, 90), 37, 23, 80);
  ASSERT_TRUE(jpeg);
  const std::string gif = std::string("GIF89a") + "\x2c\x01\xc8\x00" + std::string(20, '\0');
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  };
  const std::vector<Row> rows = {
      {"jpeg", *jpeg, std::pair{37u, 23u}},
      {"truncated jpeg", jpeg->substr(0, jpeg->size() / 2), std::nullopt},
      {"jpeg without its last bytes", jpeg->substr(0, jpeg->size() - 40), std::nullopt},
      {"gif header", gif, std::pair{300u, 200u}},
      {"text", "hello", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& r : rows) {
    const auto size = picture_pixel_size(r.bytes);
    ASSERT_EQ(size.has_value(), r.size.has_value()) << r.name;
    if (size) {
      EXPECT_EQ(size->width, r.size->first) << r.name;
      EXPECT_EQ(size->height, r.size->second) << r.name;
    }
  }
}

TEST_F(DocxRender, TablesListsRunsAndBlocks) {
  const Json model{
      {"tables", Json::array({Json{{"id", "t"}, {"title", "Tábla"}, {"columns", {"A", 3}},
                                   {"rows", Json::array({Json::array({"r0"}), Json::array({"r1", 5}), "bad", Json::array({"r3"})})},
                                   {"totalRow", Json::array()}}})},
      {"sections",
       Json::array({
           Json{{"type", "table"}, {"tableId", "t"}},
           Json{{"type", "table"}, {"tableId", "other"}},
           Json{{"type", "list"}, {"ordered", true},
                {"items", Json::array({Json{{"text", "L0"}, {"children", Json::array({Json{{"text", "L1"}, {"children", Json::array({Json{{"text", "L2"}, {"children", Json::array({Json{{"text", "L3"}}})}}})}}})}},
                                       5})}},
           Json{{"type", "paragraph"}, {"runs", Json::array()}},
           Json{{"type", "paragraph"}},
           Json{{"type", "paragraph"}, {"runs", {Json{{"text", "a"}, {"link", "https://x"}, {"underline", false}, {"bold", true}, {"italic", true}},
                                                 Json{{"text", "b"}, {"link", "https://x"}}}}},
           Json{{"type", "callout"}, {"tone", "Warning"}, {"title", ""}, {"text", "c"}},
           Json{{"type", "callout"}, {"tone", "success"}, {"text", "d"}},
           Json{{"type", "metrics"}, {"items", {Json{{"label", "Bevétel"}, {"value", 12}, {"note", "n"}}}}},
           Json{{"type", "divider"}},
           Json{{"type", "page_break"}},
           Json{{"type", "Heading"}, {"text", "ignored"}},
           Json{{"text", "no type"}},
           Json{{"type", "two_column"}, {"right", {Json{{"type", "paragraph"}, {"text", "right side"}}}},
                {"left", {Json{{"type", "paragraph"}, {"text", "left side"}}}}},
       })}};
  const std::string b = body(model);
  const std::string shade = R"(<w:shd w:val="clear" w:fill="F3F4F6"/>)";
  const std::string table = R"(<w:p><w:pPr><w:pStyle w:val="Heading3"/></w:pPr><w:r><w:t xml:space="preserve">Tábla</w:t></w:r></w:p><w:tbl>)";
  EXPECT_NE(b.find(table), std::string::npos);
  EXPECT_NE(b.find(R"(<w:tr><w:tc><w:tcPr></w:tcPr><w:p><w:r><w:t xml:space="preserve">r0</w:t></w:r></w:p></w:tc></w:tr>)"), std::string::npos);
  EXPECT_NE(b.find(R"(<w:tr><w:tc><w:tcPr>)" + shade + R"(</w:tcPr><w:p><w:r><w:t xml:space="preserve">r1</w:t></w:r></w:p></w:tc><w:tc><w:tcPr>)" + shade +
                   R"(</w:tcPr><w:p><w:r><w:t xml:space="preserve"></w:t></w:r></w:p></w:tc></w:tr>)"),
            std::string::npos);
  EXPECT_NE(b.find(R"(<w:tr></w:tr><w:tr><w:tc><w:tcPr>)" + shade + R"(</w:tcPr><w:p><w:r><w:t xml:space="preserve">r3)"), std::string::npos);
  EXPECT_NE(b.find("</w:tr><w:tr></w:tr></w:tbl><w:p/>"), std::string::npos);  // empty total row, then the paragraph
  EXPECT_EQ(count(b, "<w:tbl>"), 1u);
  EXPECT_NE(b.find(R"(<w:color w:val="FFFFFF"/></w:rPr><w:t xml:space="preserve"></w:t>)"), std::string::npos);  // numeric header

  for (int level = 0; level <= 2; ++level)
    EXPECT_NE(b.find(R"(<w:ilvl w:val=")" + std::to_string(level) + R"("/><w:numId w:val="2"/></w:numPr></w:pPr><w:r><w:rPr></w:rPr><w:t xml:space="preserve">L)" +
                     std::to_string(level) + "<"),
              std::string::npos);
  EXPECT_EQ(b.find(">L3<"), std::string::npos);
  EXPECT_NE(b.find(R"(<w:numId w:val="2"/></w:numPr></w:pPr><w:r><w:rPr></w:rPr><w:t xml:space="preserve"></w:t></w:r></w:p>)"), std::string::npos);

  EXPECT_NE(b.find("<w:p></w:p>"), std::string::npos);
  EXPECT_NE(b.find(R"(<w:p><w:r><w:rPr></w:rPr><w:t xml:space="preserve"></w:t></w:r></w:p>)"), std::string::npos);
  EXPECT_NE(b.find(R"(<w:hyperlink r:id="rId10"><w:r><w:rPr><w:b/><w:i/><w:u w:val="single"/></w:rPr><w:t xml:space="preserve">a)"), std::string::npos);
  EXPECT_NE(b.find(R"(<w:hyperlink r:id="rId11"><w:r><w:rPr><w:u w:val="single"/></w:rPr>)"), std::string::npos);

  EXPECT_NE(b.find(R"(w:color="1F2937"/></w:pBdr>)" + shade + R"(<w:ind w:left="180"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve"> </w:t></w:r>)"),
            std::string::npos);
  EXPECT_NE(b.find(R"(w:color="16A34A"/></w:pBdr>)" + shade + R"(<w:ind w:left="180"/></w:pPr><w:r><w:rPr></w:rPr><w:t xml:space="preserve">d)"), std::string::npos);
  EXPECT_NE(b.find(R"(<w:t xml:space="preserve">Bevétel </w:t></w:r><w:r><w:rPr><w:b/><w:color w:val="1F2937"/></w:rPr><w:t xml:space="preserve"></w:t></w:r><w:r><w:rPr><w:i/><w:color w:val="6B7280"/></w:rPr><w:t xml:space="preserve"> n</w:t>)"),
            std::string::npos);
  EXPECT_NE(b.find(R"(<w:bottom w:val="single" w:sz="6" w:space="1" w:color="D7DBE0"/>)"), std::string::npos);
  EXPECT_EQ(b.find("ignored"), std::string::npos);
  EXPECT_EQ(b.find("no type"), std::string::npos);
  ASSERT_NE(b.find("right side"), std::string::npos);
  EXPECT_LT(b.find("left side"), b.find("right side"));
}

// What other programs read of a rendered report: python-docx every table cell (the grid comes before the rows),
// and our own text reader the body first, with the page-number fields, which carry no result, giving no codes.
TEST_F(DocxRender, TablesReadInPythonDocxAndFieldsGiveNoCodes) {
  const Json model{{"title", "Jelentés"}, {"header", "Fejléc"}, {"footer", "Lábléc"}, {"pageNumbers", true}, {"toc", false},
                   {"tables", {Json{{"id", "t"}, {"columns", {"Régió", "Összeg", "Megjegyzés"}},
                                    {"rows", {Json::array({"Észak", "42", "jó"}), Json::array({"Dél", 7, "-"})}},
                                    {"totalRow", {"Összesen", "49", ""}}}}},
                   {"sections", {Json{{"type", "table"}, {"tableId", "t"}}}}};
  const fs::path out = tmp_ / "report.docx";
  ASSERT_TRUE(render_docx_document(out.string(), model));
  auto text = extract_artifact_text(out.string());
  ASSERT_TRUE(text) << text.error().line;
  EXPECT_EQ(*text, "Jelentés Régió Összeg Megjegyzés Észak 42 jó Dél - Összesen 49\nFejléc\nLábléc /");

  if (testing::run_program({"/usr/bin/python3", "-c", "import docx"}).exit_code != 0)
    GTEST_SKIP() << "python3-docx is not installed";
  const auto r = testing::run_program({"/usr/bin/python3", "-c", R"PY(
import json, sys, docx
t = docx.Document(sys.argv[1]).tables[0]
print(json.dumps([[t.cell(i, j).text for j in range(len(t.columns))] for i in range(len(t.rows))]))
)PY", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"([["Régió", "Összeg", "Megjegyzés"], ["Észak", "42", "jó"], ["Dél", "", "-"],
                                                 ["Összesen", "49", ""]])"));
}

TEST_F(DocxRender, TextIsEscapedEverywhere) {
  const std::string nasty = "A & B <c> \"d\" 'e'";
  const std::string escaped = "A &amp; B &lt;c&gt; &quot;d&quot; &apos;e&apos;";
  const Json model{{"title", nasty}, {"footer", nasty}, {"pageNumbers", true},
                   {"sections", {Json{{"type", "heading"}, {"text", nasty}}, Json{{"type", "paragraph"}, {"text", nasty + "\x01\x02"}}}}};
  const Json pkg = render(model);
  const std::string doc = pkg["texts"]["word/document.xml"];
  EXPECT_EQ(count(doc, escaped), 2u + 1u);
  EXPECT_EQ(doc.find('\x01'), std::string::npos);
  const std::string footer = pkg["texts"]["word/footer1.xml"];
  EXPECT_NE(footer.find(escaped), std::string::npos);
  EXPECT_NE(footer.find(R"(<w:instrText xml:space="preserve"> PAGE </w:instrText>)"), std::string::npos);
  EXPECT_NE(footer.find(R"(<w:r><w:t xml:space="preserve"> / </w:t></w:r>)"), std::string::npos);
  EXPECT_NE(pkg["texts"]["word/header1.xml"].get<std::string>().find(escaped), std::string::npos);
}

TEST_F(DocxRender, DeeplyNestedColumnsDoNotExhaustTheStack) {
  Json block{{"type", "heading"}, {"text", "deep"}};
  for (int i = 0; i < 20000; ++i) block = Json{{"type", "two_column"}, {"left", Json::array({std::move(block)})}};
  const Json model{{"sections", Json::array({Json{{"type", "two_column"}, {"right", {Json{{"type", "heading"}, {"text", "shallow"}}}}}, std::move(block)})}};
  const std::string b = body(model);
  EXPECT_NE(b.find("shallow"), std::string::npos);
  EXPECT_EQ(b.find("deep"), std::string::npos);
}

TEST_F(DocxRender, FolderAndSaveErrors) {
  ASSERT_TRUE(render_docx_document((tmp_ / "x" / "y" / "d.docx").string(), Json::object()));
  testing::write_file(tmp_ / "plain", "x");
  auto blocked = render_docx_document((tmp_ / "plain" / "d.docx").string(), Json::object());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().line.starts_with("docx_mkdir_failed: ")) << blocked.error().line;
  fs::create_directories(tmp_ / "dir.docx");
  auto onto_folder = render_docx_document((tmp_ / "dir.docx").string(), Json::object());
  ASSERT_FALSE(onto_folder);
  EXPECT_TRUE(onto_folder.error().line.starts_with("docx_save_failed:" + (tmp_ / "dir.docx").string() + ": "))
      << onto_folder.error().line;
}

}  // namespace
}  // namespace varnok::artifacts::docx
