#include "commands/sheets/exact_sum.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace varnok::sheets {

void ExactSum::add_piece(int digit, Digit piece) {
  if (digits_.empty()) {
    first_ = digit;
    digits_.assign(1, 0);
  } else if (digit < first_) {
    digits_.insert(digits_.begin(), static_cast<std::size_t>(first_ - digit), Digit{0});
    first_ = digit;
  } else if (digit - first_ >= static_cast<int>(digits_.size())) {
    digits_.resize(static_cast<std::size_t>(digit - first_ + 1), Digit{0});
  }
  digits_[static_cast<std::size_t>(digit - first_)] += piece;
}

void ExactSum::add(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = bits >> 63;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF) {
    if (mantissa != 0)
      nan_ = true;
    else
      ++(negative ? neg_inf_ : pos_inf_);
    return;
  }
  if (exponent != 0) mantissa |= std::uint64_t{1} << 52;
  if (mantissa == 0) return;
  // x = mantissa * 2^(position - 1074), position >= 0.
  const int position = exponent == 0 ? 0 : exponent - 1;
  const int digit = position / 64, shift = position % 64;
  const unsigned __int128 wide = static_cast<unsigned __int128>(mantissa) << shift;
  const Digit low = static_cast<Digit>(static_cast<std::uint64_t>(wide));
  const Digit high = static_cast<Digit>(static_cast<std::uint64_t>(wide >> 64));
  add_piece(digit, negative ? -low : low);
  if (high != 0) add_piece(digit + 1, negative ? -high : high);
}

void ExactSum::merge(const ExactSum& other) {
  for (std::size_t k = 0; k < other.digits_.size(); ++k)
    if (other.digits_[k] != 0) add_piece(other.first_ + static_cast<int>(k), other.digits_[k]);
  pos_inf_ += other.pos_inf_;
  neg_inf_ += other.neg_inf_;
  nan_ = nan_ || other.nan_;
}

double ExactSum::value() const {
  if (nan_ || (pos_inf_ && neg_inf_)) return std::numeric_limits<double>::quiet_NaN();
  if (pos_inf_) return std::numeric_limits<double>::infinity();
  if (neg_inf_) return -std::numeric_limits<double>::infinity();
  // Carry into 64-bit digits in two's complement; the last carry gives the sign.
  std::vector<std::uint64_t> m;
  m.reserve(digits_.size() + 2);
  Digit carry = 0;
  for (Digit d : digits_) {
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

}  // namespace varnok::sheets
