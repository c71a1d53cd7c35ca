/*
 * Hash tables for counting and collecting cell texts. TextTable keeps entries in a separate list
 * with small tagged slots pointing to them, SlotTextTable keeps each record in the slot itself,
 * and SlotTextSet stores only distinct texts, split into short and long ones. All use linear
 * probing over a power-of-two number of slots and grow before they fill, so a probe always meets a
 * free slot. DistinctTexts builds on SlotTextSet to collect up to a cap, can be merged with the
 * result of a later part, and can report to a DistinctBound shared between threads.
 */
#include "commands/sheets/tally.hpp"

#include <cstring>

namespace varnok::sheets {

namespace {

// Multiplies to 128 bits and folds the high half onto the low one, so that high input bits also
// affect the low result bits that choose a slot.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// The copy through memcpy allows any alignment, which a cast pointer would not.
std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Returns 64 bits so that callers can shift the value into the upper half.
std::uint64_t load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr std::uint64_t kK0 = 0xa0761d6478bd642fULL, kK1 = 0xe7037ed1a0b428dbULL, kK2 = 0x8ebc6af09c88c6e3ULL;

}  // namespace

// Up to 16 bytes are covered by two loads that may overlap: for 10 bytes they read 0 to 7 and 2 to
// 9. One to three bytes are read as first, middle and last, which repeats some for shorter texts.
// Empty text reads nothing, so its pointer may be null.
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
    // Consumes 16 bytes a step while more than 16 remain, leaving 1 to 16 for the final loads.
    for (; i > 16; i -= 16, p += 16) seed = mix(load8(p) ^ kK1, load8(p + 8) ^ seed);
    // Reads the last 16 bytes of the text, stepping back over used ones if needed. With 40 bytes,
    // two steps leave i at 8 and p at byte 32, so the loads cover 24 to 31 and 32 to 39.
    a = load8(p + i - 16);
    b = load8(p + i - 8);
  }
  // The size goes in because the loads alone can agree: "a" and "aa" both give three equal bytes.
  return mix(kK1 ^ text.size(), mix(a ^ kK1, b ^ seed ^ kK2));
}

// Indexes handed out before no longer mean anything; the next insert starts again with 16 slots.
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
    // Two loads that may overlap cover every byte of 8 to 16.
    return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

// Hash and size are compared first, so text bytes are read only for a likely match. A text that
// fits into the where field is stored in the field itself; otherwise the field is its offset in
// texts_.
bool TextTable::holds(std::size_t i, std::string_view text, std::uint64_t hash) const {
  const Entry& e = entries_[i];
  if (e.hash != hash || e.size != text.size()) return false;
  const char* mine =
      e.size <= sizeof e.where ? reinterpret_cast<const char*>(&e.where) : texts_.data() + e.where;
  return same_bytes(mine, text.data(), text.size());
}

