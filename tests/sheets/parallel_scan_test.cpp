// Delimited files read in parts on several threads answer exactly as one pass does.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <map>
#include <set>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/exact_sum.hpp"
#include "commands/sheets/internal.hpp"
#include "core/args.hpp"
#include "support/support.hpp"

using varnok::Json;
using varnok::testing::TempDir;
using varnok::testing::write_file;
namespace sh = varnok::sheets;

namespace {

const sh::ScanOptions kOnePass{UINT64_MAX, 0};

sh::ScanOptions in_parts(unsigned n) { return {1, n}; }

sh::QueryArgs query_of(const std::string& text) {
  sh::QueryArgs q;
  auto err = varnok::args_detail::read_record(varnok::OrderedJson::parse(text), q);
  EXPECT_FALSE(err) << *err;
  return q;
}

std::string answer_text(const varnok::Result<std::string>& r) { return r ? *r : "error: " + r.error().line; }

// Sums whose one-pass value hangs on the order of the additions: 1e17 + 1 is 1e17 in doubles.
std::string awkward_amount(int i) {
  static const char* values[] = {"1e17", "1", "0.1", "-1e17", "0.2", "3", "1", "-0.3"};
  return values[i % 8];
}

std::string generated(int rows, const std::string& eol, bool quoted_breaks) {
  std::string s = "region,amount,note,code" + eol;
  for (int i = 0; i < rows; ++i) {
    s += (i % 5 == 0 ? "\"North, upper\"" : i % 3 == 0 ? "South" : "East");
    s += "," + awkward_amount(i) + ",";
    if (quoted_breaks && i % 4 == 0)
      s += "\"first line" + eol + "second, \"\"quoted\"\" line" + eol + "\"";
    else
      s += "note " + std::to_string(i % 7);
    s += ",C" + std::to_string(i % 97) + eol;
  }
  return s;
}

struct FileCase {
  const char* name;
  std::string text;
  bool splits;  // whether the file is cut at all
};

std::vector<FileCase> file_cases() {
  std::string long_field = "region,amount,note,code\nWest,1,\"";
  for (int i = 0; i < 400; ++i) long_field += "inside the quotes, line " + std::to_string(i) + "\n";
  long_field += "\",x\nEast,2,short,y\nWest,0.1,\"a\nb\",z\n";
  std::string crlf_header_only = "region,amount,note\r\n";
  std::string open_quote = generated(60, "\n", false) + "East,5,\"never closed\nNorth,6,a,b\n";
  return {
      {"quoted line breaks", generated(300, "\n", true), true},
      {"CRLF with quoted CRLF", generated(300, "\r\n", true), true},
      {"header only", crlf_header_only, false},
      {"header only without a line end", "region,amount", false},
      {"a cut falls inside a long quoted field", long_field, true},
      {"a quote left open to the end", open_quote, true},
      {"byte-order mark and blank lines", "\xEF\xBB\xBF" + generated(50, "\n", false) + "\n\n\r\nEast,7,z,w\n", true},
  };
}

const char* kQueries[] = {
    R"({"group_by":["region"],"aggregate":[{"op":"sum","column":"amount"},{"op":"avg","column":"amount"},{"op":"min","column":"amount"},{"op":"max","column":"amount"},{"op":"count","column":"note"},{"op":"nunique","column":"note"},{"op":"count"}]})",
    R"({"aggregate":[{"op":"sum","column":"amount"},{"op":"nunique","column":"code"}]})",
    R"({"filter":{"conditions":[{"column":"note","op":"contains","value":"line"}]},"limit":7})",
    R"({"columns":["code","region"],"limit":5000})",
    R"({"filter":{"match":"any","conditions":[{"column":"amount","op":">","value":0.5},{"column":"region","op":"=","value":"north, upper"}]},"group_by":["code"],"aggregate":[{"op":"sum","column":"amount"}],"limit":3})",
};

TEST(ParallelScan, PartsAnswerAsOnePass) {
  TempDir dir;
  for (const auto& fc : file_cases()) {
    auto path = (dir / "f.csv").string();
    write_file(path, fc.text);
    for (unsigned parts : {2u, 3u, 7u}) {
      auto split = sh::split_csv(path, in_parts(parts));
      EXPECT_EQ(split.has_value(), fc.splits) << fc.name << ", " << parts << " parts";
      if (split) {
        // Every cut follows a line feed, and the parts cover the rest of the file in order.
        for (std::size_t i = 1; i < split->ranges.size(); ++i) {
          EXPECT_EQ(split->ranges[i].begin, split->ranges[i - 1].end);
          EXPECT_EQ(fc.text[split->ranges[i].begin - 1], '\n') << fc.name;
        }
        EXPECT_EQ(split->ranges.back().end, fc.text.size());
      }
      for (const char* q : kQueries) {
        auto query = query_of(q);
        EXPECT_EQ(answer_text(sh::query_sheet_text(path, std::nullopt, query, in_parts(parts))),
                  answer_text(sh::query_sheet_text(path, std::nullopt, query, kOnePass)))
            << fc.name << ", " << parts << " parts, " << q;
      }
      for (std::optional<std::size_t> k : {std::optional<std::size_t>(), std::optional<std::size_t>(3)}) {
        EXPECT_EQ(answer_text(sh::profile_sheet_text(path, std::nullopt, k, in_parts(parts))),
                  answer_text(sh::profile_sheet_text(path, std::nullopt, k, kOnePass)))
            << fc.name << ", " << parts << " parts, sample " << k.value_or(10);
      }
    }
  }
}

// Cuts are first taken at the first line feed after each stretch; one inside a quoted field must be found
// by the reading, and the cuts made with every quote counted must hold.
TEST(ParallelScan, ACutInsideQuotesIsFound) {
  TempDir dir;
  auto path = (dir / "f.csv").string();
  std::string quoted = "a,b\n1,\"";
  for (int i = 0; i < 300; ++i) quoted += "line " + std::to_string(i) + "\n";
  quoted += "\"\n2,x\n";
  auto read_all = [](const sh::CsvParts& split) {
    return sh::scan_csv_parts(split, [](std::size_t, sh::CsvReader& reader) {
      std::vector<std::string_view> fields;
      std::size_t count = 0;
      while (reader.next(fields, count)) {
      }
    });
  };
  struct Case {
    const char* name;
    std::string text;
    bool counted;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{"cut inside quotes", quoted, false, std::nullopt},
                        Case{"cut inside quotes, counted", quoted, true, ""},
                        Case{"no quotes", generated(200, "\n", false), false, ""}}) {
    write_file(path, c.text);
    auto split = sh::split_csv(path, in_parts(2), c.counted);
    ASSERT_TRUE(split) << c.name;
    EXPECT_EQ(read_all(*split), c.expected) << c.name;
  }
}

