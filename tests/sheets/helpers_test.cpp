// The pure helpers: references, numbers from text, cell classification, equality and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/tally.hpp"
#include "commands/sheets/xlsx_common.hpp"

using namespace varnok::sheets;
using varnok::Json;

// Each row pairs an input with the verdict and position parse_cell_ref must give. Letters may be
// in either case, blanks around the reference are dropped and leading zeros of the row are
// accepted, but a blank, a dollar sign or a non-ASCII letter inside it makes it no reference.
TEST(SheetHelpers, CellReferences) {
  struct Row {
    const char* text;
    bool ok;
    std::uint32_t col, row;
  };
  // Columns count in base 26 with A as 1, so AA is 26 + 1 = 27 and XFD is 24*676 + 6*26 + 4 =
  // 16384, the last column. XFE and row 1048577 are one past the sheet, and 4294967296 is 2^32,
  // which would wrap to 0 in the 32-bit row. The non-ASCII literal is split in two because a hex
  // escape would otherwise swallow the digit after it.
  const Row rows[] = {{"A1", true, 1, 1},       {"b7", true, 2, 7},   {"AA10", true, 27, 10},
                      {"XFD1048576", true, 16384, 1048576},           {" C3 ", true, 3, 3},
                      {"A01", true, 1, 1},      {"A0", false, 0, 0},  {"1A", false, 0, 0},
                      {"A", false, 0, 0},       {"A1B", false, 0, 0}, {"A 1", false, 0, 0},
                      {"$A$1", false, 0, 0},    {"\xC3\x81" "1", false, 0, 0},
                      {"XFE1", false, 0, 0},    {"A1048577", false, 0, 0}, {"A4294967296", false, 0, 0}};
  for (const auto& r : rows) {
    auto got = parse_cell_ref(r.text);
    // An ASSERT, not an EXPECT: it leaves the test on a mismatch, so the code below never
    // dereferences an empty optional.
    ASSERT_EQ(got.has_value(), r.ok) << r.text;
    if (r.ok) {
      EXPECT_TRUE(got->col == r.col && got->row == r.row) << r.text;
    }
  }
}

TEST(SheetHelpers, Ranges) {
  struct Row {
    const char* text;
    bool ok;
    CellRange want;
  };
  // The expected numbers stand as first column, first row, last column, last row. Corners given in
  // any order come out sorted, so D20:A1 becomes {1, 1, 4, 20}; a single cell is a range of
  // itself, and a column alone spans rows 1 to 1048576. Blanks around the colon pass between two
  // cells but not between two column letters, and rows alone, a cell mixed with a column, or a
  // sheet name are refused.
  const Row rows[] = {{"C3:A1", true, {1, 1, 3, 3}},      {"b:b", true, {2, 1, 2, 1048576}},
                      {" A1 : C3 ", true, {1, 1, 3, 3}},  {"D20:A1", true, {1, 1, 4, 20}},
                      {"B7", true, {2, 7, 2, 7}},         {"A:", false, {}},
                      {":A1", false, {}},                 {"A : C", false, {}},
                      {"1:3", false, {}},                 {"A1:C", false, {}},
                      {"A1:B2:C3", false, {}},            {"Sheet1!A1:B2", false, {}},
                      {"A1:XFE2", false, {}}};
  for (const auto& r : rows) {
    auto got = parse_range(r.text);
    ASSERT_EQ(got.has_value(), r.ok) << r.text;
    if (r.ok) {
      EXPECT_TRUE(got->first_col == r.want.first_col && got->first_row == r.want.first_row &&
                  got->last_col == r.want.last_col && got->last_row == r.want.last_row)
          << r.text;
    }
  }
}