std::size_t TextTable::find(std::string_view text, std::uint64_t hash) const {
  // Without slots the mask below would wrap around and the probe would read outside the table.
  if (slots_.empty()) return npos;
  const std::size_t mask = slots_.size() - 1;
  // A slot holds the upper half of the hash above the entry's index plus one. The tag rejects most
  // foreign entries without touching entries_, and the plus one keeps 0 free to mean an unused
  // slot.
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
  // Growing comes before probing, since it moves slots. The table stays at most half full: with 16
  // slots the eighth entry still fits (16 > 16 is false) and the ninth makes it grow.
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

// Works like insert but accepts the first slot whose tag agrees, without comparing the text. When
// added is false, the returned entry is therefore only known to share the upper 32 bits of the
// hash.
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

// The slot must be the free one at which the caller's probe ended, with no growth in between.
std::size_t TextTable::add(std::size_t slot, std::string_view text, std::uint64_t hash) {
  Entry e{hash, 0, 0, text.size()};
  if (text.size() <= sizeof e.where) {
    if (!text.empty()) std::memcpy(&e.where, text.data(), text.size());
  } else {
    // An offset stays right when appending moves the buffer; a pointer would not.
    e.where = texts_.size();
    texts_.append(text);
  }
  entries_.push_back(e);
  // Set after the push, so the size is already the new entry's index plus one.
  slots_[slot] = (hash & 0xFFFFFFFF00000000ULL) | entries_.size();
  return entries_.size() - 1;
}

// Places the entries again by their stored hashes, without reading texts or comparing, as each
// entry needs its own slot. The entries stay where they are, so indexes given to callers remain
// valid.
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

[[gnu::always_inline]] inline bool SlotTextTable::holds(const Slot& s, std::string_view text,
                                                        std::uint64_t hash) const {
  if (s.hash != hash || s.size != text.size()) return false;
  const char* mine =
      s.size <= sizeof s.where ? reinterpret_cast<const char*>(&s.where) : texts_.data() + s.where;
  return same_bytes(mine, text.data(), text.size());
}

// Returns the text's place in order of first insertion, not its slot, so the result survives
// growth.
std::size_t SlotTextTable::find(std::string_view text, std::uint64_t hash) const {
  if (slots_.empty()) return npos;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.index == 0) return npos;
    if (holds(slot, text, hash)) return slot.index - 1;
  }
}

// The pointer leads into the slots, so it holds only until a put makes the table grow or the table
// is cleared.
std::uint64_t* SlotTextTable::find_count(std::string_view text, std::uint64_t hash) {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
    Slot& slot = slots_[s];
    if (slot.index == 0) return nullptr;
    if (holds(slot, text, hash)) return &slot.count;
  }
}

// Finds the text's slot or fills a free one. The reference is good only until the next growth:
// with 16 slots, twelve texts fit and the thirteenth moves them all.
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
  // Starts at zero, so counting this first occurrence is left to the caller.
  slot.count = 0;
  slot.size = static_cast<std::uint32_t>(text.size());
  if (text.size() <= sizeof slot.where) {
    slot.where = 0;
    // An empty view may have no data pointer, which memcpy may not be given.
    if (!text.empty()) std::memcpy(&slot.where, text.data(), text.size());
  } else {
    slot.where = texts_.size();
    texts_.append(text);
  }
  // order_ lists slot positions in order of first insertion, and the slot keeps its place in that
  // list plus one. The two must always agree, and an index of 0 marks a free slot.
  order_.push_back(static_cast<std::uint32_t>(s));
  slot.index = static_cast<std::uint32_t>(order_.size());
  return slot;
}

void SlotTextTable::grow() {
  std::vector<Slot> slots(slots_.empty() ? 16 : slots_.size() * 2, Slot{});
  const std::size_t mask = slots.size() - 1;
  // Goes through order_ instead of the slots, so that each position can be rewritten as its record
  // moves while the insertion order stays the same.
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

// The low byte is the size plus one, so even empty text gives the word 1 and never 0, which marks
// a free slot. That leaves 56 bits, enough for at most seven bytes of text.
std::uint64_t SlotTextSet::short_word(std::string_view text) {
  // The bytes in place above the size, so that two texts share a word only when they are equal.
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t bytes = 0;
  if (n >= 4) {
    // For 4 to 7 bytes the loads overlap, but shared bytes land on the same bits, so the OR leaves
    // them unchanged. With 6 bytes the second load starts at byte 2 and is shifted by 16 bits.
    bytes = load4(p) | (load4(p + n - 4) << (8 * (n - 4)));
  } else if (n > 0) {
    // For "ab" the middle and last byte are the same one and land in the same place: the bytes
    // give 0x6261 and the finished word is 0x626103.
    bytes = std::uint64_t{static_cast<unsigned char>(p[0])} |
            (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2))) |
            (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1)));
  }
  return (bytes << 8) | (n + 1);
}

