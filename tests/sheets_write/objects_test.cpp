// sheet_add_chart and sheet_add_table, the error lines of the five editing commands, and what other readers
// (openpyxl, LibreOffice) make of the results.
#include <fmt/format.h>

#include <regex>

#include "support/sheets.hpp"

using namespace sheets_support;
using varnok::testing::read_file;
using varnok::testing::TempDir;
using varnok::testing::write_file;

namespace {

// Data: header and ten rows with signal columns; Notes: one cell.
const char* kObjectsFixture = R"PY(
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["Name", "Amount", "Change %", "Risk level", "Stockout days", "Mixed"])
rows = [["Ann", 10, "12", "Low", 2, 1], ["Bob", 20, "-3", "KÖZEPES", 3, 2], ["Cy", 30, "0", "very high", 6.5, "a"],
        ["Di", 40, "n/a", "x", 7, "b"], ["Ed", 50, 1, "medium", "x", "c"], ["Fi", 60, 2, "high", 1, 3],
        ["Gu", 70, 3, "low", 1, 4], ["Ho", 80, 4, "low", 1, 5], ["Iv", 90, 5, "low", 1, 6], ["Jo", "n/a", 6, "low", 1, 7]]
for r in rows:
    ws.append(r)
wb.create_sheet("Notes")["A1"] = "n"
wb.save(sys.argv[1])
print("{}")
)PY";

// Gives every test a fresh workbook whose Data sheet has ten rows with readable and unreadable
// values in the signal columns, plus a nearly empty Notes sheet. The tests add charts and tables
// through the commands and look at the saved file with openpyxl, the raw package parts or
// LibreOffice, since a file can look right to one reader and be broken for another.
class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    book = (dir / "book.xlsx").string();
    python_json(kObjectsFixture, {book});
  }
  TempDir dir;
  std::string book;
};

