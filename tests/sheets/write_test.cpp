// sheet_write into XLSX, delimited text and ODS files, checked with openpyxl, zipfile and LibreOffice.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sheets.hpp"

using namespace sheets_support;
using varnok::testing::read_file;
using varnok::testing::TempDir;
using varnok::testing::write_file;

namespace {

// Each written cell as [value, openpyxl data type, number format], values as text (dates in ISO form).
Json openpyxl_cells(const std::string& path, const std::string& sheet = "") {
  // The path and the sheet name are spliced into the Python source as quoted literals, so neither
  // may hold a quote or a backslash. An empty sheet name picks the first worksheet. Blank cells
  // are left out, so a missing coordinate means no value. Formulas come back as their text, since
  // the workbook is loaded without asking for computed values, and a date-time loses its time of
  // day here.
  return Json::parse(python(R"(
import openpyxl, json, sys, datetime
wb = openpyxl.load_workbook(")" + path + R"(")
ws = wb[")" + sheet + R"("] if ")" + sheet + R"(" else wb.worksheets[0]
out = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is None: continue
        v = c.value
        v = v.date().isoformat() if isinstance(v, datetime.datetime) else v
        out[c.coordinate] = [v, c.data_type, c.number_format]
print(json.dumps(out))
)"));
}

// Writes one text per row into column A of a new workbook and compares what openpyxl finds there.
// A text turns into a number, date, boolean or formula where its form is unambiguous; the rest
// stays a string with the General format.
TEST(SheetWriteXlsx, TextsBecomeTypedValues) {
  TempDir dir;
  auto path = (dir / "typed.xlsx").string();
  struct Case {
    const char* text;
    Json want;  // [value, type, format]
  };
  // Near misses stand beside the forms that convert. "1 234,5 Ft" gives 1234.5 because its blank
  // groups three digits, while "12 34" stays text. "+36 301 234 567" stays text even though its
  // groups have three digits, as a phone number must keep its plus sign. Leading zeros survive in
  // "007". 2024-02-29 is a date, but 2023-02-29 names no real day and stays text.
  const std::vector<Case> cases = {
      {"=SUM(B1:B3)", {"=SUM(B1:B3)", "f", "General"}},
      {"=", {"=", "s", "General"}},
      {"TRUE", {true, "b", "General"}},
      {"False", {false, "b", "General"}},
      {"yes", {"yes", "s", "General"}},
      {"007", {"007", "s", "General"}},
      {"0123", {"0123", "s", "General"}},
      {"0%", {"0%", "s", "General"}},
      {"0", {0, "n", "General"}},
      {"0.5", {0.5, "n", "General"}},
      {"0,5", {0.5, "n", "General"}},
      {"2024-01-15", {"2024-01-15", "d", "yyyy-mm-dd"}},
      {"2024/1/5", {"2024-01-05", "d", "yyyy-mm-dd"}},
      {"2024-02-30", {"2024-02-30", "s", "General"}},
      {"2023-02-29", {"2023-02-29", "s", "General"}},
      {"2024-02-29", {"2024-02-29", "d", "yyyy-mm-dd"}},
      {"2024-04-31", {"2024-04-31", "s", "General"}},
      {"1900-01-01", {"1900-01-01", "d", "yyyy-mm-dd"}},
      {"15/01/2024", {"15/01/2024", "s", "General"}},
      {"2024-13-01", {"2024-13-01", "s", "General"}},
      {"1899-12-31", {"1899-12-31", "s", "General"}},
      {"2024-01-15T10:00", {"2024-01-15T10:00", "s", "General"}},
      {"24-01-15", {"24-01-15", "s", "General"}},
      {"1 234,5 Ft", {1234.5, "n", "General"}},
      {"(100)", {-100, "n", "General"}},
      {"-5", {-5, "n", "General"}},
      {"1-2-3", {"1-2-3", "s", "General"}},
      {"+36 30 123 4567", {"+36 30 123 4567", "s", "General"}},
      {"+36 301 234 567", {"+36 301 234 567", "s", "General"}},
      {"36 30 123 4567", {"36 30 123 4567", "s", "General"}},
      {"12 34", {"12 34", "s", "General"}},
      {"1 234 567 Ft", {1234567, "n", "General"}},
      {"  42", {42, "n", "General"}},
      {"   ", {"   ", "s", "General"}},
      {" padded ", {" padded ", "s", "General"}},
      {"tab\x01here", {"tab_x0001_here", "s", "General"}},
  };
  Json rows = Json::array();
  // A row of its own for each text puts case i into cell A(i+1): "007", the sixth case, lands in
  // A6.
  for (const auto& c : cases) rows.push_back(Json::array({c.text}));
  auto r = ok_json("sheet_write", {{"path", path}, {"rows", rows}});
  EXPECT_EQ(r["written_cells"], cases.size());
  auto got = openpyxl_cells(path);
  // Indexing by the same position ties a case to its cell, so cases can be inserted anywhere
  // without touching the checks. SUM(B1:B3) adds blank cells as nothing is written to column B,
  // which is why its stored result below is 0.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(got["A" + std::to_string(i + 1)], cases[i].want) << cases[i].text;
  // The formula carries its computed result and the file asks for recalculation all the same.
  auto calc = python(R"(
import zipfile
z = zipfile.ZipFile(")" + path + R"(")
s = z.read("xl/worksheets/sheet1.xml").decode()
print("<f>SUM(B1:B3)</f><v>0</v></c>" in s, 'fullCalcOnLoad="1"' in z.read("xl/workbook.xml").decode())
)");
  // Python's print puts a blank between the two results and a line break at the end, hence the
  // exact text.
  EXPECT_EQ(calc, "True True\n");
}

// One file goes through the whole test, so the order of the steps matters: a case without mode
// "new" starts from what the previous one left behind.
TEST(SheetWriteXlsx, AnswersModesSheetsAndStartCells) {
  TempDir dir;
  // The folder "sub" does not exist yet, so the write has to create it.
  auto path = (dir / "sub" / "people.xlsx").string();
  // Parsed from text because the JSON library reads a brace list of two-string rows as an object,
  // here {"Name":"Age","Ann":"31"}, instead of an array of arrays.
  Json rows = Json::parse(R"([["Name","Age"],["Ann","31"]])");
  auto r = ok_json("sheet_write", {{"path", path}, {"rows", rows}});
  // Comparing the whole answer also catches an added or renamed field. Two rows of two values make
  // the 4 written cells.
  EXPECT_EQ(r, Json({{"format", "xlsx"},
                     {"message", "Wrote 4 cell(s) to sheet 'Sheet1' and saved " + path + "."},
                     {"mode", "new"},
                     {"path", path},
                     {"sheet", "Sheet1"},
                     {"status", "saved"},
                     {"written_cells", 4},
                     {"written_rows", 2}}));
  EXPECT_EQ(openpyxl_cells(path), Json::parse(R"({"A1":["Name","s","General"],"B1":["Age","s","General"],
    "A2":["Ann","s","General"],"B2":[31,"n","General"]})"));

  struct Case {
    const char* name;
    Json args;
    std::vector<std::string> sheets;  // sheet names afterwards
    std::string sheet;                // the sheet to inspect
    Json cells;                       // its coordinates with values
  };
  // From C5 the 2 by 2 block ends at D6, while "$C$5" falls back to A1. The third case names no
  // mode, so Sheet1 survives and Data joins it. "NEW" is not recognised as "new" and edits too,
  // which is why B2 still holds "x" afterwards. In the last case rows put 31 into B2 and cells are
  // applied after them, leaving 32.
  const std::vector<Case> cases = {
      {"start C5", {{"rows", rows}, {"startCell", "C5"}, {"mode", "new"}}, {"Sheet1"}, "Sheet1",
       Json::parse(R"({"C5":"Name","D5":"Age","C6":"Ann","D6":31})")},
      {"absolute start is ignored", {{"rows", rows}, {"startCell", "$C$5"}, {"mode", "new"}}, {"Sheet1"}, "Sheet1",
       Json::parse(R"({"A1":"Name","B1":"Age","A2":"Ann","B2":31})")},
      {"a new sheet is added at the end", {{"sheet", "Data"}, {"cells", {{{"ref", "B2"}, {"value", "x"}}}}},
       {"Sheet1", "Data"}, "Data", Json::parse(R"({"B2":"x"})")},
      {"NEW is not new", {{"mode", "NEW"}, {"sheet", "Data"}, {"cells", {{{"ref", "A1"}, {"value", "y"}}}}},
       {"Sheet1", "Data"}, "Data", Json::parse(R"({"A1":"y","B2":"x"})")},
      {"new replaces the file", {{"mode", "new"}, {"cells", {{{"ref", "A1"}, {"value", "only"}}}}}, {"Sheet1"},
       "Sheet1", Json::parse(R"({"A1":"only"})")},
      {"cells override rows", {{"rows", rows}, {"cells", {{{"ref", "B2"}, {"value", "32"}}}}}, {"Sheet1"}, "Sheet1",
       Json::parse(R"({"A1":"Name","B1":"Age","A2":"Ann","B2":32})")},
  };
  // The arguments are copied before the path is added, and the cases must run in the listed order
  // on that one file.
  for (const auto& c : cases) {
    Json args = c.args;
    args["path"] = path;
    ok_json("sheet_write", args);
    auto names = Json::parse(python("import openpyxl, json; print(json.dumps(openpyxl.load_workbook(\"" + path +
                                    "\").sheetnames))"));
    // Compares the names as an ordered list, so a sheet added at the wrong position fails as well.
    EXPECT_EQ(names, Json(c.sheets)) << c.name;
    Json values = Json::object();
    auto cells = openpyxl_cells(path, c.sheet);
    // Keeps the value of each [value, type, format] triple, as the expected cells here say nothing
    // about types.
    for (auto it = cells.begin(); it != cells.end(); ++it) values[it.key()] = (*it)[0];
    EXPECT_EQ(values, c.cells) << c.name;
  }
  // An empty rows array is a valid request that writes nothing; leaving out both rows and cells is
  // an error, as the Errors test shows.
  EXPECT_EQ(ok_json("sheet_write", {{"path", path}, {"rows", Json::array()}})["written_rows"], 0);

  // The file holds a lone "Sheet1" by now, so "sheet1" clashes with it. The other names break the
  // format's own rules: a slash, no characters, and 32 characters where 31 are allowed.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"sheet1", "Failed to add sheet 'sheet1': "},  // names are unique ignoring case
      {"a/b", "Failed to add sheet 'a/b': "},
      {"", "Failed to add sheet '': "},
      {std::string(32, 'x'), "Failed to add sheet '" + std::string(32, 'x') + "': "},
  };
  for (const auto& [name, prefix] : refused) {
    // Taken anew before each attempt and compared byte for byte afterwards, so a refused name may
    // not cause even a harmless rewrite of the file.
    auto before = read_file(path);
    auto e = err_of("sheet_write", {{"path", path}, {"sheet", name}, {"cells", {{{"ref", "A1"}, {"value", "1"}}}}});
    EXPECT_TRUE(e.starts_with(prefix)) << e;
    EXPECT_EQ(read_file(path), before);
  }
}

// A workbook made by the write gets no default sheet beside the requested one. The name falls back
// to "Sheet1" when none is given, and a named sheet is created even if no cell goes into it.
TEST(SheetWriteXlsx, ANewWorkbookHoldsOnlyTheSheetWrittenTo) {
  TempDir dir;
  struct Case {
    // Without a value the argument is left out of the call altogether, which differs from sending
    // an empty name: that one is refused.
    std::optional<std::string> sheet;
    Json args;
    std::string expected;  // the sheets and cells openpyxl sees
  };
  // "sheet1" is accepted here, although it is refused for a workbook that already has "Sheet1",
  // because there is no default sheet for it to clash with.
  const std::vector<Case> cases = {
      {"Budget", {{"cells", {{{"ref", "B2"}, {"value", "120"}}}}}, R"({"Budget": {"B2": 120}})"},
      {"sheet1", {{"rows", {{"x"}}}}, R"({"sheet1": {"A1": "x"}})"},
      {"Übersicht", {{"rows", Json::array()}}, R"({"Übersicht": {}})"},
      {std::nullopt, {{"rows", {{"a"}}}, {"startCell", "C3"}}, R"({"Sheet1": {"C3": "a"}})"},
  };
  // The counter gives each case a fresh file name. With a shared path the second case would edit
  // the first one's workbook and find its sheet there.
  int n = 0;
  for (const auto& c : cases) {
    auto path = (dir / ("new" + std::to_string(n++) + ".xlsx")).string();
    Json args = c.args;
    args["path"] = path;
    if (c.sheet) args["sheet"] = *c.sheet;
    EXPECT_EQ(ok_json("sheet_write", args)["sheet"], c.sheet.value_or("Sheet1"));
    // The path travels as a script argument instead of being spliced into the source. Blank cells
    // are filtered out, so an empty sheet shows as an empty object.
    auto seen = Json::parse(python(R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({ws.title: {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}
                  for ws in wb.worksheets}))
)",
                                   {path}));
    EXPECT_EQ(seen, Json::parse(c.expected)) << path;
  }
}

