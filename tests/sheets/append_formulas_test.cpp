// Appending rows and writing formula inputs, on workbooks made by LibreOffice, openpyxl and our own writer, read
// back by sheet_read, openpyxl and LibreOffice.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sheets.hpp"

using namespace sheets_support;
using varnok::testing::read_file;
using varnok::testing::TempDir;
using varnok::testing::write_file;

namespace {

// Sheet1: a header and three rows, a merged note beside them; Summary: totals over Sheet1.
const char* kOpenpyxlBook = R"~(
import openpyxl, sys
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Sheet1"
for r in [["Item", "Qty", "Price"], ["Pen", 10, 1.5], ["Ink", 20, 2.25], ["Pad", 30, 4]]:
    ws.append(r)
ws["E2"] = "note"
ws.merge_cells("E2:F3")
s = wb.create_sheet("Summary")
s["A1"] = "Totals"
s.merge_cells("A1:B1")
s["A2"] = "=SUM(Sheet1!B2:B4)"
s["B2"] = "=Sheet1!B2*Sheet1!C2"
wb.save(sys.argv[1])
)~";

// Gives the formula cells of a workbook the results they had before a change: what a spreadsheet program that
// saved the file would have left there.
const char* kStaleResults = R"~(
import zipfile, sys, re, shutil
src, results = sys.argv[1], dict(a.split("=", 1) for a in sys.argv[2:])
tmp = src + ".tmp"
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename.startswith("xl/worksheets/"):
            text = data.decode()
            for ref, value in results.items():
                text = re.sub(r'(<c r="%s"[^>]*>)(<f>[^<]*</f>)(<v>[^<]*</v>|<v/>)?' % ref,
                              lambda m: m.group(1) + m.group(2) + "<v>" + value + "</v>", text)
            data = text.encode()
        zout.writestr(item, data)
shutil.move(tmp, src)
)~";

// A new maker needs a branch in make_book and in maker_name, and a place in the lists the tests
// loop over.
enum class Maker { LibreOffice, Openpyxl, Ours, LibreOfficeOds };

// The flag is false for the ods book, for which the tests skip the checks that open the file with
// openpyxl or look into its xlsx parts.
struct Book {
  std::string path;
  bool xlsx = true;
};

