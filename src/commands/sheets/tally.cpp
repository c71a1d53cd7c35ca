#include "commands/sheets/tally.hpp"

#include <cstring>

namespace varnok::sheets {

namespace {

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint64_t load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr std::uint64_t kK0 = 0xa0761d6478bd642fULL, kK1 = 0xe7037ed1a0b428dbULL, kK2 = 0x8ebc6af09c88c6e3ULL;

}  // namespace

std::uint64_t text_hash(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t seed = kK0, a = 0, b = 0;
  if (n <= 16) {
    if (n >= 8) {
      a = load8(p);
      b = load8(p + n - 8);
    } else if (n >= 4) {
      a = load4(p);
      b = load4(p + n - 4);
    } else if (n > 0) {
      a = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
          (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) | static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    std::size_t i = n;
    for (; i > 16; i -= 16, p += 16) seed = mix(load8(p) ^ kK1, load8(p + 8) ^ seed);
    a = load8(p + i - 16);
    b = load8(p + i - 8);
  }
  return mix(kK1 ^ text.size(), mix(a ^ kK1, b ^ seed ^ kK2));
}

void TextTable::clear() {
  entries_ = {};
  slots_ = {};
  texts_ = {};
}

namespace {
// Equal sizes given: short texts compared without a call.
bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

bool TextTable::holds(std::size_t i, std::string_view text, std::uint64_t hash) const {
  const Entry& e = entries_[i];
  if (e.hash != hash || e.size != text.size()) return false;
  const char* mine =
      e.size <= sizeof e.where ? reinterpret_cast<const char*>(&e.where) : texts_.data() + e.where;
  return same_bytes(mine, text.data(), text.size());
}

std::size_t TextTable::find(std::string_view text, std::uint64_t hash) const {
  if (slots_.empty()) return npos;
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
  for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
    const std::uint64_t slot = slots_[s];
    if (slot == 0) return npos;
    if ((slot & 0xFFFFFFFF00000000ULL) == tag) {
      const std::size_t i = static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
      if (holds(i, text, hash)) return i;
    }
  }
}

std::size_t TextTable::insert(std::string_view text, std::uint64_t hash, bool& added) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
  for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
    const std::uint64_t slot = slots_[s];
    if (slot == 0) {
      added = true;
      return add(s, text, hash);
    }
    if ((slot & 0xFFFFFFFF00000000ULL) == tag) {
      const std::size_t i = static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
      if (holds(i, text, hash)) {
        added = false;
        return i;
      }
    }
  }
}

std::size_t TextTable::probe(std::string_view text, std::uint64_t hash, bool& added) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
  for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
    const std::uint64_t slot = slots_[s];
    if (slot == 0) {
      added = true;
      return add(s, text, hash);
    }
    if ((slot & 0xFFFFFFFF00000000ULL) == tag) {
      added = false;
      return static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
    }
  }
}

std::size_t TextTable::add(std::size_t slot, std::string_view text, std::uint64_t hash) {
  Entry e{hash, 0, 0, text.size()};
  if (text.size() <= sizeof e.where) {
    if (!text.empty()) std::memcpy(&e.where, text.data(), text.size());
  } else {
    e.where = texts_.size();
    texts_.append(text);
  }
  entries_.push_back(e);
  slots_[slot] = (hash & 0xFFFFFFFF00000000ULL) | entries_.size();
  return entries_.size() - 1;
}

void TextTable::grow() {
  std::vector<std::uint64_t> slots(slots_.empty() ? 16 : slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::uint64_t hash = entries_[i].hash;
    std::size_t s = static_cast<std::size_t>(hash) & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = (hash & 0xFFFFFFFF00000000ULL) | (i + 1);
  }
  slots_ = std::move(slots);
}

bool SlotTextTable::holds(const Slot& s, std::string_view text, std::uint64_t hash) const {
  if (s.hash != hash || s.size != text.size()) return false;
  const char* mine =
      s.size <= sizeof s.where ? reinterpret_cast<const char*>(&s.where) : texts_.data() + s.where;
  return same_bytes(mine, text.data(), text.size());
}

std::size_t SlotTextTable::find(std::string_view text, std::uint64_t hash) const {
  if (slots_.empty()) return npos;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.index == 0) return npos;
    if (holds(slot, text, hash)) return slot.index - 1;
  }
}

std::uint64_t* SlotTextTable::find_count(std::string_view text, std::uint64_t hash) {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
    Slot& slot = slots_[s];
    if (slot.index == 0) return nullptr;
    if (holds(slot, text, hash)) return &slot.count;
  }
}

