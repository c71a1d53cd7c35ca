#pragma once
// A sum of doubles held exactly and rounded once when read. Its value does not depend on the order of the
// additions, so a file scanned in parts on several threads gives the very sum that one pass gives.
#include <cstdint>
#include <vector>

namespace varnok::sheets {

class ExactSum {
 public:
  void add(double x);
  void merge(const ExactSum& other);
  // The exact sum rounded to the nearest double (ties to even); infinities and NaN as IEEE addition gives them.
  double value() const;

 private:
  __extension__ typedef __int128 Digit;
  // Digit k holds the bits of weight 2^(64 * (first_ + k) - 1074) and up; each digit takes signed additions
  // of 64-bit pieces and is normalised only when read, so it can absorb 2^63 additions.
  std::vector<Digit> digits_;
  int first_ = 0;
  std::uint32_t pos_inf_ = 0, neg_inf_ = 0;
  bool nan_ = false;
  void add_piece(int digit, Digit piece);
};

}  // namespace varnok::sheets