// Besides the texts, the rows fix the order of the checks. Several requests are wrong in two ways,
// and the expected line shows which fault is reported first.
TEST_F(ObjectsTest, ErrorLinesLeaveFilesUntouched) {
  // Two more inputs: a file with the right extension that isn't a zip archive, and a workbook
  // whose sheet has no cells.
  write_file(dir / "bad.xlsx", "not a zip");
  python_json("wb = openpyxl.Workbook(); wb.save(sys.argv[1]); print('{}')", {(dir / "empty.xlsx").string()});
  const std::string d = dir.path().string();
  struct Row {
    std::string command;
    Json args;
    std::string want;  // a trailing "…" asks for a prefix
  };
  // The valid chart goes into requests where something else is wrong. The one without series goes
  // with a bad extension or a missing file, to show which check wins.
  const Json chart = {{"chart_type", "bar"}, {"series", {"Data!$B$2:$B$11"}}};
  const Json no_series = {{"chart_type", "bar"}, {"series", Json::array()}};
  // The extension comes first, ignoring case: data.CSV is refused before its bad range is noticed.
  // Then come the arguments: a chart without series, or a table of one row, is reported even if
  // the file is missing. Opening the file and finding the sheet follow. A name without an
  // extension passes the first check and ends as file_not_found. Sheet names are case-sensitive,
  // so "data" doesn't find Data. An empty sheet is reported before the bad range 1:3, and A1:D10
  // leaves its totals for row 11, which holds data.
  const std::vector<Row> rows{
      {"sheet_format_range",
       {{"path", d + "/r.ods"}, {"format", {{"range", "A1"}}}},
       "unsupported_format: formatting is only supported for .xlsx files."},
      {"sheet_format_range",
       {{"path", d + "/data.CSV"}, {"format", {{"range", "bad"}}}},
       "unsupported_format: formatting is only supported for .xlsx files."},
      {"sheet_set_autofilter",
       {{"path", d + "/old.xls"}, {"range", "A1"}},
       "unsupported_format: autofilter is only supported for .xlsx files."},
      {"sheet_autofit_columns",
       {{"path", d + "/a.tsv"}},
       "unsupported_format: column autofit is only supported for .xlsx files."},
      {"sheet_add_chart",
       {{"path", d + "/a.csv"}, {"chart", no_series}},
       "unsupported_format: charts are only supported for .xlsx files."},
      {"sheet_add_table",
       {{"path", d + "/a.txt"}, {"table", {{"range", "A1:B2"}}}},
       "unsupported_format: native tables are only supported for .xlsx files."},
      {"sheet_add_chart",
       {{"path", d + "/missing.xlsx"}, {"chart", no_series}},
       "no_series: provide at least one sheet-qualified data range, e.g. \"Sheet1!$B$2:$B$13\"."},
      {"sheet_format_range", {{"path", book}, {"format", {{"range", "1:3"}}}}, "bad_range: '1:3'"},
      {"sheet_set_autofilter", {{"path", book}, {"range", "Data!A1:B2"}}, "bad_range: 'Data!A1:B2'"},
      {"sheet_autofit_columns", {{"path", book}, {"range", "A1:C"}}, "bad_range: 'A1:C'"},
      {"sheet_add_table", {{"path", book}, {"table", {{"range", "Data!A1:D9"}}}}, "bad_range: 'Data!A1:D9'"},
      {"sheet_add_table",
       {{"path", book}, {"table", {{"range", "A1"}}}},
       "table_range_needs_header_and_data: the range must include a header row and at least one data row."},
      {"sheet_add_table",
       {{"path", d + "/missing.xlsx"}, {"table", {{"range", "A1:D1"}}}},
       "table_range_needs_header_and_data: the range must include a header row and at least one data row."},
      {"sheet_format_range",
       {{"path", d + "/missing.xlsx"}, {"format", {{"range", "A1"}}}},
       "file_not_found: " + d + "/missing.xlsx. Create it with sheet.write first."},
      {"sheet_set_autofilter",
       {{"path", d + "/noextension"}, {"range", "A1"}},
       "file_not_found: " + d + "/noextension. Create it with sheet.write first."},
      {"sheet_add_table",
       {{"path", d + "/bad.xlsx"}, {"table", {{"range", "A1:B2"}}}},
       "Failed to open workbook " + d + "/bad.xlsx: …"},
      {"sheet_add_chart",
       {{"path", book}, {"sheet", "data"}, {"chart", chart}},
       "sheet_missing: 'data': Not Found"},
      {"sheet_add_table",
       {{"path", book}, {"sheet", "data"}, {"table", {{"range", "A1:B2"}}}},
       "sheet_missing: 'data': Not Found"},
      {"sheet_autofit_columns", {{"path", book}, {"sheet", "Nope"}}, "sheet_missing: 'Nope': Not Found"},
      {"sheet_format_range",
       {{"path", book}, {"sheet", ""}, {"format", {{"range", "A1"}}}},
       "sheet_missing: '': Not Found"},
      {"sheet_add_chart",
       {{"path", book},
        {"chart", {{"chart_type", "line"}, {"series", {"Data!$B$2:$B$11"}}, {"from_cell", "e2"}}}},
       "bad_cell_ref: 'e2'"},
      {"sheet_add_chart",
       {{"path", book},
        {"chart", {{"chart_type", "line"}, {"series", {"Data!$B$2:$B$11"}}, {"to_cell", "M0"}}}},
       "bad_cell_ref: 'M0'"},
      {"sheet_autofit_columns",
       {{"path", d + "/empty.xlsx"}, {"range", "1:3"}},
       "empty_sheet: nothing to autofit."},
      {"sheet_add_table",
       {{"path", book}, {"table", {{"range", "A1:D10"}, {"totals_row", true}}}},
       "totals_row_not_empty: A11 below the table holds data; the totals row would overwrite it."},
  };
  const auto before = read_file(book);
  for (const auto& r : rows) {
    auto line = err_of(r.command, r.args);
    // The marker is three bytes long in UTF-8, hence the 3 taken off before the prefix is
    // compared. Such rows leave open the reason that follows the path.
    if (r.want.ends_with("…"))
      EXPECT_TRUE(line.starts_with(r.want.substr(0, r.want.size() - 3))) << line;
    else
      EXPECT_EQ(line, r.want) << r.command << " " << r.args.dump();
  }
  // One comparison after the loop is enough: if any of the refused commands had saved the book,
  // its bytes would differ here.
  EXPECT_EQ(read_file(book), before);
  // A refused command must not create the file it was asked to change.
  for (const char* name : {"r.ods", "data.CSV", "old.xls", "a.csv", "missing.xlsx", "noextension"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
}

// The table covers rows 1 to 11 and the totals go into row 12, which the fixture leaves empty.
TEST_F(ObjectsTest, TableWithSignalsTotalsAndStaticStyle) {
  auto r =
      ok_json("sheet_add_table", {{"path", book}, {"table", {{"range", "A1:F11"}, {"totals_row", true}}}});
  // styled_cells is 6 columns by 11 rows, 66; the totals row isn't counted although it is styled
  // too.
  EXPECT_EQ(
      r,
      Json::parse(R"({"columns":["Name","Amount","Change %","Risk level","Stockout days","Mixed"],"path":")" +
                  book +
                  R"(","range":"A1:F11","sheet":"Data","status":"table_added","styled_cells":66,)"
                  R"("table":"Table1","totals_row":true,"visible_static_style":true})"));
  // Collects fills, fonts, borders and totals in one run, as lists in a fixed order that the
  // expectations below repeat.
  auto got = python_json(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Data"]
t = ws.tables["Table1"]
fill = lambda ref: ws[ref].fill.fgColor.rgb if ws[ref].fill.fill_type == "solid" else None
print(json.dumps({
  "ref": t.ref, "style": t.tableStyleInfo.name, "stripes": bool(t.tableStyleInfo.showRowStripes),
  "filter": t.autoFilter.ref, "cols": [c.name for c in t.tableColumns],
  "header": [fill("A1"), ws["A1"].font.color.rgb, bool(ws["A1"].font.b)],
  "bands": [fill("A2"), fill("A3"), ws["A2"].font.color.rgb, bool(ws["A2"].font.b)],
  "change": [fill(x) for x in ("C2", "C3", "C4", "C5")],
  "risk": [fill(x) for x in ("D2", "D3", "D4", "D5", "D6")],
  "stock": [fill(x) for x in ("E2", "E3", "E4", "E5", "E6")],
  "totals": [ws["A12"].value, ws["B12"].value, ws["F12"].value, ws["E12"].value],
  "totals_style": [fill("B12"), bool(ws["B12"].font.b), ws["B12"].border.top.style, ws["B12"].border.left.style],
  "border": ws["C5"].border.right.style, "below": ws["A13"].value}))
)PY",
                         {book});
  // The table and its filter end at row 11. The totals stand below the table as ordinary cells, so
  // sorting or filtering doesn't move them.
  EXPECT_EQ(got["ref"], "A1:F11");
  EXPECT_EQ(got["filter"], "A1:F11");
  EXPECT_EQ(got["style"], "TableStyleMedium2");
  EXPECT_EQ(got["stripes"], true);
  EXPECT_EQ(got["cols"], r["columns"]);
  EXPECT_EQ(got["header"], Json::parse(R"(["FF1F5A85","FFFFFFFF",true])"));
  // The stripes are written into the cells as real fills, so they also show in programs that
  // ignore table styles. Even sheet rows get the first colour and odd ones the second.
  EXPECT_EQ(got["bands"], Json::parse(R"(["FFBFE8F7","FFF7FBFF","FF111827",false])"));
  // The signals replace the stripe: "12" is green, "-3" red and "0" amber. C5 holds "n/a", gives
  // no signal and keeps the stripe of its odd row.
  EXPECT_EQ(got["change"], Json::parse(R"(["FFC6F6D5","FFFEB2B2","FFFEF3C7","FFF7FBFF"])"));
  // "x" in D5 is no risk word, so the stripe remains there too, while "medium" in D6 counts as
  // amber.
  EXPECT_EQ(got["risk"], Json::parse(R"(["FFC6F6D5","FFFEF3C7","FFFEB2B2","FFF7FBFF","FFFEF3C7"])"));
  // 2 is green, 3 and 6.5 are amber and 7 is red. E6 holds text and keeps the stripe of an even
  // row, which is why its colour differs from the one left in C5 and D5.
  EXPECT_EQ(got["stock"], Json::parse(R"(["FFC6F6D5","FFFEF3C7","FFFEF3C7","FFFEB2B2","FFBFE8F7"])"));
  // Amount: 9 numbers and one text gets a total; Stockout days likewise; Mixed (7 of 10) does not.
  EXPECT_EQ(got["totals"],
            Json::parse(R"J(["Összesen","=SUBTOTAL(109,B2:B11)",null,"=SUBTOTAL(109,E2:E11)"])J"));
  EXPECT_EQ(got["totals_style"], Json::parse(R"(["FFD7E7F4",true,"medium","thin"])"));
  EXPECT_EQ(got["border"], "thin");
  EXPECT_EQ(got["below"], nullptr);

  // The stored results are the sums, so readers that do not recalculate show them.
  auto cached = python(R"PY(
import openpyxl, sys
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)["Data"]
print(ws["B12"].value, ws["E12"].value)
)PY",
                       {book});
  // openpyxl doesn't calculate, so with data_only it shows the results stored in the file. Amount
  // is 10 + 20 + ... + 90 = 450 and skips "n/a"; Stockout days is 2 + 3 + 6.5 + 7 + 5 * 1 = 23.5
  // and skips "x".
  EXPECT_EQ(cached, "450 23.5\n");
}