TEST(SheetHelpers, NumbersFromText) {
  struct Row {
    const char* text;
    std::optional<double> want;
  };
  // With both separators present the later one is the decimal mark. A lone comma groups thousands
  // when exactly three digits follow, so "1,234" is 1234, yet "12,5" and "12,3456" are decimals.
  // Parentheses negate, a percent sign is dropped without dividing by 100, and currency codes
  // count only in capitals. No-break and narrow no-break spaces group like a blank; a tab does
  // not.
  const Row rows[] = {{"1 234,56 Ft", 1234.56},  {"1,234.56 USD", 1234.56}, {"1.234,56 \xE2\x82\xAC", 1234.56},
                      {"1,234", 1234},           {"12,5", 12.5},            {"12,3456", 12.3456},
                      {"1,234,567", 1234567},    {"1.234.567", 1234567},         {"(1 500)", -1500},
                      {"-$5", -5},               {"1e3", 1000},               {"abc", {}},
                      {"--5", {}},               {"eur 5", {}},             {"0,5", 0.5},
                      {"1\xC2\xA0" "234", 1234}, {"1\xE2\x80\xAF" "234", 1234}, {"1\t234", {}},
                      {"+7", 7},                 {"-", {}},                 {"()", {}},
                      {"(5", {}},                {"5 HUF", 5},              {"5 huf", {}},
                      {"\xE2\x82\xAC" "1.234,5", 1234.5},                 {"100%", 100},
                      {".5", 0.5},               {"5.", 5},                 {".", {}},
                      {"(15)", -15},             {"1 234 Ft", 1234},        {"", {}},
                      // A blank inside a number only groups thousands, and a telephone number is none.
                      {"1 234 567", 1234567},    {"-1 234,5", -1234.5},     {"\xE2\x82\xAC 1 234", 1234},
                      {"+36 30 123 4567", {}},   {"36 30 123 4567", {}},    {"+1 234", {}},
                      {"12 34", {}},             {"1234 567", {}},          {"1  234", {}},
                      {"1 2345", {}},            {"0,123 456", {}},         {"1 234 5", {}}};
  for (const auto& r : rows) {
    auto got = parse_sheet_number(r.text);
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.text;
    if (r.want) {
      // DOUBLE_EQ allows a difference of a few units in the last place, which is enough for these
      // forms; exact equality is demanded of plain decimals in the next test.
      EXPECT_DOUBLE_EQ(*got, *r.want) << r.text;
    }
  }
}

// Plain decimals are read without the general parser; they must give the very double it gives.
TEST(SheetHelpers, PlainDecimalsAreTheNearestDouble) {
  // The reference value: from_chars rounds correctly and takes the dot as the decimal point
  // whatever the locale. It is only given unsigned texts here, and the negative case is checked by
  // negating its result.
  auto nearest = [](std::string_view text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
  };
  // The fixed texts sit where a shortcut through an integer and a power of ten could round
  // wrongly. 9007199254740993 is 2^53 + 1, which no double holds, so the tie goes to the even
  // 9007199254740992; 4503599627370497.5 lies midway between two doubles and becomes
  // 4503599627370498.
  std::vector<std::string> texts = {"0.1",
                                    "0.3",
                                    "123456789012345",
                                    "1234567890123456",
                                    "9007199254740993",
                                    "0.000000000000001",
                                    "00012.50",
                                    "5.000000000000001",
                                    "0",
                                    "2.675",
                                    "1.0000000000000002",
                                    "4503599627370497.5"};
  // A fixed nonzero seed makes the shift-and-xor sequence the same on every run, so a failing text
  // can be reproduced. Zero would not do, as it would stay zero for ever.
  std::uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The remainder keeps at most 15 digits, so the digits taken as one integer stay below 2^53
    // and are exact in a double.
    std::string digits = std::to_string(x % 1000000000000000ULL);
    // The place comes from the top 14 bits and ranges from 0 to the length. Both ends leave the
    // text an integer, so no text starts or ends with a dot: "12345" with 2 gives "12.345", with 0
    // or 5 it stays as it is.
    const std::size_t dot = (x >> 50) % (digits.size() + 1);
    if (dot > 0 && dot < digits.size()) digits.insert(dot, ".");
    texts.push_back(digits);
  }
  for (const auto& t : texts) {
    auto got = parse_sheet_number(t);
    ASSERT_TRUE(got) << t;
    EXPECT_EQ(*got, nearest(t)) << t;
    auto negative = parse_sheet_number("-" + t);
    ASSERT_TRUE(negative) << t;
    EXPECT_EQ(*negative, -nearest(t)) << t;
    double classified = 0;
    // The classifier has its own way to the number and hands it back through the reference, so it
    // must both name the kind and give the identical double.
    ASSERT_EQ(classify_text(t, classified), TextKind::Number) << t;
    EXPECT_EQ(classified, nearest(t)) << t;
  }
}

