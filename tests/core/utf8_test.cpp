/*
 * Checks the UTF-8 helpers for repair, decoding, trimming and lower-casing against tables of
 * awkward inputs. A loop feeds one row to several functions, which also holds them to agree with
 * each other. The row name goes into the failure message, since many inputs cannot be printed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.hpp"

namespace varnok {
namespace {

TEST(Utf8, LossyConversionAndDecoding) {
  struct Row {
    std::string name, input, lossy, per_byte;
    std::u32string decoded;
  };
  // The two repairs part on truncated sequences: "a\xE2\x82" becomes one U+FFFD in lossy but two
  // in per_byte.
  const std::vector<Row> rows = {
      {"valid", "árvíz", "árvíz", "árvíz", U"árvíz"},
      {"lone latin-1 byte", "caf\xE9!", "caf\uFFFD!", "caf\uFFFD!", U"caf\uFFFD!"},
      {"truncated sequence", "a\xE2\x82", "a\uFFFD", "a\uFFFD\uFFFD", U"a\uFFFD"},
      {"truncated before ascii", "\xF0\x9F\x98" "b", "\uFFFD" "b", "\uFFFD\uFFFD\uFFFD" "b", U"\uFFFD" "b"},
      {"surrogate encoding", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},
      {"overlong", "\xC0\xAF", "\uFFFD\uFFFD", "\uFFFD\uFFFD", U"\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD",
       U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", U"\U0001F600"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(utf8_lossy(row.input), row.lossy) << row.name;
    EXPECT_EQ(utf8_lossy_per_byte(row.input), row.per_byte) << row.name;
    EXPECT_EQ(decode_utf8_lossy(row.input), row.decoded) << row.name;
    // Input counts as valid exactly when the repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(row.input), row.input == row.lossy) << row.name;
    EXPECT_EQ(encode_utf8(decode_utf8_lossy(row.input)), row.lossy) << row.name;
  }
}

TEST(Utf8, TrimmingKeepsInvalidBytesAsText) {
  struct Row {
    std::string name, input, trimmed;
  };
  // An invalid byte stops the trimming, so the U+3000 before a stray \x80 stays.
  const std::vector<Row> rows = {
      {"unicode spaces both ends", " \t\n\u00A0\u3000 x y \r\n\u2028", "x y"},
      {"only spaces", "   ", ""},
      {"empty", "", ""},
      {"stray continuation byte at the end", "x \x80", "x \x80"},
      {"truncated sequence before a space", "\xE2\x82 ", "\xE2\x82"},
      {"space after a two-byte letter", "\xC3\xA9\u3000", "\xC3\xA9"},
      {"ideographic space followed by a stray byte", "x\u3000\x80", "x\u3000\x80"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(trim_unicode(row.input), row.trimmed) << row.name;
    EXPECT_EQ(is_blank(row.input), row.trimmed.empty()) << row.name;
  }
}

TEST(Utf8, LowerCasing) {
  EXPECT_EQ(unicode_lower("SZ\xC3\x81MLA \xC5\x90\xC5\xB0"), "sz\xC3\xA1mla \xC5\x91\xC5\xB1");
  EXPECT_EQ(unicode_lower("A\xFF\xE2\x82Z"), "a\xFF\xE2\x82z");
  EXPECT_EQ(unicode_lower(U'\u0150'), U'\u0151');
  // Only ASCII letters change here, so the two bytes of Á stay. The literal is split because \x81B
  // would read B as a further hex digit.
  EXPECT_EQ(ascii_lower("\xC3\x81" "Bc"), "\xC3\x81" "bc");
}

}  // namespace
}  // namespace varnok