TEST_F(ObjectsTest, TableHeadersNamesAndOverlaps) {
  // The four headers each need something different: a plain name, the same name with spaces and
  // another case, an empty cell, and a number.
  python_json(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Notes"]
for r, row in enumerate([["Name", " name ", None, 2024], ["a", "b", "c", "d"], ["e", "f", "g", "h"]], 1):
    for c, v in enumerate(row, 1):
        ws.cell(row=r, column=c, value=v)
wb.save(sys.argv[1])
print("{}")
)PY",
              {book});
  // Both the reversed corners and the space in the name have to be repaired before they reach the
  // file; the answer keeps the range as sent but reports the name really used.
  auto r =
      ok_json("sheet_add_table",
              {{"path", book}, {"sheet", "Notes"}, {"table", {{"range", "D3:A1"}, {"name", "My table"}}}});
  EXPECT_EQ(r["range"], "D3:A1");
  EXPECT_EQ(r["table"], "My_table");
  EXPECT_EQ(r["columns"], Json::parse(R"(["Name","name2","Column3","2024"])"));
  EXPECT_EQ(r["styled_cells"], 12);
  // C3 and D3 belong to both ranges, and sharing a single cell is enough to refuse. The message
  // names the existing table by its ordered range A1:D3, so the caller can see what to avoid.
  EXPECT_EQ(err_of("sheet_add_table", {{"path", book}, {"sheet", "Notes"}, {"table", {{"range", "C3:E5"}}}}),
            "table_overlap: the range C3:E5 overlaps table 'My_table' (A1:D3); choose a range outside it.");
  r = ok_json(
      "sheet_add_table",
      {{"path", book}, {"table", {{"range", "A:B"}, {"name", "my_TABLE"}, {"style", "TableStyleLight9"}}}});
  // Table names are unique in the whole workbook and not per sheet: My_table is on Notes, yet the
  // request on Data that differs from it in case alone gets a 2.
  EXPECT_EQ(r["table"], "my_TABLE2");
  EXPECT_EQ(r["styled_cells"], 22);  // the whole columns end at the last used row
  auto got = python_json(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
n, d = wb["Notes"], wb["Data"]
print(json.dumps({"notes": {k: v for k, v in n.tables.items()}, "data": {k: v for k, v in d.tables.items()},
                  "style": d.tables["my_TABLE2"].tableStyleInfo.name,
                  "headers": [n.cell(row=1, column=c).value for c in range(1, 5)]}))
)PY",
                         {book});
  // One table on Notes, which also shows that the refused overlap left nothing behind.
  EXPECT_EQ(got["notes"], Json::parse(R"({"My_table":"A1:D3"})"));
  EXPECT_EQ(got["data"], Json::parse(R"({"my_TABLE2":"A1:B11"})"));
  EXPECT_EQ(got["style"], "TableStyleLight9");
  // Header cells carry the column names, as spreadsheet programs require of a table.
  EXPECT_EQ(got["headers"], Json::parse(R"(["Name","name2","Column3","2024"])"));
}

