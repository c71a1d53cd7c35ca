// sheet_read, sheet_query and sheet_profile through the real dispatcher, on files made by independent tools.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "commands/sheets/xls_child.hpp"
#include "support/sheets.hpp"

using namespace sheets_support;
using varnok::testing::TempDir;
using varnok::testing::write_file;

namespace {

// The same little workbook in every format: XLSX from openpyxl, ODS and XLS converted by LibreOffice,
// XLSB written by the npm "xlsx" package (committed fixture and its generator).
class Formats : public ::testing::Test {
 protected:
  // The files are made once and shared by the tests of this suite, so a test must leave them as
  // they are; the malformed variants below are written under names of their own.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // The raw string ends before the output path and resumes after it, so the path becomes part of
    // the Python text. People is created before Second, the order in which the error messages
    // below list the sheets.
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
    // A failed ods conversion skips the xls one. The outcome is kept as a flag, so the test that
    // needs only the xlsx can still run; tests that read converted files assert the flag first.
    converted_ = soffice_convert(dir_->path() / "people.xlsx", "ods", dir_->path(), profile) &&
                 soffice_convert(dir_->path() / "people.xlsx", "xls", dir_->path(), profile);
    fs::copy_file(varnok::testing::source_dir() / "tests/sheets/fixtures/people.xlsb", dir_->path() / "people.xlsb");
  }
  static void TearDownTestSuite() { delete dir_; }
  // Owned by the suite from SetUpTestSuite to TearDownTestSuite; the tests only borrow it.
  static inline TempDir* dir_ = nullptr;
  static inline bool converted_ = false;
};

// Cells come back as text whatever their type in the workbook: the number 1200 as "1200" and True
// as "true".
const Json kPeople = Json::parse(R"([["Name","City","Amount","Paid"],["Anna","Budapest","1200","true"],
  ["Béla","Szeged","0.5","false"],["Cecil","Budapest","-7","true"]])");

TEST_F(Formats, EveryFormatReadsTheSameRows) {
  ASSERT_TRUE(converted_) << "LibreOffice conversion failed";
  for (std::string name : {"people.xlsx", "people.ods", "people.xls", "people.xlsb"}) {
    auto path = (dir_->path() / name).string();
    auto r = ok_json("sheet_read", {{"path", path}});
    // Booleans: LibreOffice stores them as 1 and 0 in ODS.
    Json want = kPeople;
    // Row 0 is the header, so the rewrite of the Paid column starts at 1.
    if (name == "people.ods")
      for (std::size_t i = 1; i < want.size(); ++i) want[i][3] = want[i][3] == "true" ? "1" : "0";
    EXPECT_EQ(r["rows"], want) << name;
    EXPECT_EQ(r["sheet"], "People") << name;
    EXPECT_EQ(r["total_rows"], 4) << name;
    EXPECT_EQ(r["col_count"], 4) << name;
    // Sheet names match without regard to case, and the answer carries the name as stored in the
    // workbook.
    auto second = ok_json("sheet_read", {{"path", path}, {"sheet", "SECOND"}});
    EXPECT_EQ(second["sheet"], "Second") << name;
    EXPECT_EQ(second["rows"], Json::parse(R"([["x"],["1"]])")) << name;
    EXPECT_EQ(err_of("sheet_read", {{"path", path}, {"sheet", "Third"}}),
              "sheet_not_found: 'Third'. Available: People, Second")
        << name;
    // Blanks are not trimmed from the requested name, unlike case, which is ignored.
    EXPECT_EQ(err_of("sheet_read", {{"path", path}, {"sheet", " People"}}),
              "sheet_not_found: ' People'. Available: People, Second");
  }
}

