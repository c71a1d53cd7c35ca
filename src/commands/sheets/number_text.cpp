#include "commands/sheets/number_text.hpp"

#include <charconv>

#include "commands/sheets/cells.hpp"

namespace varnok::sheets {

namespace {

bool num_digit(char c) { return c >= '0' && c <= '9'; }

// A blank that groups thousands at s[i]: space, no-break space, thin space, narrow no-break space, an
// apostrophe or a right single quote (Swiss groups). Its length in bytes, or 0.
std::size_t group_blank_at(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == ' ' || c == '\'') return 1;
  if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') return 2;
  if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
      (s[i + 2] == '\x89' || s[i + 2] == '\xAF' || s[i + 2] == '\x99'))
    return 3;
  return 0;
}

// Any blank an affix may stand apart by.
std::size_t affix_blank_at(std::string_view s, std::size_t i) {
  if (s[i] == '\'') return 0;
  return group_blank_at(s, i);
}

void trim_affix_blanks(std::string_view& s) {
  while (!s.empty()) {
    const std::size_t n = affix_blank_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t n = 0;
    if (s.back() == ' ')
      n = 1;
    else if (s.size() >= 2 && s.substr(s.size() - 2) == "\xC2\xA0")
      n = 2;
    else if (s.size() >= 3 &&
             (s.substr(s.size() - 3) == "\xE2\x80\x89" || s.substr(s.size() - 3) == "\xE2\x80\xAF"))
      n = 3;
    if (n == 0) break;
    s.remove_suffix(n);
  }
}

constexpr std::string_view kCurrencies[] = {"HUF", "Ft",     "ft", "USD",    "EUR",   "GBP",
                                            "CHF", "\u20AC", "$",  "\u00A3", "\u00A5"};
constexpr std::string_view kMinus = "\u2212";

// The first byte told apart inline: most texts that reach here start and end with no affix.
bool take_prefix(std::string_view& s, std::string_view p) {
  if (s.empty() || s.front() != p.front() || !s.starts_with(p)) return false;
  s.remove_prefix(p.size());
  return true;
}
bool take_suffix(std::string_view& s, std::string_view p) {
  if (s.empty() || s.back() != p.back() || !s.ends_with(p)) return false;
  s.remove_suffix(p.size());
  return true;
}

// The bytes the currencies start and end with, so that a text that starts or ends with none is passed by
// without a look at each currency: most texts that reach the number reader are codes and dates.
struct ByteSet {
  std::uint64_t bits[4] = {};
  constexpr void add(char c) {
    const auto u = static_cast<unsigned char>(c);
    bits[u >> 6] |= std::uint64_t{1} << (u & 63);
  }
  constexpr bool has(char c) const {
    const auto u = static_cast<unsigned char>(c);
    return (bits[u >> 6] >> (u & 63)) & 1;
  }
};
constexpr ByteSet kCurrencyFirst = [] {
  ByteSet b;
  for (auto c : kCurrencies) b.add(c.front());
  return b;
}();
constexpr ByteSet kCurrencyLast = [] {
  ByteSet b;
  for (auto c : kCurrencies) b.add(c.back());
  return b;
}();

bool take_currency_prefix(std::string_view& s) {
  if (s.empty() || !kCurrencyFirst.has(s.front())) return false;
  for (auto c : kCurrencies)
    if (take_prefix(s, c)) return true;
  return false;
}
bool take_currency_suffix(std::string_view& s) {
  if (s.empty() || !kCurrencyLast.has(s.back())) return false;
  for (auto c : kCurrencies)
    if (take_suffix(s, c)) return true;
  return false;
}

}  // namespace

