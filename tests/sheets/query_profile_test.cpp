// sheet_query and sheet_profile case tables on small delimited fixtures.
#include <gtest/gtest.h>

#include "support/sheets.hpp"

using namespace sheets_support;
using varnok::testing::TempDir;
using varnok::testing::write_file;

namespace {

// The members of `want` must appear in `got` with equal values; other members are not compared.
void expect_members(const Json& got, const Json& want, const std::string& name) {
  // The loop walks want, so each member named there is checked and one call can report several
  // mismatches. Nested arrays and objects are compared whole.
  for (auto it = want.begin(); it != want.end(); ++it) {
    // The JSON library's operator[] on a const object must not be given an absent key, so presence
    // is tested first and a miss becomes a recorded failure.
    if (!got.contains(it.key())) {
      ADD_FAILURE() << name << ": no member " << it.key() << " in " << got.dump();
    } else {
      // Numbers compare by value here, so an expected 1998 also equals 1998.0.
      EXPECT_EQ(got[it.key()], *it) << name << ": member " << it.key();
    }
  }
}

// The amounts count as 2000, 1600, no number, 10, 10 and 10, so North sums to 2000 + 10 = 2010
// with n/a adding nothing. "North" and "north" stay separate as group keys, while a filter for abc
// also finds " ABC ". The expected counts below rest on these six rows; changing one means working
// them out again.
const char* kSales =
    "Region,Amount,Date,Name\n"
    "North,2000,2024-05-01,abc\n"
    "South,\"1,600.00\",2024-05-02, ABC \n"
    "North,n/a,2024-05-03,x\n"
    "South,10,,A\n"
    "North,\"10,00 Ft\",,2.0\n"
    "north,1e1,,\n";

TEST(SheetQuery, CaseTable) {
  TempDir dir;
  auto sales = (dir / "sales.csv").string();
  write_file(sales, kSales);
  // v averages (1 + 2 + 2) / 3 = 1.6666666666666667, and the blank last w adds nothing to its sum.
  // Plain double addition of 0.1 and 0.2 gives 0.30000000000000004, which would not equal the
  // expected 0.3.
  auto thirds = (dir / "thirds.csv").string();
  write_file(thirds, "v,w\n1,0.1\n2,0.2\n2,\n");
  // A header without rows still answers the aggregates asked for, with count 0, sum 0.0 and avg
  // null, whereas the empty file below answers an empty aggregates object.
  auto header_only = (dir / "header.csv").string();
  write_file(header_only, "a,b\n");
  auto empty = (dir / "empty.csv").string();
  write_file(empty, "");

  struct Case {
    const char* name;
    std::string path;
    // Null means the query comes from the second half of the pair in cases, where cond has built
    // it.
    const char* query;
    const char* want;  // members of the answer that must match
  };
  auto cond = [](const char* c) { return std::string(R"({"filter":{"conditions":[)") + c + "]}}"; };
  // "1 500 Ft" compares as 1500, so 2000 and 1,600.00 match. D is the letter of the fourth column,
  // Name, where "a" finds A and 2 finds 2.0. ANY matches two South rows and the x row, the unknown
  // op like adding none; "any " with its blank demands both conditions, which no row meets. Limit
  // 0 still returns one row in rows mode but no groups in group mode, where group_count stays 3.
  const std::vector<std::pair<Case, std::string>> cases = {
      {{"greater than a currency text", sales, nullptr, R"({"matched_rows":2,"total_rows":6})"},
       cond(R"({"column":"amount","op":">","value":"1 500 Ft"})")},
      {{"equal to a number", sales, nullptr,
        R"({"matched_rows":3,"rows":[["South","10","","A"],["North","10,00 Ft","","2.0"],["north","1e1","",""]]})"},
       cond(R"({"column":"Amount","op":"=","value":10})")},
      {{"equal to a text ignores case and blanks", sales, nullptr, R"({"matched_rows":2})"},
       cond(R"({"column":"name","op":"=","value":"abc"})")},
      {{"in a list", sales, nullptr, R"({"matched_rows":2})"}, cond(R"({"column":"D","op":"in","value":["a",2]})")},
      {{"in a non-list", sales, nullptr, R"({"matched_rows":0})"}, cond(R"({"column":"Name","op":"in","value":"a"})")},
      {{"contains null", sales, nullptr, R"({"matched_rows":6})"}, cond(R"({"column":"Name","op":"contains"})")},
      {{"not_contains null", sales, nullptr, R"({"matched_rows":0})"},
       cond(R"({"column":"Name","op":"not_contains","value":null})")},
      {{"unknown ops match nothing", sales, nullptr, R"({"matched_rows":0})"},
       cond(R"({"column":"Name","op":" eq","value":"x"})")},
      {{"ANY is or", sales,
        R"({"filter":{"match":"ANY","conditions":[{"column":"Region","op":"=","value":"South"},{"column":"Name","op":"=","value":"x"},{"column":"Name","op":"like","value":"x"}]}})",
        R"({"matched_rows":3})"},
       ""},
      {{"any with a blank is and", sales,
        R"({"filter":{"match":"any ","conditions":[{"column":"Region","op":"=","value":"South"},{"column":"Name","op":"=","value":"x"}]}})",
        R"({"matched_rows":0})"},
       ""},
      {{"limit 0 returns one row", sales, R"({"limit":0})", R"({"matched_rows":6,"returned":1})"}, ""},
      {{"default limit", sales, R"({})", R"({"returned":6,"columns":["Region","Amount","Date","Name"]})"}, ""},
      {{"letters and names reach the same column", sales, R"({"columns":["b","Amount"],"limit":1})",
        R"({"columns":["Amount","Amount"],"rows":[["2000","2000"]]})"},
       ""},
      {{"group_by without aggregate", sales, R"({"group_by":["Region"],"limit":1})", R"({"returned":1})"}, ""},
      {{"empty aggregate counts rows", sales, R"({"aggregate":[]})", R"({"aggregates":{"count":6},"matched_rows":6})"},
       ""},
      {{"groups sorted by key text", sales,
        R"({"group_by":["region"],"aggregate":[{"op":"sum","column":"amount"},{"op":"COUNT","column":"Date","as":"dated"}]})",
        R"({"group_by":["Region"],"group_count":3,"groups":[
          {"aggregates":{"dated":2,"sum_amount":2010.0},"key":{"Region":"North"},"matched_rows":3},
          {"aggregates":{"dated":1,"sum_amount":1610.0},"key":{"Region":"South"},"matched_rows":2},
          {"aggregates":{"dated":0,"sum_amount":10.0},"key":{"Region":"north"},"matched_rows":1}]})"},
       ""},
      {{"group limit", sales, R"({"group_by":["Region"],"aggregate":[],"limit":2})", R"({"group_count":3})"}, ""},
      {{"group limit 0", sales, R"({"group_by":["Region"],"aggregate":[],"limit":0})",
        R"({"group_count":3,"groups":[]})"},
       ""},
      {{"avg, sum and a missing column", thirds,
        R"({"aggregate":[{"op":"avg","column":"v"},{"op":"sum","column":"w"}]})",
        R"({"aggregates":{"avg_v":1.6666666666666667,"sum_w":0.3}})"},
       ""},
      {{"same name twice keeps the later", thirds,
        R"({"aggregate":[{"op":"min","column":"v","as":"x"},{"op":"max","column":"v","as":"x"}]})",
        R"({"aggregates":{"x":2.0}})"},
       ""},
      {{"header only", header_only,
        R"({"aggregate":[{"op":"count"},{"op":"sum","column":"a"},{"op":"avg","column":"a"}]})",
        R"({"aggregates":{"count":0,"sum_a":0.0,"avg_a":null},"matched_rows":0,"total_rows":0})"},
       ""},
      {{"empty file", empty, R"({"aggregate":[]})", R"({"aggregates":{},"total_rows":0})"}, ""},
  };
  for (const auto& [c, built] : cases) {
    // The case's own query wins when it is set; built is parsed only for cases that leave it null.
    Json query = Json::parse(c.query ? std::string(c.query) : built);
    auto got = ok_json("sheet_query", {{"path", c.path}, {"query", query}});
    expect_members(got, Json::parse(c.want), c.name);
  }
  // A column the header lacks is named in the error with the header's columns, wherever the query names it.
  for (const char* query : {R"({"group_by":["nope"],"aggregate":[{"op":"nunique","column":"Region"}]})",
                            R"({"aggregate":[{"op":"max","column":"nope"}]})", R"({"columns":["b","nope"]})"})
    EXPECT_EQ(err_of("sheet_query", {{"path", sales}, {"query", Json::parse(query)}}),
              "column_not_found: 'nope' is not a column of the header (row 1, split on ','), whose columns are: "
              "'Region', 'Amount', 'Date', 'Name'")
        << query;
  // Rows mode never carries the group keys, and group mode never the rows.
  auto rows = ok_json("sheet_query", {{"path", sales}, {"query", {{"group_by", {"Region"}}}}});
  // group_by alone does not switch to group mode: aggregate has to be present too, even as an
  // empty list.
  EXPECT_FALSE(rows.contains("groups"));
  auto groups = ok_json("sheet_query", {{"path", sales}, {"query", Json::parse(R"({"group_by":["Region"],"aggregate":[]})")}});
  EXPECT_FALSE(groups.contains("rows"));
  // An empty aggregate list yields a count per group. North comes first because keys sort N before
  // S and capitals before small letters.
  EXPECT_EQ(groups["groups"][0]["aggregates"], Json::parse(R"({"count":3})"));
}