// The same workbook as each maker writes it.
Book make_book(Maker maker, const TempDir& dir, const fs::path& profile) {
  // The seed has a folder of its own because LibreOffice names its output after the input:
  // "book.xlsx" converted into the same folder would fall on the seed itself.
  const fs::path seed = dir / "seed" / "book.xlsx";
  fs::create_directories(seed.parent_path());
  python(kOpenpyxlBook, {seed.string()});
  switch (maker) {
    case Maker::Openpyxl: {
      auto path = (dir / "openpyxl.xlsx").string();
      // openpyxl writes formulas without computing them, so the copy holds no results until the
      // script below puts in 60, which is 10 + 20 + 30, and 15, which is 10 * 1.5.
      fs::copy_file(seed, path);
      // As a program that computed the totals before would have left them.
      python(kStaleResults, {path, "A2=60", "B2=15"});
      return {path};
    }
    case Maker::LibreOffice:
    case Maker::LibreOfficeOds: {
      const bool ods = maker == Maker::LibreOfficeOds;
      // The format asked for decides both the extension and the xlsx flag of the returned book;
      // the stem "book" comes from the seed.
      EXPECT_TRUE(soffice_convert(seed, ods ? "ods" : "xlsx", dir.path(), profile));
      return {(dir / (ods ? "book.ods" : "book.xlsx")).string(), !ods};
    }
    case Maker::Ours: {
      auto path = (dir / "ours.xlsx").string();
      // The numbers are handed over as texts, and the tests expect openpyxl to read them back as
      // numbers. No sheet is named, so the formulas below count on the first sheet being called
      // Sheet1.
      ok_json("sheet_write", {{"path", path},
                                                            {"rows", Json::parse(R"~([["Item","Qty","Price"],["Pen","10","1.5"],["Ink","20","2.25"],
                                                       ["Pad","30","4"]])~")}});
      // Summary is written second because its formulas read cells that the first call puts in
      // place.
      ok_json("sheet_write", {{"path", path},
                              {"sheet", "Summary"},
                              {"rows", Json::parse(R"~([["Totals"],["=SUM(Sheet1!B2:B4)","=Sheet1!B2*Sheet1!C2"]])~")}});
      return {path};
    }
  }
  return {};
}

// The name serves as a label in failures and also as the file stem of the staged copies, so two
// makers must not share one: the CSV exports are told apart by stem alone.
std::string maker_name(Maker m) {
  switch (m) {
    case Maker::LibreOffice: return "LibreOffice xlsx";
    case Maker::Openpyxl: return "openpyxl";
    case Maker::Ours: return "our writer";
    case Maker::LibreOfficeOds: return "LibreOffice ods";
  }
  return "";
}

// The first column of each row sheet_read gives.
std::vector<std::string> first_column(const Json& read) {
  // An empty row gives an empty text instead of being skipped, so the position in the list still
  // tells the row.
  std::vector<std::string> out;
  for (const auto& row : read["rows"]) out.push_back(row.empty() ? "" : row[0].get<std::string>());
  return out;
}

// A copy of a workbook as it stands now, named `name` (its extension kept) in `folder`, for LibreOffice to open
// later together with others in one start.
fs::path staged(const std::string& file, const fs::path& folder, const std::string& name) {
  // The tests that loop over makers have a temporary folder for each pass, gone when the pass
  // ends. The copy goes to a folder that outlives the loop, where one LibreOffice start can serve
  // all the books.
  fs::create_directories(folder);
  const fs::path copy = folder / (name + fs::path(file).extension().string());
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  return copy;
}

// The first field of each line of LibreOffice's CSV export of the first sheet, for each file.
std::vector<std::vector<std::string>> soffice_first_columns(const std::vector<fs::path>& files, const TempDir& dir,
                                                            const fs::path& profile) {
  // The results come in the order of the files, so callers can match them by index with a list of
  // names. The files need different stems, since the output folder is shared.
  const fs::path out = dir / "csv-export";
  fs::create_directories(out);
  EXPECT_TRUE(soffice_convert_all(files, "csv", out, profile));
  std::vector<std::vector<std::string>> all;
  for (const auto& file : files) {
    const fs::path csv = out / (file.stem().string() + ".csv");
    // Python's csv module takes the quoting apart, so a comma inside the first field does no harm.
    // Blank rows are left out, and a first field must not contain a line break, because the output
    // is cut into lines below.
    auto lines = python(R"~(
import csv, sys
for row in csv.reader(open(sys.argv[1], newline="")):
    if row: print(row[0])
)~",
                        {csv.string()});
    std::vector<std::string> got;
    // The loop counts on print ending each line with a line feed: the start then moves just past
    // it, and after the last line it equals the size and the loop stops.
    std::size_t at = 0;
    while (at < lines.size()) {
      auto nl = lines.find('\n', at);
      got.push_back(lines.substr(at, nl - at));
      at = nl + 1;
    }
    // The export is removed so that a later call with the same stem cannot read an old one if its
    // own conversion fails.
    fs::remove(csv);
    all.push_back(std::move(got));
  }
  return all;
}

std::vector<std::string> soffice_first_column(const std::string& file, const TempDir& dir, const fs::path& profile) {
  return soffice_first_columns({file}, dir, profile)[0];
}

// The rows of a sheet as openpyxl sees them (values as computed when data_only).
Json openpyxl_rows(const std::string& path, const std::string& sheet, bool data_only) {
  // The rows are cut to three columns, which leaves out the merged note in E2:F3. With data_only
  // openpyxl gives the result stored beside a formula, or null where none is stored; without it,
  // the formula text.
  return python_json(R"~(
wb = openpyxl.load_workbook(sys.argv[1], data_only=sys.argv[3] == "1")
print(json.dumps([[c for c in row[:3]] for row in wb[sys.argv[2]].iter_rows(values_only=True)], default=str))
)~",
                     {path, sheet, data_only ? "1" : "0"});
}

