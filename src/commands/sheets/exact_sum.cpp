#include "commands/sheets/exact_sum.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace varnok::sheets {

ExactSum::Far& ExactSum::far() {
  if (!far_.far) far_.far = std::make_unique<Far>();
  return *far_.far;
}

void ExactSum::add_far(int digit, Digit piece) {
  if (!started_) {
    // Room on both sides of the first piece: its neighbours of larger and smaller numbers.
    started_ = true;
    first_ = digit - 1;
    near_[1] = piece;
    return;
  }
  std::vector<Digit>& digits = far().digits;
  if (!spread_) {
    digits.assign(near_, near_ + kNear);
    spread_ = true;
  }
  if (digit < first_) {
    digits.insert(digits.begin(), static_cast<std::size_t>(first_ - digit), Digit{0});
    first_ = digit;
  } else if (digit - first_ >= static_cast<int>(digits.size())) {
    digits.resize(static_cast<std::size_t>(digit - first_ + 1), Digit{0});
  }
  digits[static_cast<std::size_t>(digit - first_)] += piece;
}

void ExactSum::add_special(std::uint64_t bits) {
  if ((bits & ((std::uint64_t{1} << 52) - 1)) != 0)
    nan_ = true;
  else
    ++((bits >> 63) ? far().neg_inf : far().pos_inf);
}

void ExactSum::merge(const ExactSum& other) {
  if (other.started_) {
    const Digit* d = other.spread_ ? other.far_.far->digits.data() : other.near_;
    const std::size_t n = other.spread_ ? other.far_.far->digits.size() : kNear;
    for (std::size_t k = 0; k < n; ++k)
      if (d[k] != 0) add_piece(other.first_ + static_cast<int>(k), d[k]);
  }
  if (other.far_.far) {
    far().pos_inf += other.far_.far->pos_inf;
    far().neg_inf += other.far_.far->neg_inf;
  }
  nan_ = nan_ || other.nan_;
}

double ExactSum::value() const {
  const std::uint64_t pos_inf = far_.far ? far_.far->pos_inf : 0, neg_inf = far_.far ? far_.far->neg_inf : 0;
  if (nan_ || (pos_inf && neg_inf)) return std::numeric_limits<double>::quiet_NaN();
  if (pos_inf) return std::numeric_limits<double>::infinity();
  if (neg_inf) return -std::numeric_limits<double>::infinity();
  // Carry into 64-bit digits in two's complement; the last carry gives the sign.
  const Digit* digits = spread_ ? far_.far->digits.data() : near_;
  const std::size_t count = !started_ ? 0 : spread_ ? far_.far->digits.size() : kNear;
  std::vector<std::uint64_t> m;
  m.reserve(count + 2);
  Digit carry = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const Digit d = digits[k];
    Digit v = d + carry;
    m.push_back(static_cast<std::uint64_t>(v));
    carry = (v - static_cast<Digit>(static_cast<std::uint64_t>(v))) >> 64;
  }
  while (carry != 0 && carry != -1) {
    m.push_back(static_cast<std::uint64_t>(carry));
    carry = (carry - static_cast<Digit>(static_cast<std::uint64_t>(carry))) >> 64;
  }
  const bool negative = carry == -1;
  if (negative) {  // the magnitude: invert and add one
    std::uint64_t c = 1;
    for (auto& w : m) {
      w = ~w + c;
      c = (c && w == 0) ? 1 : 0;
    }
  }
  std::size_t top = m.size();
  while (top > 0 && m[top - 1] == 0) --top;
  if (top == 0) return 0.0;
  --top;
  const int width = 64 - std::countl_zero(m[top]);  // bits used in the top digit
  std::uint64_t head = m[top];
  bool sticky = false;
  std::size_t below = top;  // digits wholly below head
  if (width < 64) {
    head <<= 64 - width;
    if (top > 0) {
      head |= m[top - 1] >> width;
      sticky = (m[top - 1] << (64 - width)) != 0;
      below = top - 1;
    }
  }
  for (std::size_t k = 0; k < below && !sticky; ++k) sticky = m[k] != 0;
  // With bit 63 of head set, the conversion drops 11 bits and rounds to nearest even; a set low bit stands
  // for everything below, so a tie is told from a value just above it.
  if (sticky) head |= 1;
  const int exponent = 64 * (first_ + static_cast<int>(top)) + width - 64 - 1074;
  const double magnitude = std::ldexp(static_cast<double>(head), exponent);
  return negative ? -magnitude : magnitude;
}

void WrittenPlaces::widen(double x) {
  if (!std::isfinite(x)) return;  // no decimals to follow; the sum is not finite either
  // The shortest text as d.ddde±x: its digits after the point less the exponent are its decimals.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = t.find('e');
  const std::size_t point = t.find('.');
  const int digits = point == std::string_view::npos || point > e ? 0 : static_cast<int>(e - point - 1);
  int exponent = 0;
  std::from_chars(t.data() + e + 1 + (t[e + 1] == '+'), t.data() + t.size(), exponent);
  const int places = std::max(0, digits - exponent);
  places_ = places > kMaxPlaces ? std::int8_t{-1} : std::max(places_, static_cast<std::int8_t>(places));
}

double WrittenPlaces::round(double sum) const {
  // Past 1e17 a double holds no decimals; not finite, nothing to round.
  if (places_ < 0 || !std::isfinite(sum) || std::fabs(sum) >= 1e17) return sum;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, sum, std::chars_format::fixed, places_);
  double out = sum;
  if (r.ec == std::errc()) std::from_chars(buf, r.ptr, out);
  return out == 0 ? 0.0 : out;  // no "-0" for a sum that rounds to nothing
}

}  // namespace varnok::sheets