// Checks that a request is refused as a whole: the good parts of a bad request are not written
// either, and the file keeps its bytes.
TEST(SheetWriteXlsx, Errors) {
  TempDir dir;
  auto path = (dir / "book.xlsx").string();
  ok_json("sheet_write", {{"path", path}, {"rows", Json::parse(R"([["a","b"]])")}});
  auto before = read_file(path);
  // The bad reference "2B" comes third, after two good ones and together with valid rows, so a
  // writer that saved as it went along would be caught by the byte comparison below.
  auto cells = Json::parse(R"([{"ref":"A1","value":"1"},{"ref":"B1","value":"2"},{"ref":"2B","value":"3"},
    {"ref":"C1","value":"4"}])");
  EXPECT_EQ(err_of("sheet_write", {{"path", path}, {"rows", {{"z"}}}, {"cells", cells}}), "bad_cell_ref: '2B'");
  // XFD is the last column of a sheet, number 16384, so XFE1 is the first reference beyond it.
  EXPECT_EQ(err_of("sheet_write", {{"path", path}, {"cells", {{{"ref", "XFE1"}, {"value", "x"}}}}}),
            "bad_cell_ref: 'XFE1'");
  // XFD1 itself is a valid start, but the row has two values and "b" would need column 16385.
  EXPECT_TRUE(err_of("sheet_write", {{"path", path}, {"rows", Json::parse(R"([["a","b"]])")}, {"startCell", "XFD1"}})
                  .starts_with("rows_beyond_sheet_limits: "));
  EXPECT_EQ(read_file(path), before);

  // Text under an .xlsx name cannot be opened for editing and must be left as it is. Mode "new"
  // succeeds on the same path because it does not depend on the old content.
  auto fake = (dir / "fake.xlsx").string();
  write_file(fake, "plain text");
  EXPECT_TRUE(err_of("sheet_write", {{"path", fake}, {"rows", {{"a"}}}})
                  .starts_with("Failed to open existing workbook " + fake + ": ZIP error: "));
  EXPECT_EQ(read_file(fake), "plain text");
  EXPECT_EQ(ok_json("sheet_write", {{"path", fake}, {"rows", {{"a"}}}, {"mode", "new"}})["mode"], "new");

  EXPECT_EQ(err_of("sheet_write", {{"path", path}}),
            "nothing_to_write: provide 'rows' (a 2D array) and/or 'cells' (a list of {ref,value}).");
  // The parent folder is created before the format is refused, so "old" exists afterwards while
  // the .xls file does not.
  auto xls = (dir / "old" / "data.xls").string();
  EXPECT_EQ(err_of("sheet_write", {{"path", xls}, {"rows", {{"a"}}}}),
            "unsupported_write_format: cannot write '" + xls +
                "'. Ask before changing format, or save as .xlsx/.csv only when the user explicitly approves.");
  EXPECT_TRUE(fs::is_directory(dir / "old"));
  EXPECT_FALSE(fs::exists(xls));
}

