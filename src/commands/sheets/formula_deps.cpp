/*
 * Answers whether writing to some cells could change the result of a formula in the workbook, and
 * leans to yes when it cannot tell. Scanner turns a formula's text into references or gives up;
 * span widens each one over the offsets at which the formula is applied, and Book compares the
 * resulting box with the changed ranges. changes_may_affect_formulas works in two passes: plain
 * formulas are judged as they come, while indexed shared ones are gathered first and judged once
 * the full extent of their group is known. Sheet and defined names are lowered before they are
 * compared.
 */
#include "commands/sheets/formula_deps.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

namespace varnok::sheets {

namespace formula_deps {

struct Edge {
  std::uint32_t at = 0;
  bool absolute = false;
};

struct Ref {
  std::optional<std::string> first_sheet, last_sheet;  // none: the formula's own sheet; last for 3-D refs
  // Kept as written, so c1 may lie right of c2, as in B5:A1; span puts the ends in order.
  Edge c1, r1, c2, r2;
};

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// Dollar and dot are included so that $A$1 or a dotted function name comes out as one word, and
// bytes from 0x80 up keep UTF-8 names whole.
bool word_char(char c) {
  return letter(c) || digit(c) || c == '_' || c == '.' || c == '\\' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::optional<Edge> column_edge(std::string_view w) {
  Edge e;
  if (w.starts_with('$')) e.absolute = true, w.remove_prefix(1);
  if (w.empty() || w.size() > 3 || !std::all_of(w.begin(), w.end(), letter)) return std::nullopt;
  auto n = column_number(w);
  if (!n) return std::nullopt;
  e.at = *n;
  return e;
}

std::optional<Edge> row_edge(std::string_view w) {
  Edge e;
  if (w.starts_with('$')) e.absolute = true, w.remove_prefix(1);
  // Seven digits keep n below 10000000, so the sum cannot overflow before its range is tested.
  if (w.empty() || w.size() > 7 || !std::all_of(w.begin(), w.end(), digit)) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : w) n = n * 10 + static_cast<std::uint32_t>(c - '0');
  if (n < 1 || n > kMaxRows) return std::nullopt;
  e.at = n;
  return e;
}

std::optional<std::pair<Edge, Edge>> cell_edges(std::string_view w) {
  std::size_t split = w.starts_with('$') ? 1 : 0;
  while (split < w.size() && letter(w[split])) ++split;
  // $B$7 splits into $B and $7. In B the row part is empty and in 7 the column part, so neither
  // passes for a cell.
  auto c = column_edge(w.substr(0, split));
  auto r = row_edge(w.substr(split));
  if (!c || !r) return std::nullopt;
  return std::pair{*c, *r};
}

// A cell, or with `second` a range, whole columns or whole rows.
std::optional<Ref> area(std::string_view first, std::optional<std::string_view> second) {
  Ref r;
  auto a = cell_edges(first);
  if (!second) {
    if (!a) return std::nullopt;
    r.c1 = r.c2 = a->first;
    r.r1 = r.r2 = a->second;
    return r;
  }
  if (auto b = cell_edges(*second); a && b) {
    r.c1 = a->first, r.r1 = a->second, r.c2 = b->first, r.r2 = b->second;
    return r;
  }
  if (auto c1 = column_edge(first), c2 = column_edge(*second); c1 && c2) {
    // The open direction is marked absolute, so the offsets of a shared formula do not shift it:
    // B:D spans all rows at each position.
    r.c1 = *c1, r.c2 = *c2, r.r1 = {1, true}, r.r2 = {kMaxRows, true};
    return r;
  }
  if (auto r1 = row_edge(first), r2 = row_edge(*second); r1 && r2) {
    r.r1 = *r1, r.r2 = *r2, r.c1 = {1, true}, r.c2 = {kMaxCols, true};
    return r;
  }
  return std::nullopt;
}

// Functions whose result depends on more than the cells their arguments name, or on nothing a write changes
// predictably: volatile ones, references built from text or offsets, sheet counts, outside code.
bool uncertain_function(std::string_view name, const std::vector<std::string>& defined) {
  std::string n = upper_ascii(name);
  if (n.starts_with("_XLUDF.") || n.starts_with("_XLL.")) return true;
  std::string_view bare = n;
  for (std::string_view prefix : {"_XLFN.", "_XLWS."})
    if (bare.starts_with(prefix)) bare.remove_prefix(prefix.size());
  static constexpr std::array<std::string_view, 15> kUncertain = {
      "INDIRECT", "OFFSET", "NOW",    "TODAY", "RAND", "RANDBETWEEN", "RANDARRAY",  "CELL",
      "INFO",     "SHEET",  "SHEETS", "RTD",   "CALL", "EVALUATE",    "REGISTER.ID"};
  if (std::find(kUncertain.begin(), kUncertain.end(), bare) != kUncertain.end()) return true;
  // A defined name can be called like a function; its definition is not read here, so what it uses
  // is unknown.
  return std::find(defined.begin(), defined.end(), lower_unicode(name)) != defined.end();
}

// The references of a formula's text; none when its inputs cannot be told with certainty.
class Scanner {
 public:
  Scanner(std::string_view text, const std::vector<std::string>& defined) : s_(text), defined_(defined) {}