// Computed from the word alone, so short slots need no stored key and growing can work it out
// again.
std::uint64_t SlotTextSet::short_key(std::uint64_t word) { return mix(word ^ kK1, kK2); }

// Replaces the top four bits of the hash with a size code: size plus one up to 8 bytes, 0xF
// beyond. The code is never 0, so a key can't be mistaken for a free slot, and texts of different
// sizes up to 8 never share a key.
std::uint64_t SlotTextSet::long_key(std::string_view text, std::uint64_t hash) {
  return (hash & ~(std::uint64_t{0xF} << 60)) |
         (std::uint64_t{text.size() <= 8 ? text.size() + 1 : 0xF} << 60);
}

std::uint64_t SlotTextSet::packed(std::string_view text) {
  // Every byte of a text of up to 8 is in one of the pieces; its size is in the key.
  const char* p = text.data();
  const std::size_t n = text.size();
  // For 5 bytes the halves hold bytes 0 to 3 and 1 to 4. The repeat does no harm, because equal
  // keys imply equal sizes and so the same layout.
  if (n >= 4) return load4(p) | (load4(p + n - 4) << 32);
  if (n == 0) return 0;
  return std::uint64_t{static_cast<unsigned char>(p[0])} |
         (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
         (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
}

// Reads the layout written by long_put: an 8-byte size, then the characters. The view points into
// texts_, so appending another text may invalidate it.
std::string_view SlotTextSet::long_text(std::uint64_t where) const {
  std::uint64_t n;
  std::memcpy(&n, texts_.data() + where, sizeof n);
  return {texts_.data() + where + sizeof n, static_cast<std::size_t>(n)};
}

namespace {
constexpr std::uint64_t kLongText = std::uint64_t{0xF} << 60;
bool stored_aside(std::uint64_t key) { return (key & kLongText) == kLongText; }
}  // namespace

// Returns the slot that holds the word, or the free slot where it belongs; the caller tells them
// apart by the slot's content. The table must already have slots.
std::size_t SlotTextSet::short_probe(std::uint64_t key, std::uint64_t word) const {
  const std::size_t mask = short_.size() - 1;
  std::size_t s = static_cast<std::size_t>(key) & mask;
  while (short_[s] != 0 && short_[s] != word) s = (s + 1) & mask;
  return s;
}

std::size_t SlotTextSet::short_put(std::uint64_t word, std::uint64_t key, bool& added) {
  // At most three quarters full: a probe mostly ends in the line it starts in.
  if ((shorts_ + 1) * 4 > short_.size() * 3) grow_short();
  const std::size_t s = short_probe(key, word);
  added = short_[s] == 0;
  if (added) {
    short_[s] = word;
    ++shorts_;
  }
  return s;
}

std::size_t SlotTextSet::probe(std::uint64_t key, std::uint64_t word, std::string_view text) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(key) & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.key == 0) return s;
    // For a long text an equal key is only a hint, so the full texts are compared. Up to 8 bytes,
    // key and packed word together settle equality without any stored text.
    if (slot.key == key && (stored_aside(key) ? long_text(slot.where) == text : slot.where == word)) return s;
  }
}

std::size_t SlotTextSet::long_put(std::string_view text, std::uint64_t key, bool& added) {
  if ((longs_ + 1) * 4 > slots_.size() * 3) grow();
  const bool aside = stored_aside(key);
  const std::uint64_t word = aside ? 0 : packed(text);
  const std::size_t s = probe(key, word, text);
  Slot& slot = slots_[s];
  added = slot.key == 0;
  // The kLong flag in the result says which of the two tables the position belongs to; insert_from
  // and find_from strip it before indexing.
  if (!added) return s | kLong;
  slot.key = key;
  if (aside) {
    slot.where = texts_.size();
    const std::uint64_t n = text.size();
    texts_.append(reinterpret_cast<const char*>(&n), sizeof n);
    texts_.append(text);
  } else {
    slot.where = word;
  }
  ++longs_;
  return s | kLong;
}