// Malformed .xls files: the parser runs in a sandboxed child, so whatever a file does to it, the command
// answers one line (or the rows it could read) and this process goes on.
TEST_F(Formats, MalformedXlsEndsInOneLine) {
  ASSERT_TRUE(converted_) << "LibreOffice conversion failed";
  const std::string good = varnok::testing::read_file(dir_->path() / "people.xls");
  // The edits below write at fixed header offsets and take a remainder by size - 512, which needs
  // a file longer than its first 512 bytes.
  ASSERT_GT(good.size(), 4096u);
  // Writes the value with its low byte first, so 0x7FFFFFF0 becomes F0 FF FF 7F. The string is
  // taken by value, which leaves good untouched for the next row.
  auto put32 = [](std::string b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  auto put16 = [](std::string b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF), b[at + 1] = static_cast<char>(v >> 8);
    return b;
  };
  // The workbook stream's records are found by their BIFF type and length; these inflate them.
  auto records = [&](std::uint16_t type, std::uint16_t length) {
    std::string b = good;
    // The scan tries each byte offset after the first 512 instead of following the record chain,
    // so a chance match in other data is altered too. The bound i + 4 < size keeps the two length
    // bytes at i + 2 and i + 3 inside the string.
    for (std::size_t i = 512; i + 4 < b.size(); ++i)
      if (static_cast<unsigned char>(b[i]) == (type & 0xFF) && static_cast<unsigned char>(b[i + 1]) == type >> 8)
        b = put16(b, i + 2, length);
    return b;
  };
  struct Row {
    std::string name, bytes;
  };
  // The first three rows shorten the file, the next ones overwrite single header fields, and the
  // last four change record lengths. No outcome is fixed per row: each command may either read the
  // file or fail with one line.
  std::vector<Row> rows = {
      {"header only", good.substr(0, 512)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"last byte gone", good.substr(0, good.size() - 1)},
      {"sector shift 30", put16(good, 0x1E, 30)},
      {"sector shift 0", put16(good, 0x1E, 0)},
      {"mini sector shift 31", put16(good, 0x20, 31)},
      {"huge FAT sector count", put32(good, 0x2C, 0xFFFFFFF0u)},
      {"directory beyond the end", put32(good, 0x30, 0x7FFFFFF0u)},
      {"directory at the FAT", put32(good, 0x30, 0)},
      {"mini FAT beyond the end", put32(good, 0x3C, 0x7FFFFFF0u)},
      {"first FAT sector beyond the end", put32(good, 0x4C, 0x7FFFFFF0u)},
      {"first FAT sector pointing at itself", put32(good, 0x4C, 0xFFFFFFFDu)},
      {"strings table records of 8224 bytes", records(0x00FC, 8224)},
      {"sheet records of 65535 bytes", records(0x0085, 0xFFFF)},
      {"label records of zero bytes", records(0x00FD, 0)},
      {"number records of 2 bytes", records(0x0203, 2)},
  };
  // Seeded byte mutations past the header, as a fuzzer makes them.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  // Unsigned arithmetic wraps modulo 2^64, which this generator relies on. The state itself is the
  // output, so the order of the calls decides the bytes.
  auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
  for (int n = 0; n < 24; ++n) {
    std::string b = good;
    // Positions start at 512, so the header stays intact. The right side of an assignment is
    // evaluated first, so the new byte, the top 8 bits of one draw, is taken before the position;
    // reordering the two would change the files.
    for (int k = 0; k < 24; ++k) b[512 + next() % (b.size() - 512)] = static_cast<char>(next() >> 56);
    rows.push_back({"mutation " + std::to_string(n), b});
  }
  // One byte, found by mutation, that made the library once used here underflow a stack buffer.
  std::string underflow = good;
  underflow[0x16C1] = '=';
  rows.push_back({"byte 0x16C1", underflow});
  for (const auto& row : rows) {
    // The distance from the start of the vector is the row's index, giving hostile-0.xls and so
    // on. This works only while row is a reference into rows; a copy would have an unrelated
    // address.
    const auto path = (dir_->path() / ("hostile-" + std::to_string(&row - rows.data()) + ".xls")).string();
    write_file(path, row.bytes);
    for (const char* command : {"sheet_read", "sheet_profile", "sheet_query"}) {
      Json args = {{"path", path}};
      // Only sheet_query is sent a query; the empty object sets no filter, columns or limit.
      if (std::string(command) == "sheet_query") args["query"] = Json::object();
      auto o = varnok::testing::call(command, args.dump());
      if (o.ok) continue;  // some mutations leave a readable workbook
      const std::string line = varnok::testing::error_line(o);
      EXPECT_EQ(line.find('\n'), std::string::npos) << row.name << " " << command << ": " << line;
      // A memory checker's report from the child must not reach the caller as the error text.
      EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << row.name << " " << command << ": " << line;
      EXPECT_FALSE(line.empty()) << row.name << " " << command;
    }
  }
  // The reader still works afterwards.
  EXPECT_EQ(ok_json("sheet_read", {{"path", (dir_->path() / "people.xls").string()}})["total_rows"], 4);
}