TEST(SheetHelpers, CellClassification) {
  struct Row {
    const char* text;
    bool date;
    std::optional<double> number;
    const char* kept;
  };
  // A date shape wins over a number: "2024.03.15" is a date, while "1.234.567" has groups of three
  // and is a number. A date never carries a number as well. The text is kept as written, even the
  // leading blank of " 2024-03-15" and the zeros of "007"; only a text of nothing but blanks
  // becomes empty.
  const Row rows[] = {{"   ", false, {}, ""},
                      {"2024-03-15", true, {}, "2024-03-15"},
                      {"15/03/2024", true, {}, "15/03/2024"},
                      {"2024-03-15T10:30:00Z", true, {}, "2024-03-15T10:30:00Z"},
                      {"12:30:00", true, {}, "12:30:00"},
                      {"15.03.2024", true, {}, "15.03.2024"},
                      {"2024.03.15", true, {}, "2024.03.15"},
                      {"1.234.567", false, 1234567, "1.234.567"},
                      {"12:30", true, {}, "12:30"},
                      {"1 - 2 - 3", false, {}, "1 - 2 - 3"},
                      {"+1-555-010-4567", false, {}, "+1-555-010-4567"},
                      {" 2024-03-15", true, {}, " 2024-03-15"},
                      {"12:30:45 2024", false, {}, "12:30:45 2024"},
                      {"007", false, 7, "007"},
                      {"12-5", false, {}, "12-5"},
                      {"1 234 Ft", false, 1234, "1 234 Ft"},
                      {"(15)", false, -15, "(15)"},
                      // Plain decimals and plain texts take a shorter road; it must end where the long one does.
                      {"-12345", false, -12345, "-12345"},
                      {"-123", false, -123, "-123"},
                      {"+12345", false, 12345, "+12345"},
                      {"-0.25", false, -0.25, "-0.25"},
                      {"12.", false, 12, "12."},
                      {"-.5", false, -0.5, "-.5"},
                      {"1234567890123456", false, 1234567890123456.0, "1234567890123456"},
                      {"12EUR", false, 12, "12EUR"},
                      {"5$", false, 5, "5$"},
                      {"2024.03.15T", false, {}, "2024.03.15T"},
                      {"1T", false, {}, "1T"},
                      {"Tuesday", false, {}, "Tuesday"},
                      {"note 12", false, {}, "note 12"},
                      {"12x", false, {}, "12x"},
                      {"1.2.3", false, {}, "1.2.3"},
                      {"+", false, {}, "+"}};
  for (const auto& r : rows) {
    // A new cell for each row, so no date flag or number left by the row before can hide a field
    // that was not set.
    SheetCell c;
    cell_from_text(r.text, c);
    EXPECT_EQ(c.is_date, r.date) << r.text;
    EXPECT_EQ(c.number, r.number) << r.text;
    EXPECT_EQ(c.text, r.kept) << r.text;
  }
}

TEST(SheetHelpers, WorkbookCellTexts) {
  using K = WbCell::Kind;
  struct Row {
    WbCell cell;
    const char* read_text;
    const char* class_text;
    std::optional<double> number;
    bool date;
  };
  // The text for reading and the text for classifying part ways in two cases: minus zero loses its
  // sign, and a date serial becomes an ISO date. Serial 45306 is 2024-01-15, and the fraction .5
  // is half a day, hence T12:00:00; a whole serial shows no time. Large and small floats are
  // written out without an exponent. Dates, booleans and errors yield no number, whereas a text
  // cell is parsed like any other text.
  const Row rows[] = {{{K::Float, 3.0, ""}, "3", "3", 3, false},
                      {{K::Float, 0.1, ""}, "0.1", "0.1", 0.1, false},
                      {{K::Float, 1e20, ""}, "100000000000000000000", "100000000000000000000", 1e20, false},
                      {{K::Float, 1e-7, ""}, "0.0000001", "0.0000001", 1e-7, false},
                      {{K::Float, -0.0, ""}, "-0", "0", -0.0, false},
                      {{K::Int, -7, ""}, "-7", "-7", -7, false},
                      {{K::DateTime, 45306, ""}, "45306", "2024-01-15", {}, true},
                      {{K::DateTime, 45306.5, ""}, "45306.5", "2024-01-15T12:00:00", {}, true},
                      {{K::Bool, 1, ""}, "true", "true", {}, false},
                      {{K::Error, 0, "#N/A"}, "#N/A", "#N/A", {}, false},
                      {{K::Text, 0, "1,234.50"}, "1,234.50", "1,234.50", 1234.5, false}};
  for (const auto& r : rows) {
    EXPECT_EQ(workbook_cell_text(r.cell), r.read_text);
    SheetCell c;
    cell_from_workbook(r.cell, c);
    EXPECT_EQ(c.text, r.class_text);
    EXPECT_EQ(c.number, r.number) << r.read_text;
    EXPECT_EQ(c.is_date, r.date) << r.read_text;
  }
}