  // An empty list and none differ: 1+2 gives an empty list, as it surely reads no cell, while none
  // means the text was not understood. The list is moved out, so a Scanner serves one run.
  std::optional<std::vector<Ref>> run() {
    while (i_ < s_.size())
      if (!token()) return std::nullopt;
    return std::move(refs_);
  }

 private:
  char peek(std::size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

  std::string_view word() {
    std::size_t from = i_;
    while (i_ < s_.size() && word_char(s_[i_])) ++i_;
    return s_.substr(from, i_ - from);
  }

  bool token() {
    const char c = peek();
    // Operators and brackets are passed over and each operand is recorded on its own. For an
    // intersection such as A1:B5 B2:C9 that covers more than is read, which can only err towards
    // yes.
    if (std::string_view(" \n\r\t(){},;+-*/^&=<>%@").find(c) != std::string_view::npos) return ++i_, true;
    if (c == '"') return string_literal();
    if (c == '\'') return quoted_sheet();
    if (c == '#') return error_literal();
    // ':' left over joins a reference to a computed one (A1:INDEX(…)); '[' is a table or another workbook.
    if (digit(c) || (c == '.' && digit(peek(1)))) return number_or_rows();
    if (word_char(c)) return word_token();
    return false;
  }

  bool string_literal() {
    for (++i_; i_ < s_.size(); ++i_)
      if (s_[i_] == '"') {
        if (peek(1) != '"') return ++i_, true;
        ++i_;
      }
    return false;
  }

  bool error_literal() {
    std::size_t from = ++i_;
    while (i_ < s_.size() && (letter(s_[i_]) || digit(s_[i_]) || s_[i_] == '/' || s_[i_] == '_')) ++i_;
    // A # with no name after it is the spill operator, as in A1#; its size is not known, so the
    // scan gives up.
    if (i_ == from) return false;
    if (peek() == '!' || peek() == '?') ++i_;
    return true;
  }

  bool number_or_rows() {
    std::size_t from = i_;
    std::string_view w = word();
    if (peek() == ':' && row_edge(w)) {
      ++i_;
      std::string_view w2 = word();
      if (auto r = area(w, w2)) return after_ref(*r);
      return false;
    }
    // word() stops at the sign in 1.5E-3, so the text is read again from its start by the rules of
    // numbers.
    i_ = from;
    while (digit(peek()) || peek() == '.') ++i_;
    if ((peek() == 'e' || peek() == 'E') &&
        (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
      i_ += 2;
      while (digit(peek())) ++i_;
    }
    return !word_char(peek());
  }

  bool quoted_sheet() {
    std::string name;
    for (++i_;; ++i_) {
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '\'') {
        if (peek(1) != '\'') break;
        ++i_;
      }
      name += s_[i_];
    }
    ++i_;
    // Square brackets name another workbook, whose cells cannot be compared with the changed ones.
    if (peek() != '!' || name.empty() || name.find_first_of("[]") != std::string::npos) return false;
    ++i_;
    std::optional<std::string> last;
    if (auto colon = name.find(':'); colon != std::string::npos) {
      last = name.substr(colon + 1);
      name.resize(colon);
      if (name.empty() || last->empty() || last->find(':') != std::string::npos) return false;
    }
    return area_after_sheet(std::move(name), std::move(last));
  }

  bool area_after_sheet(std::string first, std::optional<std::string> last) {
    if (peek() == '#') return error_literal();  // Sheet1!#REF!: a reference that no longer points anywhere
    std::string_view w = word();
    std::optional<std::string_view> w2;
    if (peek() == ':') {
      ++i_;
      w2 = word();
    }
    auto r = area(w, w2);
    if (!r) return false;  // a name scoped to the sheet, among others
    r->first_sheet = std::move(first);
    r->last_sheet = std::move(last);
    return after_ref(*r);
  }

  bool word_token() {
    std::string_view w = word();
    if (w.empty()) return false;
    // The call is tested before the cell, since LOG10 is also a valid address. The bracket is left
    // in place, and the arguments are scanned as tokens of their own.
    if (peek() == '(') return !uncertain_function(w, defined_);
    if (peek() == '!') {
      ++i_;
      return area_after_sheet(std::string(w), std::nullopt);
    }
    // What follows the second word decides: Jan:Mar!B2 names two sheets, A1:B2 two corners.
    if (peek() == ':') {
      ++i_;
      std::string_view w2 = word();
      if (peek() == '!') {
        ++i_;
        return area_after_sheet(std::string(w), std::string(w2));
      }
      auto r = area(w, w2);
      return r && after_ref(*r);
    }
    if (auto r = area(w, std::nullopt)) return after_ref(*r);
    std::string u = upper_ascii(w);
    return u == "TRUE" || u == "FALSE";  // anything else is a defined name, a table or unknown
  }

  bool after_ref(const Ref& r) {
    // A reference running on into a name, a call or a table is nothing this scanner knows.
    if (peek() == '(' || peek() == '[' || peek() == '!' || word_char(peek())) return false;
    refs_.push_back(r);
    return true;
  }

  std::string_view s_;
  // Held by reference, like the text behind s_, so both must outlive the Scanner.
  const std::vector<std::string>& defined_;
  std::size_t i_ = 0;
  std::vector<Ref> refs_;
};

// How far the formula is moved from the cell its text was written for; all zeros means it is
// applied there alone.
struct Offsets {
  std::int64_t col_min = 0, col_max = 0, row_min = 0, row_max = 0;
};

// The columns (or rows) one pair of edges covers over every offset a shared formula applies.
std::pair<std::uint32_t, std::uint32_t> span(Edge a, Edge b, std::int64_t lo, std::int64_t hi,
                                             std::uint32_t limit) {
  std::int64_t first = INT64_MAX, last = INT64_MIN;
  for (Edge e : {a, b}) {
    std::int64_t from = e.at, to = e.at;
    // With row offsets 0 to 8, A2 covers rows 2 to 10, while A$2 stays on row 2.
    if (!e.absolute) from += lo, to += hi;
    first = std::min(first, from);
    last = std::max(last, to);
  }
  first = std::clamp<std::int64_t>(first, 1, limit);
  last = std::clamp<std::int64_t>(last, 1, limit);
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
}

struct Book {
  std::vector<std::string> sheets;                         // lower case, in order
  std::vector<std::string> names;                          // lower case
  std::vector<std::pair<std::string, CellRange>> changed;  // sheet in lower case