// The Summary values that LibreOffice holds after opening each file with its default settings.
std::vector<Json> soffice_summaries(const std::vector<fs::path>& files, const TempDir& dir, const fs::path& profile) {
  // LibreOffice opens each file and saves it again as xlsx, so the results stored in the new file
  // are the ones it held. openpyxl computes nothing itself and just reads them out.
  const fs::path out = dir / "lo-open";
  fs::create_directories(out);
  EXPECT_TRUE(soffice_convert_all(files, "xlsx", out, profile));
  std::vector<Json> all;
  for (const auto& file : files) {
    auto got = openpyxl_rows((out / (file.stem().string() + ".xlsx")).string(), "Summary", true);
    // Index 1 is row 2, where both formulas stand. A sheet with fewer rows gives null, which fails
    // the caller's comparison instead of reading past the end.
    all.push_back(got.size() > 1 ? got[1] : Json());
  }
  fs::remove_all(out);
  return all;
}

// The header and the three rows from make_book, then the two rows the append test adds.
const std::vector<std::string> kAppended = {"Item", "Pen", "Ink", "Pad", "Cap", "Nib"};

// Appends twice to each maker's book and checks the place reported, the rows read back and, for
// xlsx, that the old row XML is still there unchanged. LibreOffice comes last, once for all the
// books.
TEST(SheetAppend, RowsLandAfterTheLastRowOfEveryMakersWorkbook) {
  TempDir checks;
  std::vector<fs::path> for_soffice;
  std::vector<std::string> makers;
  for (Maker maker : {Maker::LibreOffice, Maker::Openpyxl, Maker::Ours, Maker::LibreOfficeOds}) {
    SCOPED_TRACE(maker_name(maker));
    TempDir dir;
    const fs::path profile = dir / "profile";
    Book book = make_book(maker, dir, profile);
    // Keeps the XML of the rows before the append; 11 is the length of "<sheetData>". The ods book
    // has no such part and gets an empty text.
    const std::string before = book.xlsx ? python(R"~(
import zipfile, sys, re
z = zipfile.ZipFile(sys.argv[1])
s = z.read("xl/worksheets/sheet1.xml").decode()
print(s[s.index("<sheetData>") + 11:s.index("</sheetData>")])
)~",
                                                  {book.path})
                                         : "";
    // No sheet is named, so the row goes to the first one. Its rows 1 to 4 are taken, so the new
    // row has to land at A5.
    auto first = ok_json("sheet_write", {{"path", book.path},
                                                                                  {"mode", "append"},
                                         {"rows", Json::parse(R"~([["Cap","1","0.5"]])~")}});
    auto second = ok_json("sheet_write", {{"path", book.path},
                                                                                    {"mode", "append"},
                                          {"rows", Json::parse(R"~([["Nib","2","0.75"]])~")}});
    // For the ods book the outcome of the write sits one level deeper, under "write_result".
    const Json& a1 = book.xlsx ? first : first["write_result"];
    const Json& a2 = book.xlsx ? second : second["write_result"];
    EXPECT_EQ(a1["appended_at"], "A5");
    EXPECT_EQ(a1["appended_range"], "A5:C5");
    // The second append has to count the row added by the first.
    EXPECT_EQ(a2["appended_at"], "A6");

    auto read = ok_json("sheet_read", {{"path", book.path}});
    EXPECT_EQ(first_column(read), kAppended);
    ASSERT_EQ(read["rows"].size(), 6u);
    // The note in columns E and F can make a row of the sheet wider than the data, so just the
    // first three fields are compared.
    EXPECT_EQ(Json(std::vector<Json>(read["rows"][5].begin(), read["rows"][5].begin() + 3)),
              Json::parse(R"~(["Nib","2","0.75"])~"));
    // The copy is made before this pass ends and its folder goes away.
    for_soffice.push_back(staged(book.path, checks / "books", maker_name(maker)));
    makers.push_back(maker_name(maker));
    if (!book.xlsx) continue;
    auto rows = openpyxl_rows(book.path, "Sheet1", false);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][0], "Item");
    EXPECT_EQ(rows[3], Json::parse(R"~(["Pad",30,4])~"));
    // The row was given as the texts "2" and "0.75", and openpyxl has to find numbers in the
    // cells.
    EXPECT_EQ(rows[5], Json::parse(R"~(["Nib",2,0.75])~"));
    // The rows that were there stand in the sheet as the maker wrote them.
    auto kept = python(R"~(
import zipfile, sys
s = zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet1.xml").decode()
print(s[s.index("<sheetData>") + 11:s.index("</sheetData>")].startswith(sys.argv[2].rstrip("\n")))
)~",
                       {book.path, before});
    // The old row XML has to be a prefix of the new. The script strips the line end that print
    // added to the saved text, or the prefix would not match.
    EXPECT_EQ(kept, "True\n");
  }
  // LibreOffice reads the appended rows of every maker's workbook.
  const auto columns = soffice_first_columns(for_soffice, checks, checks / "profile");
  for (std::size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(columns[i], kAppended) << makers[i];
}

