/*
 * Checks the plain PDF writer stage by stage: a JSON model becomes pages of text lines, long lines
 * are wrapped, each page becomes a content stream, and the result is written to disk. The early
 * stages are compared as exact strings and lists. The written file is judged from outside by qpdf
 * and pdftotext, so those tools must be installed under /usr/bin. Fields of the wrong JSON type
 * are expected to give empty text or nothing, not an error.
 */
#include "artifacts/simple_pdf.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using Pages = std::vector<std::vector<std::string>>;

// The outer list of expected holds pages and the inner one the lines of a page, so {{}} is one
// empty page and not zero pages.
struct PagesRow {
  std::string name;
  std::string model;
  Pages expected;
};

// Breaks separate pages, so n breaks give n + 1 pages even where some stay empty. A metric prints
// label, colon, value and note: the number 10 is not a string and the note is missing, which
// leaves "Revenue:" and two blanks. In tables the numeric cells are dropped before joining, so
// "A", 1, "B" becomes "A | B", and totalRow prints nothing.
TEST(SimplePdf, LinesAndPages) {
  const std::vector<PagesRow> rows = {
      {"empty model", "{}", {{}}},
      {"page break first gives an empty first page",
       R"({"sections":[{"type":"page_break"},{"type":"paragraph","text":"x"}]})",
       {{}, {"x"}}},
      {"two breaks give an empty page between, a last break an empty last page",
       R"({"title":"T","sections":[{"type":"page_break"},{"type":"page_break"},{"type":"heading","text":"h"},{"type":"page_break"}]})",
       {{"T"}, {}, {"h"}, {}}},
      {"model title and cover title both print",
       R"({"title":"T","subtitle":"","sections":[{"type":"cover","title":"T","kicker":"K","summary":3}]})",
       {{"T", "", "K", "T", ""}}},
      {"metric with a number value and no note",
       R"({"sections":[{"type":"metrics","items":[{"label":"Revenue","value":10}]}]})",
       {{"Revenue:  "}}},
      {"runs, lists, images, dividers and wrong types print nothing or empty lines",
       R"({"sections":[{"type":"paragraph","runs":[{"text":"r"}]},{"type":"list","items":[{"text":"i"}]},)"
       R"({"type":"image"},{"type":"divider"},{"type":5},{"type":"heading","text":7}]})",
       {{"", ""}}},
      {"callout and two columns",
       R"({"sections":[{"type":"callout","title":"Note","text":"t"},{"type":"two_column","left":[{"type":"paragraph","text":"L"}],"right":[{"type":"heading","text":"R"}]}]})",
       {{"Note", "t", "L", "R"}}},
      {"tables follow the sections with string cells only",
       R"({"sections":[{"type":"paragraph","text":"p"}],"tables":[{"id":"x","title":"Tb","columns":["A",1,"B"],)"
       R"("rows":[[1,2,"x"],"bad",[]],"totalRow":["T"]},{"columns":"no"}]})",
       {{"p", "Tb", "A | B", "x", ""}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(simple_pdf_pages(Json::parse(row.model)), row.expected);
  }
}

// A page holds 38 lines, so the 39th is the smallest count that needs a second page.
TEST(SimplePdf, ThirtyNineLinesMakeTwoPages) {
  Json sections = Json::array();
  for (int i = 1; i <= 39; ++i)
    sections.push_back({{"type", "paragraph"}, {"text", "line " + std::to_string(i)}});
  const Pages pages = simple_pdf_pages({{"sections", sections}});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].size(), 38u);
  EXPECT_EQ(pages[1], std::vector<std::string>{"line 39"});
}

