// Cell texts against the number or the date each stands for, the ambiguous ones with their column's reading.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "commands/sheets/cells.hpp"

using namespace varnok::sheets;

namespace {

// Days since 1899-12-30, by the standard library's calendar.
double serial_of(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // The day type is written with its full name because the variable declared on this line hides
  // the short one.
  const sys_days day = year_month_day{year{y}, month{m}, std::chrono::day{d}};
  // Counted from this day, 2024-03-15 is 45366, the serial a workbook stores for it. The two
  // counts agree from 1900-03-01 on, which is 61.
  const sys_days epoch = year_month_day{year{1899}, month{12}, std::chrono::day{30}};
  return static_cast<double>((day - epoch).count());
}

// A hint carries what the column tells about its decimal mark and date order. These constants set
// at most one of the two, so a row of a table shows the effect of that one alone.
constexpr CellHint kNone{};
constexpr CellHint kPoint{DecimalMark::Point, DateOrder::Unknown};
constexpr CellHint kComma{DecimalMark::Comma, DateOrder::Unknown};
constexpr CellHint kDayFirst{DecimalMark::Unknown, DateOrder::DayFirst};
constexpr CellHint kMonthFirst{DecimalMark::Unknown, DateOrder::MonthFirst};

// Fills the stack below the caller with one byte, as an earlier call may leave it.
[[gnu::noinline]] void leave_on_stack(char byte) {
  // The volatile array keeps the writes from being optimised away, and the function is not
  // inlined, so its frame lies where the next call from the same caller will put its own.
  volatile char junk[16384];
  for (auto& c : junk) c = byte;
}

}  // namespace

TEST(CellText, NumbersAsTheyAreWritten) {
  struct Row {
    const char* text;
    CellHint hint;
    double want;
  };
  // The hint matters where a text has two readings: "1,500" is 1500 by itself and 1.5 in a comma
  // column, "1.500" is 1.5 by itself and 1500 there. Others settle themselves: "0,125" stays a
  // fraction even with a point hint, as no group of thousands starts with 0, and "1,234.50" shows
  // both marks. A percent sign does not divide: "12.5%" is 12.5.
  const Row rows[] = {
      {"-99.99", kNone, -99.99},
      {"-1500.25", kNone, -1500.25},
      {"-3.250", kNone, -3.25},
      {"-12345", kNone, -12345},
      {"-0.001", kNone, -0.001},
      {" -99.99 ", kNone, -99.99},
      {"-1 234", kNone, -1234},
      {"1234.50-", kNone, -1234.5},
      {"(1,234.50)", kNone, -1234.5},
      {"+42", kNone, 42},
      {"$1,234.56", kNone, 1234.56},
      {"-$1,234.56", kNone, -1234.56},
      {"$-7.50", kNone, -7.5},
      {"USD 1,000,000.25", kNone, 1000000.25},
      {"1 234,50 Ft", kNone, 1234.5},
      {"-1 234,50 HUF", kNone, -1234.5},
      {"EUR 12,5", kNone, 12.5},
      {"12,5 \u20AC", kNone, 12.5},
      {"\u00A3 3.20", kNone, 3.2},
      {"12.5%", kNone, 12.5},
      {"1.234.567", kNone, 1234567},
      {"1,234,567", kNone, 1234567},
      {"1 234 567", kNone, 1234567},
      {"1\u00A0234,50", kNone, 1234.5},
      {"1\u202F234.5", kNone, 1234.5},
      {"1\u2009234", kNone, 1234},
      {"1'234.50", kNone, 1234.5},
      {"12,5", kNone, 12.5},
      {"0,125", kNone, 0.125},
      {"0,125", kPoint, 0.125},
      {"-0,5", kNone, -0.5},
      {",5", kNone, 0.5},
      {"1,500", kNone, 1500},
      {"1,500", kPoint, 1500},
      {"1,500", kComma, 1.5},
      {"1.500", kNone, 1.5},
      {"1.500", kComma, 1500},
      {"-1.500", kComma, -1500},
      {"12.345", kComma, 12345},
      {"1,234.50", kComma, 1234.5},
      {"1.234,50", kNone, 1234.5},
      {"1234,567", kNone, 1234.567},
      {"1.5e3", kNone, 1500},
      {"1E-5", kNone, 0.00001},
      {"-2.5e-3", kNone, -0.0025},
      {"6.3290e+00", kNone, 6.329},
      {"1,5e3", kComma, 1500},
      {"\u22121234.50", kNone, -1234.5},
      {"1234.50\u2212", kNone, -1234.5},
      {"0.00000004", kNone, 0.00000004},
      {"123456789.1234", kNone, 123456789.1234},
      {"-987654321.0001", kNone, -987654321.0001},
      {"0123", kNone, 123},
      {"5.", kNone, 5},
  };
  for (const auto& r : rows) {
    double got = 0;
    ASSERT_EQ(classify_text(r.text, got, r.hint), TextKind::Number) << r.text;
    // The comparison is exact on purpose: the text has to give the very double that the compiler
    // makes of the literal, with no error in the last bit.
    EXPECT_EQ(got, r.want) << r.text;
  }
}