// A header the table renames is a new value: a formula that reads it shows the result for the new text.
TEST_F(ObjectsTest, RenamedHeadersGiveFormulasFreshResults) {
  const std::string path = (dir / "counted.xlsx").string();
  // The middle header is written as an empty string, so the table will have to name it.
  ok_json("sheet_write",
          {{"path", path}, {"rows", Json::parse(R"([["Name","","Qty"],["a","","1"],["b","","2"]])")}});
  auto written =
      ok_json("sheet_write",
              {{"path", path}, {"cells", Json::parse(R"~([{"ref":"F1","value":"=COUNTA(A1:C1)"}])~")}});
  // These two must stop the test. If the formula had not stored 2 at the start, the 3 at the end
  // would not prove that it was calculated again. F1 is the sixth cell of the first row, hence
  // index 5.
  ASSERT_EQ(written["recalculated_cells"], 1) << written.dump();
  ASSERT_EQ(ok_json("sheet_read", {{"path", path}})["rows"][0][5], "2");

  auto r = ok_json("sheet_add_table", {{"path", path}, {"table", {{"range", "A1:C3"}}}});
  EXPECT_EQ(r["columns"], Json::parse(R"(["Name","Column2","Qty"])"));
  // F1 is outside the table, so its update comes from the changed header B1 that it reads. COUNTA
  // counts filled cells, and with Column2 in place that is three instead of two.
  EXPECT_EQ(r["recalculated_cells"], 1) << r.dump();
  EXPECT_EQ(ok_json("sheet_read", {{"path", path}})["rows"][0][5], "3");
}