// A file that does not exist yet and a sheet that does not exist yet both take the first row
// appended to them at row 1.
TEST(SheetAppend, EmptyOrMissingSheetsStartAtTheFirstRow) {
  TempDir dir;
  auto path = (dir / "book.xlsx").string();
  auto made = ok_json("sheet_write", {{"path", path}, {"mode", "append"}, {"rows", Json::parse(R"~([["a"],["b"]])~")}});
  EXPECT_EQ(made["appended_at"], "A1");
  EXPECT_EQ(made["appended_range"], "A1:A2");
  // Of startCell "C9" the column is kept, while the row gives way to the append position: on the
  // new sheet that is C1.
  auto other = ok_json("sheet_write",
                       {{"path", path}, {"sheet", "More"}, {"mode", "append"}, {"startCell", "C9"}, {"rows", Json::parse(R"~([["x","y"]])~")}});
  EXPECT_EQ(other["appended_at"], "C1");
  // Without a sheet name the append goes back to the first sheet, not to "More", which was written
  // last; two rows are there, so it lands at A3.
  auto again = ok_json("sheet_write", {{"path", path}, {"mode", "append"}, {"rows", Json::parse(R"~([["c"]])~")}});
  EXPECT_EQ(again["appended_at"], "A3");
  EXPECT_EQ(first_column(ok_json("sheet_read", {{"path", path}})), (std::vector<std::string>{"a", "b", "c"}));
}

// Checks that appended lines take over the file's line end, delimiter and quoting, and that short
// rows are filled up to its width: "4" in a file of three columns becomes "4,,".
TEST(SheetAppend, CsvGainsLinesInItsOwnStyle) {
  struct Case {
    const char* name;
    std::string file;
    Json rows;
    std::string added;  // what the file gains
    // The position counts records, not lines of text: a quoted field with a line break still makes
    // one row, so the next is A3. The blank line at the end is not counted, though it stays in the
    // file.
    const char* at;
  };
  const std::vector<Case> cases = {
      {"crlf and quotes", "Item,Note\r\n\"Pen, blue\",\"said \"\"hi\"\"\"\r\nInk,plain\r\n",
       Json::parse(R"~([["Cap","a, b"],["Nib","x\"y"]])~"), "Cap,\"a, b\"\r\nNib,\"x\"\"y\"\r\n", "A4"},
      {"no final line end", "a,b,c\n1,2,3", Json::parse(R"~([["4"]])~"), "\n4,,\n", "A3"},
      {"semicolons", "a;b\n1;2\n", Json::parse(R"~([["3","4;5"]])~"), "3;\"4;5\"\n", "A3"},
      {"every field quoted", "\"a\",\"b\"\n\"1\",\"2\"\n", Json::parse(R"~([["3"]])~"), "\"3\",\"\"\n", "A3"},
      {"blank lines at the end", "a\n1\n\n", Json::parse(R"~([["2"]])~"), "2\n", "A3"},
      {"quoted line break", "a,b\n\"x\ny\",z\n", Json::parse(R"~([["p","q"]])~"), "p,q\n", "A3"},
  };
  TempDir dir;
  const fs::path profile = dir / "profile";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = (dir / "t.csv").string();
    write_file(path, c.file);
    auto r = ok_json("sheet_write", {{"path", path}, {"mode", "append"}, {"rows", c.rows}});
    EXPECT_EQ(r["appended_at"], c.at);
    EXPECT_EQ(r["mode"], "append");
    // Comparing whole contents shows that the old bytes stay as they were, and that a line end is
    // put in first where the file had none.
    EXPECT_EQ(read_file(path), c.file + c.added);
  }
  // Twice onto a file with a header and quoted fields, read back by every reader.
  auto path = (dir / "people.csv").string();
  write_file(path, "Item,Note\n\"Pen, blue\",\"said \"\"hi\"\"\"\n");
  ok_json("sheet_write", {{"path", path}, {"mode", "append"}, {"rows", Json::parse(R"~([["Cap","one, two"]])~")}});
  ok_json("sheet_write", {{"path", path}, {"mode", "append"}, {"rows", Json::parse(R"~([["Nib","x"]])~")}});
  const std::vector<std::string> want = {"Item", "Pen, blue", "Cap", "Nib"};
  EXPECT_EQ(first_column(ok_json("sheet_read", {{"path", path}})), want);
  // LibreOffice and Python's csv module judge the quoting independently of the code that wrote it.
  EXPECT_EQ(soffice_first_column(path, dir, profile), want);
  EXPECT_EQ(python("import csv,sys\nprint([r[1] for r in csv.reader(open(sys.argv[1], newline=''))])", {path}),
            "['Note', 'said \"hi\"', 'one, two', 'x']\n");
}