TEST(ParallelScan, SumsAreExactWhateverTheOrder) {
  TempDir dir;
  auto path = (dir / "f.csv").string();
  write_file(path, "v\n1e17\n1\n1\n1\n-1e17\n0.1\n0.2\n");
  auto q = query_of(R"({"aggregate":[{"op":"sum","column":"v"}]})");
  for (unsigned parts : {1u, 2u, 3u})
    EXPECT_EQ(Json::parse(*sh::query_sheet_text(path, std::nullopt, q, in_parts(parts)))["aggregates"]["sum_v"], 3.3)
        << parts;
  sh::ExactSum s;
  for (double x : {0.1, 0.2, -0.3}) s.add(x);
  EXPECT_EQ(s.value(), std::ldexp(1.0, -55));  // the exact residue; adding in turn gives 2^-54
  sh::ExactSum big;
  big.add(1e308);
  big.add(1e308);
  big.add(-1e308);
  EXPECT_EQ(big.value(), 1e308);  // no overflow on the way
  sh::ExactSum tiny;
  tiny.add(5e-324);
  tiny.add(5e-324);
  EXPECT_EQ(tiny.value(), 1e-323);
  // Pieces far below and above the first number's digits, and merges between such a sum and a narrow one.
  sh::ExactSum wide, narrow, small;
  for (double x : {3.0, 1e-300, 1e300, -3.0}) wide.add(x);
  narrow.add(-1e300);
  wide.merge(narrow);
  EXPECT_EQ(wide.value(), 1e-300);
  small.add(-5e-301);
  small.merge(wide);
  EXPECT_EQ(small.value(), 1e-300 - 5e-301);  // exact in doubles: the two are within a factor of two
}

