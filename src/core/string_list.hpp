#pragma once
// A JSON array whose items are all strings, as the call decoder keeps it: one block of end offsets and bytes
// in a binary value, instead of one heap string and one value per item (a short cell costs ~60 bytes there).
// JSON text never yields a binary value, so a binary of this subtype in a decoded call is always such a list.
// The argument readers accept it exactly as the array of strings it stands for.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace varnok {

inline constexpr std::uint8_t kStringListSubtype = 0x73;

inline bool is_string_list(const OrderedJson& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kStringListSubtype;
}

// Layout: the count (u32), the end offset of every item in the text (u32 each), then the items' bytes.
class StringList {
 public:
  explicit StringList(const OrderedJson& v) : data_(v.get_binary().data()) { std::memcpy(&size_, data_, 4); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : end_of(i - 1);
    const char* text = reinterpret_cast<const char*>(data_) + 4 + 4 * std::size_t{size_};
    return {text + begin, end_of(i) - begin};
  }

 private:
  std::uint32_t end_of(std::size_t i) const {
    std::uint32_t e;
    std::memcpy(&e, data_ + 4 + 4 * i, 4);
    return e;
  }
  const std::uint8_t* data_;
  std::uint32_t size_ = 0;
};

// Builds the block from the items' end offsets and their concatenated bytes.
inline OrderedJson make_string_list(const std::vector<std::uint32_t>& ends, std::string_view bytes) {
  const auto n = static_cast<std::uint32_t>(ends.size());
  std::vector<std::uint8_t> data(4 + 4 * ends.size() + bytes.size());
  std::memcpy(data.data(), &n, 4);
  if (n != 0) std::memcpy(data.data() + 4, ends.data(), 4 * ends.size());
  if (!bytes.empty()) std::memcpy(data.data() + 4 + 4 * ends.size(), bytes.data(), bytes.size());
  return OrderedJson::binary(std::move(data), kStringListSubtype);
}

// The item as an ordinary JSON string, for readers that look at one value at a time.
inline OrderedJson string_list_item(const StringList& list, std::size_t i) { return OrderedJson(std::string(list[i])); }

}  // namespace varnok
