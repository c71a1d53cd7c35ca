// sheet_format_range, sheet_set_autofilter and sheet_autofit_columns on workbooks made by openpyxl, read back
// with openpyxl.
#include <fmt/format.h>

#include "support/sheets.hpp"

using namespace sheets_support;
using varnok::testing::read_file;
using varnok::testing::TempDir;

namespace {

// Data: a header and four rows; Notes: one bold cell with a border and a width on column B.
const char* kFixture = R"PY(
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["Name", "Amount", "Note"])
ws.append(["Ann", 150, "x"])
ws.append(["Bob", "200 Ft", "yy"])
ws.append(["Cy", "abc", None])
ws.append(["Di", 100, "zzz"])
ws["C2"].font = openpyxl.styles.Font(bold=True, italic=True)
ws["C2"].border = openpyxl.styles.Border(left=openpyxl.styles.Side(style="double"))
ws.column_dimensions["C"].width = 30
n = wb.create_sheet("Notes")
n["A1"] = "keep"
n["A1"].font = openpyxl.styles.Font(bold=True)
wb.save(sys.argv[1])
print("{}")
)PY";

// Every test gets its own directory and a fresh workbook, so the tests can change the book freely
// and run in any order. A test sends commands to the book and then reads the saved file with a
// Python script, so what is checked is what another reader finds on disk and not what the command
// claims.
class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    book = (dir / "book.xlsx").string();
    // The fixture script uses openpyxl and sys without importing them, so it has to go through
    // python_json and not python. It prints an empty object to give that helper some JSON to
    // parse.
    python_json(kFixture, {book});
  }
  // Returns the look and value of the cells, keyed by reference. refs is split at commas without
  // trimming, so write "B2,C2" with no space. A fill that isn't solid and a colour that isn't
  // plain RGB, such as a theme colour, come back as null.
  Json cells(const std::string& refs, const std::string& sheet = "Data") {
    return python_json(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb[sys.argv[2]]
out = {}
for ref in sys.argv[3].split(","):
    c = ws[ref]
    side = lambda s: s.style if s is not None else None
    rgb = lambda col: col.rgb if col is not None and col.type == "rgb" else None
    out[ref] = {"fill": rgb(c.fill.fgColor) if c.fill.fill_type == "solid" else None,
                "bold": bool(c.font.b), "italic": bool(c.font.i), "size": c.font.sz,
                "color": rgb(c.font.color),
                "fmt": c.number_format, "left": side(c.border.left), "top": side(c.border.top),
                "value": c.value}
print(json.dumps(out))
)PY",
                       {book, sheet, refs});
  }
  TempDir dir;
  std::string book;
};

// One request sets everything at once on a range given with its corners reversed. The cells from
// B2 to D4 are styled, while the answer repeats the range as it was sent.
TEST_F(FormatTest, StylesFontsBordersFormatsWidthsAndPanes) {
  auto r = ok_json("sheet_format_range", {{"path", book},
                                          {"format",
                                           {{"range", "D4:B2"},
                                            {"background", "#ffc7ce"},
                                            {"font_color", "1F4E79"},
                                            {"bold", true},
                                            {"font_size", 14},
                                            {"border", true},
                                            {"number_format", " Percent "},
                                            {"column_width", 18},
                                            {"freeze_rows", 1},
                                            {"freeze_cols", 2}}}});
  // The whole answer is compared, so an added or missing key fails the test. Three columns by
  // three rows make 9 styled cells.
  EXPECT_EQ(r, Json::parse(R"({"conditional_note":"","path":")" + book +
                           R"(","range":"D4:B2","sheet":"Data","status":"formatted","styled_cells":9})"));
  // B2 and D4 are the corners of the range and C2 already has a style of its own. A1 and E5 lie
  // just outside, diagonally, and would catch a range that is one too large.
  auto c = cells("B2,C2,D4,A1,E5");
  for (const char* ref : {"B2", "C2", "D4"}) {
    EXPECT_EQ(c[ref]["fill"], "FFFFC7CE") << ref;
    EXPECT_EQ(c[ref]["bold"], true) << ref;
    EXPECT_EQ(c[ref]["size"], 14.0) << ref;
    EXPECT_EQ(c[ref]["color"], "FF1F4E79") << ref;
    EXPECT_EQ(c[ref]["fmt"], "0.00%") << ref;
    EXPECT_EQ(c[ref]["left"], "thin") << ref;
  }
  EXPECT_EQ(c["C2"]["italic"], true);  // what the request did not name stays
  // Styling must leave the number in place.
  EXPECT_EQ(c["B2"]["value"], 150);
  EXPECT_EQ(c["A1"]["fill"], nullptr);
  EXPECT_EQ(c["A1"]["bold"], false);
  EXPECT_EQ(c["E5"]["fill"], nullptr);

  auto layout = python_json(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Data"]
p = ws.sheet_view.pane
print(json.dumps({"freeze": ws.freeze_panes, "x": p.xSplit, "y": p.ySplit, "state": p.state,
                  "widths": [(d.min, d.max, d.width) for d in ws.column_dimensions.values() if d.width],
                  "notes": wb["Notes"]["A1"].value, "notes_bold": bool(wb["Notes"]["A1"].font.b)}))
)PY",
                            {book});
  // The pane starts at the first cell that scrolls: two frozen columns and one frozen row leave
  // C2. xSplit counts columns and ySplit rows, which is easy to swap.
  EXPECT_EQ(layout["freeze"], "C2");
  EXPECT_EQ(layout["x"], 2.0);
  EXPECT_EQ(layout["y"], 1.0);
  EXPECT_EQ(layout["state"], "frozen");
  // Columns B to D share one entry with width 18. Column C started with its own width of 30, which
  // has to be replaced, as two entries for one column would overlap.
  EXPECT_EQ(layout["widths"], Json::parse("[[2,4,18.0]]"));
  EXPECT_EQ(layout["notes"], "keep");
  EXPECT_EQ(layout["notes_bold"], true);
}

