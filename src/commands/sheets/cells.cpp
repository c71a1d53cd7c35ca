/*
 * Converts cell contents and parses and prints A1-style addresses. Plain text and the text cells
 * of a workbook both go through classify_text, which tries a quick single pass, then the number
 * parser, then the date parser, and the result lands in a SheetCell. ColumnVotes::add gathers
 * evidence about a column's decimal mark and date order, and decide turns it into the CellHint
 * that the classifying and comparing methods take. The remaining helpers pick a sheet, normalise
 * colours and produce text or JSON.
 */
#include "commands/sheets/cells.hpp"

#include "commands/sheets/date_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace varnok::sheets {

namespace {

// Decodes one UTF-8 sequence at s[i]; an invalid byte decodes as itself with length 1.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  // The lead byte gives the length: 4 from F0 up, 3 from E0, 2 from C0, and 0 for a stray
  // continuation byte. Overlong forms and surrogates are decoded here as they stand; valid_utf8 is
  // the strict check.
  int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return b;
  }
  // Masks off the length bits: for n = 3 the mask is 0F, so E2 leaves 2.
  char32_t c = b & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      len = 1;
      return b;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  len = n;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works by fixed offsets on ASCII and on ranges of Latin, Greek and Cyrillic letters; other code
// points come back unchanged. From 0x100 on, Latin pairs are neighbours, and the parity of the
// capital differs by run, so the tests alternate: 0x100 becomes 0x101, while 0x139 becomes 0x13A.
char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return c + 1;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// F7, 0x131 and 0x3C2 are left out because the same arithmetic would turn them into the
// multiplication sign D7, the dotted capital 0x130 and the unassigned 0x3A2.
char32_t to_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c >= 0x101 && c <= 0x138 && c % 2 == 1 && c != 0x131 && c != 0x138) return c - 1;
  if (c >= 0x13A && c <= 0x148 && c % 2 == 0) return c - 1;
  if (c >= 0x14B && c <= 0x177 && c % 2 == 1) return c - 1;
  if (c >= 0x17A && c <= 0x17E && c % 2 == 0) return c - 1;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A path without a dot is compared whole, so a bare "csv" counts as delimited text. Any extension
// not listed gives Workbook.
SheetFormat sheet_format_of(std::string_view path) {
  auto dot = path.rfind('.');
  std::string ext = lower_unicode(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (ext == "csv" || ext == "tsv" || ext == "txt") return SheetFormat::DelimitedText;
  if (ext == "ods") return SheetFormat::Ods;
  if (ext == "xls") return SheetFormat::Xls;
  return SheetFormat::Workbook;
}

// The result is a view into `s` and must not outlive the text behind it.
std::string_view trim_unicode(std::string_view s) {
  // Most cells start and end with a printable ASCII byte: nothing to trim.
  if (!s.empty() && static_cast<unsigned char>(s.front()) - 0x21u < 0x5Fu &&
      static_cast<unsigned char>(s.back()) - 0x21u < 0x5Fu)
    return s;
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t len;
    char32_t c = decode_at(s, b, len);
    if (!is_unicode_space(c)) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    char32_t c = decode_at(s, start, len);
    // The sequence found by stepping back must end exactly at `e`. In 61 A0 the step leads to 61,
    // whose length of 1 falls short, so the stray A0 is not mistaken for a no-break space.
    if (start + len != e || !is_unicode_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    std::size_t len;
    char32_t c = decode_at(s, i, len);
    // At this point length 1 means a broken sequence; its byte is copied unchanged, so malformed
    // input keeps its bytes.
    if (len == 1)
      out += s[i];
    else
      append_utf8(out, to_lower(c));
    i += len;
  }
  return out;
}

std::string upper_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t c = decode_at(s, i, len);
    // The test for ASCII matters: a lone byte E9 decodes as itself and would otherwise be
    // upper-cased as if it were é.
    if (len == 1)
      out += static_cast<char>(static_cast<unsigned char>(s[i]) < 0x80 ? to_upper(c) : s[i]);
    else
      append_utf8(out, to_upper(c));
    i += len;
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    char32_t c;
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      c = b & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Refuses overlong forms, such as C0 80 for 0, values above 10FFFF and the surrogates D800 to
    // DFFF.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::uint32_t> column_number(std::string_view letters) {
  if (letters.empty()) return std::nullopt;
  std::uint64_t col = 0;
  for (char ch : letters) {
    if (!ascii_alpha(ch)) return std::nullopt;
    // Base 26 with the digits 1 to 26 and no zero; `| 0x20` folds the case. "AB" gives 1 x 26 + 2
    // = 28.
    col = col * 26 + static_cast<std::uint64_t>((ch | 0x20) - 'a' + 1);
    // Tested after each letter, so a long text stops before col can overflow.
    if (col > kMaxCols) return std::nullopt;
  }
  return static_cast<std::uint32_t>(col);
}