TEST(SheetHelpers, CellEquality) {
  // Number and text are set independently, so a row can hold a text that looks numeric without a
  // number beside it.
  auto cell = [](std::optional<double> n, std::string t) { return SheetCell{n, std::move(t), false}; };
  struct Row {
    SheetCell c;
    Json value;
    bool want;
  };
  // Numbers match within a small tolerance: 2.0000000001 equals 2, but 2.1 does not. Texts are
  // trimmed and compared without regard to ASCII case only, so the accented capital differs from
  // its small letter. Null matches a blank cell. The last row shows that the cell's stored number
  // decides: "1e1" without one is not equal to 10, though the text could be read as 10.
  const Row rows[] = {{cell(2.0000000001, "2.0000000001"), 2, true},
                      {cell(2.1, "2.1"), "2", false},
                      {cell({}, " Budapest "), "budapest", true},
                      {cell(5, "5"), "five", false},
                      {cell({}, "TRUE"), true, true},
                      {cell({}, "  "), nullptr, true},
                      {cell({}, "x"), nullptr, false},
                      {cell({}, "\xC3\x81"), "\xC3\xA1", false},
                      {cell(10, "10,00 Ft"), 10, true},
                      {cell({}, "1e1"), 10, false}};
  for (const auto& r : rows) EXPECT_EQ(cell_equals(r.c, r.value), r.want) << r.c.text << " vs " << r.value.dump();
  EXPECT_EQ(json_value_text(nullptr), "");
  EXPECT_EQ(json_value_text(2.5), "2.5");
  // A float keeps its decimal part, so 1.0 does not turn into the text of the integer 1.
  EXPECT_EQ(json_value_text(1.0), "1.0");
  EXPECT_EQ(json_value_text(Json::array({"a", 2})), "[\"a\",2]");
}

TEST(SheetHelpers, Colours) {
  // Six digits get the opaque alpha FF in front, while eight digits bring their own alpha. Blanks
  // and any leading hashes are stripped and letters raised to capitals.
  EXPECT_EQ(argb_color("#1f5a85"), "FF1F5A85");
  EXPECT_EQ(argb_color("  1F5A85 "), "FF1F5A85");
  EXPECT_EQ(argb_color("##abcdef"), "FFABCDEF");
  EXPECT_EQ(argb_color("80ff0000"), "80FF0000");
  // The three-digit short form and colour names are refused rather than expanded; "zzzzzz" has the
  // right length but no hex digits.
  for (const char* bad : {"#FFF", "red", "", "purple", "zzzzzz"}) EXPECT_FALSE(argb_color(bad)) << bad;
}

// Cell styles point at number formats by id: a workbook's own format of an id wins over the built-in meaning.
TEST(SheetHelpers, DateStyles) {
  DateStyles styles;
  styles.add_format(14, false);  // a built-in date id given a plain format
  styles.add_format(164, true);
  styles.add_format(165, false);
  // A style is known afterwards by its place in this list, not by its format id: id 22 is style 2.
  for (unsigned id : {0u, 14u, 22u, 164u, 165u, 47u, 166u}) styles.add_style(id);
  styles.finish();
  // In order: id 0 is general; 14 is overridden as plain above; 22 is a built-in date; 164 and 165
  // follow their own formats; 47 is a built-in time; 166 has no format at all and so is no date.
  const bool want[] = {false, false, true, true, false, true, false};
  for (unsigned i = 0; i < std::size(want); ++i) EXPECT_EQ(styles.is_date(i), want[i]) << "style " << i;
  // An index past the last style answers false instead of reading out of bounds, and so does a
  // table with no styles.
  EXPECT_FALSE(styles.is_date(std::size(want)));
  EXPECT_FALSE(DateStyles().is_date(0));
  EXPECT_TRUE(is_date_format_code("[h]:mm"));
  EXPECT_TRUE(is_date_format_code("dd/mm/yyyy"));
  // Date letters count only outside quotes and colour brackets: "days" and [Red] both contain a d,
  // yet neither makes a date format.
  EXPECT_FALSE(is_date_format_code("0.00\\ \"days\""));
  EXPECT_FALSE(is_date_format_code("#,##0_);[Red](#,##0)"));
}