// 0 and -0 compare equal: the bound keeps the one read first in the file, however the parts are shared out.
// Each group is first read as -0 at its own place in the file, then as 0 all through the rest of it.
TEST(ParallelScan, BoundsOfZerosKeepTheFirstRead) {
  TempDir dir;
  auto path = (dir / "f.csv").string();
  std::string text = "g,v\n";
  for (int i = 0; i < 400; ++i)
    text += i % 40 == 0 ? "g" + std::to_string(i / 40) + ",-0.00\n" : "g" + std::to_string(i % (i / 40 + 1)) + ",0\n";
  write_file(path, text);
  auto q = query_of(
      R"({"group_by":["g"],"aggregate":[{"op":"min","column":"v"},{"op":"max","column":"v"},{"op":"sum","column":"v"}]})");
  const auto one = answer_text(sh::query_sheet_text(path, std::nullopt, q, kOnePass));
  EXPECT_NE(one.find("-0.0"), std::string::npos) << one;
  for (unsigned parts : {2u, 3u, 7u})
    EXPECT_EQ(answer_text(sh::query_sheet_text(path, std::nullopt, q, in_parts(parts))), one) << parts;
}

TEST(ParallelScan, ReadingErrorsNameTheRecordOfTheWholeFile) {
  TempDir dir;
  auto path = (dir / "f.csv").string();
  std::string text = generated(200, "\n", true);
  text += "East,1,bad \xFF byte,x\n" + generated(50, "\n", false).substr(24);
  write_file(path, text);
  auto q = query_of(R"({"aggregate":[]})");
  const auto one = answer_text(sh::query_sheet_text(path, std::nullopt, q, kOnePass));
  EXPECT_EQ(one, "error: Failed to read csv row: the file is not UTF-8 text (record 202, field 3); it may be in a legacy "
                 "encoding such as Windows-1250 or Latin-1: save it as UTF-8 and read it again");
  for (unsigned parts : {2u, 5u}) {
    EXPECT_EQ(answer_text(sh::query_sheet_text(path, std::nullopt, q, in_parts(parts))), one) << parts;
    EXPECT_EQ(answer_text(sh::profile_sheet_text(path, std::nullopt, std::nullopt, in_parts(parts))), one) << parts;
  }
}

