// The pure pieces behind formatting, autofit, charts and tables.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "commands/sheets/autofit.hpp"
#include "commands/sheets/chart.hpp"
#include "commands/sheets/style.hpp"
#include "commands/sheets/table.hpp"

using namespace varnok::sheets;

// A duplicate is found without regard to ASCII case, and the later header gets a number appended
// while keeping its own spelling. A blank header takes Column plus its position counted from 1, so
// the third one is Column3.
TEST(TableColumnNames, TrimsFillsAndDeduplicatesIgnoringCase) {
  struct Row {
    std::vector<std::string> headers, names;
  };
  // The fourth row shows a filled-in name clashing with a real one: the blank takes Column1, so
  // the header already called Column1 becomes Column12, which is Column1 with a 2 appended and not
  // a twelfth column.
  const std::vector<Row> rows{
      {{"Name", "name", "Name"}, {"Name", "name2", "Name3"}},
      {{"A", "B", ""}, {"A", "B", "Column3"}},
      {{"  Total  ", "x"}, {"Total", "x"}},
      {{"", "Column1"}, {"Column1", "Column12"}},
      {{"Név", "NÉV"}, {"Név", "NÉV"}},  // only ASCII letters fold
  };
  // The failure text reads headers[0], so a new row needs at least one header.
  for (const auto& r : rows) EXPECT_EQ(table_column_names(r.headers), r.names) << r.headers[0];
}

// The header picks a group of rules and the value then picks the colour within it. A value the
// group can't read gives None, not a default colour.
TEST(TableSignals, ColoursByHeaderGroup) {
  struct Row {
    std::string header, value;
    Signal want;
  };
  // Change goes by sign: above zero is green, below is red, zero is amber. Stockout days are green
  // at 2, amber from 3 to 6.5 and red at 7. "1 234,5 Ft" must be read as a positive number in
  // spite of its space, decimal comma and unit. "-1" under "Delta risk" is red by its sign; as a
  // risk word it would mean nothing.
  const std::vector<Row> rows{
      {"Risk level", "Low", Signal::Green},
      {"Risk level", "KÖZEPES", Signal::Amber},  // accents folded before matching
      {"Risk level", "very high", Signal::Red},
      {"Risk level", "unknown", Signal::None},
      {"Kockázat", "magas", Signal::Red},
      {"Change %", "12", Signal::Green},
      {"Change %", "-3", Signal::Red},
      {"Change %", "0", Signal::Amber},
      {"Change %", "n/a", Signal::None},
      {"Változás", "1 234,5 Ft", Signal::Green},
      {"Stockout days", "2", Signal::Green},
      {"Stockout days", "3", Signal::Amber},
      {"Stockout days", "6.5", Signal::Amber},
      {"Stockout days", "7", Signal::Red},
      {"Stockout days", "many", Signal::None},
      {"Risk trend", "up", Signal::Green},  // not a risk word, so the trend group decides
      {"Trend", "növekvő", Signal::Green},
      {"Mozgás", "csökkenő", Signal::Red},
      {"Movement", "Stable", Signal::Amber},
      {"Delta risk", "-1", Signal::Red},  // the change group comes first
      {"Name", "high", Signal::None},
  };
  for (const auto& r : rows) EXPECT_EQ(signal_for(r.header, r.value), r.want) << r.header << " / " << r.value;
}

// Two steps are tested as one chain: valid_table_name makes the text legal, then unique_table_name
// steers it away from the names already taken, ignoring case.
TEST(TableNames, ValidAndUnique) {
  struct Row {
    std::string requested;
    std::vector<std::string> taken;
    std::string want;
  };
  // A clash on Table1 gives Table2 and not Table12, while Sales, which has no number, becomes
  // Sales2. Names that read as a cell reference get a leading underscore: xfd1048576 is the last
  // cell of a sheet, and R1C1 and r belong to the row-and-column notation. An empty request falls
  // back to Table.
  const std::vector<Row> rows{
      {"Table1", {}, "Table1"},
      {"Table1", {"table1"}, "Table2"},
      {"Table1", {"Table1", "Table2"}, "Table3"},
      {"Sales", {"SALES"}, "Sales2"},
      {"My Table-2024", {}, "My_Table_2024"},
      {"2024", {}, "_2024"},
      {"A1", {}, "_A1"},
      {"xfd1048576", {}, "_xfd1048576"},
      {"XFE1", {}, "XFE1"},  // past the last column, so not a reference
      {"R1C1", {}, "_R1C1"},
      {"r", {}, "_r"},
      {"Értékek", {}, "Értékek"},
      {"", {}, "Table"},
  };
  // Cleaning comes first, so the name compared with the taken ones is the one that would be
  // stored.
  for (const auto& r : rows)
    EXPECT_EQ(unique_table_name(valid_table_name(r.requested), r.taken), r.want) << r.requested;
  // The 255 limit is kept by valid_table_name itself. The input is plain ASCII, so bytes and
  // characters agree here.
  EXPECT_EQ(valid_table_name(std::string(300, 'x')).size(), 255u);
}