// A line added after an open quote would become part of the unfinished field, so the append has to
// fail and leave the bytes as they were.
TEST(SheetAppend, CsvEndingInsideAQuoteIsRefusedUntouched) {
  TempDir dir;
  auto path = (dir / "open.csv").string();
  write_file(path, "a,b\n\"unfinished,1\n");
  auto err = err_of("sheet_write", {{"path", path}, {"mode", "append"}, {"rows", Json::parse(R"~([["x"]])~")}});
  EXPECT_EQ(err, "Failed to append to csv " + path + ": the file ends inside a quoted field");
  EXPECT_EQ(read_file(path), "a,b\n\"unfinished,1\n");
}

// Changes an input on Sheet1 and expects the new results on Summary from sheet_read, from openpyxl
// for the xlsx books, and from LibreOffice.
TEST(SheetFormulas, EveryReaderSeesResultsForTheNewInputs) {
  TempDir checks;
  std::vector<fs::path> for_soffice;
  std::vector<std::string> makers;
  for (Maker maker : {Maker::LibreOffice, Maker::Openpyxl, Maker::Ours, Maker::LibreOfficeOds}) {
    SCOPED_TRACE(maker_name(maker));
    TempDir dir;
    const fs::path profile = dir / "profile";
    Book book = make_book(maker, dir, profile);
    // Qty 10 -> 50: the total goes from 60 to 100, the product from 15 to 75.
    auto r = ok_json("sheet_write",
                     {{"path", book.path}, {"cells", Json::parse(R"~([{"ref":"B2","value":"50"}])~")}});
    if (book.xlsx) {
      // Both Summary formulas read B2, so two cells are recalculated. The counter is checked for
      // xlsx alone.
      EXPECT_EQ(r["recalculated_cells"], 2);
      EXPECT_FALSE(r.contains("needs_recalculation"));
    }
    auto read = ok_json("sheet_read", {{"path", book.path}, {"sheet", "Summary"}});
    EXPECT_EQ(read["rows"][1], Json::parse(R"~(["100","75"])~"));
    if (book.xlsx) {
      // sheet_read gave texts; openpyxl has to find the results stored as numbers.
      EXPECT_EQ(openpyxl_rows(book.path, "Summary", true)[1], Json::parse("[100, 75]"));
    }
    for_soffice.push_back(staged(book.path, checks / "books", maker_name(maker)));
    makers.push_back(maker_name(maker));
  }
  // LibreOffice, opening each workbook, holds the same results.
  const auto summaries = soffice_summaries(for_soffice, checks, checks / "profile");
  for (std::size_t i = 0; i < summaries.size(); ++i) EXPECT_EQ(summaries[i], Json::parse("[100, 75]")) << makers[i];
}