// The reading of a text hangs on the text alone: the reader once took a mark it never saw from whatever the
// stack held, and then read "0,1" as no number in some processes.
TEST(CellText, NumbersReadTheSameWhateverTheStackHeld) {
  const struct {
    const char* text;
    double want;
    DecimalMark mark;  // what the text alone tells of its column
  } rows[] = {{"0,1", 0.1, DecimalMark::Comma},         {"-1500,25", -1500.25, DecimalMark::Comma},
              {"99.99", 99.99, DecimalMark::Point},     {"1 234,5", 1234.5, DecimalMark::Comma},
              {"12", 12, DecimalMark::Unknown},         {"5,", 5, DecimalMark::Comma}};
  // Six texts after five different bytes make 30 rounds, and a reading that depends on leftover
  // memory would differ in some of them.
  for (const char byte : {'\0', 'P', 'C', '.', ','})
    for (const auto& row : rows) {
      // This has to come directly before the reading, because a call in between would write over
      // the prepared stack. It is repeated before the votes for the same reason.
      leave_on_stack(byte);
      SheetCell cell;
      cell_from_text(row.text, cell, kNone);
      ASSERT_TRUE(cell.number) << row.text << " after the stack held " << static_cast<int>(byte);
      EXPECT_DOUBLE_EQ(*cell.number, row.want) << row.text;
      leave_on_stack(byte);
      ColumnVotes votes;
      votes.add(row.text);
      // A tab says nothing about the decimal mark, whereas a semicolon can tip an undecided column
      // to the comma, so "12" stays Unknown here.
      EXPECT_EQ(votes.decide('\t').decimal, row.mark) << row.text << " after the stack held " << static_cast<int>(byte);
    }
}

TEST(CellText, DatesAndTimes) {
  struct Row {
    const char* text;
    CellHint hint;
    double want;
  };
  // "15/03/2024" and "03/15/2024" need no hint, since 15 cannot be a month; "03/04/2024" is March
  // 4 unless the column is day first. The offset in "06:00:00+01:00" is not applied, so the time
  // stays at 0.25 of a day. A time alone is a fraction without a day: 12:30 is 12.5 / 24.
  const Row rows[] = {
      {"2024-03-15", kNone, serial_of(2024, 3, 15)},
      {" 2024-03-15", kNone, serial_of(2024, 3, 15)},
      {"2024/03/15", kNone, serial_of(2024, 3, 15)},
      {"2024.03.15.", kNone, serial_of(2024, 3, 15)},
      {"2024.03.15", kNone, serial_of(2024, 3, 15)},
      {"2024. 03. 15.", kNone, serial_of(2024, 3, 15)},
      {"15.03.2024", kNone, serial_of(2024, 3, 15)},
      {"15.03.2024.", kNone, serial_of(2024, 3, 15)},
      {"5.3.2024", kNone, serial_of(2024, 3, 5)},
      {"03/15/2024", kNone, serial_of(2024, 3, 15)},
      {"15/03/2024", kNone, serial_of(2024, 3, 15)},
      {"03/04/2024", kMonthFirst, serial_of(2024, 3, 4)},
      {"03/04/2024", kDayFirst, serial_of(2024, 4, 3)},
      {"03/04/2024", kNone, serial_of(2024, 3, 4)},
      {"2024-02-29", kNone, serial_of(2024, 2, 29)},
      {"2024-03-15T10:30:00Z", kNone, serial_of(2024, 3, 15) + 10.5 / 24},
      {"2024-03-15 18:00", kNone, serial_of(2024, 3, 15) + 0.75},
      {"2024-03-15T06:00:00+01:00", kNone, serial_of(2024, 3, 15) + 0.25},
      {"12:30:00", kNone, 12.5 / 24},
      {"12:30", kNone, 12.5 / 24},
  };
  for (const auto& r : rows) {
    double x = 0;
    ASSERT_EQ(classify_text(r.text, x, r.hint), TextKind::Date) << r.text;
    SheetCell cell;
    cell_from_text(r.text, cell, r.hint);
    double got = -1;
    // The serial is taken from the finished cell, the way a date is read after parsing; the value
    // from classify_text is not compared.
    ASSERT_TRUE(cell_date(cell, r.hint, got)) << r.text;
    // Fractions such as 12.5 / 24 have no exact double, so a difference of 1e-9 day, about 86
    // microseconds, is accepted.
    EXPECT_NEAR(got, r.want, 1e-9) << r.text;
  }
}