// Splits at the first digit: "B12" is column 2, row 12. The result is empty when letters or digits
// are missing, for row 0, for values beyond kMaxCols or kMaxRows, and for other characters, so
// "$B$12" is not accepted.
std::optional<CellAddress> parse_cell_ref(std::string_view text) {
  auto t = trim_unicode(text);
  std::size_t d = 0;
  while (d < t.size() && !ascii_digit(t[d])) ++d;
  if (d == t.size() || d == 0) return std::nullopt;
  auto col = column_number(t.substr(0, d));
  if (!col) return std::nullopt;
  std::uint64_t row = 0;
  for (std::size_t i = d; i < t.size(); ++i) {
    if (!ascii_digit(t[i])) return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(t[i] - '0');
    if (row > kMaxRows) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  return CellAddress{*col, static_cast<std::uint32_t>(row)};
}

// The corners may come in any order: "C5:A2" becomes A2:C5. Letters on both sides, as in "B:D",
// mean whole columns from row 1 to kMaxRows, and a single reference becomes a range of one cell.
std::optional<CellRange> parse_range(std::string_view text) {
  auto t = trim_unicode(text);
  auto colon = t.find(':');
  if (colon == std::string_view::npos) {
    auto c = parse_cell_ref(t);
    if (!c) return std::nullopt;
    return CellRange{c->col, c->row, c->col, c->row};
  }
  auto left = t.substr(0, colon), right = t.substr(colon + 1);
  auto letters_only = [](std::string_view s) {
    for (char ch : s)
      if (!ascii_alpha(ch)) return false;
    return true;
  };
  // An empty side passes as letters too, but column_number then refuses it, so ":" and "A:" give
  // nothing.
  if (letters_only(left) && letters_only(right)) {
    auto a = column_number(left), b = column_number(right);
    if (!a || !b) return std::nullopt;
    return CellRange{std::min(*a, *b), 1, std::max(*a, *b), kMaxRows};
  }
  auto a = parse_cell_ref(left), b = parse_cell_ref(right);
  if (!a || !b) return std::nullopt;
  return CellRange{std::min(a->col, b->col), std::min(a->row, b->row), std::max(a->col, b->col),
                   std::max(a->row, b->row)};
}

std::string range_text(const CellRange& r) {
  std::string a = column_name(r.first_col) + std::to_string(r.first_row);
  if (r.first_col == r.last_col && r.first_row == r.last_row) return a;
  return a + ":" + column_name(r.last_col) + std::to_string(r.last_row);
}

// Grows to the smallest rectangle that covers both, which may take in cells that neither range
// held.
void extend_range(std::optional<CellRange>& range, const CellRange& more) {
  if (!range) {
    range = more;
    return;
  }
  range->first_col = std::min(range->first_col, more.first_col);
  range->first_row = std::min(range->first_row, more.first_row);
  range->last_col = std::max(range->last_col, more.last_col);
  range->last_row = std::max(range->last_row, more.last_row);
}

// Both ends are inclusive, so ranges that share a single cell overlap.
bool overlaps(const CellRange& a, const CellRange& b) {
  return a.first_col <= b.last_col && b.first_col <= a.last_col && a.first_row <= b.last_row &&
         b.first_row <= a.last_row;
}

// Decrementing first makes up for the missing zero digit: 28 drops to 27, which gives B and leaves
// 1; that drops to 0 and gives A, so the name is "AB". Column 0 gives an empty string.
std::string column_name(std::uint32_t col) {
  std::string out;
  while (col > 0) {
    --col;
    out.insert(out.begin(), static_cast<char>('A' + col % 26));
    col /= 26;
  }
  return out;
}

std::string a1(std::uint32_t col, std::uint32_t row) { return column_name(col) + std::to_string(row); }

// Counts from 0 and writes lower case, unlike column_name: index 0 is "a" and 26 is "aa".
std::string column_letters(std::size_t index) {
  std::string out;
  std::size_t n = index + 1;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('a' + n % 26));
    n /= 26;
  }
  return out;
}

