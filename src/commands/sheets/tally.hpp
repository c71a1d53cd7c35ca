#pragma once
// What the scanning commands count per column or per aggregate: texts with a count, capped sets of distinct
// texts and number statistics. Each can take in the state of the rows that follow its own in the file, so a
// file read in parts on several threads answers as one pass.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sheets/exact_sum.hpp"

namespace varnok::sheets {

std::uint64_t text_hash(std::string_view text);

// Texts with a count each, the texts held in one buffer: no allocation per text, and a text's hash is
// computed once by the caller for every table it is looked up in.
class TextTable {
 public:
  static constexpr std::size_t npos = SIZE_MAX;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::size_t find(std::string_view text, std::uint64_t hash) const;
  // The entry of `text`, made with a count of 0 when it is new (`added`).
  std::size_t insert(std::string_view text, std::uint64_t hash, bool& added);
  std::string_view text(std::size_t i) const { return {texts_.data() + entries_[i].offset, entries_[i].size}; }
  std::uint64_t hash(std::size_t i) const { return entries_[i].hash; }
  std::uint64_t& count(std::size_t i) { return entries_[i].count; }
  std::uint64_t count(std::size_t i) const { return entries_[i].count; }
  void clear();  // and frees the memory

 private:
  struct Entry {
    std::uint64_t hash, count;
    std::size_t offset, size;
  };
  std::vector<Entry> entries_;  // in the order they were added
  std::vector<std::uint64_t> slots_;  // high half: the hash's high half; low half: entry + 1, 0 when free
  std::string texts_;
  void grow();
};

// The distinct hashes that the parts of a file read in parts have seen in one column. Equal texts hash
// alike, so their number bounds the file's distinct texts from below: once it passes the cap, every part
// knows the whole file's set is capped and stops filling its own.
class DistinctBound {
 public:
  explicit DistinctBound(std::size_t cap) : cap_(cap) {}
  bool over() const { return over_.load(std::memory_order_relaxed); }
  void add(std::uint64_t hash);

 private:
  std::size_t cap_;
  std::once_flag made_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;  // 0 when free
  std::size_t mask_ = 0;
  alignas(64) std::atomic<std::size_t> count_{0};
  alignas(64) std::atomic<bool> over_{false};
};

// The distinct texts up to a cap. A set that is exactly full counts as capped only once a text came after
// the one that filled it, as a reader that stops at the cap would tell.
class DistinctTexts {
 public:
  explicit DistinctTexts(std::size_t cap) : cap_(cap) {}
  // False once capped: a caller may then skip hashing its texts.
  bool open() const { return !capped_; }
  // `bound`, when given, is shared with the other parts of the file.
  void add(std::string_view text, std::uint64_t hash, DistinctBound* bound = nullptr);
  bool capped() const { return capped_ || (set_.size() == cap_ && last_new_ == TextTable::npos); }
  std::size_t size() const { return set_.size(); }
  std::size_t cap() const { return cap_; }
  void merge(DistinctTexts&& later);

 private:
  std::size_t cap_;
  TextTable set_;
  bool touched_ = false, capped_ = false;
  std::size_t last_new_ = TextTable::npos;  // the last text added, when it was new to the set
  void close();
};

struct NumberStats {
  std::uint64_t count = 0;
  ExactSum sum;
  double min = 0, max = 0;  // when count > 0

  void add(double x) {
    if (count++ == 0) {
      min = max = x;
    } else {
      if (min > x) min = x;
      if (x > max) max = x;
    }
    sum.add(x);
  }
  void merge(const NumberStats& later);
};

}  // namespace varnok::sheets