SlotTextTable::Slot& SlotTextTable::put(std::string_view text, std::uint64_t hash, bool& added) {
  // At most three quarters full: a probe mostly ends in the line it starts in.
  if ((order_.size() + 1) * 4 > slots_.size() * 3) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = static_cast<std::size_t>(hash) & mask;
  for (;; s = (s + 1) & mask) {
    Slot& slot = slots_[s];
    if (slot.index == 0) break;
    if (holds(slot, text, hash)) {
      added = false;
      return slot;
    }
  }
  added = true;
  Slot& slot = slots_[s];
  slot.hash = hash;
  slot.count = 0;
  slot.size = static_cast<std::uint32_t>(text.size());
  if (text.size() <= sizeof slot.where) {
    slot.where = 0;
    std::memcpy(&slot.where, text.data(), text.size());
  } else {
    slot.where = texts_.size();
    texts_.append(text);
  }
  order_.push_back(static_cast<std::uint32_t>(s));
  slot.index = static_cast<std::uint32_t>(order_.size());
  return slot;
}

void SlotTextTable::grow() {
  std::vector<Slot> slots(slots_.empty() ? 16 : slots_.size() * 2, Slot{});
  const std::size_t mask = slots.size() - 1;
  for (auto& at : order_) {
    const Slot& old = slots_[at];
    std::size_t s = static_cast<std::size_t>(old.hash) & mask;
    while (slots[s].index != 0) s = (s + 1) & mask;
    slots[s] = old;
    at = static_cast<std::uint32_t>(s);
  }
  slots_ = std::move(slots);
}

void SlotTextTable::clear() {
  slots_ = {};
  order_ = {};
  texts_ = {};
}

void DistinctTexts::close() {
  capped_ = true;
  set_.clear();
  last_new_ = SlotTextTable::npos;
}

void DistinctBound::add(std::uint64_t hash) {
  std::call_once(made_, [&] {
    std::size_t n = 16;
    while (n < 2 * (cap_ + 1)) n *= 2;
    slots_ = std::make_unique<std::atomic<std::uint64_t>[]>(n);
    mask_ = n - 1;
  });
  if (over()) return;
  if (hash == 0) hash = 1;
  for (std::size_t s = static_cast<std::size_t>(hash >> 17) & mask_;; s = (s + 1) & mask_) {
    std::uint64_t seen = slots_[s].load(std::memory_order_relaxed);
    if (seen == hash) return;
    if (seen == 0) {
      if (!slots_[s].compare_exchange_strong(seen, hash, std::memory_order_relaxed)) {
        if (seen == hash) return;
        continue;  // another text took the slot first
      }
      if (count_.fetch_add(1, std::memory_order_relaxed) + 1 > cap_)
        over_.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

namespace {
// A part's set joins its column's bound from this size on: smaller sets cannot bring the bound near a cap.
constexpr std::size_t kBoundFrom = 1024;
}  // namespace

void DistinctTexts::add(std::string_view text, std::uint64_t hash, DistinctBound* bound) {
  touched_ = true;
  if (capped_) return;
  if (set_.size() >= cap_ || (bound && bound->over())) {
    close();
    return;
  }
  bool added;
  const std::size_t i = set_.insert(text, hash, added);
  last_new_ = added ? i : SlotTextTable::npos;
  if (!bound || !added || set_.size() < kBoundFrom) return;
  if (set_.size() == kBoundFrom)
    for (std::size_t k = 0; k < set_.size(); ++k) bound->add(set_.hash(k));
  else
    bound->add(hash);
}

void DistinctTexts::merge(DistinctTexts&& later) {
  if (!later.touched_) return;
  touched_ = true;
  if (capped_) return;
  if (later.capped_) {
    close();
    return;
  }
  const std::size_t theirs = later.last_new_;
  const bool last_is_new = theirs != SlotTextTable::npos &&
                           set_.find(later.set_.text(theirs), later.set_.hash(theirs)) == SlotTextTable::npos;
  std::size_t last = SlotTextTable::npos;
  for (std::size_t i = 0; i < later.set_.size(); ++i) {
    bool added;
    const std::size_t j = set_.insert(later.set_.text(i), later.set_.hash(i), added);
    if (i == theirs) last = j;
  }
  last_new_ = last_is_new ? last : SlotTextTable::npos;
  later.set_.clear();
  if (set_.size() > cap_) close();
}

void NumberStats::merge(const NumberStats& later) {
  if (later.count == 0) return;
  if (count == 0) {
    min = later.min;
    max = later.max;
  } else {
    if (min > later.min) min = later.min;
    if (later.max > max) max = later.max;
  }
  count += later.count;
  sum.merge(later.sum);
}

}  // namespace varnok::sheets
