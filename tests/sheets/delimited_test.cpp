// Delimited files as their writers make them: the delimiter found from the file, quotes as Python's csv module
// reads them, text that is not UTF-8 refused. References come from Python's csv module.
#include <gtest/gtest.h>

#include "commands/sheets/csv.hpp"
#include "commands/sheets/internal.hpp"
#include "core/args.hpp"
#include "support/sheets.hpp"

using namespace sheets_support;
using varnok::testing::TempDir;
using varnok::testing::write_file;
namespace sh = varnok::sheets;

namespace {

// Rows of the file as Python's csv module reads it with the delimiter named, blank lines left out (this reader
// skips them), a UTF-8 byte-order mark dropped.
Json python_rows(const std::string& path, char delimiter) {
  return python_json(R"(
import csv
with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    rows = [r for r in csv.reader(f, delimiter=sys.argv[2]) if r]
print(json.dumps(rows))
)",
                     {path, std::string(1, delimiter)});
}

Json python_json_csv(const std::string& script, const std::vector<std::string>& args) {
  return python_json("import csv, decimal\n" + script, args);
}

sh::QueryArgs delimited_query(const std::string& text) {
  sh::QueryArgs q;
  auto err = varnok::args_detail::read_record(varnok::OrderedJson::parse(text), q);
  EXPECT_FALSE(err) << *err;
  return q;
}

struct DelimitedCase {
  const char* name;
  const char* file;
  std::string text;
  char delimiter;
};

std::vector<DelimitedCase> delimited_cases() {
  return {
      {"inch marks inside unquoted fields", "inches.csv",
       "item,price,note\nMonitor 24\" wide,199.90,ok\nCable 6'6\",4.5,\"quoted, \"\"really\"\"\"\nDesk,80,\n", ','},
      {"a semicolon export with decimal commas, a BOM and CRLF", "bank.csv",
       "\xEF\xBB\xBF" "Date;Description;Amount\r\n2024.03.15.;\"Rent; March\";-1 234,50\r\n2024.03.16.;Cafe, corner;-4,20\r\n",
       ';'},
      {".tsv means tab even where commas split the rows evenly", "sheet.tsv", "a,b\tc,d\n1,2\t3,4\n", '\t'},
      {"a tab-separated .txt", "export.txt", "name\tcity\tamount\nAnna\tBudapest\t1,5\nBéla\tSzeged\t2\n", '\t'},
      {"pipes", "pipes.csv", "id|name|amount\n1|a, b|3\n2|\"x|y\"|4\n", '|'},
      {"a title block above a semicolon header", "title.csv",
       "Account statement\n\nDate;Amount;Balance\n01.02.2024;-10,5;100\n02.02.2024;3;103\n03.02.2024;1;104\n", ';'},
      {"quoted delimiters and line breaks stay inside their fields", "quoted.csv",
       "a,b\n\"x;y|z\",\"two\nlines\"\n\"q\"\"q\",\n", ','},
      {"CR-only lines, blank lines, ragged rows, trailing delimiters", "ragged.csv", "a,b,c\r1,2\r\r3,4,5,6,\r", ','},
      {"a quoted Hungarian export", "hu.csv",
       "\xEF\xBB\xBF\"Dátum\",\"Összeg\"\r\n\"2024.01.05\",\"-1 234,50\"\r\n\"2024.01.06\",\"12,00\"\r\n", ','},
      {"one column", "single.csv", "name\nAnna\nBéla\n", ','},
      {"text after a closing quote", "after.csv", "a,b\n\"x\"y\"z,2\n", ','},
  };
}

TEST(DelimitedRead, RowsAndDelimiterAsPythonReadsThem) {
  TempDir dir;
  for (const auto& c : delimited_cases()) {
    const auto path = (dir / c.file).string();
    write_file(path, c.text);
    const auto r = ok_json("sheet_read", {{"path", path}});
    EXPECT_EQ(r["delimiter"], std::string(1, c.delimiter)) << c.name;
    EXPECT_EQ(r["rows"], python_rows(path, c.delimiter)) << c.name;
    // The query and the profile read the same header through the same delimiter.
    const auto p = ok_json("sheet_profile", {{"path", path}});
    EXPECT_EQ(p["delimiter"], std::string(1, c.delimiter)) << c.name;
    const auto q = ok_json("sheet_query", {{"path", path}, {"query", Json::object()}});
    EXPECT_EQ(q["delimiter"], std::string(1, c.delimiter)) << c.name;
    EXPECT_EQ(q["columns"], r["rows"][0]) << c.name;
  }
}

TEST(DelimitedRead, SniffedDelimiters) {
  struct Case {
    const char* head;
    bool whole;
    char want;
  };
  const Case cases[] = {
      {"a;b;c\n1,5;2,25;3\n4;5,5;6\n", true, ';'},
      {"name,amount\n\"Smith; John\",5\n\"Doe; Jane\",6\n", true, ','},
      {"x|y\n1|2\n", true, '|'},
      {"x\ty\n1\t2\n", true, '\t'},
      {"just one column\nof text\n", true, ','},
      // A last record the head cuts short does not count.
      {"a;b\n1;2\n3;4\n5,6,7,8,9,10,11", false, ';'},
      {"", true, ','},
  };
  for (const auto& c : cases) EXPECT_EQ(sh::sniff_delimiter(c.head, c.whole), c.want) << c.head;
}