// One cell written into a workbook made elsewhere changes that cell only: every other part keeps its bytes,
// and every other cell its value and style.
TEST(SheetWriteXlsx, EditingKeepsEverythingElse) {
  TempDir dir;
  auto path = (dir / "styled.xlsx").string();
  auto img = (dir / "dot.png").string();
  // Builds a workbook with features that a writer rebuilding the file from cell values would lose:
  // fonts, fills, a column width, frozen panes, a merged range, a filter, an image, a table and a
  // defined name.
  python(R"(
import openpyxl
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table
from openpyxl.drawing.image import Image
from PIL import Image as PImage
PImage.new("RGB", (4, 4), "red").save(")" + img + R"(")
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "First"
for r in [["Item", "Price", "When"], ["Tea", 3.5, None], ["Milk", 1.25, None]]:
    ws.append(r)
ws["A1"].font = Font(bold=True, color="FF0000")
ws["B2"].fill = PatternFill("solid", fgColor="FFFF00")
ws["B3"].number_format = "0.00"
ws.column_dimensions["A"].width = 30
ws.freeze_panes = "A2"
ws.merge_cells("D5:E6")
ws.auto_filter.ref = "A1:C3"
ws.add_image(Image(")" + img + R"("), "G2")
second = wb.create_sheet("Second")
second.append(["k", "v"])
second.append(["a", 1])
second.add_table(Table(displayName="Pairs", ref="A1:B2"))
wb.defined_names.append(DefinedName("Prices", attr_text="First!$B$2:$B$3"))
wb.save(")" + path + R"(")
)");
  // The copy must be taken before the write, as the report compares the two packages part by part.
  fs::copy_file(path, dir / "before.xlsx");
  ok_json("sheet_write", {{"path", path}, {"sheet", "First"}, {"cells", {{{"ref", "B2"}, {"value", "4"}}}}});
  // Parts are compared after decompression, so a different compression of the same content is no
  // difference. Cells are compared over the first 8 rows and columns of both sheets; B2 is
  // reported apart, since its value is meant to change from 3.5 to 4 while its fill stays.
  auto report = python(R"(
import zipfile, openpyxl
a = zipfile.ZipFile(")" + (dir / "before.xlsx").string() + R"(")
b = zipfile.ZipFile(")" + path + R"(")
diff = [n for n in a.namelist() if n not in b.namelist() or a.read(n) != b.read(n)]
print("changed parts:", diff)
wa = openpyxl.load_workbook(a.filename)
wb = openpyxl.load_workbook(b.filename)
def style(c):
    return (c.font.b, c.font.color.rgb if c.font.color else None, c.fill.fgColor.rgb, c.number_format)
for name in wa.sheetnames:
    for row in wa[name].iter_rows(min_row=1, max_row=8, max_col=8):
        for c in row:
            d = wb[name][c.coordinate]
            if name == "First" and c.coordinate == "B2":
                print("B2", d.value, style(d) == style(c))
            elif (c.value, style(c)) != (d.value, style(d)):
                print("differs", name, c.coordinate)
print([d.name for d in wb.defined_names.definedName], list(wb["Second"].tables.keys()), len(wb["First"]._images),
      wb["First"].freeze_panes, wb["First"].auto_filter.ref, [str(m) for m in wb["First"].merged_cells.ranges],
      wb["First"].column_dimensions["A"].width)
)");
  // With a number written, the sheet's own part is the one that changes. The 1 after the table
  // name counts the images, and 30.0 is the width of column A.
  EXPECT_EQ(report,
            "changed parts: ['xl/worksheets/sheet1.xml']\n"
            "B2 4 True\n"
            "['Prices'] ['Pairs'] 1 A2 A1:C3 ['D5:E6'] 30.0\n");

  // A date adds a cell format; the styles part changes but keeps the earlier formats, and the sheet's
  // elements stay in the order the file format prescribes.
  ok_json("sheet_write", {{"path", path}, {"sheet", "First"}, {"cells", {{{"ref", "C2"}, {"value", "2024-01-15"}},
                                                                      {{"ref", "Z40"}, {"value", "far"}}}}});
  // C2 lies inside the used range and held nothing, while Z40 lies far outside it, so the write
  // has to add a row and a cell in the right place and widen the recorded range.
  auto after = openpyxl_cells(path, "First");
  EXPECT_EQ(after["C2"], Json::parse(R"(["2024-01-15","d","yyyy-mm-dd"])"));
  EXPECT_EQ(after["B3"], Json::parse(R"([1.25,"n","0.00"])"));
  EXPECT_EQ(after["Z40"], Json::parse(R"(["far","s","General"])"));
  // Maps each child of the worksheet element to its place in the prescribed sequence; the places
  // must not decrease. Row numbers must ascend as well, and the dimension must have grown to reach
  // Z40.
  auto order = python(R"(
import zipfile, xml.etree.ElementTree as ET
order = ["sheetPr","dimension","sheetViews","sheetFormatPr","cols","sheetData","sheetCalcPr","sheetProtection",
 "protectedRanges","scenarios","autoFilter","sortState","dataConsolidate","customSheetViews","mergeCells",
 "phoneticPr","conditionalFormatting","dataValidations","hyperlinks","printOptions","pageMargins","pageSetup",
 "headerFooter","rowBreaks","colBreaks","customProperties","cellWatches","ignoredErrors","smartTags","drawing",
 "legacyDrawing","legacyDrawingHF","drawingHF","picture","oleObjects","controls","webPublishItems","tableParts","extLst"]
root = ET.fromstring(zipfile.ZipFile(")" + path + R"(").read("xl/worksheets/sheet1.xml"))
tags = [c.tag.split("}")[1] for c in root]
idx = [order.index(t) for t in tags]
rows = [int(r.get("r")) for r in root.find("{*}sheetData")]
print(idx == sorted(idx), rows == sorted(rows), root.find("{*}dimension").get("ref"))
)");
  EXPECT_EQ(order, "True True A1:Z40\n");
}