// The rows run one after another on the same book, so each call also has to replace the pane left
// by the one before.
TEST_F(FormatTest, FreezePaneTopLeftCells) {
  // openpyxl writes a pane with a selection in it; the new pane replaces both.
  python_json(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
wb["Data"].freeze_panes = "D5"
wb.save(sys.argv[1])
print("{}")
)PY",
              {book});
  // An empty optional leaves the key out of the request, which is a different input from sending
  // 0.
  struct Row {
    std::optional<unsigned> rows, cols;
    std::string top_left;
  };
  // With one direction missing, the other starts at the first row or column: one row gives A2 and
  // two columns give C1. Zero for both still writes a frozen pane, with A1 as its top-left cell.
  for (const Row& row :
       std::vector<Row>{{1, std::nullopt, "A2"}, {std::nullopt, 2, "C1"}, {1, 1, "B2"}, {0, 0, "A1"}}) {
    Json f = {{"range", "A1"}};
    if (row.rows) f["freeze_rows"] = *row.rows;
    if (row.cols) f["freeze_cols"] = *row.cols;
    ok_json("sheet_format_range", {{"path", book}, {"format", f}});
    // The raw XML is searched because the test has to see leftover selection elements that belong
    // to a pane, not just the pane that openpyxl would report.
    auto xml = python(R"PY(
import zipfile, re, sys
x = zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet1.xml").decode()
print(re.findall(r"<pane [^>]*>|<selection [^>]*pane=[^>]*>", x))
)PY",
                      {book});
    EXPECT_NE(xml.find("topLeftCell=\"" + row.top_left + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("state=\"frozen\""), std::string::npos) << xml;
    // Python prints the matches as a list, and the text "', '" appears between two entries. Its
    // absence means there was at most one match.
    EXPECT_EQ(xml.find("', '"), std::string::npos) << "one pane and no old selection: " << xml;
  }
}

TEST_F(FormatTest, ConditionalFillsOnlyMatchingNumbers) {
  // White is laid down first so that the cells the condition skips have a known fill to keep. The
  // second request has no plain background, so a change of fill can come from the condition alone.
  ok_json("sheet_format_range",
          {{"path", book}, {"format", {{"range", "B1:B6"}, {"background", "#FFFFFF"}}}});
  auto r =
      ok_json("sheet_format_range",
              {{"path", book},
               {"format",
                {{"range", "B1:B6"},
                 {"conditional",
                  {{"op", ">"}, {"value", 100}, {"background", "#C6EFCE"}, {"font_color", "#006100"}}}}}});
  EXPECT_EQ(r["conditional_note"],
            "Conditional formatting applied as static fills on matching cells (value-threshold). Live "
            "recalculating "
            "CF rules are not used.");
  // The count covers the whole range B1 to B6, not the two cells that met the condition.
  EXPECT_EQ(r["styled_cells"], 6);
  auto c = cells("B1,B2,B3,B4,B5,B6");
  EXPECT_EQ(c["B2"]["fill"], "FFC6EFCE");  // 150
  EXPECT_EQ(c["B3"]["fill"], "FFC6EFCE");  // "200 Ft"
  EXPECT_EQ(c["B3"]["color"], "FF006100");
  // These keep their white fill for different reasons: B1 and B4 hold words, B5 is exactly 100 and
  // the operator is a strict "greater than", and B6 is empty and must not count as a number.
  for (const char* ref : {"B1", "B4", "B5", "B6"}) EXPECT_EQ(c[ref]["fill"], "FFFFFFFF") << ref;
}