// Texts whose hashes share a tag, or are equal outright, stay apart through the table's growth: a probe
// answers the first entry of the tag and holds() tells whether it is the text's own; texts of up to 8 bytes
// sit in the entry, longer ones aside.
TEST(SheetHelpers, TextTableTellsTextsOfOneTagApart) {
  const std::uint64_t tag = 0xABCD123400000000ULL;
  struct Row {
    std::string text;
    std::uint64_t hash;
  };
  // The hashes are chosen by hand to force collisions: four texts share one hash outright and
  // "abcdefgi" differs from it only in the low bits. The lengths 8 and 9 fall on either side of
  // what fits in an entry, and the empty text and a hash of 0 must not pass for an empty slot.
  const std::vector<Row> rows = {{"", tag | 5},          {"a", tag | 5},  {"abcdefgh", tag | 5},
                                 {"abcdefgi", tag | 6},  {"abcdefghi", tag | 5},
                                 {"abcdefghj", 5},       {"x", 0}};
  TextTable table;
  // The first round adds the rows and then the fillers that make the table grow; the second must
  // find every row at its old index, which proves that growth neither renumbers nor merges
  // entries. Each row ends with a count of 2.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      bool added;
      const std::size_t index = table.insert(rows[i].text, rows[i].hash, added);
      EXPECT_EQ(added, round == 0) << rows[i].text;
      EXPECT_EQ(index, i) << rows[i].text;
      ++table.count(index);
    }
    // Added in the first round only, the 100 fillers take the indexes right after the 7 rows, 7 to
    // 106, on which the index checks at the end rely.
    for (int k = 0; round == 0 && k < 100; ++k) {
      const std::string filler = "filler " + std::to_string(k);
      bool added;
      table.insert(filler, text_hash(filler), added);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(table.find(rows[i].text, rows[i].hash), i) << rows[i].text;
    EXPECT_EQ(table.text(i), rows[i].text);
    EXPECT_EQ(table.count(i), 2u) << rows[i].text;
    bool added;
    const std::size_t first = table.probe(rows[i].text, rows[i].hash, added);
    EXPECT_FALSE(added) << rows[i].text;
    // Holds may be true only where the probe landed on the row's own entry. A row that comes later
    // under the same tag gets an earlier entry and must be told no.
    EXPECT_EQ(table.holds(first, rows[i].text, rows[i].hash), first == i) << rows[i].text;
  }
  EXPECT_EQ(table.find("b", tag | 5), TextTable::npos);
  bool added;
  const std::size_t first = table.probe("b", tag | 5, added);
  EXPECT_FALSE(added);
  EXPECT_FALSE(table.holds(first, "b", tag | 5));
  // The probe found the tag taken and added nothing, so a full insert is needed to store "b", at
  // index 7 + 100 = 107.
  EXPECT_EQ(table.insert("b", tag | 5, added), rows.size() + 100);
  EXPECT_TRUE(added);
  // Probe is not a pure lookup: for a tag not seen before it adds the text itself, here at index
  // 108, and find then sees it.
  const std::size_t fresh = table.probe("new", 0x1234500000000077ULL, added);
  EXPECT_TRUE(added);
  EXPECT_EQ(fresh, rows.size() + 101);
  EXPECT_EQ(table.find("new", 0x1234500000000077ULL), fresh);
}

