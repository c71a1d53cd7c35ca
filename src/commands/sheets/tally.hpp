#pragma once
// What the scanning commands count per column or per aggregate: texts with a count, capped sets of distinct
// texts and number statistics. Each can take in the state of the rows that follow its own in the file, so a
// file read in parts on several threads answers as one pass.
#include <algorithm>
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

// Texts with a count each, for the groups of a query. Slots of 8 bytes (a tag of the hash and the entry's
// number) over entries in the order they were added, each with its text's hash, count and place (a text of
// up to 8 bytes in the entry itself): the slots of many texts stay in the nearer caches, and a batch of
// lookups can ask for its slots, then its entries, ahead of reading them.
class TextTable {
 public:
  static constexpr std::size_t npos = SIZE_MAX;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::size_t find(std::string_view text, std::uint64_t hash) const;
  // The entry of `text`, made with a count of 0 when it is new (`added`).
  std::size_t insert(std::string_view text, std::uint64_t hash, bool& added);
  // The first entry whose slot carries the tag of `hash`, or a new one made when the probe meets a free slot
  // first (`added`). A found entry may hold another text of the same tag: holds() tells.
  std::size_t probe(std::string_view text, std::uint64_t hash, bool& added);
  bool holds(std::size_t i, std::string_view text, std::uint64_t hash) const;
  // On a table that is not empty. Unguarded: g++ drops a prefetch under a condition.
  void prefetch_slot(std::uint64_t hash) const {
    __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & (slots_.size() - 1)]);
  }
  void prefetch_entry(std::size_t i) const { __builtin_prefetch(&entries_[i]); }
  std::string_view text(std::size_t i) const { return text_of(entries_[i]); }
  std::uint64_t hash(std::size_t i) const { return entries_[i].hash; }
  std::uint64_t& count(std::size_t i) { return entries_[i].count; }
  std::uint64_t count(std::size_t i) const { return entries_[i].count; }
  void clear();  // and frees the memory

 private:
  struct Entry {
    std::uint64_t hash, count;
    std::uint64_t where;  // the text's offset in texts_, or the text itself when it fits
    std::uint64_t size;
  };
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;  // high half: the hash's high half; low half: entry + 1, 0 when free
  std::string texts_;
  std::string_view text_of(const Entry& e) const {
    return e.size <= sizeof e.where ? std::string_view(reinterpret_cast<const char*>(&e.where), e.size)
                                    : std::string_view(texts_.data() + e.where, e.size);
  }
  std::size_t add(std::size_t slot, std::string_view text, std::uint64_t hash);
  void grow();
};

// Texts with a count each, like TextTable, for tables looked up once per cell of a column: each slot holds
// the text's hash, count and place (a text of up to 8 bytes in the slot itself), so a lookup touches one
// cache line of the table and, for a longer text, one of its texts.
class SlotTextTable {
 public:
  static constexpr std::size_t npos = SIZE_MAX;
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  std::size_t find(std::string_view text, std::uint64_t hash) const;
  // The count of `text`, or null when it is not in the table.
  std::uint64_t* find_count(std::string_view text, std::uint64_t hash);
  // The entry of `text`, made with a count of 0 when it is new (`added`); entries are numbered in the order
  // they were added.
  std::size_t insert(std::string_view text, std::uint64_t hash, bool& added) {
    return put(text, hash, added).index - 1;
  }
  std::uint64_t& insert_count(std::string_view text, std::uint64_t hash, bool& added) {
    return put(text, hash, added).count;
  }
  std::string_view text(std::size_t i) const { return text_of(slots_[order_[i]]); }
  std::uint64_t hash(std::size_t i) const { return slots_[order_[i]].hash; }
  std::uint64_t& count(std::size_t i) { return slots_[order_[i]].count; }
  std::uint64_t count(std::size_t i) const { return slots_[order_[i]].count; }
  void clear();  // and frees the memory