TEST(SheetQuery, LimitsAndTheDistinctCap) {
  TempDir dir;
  auto big = (dir / "big.csv").string();
  std::string text = "id,tag\n";
  // The ids run from 0 to 200000, one distinct value more than the 200000 named in the capped
  // answer below.
  for (int i = 0; i < 200001; ++i) text += std::to_string(i) + ",t\n";
  write_file(big, text);
  auto r = ok_json("sheet_query", {{"path", big}, {"query", {{"limit", 7000}}}});
  // Asking for 7000 rows returns 5000, while matched_rows still counts the whole file.
  EXPECT_EQ(r["returned"], 5000);
  EXPECT_EQ(r["matched_rows"], 200001);
  auto n = ok_json("sheet_query", {{"path", big},
                                   {"query", Json::parse(R"({"aggregate":[{"op":"nunique","column":"id"},{"op":"nunique","column":"tag"}]})")}});
  // Past the cap a distinct count turns from a number into text. The cap applies to each aggregate
  // by itself, so tag stays exact at 1.
  EXPECT_EQ(n["aggregates"], Json::parse(R"({"nunique_id":">=200000","nunique_tag":1})"));
}

TEST(SheetProfile, CaseTable) {
  TempDir dir;
  auto path = (dir / "mixed.csv").string();
  // The fifth data row stops after three cells and the sixth has one more than the header. Missing
  // cells are not nulls: col4 has one blank and four values, five in total for six rows. Blank or
  // absent header names become col plus the position counted from 1.
  write_file(path,
             "num,dates,mixed,,txt\n"
             "1 234 Ft,2024-01-15,1,a,12-5\n"
             "(15),2024/01/15,2,b,x\n"
             "007,15.01.2024,3,,x\n"
             "  ,12:30:45 2024,p,c,\n"
             "1,x,q\n"
             "2,y,r,d,5,extra\n");
  auto p = ok_json("sheet_profile", {{"path", path}});
  struct Col {
    const char* name;
    const char* want;
  };
  // num adds up 1234 - 15 + 7 + 1 + 2 = 1229, parentheses meaning negative. mixed counts as a
  // number column with three numbers among six values, dates as a date column with four among six.
  // In txt, 12-5 is not taken for a number, so 5 is both min and max; top_values is compared
  // whole, so an entry for that 5 would fail the test.
  const std::vector<Col> cols = {
      {"num", R"({"type":"number","min":-15.0,"max":1234.0,"sum":1229.0,"nulls":1,"non_null":5})"},
      {"dates", R"({"type":"date","non_null":6})"},
      {"mixed", R"({"type":"number","min":1.0,"max":3.0,"sum":6.0})"},
      {"col4", R"({"nulls":1,"non_null":4,"unique":4})"},
      {"txt", R"({"type":"text","min":5.0,"max":5.0,"unique":3,"top_values":[{"count":2,"value":"x"},{"count":1,"value":"12-5"}]})"},
      {"col6", R"({"non_null":1,"nulls":0})"},
  };
  // The loop indexes both lists by position, so their sizes must agree before it starts.
  ASSERT_EQ(p["columns"].size(), cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(p["columns"][i]["name"], cols[i].name);
    expect_members(p["columns"][i], Json::parse(cols[i].want), cols[i].name);
  }
  // The head holds data rows without the header, so index 3 is the row that starts with two
  // spaces.
  EXPECT_EQ(p["sample"]["head"][3][0], "") << "blank cells are empty in the sample";

  // Samples: the first k rows, then k rows drawn from the rest in row order, the same on every call.
  auto many = (dir / "many.csv").string();
  std::string text = "i\n";
  for (int i = 1; i <= 100; ++i) text += std::to_string(i) + "\n";
  write_file(many, text);
  auto a = ok_json("sheet_profile", {{"path", many}});
  EXPECT_EQ(a, ok_json("sheet_profile", {{"path", many}}));
  ASSERT_EQ(a["sample"]["head"].size(), 10u);
  EXPECT_EQ(a["sample"]["head"][9][0], "10");
  ASSERT_EQ(a["sample"]["distributed"].size(), 10u);
  // Starting at the last value of the head, the strict increase shows that drawn rows come after
  // the head, keep file order and never repeat.
  int last = 10;
  for (const auto& row : a["sample"]["distributed"]) {
    int v = std::stoi(row[0].get<std::string>());
    EXPECT_GT(v, last);
    last = v;
  }
  // The sample size is held between 1 and 50: asking for 0 gives 1 row and asking for 500 gives
  // 50.
  EXPECT_EQ(ok_json("sheet_profile", {{"path", many}, {"sampleSize", 0}})["sample"]["head"].size(), 1u);
  EXPECT_EQ(ok_json("sheet_profile", {{"path", many}, {"sampleSize", 500}})["sample"]["head"].size(), 50u);

  auto header = (dir / "header.csv").string();
  write_file(header, "a,b\n");
  auto h = ok_json("sheet_profile", {{"path", header}});
  // With no rows there is nothing to divide by, and the ratio is expected as 0.0 instead of null.
  expect_members(h["columns"][0], Json::parse(R"({"type":"empty","non_null":0,"nulls":0,"null_ratio":0.0,"unique":0})"),
                 "header only");
  auto empty = (dir / "empty.csv").string();
  write_file(empty, "");
  expect_members(ok_json("sheet_profile", {{"path", empty}}),
                 Json::parse(R"({"columns":[],"row_count":0,"col_count":0,"sheet":"csv",
                   "sample":{"distributed":[],"head":[],"header":[]}})"),
                 "empty file");
}