// Many groups, their keys quoted with commas and line breaks and cut across parts, against a reference counted
// here in whole cents. The large amounts are exact in binary, so a group's sum must be its decimal sum rounded
// once, whatever it mixes, where adding in turn rounds at every step. (No large negative amounts: a minus
// sign and four digits read as a date.)
TEST(ParallelScan, ManyGroupsAgreeWithAReferenceCount) {
  struct Reference {
    std::uint64_t rows = 0, amounts = 0;
    long long cents = 0, low = 0, high = 0;
    std::set<std::string> notes;
  };
  // Region and code keys where a shorter region before a longer code and the reverse must stay apart.
  const char* regions[] = {"a", "ab", "\" North, upper \"", "\"South\nline\"", "East"};
  const char* region_keys[] = {"a", "ab", "North, upper", "South\nline", "East"};
  const long long cents_of[] = {100000000000000LL, 1, 10, 250000000000075LL, 20, 300, 1, -30, 123456};
  std::string text = "region,code,amount,note\n";
  std::map<std::string, Reference> by_code;
  std::map<std::pair<std::string, std::string>, Reference> by_both;
  const int rows = 120000;
  for (int i = 0; i < rows; ++i) {
    const int code = static_cast<int>((static_cast<unsigned>(i) * 2654435761u) % 100000u);
    const int region = i % 5;
    std::string code_text = (region == 0 ? "bc" : region == 1 ? "c" : "K") + std::to_string(code);
    const long long cents = cents_of[i % 9];
    std::string amount = std::to_string(cents / 100) + "." + (std::abs(cents % 100) < 10 ? "0" : "") +
                         std::to_string(std::abs(cents % 100));
    if (cents < 0 && cents > -100) amount = "-" + amount;
    const bool blank = i % 11 == 0;
    const std::string note = "n" + std::to_string(i % 3);
    text += std::string(regions[region]) + "," + (i % 7 == 0 ? "\"" + code_text + "\"" : code_text) + "," +
            (blank ? "" : amount) + "," + note + "\n";
    for (Reference* r : {&by_code[code_text], &by_both[{region_keys[region], code_text}]}) {
      ++r->rows;
      r->notes.insert(note);
      if (blank) continue;
      r->low = r->amounts == 0 ? cents : std::min(r->low, cents);
      r->high = r->amounts == 0 ? cents : std::max(r->high, cents);
      ++r->amounts;
      r->cents += cents;
    }
  }
  TempDir dir;
  auto path = (dir / "f.csv").string();
  write_file(path, text);
  const std::string aggregates =
      R"("aggregate":[{"op":"sum","column":"amount"},{"op":"min","column":"amount"},{"op":"max","column":"amount"},)"
      R"({"op":"count","column":"amount"},{"op":"nunique","column":"note"}])";
  auto check = [&](const Json& group, const Reference& r, const std::string& name) {
    const Json& a = group["aggregates"];
    EXPECT_EQ(group["matched_rows"], r.rows) << name;
    EXPECT_EQ(a["count_amount"], r.amounts) << name;
    if (a.contains("nunique_note")) {
      EXPECT_EQ(a["nunique_note"], r.notes.size()) << name;
    }
    // The sums are of the amounts' doubles, held exactly and rounded once: within a rounding of the cents.
    auto near = [&](const Json& got, double want) {
      ASSERT_TRUE(got.is_number()) << name;
      EXPECT_NEAR(got.get<double>(), want, 1e-12 * std::max(1.0, std::fabs(want))) << name;
    };
    near(a["sum_amount"], static_cast<double>(r.cents) / 100);
    if (a.contains("avg_amount")) {
      if (r.amounts)
        near(a["avg_amount"], static_cast<double>(r.cents) / 100 / static_cast<double>(r.amounts));
      else
        EXPECT_EQ(a["avg_amount"], Json()) << name;
    }
    if (!a.contains("min_amount")) return;
    EXPECT_EQ(a["min_amount"], r.amounts ? Json(static_cast<double>(r.low) / 100) : Json()) << name;
    EXPECT_EQ(a["max_amount"], r.amounts ? Json(static_cast<double>(r.high) / 100) : Json()) << name;
  };
  const auto code_query = query_of(R"({"group_by":["code"],)" + aggregates + "}");
  const auto both_query = query_of(R"({"group_by":["region","code"],)" + aggregates + "}");
  const auto one_code = answer_text(sh::query_sheet_text(path, std::nullopt, code_query, kOnePass));
  const auto one_both = answer_text(sh::query_sheet_text(path, std::nullopt, both_query, kOnePass));
  EXPECT_EQ(answer_text(sh::query_sheet_text(path, std::nullopt, code_query, in_parts(3))), one_code);
  EXPECT_EQ(answer_text(sh::query_sheet_text(path, std::nullopt, both_query, in_parts(3))), one_both);
  const Json code_answer = Json::parse(one_code);
  ASSERT_EQ(code_answer["group_count"], by_code.size());
  ASSERT_EQ(code_answer["groups"].size(), by_code.size());
  EXPECT_EQ(code_answer["total_rows"], rows);
  std::size_t i = 0;
  for (const auto& [code, r] : by_code) {
    const Json& g = code_answer["groups"][i++];
    ASSERT_EQ(g["key"], Json({{"code", code}}));
    check(g, r, code);
  }
  const Json both_answer = Json::parse(one_both);
  ASSERT_EQ(both_answer["groups"].size(), by_both.size());
  i = 0;
  for (const auto& [key, r] : by_both) {
    const Json& g = both_answer["groups"][i++];
    ASSERT_EQ(g["key"], Json({{"code", key.second}, {"region", key.first}}));
    check(g, r, key.first + "/" + key.second);
  }
  // Sums and counts alone: each thread gathers the groups of every part it takes, in no file order. On two
  // cores seven parts go to two threads.
  cpu_set_t all, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&two);
  for (int c = 0, kept = 0; c < CPU_SETSIZE && kept < 2; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &two);
      ++kept;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const auto sums_query = query_of(
      R"({"group_by":["code"],"aggregate":[{"op":"sum","column":"amount"},{"op":"count","column":"amount"},)"
      R"({"op":"avg","column":"amount"}]})");
  const auto parted = answer_text(sh::query_sheet_text(path, std::nullopt, sums_query, in_parts(7)));
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(parted, answer_text(sh::query_sheet_text(path, std::nullopt, sums_query, kOnePass)));
  const Json sums_answer = Json::parse(parted);
  ASSERT_EQ(sums_answer["groups"].size(), by_code.size());
  i = 0;
  for (const auto& [code, r] : by_code) {
    const Json& g = sums_answer["groups"][i++];
    ASSERT_EQ(g["key"], Json({{"code", code}}));
    check(g, r, code);
  }
}