// The two false values mean different things. bold false switches bold off, while border false
// asks for no change, so the double line on C2 stays. Italic isn't named and stays as well.
TEST_F(FormatTest, BoldOffAndBorderFalseLeaveTheRest) {
  ok_json("sheet_format_range",
          {{"path", book}, {"format", {{"range", "C2"}, {"bold", false}, {"border", false}}}});
  auto c = cells("C2");
  EXPECT_EQ(c["C2"]["bold"], false);
  EXPECT_EQ(c["C2"]["italic"], true);
  EXPECT_EQ(c["C2"]["left"], "double");
}

TEST_F(FormatTest, RepeatedFormattingReusesStyles) {
  // Counts the opening tags in the styles part. The character after the name must be a space, > or
  // /, so that "font" doesn't also count the enclosing "fonts" element.
  auto counts = [&] {
    return python(R"PY(
import zipfile, re, sys
x = zipfile.ZipFile(sys.argv[1]).read("xl/styles.xml").decode()
print([len(re.findall(r"<%s[ >/]" % t, x)) for t in ("xf", "font", "fill", "border", "numFmt")])
)PY",
                  {book});
  };
  // The request combines a plain style with a conditional one, so both ways of creating a style
  // are covered.
  const Json format = {
      {"range", "A1:C5"},       {"background", "#DDEEFF"},
      {"bold", true},           {"border", true},
      {"number_format", "0.0"}, {"conditional", {{"op", ">"}, {"value", 0}, {"background", "#00FF00"}}}};
  ok_json("sheet_format_range", {{"path", book}, {"format", format}});
  auto once = counts();
  ok_json("sheet_format_range", {{"path", book}, {"format", format}});
  // Equal counts mean the second call found its styles instead of adding copies. Otherwise the
  // styles part would grow with every repeated request.
  EXPECT_EQ(counts(), once);
}

TEST_F(FormatTest, ColumnRangeStopsAtRowCapAndWidthCap) {
  auto r = ok_json("sheet_format_range", {{"path", book}, {"format", {{"range", "A:B"}, {"bold", true}}}});
  // Whole columns are styled down to row 50,001, so two columns make 2 * 50001 = 100002 cells.
  EXPECT_EQ(r["styled_cells"], 100002);
  // BZZ is column 2054, but the widths stop at column 1025, as the single entry read back below
  // shows.
  ok_json("sheet_format_range", {{"path", book}, {"format", {{"range", "A1:BZZ1"}, {"column_width", 9}}}});
  auto info = python_json(R"PY(
wb = openpyxl.load_workbook(sys.argv[1], read_only=False)
ws = wb["Data"]
widths = [(d.min, d.max, d.width) for d in ws.column_dimensions.values() if d.width]
print(json.dumps({"max_row": ws.max_row, "bold": bool(ws["B50001"].font.b), "below": ws["B50002"].has_style,
                  "widths": widths}))
)PY",
                          {book});
  // The last styled row is checked from both sides: B50001 is bold and B50002 has no style.
  EXPECT_EQ(info["max_row"], 50001);
  EXPECT_EQ(info["bold"], true);
  EXPECT_EQ(info["below"], false);
  EXPECT_EQ(info["widths"], Json::parse("[[1,1025,9.0]]"));
}

// A:Z is first cut to 50,001 rows and then counted: 26 * 50001 = 1300026, above the limit of
// 1000000. The message suggests the range the sheet really uses.
TEST_F(FormatTest, RangesTooLargeAreRefusedBeforeWriting) {
  auto before = read_file(book);
  EXPECT_EQ(
      err_of("sheet_format_range", {{"path", book}, {"format", {{"range", "A:Z"}, {"bold", true}}}}),
      "range_too_large: 'A:Z' covers 1300026 cells; format at most 1000000 cells per call, for example the "
      "used range A1:C5.");
  // Comparing bytes also catches a file that was saved again with the same content.
  EXPECT_EQ(read_file(book), before);
}