// One bare inch mark in the first data row used to open a quoted field that swallowed the rest of the file.
TEST(DelimitedRead, InchMarksInALargeFile) {
  TempDir dir;
  const auto path = (dir / "inventory.csv").string();
  std::string text = "item,qty,price\nMonitor 24\" wide,3,199.99\n";
  for (int i = 1; i < 10'000; ++i)
    text += (i % 997 == 0 ? "Screen 27\" curved," : "Item " + std::to_string(i) + ",") + std::to_string(i % 13) + "," +
            std::to_string(i % 500) + "." + std::to_string(i % 100) + "\n";
  write_file(path, text);
  const Json want = python_json_csv(R"(
with open(sys.argv[1], newline="") as f:
    rows = list(csv.reader(f))[1:]
print(json.dumps({"rows": len(rows), "sum": str(sum(decimal.Decimal(r[2]) for r in rows))}))
)",
                                    {path});
  const auto read = ok_json("sheet_read", {{"path", path}, {"maxRows", 1}});
  EXPECT_EQ(read["total_rows"], want["rows"].get<int>() + 1);
  const auto q = delimited_query(R"({"aggregate":[{"op":"sum","column":"price"},{"op":"count"}]})");
  for (sh::ScanOptions options : {sh::ScanOptions{UINT64_MAX, 0}, sh::ScanOptions{1, 2}, sh::ScanOptions{1, 5}}) {
    auto answer = sh::query_sheet_text(path, std::nullopt, q, options);
    ASSERT_TRUE(answer) << answer.error().line;
    const Json got = Json::parse(*answer);
    EXPECT_EQ(got["total_rows"], want["rows"]) << options.parts;
    EXPECT_EQ(got["aggregates"]["count"], want["rows"]) << options.parts;
    EXPECT_DOUBLE_EQ(got["aggregates"]["sum_price"].get<double>(), std::stod(want["sum"].get<std::string>()))
        << options.parts;
  }
}

// Files whose parts must be cut with the reader's state followed from the start: quoted line breaks that span
// the cuts, inch marks that a count of quotes would take for openings, and another delimiter.
TEST(DelimitedRead, PartsCutWithTheQuoteRule) {
  TempDir dir;
  const auto path = (dir / "parts.csv").string();
  std::string text = "region;amount;note\n";
  for (int i = 0; i < 600; ++i) {
    text += i % 7 == 0 ? "Screen 24\" flat;" : "North;";
    text += std::to_string(i) + ";";
    text += i % 5 == 0 ? "\"line one\nline two; \"\"x\"\"\"\n" : "plain " + std::to_string(i % 3) + "\n";
  }
  write_file(path, text);
  const Json want = python_json_csv(R"(
with open(sys.argv[1], newline="") as f:
    rows = list(csv.reader(f, delimiter=";"))[1:]
print(json.dumps({"rows": len(rows), "sum": sum(int(r[1]) for r in rows),
                  "screens": sum(1 for r in rows if r[0].startswith("Screen"))}))
)",
                                    {path});
  const auto q = delimited_query(
      R"({"aggregate":[{"op":"sum","column":"amount"},{"op":"count"}],"filter":{"conditions":[{"column":"region","op":"contains","value":"Screen"}]}})");
  const auto all = delimited_query(R"({"aggregate":[{"op":"sum","column":"amount"},{"op":"count"}]})");
  for (bool counted : {false, true}) {
    for (unsigned parts : {2u, 3u, 7u}) {
      auto split = sh::split_csv(path, sh::ScanOptions{1, parts}, counted);
      ASSERT_TRUE(split);
      EXPECT_EQ(split->delimiter, ';');
      // With the state followed, every cut is a record boundary.
      if (counted) {
        for (std::size_t i = 1; i < split->ranges.size(); ++i)
          EXPECT_FALSE(text.substr(split->ranges[i].begin).starts_with("line two")) << parts;
      }
      auto a = sh::query_sheet_text(path, std::nullopt, all, sh::ScanOptions{1, parts});
      ASSERT_TRUE(a) << a.error().line;
      EXPECT_EQ(Json::parse(*a)["aggregates"]["count"], want["rows"]) << parts;
      EXPECT_EQ(Json::parse(*a)["aggregates"]["sum_amount"].get<double>(), want["sum"].get<double>()) << parts;
      auto s = sh::query_sheet_text(path, std::nullopt, q, sh::ScanOptions{1, parts});
      ASSERT_TRUE(s) << s.error().line;
      EXPECT_EQ(Json::parse(*s)["aggregates"]["count"], want["screens"]) << parts;
    }
  }
}