// Whatever the helper does, a crash, a hang, an allocation past its limit or garbage, becomes one line.
TEST(XlsChild, FaultsOfTheHelperBecomeErrorLines) {
  TempDir dir;
  const auto book = (dir / "book.xls").string();
  // The helpers below are scripts that never open the book, so what they answer does not depend on
  // its content.
  write_file(book, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1024, '\0'));
  // Only the rows about the limit get a short one: those helpers never end, so the sandbox's start on a slow
  // machine cannot change what they answer. The others get the reader's own limit.
  struct Row {
    std::string name, script, expected;
    // Rows that give only three values take this default.
    std::chrono::milliseconds limit = varnok::sheets::kXlsReadLimit;
  };
  // A helper's own "Xls error:" line is passed on, while other error output, such as the sanitizer
  // report, is replaced by a general line with the exit code. The sleepers use exec so that the
  // sleeping process is the helper itself and not a child of the shell. The last one gives up its
  // output streams and keeps running, so the end of output alone must not be taken for the end of
  // the helper.
  std::vector<Row> rows = {
      {"crash", "#!/bin/sh\nkill -SEGV $$\n", "Xls error: the file is malformed; its reader stopped on signal 11"},
      {"abort", "#!/bin/sh\nkill -ABRT $$\n", "Xls error: the file is malformed; its reader stopped on signal 6"},
      {"sanitizer report", "#!/bin/sh\necho '==1==ERROR: AddressSanitizer: stack-buffer-underflow' >&2\nexit 1\n",
       "Xls error: the file is malformed; its reader failed (exit code 1)"},
      {"own error line", "#!/bin/sh\necho 'Xls error: no sheet list' >&2\nexit 2\n", "Xls error: no sheet list"},
      {"garbage", "#!/bin/sh\necho 'hello'\n", "Xls error: the reader's answer is malformed"},
      {"unterminated line", "#!/bin/sh\nprintf 'S\\tOne'\n", "Xls error: the reader's answer is malformed"},
      {"cell outside the sheet", "#!/bin/sh\nprintf 'S\\tOne\\nC\\t1\\t99999\\tN\\t1\\n'\n",
       "cell outside the sheet limits (row 1, column 99999)"},
      {"hang", "#!/bin/sh\nexec sleep 30\n", "Xls error: reading the file took longer than 1 seconds, so it was stopped",
       std::chrono::seconds(1)},
      {"stays after closing its output", "#!/bin/sh\nexec >/dev/null 2>&1\nexec sleep 30\n",
       "Xls error: reading the file took longer than 1 seconds, so it was stopped", std::chrono::seconds(1)},
  };
#ifndef VARNOK_SANITIZED_BUILD
  // 3 << 30 is 3221225472 bytes. Python reports a refused allocation as an exception, and leaving
  // it uncaught ends the script with exit code 1.
  rows.push_back({"allocation past the limit", "#!/usr/bin/python3\nx = bytearray(3 << 30)\n",
                  "Xls error: the file is malformed; its reader failed (exit code 1)"});