// An empty text leaves a cell without any value: a new one is not written, an existing one loses its value
// and keeps its format. Three blanks are still a text.
TEST(SheetWriteXlsx, EmptyTextsLeaveCellsBlank) {
  TempDir dir;
  struct Case {
    const char* name;
    bool existing;
    const char* want;  // openpyxl's values of A1:D2, then whether B1 is bold
  };
  // Both cases send the same write. In the existing workbook it clears a text, numbers and the
  // formula in C2, while D2 keeps "kept" because the rows are three columns wide and no cell entry
  // names it.
  const Case cases[] = {
      {"new", false, R"([["a",null,"c",null],[null,"   ",null,null],false])"},
      {"existing", true, R"([["a",null,"c",null],[null,"   ",null,"kept"],true])"},
  };
  for (const auto& c : cases) {
    auto path = (dir / (std::string(c.name) + ".xlsx")).string();
    if (c.existing)
      python(R"(
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["old", "old", 3, "old"])
ws.append([1, 2, "=1+1", "kept"])
ws["B1"].font = openpyxl.styles.Font(bold=True)
wb.save(")" + path + R"(")
)");
    // D1 lies outside the rows and is blanked through a cell entry, so both ways of sending an
    // empty text are covered.
    ok_json("sheet_write", {{"path", path},
                            {"rows", Json::parse(R"([["a","","c"],["","   ",""]])")},
                            {"cells", {{{"ref", "D1"}, {"value", ""}}}}});
    auto got = python(R"(
import json, openpyxl
ws = openpyxl.load_workbook(")" + path + R"(").active
values = [[c.value for c in row] for row in ws.iter_rows(min_row=1, max_row=2, max_col=4)]
print(json.dumps(values + [bool(ws["B1"].font.b)]))
)");
    EXPECT_EQ(Json::parse(got), Json::parse(c.want)) << c.name;
    // Nothing of a value is left in the file for spreadsheet programs to count.
    auto xml = python(R"(
import zipfile, xml.etree.ElementTree as ET
root = ET.fromstring(zipfile.ZipFile(")" + path + R"(").read("xl/worksheets/sheet1.xml"))
for cell in root.findall(".//{*}c"):
    if cell.get("r") in ("B1", "D1", "A2", "C2"):
        print(cell.get("r"), cell.get("t"), len(cell))
)");
    // An existing cell stays as an element without a type and without children, so neither a value
    // nor a formula remains. In the new file these four cells have no element, and the script
    // prints nothing.
    EXPECT_EQ(xml, c.existing ? "B1 None 0\nD1 None 0\nA2 None 0\nC2 None 0\n" : "") << c.name;
  }
}

