#include "core/json_read.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include "core/string_list.hpp"

namespace varnok {
namespace {

// Builds the value tree from parser events; objects are appended to, never looked up, so duplicates stay.
// Containers are collected on an explicit stack and assembled when they close, so nothing recurses and no
// finished subtree is ever copied (a vector of const-keyed pairs copies its entries as it grows). An array that
// holds only strings is collected as one compact string list (core/string_list.hpp) until something else
// arrives in it; large blocks of rows thus cost about their own text.
class DuplicateKeepingBuilder : public nlohmann::json_sax<OrderedJson> {
 public:
  explicit DuplicateKeepingBuilder(OrderedJson& root) : root_(root) {}

  bool null() override { return put(OrderedJson(nullptr)); }
  bool boolean(bool v) override { return put(OrderedJson(v)); }
  bool number_integer(number_integer_t v) override { return put(OrderedJson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(OrderedJson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(OrderedJson(v)); }
  bool string(string_t& v) override {
    if (depth_ != 0) {
      Open& top = stack_[depth_ - 1];
      if (top.is_array && top.strings) {
        if (top.bytes.size() + v.size() <= std::numeric_limits<std::uint32_t>::max()) {
          top.bytes += v;
          top.ends.push_back(static_cast<std::uint32_t>(top.bytes.size()));
          return true;
        }
        spread(top);
      }
    }
    return put(OrderedJson(std::move(v)));
  }
  bool binary(binary_t& v) override { return put(OrderedJson::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t& k) override {
    stack_[depth_ - 1].key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  using Entries = std::vector<std::pair<const std::string, OrderedJson>>;

  // Frames stay allocated when they close, so the string buffers of a row are reused by the next row.
  struct Open {
    bool is_array = false;
    bool strings = false;  // an array that has held only strings so far: they are in ends and bytes
    std::vector<OrderedJson> items;
    std::vector<std::pair<std::string, OrderedJson>> members;
    std::string key;
    std::vector<std::uint32_t> ends;
    std::string bytes;
  };

  // The array stops being a string list: its strings become ordinary items.
  static void spread(Open& f) {
    f.items.reserve(f.ends.size() + 1);
    std::uint32_t begin = 0;
    for (std::uint32_t end : f.ends) {
      f.items.emplace_back(f.bytes.substr(begin, end - begin));
      begin = end;
    }
    f.strings = false;
    f.ends.clear();
    f.bytes.clear();
  }

  bool put(OrderedJson&& v) {
    if (depth_ == 0) {
      root_ = std::move(v);
      return true;
    }
    Open& top = stack_[depth_ - 1];
    if (top.is_array) {
      if (top.strings) spread(top);
      top.items.push_back(std::move(v));
    } else {
      top.members.emplace_back(std::move(top.key), std::move(v));
    }
    return true;
  }
  bool open(bool is_array) {
    if (depth_ >= kMaxJsonDepth) {
      error_ = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    if (depth_ != 0 && stack_[depth_ - 1].is_array && stack_[depth_ - 1].strings) spread(stack_[depth_ - 1]);
    if (depth_ == stack_.size()) stack_.emplace_back();
    Open& f = stack_[depth_++];
    f.is_array = is_array;
    f.strings = is_array;
    f.items.clear();
    f.members.clear();
    f.ends.clear();
    f.bytes.clear();
    return true;
  }
  bool close() {
    Open& top = stack_[--depth_];
    if (top.is_array && top.strings && !top.ends.empty()) return put(make_string_list(top.ends, top.bytes));
    if (top.is_array) {
      OrderedJson a = OrderedJson::array();
      a.get_ref<OrderedJson::array_t&>() = std::move(top.items);
      top.items = {};
      return put(std::move(a));
    }
    OrderedJson o = OrderedJson::object();
    auto& entries = static_cast<Entries&>(o.get_ref<OrderedJson::object_t&>());
    entries.reserve(top.members.size());
    for (auto& [k, v] : top.members) entries.emplace_back(std::move(k), std::move(v));
    top.members.clear();
    return put(std::move(o));
  }

  OrderedJson& root_;
  std::vector<Open> stack_;
  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace

Result<OrderedJson> parse_call_json(std::string_view text) {
  OrderedJson root;
  DuplicateKeepingBuilder builder(root);
  if (!OrderedJson::sax_parse(text.begin(), text.end(), &builder)) return fail(builder.error());
  return root;
}

}  // namespace varnok

namespace varnok {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(std::string_view t, std::size_t& i) {
  while (i < t.size() && is_json_space(t[i])) ++i;
}

// From an opening quote to just past its closing one; false when the text ends first.
bool skip_string(std::string_view t, std::size_t& i, bool& escaped) {
  escaped = false;
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      escaped = true;
      ++i;
    } else if (t[i] == '"') {
      ++i;
      return true;
    }
  }
  return false;
}

// One value of any kind, nested ones by counting brackets (strings skipped whole).
bool skip_value(std::string_view t, std::size_t& i) {
  bool escaped = false;
  if (i < t.size() && t[i] == '"') return skip_string(t, i, escaped);
  std::size_t depth = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      if (!skip_string(t, i, escaped)) return false;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (depth == 0) return true;
      if (--depth == 0) {
        ++i;
        return true;
      }
    } else if (c == ',' && depth == 0) {
      return true;
    }
    ++i;
  }
  return depth == 0;
}

}  // namespace

std::optional<std::string_view> peek_top_level_string(std::string_view t, std::string_view key) {
  std::size_t i = 0;
  skip_space(t, i);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skip_space(t, i);
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    const std::size_t key_start = i + 1;
    bool escaped = false;
    if (!skip_string(t, i, escaped)) return std::nullopt;
    const bool match = !escaped && t.substr(key_start, i - 1 - key_start) == key;
    skip_space(t, i);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    ++i;
    skip_space(t, i);
    if (match && i < t.size() && t[i] == '"') {
      const std::size_t value_start = i + 1;
      if (!skip_string(t, i, escaped) || escaped) return std::nullopt;
      return t.substr(value_start, i - 1 - value_start);
    }
    if (!skip_value(t, i)) return std::nullopt;
    skip_space(t, i);
    if (i >= t.size() || t[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace varnok