#endif
  for (const auto& row : rows) {
    const auto helper = dir / ("helper-" + std::to_string(&row - rows.data()));
    write_file(helper, row.script);
    // The file is started by its path, so it needs execute permission, and its interpreter must be
    // able to read it.
    fs::permissions(helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    auto got = varnok::sheets::read_xls_with(helper.string(), book, 0, row.limit);
    // Stops here if a result came back, because the next line reads the error, which exists only
    // on failure.
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().line, row.expected) << row.name;
  }
  // A well-formed answer comes through whole.
  const auto fine = dir / "fine";
  // S lines name sheets and C lines give row, column, kind and value, with rows and columns
  // counted from 1. The four backslashes shrink to two in C++ and to one in printf, so the reader
  // receives an escaped tab or line feed and has to decode it. The cells come out of order, row 2
  // before row 1, to be put in place by the reader.
  write_file(fine, "#!/bin/sh\nprintf 'S\\tA\\\\tB\\nC\\t2\\t3\\tT\\tx\\\\ny\\nC\\t1\\t1\\tN\\t0.5\\nC\\t1\\t2\\tD\\t45000.25\\nC\\t3\\t1\\tB\\t1\\nC\\t3\\t2\\tE\\t#REF!\\n'\n");
  fs::permissions(fine, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  auto read = varnok::sheets::read_xls_with(fine.string(), book, 0);
  ASSERT_TRUE(read) << read.error().line;
  EXPECT_EQ(read->names, std::vector<std::string>{"A\tB"});
  // Height and width come from the largest row and column seen: the cell at row 2, column 3 sets
  // the width, those in row 3 the height.
  EXPECT_EQ(read->cells.height(), 3u);
  EXPECT_EQ(read->cells.width(), 3u);
  std::vector<std::string> seen;
  // Rows arrive at full width with gaps as Empty cells, so the three by three sheet yields nine
  // entries from five given cells.
  read->cells.for_each_row([&](std::span<const varnok::sheets::WbCell> cells) {
    using K = varnok::sheets::WbCell::Kind;
    for (const auto& c : cells) {
      if (c.kind == K::Text) seen.push_back("text " + c.text);
      // std::to_string prints six decimals, hence 0.500000 in the expected list.
      if (c.kind == K::Float) seen.push_back("number " + std::to_string(c.number));
      if (c.kind == K::DateTime) seen.push_back("date " + std::to_string(c.number));
      if (c.kind == K::Bool) seen.push_back(c.number != 0 ? "true" : "false");
      if (c.kind == K::Error) seen.push_back("error " + c.text);
      if (c.kind == K::Empty) seen.push_back("-");
    }
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"number 0.500000", "date 45000.250000", "-", "-", "-", "text x\ny", "true",
                                       "error #REF!", "-"}));
}

TEST_F(Formats, QueryAndProfileOfAWorkbook) {
  auto path = (dir_->path() / "people.xlsx").string();
  // The query says city and the header City; the answer uses the header's spelling in its keys.
  // The additional brace level makes aggregate a list with one object.
  auto q = ok_json("sheet_query", {{"path", path},
                                   {"query", {{"group_by", {"city"}}, {"aggregate", {{{"op", "sum"}, {"column", "Amount"}}}}}}});
  // Budapest adds 1200 - 7 = 1193 over two rows.
  EXPECT_EQ(q["groups"], Json::parse(R"([{"aggregates":{"sum_Amount":1193.0},"key":{"City":"Budapest"},"matched_rows":2},
    {"aggregates":{"sum_Amount":0.5},"key":{"City":"Szeged"},"matched_rows":1}])"));
  auto p = ok_json("sheet_profile", {{"path", path}});
  EXPECT_EQ(p["columns"][2]["type"], "number");
  // Paid holds booleans, which the profile sees as the texts true and false.
  EXPECT_EQ(p["columns"][3]["type"], "text");
  EXPECT_EQ(p["sheet"], "People");
}