// A row far wider than any table is counted in full but profiled and sampled only in its first 1000 columns.
TEST(SheetProfile, WideRowsAreBounded) {
  TempDir dir;
  auto wide = (dir / "wide.csv").string();
  std::string header, row;
  // Each cell holds its own column index under the names h0 to h1499. Only the extra cell of the
  // last row brings col_count to 1501.
  for (int i = 0; i < 1500; ++i) {
    header += (i ? ",h" : "h") + std::to_string(i);
    row += (i ? "," : "") + std::to_string(i);
  }
  write_file(wide, header + "\n" + row + "\n" + row + ",extra\n");
  auto p = ok_json("sheet_profile", {{"path", wide}});
  EXPECT_EQ(p["col_count"], 1501);
  EXPECT_EQ(p["columns_truncated"], true);
  ASSERT_EQ(p["columns"].size(), 1000u);
  // Index 999 is the last column kept; its two cells hold 999 each, which gives the sum 1998.
  expect_members(p["columns"][999], Json{{"name", "h999"}, {"index", 999}, {"type", "number"}, {"sum", 1998}}, "last");
  EXPECT_EQ(p["sample"]["header"].size(), 1000u);
  // Row 1 of the head is the one with 1501 cells, cut to the same width as the header.
  EXPECT_EQ(p["sample"]["head"][1].size(), 1000u);
  EXPECT_NE(p["note"].get<std::string>().find("Only the first 1000 of 1501 columns were profiled"), std::string::npos);

  auto narrow = (dir / "narrow.csv").string();
  write_file(narrow, "a,b\n1,2\n");
  // The flag is left out, not set to false, when no column was dropped.
  EXPECT_FALSE(ok_json("sheet_profile", {{"path", narrow}}).contains("columns_truncated"));
}

}  // namespace