// The hash matters only above kShort, so callers may pass 0 for shorter texts. The key is handed
// back so that DistinctTexts can report it to a bound.
std::size_t SlotTextSet::insert(std::string_view text, std::uint64_t hash, bool& added, std::uint64_t& key) {
  if (text.size() <= kShort) {
    const std::uint64_t word = short_word(text);
    key = short_key(word);
    return short_put(word, key, added);
  }
  key = long_key(text, hash);
  return long_put(text, key, added);
}

// Reuses the other set's words and keys, so no text is hashed again. The other set has to be a
// different one, because growing this one would move the slots being read.
std::size_t SlotTextSet::insert_from(const SlotTextSet& other, std::size_t at, bool& added) {
  if (!(at & kLong)) {
    const std::uint64_t word = other.short_[at];
    return short_put(word, short_key(word), added);
  }
  const Slot& theirs = other.slots_[at & ~kLong];
  if (stored_aside(theirs.key)) return long_put(other.long_text(theirs.where), theirs.key, added);
  if ((longs_ + 1) * 4 > slots_.size() * 3) grow();
  // The empty text is never looked at, since a key that is not stored aside is compared by its
  // packed word.
  const std::size_t s = probe(theirs.key, theirs.where, {});
  added = slots_[s].key == 0;
  if (added) {
    // The slot can be copied as it is because its word holds the bytes themselves, not an offset
    // into the other set's texts.
    slots_[s] = theirs;
    ++longs_;
  }
  return s | kLong;
}

// Looks up a text of another set without changing this one. A table without slots is answered
// first, as probing needs at least one.
std::size_t SlotTextSet::find_from(const SlotTextSet& other, std::size_t at) const {
  if (!(at & kLong)) {
    if (short_.empty()) return npos;
    const std::uint64_t word = other.short_[at];
    const std::size_t s = short_probe(short_key(word), word);
    return short_[s] == 0 ? npos : s;
  }
  if (slots_.empty()) return npos;
  const Slot& theirs = other.slots_[at & ~kLong];
  const std::size_t s = probe(theirs.key, theirs.where,
                              stored_aside(theirs.key) ? other.long_text(theirs.where) : std::string_view());
  return slots_[s].key == 0 ? npos : s | kLong;
}