TEST(SheetRead, WorkbookUsedRangeDatesAndErrors) {
  TempDir dir;
  auto path = (dir / "REPORT.XLSX").string();
  // The filled cells span C3 to E5, so reading starts at C3 and the empty rows and columns before
  // it are dropped. The upper-case extension must be recognised as well.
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
  // The date comes back as its serial, 45306, and 5.0 without its decimals. Unlike rows of
  // delimited text, workbook rows are filled up with empty cells to the full width.
  EXPECT_EQ(r["rows"], Json::parse(R"([["5","45306",""],["#N/A","",""],["","","true"]])"));
  EXPECT_EQ(r["col_count"], 3);
}

// The same days in a 1900 and a 1904 workbook (committed fixtures, made by make_1904.py with openpyxl) read
// as the same serials; plain numbers are not shifted.
TEST(SheetRead, DateSystemsOfWorkbooks) {
  const auto fixtures = varnok::testing::source_dir() / "tests/sheets/fixtures";
  // The two date systems lie 1462 days apart, so the 1904 file stores 43844 for the day given here
  // as 45306. The Amount cells would expose a shift applied to plain numbers: 1462 would become
  // 2924 and 0 would become 1462.
  const Json want = Json::parse(R"([["When","Amount"],["45306","5"],["45306.5","1462"],["1463","0"]])");
  for (const char* name : {"dates_1900.xlsx", "dates_1904.xlsx"}) {
    auto r = ok_json("sheet_read", {{"path", (fixtures / name).string()}});
    EXPECT_EQ(r["rows"], want) << name;
  }
}

TEST(SheetRead, DelimitedText) {
  TempDir dir;
  struct Row {
    const char* name;
    std::string content;
    Json args;
    const char* want;
  };
  // Short rows are not padded, and col_count is the widest returned row, so it is 0 when maxRows
  // is 0. truncated is set only if total_rows exceeds the returned rows: five lines with maxRows 5
  // are not truncated, with maxRows 2 they are. A blank line is dropped, yet a line holding only a
  // comma is a row of two empty cells.
  const Row rows[] = {
      {"people.TSV", "a\tb\n", {{"sheet", "ignored"}},
       R"({"col_count":2,"delimiter":"\t","row_count":1,"rows":[["a","b"]],"sheet":"csv","total_rows":1,"truncated":false})"},
      {"ragged.csv", "a,b,c\nd\n1,2,3,4,5\n", Json::object(),
       R"({"col_count":5,"delimiter":",","row_count":3,"rows":[["a","b","c"],["d"],["1","2","3","4","5"]],"sheet":"csv","total_rows":3,"truncated":false})"},
      {"bom.csv", "\xEF\xBB\xBFx,y\r\n1,2\r\n", Json::object(),
       R"({"col_count":2,"delimiter":",","row_count":2,"rows":[["x","y"],["1","2"]],"sheet":"csv","total_rows":2,"truncated":false})"},
      {"quoted.csv", "\"a,\"\"b\"\"\",c\n", Json::object(),
       R"({"col_count":2,"delimiter":",","row_count":1,"rows":[["a,\"b\"","c"]],"sheet":"csv","total_rows":1,"truncated":false})"},
      {"five.csv", "1\n2\n3\n4\n5\n", {{"maxRows", 2}},
       R"({"col_count":1,"delimiter":",","row_count":2,"rows":[["1"],["2"]],"sheet":"csv","total_rows":5,"truncated":true})"},
      {"five5.csv", "1\n2\n3\n4\n5\n", {{"maxRows", 5}},
       R"({"col_count":1,"delimiter":",","row_count":5,"rows":[["1"],["2"],["3"],["4"],["5"]],"sheet":"csv","total_rows":5,"truncated":false})"},
      {"zero.csv", "1\n2\n", {{"maxRows", 0}},
       R"({"col_count":0,"delimiter":",","row_count":0,"rows":[],"sheet":"csv","total_rows":2,"truncated":true})"},
      {"empty.csv", "", {{"maxRows", 0}},
       R"({"col_count":0,"delimiter":",","row_count":0,"rows":[],"sheet":"csv","total_rows":0,"truncated":false})"},
      // Records told apart by carriage returns alone, blank lines, a last record without a line end, and quoted
      // line feeds between plain records all split as one scanner would.
      {"cr.csv", "a,b\rc,d\r\re", Json::object(),
       R"({"col_count":2,"delimiter":",","row_count":3,"rows":[["a","b"],["c","d"],["e"]],"sheet":"csv","total_rows":3,"truncated":false})"},
      {"mixed.csv", "x,y\n\n,\n\"1\n2\",3\np,q", Json::object(),
       R"({"col_count":2,"delimiter":",","row_count":4,"rows":[["x","y"],["",""],["1\n2","3"],["p","q"]],"sheet":"csv","total_rows":4,"truncated":false})"},
  };
  for (const auto& r : rows) {
    auto path = (dir / r.name).string();
    write_file(path, r.content);
    Json args = r.args;
    args["path"] = path;
    Json want = Json::parse(r.want);
    // The path differs per run, so it is added to the expected object here. The comparison below
    // covers the whole answer, and an unexpected member fails it too.
    want["path"] = path;
    EXPECT_EQ(ok_json("sheet_read", args), want) << r.name;
  }
}

