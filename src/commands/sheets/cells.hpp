#pragma once
// Cell addresses, numbers read from cell texts, classified cells and the small text helpers of the sheet commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sheets/date_text.hpp"
#include "commands/sheets/number_text.hpp"
#include "core/result.hpp"

namespace varnok::sheets {

inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxCols = 16384;

enum class SheetFormat { DelimitedText, Ods, Xls, Workbook };
SheetFormat sheet_format_of(std::string_view path);

struct CellAddress {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
};
struct CellRange {
  std::uint32_t first_col = 0, first_row = 0, last_col = 0, last_row = 0;
};
// References beyond the sheet limits (XFD, row 1048576) give nothing.
std::optional<CellAddress> parse_cell_ref(std::string_view text);
std::optional<CellRange> parse_range(std::string_view text);
// "B2", or "B2:D9" for more than one cell.
std::string range_text(const CellRange& range);
// Widens `range` to take in `more`; an empty range becomes `more`.
void extend_range(std::optional<CellRange>& range, const CellRange& more);
// Whether the two ranges share a cell.
bool overlaps(const CellRange& a, const CellRange& b);
std::optional<double> parse_sheet_number(std::string_view text);
std::string column_name(std::uint32_t col);          // 1 -> A
std::string a1(std::uint32_t col, std::uint32_t row);  // (2, 3) -> B3
std::string column_letters(std::size_t index);        // 0 -> a
std::optional<std::uint32_t> column_number(std::string_view letters);  // A -> 1; nothing past XFD

std::string_view trim_unicode(std::string_view s);
std::string lower_unicode(std::string_view s);
std::string upper_unicode(std::string_view s);
bool valid_utf8(std::string_view s);

// Shortest text that reads back as the same double, never with an exponent; integral values without a fraction.
std::string shortest_float_text(double x);

// A typed cell as the workbook readers deliver it.
struct WbCell {
  enum class Kind : std::uint8_t { Empty, Int, Float, Text, Bool, DateTime, IsoDateTime, IsoDuration, Error };
  Kind kind = Kind::Empty;
  double number = 0;  // Int, Float, DateTime serial, Bool (0/1)
  std::string text;   // Text, IsoDateTime, IsoDuration, Error code
};
std::string workbook_cell_text(const WbCell& cell);
// The error text a formula cell reads as when its file holds no result for it.
inline constexpr const char* kNeedsRecalculation = "#RECALC!";

struct SheetCell {
  std::optional<double> number;
  std::string text;
  bool is_date = false;
  bool empty() const { return !number && trim_unicode(text).empty(); }
};
// Whether a trimmed text has a date's or a time's shape (and is a real date).
bool looks_like_date(std::string_view core);

// How a column writes what its texts alone leave open: its decimal mark and its day-month order.
struct CellHint {
  DecimalMark decimal = DecimalMark::Unknown;
  DateOrder order = DateOrder::Unknown;
};
// The hints a column's first texts give: the unambiguous ones outvote each other, and a ";"-separated file's
// column without any reads its commas as decimal marks.
struct ColumnVotes {
  std::uint32_t points = 0, commas = 0, day_first = 0, month_first = 0;
  void add(std::string_view text);
  CellHint decide(char delimiter) const;
};
// The data rows a column's hints are taken from.
inline constexpr std::size_t kHintRows = 1000;

// What cell_from_text makes of a text, without keeping the text: `number` is set for Number. A number wins
// over a date, so a text both read as is a number.
enum class TextKind { Empty, Date, Number, Text };
TextKind classify_text(std::string_view text, double& number, CellHint hint = {});
void cell_from_text(std::string_view text, SheetCell& out, CellHint hint = {});
void cell_from_workbook(const WbCell& cell, SheetCell& out, CellHint hint = {});
// A date cell's days since 1899-12-30 (time of day as the fraction).
bool cell_date(const SheetCell& cell, CellHint hint, double& serial);

std::string json_value_text(const Json& value);
// Whether a text is digits with a leading zero ("0123", "-007"): a code rather than a number to compare by.
bool leading_zero_text(std::string_view text);
bool cell_equals(const SheetCell& cell, const Json& value, CellHint hint = {});
// Colour texts: "#1f5a85", "1F5A85" and eight-digit ARGB; anything that is not hexadecimal gives nothing.
std::optional<std::string> argb_color(std::string_view colour);

// "sheet_not_found: …" / "no_sheets: …" when the sheet cannot be chosen.
Result<std::string> select_sheet(const std::vector<std::string>& names, const std::optional<std::string>& requested);

// An aggregate's double as it is (JSON writes the shortest text that reads back the same), null when not finite.
Json number_json(double v);

}  // namespace varnok::sheets