// The charts are added one by one to the same sheet, so the test also covers adding to a drawing
// that already has charts in it.
TEST_F(ObjectsTest, ChartsOfEveryKindLoadInOpenpyxl) {
  struct Kind {
    std::string type, cls;
  };
  // The type is given with odd spacing and case in places. "column" loads as BarChart because
  // openpyxl has one class for upright and lying bars.
  const std::vector<Kind> kinds{{" Line ", "LineChart"},       {"pie", "PieChart"},
                                {"doughnut", "DoughnutChart"}, {"SCATTER", "ScatterChart"},
                                {"radar", "RadarChart"},       {"area", "AreaChart"},
                                {"column", "BarChart"}};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    Json chart = {{"chart_type", kinds[i].type},
                  {"series", {"Data!$B$2:$B$11", "Data!$E$2:$E$11", "Data!$F$2:$F$11"}},
                  {"series_titles", {"Amount"}},
                  {"categories", {"Jan", "Feb", "Mar"}},
                  {"title", "Chart " + std::to_string(i)},
                  {"x_axis_title", "X"},
                  {"y_axis_title", "Y"}};
    // The second chart sets just its start and the third just its end; the others send neither, so
    // that both defaults can be checked.
    if (i == 1) chart["from_cell"] = "$B$3";
    if (i == 2) chart["to_cell"] = "C4";
    auto r = ok_json("sheet_add_chart", {{"path", book}, {"chart", chart}});
    // chart_type comes back as it was typed, spaces and capitals included, and not as the kind
    // that was recognised.
    EXPECT_EQ(r, Json::parse(R"({"chart_type":")" + kinds[i].type + R"(","path":")" + book +
                             R"(","series_count":3,"sheet":"Data","status":"chart_added"})"));
  }
  // The script pairs the n-th chart of the sheet with the part chart{n}.xml, so the parts must be
  // numbered in the order the charts were added.
  auto got = python_json(R"PY(
import zipfile
import xml.etree.ElementTree as ET
wb = openpyxl.load_workbook(sys.argv[1])
z = zipfile.ZipFile(sys.argv[1])
C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
out = []
def text(t):
    return "".join(r.t for p in t.tx.rich.p for r in (p.r or [])) if t is not None else None
for i, c in enumerate(wb["Data"]._charts, 1):
    a = c.anchor
    # Axis titles straight from the part: openpyxl's area reader does not link its axes.
    plot = ET.fromstring(z.read(f"xl/charts/chart{i}.xml")).find(f"{C}chart/{C}plotArea")
    axes = ["".join(t.text for t in ax.iter(f"{A}t")) for ax in plot if ax.tag in (C + "catAx", C + "valAx")]
    out.append({"cls": type(c).__name__, "title": text(c.title), "series": len(c.series),
                "titles": [s.tx.v if s.tx is not None else None for s in c.series],
                "from": [a._from.col, a._from.row], "to": [a.to.col, a.to.row], "axes": axes})
print(json.dumps(out))
)PY",
                         {book});
  // Has to stop on a mismatch, since the loop below indexes the result by kind.
  ASSERT_EQ(got.size(), kinds.size()) << got.dump();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(got[i]["cls"], kinds[i].cls);
    EXPECT_EQ(got[i]["title"], "Chart " + std::to_string(i));
    EXPECT_EQ(got[i]["series"], 3);
    // One title was sent for three series. The other two have no title, so a program can show its
    // own default name for them.
    EXPECT_EQ(got[i]["titles"], Json::parse(R"(["Amount",null,null])"));
    // Pie and doughnut charts have no axes; the axis titles in their requests are dropped without
    // an error.
    bool axes = kinds[i].cls != "PieChart" && kinds[i].cls != "DoughnutChart";
    EXPECT_EQ(got[i]["axes"], axes ? Json::parse(R"(["X","Y"])") : Json::array()) << kinds[i].cls;
  }
  // Without a position a chart runs from E2 to M20, in zero-based column and row [4,1] to [12,19].
  // The given cells are counted the same way: $B$3 is [1,2] and C4 is [2,3].
  EXPECT_EQ(got[0]["from"], Json::parse("[4,1]"));
  EXPECT_EQ(got[0]["to"], Json::parse("[12,19]"));
  EXPECT_EQ(got[1]["from"], Json::parse("[1,2]"));
  EXPECT_EQ(got[2]["to"], Json::parse("[2,3]"));

  // The seven charts must share one drawing part, because a sheet can refer to just one. Each part
  // also needs its entry in the content types, or Excel won't load it. The anchor name is counted
  // in opening and closing tags, so the count is halved.
  auto parts = python(R"PY(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
ct = z.read("[Content_Types].xml").decode()
print(sum(n.startswith("xl/charts/chart") for n in names), sum(n.startswith("xl/drawings/drawing") for n in names),
      all(("/" + n) in ct for n in names if n.startswith(("xl/charts/", "xl/drawings/drawing"))),
      z.read("xl/drawings/drawing1.xml").decode().count("twoCellAnchor>") // 2)
)PY",
                      {book});
  EXPECT_EQ(parts, "7 1 True 7\n");
}

