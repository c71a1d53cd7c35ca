/*
 * Runs the design lint on small files paired with document models and checks which checks are
 * reported, in which order, and whether they end as failures or warnings. A failure makes the
 * status "fail", warnings alone make it "warn". Most inputs are padded with some 2000 characters
 * so that the size check doesn't blur the rule in question. The language, stated in the model or
 * read from the text, decides whether the accent and mojibake checks take part. The last test goes
 * through the command, which has only a path to work from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "artifacts/lint.hpp"
#include "fixtures.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using testing::answer_of;
using testing::call;
using testing::error_line;
using testing::write_file;

TEST(DesignLint, RulesTable) {
  testing::TempDir dir;
  const fs::path small_pdf = dir / "small.pdf";
  // 4 + 1996 bytes land exactly on 2000, which still fails the size check; the next file has 2016
  // bytes and passes.
  write_file(small_pdf, "%PDF" + std::string(1996, ' '));  // 2000 bytes, no font, no text
  const fs::path big_pdf = dir / "big.pdf";
  // The /FontFile2 key is what satisfies the font check for this file.
  write_file(big_pdf, "%PDF /FontFile2 " + std::string(2000, ' '));
  const fs::path text_md = dir / "invoice.md";
  // Holds three of the invoice labels in mixed case and with their accents, so that one anchor
  // alone is missing.
  write_file(text_md, "SZÁMLA Kibocsátó: x. FIZETENDŐ 100 " + std::string(2000, '.'));
  const fs::path broken = dir / "broken.md";
  // The three bytes are the UTF-8 form of U+FFFD, so the file is valid UTF-8 and yet shows that
  // text was lost earlier.
  write_file(broken, "bad \xEF\xBF\xBD text " + std::string(2000, '.'));

  // ids lists the expected checks in report order, passed ones included. failures and warnings are
  // compared as whole arrays, so their order counts too.
  struct Row {
    std::string name;
    fs::path path;
    std::string kind;
    Json model;
    std::vector<std::string> ids;
    Json failures, warnings;
    std::string status;
  };
  const Json sections = Json::array({1, 2, 3});
  // Some results are easy to miss. A title of one blank counts as a title, and so does an invoice
  // number. Either a themeId or a templateId satisfies template_or_theme. Line items in an invoice
  // bring in the invoice checks in place of structured_blocks, while an empty list doesn't. The
  // kind "PDF" passes font_embedded on the very file that fails it as "pdf".
  const std::vector<Row> rows = {
      {"2000-byte pdf, no model", small_pdf, "pdf", nullptr,
       {"file_nonempty", "font_embedded", "has_title", "structured_blocks", "accents_present", "no_mojibake",
        "template_or_theme"},
       {"file_nonempty", "font_embedded", "accents_present"}, {"has_title", "structured_blocks", "template_or_theme"},
       "fail"},
      {"english model gets its checks only", big_pdf, "pdf",
       {{"title", "Q"}, {"language", "en"}, {"sections", sections}, {"themeId", "t"}},
       {"file_nonempty", "font_embedded", "has_title", "structured_blocks", "template_or_theme"}, Json::array(),
       Json::array(), "pass"},
      {"capital PDF kind skips the font rule", small_pdf, "PDF", {{"language", "HU"}},
       {"file_nonempty", "font_embedded", "has_title", "structured_blocks", "template_or_theme"}, {"file_nonempty"},
       {"has_title", "structured_blocks", "template_or_theme"}, "fail"},
      {"warnings only", big_pdf, "pdf", {{"title", " "}, {"language", "en"}},
       {"file_nonempty", "font_embedded", "has_title", "structured_blocks", "template_or_theme"}, Json::array(),
       {"structured_blocks", "template_or_theme"}, "warn"},
      {"invoice missing an anchor", text_md, "md", {{"kind", "invoice"}, {"lineItems", {1}}},
       {"file_nonempty", "font_embedded", "has_title", "invoice_line_items", "invoice_totals", "invoice_anchor",
        "invoice_anchor", "invoice_anchor", "invoice_anchor", "accents_present", "no_mojibake", "template_or_theme"},
       {"invoice_anchor"}, {"has_title"}, "fail"},
      {"invoice number with empty items is no invoice", big_pdf, "pdf",
       {{"invoiceNumber", "INV-1"}, {"lineItems", Json::array()}, {"language", "en"}},
       {"file_nonempty", "font_embedded", "has_title", "structured_blocks", "template_or_theme"}, Json::array(),
       {"structured_blocks", "template_or_theme"}, "warn"},
      {"replacement character", broken, "md", {{"language", "hu-HU"}, {"title", "t"}, {"sections", sections},
                                               {"templateId", "x"}},
       {"file_nonempty", "font_embedded", "has_title", "structured_blocks", "accents_present", "no_mojibake",
        "template_or_theme"},
       {"accents_present", "no_mojibake"}, Json::array(), "fail"},
  };
  for (const auto& r : rows) {
    const Json report = run_design_lint(r.path.string(), r.kind, r.model);
    std::vector<std::string> ids;
    // Repeated ids are kept: an invoice reports invoice_anchor four times, once per label.
    for (const auto& c : report["checks"]) ids.push_back(c["id"]);
    EXPECT_EQ(ids, r.ids) << r.name;
    // The full report is printed on a mismatch because the failing check's detail explains more
    // than its id.
    EXPECT_EQ(report["failures"], r.failures) << r.name << "\n" << report.dump(2);
    EXPECT_EQ(report["warnings"], r.warnings) << r.name;
    EXPECT_EQ(report["status"], r.status) << r.name;
  }
  const Json small = run_design_lint(small_pdf.string(), "pdf", nullptr);
  // Index 0 is file_nonempty, as the id lists above fix the order.
  EXPECT_EQ(small["checks"][0]["detail"], "output is 2000 bytes (a real designed document is well over 2 KB)");
  // Capitals match their lower-case labels; only ÁFA is missing from the text.
  const Json inv = run_design_lint(text_md.string(), "md", {{"kind", "invoice"}, {"lineItems", {1}}});
  // Gathers the anchor results in report order, so the expected vector also pins the missing label
  // to the last place.
  std::vector<bool> anchors;
  for (const auto& c : inv["checks"])
    if (c["id"] == "invoice_anchor") anchors.push_back(c["ok"]);
  EXPECT_EQ(anchors, (std::vector<bool>{true, true, true, false}));
}

// Gives the ids in report order, with duplicates kept.
std::vector<std::string> check_ids_of(const Json& report) {
  std::vector<std::string> ids;
  for (const auto& c : report["checks"]) ids.push_back(c["id"]);
  return ids;
}

TEST(DesignLint, LanguageFromTheTextWhenTheModelGivesNone) {
  testing::TempDir dir;
  const std::string pad(2000, '.');
  // hungarian_rules says whether accents_present must be in the report at all. accents_ok is
  // looked at only when it is, so its value in the English row has no effect.
  struct Row {
    std::string name, text;
    Json model;
    bool hungarian_rules;
    bool accents_ok;
  };
  // The second row is the case the rule is for: the language must be recognised from words without
  // accents, or the loss of those accents would go unnoticed. Text with no words counts as
  // Hungarian, so digits alone get the rules and fail the accent check.
  const std::vector<Row> rows = {
      {"English report", "Annual report. The revenue of the company and the costs for this year are shown.", Json::object(),
       false, false},
      {"Hungarian that lost its accents", "Eves jelentes. A bevetel es a koltseg nem volt magas, hogy a ceg", Json::object(),
       true, false},
      {"Hungarian with its accents", "Éves jelentés. A bevétel és a költség", Json::object(), true, true},
      {"no words to tell: Hungarian", "12 345 678", Json::object(), true, false},
      {"a stated language wins over the text", "The revenue of the company and the costs for the year", {{"language", "hu"}},
       true, false},
  };
  for (const auto& r : rows) {
    // The rows share one file name, and each write replaces the text of the row before.
    const fs::path path = dir / "report.md";
    write_file(path, r.text + pad);
    const Json report = run_design_lint(path.string(), "md", r.model);
    const auto ids = check_ids_of(report);
    // The presence of this one check shows whether the Hungarian rules were applied.
    const bool has_rules = std::find(ids.begin(), ids.end(), "accents_present") != ids.end();
    EXPECT_EQ(has_rules, r.hungarian_rules) << r.name << "\n" << report.dump(2);
    if (has_rules) {
      for (const auto& c : report["checks"]) {
        if (c["id"] == "accents_present") {
          EXPECT_EQ(c["ok"], r.accents_ok) << r.name;
        }
      }
    }
  }
}

TEST(DesignLint, TableHeaderNeedsContrast) {
  testing::TempDir dir;
  const fs::path path = dir / "report.md";
  write_file(path, "The report " + std::string(2000, '.'));
  const Json tables = Json::array({{{"id", "t1"}, {"columns", {"A", "B"}}}});
  // An empty ok means that the check must not be in the report, which differs from a check that
  // fails.
  struct Row {
    std::string name;
    Json model;
    std::optional<bool> ok;
  };
  // Header text is white, so a pale primary fails and a dark one passes. "#FFE" is short for
  // #FFFFEE. "1E40AF" would be a dark blue with a # in front; without it the colour isn't drawn,
  // the header stays on white, and the check must judge what the reader sees.
  const std::vector<Row> rows = {
      {"default primary", {{"tables", tables}}, true},
      {"white primary", {{"tables", tables}, {"brand", {{"primary", "#FFFFFF"}}}}, false},
      {"pale short hex", {{"tables", tables}, {"brand", {{"primary", "#FFE"}}}}, false},
      {"dark named colour", {{"tables", tables}, {"brand", {{"primary", "navy"}}}}, true},
      {"a colour the page cannot draw leaves the white surface", {{"tables", tables}, {"brand", {{"primary", "1E40AF"}}}},
       false},
      {"no tables, no check", {{"brand", {{"primary", "#FFFFFF"}}}}, std::nullopt},
  };
  for (const auto& r : rows) {
    const Json report = run_design_lint(path.string(), "md", r.model);
    std::optional<bool> ok;
    for (const auto& c : report["checks"])
      if (c["id"] == "table_header_contrast") ok = c["ok"].get<bool>();
    EXPECT_EQ(ok, r.ok) << r.name << "\n" << report.dump(2);
    // Comparing the optional with false holds only when it contains false. Writing !r.ok would
    // also pick the row where the check is absent.
    if (r.ok == false) {
      EXPECT_EQ(report["status"], "fail") << r.name;
      // Searches the list instead of comparing it whole, since other checks may fail for this file
      // too.
      EXPECT_NE(std::find(report["failures"].begin(), report["failures"].end(), "table_header_contrast"),
                report["failures"].end())
          << r.name;
    }
  }
  // Uses the "white primary" row by its index, so that row must stay second in the table.
  const Json white = run_design_lint(path.string(), "md", rows[1].model);
  for (const auto& c : white["checks"]) {
    if (c["id"] == "table_header_contrast") {
      // Equal colours give (1 + 0.05) / (1 + 0.05) = 1.0, the lowest contrast there is.
      EXPECT_EQ(c["detail"], "table header text #FFFFFF on #FFFFFF has contrast 1.0:1; it needs at least 3:1");
    }
  }
}

TEST(DesignLint, Command) {
  testing::TempDir dir;
  write_file(dir / "REPORT.PDF", "x");
  write_file(dir / "noext", "x");
  auto upper = call("artifact_design_lint", OrderedJson{{"path", (dir / "REPORT.PDF").string()}}.dump());
  ASSERT_TRUE(upper.ok) << error_line(upper);
  const Json report = Json::parse(answer_of(upper).get<std::string>());
  // Index 1 is font_embedded. It passes for a one-byte file with no font, as it does for the kind
  // "PDF" in the rules table. The status is still "fail" because of the size.
  EXPECT_TRUE(report["checks"][1]["ok"]);
  EXPECT_EQ(report["status"], "fail");
  auto noext = call("artifact_design_lint", OrderedJson{{"path", (dir / "noext").string()}}.dump());
  // Without an extension the font check does apply, and this file fails it.
  EXPECT_FALSE(Json::parse(answer_of(noext).get<std::string>())["checks"][1]["ok"]);
  // A missing path gives an error of the command, not a report with failed checks.
  EXPECT_EQ(error_line(call("artifact_design_lint", OrderedJson{{"path", (dir / "gone.pdf").string()}}.dump())),
            "design_lint_path_missing:" + (dir / "gone.pdf").string());
}

}  // namespace
}  // namespace varnok::artifacts
