#pragma once
// A sum of doubles held exactly and rounded once when read. Its value does not depend on the order of the
// additions, so a file scanned in parts on several threads gives the very sum that one pass gives.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace varnok::sheets {

class ExactSum {
 public:
  void add(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (exponent == 0x7FF) return add_special(bits);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (exponent != 0) mantissa |= std::uint64_t{1} << 52;
    if (mantissa == 0) return;
    // x = mantissa * 2^(position - 1074), position >= 0.
    const int position = exponent == 0 ? 0 : exponent - 1;
    const int digit = position / 64, shift = position % 64;
    const unsigned __int128 wide = static_cast<unsigned __int128>(mantissa) << shift;
    const bool negative = bits >> 63;
    const Digit low = static_cast<Digit>(static_cast<std::uint64_t>(wide));
    const Digit high = static_cast<Digit>(static_cast<std::uint64_t>(wide >> 64));
    add_piece(digit, negative ? -low : low);
    if (high != 0) add_piece(digit + 1, negative ? -high : high);
  }
  void merge(const ExactSum& other);
  // The exact sum rounded to the nearest double (ties to even); infinities and NaN as IEEE addition gives them.
  double value() const;

 private:
  __extension__ typedef __int128 Digit;
  // Digit k holds the bits of weight 2^(64 * (first_ + k) - 1074) and up; each digit takes signed additions
  // of 64-bit pieces and is normalised only when read, so it can absorb 2^63 additions. The numbers of one
  // column mostly fall in three neighbouring digits: those are held in place, with no allocation, until a
  // piece falls outside them.
  // The rare parts: digits beyond the near ones, infinities. Copied whole with the sum.
  struct Far {
    std::vector<Digit> digits;  // every digit, once the pieces spread wider than near_ (spread_)
    std::uint64_t pos_inf = 0, neg_inf = 0;
  };
  struct FarBox {
    std::unique_ptr<Far> far;
    FarBox() = default;
    FarBox(const FarBox& o) : far(o.far ? std::make_unique<Far>(*o.far) : nullptr) {}
    FarBox& operator=(const FarBox& o) {
      far = o.far ? std::make_unique<Far>(*o.far) : nullptr;
      return *this;
    }
    FarBox(FarBox&&) = default;
    FarBox& operator=(FarBox&&) = default;
  };
  // 64 bytes, what an addition reads first: a sum placed on a cache line touches that line only.
  static constexpr int kNear = 3;
  Digit near_[kNear] = {};
  int first_ = 0;
  bool started_ = false, spread_ = false, nan_ = false;
  FarBox far_;
  Far& far();
  void add_piece(int digit, Digit piece) {
    const int k = digit - first_;
    if (started_ && !spread_ && k >= 0 && k < kNear)
      near_[k] += piece;
    else
      add_far(digit, piece);
  }
  void add_far(int digit, Digit piece);
  void add_special(std::uint64_t bits);
};

// The most decimals a column's numbers are written with, read from their doubles (a double's shortest text:
// "0.10" and "1.5e3" count 1 and 0), so that its sum prints as its author would add it up: 0.1 + 0.2 as 0.3.
// Past kMaxPlaces the column is taken as it comes and its sums print at a double's precision.
class WrittenPlaces {
 public:
  static constexpr int kMaxPlaces = 12;
  void see(double x) {
    if (places_ >= 0 && !within(x, places_)) widen(x);
  }
  void merge(const WrittenPlaces& other) {
    places_ = places_ < 0 || other.places_ < 0 ? -1 : std::max(places_, other.places_);
  }
  // A sum of the column's numbers rounded to its places, as the double nearest that decimal.
  double round(double sum) const;
  int places() const { return places_; }

 private:
  static bool within(double x, int places) {
    // Exact when x is the double nearest some integer over 10^places: no false yes.
    const double r = std::nearbyint(x * kTens[places]);
    return r / kTens[places] == x;
  }
  void widen(double x);
  static constexpr double kTens[kMaxPlaces + 1] = {1e0, 1e1, 1e2, 1e3, 1e4,  1e5,  1e6,
                                                   1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
  std::int8_t places_ = 0;  // -1: past kMaxPlaces
};

}  // namespace varnok::sheets
