// sheet_read, sheet_query and sheet_profile through the real dispatcher, on files made by independent tools.
#include <gtest/gtest.h>

#include "support/sheets.hpp"

using namespace sheets_support;
using varnok::testing::TempDir;
using varnok::testing::write_file;

namespace {

// The same little workbook in every format: XLSX from openpyxl, ODS and XLS converted by LibreOffice,
// XLSB written by the npm "xlsx" package (committed fixture and its generator).
class Formats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    python(R"(
import openpyxl, sys
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "People"
for row in [["Name", "City", "Amount", "Paid"], ["Anna", "Budapest", 1200, True],
            ["Béla", "Szeged", 0.5, False], ["Cecil", "Budapest", -7, True]]:
    ws.append(row)
wb.create_sheet("Second").append(["x"])
wb["Second"].append([1])
wb.save(")" + (dir_->path() / "people.xlsx").string() + R"(")
)");
    auto profile = dir_->path() / "lo-profile";
    converted_ = soffice_convert(dir_->path() / "people.xlsx", "ods", dir_->path(), profile) &&
                 soffice_convert(dir_->path() / "people.xlsx", "xls", dir_->path(), profile);
    fs::copy_file(varnok::testing::source_dir() / "tests/sheets/fixtures/people.xlsb", dir_->path() / "people.xlsb");
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline TempDir* dir_ = nullptr;
  static inline bool converted_ = false;
};

const Json kPeople = Json::parse(R"([["Name","City","Amount","Paid"],["Anna","Budapest","1200","true"],
  ["Béla","Szeged","0.5","false"],["Cecil","Budapest","-7","true"]])");

TEST_F(Formats, EveryFormatReadsTheSameRows) {
  ASSERT_TRUE(converted_) << "LibreOffice conversion failed";
  for (std::string name : {"people.xlsx", "people.ods", "people.xls", "people.xlsb"}) {
    auto path = (dir_->path() / name).string();
    auto r = ok_json("sheet_read", {{"path", path}});
    // Booleans: LibreOffice stores them as 1 and 0 in ODS, and the XLS library skips them.
    Json want = kPeople;
    if (name == "people.ods" || name == "people.xls")
      for (std::size_t i = 1; i < want.size(); ++i)
        want[i][3] = name == "people.ods" ? (want[i][3] == "true" ? "1" : "0") : "";
    EXPECT_EQ(r["rows"], want) << name;
    EXPECT_EQ(r["sheet"], "People") << name;
    EXPECT_EQ(r["total_rows"], 4) << name;
    EXPECT_EQ(r["col_count"], 4) << name;
    auto second = ok_json("sheet_read", {{"path", path}, {"sheet", "SECOND"}});
    EXPECT_EQ(second["sheet"], "Second") << name;
    EXPECT_EQ(second["rows"], Json::parse(R"([["x"],["1"]])")) << name;
    EXPECT_EQ(err_of("sheet_read", {{"path", path}, {"sheet", "Third"}}),
              "sheet_not_found: 'Third'. Available: People, Second")
        << name;
    EXPECT_EQ(err_of("sheet_read", {{"path", path}, {"sheet", " People"}}),
              "sheet_not_found: ' People'. Available: People, Second");
  }
}

TEST_F(Formats, QueryAndProfileOfAWorkbook) {
  auto path = (dir_->path() / "people.xlsx").string();
  auto q = ok_json("sheet_query", {{"path", path},
                                   {"query", {{"group_by", {"city"}}, {"aggregate", {{{"op", "sum"}, {"column", "Amount"}}}}}}});
  EXPECT_EQ(q["groups"], Json::parse(R"([{"aggregates":{"sum_Amount":1193.0},"key":{"City":"Budapest"},"matched_rows":2},
    {"aggregates":{"sum_Amount":0.5},"key":{"City":"Szeged"},"matched_rows":1}])"));
  auto p = ok_json("sheet_profile", {{"path", path}});
  EXPECT_EQ(p["columns"][2]["type"], "number");
  EXPECT_EQ(p["columns"][3]["type"], "text");
  EXPECT_EQ(p["sheet"], "People");
}