// A workbook in the 1904 date system gets its written dates in that system, so they show the days sent and
// read back as the serials of a 1900 workbook; a day before its first one stays text.
TEST(SheetWriteXlsx, DatesInA1904Workbook) {
  // The two date systems are 1462 days apart: 2024-01-16 is serial 45307 counted from 1900 and
  // 43845 in a 1904 workbook. Storing the 1900 serial here would show a day about four years late.
  TempDir dir;
  auto path = (dir / "mac.xlsx").string();
  // Works on a copy, as the write changes its file in place and the fixture must stay as it is.
  fs::copy_file(varnok::testing::source_dir() / "tests/sheets/fixtures/dates_1904.xlsx", path);
  ok_json("sheet_write", {{"path", path},
                          {"cells", {{{"ref", "C2"}, {"value", "2024-01-16"}},
                                     {{"ref", "A6"}, {"value", "2024-01-15"}},
                                     {{"ref", "A7"}, {"value", "1903-12-31"}}}}});
  auto cells = openpyxl_cells(path, "Dates");
  EXPECT_EQ(cells["C2"], Json::parse(R"(["2024-01-16","d","yyyy-mm-dd"])"));
  EXPECT_EQ(cells["A6"], Json::parse(R"(["2024-01-15","d","yyyy-mm-dd"])"));
  EXPECT_EQ(cells["A7"], Json::parse(R"(["1903-12-31","s","General"])"));
  // A2 was not written to and keeps its own format with a time, whereas the new dates use the
  // plain date format.
  EXPECT_EQ(cells["A2"], Json::parse(R"(["2024-01-15","d","yyyy-mm-dd h:mm:ss"])"));
  auto r = ok_json("sheet_read", {{"path", path}});
  // Rows count from 0 here, so index 1 is sheet row 2 with the old A2 and the new C2. Their
  // serials differ by one, as their days do, which shows that old and new dates share one system.
  EXPECT_EQ(r["rows"][1], Json::parse(R"(["45306","5","45307"])"));
  EXPECT_EQ(r["rows"][5], Json::parse(R"(["45306","",""])"));
}