std::optional<double> parse_sheet_number(std::string_view text) { return parse_number_text(text); }

// Writes the fewest digits that read back as the same double, without an exponent: 0.1 stays "0.1"
// and 1e21 is written out in full.
std::string shortest_float_text(double x) {
  if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x > 0 ? "inf" : "-inf");
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  // Fixed notation can need well over 300 characters, as 1e308 alone has 309 digits.
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

// A DateTime comes out as its raw number here, whereas cell_from_workbook writes it as a date.
std::string workbook_cell_text(const WbCell& cell) {
  using K = WbCell::Kind;
  switch (cell.kind) {
    case K::Int: return std::to_string(static_cast<long long>(cell.number));
    case K::Float:
    case K::DateTime: return shortest_float_text(cell.number);
    case K::Bool: return cell.number != 0 ? "true" : "false";
    case K::Text:
    case K::IsoDateTime:
    case K::IsoDuration:
    case K::Error: return cell.text;
    case K::Empty: break;
  }
  return {};
}

bool looks_like_date(std::string_view core) {
  double serial;
  return parse_date_text(core, DateOrder::Unknown, serial);
}

namespace {

// A letter that a written number may hold (currency words, an exponent) or a date (its T and Z); any other
// ASCII letter makes the text neither.
bool date_or_currency_letter(char ch) {
  // One bit per character counted from 'A', so 'Z' is bit 25 and 't' bit 51. A character below 'A'
  // wraps to a large unsigned index and fails the i < 64 test.
  constexpr auto bit = [](char c) { return std::uint64_t{1} << (c - 'A'); };
  constexpr std::uint64_t kKept = bit('C') | bit('D') | bit('E') | bit('F') | bit('G') | bit('H') | bit('P') |
                                  bit('R') | bit('S') | bit('T') | bit('U') | bit('Z') | bit('B') | bit('I') |
                                  bit('e') | bit('f') | bit('t');
  const unsigned i = static_cast<unsigned>(ch - 'A');
  return i < 64 && ((kKept >> i) & 1);
}

// One pass over a text that no trimming changes, for the common cells: a plain signed decimal of up to 15
// digits, or a text with a letter no date or number holds. Nothing when the general rules must decide.
std::optional<TextKind> classify_common(std::string_view t, double& number, DecimalMark mark) {
  // Needs a non-empty text, which classify_text has checked before the call.
  const bool sign = t[0] == '-' || t[0] == '+';
  std::uint64_t m = 0;
  std::size_t digits = 0, after_dot = 0;
  bool dot = false;
  for (std::size_t i = sign; i < t.size(); ++i) {
    const char ch = t[i];
    if (ascii_digit(ch)) {
      m = m * 10 + static_cast<std::uint64_t>(ch - '0');
      ++digits;
      // Adds 1 per digit once the dot has been seen, so it ends as the number of decimals.
      after_dot += dot;
    } else if (ch == '.' && !dot) {
      dot = true;
    } else {
      // The first character that fits no plain decimal decides: "Name" is text because of its N,
      // while "Total" goes to the general rules because T may belong to a date.
      if (((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) && !date_or_currency_letter(ch))
        return TextKind::Text;
      return std::nullopt;
    }
  }
  // m may have wrapped on a long run of digits, but such a run is turned away here. Up to 15
  // digits m stays below 1e15, which a double holds exactly. Forms like ".5" and "5." are left to
  // the general parser.
  if (digits == 0 || digits > 15 || t[sign] == '.' || t.back() == '.') return std::nullopt;
  // In a decimal-comma column "1.500" groups thousands.
  if (dot && mark == DecimalMark::Comma) return std::nullopt;
  // An exact integer over an exact power of ten: one rounding, the double from_chars gives.
  static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // "12.50" arrives as m = 1250 with after_dot = 2 and gives 12.5.
  const double v = static_cast<double>(m) / kTens[after_dot];
  number = t[0] == '-' ? -v : v;
  return TextKind::Number;
}

bool printable_ascii(char ch) { return ch > ' ' && ch < 0x7F; }

}  // namespace

// Read `number` just after a Number result. Numbers are tried before dates, so a text that both
// parsers accept counts as a number.
TextKind classify_text(std::string_view text, double& number, CellHint hint) {
  std::string_view core = text;
  // No trimming changes a text that starts and ends with printable ASCII.
  if (!text.empty() && printable_ascii(text.front()) && printable_ascii(text.back())) {
    if (const auto kind = classify_common(text, number, hint.decimal)) return *kind;
  } else {
    core = trim_unicode(text);
    if (core.empty()) return TextKind::Empty;
  }
  if (parse_number_text(core, hint.decimal, number)) return TextKind::Number;
  double serial;
  if (parse_date_text(core, hint.order, serial)) return TextKind::Date;
  return TextKind::Text;
}

// Text, number and is_date are all overwritten, so a SheetCell can be reused from cell to cell.
// The text is stored untrimmed, except that white space alone becomes an empty text. A date gets
// the flag but no number.
void cell_from_text(std::string_view text, SheetCell& out, CellHint hint) {
  double x = 0;
  const TextKind kind = classify_text(text, x, hint);
  out.number.reset();
  out.is_date = kind == TextKind::Date;
  if (kind == TextKind::Empty) {
    out.text.clear();
    return;
  }
  out.text.assign(text);
  if (kind == TextKind::Number) out.number = x;
}

// Number and is_date are cleared first, so each case sets just what applies to it. Text cells are
// classified like delimited text, so a number stored as text still gets its numeric value.
void cell_from_workbook(const WbCell& cell, SheetCell& out, CellHint hint) {
  using K = WbCell::Kind;
  out.number.reset();
  out.is_date = false;
  switch (cell.kind) {
    case K::Int:
      out.number = cell.number;
      out.text = std::to_string(static_cast<long long>(cell.number));
      return;
    case K::Float: {
      double x = cell.number;
      out.number = x;
      // The bound keeps the cast well inside long long. The cast also makes -0.0 read "0", where
      // shortest_float_text would give "-0".
      if (std::isfinite(x) && std::fabs(x) < 1e15 && std::trunc(x) == x)
        out.text = std::to_string(static_cast<long long>(x));
      else
        out.text = shortest_float_text(x);
      return;
    }
    case K::Text: cell_from_text(cell.text, out, hint); return;
    case K::Bool: out.text = cell.number != 0 ? "true" : "false"; return;
    case K::DateTime:
      // Shown as the date it is, so that keys and held rows read as the file's author sees them.
      out.text = iso_date_text(workbook_date_serial(cell.number));
      out.is_date = true;
      return;
    case K::IsoDateTime:
      out.text = cell.text;
      out.is_date = true;
      return;
    case K::IsoDuration:
    case K::Error: out.text = cell.text; return;
    case K::Empty: out.text.clear(); return;
  }
}

// The serial is worked out again from the text, as the cell conversion stores just a flag. Pass
// the hint the cell was classified with, or day and month may be read in the other order.
bool cell_date(const SheetCell& cell, CellHint hint, double& serial) {
  if (!cell.is_date) return false;
  return parse_date_text(trim_unicode(cell.text), hint.order, serial);
}

void ColumnVotes::add(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.empty()) return;
  double x;
  MarkEvidence mark;
  if (parse_number_text(t, DecimalMark::Unknown, x, &mark)) {
    // Each comparison adds 0 or 1, so a number without evidence for either mark leaves both counts
    // as they are.
    points += mark == MarkEvidence::Point;
    commas += mark == MarkEvidence::Comma;
    // A text that reads as a number has no say in the date order.
    return;
  }
  OrderEvidence order;
  if (parse_date_text(t, DateOrder::Unknown, x, &order)) {
    day_first += order == OrderEvidence::DayFirst;
    month_first += order == OrderEvidence::MonthFirst;
  }
}