TEST_F(FormatTest, Autofilter) {
  auto r = ok_json("sheet_set_autofilter", {{"path", book}, {"range", " a1:c5 "}});
  // The answer repeats the range with its spaces and small letters, while the file gets the tidy
  // form A1:C5.
  EXPECT_EQ(r, Json::parse(R"({"path":")" + book +
                           R"(","range":" a1:c5 ","sheet":"Data","status":"autofilter_set"})"));
  // Reads the filter with a plain print, so the expected texts end in a newline.
  auto ref = [&] {
    return python(R"PY(
import openpyxl, sys
print(openpyxl.load_workbook(sys.argv[1])[sys.argv[2]].auto_filter.ref)
)PY",
                  {book, "Data"});
  };
  EXPECT_EQ(ref(), "A1:C5\n");
  ok_json("sheet_set_autofilter", {{"path", book}, {"range", "B:C"}});
  // A whole column reaches the sheet's last row here, 1048576, and not the 50,001 rows used for
  // formatting. A filter is one reference and costs nothing per cell. It also replaces the filter
  // set before.
  EXPECT_EQ(ref(), "B1:C1048576\n");
  ok_json("sheet_set_autofilter", {{"path", book}, {"range", "A1"}});
  // A single cell is stored as A1, not as A1:A1.
  EXPECT_EQ(ref(), "A1\n");
}

// The widths follow from the text lengths: a header counts 1.2 times, the width is 1.1 times the
// longest length plus 2, and the result stays between 8 and 60.
TEST_F(FormatTest, AutofitWidths) {
  python_json(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Notes"]
rows = [["Name", "Header10ch", "Hd", "Hd", "dt"], ["Ann", "12345678", "x" * 11, "y" * 100, None], ["  Bob  "]]
for r, row in enumerate(rows, 1):
    for c, v in enumerate(row, 1):
        if v is not None:
            ws.cell(row=r, column=c, value=v)
ws["E2"] = __import__("datetime").date(2024, 1, 15)
ws["A9000"] = "x" * 40  # beyond the 5,001 rows measured
wb.save(sys.argv[1])
print("{}")
)PY",
              {book});
  auto r = ok_json("sheet_autofit_columns", {{"path", book}, {"sheet", "Notes"}});
  EXPECT_EQ(r["status"], "columns_autofitted");
  EXPECT_EQ(r["columns"], 5);
  // B has a 10-letter header, counted as 12, which gives 15.2. C is led by its 11-letter value and
  // gives 14.1. D would need 112 and stops at 60. A would need 46 if the 40 letters in row 9000
  // were measured. E would need 13 if its date counted as ten characters, so it isn't measured as
  // it is displayed.
  EXPECT_EQ(r["widths"], Json::parse(R"([{"column":"A","width":8.0},{"column":"B","width":15.2},
    {"column":"C","width":14.1},{"column":"D","width":60.0},{"column":"E","width":8.0}])"));

  // The header row is the area's first row.
  r = ok_json("sheet_autofit_columns", {{"path", book}, {"sheet", "Notes"}, {"range", "A2:B3"}});
  // Row 2 is now the header row, so the 8 characters in B2 count as 9 and give 11.9. As plain data
  // they would give 10.8.
  EXPECT_EQ(r["widths"], Json::parse(R"([{"column":"A","width":8.0},{"column":"B","width":11.9}])"));
  r = ok_json("sheet_autofit_columns", {{"path", book}, {"sheet", "Notes"}, {"range", "F:F"}});
  // Column F lies outside the used columns, so there is nothing to set, and that is a success with
  // an empty list.
  EXPECT_EQ(r["columns"], 0);
  EXPECT_EQ(r["widths"], Json::array());
  r = ok_json("sheet_autofit_columns", {{"path", book}, {"sheet", "Notes"}, {"range", "A9500:B9600"}});
  // Here the columns are in use but the rows are below the data. They still get a width, the
  // minimum of 8.
  EXPECT_EQ(r["widths"], Json::parse(R"([{"column":"A","width":8.0},{"column":"B","width":8.0}])"));

  auto widths = python_json(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([(d.min, d.max, d.width) for d in wb["Notes"].column_dimensions.values() if d.width]))
)PY",
                            {book});
  // The last call reset A and B to 8, and the two equal neighbours share one entry. The file keeps
  // 14.100000000000001 for C while the answer showed 14.1, so rounding applies to the answer and
  // not to the stored width. C, D and E keep what the first call gave them.
  EXPECT_EQ(widths, Json::parse("[[1,2,8.0],[3,3,14.100000000000001],[4,4,60.0],[5,5,8.0]]"));
}

}  // namespace