TEST(SheetRead, WorkbookUsedRangeDatesAndErrors) {
  TempDir dir;
  auto path = (dir / "REPORT.XLSX").string();
  python(R"(
import openpyxl, datetime
wb = openpyxl.Workbook()
ws = wb.active
ws["C3"] = 5.0
ws["D3"] = datetime.date(2024, 1, 15)
ws["C4"] = "#N/A"
ws["C4"].data_type = "e"
ws["E5"] = True
wb.save(")" + path + R"(")
)");
  auto r = ok_json("sheet_read", {{"path", path}});
  EXPECT_EQ(r["rows"], Json::parse(R"([["5","45306",""],["#N/A","",""],["","","true"]])"));
  EXPECT_EQ(r["col_count"], 3);
}

TEST(SheetRead, DelimitedText) {
  TempDir dir;
  struct Row {
    const char* name;
    std::string content;
    Json args;
    const char* want;
  };
  const Row rows[] = {
      {"people.TSV", "a\tb\n", {{"sheet", "ignored"}},
       R"({"col_count":1,"row_count":1,"rows":[["a\tb"]],"sheet":"csv","total_rows":1,"truncated":false})"},
      {"ragged.csv", "a,b,c\nd\n1,2,3,4,5\n", Json::object(),
       R"({"col_count":5,"row_count":3,"rows":[["a","b","c"],["d"],["1","2","3","4","5"]],"sheet":"csv","total_rows":3,"truncated":false})"},
      {"bom.csv", "\xEF\xBB\xBFx,y\r\n1,2\r\n", Json::object(),
       R"({"col_count":2,"row_count":2,"rows":[["x","y"],["1","2"]],"sheet":"csv","total_rows":2,"truncated":false})"},
      {"quoted.csv", "\"a,\"\"b\"\"\",c\n", Json::object(),
       R"({"col_count":2,"row_count":1,"rows":[["a,\"b\"","c"]],"sheet":"csv","total_rows":1,"truncated":false})"},
      {"five.csv", "1\n2\n3\n4\n5\n", {{"maxRows", 2}},
       R"({"col_count":1,"row_count":2,"rows":[["1"],["2"]],"sheet":"csv","total_rows":5,"truncated":true})"},
      {"five5.csv", "1\n2\n3\n4\n5\n", {{"maxRows", 5}},
       R"({"col_count":1,"row_count":5,"rows":[["1"],["2"],["3"],["4"],["5"]],"sheet":"csv","total_rows":5,"truncated":false})"},
      {"zero.csv", "1\n2\n", {{"maxRows", 0}},
       R"({"col_count":0,"row_count":0,"rows":[],"sheet":"csv","total_rows":2,"truncated":true})"},
      {"empty.csv", "", {{"maxRows", 0}},
       R"({"col_count":0,"row_count":0,"rows":[],"sheet":"csv","total_rows":0,"truncated":false})"},
  };
  for (const auto& r : rows) {
    auto path = (dir / r.name).string();
    write_file(path, r.content);
    Json args = r.args;
    args["path"] = path;
    Json want = Json::parse(r.want);
    want["path"] = path;
    EXPECT_EQ(ok_json("sheet_read", args), want) << r.name;
  }
}

TEST(SheetRead, Errors) {
  TempDir dir;
  auto missing = (dir / "missing.xlsx").string();
  EXPECT_EQ(err_of("sheet_read", {{"path", missing}}), "file_not_found: " + missing);
  auto bad_utf8 = (dir / "bad.csv").string();
  write_file(bad_utf8, "a,b\n\xFF\xFE,c\n");
  EXPECT_TRUE(err_of("sheet_read", {{"path", bad_utf8}}).starts_with("Failed to read csv row: "));
  EXPECT_TRUE(err_of("sheet_profile", {{"path", bad_utf8}}).starts_with("Failed to read csv row: "));
  auto text = (dir / "notes").string();
  write_file(text, "just text");
  EXPECT_EQ(err_of("sheet_read", {{"path", text}}), "Failed to open spreadsheet " + text + ": Cannot detect file format");
  auto fake = (dir / "fake.xlsx").string();
  write_file(fake, "not a zip");
  EXPECT_TRUE(err_of("sheet_query", {{"path", fake}, {"query", Json::object()}})
                  .starts_with("Failed to open spreadsheet " + fake + ": "));
}

// A package with a DTD, and one whose cell lies beyond the sheet limits, are refused rather than expanded.
TEST(SheetRead, HostileWorkbooks) {
  TempDir dir;
  auto write_pkg = [&](const std::string& name, const std::string& sheet_xml) {
    auto path = (dir / name).string();
    auto script = std::string(R"(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1], "w")
z.writestr("_rels/.rels", '<Relationships><Relationship Id="r1" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>')
z.writestr("xl/workbook.xml", '<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
z.writestr("xl/_rels/workbook.xml.rels", '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
z.writestr("xl/worksheets/sheet1.xml", sys.argv[2])
z.close()
)");
    auto r = varnok::testing::run_program({"/usr/bin/python3", "-c", script, path, sheet_xml});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  };
  auto ok = write_pkg("ok.xlsx", R"(<worksheet><sheetData><row r="2"><c r="B2" t="inlineStr"><is><t>hi</t></is></c><c r="C2"><v>4</v></c></row></sheetData></worksheet>)");
  EXPECT_EQ(ok_json("sheet_read", {{"path", ok}})["rows"], Json::parse(R"([["hi","4"]])"));
  auto dtd = write_pkg("dtd.xlsx", R"(<!DOCTYPE w [<!ENTITY x SYSTEM "file:///etc/passwd">]><worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&x;</t></is></c></row></sheetData></worksheet>)");
  EXPECT_TRUE(err_of("sheet_read", {{"path", dtd}}).starts_with("Failed to read sheet 'S': XML error"));
  auto far = write_pkg("far.xlsx", R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="XFE1"><v>2</v></c></row></sheetData></worksheet>)");
  EXPECT_TRUE(err_of("sheet_read", {{"path", far}}).starts_with("Failed to read sheet 'S': "));
  // A far corner inside the limits is read without building the rectangle: only the asked rows are made.
  auto corner = write_pkg("corner.xlsx", R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>)");
  auto r = ok_json("sheet_read", {{"path", corner}, {"maxRows", 1}});
  EXPECT_EQ(r["total_rows"], 1048576);
  EXPECT_EQ(r["col_count"], 16384);
}

}  // namespace