// The larger count wins. On a tie the CellHint keeps its default, except that a ';' delimiter
// selects the decimal comma; with 3 points against 1 comma the delimiter is not consulted.
CellHint ColumnVotes::decide(char delimiter) const {
  CellHint h;
  if (commas > points)
    h.decimal = DecimalMark::Comma;
  else if (points > commas)
    h.decimal = DecimalMark::Point;
  else if (delimiter == ';')  // where the comma is not the delimiter, it is the decimal mark
    h.decimal = DecimalMark::Comma;
  if (day_first > month_first)
    h.order = DateOrder::DayFirst;
  else if (month_first > day_first)
    h.order = DateOrder::MonthFirst;
  return h;
}

// Strings come without quotes, null as an empty text and other values as compact JSON. Invalid
// UTF-8 is replaced, where dump would otherwise throw.
std::string json_value_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// True for "007" and "-01", false for "0" and "0.5", whose second character is not a digit.
bool leading_zero_text(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return t.size() > 1 && t[0] == '0' && ascii_digit(t[1]);
}

// Tries numbers, then dates, then trimmed texts without regard to ASCII case. The leading-zero
// rule applies to string filters; a JSON number is compared with the cell's number whenever it has
// one.
bool cell_equals(const SheetCell& cell, const Json& value, CellHint hint) {
  std::optional<double> x;
  if (value.is_number()) {
    x = value.get<double>();
  } else if (value.is_string()) {
    // "0123" is a code, not the number 123: such a filter, or such a cell, compares texts.
    const auto& s = value.get_ref<const std::string&>();
    double n;
    if (!leading_zero_text(s) && !leading_zero_text(cell.text) &&
        parse_number_text(trim_unicode(s), hint.decimal, n))
      x = n;
  }
  // The tolerance absorbs rounding, so 0.1 + 0.2 equals 0.3. Once both sides are numbers this
  // result is final.
  if (cell.number && x) return std::fabs(*cell.number - *x) < 1e-9;
  if (cell.is_date && value.is_string()) {
    double a, b;
    // If either side fails to parse as a date, the text comparison below decides.
    if (cell_date(cell, hint, a) &&
        parse_date_text(trim_unicode(value.get_ref<const std::string&>()), hint.order, b))
      return a == b;
  }
  auto a = trim_unicode(cell.text);
  std::string vt = json_value_text(value);
  auto b = trim_unicode(vt);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb) return false;
  }
  return true;
}