// When a result cannot be computed after its input changed, the old one must not stay behind as if
// it were current. The cell then reads as "#RECALC!", the file stores no result for it, and
// programs are asked to compute on load.
TEST(SheetFormulas, ResultsThatCannotBeComputedAreDroppedNotKept) {
  TempDir dir;
  const fs::path profile = dir / "profile";
  auto path = (dir / "book.xlsx").string();
  fs::copy_file(make_book(Maker::Openpyxl, dir, profile).path, path);
  python(kStaleResults, {path, "A2=60", "B2=15"});

  struct Case {
    const char* name;
    bool hide_soffice;  // no LibreOffice on the search path
    std::string formula;
  };
  // In the first case nothing can be computed, so both results go. In the second just the XLOOKUP
  // cell fails, and the product beside it still gets its new value.
  const std::vector<Case> cases = {
      {"no calculation engine", true, "=SUM(Sheet1!B2:B4)"},
      {"a function the engine lacks", false, "=_xlfn.XLOOKUP(\"Pen\",Sheet1!A2:A4,Sheet1!B2:B4)"},
  };
  std::vector<fs::path> for_soffice;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = (dir / (std::string(c.name) + ".xlsx")).string();
    fs::copy_file(path, copy);
    // The formula under test goes in first, with an old result beside it, as a program would have left it.
    ok_json("sheet_write", {{"path", copy}, {"sheet", "Summary"}, {"cells", Json::array({{{"ref", "A2"}, {"value", c.formula}}})}});
    // The write above may itself compute or drop results, so the old ones are put in again for the
    // write under test to deal with.
    python(kStaleResults, {copy, "A2=60", "B2=15"});

    // PATH belongs to the whole process. It is put back right after the one call that must not
    // find LibreOffice, because the check at the end of the test needs it again.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    if (c.hide_soffice) setenv("PATH", (dir / "nothing-here").c_str(), 1);
    auto r = ok_json("sheet_write", {{"path", copy}, {"cells", Json::parse(R"~([{"ref":"B2","value":"50"}])~")}});
    setenv("PATH", saved_path.c_str(), 1);
    // The number differs between the cases, two cells without an engine and at least one with it,
    // so just the lower bound is checked.
    EXPECT_GE(r["needs_recalculation"].get<int>(), 1);

    auto read = ok_json("sheet_read", {{"path", copy}, {"sheet", "Summary"}});
    EXPECT_EQ(read["rows"][1][0], "#RECALC!");
    EXPECT_GE(read["needs_recalculation"].get<int>(), 1);
    auto cached = openpyxl_rows(copy, "Summary", true)[1];
    EXPECT_TRUE(cached[0].is_null()) << cached;
    // Without an engine the product is dropped too; with one it is 50 * 1.5 = 75.
    if (c.hide_soffice) EXPECT_TRUE(cached[1].is_null()) << cached;
    else EXPECT_EQ(cached[1], 75);
    for_soffice.push_back(staged(copy, dir / "written", c.name));
    auto calc = python(R"~(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1])
print('fullCalcOnLoad="1"' in z.read("xl/workbook.xml").decode(), "xl/calcChain.xml" in z.namelist())
)~",
                       {copy});
    // The flag makes a program that opens the file compute the formulas, and the stored
    // calculation order must be gone from the archive.
    EXPECT_EQ(calc, "True False\n");
  }
  // LibreOffice, opening the files, does not show the stale total either.
  auto summaries = soffice_summaries(for_soffice, dir, profile);
  // What LibreOffice makes of XLOOKUP is left open here; what counts is that the old 60 does not
  // come back. The order of summaries matches that of cases.
  for (std::size_t i = 0; i < summaries.size(); ++i) EXPECT_NE(summaries[i][0], 60) << cases[i].name;
}