// The first argument is the number of data cells in a column and the second how many of them are
// numbers. The limit is inclusive: 8 of 10 is exactly 80% and passes, 7 of 10 does not.
TEST(TableTotals, EightyPercentNumericRule) {
  EXPECT_TRUE(wants_subtotal(10, 9));
  EXPECT_TRUE(wants_subtotal(10, 8));
  EXPECT_FALSE(wants_subtotal(10, 7));
  // A column without data gets no total, although 0 >= 0.8 * 0 would hold, so the empty case needs
  // its own answer.
  EXPECT_FALSE(wants_subtotal(0, 0));
}

// Preset words match after trimming and ignoring case. Text that is no preset is taken as a format
// code and returned untouched.
TEST(FormatWords, NumberFormatPresets) {
  // " dd.mm.yyyy" keeps its leading space and "general" its small g, which shows that trimming and
  // case folding serve the lookup and don't alter a custom code. Blank text, with or without
  // spaces, means General.
  const std::vector<std::pair<std::string, std::string>> rows{
      {" Percent ", "0.00%"},
      {"percentage", "0.00%"},
      {"0.0%", "0.0%"},
      {"General", "General"},
      {"general", "general"},
      {"", "General"},
      {"   ", "General"},
      {"HUF", "#,##0\" Ft\""},
      {"currency_eur", "#,##0.00\" €\""},
      {"usd", "\"$\"#,##0.00"},
      {"thousands", "#,##0"},
      {"decimal", "#,##0.00"},
      {"integer", "0"},
      {"date", "yyyy-mm-dd"},
      {"DateTime", "yyyy-mm-dd hh:mm"},
      {" dd.mm.yyyy", " dd.mm.yyyy"},
  };
  // The brackets make leading and trailing spaces visible in a failure.
  for (const auto& [in, want] : rows) EXPECT_EQ(number_format_code(in), want) << "[" << in << "]";
}

TEST(FormatWords, ColoursAndThresholds) {
  // Six digits get FF in front as full opacity. Eight digits already carry their alpha, so the 80
  // in 80ff0000 stays.
  EXPECT_EQ(normalize_argb("#1f4e79"), "FF1F4E79");
  EXPECT_EQ(normalize_argb(" 1F4E79 "), "FF1F4E79");
  EXPECT_EQ(normalize_argb("80ff0000"), "80FF0000");
  // Unreadable colours become opaque black instead of an error. "red" is no hex number at all, and
  // "#GGGGGG" has the right length but the wrong digits.
  EXPECT_EQ(normalize_argb("red"), "FF000000");
  EXPECT_EQ(normalize_argb("#GGGGGG"), "FF000000");
  // The comparison reads "x op v": x is the cell's number and v the threshold.
  struct Row {
    std::string op;
    double x, v;
    bool want;
  };
  // Equality has a small tolerance, so 5 + 1e-12 equals 5 but 5.1 does not. An unknown operator
  // matches nothing: "neq" is false for 4 and 5 although they differ, because the accepted
  // spelling is "ne".
  const std::vector<Row> rows{
      {">", 150, 100, true}, {"gt", 100, 100, false},    {" >= ", 100, 100, true}, {"LT", 1, 2, true},
      {"<=", 3, 2, false},   {"==", 5 + 1e-12, 5, true}, {"eq", 5.1, 5, false},    {"<>", 5, 5, false},
      {"ne", 4, 5, true},    {"neq", 4, 5, false},       {"between", 4, 5, false},
  };
  for (const auto& r : rows) EXPECT_EQ(threshold_matches(r.op, r.x, r.v), r.want) << r.op << " " << r.x;
}