TEST(SimplePdf, Wrapping) {
  std::string words;
  for (int i = 0; i < 20; ++i) words += (i ? " " : "") + std::string("word");  // 99 bytes
  std::string e43;                                                             // 43 characters, 86 bytes
  for (int i = 0; i < 43; ++i) e43 += "\xc3\xa9";
  struct Row {
    std::string name, line;
    std::vector<std::string> expected;
  };
  // The limit is 86 bytes: 40 + 1 + 45 stays whole, while 43 + 1 + 43 = 87 breaks at the blank,
  // which is dropped. In the greedy row 17 words take 17 * 4 + 16 = 84 bytes and an 18th would
  // make 89, so the rest starts at byte 85. The last row has 45 characters but 88 bytes, and
  // therefore wraps.
  const std::vector<Row> rows = {
      {"86 bytes stay",
       std::string(40, 'a') + " " + std::string(45, 'b'),
       {std::string(40, 'a') + " " + std::string(45, 'b')}},
      {"87 bytes with a blank wrap",
       std::string(43, 'a') + " " + std::string(43, 'b'),
       {std::string(43, 'a'), std::string(43, 'b')}},
      {"one long word is not cut", std::string(100, 'w'), {std::string(100, 'w')}},
      {"only blanks give no line", std::string(100, ' '), {}},
      {"greedy", words, {words.substr(0, 84), words.substr(85)}},
      {"bytes, not characters", e43 + " x", {e43, "x"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wrap_pdf_line(row.line), row.expected);
  }
}

// The first line of a page is set at 22 points, the second at 13 and the third at 11, each
// followed by a move of 18 units down. Parentheses and backslashes are escaped because they have a
// meaning inside a PDF string. A page without lines still gets a complete BT/ET block.
TEST(SimplePdf, ContentStream) {
  EXPECT_EQ(simple_pdf_content({}), "BT\n/F1 11 Tf\n54 790 Td\nET\n");
  EXPECT_EQ(simple_pdf_content({"Title", "Sub", "a (b) \\c"}),
            "BT\n/F1 11 Tf\n54 790 Td\n/F1 22 Tf\n(Title) Tj\n0 -18 Td\n/F1 13 Tf\n(Sub) Tj\n0 -18 Td\n"
            "/F1 11 Tf\n(a \\(b\\) \\\\c) Tj\n0 -18 Td\nET\n");
}

TEST(SimplePdf, WrittenFileReadsBack) {
  testing::TempDir dir;
  const fs::path path = dir / "deep" / "er" / "out.pdf";
  Json sections = Json::array();
  sections.push_back({{"type", "paragraph"}, {"text", "caf\xc3\xa9 (open"}});
  // The title, the first paragraph and these 36 rows fill the 38 lines of page one, so row37 ends
  // it and the next paragraph opens page two.
  for (int i = 2; i <= 37; ++i)
    sections.push_back({{"type", "paragraph"}, {"text", "row" + std::to_string(i)}});
  sections.push_back({{"type", "paragraph"}, {"text", "SecondPageFirst"}});
  auto pages = write_simple_pdf(path, {{"title", "Report Title"}, {"sections", sections}});
  ASSERT_TRUE(pages) << pages.error().line;
  // Title + 38 paragraphs: 39 lines.
  EXPECT_EQ(*pages, 2u);

  const std::string bytes = testing::read_file(path);
  EXPECT_TRUE(bytes.starts_with("%PDF-1.5")) << bytes.substr(0, 10);
  auto check = testing::run_program({"/usr/bin/qpdf", "--check", path.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(testing::run_program({"/usr/bin/qpdf", "--show-npages", path.string()}).out, "2\n");
  auto text = testing::run_program({"/usr/bin/pdftotext", "-f", "2", "-l", "2", path.string(), "-"});
  EXPECT_NE(text.out.find("SecondPageFirst"), std::string::npos) << text.out;
  text = testing::run_program({"/usr/bin/pdftotext", "-l", "1", path.string(), "-"});
  EXPECT_NE(text.out.find("Report Title"), std::string::npos);
  EXPECT_NE(text.out.find("row37"), std::string::npos);

  // The accented letter goes in as its two UTF-8 bytes; the streams are compressed.
  EXPECT_EQ(bytes.find("(Report Title)"), std::string::npos);
  const fs::path plain = dir / "plain.pdf";
  // qpdf rewrites the file with its streams uncompressed, which makes the text operators
  // searchable as plain bytes.
  auto qdf = testing::run_program(
      {"/usr/bin/qpdf", "--qdf", "--object-streams=disable", path.string(), plain.string()});
  ASSERT_EQ(qdf.exit_code, 0) << qdf.err;
  const std::string decoded = testing::read_file(plain);
  EXPECT_NE(decoded.find("(caf\xc3\xa9 \\(open) Tj"), std::string::npos);
  // Size follows the position on the page, not the role of the text: an ordinary paragraph that
  // opens page two is set at 22 points like a title.
  EXPECT_NE(decoded.find("/F1 22 Tf\n(SecondPageFirst) Tj"), std::string::npos);
  EXPECT_NE(decoded.find("/BaseFont /Helvetica"), std::string::npos);
  EXPECT_EQ(decoded.find("/Encoding"), std::string::npos);
}

TEST(SimplePdf, ReplacesAFileAndReportsFailures) {
  testing::TempDir dir;
  const fs::path path = dir / "x.pdf";
  testing::write_file(path, "old");
  // An empty model still gives a valid document, and the old contents of the path are replaced.
  ASSERT_TRUE(write_simple_pdf(path, Json::object()));
  EXPECT_EQ(testing::run_program({"/usr/bin/qpdf", "--check", path.string()}).exit_code, 0);

  testing::write_file(dir / "file", "f");
  // The parent is a regular file, so making the folder fails before anything is saved.
  auto r = write_simple_pdf(dir / "file" / "x.pdf", Json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().line.starts_with("pdf_mkdir_failed: ")) << r.error().line;

  // Here the folder exists but the target is itself a directory, which moves the failure to the
  // save step, whose error line names the path.
  fs::create_directories(dir / "isdir.pdf");
  r = write_simple_pdf(dir / "isdir.pdf", Json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().line.starts_with("pdf_save_failed:" + (dir / "isdir.pdf").string() + ": "))
      << r.error().line;
}

}  // namespace
}  // namespace varnok::artifacts