// In a workbook without formulas the write must not report a recalculation or add calcPr, the
// element that carries the load flag.
TEST(SheetFormulas, WritesWithoutFormulasLeaveTheWorkbookAlone) {
  TempDir dir;
  auto path = (dir / "plain.xlsx").string();
  ok_json("sheet_write", {{"path", path}, {"rows", Json::parse(R"~([["a","1"]])~")}});
  auto r = ok_json("sheet_write", {{"path", path}, {"cells", Json::parse(R"~([{"ref":"B1","value":"2"}])~")}});
  EXPECT_FALSE(r.contains("recalculated_cells"));
  EXPECT_EQ(python("import zipfile,sys\nprint('calcPr' in zipfile.ZipFile(sys.argv[1]).read('xl/workbook.xml').decode())",
                   {path}),
            "False\n");
}

// Results are recalculated when a formula reads a changed cell, and are otherwise kept byte for
// byte. The hidden LibreOffice makes the difference visible: a needless attempt would turn 60 and
// 15 into "#RECALC!".
TEST(SheetFormulas, WritesNoFormulaReadsKeepEveryResult) {
  TempDir dir;
  const fs::path profile = dir / "profile";
  const std::string original = make_book(Maker::Openpyxl, dir, profile).path;
  // The Summary formula cells as stored, and whether the workbook asks for a recalculation on load.
  const char* kState = R"~(
import zipfile, sys, re
z = zipfile.ZipFile(sys.argv[1])
s = z.read("xl/worksheets/sheet2.xml").decode()
print(re.findall(r'<c r="[AB]2".*?</c>', s), "fullCalcOnLoad" in z.read("xl/workbook.xml").decode())
)~";
  // Summary was the second sheet created, hence sheet2.xml in the script. Each case that must not
  // recalculate is compared with this text.
  const std::string before = python(kState, {original});

  struct Case {
    const char* name;
    Json args;
    bool recalculates;
  };
  // The append lands in row 5, just below B2:B4, and D9 is read by neither formula. C2 feeds the
  // product alone, yet both results are expected to go, so one affected formula means a
  // recalculation of both.
  const std::vector<Case> cases = {
      {"append below the SUM range", {{"mode", "append"}, {"rows", Json::parse(R"~([["Cap","1","0.5"]])~")}}, false},
      {"a cell of the formulas' own sheet", {{"sheet", "Summary"}, {"cells", Json::parse(R"~([{"ref":"D9","value":"7"}])~")}},
       false},
      {"a new sheet", {{"sheet", "Notes"}, {"rows", Json::parse(R"~([["x","1"]])~")}}, false},
      {"an input of the product", {{"cells", Json::parse(R"~([{"ref":"C2","value":"3"}])~")}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = (dir / (std::string(c.name) + ".xlsx")).string();
    fs::copy_file(original, path);
    // The cases are constant and share one original, so each pass adds its own path to a copy of
    // the arguments.
    Json args = c.args;
    args["path"] = path;
    Json r;
    {
      // Without LibreOffice a recalculation would drop the results, which shows it was attempted.
      NoSoffice hidden(dir / "nothing-here");
      // The result is declared outside the block because the object that hides LibreOffice lives
      // just until the closing brace.
      r = ok_json("sheet_write", args);
    }
    auto read = ok_json("sheet_read", {{"path", path}, {"sheet", "Summary"}});
    const Json totals = {read["rows"][1][0], read["rows"][1][1]};
    if (c.recalculates) {
      EXPECT_EQ(r["needs_recalculation"], 2) << r;
      EXPECT_EQ(totals, Json::parse(R"~(["#RECALC!","#RECALC!"])~"));
      continue;
    }
    // The counter is present and 0 here, unlike in a workbook without formulas, where it is
    // absent.
    EXPECT_EQ(r["recalculated_cells"], 0) << r;
    EXPECT_FALSE(r.contains("needs_recalculation")) << r;
    EXPECT_EQ(totals, Json::parse(R"~(["60","15"])~"));
    EXPECT_FALSE(read.contains("needs_recalculation"));
    EXPECT_EQ(python(kState, {path}), before);
  }
}

}  // namespace