// The caps of the profile's sets and tables, where a part cannot tell on its own when they fill.
TEST(ParallelScan, CapsFillAsInOnePass) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
  };
  std::string freq = "t\n";
  for (int i = 0; i < 60000; ++i)
    freq += (i < 30000 || i % 4 == 0) ? "rep" + std::to_string(i % 3) + "\n" : "u" + std::to_string(i) + "\n";
  std::string full = "t\n", over = "t\n";
  for (int i = 0; i < 50000; ++i) full += "u" + std::to_string(i) + "\n";
  over = full + "u0\n";
  // Texts past a short slot's size, kept aside in the sets.
  std::string full_long = "t\n";
  for (int i = 0; i < 50000; ++i) full_long += "a longer text " + std::to_string(i) + "\n";
  const std::string over_long = full_long + "a longer text 0\n";
  // Every part learns from the others that the set overflows, and a table capped early stops the later parts.
  std::string many = "t,n\n";
  for (int i = 0; i < 120000; ++i) many += "v" + std::to_string(i * 7919 % 120000) + "," + std::to_string(i) + "\n";
  for (const Case& c : {Case{"frequency table fills in a later part", freq},
                        Case{"distinct set exactly full", full}, Case{"distinct set full, then one more", over},
                        Case{"distinct set exactly full of long texts", full_long},
                        Case{"distinct set full of long texts, then one more", over_long},
                        Case{"more distinct values than either cap", many}}) {
    auto path = (dir / "f.csv").string();
    write_file(path, c.text);
    const auto one = answer_text(sh::profile_sheet_text(path, std::nullopt, std::nullopt, kOnePass));
    for (unsigned parts : {2u, 3u, 7u})
      EXPECT_EQ(answer_text(sh::profile_sheet_text(path, std::nullopt, std::nullopt, in_parts(parts))), one)
          << c.name << ", " << parts << " parts";
  }
}

}  // namespace