// Delimited files have no sheets or modes. A write merges its rows and cells into whatever the
// file holds and saves the complete table again.
TEST(SheetWriteCsv, RowsCellsPaddingAndQuoting) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* file;
    // Without a value the file does not exist before the write.
    std::optional<std::string> before;
    Json args;
    std::string after;
    // The counts describe the saved table, not the request: cells is the number of fields that are
    // not empty, rows the number of rows. The row count in the message can differ from rows, as it
    // does for a single row without fields.
    int cells, rows, message_rows;
  };
  // Starting at C3 puts two padding rows above and two empty fields before "a", so 3 rows hold 2
  // filled cells. Setting B2 in e.csv reports 4 cells, because a, b and c were already there. A
  // lone empty field is written as a pair of quotes, which keeps its line from being blank.
  const std::vector<Case> cases = {
      {"no rows", "a.csv", std::nullopt, {{"rows", Json::array()}}, "", 0, 0, 0},
      {"one empty row", "b.csv", std::nullopt, {{"rows", {Json::array()}}}, "", 0, 1, 0},
      {"start C3", "c.csv", std::nullopt, {{"rows", Json::parse(R"([["a","b"]])")}, {"startCell", "C3"}}, ",,,\n,,,\n,,a,b\n", 2, 3, 3},
      {"bad start", "d.csv", std::nullopt, {{"rows", {{"a"}}}, {"startCell", "zz"}}, "a\n", 1, 1, 1},
      {"cell merged into the file", "e.csv", "a,b\nc\n", {{"cells", {{{"ref", "B2"}, {"value", "x"}}}}},
       "a,b\nc,x\n", 4, 2, 2},
      {"rows keep the rest of the file", "f.csv", "a,b\nc,d\ne,f\n", {{"rows", {{"X"}}}, {"startCell", "A2"}},
       "a,b\nX,d\ne,f\n", 6, 3, 3},
      {"quoting", "g.csv", std::nullopt, {{"rows", {{"a,b", "say \"hi\"", "line\nbreak", ""}}}},
       "\"a,b\",\"say \"\"hi\"\"\",\"line\nbreak\",\n", 3, 1, 1},
      {"a lone empty field", "h.csv", std::nullopt, {{"rows", {{""}, {"x"}}}}, "\"\"\nx\n", 1, 2, 2},
      {"tsv is tab-separated", "i.TSV", "k\tv\n", {{"cells", {{{"ref", "B2"}, {"value", "c\td"}}}}},
       "k\tv\n\t\"c\td\"\n", 3, 2, 2},
  };
  for (const auto& c : cases) {
    auto path = (dir / c.file).string();
    if (c.before) write_file(path, *c.before);
    Json args = c.args;
    args["path"] = path;
    // Both arguments are accepted without effect: the expected answer has no sheet field and
    // reports mode "new" although "edit" was sent.
    args["sheet"] = "ignored";
    args["mode"] = "edit";
    auto r = ok_json("sheet_write", args);
    EXPECT_EQ(read_file(path), c.after) << c.name;
    EXPECT_EQ(r, Json({{"format", "csv"},
                       {"message", "Wrote " + std::to_string(c.message_rows) + " row(s) to " + path + "."},
                       {"mode", "new"},
                       {"path", path},
                       {"status", "saved"},
                       {"written_cells", c.cells},
                       {"written_rows", c.rows}}))
        << c.name;
  }
  // What was written reads back as written.
  auto g = (dir / "g.csv").string();
  EXPECT_EQ(ok_json("sheet_read", {{"path", g}})["rows"], Json::parse(R"([["a,b","say \"hi\"","line\nbreak",""]])"));

  // This file still holds the result of its case above, so the refused writes have real content to
  // preserve.
  auto e = (dir / "e.csv").string();
  auto before = read_file(e);
  EXPECT_EQ(err_of("sheet_write", {{"path", e}, {"cells", {{{"ref", "2B"}, {"value", "x"}}}}}), "bad_cell_ref: '2B'");
  // XFD1048576 is the last cell of a sheet and a valid reference, but padding a text file up to it
  // would take 16384 times 1048576 fields, about 17 thousand million.
  EXPECT_TRUE(err_of("sheet_write", {{"path", e}, {"cells", {{{"ref", "XFD1048576"}, {"value", "x"}}}}})
                  .starts_with("csv_too_large: "));
  EXPECT_EQ(read_file(e), before);
  auto bad = (dir / "bad.csv").string();
  // The byte FF cannot occur in UTF-8, so the second row is unreadable. Merging a cell needs the
  // old content, and the write fails although the cell itself is fine.
  write_file(bad, "a\n\xFF\n");
  EXPECT_TRUE(err_of("sheet_write", {{"path", bad}, {"cells", {{{"ref", "A1"}, {"value", "x"}}}}})
                  .starts_with("Failed to read existing csv row: "));
}