  // The changed cells of one sheet that a reference of a formula on `own` may see.
  bool sheet_in(const Ref& r, const std::string& own, const std::string& target) const {
    if (!r.first_sheet) return own == target;
    std::string first = lower_unicode(*r.first_sheet);
    if (!r.last_sheet) return first == target;
    auto pos = [&](const std::string& n) {
      return std::find(sheets.begin(), sheets.end(), n) - sheets.begin();
    };
    const auto n = static_cast<std::ptrdiff_t>(sheets.size());
    auto a = pos(first), b = pos(lower_unicode(*r.last_sheet)), t = pos(target);
    // A sheet missing from the list has no place in the order, so the reference is taken to
    // include the target.
    if (a == n || b == n || t == n) return true;
    return t >= std::min(a, b) && t <= std::max(a, b);
  }

  // True when a formula with this text, on `own`, applied at every offset given, may read a changed cell.
  bool reads_changed(std::string_view text, const std::string& own, const Offsets& o) const {
    auto refs = Scanner(text, names).run();
    if (!refs) return true;
    for (const auto& r : *refs) {
      auto [c1, c2] = span(r.c1, r.c2, o.col_min, o.col_max, kMaxCols);
      auto [r1, r2] = span(r.r1, r.r2, o.row_min, o.row_max, kMaxRows);
      const CellRange box{c1, r1, c2, r2};
      for (const auto& [sheet, range] : changed)
        if (sheet_in(r, own, sheet) && overlaps(box, range)) return true;
    }
    return false;
  }