bool parse_number_text(std::string_view t, DecimalMark mark, double& out, MarkEvidence* evidence) {
  if (evidence) *evidence = MarkEvidence::None;
  std::string_view s = t;
  bool negative = false, sign = false, plus = false, open = false, close = false, currency = false,
       percent = false;
  // The signs, parentheses, currency and percent around the digits, each at most once.
  for (bool more = true; more && !s.empty();) {
    trim_affix_blanks(s);
    more = false;
    if (!open && !sign && !currency && take_prefix(s, "(")) {
      open = more = true;
    } else if (!sign && (take_prefix(s, "-") || take_prefix(s, kMinus))) {
      negative = sign = more = true;
    } else if (!sign && take_prefix(s, "+")) {
      sign = plus = more = true;
    } else if (!currency && take_currency_prefix(s)) {
      currency = more = true;
    }
  }
  for (bool more = true; more && !s.empty();) {
    trim_affix_blanks(s);
    more = false;
    if (open && !close && take_suffix(s, ")")) {
      close = more = true;
    } else if (!percent && take_suffix(s, "%")) {
      percent = more = true;
    } else if (!currency && take_currency_suffix(s)) {
      currency = more = true;
    } else if (!sign && !open && (take_suffix(s, "-") || take_suffix(s, kMinus))) {
      negative = sign = more = true;
    }
  }
  if (open != close || (open && sign) || s.empty()) return false;
  if (open) negative = true;

  // The digit runs and the single characters between them, then an exponent.
  constexpr std::size_t kMaxRuns = 24;
  std::size_t run_at[kMaxRuns], run_len[kMaxRuns];
  char sep[kMaxRuns] = {};  // the separator before run k (k >= 1): ',', '.' or 'b' for a grouping blank
  std::size_t runs = 0;
  std::size_t i = 0;
  std::string_view exponent;
  bool lead_sep = false, trailing_mark = false;
  char lead = 0;
  if (s[0] == '.' || s[0] == ',') {  // ".5"
    lead_sep = true;
    lead = s[0];
    i = 1;
  }
  while (true) {
    const std::size_t b = i;
    while (i < s.size() && num_digit(s[i])) ++i;
    if (i == b) return false;  // a separator must stand between digits
    if (runs == kMaxRuns) return false;
    run_at[runs] = b;
    run_len[runs] = i - b;
    ++runs;
    if (i == s.size()) break;
    const char c = s[i];
    if (c == 'e' || c == 'E') {
      exponent = s.substr(i + 1);
      break;
    }
    if (runs == kMaxRuns) return false;
    if (c == '.' || c == ',') {
      sep[runs] = c;
      ++i;
      if (i == s.size()) {  // "5." or "5,": a decimal mark with no fraction
        trailing_mark = true;
        break;
      }
      if (s[i] == 'e' || s[i] == 'E') return false;
      continue;
    }
    const std::size_t n = group_blank_at(s, i);
    if (n == 0) return false;
    sep[runs] = 'b';
    i += n;
  }
  const std::size_t seps = runs - 1;  // separators between runs
  std::size_t commas = 0, dots = 0, blanks = 0;
  for (std::size_t k = 1; k < runs; ++k) (sep[k] == ',' ? commas : sep[k] == '.' ? dots : blanks)++;
  if (lead_sep && seps > 0) return false;
  if (plus && blanks > 0) return false;  // "+36 30 123 4567" is a telephone number

  // Which separator is the decimal mark: its place among the runs (the run after it), 0 for none.
  std::size_t decimal = 0;
  MarkEvidence ev = MarkEvidence::None;
  if (lead_sep) {
    ev = lead == '.' ? MarkEvidence::Point : MarkEvidence::Comma;
  } else if (trailing_mark) {
    if (seps > 0) return false;
    ev = sep[runs] == '.' ? MarkEvidence::Point : MarkEvidence::Comma;
  } else if (commas > 0 && dots > 0) {
    const char last = sep[runs - 1];
    if (last == 'b' || (last == ',' ? commas : dots) != 1) return false;
    decimal = runs - 1;
    ev = last == '.' ? MarkEvidence::Point : MarkEvidence::Comma;
  } else if (commas + dots >= 2) {
    ev = commas > 0 ? MarkEvidence::Point : MarkEvidence::Comma;  // "1,234,567": commas group
  } else if (commas + dots == 1) {
    std::size_t k = 1;
    while (sep[k] == 'b') ++k;
    const char c = sep[k];
    if (k != runs - 1) return false;  // a group blank after the decimal mark
    const bool can_group = blanks == 0 && run_len[k] == 3 && run_len[k - 1] <= 3 && s[run_at[0]] != '0';
    if (!can_group) {
      decimal = k;
      ev = c == '.' ? MarkEvidence::Point : MarkEvidence::Comma;
    } else {
      ev = MarkEvidence::Ambiguous;
      const bool comma_decimal = mark == DecimalMark::Comma;
      if ((c == '.') != comma_decimal) decimal = k;
    }
  }
  // Every group after the first holds three digits, the first one to three.
  const std::size_t groups_end = decimal ? decimal : runs;
  if (groups_end > 1) {
    if (run_len[0] > 3) return false;
    for (std::size_t k = 1; k < groups_end; ++k)
      if (run_len[k] != 3) return false;
  }
  if (!exponent.empty() || (runs >= 1 && i < s.size() && (s[i] == 'e' || s[i] == 'E'))) {
    if (groups_end > 1) return false;
    std::string_view e = exponent;
    if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
    if (e.empty() || e.size() > 4) return false;
    for (char c : e)
      if (!num_digit(c)) return false;
  }

  char buf[128];
  std::size_t n = 0;
  if (lead_sep) buf[n++] = '0', buf[n++] = '.';
  for (std::size_t k = 0; k < runs; ++k) {
    if (k > 0 && k == decimal) buf[n++] = '.';
    if (n + run_len[k] + 8 > sizeof buf) return false;
    for (std::size_t j = 0; j < run_len[k]; ++j) buf[n++] = s[run_at[k] + j];
  }
  if (!exponent.empty()) {
    buf[n++] = 'e';
    for (char c : exponent) buf[n++] = c;
  }
  double v = 0;
  auto [p, ec] = std::from_chars(buf, buf + n, v);
  if (ec != std::errc() || p != buf + n) return false;
  out = negative ? -v : v;
  if (evidence) *evidence = ev;
  return true;
}

std::optional<double> parse_number_text(std::string_view text) {
  double x;
  if (parse_number_text(trim_unicode(text), DecimalMark::Unknown, x)) return x;
  return std::nullopt;
}

}  // namespace varnok::sheets