// A workbook with an image, a table and a defined name keeps them when charts and a table are added, the
// sheet's elements stay in the order Excel requires, and LibreOffice opens it with a chart of every kind.
TEST_F(ObjectsTest, KeepsExistingObjectsAndOpensInLibreOffice) {
  // Adds an image, which gives the sheet a drawing before any chart exists, plus a table and a
  // defined name. Notes already has a value in A1, so the appended rows start at row 2 and the
  // table covers A2:B4.
  python_json(R"PY(
from openpyxl.drawing.image import Image
from openpyxl.worksheet.table import Table
from openpyxl.workbook.defined_name import DefinedName
import PIL.Image
png = sys.argv[1] + ".png"
PIL.Image.new("RGB", (20, 10), (200, 30, 30)).save(png)
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Data"]
ws.add_image(Image(png), "N2")
n = wb["Notes"]
for r in (["K", "V"], ["a", 1], ["b", 2]):
    n.append(r)
n.add_table(Table(displayName="Existing", ref="A2:B4"))
wb.defined_names.append(DefinedName("Rate", attr_text="Notes!$B$3"))
wb.save(sys.argv[1])
print("{}")
)PY",
              {book});
  // Each command adds or changes a different element of the sheet: view, filter, column widths,
  // drawing and later the table list. Together they put the element order to the test. The filter
  // on H1:I3 stays clear of the table added later on A1:F11.
  ok_json("sheet_format_range",
          {{"path", book}, {"format", {{"range", "A1:F1"}, {"bold", true}, {"freeze_rows", 1}}}});
  ok_json("sheet_set_autofilter", {{"path", book}, {"range", "H1:I3"}});
  ok_json("sheet_autofit_columns", {{"path", book}});
  ok_json("sheet_add_chart", {{"path", book},
                              {"chart",
                               {{"chart_type", "bar"},
                                {"series", {"Data!$B$2:$B$11"}},
                                {"categories", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
                                {"title", "Amounts"}}}});
  const std::vector<std::string> kinds{"line", "pie", "doughnut", "scatter", "radar", "area"};
  // Each chart is 17 rows high and starts 18 rows after the one before: A14 to H30, then A32 to
  // H48. So the charts cover neither the data nor one another in the PDF.
  for (std::size_t i = 0; i < kinds.size(); ++i)
    ok_json("sheet_add_chart", {{"path", book},
                                {"chart",
                                 {{"chart_type", kinds[i]},
                                  {"series", {"Data!$B$2:$B$11", "Data!$E$2:$E$11"}},
                                  {"title", "Kind " + kinds[i]},
                                  {"from_cell", fmt::format("A{}", 14 + 18 * i)},
                                  {"to_cell", fmt::format("H{}", 30 + 18 * i)}}}});
  auto t =
      ok_json("sheet_add_table", {{"path", book}, {"table", {{"range", "A1:F11"}, {"name", "Existing"}}}});
  // The name is held by a table the commands didn't create and that sits on another sheet; it
  // still counts as taken.
  EXPECT_EQ(t["table"], "Existing2");

  // The order list is the sequence the file format prescribes. An element that isn't in it makes
  // index() raise, which fails the script instead of passing unnoticed.
  auto got = python_json(R"PY(
import zipfile, re
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Data"]
order = ["sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr",
         "sheetProtection", "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate",
         "customSheetViews", "mergeCells", "phoneticPr", "conditionalFormatting", "dataValidations", "hyperlinks",
         "printOptions", "pageMargins", "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties",
         "cellWatches", "ignoredErrors", "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF",
         "picture", "oleObjects", "controls", "webPublishItems", "tableParts", "extLst"]
xml = zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet1.xml").decode()
root = __import__("xml.etree.ElementTree", fromlist=["x"]).fromstring(xml)
names = [el.tag.split("}")[1] for el in root]
print(json.dumps({"images": len(ws._images), "charts": len(ws._charts), "data_tables": list(ws.tables.keys()),
                  "notes_tables": list(wb["Notes"].tables.keys()), "rate": wb.defined_names.get("Rate").attr_text,
                  "in_order": [order.index(n) for n in names] == sorted(order.index(n) for n in names),
                  "names": names}))
)PY",
                         {book});
  // The image and the charts live in the same drawing, so adding charts has to extend that part
  // and not replace it.
  EXPECT_EQ(got["images"], 1);
  EXPECT_EQ(got["charts"], 7);
  EXPECT_EQ(got["data_tables"], Json::parse(R"(["Existing2"])"));
  EXPECT_EQ(got["notes_tables"], Json::parse(R"(["Existing"])"));
  EXPECT_EQ(got["rate"], "Notes!$B$3");
  EXPECT_EQ(got["in_order"], true) << got["names"].dump();

  TempDir out, profile;
  // The conversion must succeed before the text is worth reading. The output and the LibreOffice
  // profile get directories of their own, which keeps the run apart from a user's settings.
  ASSERT_TRUE(soffice_convert(book, "pdf", out.path(), profile.path()));
  auto text = varnok::testing::run_program({"pdftotext", "-layout", (out / "book.pdf").string(), "-"});
  ASSERT_EQ(text.exit_code, 0);
  // The chart titles prove that the charts were drawn and not merely stored. A header and an
  // accented value show that the cells came through as well.
  for (const char* word : {"Amounts", "Stockout days", "KÖZEPES", "Kind line", "Kind pie", "Kind doughnut",
                           "Kind scatter", "Kind radar", "Kind area"})
    EXPECT_NE(text.out.find(word), std::string::npos) << word;
}

}  // namespace