// Every delimited extension is written as sheet_read reads it, so a written file reads back unchanged.
TEST(SheetWriteCsv, WrittenFilesReadBack) {
  TempDir dir;
  // Holds a comma, a tab, quotes and a line break, so whichever separator an extension stands for,
  // some field needs quoting. The last row has two empty fields and must not vanish as a blank
  // line.
  const Json rows = Json::parse(R"([["name","note"],["a,b","tab\there"],["say \"hi\"","line\nbreak"],["",""]])");
  for (const char* file : {"people.tsv", "people.TSV", "people.txt", "people.csv"}) {
    auto path = (dir / file).string();
    // Uses the plain call instead of ok_json so that a failure names the file, and so the
    // extension, it happened with.
    auto w = varnok::testing::call("sheet_write", Json{{"path", path}, {"rows", rows}}.dump());
    ASSERT_TRUE(w.ok) << file << " " << w.json;
    auto r = varnok::testing::call("sheet_read", Json{{"path", path}}.dump());
    ASSERT_TRUE(r.ok) << file << " " << r.json;
    // The answer is a string that itself holds JSON, so it is parsed a second time.
    auto got = Json::parse(varnok::testing::answer_of(r).get<std::string>());
    EXPECT_EQ(got["rows"], rows) << file;
    EXPECT_EQ(got["col_count"], 2) << file;
    // Four rows means that the line break inside quotes did not split a row and that the row of
    // empty fields was kept.
    EXPECT_EQ(got["total_rows"], 4) << file;
  }
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not outlive a
  // change of the variable. The environment belongs to the whole process, so the change also
  // reaches programs started within the scope.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again rather than left empty, as programs can
  // tell the two apart.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Keeps the caller's pointer, so the name must outlive the object; the tests pass string
  // literals.
  const char* name_;
  // No value means the variable was unset, which is distinct from being set to an empty text.
  std::optional<std::string> old_;
};

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so sorting makes the result comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SheetWrite, TildeMeansTheHomeFolder) {
  TempDir dir;
  // HOME points into the temporary folder for the length of the test, so the expanded path cannot
  // reach the real home folder. The answer must carry the expanded path, not the tilde.
  ScopedEnv home("HOME", dir.path().string());
  auto r = ok_json("sheet_write", {{"path", "~/notes/t.csv"}, {"rows", {{"x"}}}});
  EXPECT_EQ(r["path"], (dir / "notes" / "t.csv").string());
  EXPECT_EQ(read_file(dir / "notes" / "t.csv"), "x\n");
}