// "#1a2b3c" gives "FF1A2B3C", with full opacity put in front; eight digits keep their own leading
// alpha. Other lengths or characters give nothing.
std::optional<std::string> argb_color(std::string_view colour) {
  auto t = trim_unicode(colour);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  std::string up = upper_unicode(t);
  for (char ch : up)
    if (!(ascii_digit(ch) || (ch >= 'A' && ch <= 'F'))) return std::nullopt;
  if (up.size() == 6) return "FF" + up;
  if (up.size() == 8) return up;
  return std::nullopt;
}

// Ignores ASCII case and returns the workbook's own spelling, so a request for "sheet1" can yield
// "Sheet1". Without a request the first sheet is taken. A failed search lists the available names
// in its message.
Result<std::string> select_sheet(const std::vector<std::string>& names, const std::optional<std::string>& requested) {
  if (requested) {
    for (const auto& n : names) {
      if (n.size() != requested->size()) continue;
      bool eq = true;
      for (std::size_t i = 0; eq && i < n.size(); ++i) {
        char a = n[i], b = (*requested)[i];
        if (a >= 'A' && a <= 'Z') a += 32;
        if (b >= 'A' && b <= 'Z') b += 32;
        eq = a == b;
      }
      if (eq) return n;
    }
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i) all += (i ? ", " : "") + names[i];
    return fail("sheet_not_found: '" + *requested + "'. Available: " + all);
  }
  if (names.empty()) return fail("no_sheets: the workbook has no sheets");
  return names.front();
}

// JSON has no form for NaN or infinity, so both become null.
Json number_json(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace varnok::sheets
