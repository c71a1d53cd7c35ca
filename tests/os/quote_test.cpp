/*
 * Checks that ps_quote doubles the apostrophe and U+2018 to U+201B, which PowerShell also reads as
 * single quotes, and leaves other text alone.
 */
#include <gtest/gtest.h>

#include "platform/powershell_quote.hpp"

namespace varnok {
namespace {

TEST(PsQuote, DoublesEveryKindOfSingleQuote) {
  struct Row {
    std::string name, input, expected;
  };
  // U+2017 and U+201C share the lead bytes E2 80, so the third byte decides.
  const std::vector<Row> rows = {
      {"apostrophe", "it's", "it''s"},
      {"right quote", "it\u2019s", "it\u2019\u2019s"},
      {"all four typographic", "\u2018\u2019\u201A\u201B", "\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B"},
      {"no quotes", "plain $x `y` \"z\"\nline", "plain $x `y` \"z\"\nline"},
      {"neighbours of the range", "\u2017\u201C", "\u2017\u201C"},
      {"empty", "", ""},
      {"two apostrophes", "''", "''''"},
      {"truncated lead byte", "a\xE2\x80", "a\xE2\x80"},
  };
  for (const auto& row : rows) EXPECT_EQ(ps_quote(row.input), row.expected) << row.name;
}

}  // namespace
}  // namespace varnok