// An ODS file is edited by converting it to XLSX, writing there and converting back, with a backup
// of the original beside it. The steps go from refusals that leave no trace to one real round
// trip.
TEST(SheetWriteOds, RoundTripThroughLibreOffice) {
  TempDir dir;
  auto tmp = dir / "tmp";
  fs::create_directories(tmp);
  // A private temporary folder makes leftovers visible: whatever remains in it after a write came
  // from that write.
  ScopedEnv tmpdir("TMPDIR", tmp.string());
  // Unlike XLSX and delimited files, an ODS file is not created when missing, as there is nothing
  // to convert.
  auto missing = (dir / "missing.ods").string();
  EXPECT_EQ(err_of("sheet_write", {{"path", missing}, {"rows", {{"a"}}}}), "file_not_found: " + missing);
  EXPECT_FALSE(fs::exists(missing));

  // A small ODS package made by hand, so that only the round trip itself runs LibreOffice.
  auto path = (dir / "report.final.ods").string();
  // The mimetype entry goes in first and uncompressed, as the format requires; zipfile stores
  // entries uncompressed unless told otherwise. Two sheets are needed to tell the written one from
  // the first one.
  python(R"(
import zipfile
z = zipfile.ZipFile(")" + path + R"(", "w")
z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
z.writestr("META-INF/manifest.xml", '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>')
cell = lambda v: '<table:table-cell office:value-type="float" office:value="%s"><text:p>%s</text:p></table:table-cell>' % (v, v) if isinstance(v, int) else '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % v
table = lambda name, rows: '<table:table table:name="%s">%s</table:table>' % (name, "".join("<table:table-row>%s</table:table-row>" % "".join(cell(v) for v in r) for r in rows))
z.writestr("content.xml", '<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body><office:spreadsheet>' + table("Main", [["Name", "Qty"], ["Tea", 3]]) + table("Extra", [["e"]]) + '</office:spreadsheet></office:body></office:document-content>')
z.close()
)");
  auto original = read_file(path);
  {
    // With PATH naming a folder that does not exist, LibreOffice cannot be found. The inner block
    // restores PATH before the real round trip, which needs it.
    ScopedEnv no_path("PATH", (dir / "nothing-here").string());
    EXPECT_EQ(err_of("sheet_write", {{"path", path}, {"rows", {{"a"}}}}),
              "ods_write_requires_libreoffice: direct ODS write is not available and LibreOffice headless was not "
              "found. Ask the user before creating an XLSX copy.");
  }
  EXPECT_TRUE(entries(tmp).empty());

  // Writes to the second sheet, so the conversion has to carry over both sheets and the edit has
  // to land in the named one.
  auto r = ok_json("sheet_write", {{"path", path}, {"sheet", "Extra"}, {"cells", {{{"ref", "B1"}, {"value", "7"}}}}});
  // Only the last extension is split off: "report.final" stays whole, and ".backup" goes between
  // it and ".ods".
  auto backup = (dir / "report.final.backup.ods").string();
  EXPECT_EQ(r["backup"], backup);
  EXPECT_EQ(r["status"], "saved");
  EXPECT_EQ(r["policy"], "roundtrip_with_backup");
  EXPECT_EQ(r["write_result"]["mode"], "edit");
  EXPECT_EQ(r["write_result"]["sheet"], "Extra");
  // The nested result belongs to the XLSX copy in the working folder, which keeps the stem of the
  // original name.
  EXPECT_TRUE(r["write_result"]["path"].get<std::string>().ends_with("/report.final.xlsx"));
  // The readback covers the first sheet even though the write went to Extra, so the edit itself is
  // checked by a separate read below.
  EXPECT_EQ(r["readback"]["sheet"], "Main");
  EXPECT_EQ(r["readback"]["rows"], Json::parse(R"([["Name","Qty"],["Tea","3"]])"));
  EXPECT_EQ(read_file(backup), original);
  EXPECT_EQ(ok_json("sheet_read", {{"path", path}, {"sheet", "Extra"}})["rows"], Json::parse(R"([["e","7"]])"));
  EXPECT_TRUE(entries(tmp).empty()) << "working folder left behind";
}

}  // namespace