TEST(SheetRead, Errors) {
  TempDir dir;
  auto missing = (dir / "missing.xlsx").string();
  EXPECT_EQ(err_of("sheet_read", {{"path", missing}}), "file_not_found: " + missing);
  auto bad_utf8 = (dir / "bad.csv").string();
  // The bytes FF and FE never occur in valid UTF-8. The first line is fine, so the failure arises
  // while reading rows, not on opening.
  write_file(bad_utf8, "a,b\n\xFF\xFE,c\n");
  EXPECT_TRUE(err_of("sheet_read", {{"path", bad_utf8}}).starts_with("Failed to read csv row: "));
  EXPECT_TRUE(err_of("sheet_profile", {{"path", bad_utf8}}).starts_with("Failed to read csv row: "));
  auto text = (dir / "notes").string();
  // Without an extension the format has to be told from the content, and plain text is not guessed
  // to be csv.
  write_file(text, "just text");
  EXPECT_EQ(err_of("sheet_read", {{"path", text}}), "Failed to open spreadsheet " + text + ": Cannot detect file format");
  auto fake = (dir / "fake.xlsx").string();
  // Only the start of the message is compared, since the rest is the reason given for the failed
  // opening.
  write_file(fake, "not a zip");
  EXPECT_TRUE(err_of("sheet_query", {{"path", fake}, {"query", Json::object()}})
                  .starts_with("Failed to open spreadsheet " + fake + ": "));
}

// A package with a DTD, and one whose cell lies beyond the sheet limits, are refused rather than expanded.
TEST(SheetRead, HostileWorkbooks) {
  TempDir dir;
  auto write_pkg = [&](const std::string& name, const std::string& sheet_xml) {
    auto path = (dir / name).string();
    // Builds the few parts a reader needs to get from the package root to one sheet named S. The
    // sheet XML is passed as an argument, not spliced into the script, so its quotes need no
    // escaping.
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
    // EXPECT is needed here because ASSERT returns without a value, which a lambda returning a
    // string cannot do.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  };
  // This one must read well, or the failures below could come from the hand-made package and not
  // from the sheet XML.
  auto ok = write_pkg("ok.xlsx", R"(<worksheet><sheetData><row r="2"><c r="B2" t="inlineStr"><is><t>hi</t></is></c><c r="C2"><v>4</v></c></row></sheetData></worksheet>)");
  EXPECT_EQ(ok_json("sheet_read", {{"path", ok}})["rows"], Json::parse(R"([["hi","4"]])"));
  // The entity points at a local file. The DTD ends the read with an XML error, so the cell never
  // shows that file's text.
  auto dtd = write_pkg("dtd.xlsx", R"(<!DOCTYPE w [<!ENTITY x SYSTEM "file:///etc/passwd">]><worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&x;</t></is></c></row></sheetData></worksheet>)");
  EXPECT_TRUE(err_of("sheet_read", {{"path", dtd}}).starts_with("Failed to read sheet 'S': XML error"));
  // XFE is column 16385, one past the last allowed column, XFD.
  auto far = write_pkg("far.xlsx", R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="XFE1"><v>2</v></c></row></sheetData></worksheet>)");
  EXPECT_TRUE(err_of("sheet_read", {{"path", far}}).starts_with("Failed to read sheet 'S': "));
  // A far corner inside the limits is read without building the rectangle: only the asked rows are made.
  auto corner = write_pkg("corner.xlsx", R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>)");
  // The full rectangle would be 1048576 x 16384 = 17179869184 cells, so building it before cutting
  // to maxRows would exhaust memory. The totals still describe the whole used range.
  auto r = ok_json("sheet_read", {{"path", corner}, {"maxRows", 1}});
  EXPECT_EQ(r["total_rows"], 1048576);
  EXPECT_EQ(r["col_count"], 16384);
}

}  // namespace