 private:
  struct Slot {
    std::uint64_t hash, count;
    std::uint64_t where;        // the text's offset in texts_, or the text itself when it fits
    std::uint32_t size, index;  // index: the entry's number + 1, 0 when the slot is free
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> order_;  // the slot of each entry
  std::string texts_;
  std::string_view text_of(const Slot& s) const {
    return s.size <= sizeof s.where ? std::string_view(reinterpret_cast<const char*>(&s.where), s.size)
                                    : std::string_view(texts_.data() + s.where, s.size);
  }
  bool holds(const Slot& s, std::string_view text, std::uint64_t hash) const;
  Slot& put(std::string_view text, std::uint64_t hash, bool& added);
  void grow();
};

// Distinct texts without counts, for sets looked up once per cell, dense in the cache: a text of up to 7
// bytes is its own 8-byte slot (its bytes and its size) and needs no hash; a longer one takes a 16-byte slot
// of its hash with its size in the top bits and the text itself when it has 8 bytes (else its place).
// Entries are known by their slot, a long one's marked with kLong.
class SlotTextSet {
 public:
  static constexpr std::size_t npos = SIZE_MAX;
  static constexpr std::size_t kShort = 7;  // the longest text of a short slot
  static constexpr std::size_t kLong = std::size_t{1} << 62;
  std::size_t size() const { return shorts_ + longs_; }
  // The entry of `text`, new when `added`. `hash` is the text's text_hash, looked at only for a text longer
  // than kShort; `key` receives the text's hash as every set takes it.
  std::size_t insert(std::string_view text, std::uint64_t hash, bool& added, std::uint64_t& key);
  // Entry `at` of `other` taken in: its entry here, new when `added`.
  std::size_t insert_from(const SlotTextSet& other, std::size_t at, bool& added);
  // The entry here of entry `at` of `other`, or npos.
  std::size_t find_from(const SlotTextSet& other, std::size_t at) const;
  template <class F>
  void each(F f) const {  // f(entry, key) for every entry
    for (std::size_t s = 0; s < short_.size(); ++s)
      if (short_[s] != 0) f(s, short_key(short_[s]));
    for (std::size_t s = 0; s < slots_.size(); ++s)
      if (slots_[s].key != 0) f(s | kLong, slots_[s].key);
  }
  void clear();  // and frees the memory

 private:
  struct Slot {
    std::uint64_t key;    // 0 when the slot is free
    std::uint64_t where;  // a text of 8 bytes packed, or the place in texts_ of a longer one's size and bytes
  };
  std::vector<std::uint64_t> short_;  // 0 when free
  std::vector<Slot> slots_;
  std::size_t shorts_ = 0, longs_ = 0;
  std::string texts_;
  static std::uint64_t short_word(std::string_view text);
  static std::uint64_t short_key(std::uint64_t word);
  static std::uint64_t long_key(std::string_view text, std::uint64_t hash);
  static std::uint64_t packed(std::string_view text);
  std::string_view long_text(std::uint64_t where) const;
  std::size_t short_probe(std::uint64_t key, std::uint64_t word) const;
  std::size_t short_put(std::uint64_t word, std::uint64_t key, bool& added);
  // The slot of the entry, or of the free slot where it goes.
  std::size_t probe(std::uint64_t key, std::uint64_t word, std::string_view text) const;
  std::size_t long_put(std::string_view text, std::uint64_t key, bool& added);
  void grow();
  void grow_short();
};

// The distinct hashes that the parts of a file read in parts have seen in one column. Equal texts hash
// alike, so their number bounds the file's distinct texts from below: once it passes the cap, every part
// knows the whole file's set is capped and stops filling its own.
class DistinctBound {
 public:
  explicit DistinctBound(std::size_t cap) : cap_(cap), from_(std::min<std::size_t>(cap, 1024)) {}
  // The file is read in `parts` parts. While every part's set holds less than its share of the cap, together
  // they cannot pass it: a set joins the bound from that size on, and a column whose parts each see fewer
  // texts never makes or touches the bound's table.
  void set_parts(std::size_t parts) { from_ = std::max(from_, cap_ / std::max<std::size_t>(parts, 1)); }
  // The size from which a part's set adds its hashes.
  std::size_t from() const { return from_; }
  bool over() const { return over_.load(std::memory_order_relaxed); }
  void add(std::uint64_t hash);

 private:
  std::size_t cap_, from_;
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
  // As add, hashing the text only when the set needs its hash.
  void add(std::string_view text, DistinctBound* bound);
  // As add, for a text known to be in the set already while it is open.
  void add_again(DistinctBound* bound = nullptr) {
    touched_ = true;
    if (capped_) return;
    if (set_.size() >= cap_ || (bound && bound->over())) {
      close();
      return;
    }
    last_new_ = SlotTextSet::npos;
  }
  bool capped() const { return capped_ || (set_.size() == cap_ && last_new_ == SlotTextSet::npos); }
  std::size_t size() const { return set_.size(); }
  std::size_t cap() const { return cap_; }
  void merge(DistinctTexts&& later);

 private:
  std::size_t cap_;
  SlotTextSet set_;
  bool touched_ = false, capped_ = false;
  std::size_t last_new_ = SlotTextSet::npos;  // the slot of the last text added, when it was new to the set
  void close();
};

struct NumberStats {
  std::uint64_t count = 0;
  ExactSum sum;
  double min = 0, max = 0;  // when count > 0
  WrittenPlaces places;

  void add(double x) {
    if (count++ == 0) {
      min = max = x;
    } else {
      if (min > x) min = x;
      if (x > max) max = x;
    }
    sum.add(x);
    places.see(x);
  }
  void merge(const NumberStats& later);
};

}  // namespace varnok::sheets
