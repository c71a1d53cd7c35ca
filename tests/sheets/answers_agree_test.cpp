// Query answers on realistic generated files against answers computed exactly by an independent script
// (Python's decimal module), in one pass and in parts on two threads.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/sheets/internal.hpp"
#include "core/args.hpp"
#include "support/sheets.hpp"
#include "support/support.hpp"

using varnok::Json;
using varnok::testing::TempDir;
namespace sh = varnok::sheets;

namespace {

// Runs the reference script with the temporary folder as its argument and hands back what it
// prints, the cases as JSON text. A failed run is reported with EXPECT, since ASSERT cannot be
// used in a function that returns a value, so the callers check for an empty text themselves.
std::string run_reference(const TempDir& dir) {
  auto r = varnok::testing::run_program(
      {"/usr/bin/python3", (varnok::testing::source_dir() / "tests/sheets/answers_reference.py").string(),
       dir.path().string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The query goes through its own text to become the OrderedJson that read_record takes. A query
// that does not fit is reported here, and whatever was read so far still goes back to the caller.
sh::QueryArgs query_from(const Json& j) {
  sh::QueryArgs q;
  auto err = varnok::args_detail::read_record(varnok::OrderedJson::parse(j.dump()), q);
  EXPECT_FALSE(err) << *err;
  return q;
}

// A decimal text ("-0012.3400", "1e-05") as its sign, significant digits and the power of ten of the last
// one, so that texts of one value compare equal.
std::string canonical_decimal(std::string t) {
  // For "-0012.3400" the sign is set aside, the four places after the point make the exponent -4,
  // and "00123400" loses its zeros at both ends, the two at the right adding 2 to the exponent:
  // "-1234e-2".
  std::string sign, digits;
  int exponent = 0;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    if (t[0] == '-') sign = "-";
    t.erase(0, 1);
  }
  // The written exponent has to go before the digits are gathered, or its characters would count
  // as places after the point. "1e-05" leaves "1" and -5.
  const std::size_t e = t.find_first_of("eE");
  if (e != std::string::npos) {
    exponent = std::stoi(t.substr(e + 1));
    t.resize(e);
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '.') {
      exponent -= static_cast<int>(t.size() - i - 1);
      continue;
    }
    digits += t[i];
  }
  // With nothing but zeros find_first_not_of gives npos, which the minimum turns into the full
  // length, so no digit stays and the text counts as zero below.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  // This is what makes "1500" and "1.5e3" meet: both end as "15e2".
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  // Zero goes back without sign or exponent, so "-0.00" and "0" compare equal.
  if (digits.empty()) return "0";
  return sign + digits + "e" + std::to_string(exponent);
}

// Counts the digits between the sign and the 'e' of the canonical form: "-1234e-2" has its 'e' at
// 5, less one for the sign, which gives 4. Zeros at the end are gone by then, so "1500" counts as
// 2.
std::size_t significant_digits(const std::string& decimal) {
  const std::string c = canonical_decimal(decimal);
  return c == "0" ? 1 : c.find('e') - (c[0] == '-');
}

// A number of the answer against the exact decimal. A sum, a minimum or a maximum that a double can hold (15
// digits) reads as the decimal itself; others are held exactly and rounded once, so they lie within a few
// roundings of it.
void expect_near_exact(const Json& got, const Json& want, const std::string& where, bool written = true) {
  // An expected value given as a string is a decimal and is compared by value; anything else has
  // to be equal as JSON. The ASSERT below leaves just this function, so the calling test goes on
  // with its next value.
  if (want.is_string()) {
    ASSERT_TRUE(got.is_number()) << where << ": " << got.dump();
    const std::string w = want.get<std::string>();
    // Averages come with written = false: a quotient need not end as a decimal, so it is held to
    // the tolerance even when its text is short.
    if (written && significant_digits(w) <= 15) {
      EXPECT_EQ(canonical_decimal(got.dump()), canonical_decimal(w)) << where << ": " << got.dump() << " for " << w;
      return;
    }
    // The tolerance is relative above 1 and absolute below it: for 123456789.1234 it is about
    // 0.00012, for 0.5 it is 1e-12.
    const double x = std::stod(w);
    EXPECT_NEAR(got.get<double>(), x, 1e-12 * std::max(1.0, std::fabs(x))) << where;
  } else {
    EXPECT_EQ(got, want) << where;
  }
}

}  // namespace

TEST(AnswersAgree, GeneratedFilesAgainstExactReferences) {
  TempDir dir;
  const std::string text = run_reference(dir);
  ASSERT_FALSE(text.empty()) << "the reference script gave nothing";
  const Json cases = Json::parse(text);
  // Both settings are held against the same expected values, so a row lost or counted twice where
  // two parts meet shows up as a difference from the reference.
  const sh::ScanOptions one_pass{UINT64_MAX, 0}, two_parts{1, 2};
  for (const auto& c : cases) {
    const std::string file = c["file"], path = (dir / file).string();
    if (c.contains("profile")) {
      // The profile's sum of a column, in one pass and in parts.
      for (const auto* options : {&one_pass, &two_parts}) {
        auto r = sh::profile_sheet_text(path, std::nullopt, std::nullopt, *options);
        ASSERT_TRUE(r) << file << ": " << r.error().line;
        const Json got = Json::parse(*r);
        EXPECT_EQ(got["delimiter"], c["delimiter"]) << file;
        // Without this flag a profile that lacks the column would compare nothing and pass.
        bool found = false;
        for (const auto& col : got["columns"])
          if (col["name"] == c["profile"]) {
            found = true;
            expect_near_exact(col["sum"], c["expect"]["sum"], file + " profile sum");
          }
        EXPECT_TRUE(found) << file << " has no profile of " << c["profile"];
      }
      // A profile case ends here, because the code below reads the case's query.
      continue;
    }
    const auto query = query_from(c["query"]);
    for (const auto* options : {&one_pass, &two_parts}) {
      const std::string where =
          file + " " + c["query"].dump() + (options == &one_pass ? " (one pass)" : " (parts)");
      auto r = sh::query_sheet_text(path, std::nullopt, query, *options);
      ASSERT_TRUE(r) << where << ": " << r.error().line;
      const Json got = Json::parse(*r);
      EXPECT_EQ(got["delimiter"], c["delimiter"]) << where;
      const Json& want = c["expect"];
      if (want.contains("groups")) {
        // The loop below walks the groups of the answer, so it cannot notice one that is absent;
        // the count is there for that.
        ASSERT_EQ(got["group_count"], want["groups"].size()) << where;
        for (const auto& g : got["groups"]) {
          // The key of a group is an object from column to value. The reference names its groups
          // by one value, so the first member is enough as long as the cases group by a single
          // column.
          const std::string key = g["key"].begin().value();
          // This has to stop the test before the lookup below, since indexing a constant Json with
          // an absent key is not allowed.
          ASSERT_TRUE(want["groups"].contains(key)) << where << " " << key;
          const Json& w = want["groups"][key];
          EXPECT_EQ(g["matched_rows"], w["matched_rows"]) << where << " " << key;
          expect_near_exact(g["aggregates"]["sum_Amount"], w["sum_Amount"], where + " " + key);
        }
        continue;
      }
      // The loop follows the expected aggregates, so an additional one in the answer passes
      // unnoticed.
      for (auto it = want.begin(); it != want.end(); ++it)
        expect_near_exact(got["aggregates"][it.key()], it.value(), where + " " + it.key(),
                          !it.key().starts_with("avg_"));
    }
  }
}

TEST(AnswersAgree, MissingColumnsFailWithTheHeader) {
  TempDir dir;
  // The script is run here for the files it leaves in the folder; its answers are not used.
  ASSERT_FALSE(run_reference(dir).empty());
  struct Row {
    const char* file;
    const char* query;
    const char* line;
  };
  // The rows name an unknown column in an aggregate, a filter, a grouping and a column list, and
  // cover comma, semicolon and tab. In titled.csv the title line is taken as the header, so the
  // message lists the title as the one column.
  const Row rows[] = {
      {"titled.csv", R"({"aggregate":[{"op":"sum","column":"Amount"}]})",
       "column_not_found: 'Amount' is not a column of the header (row 1, split on ','), whose columns are: "
       "'Account statement 2024'"},
      {"bank_iso.csv", R"({"aggregate":[{"op":"sum","column":"Amonut"}]})",
       "column_not_found: 'Amonut' is not a column of the header (row 1, split on ','), whose columns are: "
       "'Date', 'Description', 'Amount', 'Category'"},
      {"bank_iso.csv", R"({"filter":{"conditions":[{"column":"Cat","op":"=","value":"x"}]}})",
       "column_not_found: 'Cat' is not a column of the header (row 1, split on ','), whose columns are: "
       "'Date', 'Description', 'Amount', 'Category'"},
      {"bank_iso.csv", R"({"group_by":["Month"],"aggregate":[{"op":"count"}]})",
       "column_not_found: 'Month' is not a column of the header (row 1, split on ','), whose columns are: "
       "'Date', 'Description', 'Amount', 'Category'"},
      {"export_semicolon.csv", R"({"aggregate":[{"op":"sum","column":"Amount"}]})",
       "column_not_found: 'Amount' is not a column of the header (row 1, split on ';'), whose columns are: "
       "'Dátum', 'Közlemény', 'Összeg'"},
      {"export_tab.tsv", R"({"aggregate":[{"op":"sum","column":"Amount"}]})",
       "column_not_found: 'Amount' is not a column of the header (row 1, split on tabs), whose columns are: "
       "'Dátum', 'Közlemény', 'Összeg'"},
      {"bank_iso.csv", R"({"columns":["Date","Memo"]})",
       "column_not_found: 'Memo' is not a column of the header (row 1, split on ','), whose columns are: "
       "'Date', 'Description', 'Amount', 'Category'"},
  };
  for (const auto& r : rows)
    for (const sh::ScanOptions options : {sh::ScanOptions{UINT64_MAX, 0}, sh::ScanOptions{1, 2}}) {
      auto got = sh::query_sheet_text((dir / r.file).string(), std::nullopt, query_from(Json::parse(r.query)),
                                      options);
      ASSERT_FALSE(got) << r.file << " " << r.query;
      EXPECT_EQ(got.error().line, r.line);
    }
}

// Date cells of a workbook compare as dates and show their day, and its text cells read as a delimited
// file's fields do; the counts come from openpyxl's own reading of the dates.
TEST(AnswersAgree, WorkbookDatesAndTextNumbers) {
  TempDir dir;
  const std::string path = (dir / "dates.xlsx").string();
  // The dates are 52 Mondays from 2024-01-01. The 27th is 2024-07-01 itself, which a strict
  // comparison leaves out, so "after" is 25. The written texts are 26 times 1500 and 26 times
  // -1234.50, together 6903.
  const Json want = sheets_support::python_json(R"(
import datetime as dt
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["When", "Amount", "Written"])
days = [dt.datetime(2024, 1, 1) + dt.timedelta(days=7 * i) for i in range(52)]
for i, d in enumerate(days):
    ws.append([d, -1.25 * i, "-1 234,50" if i % 2 else "1.5e3"])
wb.save(sys.argv[1])
cut = dt.datetime(2024, 7, 1)
print(json.dumps({"after": sum(1 for d in days if d > cut), "first": days[0].date().isoformat(),
                  "written": str(sum(-1234.50 if i % 2 else 1500 for i in range(52)))}))
)",
                                                {path});
  // A query that fails is reported and gives a null Json, so the comparison made with it fails as
  // well.
  auto query = [&](const std::string& q) {
    auto r = sh::query_sheet_text(path, std::nullopt, query_from(Json::parse(q)), {});
    EXPECT_TRUE(r) << q << ": " << (r ? "" : r.error().line);
    return r ? Json::parse(*r) : Json();
  };
  EXPECT_EQ(
      query(R"({"filter":{"conditions":[{"column":"When","op":">","value":"2024-07-01"}]},"aggregate":[]})")
          ["matched_rows"],
      want["after"]);
  EXPECT_EQ(query(R"({"filter":{"conditions":[{"column":"When","op":"=","value":")" +
                  want["first"].get<std::string>() + R"("}]},"aggregate":[]})")["matched_rows"],
            1);
  // The dates are stored as midnight, and the group key has to show the bare day with no time
  // part.
  const Json groups = query(R"({"group_by":["When"],"aggregate":[],"limit":1})");
  EXPECT_EQ(groups["groups"][0]["key"]["When"], want["first"]);
  const Json rows = query(R"({"columns":["When"],"limit":1})");
  EXPECT_EQ(rows["rows"][0][0], want["first"]);
  expect_near_exact(query(R"({"aggregate":[{"op":"sum","column":"Written"}]})")["aggregates"]["sum_Written"],
                    want["written"], "text numbers of a workbook");
}