TEST(CellText, NeitherNumberNorDate) {
  struct Row {
    const char* text;
    TextKind want;
  };
  // These come close to a number or a date and fail on one point: groups that are not three digits
  // long in "12 34", a day that does not exist in "2024-02-30", no digits after the exponent in
  // "1e", a bracket left open in "(5". Phone numbers must not turn into sums or dates. A no-break
  // space alone counts as empty.
  const Row rows[] = {
      {"+1-555-010-4567", TextKind::Text},
      {"555-010-4567", TextKind::Text},
      {"+36 30 123 4567", TextKind::Text},
      {"12 34", TextKind::Text},
      {"1,2,3", TextKind::Text},
      {"1 - 2 - 3", TextKind::Text},
      {"2024-02-30", TextKind::Text},
      {"2024-13-01", TextKind::Text},
      {"12-34", TextKind::Text},
      {"1.2.3.4", TextKind::Text},
      {"abc", TextKind::Text},
      {"e5", TextKind::Text},
      {"1e", TextKind::Text},
      {"--5", TextKind::Text},
      {"(5", TextKind::Text},
      {"-", TextKind::Text},
      {"$", TextKind::Text},
      {"1,234.5,6", TextKind::Text},
      {"   ", TextKind::Empty},
      {"\u00A0", TextKind::Empty},
  };
  for (const auto& r : rows) {
    double x = 0;
    EXPECT_EQ(classify_text(r.text, x), r.want) << r.text;
  }
}

TEST(CellText, WorkbookDatesShowTheirDay) {
  struct Row {
    double serial;
    const char* want;
  };
  // Serials as workbooks count them, 1900-02-29 included.
  const Row rows[] = {{45366, "2024-03-15"}, {45366.4375, "2024-03-15T10:30:00"},
                      {61, "1900-03-01"},    {59, "1900-02-28"},
                      {1, "1900-01-01"},     {0.5, "12:00:00"}};
  // Below 60 these serials run one day behind serial_of, which gives 2 for 1900-01-01. The
  // fraction .4375 is 10.5 hours, and 0.5 has no day part, so it shows a bare time.
  for (const auto& r : rows) {
    WbCell c;
    c.kind = WbCell::Kind::DateTime;
    c.number = r.serial;
    SheetCell cell;
    cell_from_workbook(c, cell);
    EXPECT_EQ(cell.text, r.want) << r.serial;
    EXPECT_TRUE(cell.is_date);
    // With number left empty a date cannot be taken for an amount by code that looks there.
    EXPECT_FALSE(cell.number.has_value());
  }
}

TEST(CellText, ColumnVotesDecideTheMarks) {
  struct Row {
    std::vector<const char*> texts;
    char delimiter;
    DecimalMark mark;
    DateOrder order;
  };
  // One clear text decides for its column: "12,5" can have just a decimal comma, "1,234.50" just a
  // decimal point, and 25 cannot be a month. "1,500" and "2,000" are unclear by themselves, so the
  // delimiter decides: a semicolon speaks for the comma, while a comma leaves it open. "12.5"
  // outweighs the semicolon.
  const Row rows[] = {
      {{"1,500", "12,5"}, ',', DecimalMark::Comma, DateOrder::Unknown},
      {{"1,500", "1,234.50"}, ',', DecimalMark::Point, DateOrder::Unknown},
      {{"1,500", "2,000"}, ',', DecimalMark::Unknown, DateOrder::Unknown},
      {{"1,500", "2,000"}, ';', DecimalMark::Comma, DateOrder::Unknown},
      {{"1 234,50", "-0,125"}, ';', DecimalMark::Comma, DateOrder::Unknown},
      {{"12.5", "3"}, ';', DecimalMark::Point, DateOrder::Unknown},
      {{"03/04/2024", "25/12/2024"}, ',', DecimalMark::Unknown, DateOrder::DayFirst},
      {{"03/04/2024", "12/25/2024"}, ',', DecimalMark::Unknown, DateOrder::MonthFirst},
  };
  for (const auto& r : rows) {
    ColumnVotes v;
    for (auto t : r.texts) v.add(t);
    const CellHint h = v.decide(r.delimiter);
    // The message shows the first two texts, so a row of the table needs at least two.
    EXPECT_EQ(h.decimal, r.mark) << r.texts[0] << " " << r.texts[1];
    EXPECT_EQ(h.order, r.order) << r.texts[0] << " " << r.texts[1];
  }
}

TEST(CellText, FilterValuesWithLeadingZerosCompareTexts) {
  struct Row {
    const char* cell;
    const char* value;
    bool equal;
  };
  // A leading zero marks a code rather than an amount, so "0123" and "123" differ whichever side
  // has it. The zero in "0.5" is not such a zero, and "0.50" equals it as a number. Dates are
  // equal by day, however they are written.
  const Row rows[] = {{"0123", "123", false},
                      {"123", "0123", false},
                      {"0123", "0123", true},
                      {"123", "123.0", true},
                      {"5", "5.00", true},
                      {"0.5", "0.50", true},
                      {"2024-03-15", "2024-03-15", true},
                      {"15.03.2024", "2024-03-15", true},
                      {"2024-03-15", "2024-03-16", false}};
  for (const auto& r : rows) {
    SheetCell cell;
    cell_from_text(r.cell, cell);
    // The value is passed as a JSON string, so the comparison itself has to find out whether it
    // stands for a number, a date or a text.
    EXPECT_EQ(cell_equals(cell, varnok::Json(r.value)), r.equal) << r.cell << " = " << r.value;
  }
}
