/*
 * Checks the helpers that turn text into names, pictures, JSON and plain words, without a store or
 * a command. Most tests run a table of inputs against exact results, so a changed rule shows up as
 * a named or quoted row. Accented letters are mainly written as UTF-8 bytes, because several rules
 * depend on bytes and not on letters. The expected values describe what ends up in file names,
 * manifests and pictures, so changing one changes the stored output.
 */
#include <gtest/gtest.h>

#include "artifacts/preview.hpp"
#include "artifacts/register.hpp"
#include "artifacts/storage.hpp"
#include "artifacts/text_extract.hpp"
#include "artifacts/text_util.hpp"
#include "core/utf8.hpp"

namespace varnok::artifacts {
namespace {

TEST(Slugify, Table) {
  struct Row {
    std::string name, text, expected;
  };
  // Each whitespace character becomes one dash, other non-ASCII characters are dropped, the ends
  // are trimmed, and the cut to 80 comes last. So 79 x and " yyy" make 83 characters, and the cut
  // leaves a dash at the end that is not trimmed again. Literals such as "\xA0" "c" are split
  // because c is a hex digit and would otherwise join the escape.
  const std::vector<Row> rows = {
      {"blank becomes dash", "Quarterly report", "Quarterly-report"},
      {"accents and slash dropped", "Sz\xC3\xA1mla 2024/Q1", "Szmla-2024Q1"},
      {"only accented letters kept out", "\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91", "rvztr"},
      {"empty gives fallback", "", "artifact"},
      {"only trim characters", " ._ . ", "artifact"},
      {"runs not merged", "a  b", "a--b"},
      {"tab and no-break space", "a\tb\xC2\xA0" "c", "a-b-c"},
      {"ideographic space", "a\xE3\x80\x80" "b", "a-b"},
      {"dashes trimmed", "---word---", "word"},
      {"kept punctuation", "v1.2_final", "v1.2_final"},
      {"cut after trimming", std::string(79, 'x') + " yyy", std::string(79, 'x') + "-"},
      {"long text cut at 80", std::string(100, 'q'), std::string(80, 'q')},
      {"invalid bytes dropped", "a\xFF\xFE" "b", "ab"},
  };
  for (const auto& r : rows) EXPECT_EQ(slugify(r.text, "artifact"), r.expected) << r.name;
}

TEST(OutputFileName, Table) {
  struct Row {
    std::string title;
    std::optional<std::string> output_name;
    std::string ext, expected;
  };
  // A given output name wins over the title, even when it is empty and yields the fallback.
  // Repeated endings shrink to one, but the match is case-sensitive: "Final.PDF" keeps its ending
  // and gets ".pdf" added.
  const std::vector<Row> rows = {
      {"Quarterly report 2024", std::nullopt, "pdf", "Quarterly-report-2024.pdf"},
      {"Sz\xC3\xA1mla", std::nullopt, "pdf", "Szmla.pdf"},
      {"   ", std::nullopt, "pdf", "artifact.pdf"},
      {"ignored", "final.pdf.pdf", "pdf", "final.pdf"},
      {"ignored", "Final.PDF", "pdf", "Final.PDF.pdf"},
      {"ignored", "", "docx", "artifact.docx"},
  };
  for (const auto& r : rows) EXPECT_EQ(output_file_name(r.title, r.output_name, r.ext), r.expected) << r.title;
}

TEST(PreviewLines, WorkedExamples) {
  struct Row {
    std::string title;
    std::array<int, 8> ends;
  };
  const std::vector<Row> rows = {
      {"", {243, 274, 305, 336, 257, 288, 319, 350}},
      {"abc", {317, 348, 269, 300, 331, 252, 283, 314}},
      {std::string(55, ' '), {243, 274, 305, 336, 257, 288, 319, 350}},  // byte sum 1760 = 16 x 110
  };
  for (const auto& r : rows) EXPECT_EQ(preview_line_ends(r.title), r.ends) << "'" << r.title << "'";
}

TEST(PreviewPixels, SchemeAndShapes) {
  auto pixel = [](const std::vector<std::uint8_t>& px, int x, int y) {
    // Pixels lie row by row, four bytes each. The cast makes the arithmetic unsigned and wide
    // before it is used as an index.
    const std::size_t at = (static_cast<std::size_t>(y) * kPreviewWidth + x) * 4;
    return std::array<int, 4>{px[at], px[at + 1], px[at + 2], px[at + 3]};
  };
  struct Row {
    std::string kind;
    std::array<int, 4> background, page;
  };
  // Just the exact kind "pdf" gets the dark scheme; capitals, longer words and an empty kind get
  // the light one.
  const std::vector<Row> rows = {
      {"pdf", {22, 25, 32, 255}, {38, 43, 54, 255}},
      {"PDF", {246, 247, 249, 255}, {255, 255, 255, 255}},
      {"pdfx", {246, 247, 249, 255}, {255, 255, 255, 255}},
      {"", {246, 247, 249, 255}, {255, 255, 255, 255}},
  };
  for (const auto& r : rows) {
    const auto px = draw_preview("abc", r.kind);
    // 249480 pixels of four bytes. This has to be an assertion that stops the test, because
    // pixel() reads without a bounds check.
    ASSERT_EQ(px.size(), 997920u);
    EXPECT_EQ(pixel(px, 0, 0), r.background) << r.kind;
    // The probes sit on both sides of an edge: the page starts at column 34 and ends with column
    // 385, and the accent bar ends with column 229. A shift by one pixel fails one of each pair.
    EXPECT_EQ(pixel(px, 33, 300), r.background) << r.kind;
    EXPECT_EQ(pixel(px, 34, 34), r.page) << r.kind;
    EXPECT_EQ(pixel(px, 385, 559), r.page) << r.kind;
    EXPECT_EQ(pixel(px, 386, 559), r.background) << r.kind;
    EXPECT_EQ(pixel(px, 229, 73), (std::array<int, 4>{238, 126, 58, 255})) << r.kind;
    EXPECT_EQ(pixel(px, 230, 73), r.page) << r.kind;
    // Line 0 (accent) ends at 317 for "abc"; line 7 (grey) at 314, rows 386..395.
    EXPECT_EQ(pixel(px, 317, 120), (std::array<int, 4>{238, 126, 58, 255})) << r.kind;
    EXPECT_EQ(pixel(px, 318, 120), r.page) << r.kind;
    EXPECT_EQ(pixel(px, 314, 395), (std::array<int, 4>{150, 158, 171, 255})) << r.kind;
    EXPECT_EQ(pixel(px, 314, 396), r.page) << r.kind;
  }
  // Equal byte sums draw equal pictures.
  EXPECT_EQ(draw_preview("ab", "docx"), draw_preview("ba", "docx"));
}

TEST(PrettyJson, Format) {
  Json v = Json::object();
  // The keys are added out of order on purpose. The output sorts them by bytes, so "Beta" comes
  // before "alpha".
  v["zeta"] = Json::array();
  v["alpha"] = Json::object();
  v["Beta"] = "\xC3\xA1rv\xC3\xADz \"q\" \\ \n\t\x01";
  v["n"] = 42u;
  v["list"] = Json::array({1, "x"});
  auto text = pretty_json(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"Beta\": \"\xC3\xA1rv\xC3\xADz \\\"q\\\" \\\\ \\n\\t\\u0001\",\n"
            "  \"alpha\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"n\": 42,\n"
            "  \"zeta\": []\n"
            "}");
  // A lone 0xFF is not valid UTF-8; the caller gets no text, and nothing is thrown or replaced.
  EXPECT_FALSE(pretty_json(Json("\xFF")));
}

TEST(Manifest, StatusFromVerification) {
  struct Row {
    std::string name;
    Json report;
    std::string status;
  };
  // Only a non-empty array under "errors" makes the status "failed". Errors given as text, a
  // missing key or a null report all count as "ready".
  const std::vector<Row> rows = {
      {"empty errors", Json{{"errors", Json::array()}}, "ready"},
      {"one error", Json{{"errors", Json::array({"file_empty"})}}, "failed"},
      {"errors as text", Json{{"errors", "file_empty"}}, "ready"},
      {"warnings only", Json{{"errors", Json::array()}, {"warnings", Json::array({"w"})}}, "ready"},
      {"empty object", Json::object(), "ready"},
      {"null", Json(nullptr), "ready"},
  };
  for (const auto& r : rows) {
    const Json m = write_artifact_manifest("artifact-1", "T", "pdf", std::nullopt, Json::array(), Json::array(),
                                           Json::array(), r.report);
    EXPECT_EQ(m["status"], r.status) << r.name;
    // The exact number of keys is fixed, so adding a manifest field means changing this too.
    EXPECT_EQ(m.size(), 16u);
    EXPECT_TRUE(m["createdAt"].is_string());
    // A new manifest carries the same moment in both fields.
    EXPECT_EQ(m["createdAt"], m["updatedAt"]);
    EXPECT_TRUE(m["templateId"].is_null());
    EXPECT_EQ(m["verification"], r.report);
  }
  auto text = pretty_json(write_artifact_manifest("a", "t", "k", "tpl", Json::array(), Json::array(), Json::array(),
                                                  nullptr));
  ASSERT_TRUE(text);
  // Keys are sorted, so createdAt must stay the first name in byte order for this to hold.
  EXPECT_TRUE(text->starts_with("{\n  \"createdAt\": \""));
  EXPECT_TRUE(text->ends_with("\n}"));
}

TEST(XmlText, Table) {
  struct Row {
    std::string name, xml, expected;
  };
  // Tags act as word breaks, and runs of whitespace shrink to one blank, which is why a word split
  // over two runs comes out as two. Entities are decoded once: "&amp;lt;" becomes "&lt;" and not
  // "<".
  const std::vector<Row> rows = {
      {"split run gives two words", "<w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r>", "Hel lo"},
      {"one decoding pass", "<t>&amp;lt; &lt;&gt; &quot;</t>", "&lt; <> &quot;"},
      {"raw > dropped", "<t>1 > 0</t>", "1 0"},
      {"no-break space splits", "<t>a\xC2\xA0" "b</t>", "a b"},
      {"attributes vanish", "<p a=\"x y\">Text</p>", "Text"},
  };
  for (const auto& r : rows) EXPECT_EQ(xml_text_content(r.xml), r.expected) << r.name;
}

TEST(TextUtil, LowerCaseAndExtensions) {
  EXPECT_EQ(unicode_lower("SZ\xC3\x81MLA \xC5\x90\xC5\xB0"), "sz\xC3\xA1mla \xC5\x91\xC5\xB1");
  struct Row {
    std::string path, ext;
  };
  // The extension is what follows the last dot, in its own case. A name that merely starts with a
  // dot, a dot at the end, or an ending that isn't valid UTF-8 gives an empty one.
  const std::vector<Row> rows = {{"/a/Report.DOCX", "DOCX"}, {"/a/.txt", ""}, {"/a/b", ""},
                                 {"/a/b.", ""},              {"x.tar.gz", "gz"}, {"/a/b\xFF.p\xFF", ""}};
  for (const auto& r : rows) EXPECT_EQ(file_extension(r.path), r.ext) << r.path;
}

}  // namespace
}  // namespace varnok::artifacts