// The three helpers form a chain: measured_length counts characters, header_length enlarges the
// count for a header, and autofit_width turns a count into a column width.
TEST(Autofit, WidthsFromLengths) {
  EXPECT_EQ(measured_length("  Ann  "), 3u);
  // Ten accented letters take 20 bytes in UTF-8, so a byte count would make this column about
  // twice as wide as needed.
  EXPECT_EQ(measured_length("áéíóöőúüűÁ"), 10u);
  // The header results fit a factor of 1.2 with the fraction dropped: 10 gives 12, 5 gives 6, and
  // 4 gives 4.8, cut to 4.
  EXPECT_EQ(header_length(10), 12u);
  EXPECT_EQ(header_length(4), 4u);
  EXPECT_EQ(header_length(5), 6u);
  EXPECT_EQ(autofit_width(header_length(4)), 8.0);
  // The widths fit 1.1 times the length plus 2, held between 8 and 60. Length 12 gives 15.2 and 11
  // gives 14.1; 4 would give 6.4 and is raised to 8, and 100 would give 112 and is cut to 60. The
  // results that are not whole are rounded before the comparison because binary fractions seldom
  // equal them exactly.
  EXPECT_EQ(round_one_decimal(autofit_width(header_length(10))), 15.2);
  EXPECT_EQ(round_one_decimal(autofit_width(11)), 14.1);
  EXPECT_EQ(autofit_width(100), 60.0);
  EXPECT_EQ(autofit_width(0), 8.0);
  // 2.25 is exact in binary, so this is a true tie, and it goes up rather than to the even 2.2.
  EXPECT_EQ(round_one_decimal(2.25), 2.3);
}

// The kind is matched as a whole word after trimming and ignoring case, so "pies" is not taken for
// a pie and falls back to a bar chart.
TEST(Charts, KindsAndAnchors) {
  EXPECT_EQ(chart_kind_of(" Line "), ChartKind::Line);
  EXPECT_EQ(chart_kind_of("LINE"), ChartKind::Line);
  EXPECT_EQ(chart_kind_of("pies"), ChartKind::Bar);
  EXPECT_EQ(chart_kind_of("column"), ChartKind::Bar);
  EXPECT_EQ(chart_kind_of("Doughnut"), ChartKind::Doughnut);
  // The wanted pair is column then row, both counted from 0; nullopt means the text must be
  // refused.
  struct Row {
    std::string text;
    std::optional<std::pair<unsigned, unsigned>> want;
  };
  // M20 is column 12 and row 19, and XFD1 is the last column, 16383. The parser is strict: one
  // optional $ before each part, capital letters, no spaces, no row 0. "E+2" guards against a
  // number reader that would accept a sign.
  const std::vector<Row> rows{
      {"E2", std::pair{4u, 1u}},    {"$B$3", std::pair{1u, 2u}},
      {"M20", std::pair{12u, 19u}}, {"XFD1", std::pair{16383u, 0u}},
      {"e2", std::nullopt},         {"E0", std::nullopt},
      {"E", std::nullopt},          {"20", std::nullopt},
      {"AAAA1", std::nullopt},      {"XFE1", std::nullopt},
      {"E2 ", std::nullopt},        {"$$E2", std::nullopt},
      {"E+2", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = parse_anchor_cell(r.text);
    // This must stop the test on a mismatch. After it, got and want are both set or both empty, so
    // reading *r.want below is valid whenever got holds a cell.
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.text;
    if (got) {
      EXPECT_EQ(std::pair(got->col, got->row), *r.want) << r.text;
    }
  }
}

TEST(Charts, PartNamesSeriesTitlesAndAxes) {
  ChartSpec spec;
  spec.kind = ChartKind::Pie;
  spec.series = {"Sheet1!$B$2:$B$4", "Sheet1!$C$2:$C$4", "Sheet1!$D$2:$D$4"};
  // One title for three series: the list may be shorter than the series. The angle brackets test
  // the XML escaping at the same time.
  spec.series_titles = std::vector<std::string>{"Only <first>"};
  spec.categories = std::vector<std::string>{"Jan", "Feb", "Mar"};
  // A pie has no axes, so this title must vanish from the output together with the axis elements.
  spec.x_axis_title = "ignored";
  std::string xml = chart_part_xml(spec);
  EXPECT_NE(xml.find("<c:pieChart>"), std::string::npos);
  EXPECT_EQ(xml.find("catAx"), std::string::npos);
  EXPECT_EQ(xml.find("ignored"), std::string::npos);
  EXPECT_NE(xml.find("<c:v>Only &lt;first&gt;</c:v>"), std::string::npos);
  // The chart's own title is left unset because in the chart format it would hold a c:tx too and
  // spoil the count. What remains is the one named series; the other two must have no title
  // element at all, not an empty one.
  std::size_t titles = 0;
  for (auto p = xml.find("<c:tx>"); p != std::string::npos; p = xml.find("<c:tx>", p + 1)) ++titles;
  EXPECT_EQ(titles, 1u);
  // The last series has no title but must still be written, so a short title list doesn't cut the
  // series.
  EXPECT_NE(xml.find("<c:f>Sheet1!$D$2:$D$4</c:f>"), std::string::npos);
  EXPECT_NE(xml.find(R"(<c:lang val="en-GB"/>)"), std::string::npos);
}
