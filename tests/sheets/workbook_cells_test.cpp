// Workbook cells that are not what they first look like: ODS comments, empty shared-string values, Excel's
// escapes, and workbooks a password encrypts.
#include <gtest/gtest.h>

#include "support/sheets.hpp"

using namespace sheets_support;
using varnok::testing::TempDir;

namespace {

fs::path fixture(const char* name) { return varnok::testing::source_dir() / "tests/sheets/fixtures" / name; }

// notes.ods (made by LibreOffice, make_office_fixtures.py): notes on A2, on B3 (the last cell with a value) and
// on the empty E5 beyond the data. A note is neither text nor a reason to widen the sheet.
TEST(WorkbookCells, OdsNotesAreNotCellText) {
  const auto path = fixture("notes.ods").string();
  const auto r = ok_json("sheet_read", {{"path", path}});
  EXPECT_EQ(r["rows"], Json::parse(R"([["Item","Price"],["Lamp","12.5"],["Desk","80"]])"));
  EXPECT_EQ(r["total_rows"], 3);
  EXPECT_EQ(r["col_count"], 2);
}

// A one-sheet package with shared strings, each part as small as a reader takes it: the cases below vary the
// sheet's name, the strings and the rows.
void write_small_xlsx(const std::string& path, const std::string& sheet_name, const std::string& strings, const std::string& rows) {
  python(R"(
import zipfile, sys
path, name, strings, rows = sys.argv[1:]
z = zipfile.ZipFile(path, "w")
z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
z.writestr("_rels/.rels", '<Relationships><Relationship Id="r1" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>')
z.writestr("xl/workbook.xml", '<workbook xmlns:r="r"><sheets><sheet name="' + name + '" sheetId="1" r:id="rId1"/></sheets></workbook>')
z.writestr("xl/_rels/workbook.xml.rels", '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="x/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
z.writestr("xl/sharedStrings.xml", strings)
z.writestr("xl/worksheets/sheet1.xml", '<worksheet><sheetData>' + rows + '</sheetData></worksheet>')
)",
         {path, sheet_name, strings, rows});
}

// A package written here the way Excel writes these cells: an empty <v/> on a shared-string cell, and the
// _xHHHH_ escapes in shared strings, inline strings and sheet names.
TEST(WorkbookCells, XlsxEmptySharedStringsAndEscapes) {
  TempDir dir;
  const auto path = (dir / "escapes.xlsx").string();
  write_small_xlsx(path, "Q_x0031__x0020_totals",
                   R"(<sst count="3" uniqueCount="3"><si><t>Name</t></si><si><t>line one_x000D__x000A_line two</t></si><si><t>_x005F_x0041_ stays, _x0041_ is A, _xD83D__xDE00_</t></si></sst>)",
                   R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
                   R"(<row r="2"><c r="A2" t="s"><v/></c><c r="B2" t="s"><v>2</v></c></row>)"
                   R"(<row r="3"><c r="A3" t="inlineStr"><is><t>tab_x0009_here</t></is></c><c r="B3" t="s"><v></v></c></row>)");
  const auto r = ok_json("sheet_read", {{"path", path}});
  EXPECT_EQ(r["sheet"], "Q1 totals");
  EXPECT_EQ(r["rows"], Json::parse(R"([["Name","line one\r\nline two"],["","_x0041_ stays, A is A, 😀"],["tab\there",""]])"));
}

// A shared-string index that is only a blank names no string, and one with blanks around it names its string:
// the quick range scan and the full reader agree on both, so the sheet is as wide with a row limit as without.
TEST(WorkbookCells, XlsxBlankAndPaddedSharedStringIndexes) {
  TempDir dir;
  const auto path = (dir / "indexes.xlsx").string();
  write_small_xlsx(path, "Data", R"(<sst count="2" uniqueCount="2"><si><t>Name</t></si><si><t>Lamp</t></si></sst>)",
                   R"(<row r="1"><c r="A1" t="s"><v> </v></c><c r="B1" t="s"><v>0</v></c></row>)"
                   R"(<row r="2"><c r="B2" t="s"><v> 1 </v></c></row>)");
  const Json want = Json::parse(R"([["Name"],["Lamp"]])");
  EXPECT_EQ(ok_json("sheet_read", {{"path", path}})["rows"], want);
  EXPECT_EQ(ok_json("sheet_read", {{"path", path}, {"maxRows", 5}})["rows"], want);
  EXPECT_EQ(ok_json("sheet_profile", {{"path", path}})["columns"].size(), 1u);
}

// protected.ods is LibreOffice's, saved with a password; protected.xlsx the compound file a password makes of
// an OOXML workbook (make_encrypted_xlsx.py).
TEST(WorkbookCells, PasswordProtectedWorkbooks) {
  const std::string why =
      "the workbook is protected by a password; remove the password in a spreadsheet program and save it again";
  for (const char* name : {"protected.ods", "protected.xlsx"}) {
    const auto path = fixture(name).string();
    EXPECT_EQ(err_of("sheet_read", {{"path", path}}), "Failed to open spreadsheet " + path + ": " + why) << name;
    EXPECT_EQ(err_of("sheet_profile", {{"path", path}}), "Failed to open spreadsheet " + path + ": " + why) << name;
  }
  // Under another extension the content still tells.
  TempDir dir;
  const auto renamed = (dir / "book.dat").string();
  fs::copy_file(fixture("protected.xlsx"), renamed);
  EXPECT_EQ(err_of("sheet_read", {{"path", renamed}}), "Failed to open spreadsheet " + renamed + ": " + why);
}

}  // namespace