  bool lands_on(const std::string& own, const CellRange& area) const {
    for (const auto& [sheet, range] : changed)
      if (sheet == own && overlaps(area, range)) return true;
    return false;
  }
};

CellRange cell_range(CellAddress a) { return {a.col, a.row, a.col, a.row}; }

}  // namespace formula_deps

bool changes_may_affect_formulas(const WorkbookFormulas& book, const std::vector<SheetArea>& changed) {
  using namespace formula_deps;
  // Tested before macros, so a macro workbook without formulas still gets false.
  if (book.formulas.empty() || changed.empty()) return false;
  if (book.macros) return true;
  Book b;
  for (const auto& s : book.sheets) b.sheets.push_back(lower_unicode(s));
  for (const auto& n : book.names) b.names.push_back(lower_unicode(n));
  for (const auto& c : changed) b.changed.emplace_back(lower_unicode(c.sheet), c.range);

  // Shared formulas by sheet and index: the master's text, applied over every member's position.
  struct Shared {
    std::vector<const FormulaCell*> masters;
    std::optional<CellRange> extent;
  };
  std::map<std::pair<std::string, std::string>, Shared> shared;

  for (const auto& f : book.formulas) {
    const std::string own = lower_unicode(f.sheet);
    // An array, shared or data table formula has its results across ref, so a write anywhere in it
    // counts, not just one on the formula's own cell.
    const bool covers = f.ref && (f.type == "array" || f.type == "shared" || f.type == "dataTable");
    if (b.lands_on(own, cell_range(f.at)) || (covers && b.lands_on(own, *f.ref))) return true;
    if (f.always_calculated || f.type == "dataTable") return true;
    if (f.type == "shared") {
      if (f.shared_index.empty()) {
        // Without an index there is no group to join, so the formula is judged at its own cell;
        // with no text either, nothing is known of its inputs.
        if (f.text.empty() || b.reads_changed(f.text, own, {})) return true;
        continue;
      }
      auto& s = shared[{own, f.shared_index}];
      // Members without text only stretch the extent. Both the positions met and the declared ref
      // count, as either may reach further.
      extend_range(s.extent, cell_range(f.at));
      if (f.ref) extend_range(s.extent, *f.ref);
      if (!f.text.empty()) s.masters.push_back(&f);
      continue;
    }
    if (b.reads_changed(f.text, own, {})) return true;
  }
  for (const auto& [key, s] : shared) {
    // No member carried the text, so what the group reads is unknown.
    if (s.masters.empty()) return true;
    for (const FormulaCell* m : s.masters) {
      // For a master at C5 in the extent C5:C9 the row offsets run from 0 to 4. Signed 64-bit
      // values are needed, because cells above or left of the master give negative ones.
      const Offsets o{
          std::int64_t{s.extent->first_col} - m->at.col, std::int64_t{s.extent->last_col} - m->at.col,
          std::int64_t{s.extent->first_row} - m->at.row, std::int64_t{s.extent->last_row} - m->at.row};
      if (b.reads_changed(m->text, key.first, o)) return true;
    }
  }
  return false;
}

}  // namespace varnok::sheets