void SlotTextSet::grow_short() {
  std::vector<std::uint64_t> slots(short_.empty() ? 16 : short_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  // Distinct words can be placed without comparison, and the key comes from the word itself.
  // Positions change, so any slot number kept from before is stale.
  for (const std::uint64_t word : short_) {
    if (word == 0) continue;
    std::size_t s = static_cast<std::size_t>(short_key(word)) & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = word;
  }
  short_ = std::move(slots);
}

void SlotTextSet::grow() {
  std::vector<Slot> slots(slots_.empty() ? 16 : slots_.size() * 2, Slot{0, 0});
  const std::size_t mask = slots.size() - 1;
  for (const Slot& old : slots_) {
    if (old.key == 0) continue;
    std::size_t s = static_cast<std::size_t>(old.key) & mask;
    while (slots[s].key != 0) s = (s + 1) & mask;
    slots[s] = old;
  }
  slots_ = std::move(slots);
}

void SlotTextSet::clear() {
  short_ = {};
  slots_ = {};
  shorts_ = longs_ = 0;
  texts_ = {};
}

// Once closed, the collection stays closed and keeps no texts; only the fact that it was capped
// remains.
void DistinctTexts::close() {
  capped_ = true;
  set_.clear();
  last_new_ = SlotTextSet::npos;
}

void DistinctBound::add(std::uint64_t hash) {
  // The first caller allocates the table and call_once makes other threads wait for it. The size
  // is the smallest power of two, from 16 up, that is at least twice cap plus one: a cap of 100
  // needs 202 and gets 256.
  std::call_once(made_, [&] {
    std::size_t n = 16;
    while (n < 2 * (cap_ + 1)) n *= 2;
    slots_ = std::make_unique<std::atomic<std::uint64_t>[]>(n);
    mask_ = n - 1;
  });
  if (over()) return;
  // 0 marks a free slot, so a hash of 0 is counted as 1.
  if (hash == 0) hash = 1;
  for (std::size_t s = static_cast<std::size_t>(hash >> 17) & mask_;; s = (s + 1) & mask_) {
    std::uint64_t seen = slots_[s].load(std::memory_order_relaxed);
    if (seen == hash) return;
    if (seen == 0) {
      // If another thread fills the slot first, the failed exchange loads its value into seen. An
      // equal hash has then been counted already; a different one sends the probe to the next
      // slot.
      if (!slots_[s].compare_exchange_strong(seen, hash, std::memory_order_relaxed)) {
        if (seen == hash) return;
        continue;  // another text took the slot first
      }
      // fetch_add returns the old count, so one is added to include this hash. With a cap of 3,
      // the fourth distinct hash sets the flag.
      if (count_.fetch_add(1, std::memory_order_relaxed) + 1 > cap_)
        over_.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

void DistinctTexts::add(std::string_view text, std::uint64_t hash, DistinctBound* bound) {
  // Set even when capped, because merge skips a part that was never touched.
  touched_ = true;
  if (capped_) return;
  if (set_.size() >= cap_ || (bound && bound->over())) {
    close();
    return;
  }
  bool added;
  std::uint64_t key;  // the bound counts keys, which all parts take alike
  const std::size_t i = set_.insert(text, hash, added, key);
  // Remembers the slot of the latest text only if it was new. Each add replaces it, so growth
  // during a later insert leaves no stale position behind.
  last_new_ = added ? i : SlotTextSet::npos;
  // The shared bound hears nothing until this set reaches from() texts. If that is 3, the third
  // new text reports all three keys and the fourth only its own, which spares small sets the
  // shared atomics.
  if (!bound || !added || set_.size() < bound->from()) return;
  if (set_.size() == bound->from())
    set_.each([&](std::size_t, std::uint64_t k) { bound->add(k); });
  else
    bound->add(key);
}

void DistinctTexts::add(std::string_view text, DistinctBound* bound) {
  // Hashes only when the result will be used: the set is still open and the text is longer than
  // the short form.
  add(text, open() && text.size() > SlotTextSet::kShort ? text_hash(text) : 0, bound);
}

// Adds the texts of a later part to this one. If either side was capped the result is capped,
// since the dropped texts can't be recovered.
void DistinctTexts::merge(DistinctTexts&& later) {
  if (!later.touched_) return;
  touched_ = true;
  if (capped_) return;
  if (later.capped_) {
    close();
    return;
  }
  const std::size_t theirs = later.last_new_;
  // Must be worked out before the loop below: afterwards every text of the later part would be
  // found here and none would look new.
  const bool last_is_new =
      theirs != SlotTextSet::npos && set_.find_from(later.set_, theirs) == SlotTextSet::npos;
  later.set_.each([&](std::size_t at, std::uint64_t) {
    bool added;
    set_.insert_from(later.set_, at, added);
  });
  // Slots move as the set grows: the last text is found once all are in.
  last_new_ = last_is_new ? set_.find_from(later.set_, theirs) : SlotTextSet::npos;
  later.set_.clear();
  // The parts may each be within the cap while their union is not, so the size is checked again.
  if (set_.size() > cap_) close();
}

void NumberStats::merge(const NumberStats& later) {
  // With a count of 0 the minimum and maximum carry no meaning, so an empty side is never
  // compared: an empty later part changes nothing, and an empty left side takes over the other's
  // range.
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
  places.merge(later.places);
}

}  // namespace varnok::sheets