// Texts kept in the slot and texts kept aside, compared in pieces of 4, 8 and 16 bytes: texts that differ
// only in their first, middle or last byte stay apart, through the table's growth, numbered in the order
// added.
TEST(SheetHelpers, SlotTextTableKeepsNearTextsApart) {
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string base(n, 'a');
    for (std::size_t k = 0; k < n; ++k) base[k] = static_cast<char>('a' + k % 26);
    texts.push_back(base);
    // Short lengths repeat a position: for length 1 all three are 0, so "#" enters the list three
    // times. For length 0 the last position wraps round, and the break below leaves before it is
    // used.
    for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      if (n == 0) break;
      std::string other = base;
      other[at] = '#';
      texts.push_back(other);
    }
  }
  SlotTextTable table;
  // An independent model of the table. It decides whether a text should be new, since the list
  // holds duplicates.
  std::map<std::string, std::pair<std::size_t, std::uint64_t>> want;  // index, count
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < texts.size(); i += 1 + static_cast<std::size_t>(round)) {
      // The step grows with the round, 1, 2, then 3, so counts differ between texts: "ab" at
      // position 5 is counted once, "#b" at position 6 three times. A count credited to the wrong
      // entry would therefore show.
      const std::string& t = texts[i];
      bool added;
      const std::size_t index = table.insert(t, text_hash(t), added);
      ++table.count(index);
      auto it = want.find(t);
      ASSERT_EQ(added, it == want.end()) << t;
      if (added) {
        EXPECT_EQ(index, want.size()) << t;
        it = want.emplace(t, std::make_pair(index, 0)).first;
      }
      EXPECT_EQ(index, it->second.first) << t;
      ++it->second.second;
    }
  ASSERT_EQ(table.size(), want.size());
  for (const auto& [t, w] : want) {
    EXPECT_EQ(table.text(w.first), t);
    EXPECT_EQ(table.count(w.first), w.second) << t;
    EXPECT_EQ(table.find(t, text_hash(t)), w.first) << t;
    ASSERT_NE(table.find_count(t, text_hash(t)), nullptr) << t;
    EXPECT_EQ(*table.find_count(t, text_hash(t)), w.second) << t;
  }
  // Near misses: a stored text of 9 bytes with another last byte, a short text never added, and
  // one longer than every stored text.
  for (const std::string& t : {std::string("zz"), std::string("abcdefgh!"), std::string(41, 'a')}) {
    EXPECT_EQ(table.find(t, text_hash(t)), SlotTextTable::npos) << t;
    EXPECT_EQ(table.find_count(t, text_hash(t)), nullptr) << t;
  }
}

// The set without counts keeps texts of up to 7 bytes as their own slot, packs those of 8 into a hashed slot
// and keeps longer ones aside: texts that differ only in their first, middle or last byte, or only in a
// trailing zero byte, stay apart through growth and when one set is taken into another.
TEST(SheetHelpers, SlotTextSetKeepsNearTextsApart) {
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string base(n, 'a');
    for (std::size_t k = 0; k < n; ++k) base[k] = static_cast<char>('a' + k % 26);
    texts.push_back(base);
    // The trailing zero byte must count as part of the text; a slot that padded short texts with
    // zeros and ignored the length would take the two for one.
    texts.push_back(base + std::string(1, '\0'));
    for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      if (n == 0) break;
      std::string other = base;
      other[at] = '#';
      texts.push_back(other);
    }
  }
  // Duplicates must go before the texts are dealt out by position: a repeated "#" would be
  // reported as already present in the first round, or would land in both sets and spoil the sum
  // of their sizes.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  SlotTextSet even, odd;
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < texts.size(); ++i) {
      bool added;
      std::uint64_t key;
      (i % 2 ? odd : even).insert(texts[i], text_hash(texts[i]), added, key);
      // The length is printed too, because a trailing zero byte does not show in the text.
      EXPECT_EQ(added, round == 0) << texts[i].size() << " " << texts[i];
    }
  EXPECT_EQ(even.size() + odd.size(), texts.size());
  std::size_t found = 0;
  // Looks up each entry of one set in the other straight from its stored form. The two share no
  // text, so a single hit would mean that two different texts were confused.
  odd.each([&](std::size_t at, std::uint64_t) { found += even.find_from(odd, at) != SlotTextSet::npos; });
  EXPECT_EQ(found, 0u);
  // The union takes the even set twice; the second pass must add nothing, which the size check
  // confirms.
  SlotTextSet all;
  for (const SlotTextSet* part : {&even, &odd, &even})
    part->each([&](std::size_t at, std::uint64_t) {
      bool added;
      all.insert_from(*part, at, added);
    });
  EXPECT_EQ(all.size(), texts.size());
  for (const auto& t : texts) {
    bool added;
    std::uint64_t key;
    // Entries that came over from another set must also be found by text and hash, so both ways of
    // adding have to agree on where a text belongs.
    all.insert(t, text_hash(t), added, key);
    EXPECT_FALSE(added) << t;
  }
  EXPECT_EQ(all.size(), texts.size());
}