// A quote that opens a field and never closes fails with the line it opens on, in one pass and in parts.
TEST(DelimitedRead, UnterminatedQuoteNamesItsLine) {
  TempDir dir;
  const auto path = (dir / "open.csv").string();
  std::string text = "a,b\r\n";
  for (int i = 0; i < 200; ++i) text += std::to_string(i) + ",x\r\n";
  text += "201,\"never closed\r\n202,y\r\n203,z\r\n";  // the quote opens on line 202
  write_file(path, text);
  const std::string want = "Failed to read csv row: unterminated quote: the quoted field that opens on line 202 never closes";
  EXPECT_EQ(err_of("sheet_read", {{"path", path}}), want);
  EXPECT_EQ(err_of("sheet_profile", {{"path", path}}), want);
  const auto q = delimited_query(R"({"aggregate":[{"op":"count"}]})");
  for (sh::ScanOptions options : {sh::ScanOptions{UINT64_MAX, 0}, sh::ScanOptions{1, 2}, sh::ScanOptions{1, 6}}) {
    auto r = sh::query_sheet_text(path, std::nullopt, q, options);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().line, want) << options.parts;
  }
  // Appending after it would join the new rows to the open field.
  EXPECT_EQ(err_of("sheet_write", {{"path", path}, {"rows", Json::parse(R"([["9","9"]])")}, {"mode", "append"}}),
            "Failed to append to csv " + path + ": the file ends inside a quoted field");
}

// Legacy 8-bit exports are refused in a line that says why, never read as garbled text.
TEST(DelimitedRead, TextThatIsNotUtf8) {
  TempDir dir;
  struct Case {
    const char* file;
    const char* encoding;
  };
  for (const Case c : {Case{"w1250.csv", "cp1250"}, Case{"latin1.csv", "latin-1"}}) {
    const auto path = (dir / c.file).string();
    python("import sys\nopen(sys.argv[1], 'wb').write('Név;Összeg\\nÁrvíztűrő;1\\nGarçon;2\\n'.encode(sys.argv[2], 'replace'))",
           {path, c.encoding});
    const auto e = err_of("sheet_read", {{"path", path}});
    EXPECT_EQ(e, "Failed to read csv row: the file is not UTF-8 text (record 1, field 1); it may be in a legacy "
                 "encoding such as Windows-1250 or Latin-1: save it as UTF-8 and read it again")
        << c.encoding;
  }
  // UTF-16 text would pass for UTF-8 with a zero byte after each letter.
  const auto wide = (dir / "wide.csv").string();
  python("import sys\nopen(sys.argv[1], 'wb').write('a,b\\n1,2\\n'.encode('utf-16'))", {wide});
  const std::string why =
      "the file is UTF-16 text (it starts with a UTF-16 byte-order mark): save it as UTF-8 and read it again";
  EXPECT_EQ(err_of("sheet_read", {{"path", wide}}), "Failed to open csv " + wide + ": " + why);
  const auto q = delimited_query(R"({"aggregate":[{"op":"count"}]})");
  auto r = sh::query_sheet_text(wide, std::nullopt, q, sh::ScanOptions{1, 2});
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().line, "Failed to open csv " + wide + ": " + why);
}

}  // namespace

namespace {

// A write keeps the delimiter the file is read with: a cell edit rewrites it, an append adds lines to it.
TEST(DelimitedWrite, WritesKeepTheFilesDelimiter) {
  TempDir dir;
  struct Case {
    const char* file;
    std::string before;
    char delimiter;
    Json args;
    Json rows_after;
  };
  const Case cases[] = {
      {"edit.csv", "a;b\n1;2\n", ';', {{"cells", Json::parse(R"([{"ref":"B2","value":"x;y"}])")}},
       Json::parse(R"([["a","b"],["1","x;y"]])")},
      {"append.txt", "a\tb\n1\t2\n", '\t', {{"rows", Json::parse(R"([["3","4\t5"]])")}, {"mode", "append"}},
       Json::parse(R"([["a","b"],["1","2"],["3","4\t5"]])")},
      {"append.csv", "a|b\r\n1|2\r\n", '|', {{"rows", Json::parse(R"([["Monitor 24\" wide","7"]])")}, {"mode", "append"}},
       Json::parse(R"([["a","b"],["1","2"],["Monitor 24\" wide","7"]])")},
      {"new.tsv", "", '\t', {{"rows", Json::parse(R"([["k","v"],["1","a,b"]])")}}, Json::parse(R"([["k","v"],["1","a,b"]])")},
  };
  for (const auto& c : cases) {
    const auto path = (dir / c.file).string();
    if (!c.before.empty()) write_file(path, c.before);
    Json args = c.args;
    args["path"] = path;
    ok_json("sheet_write", args);
    EXPECT_EQ(python_rows(path, c.delimiter), c.rows_after) << c.file;
    EXPECT_EQ(ok_json("sheet_read", {{"path", path}})["delimiter"], std::string(1, c.delimiter)) << c.file;
  }
}

}  // namespace
